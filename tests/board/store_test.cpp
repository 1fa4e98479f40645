#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/history.h"
#include "board/store.h"
#include "door/exit.h"
#include "platform/bytes.h"
#include "tests/board/board_fixture.h"
#include "tests/support/foreign_lock.h"

namespace {

class StoreTest : public BoardTest {
 protected:
  std::string DataFile() { return ReadFile("BELVANO.DAT"); }
  // A stored record built field by field.
  static std::string Record(std::string_view name, std::string_view request,
                            std::initializer_list<std::string_view> replies = {}) {
    RequestTableRecord t;
    t.Count = 1;
    t.Name[1] = name;
    t.Request[1] = request;
    for (std::string_view r : replies) t.Replies[1][++t.ReplyCount[1]] = r;
    return BoardFileBytes(t);
  }
  // Load, save, and what the file holds then.
  std::string LoadAndSave() {
    LoadBoard(dir);
    SaveBoard();
    return DataFile();
  }
  // Q1..Q11 by "n": the full board two nodes share.
  static std::string FullBoard() {
    std::string board;
    for (int i = 1; i <= 11; ++i) board += Record("n", "Q" + std::to_string(i));
    return board;
  }
  // Another node's twelfth request pushes Q1 out.
  void AnotherNodesTwelfth() {
    WriteFile("BELVANO.DAT", FullBoard().substr(kRequestRecordSize) + Record("them", "Q12"));
  }
  // The sysop takes row 1 off with the tool, under the nodes' lock.
  void SysopRemovesRowOne() {
    const std::string tool = std::string(BELVANO_BINARY_DIR) + "/belvano-sysop";
    ASSERT_EQ(std::system((tool + " remove 1 " + dir + " >/dev/null 2>&1").c_str()), 0);
  }
  std::string History() { return FileExists(dir + "BELVANO.HIS") ? ReadFile("BELVANO.HIS") : ""; }
};

TEST_F(StoreTest, RecordLayout) {
  const std::string r = Record("Jane", "Doom 2 shareware", {"got it", "me too"});
  ASSERT_EQ(r.size(), 555u);
  EXPECT_EQ(r[0], 4);
  EXPECT_EQ(r.substr(1, 4), "Jane");
  EXPECT_EQ(r[27], 16);
  EXPECT_EQ(r.substr(28, 16), "Doom 2 shareware");
  EXPECT_EQ(r[71], 6);
  EXPECT_EQ(r.substr(72, 6), "got it");
  EXPECT_EQ(r[115], 6);
  EXPECT_EQ(r.substr(116, 6), "me too");
  for (size_t off = 159; off < 555; off += 44) EXPECT_EQ(r[off], 0) << off;
}

TEST_F(StoreTest, NoFileIsCreatedEmptyAndStaysEmpty) {
  LoadBoard(dir);
  EXPECT_EQ(RequestTable.Count, 0);
  EXPECT_TRUE(FileExists(dir + "BELVANO.DAT"));
  SaveBoard();
  EXPECT_EQ(DataFile(), "");
}

TEST_F(StoreTest, RequestQueueDropsTheOldest) {
  LoadBoard(dir);
  for (int i = 1; i <= 10; ++i)
    AddRow("n" + std::to_string(i), "req" + std::to_string(i), i == 2 ? 3 : 0);
  AppendRequest("n11", "req11");
  EXPECT_EQ(RequestTable.Count, 11);
  // The twelfth: drop, then append.
  DropOldestRequest();
  EXPECT_EQ(RequestTable.Count, 10);
  AppendRequest("n12", "req12");
  EXPECT_EQ(RequestTable.Count, 11);
  EXPECT_EQ(RequestTable.Name[1], "n2");
  EXPECT_EQ(RequestTable.ReplyCount[1], 3);
  EXPECT_EQ(RequestTable.Replies[1][3], "r3");
  EXPECT_EQ(RequestTable.Request[10], "req11");
  EXPECT_EQ(RequestTable.Request[11], "req12");
  EXPECT_EQ(RequestTable.ReplyCount[11], 0);
  SaveBoard();
  const std::string f = DataFile();
  ASSERT_EQ(f.size(), 555u * 11);
  EXPECT_EQ(f.substr(0, 555), Record("n2", "req2", {"r1", "r2", "r3"}));
  EXPECT_EQ(f.substr(555 * 10), Record("n12", "req12"));
}

TEST_F(StoreTest, ReplyQueueDropsTheOldest) {
  LoadBoard(dir);
  AddRow("n", "req", 10);
  AppendReply(1, "r11");
  EXPECT_EQ(RequestTable.ReplyCount[1], 11);
  EXPECT_EQ(RequestTable.Replies[1][1], "r1");
  DropOldestReply(1);
  EXPECT_EQ(RequestTable.ReplyCount[1], 10);
  AppendReply(1, "r12");
  EXPECT_EQ(RequestTable.ReplyCount[1], 11);
  EXPECT_EQ(RequestTable.Replies[1][1], "r2");
  EXPECT_EQ(RequestTable.Replies[1][11], "r12");
}

TEST_F(StoreTest, LoadTakesRepliesUpToTheFirstEmptySlot) {
  // Slots 1, 2 and 4 used, slot 3 empty.
  std::string gap = Record("n", "req", {"a", "b", "c", "d"});
  gap[71 + 44 * 2] = 0;
  const std::string full =
      Record("m", "all", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"});
  WriteFile("BELVANO.DAT", gap + full);
  const std::string saved = LoadAndSave();
  EXPECT_EQ(RequestTable.ReplyCount[1], 2);
  EXPECT_EQ(RequestTable.ReplyCount[2], 11);
  EXPECT_EQ(RequestTable.Replies[2][11], "11");
  // Saved with 2: the later slot is written empty.
  EXPECT_EQ(saved, Record("n", "req", {"a", "b"}) + full);
}

TEST_F(StoreTest, LengthBytesAreClampedToTheirFields) {
  std::string r = Record("name", "request", {"reply"});
  r[0] = '\xC8';
  r[27] = '\x63';
  r[71] = '\xFF';
  WriteFile("BELVANO.DAT", r);
  LoadBoard(dir);
  EXPECT_EQ(RequestTable.Name[1].size(), 26u);
  EXPECT_EQ(RequestTable.Request[1].size(), 43u);
  EXPECT_EQ(RequestTable.Replies[1][1].size(), 43u);
  EXPECT_EQ(RequestTable.Replies[1][1].substr(0, 5), "reply");
}

TEST_F(StoreTest, ShortLastRecordIsAFaultAndNothingIsWritten) {
  const std::string bytes = Record("a", "one") + Record("b", "two").substr(0, 300);
  WriteFile("BELVANO.DAT", bytes);
  EXPECT_EQ(EndsWith([&] { LoadBoard(dir); }), 100);
  EXPECT_EQ(DataFile(), bytes);
}

// The table is filled where it stands: a second load, and a save that finds
// the caller's reply's request gone, leave nothing of the rows before, as a
// table made fresh from the file would be.
TEST_F(StoreTest, TableTakenInAgainHoldsOnlyTheFile) {
  const auto expectTableOf = [](const std::string& bytes) {
    const RequestTableRecord fresh = TableFromBytes(bytes);
    EXPECT_EQ(RequestTable.Count, fresh.Count);
    EXPECT_EQ(RequestTable.ReplyCount, fresh.ReplyCount);
    EXPECT_EQ(RequestTable.Name, fresh.Name);
    EXPECT_EQ(RequestTable.Request, fresh.Request);
    EXPECT_EQ(RequestTable.Replies, fresh.Replies);
  };
  std::string full;
  for (int i = 1; i <= 11; ++i)
    full += Record("n" + std::to_string(i), "Q" + std::to_string(i),
                   {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"});
  WriteFile("BELVANO.DAT", full);
  LoadBoard(dir);
  const std::string one = Record("Amy", "Q", {"only"});
  WriteFile("BELVANO.DAT", one);
  LoadBoard(dir);
  expectTableOf(one);

  // Row 1 leaves the stored board while the caller replies to it.
  WriteFile("BELVANO.DAT", full);
  LoadBoard(dir);
  AppendReply(1, "to Q1");
  const std::string theirs = full.substr(kRequestRecordSize);
  WriteFile("BELVANO.DAT", theirs);
  EXPECT_EQ(SaveAtOnce(), EntrySave::Lost);
  expectTableOf(theirs);
}

TEST_F(StoreTest, MoreThanElevenRecordsKeepTheNewest) {
  std::string bytes;
  for (int i = 1; i <= 13; ++i) bytes += Record("n", "req" + std::to_string(i));
  WriteFile("BELVANO.DAT", bytes);
  const std::string saved = LoadAndSave();
  EXPECT_EQ(RequestTable.Count, 11);
  EXPECT_EQ(RequestTable.Request[1], "req3");
  EXPECT_EQ(saved, bytes.substr(555 * 2));
}

// A file the board cannot hold whole is kept as BELVANO.BAK by the save
// that replaces it, and only by that one; a whole file is never copied.
TEST_F(StoreTest, SaveKeepsWhatTheBoardCannotHold) {
  std::string thirteen;
  for (int i = 1; i <= 13; ++i) thirteen += Record("n", "req" + std::to_string(i));
  std::string gap = Record("Cy", "Duke", {"one", "two", "three"});
  gap[71 + 44] = 0;  // slot 2 emptied: "three" is not loaded
  struct Case {
    const char* name;
    std::string stored;
    bool kept;
  } cases[] = {
      {"more than 11 records", thirteen, true},
      {"records of another size, 2 x 555 bytes", std::string(2 * 555, 'x'), true},
      {"a reply after an empty slot", gap, true},
      {"a whole board", Record("a", "one", {"x"}) + Record("b", "two"), false},
      {"no board", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetStore();
    RemoveFile(dir + "BELVANO.BAK");
    WriteFile("BELVANO.DAT", c.stored);
    LoadBoard(dir);
    if (RequestTable.Count == kBoardRows) DropOldestRequest();
    AppendRequest("me", "mine");
    SaveBoard();
    EXPECT_EQ(FileExists(dir + "BELVANO.BAK"), c.kept);
    if (!c.kept) continue;
    EXPECT_EQ(ReadFile("BELVANO.BAK"), c.stored);
    // The next save finds a whole board: the backup stays the first one's.
    WriteFile("BELVANO.BAK", "first");
    if (RequestTable.Count == kBoardRows) DropOldestRequest();
    AppendRequest("me", "again");
    SaveBoard();
    EXPECT_EQ(ReadFile("BELVANO.BAK"), "first");
  }
}

// Each save adds this caller's requests and replies to BELVANO.HIS: time,
// node, the writer's name, the text, and for a reply its request.
TEST_F(StoreTest, SaveWritesTheHistoryOfTheCallersAdditions) {
  WriteFile("BELVANO.DAT", Record("Ann", "Doom\t2"));
  DoorSession.NodeNumber = 3;
  BoardName = "Bob";
  LoadBoard(dir);
  AppendRequest("Bob", "Quake\x82");
  AppendReply(1, "in\tthe games area");
  SaveBoard();
  EXPECT_EQ(ReadFile("BELVANO.HIS"),
            "2026-12-22T14:30:15\tnode 3\tadd\tBob\tQuake\x82\t\n"
            "2026-12-22T14:30:15\tnode 3\treply\tBob\tin\\tthe games area\tDoom\\t2\n");
  // A save with nothing new adds nothing; the next call's lines follow.
  SaveBoard();
  clock.now.minute = 45;
  AppendRequest("Bob", "Doom 3");
  SaveBoard();
  const std::string history = ReadFile("BELVANO.HIS");
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 3);
  EXPECT_NE(history.find("2026-12-22T14:45:15\tnode 3\tadd\tBob\tDoom 3\t\n"), std::string::npos);
  HistoryEntry e;
  ASSERT_TRUE(ParseHistoryLine(
      "2026-12-22T14:30:15\tnode 3\treply\tBob\tin\\tthe games area\tDoom\\t2", e));
  EXPECT_EQ(e.Text, "in\tthe games area");
  EXPECT_EQ(e.Request, "Doom\t2");
}

// A link planted under the history's name is never followed: the save goes
// on, the target stays as it was, and the BBS log says why.
TEST_F(StoreTest, HistoryIsNeverWrittenThroughALink) {
  WriteFile("target", "keep");
  ASSERT_EQ(symlink((dir + "target").c_str(), (dir + "BELVANO.HIS").c_str()), 0);
  LoadBoard(dir);
  AppendRequest("Bob", "Quake");
  SaveBoard();
  EXPECT_EQ(ReadFile("target"), "keep");
  EXPECT_EQ(DataFile(), Record("Bob", "Quake"));
}

// The history is opened under its name as written; only when nothing
// stands there is a name that differs in case taken, and only when neither
// is there a new file made. Another node's rotation leaves no file under
// the name: the next save's line starts the new one.
TEST_F(StoreTest, HistoryLineFindsTheFileUnderAnyCaseAndAfterARotation) {
  struct {
    const char* name;
    const char* standing;  // the history file there before the save
    const char* lands;     // where the line is appended
  } cases[] = {
      {"as written", "BELVANO.HIS", "BELVANO.HIS"},
      {"in another case", "belvano.his", "belvano.his"},
      {"rotated by another node", "BELVANO.HIS.1", "BELVANO.HIS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProgramState();
    for (const char* name : {"BELVANO.HIS", "belvano.his", "BELVANO.HIS.1"}) RemoveFile(dir + name);
    WriteFile(c.standing, "older line\n");
    LoadBoard(dir);
    AppendRequest("Bob", "Quake");
    SaveBoard();
    const std::string lines = ReadFile(c.lands);
    EXPECT_NE(lines.find("\tadd\tBob\tQuake\t\n"), std::string::npos) << lines;
    if (std::string(c.standing) == c.lands) {
      EXPECT_EQ(lines.rfind("older line\n", 0), 0u) << lines;
    } else {
      EXPECT_EQ(ReadFile(c.standing), "older line\n");
    }
    // Never a second file beside one that differs only in case.
    if (std::string(c.lands) == "belvano.his") {
      EXPECT_NE(access((dir + "BELVANO.HIS").c_str(), F_OK), 0);
    }
    ResetStore();
  }
}

// A save that fails on the way to its new file writes no history line;
// tried again and stored, it writes its line once.
TEST_F(StoreTest, HistoryHoldsOnlyWhatWasStored) {
  WriteFile("BELVANO.HIS", "older line\n");
  LoadBoard(dir);
  // Nothing can be made under the new file's name.
  ASSERT_EQ(mkdir((dir + "BELVANO.NEW").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "BELVANO.NEW/in").c_str(), 0755), 0);
  AppendRequest("Bob", "Quake");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SaveAtOnce(), EntrySave::Pending);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(DataFile(), "");
  EXPECT_EQ(ReadFile("BELVANO.HIS"), "older line\n");
  // Tried again once the way is clear: stored, and its line once.
  ASSERT_EQ(rmdir((dir + "BELVANO.NEW/in").c_str()), 0);
  ASSERT_EQ(rmdir((dir + "BELVANO.NEW").c_str()), 0);
  EXPECT_EQ(SaveAtOnce(), EntrySave::Kept);
  EXPECT_EQ(DataFile(), Record("Bob", "Quake"));
  const std::string history = ReadFile("BELVANO.HIS");
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 2) << history;
}

TEST_F(StoreTest, UnchangedElsewhereSavesExactlyTheTable) {
  WriteFile("BELVANO.DAT", Record("a", "one", {"x"}) + Record("b", "two"));
  LoadBoard(dir);
  AppendReply(2, "yes");
  AppendRequest("c", "three");
  SaveBoard();
  EXPECT_EQ(DataFile(),
            Record("a", "one", {"x"}) + Record("b", "two", {"yes"}) + Record("c", "three"));
  EXPECT_FALSE(FileExists(dir + "BELVANO.NEW"));
}

TEST_F(StoreTest, SaveTakesInWhatAnotherNodeSaved) {
  WriteFile("BELVANO.DAT", Record("a", "one") + Record("b", "two"));
  LoadBoard(dir);
  AppendReply(1, "to one");
  AppendReply(2, "to two");
  AppendRequest("me", "mine");
  AppendReply(3, "to mine");
  // Meanwhile another node dropped "one" and added its own request.
  WriteFile("BELVANO.DAT", Record("b", "two", {"other"}) + Record("z", "theirs"));
  SaveBoard();
  // The reply to the request that is gone is dropped with it.
  EXPECT_EQ(DataFile(), Record("b", "two", {"other", "to two"}) + Record("z", "theirs") +
                            Record("me", "mine", {"to mine"}));
}

// Saved at once, entry by entry, then at the end: each entry reaches the
// file once, whether or not another node saved in between, and the table
// the caller's screen shows is not changed under it by a merge, but for a
// reply that could not be kept: then it is the stored board.
TEST_F(StoreTest, RepeatedSavesAddEachEntryOnce) {
  const std::string one = Record("a", "one");
  struct Step {
    void (*add)();
    std::string theirs;  // what another node leaves in the file after the step, if anything
    std::string file;    // the file after this step's save
    EntrySave saved = EntrySave::Kept;
  };
  const struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"nobody else saves",
       {{[] { AppendRequest("me", "mine"); }, "", one + Record("me", "mine")},
        {[] { AppendReply(2, "to mine"); }, "", one + Record("me", "mine", {"to mine"})},
        // The same request twice: the reply goes to the older, as chosen.
        {[] { AppendRequest("me", "mine"); }, "",
         one + Record("me", "mine", {"to mine"}) + Record("me", "mine")},
        {[] { AppendReply(2, "again"); }, "",
         one + Record("me", "mine", {"to mine", "again"}) + Record("me", "mine")}}},
      {"another node saves between ours",
       {{[] { AppendRequest("me", "mine"); },
         // It took in ours, added its own, then its caller dropped "one".
         Record("me", "mine") + Record("z", "theirs"), one + Record("me", "mine")},
        {[] { AppendReply(2, "to mine"); },
         Record("me", "mine", {"to mine"}) + Record("z", "theirs", {"z's"}),
         Record("me", "mine", {"to mine"}) + Record("z", "theirs")},
        {[] { AppendRequest("me", "second"); }, "",
         Record("me", "mine", {"to mine"}) + Record("z", "theirs", {"z's"}) +
             Record("me", "second")},
        // A reply to a row the caller still sees but the file no longer has
        // goes with it, and the save says so.
        {[] { AppendReply(1, "to one"); }, "",
         Record("me", "mine", {"to mine"}) + Record("z", "theirs", {"z's"}) +
             Record("me", "second"),
         EntrySave::Lost}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetStore();
    WriteFile("BELVANO.DAT", one);
    LoadBoard(dir);
    std::string theirs;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      step.add();
      EXPECT_EQ(SaveAtOnce(), step.saved);
      EXPECT_EQ(DataFile(), step.file);
      // The caller's rows are still the ones on the screen.
      if (step.saved == EntrySave::Kept)
        EXPECT_EQ(RequestTable.Request[1], "one");
      else
        EXPECT_EQ(BoardFileBytes(RequestTable), step.file);
      if (!step.theirs.empty()) WriteFile("BELVANO.DAT", step.theirs);
    }
    const std::string last = DataFile();
    SaveBoard();
    EXPECT_EQ(DataFile(), last);
    EXPECT_EQ(RequestTable.Count, 3);
  }
}

// A save that fails says so on the menu's row and the door goes on; the
// entry is kept by the next save, with what another node saved meanwhile.
TEST_F(StoreTest, FailedSaveIsTriedAgainByTheNext) {
  StartRemoteCaller();
  const std::string one = Record("a", "one");
  WriteFile("BELVANO.DAT", one);
  LoadBoard(dir);
  {
    ForeignLock held(dir + "BELVANO.LCK");  // a node that hangs in mid-save
    AppendRequest("me", "first");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SaveAtOnce(), EntrySave::Pending);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "cannot take " + dir + "BELVANO.LCK: another node has held it for 10 seconds\n");
    const std::string message = "BELVANO.DAT: the save lock BELVANO.LCK cannot be taken.";
    EXPECT_EQ(console.Row(22).substr(1, message.size()), message);
    EXPECT_EQ(DataFile(), one);
    // It saves at last, with its own caller's request.
    WriteFile("BELVANO.DAT", one + Record("z", "theirs"));
  }
  AppendRequest("me", "second");
  EXPECT_EQ(SaveAtOnce(), EntrySave::Kept);
  const std::string all =
      one + Record("z", "theirs") + Record("me", "first") + Record("me", "second");
  EXPECT_EQ(DataFile(), all);
  SaveBoard();
  EXPECT_EQ(DataFile(), all);
}

