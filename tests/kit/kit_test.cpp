// The kit's public calls, tested as a door author tests a door: through
// zaru/testing.h alone.
#include <unistd.h>

#include <filesystem>

#include "session/session.h"
#include "tests/support/foreign_lock.h"
#include "zaru/testing.h"

namespace {

class KitTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    zaru::testing::StartForTest();
  }
  // What the caller's terminal got, from `from` on.
  std::string Sent(size_t from = 0) const { return serial.sent.substr(from); }
  // Keys as the caller types them (extended ones as the local keyboard has them).
  void Type(std::string_view keys) { console.PushKeys(keys); }
  void TypeExtended(int key) {
    console.PushExtended(static_cast<uint8_t>(key - zaru::Key::Extended));
  }
};

TEST_F(KitTest, FormatFillsEscapesAndPads) {
  struct Case {
    std::string got, want;
  };
  const std::string caller = "a`f1:b\x1b";
  const Case cases[] = {
      {zaru::Format("{} and {}", 7, "x"), "7 and x"},
      {zaru::Format("{{{}}}", -3), "{-3}"},
      // Caller text cannot act: its backtick is doubled, ESC a stand-in.
      {zaru::Format("`f14:{}", caller), "`f14:a``f1:b\xFA"},
      {zaru::Format("{}", zaru::Codes{"`f2:"}), "`f2:"},
      {zaru::Format("[{:5}][{:<4}][{:>4}][{:^5}]", 42, "ab", "ab", "ab"),
       "[   42][ab  ][  ab][ ab  ]"},
      {zaru::Format("{:04}|{:04}", 7, -7), "0007|-007"},
      {zaru::Format("{:3}", "toolong"), "toolong"},
      {zaru::Format("{:>3}", '`'), "  ``"},
      {zaru::Format("{:999}", 1).size() == 80 ? "capped" : "not", "capped"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(KitTest, LinesOfATextFile) {
  using L = std::vector<std::string>;
  EXPECT_EQ(zaru::Lines("a\nb\r\n\nc"), (L{"a", "b", "", "c"}));
  EXPECT_EQ(zaru::Lines("x\n"), (L{"x"}));
  EXPECT_EQ(zaru::Lines(""), L{});
}

TEST_F(KitTest, PrintShowsCallerTextAsTypedOnBothScreens) {
  zaru::Print("`x1:`y3:{}!", "`f4:name");
  EXPECT_EQ(console.Row(3, 1, 10), "`f4:name! ");
  EXPECT_NE(Sent().find("`f4:name!"), std::string::npos);
}

TEST_F(KitTest, WriteTakesPiecesAndNumbers) {
  zaru::Write("`y", 4, ":`x", 7, ":", 'A', std::string("b"), -3);
  EXPECT_EQ(console.Row(4, 7, 10), "Ab-3");
}

int sysopKeyRuns = 0;
void CountSysopKey() { ++sysopKeyRuns; }

TEST_F(KitTest, ASysopKeyRunsInsideAKeyReadAndIsNotRead) {
  sysopKeyRuns = 0;
  zaru::OnSysopKey(zaru::Key::F10 - 1, CountSysopKey);  // F9
  console.PushExtended(67);
  Type("x");
  EXPECT_EQ(zaru::ReadKey(), 'x');
  EXPECT_EQ(sysopKeyRuns, 1);
}

int lastSteps = 0;
void SayGoodbye() {
  ++lastSteps;
  zaru::Write("`x1:`y5:Goodbye!");
  zaru::End(3);  // an end inside the last step ends at once
}

TEST_F(KitTest, TheDoorsLastStepRunsOnceAtAnEndItDidNotChoose) {
  lastSteps = 0;
  zaru::OnExit(SayGoodbye);
  serial.carrier = false;  // the caller hangs up while the door waits
  EXPECT_EQ(EndsWith([] { zaru::ReadKey(); }), 3);
  EXPECT_EQ(lastSteps, 1);
  // The caller has gone; the sysop's screen still shows it.
  EXPECT_EQ(console.Row(5, 1, 8), "Goodbye!");
}

TEST_F(KitTest, InputLineEditsAndTakesWithEnter) {
  std::string text = "hi";
  // "hi", Home, "O", End, "!x", Backspace, Left, Del, Enter.
  TypeExtended(zaru::Key::Home);
  Type("O");
  TypeExtended(zaru::Key::End);
  Type("!x\x08");
  TypeExtended(zaru::Key::Left);
  TypeExtended(zaru::Key::Del);
  Type("\r");
  zaru::Field field{10, 5, 8, 14, 1};
  EXPECT_TRUE(zaru::InputLine(field, text));
  EXPECT_EQ(text, "Ohi");
  EXPECT_EQ(console.Row(5, 10, 17), "Ohi     ");
  EXPECT_EQ(console.At(10, 5).attr, 0x1E);
}

TEST_F(KitTest, InputLineKeepsToItsLengthAndCharactersAndEscLeavesTheText) {
  zaru::Field digits;
  digits.length = 3;
  digits.accept = "0123456789";
  std::string number;
  Type("1a2`34\r");
  EXPECT_TRUE(zaru::InputLine(digits, number));
  EXPECT_EQ(number, "123");

  zaru::Field upper;
  upper.upperCase = true;
  upper.fill = '.';
  std::string word = "old";
  Type("new\x1b");
  EXPECT_FALSE(zaru::InputLine(upper, word));
  EXPECT_EQ(word, "old");
  Type("b`\r");
  std::string typed;
  EXPECT_TRUE(zaru::InputLine(upper, typed));
  EXPECT_EQ(typed, "B`");
}

TEST_F(KitTest, QuestionsTakeOnlyTheirKeys) {
  Type("x\r");
  EXPECT_TRUE(zaru::AskYesNo("Sure? "));
  Type("qn");
  EXPECT_FALSE(zaru::AskYesNo("Sure? "));
  Type("\r");
  EXPECT_FALSE(zaru::AskYesNo("Sure? ", false));
  Type("zb");
  EXPECT_EQ(zaru::AskKey("[A]dd [B]ye ", "AB"), 'B');
  TypeExtended(zaru::Key::PgDn);
  Type("z");
  EXPECT_EQ(zaru::AskKey("Any key ", ""), '\0');
  EXPECT_EQ(zaru::AskKey("Any key ", ""), 'z');
  EXPECT_EQ(console.Row(1, 1, 5), "Sure?");
}

TEST_F(KitTest, LightbarMovesChoosesAndLeaves) {
  zaru::Lightbar menu;
  menu.column = 3;
  menu.row = 4;
  menu.items = {"Read", "Write", "Quit"};
  TypeExtended(zaru::Key::Down);
  TypeExtended(zaru::Key::Down);
  TypeExtended(zaru::Key::Down);  // wraps to the first
  TypeExtended(zaru::Key::Up);
  Type("\r");
  EXPECT_EQ(zaru::LightbarMenu(menu), 2);
  EXPECT_EQ(console.Row(6, 3, 6), "Quit");
  EXPECT_EQ(console.At(3, 6).attr, 0x1F);
  EXPECT_EQ(console.At(3, 4).attr, 0x07);
  Type("w");
  EXPECT_EQ(zaru::LightbarMenu(menu), 1);
  menu.hotKeys = "R Q";  // Write has none; "w" is no key then
  Type("wq");
  EXPECT_EQ(zaru::LightbarMenu(menu), 2);
  menu.hotKeys.clear();
  Type("\x1b");
  EXPECT_EQ(zaru::LightbarMenu(menu), -1);
  menu.sideBySide = true;
  TypeExtended(zaru::Key::Right);
  Type("\r");
  EXPECT_EQ(zaru::LightbarMenu(menu), 1);
  EXPECT_EQ(console.Row(4, 3, 18), "Read  Write  Qui");
}

TEST_F(KitTest, ShowFilePicksTheCallersVariantOfADoorsFile) {
  WriteFile("NEWS.ANS", "in colour\r\n");
  WriteFile("NEWS.ASC", "plain\r\n");
  EXPECT_EQ(zaru::ShowFile(dir + "NEWS"), 0);
  EXPECT_NE(Sent().find("in colour"), std::string::npos);
  DoorSession.AnsiCaller = false;
  const size_t before = Sent().size();
  EXPECT_EQ(zaru::ShowFile(dir + "NEWS"), 0);
  EXPECT_NE(Sent(before).find("plain"), std::string::npos);
  EXPECT_EQ(zaru::ShowFile(dir + "NONE"), 1);
}

TEST_F(KitTest, HotkeyMenuStopsTheScreenAtAKey) {
  std::string screen;
  for (int i = 0; i < 300; ++i) screen += "line of the menu screen\r\n";
  WriteFile("MENU.ASC", screen);
  // A key typed ahead stops the screen at once; the prompt is not needed.
  serial.PushIncoming("q");
  EXPECT_EQ(zaru::HotkeyMenu(dir + "MENU", "Choice? ", "QR"), 'Q');
  EXPECT_LT(Sent().size(), screen.size() / 2);
  EXPECT_EQ(Sent().find("Choice? "), std::string::npos);
  // No screen file: the prompt, then the key.
  Type("xr");
  EXPECT_EQ(zaru::HotkeyMenu(dir + "NONE", "Choice? ", "QR"), 'R');
  EXPECT_NE(Sent().find("Choice? "), std::string::npos);
}

TEST_F(KitTest, SharedSaveMergesWithWhatAnotherNodeSaved) {
  const zaru::SharedFile wall{dir, "WALL.DAT"};
  zaru::SharedTrouble trouble;
  std::string bytes;
  ASSERT_TRUE(zaru::ReadShared(wall, bytes, trouble));
  EXPECT_EQ(bytes, "");
  auto add = [](std::string line) {
    return [line](const std::string& stored, bool) { return stored + line + "\n"; };
  };
  ASSERT_TRUE(zaru::SaveShared(wall, add("one"), trouble));
  // Each save builds on the file as stored at that moment, not as first read.
  ASSERT_TRUE(zaru::SaveShared({dir, "WALL.DAT"}, add("two"), trouble));
  ASSERT_TRUE(zaru::SaveShared(wall, add("three"), trouble));
  EXPECT_EQ(ReadFile("WALL.DAT"), "one\ntwo\nthree\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "WALL.NEW"));
  EXPECT_TRUE(std::filesystem::exists(dir + "WALL.LCK"));
  zaru::SharedFile kept = wall;
  kept.backupName = "WALL.BAK";
  // Nothing to write: no backup, no new file, the hook not run.
  bool done = false;
  auto nothing = [](const std::string&, bool) { return zaru::SharedWrite::Nothing(); };
  ASSERT_TRUE(zaru::SaveShared(kept, nothing, trouble, [&] { done = true; }));
  EXPECT_FALSE(done);
  EXPECT_FALSE(std::filesystem::exists(dir + "WALL.BAK"));
  // A change that asks for the old file kept; then the hook runs.
  auto clear = [](const std::string&, bool) {
    zaru::SharedWrite w{""};
    w.keepOld = true;
    return w;
  };
  ASSERT_TRUE(zaru::SaveShared(kept, clear, trouble, [&] { done = true; }));
  EXPECT_TRUE(done);
  EXPECT_EQ(ReadFile("WALL.BAK"), "one\ntwo\nthree\n");
  EXPECT_EQ(ReadFile("WALL.DAT"), "");
}

TEST_F(KitTest, SharedSaveNeverWritesWithoutTheLock) {
  const zaru::SharedFile wall{dir, "WALL.DAT"};
  WriteFile("WALL.DAT", "kept\n");
  zaru::SharedTrouble trouble;
  {
    ForeignLock held(dir + "WALL.LCK");
    EXPECT_FALSE(zaru::SaveShared(
        wall, [](const std::string& s, bool) { return s + "lost\n"; }, trouble));
  }
  EXPECT_EQ(trouble.step, zaru::SharedStep::Lock);
  EXPECT_EQ(trouble.Text(),
            "cannot take " + dir + "WALL.LCK: another node has held it for 10 seconds");
  EXPECT_EQ(ReadFile("WALL.DAT"), "kept\n");
}

TEST_F(KitTest, SharedFileThroughAPlantedLinkIsRefused) {
  WriteFile("elsewhere", "secret\n");
  ASSERT_EQ(symlink((dir + "elsewhere").c_str(), (dir + "WALL.DAT").c_str()), 0);
  const zaru::SharedFile wall{dir, "WALL.DAT"};
  zaru::SharedTrouble trouble;
  std::string bytes;
  EXPECT_FALSE(zaru::ReadShared(wall, bytes, trouble));
  EXPECT_FALSE(zaru::SaveShared(
      wall, [](const std::string&, bool) { return "x"; }, trouble));
  EXPECT_EQ(trouble.step, zaru::SharedStep::Read);
  EXPECT_EQ(ReadFile("elsewhere"), "secret\n");
}

TEST_F(KitTest, TheCallerAndTheDoorsFiles) {
  const zaru::Caller c = zaru::TheCaller();
  EXPECT_EQ(c.name, "Test Caller");
  EXPECT_EQ(c.handle, "Tester");
  EXPECT_EQ(c.minutesLeft, 60);
  EXPECT_TRUE(c.ansi);
  EXPECT_FALSE(c.local);
  EXPECT_EQ(zaru::DoorFile("WALL.DAT"), "/doors/belvano/WALL.DAT");
  zaru::SetIdentity({"Wall", "1.0", "WALL.LOG", "WALL"});
  os.Setenv("WALL_DIR", "/srv/wall");
  EXPECT_EQ(zaru::DoorFile("WALL.DAT"), "/srv/wall/WALL.DAT");
}

}  // namespace
