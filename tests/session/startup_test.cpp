// Door start-up over fixture BBS directories, and the security levels of
// LIMITS.RA. Start-up runs in a child process (it installs the output
// device and may end the program); the child reports what it found.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>

#include <map>

#include "runtime/host/exit.h"
#include "runtime/host/line.h"
#include "runtime/host/settings.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/shutdown.h"
#include "runtime/session/startup.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/termstate.h"
#include "sessionfixture.h"
#include "support/testclock.h"

using namespace sessiontest;

namespace {

// Every file under a directory with its contents.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // The full path is the key, so comparing two snapshots catches files that were added, removed or
  // changed. Directories get a marker in place of contents, so a newly made empty directory shows
  // up too.
  std::map<std::string, std::string> files;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().string()] = ReadText(e.path().string());
    else files[e.path().string()] = "<dir>";
  return files;
}

// Joins records end to end with no header or padding, the layout of a plain record file. The
// LIMITS.RA tests build their files with it as well.
Bytes UserOn(const std::vector<Bytes>& records) {
  Bytes b;
  for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
  return b;
}

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSessionState();
    testclock::Install();
    GTEST_FLAG_SET(death_test_style, "fast");
    Sys = Dir.Sub("sys") + "/";
    Node = Dir.Sub("node") + "/";
    Door = Dir.Sub("door") + "/";
    WriteBytes(Sys + "CONFIG.RA", ConfigFile(Sys));
    Bytes modem(records::ModemImageSize, 0);
    PutString(modem, records::ModemOffset::ErrorFreeText, "/ARQ");
    WriteBytes(Sys + "MODEM.RA", modem);
    WriteBytes(Sys + "EXITINFO.BBS", ExitInfoFile("SYSTEM CALLER"));
    WriteText(Sys + "DORINFO1.DEF", "THE BBS\r\nSYSOP\r\nNAME\r\nCOM3\r\n");
    WriteBytes(Node + "EXITINFO.BBS", ExitInfoFile("NODE CALLER"));
    WriteText(Node + "DORINFO1.DEF", "THE BBS\r\nSYSOP\r\nNAME\r\nCOM2\r\n");
    WriteBytes(Sys + "LANGUAGE.RA", LanguageFile({{"English", Sys + "ENGLISH.RAL"}}));
    WriteBytes(Sys + "ENGLISH.RAL", RalFile({{0, "Y Yes"}}));
    const char* ra = std::getenv("RA");
    HadRa = ra != nullptr;
    SavedRa = ra ? ra : "";
    setenv("RA", Sys.c_str(), 1);
    setenv("KESTRA_HOME", Door.c_str(), 1);
    ReloadHostSettings();
    Start = std::filesystem::current_path();
    std::filesystem::current_path(Node);
  }
  void TearDown() override {
    std::filesystem::current_path(Start);
    if (HadRa) setenv("RA", SavedRa.c_str(), 1);
    else unsetenv("RA");
    unsetenv("KESTRA_HOME");
    ReloadHostSettings();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ResetSessionState();
    testclock::Uninstall();
  }

  // In the child: start up, then tell the parent what was found.
  static void StartUpAndReport(bool testLine) {
    if (testLine) LineOpenTestDouble();
    StartProgram(0, nullptr);
    session::DoorStartUp();
    std::fprintf(stderr, "REPORT sys=%s exit=%s name=%s port=%u node=%u comm=%u local=%d record=%d:%u\n",
                 records::SystemDir.Str().c_str(), session::ExitInfoPath.Str().c_str(),
                 records::ExitInfo.User.Name.Get().Str().c_str(), unsigned(session::PortNumber),
                 unsigned(records::NodeNumber), unsigned(terminal::CommPort), terminal::LocalLogin ? 1 : 0,
                 session::NodeRecordPresent ? 1 : 0, unsigned(session::NodeRecordPosition));
    std::fflush(stderr);
    std::_Exit(0);
  }
  std::string Report(const std::string& sys, const std::string& exit, const std::string& name, unsigned port,
                     unsigned node, unsigned comm, int local, const std::string& record = "0:0") {
    return RegexLiteral("REPORT sys=" + sys + " exit=" + exit + " name=" + name + " port=" + std::to_string(port) +
                        " node=" + std::to_string(node) + " comm=" + std::to_string(comm) +
                        " local=" + std::to_string(local) + " record=" + record + "\n");
  }

  TempDir Dir;
  std::string Sys, Node, Door, SavedRa;
  bool HadRa = false;
  std::filesystem::path Start;
};

