// Signals from outside and fatal signals. Outside signals are only recorded
// (and wake the idle wait through a self-pipe); the door acts on them at its
// next poll. Termination and hang-up also give the terminal back at once, so
// that the sysop's terminal is sane however long the door takes to end.
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux.h"
#include "platform/terminal_console.h"

namespace {

volatile sig_atomic_t g_pending = 0;  // an OutsideSignal value
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_inFault = 0;
int g_wakePipe[2] = {-1, -1};
void (*g_onFault)(int, uintptr_t) = nullptr;
// Room for the fault handler when the fault is a stack overflow.
alignas(16) ZARU_PLACED_LAST char g_altStack[64 * 1024];

void Wake() {
  if (g_wakePipe[1] >= 0) {
    const char b = 1;
    const int saved = errno;
    [[maybe_unused]] ssize_t r = write(g_wakePipe[1], &b, 1);
    errno = saved;
  }
}

void OnOutsideSignal(int sig) {
  if (sig == SIGWINCH) {
    g_resized = 1;
    Wake();
    return;
  }
  if (g_pending == 0)
    g_pending =
        static_cast<sig_atomic_t>(sig == SIGHUP ? OutsideSignal::HangUp : OutsideSignal::Terminate);
  RestoreTerminalNow(false);
  Wake();
}

int FaultNumber(int sig) {
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      return 216;
    case SIGFPE:
      return 200;
    default:
      return 217;
  }
}

uintptr_t FaultingPc(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#elif defined(__i386__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#else
  (void)uc;
  return 0;
#endif
}

void OnFatalSignal(int sig, siginfo_t*, void* context) {
  // A fault while handling a fault: the default action ends the process.
  if (g_inFault) {
    signal(sig, SIG_DFL);
    return;
  }
  g_inFault = 1;
  RestoreTerminalNow(true);
  if (g_onFault) g_onFault(FaultNumber(sig), FaultingPc(context));
  // The fault handler came back: end as the signal would have.
  signal(sig, SIG_DFL);
  raise(sig);
}

void Handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking call returns at the signal
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallSignalHandlers(void (*onFault)(int faultNumber, uintptr_t address)) {
  g_onFault = onFault;
  if (g_wakePipe[0] < 0 && pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    g_wakePipe[0] = g_wakePipe[1] = -1;

  Handle(SIGTERM, OnOutsideSignal);
  Handle(SIGINT, OnOutsideSignal);
  Handle(SIGHUP, OnOutsideSignal);
  Handle(SIGWINCH, OnOutsideSignal);
  Handle(SIGPIPE, SIG_IGN);

  stack_t ss{};
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof g_altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

OutsideSignal TakePendingSignal() {
  // The key poll asks this every round: with nothing recorded it costs no
  // system call, and the pipe is emptied only when a signal came.
  if (g_pending == 0) return OutsideSignal::None;
  const auto s = static_cast<OutsideSignal>(g_pending);
  g_pending = 0;
  if (g_wakePipe[0] >= 0) {
    char buf[64];
    while (read(g_wakePipe[0], buf, sizeof buf) > 0) {
    }
  }
  return s;
}

int SignalWakeFd() { return g_wakePipe[0]; }

bool SignalPending() { return g_pending != 0; }

bool TakeWindowResized() {
  const bool r = g_resized != 0;
  g_resized = 0;
  return r;
}

namespace {

int FirstObject(dl_phdr_info* info, size_t, void* data) {
  *static_cast<uintptr_t*>(data) = static_cast<uintptr_t>(info->dlpi_addr);
  return 1;  // the first object is the program itself
}

}  // namespace

uintptr_t ProgramLoadAddress() {
  uintptr_t base = 0;
  dl_iterate_phdr(FirstObject, &base);
  return base;
}
