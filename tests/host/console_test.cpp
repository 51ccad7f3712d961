#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/host/console.h"
#include "runtime/host/console_keys.h"
#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"
#include "runtime/host/wait.h"

namespace {

// ---------------------------------------------------------------- glyphs

long DecodeUtf8(const char* s) {
  auto b = reinterpret_cast<const unsigned char*>(s);
  if (b[0] < 0x80) return b[0];
  if ((b[0] & 0xE0) == 0xC0) return ((b[0] & 0x1F) << 6) | (b[1] & 0x3F);
  return ((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F);
}

TEST(ConsoleGlyphs, ShowThePcPictures) {
  struct Case {
    std::uint8_t Byte;
    const char* Utf8;
  };
  const Case cases[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x03, "\u2665"}, {0x07, "\u2022"}, {0x0D, "\u266A"}, {0x10, "\u25BA"},
      {0x1B, "\u2190"}, {0x1F, "\u25BC"}, {0x20, " "},      {0x41, "A"},      {0x7E, "~"},      {0x7F, "\u2302"},
      {0x80, "\u00C7"}, {0x82, "\u00E9"}, {0x9E, "\u20A7"}, {0xB0, "\u2591"}, {0xB3, "\u2502"}, {0xC9, "\u2554"},
      {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xE3, "\u03C0"}, {0xF9, "\u2219"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ConsoleGlyph(c.Byte), c.Utf8) << "byte " << int(c.Byte);
}

TEST(ConsoleGlyphs, UpperHalfMapsBackAndOthersDoNot) {
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;
    EXPECT_EQ(ConsoleCp437FromUnicode(DecodeUtf8(ConsoleGlyph(static_cast<std::uint8_t>(b)))), b) << b;
  }
  EXPECT_EQ(ConsoleCp437FromUnicode(0x03B2), 0xE1);  // beta typed for the sharp s glyph
  EXPECT_EQ(ConsoleCp437FromUnicode(0x20AC), -1);    // euro sign
  EXPECT_EQ(ConsoleCp437FromUnicode(0x263A), -1);    // the pictures of control bytes are not typed
  EXPECT_EQ(ConsoleCp437FromUnicode(-5), -1);
}

// ---------------------------------------------------------------- key decoding

std::string TakeAll() {
  std::string keys;
  while (KeyDecoderHasKey()) keys.push_back(static_cast<char>(KeyDecoderTakeByte()));
  return keys;
}

// Pushes the pieces at time 0 and then lets the input go quiet.
std::string Decode(const std::vector<std::string>& pieces) {
  KeyDecoderReset("xterm-256color");
  std::string keys;
  for (const std::string& p : pieces) {
    EXPECT_EQ(KeyDecoderPush(p.data(), p.size(), 0), p.size());
    keys += TakeAll();
  }
  KeyDecoderPoll(KeyDecoderQuietMs);
  keys += TakeAll();
  EXPECT_EQ(KeyDecoderWaitMs(KeyDecoderQuietMs), -1);
  return keys;
}

std::string X(std::uint8_t code) { return std::string(1, '\0') + static_cast<char>(code); }

struct KeyCase {
  const char* Name;
  std::string Input;
  std::string Keys;
};

const std::vector<KeyCase>& KeyCases() {
  static const std::vector<KeyCase> cases = {
      {"up", "\x1b[A", X(0x48)},
      {"up, application mode", "\x1bOA", X(0x48)},
      {"down", "\x1b[B", X(0x50)},
      {"left", "\x1b[D", X(0x4B)},
      {"right", "\x1b[C", X(0x4D)},
      {"home", "\x1b[H", X(0x47)},
      {"home, vt form", "\x1b[1~", X(0x47)},
      {"end", "\x1b[F", X(0x4F)},
      {"end, vt form", "\x1b[4~", X(0x4F)},
      {"page up", "\x1b[5~", X(0x49)},
      {"page down", "\x1b[6~", X(0x51)},
      {"insert", "\x1b[2~", X(0x52)},
      {"delete", "\x1b[3~", X(0x53)},
      {"shift tab", "\x1b[Z", X(0x0F)},
      {"F1", "\x1bOP", X(0x3B)},
      {"F3", "\x1bOR", X(0x3D)},
      {"F5", "\x1b[15~", X(0x3F)},
      {"F10", "\x1b[21~", X(0x44)},
      {"ctrl F1", "\x1b[1;5P", X(0x5E)},
      {"ctrl F2", "\x1b[1;5Q", X(0x5F)},
      {"alt F1", "\x1b[1;3P", X(0x68)},
      {"alt F1 as ESC prefix", "\x1b\x1bOP", X(0x68)},
      {"alt F10", "\x1b[21;3~", X(0x71)},
      {"ctrl left", "\x1b[1;5D", X(0x73)},
      {"ctrl right", "\x1b[1;5C", X(0x74)},
      {"ctrl page up", "\x1b[5;5~", X(0x84)},
      {"ctrl page down", "\x1b[6;5~", X(0x76)},
      {"alt q", "\x1bq", X(0x10)},
      {"alt p", "\x1bp", X(0x19)},
      {"alt a",
       "\x1b"
       "a",
       X(0x1E)},
      {"alt h", "\x1bh", X(0x23)},
      {"alt l", "\x1bl", X(0x26)},
      {"alt z", "\x1bz", X(0x2C)},
      {"alt m", "\x1bm", X(0x32)},
      {"alt shift c",
       "\x1b"
       "C",
       X(0x2E)},
      {"meta bit h", "\xe8", X(0x23)},
      {"meta bit x", "\xf8", X(0x2D)},
      {"enter", "\r", "\r"},
      {"backspace", "\x08", "\x08"},
      {"DEL is backspace", "\x7f", "\x08"},
      {"tab", "\t", "\t"},
      {"ctrl a", "\x01", "\x01"},
      {"ctrl z", "\x1a", "\x1a"},
      {"ctrl space", std::string(1, '\0'), X(0x03)},
      {"escape alone", "\x1b", "\x1b"},
      {"escape twice", "\x1b\x1b", "\x1b\x1b"},
      {"half sequence", "\x1b[", X(0x1A)},
      {"typed e acute", "\xc3\xa9", "\x82"},
      {"typed box corner", "\xe2\x94\x8c", "\xda"},
      {"euro has no code", "\xe2\x82\xac", ""},
      {"unknown sequence dropped", "\x1b[99x", ""},
      {"sequence with intermediate bytes dropped", "\x1b[1)Qa", "a"},
      {"control byte inside a sequence is kept", "\x1b[1\x01A", "\x01A"},
      {"private bytes inside a sequence", "\x1b[>?\x1b\x15Qb", "Qb"},
      {"alt P is no string introducer", "\x1bPx", X(0x19) + "x"},
      {"alt ] is no string introducer", "\x1b]\xc3\x9cQ", X(0x1B) + "\x9a" + "Q"},
      {"a 7-bit string is Alt and the keys it spells", "\x1b]0;t\x07", X(0x1B) + "0;t\x07"},
      {"meta bit on tab", "\x89", X(0xA5)},
      {"meta bit on enter", "\x8d", X(0x1C)},
      {"meta bit on DEL", "\xff", X(0x0E)},
      {"meta bit on a digit", "\xb1", X(0x78)},
      // The meta bit makes one key: it never begins a sequence with what follows.
      {"meta bit on [ then A",
       "\xdb"
       "A",
       X(0x1A) + "A"},
      {"meta bit on O then P",
       "\xcf"
       "P",
       X(0x18) + "P"},
      {"a lone 8-bit CSI is the meta bit on Escape", "\x9b", "\x1b\x1b"},
      {"lead byte then a letter: the meta bit and the letter",
       "\xc3"
       "A",
       X(0x2E) + "A"},
      // libtermkey wraps a long parameter negative and crashes on it.
      {"parameter of 22 digits is dropped", "\x1b[2555555555555555555555u", ""},
      {"parameter of 19 digits is dropped", "\x1b[2555555555555555555uq", "q"},
      {"long parameter after the first", "\x1b[27;5;2555555555555555555555~q", "q"},
      {"long modifier", "\x1b[1;99999999Aq", "q"},
      {"parameter past the last code point", "\x1b[1114112uq", "q"},
      {"the last code point passes, as no key", "\x1b[1114111uq", "q"},
      {"eight parameters pass", "\x1b[1;1;1;1;1;1;1;1u", "\x01"},
      {"a ninth parameter is cut", "\x1b[1;1;1;1;1;1;1;1;1uq", "q"},
      {"colon is cut (read as one number with its neighbours)", "\x1b[1:5~q", "q"},
      // libtermkey reads a code point that is not there beside its tables.
      {"CSI u without its code point", "\x1b[;4uq", "q"},
      {"CSI u without any parameter", "\x1b[uq", "q"},
      {"CSI 27 ~ without its code", "\x1b[27;5~q", "q"},
      {"CSI 27 ~ with its code", "\x1b[27;5;97~", "\x01"},
      // libtermkey nests a level per ESC and loses its place in a long run.
      {"a long run of ESC is one Alt", std::string(141, '\x1b') + "[A", X(0x98)},
      {"three ESC and a letter are Alt and the letter",
       "\x1b\x1b\x1b"
       "a",
       X(0x1E)},
      {"keys in a row", "ab\x1b[Aq\x1b[6~Z", "ab" + X(0x48) + "q" + X(0x51) + "Z"},
  };
  return cases;
}

TEST(ConsoleKeys, DecodeToPcFormWholeBytewiseAndSplit) {
  for (const KeyCase& c : KeyCases()) {
    EXPECT_EQ(Decode({c.Input}), c.Keys) << c.Name << " (whole)";
    std::vector<std::string> bytes;
    for (char ch : c.Input) bytes.emplace_back(1, ch);
    EXPECT_EQ(Decode(bytes), c.Keys) << c.Name << " (byte by byte)";
    for (std::size_t at = 1; at < c.Input.size(); ++at)
      EXPECT_EQ(Decode({c.Input.substr(0, at), c.Input.substr(at)}), c.Keys) << c.Name << " (split at " << at << ")";
  }
}

TEST(ConsoleKeys, EscapeWaitsFiftyMillisecondsOfQuiet) {
  KeyDecoderReset("xterm-256color");
  KeyDecoderPush("\x1b", 1, 1000);
  KeyDecoderPoll(1049);
  EXPECT_FALSE(KeyDecoderHasKey());
  EXPECT_EQ(KeyDecoderWaitMs(1040), 10);
  KeyDecoderPoll(1050);
  EXPECT_EQ(TakeAll(), "\x1b");
  KeyDecoderPush("x", 1, 1060);
  EXPECT_EQ(TakeAll(), "x");
  // The rest of an escape sequence arriving within the wait makes it one key.
  KeyDecoderPush("\x1b[", 2, 2000);
  KeyDecoderPoll(2030);
  KeyDecoderPush("B", 1, 2040);
  EXPECT_EQ(TakeAll(), X(0x50));
  // A UTF-8 character split over two reads is not taken for the meta bit.
  KeyDecoderPush("\xc3", 1, 3000);
  KeyDecoderPoll(3030);
  EXPECT_FALSE(KeyDecoderHasKey());
  KeyDecoderPush("\xa9", 1, 3040);
  EXPECT_EQ(TakeAll(), "\x82");
  EXPECT_EQ(KeyDecoderWaitMs(3040), -1);
  // A bad sequence is swallowed up to its final byte, or up to a pause.
  KeyDecoderPush("\x1b[1)", 4, 4000);
  KeyDecoderPoll(4100);
  KeyDecoderPush("A", 1, 4200);
  EXPECT_EQ(TakeAll(), "A");
  // A sequence ended by the pause leaves plain keys; what follows is read afresh.
  KeyDecoderPush("\x1b[1;", 4, 5000);
  KeyDecoderPoll(5050);
  EXPECT_EQ(TakeAll(), X(0x1A) + "1;");
  KeyDecoderPush("&P", 2, 5100);
  EXPECT_EQ(TakeAll(), "&P");
}

TEST(ConsoleKeys, FullQueueHoldsInputBackAndLosesNothing) {
  KeyDecoderReset("xterm-256color");
  std::string lots(1000, 'k');
  std::size_t taken = 0;
  std::string keys;
  int rounds = 0;
  while (taken < lots.size() && ++rounds < 1000) {
    taken += KeyDecoderPush(lots.data() + taken, lots.size() - taken, 0);
    EXPECT_EQ(KeyDecoderRoom() == 0 || taken == lots.size(), true);
    for (int i = 0; i < 50 && KeyDecoderHasKey(); ++i) keys.push_back(static_cast<char>(KeyDecoderTakeByte()));
    KeyDecoderPoll(0);
  }
  // Taking keys makes room: each poll decodes the next batch.
  for (int i = 0; i < 100; ++i) {
    KeyDecoderPoll(100);
    if (!KeyDecoderHasKey()) break;
    keys += TakeAll();
  }
  EXPECT_EQ(keys, lots);
}

TEST(ConsoleKeys, RandomFloodNeverBreaksTheKeyForm) {
  std::mt19937 rng(1234);
  KeyDecoderReset("xterm-256color");
  std::int64_t now = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string chunk(rng() % 40, '\0');
    for (char& ch : chunk) ch = static_cast<char>(rng() % 4 == 0 ? 0x1b : rng());
    now += rng() % 70;
    std::size_t done = 0;
    for (int tries = 0; done < chunk.size(); ++tries) {
      ASSERT_LT(tries, 100) << "input no longer taken";
      done += KeyDecoderPush(chunk.data() + done, chunk.size() - done, now);
      while (KeyDecoderHasKey()) {
        if (KeyDecoderTakeByte() == 0) {
          ASSERT_TRUE(KeyDecoderHasKey()) << "extended key without its code";
          KeyDecoderTakeByte();
        }
      }
    }
  }
  KeyDecoderPoll(now + 1000);
  TakeAll();
  EXPECT_EQ(KeyDecoderWaitMs(now + 1000), -1);  // nothing left half-decoded
  KeyDecoderPush("\x1b[B", 3, now + 2000);
  EXPECT_EQ(TakeAll(), X(0x50));
}

