// File display: the variant search, 128-byte blocks, stop keys, paging and
// the more prompt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

extern bool InDisplay;
extern bool DisplayPaging;

uint8_t DisplayFile(std::string_view name, std::string_view stopKeys, bool paging);
void SetStopKeys(std::string_view s);
bool StopRequested();
uint8_t WaitStopKey();

// Trims 00h, 09h, 20h and FFh from both ends and appends a separator
// unless the text is then empty or ends in ":", "\" or "/".
std::string AddBackslash(std::string_view t);

// Program-start state again (tests).
void ResetDisplay();
