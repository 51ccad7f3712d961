#include "runtime/host/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/host/exit.h"
#include "runtime/host/files.h"
#include "runtime/host/settings.h"
#include "support/scratchdir.h"

namespace {

class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = testsupport::MakeScratchDir("kestra-diag");
    std::ofstream(Dir + "/Present.Txt") << "x";
    std::filesystem::create_directory(Dir + "/Sub");
    setenv("KESTRA_DRIVE_C", Dir.c_str(), 1);
    unsetenv("KESTRA_DRIVE_Q");
    ReloadHostSettings();
    ResetDiagnostics();
  }
  void TearDown() override {
    unsetenv("KESTRA_DRIVE_C");
    unsetenv("KESTRA_LINE");
    ReloadHostSettings();
    ResetDiagnostics();
    testsupport::RemoveScratchDir(Dir);
  }
  std::string Dir;
};

// Each failing operation names the POSIX path it tried and the reason.
TEST_F(Diagnostics, AFailedFileOperationNamesItsPathAndTheReason) {
  struct Case {
    const char* Path;
    int (*Operation)(const std::string& path);
    std::string Want;  // after the directory; "" = no failure
  };
  auto open = [](const std::string& p) {
    DosFile f;
    int err = FileOpen(f, p, FileMode::Read, FileShare::DenyWrite);
    FileClose(f);
    return err;
  };
  auto create = [](const std::string& p) {
    DosFile f;
    int err = FileCreate(f, p);
    FileClose(f);
    return err;
  };
  auto remove = [](const std::string& p) { return FileDelete(p); };
  const Case cases[] = {
      {"/Missing.Txt", open, "/Missing.Txt: no such file (looked for any case spelling)"},
      {"/Gone/Missing.Txt", open, "/Gone/Missing.Txt: no such directory {D}/Gone (looked for any case spelling)"},
      {"/Present.Txt/Inside", open, "/Present.Txt/Inside: {D}/Present.Txt: Not a directory"},
      {"/Sub", open, "/Sub: Is a directory"},
      {"/Gone/New.Txt", create, "/Gone/New.Txt: no such directory {D}/Gone (looked for any case spelling)"},
      {"/Sub", remove, "/Sub: Is a directory"},
      {"/PRESENT.TXT", open, ""},
  };
  for (const Case& c : cases) {
    SetFileFailure("stale");
    std::string path = Dir + c.Path;
    int err = c.Operation(path);
    std::string want = c.Want.empty() ? "" : Dir + c.Want;
    for (std::size_t at; (at = want.find("{D}")) != std::string::npos;) want.replace(at, 3, Dir);
    EXPECT_EQ(FileFailure(), want) << c.Path;
    EXPECT_EQ(err != 0, !c.Want.empty()) << c.Path;
  }
  DosFile f;
  EXPECT_NE(FileOpen(f, "Q:\\DOOR\\X.CFG", FileMode::Read, FileShare::DenyWrite), 0);
  EXPECT_EQ(FileFailure(), "Q:\\DOOR\\X.CFG: drive Q: has no KESTRA_DRIVE_Q");
  EXPECT_NE(ChangeDirectory(Dir + "/nodir"), 0);
  EXPECT_EQ(FileFailure(), Dir + "/nodir: no such directory (looked for any case spelling)");
  // A relative path is told in full.
  std::string here = CurrentDirectory();
  ASSERT_EQ(chdir(Dir.c_str()), 0);
  EXPECT_NE(FileOpen(f, "KESTRA.CFG", FileMode::ReadWrite, FileShare::Compat), 0);
  EXPECT_EQ(FileFailure(), Dir + "/KESTRA.CFG: no such file (looked for any case spelling)");
  ASSERT_EQ(chdir(here.c_str()), 0);
}

std::string MissingPath;

[[noreturn]] void FailThenRaise(int code, bool laterSuccess) {
  DosFile f;
  FileOpen(f, MissingPath, FileMode::Read, FileShare::DenyWrite);
  if (laterSuccess) {
    FileOpen(f, "/dev/null", FileMode::Read, FileShare::DenyNone);
    char b;
    std::size_t got;
    FileReadAt(f, 0, &b, 1, &got);
  }
  RunError(code, 0x0001, 0x0002);
}

// The run-time error's report, then the file the failing operation named; an
// optional file that was missing earlier is not blamed for a later error.
// (The child of a death test makes its own directory: the regexes match any.)
TEST_F(Diagnostics, ARunTimeErrorNamesTheLastFailedFileOperationOnly) {
  MissingPath = Dir + "/None.Bbs";
  EXPECT_EXIT(FailThenRaise(2, false), ::testing::ExitedWithCode(2),
              "^Runtime error 2 at 0001:0002\\.\nkestra: /tmp/kestra-diag-[^/]+/None\\.Bbs: "
              "no such file [(]looked for any case spelling[)]\n$");
  EXPECT_EXIT(FailThenRaise(100, true), ::testing::ExitedWithCode(100), "^Runtime error 100 at 0001:0002\\.\n$");
  // The run-time system's own errors have no file to blame.
  EXPECT_EXIT(FailThenRaise(255, false), ::testing::ExitedWithCode(255), "^Runtime error 255 at 0001:0002\\.\n$");
  EXPECT_EXIT(
      {
        SetDiagnosticProgram("kestracfg");
        FailThenRaise(103, false);
      },
      ::testing::ExitedWithCode(103), "\nkestracfg: /tmp/kestra-diag-[^/]+/None\\.Bbs: no such file");
}

// Standard error may be the caller's own terminal on a stdio line: nothing goes there.
TEST_F(Diagnostics, NothingIsPrintedOnAStdioLine) {
  EXPECT_EXIT(
      {
        setenv("KESTRA_LINE", "stdio", 1);
        ReloadHostSettings();
        Diagnose("a cause");
        ExitProgram(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(
      {
        Diagnose("a cause");
        Diagnose("a cause");
        Diagnose("");
        Diagnose("another");
        ExitProgram(0);
      },
      ::testing::ExitedWithCode(0), "^kestra: a cause\nkestra: another\n$");
}

}  // namespace
