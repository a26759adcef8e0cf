// The caller's line, standing in for a FOSSIL serial driver.
//
// Port p is mapped to a line by the environment variable GBNET_COM<p+1>:
//   stdio (default when unset)  standard input for reading, standard output for writing
//   fd:<n>                      an inherited descriptor, read and written
//   anything else               a device path (serial port or pseudo-terminal slave)
// GBNET_FOSSIL=none makes the driver absent (fossilPresent() false).
//
// A terminal line is put in raw mode (no echo, no translation, 8 bits) and restored by closePort
// and at exit. Carrier: on a serial device with modem lines it is DCD (TIOCMGET); on a pseudo-
// terminal, socket or pipe it is the other side still being there: a hang-up (POLLHUP, EIO, end of
// file) drops carrier for good. SIGHUP drops it too.
//
// Output is queued (sendByte never drops a byte) and written out by lineFlush(), which runs before
// every wait for input (byteWaiting, receiveByte, the idle wait), when the queue fills, on
// closePort and at exit. Writes wait while the line is full; after a hang-up output is discarded.
#pragma once

#include <cstdint>

// True unless GBNET_FOSSIL=none.
bool fossilPresent();
void fossilRelease();

// Opens the line of port (0 = COM1). False when it cannot be opened (unset descriptor, missing
// device, closed standard input, ...). The port number is kept for linePort().
bool openPort(int16_t port);
void closePort();
bool portOpen();
int16_t linePort();

// Reads the line's state: carrier and whether a received byte waits. Never blocks.
void readPortStatus();
uint8_t carrierDetect();  // 0x80 carrier present, 0 none (as of the last status read)
uint8_t lineStatus();     // bit 0: a received byte is waiting (as of the last status read)

// 1 when a received byte waits, else 0; never blocks.
int byteWaiting();
void sendByte(uint8_t byte);
void sendString(const char* text);
// Waits for a byte; 0 at once when the port is closed or carrier is gone.
uint8_t receiveByte();
void lineFlush();

bool lineCarrier();
// remoteSession && no carrier.
bool carrierLost(bool remoteSession);

int lineFd();        // descriptor to poll for input, -1 when closed or hung up
bool lineIsStdio();  // the line is the process's standard input/output
