/*
 * Runs the host file layer against a real scratch directory and checks the bytes on disk, the DOS
 * error code returned and the text told to the sysop. The fixture maps a new directory as drive C,
 * so a DOS path given to the layer and a POSIX path built from Root name the same file. Setup and
 * checks mostly use plain streams and std::filesystem, so a wrong mapping cannot hide itself.
 * Drive settings, program path, diagnostics and working directory belong to the whole process: an
 * environment change is followed by ReloadHostSettings, and tests that compare diagnostics reset
 * them first.
 */
#include "runtime/host/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/host/diagnostics.h"
#include "runtime/host/settings.h"

namespace {

namespace fs = std::filesystem;

// Takes a POSIX path as it stands, with no case matching. A file that cannot be opened gives "",
// just like an empty one.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes on return, so the bytes are written out before the layer under test opens the
// file. The directory must exist already.
void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Gives each test its own drive C and puts the process back afterwards. Root has no trailing
// slash, so the tests add "/name" to it.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kestra-files-XXXXXX";
    Root = mkdtemp(pattern);
    setenv("KESTRA_DRIVE_C", Root.c_str(), 1);
    // Several tests rely on Q: having no mapping. One test sets the variable itself, and this line
    // clears it for the next.
    unsetenv("KESTRA_DRIVE_Q");
    ReloadHostSettings();
    // Some tests change the working directory, so it is kept here for TearDown to return to.
    char cwd[4096];
    Cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
  }
  void TearDown() override {
    // Leave the scratch directory before it is removed. The empty body only takes the result: a
    // failed return is ignored.
    if (chdir(Cwd.c_str()) != 0) {}
    unsetenv("KESTRA_DRIVE_C");
    ReloadHostSettings();
    // With an error_code, remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
  std::string Root;
  std::string Cwd;
};

TEST_F(FilesTest, DosPathsFindFilesWhateverTheirCase) {
  fs::create_directory(Root + "/bbs");
  Spit(Root + "/bbs/config.RA", "cfg");
  fs::create_directory(Root + "/bbs/Node1");
  Spit(Root + "/bbs/Node1/DORINFO1.DEF", "drop");

  // The wanted paths show which parts are kept: a doubled separator becomes one, a "." component
  // stays, and a trailing separator stays. "C:BBS\Config.RA", with no separator after the colon,
  // counts from the drive's root just as "C:\BBS\Config.RA" does.
  struct Case {
    const char* Dos;
    std::string Want;
  } cases[] = {
      {"C:\\BBS\\Config.ra", Root + "/bbs/config.RA"},
      {"c:\\bbs\\CONFIG.RA", Root + "/bbs/config.RA"},
      {"C:/Bbs/config.ra", Root + "/bbs/config.RA"},
      {"C:\\BBS\\NODE1\\DorInfo1.Def", Root + "/bbs/Node1/DORINFO1.DEF"},
      {"C:\\BBS\\\\Node1\\.\\dorinfo1.def", Root + "/bbs/Node1/./DORINFO1.DEF"},
      {"C:BBS\\Config.RA", Root + "/bbs/config.RA"},
      {"C:\\BBS\\", Root + "/bbs/"},
      {"C:", Root + "/"},
  };
  for (const Case& c : cases) { EXPECT_EQ(HostPath(c.Dos), c.Want) << c.Dos; }
  EXPECT_TRUE(FileExists("C:\\BBS\\Config.ra"));
  EXPECT_TRUE(FileExists((Root + "/BBS/CONFIG.ra")));  // POSIX paths match the same way
  EXPECT_FALSE(FileExists("C:\\BBS"));                 // a directory is not a file
  EXPECT_FALSE(FileExists("C:\\BBS\\Missing.RA"));

  std::string content;
  EXPECT_EQ(ReadWholeFile("C:\\BBS\\Config.ra", content), DosOk);
  EXPECT_EQ(content, "cfg");
}

