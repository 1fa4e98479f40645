// Bytes per second through the whole output pipeline (AVATAR layer, colour
// codes, terminal sequences, local emulation, socket link) for an ANSI
// caller, against `cat` of the same file into the same kind of link, in
// the same run.
//
//   pipeline_bench [--raw] FILE...
//
// --raw prints one line per file, "FILE BYTES WRITE_SECONDS DISPLAY_SECONDS
// CAT_SECONDS", for the suite's driver (bench/door_bench.py).
//
// Two door paths: the file written in 128-byte write statements, and the
// file shown by DisplayFile with a stop key set, as the board shows its
// screen file. cat's figure leaves out its process start: it runs from the
// first byte the caller's end reads to the last. A child process drains the
// caller's end of a socket pair.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "door/hooks.h"
#include "door/session.h"
#include "input/link.h"
#include "output/device.h"
#include "output/display.h"
#include "platform/platform.h"
#include "tests/support/started_door.h"

namespace {

using Clock = std::chrono::steady_clock;

// A child that reads the caller's end `fd` until end of file; it lets go
// of the door's end `other`, so that end of file can come. With `report`,
// it writes there the seconds from the end of its first read to its last,
// the bytes read after the first read and all the bytes read.
pid_t StartReader(int fd, int other, int report = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    close(other);
    static char buf[1 << 16];
    Clock::time_point first, last;
    long long after = 0, total = 0;
    bool started = false;
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
      last = Clock::now();
      total += n;
      if (started) {
        after += n;
      } else {
        first = last;
        started = true;
      }
    }
    if (report >= 0) {
      const double figures[3] = {std::chrono::duration<double>(last - first).count(),
                                 static_cast<double>(after), static_cast<double>(total)};
      if (write(report, figures, sizeof figures) != sizeof figures) _exit(1);
    }
    _exit(0);
  }
  close(fd);
  return pid;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// `cat FILE` with its standard output on a socket pair: seconds per byte,
// from the first byte read to the last (no process start).
double CatSecondsPerByte(const std::string& path, size_t size) {
  int sv[2], report[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || pipe(report) != 0) std::exit(1);
  const pid_t reader = StartReader(sv[1], sv[0], report[1]);
  close(report[1]);
  const pid_t cat = fork();
  if (cat == 0) {
    dup2(sv[0], 1);
    execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[0]);
  int status = 0;
  waitpid(cat, &status, 0);
  double figures[3] = {0, 0, 0};
  const bool got = read(report[0], figures, sizeof figures) == sizeof figures;
  close(report[0]);
  waitpid(reader, nullptr, 0);
  // All but the first read's bytes must have come after it.
  if (!got || status != 0 || figures[2] != static_cast<double>(size) || figures[1] <= 0) {
    std::fprintf(stderr, "pipeline_bench: cat of %s did not arrive in pieces\n", path.c_str());
    std::exit(1);
  }
  return figures[0] / figures[1];
}

// The door side: one socket link for the whole run; `report` gets the
// reader's figures at the end.
int OpenDoorLink(int& report) {
  int sv[2], pipeEnds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || pipe(pipeEnds) != 0) std::exit(1);
  StartReader(sv[1], sv[0], pipeEnds[1]);
  close(pipeEnds[1]);
  report = pipeEnds[0];
  setenv("DOORLINK", ("socket:" + std::to_string(sv[0])).c_str(), 1);
  InstallLinuxPlatform();
  InstallDoorHooks();
  static HeadlessConsole headless;
  Sys().console = &headless;
  MakeDoorStarted({.ansi = true, .timeLeft = 600});
  return sv[0];
}

double PipelineSeconds(const std::string& bytes) {
  const auto start = Clock::now();
  for (size_t pos = 0; pos < bytes.size(); pos += kOutputBufferSize)
    Write(std::string_view(bytes).substr(pos, kOutputBufferSize));
  LinkDrain();
  return Seconds(start);
}

// The board's screen file path: shown with stop key "s", no paging.
double DisplaySeconds(const std::string& path) {
  const auto start = Clock::now();
  if (DisplayFile(path, "s", false) != kDisplayShown) {
    std::fprintf(stderr, "pipeline_bench: %s was not shown whole\n", path.c_str());
    std::exit(1);
  }
  LinkDrain();
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const bool raw = argc > 1 && std::string(argv[1]) == "--raw";
  const int first = raw ? 2 : 1;
  if (argc <= first) {
    std::fprintf(stderr, "usage: pipeline_bench [--raw] FILE...\n");
    return 2;
  }
  int report = -1;
  const int link = OpenDoorLink(report);
  double sent = 0;  // bytes the door must have delivered
  if (!raw) std::printf("%-28s %10s %12s %12s %12s\n", "file", "bytes", "write", "display", "cat");
  for (int i = first; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Best of three, so that a scheduling hiccup does not decide the figure.
    double pipeline = 1e9, display = 1e9, cat = 1e9;
    for (int round = 0; round < 3; ++round) {
      pipeline = std::min(pipeline, PipelineSeconds(bytes));
      display = std::min(display, DisplaySeconds(argv[i]));
      cat = std::min(cat,
                     CatSecondsPerByte(argv[i], bytes.size()) * static_cast<double>(bytes.size()));
      sent += 2.0 * static_cast<double>(bytes.size());
    }
    if (raw) {
      std::printf("%s %zu %.6f %.6f %.6f\n", argv[i], bytes.size(), pipeline, display, cat);
      continue;
    }
    const double mb = bytes.size() / 1e6;
    std::printf("%-28s %10zu %7.1f MB/s %7.1f MB/s %7.1f MB/s\n", argv[i], bytes.size(),
                mb / pipeline, mb / display, mb / cat);
  }
  // Every byte written and shown must have reached the caller's end as it
  // was (the files hold no colour or information codes).
  shutdown(link, SHUT_WR);
  double figures[3] = {0, 0, 0};
  if (read(report, figures, sizeof figures) != sizeof figures || figures[2] != sent) {
    std::fprintf(stderr, "pipeline_bench: the caller got %.0f bytes of %.0f\n", figures[2], sent);
    return 1;
  }
  return 0;
}
