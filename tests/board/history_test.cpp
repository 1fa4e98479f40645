// The history's line form: any text, control bytes and all, parses back;
// what is no history line is refused.
#include "board/history.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(HistoryLineTest, EveryByteParsesBack) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  const HistoryEntry e{"2027-01-03T13:45:12", "node 2", "reply", "Jane\tDoe", all, "Doom\\2\n"};
  const std::string line = HistoryLine(e);
  ASSERT_EQ(line.back(), '\n');
  // One line of six fields: the only tabs and line feed are the format's.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5);
  HistoryEntry back;
  ASSERT_TRUE(ParseHistoryLine(std::string_view(line).substr(0, line.size() - 1), back));
  EXPECT_EQ(back.When, e.When);
  EXPECT_EQ(back.Where, e.Where);
  EXPECT_EQ(back.Action, e.Action);
  EXPECT_EQ(back.Name, e.Name);
  EXPECT_EQ(back.Text, e.Text);
  EXPECT_EQ(back.Request, e.Request);
}

TEST(HistoryLineTest, WhatIsNoHistoryLineIsRefused) {
  const char* bad[] = {
      "",
      "2027-01-03T13:45:12\tnode 2\tadd\tJane\tDoom 2",           // five fields
      "2027-01-03T13:45:12\tnode 2\tadd\tJane\tDoom 2\t\textra",  // seven
      "2027-01-03T13:45:12\tnode 2\tadd\tJane\tDoom \\q\t",       // an unknown escape
      "2027-01-03T13:45:12\tnode 2\tadd\tJane\tDoom \\x4\t",      // a cut one
      "2027-01-03T13:45:12\tnode 2\tadd\tJane\tDoom \\\t",        // a lone backslash
  };
  for (const char* line : bad) {
    HistoryEntry e;
    EXPECT_FALSE(ParseHistoryLine(line, e)) << line;
  }
}

}  // namespace
