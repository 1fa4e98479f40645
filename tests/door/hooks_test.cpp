// The door's slots: filled at door init, each with the door's procedure.
#include "door/hooks.h"

#include <gtest/gtest.h>

#include "door/exit.h"
#include "door/kit.h"
#include "session/hooks.h"

namespace {

TEST(DoorHooks, InstallFillsEverySlotWithTheDoorsProcedure) {
  DoorHooks = DoorHookTable{};
  InstallDoorHooks();
  EXPECT_EQ(DoorHooks.EndDoor, &EndDoor);
  EXPECT_EQ(DoorHooks.RunTimeFaultAt, &RunTimeFaultAt);
  EXPECT_EQ(DoorHooks.DoorExitRunning, &DoorExitRunning);
  EXPECT_EQ(DoorHooks.WriteLog, &WriteLog);
  EXPECT_NE(DoorHooks.WriteLine, nullptr);
  EXPECT_EQ(DoorHooks.LangText, &LangText);
  EXPECT_EQ(DoorHooks.LanguageName, &LanguageName);
  EXPECT_EQ(DoorHooks.LanguageTextPath, &LanguageTextPath);
  EXPECT_EQ(DoorHooks.StatusLine, &StatusLine);
  EXPECT_EQ(DoorHooks.RunExternal, &RunExternal);
  EXPECT_EQ(DoorHooks.ShowNodeMessages, &ShowNodeMessages);
}

}  // namespace
