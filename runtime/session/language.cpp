// The caller's language texts: the language record of LANGUAGE.RA, the
// compiled text file (.RAL) kept open for the session, the built-in English
// defaults, and dates in the caller's format.
#include "runtime/session/language.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/host/exit.h"
#include "runtime/host/files.h"
#include "runtime/host/wait.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/shutdown.h"
#include "runtime/session/startup.h"
#include "runtime/terminal/output.h"
#include "runtime/util/text.h"

namespace session {

// Picks the caller's language record, keeps its text file open and hands out numbered texts, with
// built-in English ones behind them. SelectLanguage tries the caller's language, then language 1,
// then a fixed file name. A record is copied into the shared Language state before its text file
// is tested, because the file's path is read from that record. LanguageText then reads the file
// anew for each text it takes from there, using the count SelectLanguage stored. FormatDate gets
// its month names the same way, so they follow the open file too.
constexpr std::uint16_t KestraModule = 0x0024;

namespace {

// Each field is a length byte at its offset followed by up to that many characters: the text file
// name fills bytes 22 to 82.
constexpr std::size_t NameOffset = 0, NameLength = 20;
constexpr std::size_t TextFileOffset = 22, TextFileLength = 60;
constexpr std::size_t DisplayDirOffset = 144, DisplayDirLength = 60;
constexpr char FallbackFile[] = "ENGLISH.RAL";
constexpr char NoRalWarning[] = "WARNING: Unable to open any .RAL file. Some text may be suppressed!";

struct LanguageState {
  std::uint8_t LanguageRecord[LanguageRecordSize] = {};
  DosFile Ral;                  // open from SelectLanguage to CloseLanguage
  std::uint16_t TextCount = 0;  // N, 0 while no .RAL file is open
};
LanguageState Language;

}  // namespace

// Other modules read the record through this const reference; writes in this file go to
// Language.LanguageRecord.
const std::uint8_t (&LanguageRecord)[LanguageRecordSize] = Language.LanguageRecord;

namespace {

struct DefaultText {
  std::uint16_t Number;
  std::string_view Text;
};
// The built-in English texts, sorted by number.
constexpr DefaultText DefaultTexts[] = {
    {1, "Y Yes"},
    {2, "N No"},
    {37, "Sorry, but your access to this system has been suspended by the sysop."},
    {40, "minutes"},
    {64, "Sorry, daily time limit exceeded -- call back tomorrow."},
    {65, "WARNING -- Time remaining:"},
    {66, "* User Inactivity Timeout, Disconnecting *"},
    {67, "You are about to be disconnected for inactivity!"},
    {68, "YN= Continue? [Yes/no/=]"},
    {69, "Sysop breaking in for a chat:"},
    {71, "Sysop chat mode ended"},
    {98, "Choose a user (enter the line number): "},
    {99, "Sorry, there isn't anyone on that line"},
    {100, "doesn't wish to be disturbed."},
    {102, "Message to"},
    {104, "Aborted."},
    {105, "Processing..."},
    {106, "Message sent"},
    {117, "ON "},
    {118, "OFF"},
    {168, "Callers On-Line to"},
    {169, "Name                         Line   BaudRate   Status     Location"},
    {170, "Browsing"},
    {171, "File Xfer"},
    {172, "Messages"},
    {173, "Door"},
    {174, "Sysop Chat"},
    {175, "Quest'naire"},
    {251, "Sunday"},
    {252, "Monday"},
    {253, "Tuesday"},
    {254, "Wednesday"},
    {255, "Thursday"},
    {256, "Friday"},
    {257, "Saturday"},
    {258, "Press (Enter) to continue:"},
    {272, "There is no message text!"},
    {273, "Delete starting at line #"},
    {274, "Delete ending   at line #"},
    {275, "Enter line # to edit"},
    {276, "Maximum length exceeded!"},
    {283, "Begin your message now. Words are wrapped automaticaly."},
    {284, "Maximum of"},
    {285, "lines"},
    {286, "characters per line"},
    {287, "Functions available:"},
    {288, "lines in text"},
    {289, "D Delete"},
    {290, "E Edit line"},
    {291, "R Replace"},
    {292, "I Insert"},
    {293, "H Help"},
    {294, "C Continue"},
    {295, "L List text"},
    {296, "S Save"},
    {297, "Q Quit"},
    {298, "Select:"},
    {299, "Are you sure"},
    {301, "Saving message to disk ..."},
    {302, "Subject :"},
    {303, "Enter the name to use :"},
    {304, "Verifying user ..."},
    {305, "You can't use another user's name!"},
    {306, "You can't use that name, try another"},
    {307, "To      :"},
    {322, "From    :"},
    {332, "Private"},
    {384, "Jan"},
    {385, "Feb"},
    {386, "Mar"},
    {387, "Apr"},
    {388, "May"},
    {389, "Jun"},
    {390, "Jul"},
    {391, "Aug"},
    {392, "Sep"},
    {393, "Oct"},
    {394, "Nov"},
    {395, "Dec"},
    {477, "DD-MM-YY"},
    {478, "MM-DD-YY"},
    {479, "YY-MM-DD"},
    {480, "DD-Mmm-YY"},
    {489, "Nobody"},
    {651, "Unknown"},
    {652, "Male"},
    {653, "Female"},
};
// The row numbers below are kept in one byte with 0 for "none", so the table must stay under 256
// entries.
static_assert(sizeof(DefaultTexts) / sizeof(DefaultTexts[0]) == 87);

// Takes the last entry's number, here 653, which is the highest only while the table stays sorted.
constexpr std::uint16_t HighestDefault = DefaultTexts[sizeof(DefaultTexts) / sizeof(DefaultTexts[0]) - 1].Number;

// The default texts by number: row + 1, 0 for none. Dates and the macros ask
// for these texts over and over while a screen is shown.
struct DefaultIndex {
  std::uint8_t Row[HighestDefault + 1] = {};
  constexpr DefaultIndex() {
    // Runs from the last row to the first, so if a number stood in the table twice its first entry
    // would win.
    for (std::size_t i = sizeof(DefaultTexts) / sizeof(DefaultTexts[0]); i > 0; --i)
      Row[DefaultTexts[i - 1].Number] = static_cast<std::uint8_t>(i);
  }
};
constexpr DefaultIndex DefaultRows;

CountedString DefaultFor(std::uint16_t number) {
  // The range test must come first, as Row has no element past HighestDefault. Numbers without a
  // default, 0 among them, give an empty string.
  if (number > HighestDefault || DefaultRows.Row[number] == 0) return {};
  return CountedString(DefaultTexts[DefaultRows.Row[number] - 1].Text);
}

CountedString RecordString(std::size_t offset, std::size_t maxLength) {
  // The length byte comes from a file, so it is capped at the field's size: a stored 200 in the
  // text file field reads 60 characters and not the bytes of its neighbours.
  std::size_t n = LanguageRecord[offset] > maxLength ? maxLength : LanguageRecord[offset];
  return CountedString(std::string_view(reinterpret_cast<const char*>(LanguageRecord + offset + 1), n));
}

// Cuts the text to the field and leaves the bytes behind it as they were; RecordString goes by the
// length byte and does not see them.
void SetRecordString(std::size_t offset, std::size_t maxLength, std::string_view text) {
  std::size_t n = text.size() > maxLength ? maxLength : text.size();
  Language.LanguageRecord[offset] = static_cast<std::uint8_t>(n);
  if (n) std::memcpy(Language.LanguageRecord + offset + 1, text.data(), n);
}

// A trial open that is closed again at once. It takes the path from the current language record,
// so that record has to be in place before the call.
bool TextFileOpens() {
  DosFile file;
  if (FileOpen(file, LanguageTextFile().View(), FileMode::Read, FileShare::DenyWrite) != 0) return false;
  FileClose(file);
  return true;
}

// Reads record k (1-based) of LANGUAGE.RA and checks that its text file opens.
bool TryLanguage(std::uint8_t k) {
  DosFile file;
  // The working directory's copy wins; the system directory is tried when the first open fails.
  if (FileOpen(file, (records::WorkingDir + "Language.Ra").View(), FileMode::Read, FileShare::DenyWrite) != 0 &&
      FileOpen(file, (records::SystemDir + "Language.Ra").View(), FileMode::Read, FileShare::DenyWrite) != 0)
    return false;
  std::int64_t size = FileSize(file);
  // Whole records only: a file of 1000 bytes holds two records of 466, and the rest is ignored. A
  // failed size query counts as no records.
  std::int64_t records = size < 0 ? 0 : size / std::int64_t(LanguageRecordSize);
  // Record 0 has to be refused here, since k - 1 is turned into an unsigned file offset below.
  if (k == 0 || k > records) {
    FileClose(file);
    return false;
  }
  // Read into a local buffer first, so that an error or a short read leaves the current language
  // record untouched.
  std::uint8_t record[LanguageRecordSize];
  std::size_t got = 0;
  int err = FileReadAt(file, std::uint64_t(k - 1) * LanguageRecordSize, record, LanguageRecordSize, &got);
  FileClose(file);
  if (err != 0 || got < LanguageRecordSize) return false;
  // From here on the record stays replaced even when its text file does not open; SelectLanguage
  // then goes on to its next choice.
  std::memcpy(Language.LanguageRecord, record, LanguageRecordSize);
  return TextFileOpens();
}

bool ReadWordAt(std::uint64_t offset, std::uint16_t& value) {
  std::uint8_t b[2];
  std::size_t got = 0;
  if (FileReadAt(Language.Ral, offset, b, 2, &got) != 0 || got != 2) return false;
  // Low byte first: the bytes 34 12 (hex) give 1234 hex.
  value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  return true;
}

// Takes one off for each full 256 in the stored value: 255 stays 255, 256 also becomes 255, and
// 1000 becomes 997.
std::uint32_t TextPosition(std::uint16_t stored) { return stored - stored / 256u; }

// Text n of the .RAL file with its colour code; false when the file cannot
// give it (a read error, or positions past the end or running backwards).
bool ReadRalText(std::uint16_t n, CountedString& result) {
  std::int64_t size = FileSize(Language.Ral);
  if (size < 0) return false;
  std::uint16_t stored = 0;
  // The file starts with the count word, so the position of text n is the word at byte 2 * n: text
  // 1 has its position at byte 2.
  if (!ReadWordAt(2ull * n, stored)) return false;
  std::uint64_t start = TextPosition(stored);
  std::uint64_t end = std::uint64_t(size);
  // A text ends where the next one starts. The last has no successor and runs to the end of the
  // file, which also caps the others.
  if (n < Language.TextCount) {
    std::uint16_t next = 0;
    if (!ReadWordAt(2ull * (n + 1), next)) return false;
    end = std::min<std::uint64_t>(end, TextPosition(next));
  }
  if (start >= std::uint64_t(size) || end < start + 1) return false;
  // One byte of the span is the colour attribute: a start of 100 and an end of 111 give the
  // attribute and 10 characters. Longer texts are cut to what a CountedString holds.
  std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(end - start - 1, CountedString::MaxLength));
  std::uint8_t bytes[1 + CountedString::MaxLength];
  std::size_t got = 0;
  if (FileReadAt(Language.Ral, start, bytes, 1 + count, &got) != 0 || got != 1 + count) return false;
  std::uint8_t attribute = bytes[0];
  std::string_view chars(reinterpret_cast<const char*>(bytes + 1), count);
  // Has to be checked before the trimming below, which may remove the very FF byte that marks the
  // text.
  bool hadFF = chars.find('\xFF') != std::string_view::npos;
  while (!chars.empty() && (chars.back() == '\0' || chars.back() == '\xFF')) chars.remove_suffix(1);
  result = CountedString(chars);
  // Attribute 0 adds no colour code; 14 adds "`A14:".
  if (attribute != 0) {
    std::string code = "`A" + std::to_string(attribute) + ":";
    // With an FF byte and attribute 14, "Time left" becomes "Time `A14:left"; a marked text
    // without a blank gets the code in front.
    std::size_t blank = result.View().find(' ');
    // With an FF byte the part up to the first blank keeps the caller's colour.
    std::size_t at = hadFF && blank != std::string_view::npos ? blank + 1 : 0;
    result.Insert(at, code);
  }
  return true;
}

}  // namespace

