// The caller's line over real descriptors: socket pairs, a pty pair and a
// loopback TCP connection, with the peer's side driven by the test.
#include "runtime/host/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/host/exit.h"
#include "runtime/host/line_codec.h"
#include "runtime/host/settings.h"
#include "runtime/host/wait.h"
#include "support/layer.h"

namespace {

using namespace std::string_literals;

// Everything the peer can read within the time (stops early once `want` bytes are in).
std::string PeerRead(int fd, std::size_t want = SIZE_MAX, int quietMs = 300) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0) break;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

void PeerWrite(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void Send(const std::string& bytes) {
  LineSendBlock(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  LineFlush();
}

// Waits until the line has taken `want` decoded bytes (or nothing more comes).
std::string Received(std::size_t want = SIZE_MAX, int quietMs = 300) {
  std::string got;
  while (got.size() < want) {
    int fd = LineInputFd();
    if (fd < 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0) break;
    LineFlush();
    for (int b; (b = LineReceive()) >= 0;) got.push_back(static_cast<char>(b));
  }
  return got;
}

// Status after the line had a fresh look at the kernel.
std::uint16_t FreshStatus(bool askAllSent = false) {
  LineFlush();
  return LineStatus(askAllSent);
}

class LineTest : public ::testing::Test {
 protected:
  int Peer = -1;
  int Door = -1;

  void TearDown() override {
    unsetenv("KESTRA_LINE");
    unsetenv("KESTRA_LINE_CHARSET");
    unsetenv("KESTRA_ACCEPT_TIMEOUT");
    unsetenv("KESTRA_DEAD_PEER_TIMEOUT");
    testsupport::ResetLayers();
    if (Peer >= 0) close(Peer);
    if (Door >= 0) close(Door);
  }

  // A loopback TCP connection with small kernel queues (TCP takes partial
  // writes of any length, a local socket pair only whole ones).
  void OpenTcp(const char* kind, const char* charset) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    Peer = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(Peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(connect(Peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Door = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(Door, 0);
    setsockopt(Door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setenv("KESTRA_LINE", (std::string(kind) + ":" + std::to_string(Door)).c_str(), 1);
    setenv("KESTRA_LINE_CHARSET", charset, 1);
    ReloadHostSettings();
    ASSERT_TRUE(LineOpen(0));
  }

  // A socket pair: the door's end as KESTRA_LINE=<kind>:N, the test keeps the other.
  void OpenPair(const char* kind, const char* charset = nullptr) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Door = sv[0];
    Peer = sv[1];
    setenv("KESTRA_LINE", (std::string(kind) + ":" + std::to_string(Door)).c_str(), 1);
    if (charset) setenv("KESTRA_LINE_CHARSET", charset, 1);
    ReloadHostSettings();
    ASSERT_TRUE(LineOpen(0));
  }
};

TEST_F(LineTest, RawDescriptorCarriesBytesUnchangedBothWays) {
  OpenPair("fd");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  Send(all + "\r\n\xff");
  EXPECT_EQ(PeerRead(Peer, all.size() + 3), all + "\r\n\xff");
  PeerWrite(Peer, "\r\n\r\0\xff\xfb\x01"s + all);
  EXPECT_EQ(Received(7 + all.size()), "\r\n\r\0\xff\xfb\x01"s + all);
  EXPECT_FALSE(LineIsStdio());
}

TEST_F(LineTest, CarrierStaysUntilThePeerCloses) {
  OpenPair("fd");
  EXPECT_EQ(FreshStatus() & LineCarrier, LineCarrier);
  PeerWrite(Peer, "k");
  EXPECT_EQ(Received(1), "k");
  EXPECT_EQ(FreshStatus() & LineCarrier, LineCarrier);
  close(Peer);
  Peer = -1;
  EXPECT_EQ(FreshStatus() & LineCarrier, 0);
  // Nothing is sent, and nothing waits, without carrier.
  Send(std::string(100000, 'x'));
  EXPECT_EQ(LineInputFd(), -1);
}

TEST_F(LineTest, InputWaitingAndEverythingSentBits) {
  OpenPair("fd");
  EXPECT_EQ(FreshStatus(true), LineCarrier | LineAllSent);
  PeerWrite(Peer, "ab");
  pollfd p{LineInputFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(FreshStatus(), LineCarrier | LineInputWaiting);
  EXPECT_EQ(LineReceive(), 'a');
  EXPECT_EQ(LineReceive(), 'b');
  EXPECT_EQ(LineReceive(), -1);
  EXPECT_EQ(FreshStatus(), LineCarrier);

  // Queued but unread by the peer: not everything sent, until it reads.
  LineSendBlock(reinterpret_cast<const std::uint8_t*>("hello"), 5);
  EXPECT_EQ(LineStatus(true) & LineAllSent, 0);
  EXPECT_EQ(PeerRead(Peer, 5), "hello");
  EXPECT_EQ(LineStatus(true) & LineAllSent, LineAllSent);
}

// An idle wait's poll is the look at the kernel: when it saw nothing, the
// status reads after it do not read the line; input or a hang-up it saw is
// taken by the next status read.
TEST_F(LineTest, IdleWaitsReadTheLineOnlyWhenThePollSawSomething) {
  OpenPair("telnet-fd");
  WaitForInput(0);
  PeerWrite(Peer, "k");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(LineStatus() & LineInputWaiting, 0) << i;
  WaitForInput(2000);  // returns at once: the byte is there
  EXPECT_EQ(LineStatus() & LineInputWaiting, LineInputWaiting);
  EXPECT_EQ(LineReceive(), 'k');
  close(Peer);
  Peer = -1;
  WaitForInput(2000);
  EXPECT_EQ(LineStatus() & LineCarrier, 0);
}

TEST_F(LineTest, TelnetEscapesIacAndCollapsesClientLineEnds) {
  OpenPair("telnet-fd");
  Send(
      "a\xff"
      "b\r\nc\rd");
  // The door accepted no connection itself: it offers nothing and sends CR bare.
  EXPECT_EQ(PeerRead(Peer, 10),
            "a\xff\xff"
            "b\r\nc\rd");

  struct Case {
    std::string Peer;
    std::string Door;
  };
  const Case cases[] = {
      {"x\r\ny", "x\ry"},
      {"x\r\0y"s, "x\ry"},
      {"\r\r\n\r\0\r"s, "\r\r\r\r"},
      {"\xff\xff", "\xff"},
      {"a\xff\xf1"
       "b\xff\xf6"
       "c",
       "abc"},                                   // NOP and AYT are taken out
      {"\xff\xfa\x18\x00VT100\xff\xf0z"s, "z"},  // a sub-negotiation
      {"\n\0"s, "\n\0"s},                        // LF and NUL alone stay
  };
  for (const Case& c : cases) {
    PeerWrite(Peer, c.Peer);
    EXPECT_EQ(Received(c.Door.size()), c.Door) << c.Peer;
    // A CR at the end of one case must not eat the next case's first byte.
    PeerWrite(Peer, "|");
    EXPECT_EQ(Received(1), "|");
  }
}

// The IAC doubling is done sixteen bytes at a time: IACs at every place in a
// piece, side by side, in the last bytes and alone, and texts of every length
// around a piece's, must come out with each IAC twice and nothing else moved.
TEST_F(LineTest, TelnetDoublesEveryIacWhereverItFallsInAText) {
  OpenPair("telnet-fd");
  std::vector<std::string> texts;
  for (std::size_t length = 1; length <= 50; ++length) {
    std::string t;
    for (std::size_t i = 0; i < length; ++i) t += static_cast<char>('a' + i % 26);
    texts.push_back(t);
    for (std::size_t at = 0; at < length; at += 7) {
      std::string one = t;
      one[at] = '\xff';
      texts.push_back(one);
    }
    texts.push_back(std::string(length, '\xff'));
    std::string last = t;
    last.back() = '\xff';
    texts.push_back(last);
  }
  std::string big;
  for (int i = 0; i < 3000; ++i) big += static_cast<char>(i % 3 == 0 ? 0xFF : (i * 37) & 0xFF);
  texts.push_back(big);
  // Longer than a stage of the transmit buffer: doubled a stage at a time.
  texts.push_back(big + big + big);
  for (const std::string& t : texts) {
    std::string doubled;
    for (char c : t) doubled += c == '\xff' ? "\xff\xff" : std::string(1, c);
    Send(t);
    ASSERT_EQ(PeerRead(Peer, doubled.size()), doubled) << t.size();
  }
}

TEST_F(LineTest, TelnetAnswersNegotiationAndRemovesItFromTheInput) {
  OpenPair("telnet-fd");
  // DO TTYPE and WILL NAWS are refused; DO SGA and DO ECHO are agreed;
  // a DO BINARY is agreed too.
  PeerWrite(Peer,
            "1\xff\xfd\x18"
            "2\xff\xfb\x1f"
            "3\xff\xfd\x03"
            "4\xff\xfd\x01\xff\xfd\x00"
            "5"s);
  EXPECT_EQ(Received(5), "12345");
  LineFlush();
  EXPECT_EQ(PeerRead(Peer, 15), "\xff\xfc\x18\xff\xfe\x1f\xff\xfb\x03\xff\xfb\x01\xff\xfb\x00"s);
}

TEST_F(LineTest, TelnetInputArrivesTheSameWhateverTheSplit) {
  const std::string wire =
      "ab\r\ncd\xff\xfd\x18"
      "e\xff\xff"
      "f\r\0g\xff\xfa\x18\x00xterm\xff\xf0h\r"s;
  const std::string want =
      "ab\rcd\x65\xff"
      "f\rgh\r";
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    OpenPair("telnet-fd");
    PeerWrite(Peer, wire.substr(0, cut));
    std::string got = Received(SIZE_MAX, 30);
    PeerWrite(Peer, wire.substr(cut));
    got += Received(want.size() - got.size());
    EXPECT_EQ(got, want) << "cut at " << cut;
    LineReset();
    close(Peer);
    close(Door);
    Peer = Door = -1;
  }
}

TEST_F(LineTest, Utf8TranslatesBothWays) {
  OpenPair("fd", "utf8");
  Send(
      "\xc9\xcd\xbb\x01\x1b[0m\x7f\xff\x80"
      "A");
  EXPECT_EQ(PeerRead(Peer, 20), "╔═╗\x01\x1b[0m\x7f\u00a0ÇA");
  struct Case {
    std::string Peer;
    std::string Door;
  };
  const Case cases[] = {
      {"é", "\x82"},
      {"ab\x7f", "ab\x08"},  // an ordinary terminal's Backspace
      {"€x", "x"},           // not in code page 437
      {"\xe2\x95x", "x"},    // a truncated character
      {"\x80\xbfy", "y"},    // stray continuation bytes
      {"\xc1\x81z", "z"},    // an overlong 'A'
      {"░▒▓█", "\xb0\xb1\xb2\xdb"},
      {"\x01\x1b[A", "\x01\x1b[A"},
  };
  for (const Case& c : cases) {
    PeerWrite(Peer, c.Peer);
    EXPECT_EQ(Received(c.Door.size()), c.Door) << c.Peer;
  }
}

TEST(LineCodec, EveryHighByteRoundTripsThroughUtf8) {
  for (int b = 0; b < 256; ++b) {
    std::uint8_t out[3];
    int n = linecodec::EncodeUtf8(static_cast<std::uint8_t>(b), out);
    linecodec::Utf8Decoder d;
    int got = -1;
    for (int i = 0; i < n; ++i) got = linecodec::DecodeUtf8(d, out[i]);
    EXPECT_EQ(got, b == 0x7F ? 0x08 : b) << b;
  }
  std::uint8_t out[3];
  ASSERT_EQ(linecodec::EncodeUtf8(0xE1, out), 2);  // ß, as the PC shows 0xE1
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "ß");
  EXPECT_EQ(linecodec::Cp437Byte(0x263A), -1);  // the glyph of 0x01 is never a control key
}

// Text is encoded as each of its bytes is, to the same stop for the room
// given: runs below 0x80 longer and shorter than sixteen, high bytes among
// them at every place, and rooms from the least to more than the text needs.
TEST(LineCodec, TextEncodesAsEachOfItsBytes) {
  std::mt19937 random(27);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> text(random() % 70);
    for (std::uint8_t& b : text)
      b = static_cast<std::uint8_t>(random() % 5 == 0 ? 0x80 + random() % 128 : random() % 128);
    for (std::size_t room = 3; room <= 3 * text.size() + 3; room += 1 + room / 8) {
      std::vector<std::uint8_t> expected, got;
      // Byte by byte, a room's worth at a time, as the stage took it before.
      for (std::size_t at = 0; at < text.size();) {
        std::uint8_t piece[256];
        std::size_t used = 0;
        while (at < text.size() && used + 3 <= room) used += linecodec::EncodeUtf8(text[at++], piece + used);
        expected.insert(expected.end(), piece, piece + used);
        expected.push_back('|');
      }
      const std::uint8_t* in = text.data();
      std::size_t n = text.size();
      while (n > 0) {
        std::uint8_t piece[256];
        const std::size_t before = n;
        std::size_t used = linecodec::EncodeUtf8Text(in, n, piece, room);
        ASSERT_LE(used, room);
        // Each call takes at least one byte (room holds any glyph): a call
        // that took none would never end the loop.
        ASSERT_LT(n, before) << "round " << round << " room " << room;
        got.insert(got.end(), piece, piece + used);
        got.push_back('|');
      }
      ASSERT_EQ(got, expected) << "round " << round << " room " << room;
    }
  }
}

int SocketOption(int fd, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  getsockopt(fd, IPPROTO_TCP, name, &value, &len);
  return value;
}

// An inherited TCP socket sends each piece at once while the door has it
// (no wait for the acknowledgement of the piece before) and gets Nagle's
// rule back when the door lets it go.
TEST_F(LineTest, AnInheritedSocketSendsAtOnceWhileTheDoorHasIt) {
  for (const char* kind : {"fd", "telnet-fd", "telnetd-fd"}) {
    OpenTcp(kind, "cp437");
    EXPECT_EQ(SocketOption(Door, TCP_NODELAY), 1) << kind;
    LineClose();
    EXPECT_EQ(SocketOption(Door, TCP_NODELAY), 0) << kind;
    ASSERT_TRUE(LineOpen(0));
    EXPECT_EQ(SocketOption(Door, TCP_NODELAY), 1) << kind;
    testsupport::ResetLayers();
    close(Peer);
    close(Door);
    Peer = Door = -1;
  }
}

// A drain that waits for the bytes the kernel has not sent yet (the peer
// reads nothing for a while) leaves the socket's low-water mark as it was,
// and everything is sent once the peer has read it all.
TEST_F(LineTest, ADrainWaitsForTheUnsentBytesAndLeavesTheSocketAsItWas) {
  OpenTcp("fd", "cp437");
  int mark = 777;
  ASSERT_EQ(setsockopt(Door, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &mark, sizeof mark), 0);
  std::string bytes(60000, 'x');
  Send(bytes);
  EXPECT_EQ(FreshStatus(true) & LineAllSent, 0);
  EXPECT_TRUE(LineWaitOutput(5));
  EXPECT_EQ(SocketOption(Door, TCP_NOTSENT_LOWAT), mark);
  std::string got;
  for (int i = 0; i < 200 && (FreshStatus(true) & LineAllSent) == 0; ++i) {
    got += PeerRead(Peer, SIZE_MAX, 5);
    LineWaitOutput(5);
  }
  got += PeerRead(Peer, bytes.size() - got.size());
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(FreshStatus(true) & LineAllSent, LineAllSent);
  EXPECT_EQ(SocketOption(Door, TCP_NOTSENT_LOWAT), mark);
}

TEST_F(LineTest, DtrOffClosesTheSocketAndTheCarrierGoes) {
  OpenPair("fd");
  Send("bye");
  EXPECT_EQ(PeerRead(Peer, 3), "bye");
  LineSetDtr(false);
  char c;
  EXPECT_EQ(read(Peer, &c, 1), 0);  // end of file for the peer
  EXPECT_EQ(FreshStatus() & LineCarrier, 0);
  EXPECT_EQ(fcntl(Door, F_GETFD), -1);
  Door = -1;
  // Open again: still no carrier, nothing sent.
  LineClose();
  EXPECT_TRUE(LineOpen(0));
  EXPECT_EQ(FreshStatus() & LineCarrier, 0);
}

// What the door wrote before it lowers DTR reaches the caller, then the
// connection ends in order: on a socket pair, on TCP with input the door
// never read (which must not turn the close into a reset), and on a pty.
TEST_F(LineTest, DtrOffDeliversWhatWasWrittenThenHangsUp) {
  for (const char* kind : {"pair", "tcp", "pty"}) {
    int master = -1;
    if (std::string(kind) == "pair") {
      OpenPair("fd");
    } else if (std::string(kind) == "tcp") {
      OpenTcp("telnet-fd", "cp437");
      PeerWrite(Peer, "unread keys");
      usleep(50000);
    } else {
      int slave;
      ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      Peer = master;
      Door = slave;
      setenv("KESTRA_LINE", ("fd:" + std::to_string(slave)).c_str(), 1);
      ReloadHostSettings();
      ASSERT_TRUE(LineOpen(0));
    }
    LineSendBlock(reinterpret_cast<const std::uint8_t*>("BYE"), 3);  // still in the host buffer
    LineSetDtr(false);
    EXPECT_EQ(LineStatus() & LineCarrier, 0) << kind;
    EXPECT_EQ(fcntl(Door, F_GETFD), -1) << kind;
    Door = -1;
    std::string got;
    ssize_t n;
    char buf[256];
    while ((n = read(Peer, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(got, "BYE") << kind;
    // End of file, not a reset (a pty's master reports EIO once the other side is gone).
    if (master < 0) {
      EXPECT_EQ(n, 0) << kind << " " << std::strerror(errno);
      int error = 0;
      socklen_t len = sizeof error;
      getsockopt(Peer, SOL_SOCKET, SO_ERROR, &error, &len);
      EXPECT_EQ(error, 0) << kind << " " << std::strerror(error);
    }
    LineReset();
    close(Peer);
    Peer = -1;
  }
}

TEST_F(LineTest, CloseKeepsTheConnectionInheritableAndOpenTakesItBack) {
  OpenPair("telnet-fd");
  fcntl(Door, F_SETFD, FD_CLOEXEC);
  EXPECT_NE(fcntl(Door, F_GETFL) & O_NONBLOCK, 0);
  LineSendBlock(reinterpret_cast<const std::uint8_t*>("before\xff"), 7);
  LineClose();
  EXPECT_FALSE(LineIsOpen());
  // Sent before the release; the descriptor is as an external program needs it.
  EXPECT_EQ(PeerRead(Peer, 8), "before\xff\xff");
  EXPECT_EQ(fcntl(Door, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(Door, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(write(Door, "child", 5), 5);
  EXPECT_EQ(PeerRead(Peer, 5), "child");

  ASSERT_TRUE(LineOpen(0));
  EXPECT_EQ(FreshStatus() & LineCarrier, LineCarrier);
  Send("after");
  EXPECT_EQ(PeerRead(Peer, 5), "after");
  PeerWrite(Peer, "k\r\n");
  EXPECT_EQ(Received(2), "k\r");
}

TEST_F(LineTest, PurgeDropsWhatIsQueued) {
  OpenPair("telnet-fd");
  LineSendBlock(reinterpret_cast<const std::uint8_t*>("dropped"), 7);
  LinePurgeOutput();
  Send("kept");
  EXPECT_EQ(PeerRead(Peer, 4), "kept");
}

// With the kernel full the purge cuts the host buffer wherever the kernel
// stopped taking bytes; what the peer then reads must still be whole
// characters and whole telnet commands.
TEST_F(LineTest, PurgeWithAFullKernelQueueLeavesWholeCharactersAndCommands) {
  for (const char* charset : {"utf8", "cp437"}) {
    OpenTcp("telnet-fd", charset);
    // Box corners (three UTF-8 bytes each) or 0xFF (IAC IAC on the wire).
    const std::string unit = std::string(charset) == "utf8" ? "\xc9" : "\xff";
    const std::string wireUnit = std::string(charset) == "utf8" ? "\xe2\x95\x94" : "\xff\xff";
    std::string piece;
    for (int i = 0; i < 1001; ++i) piece += unit;
    // Until the kernel stops taking bytes and some wait in the host buffer:
    // what the kernel holds is the door's unsent queue and the peer's unread one.
    std::size_t produced = 0;
    for (int i = 0; i < 200; ++i) {
      LineSendBlock(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
      LineFlush();
      produced += piece.size() / unit.size() * wireUnit.size();
      usleep(5000);
      LineFlush();
      int unsent = 0, unread = 0;
      ioctl(Door, TIOCOUTQ, &unsent);
      ioctl(Peer, FIONREAD, &unread);
      if (produced > static_cast<std::size_t>(unsent + unread)) break;
    }
    LinePurgeOutput();
    Send("kept");
    std::string got;
    while (got.size() < 4 || got.substr(got.size() - 4) != "kept") {
      LineFlush();  // as every wait of the door does
      std::string more = PeerRead(Peer, SIZE_MAX, 500);
      if (more.empty()) break;
      got += more;
    }
    ASSERT_GE(got.size(), 4u) << charset;
    ASSERT_EQ(got.substr(got.size() - 4), "kept") << charset;
    std::size_t body = got.size() - 4;
    EXPECT_EQ(body % wireUnit.size(), 0u) << charset;
    bool whole = true;
    for (std::size_t i = 0; i + wireUnit.size() <= body; i += wireUnit.size())
      whole = whole && got.compare(i, wireUnit.size(), wireUnit) == 0;
    EXPECT_TRUE(whole) << charset;
    LineReset();
    close(Peer);
    close(Door);
    Peer = Door = -1;
  }
}

TEST_F(LineTest, HangupSignalMeansNoCarrier) {
  OpenPair("fd");
  EXPECT_EQ(FreshStatus() & LineCarrier, LineCarrier);
  NoteHangup();
  EXPECT_EQ(LineStatus() & LineCarrier, 0);
  Send("x");
  EXPECT_EQ(PeerRead(Peer, 1, 100), "");
}

// A peer that stops reading makes the sender wait in the kernel; its going
// away ends the wait. A spinning sender would make many thousands of writes.
TEST_F(LineTest, FullQueueWaitsWithTheCarrierWatched) {
  OpenPair("fd");
  int peer = Peer;
  std::thread closer([peer] {
    usleep(300000);
    shutdown(peer, SHUT_RDWR);
  });
  std::uint64_t before = LineWriteCalls();
  Send(std::string(8 << 20, 'x'));
  closer.join();
  EXPECT_EQ(FreshStatus() & LineCarrier, 0);
  EXPECT_LT(LineWriteCalls() - before, 1000u);
}

TEST_F(LineTest, PtyIsPutInRawModeAndGivenBack) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Peer = master;
  Door = slave;
  termios before{};
  tcgetattr(slave, &before);
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  setenv("KESTRA_LINE", ("fd:" + std::to_string(slave)).c_str(), 1);
  ReloadHostSettings();
  ASSERT_TRUE(LineOpen(0));
  termios raw{};
  tcgetattr(slave, &raw);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  // No output processing and no echo: the bytes arrive exactly.
  Send("a\nb\x03");
  EXPECT_EQ(PeerRead(master, 4), "a\nb\x03");
  PeerWrite(master, "\r\x03\x1a");
  EXPECT_EQ(Received(3), "\r\x03\x1a");
  EXPECT_EQ(PeerRead(master, SIZE_MAX, 100), "");
  LineClose();
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  ASSERT_TRUE(LineOpen(0));
  close(master);
  Peer = -1;
  EXPECT_EQ(FreshStatus() & LineCarrier, 0);  // EIO or end of file: the other side went
}

// A pty stands in for a serial device named by path: opened raw, speed and
// flow control kept, HUPCL cleared (also when given back); DTR off means no carrier.
TEST_F(LineTest, SerialDeviceByPath) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Peer = master;
  Door = slave;
  termios before{};
  tcgetattr(slave, &before);
  before.c_cflag |= HUPCL;
  before.c_iflag |= IXON;
  cfsetospeed(&before, B2400);
  cfsetispeed(&before, B2400);
  tcsetattr(slave, TCSANOW, &before);
  for (const char* prefix : {"serial:", ""}) {
    setenv("KESTRA_LINE", (std::string(prefix) + ttyname(slave)).c_str(), 1);
    ReloadHostSettings();
    ASSERT_TRUE(LineOpen(0)) << prefix;
    EXPECT_FALSE(LineIsStdio());
    termios raw{};
    tcgetattr(slave, &raw);
    EXPECT_EQ(raw.c_cflag & HUPCL, 0u);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_NE(raw.c_iflag & IXON, 0u);
    EXPECT_EQ(cfgetospeed(&raw), static_cast<speed_t>(B2400));
    Send("dial\xff\r");
    EXPECT_EQ(PeerRead(master, 6), "dial\xff\r");
    PeerWrite(master, "\r\n");
    EXPECT_EQ(Received(2), "\r\n");
    LineBreak(true);
    LineBreak(false);
    EXPECT_EQ(FreshStatus() & LineCarrier, LineCarrier);
    LineSetDtr(false);
    EXPECT_EQ(FreshStatus() & LineCarrier, 0);
    LineSetDtr(true);
    EXPECT_EQ(FreshStatus() & LineCarrier, LineCarrier);
    LineReset();
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_cflag & HUPCL, 0u);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
  }
}

TEST_F(LineTest, TelnetListenerAcceptsOneCallerAndOffersOptions) {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  close(probe);
  int port = ntohs(addr.sin_port);
  setenv("KESTRA_LINE", ("telnet::" + std::to_string(port)).c_str(), 1);
  setenv("KESTRA_ACCEPT_TIMEOUT", "20", 1);
  ReloadHostSettings();
  int client = -1;
  std::thread caller([&] {
    for (int i = 0; i < 200 && client < 0; ++i) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) client = s;
      else {
        close(s);
        usleep(20000);
      }
    }
  });
  bool opened = LineOpen(0);
  caller.join();
  ASSERT_TRUE(opened);
  ASSERT_GE(client, 0);
  Peer = client;
  EXPECT_EQ(PeerRead(client, 12), "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s);
  // Until the client agrees to binary a bare CR goes out as CR NUL.
  Send("a\rb\r\n");
  EXPECT_EQ(PeerRead(client, 6), "a\r\0b\r\n"s);
  PeerWrite(client, "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00hi\r\n"s);
  EXPECT_EQ(Received(3), "hi\r");
  Send("c\rd\xff");
  EXPECT_EQ(PeerRead(client, 5), "c\rd\xff\xff");
  // Nobody else can connect: the listener is closed.
  int second = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(connect(second, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(second);
}

// The door's offers on a line it negotiates itself: WILL ECHO, WILL SGA,
// WILL BINARY, DO BINARY (and DO TTYPE when the charset is auto).
const std::string Offers = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s;
const std::string AskType = "\xff\xfd\x18"s;
const std::string Agree = "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00"s;
const std::string Refuse = "\xff\xfe\x01\xff\xfe\x03\xff\xfe\x00\xff\xfc\x00"s;
const std::string TypeRequest = "\xff\xfa\x18\x01\xff\xf0"s;

// A client on the other end of a socket pair: reads the offers, waits, answers;
// when it is to tell its terminal type, it waits for the request and answers that too.
struct ScriptedClient {
  int DelayMs = 0;  // -1: never answers
  std::string Answer;
  std::string TypeName;  // empty: not asked, or no IS
  std::string OffersSeen;
  std::string RequestSeen;
};

void RunClient(int fd, ScriptedClient& c, std::size_t offerBytes) {
  c.OffersSeen = PeerRead(fd, offerBytes, 2000);
  if (c.DelayMs < 0) return;
  usleep(static_cast<useconds_t>(c.DelayMs) * 1000);
  PeerWrite(fd, c.Answer);
  if (c.TypeName.empty()) return;
  c.RequestSeen = PeerRead(fd, TypeRequest.size(), 2000);
  PeerWrite(fd, "\xff\xfa\x18\x00"s + c.TypeName + "\xff\xf0");
}

// The door as telnet server on a handed-over socket waits for the client's
// answers before its first byte: a bare CR once binary is agreed, CR NUL
// (NVT rules) when the client refuses or never answers.
TEST_F(LineTest, TelnetServerWaitsForTheAnswersBeforeTheFirstByte) {
  struct Case {
    const char* Name;
    int DelayMs;
    std::string Answer;
    std::string Sent;
  };
  const Case cases[] = {
      {"at once", 0, Agree, "a\rb\r\n"},
      {"late", 400, Agree, "a\rb\r\n"},
      {"refusing", 0, Refuse, "a\r\0b\r\n"s},
      {"never", -1, "", "a\r\0b\r\n"s},
  };
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Door = sv[0];
    Peer = sv[1];
    setenv("KESTRA_LINE", ("telnetd-fd:" + std::to_string(Door)).c_str(), 1);
    ReloadHostSettings();
    ScriptedClient client{c.DelayMs, c.Answer, "", "", ""};
    int peer = Peer;
    std::thread t([&] { RunClient(peer, client, Offers.size()); });
    bool opened = LineOpen(0);
    t.join();
    ASSERT_TRUE(opened) << c.Name;
    EXPECT_EQ(client.OffersSeen, Offers) << c.Name;
    Send("a\rb\r\n");
    EXPECT_EQ(PeerRead(Peer, c.Sent.size()), c.Sent) << c.Name;
    PeerWrite(Peer, "k\r\n");
    EXPECT_EQ(Received(2), "k\r") << c.Name;
    EXPECT_EQ(LineSettingFd(), Door) << c.Name;
    LineReset();
    close(Peer);
    close(Door);
    Peer = Door = -1;
  }
}

// KESTRA_LINE_CHARSET=auto: the client's terminal type chooses UTF-8 for
// ordinary terminal emulators and code page 437 for BBS terminals, for a
// client that does not tell, and on lines the door does not negotiate.
TEST_F(LineTest, AutoCharsetFollowsTheTerminalType) {
  struct Case {
    const char* Line;
    int DelayMs;
    std::string Answer;
    std::string TypeName;
    std::string Sent;
  };
  const std::string willType = "\xff\xfb\x18"s, wontType = "\xff\xfc\x18"s;
  const Case cases[] = {
      {"telnetd-fd", 0, Agree + willType, "XTERM-256COLOR", "╔"},
      {"telnetd-fd", 300, Agree + willType, "screen.xterm-256color", "╔"},
      {"telnetd-fd", 0, Agree + willType, "linux", "╔"},
      {"telnetd-fd", 0, Agree + willType, "VT100", "╔"},
      {"telnetd-fd", 0, Agree + willType, "ANSI-BBS", "\xc9"},
      {"telnetd-fd", 0, Agree + willType, "syncterm", "\xc9"},
      {"telnetd-fd", 0, Agree + wontType, "", "\xc9"},
      {"telnetd-fd", -1, "", "", "\xc9"},
      {"telnet-fd", -1, "", "", "\xc9"},  // the BBS negotiated: nothing to ask
      {"fd", -1, "", "", "\xc9"},
  };
  for (const Case& c : cases) {
    std::string label = std::string(c.Line) + " " + c.TypeName;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Door = sv[0];
    Peer = sv[1];
    setenv("KESTRA_LINE", (std::string(c.Line) + ":" + std::to_string(Door)).c_str(), 1);
    setenv("KESTRA_LINE_CHARSET", "auto", 1);
    ReloadHostSettings();
    bool negotiates = std::string(c.Line) == "telnetd-fd";
    ScriptedClient client{c.DelayMs, c.Answer, c.TypeName, "", ""};
    int peer = Peer;
    std::thread t([&] {
      if (negotiates) RunClient(peer, client, Offers.size() + AskType.size());
    });
    bool opened = LineOpen(0);
    t.join();
    ASSERT_TRUE(opened) << label;
    if (negotiates) { EXPECT_EQ(client.OffersSeen, Offers + AskType) << label; }
    if (!c.TypeName.empty()) { EXPECT_EQ(client.RequestSeen, TypeRequest) << label; }
    Send("\xc9");
    EXPECT_EQ(PeerRead(Peer, c.Sent.size()), c.Sent) << label;
    LineReset();
    close(Peer);
    close(Door);
    Peer = Door = -1;
  }
}

TEST(LineCodec, TerminalTypesThatTakeUtf8) {
  for (const char* name : {"xterm", "XTERM-256COLOR", "xterm-kitty", "linux", "screen", "screen.xterm-256color",
                           "tmux-256color", "rxvt-unicode-256color", "vt100", "VT102", "vt220", "putty", "st-256color"})
    EXPECT_TRUE(linecodec::TerminalTakesUtf8(name)) << name;
  for (const char* name :
       {"ansi", "ANSI-BBS", "syncterm", "pcansi", "avatar", "unknown", "", "xtermx", "vt52", "dumb", "stv"})
    EXPECT_FALSE(linecodec::TerminalTakesUtf8(name)) << name;
}

// A sub-negotiation longer than libtelnet collects, and a compressed stream
// the client starts without being offered one: none of their bytes are keys.
TEST_F(LineTest, TelnetProtocolErrorsTypeNothing) {
  OpenPair("telnet-fd");
  std::string huge = "\xff\xfa\x18"s + std::string(20480, 'Q') + "\xff\xff" + std::string(100, 'R') + "\xff\xf0";
  PeerWrite(Peer, "a" + huge + "b");
  EXPECT_EQ(Received(2), "ab");
  // The same split over many writes.
  PeerWrite(Peer, "c");
  for (std::size_t pos = 0; pos < huge.size(); pos += 1000) {
    PeerWrite(Peer, huge.substr(pos, 1000));
    EXPECT_EQ(Received(SIZE_MAX, 20), pos == 0 ? "c" : "");
  }
  PeerWrite(Peer, "d");
  EXPECT_EQ(Received(1), "d");

  // "evil keys\r", compressed and flushed as a compressing sender does, then
  // the same as a finished stream: inflated by libtelnet, but refused.
  const std::string start = "\xff\xfa\x56\xff\xf0"s;
  const std::string flushed = "\x78\x9c\x4a\x2d\xcb\xcc\x51\xc8\x4e\xad\x2c\xe6\x05\x00\x00\x00\xff\xff"s;
  const std::string finished = "\x78\x9c\x4b\x2d\xcb\xcc\x51\xc8\x4e\xad\x2c\xe6\x05\x00\x15\x27\x03\x9a"s;
  PeerWrite(Peer, "e" + start + flushed);
  EXPECT_EQ(Received(SIZE_MAX, 300), "e");
  LineReset();
  close(Peer);
  close(Door);
  Peer = Door = -1;
  OpenPair("telnet-fd");
  PeerWrite(Peer, "f" + start + finished);
  EXPECT_EQ(Received(SIZE_MAX, 300), "f");
  // After the end of the stream the client's bytes are plain again.
  PeerWrite(Peer, "g\r\n");
  EXPECT_EQ(Received(2), "g\r");
  EXPECT_EQ(FreshStatus() & LineCarrier, LineCarrier);
}

// A compressed stream that is no zlib stream can never end: libtelnet gives
// up inflating it, and nothing the client sends afterwards (in the same read
// or a later one, telnet commands included) is a key, while the call goes on.
TEST_F(LineTest, ABrokenCompressedStreamTypesNothingForTheRestOfTheCall) {
  const std::string start = "\xff\xfa\x56\xff\xf0"s;
  struct Case {
    const char* Name;
    std::string Stream;
  };
  const Case cases[] = {
      {"no zlib header", "not zlib"},
      {"broken after a good header", "\x78\x9c\xff\xff\xff\xff"s},
  };
  for (const Case& c : cases) {
    OpenPair("telnet-fd");
    PeerWrite(Peer, "a" + start + c.Stream);
    EXPECT_EQ(Received(SIZE_MAX, 200), "a") << c.Name;
    for (const std::string& later : {"\x1b"s, "\x1b[B\r\n"s, "\xff\xfd\x01"s + "x" + start + "y"}) {
      PeerWrite(Peer, later);
      EXPECT_EQ(Received(SIZE_MAX, 200), "") << c.Name;
    }
    EXPECT_EQ(PeerRead(Peer, SIZE_MAX, 50), "") << c.Name << ": no answer to a command after the stream";
    EXPECT_EQ(FreshStatus() & LineCarrier, LineCarrier) << c.Name;
    Send("still here");
    EXPECT_EQ(PeerRead(Peer, 10), "still here") << c.Name;
    LineReset();
    close(Peer);
    close(Door);
    Peer = Door = -1;
  }
}

TEST_F(LineTest, LinesThatCannotBeOpened) {
  const char* names[] = {
      "fd:987",           "fd:", "fd:x1", "telnet-fd:986", "/dev/kestra-no-such-device", "serial:/dev/null", "nonsense",
      "telnet:127.0.0.1:"};
  for (const char* name : names) {
    setenv("KESTRA_LINE", name, 1);
    ReloadHostSettings();
    EXPECT_FALSE(LineOpen(0)) << name;
    EXPECT_FALSE(LineIsOpen()) << name;
  }
  unsetenv("KESTRA_LINE");
  ReloadHostSettings();
  EXPECT_FALSE(LineUsesStdio());
  setenv("KESTRA_LINE", "stdio", 1);
  ReloadHostSettings();
  EXPECT_TRUE(LineUsesStdio());
}

// Whatever a caller sends, the door keeps its connection and its senses.
TEST_F(LineTest, ArbitraryInputNeverBreaksTheLine) {
  for (const char* charset : {"cp437", "utf8"}) {
    OpenPair("telnet-fd", charset);
    std::mt19937 rng(4);
    std::string noise;
    for (int i = 0; i < 200000; ++i) {
      int r = static_cast<int>(rng() % 16);
      // Plenty of IAC and command bytes, to reach every parser state; but no
      // COMPRESS2 (0x56): a client whose compressed stream breaks is heard no
      // more, as its own test shows.
      int b = r < 4 ? 0xFF : r < 8 ? 0xF0 + static_cast<int>(rng() % 16) : static_cast<int>(rng() % 256);
      noise.push_back(static_cast<char>(b == 0x56 ? 0x57 : b));
    }
    noise += "\xff";
    std::size_t pos = 0;
    std::uint64_t chunks = 0;
    while (pos < noise.size()) {
      std::size_t n = 1 + rng() % 5000;
      if (pos + n > noise.size()) n = noise.size() - pos;
      PeerWrite(Peer, noise.substr(pos, n));
      pos += n;
      Received(SIZE_MAX, 0);
      PeerRead(Peer, SIZE_MAX, 0);  // the door's answers
      ++chunks;
    }
    // Back in step after the end of any command; then a plain marker.
    PeerWrite(Peer,
              "\xff\xf0\xff\xf0"
              "MARK");
    std::string tail = Received(SIZE_MAX, 200);
    ASSERT_GE(tail.size(), 4u) << charset;
    EXPECT_EQ(tail.substr(tail.size() - 4), "MARK") << charset;
    EXPECT_EQ(FreshStatus() & LineCarrier, LineCarrier) << charset;
    PeerRead(Peer, SIZE_MAX, 50);
    Send("still here");
    std::string out = PeerRead(Peer, 10);
    ASSERT_GE(out.size(), 10u);
    EXPECT_EQ(out.substr(out.size() - 10), "still here");
    LineReset();
    close(Peer);
    close(Door);
    Peer = Door = -1;
  }
}

// The supervision a waiting transmit runs: counted; on its third run it ends
// the call's waits, as the watch does when the caller's time is up.
int SupervisionRuns = 0;
bool EndOnThirdRun() {
  if (++SupervisionRuns == 3) LineLimitWaits(0);
  return true;
}

TEST_F(LineTest, AWaitingTransmitRunsTheSupervisionAndAnEndingCallDropsTheRest) {
  OpenTcp("fd", "cp437");  // the peer reads nothing
  SupervisionRuns = 0;
  LineSetWaitProc(EndOnThirdRun);
  std::uint64_t before = LineWriteCalls();
  Send(std::string(8 << 20, 'x'));
  EXPECT_EQ(SupervisionRuns, 3);
  EXPECT_LT(LineWriteCalls() - before, 100u);
  // From now on nothing waits: more output is dropped, a drain gives up.
  Send(std::string(1 << 20, 'y'));
  EXPECT_FALSE(LineWaitOutput(100));
  EXPECT_EQ(SupervisionRuns, 3);
  EXPECT_EQ(FreshStatus() & LineCarrier, LineCarrier);
  std::string got = PeerRead(Peer);
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), std::size_t{8 << 20});
}

// Supervision that itself sends (a warning written in the middle of the
// wait), and says it could not do its work, as the watch does inside its
// minute loop.
int Depth = 0, DeepestRun = 0;
bool SendingSupervision() {
  ++SupervisionRuns;
  DeepestRun = std::max(DeepestRun, ++Depth);
  Send(std::string(1 << 20, 'w'));
  --Depth;
  return false;
}

// Its transmit does not run the supervision again, and gives up once the
// line has taken nothing for a while; so does the wait it ran in. Each gives
// up once for the whole block, also where the block goes out in stages.
TEST_F(LineTest, WaitsThatNoSupervisionServesGiveUpOnceTheLineTakesNothing) {
  for (const char* charset : {"cp437", "utf8"}) {
    OpenTcp("fd", charset);
    SupervisionRuns = Depth = DeepestRun = 0;
    LineSetWaitProc(SendingSupervision);
    std::uint64_t before = LineWriteCalls();
    Send(std::string(8 << 20, 'x'));
    EXPECT_EQ(SupervisionRuns, 1) << charset;
    EXPECT_EQ(DeepestRun, 1) << charset;
    EXPECT_LT(LineWriteCalls() - before, 200u) << charset;
    EXPECT_EQ(FreshStatus() & LineCarrier, LineCarrier) << charset;
    LineReset();
    close(Peer);
    close(Door);
    Peer = Door = -1;
  }
}

// A pty whose other side reads nothing: once the call is ending, neither the
// transmit nor the release waits past the limit, and the terminal is given back.
TEST_F(LineTest, AnEndingCallLetsGoOfATerminalThatTakesNothing) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  tcgetattr(slave, &before);
  setenv("KESTRA_LINE", ("fd:" + std::to_string(slave)).c_str(), 1);
  ASSERT_TRUE(LineOpen(0));
  LineLimitWaits(300);
  Send(std::string(4 << 20, 'x'));
  LineClose();
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  LineReset();
  close(slave);
  close(master);
}

struct KeepAliveOptions {
  int On, Idle, Interval;
  unsigned TimeoutMs;
  bool operator==(const KeepAliveOptions&) const = default;
};

KeepAliveOptions OptionsOf(int fd) {
  KeepAliveOptions o{};
  socklen_t n = sizeof(int);
  getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &o.On, &n);
  n = sizeof(int);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &o.Idle, &n);
  n = sizeof(int);
  getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &o.Interval, &n);
  n = sizeof(unsigned);
  getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &o.TimeoutMs, &n);
  return o;
}

