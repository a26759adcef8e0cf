/*
 * Checks the helper that ends a path with a separator and the lookup of environment variables
 * whose names contain "!". envWithFallback tries the name as given and then the name with "_" for
 * each "!", and directoryFromEnv finds its value by the same rule and adds the separator. The
 * environment tests remove their variables again, so they leave nothing behind for later tests.
 */
#include "common/env.h"
#include "common/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(AddTrailingBackslash, StringForm) {
    // The separator is "/". An empty path stays empty, because a lone "/" would turn the current
    // directory into the root.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"/bbs/node1", "/bbs/node1/"}, {"/bbs/node1/", "/bbs/node1/"}, {"rel", "rel/"}, {"/", "/"},
    };
    for (const auto& [in, out] : cases) {
        std::string path = in;
        addTrailingBackslash(path);
        EXPECT_EQ(path, out) << in;
    }
}

TEST(AddTrailingBackslash, BufferFormIsBounded) {
    char roomy[8] = "abc";
    EXPECT_TRUE(addTrailingBackslash(roomy, sizeof roomy));
    EXPECT_STREQ(roomy, "abc/");

    char exact[5] = "abc";  // "abc/" and its NUL just fit
    EXPECT_TRUE(addTrailingBackslash(exact, sizeof exact));
    EXPECT_STREQ(exact, "abc/");

    char full[4] = "abc";  // no room for the separator: unchanged
    EXPECT_FALSE(addTrailingBackslash(full, sizeof full));
    EXPECT_STREQ(full, "abc");

    // Nothing needs to be added to an empty path, so this succeeds although the buffer has no room
    // for a separator.
    char empty[1] = "";
    EXPECT_TRUE(addTrailingBackslash(empty, sizeof empty));
    EXPECT_STREQ(empty, "");

    // Without a NUL inside the given size the call must return false and not search on past the
    // array.
    char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_FALSE(addTrailingBackslash(unterminated, sizeof unterminated));
}

// Environment variables are process-wide; each test uses names of its own.
TEST(EnvWithFallback, BangNameWinsOverTheFallback) {
    ::setenv("GBTEST!A", "bang", 1);
    ::setenv("GBTEST_A", "under", 1);
    EXPECT_STREQ(envWithFallback("GBTEST!A"), "bang");
    ::unsetenv("GBTEST!A");
    EXPECT_STREQ(envWithFallback("GBTEST!A"), "under");
    ::unsetenv("GBTEST_A");
    EXPECT_EQ(envWithFallback("GBTEST!A"), nullptr);
}

TEST(EnvWithFallback, EmptyBangValueCountsAsSet) {
    ::setenv("GBTEST!B", "", 1);
    ::setenv("GBTEST_B", "under", 1);
    // Only an unset variable leads to the fallback, so the empty value hides "under".
    EXPECT_STREQ(envWithFallback("GBTEST!B"), "");
    ::unsetenv("GBTEST!B");
    ::unsetenv("GBTEST_B");
}

TEST(EnvWithFallback, EveryBangIsReplacedAndPlainNamesWork) {
    ::setenv("GB!TEST!C", "x", 1);
    ::unsetenv("GB!TEST!C");
    ::setenv("GB_TEST_C", "both", 1);
    // Replacing just the first "!" would look for GB_TEST!C and miss the value.
    EXPECT_STREQ(envWithFallback("GB!TEST!C"), "both");
    ::unsetenv("GB_TEST_C");
    ::setenv("GBTEST_PLAIN", "plain", 1);
    EXPECT_STREQ(envWithFallback("GBTEST_PLAIN"), "plain");
    ::unsetenv("GBTEST_PLAIN");
    EXPECT_EQ(envWithFallback("GBTEST_PLAIN"), nullptr);
}

TEST(DirectoryFromEnv, AddsTheSeparatorAndTreatsUnsetAsCurrentDirectory) {
    ::setenv("GBTEST_D", "/srv/bbs", 1);
    EXPECT_EQ(directoryFromEnv("GBTEST!D"), "/srv/bbs/");
    ::setenv("GBTEST_D", "", 1);
    // An empty value gives the same result as an unset one, with no separator added.
    EXPECT_EQ(directoryFromEnv("GBTEST!D"), "");
    ::unsetenv("GBTEST_D");
    EXPECT_EQ(directoryFromEnv("GBTEST!D"), "");
}

}  // namespace
