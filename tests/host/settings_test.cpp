/*
 * Feeds made-up environments through ParseHostSettings and checks the settings that come out,
 * without touching the process's real environment. A case hands its variables to With, which
 * stores them in the shared Env map and parses; the parser reads them back through Lookup. Each
 * call to With replaces the whole map, so cases don't depend on what ran before them. Most tests
 * are tables of a value and the result wanted, and one asks the line-form predicates directly,
 * with no parse at all.
 */
#include "runtime/host/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The environment a case sees: only these variables are set.
std::map<std::string, std::string> Env;

// Stands in for getenv: null means the variable is unset, while a variable set to nothing gives a
// pointer to an empty string. The tests rely on that difference, for PWD among others. The pointer
// refers to text owned by Env, so it is good only until With next replaces the map.
const char* Lookup(const char* name) {
  auto it = Env.find(name);
  return it == Env.end() ? nullptr : it->second.c_str();
}

// Parses with exactly the given variables set. Env has to be a global because Lookup takes nothing
// but a name and so has no other way to reach the case's map.
HostSettings With(std::map<std::string, std::string> env) {
  // The assignment must come before the parse, and it drops every variable of the previous case;
  // adding to the map instead would let an earlier KESTRA_LINE leak into a later case.
  Env = std::move(env);
  return ParseHostSettings(Lookup);
}

// One KESTRA_LINE value and what it must parse to. In rows whose Form is Invalid, the Fd, Host,
// Port and Device columns are fillers that are not compared.
struct LineCase {
  const char* Value;  // nullptr: unset
  LineForm Form;
  int Fd;
  const char* Host;
  const char* Port;
  const char* Device;
  const char* Problem = nullptr;  // an Invalid value's exact words, where a row names them
};

TEST(HostSettings, EveryLineFormAndEveryMalformedValue) {
  // The rows pin both sides of each limit: descriptor 1000000 passes and 1000001 does not, port
  // 65535 passes and 65536 does not. Keywords are case-sensitive here, so "STDIO" is Invalid, and
  // signs, blanks and hex are refused in numbers. An IPv6 host loses its brackets:
  // "telnet:[::1]:2323" gives host "::1" and port "2323". With a single colon, as in
  // "telnet:2323", the value is Invalid.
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
      {"fd:1000001", LineForm::Invalid, -1, "", "", "", "\"1000001\" is not a descriptor number"},
      {"fd:99999999999999999999", LineForm::Invalid, -1, "", "", ""},
      {"fd: 3", LineForm::Invalid, -1, "", "", ""},
      {"fd:+3", LineForm::Invalid, -1, "", "", ""},
      {"fd:0x3", LineForm::Invalid, -1, "", "", "", "\"0x3\" is not a descriptor number"},
      {"telnet-fd:7", LineForm::TelnetFd, 7, "", "", ""},
      {"telnet-fd:", LineForm::Invalid, -1, "", "", ""},
      {"telnetd-fd:0", LineForm::TelnetdFd, 0, "", "", ""},
      {"telnetd-fd:a", LineForm::Invalid, -1, "", "", ""},
      {"telnet::2323", LineForm::TelnetListen, -1, "", "2323", ""},
      {"telnet:0.0.0.0:23", LineForm::TelnetListen, -1, "0.0.0.0", "23", ""},
      {"telnet:[::1]:2323", LineForm::TelnetListen, -1, "::1", "2323", ""},
      // Ports 1 to 65535, decimal digits only; port 0 (any free port) finds no caller.
      {"telnet::1", LineForm::TelnetListen, -1, "", "1", ""},
      {"telnet::65535", LineForm::TelnetListen, -1, "", "65535", ""},
      {"telnet::0", LineForm::Invalid, -1, "", "", "", "\"0\" is not a port number from 1 to 65535"},
      {"telnet::65536", LineForm::Invalid, -1, "", "", "", "\"65536\" is not a port number from 1 to 65535"},
      {"telnet::99999", LineForm::Invalid, -1, "", "", "", "\"99999\" is not a port number from 1 to 65535"},
      {"telnet::x", LineForm::Invalid, -1, "", "", "", "\"x\" is not a port number from 1 to 65535"},
      {"telnet::23 ", LineForm::Invalid, -1, "", "", ""},
      {"telnet::-23", LineForm::Invalid, -1, "", "", ""},
      {"telnet::0x17", LineForm::Invalid, -1, "", "", ""},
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
    // A null Value must skip this line, both to leave the variable unset and because a std::string
    // may not be assigned from a null pointer.
    if (c.Value) env["KESTRA_LINE"] = c.Value;
    LineSettingValue line = With(env).Line;
    SCOPED_TRACE(c.Value ? c.Value : "(unset)");
    EXPECT_EQ(line.Form, c.Form);
    // A refused value must always come with some explanation; its exact wording is compared only
    // in rows that give one. The other fields are left unchecked, hence the continue.
    if (c.Form == LineForm::Invalid) {
      EXPECT_FALSE(line.Problem.empty());
      if (c.Problem) { EXPECT_EQ(line.Problem, c.Problem); }
      continue;
    }
    EXPECT_EQ(line.Fd, c.Fd);
    EXPECT_EQ(line.Host, c.Host);
    EXPECT_EQ(line.Port, c.Port);
    EXPECT_EQ(line.Device, c.Device);
  }
}

