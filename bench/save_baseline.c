/* The save baseline: the file work of a board save done the plain way by N
 * processes released at once. Each takes a blocking lock (F_OFD_SETLKW) on
 * DIR/BELVANO.LCK, reads DIR/BELVANO.DAT, adds one reply to a request,
 * writes DIR/BELVANO.NEW, flushes it, renames it over BELVANO.DAT, flushes
 * the directory and lets go of the lock.
 *
 *   save_baseline DIR N
 *
 * The first line printed is the release's CLOCK_MONOTONIC time in ms.
 * Child i adds the reply "bench save i" to request (i mod 11) + 1, dropping
 * the oldest reply of a row that has 11, as the board does. Prints
 * each child's end (its exit, seen by the parent) in milliseconds after the
 * release, one a line in the order they ended; exit status 1 when a child
 * failed. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kRecord = 555, kRows = 11, kReplies = 11, kReplyAt = 71, kReplySize = 44, kMaxProcs = 256 };

static char dir[4096];

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void Path(char* out, const char* name) { snprintf(out, 4200, "%s/%s", dir, name); }

static int WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return 0;
    p += w;
    n -= (size_t)w;
  }
  return 1;
}

/* One save; 0 when it worked. */
static int Save(int i) {
  char lockPath[4200], dataPath[4200], newPath[4200];
  Path(lockPath, "BELVANO.LCK");
  Path(dataPath, "BELVANO.DAT");
  Path(newPath, "BELVANO.NEW");
  /* 1. The lock, waited for in the kernel. */
  const int lock = open(lockPath, O_RDWR | O_CREAT, 0644);
  struct flock fl = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
  if (lock < 0 || fcntl(lock, F_OFD_SETLKW, &fl) != 0) return 2;
  /* 2. The whole board. */
  char board[kRows * kRecord];
  const int in = open(dataPath, O_RDONLY);
  if (in < 0) return 3;
  size_t size = 0;
  for (ssize_t r; size < sizeof board && (r = read(in, board + size, sizeof board - size)) > 0;)
    size += (size_t)r;
  close(in);
  /* 3. The reply in the request's first free slot. */
  const size_t row = (size_t)(i % kRows);
  if ((row + 1) * kRecord > size) return 4;
  char* replies = board + row * kRecord + kReplyAt;
  char* slot = NULL;
  for (int s = 0; s < kReplies && slot == NULL; ++s) {
    char* at = replies + s * kReplySize;
    if (at[0] == 0) slot = at;
  }
  if (slot == NULL) {
    /* A full row drops its oldest reply, as the board does. */
    memmove(replies, replies + kReplySize, (kReplies - 1) * kReplySize);
    slot = replies + (kReplies - 1) * kReplySize;
  }
  char text[kReplySize];
  const int len = snprintf(text, sizeof text, "bench save %d", i);
  memset(slot, 0, kReplySize);
  slot[0] = (char)len;
  memcpy(slot + 1, text, (size_t)len);
  /* 4. The new file, flushed, renamed over the old, the directory flushed. */
  const int out = open(newPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || !WriteAll(out, board, size) || fsync(out) != 0 || close(out) != 0) return 6;
  if (rename(newPath, dataPath) != 0) return 7;
  const int d = open(dir, O_RDONLY | O_DIRECTORY);
  if (d < 0 || fsync(d) != 0) return 8;
  close(d);
  /* 5. The lock goes. */
  close(lock);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: save_baseline DIR N\n");
    return 2;
  }
  snprintf(dir, sizeof dir, "%s", argv[1]);
  const int n = atoi(argv[2]);
  if (n < 1 || n > kMaxProcs) return 2;
  int gate[2];
  if (pipe(gate) != 0) return 1;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      close(gate[1]);
      char c;
      if (read(gate[0], &c, 1) != 0) _exit(9); /* released by end of file */
      _exit(Save(i));
    }
  }
  close(gate[0]);
  /* Every child is forked and waiting; a moment for the last to reach its read. */
  usleep(50 * 1000);
  const double release = Now();
  printf("release %.3f\n", release); /* CLOCK_MONOTONIC, ms: for timing from outside */
  fflush(stdout);
  close(gate[1]);
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    int status;
    if (wait(&status) < 0) return 1;
    printf("%.3f\n", Now() - release);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = 1;
  }
  return failed;
}
