// The language procedures the session layer installs for the terminal layer.
#include "runtime/terminal/texts.h"

#include "runtime/terminal/procs.h"

namespace terminal {

CountedString CallerText(std::uint16_t number) { return TerminalCalls().Language.Text(number); }

CountedString CallerDate(std::string_view date, std::uint8_t format) {
  return TerminalCalls().Language.FormatDate(date, format);
}

CountedString CallerLanguageName() { return TerminalCalls().Language.Name(); }

CountedString CallerDisplayDir() { return TerminalCalls().Language.DisplayDir(); }

}  // namespace terminal
