/* The start-up baseline: the least a door can do before its first byte, a
 * C program that writes one byte to the link DOORLINK=socket:N names and
 * ends. Its exec to that byte is the limit for the door's start-up. */
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

int main(void) {
  const char* link = getenv("DOORLINK");
  if (link == NULL || strncmp(link, "socket:", 7) != 0) return 2;
  return send(atoi(link + 7), "\f", 1, MSG_NOSIGNAL) == 1 ? 0 : 1;
}