// A TCP caller's socket gets keep-alive probes well inside the time-out, and
// an inherited one goes back to its owner (an external program, the BBS) as it came.
TEST_F(LineTest, TcpCallersGetTheDeadPeerWatchAndInheritedSocketsGetTheirOptionsBack) {
  int fresh = socket(AF_INET, SOCK_STREAM, 0);
  const KeepAliveOptions untouched = OptionsOf(fresh);
  close(fresh);
  ASSERT_EQ(untouched.On, 0);
  struct Case {
    const char* Setting;
    KeepAliveOptions Watched;
  } cases[] = {
      {nullptr, {1, 20, 10, 60000}},
      {"3", {1, 1, 1, 3000}},
      {"3600", {1, 1200, 600, 3600000}},
      {"0", untouched},
  };
  for (const Case& c : cases) {
    if (c.Setting) setenv("KESTRA_DEAD_PEER_TIMEOUT", c.Setting, 1);
    else unsetenv("KESTRA_DEAD_PEER_TIMEOUT");
    OpenTcp("telnet-fd", "cp437");
    EXPECT_EQ(OptionsOf(Door), c.Watched) << (c.Setting ? c.Setting : "unset");
    LineClose();
    EXPECT_EQ(OptionsOf(Door), untouched) << (c.Setting ? c.Setting : "unset");
    ASSERT_TRUE(LineOpen(0));
    EXPECT_EQ(OptionsOf(Door), c.Watched) << (c.Setting ? c.Setting : "unset");
    LineReset();
    close(Peer);
    close(Door);
    Peer = Door = -1;
  }
}

