// Bytes per second through the whole output pipeline (AVATAR layer, colour
// codes, terminal sequences, local emulation, socket link) for an ANSI
// caller, against `cat` of the same file into the same kind of link, in
// the same run.
//
//   pipeline_bench [--raw] FILE...
//
// --raw prints one line per file, "FILE BYTES PIPELINE_SECONDS CAT_SECONDS",
// for the suite's driver (bench/door_bench.py).
//
// Each file is written in 128-byte write statements, as a file display
// writes it; a child process drains the caller's end of a socket pair.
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
#include "platform/platform.h"
#include "tests/support/started_door.h"

namespace {

using Clock = std::chrono::steady_clock;

// A child that reads the caller's end `fd` until end of file; it lets go
// of the door's end `other`, so that end of file can come.
pid_t StartReader(int fd, int other) {
  const pid_t pid = fork();
  if (pid == 0) {
    close(other);
    char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    _exit(0);
  }
  close(fd);
  return pid;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// `cat FILE` with its standard output on a socket pair.
double CatSeconds(const std::string& path) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(1);
  const auto start = Clock::now();
  const pid_t reader = StartReader(sv[1], sv[0]);
  const pid_t cat = fork();
  if (cat == 0) {
    dup2(sv[0], 1);
    execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[0]);
  waitpid(cat, nullptr, 0);
  waitpid(reader, nullptr, 0);
  return Seconds(start);
}

// The door side: one socket link for the whole run.
int OpenDoorLink() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(1);
  StartReader(sv[1], sv[0]);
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

}  // namespace

int main(int argc, char** argv) {
  const bool raw = argc > 1 && std::string(argv[1]) == "--raw";
  const int first = raw ? 2 : 1;
  if (argc <= first) {
    std::fprintf(stderr, "usage: pipeline_bench [--raw] FILE...\n");
    return 2;
  }
  OpenDoorLink();
  if (!raw) std::printf("%-28s %10s %12s %12s %8s\n", "file", "bytes", "pipeline", "cat", "ratio");
  for (int i = first; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Best of three, so that a scheduling hiccup does not decide the figure.
    double pipeline = 1e9, cat = 1e9;
    for (int round = 0; round < 3; ++round) {
      pipeline = std::min(pipeline, PipelineSeconds(bytes));
      cat = std::min(cat, CatSeconds(argv[i]));
    }
    if (raw) {
      std::printf("%s %zu %.6f %.6f\n", argv[i], bytes.size(), pipeline, cat);
      continue;
    }
    const double mb = bytes.size() / 1e6;
    std::printf("%-28s %10zu %7.1f MB/s %7.1f MB/s %7.2fx\n", argv[i], bytes.size(), mb / pipeline,
                mb / cat, cat / pipeline);
  }
  return 0;
}