// What no key is: reports the console never asks for, 8-bit controls, strings
// and sequences cut off by others. Each is dropped whole (or, where noted,
// leaves the keys that were typed), and the keys after it still decode.
TEST(ConsoleKeys, HostileInputIsDroppedWholeAndKeysAfterItDecode) {
  const KeyCase cases[] = {
      // Once crashed libtermkey; the other made it hand back a key of no symbol. In
      // both, CSI n M made it read the bytes after as a mouse report.
      {"crash: 8-bit CSI, mouse, UTF-8 and meta bytes", "\x9b\x1b[5M\xf2\xc5\x9b\xab\xc5", X(0x13) + X(0x83) + X(0x12)},
      {"crash: mouse report and a 4-byte character", "o\x1b[6M\xf2\xbb\x9b\x9b;u", "o;u"},
      {"8-bit CSI",
       "\x9b"
       "A",
       ""},
      {"8-bit CSI with parameters",
       "\x9b"
       "1;5A",
       ""},
      {"8-bit CSI with intermediate bytes", "\x9b)Q", ""},
      {"8-bit CSI cut off by ESC",
       "\x9b"
       "1\x1b[5M",
       ""},
      {"8-bit SS3", "\x8fP", ""},
      {"ESC cut off by an 8-bit CSI",
       "\x1b\x9b"
       "A",
       ""},
      {"CSI in UTF-8", "\xc2\x9b", ""},
      {"C1 control in UTF-8", "\xc2\x85", ""},
      {"X10 mouse report", "\x1b[M !!", ""},
      {"X10 mouse report, far coordinates", "\x1b[M\xe2\xe2\xe2", ""},
      {"X10 mouse report, 8-bit", "\x9bM !!", ""},
      {"SGR mouse press", "\x1b[<0;10;5M", ""},
      {"SGR mouse release", "\x1b[<0;10;5m", ""},
      {"urxvt mouse report", "\x1b[32;10;5M", ""},
      {"CSI n M", "\x1b[5M", ""},
      {"device attributes report", "\x1b[?1;2c", ""},
      {"focus report", "\x1b[I", ""},
      {"bracketed paste mark", "\x1b[200~", ""},
      {"CSI cut off by ESC", "\x1b[1;5", ""},
      {"SGR mouse cut off by ESC", "\x1b[<0;1", ""},
      {"CSI cut off by a character", "\x1b[1\xc3\xa9", "\x82"},
      {"overlong parameter", "\x1b[" + std::string(30, '9') + "A", ""},
      {"too many parameters", "\x1b[" + std::string(40, ';') + "A", ""},
      {"overlong intermediate run", "\x1b[" + std::string(300, ' ') + "A", ""},
      {"8-bit DCS string",
       "\x90"
       "1$r0m\x9c",
       ""},
      {"8-bit OSC string ended by BEL",
       "\x9d"
       "0;title\x07",
       ""},
      {"8-bit OSC string ended by ESC \\",
       "\x9d"
       "0;title\x1b\\",
       ""},
      {"8-bit APC string", "\x9fxyz\x9c", ""},
      {"Alt with a character the PC has no key for", "\x1b\x1b\xc3\xa9", ""},
  };
  for (const KeyCase& c : cases) {
    std::string input = c.Input + "\x1b[Aq";
    std::string keys = c.Keys + X(0x48) + "q";
    EXPECT_EQ(Decode({input}), keys) << c.Name << " (whole)";
    std::vector<std::string> bytes;
    for (char ch : input) bytes.emplace_back(1, ch);
    EXPECT_EQ(Decode(bytes), keys) << c.Name << " (byte by byte)";
    for (std::size_t at = 1; at < input.size(); ++at)
      EXPECT_EQ(Decode({input.substr(0, at), input.substr(at)}), keys) << c.Name << " (split at " << at << ")";
  }
}

