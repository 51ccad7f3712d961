// kestracfg: the sysop's editor of KESTRA.CFG in the current directory. It
// runs on the sysop's terminal only (the host console shows the screen
// memory and decodes the keys); every change is written to the file at once.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "doorconfig/doorconfig.h"
#include "runtime/base/pckeys.h"
#include "runtime/host/console.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/screen.h"
#include "runtime/host/start.h"
#include "runtime/util/options.h"
#include "runtime/util/text.h"

namespace {

constexpr std::uint16_t KestraModule = 0x0071;

}  // namespace

namespace kestracfg {
namespace {

constexpr const char* ConfigName = "KESTRA.CFG";

struct Item {
  const char* Label;
  int HelpLead;
  const char* Help;
  int HelpTrail;
};
constexpr Item Items[9] = {
    {" Menu X begin          ", 29, "The X begin of the menu", 25},
    {" Menu Y begin          ", 29, "The Y begin of the menu", 25},
    {" Answer X coordinat    ", 15, "Where should we start to write dah anwers  X Coordinat", 8},
    {" Answer Y coordinat    ", 15, "Where should we start to write dah anwers  Y Coordinat", 8},
    {" Highlighted color     ", 20, "The color of the highlighted menu strings", 16},
    {" Non-highlighted color ", 20, "The color of the Non-highlighted menu strings", 12},
    {" High answer color     ", 19, "The color of the answer strings if highlighted", 12},
    {" Low answer color      ", 18, "The color of the answer strings if not highlighted", 9},
    {" Real name             ", 19, "Is the user allowed to change his/her real name?", 10},
};

// The text-mode console operations the program is written against.
void TextColor(int c) {
  ScreenSetAttr(static_cast<std::uint8_t>((CurrentAttr & 0x70) | (c & 0x0F) | (c > 15 ? 0x80 : 0)));
}
void TextBackground(int c) { ScreenSetAttr(static_cast<std::uint8_t>((CurrentAttr & 0x8F) | ((c & 7) << 4))); }
void GotoXY(int column, int row) { ScreenGotoXY(column, row); }
void Put(std::string_view s) { ScreenWrite(s); }
void PutLn(std::string_view s = {}) {
  ScreenWrite(s);
  ScreenWrite("\r\n");
}
void Repeat(char ch, int count) {
  for (int i = 0; i < count; ++i) ScreenWriteChar(static_cast<std::uint8_t>(ch));
}

// A key from the sysop's terminal. Without a terminal (none, or it went
// away: a hang-up of the sysop's session) there is nobody to edit for.
std::uint8_t ReadKey() {
  ConsoleRefresh();
  if (!ConsoleHasKeyboard() || HangupSignalled) ExitProgram(0);
  std::uint8_t key = ConsoleReadKey();
  if (!ConsoleHasKeyboard() || HangupSignalled) ExitProgram(0);
  return key;
}

// The console's line input: echoed where typed, corrected with backspace, ended with Enter.
std::string ReadConsoleLine() {
  std::string line;
  for (;;) {
    std::uint8_t k = ReadKey();
    if (k == 0) {
      ReadKey();
      continue;
    }
    if (k == KeyEnter) {
      PutLn();
      return line;
    }
    if (k == KeyBackspace) {
      if (!line.empty()) {
        line.pop_back();
        Put("\b \b");
      }
      continue;
    }
    if (k < 32 || line.size() >= 126) continue;
    line.push_back(static_cast<char>(k));
    ScreenWriteChar(k);
  }
}

// Every action opens the file before it does anything, so a file that went
// away or became read-only is reported before the sysop types.
DosFile ConfigFile;

void OpenForAction() {
  int err = FileOpen(ConfigFile, ConfigName, FileMode::ReadWrite, FileShare::Compat);
  if (err != DosOk) RUN_ERROR(err);
}

// The whole record over record 0; whatever follows it in the file stays.
void StoreAndClose() {
  int err = doorconfig::StoreDoorConfig(ConfigFile);
  if (err != DosOk) RUN_ERROR(err);
}

using Record = doorconfig::DoorConfigRecord;
struct ColourFields {
  doorconfig::DoorConfigByte Fore, Back;
};

ColourFields ColourPair(int item) {
  switch (item) {
    case 5: return {&Record::HighlightFore, &Record::HighlightBack};
    case 6: return {&Record::PlainFore, &Record::PlainBack};
    case 7: return {&Record::AnswerHighFore, &Record::AnswerHighBack};
    default: return {&Record::AnswerLowFore, &Record::AnswerLowBack};
  }
}

doorconfig::DoorConfigByte Position(int item) {
  switch (item) {
    case 1: return &Record::MenuX;
    case 2: return &Record::MenuY;
    case 3: return &Record::AnswerX;
    default: return &Record::AnswerY;
  }
}

void HelpLine(int item) {
  GotoXY(1, 25);
  TextColor(15);
  TextBackground(0);
  const Item& it = Items[item - 1];
  Repeat(' ', it.HelpLead);
  Put(it.Help);
  Repeat(' ', it.HelpTrail);
}

void DrawBox(int left, int top, int inner, int rows) {
  GotoXY(left, top);
  Put("\xDA");
  Repeat('\xC4', inner);
  PutLn("\xBF");
  for (int r = 1; r <= rows; ++r) {
    GotoXY(left, top + r);
    Put("\xB3");
    Repeat(' ', inner);
    PutLn("\xB3");
  }
  GotoXY(left, top + rows + 1);
  Put("\xC0");
  Repeat('\xC4', inner);
  PutLn("\xD9");
}

void DrawScreen() {
  ScreenClearWindow();
  TextColor(7);
  TextBackground(0);
  GotoXY(1, 1);
  Repeat('\xB1', 2000);  // the last one scrolls: rows 1-24 shaded, row 25 blank
  TextColor(1);
  TextBackground(0);
  DrawBox(9, 9, 56, 9);
  TextColor(8);
  GotoXY(12, 20);
  Repeat('\xB1', 57);
  for (int r = 19; r >= 10; --r) {
    GotoXY(67, r);
    Repeat('\xB1', 2);
  }
  TextColor(7);
  for (int item = 1; item <= 9; ++item) {
    GotoXY(10, 9 + item);
    Put(Items[item - 1].Label);
    PutLn(" :");
  }
  for (int item = 1; item <= 4; ++item) {
    GotoXY(36, 9 + item);
    Put(util::IntToStr(doorconfig::DoorConfig.*Position(item)));
  }
  GotoXY(36, 18);
  if (doorconfig::DoorConfig.RealNameAllowed == 0) Put("Noway   ");
  else if (doorconfig::DoorConfig.RealNameAllowed == 1) PutLn("Yeah  ");
  for (int item = 5; item <= 8; ++item) {
    ColourFields pair = ColourPair(item);
    GotoXY(36, 9 + item);
    TextColor(doorconfig::DoorConfig.*pair.Fore);
    TextBackground(doorconfig::DoorConfig.*pair.Back);
    Put("Example ");
  }
  // No background from here on: the frame and title keep what the last sample left.
  TextColor(1);
  GotoXY(1, 24);
  Repeat('\xC4', 80);
  GotoXY(2, 2);
  Put("\xDA");
  Repeat('\xC4', 74);
  PutLn("\xBF");
  GotoXY(2, 3);
  Put("\xB3");
  Repeat(' ', 74);
  PutLn("\xB3");
  GotoXY(2, 4);
  Put("\xC0");
  Repeat('\xC4', 74);
  PutLn("\xD9");
  TextColor(8);
  GotoXY(4, 5);
  Repeat('\xB1', 76);
  GotoXY(78, 3);
  Repeat('\xB1', 2);
  GotoXY(78, 4);
  Repeat('\xB1', 2);
  TextColor(15);
  GotoXY(3, 3);
  // Title and credit wording are ours; the title centres the program's name and version.
  Put("                   Configuration for KESTRA                  V. 1.0      ");
  TextColor(0);
  TextBackground(7);
  GotoXY(26, 22);
  Put("  KESTRA profile door setup ");
}

void EditPosition(int item) {
  OpenForAction();
  GotoXY(36, 9 + item);  // in the colours the help line left
  std::string line = ReadConsoleLine();
  if (line.empty()) {
    FileClose(ConfigFile);
    return;
  }
  doorconfig::SetDoorConfigByte(Position(item), static_cast<std::uint8_t>(util::StrToLong(line) & 0xFF));
  StoreAndClose();
}

void PickColour(int item) {
  ColourFields pair = ColourPair(item);
  // Bytes, as stored: a colour above the range steps on until it wraps at 255.
  std::uint8_t fore = doorconfig::DoorConfig.*pair.Fore, back = doorconfig::DoorConfig.*pair.Back;
  OpenForAction();
  GotoXY(1, 25);
  TextColor(15);
  TextBackground(0);
  Put(" Use [\x1E/\x1F] To Change Foreground Color And [\x11/\x10] To Change Background Color");
  for (;;) {
    GotoXY(35, 9 + item);
    TextColor(fore);
    TextBackground(back);
    Put(" Example ");
    std::uint8_t k = ReadKey();
    if (k == KeyEnter) break;
    if (k != 0) continue;
    switch (ReadKey()) {
      case ScanDown: fore = fore == 15 ? 0 : static_cast<std::uint8_t>(fore + 1); break;
      case ScanUp: fore = fore == 0 ? 15 : static_cast<std::uint8_t>(fore - 1); break;
      case ScanLeft: back = back == 0 ? 7 : static_cast<std::uint8_t>(back - 1); break;
      case ScanRight: back = back == 7 ? 0 : static_cast<std::uint8_t>(back + 1); break;
      default: break;
    }
  }
  doorconfig::SetDoorConfigByte(pair.Fore, fore);
  doorconfig::SetDoorConfigByte(pair.Back, back);
  StoreAndClose();
}

void ToggleRealName() {
  OpenForAction();
  bool wasOne = doorconfig::DoorConfig.RealNameAllowed == 1;
  doorconfig::SetDoorConfigByte(&Record::RealNameAllowed, doorconfig::DoorConfig.RealNameAllowed == 0 ? 1 : 0);
  TextColor(7);
  GotoXY(35, 18);
  if (doorconfig::DoorConfig.RealNameAllowed == 1) PutLn(" Yeah   ");
  else if (wasOne) PutLn(" Noway ");
  StoreAndClose();
}

void Menu() {
  int selected = 1, shown = 1;
  for (;;) {
    if (selected != shown) {
      TextColor(7);
      TextBackground(0);
      GotoXY(10, 9 + shown);
      PutLn(Items[shown - 1].Label);
    }
    TextColor(15);
    TextBackground(4);
    GotoXY(10, 9 + selected);
    PutLn(Items[selected - 1].Label);
    HelpLine(selected);
    shown = selected;
    std::uint8_t k = static_cast<std::uint8_t>(util::UpCaseChar(static_cast<char>(ReadKey())));
    if (k == KeyEscape) ExitProgram(0);  // the screen stays as it is
    if (k == 0) {
      std::uint8_t code = static_cast<std::uint8_t>(util::UpCaseChar(static_cast<char>(ReadKey())));
      if (code == ScanDown) selected = selected == 9 ? 1 : selected + 1;
      else if (code == ScanUp) selected = selected == 1 ? 9 : selected - 1;
    } else if (k == KeyEnter) {
      if (selected <= 4) EditPosition(selected);
      else if (selected <= 8) PickColour(selected);
      else ToggleRealName();
    }
  }
}

constexpr char HelpText[] =
    "Usage: kestracfg [--help | --version]\n"
    "Edits KESTRA.CFG in the current directory: run it in the door directory. It\n"
    "sets where the door's menu and answers stand, their colours, and whether\n"
    "callers may change their real name. Up and Down choose a setting, Enter\n"
    "changes it (written to the file at once), Esc ends. Other arguments are\n"
    "ignored.\n"
    "\n"
    "Environment:\n"
    "  KESTRA_CONSOLE=auto|TTY   the sysop's terminal (default auto: this terminal)\n";

constexpr char VersionText[] = "kestracfg " KESTRA_VERSION "\n";

}  // namespace
}  // namespace kestracfg

int main(int argc, char** argv) {
  int answered = util::AnswerProgramOptions(argc, argv, kestracfg::HelpText, kestracfg::VersionText);
  if (answered >= 0) return answered;
  SetDiagnosticProgram("kestracfg");
  HostInit(argc, argv);
  ConsoleInit();
  int err = doorconfig::LoadDoorConfig(kestracfg::ConfigName);
  // A file that did not open is reported as not open at its first read.
  if (err != 0) RUN_ERROR(err == DosReadError ? DosReadError : DosFileNotOpen);
  doorconfig::CloseDoorConfig();
  if (!ConsoleHasKeyboard()) {
    // Nothing to edit with: say so instead of drawing for nobody.
    static const char message[] = "kestracfg needs the sysop's terminal (see KESTRA_CONSOLE)\n";
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {}
    Diagnose(ConsoleAbsence());
    ExitProgram(0);
  }
  kestracfg::DrawScreen();
  kestracfg::Menu();
  return 0;
}