// The three names differ only in case, so this needs a case-sensitive file system. For "lOG.TXT"
// no spelling is exact, and the expected LOG.TXT is the first of the three in byte order.
TEST_F(FilesTest, ExactSpellingWinsOverAnotherCase) {
  Spit(Root + "/LOG.TXT", "upper");
  Spit(Root + "/log.txt", "lower");
  Spit(Root + "/Log.txt", "mixed");
  std::string content;
  ASSERT_EQ(ReadWholeFile("C:\\log.txt", content), DosOk);
  EXPECT_EQ(content, "lower");
  ASSERT_EQ(ReadWholeFile("C:\\LOG.TXT", content), DosOk);
  EXPECT_EQ(content, "upper");
  // No exact spelling: the choice among the others does not depend on directory order.
  EXPECT_EQ(HostPath("C:\\lOG.TXT"), Root + "/LOG.TXT");
}

// HostPath answers "" for such a drive, and an open turns that into file-not-found. For creation
// the test fixes only that it fails, not the code.
TEST_F(FilesTest, UnmappedDriveNamesNoFile) {
  DosFile f;
  EXPECT_EQ(HostPath("Q:\\BBS\\CONFIG.RA"), "");
  EXPECT_EQ(FileOpen(f, "Q:\\BBS\\CONFIG.RA", FileMode::Read, FileShare::DenyWrite), DosFileNotFound);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(FileExists("Q:\\BBS\\CONFIG.RA"));
  EXPECT_NE(FileCreate(f, "Q:\\NEW.TXT"), DosOk);
  EXPECT_FALSE(f.IsOpen());
  setenv("KESTRA_DRIVE_Q", "", 1);  // an empty mapping is no mapping
  ReloadHostSettings();
  EXPECT_EQ(FileOpen(f, "Q:\\X", FileMode::Read, FileShare::DenyNone), DosFileNotFound);
}

TEST_F(FilesTest, CreationKeepsTheAskedSpellingInTheFoundDirectory) {
  fs::create_directory(Root + "/bbs");
  DosFile f;
  ASSERT_EQ(FileCreate(f, "C:\\BBS\\PageStat.RA"), DosOk);
  EXPECT_EQ(FileWriteAt(f, 0, "ab", 2), DosOk);
  FileClose(f);
  EXPECT_EQ(Slurp(Root + "/bbs/PageStat.RA"), "ab");
  // A second directory in the asked case would mean that the path was used without looking up its
  // existing parts.
  EXPECT_FALSE(fs::exists(Root + "/BBS"));

  // Creating again finds the file in another case and truncates it instead of making a twin.
  ASSERT_EQ(FileCreate(f, "C:\\bbs\\PAGESTAT.RA"), DosOk);
  FileClose(f);
  EXPECT_EQ(Slurp(Root + "/bbs/PageStat.RA"), "");
  // The truncated file must still be PageStat.RA; a separate PAGESTAT.RA would leave two files
  // that DOS sees as one.
  EXPECT_FALSE(fs::exists(Root + "/bbs/PAGESTAT.RA"));

  // Opening for append makes the missing file as Door.Log. The second open, in another case, must
  // find that file and add after its end, which gives "one" and then "two".
  ASSERT_EQ(FileOpenAppend(f, "C:\\BBS\\Door.Log"), DosOk);
  EXPECT_EQ(FileAppend(f, "one\r\n", 5), DosOk);
  FileClose(f);
  ASSERT_EQ(FileOpenAppend(f, "c:\\bbs\\DOOR.LOG"), DosOk);
  EXPECT_EQ(FileAppend(f, "two\r\n", 5), DosOk);
  FileClose(f);
  EXPECT_EQ(Slurp(Root + "/bbs/Door.Log"), "one\r\ntwo\r\n");

  // A missing parent directory is not made on the way; both calls report the path, not the file.
  EXPECT_EQ(FileCreate(f, "C:\\NoSuchDir\\X.TXT"), DosPathNotFound);
  EXPECT_EQ(FileOpenAppend(f, "C:\\NoSuchDir\\X.TXT"), DosPathNotFound);
}