// The key tables of other terminals reach libtermkey whole as well.
TEST(ConsoleKeys, OtherTerminalsKeysStillDecode) {
  struct TermCase {
    const char* Term;
    const char* Input;
    std::string Keys;
  } cases[] = {
      {"linux", "\x1b[[A", X(0x3B)}, {"linux", "\x1b[[E", X(0x3F)},  {"rxvt", "\x1b[c", X(0x4D)},
      {"rxvt", "\x1b[23^", X(0x66)}, {"vt100", "\x1bOt", X(0x3F)},   {"vt220", "\x1b\x08", X(0x0E)},
      {"ansi", "\x1b[L", X(0x52)},   {"screen", "\x1b[1~", X(0x47)}, {"no-such-terminal", "\x1bOA", X(0x48)},
  };
  for (const TermCase& c : cases) {
    KeyDecoderReset(c.Term);
    KeyDecoderPush(c.Input, std::strlen(c.Input), 0);
    KeyDecoderPoll(KeyDecoderQuietMs);
    EXPECT_EQ(TakeAll(), c.Keys) << c.Term << " " << c.Input + 1;
  }
}

// A pause between two reads ends what the first left unfinished, whether or
// not anyone polled in between: the second read is no part of it.
TEST(ConsoleKeys, PauseBetweenReadsEndsWhatCameBefore) {
  const KeyCase cases[] = {
      {"escape", "\x1b", "\x1b"},
      {"half sequence", "\x1b[1;", X(0x1A) + "1;"},
      {"ESC O", "\x1bO", X(0x18)},
      {"lead byte", "\xe8", X(0x23)},
      {"8-bit CSI", "\x9b", "\x1b\x1b"},
      {"bad sequence", "\x1b[1)", ""},
      {"8-bit string",
       "\x9d"
       "0;t",
       ""},
  };
  for (const KeyCase& c : cases) {
    KeyDecoderReset("xterm-256color");
    KeyDecoderPush(c.Input.data(), c.Input.size(), 1000);
    KeyDecoderPush("x", 1, 1000 + KeyDecoderQuietMs);
    EXPECT_EQ(TakeAll(), c.Keys + "x") << c.Name;
    EXPECT_EQ(KeyDecoderWaitMs(1000 + KeyDecoderQuietMs), -1) << c.Name;
  }
}

