// The host settings, parsed once from the environment.
#include "runtime/host/settings.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "runtime/host/ascii.h"

namespace {

// Turns environment variables into one HostSettings record kept in State. The first call of
// Settings fills it through ReloadHostSettings, which runs ParseHostSettings over getenv and then
// sets Read; later calls return the same record without looking at the environment.
// ParseLineSetting sorts the line value into a form by its prefix. Unusable values do not stop the
// parse: a bad line becomes Invalid with its Problem text, a bad number or charset leaves the
// default.
struct SettingsState {
  HostSettings Values;
  bool Read = false;
} State;

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// How a setting's number reads. Only decimal digits make a number (no sign,
// blank, unit, fraction or base prefix); outside its range it comes back as
// the nearest end of the range.
enum class NumberText { InRange, OutOfRange, NotANumber };

NumberText ParseNumber(std::string_view text, long low, long high, long& value) {
  if (text.empty()) return NumberText::NotANumber;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return NumberText::NotANumber;
    if (v <= high) v = v * 10 + (c - '0');  // once past the range it stays past, without overflow
  }
  if (v > high) {
    value = high;
    return NumberText::OutOfRange;
  }
  if (v < low) {
    value = low;
    return NumberText::OutOfRange;
  }
  value = v;
  return NumberText::InRange;
}

// A value as a message shows it: in quotes, control bytes as \xNN, so that
// the message stays one line.
std::string Quoted(std::string_view text) {
  std::string q = "\"";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      static constexpr char Hex[] = "0123456789ABCDEF";
      q += "\\x";
      q += Hex[b >> 4];
      q += Hex[b & 15];
    } else {
      q += c;
    }
  }
  return q + "\"";
}

constexpr long MaxDescriptor = 1000000;  // beyond any descriptor table
constexpr long LowestPort = 1, HighestPort = 65535;

// Whole seconds from 0 to limit. Set but empty is unset, as with every other
// setting; anything else that is no number in range is told to the sysop,
// and then a number past the limit is taken as the limit (the nearest
// the setting allows), a value that is no number at all as the default.
int Seconds(const char* name, const char* text, int fallback, int limit, std::vector<std::string>& problems) {
  if (!text || !*text) return fallback;
  long v = 0;
  NumberText read = ParseNumber(text, 0, limit, v);
  if (read == NumberText::InRange) return static_cast<int>(v);
  if (read == NumberText::NotANumber) v = fallback;
  problems.push_back(std::string(name) + "=" + Quoted(text) + " is not a number of seconds from 0 to " +
                     std::to_string(limit) + "; using " + std::to_string(v));
  return static_cast<int>(v);
}

std::string NonEmpty(const char* value) { return value && *value ? std::string(value) : std::string(); }

// Every form of KESTRA_LINE that is a line, and what the line is on it. A
// descriptor form is its prefix and a descriptor number; the words of the
// other forms are parsed in ParseLineSetting.
struct FormRow {
  LineForm Form;
  std::string_view DescriptorPrefix;  // "fd:" of fd:N; empty for a form of other words
  bool Telnet;                        // telnet runs on the line
  bool Negotiates;                    // the door is the telnet server and negotiates first
};

constexpr FormRow Forms[] = {
    {LineForm::Default, "", false, false},
    {LineForm::Stdio, "", false, false},
    {LineForm::Fd, "fd:", false, false},
    {LineForm::TelnetFd, "telnet-fd:", true, false},
    {LineForm::TelnetdFd, "telnetd-fd:", true, true},
    {LineForm::TelnetListen, "", true, true},
    {LineForm::Serial, "", false, false},
};

const FormRow* RowOf(LineForm form) {
  for (const FormRow& row : Forms)
    if (row.Form == form) return &row;
  return nullptr;
}

}  // namespace

bool LineFormIsDescriptor(LineForm form) {
  const FormRow* row = RowOf(form);
  return row && !row->DescriptorPrefix.empty();
}

bool LineFormIsTelnet(LineForm form) {
  const FormRow* row = RowOf(form);
  return row && row->Telnet;
}

bool LineFormNegotiates(LineForm form) {
  const FormRow* row = RowOf(form);
  return row && row->Negotiates;
}

