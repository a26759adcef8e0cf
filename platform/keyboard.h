// The BIOS keyboard over the local terminal: terminal bytes are decoded into 16-bit BIOS key words
// (low byte the character, 0 for function, ALT and cursor keys; high byte the PC scan code).
#pragma once

#include <cstddef>
#include <cstdint>

// Scan codes the door acts on.
enum : uint8_t {
    SCAN_ESC = 0x01,
    SCAN_BACKSPACE = 0x0E,
    SCAN_TAB = 0x0F,
    SCAN_ENTER = 0x1C,
    SCAN_ALT_T = 0x14,
    SCAN_ALT_J = 0x24,
    SCAN_ALT_X = 0x2D,
    SCAN_F1 = 0x3B,
    SCAN_F2 = 0x3C,
    SCAN_F3 = 0x3D,
    SCAN_F4 = 0x3E,
    SCAN_F5 = 0x3F,
    SCAN_F6 = 0x40,
    SCAN_F7 = 0x41,
    SCAN_F8 = 0x42,
    SCAN_F9 = 0x43,
    SCAN_F10 = 0x44,
    SCAN_HOME = 0x47,
    SCAN_UP = 0x48,
    SCAN_PGUP = 0x49,
    SCAN_LEFT = 0x4B,
    SCAN_RIGHT = 0x4D,
    SCAN_END = 0x4F,
    SCAN_DOWN = 0x50,
    SCAN_PGDN = 0x51,
    SCAN_INSERT = 0x52,
    SCAN_DELETE = 0x53,
};

constexpr uint16_t keyWord(uint8_t scan, uint8_t ch) { return static_cast<uint16_t>(scan << 8 | ch); }

// Turns the byte sequences of xterm-like terminals and the Linux console into key words. Pure: the
// caller feeds bytes with its clock (milliseconds, any origin) and takes keys out.
//   printable keys     their character with the PC scan code (0 where there is none)
//   CR or LF           Enter 0x1C0D; 0x08 or 0x7F Backspace 0x0E08; Tab 0x0F09
//   ESC O P..S, ESC [11~..[15~, [17~..[21~, ESC [[A..E   F1-F10 (scan 0x3B-0x44)
//   ESC [A..D, [H, [F, [1~..[6~ and the ESC O forms   cursor keys (character 0)
//   ESC + letter or digit   ALT key (character 0, the PC ALT scan code)
//   a lone ESC         ESC 0x011B once ESC_TIMEOUT_MS passed without a following byte
// Unknown escape sequences are swallowed. In UTF-8 mode multi-byte characters become their CP437
// byte (dropped when CP437 has none); otherwise bytes above 0x7F are taken as CP437 as they are.
class KeyDecoder {
  public:
    static constexpr int ESC_TIMEOUT_MS = 50;
    static constexpr size_t QUEUE_SIZE = 256;

    void setUtf8(bool on) { utf8_ = on; }
    void feed(uint8_t byte, uint64_t nowMs);
    // Delivers a pending lone ESC (or ESC O as ALT-O) when its time-out has passed.
    void tick(uint64_t nowMs);
    bool hasKey() const { return count_ > 0; }
    // Bytes that can be fed without a key being lost. A byte makes at most one key, except the byte
    // after a pending ESC, which may bring out the ESC as well (ESC then '!' is two keys): that
    // pending key is counted as already queued.
    size_t room() const {
        size_t owed = (state_ == State::Esc || state_ == State::EscO) ? 1 : 0;
        return count_ + owed >= QUEUE_SIZE ? 0 : QUEUE_SIZE - count_ - owed;
    }
    uint16_t takeKey();  // 0 when empty
    // Milliseconds until tick() must be called to deliver a pending ESC; -1 when nothing waits.
    int msUntilTimeout(uint64_t nowMs) const;
    void reset();

  private:
    enum class State : uint8_t { Ground, Esc, EscO, Csi, CsiBracket, Utf8 };
    void push(uint16_t key);
    void finishCsi(uint8_t final);
    void groundByte(uint8_t byte);

    State state_ = State::Ground;
    bool utf8_ = false;
    uint64_t escAt_ = 0;
    uint8_t params_[16] = {};
    size_t paramLen_ = 0;
    uint32_t codePoint_ = 0;
    int utf8Left_ = 0;
    uint16_t queue_[QUEUE_SIZE] = {};
    size_t head_ = 0, count_ = 0;
};

// Puts a terminal on inFd in raw mode (restored at exit and by keyboardDetach) and reads keys from
// it. A descriptor that is not a terminal is read as it is. False when inFd is not open.
bool keyboardAttach(int inFd);
void keyboardDetach();
bool keyboardAttached();
int keyboardFd();     // -1 when not attached or the terminal went away
bool keyboardGone();  // attached, but the terminal's input has ended

// 1 when a key is waiting, else 0; never blocks (reads what the terminal has, delivers a timed-out
// ESC) and leaves the key waiting.
int keyWaiting();
// The next key word; waits only when none is buffered. 0 when the keyboard is not attached or went
// away. Keeps the scan code for lastScanCode().
uint16_t readKey();
uint8_t lastScanCode();
// Waits in the node's wait loop (output flushed first) until the keyboard has something (a key,
// bytes of one, the terminal going away), a signal arrives or timeoutMs passes (negative: no
// limit). True when the keyboard or a signal woke it. False at once when not attached.
bool keyboardWait(int timeoutMs);

// Keys of the sysop's monitor (platform/monitor_server.h), already decoded by the monitor's own
// KeyDecoder: they queue behind the local terminal's and are read by keyWaiting/readKey as local
// keys, whether or not a local terminal is attached. False when the queue is full (the key is
// dropped).
bool keyboardPushKey(uint16_t key);
// Keys that can still be pushed.
size_t keyboardPushRoom();

// Reads whatever the terminal has into the decoder (non-blocking). The idle wait uses these.
void keyboardPump();
// Milliseconds until a pending ESC must be delivered; -1 when none.
int keyboardTimeoutMs();
// Puts the terminal back in its normal mode / raw mode again (around a shell).
void keyboardSuspend();
void keyboardResume();