// ---------------------------------------------------------------- a real terminal

constexpr char Enter[] = "\x1b[?1049h\x1b[?7l\x1b[?25h\x1b[0m\x1b[2J";
constexpr char Leave[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// A pseudo-terminal standing in for the sysop's: the console opens its slave
// by name, the test reads what the console draws from the master.
class ConsolePty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    ASSERT_EQ(tcgetattr(Slave, &Original), 0);
    setenv("KESTRA_CONSOLE", ttyname(Slave), 1);
    ReloadHostSettings();
    setenv("TERM", "xterm-256color", 1);
    ScreenReset();
    ConsoleInit();
  }
  void TearDown() override {
    ConsoleRestore();
    setenv("KESTRA_CONSOLE", "none", 1);
    ReloadHostSettings();
    ConsoleInit();
    close(Slave);
    close(Master);
    ScreenReset();
  }
  // Everything the console wrote so far.
  std::string Drawn() {
    std::string got;
    char buf[8192];
    for (;;) {
      pollfd p{Master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) break;
      ssize_t n = read(Master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  void Type(const std::string& bytes) { ASSERT_EQ(write(Master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Next key within a generous time, or "timeout".
  std::string NextKey() {
    for (int i = 0; i < 200; ++i) {
      if (ConsoleKeyPressed()) {
        std::uint8_t b = ConsoleReadKey();
        if (b != 0) return std::string(1, static_cast<char>(b));
        return X(ConsoleReadKey());
      }
      // Waits as the door's idle wait does, telling the console what its poll saw.
      int fd = ConsoleInputFd();
      pollfd p{fd, POLLIN, 0};
      poll(&p, fd >= 0 ? 1 : 0, 20);
      if (fd >= 0) ConsoleInputPolled(p.revents != 0);
    }
    return "timeout";
  }
  bool SameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
           std::string(reinterpret_cast<const char*>(a.c_cc), NCCS) ==
               std::string(reinterpret_cast<const char*>(b.c_cc), NCCS);
  }
  // The whole screen drawn from an unknown state: every row from its first column.
  static std::string FullFrame(int hiRow, int hiColumn, const std::string& hiText, const char* hiAttrOn,
                               const char* hiAttrOff) {
    std::string s;
    for (int r = 1; r <= 25; ++r) {
      s += "\x1b[" + std::to_string(r) + ";1H";
      if (r == 1) s += "\x1b[0;37;40m";
      if (r == hiRow) {
        s += std::string(hiColumn - 1, ' ') + hiAttrOn + hiText + hiAttrOff +
             std::string(80 - (hiColumn - 1) - hiText.size(), ' ');
      } else {
        s += std::string(80, ' ');
      }
    }
    return s;
  }
  int Master = -1, Slave = -1;
  termios Original{};
};

TEST_F(ConsolePty, FirstRefreshTakesTheTerminalAndDrawsEverything) {
  ScreenSetAttr(0x1E);
  ScreenGotoXY(3, 2);
  ScreenWrite("Hi");
  ConsoleRefresh();
  EXPECT_EQ(Drawn(), Enter + FullFrame(2, 3, "Hi", "\x1b[93;44m", "\x1b[37;40m") + "\x1b[2;5H");
  termios now{};
  tcgetattr(Slave, &now);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(now.c_oflag & OPOST, 0u);
}

TEST_F(ConsolePty, LaterRefreshesSendOnlyTheDifference) {
  ConsoleRefresh();
  Drawn();
  struct Step {
    const char* Name;
    void (*Change)();
    std::string Expected;
  };
  const Step steps[] = {
      {"nothing changed", [] {}, ""},
      // The cursor was left at 1,1, so the first cell needs no move.
      {"control glyph then last cell blinking bright red",
       [] {
         ScreenPutCell(0, 0, 0x01, 0x07);
         ScreenPutCell(1, 0, 'x', 0x07);
         ScreenPutCell(79, 24, 0xDB, 0x8C);
       },
       "\u263A\x1b[1;2Hx\x1b[25;80H\x1b[91;5m\u2588\x1b[1;1H"},
      {"blink off alone", [] { ScreenPutCell(79, 24, 0xDB, 0x0C); }, "\x1b[25;80H\x1b[25m\u2588\x1b[1;1H"},
      {"cursor only", [] { ScreenGotoXY(40, 12); }, "\x1b[12;40H"},
      {"two runs on one row, background change",
       [] {
         ScreenPutCell(9, 4, 'A', 0x4F);
         ScreenPutCell(10, 4, 'B', 0x4F);
         ScreenPutCell(20, 4, 0x00, 0x07);  // 0x00 shows as a blank; same cell as before
         ScreenPutCell(30, 4, 'C', 0x07);
       },
       "\x1b[5;10H\x1b[97;41mAB\x1b[5;31H\x1b[37;40mC\x1b[12;40H"},
      {"a written back cell equal to the shadow", [] { ScreenPutCell(30, 4, 'C', 0x07); }, ""},
  };
  for (const Step& s : steps) {
    s.Change();
    ConsoleRefresh();
    EXPECT_EQ(Drawn(), s.Expected) << s.Name;
  }
}

TEST_F(ConsolePty, BellGoesOutWithTheRefresh) {
  ConsoleRefresh();
  Drawn();
  ConsoleBell();
  ConsoleRefresh();
  EXPECT_EQ(Drawn(), "\x07");
  ScreenPutCell(0, 0, 'z', 0x07);
  ConsoleBell();
  ConsoleRefresh();
  EXPECT_EQ(Drawn(), "z\x1b[1;1H\x07");
}

// The console is the screen's viewer once chosen: a BEL written to the screen
// rings the terminal's bell, and ScreenShow draws what the screen holds.
TEST_F(ConsolePty, TheScreensBellAndShowReachTheConsole) {
  ConsoleRefresh();
  Drawn();
  ScreenWrite("\a");
  ConsoleRefresh();
  EXPECT_EQ(Drawn(), "\x07");
  ScreenPutCell(0, 0, 'z', 0x07);
  ScreenShow();
  EXPECT_EQ(Drawn(), "z\x1b[1;1H");
}

TEST_F(ConsolePty, SuspendGivesTheTerminalBackAndResumeRedraws) {
  ConsoleRefresh();
  Drawn();
  ConsoleSuspend();
  EXPECT_EQ(Drawn(), Leave);
  termios now{};
  tcgetattr(Slave, &now);
  EXPECT_TRUE(SameMode(now, Original));
  EXPECT_EQ(ConsoleInputFd(), -1);
  ScreenPutCell(0, 0, 'q', 0x07);
  ConsoleRefresh();
  EXPECT_EQ(Drawn(), "");  // nothing drawn over the external program
  ConsoleResume();
  std::string frame = FullFrame(0, 1, "", "", "");
  frame.replace(frame.find("\x1b[0;37;40m") + 10, 1, "q");
  EXPECT_EQ(Drawn(), Enter + frame + "\x1b[1;1H");
  tcgetattr(Slave, &now);
  EXPECT_EQ(now.c_lflag & ICANON, 0u);
  ConsoleRestore();
  EXPECT_EQ(Drawn(), Leave);
  tcgetattr(Slave, &now);
  EXPECT_TRUE(SameMode(now, Original));
  ConsoleRestore();  // a second give-back (exit procedure, then clean-up) sends nothing
  EXPECT_EQ(Drawn(), "");
}

TEST_F(ConsolePty, ResizedTerminalIsClearedAndRedrawn) {
  ConsoleRefresh();
  Drawn();
  raise(SIGWINCH);
  ConsoleRefresh();
  EXPECT_EQ(Drawn(), "\x1b[0m\x1b[2J" + FullFrame(0, 1, "", "", "") + "\x1b[1;1H");
}

TEST_F(ConsolePty, KeysFromTheTerminal) {
  EXPECT_TRUE(ConsolePresent());
  Type("\x1b[A");
  EXPECT_EQ(NextKey(), X(0x48));
  Type("\x1b");
  EXPECT_EQ(NextKey(), "\x1b");
  Type("\x1bOR\x7f\xc3\xa9");
  EXPECT_EQ(NextKey(), X(0x3D));
  EXPECT_EQ(NextKey(), "\x08");
  EXPECT_EQ(NextKey(), "\x82");
  // ConsoleReadKey waits for the key itself.
  Type("\x1b[5;5~");
  EXPECT_EQ(ConsoleReadKey(), 0);
  EXPECT_EQ(ConsoleReadKey(), 0x84);
}

// Key polls come once per output byte: the terminal is read at once after a
// wait that saw input, otherwise only now and then, and a lone ESC still
// ends after its quiet time with no input to wake anyone.
TEST_F(ConsolePty, KeyPollsReadTheTerminalAfterAWaitSawInputOrNowAndThen) {
  ConsoleRefresh();
  Drawn();
  ConsoleInputPolled(false);
  Type("x");
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(ConsoleKeyPressed()) << i;
  WaitForInput(2000);  // returns at once: the terminal has input
  EXPECT_TRUE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), 'x');

  ConsoleInputPolled(false);
  Type("y");
  bool seen = false;
  for (int i = 0; i < 2000 && !seen; ++i) {
    seen = ConsoleKeyPressed();
    if (!seen) usleep(500);
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(ConsoleReadKey(), 'y');

  Type("\x1b");
  ConsoleInputPolled(true);
  EXPECT_FALSE(ConsoleKeyPressed());  // the start of a sequence, perhaps
  usleep((KeyDecoderQuietMs + 20) * 1000);
  ConsoleInputPolled(false);
  EXPECT_TRUE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), 27);
}

// A hotkey's question to the sysop waits in ConsoleReadKey: what the caller
// was sent before must reach the line first, not wait for the sysop's answer.
TEST_F(ConsolePty, WaitingForTheSysopSendsTheCallersOutputFirst) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  setenv("KESTRA_LINE", ("fd:" + std::to_string(sv[0])).c_str(), 1);
  ReloadHostSettings();
  ASSERT_TRUE(LineOpen(0));
  LineSendBlock(reinterpret_cast<const std::uint8_t*>("time added"), 10);
  std::string callerSaw;
  std::thread sysop([&] {
    char buf[64];
    pollfd p{sv[1], POLLIN, 0};
    if (poll(&p, 1, 3000) > 0) {
      ssize_t n = read(sv[1], buf, sizeof buf);
      if (n > 0) callerSaw.assign(buf, static_cast<std::size_t>(n));
    }
    Type("y");
  });
  EXPECT_EQ(ConsoleReadKey(), 'y');
  sysop.join();
  EXPECT_EQ(callerSaw, "time added");
  LineReset();
  unsetenv("KESTRA_LINE");
  ReloadHostSettings();
  close(sv[0]);
  close(sv[1]);
}