// DOS keeps a path at its drive's root: ".." there names the root itself.
TEST_F(FilesTest, DrivePathsNeverClimbAboveTheDriveRoot) {
  // Drive C is moved one level down to Root/c, so that there is something above its root. A ".."
  // that climbed too far would reach the SECRET.TXT in Root.
  fs::create_directories(Root + "/c/bbs/Node1");
  Spit(Root + "/c/bbs/CONFIG.RA", "cfg");
  Spit(Root + "/SECRET.TXT", "outside the drive");
  const std::string c = Root + "/c";
  setenv("KESTRA_DRIVE_C", c.c_str(), 1);
  ReloadHostSettings();
  // Extra ".." parts are dropped at the root. "C:\BBS\NODE1\..\..\..\SECRET.TXT" goes two levels
  // down and three up: to bbs, to the root, then nowhere, leaving c/SECRET.TXT. That file does not
  // exist, yet HostPath still gives its name.
  struct Case {
    const char* Dos;
    std::string Want;
  } cases[] = {
      {"C:\\..\\SECRET.TXT", c + "/SECRET.TXT"},
      {"C:\\..\\..\\..\\BBS\\Config.RA", c + "/bbs/CONFIG.RA"},
      {"C:..\\bbs", c + "/bbs"},
      {"C:\\BBS\\NODE1\\..\\..\\..\\SECRET.TXT", c + "/SECRET.TXT"},
      {"C:\\BBS\\Node1\\..\\CONFIG.RA", c + "/bbs/CONFIG.RA"},
      {"C:\\BBS\\.\\..\\..\\", c + "/"},
      {"C:/bbs/../..", c + "/"},
      // Without a drive a path is the working directory's, as it stands.
      {"..\\SECRET.TXT", "../SECRET.TXT"},
  };
  for (const Case& k : cases) EXPECT_EQ(HostPath(k.Dos), k.Want) << k.Dos;
  DosFile f;
  EXPECT_EQ(FileOpen(f, "C:\\..\\SECRET.TXT", FileMode::Read, FileShare::DenyNone), DosFileNotFound);
  EXPECT_FALSE(f.IsOpen());
  ASSERT_EQ(FileCreate(f, "C:\\..\\..\\NEW.TXT"), DosOk);
  FileClose(f);
  EXPECT_TRUE(fs::exists(c + "/NEW.TXT"));
  EXPECT_FALSE(fs::exists(Root + "/NEW.TXT"));
  // The path has to stop at the drive's root for deletion too; the next check shows that the file
  // above it is still whole.
  EXPECT_EQ(FileDelete("C:\\BBS\\..\\..\\SECRET.TXT"), DosFileNotFound);
  EXPECT_EQ(Slurp(Root + "/SECRET.TXT"), "outside the drive");
}

// A link another program put in a shared directory in a file's place is
// neither followed (its target is never read, written or emptied) nor
// deleted, whether its target exists or not; the sysop is told which.
TEST_F(FilesTest, SharedFilesRefuseSymbolicLinks) {
  fs::create_directory(Root + "/bbs");
  Spit(Root + "/target", "precious");
  fs::create_symlink(Root + "/target", Root + "/bbs/UserDoes.1");
  // This link's target does not exist. A create that followed the link would make Root/nowhere,
  // which is checked after the loop.
  fs::create_symlink(Root + "/nowhere", Root + "/bbs/PAGESTAT.RA");
  struct Case {
    const char* Dos;
    std::string Posix;
  } links[] = {
      {"C:\\BBS\\USERDOES.1", Root + "/bbs/UserDoes.1"},
      {"C:\\BBS\\PageStat.RA", Root + "/bbs/PAGESTAT.RA"},
  };
  for (const Case& k : links) {
    SCOPED_TRACE(k.Dos);
    // The message names the spelling found on disk, not the one asked for, so the expected text is
    // built from Posix.
    auto said = [&](const char* what) {
      return "kestra: " + k.Posix + ": a symbolic link, not " + what + " (other programs write in this directory)\n";
    };
    DosFile f;
    // A message is told once, so text left from the previous link would spoil the exact comparison
    // below.
    ResetDiagnostics();
    EXPECT_EQ(FileOpen(f, k.Dos, FileMode::ReadWrite, FileShare::DenyWrite, FilePlace::Shared), DosAccessDenied);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(DiagnosticText(), said("followed"));
    EXPECT_EQ(FileOpen(f, k.Dos, FileMode::Read, FileShare::DenyNone, FilePlace::Shared), DosAccessDenied);
    EXPECT_EQ(FileCreate(f, k.Dos, FileShare::DenyWrite, FilePlace::Shared), DosAccessDenied);
    EXPECT_FALSE(f.IsOpen());
    // The old text makes it visible that a refused read empties the caller's string instead of
    // leaving it alone.
    std::string content = "old";
    EXPECT_EQ(ReadWholeFile(k.Dos, content, FileShare::DenyNone, FilePlace::Shared), DosAccessDenied);
    EXPECT_EQ(content, "");
    EXPECT_EQ(DiagnosticText(), said("followed"));  // told once
    // Deletion has its own wording. Without this reset the "followed" message would still stand in
    // front of it.
    ResetDiagnostics();
    EXPECT_EQ(FileDelete(k.Dos, FilePlace::Shared), DosAccessDenied);
    EXPECT_EQ(DiagnosticText(), said("deleted"));
    // is_symlink looks at the link itself, so this holds for the dangling one as well.
    EXPECT_TRUE(fs::is_symlink(k.Posix));
  }
  EXPECT_EQ(Slurp(Root + "/target"), "precious");
  EXPECT_FALSE(fs::exists(Root + "/nowhere"));

  // A regular file there is used as ever, and the door's own files still
  // follow links (a sysop may link KESTRA.CFG or the log).
  ResetDiagnostics();
  DosFile f;
  Spit(Root + "/bbs/NODE1.RA", "hello");
  std::string content;
  EXPECT_EQ(ReadWholeFile("C:\\BBS\\Node1.RA", content, FileShare::DenyNone, FilePlace::Shared), DosOk);
  EXPECT_EQ(content, "hello");
  EXPECT_EQ(FileDelete("C:\\BBS\\NODE1.RA", FilePlace::Shared), DosOk);
  ASSERT_EQ(FileCreate(f, "C:\\BBS\\New.RA", FileShare::DenyWrite, FilePlace::Shared), DosOk);
  FileClose(f);
  // The same link was refused above with FilePlace::Shared; without that argument the open follows
  // it to Root/target.
  ASSERT_EQ(FileOpen(f, "C:\\BBS\\UserDoes.1", FileMode::Read, FileShare::DenyNone), DosOk);
  FileClose(f);
  EXPECT_EQ(DiagnosticText(), "");
}

