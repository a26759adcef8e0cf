// The sysop's rows of the command table: found only for his own lines, by their whole names.
#include <gtest/gtest.h>

#include <cstring>

#include "door/table/commands.h"

namespace {

using door::table::lookupCommand;

TEST(SysopRows, OnlyTheSysopsLinesFindThemAndOnlyByTheirWholeNames) {
    for (const char* word : {"MUTE", "UNMUTE", "KICK", "BAN", "UNBAN", "BANS"}) {
        EXPECT_EQ(lookupCommand(word), nullptr) << word;
        EXPECT_EQ(lookupCommand(word, true), nullptr) << word;
        const auto* entry = lookupCommand(word, false, true);
        ASSERT_NE(entry, nullptr) << word;
        EXPECT_STREQ(entry->name, word);
        EXPECT_NE(entry->flags & door::table::COMMAND_SYSOP, 0);
    }
    // Shortened, a word stays the everyday command it always was.
    EXPECT_EQ(lookupCommand("B", false, true), nullptr);
    EXPECT_STREQ(lookupCommand("B")->name, "BYE");
    EXPECT_EQ(lookupCommand("MU", false, true), nullptr);
}

}  // namespace
