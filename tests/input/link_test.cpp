#include <string>

#include "door/exit.h"
#include "input/link.h"
#include "output/device.h"
#include "tests/input/input_fixture.h"

namespace {

using LinkTest = InputTest;

TEST_F(LinkTest, WithNoPortEveryOperationIsANoOp) {
  StartLocal();
  serial.PushIncoming("ab");
  serial.outputEmpty = false;  // a drain that touched the driver would never end
  LinkOpen();
  EXPECT_EQ(serial.port, -1);
  EXPECT_EQ(LinkStatus(), 0);
  LinkSendByte('x');
  LinkSendString("hello");
  EXPECT_FALSE(LinkDataReady());
  EXPECT_EQ(LinkReceiveByte(), 0);
  EXPECT_FALSE(LinkCarrier());
  LinkDrain();
  LinkPurgeOutput();
  LinkSetDtr(false);
  LinkFlush();
  LinkClose();
  EXPECT_EQ(serial.sent, "");
  EXPECT_EQ(serial.incoming.size(), 2u);
  EXPECT_EQ(serial.purges, 0);
  EXPECT_TRUE(serial.breaks.empty());
  EXPECT_TRUE(serial.dtr);
  EXPECT_EQ(serial.flushes, 0);
  EXPECT_EQ(serial.deinits, 0);
  EXPECT_EQ(sclock.IdleWaits(), 0);
}

TEST_F(LinkTest, RemoteOperationsReachTheDriver) {
  StartRemote();
  serial.PushIncoming("k");
  EXPECT_TRUE(LinkCarrier());
  EXPECT_TRUE(LinkDataReady());
  EXPECT_EQ(LinkReceiveByte(), 'k');
  EXPECT_FALSE(LinkDataReady());
  LinkSendByte(0xFF);
  LinkSendString(std::string("a\0b", 3));
  EXPECT_EQ(serial.sent, std::string("\xFF"
                                     "a\0b",
                                     4));
  LinkFlush();
  EXPECT_EQ(serial.flushes, 1);
  LinkSetDtr(false);
  EXPECT_FALSE(serial.dtr);
  LinkClose();
  EXPECT_EQ(serial.deinits, 1);
}

TEST_F(LinkTest, BytesAreDroppedWithoutCarrierOrInLocalMode) {
  StartRemote();
  serial.carrier = false;
  LinkSendString("lost");
  EXPECT_EQ(serial.sent, "");
  serial.carrier = true;
  DoorSession.LocalMode = true;
  LinkSendString("local");
  EXPECT_EQ(serial.sent, "");
}

// A driver whose caller hangs up after a number of bytes.
class HangingUpSerial : public FakeSerialDriver {
 public:
  void Send(uint8_t b) override {
    FakeSerialDriver::Send(b);
    if (sent.size() == hangUpAfter) carrier = false;
  }
  size_t hangUpAfter = 10;
};

TEST_F(LinkTest, CarrierLostMidOutputDropsTheRestAndDrainReturns) {
  HangingUpSerial hanging;
  Sys().serial = &hanging;
  StartRemote();
  const std::string text(1000, 'x');
  LinkSendString(text);
  EXPECT_GE(hanging.sent.size(), hanging.hangUpAfter);
  EXPECT_LT(hanging.sent.size(), 100u);
  LinkSendByte('y');
  LinkSendString(text);
  EXPECT_EQ(hanging.sent.find('y'), std::string::npos);
  EXPECT_LT(hanging.sent.size(), 100u);
  hanging.outputEmpty = false;
  LinkDrain();  // returns: the carrier is gone
}

// A driver whose output leaves after a few status calls.
class SlowSerial : public FakeSerialDriver {
 public:
  uint16_t Status() override {
    if (++statusCalls > emptyAfter) outputEmpty = true;
    return FakeSerialDriver::Status();
  }
  int statusCalls = 0, emptyAfter = 3;
};

TEST_F(LinkTest, DrainFlushesAndThenSleepsUntilTheOutputHasLeft) {
  SlowSerial slow;
  Sys().serial = &slow;
  StartRemote();
  slow.emptyAfter = 56;
  slow.outputEmpty = false;
  LinkDrain();
  EXPECT_TRUE(slow.outputEmpty);
  EXPECT_EQ(slow.statusCalls, 57);
  // Fifty tests at once, then a sleep after each unfinished test: short at
  // first, then longer.
  EXPECT_EQ(sclock.idleWaitMs, (std::vector<int>{1, 2, 4, 8, 8, 8}));
  EXPECT_GE(slow.flushes, 1);
}

// A caller who reads nothing: the output never leaves and, with `room`
// false, the send buffer has no room either.
class StuckSerial : public FakeSerialDriver {
 public:
  StuckSerial() {
    outputEmpty = false;
    room = false;
  }
  size_t OutputQueued() const override { return queued; }
  size_t queued = 0;
};

int64_t FakeMs(const FakeClock& c) { return int64_t(c.ticks) * 55; }

TEST_F(LinkTest, DrainGivesUpAfterTheTimeTheQueueNeedsAtTheLineSpeed) {
  struct Case {
    const char* name;
    uint16_t baud;
    size_t queued;
    int64_t boundMs;
  };
  const Case cases[] = {
      {"little queued: the floor", 38400, 100, 3000 + 26},
      {"64 KB at 33600 bit/s", 33600, 65536, 3000 + 19504},
      {"64 KB at 2400 bit/s: the cap", 2400, 65536, 30000},
      {"no speed in the record: 300 bit/s", 0, 100, 3000 + 3333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StuckSerial stuck;
    stuck.queued = c.queued;
    Sys().serial = &stuck;
    ResetLink();
    StartRemote();
    DoorSession.ExitInfo.SetWord(ExitInfoRecord::kBaudRate, c.baud);
    const int64_t start = FakeMs(sclock);
    LinkDrain();
    const int64_t waited = FakeMs(sclock) - start;
    EXPECT_GE(waited, c.boundMs);
    EXPECT_LE(waited, c.boundMs + 55);  // the fake clock moves a tick a wait
    EXPECT_EQ(stuck.purges, 1);
    EXPECT_TRUE(stuck.breaks.empty());
    // Given up once, the next waits drop at once, until the caller reads
    // again: then a drain waits as before.
    const int waits = sclock.IdleWaits();
    LinkDrain();
    EXPECT_EQ(stuck.purges, 2);
    EXPECT_EQ(sclock.IdleWaits(), waits);
    stuck.outputEmpty = true;
    LinkDrain();
    stuck.outputEmpty = false;
    LinkDrain();
    EXPECT_EQ(stuck.purges, 3);
    EXPECT_GT(sclock.IdleWaits(), waits + 40);
  }
}

TEST_F(LinkTest, AFullSendBufferIsWaitedForWithinTheBoundThenDropped) {
  StuckSerial stuck;
  Sys().serial = &stuck;
  StartRemote();
  DoorSession.ExitInfo.SetWord(ExitInfoRecord::kBaudRate, 38400);
  const int64_t start = FakeMs(sclock);
  LinkSendString(std::string(1000, 'x'));
  LinkSendByte('y');
  // One bounded wait, then every later piece finds the output given up.
  EXPECT_GE(FakeMs(sclock) - start, 3000);
  EXPECT_LE(FakeMs(sclock) - start, 3055);
  EXPECT_GE(stuck.purges, 2);
  EXPECT_EQ(stuck.sent.size(), 1001u);  // the fake keeps what a purge drops
  // With room again, bytes go without a wait.
  stuck.room = true;
  const int waits = sclock.IdleWaits();
  LinkSendString(std::string(1000, 'z'));
  EXPECT_EQ(sclock.IdleWaits(), waits);
}

TEST_F(LinkTest, PurgeSendsABreakOnlyWhenTheModemAsksForIt) {
  struct Case {
    uint8_t sendBreak;
    std::vector<bool> breaks;
    int64_t sleptMs;
  };
  for (const Case& c : {Case{0, {}, 0}, Case{1, {true, false}, 500}}) {
    SCOPED_TRACE(int(c.sendBreak));
    StartRemote();
    serial.purges = 0;
    serial.breaks.clear();
    sclock.sleptMs = 0;
    DoorSession.ModemImage[ModemRa::kSendBreak] = c.sendBreak;
    LinkPurgeOutput();
    EXPECT_EQ(serial.purges, 1);
    EXPECT_EQ(serial.breaks, c.breaks);
    EXPECT_EQ(sclock.sleptMs, c.sleptMs);
  }
}

TEST_F(LinkTest, OpenDoorPortOpensComPortDigitMinusOneForARemoteCaller) {
  struct Case {
    const char* name;
    bool localMode;
    const char* userName;
    uint8_t comDigit;
    uint16_t port;
  };
  const Case cases[] = {
      {"remote COM1", false, "Ann Caller", 1, 0},
      {"remote COM2", false, "Ann Caller", 2, 1},
      {"local call", true, "Ann Caller", 1, kNoPort},
      {"no caller name", false, "", 1, kNoPort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLink();
    serial.port = -1;
    DoorSession.LocalMode = c.localMode;
    DoorSession.ComPortDigit = c.comDigit;
    DoorSession.ExitInfo.SetString(ExitInfoRecord::kUserName, 35, c.userName);
    OpenDoorPort();
    EXPECT_EQ(SerialPort, c.port);
    EXPECT_EQ(serial.port, c.port == kNoPort ? -1 : int(c.port));
  }
}

TEST_F(LinkTest, RefusedPortOrNoPortEndsTheDoorWithErrorlevelZero) {
  struct Case {
    const char* name;
    uint8_t comDigit;
    uint16_t initAnswer;
    int initPort;  // what the driver was asked for; -1: never asked
  };
  const Case cases[] = {
      {"driver refuses", 1, 0x0000, 0},
      {"wrong answer", 3, 0x1955, 2},
      {"COM0 in a remote call", 0, kFossilSignature, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLink();
    ResetDoorExit();
    serial.port = -1;
    serial.initAnswer = c.initAnswer;
    serial.deinits = 0;
    DoorSession.LocalMode = false;
    DoorSession.ComPortDigit = c.comDigit;
    DoorSession.ExitInfo.SetString(ExitInfoRecord::kUserName, 35, "Ann Caller");
    EXPECT_EQ(EndsWith([] { OpenDoorPort(); }), 0);
    EXPECT_EQ(serial.port, c.initPort);
    // The exit does not deinitialise a port that never opened.
    EXPECT_EQ(SerialPort, kNoPort);
    EXPECT_EQ(serial.deinits, 0);
  }
}

// The message goes to standard output: the plain console at door start.
TEST_F(LinkTest, RefusalShowsTheMessageAndThreeBells) {
  Write("?");
  if (console.Row(1, 1, 1) != "?") GTEST_SKIP() << "standard output does not reach the console yet";
  console.ClearWindow(7);
  console.beeps = 0;
  serial.initAnswer = 0;
  SerialPort = 0;
  EXPECT_EQ(EndsWith([] { LinkOpen(); }), 0);
  EXPECT_EQ(console.Row(1, 1, int(kFossilFailureText.size())), kFossilFailureText);
  EXPECT_EQ(console.beeps, 3);
}

}  // namespace
