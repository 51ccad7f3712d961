// Multinode files: the activity file, the caller's USERON.BBS record, the
// paging status and hours, and node messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "runtime/host/line.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/startup.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "sessionfixture.h"
#include "support/startdoor.h"
#include "support/testclock.h"

using namespace sessiontest;

namespace {

class NodeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSessionState();
    records::SetSystemDir(CountedString(Dir.Path + "/"));
    testclock::Install();
  }
  void TearDown() override {
    ResetSessionState();
    testclock::Uninstall();
  }
  void SetConfigString(std::size_t offset, const std::string& s) {
    records::SetConfigField(offset, s, CountedString::MaxLength);
  }
  TempDir Dir;
};

TEST_F(NodeFilesTest, ActivityFileInAMultiLineSystem) {
  records::SetConfigByte(records::ConfigOffset::MultiLine, 1);
  std::string nodeDir = Dir.Sub("nodes");
  SetConfigString(records::ConfigOffset::NodeFileDir, nodeDir);  // no trailing separator
  records::SetNodeNumber(2);
  session::WriteActivity("Using a door created with TARN v3.00");
  EXPECT_EQ(ReadText(nodeDir + "/UserDoes.2"), "Using a door created with TARN v3.00\r\n");

  std::string eighty(80, 'x');
  for (int i = 0; i < 80; ++i) eighty[i] = static_cast<char>('A' + i % 26);
  session::WriteActivity(eighty);
  EXPECT_EQ(ReadText(nodeDir + "/UserDoes.2"), eighty.substr(0, 70) + "\r\n");

  session::DeleteActivity();
  EXPECT_FALSE(Exists(nodeDir + "/UserDoes.2"));
  session::DeleteActivity();  // already gone: nothing happens
}

TEST_F(NodeFilesTest, NoActivityFileInASingleLineSystem) {
  records::SetNodeNumber(4);
  session::WriteActivity("Using a door");
  EXPECT_FALSE(Exists(Dir / "UserDoes.4"));
  // The exit handler still deletes one a previous run may have left.
  WriteText(Dir / "UserDoes.4", "left over\r\n");
  session::DeleteActivity();
  EXPECT_FALSE(Exists(Dir / "UserDoes.4"));
}

TEST_F(NodeFilesTest, UpdateNodeRecordRewritesOnlyTheCallersRecord) {
  Bytes file;
  for (int i = 0; i < 3; ++i) {
    Bytes r = UserOnRecord(i == 1 ? "JOHN SMITH" : "OTHER " + std::to_string(i), i + 1, 0xA0 + i);
    file.insert(file.end(), r.begin(), r.end());
  }
  WriteBytes(Dir / "USERON.BBS", file);
  std::uint8_t record[session::NodeRecordSize];
  std::memcpy(record, file.data() + session::NodeRecordSize, session::NodeRecordSize);
  session::SetNodeRecord(record, 1);
  records::ExitInfo.User.Name.Set("JOHN Q SMITH");
  records::ExitInfo.User.Handle.Set("Johnny");
  records::ExitInfo.User.Location.Set("A location longer than twenty-five");

  session::UpdateNodeRecord();

  Bytes expected = file;
  std::uint8_t* r = expected.data() + session::NodeRecordSize;
  PutString(expected, session::NodeRecordSize + 0, "JOHN Q SMITH");
  PutString(expected, session::NodeRecordSize + 36, "Johnny");
  r[75] = 25;
  std::memcpy(r + 76, "A location longer than tw", 25);
  EXPECT_EQ(ReadText(Dir / "USERON.BBS"), std::string(expected.begin(), expected.end()));
}

TEST_F(NodeFilesTest, CallerNotListedWritesNothing) {
  Bytes file = UserOnRecord("SOMEONE ELSE", 1, 0x55);
  WriteBytes(Dir / "USERON.BBS", file);
  records::ExitInfo.User.Name.Set("JOHN SMITH");
  session::UpdateNodeRecord();
  EXPECT_EQ(ReadText(Dir / "USERON.BBS"), std::string(file.begin(), file.end()));
}

