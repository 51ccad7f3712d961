// kestrabbs: makes a small BBS directory for trying the door without a BBS:
// CONFIG.RA, MODEM.RA, LIMITS.RA, DORINFO1.DEF, LANGUAGE.RA with an empty
// ENGLISH.RAL (so the built-in texts are used), EXITINFO.BBS of a sample
// caller, and a door directory with KESTRA.CFG and KESTRA.ANS.
//
//   kestrabbs DIR [--remote] [--plain|--ansi|--avatar] [--name "FIRST LAST"]
//                 [--time MINUTES] [--page N] [--door-files SRC]
//
// --remote writes a line speed of 38400 (a caller on KESTRA_LINE) instead of
// a local session. The BBS files name their directories as drive C: (as a
// BBS's own files do), so the door is told where C: is:
//   cd DIR && RA=DIR KESTRA_DRIVE_C=DIR KESTRA_HOME=DIR/door kestra
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/session/exitinfo.h"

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
  if (!in) return false;
  std::string data;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.append(buf, n);
  std::fclose(in);
  return WriteText(to, data);
}

int Usage() {
  std::fprintf(stderr,
               "usage: kestrabbs DIR [--remote] [--plain|--ansi|--avatar] [--name \"FIRST LAST\"]\n"
               "                 [--time MINUTES] [--page N] [--door-files SRC]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  std::string dir = argv[1];
  if (dir.back() != '/') dir += '/';
  bool remote = false;
  int terminal = 1;  // 0 plain, 1 ANSI, 2 AVATAR
  std::string name = "DEMO CALLER";
  int minutes = 45, page = 1;
  std::string doorFiles;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--remote") remote = true;
    else if (a == "--plain") terminal = 0;
    else if (a == "--ansi") terminal = 1;
    else if (a == "--avatar") terminal = 2;
    else if (a == "--name" && i + 1 < argc) name = argv[++i];
    else if (a == "--time" && i + 1 < argc) minutes = std::atoi(argv[++i]);
    else if (a == "--page" && i + 1 < argc) page = std::atoi(argv[++i]);
    else if (a == "--door-files" && i + 1 < argc) doorFiles = argv[++i];
    else return Usage();
  }
  mkdir(dir.c_str(), 0755);
  std::string doorDir = dir + "door/";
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

  ExitInfoRecord info{};
  info.BaudRate = remote ? 38400 : 0;
  info.TotalCalls = 1234;
  info.LastCaller.Set("THE PREVIOUS CALLER");
  UserRecord& u = info.User;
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
  u.PasswordCrc = PasswordCheckValue("DEMO");
  info.TimeRemaining = static_cast<std::uint16_t>(minutes);
  info.StatusLinePage = static_cast<std::uint8_t>(page);
  info.EventTime.Set("04:00");

  bool ok = WriteFile(dir + "CONFIG.RA", config.data(), config.size()) &&
            WriteFile(dir + "MODEM.RA", modem.data(), modem.size()) &&
            WriteFile(dir + "LIMITS.RA", limits.data(), limits.size()) &&
            WriteFile(dir + "LANGUAGE.RA", language.data(), language.size()) &&
            WriteFile(dir + "ENGLISH.RAL", ral, sizeof ral) &&
            WriteText(dir + "DORINFO1.DEF", "DEMO BBS\r\nSYSOP\r\nNAME\r\nCOM1\r\n") &&
            WriteFile(dir + "EXITINFO.BBS", &info, sizeof info);
  if (!doorFiles.empty()) {
    if (doorFiles.back() != '/') doorFiles += '/';
    ok = CopyFile(doorFiles + "KESTRA.CFG", doorDir + "KESTRA.CFG") && ok;
    CopyFile(doorFiles + "KESTRA.ANS", doorDir + "KESTRA.ANS");
  }
  if (!ok) return 1;
  std::printf("Demo BBS in %s; run the door there with\n  RA=%s KESTRA_DRIVE_C=%s KESTRA_HOME=%s kestra\n",
              dir.c_str(), dir.c_str(), dir.c_str(), doorDir.c_str());
  return 0;
}
