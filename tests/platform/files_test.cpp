#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux.h"
#include "platform/os.h"
#include "platform/platform.h"
#include "tests/support/foreign_lock.h"

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/belvano-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  void Make(const std::string& rel, const std::string& bytes = "x") {
    std::ofstream(dir + "/" + rel) << bytes;
  }
  std::string dir;
};

TEST_F(Files, HostPathTakesDosFormsAndMatchesNamesIgnoringCase) {
  ASSERT_EQ(mkdir((dir + "/Ra").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/Ra/Txt").c_str(), 0755), 0);
  Make("Ra/Txt/Exitinfo.Bbs");
  Make("Ra/CONFIG.RA");
  Make("Ra/config.ra");  // the name as written wins over a case match
  struct Case {
    std::string in, want;
  } cases[] = {
      {dir + "/Ra/Txt/Exitinfo.Bbs", dir + "/Ra/Txt/Exitinfo.Bbs"},
      {"C:" + dir + "\\RA\\TXT\\EXITINFO.BBS", dir + "/Ra/Txt/Exitinfo.Bbs"},
      {dir + "/ra/config.ra", dir + "/Ra/config.ra"},
      {dir + "/RA/CONFIG.RA", dir + "/Ra/CONFIG.RA"},
      // The directory as written, the last name not.
      {dir + "/Ra/Txt/EXITINFO.BBS", dir + "/Ra/Txt/Exitinfo.Bbs"},
      {dir + "/Ra/Txt/missing.bbs", dir + "/Ra/Txt/missing.bbs"},
      // Missing names stay as written, also below a missing directory.
      {dir + "\\ra\\NEW.DAT", dir + "/Ra/NEW.DAT"},
      {dir + "/ra/nodir/FILE", dir + "/Ra/nodir/FILE"},
      {dir + "/ra\\", dir + "/Ra/"},
      {"d:relative\\Name", "relative/Name"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.in), c.want) << c.in;
}

// A directory once listed: what other nodes change in it meanwhile is seen
// at the next lookup, whether the name was found before or not.
// Doubled separators read as one, "." and ".." stay as written and the
// names after them are still matched, also through FileExists and EntryAt.
TEST_F(Files, HostPathMatchesNamesAroundDoubledSeparatorsAndDots) {
  ASSERT_EQ(mkdir((dir + "/Ra").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/Ra/Txt").c_str(), 0755), 0);
  Make("Ra/Txt/Exitinfo.Bbs");
  struct Case {
    std::string in, want;
  } cases[] = {
      {dir + "//ra///txt//exitinfo.bbs", dir + "/Ra/Txt/Exitinfo.Bbs"},
      {dir + "/ra/./TXT/../txt/EXITINFO.BBS", dir + "/Ra/./Txt/../Txt/Exitinfo.Bbs"},
      {dir + "/ra//", dir + "/Ra/"},
      {dir + "//Ra//Txt//Exitinfo.Bbs", dir + "/Ra/Txt/Exitinfo.Bbs"},
      {dir + "//ra//NEW.DAT", dir + "/Ra/NEW.DAT"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.in), c.want) << c.in;
  EXPECT_TRUE(FileExists(dir + "//ra//txt//EXITINFO.BBS"));
  EXPECT_FALSE(FileExists(dir + "//ra//txt//NEW.DAT"));
  EXPECT_EQ(EntryAt(dir + "//RA/./TXT"), EntryKind::Directory);
  EXPECT_EQ(EntryAt(dir + "//ra//nodir//x"), EntryKind::None);
}

TEST_F(Files, HostPathSeesNamesMadeAndRemovedSinceTheLastLookup) {
  Make("Exitinfo.Bbs");
  EXPECT_EQ(HostPath(dir + "/EXITINFO.BBS"), dir + "/Exitinfo.Bbs");
  // Made after the listing.
  Make("DorInfo1.Def");
  EXPECT_EQ(HostPath(dir + "/DORINFO1.DEF"), dir + "/DorInfo1.Def");
  // Removed, and made again under another case.
  ASSERT_EQ(unlink((dir + "/Exitinfo.Bbs").c_str()), 0);
  EXPECT_EQ(HostPath(dir + "/EXITINFO.BBS"), dir + "/EXITINFO.BBS");
  Make("exitinfo.bbs");
  EXPECT_EQ(HostPath(dir + "/EXITINFO.BBS"), dir + "/exitinfo.bbs");
  EXPECT_EQ(HostPath(dir + "/Exitinfo.Bbs"), dir + "/exitinfo.bbs");
  // Renamed over by another case of the same name.
  ASSERT_EQ(rename((dir + "/exitinfo.bbs").c_str(), (dir + "/ExitInfo.bbs").c_str()), 0);
  EXPECT_EQ(HostPath(dir + "/EXITINFO.BBS"), dir + "/ExitInfo.bbs");
}

// A hold answers from listings it took itself, so that a start's many
// lookups in one directory cost one listing; what changed meanwhile is seen
// once the hold is let go, and a later hold lists afresh.
TEST_F(Files, HeldLookupsAnswerFromTheHoldsOwnListingUntilLetGo) {
  Make("CONFIG.RA");
  HoldLookups(true);
  EXPECT_EQ(HostPath(dir + "/Config.Ra"), dir + "/CONFIG.RA");
  HoldLookups(false);
  Make("Exitinfo.Bbs");
  HoldLookups(true);
  EXPECT_EQ(HostPath(dir + "/EXITINFO.BBS"), dir + "/Exitinfo.Bbs");
  // Within the hold its listing stands for the directory.
  Make("DorInfo1.Def");
  ASSERT_EQ(unlink((dir + "/CONFIG.RA").c_str()), 0);
  EXPECT_EQ(HostPath(dir + "/DORINFO1.DEF"), dir + "/DORINFO1.DEF");
  EXPECT_FALSE(FileExists(dir + "/DorInfo1.Def"));
  EXPECT_EQ(EntryAt(dir + "/DorInfo1.Def"), EntryKind::None);
  EXPECT_EQ(HostPath(dir + "/config.ra"), dir + "/CONFIG.RA");
  // The current directory is read once, and again after a change.
  const std::string start = CurrentDirectory();
  ASSERT_TRUE(ChangeDirectory(dir));
  EXPECT_EQ(CurrentDirectory(), dir);
  ASSERT_TRUE(ChangeDirectory(start));
  EXPECT_EQ(CurrentDirectory(), start);
  HoldLookups(false);
  EXPECT_EQ(HostPath(dir + "/DORINFO1.DEF"), dir + "/DorInfo1.Def");
  EXPECT_TRUE(FileExists(dir + "/dorinfo1.def"));
  EXPECT_EQ(HostPath(dir + "/config.ra"), dir + "/config.ra");
}

TEST_F(Files, CreateKeepsTheNameAsWrittenAndReusesACaseMatch) {
  DosFile f;
  ASSERT_TRUE(f.Create(dir + "/BelVano.Dat", FileAccess::Write, FileShare::DenyAll));
  ASSERT_TRUE(f.Write("abc", 3));
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(access((dir + "/BelVano.Dat").c_str(), F_OK), 0);
  // Creating it again under another case truncates the same file.
  ASSERT_TRUE(f.Create(dir + "\\BELVANO.DAT", FileAccess::ReadWrite, FileShare::DenyNone));
  EXPECT_EQ(f.Size(), 0);
  EXPECT_FALSE(FileExists(dir + "/belvano.da"));
  EXPECT_TRUE(FileExists(dir + "/belvano.dat"));
  EXPECT_FALSE(FileExists(dir));  // a directory is no file
  EXPECT_TRUE(RemoveFile(dir + "/BELVANO.DAT"));
  EXPECT_FALSE(FileExists(dir + "/BelVano.Dat"));
}

// Every pair: a first open holds its modes, a second open asks for its own.
TEST_F(Files, SharingModesLockOutConflictingOpens) {
  Make("SHARED.DAT", "0123456789");
  struct Case {
    const char* name;
    FileAccess firstAccess;
    FileShare firstShare;
    FileAccess secondAccess;
    FileShare secondShare;
    bool secondOpens;
  } cases[] = {
      {"readers share", FileAccess::Read, FileShare::DenyNone, FileAccess::Read,
       FileShare::DenyNone, true},
      {"deny-write lets readers in", FileAccess::Read, FileShare::DenyWrite, FileAccess::Read,
       FileShare::DenyWrite, true},
      {"deny-write keeps a writer out", FileAccess::Read, FileShare::DenyWrite, FileAccess::Write,
       FileShare::DenyNone, false},
      {"deny-write keeps a reader-writer out", FileAccess::ReadWrite, FileShare::DenyWrite,
       FileAccess::ReadWrite, FileShare::DenyNone, false},
      {"deny-all keeps a reader out", FileAccess::ReadWrite, FileShare::DenyAll, FileAccess::Read,
       FileShare::DenyNone, false},
      {"deny-all on a read-only open", FileAccess::Read, FileShare::DenyAll, FileAccess::Read,
       FileShare::DenyWrite, false},
      {"deny-all wanted while another reads under deny-write", FileAccess::Read,
       FileShare::DenyWrite, FileAccess::ReadWrite, FileShare::DenyAll, false},
  };
  for (const Case& c : cases) {
    DosFile first, second;
    ASSERT_TRUE(first.Open(dir + "/shared.dat", c.firstAccess, c.firstShare)) << c.name;
    EXPECT_EQ(second.Open(dir + "/SHARED.DAT", c.secondAccess, c.secondShare), c.secondOpens)
        << c.name;
    if (!c.secondOpens) {
      EXPECT_EQ(second.Error(), kErrAccessDenied) << c.name;
    }
  }
  // The locks go with the opens that took them: closing another open of the
  // same file keeps a deny-all in force, closing its own ends it.
  DosFile holder, other, late;
  ASSERT_TRUE(other.Open(dir + "/SHARED.DAT", FileAccess::Read, FileShare::DenyNone));
  ASSERT_TRUE(holder.Open(dir + "/SHARED.DAT", FileAccess::ReadWrite, FileShare::DenyAll));
  other.Close();
  EXPECT_FALSE(late.Open(dir + "/SHARED.DAT", FileAccess::Read, FileShare::DenyNone));
  holder.Close();
  EXPECT_TRUE(late.Open(dir + "/SHARED.DAT", FileAccess::Read, FileShare::DenyNone));
}

TEST_F(Files, CreateDoesNotTruncateAFileAnotherOpenDeniesToAll) {
  Make("BOARD.DAT", "keep me");
  DosFile holder, creator;
  ASSERT_TRUE(holder.Open(dir + "/BOARD.DAT", FileAccess::ReadWrite, FileShare::DenyAll));
  EXPECT_FALSE(creator.Create(dir + "/BOARD.DAT", FileAccess::Write, FileShare::DenyNone));
  EXPECT_EQ(creator.Error(), kErrAccessDenied);
  EXPECT_EQ(holder.Size(), 7);
}

TEST_F(Files, AccessModeAndErrorsUseTheClassicNumbers) {
  Make("DATA", "hello");
  DosFile f;
  EXPECT_FALSE(f.Open(dir + "/missing", FileAccess::Read, FileShare::DenyNone));
  EXPECT_EQ(f.Error(), kErrFileNotFound);
  EXPECT_FALSE(f.Open(dir + "/nodir/missing", FileAccess::Read, FileShare::DenyNone));
  EXPECT_EQ(f.Error(), kErrPathNotFound);
  char buf[8];
  EXPECT_EQ(f.Read(buf, 1), -1);
  EXPECT_EQ(f.Error(), kErrFileNotOpen);

  // A read-only open may hold a descriptor opened for writing (for its lock)
  // but still refuses to write.
  ASSERT_TRUE(f.Open(dir + "/data", FileAccess::Read, FileShare::DenyAll));
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_EQ(f.Error(), kErrAccessDenied);
  EXPECT_EQ(f.Read(buf, 8), 5);
  EXPECT_EQ(f.Read(buf, 8), 0);
  ASSERT_TRUE(f.Seek(1));
  EXPECT_EQ(f.Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "el");
  EXPECT_EQ(f.Position(), 3);
  f.Close();

  struct Mapping {
    int err;
    bool writing;
    int want;
  } table[] = {{ENOENT, false, 2}, {ENOTDIR, false, 3}, {EMFILE, false, 4}, {EACCES, true, 5},
               {EAGAIN, false, 5}, {EBADF, false, 6},   {EIO, false, 100},  {ENOSPC, true, 101}};
  for (const Mapping& m : table) EXPECT_EQ(DosErrorFromErrno(m.err, m.writing), m.want) << m.err;
}

// The door's own files: never reached through a planted link, never a
// FIFO, a directory or a device, and each refusal says why.
TEST_F(Files, OpenRegularRefusesAnythingButARegularFile) {
  Make("target", "secret");
  ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/LINK").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (dir + "/DANGLING").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/FIFO").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir + "/DIR").c_str(), 0755), 0);
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {
      {"LINK", "a symbolic link, which is not followed"},
      {"DANGLING", "a symbolic link, which is not followed"},
      {"FIFO", "not a regular file"},  // without a writer: no hang
      {"DIR", "Is a directory"},
  };
  for (const Case& c : cases) {
    DosFile f;
    EXPECT_FALSE(f.OpenRegular(dir + "/" + c.name, FileAccess::ReadWrite, FileShare::DenyNone))
        << c.name;
    EXPECT_NE(f.Error(), 0) << c.name;
    EXPECT_FALSE(f.Conflict()) << c.name;
    EXPECT_EQ(f.Reason(), c.reason) << c.name;
  }
  EXPECT_FALSE(FileExists(dir + "/nowhere"));
  DosFile f;
  ASSERT_TRUE(f.OpenRegular(dir + "/target", FileAccess::Read, FileShare::DenyNone));
  char buf[8];
  EXPECT_EQ(f.Read(buf, 8), 6);  // blocking reads again once open
}