TEST_F(NodeFilesTest, PageStatusFile) {
  struct Case {
    const char* Content;  // nullptr: no file
    std::uint8_t Expected;
  } cases[] = {
      {nullptr, 1}, {"2\r\n", 2},   {"3", 3},       {"1\r\n2\r\n", 1}, {"garbage\r\n", 1},
      {"", 1},      {"258\r\n", 2}, {" 3 \r\n", 3}, {"7\r\n", 7},
  };
  for (const Case& c : cases) {
    std::remove((Dir / "PAGESTAT.RA").c_str());
    if (c.Content) WriteText(Dir / "PAGESTAT.RA", c.Content);
    EXPECT_EQ(session::ReadPageStatus(), c.Expected) << (c.Content ? c.Content : "(none)");
  }
  std::remove((Dir / "PAGESTAT.RA").c_str());
  session::WritePageStatus(3);
  EXPECT_EQ(ReadText(Dir / "PAGESTAT.RA"), "3\r\n");
  WriteText(Dir / "PageStat.ra", "1\r\n");  // an existing file keeps its spelling
  std::remove((Dir / "PAGESTAT.RA").c_str());
  session::WritePageStatus(2);
  EXPECT_EQ(ReadText(Dir / "PageStat.ra"), "2\r\n");
  EXPECT_FALSE(Exists(Dir / "PAGESTAT.RA"));
  EXPECT_EQ(session::ReadPageStatus(), 2);
}

TEST_F(NodeFilesTest, PagingHoursAreComparedAsTexts) {
  struct Case {
    const char* Begin;
    const char* End;
    int Hour, Minute;
    bool Allowed;
  } cases[] = {
      {"08:00", "22:00", 8, 0, false},  {"08:00", "22:00", 8, 1, true},   {"08:00", "22:00", 21, 59, true},
      {"08:00", "22:00", 22, 0, false}, {"08:00", "22:00", 3, 0, false},  {"22:00", "06:00", 23, 30, true},
      {"22:00", "06:00", 5, 0, true},   {"22:00", "06:00", 12, 0, false}, {"22:00", "06:00", 22, 0, false},
      {"22:00", "06:00", 6, 0, false},  {"10:00", "10:00", 10, 0, false}, {"10:00", "10:00", 10, 1, true},
  };
  testclock::Now.Weekday = 2;  // Tuesday
  for (const Case& c : cases) {
    SetConfigString(records::ConfigOffset::PagingStart + 6 * 2, c.Begin);
    SetConfigString(records::ConfigOffset::PagingEnd + 6 * 2, c.End);
    testclock::Now.Hour = c.Hour;
    testclock::Now.Minute = c.Minute;
    EXPECT_EQ(session::PagingAllowed(), c.Allowed) << c.Begin << "-" << c.End << " at " << c.Hour << ":" << c.Minute;
  }
}

TEST_F(NodeFilesTest, PageStatusOverridesTheHours) {
  testclock::Now.Weekday = 0;
  SetConfigString(records::ConfigOffset::PagingStart, "08:00");
  SetConfigString(records::ConfigOffset::PagingEnd, "22:00");
  struct Case {
    const char* Content;
    int Hour;
    bool Allowed;
  } cases[] = {
      {"2\r\n", 12, false}, {"3\r\n", 3, true},    {"1\r\n", 12, true},
      {"1\r\n", 3, false},  {"xyz\r\n", 12, true}, {"9\r\n", 3, false},  // other numbers: the hours
  };
  for (const Case& c : cases) {
    WriteText(Dir / "PAGESTAT.RA", c.Content);
    testclock::Now.Hour = c.Hour;
    EXPECT_EQ(session::PagingAllowed(), c.Allowed) << c.Content << " at " << c.Hour;
  }
}

