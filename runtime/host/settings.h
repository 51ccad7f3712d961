// The host settings: every environment variable the host layer obeys, read
// once at start-up into one record (KESTRA_LINE, KESTRA_LINE_CHARSET,
// KESTRA_CONSOLE, KESTRA_HOME, KESTRA_ACCEPT_TIMEOUT, KESTRA_DEAD_PEER_TIMEOUT,
// KESTRA_DRIVE_A..Z, COMSPEC/SHELL, RA, TERM and PWD). This module owns that
// record; nothing else reads those variables.
#pragma once

#include <array>
#include <string>
#include <vector>

enum class LineForm {
  Default,       // unset: the serial device /dev/ttyS<port> of the drop file's port
  Stdio,         // stdio
  Fd,            // fd:N, raw bytes
  TelnetFd,      // telnet-fd:N, telnet already negotiated by the BBS
  TelnetdFd,     // telnetd-fd:N, the door negotiates as a telnet server
  TelnetListen,  // telnet:HOST:PORT
  Serial,        // /dev/... or serial:/dev/...
  Invalid,       // none of the forms; Problem says why
};

enum class LineCharset { Cp437, Utf8, Auto };

enum class ConsoleForm { Auto, None, Path };

struct LineSettingValue {
  LineForm Form = LineForm::Default;
  std::string Text;  // the value as given, for messages
  int Fd = -1;       // fd:N, telnet-fd:N, telnetd-fd:N
  std::string Host;  // telnet:HOST:PORT (brackets removed; empty means 127.0.0.1)
  std::string Port;
  std::string Device;   // serial device path
  std::string Problem;  // why an Invalid value is not a line
};

// What a form of line is, from the one table of forms: whether it names a
// descriptor the door was handed (fd:N, telnet-fd:N, telnetd-fd:N), whether
// telnet runs on it (telnet-fd:N, telnetd-fd:N, telnet:HOST:PORT), and
// whether the door is the telnet server that negotiates first (telnetd-fd:N,
// telnet:HOST:PORT).
bool LineFormIsDescriptor(LineForm form);
bool LineFormIsTelnet(LineForm form);
bool LineFormNegotiates(LineForm form);

struct HostSettings {
  LineSettingValue Line;
  LineCharset Charset = LineCharset::Cp437;
  ConsoleForm Console = ConsoleForm::Auto;
  std::string ConsolePath;             // ConsoleForm::Path
  std::string Home;                    // KESTRA_HOME, empty when unset
  int AcceptSeconds = 300;             // KESTRA_ACCEPT_TIMEOUT
  int DeadPeerSeconds = 60;            // KESTRA_DEAD_PEER_TIMEOUT, 0 = no dead-peer probes, at most an hour
  std::array<std::string, 26> Drives;  // KESTRA_DRIVE_A .. KESTRA_DRIVE_Z, empty when unset
  std::string Interpreter;             // COMSPEC, else SHELL, else /bin/sh
  std::string SystemDir;               // RA, empty when unset
  std::string Term;                    // TERM, the sysop's terminal type; empty when unset
  std::string Pwd;                     // PWD, "." when unset: the directory when the system cannot tell it
  // Values not taken as given, each in words for the sysop (the variable, the
  // value, what is used instead); a line that is no line has its Problem instead.
  std::vector<std::string> Problems;
};

constexpr int DefaultAcceptSeconds = 300;
constexpr int MaxAcceptSeconds = 86400;
constexpr int DefaultDeadPeerSeconds = 60;
constexpr int MaxDeadPeerSeconds = 3600;

// Parses the settings from a lookup (getenv's signature: null for unset).
HostSettings ParseHostSettings(const char* (*lookup)(const char* name));
// The line setting alone, for the table test and the messages.
LineSettingValue ParseLineSetting(const char* value);

// The settings as read from the environment at the first call after start
// (or after ReloadHostSettings).
const HostSettings& Settings();
// Reads the environment again (start-up, and tests that change it). The
// settings only parse: their Problems stay in the record, and HostInit
// (start.h) queues them as cause lines.
void ReloadHostSettings();
