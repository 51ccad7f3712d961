/*
 * Checks how the session record moves between EXITINFO.BBS and the global records::ExitInfo, byte
 * by byte. A test writes raw bytes to a file, loads it, perhaps changes the record, stores it and
 * compares the file with the expected bytes. A load has to come before a store, because the store
 * refuses to write a record that was never loaded. Paths that end the process run in death-test
 * children, which report back through the exit code, standard error and a file holding the top
 * rows of the screen. The last tests check two text helpers that need no file.
 */
#include "runtime/session/exitinfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "runtime/host/exit.h"
#include "runtime/host/screen.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "runtime/util/text.h"
#include "support/layer.h"
#include "support/testclock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Zero-based byte positions within the record. The tests patch and compare raw file bytes here, so
// a shifted field layout fails instead of moving along with the struct.
constexpr std::size_t WriteTimeOffset = 1307;
constexpr std::size_t TimeRemainingOffset = 1293;

// A fixed seed gives the same bytes on every run, so a failure can be repeated.
Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

// Truncates first, so a short file leaves nothing of a longer one behind. The stream closes on
// return, before a load opens the file.
void Spit(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A missing file also reads as empty, which is why tests that care whether the file is there ask
// std::filesystem::exists.
Bytes Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes RecordBytes() {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&records::ExitInfo);
  return Bytes(p, p + records::ExitInfoSize);
}

// What a store at 09:05 puts into WriteTime.
void StampWriteTime(Bytes& b) {
  // The literal is split because a hex escape takes in all hex digits that follow: joined, the 0
  // and 9 of the time would become part of \x05.
  const char stamp[] =
      "\x05"
      "09:05";
  // Six bytes are the length byte 5 and the five characters of the time; the literal's closing
  // zero is left out, so the byte after the field stays as it was.
  std::memcpy(&b[WriteTimeOffset], stamp, 6);
}

// The first rows of the local screen as text, written by the exit procedure of
// a death-test child so the parent can compare them.
std::string ScreenDumpPath;
void DumpScreenRows() {
  std::FILE* f = std::fopen(ScreenDumpPath.c_str(), "wb");
  if (!f) return;
  // Trailing blanks are cut from a row, so an empty one leaves just a line feed. A one-line
  // message therefore dumps as its text and three line feeds.
  for (int row = 0; row < 3; ++row) {
    std::string line;
    for (int c = 0; c < ScreenColumns; ++c) line += static_cast<char>(ScreenCharAt(c, row));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(f, "%s\n", line.c_str());
  }
  std::fclose(f);
}

class ExitInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ResetLayers();
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/kestra-exitinfo-XXXXXX";
    Dir = mkdtemp(pattern);
    Path = Dir + "/EXITINFO.BBS";
    session::SetExitInfoPath(CountedString(Path));
    ScreenDumpPath = Dir + "/screen.txt";
    // The clock stands at 09:05, the time that StampWriteTime expects a store to write.
    testclock::Install(100000, ClockTime{1995, 3, 7, 9, 5, 3, 7, 2});
    // The fast style forks the child at the statement itself, so it has the loaded record and the
    // same Dir. A re-executed child would run SetUp again and get another directory, and the
    // parent would look for the screen dump in the wrong place.
    GTEST_FLAG_SET(death_test_style, "fast");
  }
  void TearDown() override {
    // The flag holds for the whole process and would otherwise carry over to later tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testclock::Uninstall();
    testsupport::ResetLayers();
    // With an error code the removal reports failure without throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  std::string Dir, Path;
};

TEST_F(ExitInfoTest, RandomRecordComesBackByteForByteExceptWriteTime) {
  for (unsigned seed : {1u, 2u, 3u}) {
    Bytes file = RandomBytes(records::ExitInfoSize, seed);
    // Pinned to a nonzero value because a load turns zero into 1, and the byte-for-byte comparison
    // would then fail. The low byte comes first: 2A 00 is 42.
    file[TimeRemainingOffset] = 0x2A;  // 42 minutes
    file[TimeRemainingOffset + 1] = 0;
    Spit(Path, file);
    session::ResetExitInfo();
    session::LoadExitInfo();
    EXPECT_TRUE(session::ExitInfoLoaded);
    EXPECT_EQ(RecordBytes(), file);
    EXPECT_EQ(static_cast<int>(records::ExitInfo.TimeRemaining), 42);
    session::StoreExitInfo();
    Bytes want = file;
    StampWriteTime(want);
    EXPECT_EQ(Slurp(Path), want) << "seed " << seed;
  }
}