// ESC [ 2555555555555555555555 u and its shorter kin once crashed the
// console's decoder: the keys after them still come.
TEST_F(ConsolePty, OverlongParametersEndNothing) {
  for (int digits = 19; digits <= 22; ++digits) {
    Type("\x1b[2" + std::string(static_cast<std::size_t>(digits - 1), '5') + "u");
    Type("\x1b[B");
    EXPECT_EQ(NextKey(), X(0x50)) << digits;
  }
  EXPECT_TRUE(ConsolePresent());
}

TEST_F(ConsolePty, RandomBytesFromTheTerminalNeverStickOrCrash) {
  std::mt19937 rng(99);
  // Takes every key until the terminal has been quiet for a while.
  auto drain = [] {
    for (int i = 0; i < 500; ++i) {
      while (ConsoleKeyPressed())
        if (ConsoleReadKey() == 0) ConsoleReadKey();
      int fd = ConsoleInputFd();
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, fd >= 0 ? 1 : 0, 80) == 0) {
        while (ConsoleKeyPressed()) ConsoleReadKey();  // what the quiet ended
        return;
      }
    }
  };
  for (int round = 0; round < 40; ++round) {
    std::string chunk(200, '\0');
    for (char& ch : chunk) ch = static_cast<char>(rng() % 3 == 0 ? 0x1b : rng());
    Type(chunk);
    drain();
  }
  Type("\x1b[B");
  EXPECT_EQ(NextKey(), X(0x50));
  EXPECT_TRUE(ConsolePresent());
}

