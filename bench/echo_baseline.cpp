// The key-to-echo baseline: the least a program can do with a caller's key,
// sleeping in poll() on the link as the door does and writing each byte back
// at once. Started like the door, with DOORLINK=socket:N; ends at end of file.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main() {
  const char* link = std::getenv("DOORLINK");
  if (link == nullptr || std::strncmp(link, "socket:", 7) != 0) return 2;
  const int fd = std::atoi(link + 7);
  char buf[512];
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, -1) < 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return 0;
    if (n < 0) continue;
    if (send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) < 0) return 0;
  }
}
