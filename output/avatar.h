// The AVATAR commands: their bytes, names and argument counts, one list for
// the bytes the door sends to the caller and for the local emulation that
// executes the sequences found in the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The bytes that open an AVATAR sequence.
constexpr uint8_t kAvatarFormFeed = 12;     // ^L: clear screen, alone
constexpr uint8_t kAvatarCommandLead = 22;  // ^V: a command byte follows
constexpr uint8_t kAvatarRepeatLead = 25;   // ^Y: repeat a character

// The commands by name, in the order of kAvatarCommands.
enum class AvatarOp : uint8_t {
  ClearScreen,
  RepeatChar,
  SetAttribute,
  BlinkOn,
  CursorUp,
  CursorDown,
  CursorLeft,
  CursorRight,
  ClearToEndOfLine,
  GotoRowColumn,
  InsertModeOn,
  ScrollAreaUp,
  ScrollAreaDown,
  ClearArea,
  FillArea,
  DeleteChar,
  RepeatPattern,
};

// One command: its opening bytes and the argument bytes after them.
struct AvatarCommand {
  AvatarOp op;
  uint8_t lead;       // ^L, ^Y, or ^V for the two-byte commands
  uint8_t code;       // the byte after ^V; 0 for ^L and ^Y
  uint8_t arguments;  // bytes after the lead and the code
  const char* name;
};

// Every command the door sends or understands. ^V^Y's first argument also
// counts the pattern bytes that come between it and the second.
inline constexpr std::array<AvatarCommand, 17> kAvatarCommands = {{
    // AVATAR/0
    {AvatarOp::ClearScreen, kAvatarFormFeed, 0, 0, "clear screen"},
    {AvatarOp::RepeatChar, kAvatarRepeatLead, 0, 2, "repeat character"},  // ch, count
    {AvatarOp::SetAttribute, kAvatarCommandLead, 1, 1, "set attribute"},  // attribute
    {AvatarOp::BlinkOn, kAvatarCommandLead, 2, 0, "blink on"},
    {AvatarOp::CursorUp, kAvatarCommandLead, 3, 0, "cursor up"},
    {AvatarOp::CursorDown, kAvatarCommandLead, 4, 0, "cursor down"},
    {AvatarOp::CursorLeft, kAvatarCommandLead, 5, 0, "cursor left"},
    {AvatarOp::CursorRight, kAvatarCommandLead, 6, 0, "cursor right"},
    {AvatarOp::ClearToEndOfLine, kAvatarCommandLead, 7, 0, "clear to end of line"},
    {AvatarOp::GotoRowColumn, kAvatarCommandLead, 8, 2, "cursor position"},  // row, column
    // AVATAR/0+
    {AvatarOp::InsertModeOn, kAvatarCommandLead, 9, 0, "insert mode on"},
    {AvatarOp::ScrollAreaUp, kAvatarCommandLead, 10, 5, "scroll area up"},      // n, t, l, b, r
    {AvatarOp::ScrollAreaDown, kAvatarCommandLead, 11, 5, "scroll area down"},  // n, t, l, b, r
    {AvatarOp::ClearArea, kAvatarCommandLead, 12, 3, "clear area"},  // attribute, rows, cols
    {AvatarOp::FillArea, kAvatarCommandLead, 13, 4, "fill area"},    // attr, ch, rows, cols
    {AvatarOp::DeleteChar, kAvatarCommandLead, 14, 0, "delete character"},
    {AvatarOp::RepeatPattern, kAvatarCommandLead, 25, 2, "repeat pattern"},  // n, pattern, count
}};

// The entry of a command.
constexpr const AvatarCommand& Avatar(AvatarOp op) {
  return kAvatarCommands[static_cast<size_t>(op)];
}

// The ^V command whose code is `code`, or null when `code` is no command.
constexpr const AvatarCommand* AvatarCommandAfterLead(uint8_t code) {
  for (const AvatarCommand& c : kAvatarCommands)
    if (c.lead == kAvatarCommandLead && c.code == code) return &c;
  return nullptr;
}

// The bytes of `op` with its arguments; the count is checked when built.
template <AvatarOp op, class... Args>
std::string AvatarBytes(Args... arguments) {
  constexpr AvatarCommand c = Avatar(op);
  static_assert(sizeof...(Args) == c.arguments, "wrong number of AVATAR arguments");
  static_assert(op != AvatarOp::RepeatPattern, "the door never sends a pattern repeat");
  std::string s(1, static_cast<char>(c.lead));
  if (c.lead == kAvatarCommandLead) s += static_cast<char>(c.code);
  (s.push_back(static_cast<char>(arguments)), ...);
  return s;
}

// A clear screen as the door sends it: the colour the screen clears in is
// set first, since ^L alone leaves it to the terminal.
inline std::string AvatarClearBytes(uint8_t attribute) {
  return AvatarBytes<AvatarOp::SetAttribute>(attribute) + AvatarBytes<AvatarOp::ClearScreen>();
}

// The table is in AvatarOp order, and a ^V code names one command only.
constexpr bool AvatarTableIsOrdered() {
  for (size_t i = 0; i < kAvatarCommands.size(); ++i) {
    const AvatarCommand& c = kAvatarCommands[i];
    if (static_cast<size_t>(c.op) != i) return false;
    if (c.lead == kAvatarCommandLead && AvatarCommandAfterLead(c.code) != &c) return false;
  }
  return true;
}
static_assert(AvatarTableIsOrdered());
