// The language procedures the session layer installs for the terminal layer.
#include "runtime/terminal/texts.h"

namespace {
// Starts with every pointer null, which the tests below rely on before any install.
LanguageProcs Installed{};
}  // namespace

// Replaces the whole set: a member null in procs drops the one installed before.
void InstallLanguageProcs(const LanguageProcs* procs) { Installed = procs ? *procs : LanguageProcs{}; }

CountedString CallerText(std::uint16_t number) { return Installed.Text ? Installed.Text(number) : CountedString(); }

CountedString CallerDate(std::string_view date, std::uint8_t format) {
  // Format 0 is passed on unchanged; the installed procedure must resolve it.
  return Installed.FormatDate ? Installed.FormatDate(date, format) : CountedString();
}

CountedString CallerLanguageName() { return Installed.Name ? Installed.Name() : CountedString(); }

CountedString CallerDisplayDir() { return Installed.DisplayDir ? Installed.DisplayDir() : CountedString(); }
