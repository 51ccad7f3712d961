// The external program tests' session: a shell script in COMSPEC's place
// that records its arguments and directory, keeps a copy of the session it
// was given and asks for a chat in EXITINFO.BBS; the caller's record loaded
// from a fixture directory, a local login.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/host/settings.h"
#include "runtime/records/bbsconfig.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/startup.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/output.h"
#include "session/sessionfixture.h"
#include "support/testclock.h"

namespace sessiontest {

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class ExternalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSessionState();
    testclock::Install();
    const char* comspec = std::getenv("COMSPEC");
    SavedComspec = comspec ? comspec : "";
    HadComspec = comspec != nullptr;
    Start = std::filesystem::current_path();
    Work = Dir.Sub("work");
    std::filesystem::current_path(Work);

    // The interpreter records its arguments and directory, keeps a copy of
    // the session it was given and asks for a chat in EXITINFO.BBS.
    Script = Dir / "interp.sh";
    WriteText(Script,
              "#!/bin/sh\n"
              ": > '" +
                  Dir / "args" +
                  "'\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                  Dir / "args" +
                  "'; done\n"
                  "pwd > '" +
                  Dir / "pwd" +
                  "'\n"
                  "cp EXITINFO.BBS '" +
                  Dir / "seen.bbs" +
                  "'\n"
                  "printf '\\001' | dd of=EXITINFO.BBS bs=1 seek=1317 conv=notrunc 2>/dev/null\n"
                  "printf '\\007' | dd of=USERON.BBS bs=1 seek=101 conv=notrunc 2>/dev/null\n");
    chmod(Script.c_str(), 0755);
    setenv("COMSPEC", Script.c_str(), 1);
    ReloadHostSettings();

    WriteBytes(Dir / "EXITINFO.BBS", ExitInfoFile("JOHN SMITH"));
    session::SetExitInfoPath(CountedString(Dir / "EXITINFO.BBS"));
    session::SetStartupDir(CountedString(Dir.Path));
    records::SetSystemDir(CountedString(Dir.Path + "/"));
    session::LoadExitInfo();
    terminal::SetLocalLogin(true);
    terminal::SetCommPort(terminal::NoCommPort);
  }
  void TearDown() override {
    std::filesystem::current_path(Start);
    if (HadComspec) setenv("COMSPEC", SavedComspec.c_str(), 1);
    else unsetenv("COMSPEC");
    ReloadHostSettings();
    ResetSessionState();
    testclock::Uninstall();
  }
  std::vector<std::string> Args() { return Lines(ReadText(Dir / "args")); }

  TempDir Dir;
  std::string Work, Script, SavedComspec;
  bool HadComspec = false;
  std::filesystem::path Start;
};

}  // namespace sessiontest