// A door short of descriptors finds that out at load, not at its caller's
// save: one fewer than the load asks for ends it there, with the reason;
// with just what it asks for, every later save has what it needs.
// The load comes before door start, as in the program.
TEST_F(StoreTest, TooFewDescriptorsEndTheLoadAndJustEnoughKeepEverySave) {
  const std::string one = Record("a", "one");
  // The sanitizers' first look at each virtual call needs a descriptor of
  // their own: those calls (a load, a save, a fault's exit) are made once
  // before the limit is lowered.
  WriteFile("BELVANO.DAT", one);
  LoadBoard(dir);
  ASSERT_EQ(SaveAtOnce(), EntrySave::Kept);
  ResetStore();
  EXPECT_EQ(EndsWith([] { RunTimeFault(4); }), 4);
  ResetDoorExit();
  ::testing::internal::CaptureStderr();  // its file is open before the count
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  const int firstFree = dup(0);
  ASSERT_GE(firstFree, 0);
  close(firstFree);
  const auto allow = [&](int descriptors) {
    rlimit r = before;
    r.rlim_cur = static_cast<rlim_t>(firstFree) + static_cast<rlim_t>(descriptors);
    return setrlimit(RLIMIT_NOFILE, &r) == 0;
  };
  ASSERT_TRUE(allow(2));
  const int fault = EndsWith([&] { LoadBoard(dir); });
  ResetStore();
  ASSERT_TRUE(allow(3));
  LoadBoard(dir);
  // Between saves the rest of the door takes every descriptor left.
  std::vector<int> taken;
  const auto takeTheRest = [&] {
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  };
  takeTheRest();
  AppendRequest("me", "mine");
  const EntrySave first = SaveAtOnce();
  takeTheRest();
  AppendReply(2, "to mine");
  const EntrySave second = SaveAtOnce();
  SaveBoard();
  for (int fd : taken) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(fault, 4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Runtime error 4: cannot create " + dir + "BELVANO.NEW: Too many open files\n");
  EXPECT_EQ(first, EntrySave::Kept);
  EXPECT_EQ(second, EntrySave::Kept);
  EXPECT_EQ(DataFile(), one + Record("me", "mine", {"to mine"}));
}

TEST_F(StoreTest, MergeKeepsTheQueueRules) {
  std::string theirs;
  for (int i = 1; i <= 11; ++i) theirs += Record("n", "req" + std::to_string(i));
  LoadBoard(dir);
  AppendRequest("me", "mine");
  WriteFile("BELVANO.DAT", theirs);
  SaveBoard();
  const std::string f = DataFile();
  ASSERT_EQ(f.size(), 555u * 11);
  EXPECT_EQ(f.substr(0, 555), Record("n", "req2"));
  EXPECT_EQ(f.substr(555 * 10), Record("me", "mine"));
}

// A reply to a request another node or the sysop took off the board between
// this node's load and the reply's save has nowhere to go: the save says so
// on the menu's row and in the log, the file gets no stray reply, the
// history no reply line, and the caller's rows become the stored board's,
// so that the next reply to row 1 goes where the caller sees it.
TEST_F(StoreTest, ReplyWhoseRequestLeftTheBoardIsSaidNotKept) {
  const struct {
    const char* name;
    bool bySysop;  // else another node
  } cases[] = {
      {"another node's twelfth request", false},
      {"the sysop's remove", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProgramState();
    StartRemoteCaller();
    BoardName = "Bob";
    SetShortString(DoorSession.ConfigImage.data(), ConfigRa::kLogFileName, 60, dir + "ra.log");
    RemoveFile(dir + "BELVANO.HIS");
    RemoveFile(dir + "RA.LOG");
    WriteFile("BELVANO.DAT", FullBoard());
    LoadBoard(dir);
    AppendReply(1, "to Q1");
    if (c.bySysop)
      SysopRemovesRowOne();
    else
      AnotherNodesTwelfth();
    const std::string theirs = DataFile();
    const std::string history = History();
    EXPECT_EQ(SaveAtOnce(), EntrySave::Lost);
    EXPECT_EQ(DataFile(), theirs);
    EXPECT_EQ(History(), history);
    const std::string message =
        "BELVANO.DAT: that request has left the board; your reply could not be kept.";
    EXPECT_EQ(console.Row(22).substr(1, message.size()), message);
    EXPECT_NE(ReadFile("RA.LOG").find("A reply to \"Q1\" was not kept"), std::string::npos);
    EXPECT_EQ(BoardFileBytes(RequestTable), theirs);
    // Row 1 is Q2 now, on the screen and in the file.
    AppendReply(1, "to Q2");
    EXPECT_EQ(SaveAtOnce(), EntrySave::Kept);
    EXPECT_EQ(TableFromBytes(DataFile()).Replies[1][1], "to Q2");
    const std::string after = History();
    EXPECT_EQ(after.find("to Q1"), std::string::npos);
    EXPECT_NE(after.find("\treply\tBob\tto Q2\tQ2\n"), std::string::npos) << after;
    SaveBoard();
    EXPECT_EQ(History(), after);
    ResetStore();
  }
}

// A request is always appended: on a board another node filled meanwhile it
// pushes out that board's oldest, as on its own, and the history says only
// that it was added. So also when a reply whose save failed waited with it
// and its request left before this save: the reply is said not kept.
TEST_F(StoreTest, RequestOnABoardAnotherNodeFilledIsAddedAndNothingElseSaid) {
  const std::string notKept =
      "BELVANO.DAT: that request has left the board; your reply could not be kept.";
  for (const bool replyWaits : {false, true}) {
    SCOPED_TRACE(replyWaits ? "a reply waits" : "the request alone");
    ResetProgramState();
    StartRemoteCaller();
    DoorSession.NodeNumber = 2;
    BoardName = "Bob";
    RemoveFile(dir + "BELVANO.HIS");
    WriteFile("BELVANO.DAT", FullBoard());
    LoadBoard(dir);
    if (replyWaits) {
      ForeignLock held(dir + "BELVANO.LCK");
      AppendReply(1, "to Q1");
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(SaveAtOnce(), EntrySave::Pending);
      ::testing::internal::GetCapturedStderr();
    }
    AnotherNodesTwelfth();
    const std::string theirs = DataFile();
    DropOldestRequest();
    AppendRequest("Bob", "mine");
    EXPECT_EQ(SaveAtOnce(), EntrySave::Kept);
    EXPECT_EQ(DataFile(), theirs.substr(kRequestRecordSize) + Record("Bob", "mine"));
    EXPECT_EQ(console.Row(22).substr(1, notKept.size()) == notKept, replyWaits);
    const std::string history = History();
    ASSERT_NE(history.find('\t'), std::string::npos);
    EXPECT_EQ(history.substr(history.find('\t')), "\tnode 2\tadd\tBob\tmine\t\n");
    // The caller's rows stay the ones on the screen: the request is the last.
    EXPECT_EQ(RequestTable.Request[1], "Q2");
    EXPECT_EQ(RequestTable.Request[11], "mine");
    ResetStore();
  }
}

TEST_F(StoreTest, SaveWaitsForTheLockAndNeverWritesWithoutIt) {
  const std::string before = Record("a", "one");
  WriteFile("BELVANO.DAT", before);
  LoadBoard(dir);
  AppendRequest("me", "mine");
  ForeignLock held(dir + "BELVANO.LCK");  // a node in mid-save
  EXPECT_EQ(EndsWith([] { SaveBoard(); }), 5);
  EXPECT_GE(clock.sleptMs, 5000);
  EXPECT_EQ(DataFile(), before);
}

// A node that never lets go of the lock is waited for once, for the whole
// bound, not slice after slice; the entry kept in the table is saved by the
// next save, which finds the lock free and takes it without waiting.
TEST_F(StoreTest, SaveAtOnceWaitsOnceForAHungNodeAndTheNextSaveKeepsTheEntry) {
  const std::string before = Record("a", "one");
  WriteFile("BELVANO.DAT", before);
  StartRemoteCaller();
  LoadBoard(dir);
  AppendRequest("me", "mine");
  {
    ForeignLock hung(dir + "BELVANO.LCK");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SaveAtOnce(), EntrySave::Pending);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "cannot take " + dir + "BELVANO.LCK: another node has held it for 10 seconds\n");
    EXPECT_EQ(os.lockWaits, std::vector<int>{10000});
    EXPECT_EQ(DataFile(), before);
  }
  EXPECT_EQ(SaveAtOnce(), EntrySave::Kept);
  EXPECT_EQ(os.lockWaits.size(), 1u);
  EXPECT_EQ(DataFile(), before + Record("me", "mine"));
}

