// A door on the in-memory test line for the code filter and display tests:
// output device installed, a known caller's record, the test clock, keys fed
// from the caller's side, and temporary fixture directories. The terminal
// layer's tests use it with the terminal layer alone; the tests that need the
// caller's language texts, a program or the watch as well use it where those
// layers are linked (tests/session, tests/supervision).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/records/bbsconfig.h"
#include "runtime/records/exitinfo.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/interp.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "support/scratchdir.h"
#include "support/startdoor.h"
#include "support/termtest.h"
#include "support/testclock.h"

namespace codestest {

using Term = testsupport::Terminal;

using termtest::QuietKeyboard;

using termtest::Printable;

class TempDir {
 public:
  TempDir() : Path(testsupport::MakeScratchDir("kestra-codes")) {}
  ~TempDir() { testsupport::RemoveScratchDir(Path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Sub(const std::string& name) const {
    std::string p = Path + "/" + name;
    std::filesystem::create_directories(p);
    return p + "/";
  }
  std::string Path;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void SetConfigString(std::size_t offset, const std::string& s) {
  records::SetConfigField(offset, s, CountedString::MaxLength);
}

class DoorFixture : public ::testing::Test {
 protected:
  // The runtime at its start (a plain terminal, codes and macros on, no
  // directories, no display), then a door that has started up.
  void SetUp() override {
    testsupport::StartDoor({.Keyboard = &QuietKeyboard, .TimeFrozen = true});
    records::ExitInfo.TimeRemaining = 1000;
    records::ExitInfo.StatusLinePage = 1;
    records::ExitInfo.User.ScreenLength = 24;
  }
  void TearDown() override { testsupport::EndDoor(); }

  static void SetTerm(Term t) { testsupport::SetTerminal(t); }
  // The bytes the caller receives for one write.
  static std::string Sent(const std::string& text) {
    LineTakeSent();
    terminal::Write(text);
    return LineTakeSent();
  }
};

class CodeFilterTest : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    records::UserRecord& u = records::ExitInfo.User;
    u.Name.Set("John Q Public");
    u.Handle.Set("Jack");
    u.Attribute = 0x08;
    u.Attribute2 = 0x02;
    u.BirthDate.Set("01-31-95");
    u.FirstDate.Set("13-01-95");
    u.DateFormat = 1;
    u.Sex = 2;
    u.Downloads = 10;
    u.Uploads = 4;
    u.Credit = -5;
    u.Flags[0] = 0x05;
    u.Protocol = 'Z';
    records::ExitInfo.BaudRate = 2400;
  }
};

inline std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "L" + std::to_string(i) + "\r\n";
  return s;
}

// Display files over four directories: L the language's display directory
// (set where the session layer is linked), D the door's, C the current one and
// S the BBS's.
class DisplayFixture : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    char here[4096];
    SavedDir = getcwd(here, sizeof here) ? here : "/";
    L = Dirs.Sub("lang");
    D = Dirs.Sub("door");
    C = Dirs.Sub("current");
    S = Dirs.Sub("bbsdisplay");
    records::SetDoorDir(D.c_str());
    SetConfigString(records::ConfigOffset::DisplayDir, S.substr(0, S.size() - 1));
    ASSERT_EQ(chdir(C.c_str()), 0);
  }
  void TearDown() override {
    if (chdir(SavedDir.c_str()) != 0) ADD_FAILURE() << "cannot return to " << SavedDir;
    DoorFixture::TearDown();
  }
  std::string Dir(char which) const {
    switch (which) {
      case 'L': return L;
      case 'D': return D;
      case 'C': return C;
      default: return S;
    }
  }
  // Shows and returns the bytes sent.
  std::string Show(const std::string& name, const std::string& stop, std::uint8_t mode, std::uint8_t& result) {
    LineTakeSent();
    result = terminal::ShowFile(CountedString(name), CountedString(stop), mode);
    return LineTakeSent();
  }

  TempDir Dirs;
  std::string SavedDir, L, D, C, S;
};

}  // namespace codestest