// A shared file made new takes the case in which the BBS spells its own
// files in that directory; one that exists keeps its spelling.
TEST_F(FilesTest, SharedFilesMadeNewAreSpelledLikeTheBbs) {
  // CONFIG.RA is asked first, and EXITINFO.BBS counts only when there is no CONFIG.RA. A deciding
  // name wholly in lower case makes the new name lower case: beside config.ra, UserDoes.12 becomes
  // userdoes.12. An upper or mixed spelling leaves the name as asked, and so does a directory with
  // neither file, even if it holds a lower-case users.bbs.
  struct Case {
    const char* Name;
    std::vector<std::string> Present;
    const char* Asked;
    const char* Made;
  } cases[] = {
      {"lower-case CONFIG.RA", {"config.ra", "exitinfo.bbs"}, "PAGESTAT.RA", "pagestat.ra"},
      {"lower-case, mixed name asked", {"config.ra"}, "UserDoes.12", "userdoes.12"},
      {"lower-case EXITINFO.BBS alone", {"exitinfo.bbs"}, "PAGESTAT.RA", "pagestat.ra"},
      {"CONFIG.RA decides over EXITINFO.BBS", {"CONFIG.RA", "exitinfo.bbs"}, "PAGESTAT.RA", "PAGESTAT.RA"},
      {"upper-case host: as asked", {"CONFIG.RA"}, "UserDoes.1", "UserDoes.1"},
      {"mixed-case CONFIG.RA: as asked", {"Config.Ra"}, "PAGESTAT.RA", "PAGESTAT.RA"},
      {"no BBS files: as asked", {"users.bbs"}, "UserDoes.1", "UserDoes.1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a directory of its own, d0 to d6, so that files of one case do not decide the
    // spelling in another.
    std::string dir = Root + "/d" + std::to_string(n++);
    fs::create_directory(dir);
    for (const std::string& p : c.Present) Spit(dir + "/" + p, "x");
    DosFile f;
    ASSERT_EQ(FileCreate(f, dir + "/" + c.Asked, FileShare::DenyWrite, FilePlace::Shared), DosOk);
    FileClose(f);
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (std::find(c.Present.begin(), c.Present.end(), name) == c.Present.end()) made.push_back(name);
    }
    // Comparing the whole list catches a wrong spelling, a missing file and an extra twin alike.
    EXPECT_EQ(made, std::vector<std::string>{c.Made});
  }
  // The door's own files, and shared files that exist, keep their spelling.
  fs::create_directory(Root + "/low");
  // This lower-case config.ra would turn a new shared PAGESTAT.RA into pagestat.ra, so the
  // existing PageStat.RA must be found before a spelling is chosen.
  Spit(Root + "/low/config.ra", "x");
  Spit(Root + "/low/PageStat.RA", "1");
  DosFile f;
  ASSERT_EQ(FileCreate(f, Root + "/low/PAGESTAT.RA", FileShare::DenyWrite, FilePlace::Shared), DosOk);
  FileClose(f);
  ASSERT_EQ(FileCreate(f, Root + "/low/TARN.LOG"), DosOk);
  FileClose(f);
  EXPECT_TRUE(fs::exists(Root + "/low/PageStat.RA"));
  EXPECT_TRUE(fs::exists(Root + "/low/TARN.LOG"));
  // The three entries are config.ra, PageStat.RA and TARN.LOG; a fourth would be a twin.
  EXPECT_EQ(std::distance(fs::directory_iterator(Root + "/low"), fs::directory_iterator()), 3);
}

