// The caller's line, standing in for a FOSSIL serial driver.
//
// Port p is mapped to a line by the environment variable GBNET_COM<p+1> (stdio, fd:<n> or a device
// path; read by parseLineSetting in line_transport.h), which also picks the transport that carries
// the bytes. GBNET_FOSSIL=none makes the driver absent (fossilPresent() false).
//
// A terminal line is put in raw mode (no echo, no translation, 8 bits) and restored by closePort
// and at exit. Carrier: on a serial device with modem lines it is DCD (TIOCMGET); on a pseudo-
// terminal, socket or pipe it is the other side still being there: a hang-up (POLLHUP, EIO, end of
// file) drops carrier for good. SIGHUP drops it too.
//
// Output is queued (sendByte never drops a byte) and written out by lineFlush(), a before-sleep hook
// of the node's wait loop, so it runs before every wait (receiveByte, readKey, the idle wait, the
// short waits and pauses), and also when the queue fills, on closePort and at exit: what a busy pass
// queues (echoes, several received events) goes out in one write when the node is about to sleep.
// Writes wait in the loop while the line is full; a failing read or write is a hang-up, and after a
// hang-up output is discarded.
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
// Waits for a byte (in the node's wait loop, woken by the line or a signal); 0 at once when the
// port is closed or carrier is gone.
uint8_t receiveByte();
void lineFlush();
// A new pass of the caller's loop: the next status read asks the line again. Within one pass the
// line is polled once; the wait loop's own watch takes what arrives while the node sleeps.
void lineNewPass();

bool lineCarrier();
// remoteSession && no carrier.
bool carrierLost(bool remoteSession);

int lineFd();  // descriptor to poll for input, -1 when closed or hung up
// The caller's window height as the line told it (telnet NAWS); 0 while untold.
uint16_t lineRows();
// Waits up to ms for a received byte: the byte, or -1 when none came (or the line is gone).
int receiveByteWithin(int ms);
bool lineIsStdio();  // the line is the process's standard input/output
