// The reference for the door's idle cost: nothing but a poll with a 55 ms
// timeout (one tick) on the descriptors given, as a waiting door that does
// no work at all would make. Input is read and dropped; end of file ends it.
//   bare_poll_loop FD...
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
  pollfd fds[8];
  nfds_t n = 0;
  for (int i = 1; i < argc && n < 8; ++i) fds[n++] = pollfd{std::atoi(argv[i]), POLLIN, 0};
  char buf[4096];
  for (;;) {
    if (poll(fds, n, 55) <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (read(fds[i].fd, buf, sizeof buf) <= 0) return 0;
    }
  }
}
