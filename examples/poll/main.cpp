// The poll door: the question, the caller's vote, the results.
#include <zaru/door.h>

#include "poll.h"

int main(int argc, char** argv) {
  zaru::SetIdentity({"Poll", "1.0", "POLL.LOG", "POLL"});
  zaru::Start(argc, argv);
  const Poll poll{"How do you call in?", {"Telnet", "SSH", "A modem", "Something else"}};
  const zaru::SharedFile votes{zaru::DoorDirectory(), "POLL.DAT"};
  zaru::SharedTrouble trouble;
  std::string stored;
  const int choice = AskVote(poll);
  const std::string name = zaru::TheCaller().name;
  const bool saved =
      choice < 0
          ? zaru::ReadShared(votes, stored, trouble)
          : zaru::SaveShared(
                votes,
                [&](const std::string& now, bool) { return stored = WithVote(now, name, choice); },
                trouble);
  if (!saved) zaru::Log(trouble.Text());
  ShowResults(poll, Count(poll, stored));
  zaru::AskKey("\r\n`f7:Press Enter.", "\r");
  zaru::End(0);
}
