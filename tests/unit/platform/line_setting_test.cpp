// The one reader of the line setting, the transport it picks, and whether the line would be the
// process's own standard input/output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/caller_line.h"
#include "platform/line_transport.h"

namespace {

// The fd is -1 unless the setting gives a descriptor number, and the path is empty unless the kind
// is Device. An invalid setting leaves both that way, so no half-read value gets out.
TEST(LineSetting, EachFormIsReadOnce) {
    struct Case {
        const char* value;
        LineKind kind;
        int fd;
        const char* path;
    };
    // A name of LINE_PATH_SIZE characters needs one more for its terminator; it is refused as a
    // whole rather than cut to a different path.
    const std::string tooLong(LINE_PATH_SIZE, 'x');
    const Case cases[] = {
        {nullptr, LineKind::Stdio, -1, ""},
        {"", LineKind::Stdio, -1, ""},
        {"stdio", LineKind::Stdio, -1, ""},
        {"fd:0", LineKind::Descriptor, 0, ""},
        {"fd:17", LineKind::Descriptor, 17, ""},
        {"fd:", LineKind::Invalid, -1, ""},
        {"fd:3x", LineKind::Invalid, -1, ""},
        {"fd:-1", LineKind::Invalid, -1, ""},
        {"fd:99999999999", LineKind::Invalid, -1, ""},
        {"/dev/ttyS0", LineKind::Device, -1, "/dev/ttyS0"},
        {"STDIO", LineKind::Device, -1, "STDIO"},  // the keywords are lower case
        {tooLong.c_str(), LineKind::Invalid, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string(c.value).substr(0, 20) : "(unset)");
        LineSetting s = parseLineSetting(c.value);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.fd, c.fd);
        EXPECT_STREQ(s.path, c.path);
        // Stdio, Descriptor and Device share one transport, while Invalid has none, so a caller
        // must check for null before using the result.
        const LineTransport* t = lineTransportFor(s.kind);
        if (c.kind == LineKind::Invalid) {
            EXPECT_EQ(t, nullptr);
        } else {
            ASSERT_NE(t, nullptr);
            EXPECT_STREQ(t->name, "descriptor");
        }
    }
}

class LineStdioTest : public ::testing::Test {
  protected:
    void SetUp() override { unsetenv("GBNET_COM3"); }
    void TearDown() override {
        unsetenv("GBNET_COM3");
        closePort();
    }
};

// Port 2 is set by GBNET_COM3: ports count from 0, the variables from 1.
TEST_F(LineStdioTest, TheLineIsOurStdioWhenItNamesDescriptorZeroOrOneOrTheirTerminal) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A different number for the same open file as standard input, so comparing descriptor numbers
    // alone would give the wrong answer for it.
    int copyOfIn = dup(0);
    ASSERT_GE(copyOfIn, 0);

    // When unset is true the variable is removed and value serves only as the trace text.
    struct Case {
        std::string value;
        bool unset;
        bool stdio;
    };
    const Case cases[] = {
        {"", true, true},
        {"stdio", false, true},
        {"fd:1", false, true},
        {"fd:2", false, true},
        {"fd:" + std::to_string(copyOfIn), false, true},  // the same file as descriptor 0
        {"fd:" + std::to_string(p[0]), false, false},
        {name, false, false},  // a terminal that is not ours
        {"/nonexistent/ttyS9", false, false},
        {"fd:x", false, false},  // opens no line at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.unset)
            unsetenv("GBNET_COM3");
        else
            setenv("GBNET_COM3", c.value.c_str(), 1);
        EXPECT_EQ(lineSettingIsStdio(2), c.stdio);
    }

    // The terminal's path once it is our standard input.
    int savedIn = dup(0);
    ASSERT_EQ(dup2(slave, 0), 0);
    setenv("GBNET_COM3", name, 1);
    EXPECT_TRUE(lineSettingIsStdio(2));
    // With standard input restored, the same path gives the other answer: it is worked out at the
    // time of the call, not remembered.
    ASSERT_EQ(dup2(savedIn, 0), 0);
    EXPECT_FALSE(lineSettingIsStdio(2));

    // The same settings open the line through the chosen transport.
    setenv("GBNET_COM3", ("fd:" + std::to_string(p[0])).c_str(), 1);
    ASSERT_TRUE(openPort(2));
    EXPECT_FALSE(lineIsStdio());
    // A descriptor setting uses the given descriptor itself, not a duplicate.
    EXPECT_EQ(lineFd(), p[0]);
    closePort();
    setenv("GBNET_COM3", "stdio", 1);
    if (openPort(2)) {  // standard input may be closed under the test runner
        EXPECT_TRUE(lineIsStdio());
        closePort();
    }
    setenv("GBNET_COM3", name, 1);
    ASSERT_TRUE(openPort(2));
    EXPECT_FALSE(lineIsStdio());
    // A path is opened anew, so the line gets a descriptor beyond the three standard ones.
    EXPECT_GT(lineFd(), 2);
    closePort();

    for (int fd : {master, slave, p[0], p[1], copyOfIn, savedIn}) close(fd);
}

}  // namespace

