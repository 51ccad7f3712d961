// The caller's language texts as the terminal layer reads them (embedded
// codes, the page prompt of display files). The texts live in the session
// layer (language.cpp), whose procedures are the Language entry of the
// terminal layer's table (procs.h); while none are installed every text is
// empty.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/base/countedstring.h"

namespace terminal {

struct LanguageProcs {
  CountedString (*Text)(std::uint16_t number);
  // format 0 = the caller's DateFormat.
  CountedString (*FormatDate)(std::string_view date, std::uint8_t format);
  CountedString (*Name)();        // the language's name
  CountedString (*DisplayDir)();  // the language's display-file directory
};

// What the installed procedures give ("" while one is empty).
CountedString CallerText(std::uint16_t number);
CountedString CallerDate(std::string_view date, std::uint8_t format);
CountedString CallerLanguageName();
CountedString CallerDisplayDir();

}  // namespace terminal