// Files from a DOS board keep their names: the directory and the files are
// found ignoring case, the lock found so is the one the nodes respect, and
// the board replaced is the file that was there, not a second one.
TEST_F(StoreTest, SaveFindsTheBoardsFilesIgnoringCase) {
  WriteFile("Door/belvano.dat", Record("a", "one"));
  WriteFile("Door/belvano.lck", "");
  StartRemoteCaller();
  LoadBoard(dir + "DOOR/");
  AppendRequest("me", "mine");
  {
    ForeignLock hung(dir + "Door/belvano.lck");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SaveAtOnce(), EntrySave::Pending);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile("Door/belvano.dat"), Record("a", "one"));
  }
  EXPECT_EQ(SaveAtOnce(), EntrySave::Kept);
  EXPECT_EQ(ReadFile("Door/belvano.dat"), Record("a", "one") + Record("me", "mine"));
  struct stat st;
  for (const char* made : {"Door/BELVANO.DAT", "Door/BELVANO.LCK", "Door/BELVANO.NEW", "DOOR"})
    EXPECT_NE(lstat((dir + made).c_str(), &st), 0) << made;
}

TEST_F(StoreTest, UnwritableDirectoryIsAFaultAtLoad) {
  // The create fails quietly; the first read finds no open file.
  EXPECT_EQ(EndsWith([&] { LoadBoard(dir + "missing/"); }), 103);
}