TEST_F(StartUpTest, NoBbsEndsWithoutTouchingAFile) {
  // With RA unset and the current directory empty, no CONFIG.RA can be found. The snapshot is
  // taken after the empty directory is made, so that directory is no difference.
  unsetenv("RA");
  ReloadHostSettings();
  std::string empty = Dir.Sub("empty");
  std::filesystem::current_path(empty);
  auto before = Snapshot(Dir.Path);
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(0), "No BBS system detected, halting !");
  EXPECT_EQ(Snapshot(Dir.Path), before);
}

TEST_F(StartUpTest, OldVersionEndsWithoutTouchingAFile) {
  WriteBytes(Sys + "CONFIG.RA", ConfigFile(Sys, false, 0x1FF));
  auto before = Snapshot(Dir.Path);
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(0),
              "Incompatible Remote Access version\n(.|\n)*kestra: " +
                  RegexLiteral(Sys + "CONFIG.RA: version 0x01FF, this door reads 0x0200 and later\n"));
  EXPECT_EQ(Snapshot(Dir.Path), before);
}

// Another door holds the node: its caller gets our busy text on the line and
// nothing else, the sysop a cause line, and no file of the BBS changes (the
// first door's record, activity file and log stay as they are).
TEST_F(StartUpTest, ASecondDoorOnTheNodeTellsItsCallerAndTouchesNoFile) {
  WriteBytes(Sys + "CONFIG.RA", ConfigFile(Sys, true));
  WriteBytes(Node + "EXITINFO.BBS", ExitInfoFile("NODE CALLER", 38400));
  WriteBytes(Sys + "USERON.BBS", UserOn({UserOnRecord("NODE CALLER", 4)}));
  WriteText(Sys + "UserDoes.4", "Using a door created with TARN v3.00\r\n");
  WriteText(Door + "TARN.LOG", "> 05-Jan 14:03:59 RA04 the first door's line\r\n");
  // The first door's lock, on an open file description of its own.
  int first = open((Node + "KESTRA.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(first, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(first, F_OFD_SETLK, &fl), 0);
  auto before = Snapshot(Dir.Path);
  EXPECT_EXIT(
      {
        LineOpenTestDouble();
        StartProgram(0, nullptr);
        SetExitHook([](int, bool) {
          std::string sent = LineTakeSent();
          std::string shown;
          for (char c : sent)
            shown += c == '\r' ? std::string("<CR>") : c == '\n' ? std::string("<LF>") : std::string(1, c);
          std::fprintf(stderr, "SENT[%s]\n", shown.c_str());
        });
        session::DoorStartUp();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0),
      RegexLiteral("SENT[This node is in use by another caller. Please try again later.<CR><LF>]\n") +
          "(.|\n)*kestra: " +
          RegexLiteral(Node + ": another door is running on this node (it holds " + Node +
                       "KESTRA.LCK); this caller was told the node is in use\n"));
  EXPECT_EQ(Snapshot(Dir.Path), before);
  close(first);
  // The node free again, a door starts on it.
  EXPECT_EXIT(StartUpAndReport(true), ::testing::ExitedWithCode(0),
              Report(Sys, Node + "EXITINFO.BBS", "NODE CALLER", 2, 4, 1, 0, "1:0"));
}

TEST_F(StartUpTest, SingleAndMultiLineLocations) {
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(0),
              Report(Sys, Sys + "EXITINFO.BBS", "SYSTEM CALLER", 3, 1, 255, 1));
  // The second argument makes the setup multi-line. EXITINFO.BBS and DORINFO1.DEF then come from
  // the current directory, which turns COM3 into COM2, while the system directory stays the same.
  // Each start-up has its own child, so the first leaves no state for the second.
  WriteBytes(Sys + "CONFIG.RA", ConfigFile(Sys, true));
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(0),
              Report(Sys, Node + "EXITINFO.BBS", "NODE CALLER", 2, 1, 255, 1));
}

