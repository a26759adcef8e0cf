// gbnet-monitor on a pseudo-terminal of its own: the sysop's terminal, rendered by libvterm, in
// the directory of the doors it watches.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness/harness.h"

namespace monitore2e {

class Monitor {
  public:
    // gbnet-monitor with these arguments ({"1"} attaches to node 1, {} lists the doors).
    Monitor(const gbe2e::TempDir& dir, const std::vector<std::string>& args, bool utf8 = true)
        : term_(gbe2e::TerminalOptions{25, gbe2e::Emulation::Ansi,
                                       utf8 ? gbe2e::Charset::Utf8 : gbe2e::Charset::Cp437, false}) {
        gbe2e::ProcessSpec job;
        job.program = GBNET_BIN_DIR "/gbnet-monitor";
        job.args = args;
        job.unsetEnv = {"LANG", "LC_CTYPE"};
        job.env = {{"NODEWEAVER_DIR", dir.socketDir()},
                   {"G_NODE", dir.path() + "/"},
                   {"LC_ALL", utf8 ? "C.UTF-8" : "C"},
                   {"TERM", "xterm"}};
        job.fds = {{0, term_.pty().slave()}, {1, term_.pty().slave()}};
        job.controllingTerminal = 0;
        proc_ = std::make_unique<gbe2e::Process>(job);
    }
    ~Monitor() {
        if (::testing::Test::HasFailure())
            fprintf(stderr, "--- monitor screen:\n%s\n", term_.describe().c_str());
    }

    gbe2e::Terminal& term() { return term_; }
    gbe2e::Screen& screen() { return term_.screen(); }
    gbe2e::Process& process() { return *proc_; }

  private:
    gbe2e::Terminal term_;
    std::unique_ptr<gbe2e::Process> proc_;
};

}  // namespace monitore2e
