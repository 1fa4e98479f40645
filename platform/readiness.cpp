// What poll() last said of the door's descriptors. The key poll runs after
// every chunk of output and in every wait; asking the system each time would
// cost more than the poll's own work. So one look covers the link's and the
// console's descriptors at once, is taken at most once a millisecond, and
// the idle wait's own poll() counts as a look: a poll round that follows a
// wait, or another round in the same millisecond, costs no system call.
#include <poll.h>

#include <cstddef>
#include <cstdint>

#include "platform/linux.h"

namespace {

constexpr size_t kMostLooked = 4;
pollfd g_seen[kMostLooked];
size_t g_seenCount = 0;
int64_t g_seenMs = INT64_MIN;
// The clock as the innermost key poll round began (rounds nest when a
// hotkey waits for a key): its questions share that one reading.
int g_roundDepth = 0;
int64_t g_roundMs = INT64_MIN;

pollfd* Seen(int fd) {
  for (size_t i = 0; i < g_seenCount; ++i)
    if (g_seen[i].fd == fd) return &g_seen[i];
  return nullptr;
}

void Add(pollfd* fds, nfds_t& n, int fd) {
  if (fd < 0) return;
  for (nfds_t i = 0; i < n; ++i)
    if (fds[i].fd == fd) return;
  fds[n++] = pollfd{fd, POLLIN, 0};
}

}  // namespace

short Readiness(int fd) {
  if (fd < 0) return 0;
  const int64_t now = g_roundDepth > 0 ? g_roundMs : MonotonicMs();
  if (now == g_seenMs) {
    if (const pollfd* p = Seen(fd)) return p->revents;
  }
  // A look is stamped with the clock itself, never with a round's older
  // reading: a round that outlasts its millisecond (a hotkey that runs a
  // while) then looks again instead of taking an old answer.
  // A new look at this descriptor, the link's and the console's.
  pollfd fds[3];
  nfds_t n = 0;
  Add(fds, n, fd);
  if (Sys().serial) Add(fds, n, Sys().serial->InputFd());
  if (Sys().console) Add(fds, n, Sys().console->InputFd());
  if (poll(fds, n, 0) < 0)
    for (nfds_t i = 0; i < n; ++i) fds[i].revents = 0;  // interrupted: nothing seen
  ReadinessSeen(fds, n);
  return fds[0].revents;
}

void ReadinessSeen(const pollfd* fds, size_t n) {
  g_seenCount = n < kMostLooked ? n : kMostLooked;
  for (size_t i = 0; i < g_seenCount; ++i) g_seen[i] = fds[i];
  g_seenMs = MonotonicMs();
}

void ReadinessTaken(int fd) {
  if (pollfd* p = Seen(fd)) p->revents = 0;
}

void ReadinessForget() { g_seenMs = INT64_MIN; }

PollRound::PollRound() {
  ++g_roundDepth;
  g_roundMs = MonotonicMs();
}

PollRound::~PollRound() { --g_roundDepth; }