// Shows NODE3.RA to a plain-text caller on the test line, with Enter waiting
// for the pause byte, then reports what was sent and whether the file went.
void ShowMessagesAndReport() {
  records::SetConfigByte(records::ConfigOffset::MultiLine, 1);
  records::SetNodeNumber(3);
  testsupport::OpenDoor();
  LineTakeSent();
  LineFeedReceived("\r");
  session::ShowNodeMessages();
  std::string sent = LineTakeSent();
  std::string shown;
  for (char c : sent) {
    if (c == '\r') shown += "<CR>";
    else if (c == '\n') shown += "<LF>";
    else if (static_cast<unsigned char>(c) < 0x20) shown += "<^>";
    else shown += c;
  }
  std::fprintf(stderr, "SENT[%s] UNTRUSTED=%d GONE=%d\n", shown.c_str(), terminal::UntrustedText ? 1 : 0,
               Exists(records::SystemDir.Str() + "NODE3.RA") ? 0 : 1);
  std::fflush(stderr);
  std::_Exit(0);
}

TEST_F(NodeFilesTest, NodeMessageIsShownWaitsForEnterAndIsDeleted) {
  // The fast style forks the running test, so the child inherits the directory and the globals as
  // set up here.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The hang-up macro in another caller's message must not end this call.
  WriteText(Dir / "NODE3.RA", "Hello \x01World\r\nBye \x0bX now\r\n");
  // The 01 byte vanishes from "Hello World", and the ".*" before "now" leaves open what the macro
  // turns into. Reaching the report at all shows that the call was not ended.
  EXPECT_EXIT(ShowMessagesAndReport(), ::testing::ExitedWithCode(0),
              "SENT\\[Hello World<CR><LF>Bye .*now<CR><LF>.*\\] UNTRUSTED=0 GONE=1");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
}

// Shows NODE3.RA, then writes the door's own `doorText` and "|end", and
// reports what that bar text sent and whether ./x in the start-up directory
// ran (it leaves a mark).
void ShowMessagesThenBar(const char* doorText) {
  records::SetConfigByte(records::ConfigOffset::MultiLine, 1);
  records::SetConfigByte(records::ConfigOffset::EmbeddedCommand, 1);
  records::SetNodeNumber(3);
  std::string dir = records::SystemDir.Str();
  WriteBytes(dir + "EXITINFO.BBS", ExitInfoFile("JOHN SMITH"));
  session::SetExitInfoPath(CountedString(dir + "EXITINFO.BBS"));
  session::LoadExitInfo();
  session::SetStartupDir(CountedString(dir));
  testsupport::OpenDoor();
  session::ShowNodeMessages();
  terminal::Write(doorText);
  LineTakeSent();
  terminal::Write("|end");
  std::fprintf(stderr, "AFTER[%s] RAN=%d\n", LineTakeSent().c_str(), Exists(dir + "ran") ? 1 : 0);
  std::fflush(stderr);
  std::_Exit(0);
}

TEST_F(NodeFilesTest, CommandOpenAtTheEndOfANodeMessageIsDropped) {
  GTEST_FLAG_SET(death_test_style, "fast");
  WriteText(Dir / "x", "#!/bin/sh\ntouch '" + Dir / "ran" + "'\n");
  chmod((Dir / "x").c_str(), 0755);
  // Another caller's message ends in an open command.
  WriteText(Dir / "NODE3.RA", "Hello \x18./x ");
  // The bar would close an open command and run it. Here it is sent as plain text, so no command
  // was still open. This case must come first, because the next one leaves the mark file in the
  // same directory.
  EXPECT_EXIT(ShowMessagesThenBar(""), ::testing::ExitedWithCode(0), "AFTER\\[\\|end\\] RAN=0");
  // The same command in the door's own text runs: the fixture can tell.
  WriteText(Dir / "NODE3.RA", "Hello");
  EXPECT_EXIT(ShowMessagesThenBar("\x18./x "), ::testing::ExitedWithCode(0), "RAN=1");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
}

// Shows NODE3.RA to a plain-text caller, Ctrl-X commands allowed, and keeps
// every byte sent in the file `sent`.
void ShowMessagesInto(const std::string& sent) {
  records::SetConfigByte(records::ConfigOffset::MultiLine, 1);
  records::SetConfigByte(records::ConfigOffset::EmbeddedCommand, 1);
  records::SetNodeNumber(3);
  testsupport::OpenDoor();
  LineTakeSent();
  session::ShowNodeMessages();
  WriteText(sent, LineTakeSent());
  std::_Exit(0);
}

