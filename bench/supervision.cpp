// Cost of the supervision that every key poll carries: the carrier and time
// check with nothing due (page 1 and page 4 on show), and a full status-page
// draw as the minute count and the function keys make it.
//   bench_supervision
#include <chrono>
#include <cstdio>
#include <cstring>

#include "runtime/host/screen.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/startup.h"
#include "runtime/supervision/statusline.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/termstate.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double NanosPerCall(long calls, F&& f) {
  auto start = Clock::now();
  for (long i = 0; i < calls; ++i) f();
  std::chrono::duration<double, std::nano> spent = Clock::now() - start;
  return spent.count() / static_cast<double>(calls);
}

}  // namespace

int main() {
  records::ResetExitInfoRecord();
  records::ExitInfo.User.Name.Set("DEMO CALLER");
  records::ExitInfo.User.Location.Set("Springfield");
  records::ExitInfo.TimeRemaining = 60000;
  records::SetConfigByte(records::ConfigOffset::StatusBack, 7);
  terminal::SetLocalLogin(true);  // no line to ask: the figure is the watch's own cost
  terminal::SetDoorActive(true);
  records::SetSystemDir("/nonexistent/");

  supervision::ShowStatusPage(11);
  supervision::SuperviseCall();
  const long calls = 2000000;
  double page1 = NanosPerCall(calls, [] { supervision::SuperviseCall(); });
  supervision::ShowStatusPage(4);
  double page4 = NanosPerCall(calls, [] { supervision::SuperviseCall(); });
  double draw = NanosPerCall(20000, [] { supervision::ShowStatusPage(11); });

  std::printf("SuperviseCall, page 1 on show, nothing due: %8.1f ns\n", page1);
  std::printf("SuperviseCall, page 4 on show, nothing due: %8.1f ns\n", page4);
  std::printf("ShowStatusPage, forced page 1 draw:         %8.1f ns\n", draw);
  std::printf("minutes taken during the run (expect 0 or 1): %u\n", 60000u - records::ExitInfo.TimeRemaining);
  return 0;
}
