// The BBS log and way-out tests' session: the test clock at a known time, a
// log named in CONFIG.RA, and for the exit handler a caller's EXITINFO.BBS in
// a fixture directory, loaded in the child process that ends for real.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/host/exit.h"
#include "runtime/records/bbsconfig.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/shutdown.h"
#include "runtime/session/startup.h"
#include "runtime/terminal/output.h"
#include "session/sessionfixture.h"
#include "support/startdoor.h"
#include "support/testclock.h"

namespace sessiontest {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSessionState();
    testclock::Install(100000, ClockTime{1995, 1, 5, 14, 3, 59, 0, 4});
  }
  void TearDown() override {
    ResetSessionState();
    testclock::Uninstall();
  }
  void SetLogName(const std::string& name) {
    records::SetConfigField(records::ConfigOffset::LogFileName, name, CountedString::MaxLength);
  }
  TempDir Dir;
};

// The exit handler, in a child process that ends for real.
class ExitHandlerTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "fast");
    SetLogName(Dir / "exit.log");
    Bytes exitInfo = ExitInfoFile("JOHN SMITH");
    WriteBytes(Dir / "EXITINFO.BBS", exitInfo);
    session::SetExitInfoPath(CountedString(Dir / "EXITINFO.BBS"));
    session::SetStartupDir(CountedString(Dir.Path));
  }
  void TearDown() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogTest::TearDown();
  }
  // Start-up's part of the session in the child: record loaded, door active.
  static void StartSession() {
    SetExitProc(session::DoorExitHandler);
    session::LoadExitInfo();
    terminal::SetLocalLogin(true);
    terminal::SetDoorActive(true);
  }
  // The same for a caller on the in-memory line.
  static void StartSessionOnTheLine() {
    StartSession();
    testsupport::OpenDoor();
  }
};

}  // namespace sessiontest