CountedString LanguageName() { return RecordString(NameOffset, NameLength); }
CountedString LanguageTextFile() { return RecordString(TextFileOffset, TextFileLength); }
CountedString LanguageDisplayDir() { return RecordString(DisplayDirOffset, DisplayDirLength); }

void SelectLanguage() {
  // A reference into ExitInfo, so the changes below alter the caller's record: 0 becomes 1, and
  // the fixed file name sets it back to 0. When language 1 steps in, the caller's own number
  // stays.
  std::uint8_t& wanted = records::ExitInfo.User.Language;
  if (wanted == 0) wanted = 1;
  if (!TryLanguage(wanted)) {
    terminal::WriteLn("Unable to use requested .RAL file. Trying language 1.");
    WaitDelay(1000);
    if (!TryLanguage(1)) {
      terminal::WriteLn(std::string("Unable to use language 1. Trying ") + FallbackFile);
      wanted = 0;
      // Only the name and the text file are replaced; the other fields, the display directory
      // among them, keep what the record held before.
      SetRecordString(NameOffset, NameLength, "Default");
      SetRecordString(TextFileOffset, TextFileLength, FallbackFile);
      if (!TextFileOpens()) {
        terminal::WriteLn(NoRalWarning);
        WaitDelay(1000);
        WriteLogLine(NoRalWarning);
        return;
      }
    }
  }
  // Releases the file of an earlier selection before the same handle is opened again, and sets the
  // count to 0 until the new one is read.
  CloseLanguage();
  CHECK_IO(FileOpen(Language.Ral, LanguageTextFile().View(), FileMode::Read, FileShare::DenyWrite));
  // A file too short to hold its count has no texts.
  std::uint8_t b[2] = {};
  std::size_t got = 0;
  CHECK_IO(FileReadAt(Language.Ral, 0, b, 2, &got));
  Language.TextCount = got == 2 ? static_cast<std::uint16_t>(b[0] | (b[1] << 8)) : 0;
}