TEST_F(FilesTest, OpenErrorsAreDosCodes) {
  fs::create_directory(Root + "/dir");
  Spit(Root + "/file", "x");
  DosFile f;
  // The part of the path that fails decides the code. A missing last name is file-not-found; a
  // parent that is missing or is a plain file is path-not-found; a directory in the file's place
  // is access-denied. Linux lets open() take a directory for reading, so the Read case needs a
  // refusal of its own.
  struct Case {
    std::string Path;
    FileMode Mode;
    int Want;
  } cases[] = {
      {"C:\\missing.dat", FileMode::Read, DosFileNotFound},
      {"C:\\nodir\\missing.dat", FileMode::Read, DosPathNotFound},
      {"C:\\file\\below.dat", FileMode::Read, DosPathNotFound},
      {"C:\\DIR", FileMode::Read, DosAccessDenied},
      {"C:\\dir", FileMode::ReadWrite, DosAccessDenied},
      {Root + "/dir/", FileMode::Write, DosAccessDenied},
      {"", FileMode::Read, DosFileNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileOpen(f, c.Path, c.Mode, FileShare::DenyWrite), c.Want) << c.Path;
    EXPECT_FALSE(f.IsOpen()) << c.Path;
  }
  EXPECT_EQ(FileCreate(f, "C:\\dir"), DosAccessDenied);
  EXPECT_EQ(FileDelete("C:\\dir"), DosAccessDenied);
  EXPECT_EQ(FileDelete("C:\\missing"), DosFileNotFound);
  EXPECT_EQ(FileDelete("C:\\FILE"), DosOk);
  EXPECT_FALSE(fs::exists(Root + "/file"));
  std::string content = "old";
  EXPECT_EQ(ReadWholeFile("C:\\dir", content), DosAccessDenied);
  EXPECT_EQ(content, "");

  // Root is not held back by permission bits, so the read-only file would open for writing and the
  // check would mean nothing.
  if (geteuid() != 0) {
    Spit(Root + "/ro", "x");
    chmod((Root + "/ro").c_str(), 0444);
    EXPECT_EQ(FileOpen(f, "C:\\RO", FileMode::ReadWrite, FileShare::DenyWrite), DosAccessDenied);
    EXPECT_EQ(FileOpen(f, "C:\\RO", FileMode::Read, FileShare::DenyWrite), DosOk);
    FileClose(f);
  }
}

TEST_F(FilesTest, AFifoInPlaceOfAFileNeverHangsTheOpen) {
  ASSERT_EQ(mkfifo((Root + "/pipe").c_str(), 0644), 0);
  DosFile f;
  // A blocking open of a FIFO waits until the other end is opened. Here both directions must
  // return at once: writing is refused for want of a reader, while reading succeeds with no
  // writer.
  EXPECT_EQ(FileOpen(f, "C:\\PIPE", FileMode::Write, FileShare::DenyNone), DosAccessDenied);  // no reader
  ASSERT_EQ(FileOpen(f, "C:\\PIPE", FileMode::Read, FileShare::DenyNone), DosOk);
  std::string content = "x";
  FileClose(f);
  // Not a file of records: positioned reads fail instead of waiting for a writer.
  EXPECT_EQ(ReadWholeFile("C:\\PIPE", content, FileShare::DenyNone), DosReadError);
  EXPECT_EQ(content, "");
}

