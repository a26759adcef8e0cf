// A pseudo-terminal pair: the test holds the master side (it is the terminal), the program under
// test gets the slave side (its line or its console).
#pragma once

#include <string>
#include <string_view>

#include "tests/e2e/harness/wait.h"

namespace gbe2e {

class Pty {
  public:
    // Opens a pair with the window size rows x cols. raw: the slave starts in raw mode (no echo,
    // no CR/LF translation, 8-bit), as a BBS sets up a caller's line; otherwise it starts as a
    // terminal emulator leaves it (cooked, echo), and the program must switch it to raw itself.
    explicit Pty(int rows = 25, int cols = 80, bool raw = true);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }  // non-blocking; -1 after closeMaster()
    int slave() const { return slave_; }    // -1 after closeSlave()
    const std::string& slavePath() const { return slavePath_; }

    // Writes all bytes to the master (they arrive as input at the slave). While the slave's input
    // is full, keeps the other terminals read (pumpSources) and tries again; throws after the
    // default wait.
    void write(std::string_view bytes);
    // Waits up to `timeout` for output of the slave side and returns what is there ("" on time-out
    // or hang-up). For direct use; a Terminal reads its Pty itself.
    std::string read(Millis timeout = defaultWait());
    // What the slave side wrote so far, without waiting.
    std::string drain();

    // Hang-up: closes the master. The program sees EIO / end of file on the slave, and SIGHUP when
    // the slave is its controlling terminal.
    void closeMaster();
    // Closes this process's copy of the slave (the program's copy stays open).
    void closeSlave();
    // Puts the slave into raw mode or back to cooked mode with echo.
    void setRaw(bool raw);

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace gbe2e