TEST_F(ConsolePty, HangUpOfTheTerminalEndsTheKeyboard) {
  ConsoleRefresh();
  Drawn();
  close(Master);
  close(Slave);
  Master = Slave = -1;
  EXPECT_FALSE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), 27);
  EXPECT_EQ(ConsoleInputFd(), -1);
  EXPECT_FALSE(ConsolePresent());
  ScreenPutCell(0, 0, 'x', 0x07);
  ConsoleRefresh();  // drawing on a terminal that is gone does nothing
}

// ---------------------------------------------------------------- no console

TEST(ConsoleNone, NoKeysAndNoWaiting) {
  setenv("KESTRA_CONSOLE", "none", 1);
  ReloadHostSettings();
  ConsoleInit();
  EXPECT_FALSE(ConsolePresent());
  EXPECT_FALSE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), 27);
  EXPECT_EQ(ConsoleInputFd(), -1);
  ConsoleRefresh();
  ConsoleBell();
  ConsoleSuspend();
  ConsoleResume();
}

std::string CaptureStderr(void (*emit)()) {
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  int saved = dup(STDERR_FILENO);
  dup2(pipeFds[1], STDERR_FILENO);
  emit();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(pipeFds[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  return got;
}

TEST(ConsoleNone, SysopTextGoesToStandardErrorAsUtf8Lines) {
  setenv("KESTRA_CONSOLE", "none", 1);
  ReloadHostSettings();
  ConsoleInit();
  std::string got = CaptureStderr([] {
    const char text[] = "Caf\x82 \xcd\xcd\x07\r\nSecond\r";
    ConsoleEchoToStderr(text, sizeof text - 1);
    ConsoleEchoToStderr("\nThird\n", 7);  // the LF of a CR LF split over two writes
  });
  EXPECT_EQ(got, "Caf\u00e9 \u2550\u2550\nSecond\nThird\n");
}

TEST(ConsoleNone, AlertBellsGoToStandardErrorAsTheyAre) {
  setenv("KESTRA_CONSOLE", "none", 1);
  ReloadHostSettings();
  ConsoleInit();
  std::string got = CaptureStderr([] {
    ConsoleEchoToStderr("Alert\r\n\a\a\a", 10);
    ConsoleBellsToStderr(3);
  });
  EXPECT_EQ(got, "Alert\n\a\a\a");
}

// Under inetd the caller's connection is standard error too: the sysop's
// texts must not reach the caller, before the line is open or after.
TEST(ConsoleNone, NothingForTheSysopGoesToTheCallersSocket) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int saved = dup(STDERR_FILENO);
  dup2(sv[0], STDERR_FILENO);
  setenv("KESTRA_CONSOLE", "none", 1);
  setenv("KESTRA_LINE", ("telnet-fd:" + std::to_string(sv[0])).c_str(), 1);
  ReloadHostSettings();
  ConsoleInit();
  ConsoleEchoToStderr("for the sysop\r\n", 15);
  ConsoleBellsToStderr(3);
  bool opened = LineOpen(0);
  ConsoleEchoToStderr("for the sysop\r\n", 15);
  LineReset();
  dup2(saved, STDERR_FILENO);
  close(saved);
  unsetenv("KESTRA_LINE");
  ReloadHostSettings();
  EXPECT_TRUE(opened);
  pollfd p{sv[1], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 100), 0);
  close(sv[0]);
  close(sv[1]);
}