TEST_F(FilesTest, PositionedRecordsReadAndWriteWhole) {
  Spit(Root + "/rec", std::string("0123456789"));
  DosFile f;
  ASSERT_EQ(FileOpen(f, "C:\\REC", FileMode::ReadWrite, FileShare::DenyWrite), DosOk);
  EXPECT_EQ(FileSize(f), 10);
  char buf[8] = {};
  // The odd start value shows that the call sets the count itself.
  std::size_t got = 99;
  EXPECT_EQ(FileReadAt(f, 4, buf, 4, &got), DosOk);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, 4), "4567");
  EXPECT_EQ(FileReadAt(f, 8, buf, 8, &got), DosOk);  // short at the end: not an error
  EXPECT_EQ(got, 2u);
  // Starting beyond the end is no error either: the count is 0 and the result still DosOk, so a
  // caller has to look at the count.
  EXPECT_EQ(FileReadAt(f, 50, buf, 8, &got), DosOk);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(FileWriteAt(f, 2, "ab", 2), DosOk);
  // The file is 10 bytes long, so writing at 12 leaves a gap at 10 and 11 that reads as zeros, and
  // the size becomes 13.
  EXPECT_EQ(FileWriteAt(f, 12, "Z", 1), DosOk);
  FileClose(f);
  // The length is given because the text holds NUL bytes, at which a plain C string would end.
  EXPECT_EQ(Slurp(Root + "/rec"), std::string("01ab456789\0\0Z", 13));

  // Closed handles and wrong directions.
  EXPECT_EQ(FileReadAt(f, 0, buf, 1, &got), DosFileNotOpen);
  EXPECT_EQ(FileWriteAt(f, 0, "x", 1), DosFileNotOpen);
  EXPECT_EQ(FileAppend(f, "x", 1), DosFileNotOpen);
  EXPECT_EQ(FileSize(f), -1);
  ASSERT_EQ(FileOpen(f, "C:\\REC", FileMode::Read, FileShare::DenyNone), DosOk);
  // The handle is open but for reading only, and that must be told apart from a closed one. The
  // system's write() answers EBADF for both.
  EXPECT_EQ(FileWriteAt(f, 0, "x", 1), DosAccessDenied);
  FileClose(f);
  FileClose(f);  // twice is harmless
}

TEST_F(FilesTest, DiskFullIsWriteError) {
  DosFile f;
  // Linux fails writes to /dev/full with ENOSPC, which stands in for a full disk without filling
  // one.
  if (FileOpen(f, "/dev/full", FileMode::Write, FileShare::DenyNone) != DosOk) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(FileWriteAt(f, 0, "x", 1), DosWriteError);
  EXPECT_EQ(FileAppend(f, "x", 1), DosWriteError);
  FileClose(f);
}

TEST_F(FilesTest, DenyWriteLocksBetweenOpens) {
  Spit(Root + "/shared", "data");
  // All handles are in one process, so the lock must belong to the open file. Classic fcntl record
  // locks belong to the process and would not conflict here. With DenyWrite, readers share the
  // lock and a writer needs it alone; DenyNone and Compat opens succeed even while it is held.
  DosFile reader1, reader2, writer, free;
  ASSERT_EQ(FileOpen(reader1, "C:\\SHARED", FileMode::Read, FileShare::DenyWrite), DosOk);
  EXPECT_EQ(FileOpen(reader2, "C:\\SHARED", FileMode::Read, FileShare::DenyWrite), DosOk);  // readers share
  EXPECT_EQ(FileOpen(writer, "C:\\SHARED", FileMode::ReadWrite, FileShare::DenyWrite), DosAccessDenied);
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(FileOpen(free, "C:\\SHARED", FileMode::ReadWrite, FileShare::DenyNone), DosOk);  // takes no lock
  FileClose(free);
  FileClose(reader1);
  FileClose(reader2);
  ASSERT_EQ(FileOpen(writer, "C:\\SHARED", FileMode::ReadWrite, FileShare::DenyWrite), DosOk);
  EXPECT_EQ(FileOpen(reader1, "C:\\SHARED", FileMode::Read, FileShare::DenyWrite), DosAccessDenied);
  EXPECT_EQ(FileOpen(free, "C:\\SHARED", FileMode::Read, FileShare::Compat), DosOk);
  FileClose(free);
  FileClose(writer);
  EXPECT_EQ(FileOpen(reader1, "C:\\SHARED", FileMode::Read, FileShare::DenyWrite), DosOk);
  FileClose(reader1);
}

