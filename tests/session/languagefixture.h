// The caller's language for the code filter and display tests that run with
// the session layer: a LANGUAGE.RA and .RAL pair selected as the caller's
// language, and the language record's display directory.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/records/bbsconfig.h"
#include "runtime/records/exitinfo.h"
#include "runtime/session/language.h"
#include "terminal/codesfixture.h"

namespace codestest {

// The language record's display directory (String[60] at 144).
inline void SetLanguageDisplayDir(const std::string& s) {
  std::uint8_t record[session::LanguageRecordSize];
  std::memcpy(record, session::LanguageRecord, sizeof record);
  record[144] = static_cast<std::uint8_t>(s.size());
  std::memcpy(record + 145, s.data(), s.size());
  session::SetLanguageRecord(record);
}

// A language: LANGUAGE.RA in dir (one record) naming a .RAL file that holds
// texts 1 to count, all empty except `number`, which is `text` with colour
// attribute `attr`. Selected as the caller's language.
inline void InstallLanguage(const std::string& dir, std::uint16_t count, std::uint16_t number, std::uint8_t attr,
                            const std::string& text) {
  std::string ral(2 + 2 * count, '\0');
  ral[0] = static_cast<char>(count & 0xFF);
  ral[1] = static_cast<char>(count >> 8);
  // Every text but the wanted one points past the end of the file.
  std::size_t dataStart = ral.size();
  auto stored = [](std::size_t position) {
    // Positions are stored with one extra unit per 255 (read back as s - s / 256).
    std::size_t s = position + position / 255;
    while (s - s / 256 < position) ++s;
    return s;
  };
  for (std::uint16_t n = 1; n <= count; ++n) {
    std::size_t s = n == number ? stored(dataStart) : stored(dataStart + 1 + text.size() + 10);
    ral[2 * n] = static_cast<char>(s & 0xFF);
    ral[2 * n + 1] = static_cast<char>((s >> 8) & 0xFF);
  }
  ral += static_cast<char>(attr);
  ral += text;
  std::string ralPath = dir + "TEST.RAL";
  WriteFile(ralPath, ral);
  std::string record(466, '\0');
  record[0] = 4;
  record.replace(1, 4, "Test");
  record[22] = static_cast<char>(ralPath.size());
  record.replace(23, ralPath.size(), ralPath);
  WriteFile(dir + "LANGUAGE.RA", record);
  records::SetWorkingDir(dir.c_str());
  records::ExitInfo.User.Language = 1;
  session::SelectLanguage();
}

}  // namespace codestest