// What holds the board's name must be a plain file: a link is not followed,
// a FIFO not waited on (the door would hang), and the line on standard
// error says which file, what was done and why.
TEST_F(StoreTest, RequestFileThatIsNoPlainFileIsRefusedAtLoadWithItsReason) {
  const std::string outside = WriteFile("outside.dat", Record("a", "one"));
  struct Case {
    const char* name;
    void (*plant)(const std::string& path, const std::string& outside);
    const char* line;
  } cases[] = {
      {"link to a board",
       [](const std::string& p, const std::string& o) {
         ASSERT_EQ(symlink(o.c_str(), p.c_str()), 0);
       },
       "Runtime error 103: cannot open {dat}: a symbolic link, which is not followed"},
      {"dangling link",
       [](const std::string& p, const std::string& o) {
         ASSERT_EQ(symlink((o + ".made").c_str(), p.c_str()), 0);
       },
       "Runtime error 103: cannot open {dat}: a symbolic link, which is not followed"},
      {"FIFO",
       [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "Runtime error 103: cannot open {dat}: not a regular file"},
      {"directory",
       [](const std::string& p, const std::string&) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
       "Runtime error 103: cannot open {dat}: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string door = dir + c.name + "/";
    ASSERT_EQ(mkdir(door.c_str(), 0700), 0);
    c.plant(door + "BELVANO.DAT", outside);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(EndsWith([&] { LoadBoard(door); }), 103);
    std::string line = c.line;
    line.replace(line.find("{dat}"), 5, door + "BELVANO.DAT");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + "\n");
    ResetStore();
  }
  EXPECT_EQ(ReadFile("outside.dat"), Record("a", "one"));
  EXPECT_FALSE(FileExists(outside + ".made"));
}

// The check at load takes the new file's room without making its name; a
// name already in the way is cleared as a save would clear it, or said.
TEST_F(StoreTest, NameInTheWayOfTheNewFileIsClearedOrSaidAtLoad) {
  struct stat st;
  LoadBoard(dir);
  EXPECT_NE(lstat((dir + "BELVANO.NEW").c_str(), &st), 0);
  ResetStore();
  WriteFile("BELVANO.NEW", "left by a save cut short");
  LoadBoard(dir);
  EXPECT_NE(lstat((dir + "BELVANO.NEW").c_str(), &st), 0);
  ResetStore();
  ASSERT_EQ(mkdir((dir + "BELVANO.NEW").c_str(), 0700), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(EndsWith([&] { LoadBoard(dir); }), 5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Runtime error 5: cannot create " + dir + "BELVANO.NEW: Is a directory\n");
}

TEST_F(StoreTest, MissingDirectoryIsSaidAtLoad) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(EndsWith([&] { LoadBoard(dir + "dor/"); }), 103);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Runtime error 103: cannot create " + dir + "dor/BELVANO.DAT: No such file or directory\n");
}

// A planted BELVANO.NEW is only a name in the way: the save removes the link
// and writes its own file; a planted lock link is refused at load and what
// it points to is never made.
TEST_F(StoreTest, PlantedLinksAreLeftAlone) {
  const std::string outside = WriteFile("USERS.BBS", "the BBS's users");
  WriteFile("BELVANO.DAT", Record("a", "one"));
  ASSERT_EQ(symlink(outside.c_str(), (dir + "BELVANO.NEW").c_str()), 0);
  LoadBoard(dir);
  AppendRequest("me", "mine");
  SaveBoard();
  EXPECT_EQ(ReadFile("USERS.BBS"), "the BBS's users");
  EXPECT_EQ(DataFile(), Record("a", "one") + Record("me", "mine"));
  struct stat st;
  EXPECT_NE(lstat((dir + "BELVANO.NEW").c_str(), &st), 0);

  // Every save would fail on it, so the load says so, before the caller
  // types anything.
  ResetStore();
  ASSERT_EQ(unlink((dir + "BELVANO.LCK").c_str()), 0);
  ASSERT_EQ(symlink((dir + "made-by-root").c_str(), (dir + "BELVANO.LCK").c_str()), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(EndsWith([&] { LoadBoard(dir); }), 5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Runtime error 5: cannot open " + dir +
                "BELVANO.LCK: a symbolic link, which is not followed\n");
  EXPECT_EQ(clock.sleptMs, 0);
  EXPECT_FALSE(FileExists(dir + "made-by-root"));
  EXPECT_EQ(DataFile(), Record("a", "one") + Record("me", "mine"));
}

// Waiting cannot mend a directory that is gone or made read-only after the
// load: the normal end's save says so at once, on the menu's row, where it
// does not cut through the board.
TEST_F(StoreTest, SaveThatCannotLockFailsAtOnceOnTheMenuRow) {
  struct Case {
    const char* name;
    int fault;
    bool (*spoil)(const std::string& door);  // false: not possible here
    const char* operation;                   // what the line says was tried
    const char* file;                        // on which file
    const char* message;
  } cases[] = {
      {"directory gone", 3,
       [](const std::string& d) { return std::system(("rm -rf '" + d + "'").c_str()) == 0; },
       "open", "BELVANO.LCK", "BELVANO.DAT: the save lock BELVANO.LCK cannot be taken."},
      // Root writes into a read-only directory all the same. The lock is
      // there since the load: the new file is what cannot be made.
      {"read-only directory", 5,
       [](const std::string& d) { return geteuid() != 0 && chmod(d.c_str(), 0555) == 0; }, "create",
       "BELVANO.NEW",
       "BELVANO.DAT: the board cannot be written; the stored file is left as it was."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a door started afresh: the fault before ended the last.
    ResetProgramState();
    StartRemoteCaller();
    DoorSession.ExitInfoPath = WriteFile("EXITINFO.BBS", std::string(2363, '\0'));
    DoorSession.ExitInfoLoaded = true;  // so that the fault's errorlevel stands
    SetShortString(DoorSession.ConfigImage.data(), ConfigRa::kLogFileName, 60, dir + "ra.log");
    const std::string door = dir + c.name + "/";
    ASSERT_EQ(mkdir(door.c_str(), 0700), 0);
    LoadBoard(door);
    AppendRequest("me", "mine");
    if (!c.spoil(door)) continue;
    Write("`y22:`x1:|`x80:|");  // the frame's borders on the menu's row
    Sent();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(EndsWith([] { SaveBoard(); }), c.fault);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(stderrText.find("cannot " + std::string(c.operation) + " " + door + c.file + ": "),
              std::string::npos)
        << stderrText;
    // Once started, the door knows its log: the same line goes there too.
    const std::string firstLine = stderrText.substr(0, stderrText.find('\n'));
    EXPECT_NE(ReadFile("RA.LOG").find(firstLine + "\r\n"), std::string::npos) << ReadFile("RA.LOG");
    EXPECT_EQ(clock.sleptMs, 0);
    const std::string message = c.message;
    EXPECT_EQ(console.Row(22), "|" + message + std::string(78 - message.size(), ' ') + "|");
    EXPECT_NE(Sent().find(message), std::string::npos);
    chmod(door.c_str(), 0700);
    ResetStore();
  }
}

// The door's save keeps the board's mode (a sysop's 0640 stays 0640).
TEST_F(StoreTest, SaveKeepsTheFilesMode) {
  const std::string path = WriteFile("BELVANO.DAT", Record("a", "one"));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  LoadBoard(dir);
  AppendRequest("me", "mine");
  SaveBoard();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
