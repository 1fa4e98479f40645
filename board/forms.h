// The entry forms behind the main menu: add a request, reply to a request,
// read the replies; the request chooser and the 43-character entry field.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/store.h"

// Receives the typed text; shared by the request and reply forms and never
// cleared, only its first Length characters count.
struct EntryBufferRecord {
  uint8_t Length = 0;
  std::array<uint8_t, kTextCapacity> Text{};
};
extern EntryBufferRecord EntryBuffer;
// The read form has shown a reply panel during this use.
extern bool PanelWasShown;

// The two prompt pieces of the request chooser.
struct ChooserPrompt {
  std::string_view First;  // after "`y" MenuRow
  std::string_view Second;
};
extern const ChooserPrompt kReplyChooserPrompt, kReadChooserPrompt;

// The text of EntryBuffer.
std::string EntryText();
// Takes one line in the entry field behind `prompt`; false when the field
// was left empty, else the text is in EntryBuffer.
bool EntryField(std::string_view prompt);
// Shows the prompt, highlights row 1 and runs key cycles until ESC, or
// until Enter when `onEnter` is empty (otherwise Enter runs it and the
// chooser goes on). Returns the key that ended it.
uint8_t ChooseRequest(const ChooserPrompt& prompt, void (*onEnter)());

void RequestForm();
void ReplyForm();
void ReadForm();

// Program-start state again (tests).
void ResetForms();