TEST_F(Files, CreateNewNeverWritesThroughWhatHoldsTheName) {
  Make("target", "keep me");
  ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/NEW").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/made").c_str(), (dir + "/DANGLING").c_str()), 0);
  Make("STALE", "old");
  for (const char* name : {"NEW", "DANGLING", "STALE"}) {
    DosFile f;
    EXPECT_FALSE(f.CreateNew(dir + "/" + name, FileAccess::Write, FileShare::DenyNone)) << name;
    EXPECT_EQ(f.Error(), kErrAccessDenied) << name;
  }
  std::ifstream in(dir + "/target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  EXPECT_FALSE(FileExists(dir + "/made"));
  // Removing the name first is what makes room: the link goes, its target stays.
  ASSERT_TRUE(RemoveFile(dir + "/NEW"));
  DosFile f;
  ASSERT_TRUE(f.CreateNew(dir + "/NEW", FileAccess::Write, FileShare::DenyNone));
  EXPECT_TRUE(f.Write("fresh", 5));
  EXPECT_TRUE(FileExists(dir + "/target"));
}

TEST_F(Files, TakeOwnerOfCopiesTheModeAndForRootTheOwner) {
  // As root the model belongs to somebody else, as the door's user does.
  const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
  const gid_t group = geteuid() == 0 ? 65534 : getegid();
  Make("model");
  ASSERT_EQ(chmod((dir + "/model").c_str(), 0640), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0750), 0);
  ASSERT_EQ(lchown((dir + "/model").c_str(), owner, group), 0);
  ASSERT_EQ(lchown(dir.c_str(), owner, group), 0);
  for (const char* like : {"/model", ""}) {  // a directory's execute bits are not a file's
    DosFile f;
    ASSERT_TRUE(f.Create(dir + "/made", FileAccess::Write, FileShare::DenyNone));
    EXPECT_TRUE(f.TakeOwnerOf(dir + like)) << like << ": " << f.Reason();
    struct stat st;
    ASSERT_EQ(fstat(f.Fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << like;
    EXPECT_EQ(st.st_uid, owner) << like;
    EXPECT_EQ(st.st_gid, group) << like;
  }
}

// Another user cannot take the model's owner (and says so), but as a member
// of its group still hands the file that group.
TEST_F(Files, TakeOwnerOfWithoutRightsKeepsTheGroupItMay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr gid_t kShared = 100;
  Make("model");
  ASSERT_EQ(chown((dir + "/model").c_str(), 0, kShared), 0);
  ASSERT_EQ(chmod((dir + "/model").c_str(), 0660), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const gid_t groups[] = {kShared};
    if (setgroups(1, groups) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    DosFile f;
    if (!f.Create(dir + "/made", FileAccess::Write, FileShare::DenyNone)) _exit(3);
    const bool owned = f.TakeOwnerOf(dir + "/model");
    _exit(!owned && f.Reason() == "Operation not permitted" ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st;
  ASSERT_EQ(stat((dir + "/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, kShared);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(Files, ChangeDirectoryTakesDosForms) {
  ASSERT_EQ(mkdir((dir + "/Doors").c_str(), 0755), 0);
  const std::string start = CurrentDirectory();
  ASSERT_TRUE(ChangeDirectory(dir + "\\DOORS"));
  EXPECT_EQ(CurrentDirectory(), dir + "/Doors");
  EXPECT_FALSE(ChangeDirectory(dir + "/none"));
  ASSERT_TRUE(ChangeDirectory(start));
}

// A waiter for another process's lock is woken when the holder lets go, not
// at the end of its slice; held throughout, the wait lasts its slice; with
// no holder it returns at once; and it never keeps the lock.
TEST_F(Files, WaitForUnlockWakesWhenTheHolderLetsGo) {
  LinuxOs os;
  const std::string lock = dir + "/BELVANO.LCK";
  std::optional<ForeignLock> held(std::in_place, lock);
  std::thread letGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.reset();
  });
  const int waited = os.WaitForUnlock(lock, 5000);
  letGo.join();
  EXPECT_GE(waited, 40);
  EXPECT_LT(waited, 2500);

  EXPECT_LT(os.WaitForUnlock(lock, 5000), 1000);
  DosFile file;
  EXPECT_TRUE(file.Open(lock, FileAccess::ReadWrite, FileShare::DenyAll));
  file.Close();

  ForeignLock throughout(lock);
  EXPECT_GE(os.WaitForUnlock(lock, 100), 100);
}

// A lock file's lock is taken in one wait that ends when the holder lets
// go, and is then this open's until it lets go; a holder that never lets go
// is given up on at the bound, and the wait leaves no timer armed and the
// alarm's handling as it was.
TEST_F(Files, LockRegularWaitsOnceAndGivesUpOnAHungHolder) {
  LinuxOs os;
  Os* const before = Sys().os;
  Sys().os = &os;
  const std::string lock = dir + "/BELVANO.LCK";
  const auto msSince = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t)
        .count();
  };
  {
    std::optional<ForeignLock> held(std::in_place, lock);
    std::thread letGo([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      held.reset();
    });
    const auto start = std::chrono::steady_clock::now();
    DosFile mine;
    EXPECT_TRUE(mine.LockRegular(lock, 5000)) << mine.Reason();
    letGo.join();
    EXPECT_GE(msSince(start), 40);
    EXPECT_LT(msSince(start), 2500);
    DosFile other;
    EXPECT_FALSE(other.Open(lock, FileAccess::ReadWrite, FileShare::DenyAll));
    EXPECT_TRUE(other.Conflict());
    ASSERT_TRUE(mine.Unlock());
    EXPECT_TRUE(other.Open(lock, FileAccess::ReadWrite, FileShare::DenyAll));
  }
  struct sigaction alarmBefore {};
  sigaction(SIGALRM, nullptr, &alarmBefore);
  {
    ForeignLock hung(lock);
    const auto start = std::chrono::steady_clock::now();
    DosFile mine;
    EXPECT_FALSE(mine.LockRegular(lock, 300));
    EXPECT_TRUE(mine.Conflict());
    EXPECT_FALSE(mine.IsOpen());
    EXPECT_GE(msSince(start), 290);
    EXPECT_LT(msSince(start), 2000);
  }
  itimerval left{};
  getitimer(ITIMER_REAL, &left);
  EXPECT_EQ(left.it_value.tv_sec, 0);
  EXPECT_EQ(left.it_value.tv_usec, 0);
  struct sigaction alarmAfter {};
  sigaction(SIGALRM, nullptr, &alarmAfter);
  EXPECT_EQ(alarmAfter.sa_handler, alarmBefore.sa_handler);
  Sys().os = before;
}

// The whole file in one read where its size holds, and all of it where the
// size said less or more than there is.
TEST_F(Files, ReadAllReadsToTheEndWhateverTheSizeSaid) {
  const std::string bytes(10000, 'b');
  Make("board", bytes);
  for (const long expected : {10000L, 0L, 4096L, 10001L, 50000L}) {
    SCOPED_TRACE(expected);
    DosFile file;
    FileOwner owner;
    long size = -1;
    ASSERT_TRUE(file.OpenToRead(dir + "/board", owner, size));
    EXPECT_EQ(size, 10000);
    std::string got;
    ASSERT_TRUE(file.ReadAll(got, expected));
    EXPECT_EQ(got, bytes);
  }
}

}  // namespace