namespace {

TEST(LineSetting, TelnetAndTheProgramsOwnSetting) {
    EXPECT_EQ(parseLineSetting("telnet:5").kind, LineKind::Telnet);
    EXPECT_EQ(parseLineSetting("telnet:5").fd, 5);
    EXPECT_EQ(parseLineSetting("telnet:").kind, LineKind::Invalid);
    EXPECT_NE(lineTransportFor(LineKind::Telnet), nullptr);
    setenv("GBNET_COM2", "fd:7", 1);
    // The environment still says fd:7 here. Passing nullptr below takes the program's setting away
    // and lets the environment count again. No port is opened, so 7 and 9 need not exist.
    setLineSettingOfPort(1, "telnet:9");
    EXPECT_EQ(lineSettingOfPort(1).kind, LineKind::Telnet) << "the program's setting comes first";
    setLineSettingOfPort(1, nullptr);
    EXPECT_EQ(lineSettingOfPort(1).kind, LineKind::Descriptor);
    unsetenv("GBNET_COM2");
}

using namespace std::string_literals;

// The state is the caller's, so a command may begin in one call and end in the next. telnetDecode
// is given a limit for the answers but none for the data; keep the input within 256 bytes.
std::string decode(LineHandle::Telnet& state, const std::string& in, std::string* reply = nullptr) {
    uint8_t data[256];
    uint8_t answers[256];
    size_t answerLength = 0;
    const size_t n = telnetDecode(state, reinterpret_cast<const uint8_t*>(in.data()), in.size(), data,
                                  answers, sizeof answers, answerLength);
    if (reply) *reply = std::string(reinterpret_cast<char*>(answers), answerLength);
    return std::string(reinterpret_cast<char*>(data), n);
}

TEST(Telnet, CommandsAreTakenOutAndAnswered) {
    struct Case {
        const char* label;
        std::string in, data, reply;
    };
    // Kept apart from the text because a hex escape takes in every hex digit that follows: "\xffb"
    // would not be 0xFF and then 'b'.
    const std::string IAC = "\xff";
    // Literals holding a NUL have the s suffix or an explicit length, since a plain C string would
    // end there. In the refusals, DO (FD) 18 is answered with WONT (FC) 18, and WILL (FB) 27 with
    // DONT (FE) 27.
    const Case cases[] = {
        {"plain keys", "abc", "abc", ""},
        {"IAC IAC is one 0xFF", "a" + IAC + IAC + "b",
         "a\xff"
         "b",
         ""},
        {"CR NUL and CR LF are one CR", std::string("x\r\0y\r\nz", 7), "x\ry\rz", ""},
        {"the client agrees to what the door offered",
         IAC + "\xfd\x01" + IAC + "\xfd\x03" + IAC + "\xfb\x00k"s, "k", ""},
        {"other options are refused once", IAC + "\xfd\x18" + IAC + "\xfb\x27", "",
         IAC + "\xfc\x18" + IAC + "\xfe\x27"},
        {"NOP, GA and AYT ask nothing", IAC + "\xf1" + IAC + "\xf9" + IAC + "\xf6" + "q", "q", ""},
        {"a subnegotiation is no data", IAC + "\xfa\x18\x00VT100"s + IAC + "\xf0" + "!", "!", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh for each case, so that a CR or command left open by one cannot change the next.
        LineHandle::Telnet state;
        std::string reply;
        EXPECT_EQ(decode(state, c.in, &reply), c.data);
        EXPECT_EQ(reply, c.reply);
    }
}

TEST(Telnet, CommandsSplitAcrossReadsAndTheWindowSize) {
    LineHandle::Telnet state;
    // The sizes are two bytes each, high byte first: 00 84 is 132 columns and 00 30 is 48 rows.
    const std::string naws = "\xff\xfa\x1f\x00\x84\x00\x30\xff\xf0"s;  // 132 x 48
    std::string data;
    // One byte per call makes every point inside the command a place where decoding stops and
    // resumes. The final CR is given out at once; the NUL sent afterwards belongs to it and adds
    // nothing.
    for (char byte : "ab" + naws + "c\r") data += decode(state, std::string(1, byte));
    data += decode(state, std::string(1, '\0'));
    EXPECT_EQ(data, "abc\r");
    EXPECT_EQ(state.cols, 132);
    EXPECT_EQ(state.rows, 48);
}

TEST(Telnet, OutputDoublesEvery0xFF) {
    const std::string in =
        "a\xff\xff"
        "b";
    // Doubling can at most double the length, so the buffer needs twice the input: here 4 bytes
    // become 6.
    uint8_t out[16];
    const size_t n = telnetEncode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n),
              "a\xff\xff\xff\xff"
              "b");
}

}  // namespace

namespace {

// Whatever a client sends, the reader keeps within its buffers and never gives more data bytes
// than came in (run under the sanitizers too).
TEST(Telnet, AnyBytesStayWithinTheBuffers) {
    // A fixed seed repeats the same bytes in each run, so a failure can be reproduced. The
    // unsigned arithmetic wraps by definition.
    unsigned seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return uint8_t(seed >> 16);
    };
    // Shared by all rounds on purpose: a command cut off at the end of one round goes on in the
    // next.
    LineHandle::Telnet state;
    for (int round = 0; round < 2000; ++round) {
        uint8_t in[64];
        // Gives 0 to 63, so empty input is tried as well.
        const size_t n = next() % sizeof in;
        // Mostly commands: IAC and the option verbs are common.
        for (size_t i = 0; i < n; ++i) in[i] = (next() & 1) ? uint8_t(0xF0 + next() % 16) : next();
        // Exactly as large as the input buffer. The replies get three bytes per input byte,
        // because a refusal is three bytes long and a single byte can complete a command begun in
        // an earlier round.
        uint8_t data[sizeof in];
        uint8_t reply[3 * sizeof in];
        size_t replyLength = 0;
        const size_t count = telnetDecode(state, in, n, data, reply, sizeof reply, replyLength);
        ASSERT_LE(count, n);
        ASSERT_LE(replyLength, sizeof reply);
    }
}

}  // namespace