TEST_F(StartUpTest, ConfigInTheCurrentDirectoryWins) {
  std::string other = Dir.Sub("other") + "/";
  WriteBytes(other + "EXITINFO.BBS", ExitInfoFile("OTHER CALLER"));
  // The mixed-case name must be found as well. This CONFIG.RA names another system directory and
  // beats the one RA points to. No DORINFO1.DEF exists there, so the port is 0.
  WriteBytes(Node + "Config.RA", ConfigFile(other));
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(0),
              Report(other, other + "EXITINFO.BBS", "OTHER CALLER", 0, 1, 255, 1));
}

TEST_F(StartUpTest, RemoteCallerOnCom2OpensPortOne) {
  WriteBytes(Sys + "CONFIG.RA", ConfigFile(Sys, true));
  // A speed of 38400 makes the caller remote. COM2 is reported as port 2, but the line is opened
  // with the zero-based number 1; a local caller leaves that number at 255.
  WriteBytes(Node + "EXITINFO.BBS", ExitInfoFile("NODE CALLER", 38400));
  EXPECT_EXIT(StartUpAndReport(true), ::testing::ExitedWithCode(0),
              Report(Sys, Node + "EXITINFO.BBS", "NODE CALLER", 2, 1, 1, 0));
}

TEST_F(StartUpTest, LocalSessionOpensNoLine) {
  // Without the test line a remote open would fail; a local caller never tries.
  WriteBytes(Sys + "CONFIG.RA", ConfigFile(Sys, true));
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(0),
              Report(Sys, Node + "EXITINFO.BBS", "NODE CALLER", 2, 1, 255, 1));
}

TEST_F(StartUpTest, NodeFromTheLastMatchingUserOnRecord) {
  // The record at position 2 wins with node 7, although position 0 matches as well. "SYSTEM
  // CALLERS" comes later but merely begins with the name, so node 8 is not taken. Positions count
  // from zero, hence "1:2".
  WriteBytes(Sys + "USERON.BBS", UserOn({UserOnRecord("SYSTEM CALLER", 5), UserOnRecord("system caller", 6),
                                         UserOnRecord("SYSTEM CALLER", 7), UserOnRecord("SYSTEM CALLERS", 8)}));
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(0),
              Report(Sys, Sys + "EXITINFO.BBS", "SYSTEM CALLER", 3, 7, 255, 1, "1:2"));
}

TEST_F(StartUpTest, MultiLineStartUpWritesTheActivityFile) {
  WriteBytes(Sys + "CONFIG.RA", ConfigFile(Sys, true));
  WriteBytes(Sys + "USERON.BBS", UserOn({UserOnRecord("NODE CALLER", 4)}));
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(0),
              Report(Sys, Node + "EXITINFO.BBS", "NODE CALLER", 2, 4, 255, 1, "1:0"));
  // The extension is the node number from the USERON.BBS record, and the file goes to the system
  // directory, not the current one. The child leaves through _Exit, so start-up must have finished
  // writing it by then.
  EXPECT_EQ(ReadText(Sys + "UserDoes.4"), "Using a door created with TARN v3.00\r\n");
}

