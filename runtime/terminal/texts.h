// The caller's language texts as the terminal layer reads them (embedded
// codes, the page prompt of display files). The texts live in the session
// layer (language.cpp), which installs its procedures here at start-up; while
// none are installed every text is empty.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/base/countedstring.h"

struct LanguageProcs {
  CountedString (*Text)(std::uint16_t number);
  // format 0 = the caller's DateFormat.
  CountedString (*FormatDate)(std::string_view date, std::uint8_t format);
  CountedString (*Name)();        // the language's name
  CountedString (*DisplayDir)();  // the language's display-file directory
};
// The procedures are copied; nullptr empties them again.
void InstallLanguageProcs(const LanguageProcs* procs);

// What the installed procedures give ("" while one is empty).
CountedString CallerText(std::uint16_t number);
CountedString CallerDate(std::string_view date, std::uint8_t format);
CountedString CallerLanguageName();
CountedString CallerDisplayDir();
