// Display files: the variant of a text screen that suits the caller's
// terminal, found over the language, door, current and BBS display
// directories, shown through the output device in 128-byte pieces with page
// pauses and stop keys. Also the small key operations the stop keys need.
#include "runtime/terminal/display.h"

#include <memory>
#include <string_view>

#include "runtime/host/exit.h"
#include "runtime/host/files.h"
#include "runtime/host/screen.h"
#include "runtime/host/wait.h"
#include "runtime/records/bbsconfig.h"
#include "runtime/records/exitinfo.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "runtime/terminal/texts.h"
#include "runtime/util/text.h"

namespace terminal {

constexpr std::uint16_t KestraModule = 0x0037;

namespace {

constexpr std::size_t PieceSize = 128;
// The file is read in blocks of this size (a whole number of pieces).
constexpr std::size_t BlockSize = 256 * PieceSize;
// Display files that show one another through embedded codes nest at most
// this deep; deeper displays are taken as missing.
constexpr int MaxNesting = 8;

struct DisplayState {
  CountedString StopKeys;
  bool DisplayRunning = false;
  std::uint8_t DisplayPaging = 0;
  int Nesting = 0;
  // The read block of each nesting depth, made when a display first reaches
  // that depth and kept: later displays allocate nothing, and a display that
  // never returns (the program ended inside it) leaves nothing behind.
  std::unique_ptr<std::uint8_t[]> Blocks[MaxNesting];
  // The file each depth shows. A file that shows itself, or a file that
  // shows it, would repeat without end (each level more than once, so the
  // depth limit alone still leaves a tree of thousands of displays): a file
  // already on screen is taken as missing.
  FileIdentity Showing[MaxNesting];
};
DisplayState Display;

}  // namespace

const CountedString& StopKeys = Display.StopKeys;
const bool& DisplayRunning = Display.DisplayRunning;
const std::uint8_t& DisplayPaging = Display.DisplayPaging;

namespace {

constexpr std::uint16_t PromptText = 68;
constexpr std::size_t DirFieldLength = 60;
constexpr int ShortWaitMs = 10;
constexpr int KeyWaitMs = 55;

// ------------------------------------------------------------ the search

enum class When {
  Always,
  Rip,  // RipGraphics set, even after a find
  AvatarAndNone,
  AnsiAndNone,
  PlainOrNone,  // neither ANSI nor AVATAR (even after a find), or still none
  None,
};

enum class Dir { Language, Door, Current, System, AsGiven };

struct Attempt {
  Dir Where;
  const char* Extension;
  When Condition;
};

constexpr Attempt Search[] = {
    {Dir::Language, ".RDU", When::Always},
    {Dir::Language, ".RIP", When::Rip},
    {Dir::Language, ".AVT", When::AvatarAndNone},
    {Dir::Language, ".ANS", When::AnsiAndNone},
    {Dir::Language, ".ASC", When::PlainOrNone},
    {Dir::Door, ".RDU", When::None},
    {Dir::Door, ".AVT", When::AvatarAndNone},
    {Dir::Door, ".ANS", When::AnsiAndNone},
    {Dir::Door, ".ASC", When::None},
    {Dir::Current, ".RDU", When::None},
    {Dir::Current, ".AVT", When::AvatarAndNone},
    {Dir::Current, ".ANS", When::AnsiAndNone},
    {Dir::Current, ".ASC", When::None},
    {Dir::System, ".RDU", When::None},
    {Dir::System, ".AVT", When::AvatarAndNone},
    {Dir::System, ".ANS", When::AnsiAndNone},
    {Dir::System, ".ASC", When::None},
    {Dir::AsGiven, "", When::None},
};

bool AttemptMade(When condition, bool found) {
  switch (condition) {
    case When::Always: return true;
    case When::Rip: return records::ExitInfo.RipGraphics != 0;
    case When::AvatarAndNone: return AvatarMode && !found;
    case When::AnsiAndNone: return AnsiMode && !found;
    case When::PlainOrNone: return (!AnsiMode && !AvatarMode) || !found;
    case When::None: return !found;
  }
  return false;
}

CountedString DirectoryOf(Dir where) {
  switch (where) {
    case Dir::Language: return util::AddBackslash(CallerDisplayDir().View());
    case Dir::Door: return util::AddBackslash(records::DoorDir.View());
    case Dir::System:
      return util::AddBackslash(records::ConfigField(records::ConfigOffset::DisplayDir, DirFieldLength).View());
    case Dir::Current:
    case Dir::AsGiven: return {};
  }
  return {};
}

bool TryOpen(DosFile& file, const CountedString& path) {
  if (file.IsOpen()) FileClose(file);
  return FileOpen(file, path.View(), FileMode::Read, FileShare::DenyWrite) == 0;
}

// Each attempt that is made replaces the result of the one before it, so
// "still none" always refers to the last attempt made.
bool FindFile(const CountedString& name, DosFile& file) {
  std::string_view n = name.View();
  if (n.find_first_of("\\/.") != std::string_view::npos) return TryOpen(file, name);
  bool found = false;
  for (const Attempt& a : Search) {
    if (!AttemptMade(a.Condition, found)) continue;
    found = TryOpen(file, DirectoryOf(a.Where) + n + a.Extension);
  }
  return found;
}

// ------------------------------------------------------------ page prompt

bool StopRequested() { return !StopKeys.Empty() && StopKeys.Byte(0) == 0; }

struct PagePrompt {
  CountedString Keys;   // next page, stop, no more pauses (upper case)
  CountedString Shown;  // the text from the fifth character on
  std::size_t EraseCount;
};

// A language file may put a colour code in front of a text; the prompt's
// keys come after it, and the colour goes with the shown part.
PagePrompt ReadPagePrompt() {
  CountedString text = CallerText(PromptText);
  CountedString lead;
  if (text.Length() > 2 && text[0] == '`' && util::UpCaseChar(text[1]) == 'A') {
    std::size_t colon = text.View().find(':');
    if (colon != std::string_view::npos) {
      lead = text.Sub(0, colon + 1);
      text = text.Sub(colon + 1);
    }
  }
  PagePrompt p;
  p.Keys = util::UpperCase(text.Sub(0, 3).View());
  // A text that is only a colour code still needs keys to go on with.
  if (p.Keys.Empty()) p.Keys = "YN=";
  p.Shown = lead + text.Sub(4).View();
  p.EraseCount = text.Length() > 4 ? text.Length() - 4 : 0;
  return p;
}

enum class PromptAnswer { NextPage, Stop, NoMorePauses };

PromptAnswer AskAtPage(const PagePrompt& prompt) {
  std::uint8_t saved = CurrentAttr;
  Write("`A7:");
  Write(prompt.Shown.View());
  std::size_t index = 0;
  for (;;) {
    char key = util::UpCaseChar(static_cast<char>(GetKey()));
    if (key == 0) {
      GetKey();  // an extended key counts as 0
    } else if (key == '\r') {
      key = prompt.Keys[0];
    }
    std::size_t at = prompt.Keys.View().find(key);
    if (at != std::string_view::npos) {
      index = at;
      break;
    }
  }
  Write((CountedString("`A") + util::IntToStr(saved).View() + ":").View());
  std::string erase;
  erase.reserve(prompt.EraseCount * 3);
  for (std::size_t i = 0; i < prompt.EraseCount; ++i) erase += "\b \b";
  Write(erase);
  if (index == 0) return PromptAnswer::NextPage;
  if (index == 1) return PromptAnswer::Stop;
  return PromptAnswer::NoMorePauses;
}

// Counts through the piece as the caller's screen would fill; returns how many
// bytes fit before the page is full.
std::size_t CountPage(const std::uint8_t* bytes, std::size_t count, int& line, int& column, int screenLength) {
  std::size_t i = 0;
  while (i < count && line < screenLength) {
    std::uint8_t c = bytes[i++];
    if (column == 80) {
      ++line;
      column = 0;
      continue;
    }
    switch (c) {
      case 7: break;
      case 8:
        if (column > 1) --column;
        break;
      case 10: ++line; break;
      case 12:
        line = 0;
        column = 0;
        break;
      case 13: column = 1; break;
      default: ++column; break;
    }
  }
  return i;
}

// The display file read a block at a time and handed out in the pieces of up
// to 128 bytes that the display shows, so that a large file costs a read per
// block instead of one per piece.
struct PieceReader {
  DosFile& File;
  std::uint8_t* Block;       // BlockSize bytes, the display module's
  std::uint64_t Offset = 0;  // where the next block starts in the file
  std::size_t At = 0, Fill = 0;
  int Error = 0;  // a read error behind the bytes read, raised where the display reaches it
};

// The next piece; fewer than 128 bytes only at the end of the file.
std::size_t NextPiece(PieceReader& r, const std::uint8_t*& piece) {
  if (r.At == r.Fill && r.Error == 0) {
    std::size_t got = 0;
    r.Error = FileReadAt(r.File, r.Offset, r.Block, BlockSize, &got);
    r.Offset += got;
    r.At = 0;
    r.Fill = got;
  }
  std::size_t n = r.Fill - r.At < PieceSize ? r.Fill - r.At : PieceSize;
  // A piece that would have been read across the failed part ends the program there.
  if (r.Error != 0 && n < PieceSize) CHECK_IO(r.Error);
  piece = r.Block + r.At;
  r.At += n;
  return n;
}

// Waits without spinning: a key already waiting would wake a wait on input
// at once, so then sleep plainly.
void ShortWait() {
  if (PollKeys()) WaitDelay(ShortWaitMs);
  else WaitForInput(ShortWaitMs);
}

bool OutputPending() {
  if (LocalLogin) return false;
  std::uint16_t status = FossilStatus();
  return (status & FossilCarrier) != 0 && (status & FossilAllSent) == 0;
}

void EndDisplay(bool nested, std::uint8_t savedPaging) {
  --Display.Nesting;
  if (nested) {
    Display.DisplayPaging = savedPaging;
    return;
  }
  SetStopKeys(CountedString());
  FlushKeys();
  Display.DisplayRunning = false;
}

// The read block of the display now at depth Nesting.
std::uint8_t* DepthBlock() {
  std::unique_ptr<std::uint8_t[]>& block = Display.Blocks[Display.Nesting - 1];
  if (!block) block.reset(new std::uint8_t[BlockSize]);
  return block.get();
}

bool AlreadyShowing(const FileIdentity& id) {
  for (int depth = 0; depth < Display.Nesting; ++depth)
    if (Display.Showing[depth] == id) return true;
  return false;
}

}  // namespace

std::uint8_t ShowFile(const CountedString& name, const CountedString& stopKeys, std::uint8_t pageMode) {
  if (Display.Nesting >= MaxNesting) return 1;
  bool nested = DisplayRunning;
  std::uint8_t savedPaging = DisplayPaging;
  DosFile file;
  if (!FindFile(name, file)) return 1;
  const FileIdentity id = FileIdentityOf(file);
  if (AlreadyShowing(id)) {
    FileClose(file);
    return 1;
  }
  Display.Showing[Display.Nesting] = id;
  ++Display.Nesting;
  Display.DisplayRunning = true;
  Display.DisplayPaging = pageMode;

  PagePrompt prompt = ReadPagePrompt();
  if (!nested) SetStopKeys(stopKeys);

  // With a screen length of 0 or 1 no page could ever start: no pauses then.
  int screenLength = records::ExitInfo.User.ScreenLength;
  bool pausing = pageMode != 0 && screenLength >= 2;
  bool watchStops = !stopKeys.Empty();
  PieceReader reader{file, DepthBlock()};
  const std::uint8_t* piece = nullptr;
  std::size_t start = 0, fill = 0;
  bool atEnd = false;
  int line = 1, column = 1;

  for (;;) {
    if (atEnd && start == fill) break;
    if (watchStops && StopKeyPressed()) break;
    // A nested display stops with the outer one, whose output is dropped anyway.
    if (StopRequested()) break;
    if (start == fill) {
      std::size_t got = NextPiece(reader, piece);
      start = 0;
      fill = got;
      if (got < PieceSize) atEnd = true;
      if (got == 0) continue;
    }
    if (!pausing) {
      WriteSteady(std::string_view(reinterpret_cast<const char*>(piece + start), fill - start));
      start = fill;
      continue;
    }
    std::size_t n = CountPage(piece + start, fill - start, line, column, screenLength);
    WriteSteady(std::string_view(reinterpret_cast<const char*>(piece + start), n));
    start += n;
    if (line != screenLength) continue;
    // A stop key taken during that write: the prompt would not show.
    if (StopRequested()) break;
    PromptAnswer answer = AskAtPage(prompt);
    if (answer == PromptAnswer::NextPage) line = 1;
    if (answer == PromptAnswer::NoMorePauses) pausing = false;
    if (answer == PromptAnswer::Stop) {
      FileClose(file);
      EndDisplay(nested, savedPaging);
      return 2;
    }
  }
  FileClose(file);

  std::uint8_t result = 0;
  if (!nested) {
    if (watchStops && StopKeyPressed()) {
      result = WaitStopKey();
    } else {
      while (OutputPending()) {
        if (watchStops && StopKeyPressed()) break;
        ShortWait();
      }
      // Only a display with stop keys gives one back as its result.
      if (watchStops && StopKeyPressed()) result = WaitStopKey();
    }
  }
  EndDisplay(nested, savedPaging);
  return result;
}

void SetStopKeys(const CountedString& keys) {
  Display.StopKeys = keys;
  if (!LocalLogin) WaitOutputDrained();
}

CountedString SetStopKeysAside() {
  CountedString keys = Display.StopKeys;
  Display.StopKeys.Clear();
  return keys;
}

void RestoreStopKeys(const CountedString& keys) { Display.StopKeys = keys; }

void MarkStopKeyTaken() { Display.StopKeys.Insert(0, std::string_view("\0", 1)); }

bool StopKeyPressed() {
  if (StopKeys.Empty()) return PollKeys();
  if (StopKeys.Byte(0) == 0) return true;
  if (!PollKeys()) return false;
  std::uint8_t key = GetKey();
  if (key == 0) {
    GetKey();
    return false;
  }
  if (StopKeys.View().find(static_cast<char>(key)) == std::string_view::npos) return false;
  PushBackKey(key, LastKeyLocal);
  return true;
}

std::uint8_t WaitStopKey() {
  while (!StopKeyPressed()) WaitForInput(KeyWaitMs);
  std::uint8_t key = GetKey();
  if (!LocalLogin) PurgeOutput();
  Display.StopKeys.Clear();
  return key;
}

void FlushKeys() {
  while (PollKeys()) GetKey();
}

void ResetDisplay() { Display = DisplayState{}; }

}  // namespace terminal
