// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/session/language.h"
std::uint8_t LanguageRecord[LanguageRecordSize];
std::uint16_t LanguageTextCount = 0;
CountedString LanguageName() { return {}; }
CountedString LanguageTextFile() { return {}; }
CountedString LanguageDisplayDir() { return {}; }
void SelectLanguage() {}
CountedString LanguageText(std::uint16_t) { return {}; }
void CloseLanguage() {}
CountedString FormatDate(std::string_view, std::uint8_t) { return {}; }