TEST(ConsoleNone, NamedTerminalThatDoesNotOpenIsReported) {
  setenv("KESTRA_CONSOLE", "/nonexistent/tty9", 1);
  ReloadHostSettings();
  std::string got = CaptureStderr([] { ConsoleInit(); });
  EXPECT_EQ(got, "Console /nonexistent/tty9: No such file or directory\n");
  EXPECT_FALSE(ConsolePresent());
  setenv("KESTRA_CONSOLE", "none", 1);
  ReloadHostSettings();
  ConsoleInit();
}

// Run in a child: a session of its own, without / with a controlling terminal.
[[noreturn]] void AutoWithoutTerminal() {
  setsid();
  setenv("KESTRA_CONSOLE", "auto", 1);
  ReloadHostSettings();
  ConsoleInit();
  _exit(ConsolePresent() ? 1 : 0);
}

[[noreturn]] void AutoWithTerminal() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(2);
  setsid();
  if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(3);
  unsetenv("KESTRA_CONSOLE");
  ReloadHostSettings();
  ConsoleInit();
  if (!ConsolePresent()) _exit(4);
  ScreenReset();
  ConsoleRefresh();
  char buf[64];
  pollfd p{master, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0 || read(master, buf, sizeof buf) < 8) _exit(5);
  _exit(std::string(buf, 8) == std::string(Enter, 8) ? 0 : 6);
}

