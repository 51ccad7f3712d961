// Placeholder: the real back-ends are being written. Only the in-memory test
// line works here.
#include "runtime/host/line.h"

namespace {
struct TestLine {
  bool Open = false;
  bool Carrier = true;
  std::string Sent;
  std::string Received;
  std::size_t ReadPos = 0;
};
TestLine Test;
}  // namespace

void LineOpenTestDouble() { Test = TestLine{}; Test.Open = true; }
std::string LineTakeSent() { std::string s; s.swap(Test.Sent); return s; }
void LineFeedReceived(std::string_view bytes) { Test.Received.append(bytes); }
void LineSetTestCarrier(bool present) { Test.Carrier = present; }

bool LineOpen(std::uint16_t) { return Test.Open; }
void LineClose() {}
bool LineIsOpen() { return Test.Open; }
std::uint16_t LineStatus(bool) {
  if (!Test.Open) return 0;
  std::uint16_t s = LineAllSent;
  if (Test.Carrier) s |= LineCarrier;
  if (Test.ReadPos < Test.Received.size()) s |= LineInputWaiting;
  return s;
}
void LineSend(std::uint8_t b) { if (Test.Open && Test.Carrier) Test.Sent.push_back(static_cast<char>(b)); }
void LineSendBlock(const std::uint8_t* b, std::size_t n) { for (std::size_t i = 0; i < n; ++i) LineSend(b[i]); }
int LineReceive() {
  if (Test.ReadPos >= Test.Received.size()) return -1;
  return static_cast<std::uint8_t>(Test.Received[Test.ReadPos++]);
}
void LineFlush() {}
void LinePurgeOutput() {}
void LineBreak(bool) {}
void LineSetDtr(bool on) { if (!on) Test.Carrier = false; }
int LineInputFd() { return -1; }
bool LineIsStdio() { return false; }
bool LineUsesStdio() { return false; }