TEST_F(FilesTest, ALockReleasedWithinTheSecondIsWaitedFor) {
  Spit(Root + "/node", "data");
  // The child reports over this pipe once it has the lock; otherwise the parent might open the
  // file first and the test would prove nothing.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DosFile f;
    int err = FileOpen(f, "C:\\NODE", FileMode::ReadWrite, FileShare::DenyWrite);
    char c = err == DosOk ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    // The lock is held for 200 ms after the report. An open that gave up at once would get
    // DosAccessDenied in that time.
    usleep(200 * 1000);
    FileClose(f);
    // _exit ends the forked copy without running the exit handlers and stream flushes inherited
    // from the test program.
    _exit(0);
  }
  // With its own write end closed, the parent's read returns 0 if the child dies early, instead of
  // waiting for good.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y');
  DosFile f;
  EXPECT_EQ(FileOpen(f, "C:\\NODE", FileMode::Read, FileShare::DenyWrite), DosOk);
  FileClose(f);
  int status = 0;
  waitpid(child, &status, 0);
}

// Plain numbers pin the code values themselves. Several errno values share one code: EACCES,
// EPERM, EROFS and EISDIR all give 5. Zero, meaning no error, stays 0.
TEST(FilesErrno, MapsToDosCodes) {
  struct Case {
    int Errno;
    int Want;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4},   {EACCES, 5},   {EPERM, 5},
               {EROFS, 5},  {EISDIR, 5},  {EBADF, 6},  {ENOSPC, 101}, {EDQUOT, 101}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(DosErrorFromErrno(c.Errno), c.Want) << c.Errno;
}

struct Lines {
  std::vector<std::string> Got;
  // Static, so that it fits a plain function pointer, with the object passed through ctx. The line
  // is copied into a string because a view does not own its characters.
  static void Sink(void* ctx, std::string_view line) { static_cast<Lines*>(ctx)->Got.emplace_back(line); }
};

TEST(FilesText, SplitLines) {
  using V = std::vector<std::string>;
  // CR LF is one line end, and a lone CR or LF is one too, so "a\n\r\nb" has an empty line in the
  // middle. A final line end adds no empty line. Text beyond Max is dropped, not carried over:
  // "abcdef" with 3 gives only "abc". The byte 0x1A ends the text, though the unfinished line
  // before it is still given. NUL is an ordinary character.
  struct Case {
    // Some literals below are split after \x1A because a hex escape would take the following "c"
    // or "a" as another digit.
    std::string In;
    std::size_t Max;
    V Want;
  } cases[] = {
      {"", 80, {}},
      {"one", 80, {"one"}},
      {"one\r\ntwo\r\n", 80, {"one", "two"}},
      {"one\ntwo\rthree", 80, {"one", "two", "three"}},
      {"a\r\n\r\nb", 80, {"a", "", "b"}},
      {"a\n\r\nb", 80, {"a", "", "b"}},
      {"a\r\rb", 80, {"a", "", "b"}},
      {"abcdef\r\nxy", 3, {"abc", "xy"}},
      {"a\r\nb\x1A"
       "c\r\n",
       80,
       {"a", "b"}},
      {"\x1A"
       "a",
       80,
       {}},
      {std::string("n\0l\r\n", 5), 80, {std::string("n\0l", 3)}},
  };
  for (const Case& c : cases) {
    Lines lines;
    SplitLines(c.In, c.Max, Lines::Sink, &lines);
    EXPECT_EQ(lines.Got, c.Want) << c.In;
  }
}

// The device has no end, so only the limit stops the read. Reaching it counts as success, with the
// first 1024 * 1024 bytes kept.
TEST(FilesText, WholeFileReadStopsAtAMegabyteOfAnEndlessDevice) {
  std::string content;
  ASSERT_EQ(ReadWholeFile("/dev/zero", content, FileShare::DenyNone), DosOk);
  EXPECT_EQ(content, std::string(1024 * 1024, '\0'));
}

// Adds the two settings that decide the door's directory, KESTRA_HOME and the program path. Both
// are cleared before the base class removes the scratch directory.
class DirectoriesTest : public FilesTest {
 protected:
  void TearDown() override {
    unsetenv("KESTRA_HOME");
    ReloadHostSettings();
    SetProgramPath(nullptr);
    FilesTest::TearDown();
  }
};