CountedString LanguageText(std::uint16_t number) {
  // Numbers outside the file's range, or no open file, go to the built-in texts.
  if (number < 1 || number > Language.TextCount || !Language.Ral.IsOpen()) return DefaultFor(number);
  CountedString result;
  // A failed read gives an empty string and not the default, while a text that is present but
  // empty does get the default.
  if (!ReadRalText(number, result)) return {};
  if (result.Empty()) return DefaultFor(number);
  return result;
}

void CloseLanguage() {
  // The test makes a second call harmless, so SelectLanguage and ResetLanguage can call this
  // whether or not a file is open.
  if (Language.Ral.IsOpen()) FileClose(Language.Ral);
  Language.TextCount = 0;
}

// Expects the date as MM-DD-YY. The numeric formats add a blank, which makes them nine characters
// wide like "24-Dec-99" and the "Invalid  " text.
CountedString FormatDate(std::string_view date, std::uint8_t format) {
  std::string_view d = date.substr(0, std::min<std::size_t>(date.size(), 8));
  auto part = [d](std::size_t pos, std::size_t count) {
    // substr throws when it starts past the end, so a date that is too short yields empty groups
    // here.
    return pos < d.size() ? d.substr(pos, count) : std::string_view();
  };
  // The mask folds a negative result into the high end of the byte, -1 into 255, where the range
  // checks below refuse it.
  auto group = [&](std::size_t pos) { return static_cast<std::uint8_t>(util::StrToLong(part(pos, 2)) & 0xFF); };
  std::uint8_t month = group(0), day = group(3), year = group(6);
  if (month < 1 || month > 12 || day < 1 || day > 31 || year > 99) return CountedString("Invalid  ");
  // Done in this order so that a caller's DateFormat outside 1 to 4 also ends up as format 4.
  if (format == 0) format = records::ExitInfo.User.DateFormat;
  if (format < 1 || format > 4) format = 4;
  CountedString out;
  // Three groups with a "-" between each two, taken from the places given.
  auto groups = [&](std::size_t first, std::size_t second, std::size_t third) {
    out.Append(part(first, 2)).Append('-').Append(part(second, 2)).Append('-').Append(part(third, 2)).Append(' ');
  };
  switch (format) {
    // For 12-24-99 format 1 gives "24-12-99 ", format 2 "12-24-99 " and format 3 "99-12-24 ".
    case 1: groups(3, 0, 6); break;
    case 2: groups(0, 3, 6); break;
    case 3: groups(6, 0, 3); break;
    default:
      // The month names are texts 384 to 395, so month 12 asks for 395. The pieces around it,
      // "24-" and "-99", bring their dashes from the date itself.
      out.Append(part(3, 3)).Append(LanguageText(static_cast<std::uint16_t>(383 + month)).View()).Append(part(5, 3));
      break;
  }
  return out;
}

std::uint16_t LanguageTextCount() { return Language.TextCount; }

void SetLanguageRecord(const std::uint8_t (&record)[LanguageRecordSize]) {
  std::memcpy(Language.LanguageRecord, record, LanguageRecordSize);
}

void ResetLanguage() {
  CloseLanguage();
  std::memset(Language.LanguageRecord, 0, LanguageRecordSize);
}

}  // namespace session