// A child takes a terminal and crashes; the terminal must come back cooked
// and on its main screen. Runs in a death-test child, which exits 0 if so.
[[noreturn]] void CrashGivesTheTerminalBack() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(2);
  termios before{};
  tcgetattr(slave, &before);
  pid_t child = fork();
  if (child == 0) {
    setenv("KESTRA_CONSOLE", ttyname(slave), 1);
    ReloadHostSettings();
    ConsoleInit();
    ScreenReset();
    ConsoleRefresh();
    abort();
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFSIGNALED(status)) _exit(3);
  termios after{};
  tcgetattr(slave, &after);
  if ((after.c_lflag & (ICANON | ECHO)) != (before.c_lflag & (ICANON | ECHO))) _exit(4);
  std::string out;
  char buf[8192];
  fcntl(master, F_SETFL, O_NONBLOCK);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  std::string leave = Leave;
  _exit(out.size() >= leave.size() && out.compare(out.size() - leave.size(), leave.size(), leave) == 0 ? 0 : 5);
}

TEST(ConsoleCrash, AbortGivesTheTerminalBack) {
  EXPECT_EXIT(CrashGivesTheTerminalBack(), ::testing::ExitedWithCode(0), "");
}

TEST(ConsoleAuto, NoControllingTerminalMeansNoConsole) {
  EXPECT_EXIT(AutoWithoutTerminal(), ::testing::ExitedWithCode(0), "");
}

TEST(ConsoleAuto, ControllingTerminalIsTheConsole) {
  EXPECT_EXIT(AutoWithTerminal(), ::testing::ExitedWithCode(0), "");
}

// The BBS runs on the caller's terminal (a serial tty or a pty standing in
// for one) and that is also the controlling terminal: auto must not draw the
// sysop's screen onto the caller's line, and sysop text must not go to a
// standard error that is the caller's terminal either. `how` names the line:
// 0 serial:<path>, 1 fd:N, 2 unset while the console is chosen, opened later.
[[noreturn]] void AutoOnTheCallersTerminal(int how) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(2);
  setsid();
  if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(3);
  dup2(slave, STDERR_FILENO);
  unsetenv("KESTRA_CONSOLE");
  ReloadHostSettings();
  std::string serial = std::string("serial:") + ttyname(slave);
  std::string fd = "fd:" + std::to_string(slave);
  if (how == 0) setenv("KESTRA_LINE", serial.c_str(), 1);
  else if (how == 1) setenv("KESTRA_LINE", fd.c_str(), 1);
  else unsetenv("KESTRA_LINE");
  ReloadHostSettings();
  ConsoleInit();
  if (how == 2) {
    // Only the opened line can tell (the drop file's port names the device).
    if (!ConsolePresent()) _exit(4);
    setenv("KESTRA_LINE", serial.c_str(), 1);
    ReloadHostSettings();
  }
  if (!LineOpen(0)) _exit(5);
  ScreenReset();
  ConsoleRefresh();
  if (ConsolePresent()) _exit(6);
  ConsoleEchoToStderr("for the sysop\r\n", 15);
  LineSendBlock(reinterpret_cast<const std::uint8_t*>("caller"), 6);
  LineFlush();
  std::string seen;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 300) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  _exit(seen == "caller" ? 0 : 7);
}

TEST(ConsoleAuto, CallersTerminalIsNeverTheConsole) {
  for (int how = 0; how < 3; ++how) EXPECT_EXIT(AutoOnTheCallersTerminal(how), ::testing::ExitedWithCode(0), "") << how;
}

}  // namespace