TEST_F(DirectoriesTest, DoorDirectoryAlwaysEndsInSlash) {
  setenv("KESTRA_HOME", "/srv/door", 1);
  ReloadHostSettings();
  EXPECT_EQ(DoorDirectory(), "/srv/door/");
  setenv("KESTRA_HOME", "/srv/door/", 1);
  ReloadHostSettings();
  EXPECT_EQ(DoorDirectory(), "/srv/door/");
  unsetenv("KESTRA_HOME");
  ReloadHostSettings();

  // The program path counts only now that KESTRA_HOME is unset; until then the variable decided.
  SetProgramPath("/opt/kestra/bin/kestra");
  EXPECT_EQ(DoorDirectory(), "/opt/kestra/bin/");
  ASSERT_EQ(chdir(Root.c_str()), 0);
  // The expected path starts from what the layer reports, not from Root, which may itself lead
  // through a link.
  std::string here = CurrentDirectory();
  SetProgramPath("./door/kestra");
  EXPECT_EQ(DoorDirectory(), here + "/door/");
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(DoorDirectory(), here + "/door/");  // fixed when the program started

  // Started through a link: the link's own directory, as it was started (a
  // door directory per BBS may hold a link to one installed program).
  fs::create_directories(Root + "/lib/kestra");
  fs::create_directories(Root + "/bbs1");
  { std::ofstream(Root + "/lib/kestra/kestra") << "x"; }
  // The link's target is relative to bbs1, so it reaches Root/lib/kestra/kestra. Resolving the
  // link would give Root/lib/kestra/ instead of the wanted Root/bbs1/.
  fs::create_symlink("../lib/kestra/kestra", Root + "/bbs1/kestra");
  SetProgramPath((Root + "/bbs1/kestra").c_str());
  EXPECT_EQ(DoorDirectory(), Root + "/bbs1/");

  // Started through PATH: the program file itself tells where it is.
  SetProgramPath("kestra");
  char exe[4096];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string self(exe, static_cast<std::size_t>(n));
  EXPECT_EQ(DoorDirectory(), self.substr(0, self.rfind('/') + 1));
}

TEST_F(DirectoriesTest, ChangeDirectoryTakesDosPaths) {
  fs::create_directories(Root + "/Work/Node2");
  // The working directory is reported with links resolved, so the expected paths need the resolved
  // form of Root.
  std::string real = fs::canonical(Root).string();
  EXPECT_EQ(ChangeDirectory("C:\\WORK\\node2"), DosOk);
  EXPECT_EQ(CurrentDirectory(), real + "/Work/Node2");
  // Without a drive, ".." is taken from the working directory: Work/Node2 becomes Work.
  EXPECT_EQ(ChangeDirectory(".."), DosOk);
  EXPECT_EQ(CurrentDirectory(), real + "/Work");
  EXPECT_EQ(ChangeDirectory("C:\\nothing"), DosPathNotFound);
  // An unmapped drive is path-not-found here, whereas FileOpen reports file-not-found for it. A
  // failed change must leave the working directory where it was.
  EXPECT_EQ(ChangeDirectory("Q:\\"), DosPathNotFound);
  EXPECT_EQ(CurrentDirectory(), real + "/Work");
}

// No result is checked, since these paths may fail in different ways; the calls only have to
// return. The list includes a name over Linux's limit of 255 bytes, a NUL inside a path and bytes
// that are not valid UTF-8.
TEST_F(FilesTest, GarbagePathsNeverCrash) {
  const std::string paths[] = {
      "\\\\",
      "::",
      "C:::",
      "..\\..\\..\\..",
      std::string(300, 'a'),
      std::string(5000, '\\'),
      "C:\\" + std::string(4000, 'x'),
      std::string("C:\\a\0b", 6),
      "\xFF\xFE",
      "Z",
      "1:\\x",
  };
  for (const std::string& p : paths) {
    DosFile f;
    HostPath(p, true);
    FileExists(p);
    int err = FileOpen(f, p, FileMode::Read, FileShare::DenyWrite);
    if (err == DosOk) FileClose(f);
    std::string content;
    ReadWholeFile(p, content);
  }
  SUCCEED();
}

}  // namespace
