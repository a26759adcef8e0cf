/*
 * Checks that timeText formats 32-bit seconds in the zone set by TZ, and that upperLetter changes
 * a to z alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/clock.h"

TEST(Clock, TimeTextHasTheFixedLayout) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_STREQ(timeText(0), "Thu Jan 01 00:00:00 1970");
    EXPECT_STREQ(timeText(1700000000u), "Tue Nov 14 22:13:20 2023");
    EXPECT_STREQ(timeText(0xFFFFFFFFu), "Sun Feb 07 06:28:15 2106");  // 32 bits unsigned
    const char* a = timeText(86400u * 31);
    EXPECT_STREQ(a, "Sun Feb 01 00:00:00 1970");
    EXPECT_EQ(std::strlen(nowText()), 24u);
    EXPECT_EQ(a, nowText());  // one shared buffer
}

TEST(Clock, TimeTextIsLocalTime) {
    setenv("TZ", "CET-1", 1);
    // POSIX TZ offsets count westward, so CET-1 lies one hour east of UTC and second 0 reads
    // 01:00. tzset makes the new value take effect.
    tzset();
    EXPECT_STREQ(timeText(0), "Thu Jan 01 01:00:00 1970");
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(Clock, UpperLetterTouchesOnlyLowerCaseLetters) {
    for (int c = 0; c < 256; ++c) {
        uint8_t expected = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : static_cast<uint8_t>(c);
        EXPECT_EQ(upperLetter(static_cast<uint8_t>(c)), expected) << c;
    }
}