TEST_F(ExitInfoTest, TimeRemainingZeroReadsAsOne) {
  Bytes file = RandomBytes(records::ExitInfoSize, 9);
  file[TimeRemainingOffset] = 0;
  file[TimeRemainingOffset + 1] = 0;
  Spit(Path, file);
  session::LoadExitInfo();
  EXPECT_EQ(static_cast<int>(records::ExitInfo.TimeRemaining), 1);
  session::StoreExitInfo();
  Bytes want = file;
  StampWriteTime(want);
  // The corrected value reaches the disk too: 00 00 in the file becomes 01 00 after a load and a
  // store.
  want[TimeRemainingOffset] = 1;
  EXPECT_EQ(Slurp(Path), want);
}

TEST_F(ExitInfoTest, LongerFileKeepsItsTail) {
  Bytes file = RandomBytes(3000, 4);
  Spit(Path, file);
  session::LoadExitInfo();
  records::ExitInfo.User.Handle.Set("NEW HANDLE");
  session::StoreExitInfo();
  Bytes got = Slurp(Path);
  ASSERT_EQ(got.size(), 3000u);
  // The record in memory matches the file even at WriteTime, so the store stamps the record itself
  // and not just the bytes it writes.
  EXPECT_EQ(Bytes(got.begin(), got.begin() + records::ExitInfoSize), RecordBytes());
  EXPECT_EQ(Bytes(got.begin() + records::ExitInfoSize, got.end()),
            Bytes(file.begin() + records::ExitInfoSize, file.end()));
}

TEST_F(ExitInfoTest, ShortFileLoadsWithWhatWasBehindIt) {
  Bytes file = RandomBytes(1000, 5);
  Spit(Path, file);
  session::LoadExitInfo();
  Bytes record = RecordBytes();
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 1000), file);
  Bytes zeros(records::ExitInfoSize - 1000, 0);
  // TimeRemaining lies past the 1000 bytes read, at index 1293 - 1000 = 293 of the remainder.
  zeros[TimeRemainingOffset - 1000] = 1;  // the zero TimeRemaining read as 1
  EXPECT_EQ(Bytes(record.begin() + 1000, record.end()), zeros);
  session::StoreExitInfo();
  // The store writes the whole record, so the 1000-byte file grows to ExitInfoSize.
  EXPECT_EQ(Slurp(Path), RecordBytes());
  EXPECT_EQ(Slurp(Path).size(), records::ExitInfoSize);

  // A later shorter file leaves the rest of the record as the earlier load made it.
  Bytes full = RandomBytes(records::ExitInfoSize, 6);
  Spit(Path, full);
  session::LoadExitInfo();
  Bytes shorter = RandomBytes(100, 7);
  Spit(Path, shorter);
  session::LoadExitInfo();
  Bytes want = full;
  std::copy(shorter.begin(), shorter.end(), want.begin());
  // Follows the load's zero-to-one rule in case both random bytes happen to be zero. They come
  // from the earlier full file, since the shorter one ends at byte 100.
  if (want[TimeRemainingOffset] == 0 && want[TimeRemainingOffset + 1] == 0) want[TimeRemainingOffset] = 1;
  EXPECT_EQ(RecordBytes(), want);

  Spit(Path, Bytes{});  // an empty file is a record of zeros
  // An empty file overwrites nothing, so the zeros come from this reset; without it the record
  // loaded above would remain.
  session::ResetExitInfo();
  session::LoadExitInfo();
  EXPECT_TRUE(session::ExitInfoLoaded);
  EXPECT_EQ(static_cast<int>(records::ExitInfo.TimeRemaining), 1);
}

