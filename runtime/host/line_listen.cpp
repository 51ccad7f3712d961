// The line the door listens for itself (telnet:HOST:PORT): exactly one caller
// is accepted, the listener closed, and the connection is the door's own, to
// end in order when the door ends.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/host/exit.h"
#include "runtime/host/line_backend.h"
#include "runtime/host/monotonic.h"
#include "runtime/host/notices.h"
#include "runtime/host/screen.h"

namespace linebackend {
namespace {

int AcceptSeconds() { return Settings().AcceptSeconds; }

int FailFd(const std::string& why) {
  Fail(why);
  return -1;
}

// Tells the sysop where the door waits for its caller and until when: on the
// local screen, and on standard error when there is no console. The time of
// day alone, with the date in front when the wait ends on a later day.
void TellWaiting(const std::string& where, int seconds) {
  std::time_t now = std::time(nullptr);
  std::time_t end = now + seconds;
  std::tm today{}, until{};
  localtime_r(&now, &today);
  localtime_r(&end, &until);
  bool sameDay = today.tm_year == until.tm_year && today.tm_yday == until.tm_yday;
  char when[32];
  std::strftime(when, sizeof when, sameDay ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &until);
  std::string text = "Waiting for a caller on " + where + " until " + when + "\r\n";
  ScreenWrite(text);
  NoticeWrite(text.data(), text.size());
  ScreenShow();
}

// Listens on HOST:PORT, takes exactly one caller and closes the listener.
int AcceptOneCaller(std::string host, const std::string& port) {
  if (host.empty()) host = "127.0.0.1";
  std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int lookup = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (lookup != 0 || !found) return FailFd("cannot listen on " + where + ": " + gai_strerror(lookup));
  // Non-blocking: a caller who gave up between poll and accept must not leave us in accept.
  int listener = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
  int one = 1;
  bool ok = listener >= 0 && setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            bind(listener, found->ai_addr, found->ai_addrlen) == 0 && listen(listener, 1) == 0;
  int err = errno;
  freeaddrinfo(found);
  if (!ok) {
    if (listener >= 0) close(listener);
    return FailFd("cannot listen on " + where + ": " + std::strerror(err));
  }
  int caller = -1;
  const std::int64_t start = MonotonicMs();
  long limitMs = AcceptSeconds() * 1000L;
  TellWaiting(where, AcceptSeconds());
  for (;;) {
    long waited = static_cast<long>(MonotonicMs() - start);
    if (waited >= limitMs || HangupSignalled) break;
    long slice = limitMs - waited;
    pollfd p{listener, POLLIN, 0};
    int r = poll(&p, 1, slice > 1000 ? 1000 : static_cast<int>(slice));
    CheckSignals();
    if (r <= 0) continue;
    caller = accept(listener, nullptr, nullptr);
    if (caller >= 0) break;
  }
  close(listener);
  if (caller >= 0) setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  else if (HangupSignalled) Fail("hung up (SIGHUP) while waiting for a caller");
  else Fail("no caller within " + std::to_string(AcceptSeconds()) + " s (KESTRA_ACCEPT_TIMEOUT)");
  return caller;
}

bool OpenListen(const LineSettingValue& setting, std::uint16_t) {
  int fd = AcceptOneCaller(setting.Host, setting.Port);
  if (fd < 0) return false;
  L.InFd = L.OutFd = fd;
  L.OwnFd = true;
  return true;
}

}  // namespace

constinit const LineProcs ListenLine = BufferedLine({
    .Open = OpenListen,
    .Read = DescriptorRead,
    .Write = SocketWrite,
    .OutQueue = KernelOutQueue,
    .PurgeKernel = FlushTerminalOutput,
    .Break = NoBreak,
    .ModemCarrier = NoModemLines,
    .CloseForGood = CloseInFd,
    .Modem = false,
});

}  // namespace linebackend
