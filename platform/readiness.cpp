// What poll() last said of the door's descriptors. The key poll runs after
// every chunk of output and in every wait; asking the system each time would
// cost more than the poll's own work. So one look covers the link's and the
// console's descriptors at once, and is taken again only when the coarse
// clock has ticked since (1 to 10 ms, by the kernel's tick), output has
// been handed to the system since, or the door has asked kAsksPerLook
// times since: while a screen goes out at full speed the door looks once
// per push of its send buffer, a slow link, whose pushes are rare, is
// looked at every tick, and a door that asks busily without writing or
// waiting looks every so many questions. The idle wait's own poll()
// counts as a look, so a poll round that follows a wait costs no system
// call. The coarse clock costs a few nanoseconds where the fine one costs
// tens, and is read for every question.
#include <poll.h>

#include <cstddef>
#include <cstdint>

#include "platform/linux.h"

namespace {

constexpr size_t kMostLooked = 4;
constexpr int kAsksPerLook = 256;
pollfd g_seen[kMostLooked];
size_t g_seenCount = 0;
int64_t g_seenMs = INT64_MIN;
uint64_t g_seenPushes = 0;
uint64_t g_pushes = 0;
int g_asks = 0;  // questions answered from the latest look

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

short Readiness(int fd) { return Readiness(fd, MonotonicCoarseMs()); }

short Readiness(int fd, int64_t coarseNowMs) {
  if (fd < 0) return 0;
  if (coarseNowMs == g_seenMs && g_pushes == g_seenPushes && ++g_asks < kAsksPerLook) {
    if (const pollfd* p = Seen(fd)) return p->revents;
  }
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

bool ReadinessCovers(int fd) { return Seen(fd) != nullptr; }

bool ReadinessQuiet(int fd) {
  if (fd < 0 || MonotonicCoarseMs() != g_seenMs || g_pushes != g_seenPushes ||
      Seen(fd) == nullptr || ++g_asks >= kAsksPerLook)
    return false;
  for (size_t i = 0; i < g_seenCount; ++i)
    if (g_seen[i].revents != 0) return false;
  return true;
}

void ReadinessSeen(const pollfd* fds, size_t n) {
  g_seenCount = n < kMostLooked ? n : kMostLooked;
  for (size_t i = 0; i < g_seenCount; ++i) g_seen[i] = fds[i];
  g_seenMs = MonotonicCoarseMs();
  g_seenPushes = g_pushes;
  g_asks = 0;
}

void ReadinessTaken(int fd) {
  if (pollfd* p = Seen(fd)) p->revents = 0;
}

void ReadinessForget() { g_seenMs = INT64_MIN; }

void ReadinessOutputPushed() { ++g_pushes; }
