// Arbitrary bytes as what a caller's terminal sends while the door waits for
// its answer to the charset question (BELVANO_UTF8=auto), on a real socket:
// raw, or through the telnet decoder first. They are all there before the
// question, so that the wait ends on the answer, on the receive buffer's
// bound, or after a millisecond. Whatever the door then receives as keys is
// never more than was sent: the answer, garbled reports and telnet commands
// are taken out, and UTF-8 only ever shrinks into CP437.
//
// The first byte: bit 0 the caller speaks telnet.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/serial_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const bool telnet = (data[0] & 1) != 0;
  const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  setenv("DOORLINK", ((telnet ? "telnet:" : "socket:") + std::to_string(fds[0])).c_str(), 1);
  setenv("BELVANO_UTF8", "auto", 1);
  if (!answer.empty()) send(fds[1], answer.data(), answer.size(), 0);
  std::string keys;
  {
    LinuxSerialDriver driver;
    if (driver.Init(0) == kFossilSignature) {
      driver.AskCharset(1);
      while (driver.Status() & kStatusDataReady) keys += static_cast<char>(driver.Receive());
      driver.Deinit();
    }
  }
  if (keys.size() > answer.size()) std::abort();
  close(fds[0]);
  close(fds[1]);
  return 0;
}
