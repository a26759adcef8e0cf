/*
 * Checks that an exchange frame has one fixed byte layout and survives a round trip, and that the
 * socket path for an interrupt-style number is built from the environment or refused when it
 * cannot fit. The frame tests are pure computation on local buffers. The path tests change
 * process-wide environment variables, so each first creates guards that put the old values back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/exchange_protocol.h"

namespace {

TEST(ExchangeFrame, LayoutIsFixedAndLittleEndian) {
    ExchangeFrame frame;
    frame.type = FRAME_EVENT;
    frame.byte = 0xC8;
    frame.word1 = 0x8305;
    frame.word2 = 0x1234;
    frame.word3 = 0xFFFE;
    uint8_t bytes[EXCHANGE_FRAME_SIZE];
    encodeFrame(frame, bytes);
    // Each word goes low byte first: 0x8305 becomes 0x05, 0x83.
    const uint8_t expected[EXCHANGE_FRAME_SIZE] = {'E', 0xC8, 0x05, 0x83, 0x34, 0x12, 0xFE, 0xFF};
    for (size_t i = 0; i < EXCHANGE_FRAME_SIZE; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
}

TEST(ExchangeFrame, DecodeInvertsEncode) {
    const ExchangeFrame cases[] = {
        {FRAME_HELLO, 0, 0x4E57, 0x0207, EXCHANGE_WINDOW},
        {FRAME_SEND, 0x0D, 0x0102, 0, 0},
        {FRAME_INFO_REPLY, 0, 0x0131, 0xFFFF, 0},
        {FRAME_CREDIT, 0xFF, 0xFFFF, 0x8000, 0x0001},
    };
    for (const ExchangeFrame& frame : cases) {
        uint8_t bytes[EXCHANGE_FRAME_SIZE];
        encodeFrame(frame, bytes);
        ExchangeFrame back = decodeFrame(bytes);
        EXPECT_EQ(back.type, frame.type);
        EXPECT_EQ(back.byte, frame.byte);
        EXPECT_EQ(back.word1, frame.word1);
        EXPECT_EQ(back.word2, frame.word2);
        EXPECT_EQ(back.word3, frame.word3);
    }
}

// Restores an environment variable when the test ends.
struct EnvGuard {
    std::string name;
    // Keeps unset apart from set-but-empty, which value alone cannot. It must stay declared before
    // value, whose initializer reads it.
    bool had;
    std::string value;
    explicit EnvGuard(const char* n) : name(n), had(getenv(n) != nullptr), value(had ? getenv(n) : "") {}
    ~EnvGuard() {
        if (had)
            setenv(name.c_str(), value.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST(ExchangeSocketPath, DirectoryChoiceAndLowerCaseHex) {
    // Guards come before the first setenv; their destructors also run when an ASSERT returns
    // early.
    EnvGuard dirGuard("NODEWEAVER_DIR");
    EnvGuard xdgGuard("XDG_RUNTIME_DIR");
    std::string uid = std::to_string(getuid());
    char path[128];

    setenv("NODEWEAVER_DIR", "/srv/nw", 1);
    setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    ASSERT_TRUE(exchangeSocketPath(0xAB, path, sizeof path));
    EXPECT_STREQ(path, "/srv/nw/int-ab");

    unsetenv("NODEWEAVER_DIR");
    ASSERT_TRUE(exchangeSocketPath(0x66, path, sizeof path));
    EXPECT_EQ(std::string(path), "/run/user/7/nodeweaver-" + uid + "/int-66");

    // An empty NODEWEAVER_DIR counts as unset, so with no XDG_RUNTIME_DIR the path falls back to
    // /tmp. The number is not zero-padded: 0x05 gives int-5.
    setenv("NODEWEAVER_DIR", "", 1);
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(exchangeSocketPath(0x05, path, sizeof path));
    EXPECT_EQ(std::string(path), "/tmp/nodeweaver-" + uid + "/int-5");
}

TEST(ExchangeSocketPath, RefusesWhatDoesNotFitASocketAddress) {
    EnvGuard dirGuard("NODEWEAVER_DIR");
    // 121 characters plus "/int-66" make 128: room enough in path, but too long for sun_path.
    setenv("NODEWEAVER_DIR", ("/" + std::string(120, 'x')).c_str(), 1);
    char path[256];
    EXPECT_FALSE(exchangeSocketPath(0x66, path, sizeof path));
    setenv("NODEWEAVER_DIR", "/short", 1);
    // Here the caller's buffer is the limit: "/short/int-66" needs 14 bytes with its terminator.
    char tiny[8];
    EXPECT_FALSE(exchangeSocketPath(0x66, tiny, sizeof tiny));
}

}  // namespace
