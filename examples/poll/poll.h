// A one-question poll: each caller has one vote (a new vote replaces the
// caller's old one); POLL.DAT holds one "answer<TAB>name" line a vote.
#pragma once

#include <string>
#include <vector>

struct Poll {
  std::string question;
  std::vector<std::string> answers;
};

// The votes for each answer in the stored file.
std::vector<int> Count(const Poll& poll, const std::string& stored);
// The stored file with `name`'s vote for answer `choice` in place of any older one.
std::string WithVote(const std::string& stored, const std::string& name, int choice);
// The question and its answers as a lightbar; the answer chosen, or -1.
int AskVote(const Poll& poll);
// The results, a bar for each answer.
void ShowResults(const Poll& poll, const std::vector<int>& counts);