TEST_F(ExitInfoTest, TerminalModesFollowTheRecord) {
  // ANSI follows bit 0x08 of Attribute and AVATAR bit 0x02 of Attribute2. The row F7, FD sets
  // every bit except those two and expects both modes off, so no other bit may count.
  struct Case {
    std::uint8_t Attribute, Attribute2;
    bool Ansi, Avatar;
  } cases[] = {{0x08, 0x02, true, true},  {0x00, 0x00, false, false}, {0xF7, 0xFD, false, false},
               {0x08, 0x00, true, false}, {0x00, 0x02, false, true},  {0xFF, 0xFF, true, true}};
  for (const Case& c : cases) {
    Bytes file(records::ExitInfoSize, 0);
    // The values go in at bytes 675 and 676 of the file, which also pins where the load finds the
    // two attributes.
    file[241 + 434] = c.Attribute;
    file[241 + 435] = c.Attribute2;
    Spit(Path, file);
    // Starts from the opposite of the expected modes, so a load that left them alone would fail.
    terminal::SetTerminalModes(!c.Ansi, !c.Avatar);
    session::LoadExitInfo();
    EXPECT_EQ(terminal::AnsiMode, c.Ansi) << int(c.Attribute);
    EXPECT_EQ(terminal::AvatarMode, c.Avatar) << int(c.Attribute2);
  }
  // The last row left both modes on. ANSI going off shows that the call below reads the record as
  // it is now, without another load.
  records::ExitInfo.User.Attribute = 0;
  records::ExitInfo.User.Attribute2 = 0x02;
  session::SetTerminalModesFromRecord();
  EXPECT_FALSE(terminal::AnsiMode);
  EXPECT_TRUE(terminal::AvatarMode);
}

