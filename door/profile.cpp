#include "door/profile.h"

#include <cstring>

#include "door/runtime_start.h"
#include "doorconfig/doorconfig.h"
#include "runtime/base/pckeys.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/files.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/startup.h"
#include "runtime/supervision/hotkeys.h"
#include "runtime/supervision/statusline.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/editline.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/util/text.h"

namespace door {

namespace {

constexpr std::uint16_t KestraModule = 0x0011;

constexpr const char* Labels[10] = {
    "         REAL NAME ", "            HANDLE ", "       DATA NUMBER ", "      VOiCE NUMBER ", "    GROUP/LOCATiON ",
    "     SCREEN LENGTH ", "      CLEAR SCREEN ", " FULLSCREEN EDiTOR ", "     DATE OF BiRTH ", "          YOUR SEX ",
};

struct MenuState {
  std::uint8_t CurrentItem = 1;
  std::uint8_t ShownItem = 1;
};
MenuState Menu;

// A configured position plus an offset; positions far off the screen stay
// off it (MoveCursor limits them) instead of wrapping round to the top.
std::uint8_t Offset(std::uint8_t base, int delta) {
  int v = base + delta;
  return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

void MoveToLabel(std::uint8_t item) {
  terminal::MoveCursor(doorconfig::DoorConfig.MenuX, Offset(doorconfig::DoorConfig.MenuY, item - 1));
}
void MoveToAnswer(std::uint8_t item) {
  terminal::MoveCursor(doorconfig::DoorConfig.AnswerX, Offset(doorconfig::DoorConfig.AnswerY, item - 1));
}

// 19 blanks in the current colours, then back to where they began.
void BlankAnswer() {
  // The blanks stop at the last column: an answer placed far right must not
  // wrap its blanks onto the next row and draw the answer there.
  int column = terminal::CursorColumn();
  int row = terminal::CursorRow();
  int blanks = column > 80 - 19 ? 81 - column : 19;
  terminal::Write(std::string_view("                   ", static_cast<std::size_t>(blanks < 0 ? 0 : blanks)));
  terminal::MoveCursor(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
}

const char* YesNo(bool set) { return set ? "Yess" : "NoWay"; }

// The record's texts come from the BBS and its callers: macro codes in them
// may colour, but never run a program, show a file or hang up. Each answer is
// a section of its own, so a code left open in one takes nothing of the
// blanks and answers the door writes after it.
void WriteAnswer(std::string_view text) {
  bool untrusted = terminal::BeginUntrustedText();
  terminal::Write(text);
  terminal::EndUntrustedText(untrusted);
}

}  // namespace

void DrawLabels() {
  terminal::SetForeground(doorconfig::DoorConfig.PlainFore);
  terminal::SetBackground(doorconfig::DoorConfig.PlainBack);
  terminal::MoveCursor(doorconfig::DoorConfig.MenuX, doorconfig::DoorConfig.MenuY);
  for (int k = 1; k <= 10; ++k) {
    terminal::WriteLn(Labels[k - 1]);
    if (k < 10) terminal::MoveCursor(doorconfig::DoorConfig.MenuX, Offset(doorconfig::DoorConfig.MenuY, k));
  }
}

void DrawAnswers() {
  const records::UserRecord& user = records::ExitInfo.User;
  terminal::SetForeground(doorconfig::DoorConfig.AnswerLowFore);
  terminal::SetBackground(doorconfig::DoorConfig.AnswerLowBack);
  const CountedString texts[5] = {user.Name.Get(), user.Handle.Get(), user.DataPhone.Get(), user.VoicePhone.Get(),
                                  user.Location.Get()};
  for (std::uint8_t k = 1; k <= 5; ++k) {
    MoveToAnswer(k);
    BlankAnswer();
    WriteAnswer(texts[k - 1]);
  }
  MoveToAnswer(6);
  BlankAnswer();
  WriteAnswer(util::IntToStr(user.ScreenLength));
  MoveToAnswer(9);
  BlankAnswer();
  WriteAnswer(user.BirthDate.Get());
  // An unknown sex writes nothing: whatever the screen file shows there stays.
  if (user.Sex == 1 || user.Sex == 2) {
    MoveToAnswer(10);
    WriteAnswer(user.Sex == 1 ? "Male   " : "Female ");
  }
  MoveToAnswer(7);
  BlankAnswer();
  WriteAnswer(YesNo(user.Attribute & AttrClearScreen));
  MoveToAnswer(8);
  BlankAnswer();
  WriteAnswer(YesNo(user.Attribute & AttrFullScreenEditor));
}

namespace {

void Highlight() {
  if (Menu.CurrentItem != Menu.ShownItem) {
    terminal::SetForeground(doorconfig::DoorConfig.PlainFore);
    terminal::SetBackground(doorconfig::DoorConfig.PlainBack);
    MoveToLabel(Menu.ShownItem);
    terminal::Write(Labels[Menu.ShownItem - 1]);
  }
  MoveToLabel(Menu.CurrentItem);
  terminal::SetForeground(doorconfig::DoorConfig.HighlightFore);
  terminal::SetBackground(doorconfig::DoorConfig.HighlightBack);
  terminal::Write(Labels[Menu.CurrentItem - 1]);
  Menu.ShownItem = Menu.CurrentItem;
}

}  // namespace

void ResetMenu() { Menu = MenuState{}; }

std::uint8_t MenuCurrentItem() { return Menu.CurrentItem; }

bool ProfileMenuStep() {
  Highlight();
  std::uint8_t key = static_cast<std::uint8_t>(util::UpCaseChar(static_cast<char>(terminal::GetKey())));
  if (key == KeyEscape) ExitBanner();
  if (key == KeyEnter) {
    EditItem(Menu.CurrentItem);
    return true;
  }
  if (key != 0) return false;
  // The second byte is folded too, so 0x70 acts as cursor down and 0x68 as up.
  std::uint8_t code = static_cast<std::uint8_t>(util::UpCaseChar(static_cast<char>(terminal::GetKey())));
  if (code == ScanDown || code == ScanCtrlF1) Menu.CurrentItem = Menu.CurrentItem == 10 ? 1 : Menu.CurrentItem + 1;
  else if (code == ScanUp || code == ScanCtrlF2) Menu.CurrentItem = Menu.CurrentItem == 1 ? 10 : Menu.CurrentItem - 1;
  return false;
}

void ProfileMenu() {
  for (;;) {
    DrawAnswers();
    while (!ProfileMenuStep()) {}
  }
}

void ExitBanner() {
  terminal::ClearScreen();
  terminal::SetForeground(8);
  // The two credit texts are ours: a thank-you that tells the caller where they go next.
  terminal::WriteLn("KESTRA 1.0 - the caller's own profile, kept by the caller");
  terminal::WriteLn("Thanks for keeping your details up to date. Back to the board...");
  supervision::SupervisedDelay(1000);
  doorconfig::CloseDoorConfig();
  ExitProgram(0);
}

namespace {

struct TextItem {
  std::uint8_t InputLength;
  std::uint8_t StoredLength;
};
// Input and stored lengths of items 1-6 and 9 (index = item - 1).
constexpr TextItem TextItems[10] = {{18, 35}, {18, 35}, {18, 15}, {18, 15}, {18, 25},
                                    {3, 0},   {0, 0},   {0, 0},   {8, 8},   {0, 0}};

void StoreTextItem(std::uint8_t item, const CountedString& text) {
  records::UserRecord& user = records::ExitInfo.User;
  std::string_view cut = text.View().substr(0, TextItems[item - 1].StoredLength);
  switch (item) {
    case 1: user.Name.Set(cut); break;
    case 2: user.Handle.Set(cut); break;
    case 3: user.DataPhone.Set(cut); break;
    case 4: user.VoicePhone.Set(cut); break;
    case 5: user.Location.Set(cut); break;
    case 6: user.ScreenLength = static_cast<std::uint16_t>(util::StrToLong(text) & 0xFFFF); break;
    case 9: user.BirthDate.Set(cut); break;
  }
}

void OpenExitInfo(DosFile& file) {
  CHECK_IO(FileOpen(file, session::ExitInfoPath, FileMode::ReadWrite, FileShare::Compat, FilePlace::Shared));
}

// The whole record over the first 2363 bytes; WriteTime and any tail stay.
void WriteRecordAndClose(DosFile& file) { CHECK_IO(session::WriteExitInfoRecord(file)); }

}  // namespace

void EditItem(std::uint8_t item) {
  records::UserRecord& user = records::ExitInfo.User;
  DosFile file;
  if (item == 7 || item == 8 || item == 10) {
    OpenExitInfo(file);
    if (item == 7) user.Attribute ^= AttrClearScreen;
    else if (item == 8) user.Attribute ^= AttrFullScreenEditor;
    else user.Sex = user.Sex == 1 ? 2 : user.Sex == 2 ? 1 : 0;
    WriteRecordAndClose(file);
    return;
  }
  if (item == 1 && doorconfig::DoorConfig.RealNameAllowed == 0) {
    terminal::MoveCursor(doorconfig::DoorConfig.AnswerX, doorconfig::DoorConfig.AnswerY);
    terminal::SetForeground(doorconfig::DoorConfig.AnswerHighFore);
    terminal::SetBackground(doorconfig::DoorConfig.AnswerHighBack);
    terminal::Write("Not Available ");
    supervision::SupervisedDelay(1000);
    return;
  }
  OpenExitInfo(file);
  CountedString buffer;
  MoveToAnswer(item);
  terminal::SetForeground(doorconfig::DoorConfig.AnswerHighFore);
  terminal::SetBackground(doorconfig::DoorConfig.AnswerHighBack);
  terminal::CharSet allowed =
      item == 9 ? terminal::CharRange(48, 57) | terminal::CharsOf({45}) : terminal::CharRange(45, 165);
  if (item == 1) allowed.set(32);
  terminal::CharSet exits = item == 1 ? terminal::CharsOf({terminal::EditExitUp, terminal::EditExitDown, KeyEnter})
                                      : terminal::CharsOf({KeyEnter});
  terminal::EditLine(buffer, TextItems[item - 1].InputLength, allowed, exits, '.');
  if (buffer.Empty()) {
    FileClose(file);
    return;
  }
  StoreTextItem(item, buffer);
  WriteRecordAndClose(file);
}

void PrepareMenu() {
  // Our own wording for the status line's credit page: what the door is and what it is for.
  supervision::SetCreditLines("KESTRA 1.0 - profile editor door", "Callers keep their own details up to date");
  // The time hotkeys leave the cursor keys, which the menu needs, for Ctrl-PgUp/PgDn.
  terminal::SetHotkey(ScanCtrlPgUp, terminal::SetHotkey(ScanUp, nullptr));
  terminal::SetHotkey(ScanCtrlPgDn, terminal::SetHotkey(ScanDown, nullptr));
  supervision::SetHelpLines("ALT: [C]hat [G]arbage [H]angup [L]ockOut [N]extOn [O]verride [Q]uit to BBS",
                            "     [S]ecurity  [^PgUp]-Inc Time  [^PgDn]-Dec Time  [F1]-[F8]=Extra Stats");
}

void RunDoor(int argc, char** argv) {
  StartRuntime(argc, argv);
  session::DoorStartUp();
  // The menu goes on without its frame; the sysop learns which file is missing.
  if (terminal::ShowFile(records::DoorDir + "KESTRA.ANS", " ", 0) == 1)
    Diagnose(FileFailure() + ", the menu is drawn without its frame");
  ResetMenu();
  int err = doorconfig::LoadDoorConfig((records::DoorDir + "KESTRA.CFG").View());
  if (err != 0) RUN_ERROR(err);
  PrepareMenu();
  DrawLabels();
  ProfileMenu();
}

}  // namespace door
