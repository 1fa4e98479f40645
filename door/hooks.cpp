// The door's side of the slots: the lower layers call the door only through
// DoorHooks, and these are the procedures in them.
#include "door/hooks.h"

#include <string_view>

#include "door/exit.h"
#include "door/kit.h"
#include "input/link.h"
#include "output/device.h"
#include "session/hooks.h"

void InstallDoorHooks() {
  DoorHooks.EndDoor = EndDoor;
  DoorHooks.RunTimeFaultAt = RunTimeFaultAt;
  DoorHooks.DoorExitRunning = DoorExitRunning;
  DoorHooks.WriteLog = WriteLog;
  DoorHooks.WriteLine = [](std::string_view text) { WriteLine(text); };
  DoorHooks.LangText = LangText;
  DoorHooks.LanguageName = LanguageName;
  DoorHooks.LanguageTextPath = LanguageTextPath;
  DoorHooks.StatusLine = StatusLine;
  DoorHooks.RunExternal = RunExternal;
  DoorHooks.ShowNodeMessages = ShowNodeMessages;
}

void DefaultMinuteHook(uint16_t timeLeft) {
  if (timeLeft >= 1 && timeLeft <= 3) {
    WriteLine(LangText(SessionTexts::kTimeWarning), " ", timeLeft, " ",
              LangText(SessionTexts::kMinutes), "!\a");
  } else if (timeLeft == 0) {
    WriteLine(LangText(SessionTexts::kTimeLimit));
    LinkDrain();
  }
}

bool DefaultInactivityHook(uint16_t minutes) {
  if (minutes == 3) {
    WriteLine(LangText(SessionTexts::kInactivityWarning), "\a");
    return false;
  }
  if (minutes == 4) {
    WriteLine(LangText(SessionTexts::kInactivityDisconnect), "\a");
    LinkDrain();
    return true;
  }
  return false;
}
