// A private node directory with the shared files open, the local keyboard on
// a pipe and everything the local screen was given, for the profile, action
// and BBS tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

class ProfileTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Keys of the local keyboard, read by the door's prompts (a local session).
    void types(const std::string& keys);
    // Bytes written to the local screen since the last call (text and
    // control bytes, no colours).
    std::string shown();
    // Attribute of a cell of the local screen (1-based).
    static uint8_t attrAt(int col, int row);
    static std::string row(int number);

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    static std::string readFile(const std::string& file);
    static void writeFile(const std::string& file, const std::string& bytes);
    static bool exists(const std::string& file);

    // The text of the line-file slot posted last.
    std::string lastPosted();

    std::string dir_;
    int keyRead_ = -1;
    int keyWrite_ = -1;
};