LineSettingValue ParseLineSetting(const char* value) {
  LineSettingValue line;
  if (!value || !*value) return line;
  line.Text = value;
  std::string_view name = line.Text;
  if (name == "stdio") {
    line.Form = LineForm::Stdio;
    return line;
  }
  for (const FormRow& row : Forms) {
    if (row.DescriptorPrefix.empty() || !StartsWith(name, row.DescriptorPrefix)) continue;
    std::string_view number = name.substr(row.DescriptorPrefix.size());
    long fd = 0;
    if (ParseNumber(number, 0, MaxDescriptor, fd) == NumberText::InRange) {
      line.Form = row.Form;
      line.Fd = static_cast<int>(fd);
    } else {
      line.Form = LineForm::Invalid;
      line.Problem = Quoted(number) + " is not a descriptor number";
    }
    return line;
  }
  if (StartsWith(name, "telnet:")) {
    std::string_view where = name.substr(7);
    std::size_t colon = where.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == where.size()) {
      line.Form = LineForm::Invalid;
      line.Problem = "telnet: needs HOST:PORT (e.g. telnet::2323)";
      return line;
    }
    std::string_view port = where.substr(colon + 1);
    long number = 0;
    // Port 0 would be any free port the kernel picks, where no caller can find the door.
    if (ParseNumber(port, LowestPort, HighestPort, number) != NumberText::InRange) {
      line.Form = LineForm::Invalid;
      line.Problem = Quoted(port) + " is not a port number from 1 to 65535";
      return line;
    }
    line.Host = std::string(where.substr(0, colon));
    line.Port = std::string(port);
    if (line.Host.size() >= 2 && line.Host.front() == '[' && line.Host.back() == ']')
      line.Host = line.Host.substr(1, line.Host.size() - 2);
    line.Form = LineForm::TelnetListen;
    return line;
  }
  std::string_view path = StartsWith(name, "serial:") ? name.substr(7) : name;
  if (!StartsWith(path, "/dev/")) {
    line.Form = LineForm::Invalid;
    line.Problem =
        "unknown form (stdio, fd:N, telnet-fd:N, telnetd-fd:N, telnet:HOST:PORT, /dev/... or serial:/dev/...)";
    return line;
  }
  line.Form = LineForm::Serial;
  line.Device = std::string(path);
  return line;
}

HostSettings ParseHostSettings(const char* (*lookup)(const char* name)) {
  HostSettings s;
  s.Line = ParseLineSetting(lookup("KESTRA_LINE"));

  if (const char* charset = lookup("KESTRA_LINE_CHARSET")) {
    if (SameIgnoringCase(charset, "utf8") || SameIgnoringCase(charset, "utf-8")) s.Charset = LineCharset::Utf8;
    else if (SameIgnoringCase(charset, "auto")) s.Charset = LineCharset::Auto;
  }

  const char* console = lookup("KESTRA_CONSOLE");
  if (!console || !*console || std::strcmp(console, "auto") == 0) {
    s.Console = ConsoleForm::Auto;
  } else if (std::strcmp(console, "none") == 0) {
    s.Console = ConsoleForm::None;
  } else {
    s.Console = ConsoleForm::Path;
    s.ConsolePath = console;
  }

  s.Home = NonEmpty(lookup("KESTRA_HOME"));
  s.AcceptSeconds = Seconds("KESTRA_ACCEPT_TIMEOUT", lookup("KESTRA_ACCEPT_TIMEOUT"), DefaultAcceptSeconds,
                            MaxAcceptSeconds, s.Problems);
  s.DeadPeerSeconds = Seconds("KESTRA_DEAD_PEER_TIMEOUT", lookup("KESTRA_DEAD_PEER_TIMEOUT"), DefaultDeadPeerSeconds,
                              MaxDeadPeerSeconds, s.Problems);

  char var[] = "KESTRA_DRIVE_X";
  for (int d = 0; d < 26; ++d) {
    var[sizeof(var) - 2] = static_cast<char>('A' + d);
    s.Drives[static_cast<std::size_t>(d)] = NonEmpty(lookup(var));
  }

  s.Interpreter = NonEmpty(lookup("COMSPEC"));
  if (s.Interpreter.empty()) s.Interpreter = NonEmpty(lookup("SHELL"));
  if (s.Interpreter.empty()) s.Interpreter = "/bin/sh";

  const char* ra = lookup("RA");
  s.SystemDir = ra ? ra : "";
  s.Term = NonEmpty(lookup("TERM"));
  const char* pwd = lookup("PWD");
  s.Pwd = pwd ? pwd : ".";
  return s;
}

const HostSettings& Settings() {
  if (!State.Read) ReloadHostSettings();
  return State.Values;
}

void ReloadHostSettings() {
  // Assigned in place: references handed out by Settings stay valid and show the new values.
  State.Values = ParseHostSettings([](const char* name) -> const char* { return std::getenv(name); });
  State.Read = true;
}
