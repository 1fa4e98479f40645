/* The start-up floor: the file work a door start must do before its first
 * byte, as plain C with nothing else. It reads what the door start reads,
 * each under the lock the door takes (the caller's EXITINFO.BBS, CONFIG.RA,
 * MODEM.RA, DORINFO1.DEF, USERON.BBS, LANGUAGE.RA and the language file),
 * opens and locks the board file and its lock file, takes the room for a
 * save, reads the local time zone, writes the caller's USERON.BBS line and
 * sends one byte to the link DOORLINK=socket:N names. Every name is taken as
 * the test BBS of the bench writes it, so nothing is looked up ignoring case.
 *
 *   start_files_baseline BBS_DIR DOOR_DIR LANGUAGE_FILE
 *
 * Its exec to that byte, beside the one-byte writer's, tells what part of
 * the door's start-up is the file work itself. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static char buf[8192];

static int Lock(int fd, short type) {
  struct flock l = {.l_type = type, .l_whence = SEEK_SET};
  return fcntl(fd, F_OFD_SETLK, &l);
}

/* Opened, read-locked, read whole and closed, as the door reads a BBS file. */
static void ReadFile(const char* dir, const char* name, size_t size) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) exit(3);
  Lock(fd, F_RDLCK);
  if (read(fd, buf, size) < 0) exit(3);
  close(fd);
}

int main(int argc, char** argv) {
  const char* link = getenv("DOORLINK");
  if (argc != 4 || link == NULL || strncmp(link, "socket:", 7) != 0) return 2;
  const char *bbs = argv[1], *door = argv[2];
  char path[4096];
  ReadFile(bbs, "EXITINFO.BBS", 2363);
  /* The board file and its lock, and the room a save's new file takes. */
  snprintf(path, sizeof path, "%s/BELVANO.DAT", door);
  const int board = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (board < 0 || read(board, buf, sizeof buf) < 0) return 3;
  snprintf(path, sizeof path, "%s/BELVANO.LCK", door);
  const int lock = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (lock < 0 || Lock(lock, F_WRLCK) < 0) return 3;
  if (open(door, O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600) < 0) return 3;
  close(lock);
  ReadFile(bbs, "CONFIG.RA", 6331);
  ReadFile(bbs, "MODEM.RA", 1159);
  ReadFile(bbs, "EXITINFO.BBS", 2363);
  ReadFile(bbs, "DORINFO1.DEF", 512);
  ReadFile(bbs, "USERON.BBS", sizeof buf);
  ReadFile(bbs, "LANGUAGE.RA", sizeof buf);
  ReadFile(bbs, argv[3], sizeof buf);
  const time_t now = time(NULL);
  struct tm local;
  localtime_r(&now, &local);
  snprintf(path, sizeof path, "%s/USERON.BBS", bbs);
  const int useron = open(path, O_RDWR | O_CLOEXEC);
  if (useron < 0 || pread(useron, buf, 214, 0) != 214 || pwrite(useron, buf, 214, 0) != 214)
    return 3;
  close(useron);
  return send(atoi(link + 7), "\f", 1, MSG_NOSIGNAL) == 1 ? 0 : 1;
}
