// kestrabbs: makes a small BBS directory for trying the door without a BBS:
// CONFIG.RA, MODEM.RA, LIMITS.RA, DORINFO1.DEF, LANGUAGE.RA with an empty
// ENGLISH.RAL (so the built-in texts are used), EXITINFO.BBS of a sample
// caller, and a door directory with KESTRA.CFG and KESTRA.ANS.
//
//   kestrabbs DIR [--remote] [--plain|--ansi|--avatar] [--name "FIRST LAST"]
//                 [--time MINUTES] [--page N] [--door-files SRC] [--force]
//
// DIR and its missing parents are made. --remote writes a line speed of
// 38400 (a caller on KESTRA_LINE) instead of a local session. The BBS files
// name their directories as drive C: (as a BBS's own files do), so the door
// is told where C: is:
//   cd DIR && RA=DIR KESTRA_DRIVE_C=DIR KESTRA_HOME=DIR/door kestra
// A directory that already holds any of the files it writes is a BBS of
// somebody's: it is left alone unless --force is given.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/host/files.h"
#include "runtime/session/exitinfo.h"
#include "runtime/util/options.h"

namespace {

bool WriteFile(const std::string& path, const void* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "kestrabbs: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

bool WriteText(const std::string& path, const std::string& text) { return WriteFile(path, text.data(), text.size()); }

void PutString(std::vector<std::uint8_t>& image, std::size_t offset, const std::string& s, std::size_t max) {
  std::size_t n = s.size() < max ? s.size() : max;
  image[offset] = static_cast<std::uint8_t>(n);
  std::memcpy(&image[offset + 1], s.data(), n);
}

void Put16(std::vector<std::uint8_t>& b, std::size_t offset, unsigned v) {
  b[offset] = static_cast<std::uint8_t>(v & 0xFF);
  b[offset + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

bool CopyFile(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "kestrabbs: cannot read %s: %s\n", from.c_str(), std::strerror(errno));
    return false;
  }
  std::string data;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.append(buf, n);
  std::fclose(in);
  return WriteText(to, data);
}

constexpr char UsageText[] =
    "usage: kestrabbs DIR [--remote] [--plain|--ansi|--avatar] [--name \"FIRST LAST\"]\n"
    "                 [--time MINUTES] [--page N] [--door-files SRC] [--force]\n";

constexpr char HelpText[] =
    "Makes a small BBS in DIR for trying the kestra door without a BBS:\n"
    "CONFIG.RA, MODEM.RA, LIMITS.RA, LANGUAGE.RA, ENGLISH.RAL, DORINFO1.DEF,\n"
    "EXITINFO.BBS of a sample caller, and DIR/door for the door files.\n"
    "  --remote                 a caller on a line (38400 bps), not a local session\n"
    "  --plain|--ansi|--avatar  the caller's terminal (default --ansi)\n"
    "  --name, --time, --page   the caller's name, minutes left, status-line page\n"
    "  --door-files SRC         copy KESTRA.CFG and KESTRA.ANS from SRC to DIR/door\n"
    "  --force                  overwrite these files where DIR holds them already\n"
    "It prints the command that runs the door on the new BBS.\n";

int Usage() {
  std::fputs(UsageText, stderr);
  return 2;
}

// The files of this demo BBS: in DIR itself, and in DIR/door when the door
// files are copied.
constexpr const char* BbsFiles[] = {"CONFIG.RA",   "MODEM.RA",     "LIMITS.RA",   "LANGUAGE.RA",
                                    "ENGLISH.RAL", "DORINFO1.DEF", "EXITINFO.BBS"};
constexpr const char* DoorFiles[] = {"KESTRA.CFG", "KESTRA.ANS"};

// The entry of dir that the door would take for name (it ignores case), or "":
// the door's own lookup decides, so the two never disagree on which file it is.
std::string Existing(const std::string& dir, const char* name) {
  std::string path = HostPath(dir + name);
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return {};
  return path.substr(path.rfind('/') + 1);
}

// Where a file of the BBS goes: over the one that is there (in its own
// spelling, so the door never sees two), else under the BBS's name.
std::string Target(const std::string& dir, const char* name) {
  std::string there = Existing(dir, name);
  return dir + (there.empty() ? std::string(name) : there);
}

// A word as a POSIX shell reads it back unchanged.
std::string ShellQuote(const std::string& s) {
  bool plain = !s.empty();
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("_./:@%+,-", c)))
      plain = false;
  if (plain) return s;
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// DIR with every missing parent, as mkdir -p makes them.
bool MakeDirectories(const std::string& dir) {
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    std::string part = dir.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "kestrabbs: cannot make %s/: %s\n", part.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

std::string Absolute(const std::string& dir) {
  char real[PATH_MAX];
  if (realpath(dir.c_str(), real)) {
    std::string out(real);
    if (out.back() != '/') out += '/';
    return out;
  }
  return dir;
}

// The door program beside this one (build/kestra, PREFIX/lib/kestra/kestra),
// else the one on PATH.
std::string DoorProgram() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string path(exe, static_cast<std::size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "kestra";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "kestra";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string help = std::string(UsageText) + HelpText;
  int answered = util::AnswerProgramOptions(argc, argv, help.c_str(), "kestrabbs " KESTRA_VERSION "\n");
  if (answered >= 0) return answered;
  std::string dir;
  bool remote = false;
  bool force = false;
  int terminal = 1;  // 0 plain, 1 ANSI, 2 AVATAR
  std::string name = "DEMO CALLER";
  int minutes = 45, page = 1;
  std::string doorFiles;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--remote") remote = true;
    else if (a == "--force") force = true;
    else if (a == "--plain") terminal = 0;
    else if (a == "--ansi") terminal = 1;
    else if (a == "--avatar") terminal = 2;
    else if (a == "--name" && i + 1 < argc) name = argv[++i];
    else if (a == "--time" && i + 1 < argc) minutes = std::atoi(argv[++i]);
    else if (a == "--page" && i + 1 < argc) page = std::atoi(argv[++i]);
    else if (a == "--door-files" && i + 1 < argc) doorFiles = argv[++i];
    else if (!a.empty() && a[0] != '-' && dir.empty()) dir = a;
    else return Usage();
  }
  if (dir.empty()) return Usage();
  if (dir.back() != '/') dir += '/';
  std::string doorDir = dir + "door/";

  std::vector<std::string> there;
  for (const char* f : BbsFiles)
    if (std::string e = Existing(dir, f); !e.empty()) there.push_back(e);
  if (!doorFiles.empty())
    for (const char* f : DoorFiles)
      if (std::string e = Existing(doorDir, f); !e.empty()) there.push_back("door/" + e);
  if (!there.empty() && !force) {
    std::string names;
    for (const std::string& e : there) names += (names.empty() ? "" : ", ") + e;
    std::fprintf(stderr, "kestrabbs: %s already holds %s; nothing was written (--force overwrites them)\n", dir.c_str(),
                 names.c_str());
    return 1;
  }

  if (!MakeDirectories(dir)) return 1;
  mkdir(doorDir.c_str(), 0755);
  mkdir((dir + "TEXT").c_str(), 0755);

  std::vector<std::uint8_t> config(6331, 0);
  Put16(config, 0, 0x0202);
  for (int d = 0; d < 7; ++d) {
    PutString(config, 595 + 6 * d, "08:00", 5);
    PutString(config, 637 + 6 * d, "22:00", 5);
  }
  PutString(config, 812, "C:\\TEXT\\", 60);
  PutString(config, 995, "C:\\", 60);
  PutString(config, 1056, "C:\\", 60);
  PutString(config, 1410, "C:\\KESTRA.LOG", 60);
  config[1524] = 0;  // status line black on light grey
  config[1525] = 7;
  config[1528] = 15;  // [WANTS CHAT] white on red
  config[1529] = 4;
  PutString(config, 1552 + 61 * 0, "#BULLETIN", 60);
  PutString(config, 1552 + 61 * 1, "?", 60);

  std::vector<std::uint8_t> modem(1159, 0);
  PutString(modem, 843, "/ARQ/V42BIS", 40);

  std::vector<std::uint8_t> limits(80 * 3, 0);
  const unsigned levels[3][2] = {{10, 30}, {50, 60}, {100, 90}};
  for (int r = 0; r < 3; ++r) {
    Put16(limits, r * 80, levels[r][0]);
    Put16(limits, r * 80 + 2, levels[r][1]);
    for (int k = 4; k <= 26; k += 2) Put16(limits, r * 80 + k, 1000 * (r + 1));
  }

  std::vector<std::uint8_t> language(466, 0);
  PutString(language, 0, "English", 20);
  PutString(language, 22, "C:\\ENGLISH.RAL", 60);
  PutString(language, 144, "C:\\TEXT\\", 60);
  const std::uint8_t ral[2] = {0, 0};  // no texts: the built-in ones are used

  records::ExitInfoRecord info{};
  info.BaudRate = remote ? 38400 : 0;
  info.TotalCalls = 1234;
  info.LastCaller.Set("THE PREVIOUS CALLER");
  records::UserRecord& u = info.User;
  u.Name.Set(name);
  u.Handle.Set("Demo");
  u.Location.Set("Springfield");
  u.DataPhone.Set("555-0101");
  u.VoicePhone.Set("555-0102");
  u.LastTime.Set("21:30");
  u.LastDate.Set("12-20-26");
  u.FirstDate.Set("01-15-95");
  u.BirthDate.Set("07-04-70");
  u.SubDate.Set("12-31-27");
  u.Security = 50;
  u.ScreenLength = 24;
  u.Attribute = static_cast<std::uint8_t>(0x02 | (terminal == 1 ? 0x08 : 0));
  u.Attribute2 = static_cast<std::uint8_t>(terminal == 2 ? 0x02 : 0);
  u.Flags[0] = 0x01;
  u.NumberOfCalls = 42;
  u.Language = 1;
  u.DateFormat = 4;
  u.Sex = 1;
  u.Protocol = 'Z';
  u.PasswordCrc = session::PasswordCheckValue("DEMO");
  info.TimeRemaining = static_cast<std::uint16_t>(minutes);
  info.StatusLinePage = static_cast<std::uint8_t>(page);
  info.EventTime.Set("04:00");

  bool ok = WriteFile(Target(dir, "CONFIG.RA"), config.data(), config.size()) &&
            WriteFile(Target(dir, "MODEM.RA"), modem.data(), modem.size()) &&
            WriteFile(Target(dir, "LIMITS.RA"), limits.data(), limits.size()) &&
            WriteFile(Target(dir, "LANGUAGE.RA"), language.data(), language.size()) &&
            WriteFile(Target(dir, "ENGLISH.RAL"), ral, sizeof ral) &&
            WriteText(Target(dir, "DORINFO1.DEF"), "DEMO BBS\r\nSYSOP\r\nNAME\r\nCOM1\r\n") &&
            WriteFile(Target(dir, "EXITINFO.BBS"), &info, sizeof info);
  if (ok && !doorFiles.empty()) {
    if (doorFiles.back() != '/') doorFiles += '/';
    ok = CopyFile(doorFiles + "KESTRA.CFG", Target(doorDir, "KESTRA.CFG"));
    CopyFile(doorFiles + "KESTRA.ANS", Target(doorDir, "KESTRA.ANS"));
  }
  if (!ok) return 1;

  // A command that runs as printed: absolute, quoted paths, from the BBS's
  // own directory. The door files are those of DIR/door, or else those in
  // the door program's own directory (an installed door has them there).
  std::string bbs = Absolute(dir);
  std::string door = DoorProgram();
  std::string doorHome = door.substr(0, door.rfind('/') + 1);
  bool demoFiles = !Existing(doorDir, "KESTRA.CFG").empty();
  bool programFiles = door != "kestra" && !Existing(doorHome, "KESTRA.CFG").empty();
  bool ownFiles = demoFiles || !programFiles;
  std::string run = "cd " + ShellQuote(bbs) + " && RA=" + ShellQuote(bbs) + " KESTRA_DRIVE_C=" + ShellQuote(bbs);
  if (ownFiles) run += " KESTRA_HOME=" + ShellQuote(bbs + "door/");
  // The terminal type picks the character set: an ordinary telnet client on
  // a UTF-8 terminal gets the frame's box characters and a working Backspace.
  if (remote) run += " KESTRA_LINE=telnet::2323 KESTRA_LINE_CHARSET=auto";
  run += " " + ShellQuote(door);
  std::printf("Demo BBS in %s; run the door there with\n  %s\n", bbs.c_str(), run.c_str());
  if (!demoFiles && !programFiles)
    std::printf("after putting KESTRA.CFG and KESTRA.ANS into %sdoor/ (--door-files SRC copies them)\n", bbs.c_str());
  if (remote) std::printf("and call it with\n  telnet 127.0.0.1 2323\n");
  return 0;
}