// A door on KESTRA_LINE=stdio (a pty as its standard input and output) dies
// of a fatal signal: the caller's terminal must come back as it was, cooked
// and blocking. Runs in a death-test child, which exits 0 if so.
[[noreturn]] void CrashGivesTheStdioTerminalBack(int how) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(2);
  termios before{};
  tcgetattr(slave, &before);
  int flagsBefore = fcntl(slave, F_GETFL);
  pid_t child = fork();
  if (child == 0) {
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    setenv("KESTRA_LINE", "stdio", 1);
    if (!LineOpen(0)) _exit(3);
    termios raw{};
    tcgetattr(STDIN_FILENO, &raw);
    if (raw.c_lflag & (ICANON | ECHO)) _exit(4);
    if (how == 0) abort();
    raise(how == 1 ? SIGSEGV : SIGBUS);
    _exit(5);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A sanitizer's report of the signal ends the child with an exit code of its own.
  if (WIFEXITED(status) && WEXITSTATUS(status) >= 2 && WEXITSTATUS(status) <= 5) _exit(10 + WEXITSTATUS(status));
  termios after{};
  tcgetattr(slave, &after);
  if (after.c_lflag != before.c_lflag || after.c_iflag != before.c_iflag || after.c_oflag != before.c_oflag) _exit(6);
  if (fcntl(slave, F_GETFL) != flagsBefore) _exit(7);
  _exit(0);
}

TEST(LineCrash, FatalSignalGivesTheStdioTerminalBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int how = 0; how < 3; ++how)
    EXPECT_EXIT(CrashGivesTheStdioTerminalBack(how), ::testing::ExitedWithCode(0), "") << how;
}

}  // namespace
