// The caller's language texts (.RAL file) with built-in defaults, and dates
// in the caller's format. This module owns the language record and the open
// .RAL file; the record is read here, filled by SelectLanguage and replaced
// whole through SetLanguageRecord.
#pragma once

#include <cstdint>

#include "runtime/base/countedstring.h"

namespace session {

constexpr std::size_t LanguageRecordSize = 466;
extern const std::uint8_t (&LanguageRecord)[LanguageRecordSize];
// The number of texts of the open .RAL file, 0 while none is open.
std::uint16_t LanguageTextCount();

CountedString LanguageName();        // name field of the record (String[20] at 0)
CountedString LanguageTextFile();    // String[60] at 22
CountedString LanguageDisplayDir();  // String[60] at 144

void SelectLanguage();
// Puts record in the language record's place, as SelectLanguage puts the
// caller's record of LANGUAGE.RA; the open .RAL file stays as it is.
void SetLanguageRecord(const std::uint8_t (&record)[LanguageRecordSize]);
CountedString LanguageText(std::uint16_t number);
void CloseLanguage();
// Back to the start state: no .RAL file open, the language record zero.
void ResetLanguage();
// format 0 = the caller's DateFormat; "Invalid  " for an impossible date.
CountedString FormatDate(std::string_view date, std::uint8_t format);

}  // namespace session