TEST_F(StartUpTest, DamagedFilesNeverCrash) {
  // A USERON.BBS of 300 bytes: one record and a fragment.
  Bytes userOn = UserOnRecord("SYSTEM CALLER", 9);
  // The bytes after the first record are filler. The whole record still gives node 9 at position
  // 0, and the fragment is not counted as a second record.
  userOn.resize(300, 0x41);
  WriteBytes(Sys + "USERON.BBS", userOn);
  WriteBytes(Sys + "LANGUAGE.RA", Bytes());           // no language records
  WriteText(Sys + "DORINFO1.DEF", "ONE\r\nTWO\r\n");  // no fourth line
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(0),
              Report(Sys, Sys + "EXITINFO.BBS", "SYSTEM CALLER", 0, 9, 255, 1, "1:0"));

  // A CONFIG.RA of 10 bytes names no system directory: the current one serves.
  Bytes config = ConfigFile(Sys);
  // The system directory is reported empty, yet EXITINFO.BBS and COM2 are found in the node
  // directory. The node falls back to 1 because the USERON.BBS written above lies in the old
  // system directory.
  config.resize(10);
  WriteBytes(Sys + "CONFIG.RA", config);
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(0),
              Report("", Node + "EXITINFO.BBS", "NODE CALLER", 2, 1, 255, 1));
  // With its first two bytes cleared, the same short file is refused as incompatible, so a cut
  // CONFIG.RA still goes through the version check.
  config[0] = 0;
  config[1] = 0;
  WriteBytes(Sys + "CONFIG.RA", config);
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(0), "Incompatible Remote Access version");
}

TEST_F(StartUpTest, DorInfoReadErrorIsARunTimeErrorAndDevicesAreReadOnlyAsFarAsNeeded) {
  // Reading a process's memory at address 0 fails with an I/O error after a good open.
  std::remove((Sys + "DORINFO1.DEF").c_str());
  // The old file has to go first, since symlink fails on an existing name. The open succeeds and
  // the read fails, which ends the program with code 100 instead of counting as a missing port.
  ASSERT_EQ(symlink("/proc/self/mem", (Sys + "DORINFO1.DEF").c_str()), 0);
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(100), "");
  // Endless devices in place of DORINFO1.DEF and USERON.BBS: start-up still
  // goes on, with no port named and the caller on no listed node.
  std::remove((Sys + "DORINFO1.DEF").c_str());
  ASSERT_EQ(symlink("/dev/zero", (Sys + "DORINFO1.DEF").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (Sys + "USERON.BBS").c_str()), 0);
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(0),
              Report(Sys, Sys + "EXITINFO.BBS", "SYSTEM CALLER", 0, 1, 255, 1));
}

TEST_F(StartUpTest, LongDoorDirectoryKeepsTheWholeLogPath) {
  // CONFIG.RA too short to name a log: the default in the door directory,
  // whose path does not fit the 60-character field.
  std::string door = Dir.Sub("a-door-directory-whose-name-alone-fills-most-of-sixty-characters");
  setenv("KESTRA_HOME", door.c_str(), 1);
  ReloadHostSettings();
  Bytes config = ConfigFile(Sys);
  config.resize(10);
  WriteBytes(Sys + "CONFIG.RA", config);
  EXPECT_EXIT(
      {
        StartProgram(0, nullptr);
        session::DoorStartUp();
        session::WriteLogLine("long way home");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string log = ReadText(door + "/TARN.LOG");
  ASSERT_GE(log.size(), 15u);
  EXPECT_EQ(log.substr(log.size() - 15), "long way home\r\n");
}

TEST_F(StartUpTest, MissingModemFileIsReported) {
  std::remove((Sys + "MODEM.RA").c_str());
  // The pattern spans line breaks and needs REPORT after the message: a missing MODEM.RA is
  // announced, but start-up still runs to its end.
  EXPECT_EXIT(StartUpAndReport(false), ::testing::ExitedWithCode(0), "Error opening MODEM\\.RA(.|\n)*REPORT");
}

// LIMITS.RA and the new security level.
class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSessionState();
    records::SetSystemDir(CountedString(Dir.Path + "/"));
    records::SetWorkingDir(CountedString(Dir.Sub("node") + "/"));
  }
  void TearDown() override { ResetSessionState(); }
  static Bytes Limit(unsigned level, unsigned minutes, unsigned base) {
    Bytes r(80, 0);
    Put16(r, 0, level);
    Put16(r, 2, minutes);
    for (unsigned k = 4; k <= 26; k += 2) Put16(r, k, base + k);
    return r;
  }
  TempDir Dir;
};

