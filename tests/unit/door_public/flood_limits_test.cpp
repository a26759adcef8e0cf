// Which flood limits a door uses: the configuration's, else by the form it was started in.
#include <gtest/gtest.h>

#include <string>

#include "common/config.h"
#include "door/base/config.h"
#include "door/engine/flood.h"

namespace {

using door::engine::FloodLimits;

// One way of starting the door and the four limits expected from it; an expected value of 0 stands
// for no limit.
struct LaunchCase {
    const char* name;
    uint8_t bbsLaunch;
    uint8_t withoutRa;
    uint8_t linesGiven;  // flood_lines = 3/10 in the file
    FloodLimits expected;
};

class FloodLaunch : public ::testing::TestWithParam<LaunchCase> {
  protected:
    // The startup configuration is shared by the whole process, so it goes back to its defaults
    // before another test reads it.
    void TearDown() override { door::startupConfig() = door::Config{}; }
};

TEST_P(FloodLaunch, LimitsInForce) {
    const LaunchCase& c = GetParam();
    door::Config& config = door::startupConfig();
    config = door::Config{};
    config.bbsLaunch = c.bbsLaunch;
    config.withoutRa = c.withoutRa;
    if (c.linesGiven) {
        // The numbers count as configured through this flag, which lets floodLimits tell them from
        // fields left at their defaults.
        config.floodLinesGiven = 1;
        config.floodLines = 3;
        config.floodLineSeconds = 10;
    }
    const FloodLimits got = door::engine::floodLimits();
    EXPECT_EQ(got.lines, c.expected.lines);
    EXPECT_EQ(got.seconds, c.expected.seconds);
    EXPECT_EQ(got.rate, c.expected.rate);
    EXPECT_EQ(got.burst, c.expected.burst);
}

// A configured line limit replaces only the lines and seconds. With bbsLaunch the rate and burst
// therefore stay at 40 and 400, while the plain RemoteAccess form keeps them at 0.
INSTANTIATE_TEST_SUITE_P(
    Forms, FloodLaunch,
    ::testing::Values(LaunchCase{"RemoteAccess", 0, 0, 0, {0, 0, 0, 0}},
                      LaunchCase{"RemoteAccessConfigured", 0, 0, 1, {3, 10, 0, 0}},
                      LaunchCase{"BbsOfToday", 1, 0, 0, door::engine::TODAYS_FLOOD_LIMITS},
                      LaunchCase{"WithoutRemoteAccess", 0, 1, 0, door::engine::TODAYS_FLOOD_LIMITS},
                      LaunchCase{"BbsOfTodayConfigured", 1, 0, 1, {3, 10, 40, 400}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FloodValues, ConfigurationTakesOffOrTwoNumbers) {
    std::string why;
    for (const char* good : {"off", "OFF", "5/2", "40/400", " 1 / 10000 "})
        EXPECT_TRUE(gbconfig::checkValue(gbconfig::Key::FloodLines, good, why)) << good;
    // The bounds are tested on both sides: 10000 passes above and 10001 fails here, as does a 0 in
    // either place. "on" must stay last, because why is compared after the loop and holds the
    // message of the last refusal.
    for (const char* bad : {"5", "0/2", "5/0", "a/b", "5/2/1", "10001/1", "on"})
        EXPECT_FALSE(gbconfig::checkValue(gbconfig::Key::FloodChars, bad, why)) << bad;
    EXPECT_EQ(why, "must be off or characters a second/burst, such as 40/400, not \"on\"");
}

TEST(FloodLines, SixthLineAtOnceIsRefused) {
    door::Config& config = door::startupConfig();
    config = door::Config{};
    config.floodLinesGiven = 1;
    config.floodLines = 5;
    // The window is a full minute so that the test cannot outlast it. Five lines use it up, and
    // the sixth and seventh calls are both refused.
    config.floodLineSeconds = 60;
    // The count of earlier lines is shared state as well; without this reset, lines counted by
    // another test could use up part of the five.
    door::engine::resetFlood();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(door::engine::lineAllowed()) << i;
    EXPECT_FALSE(door::engine::lineAllowed());
    EXPECT_FALSE(door::engine::lineAllowed());
    door::engine::resetFlood();
    config = door::Config{};
}

}  // namespace