// A message line's end closes a code the line left open: nothing runs or is
// shown, and the line end and the lines after it reach the caller.
TEST_F(NodeFilesTest, ACodeOpenInAMessageLineEndsWithTheLine) {
  GTEST_FLAG_SET(death_test_style, "fast");
  WriteText(Dir / "NODE3.RA", "HI \x18... PWNED\r\nSEE \x0b!SECRET\r\nCOLOUR \x0b[1\nBYE\r\n");
  const std::string sent = Dir / "sent";
  EXPECT_EXIT(ShowMessagesInto(sent), ::testing::ExitedWithCode(0), "");
  // The lines, then the clear that follows them (a colon taken back, cyan, a form feed).
  EXPECT_EQ(ReadText(sent), "HI \r\nSEE \r\nCOLOUR \r\nBYE\r\n:\b \b\x16\x01\x03\x0c");
  EXPECT_FALSE(Exists(Dir / "NODE3.RA"));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
}

// Links planted in the node directories in place of the node files are
// never followed: their targets stay as they are, nothing of them is shown,
// and the links stay.
TEST_F(NodeFilesTest, LinksInPlaceOfNodeFilesAreRefused) {
  GTEST_FLAG_SET(death_test_style, "fast");
  records::SetConfigByte(records::ConfigOffset::MultiLine, 1);
  records::SetNodeNumber(3);
  const std::string target = Dir / "target";
  WriteText(target, "SECRET TEXT\r\n");
  for (const char* name : {"UserDoes.3", "NODE3.RA", "USERON.BBS", "PAGESTAT.RA"})
    ASSERT_EQ(symlink(target.c_str(), (Dir / name).c_str()), 0) << name;

  session::WriteActivity("Using a door");
  session::DeleteActivity();
  records::ExitInfo.User.Name.Set("JOHN SMITH");
  const std::uint8_t blank[session::NodeRecordSize] = {};
  session::SetNodeRecord(blank, 0);
  session::UpdateNodeRecord();
  const std::string sent = Dir / "sent";
  EXPECT_EXIT(ShowMessagesInto(sent), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadText(sent), "");
  // Paging status that cannot be made is a run-time error, as any other.
  EXPECT_EXIT(session::WritePageStatus(3), ::testing::ExitedWithCode(DosAccessDenied),
              RegexLiteral("kestra: " + Dir / "PAGESTAT.RA" + ": a symbolic link, not followed"));
  EXPECT_EQ(session::ReadPageStatus(), 1);  // reading it is harmless: the target holds no number

  EXPECT_EQ(ReadText(target), "SECRET TEXT\r\n");
  for (const char* name : {"UserDoes.3", "NODE3.RA", "USERON.BBS", "PAGESTAT.RA"}) {
    struct stat st {};
    EXPECT_TRUE(lstat((Dir / name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << name;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
}

// A host that spells its files in lower case finds the files the door makes.
TEST_F(NodeFilesTest, NewNodeFilesFollowALowerCaseHost) {
  WriteText(Dir / "config.ra", "");
  records::SetConfigByte(records::ConfigOffset::MultiLine, 1);
  records::SetNodeNumber(2);
  session::WriteActivity("Using a door");
  session::WritePageStatus(2);
  EXPECT_EQ(ReadText(Dir / "userdoes.2"), "Using a door\r\n");
  EXPECT_EQ(ReadText(Dir / "pagestat.ra"), "2\r\n");
  EXPECT_FALSE(Exists(Dir / "UserDoes.2") || Exists(Dir / "PAGESTAT.RA"));
  EXPECT_EQ(session::ReadPageStatus(), 2);
  session::DeleteActivity();
  EXPECT_FALSE(Exists(Dir / "userdoes.2"));
}

TEST_F(NodeFilesTest, NodeMessagesOnlyInAMultiLineSystem) {
  records::SetNodeNumber(3);
  WriteText(Dir / "NODE3.RA", "Hello from node 1\r\n");
  session::ShowNodeMessages();
  EXPECT_TRUE(Exists(Dir / "NODE3.RA"));
}

}  // namespace
