// The host settings, parsed once from the environment.
#include "runtime/host/settings.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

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

// A descriptor number: decimal digits only, and no larger than any descriptor table.
bool ParseDescriptor(std::string_view text, int& fd) {
  if (text.empty()) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Tested at every digit, so v cannot overflow however long the text is; 1000000 itself still
    // passes.
    if (v > 1000000) return false;
  }
  fd = static_cast<int>(v);
  return true;
}

// Whole seconds from 0 up; a value that is not a number gives the default,
// one above the limit the limit.
int Seconds(const char* text, int fallback, int limit) {
  if (!text || !*text) return fallback;
  char* end = nullptr;
  // A number too big for long comes back as LONG_MAX and so ends at the limit, while "90s" stops
  // at the s and gives the fallback.
  long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < 0) return fallback;
  return v > limit ? limit : static_cast<int>(v);
}

std::string NonEmpty(const char* value) { return value && *value ? std::string(value) : std::string(); }

struct FdForm {
  std::string_view Prefix;
  LineForm Form;
};

constexpr FdForm FdForms[] = {
    {"fd:", LineForm::Fd},
    {"telnet-fd:", LineForm::TelnetFd},
    {"telnetd-fd:", LineForm::TelnetdFd},
};

}  // namespace

LineSettingValue ParseLineSetting(const char* value) {
  LineSettingValue line;
  if (!value || !*value) return line;
  line.Text = value;
  // A view into line.Text, which must stay unchanged while name is in use.
  std::string_view name = line.Text;
  if (name == "stdio") {
    line.Form = LineForm::Stdio;
    return line;
  }
  for (const FdForm& row : FdForms) {
    if (!StartsWith(name, row.Prefix)) continue;
    // ParseDescriptor writes Fd on success only, so an Invalid line keeps -1.
    if (ParseDescriptor(name.substr(row.Prefix.size()), line.Fd)) {
      line.Form = row.Form;
    } else {
      line.Form = LineForm::Invalid;
      // Built up in place: GCC 12 wrongly warns of an overlap for "\"" + std::string(...).
      line.Problem = '"';
      line.Problem.append(name.substr(row.Prefix.size())).append("\" is not a descriptor number");
    }
    return line;
  }
  if (StartsWith(name, "telnet:")) {
    std::string_view where = name.substr(7);
    // The last colon splits host and port, so an IPv6 host keeps its own: "[::1]:2323" gives
    // "[::1]" and "2323", and the brackets go below. ":2323" gives an empty host.
    std::size_t colon = where.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == where.size()) {
      line.Form = LineForm::Invalid;
      line.Problem = "telnet: needs HOST:PORT (e.g. telnet::2323)";
      return line;
    }
    line.Host = std::string(where.substr(0, colon));
    line.Port = std::string(where.substr(colon + 1));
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
  // Compared exactly, unlike the charset: "AUTO" would be taken as a path.
  if (!console || !*console || std::strcmp(console, "auto") == 0) {
    s.Console = ConsoleForm::Auto;
  } else if (std::strcmp(console, "none") == 0) {
    s.Console = ConsoleForm::None;
  } else {
    s.Console = ConsoleForm::Path;
    s.ConsolePath = console;
  }

  s.Home = NonEmpty(lookup("KESTRA_HOME"));
  s.AcceptSeconds = Seconds(lookup("KESTRA_ACCEPT_TIMEOUT"), DefaultAcceptSeconds, MaxAcceptSeconds);
  s.DeadPeerSeconds = Seconds(lookup("KESTRA_DEAD_PEER_TIMEOUT"), DefaultDeadPeerSeconds, MaxDeadPeerSeconds);

  char var[] = "KESTRA_DRIVE_X";
  for (int d = 0; d < 26; ++d) {
    // The last array element is the terminating null, so the X to replace is the one before it.
    var[sizeof(var) - 2] = static_cast<char>('A' + d);
    s.Drives[static_cast<std::size_t>(d)] = NonEmpty(lookup(var));
  }

  s.Interpreter = NonEmpty(lookup("COMSPEC"));
  // A variable that is set but empty counts as unset here, so Interpreter never ends up empty.
  if (s.Interpreter.empty()) s.Interpreter = NonEmpty(lookup("SHELL"));
  if (s.Interpreter.empty()) s.Interpreter = "/bin/sh";

  const char* ra = lookup("RA");
  // A null must not reach the std::string assignment.
  s.SystemDir = ra ? ra : "";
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
