/*
 * Checks how environment variables become a HostSettings value. With stores a map of variables in
 * Env and hands Lookup to ParseHostSettings, so a case describes its environment in place instead
 * of changing the process's own. The tables pair one raw value with the field it must produce, a
 * null value standing for a variable that is absent rather than empty. Env is replaced as a whole
 * at every call, so nothing carries over from one case to the next.
 */
#include "runtime/host/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// The environment a case sees: only these variables are set.
std::map<std::string, std::string> Env;

// An absent name gives nullptr and a name set to nothing gives an empty string, so the parser can
// tell them apart. The pointer belongs to the string inside Env and is good only until With
// replaces the map.
const char* Lookup(const char* name) {
  auto it = Env.find(name);
  return it == Env.end() ? nullptr : it->second.c_str();
}

// Env must be filled before the parse, because Lookup reads it as a global. An empty braced list
// stands for an environment with nothing set.
HostSettings With(std::map<std::string, std::string> env) {
  Env = std::move(env);
  return ParseHostSettings(Lookup);
}

// One KESTRA_LINE value and its expected parse. Fields that a form does not use hold -1 or an
// empty text, and these are compared too, except in Invalid rows.
struct LineCase {
  const char* Value;  // nullptr: unset
  LineForm Form;
  int Fd;
  const char* Host;
  const char* Port;
  const char* Device;
};

TEST(HostSettings, EveryLineFormAndEveryMalformedValue) {
  // The largest descriptor accepted is 1000000; one more is Invalid. A telnet host may be empty,
  // as in "telnet::2323", but a port may not. The brackets in "[::1]:2323" keep the address's own
  // colons apart from the one before the port, and are dropped from Host.
  const LineCase cases[] = {
      {nullptr, LineForm::Default, -1, "", "", ""},
      {"", LineForm::Default, -1, "", "", ""},
      {"stdio", LineForm::Stdio, -1, "", "", ""},
      {"STDIO", LineForm::Invalid, -1, "", "", ""},
      {"fd:3", LineForm::Fd, 3, "", "", ""},
      {"fd:0", LineForm::Fd, 0, "", "", ""},
      {"fd:", LineForm::Invalid, -1, "", "", ""},
      {"fd:3x", LineForm::Invalid, -1, "", "", ""},
      {"fd:-1", LineForm::Invalid, -1, "", "", ""},
      {"fd:1000000", LineForm::Fd, 1000000, "", "", ""},
      {"fd:1000001", LineForm::Invalid, -1, "", "", ""},
      {"telnet-fd:7", LineForm::TelnetFd, 7, "", "", ""},
      {"telnet-fd:", LineForm::Invalid, -1, "", "", ""},
      {"telnetd-fd:0", LineForm::TelnetdFd, 0, "", "", ""},
      {"telnetd-fd:a", LineForm::Invalid, -1, "", "", ""},
      {"telnet::2323", LineForm::TelnetListen, -1, "", "2323", ""},
      {"telnet:0.0.0.0:23", LineForm::TelnetListen, -1, "0.0.0.0", "23", ""},
      {"telnet:[::1]:2323", LineForm::TelnetListen, -1, "::1", "2323", ""},
      {"telnet:host:", LineForm::Invalid, -1, "", "", ""},
      {"telnet:2323", LineForm::Invalid, -1, "", "", ""},
      {"/dev/ttyS1", LineForm::Serial, -1, "", "", "/dev/ttyS1"},
      {"serial:/dev/ttyUSB0", LineForm::Serial, -1, "", "", "/dev/ttyUSB0"},
      {"serial:ttyUSB0", LineForm::Invalid, -1, "", "", ""},
      {"ttyS0", LineForm::Invalid, -1, "", "", ""},
      {"tcp:1", LineForm::Invalid, -1, "", "", ""},
  };
  for (const LineCase& c : cases) {
    std::map<std::string, std::string> env;
    if (c.Value) env["KESTRA_LINE"] = c.Value;
    LineSettingValue line = With(env).Line;
    SCOPED_TRACE(c.Value ? c.Value : "(unset)");
    EXPECT_EQ(line.Form, c.Form);
    // A refused value must carry some explanation in Problem; its wording and the remaining fields
    // are not pinned down.
    if (c.Form == LineForm::Invalid) {
      EXPECT_FALSE(line.Problem.empty());
      continue;
    }
    EXPECT_EQ(line.Fd, c.Fd);
    EXPECT_EQ(line.Host, c.Host);
    EXPECT_EQ(line.Port, c.Port);
    EXPECT_EQ(line.Device, c.Device);
  }
}