TEST_F(SecurityTest, HighestLevelNotAboveTheNewOne) {
  WriteBytes(Dir / "LIMITS.RA", UserOn({Limit(10, 30, 100), Limit(20, 60, 200), Limit(50, 90, 500), Limit(20, 15, 900),
                                        Limit(0, 999, 0)}));
  struct Case {
    std::uint16_t Level;
    std::int16_t Used;
    std::uint16_t Baud;
    std::uint16_t Time, Download;
  } cases[] = {
      {30, 0, 0, 60, 226},                                  // level 20 (the first of two), local column
      {30, 10, 2400, 50, 208}, {5, 0, 2400, 1, 0},          // no record chosen
      {50, 0, 19200, 90, 522}, {65535, 0, 38400, 90, 524},  // any other speed
      {20, 70, 300, 1, 204},                                // used up: one minute
      {20, -5, 1200, 65, 206}, {10, 30, 9600, 1, 114},     {19, 0, 14400, 30, 118},
  };
  for (const Case& c : cases) {
    records::ExitInfo.User.MinutesUsed = c.Used;
    records::ExitInfo.BaudRate = c.Baud;
    records::ExitInfo.TimeRemaining = 7;
    records::ExitInfo.DownloadLimit = 7;
    session::ApplySecurityLevel(c.Level);
    EXPECT_EQ(unsigned{records::ExitInfo.User.Security}, c.Level);
    EXPECT_EQ(unsigned{records::ExitInfo.TimeRemaining}, c.Time) << "level " << c.Level << " used " << c.Used;
    EXPECT_EQ(unsigned{records::ExitInfo.DownloadLimit}, c.Download) << "level " << c.Level << " baud " << c.Baud;
  }
}

TEST_F(SecurityTest, WorkingDirectoryFirstAndMissingFile) {
  records::ExitInfo.TimeRemaining = 7;
  session::ApplySecurityLevel(40);  // no LIMITS.RA anywhere: only the level changes
  EXPECT_EQ(unsigned{records::ExitInfo.User.Security}, 40);
  EXPECT_EQ(unsigned{records::ExitInfo.TimeRemaining}, 7);

  WriteBytes(Dir / "LIMITS.RA", Limit(10, 30, 100));
  std::vector<std::uint8_t> fragment(30, 0xFF);  // a cut record at the end is no level
  Bytes node = UserOn({Limit(10, 45, 100), Limit(40, 50, 0)});
  node.insert(node.end(), fragment.begin(), fragment.end());
  WriteBytes(records::WorkingDir.Str() + "LIMITS.RA", node);
  session::ApplySecurityLevel(40);
  EXPECT_EQ(unsigned{records::ExitInfo.TimeRemaining}, 50);

  // A device in the file's place holds no levels (and is not read forever).
  std::remove((records::WorkingDir.Str() + "LIMITS.RA").c_str());
  ASSERT_EQ(symlink("/dev/zero", (records::WorkingDir.Str() + "LIMITS.RA").c_str()), 0);
  records::ExitInfo.User.MinutesUsed = 0;
  session::ApplySecurityLevel(40);
  EXPECT_EQ(unsigned{records::ExitInfo.TimeRemaining}, 1);
}

}  // namespace
