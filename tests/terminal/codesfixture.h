// A door on the in-memory test line for the code filter and display tests:
// output device installed, a known caller's record, the test clock, keys fed
// from the caller's side, and temporary fixture directories.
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
#include "runtime/session/exitinfo.h"
#include "runtime/session/language.h"
#include "runtime/session/startup.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/interp.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "support/scratchdir.h"
#include "support/termtest.h"
#include "support/testclock.h"

namespace codestest {

enum class Term { Plain, Ansi, Avatar };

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
  SetConfigField(offset, s, CountedString::MaxLength);
}

// The language record's display directory (String[60] at 144).
inline void SetLanguageDisplayDir(const std::string& s) {
  LanguageRecord[144] = static_cast<std::uint8_t>(s.size());
  std::memcpy(LanguageRecord + 145, s.data(), s.size());
}

// A language: LANGUAGE.RA in dir (one record) naming a .RAL file that holds
// texts 1 to count, all empty except `number`, which is `text` with colour
// attribute `attr`. Selected as the caller's language.
inline void InstallLanguage(const std::string& dir, std::uint16_t count, std::uint16_t number, std::uint8_t attr,
                            const std::string& text) {
  std::string ral(2 + 2 * count, '\0');
  ral[0] = static_cast<char>(count & 0xFF);
  ral[1] = static_cast<char>(count >> 8);
  // Every text but the wanted one points past the end of the file.
  std::size_t dataStart = ral.size();
  auto stored = [](std::size_t position) {
    // Positions are stored with one extra unit per 255 (read back as s - s / 256).
    std::size_t s = position + position / 255;
    while (s - s / 256 < position) ++s;
    return s;
  };
  for (std::uint16_t n = 1; n <= count; ++n) {
    std::size_t s = n == number ? stored(dataStart) : stored(dataStart + 1 + text.size() + 10);
    ral[2 * n] = static_cast<char>(s & 0xFF);
    ral[2 * n + 1] = static_cast<char>((s >> 8) & 0xFF);
  }
  ral += static_cast<char>(attr);
  ral += text;
  std::string ralPath = dir + "TEST.RAL";
  WriteFile(ralPath, ral);
  std::string record(466, '\0');
  record[0] = 4;
  record.replace(1, 4, "Test");
  record[22] = static_cast<char>(ralPath.size());
  record.replace(23, ralPath.size(), ralPath);
  WriteFile(dir + "LANGUAGE.RA", record);
  SetWorkingDir(dir.c_str());
  ExitInfo.User.Language = 1;
  SelectLanguage();
}

class DoorFixture : public ::testing::Test {
 protected:
  // The runtime at its start (a plain terminal, codes and macros on, no
  // directories, no display), then a door that has started up.
  void SetUp() override {
    testsupport::StartDoor({.Keyboard = &QuietKeyboard, .TimeFrozen = true});
    ExitInfo.TimeRemaining = 1000;
    ExitInfo.StatusLinePage = 1;
    ExitInfo.User.ScreenLength = 24;
  }
  void TearDown() override { testsupport::EndDoor(); }

  static void SetTerm(Term t) { SetTerminalModes(t == Term::Ansi, t == Term::Avatar); }
  // The bytes the caller receives for one write.
  static std::string Sent(const std::string& text) {
    LineTakeSent();
    Write(text);
    return LineTakeSent();
  }
};

}  // namespace codestest