TEST(HostSettings, CharsetConsoleAndHome) {
  struct Case {
    const char* Charset;
    LineCharset Want;
  };
  // An unknown name such as "latin1" falls back to Cp437, just as an empty or unset variable does.
  const Case charsets[] = {{nullptr, LineCharset::Cp437}, {"cp437", LineCharset::Cp437},  {"utf8", LineCharset::Utf8},
                           {"UTF-8", LineCharset::Utf8},  {"Utf8", LineCharset::Utf8},    {"auto", LineCharset::Auto},
                           {"AUTO", LineCharset::Auto},   {"latin1", LineCharset::Cp437}, {"", LineCharset::Cp437}};
  for (const Case& c : charsets) {
    std::map<std::string, std::string> env;
    if (c.Charset) env["KESTRA_LINE_CHARSET"] = c.Charset;
    EXPECT_EQ(With(env).Charset, c.Want) << (c.Charset ? c.Charset : "(unset)");
  }

  EXPECT_EQ(With({}).Console, ConsoleForm::Auto);
  EXPECT_EQ(With({{"KESTRA_CONSOLE", ""}}).Console, ConsoleForm::Auto);
  EXPECT_EQ(With({{"KESTRA_CONSOLE", "auto"}}).Console, ConsoleForm::Auto);
  EXPECT_EQ(With({{"KESTRA_CONSOLE", "none"}}).Console, ConsoleForm::None);
  HostSettings path = With({{"KESTRA_CONSOLE", "/dev/pts/7"}});
  EXPECT_EQ(path.Console, ConsoleForm::Path);
  EXPECT_EQ(path.ConsolePath, "/dev/pts/7");

  EXPECT_EQ(With({}).Home, "");
  EXPECT_EQ(With({{"KESTRA_HOME", ""}}).Home, "");
  EXPECT_EQ(With({{"KESTRA_HOME", "/opt/door"}}).Home, "/opt/door");
}

TEST(HostSettings, SecondsDrivesInterpreterAndSystemDirectory) {
  struct Case {
    const char* Value;
    int Want;
  };
  // Text that is not a plain non-negative number gives the default of 300, while a number above
  // one day is cut to the limit: 86401 becomes 86400. Zero is a value of its own and does not mean
  // the default.
  const Case accepts[] = {{nullptr, 300},   {"", 300},   {"0", 0},    {"30", 30},  {"86400", 86400},
                          {"86401", 86400}, {"-1", 300}, {"5s", 300}, {"abc", 300}};
  for (const Case& c : accepts) {
    std::map<std::string, std::string> env;
    if (c.Value) env["KESTRA_ACCEPT_TIMEOUT"] = c.Value;
    EXPECT_EQ(With(env).AcceptSeconds, c.Want) << (c.Value ? c.Value : "(unset)");
  }
  // The dead-peer time: the same forms, 60 by default, at most an hour, 0 turns the probes off.
  const Case deadPeers[] = {
      {nullptr, 60}, {"", 60},       {"0", 0},       {"1", 1},        {"3", 3},
      {"15", 15},    {"3600", 3600}, {"3601", 3600}, {"99999", 3600}, {"99999999999999999999", 3600},
      {"-5", 60},    {"1m", 60},     {"1.5", 60},    {"x", 60}};
  // The twenty-digit value does not fit in 64 bits, yet it must be cut to 3600 like other large
  // numbers, neither wrapping round nor falling back to 60.
  for (const Case& c : deadPeers) {
    std::map<std::string, std::string> env;
    if (c.Value) env["KESTRA_DEAD_PEER_TIMEOUT"] = c.Value;
    HostSettings s = With(env);
    EXPECT_EQ(s.DeadPeerSeconds, c.Want) << (c.Value ? c.Value : "(unset)");
    EXPECT_EQ(s.AcceptSeconds, DefaultAcceptSeconds) << "the two times are read apart";
  }

  // Drives is indexed by letter with A at 0, so C is 2 and Z is 25. D, set to nothing, reads the
  // same as A, which is not set.
  HostSettings drives = With({{"KESTRA_DRIVE_C", "/srv/bbs"}, {"KESTRA_DRIVE_Z", "/z"}, {"KESTRA_DRIVE_D", ""}});
  EXPECT_EQ(drives.Drives[2], "/srv/bbs");
  EXPECT_EQ(drives.Drives[25], "/z");
  EXPECT_EQ(drives.Drives[3], "");
  EXPECT_EQ(drives.Drives[0], "");

  // COMSPEC goes before SHELL, and SHELL before /bin/sh. An empty COMSPEC counts as unset and lets
  // SHELL through.
  EXPECT_EQ(With({}).Interpreter, "/bin/sh");
  EXPECT_EQ(With({{"SHELL", "/bin/bash"}}).Interpreter, "/bin/bash");
  EXPECT_EQ(With({{"SHELL", "/bin/bash"}, {"COMSPEC", "/bin/dash"}}).Interpreter, "/bin/dash");
  EXPECT_EQ(With({{"SHELL", "/bin/bash"}, {"COMSPEC", ""}}).Interpreter, "/bin/bash");

  EXPECT_EQ(With({}).SystemDir, "");
  EXPECT_EQ(With({{"RA", "/srv/bbs"}}).SystemDir, "/srv/bbs");
}

}  // namespace