// What the line is on each form comes from one table: whether it names a
// descriptor the door was handed (the line and the console both ask),
// whether telnet runs on it, and whether the door negotiates as the server.
TEST(HostSettings, WhatTheLineIsOnEachForm) {
  struct Case {
    LineForm Form;
    bool Descriptor;
    bool Telnet;
    bool Negotiates;
  };
  // Telnet and negotiation are separate answers: TelnetFd runs telnet without negotiating as the
  // server, TelnetdFd does both. TelnetListen does both too, yet names no descriptor.
  const Case cases[] = {
      {LineForm::Default, false, false, false}, {LineForm::Stdio, false, false, false},
      {LineForm::Fd, true, false, false},       {LineForm::TelnetFd, true, true, false},
      {LineForm::TelnetdFd, true, true, true},  {LineForm::TelnetListen, false, true, true},
      {LineForm::Serial, false, false, false},  {LineForm::Invalid, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Form));
    EXPECT_EQ(LineFormIsDescriptor(c.Form), c.Descriptor);
    EXPECT_EQ(LineFormIsTelnet(c.Form), c.Telnet);
    EXPECT_EQ(LineFormNegotiates(c.Form), c.Negotiates);
  }
}

TEST(HostSettings, CharsetConsoleAndHome) {
  struct Case {
    const char* Charset;
    LineCharset Want;
  };
  // Unlike the line's keywords, these match in any of the letter cases tried, and "UTF-8" works
  // with or without its hyphen. An unknown name such as "latin1" falls back to Cp437, the same as
  // unset or empty.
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
  // Any value other than the words above that looks like this one is kept whole as the path, so
  // form and path are checked from the same parse.
  HostSettings path = With({{"KESTRA_CONSOLE", "/dev/pts/7"}});
  EXPECT_EQ(path.Console, ConsoleForm::Path);
  EXPECT_EQ(path.ConsolePath, "/dev/pts/7");

  EXPECT_EQ(With({}).Home, "");
  EXPECT_EQ(With({{"KESTRA_HOME", ""}}).Home, "");
  EXPECT_EQ(With({{"KESTRA_HOME", "/opt/door"}}).Home, "/opt/door");
}

