// The poll's screens and its file, on the kit's fakes.
#include <zaru/testing.h>

#include "poll.h"

namespace {

const Poll kPoll{"Best?", {"Tea", "Coffee"}};

class PollTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    zaru::testing::StartForTest();
  }
};

TEST_F(PollTest, AVoteReplacesTheCallersOldOne) {
  std::string stored = WithVote("", "Ann", 0);
  stored = WithVote(stored, "Bob", 0);
  stored = WithVote(stored, "Ann", 1);
  EXPECT_EQ(stored, "0\tBob\n1\tAnn\n");
  EXPECT_EQ(Count(kPoll, stored), (std::vector<int>{1, 1}));
}

TEST_F(PollTest, TheCallerChoosesWithTheArrows) {
  console.PushExtended(80);  // Down
  console.PushKeys("\r");
  EXPECT_EQ(AskVote(kPoll), 1);
  EXPECT_EQ(console.Row(1, 1, 5), "Best?");
  EXPECT_EQ(console.Row(4, 3, 8), "Coffee");
}

TEST_F(PollTest, ResultsShowABarForEachAnswer) {
  ShowResults(kPoll, {3, 1});
  EXPECT_EQ(console.Row(6, 1, 3), "Tea");
  EXPECT_EQ(console.Row(6, 22, 51), std::string(30, '\xDB'));
  EXPECT_EQ(console.Row(7, 22, 32), std::string(10, '\xDB') + " ");
}

}  // namespace
