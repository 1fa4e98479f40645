// Information codes: facts about the caller (Ctrl-F) and the system
// (Ctrl-K), and the formatting functions shared with the status line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The text for Ctrl-K followed by `c`; empty when `c` is no code.
std::string SystemInfo(uint8_t c);
// The text for Ctrl-F followed by `c`; empty when `c` is no code.
std::string UserInfo(uint8_t c);

// Decimal without leading zeros; negative values give "0".
std::string IntToText(int64_t v);
// `t` with `c` put in front until it is `w` characters long.
std::string PadLeft(std::string_view t, size_t w, char c);
// Eight characters, bit 0 first: "X" set, "-" clear.
std::string FlagsText(uint8_t b);
// LangText(117) when set, LangText(118) when clear.
std::string OnOff(bool bit);
// A stored MM-DD-YY date in the given style (0 = the caller's); "Invalid  "
// when it is no valid date.
std::string FormatDate(std::string_view d, int style);

// Record sizes of the files the codes read.
constexpr long kMsgInfoRecordSize = 6;
constexpr long kUserRecordSize = 1016;
constexpr long kGroupRecordSize = 153;