TEST_F(ExitInfoTest, StoreBeforeAnyLoadEndsWithoutTouchingTheFile) {
  Bytes file = RandomBytes(records::ExitInfoSize, 8);
  Spit(Path, file);
  // The child shares the file system with the parent, so the parent can check afterwards that the
  // file was neither changed nor, in the second round, created.
  EXPECT_EXIT(session::StoreExitInfo(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Slurp(Path), file);
  std::remove(Path.c_str());
  EXPECT_EXIT(session::StoreExitInfo(), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST_F(ExitInfoTest, MissingFileAtLoadShowsTheMessageAndEndsWithZero) {
  EXPECT_EXIT(
      {
        SetExitProc(DumpScreenRows);
        session::LoadExitInfo();
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(ScreenDumpPath, std::ios::binary);
  std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(dump, "\xFE Error opening EXITINFO.BBS! (READ)\n\n\n");
  EXPECT_FALSE(session::ExitInfoLoaded);
}

TEST_F(ExitInfoTest, ADirectoryInsteadOfTheFileIsAnOpenFailure) {
  std::filesystem::create_directory(Path);
  EXPECT_EXIT(session::LoadExitInfo(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ExitInfoTest, UnwritableFileAtStoreShowsTheMessagesAndKeepsNothing) {
  Bytes file = RandomBytes(records::ExitInfoSize, 10);
  Spit(Path, file);
  session::LoadExitInfo();
  std::remove(Path.c_str());  // gone behind the door's back: a store must not create it
  EXPECT_EXIT(
      {
        SetExitProc(DumpScreenRows);
        session::StoreExitInfo();
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists(Path));
  std::ifstream in(ScreenDumpPath, std::ios::binary);
  std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first message is 69 characters long with this directory pattern and fits one 80-column
  // row. A longer temporary path would wrap and change the dump.
  EXPECT_EQ(dump, "Error while opening: " + Path + " (Write)\nPlease check this out and run again.\n\n");
}

// Beside the messages, standard error names the file and the reason.
TEST_F(ExitInfoTest, OpenFailuresNameTheFileOnStandardError) {
  // The expected text is a regular expression, so the parentheses stand in brackets to match
  // literally, and the closing $ allows no further output.
  EXPECT_EXIT(session::LoadExitInfo(), ::testing::ExitedWithCode(0),
              "kestra: " + Path + ": no such file [(]looked for any case spelling[)]\n$");
  Spit(Path, RandomBytes(records::ExitInfoSize, 11));
  session::LoadExitInfo();
  std::remove(Path.c_str());
  std::filesystem::create_directory(Path);
  EXPECT_EXIT(session::StoreExitInfo(), ::testing::ExitedWithCode(0), "kestra: " + Path + ": Is a directory\n$");
}

TEST_F(ExitInfoTest, WriteErrorAfterTheOpenIsARunTimeError) {
  // On Linux this device reads as zeros and fails writes with "No space left on device", so the
  // open and the load succeed and only the write goes wrong.
  if (access("/dev/full", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  session::SetExitInfoPath("/dev/full");
  session::LoadExitInfo();  // reads zeros
  EXPECT_EXIT(session::StoreExitInfo(), ::testing::ExitedWithCode(101), "");
  // The same failure comes back as a return value here, while StoreExitInfo ends the process with
  // it as the exit code.
  EXPECT_EQ(session::WriteExitInfoRecord(), 101);
  EXPECT_EXIT(session::StoreExitInfo(), ::testing::ExitedWithCode(101),
              "^Runtime error 101 at 0021:[0-9A-F]{4}\\.\nkestra: /dev/full: No space left on device\n$");
}

// WriteExitInfoRecord reports through its result and does not end the process: nonzero with
// nothing loaded, 0 on success, 2 when the file is gone. Unlike StoreExitInfo it does not stamp
// the time.
TEST_F(ExitInfoTest, DoorWriteLeavesWriteTimeAndTailAlone) {
  Bytes file = RandomBytes(2500, 11);
  Spit(Path, file);
  EXPECT_NE(session::WriteExitInfoRecord(), 0);  // nothing loaded yet: the file stays as it is
  EXPECT_EQ(Slurp(Path), file);
  session::LoadExitInfo();
  records::ExitInfo.User.Sex = 2;
  records::ExitInfo.User.BirthDate.Set("03-07-70");
  EXPECT_EQ(session::WriteExitInfoRecord(), 0);
  Bytes got = Slurp(Path);
  ASSERT_EQ(got.size(), 2500u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + records::ExitInfoSize), RecordBytes());
  EXPECT_EQ(Bytes(got.begin() + WriteTimeOffset, got.begin() + WriteTimeOffset + 6),
            Bytes(file.begin() + WriteTimeOffset, file.begin() + WriteTimeOffset + 6));
  EXPECT_EQ(Bytes(got.begin() + records::ExitInfoSize, got.end()),
            Bytes(file.begin() + records::ExitInfoSize, file.end()));
  std::remove(Path.c_str());
  EXPECT_EQ(session::WriteExitInfoRecord(), 2);
  EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST_F(ExitInfoTest, ResetClearsRecordAndLoadedFlag) {
  Spit(Path, RandomBytes(records::ExitInfoSize, 12));
  session::LoadExitInfo();
  session::ResetExitInfo();
  EXPECT_FALSE(session::ExitInfoLoaded);
  EXPECT_EQ(RecordBytes(), Bytes(records::ExitInfoSize, 0));
}

TEST(ExitInfoText, PasswordCheckValue) {
  // The value is a CRC-32 started at FFFFFFFF without the usual final inversion, so empty text
  // returns the start value. For "123456789" the standard result CBF43926 appears inverted, as
  // 340BC6D9.
  EXPECT_EQ(session::PasswordCheckValue(""), 0xFFFFFFFFu);
  EXPECT_EQ(session::PasswordCheckValue("123456789"), 0x340BC6D9u);
  EXPECT_EQ(session::PasswordCheckValue("secret"), session::PasswordCheckValue("SECRET"));
  EXPECT_EQ(session::PasswordCheckValue("Secret"), util::UpdateCrc32("SECRET", 6, 0xFFFFFFFFu));
  // Upper-casing reaches beyond ASCII: byte 94 counts as 99, which are small and capital o-umlaut
  // in code page 437. A trailing space is not trimmed and changes the value.
  EXPECT_EQ(session::PasswordCheckValue("g\x94ran"), session::PasswordCheckValue("G\x99RAN"));
  EXPECT_NE(session::PasswordCheckValue("secret"), session::PasswordCheckValue("secret "));
}

// The lowest bit is the leftmost character: 0x42 has bits 1 and 6 set, so the second and seventh
// places show X.
TEST(ExitInfoText, FlagSetText) {
  struct Case {
    std::uint8_t Flags;
    const char* Want;
  } cases[] = {{0x00, "--------"}, {0x01, "X-------"}, {0x80, "-------X"},
               {0x05, "X-X-----"}, {0xFF, "XXXXXXXX"}, {0x42, "-X----X-"}};
  for (const Case& c : cases) EXPECT_EQ(records::FlagSetText(c.Flags).Str(), c.Want) << int(c.Flags);
}

}  // namespace