// A number of seconds is decimal digits within its range, or the sysop is
// told the variable, the value and what is used instead: the limit for a
// number past it, the default for anything that is no number.
TEST(HostSettings, SecondsParseWholeOrAreToldAbout) {
  // Want is the number in force after any fallback, and Problem is the complete message, compared
  // word for word.
  struct Case {
    const char* Name;
    const char* Value;  // nullptr: unset
    int Want;
    const char* Problem;  // nullptr: none
  };
  // Values such as "30 " and "1e2" show that leading digits are not salvaged: both give the
  // default 60, not 30 or 1. The twenty-digit value exceeds 64 bits and must still count as a
  // number past the limit, giving 3600 rather than a wrapped result or the default.
  const Case cases[] = {
      {"KESTRA_ACCEPT_TIMEOUT", nullptr, 300, nullptr},
      {"KESTRA_ACCEPT_TIMEOUT", "", 300, nullptr},
      {"KESTRA_ACCEPT_TIMEOUT", "0", 0, nullptr},
      {"KESTRA_ACCEPT_TIMEOUT", "30", 30, nullptr},
      {"KESTRA_ACCEPT_TIMEOUT", "0030", 30, nullptr},
      {"KESTRA_ACCEPT_TIMEOUT", "86400", 86400, nullptr},
      {"KESTRA_ACCEPT_TIMEOUT", "86401", 86400,
       "KESTRA_ACCEPT_TIMEOUT=\"86401\" is not a number of seconds from 0 to 86400; using 86400"},
      {"KESTRA_ACCEPT_TIMEOUT", "5s", 300,
       "KESTRA_ACCEPT_TIMEOUT=\"5s\" is not a number of seconds from 0 to 86400; using 300"},
      {"KESTRA_DEAD_PEER_TIMEOUT", nullptr, 60, nullptr},
      {"KESTRA_DEAD_PEER_TIMEOUT", "", 60, nullptr},
      {"KESTRA_DEAD_PEER_TIMEOUT", "0", 0, nullptr},
      {"KESTRA_DEAD_PEER_TIMEOUT", "1", 1, nullptr},
      {"KESTRA_DEAD_PEER_TIMEOUT", "3600", 3600, nullptr},
      {"KESTRA_DEAD_PEER_TIMEOUT", "3601", 3600,
       "KESTRA_DEAD_PEER_TIMEOUT=\"3601\" is not a number of seconds from 0 to 3600; using 3600"},
      {"KESTRA_DEAD_PEER_TIMEOUT", "99999999999999999999", 3600,
       "KESTRA_DEAD_PEER_TIMEOUT=\"99999999999999999999\" is not a number of seconds from 0 to 3600; using 3600"},
      {"KESTRA_DEAD_PEER_TIMEOUT", "abc", 60,
       "KESTRA_DEAD_PEER_TIMEOUT=\"abc\" is not a number of seconds from 0 to 3600; using 60"},
      {"KESTRA_DEAD_PEER_TIMEOUT", "60s", 60,
       "KESTRA_DEAD_PEER_TIMEOUT=\"60s\" is not a number of seconds from 0 to 3600; using 60"},
      {"KESTRA_DEAD_PEER_TIMEOUT", "0x10", 60,
       "KESTRA_DEAD_PEER_TIMEOUT=\"0x10\" is not a number of seconds from 0 to 3600; using 60"},
      {"KESTRA_DEAD_PEER_TIMEOUT", "1e2", 60,
       "KESTRA_DEAD_PEER_TIMEOUT=\"1e2\" is not a number of seconds from 0 to 3600; using 60"},
      {"KESTRA_DEAD_PEER_TIMEOUT", "30 ", 60,
       "KESTRA_DEAD_PEER_TIMEOUT=\"30 \" is not a number of seconds from 0 to 3600; using 60"},
      {"KESTRA_DEAD_PEER_TIMEOUT", " 30", 60,
       "KESTRA_DEAD_PEER_TIMEOUT=\" 30\" is not a number of seconds from 0 to 3600; using 60"},
      {"KESTRA_DEAD_PEER_TIMEOUT", "-1", 60,
       "KESTRA_DEAD_PEER_TIMEOUT=\"-1\" is not a number of seconds from 0 to 3600; using 60"},
      {"KESTRA_DEAD_PEER_TIMEOUT", "+30", 60,
       "KESTRA_DEAD_PEER_TIMEOUT=\"+30\" is not a number of seconds from 0 to 3600; using 60"},
      {"KESTRA_DEAD_PEER_TIMEOUT", "1.5", 60,
       "KESTRA_DEAD_PEER_TIMEOUT=\"1.5\" is not a number of seconds from 0 to 3600; using 60"},
      // A control byte in the value must not break the sysop's log line.
      {"KESTRA_DEAD_PEER_TIMEOUT", "30\n", 60,
       "KESTRA_DEAD_PEER_TIMEOUT=\"30\\x0A\" is not a number of seconds from 0 to 3600; using 60"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env;
    if (c.Value) env[c.Name] = c.Value;
    HostSettings s = With(env);
    SCOPED_TRACE(std::string(c.Name) + "=" + (c.Value ? c.Value : "(unset)"));
    // Selects which of the two settings the row is about; the other must keep its default. For
    // "86401", AcceptSeconds must be 86400 while DeadPeerSeconds stays at DefaultDeadPeerSeconds.
    bool accept = std::string(c.Name) == "KESTRA_ACCEPT_TIMEOUT";
    // The two times are read apart.
    EXPECT_EQ(s.AcceptSeconds, accept ? c.Want : DefaultAcceptSeconds);
    EXPECT_EQ(s.DeadPeerSeconds, accept ? DefaultDeadPeerSeconds : c.Want);
    // Comparing whole vectors also catches a surplus message: a row without a Problem demands an
    // empty list, and a row with one demands exactly that single entry.
    EXPECT_EQ(s.Problems, c.Problem ? std::vector<std::string>{c.Problem} : std::vector<std::string>{});
  }
  // Each setting is told about on its own.
  HostSettings both = With({{"KESTRA_ACCEPT_TIMEOUT", "x"}, {"KESTRA_DEAD_PEER_TIMEOUT", "y"}});
  EXPECT_EQ(both.Problems.size(), 2u);
}

TEST(HostSettings, DrivesInterpreterAndSystemDirectory) {
  HostSettings drives = With({{"KESTRA_DRIVE_C", "/srv/bbs"}, {"KESTRA_DRIVE_Z", "/z"}, {"KESTRA_DRIVE_D", ""}});
  // Drives is indexed by letter counted from A as 0, so C is 2 and Z is 25. A drive set to nothing
  // (D) reads the same as one never set (A).
  EXPECT_EQ(drives.Drives[2], "/srv/bbs");
  EXPECT_EQ(drives.Drives[25], "/z");
  EXPECT_EQ(drives.Drives[3], "");
  EXPECT_EQ(drives.Drives[0], "");

  EXPECT_EQ(With({}).Interpreter, "/bin/sh");
  EXPECT_EQ(With({{"SHELL", "/bin/bash"}}).Interpreter, "/bin/bash");
  // COMSPEC wins over SHELL, and /bin/sh is used when neither is set. An empty COMSPEC counts as
  // unset, so the next line falls through to SHELL.
  EXPECT_EQ(With({{"SHELL", "/bin/bash"}, {"COMSPEC", "/bin/dash"}}).Interpreter, "/bin/dash");
  EXPECT_EQ(With({{"SHELL", "/bin/bash"}, {"COMSPEC", ""}}).Interpreter, "/bin/bash");

  EXPECT_EQ(With({}).SystemDir, "");
  EXPECT_EQ(With({{"RA", "/srv/bbs"}}).SystemDir, "/srv/bbs");
}

// TERM as given (the console decides what an empty or dumb one means); PWD
// as given, "." when unset, for when the system cannot tell the directory.
TEST(HostSettings, TerminalTypeAndShellDirectory) {
  EXPECT_EQ(With({}).Term, "");
  EXPECT_EQ(With({{"TERM", ""}}).Term, "");
  EXPECT_EQ(With({{"TERM", "dumb"}}).Term, "dumb");
  EXPECT_EQ(With({{"TERM", "xterm-256color"}}).Term, "xterm-256color");

  EXPECT_EQ(With({}).Pwd, ".");
  // Here empty is not the same as unset: only a missing PWD becomes ".", whereas an empty COMSPEC
  // or timeout is treated as missing.
  EXPECT_EQ(With({{"PWD", ""}}).Pwd, "");
  EXPECT_EQ(With({{"PWD", "/srv/bbs/node1"}}).Pwd, "/srv/bbs/node1");
}

}  // namespace
