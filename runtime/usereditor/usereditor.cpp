// The sysop's full-screen form over the caller's whole user record, opened
// with Alt+E inside the key poll. It works on ExitInfo in memory; nothing is
// sent to the caller and the caller's time stands still while it is open.
#include "runtime/usereditor/usereditor.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/host/screen.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/startup.h"
#include "runtime/supervision/hotkeys.h"
#include "runtime/supervision/statusline.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/editline.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/windows.h"
#include "runtime/util/text.h"

namespace {

constexpr char Shade = '\xB0';
constexpr std::uint8_t NormalFore = 7, NormalBack = 0, EditFore = 14, EditBack = 1;

// ---------------------------------------------------------------------------
// Packed screen images. A small writer of the packed format keeps the four
// images readable: colour bytes, new lines, runs of blanks or characters, text.

class Packer {
 public:
  Packer& Fg(int c) { Bytes.push_back(static_cast<std::uint8_t>(c & 0x0F)); return *this; }
  Packer& Bg(int c) { Bytes.push_back(static_cast<std::uint8_t>(0x10 + (c & 7))); return *this; }
  Packer& Line() { Bytes.push_back(0x18); return *this; }
  Packer& Blanks(int n) {
    while (n > 0) {
      int run = n > 256 ? 256 : n;
      Bytes.push_back(0x19);
      Bytes.push_back(static_cast<std::uint8_t>(run - 1));
      n -= run;
    }
    return *this;
  }
  Packer& Run(int n, char c) {
    if (n <= 0) return *this;
    if (n < 3 && static_cast<std::uint8_t>(c) >= 0x20) {
      for (int i = 0; i < n; ++i) Bytes.push_back(static_cast<std::uint8_t>(c));
      return *this;
    }
    while (n > 0) {
      int run = n > 256 ? 256 : n;
      Bytes.push_back(0x1A);
      Bytes.push_back(static_cast<std::uint8_t>(run - 1));
      Bytes.push_back(static_cast<std::uint8_t>(c));
      n -= run;
    }
    return *this;
  }
  Packer& Text(std::string_view s) {
    for (char c : s) Bytes.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  std::vector<std::uint8_t> Bytes;
};

// One row of a picture: cells to paint at 1-based columns, relative to the
// image's left column. Built as a full-width character/attribute row first,
// then packed, so the images are described by what they show.
struct Canvas {
  int Width, Height;
  std::vector<char> Chars;
  std::vector<std::uint8_t> Attrs;
  Canvas(int w, int h, std::uint8_t attr) : Width(w), Height(h), Chars(w * h, ' '), Attrs(w * h, attr) {}
  void Put(int col, int row, std::string_view s, std::uint8_t attr) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      int c = col + static_cast<int>(i);
      if (c < 1 || c > Width || row < 1 || row > Height) continue;
      Chars[(row - 1) * Width + c - 1] = s[i];
      Attrs[(row - 1) * Width + c - 1] = attr;
    }
  }
  void Fill(int col, int row, int n, char ch, std::uint8_t attr) { Put(col, row, std::string(n > 0 ? n : 0, ch), attr); }
  // Frame from (l,t) to (r,b) with the given corner and line characters.
  void Frame(int l, int t, int r, int b, const char* k, std::uint8_t attr) {
    Put(l, t, std::string(1, k[0]), attr);
    Fill(l + 1, t, r - l - 1, k[1], attr);
    Put(r, t, std::string(1, k[2]), attr);
    for (int y = t + 1; y < b; ++y) {
      Put(l, y, std::string(1, k[3]), attr);
      Put(r, y, std::string(1, k[3]), attr);
    }
    Put(l, b, std::string(1, k[4]), attr);
    Fill(l + 1, b, r - l - 1, k[1], attr);
    Put(r, b, std::string(1, k[5]), attr);
  }
  std::vector<std::uint8_t> Pack() const {
    Packer p;
    int attr = -1;
    for (int row = 0; row < Height; ++row) {
      if (row > 0) p.Line();
      int c = 0;
      while (c < Width) {
        std::uint8_t a = Attrs[row * Width + c];
        if (a != attr) {
          if (attr < 0 || (a & 0x0F) != (attr & 0x0F)) p.Fg(a & 0x0F);
          if (attr < 0 || (a & 0x70) != (attr & 0x70)) p.Bg((a >> 4) & 7);
          attr = a;
        }
        char ch = Chars[row * Width + c];
        int n = 1;
        while (c + n < Width && Chars[row * Width + c + n] == ch && Attrs[row * Width + c + n] == a) ++n;
        if (ch == ' ' && n >= 2) p.Blanks(n);
        else if (n >= 3) p.Run(n, ch);
        else p.Run(n, ch);
        c += n;
      }
    }
    return p.Bytes;
  }
};

constexpr const char* DoubleTop = "\xD5\xCD\xB8\xB3\xD4\xBE";
constexpr const char* SingleBox = "\xDA\xC4\xBF\xB3\xC0\xD9";

enum class Kind { Text, Number, FlagSet, DatePart, Choice, Box, Letter };

struct Field {
  int No;
  const char* Label;
  int Column, Row;
  Kind Type;
  int Width;
  std::int64_t Min, Max;
  int Place;  // width of the shade-filled place in the form image
};

// The form's fields in the order the sysop steps through them.
constexpr Field Fields[54] = {
    {1, "Name", 13, 2, Kind::Text, 35, 0, 0, 35},
    {2, "Handle", 13, 3, Kind::Text, 35, 0, 0, 35},
    {3, "Location", 13, 4, Kind::Text, 25, 0, 0, 25},
    {4, "Password", 13, 5, Kind::Box, 0, 0, 0, 0},
    {5, "Security", 13, 6, Kind::Number, 5, 0, 65535, 5},
    {6, "Home#", 13, 7, Kind::Text, 15, 0, 0, 15},
    {7, "Data#", 13, 8, Kind::Text, 15, 0, 0, 15},
    {8, "A flags", 13, 9, Kind::FlagSet, 8, 0, 0, 0},
    {9, "B flags", 13, 10, Kind::FlagSet, 8, 0, 0, 0},
    {10, "C flags", 13, 11, Kind::FlagSet, 8, 0, 0, 0},
    {11, "D flags", 13, 12, Kind::FlagSet, 8, 0, 0, 0},
    {12, "Credit", 13, 13, Kind::Number, 7, 0, 9999999, 7},
    {13, "Pending", 13, 14, Kind::Number, 7, 0, 9999999, 7},
    {14, "Group", 13, 15, Kind::Number, 5, 0, 65535, 5},
    {15, "Sex", 13, 16, Kind::Choice, 7, 0, 0, 7},
    {16, "Fwd", 11, 18, Kind::Text, 35, 0, 0, 35},
    {17, "Addr1", 11, 19, Kind::Text, 50, 0, 0, 50},
    {18, "Addr2", 11, 20, Kind::Text, 50, 0, 0, 50},
    {19, "Addr3", 11, 21, Kind::Text, 50, 0, 0, 50},
    {20, "Comnt", 11, 22, Kind::Text, 66, 0, 0, 66},
    {21, "Last time", 41, 6, Kind::DatePart, 2, 0, 99, 5},
    {22, nullptr, 44, 6, Kind::DatePart, 2, 0, 99, 0},
    {23, "Last date", 41, 7, Kind::DatePart, 2, 0, 99, 8},
    {24, nullptr, 44, 7, Kind::DatePart, 2, 0, 99, 0},
    {25, nullptr, 47, 7, Kind::DatePart, 2, 0, 99, 0},
    {26, "1st date", 41, 8, Kind::DatePart, 2, 0, 99, 8},
    {27, nullptr, 44, 8, Kind::DatePart, 2, 0, 99, 0},
    {28, nullptr, 47, 8, Kind::DatePart, 2, 0, 99, 0},
    {29, "Sub date", 41, 9, Kind::DatePart, 2, 0, 99, 8},
    {30, nullptr, 44, 9, Kind::DatePart, 2, 0, 99, 0},
    {31, nullptr, 47, 9, Kind::DatePart, 2, 0, 99, 0},
    {32, "Birthdate", 41, 10, Kind::DatePart, 2, 0, 99, 8},
    {33, nullptr, 44, 10, Kind::DatePart, 2, 0, 99, 0},
    {34, nullptr, 47, 10, Kind::DatePart, 2, 0, 99, 0},
    {35, "Time remaining", 44, 11, Kind::Number, 5, 0, 65535, 6},
    {36, "Screen length", 44, 12, Kind::Number, 2, 10, 66, 5},
    {37, "Last pwd change", 44, 13, Kind::Number, 3, 0, 255, 3},
    {38, "Last DOB check", 44, 14, Kind::Number, 3, 0, 255, 3},
    {39, "Date format", 44, 15, Kind::Choice, 9, 0, 0, 9},
    {40, "Flags", 72, 2, Kind::Box, 0, 0, 0, 0},
    {41, "Uploads", 72, 3, Kind::Number, 7, 0, 9999999, 7},
    {42, "Dnloads", 72, 4, Kind::Number, 7, 0, 9999999, 7},
    {43, "UploadK", 72, 5, Kind::Number, 7, 0, 9999999, 7},
    {44, "DnloadK", 72, 6, Kind::Number, 7, 0, 9999999, 7},
    {45, "TodayK", 72, 7, Kind::Number, 7, 0, 9999999, 7},
    {46, "Messages posted", 72, 8, Kind::Number, 5, 0, 65535, 5},
    {47, "High msg read", 72, 9, Kind::Number, 7, 0, 9999999, 7},
    {48, "Number of calls", 72, 10, Kind::Number, 7, 0, 9999999, 7},
    {49, "Last msg area", 72, 11, Kind::Number, 5, 0, 65535, 3},
    {50, "Last file area", 72, 12, Kind::Number, 5, 0, 65535, 5},
    {51, "Last file group", 72, 13, Kind::Number, 5, 0, 65535, 5},
    {52, "Last msg group", 72, 14, Kind::Number, 5, 0, 65535, 5},
    {53, "Protocol", 72, 15, Kind::Letter, 1, 0, 0, 1},
    {54, "Language", 72, 16, Kind::Number, 3, 0, 255, 3},
};

struct FlagBit {
  const char* Label;
  bool Second;  // Attribute2 rather than Attribute
  int Bit;
};
constexpr FlagBit FlagBits[16] = {
    {"Deleted", false, 0},        {"Clear screen", false, 1},     {"Page pausing", false, 2},
    {"ANSI graphics", false, 3},  {"AVATAR graphics", true, 1},   {"No-kill", false, 4},
    {"Xfer priority", false, 5},  {"Full screen editor", false, 6}, {"Quiet mode", false, 7},
    {"Hot-keys", true, 0},        {"Full screen viewer", true, 2}, {"Hidden", true, 3},
    {"Page priority", true, 4},   {"No new echomail", true, 5},   {"Guest", true, 6},
    {"Post bill", true, 7},
};

std::vector<std::uint8_t> FormImage() {
  Canvas c(80, 25, 0x07);
  c.Frame(1, 1, 80, 25, DoubleTop, 0x07);
  c.Put(79 - 9 + 1, 1, "Edit user", 0x07);
  c.Fill(2, 24, 78, ' ', 0x10);
  c.Put(9, 24, "(TAB) Next field      (SHIFT-TAB) Previous field      (ESC) Exit", 0x1E);
  for (const Field& f : Fields) {
    if (f.Label) {
      std::string label = std::string(f.Label) + " : ";
      int col = f.Column - static_cast<int>(label.size());
      if (f.Column == 13 || f.Column == 11) col = 2;  // the left column's labels start at the frame
      c.Put(col, f.Row, std::string(f.Label), 0x07);
      c.Put(f.Column - 3, f.Row, " : ", 0x07);
    }
    if (f.Type == Kind::FlagSet) c.Put(f.Column, f.Row, "--------", 0x07);
    else if (f.Place > 0) c.Fill(f.Column, f.Row, f.Place, Shade, 0x07);
  }
  c.Put(2, 5, "Password : Not visible", 0x07);
  return c.Pack();
}

std::vector<std::uint8_t> PasswordImage() {
  Canvas c(33, 5, 0x07);
  c.Frame(1, 1, 33, 5, SingleBox, 0x07);
  c.Put(33 - 11 + 1, 1, " Password ", 0x07);
  c.Put(3, 3, "Enter new password? (y,N) ", 0x1E);
  c.Put(29, 3, std::string(1, Shade), 0x1E);
  return c.Pack();
}

std::vector<std::uint8_t> FlagImage() {
  Canvas c(26, 18, 0x07);
  c.Frame(1, 1, 26, 18, SingleBox, 0x07);
  c.Put(14, 1, " Edit flags ", 0x07);
  for (int i = 0; i < 16; ++i) {
    std::string label = std::string(FlagBits[i].Label) + " : ";
    c.Put(24 - static_cast<int>(label.size()), 2 + i, label, 0x07);
  }
  return c.Pack();
}

std::vector<std::uint8_t> SaveImage() {
  Canvas c(31, 5, 0x70);
  c.Frame(2, 2, 30, 4, SingleBox, 0x70);
  c.Put(3, 3, "  Save changes (Y/n) ? ", 0x70);
  c.Put(26, 3, std::string(1, Shade), 0x70);
  return c.Pack();
}

void Draw(const std::vector<std::uint8_t>& image, int column, int row) {
  DrawPackedScreen(image.data(), image.size(), column, row);
}

// ---------------------------------------------------------------------------
// Field values.

UserRecord& U() { return ExitInfo.User; }

CountedString TextOf(int no) {
  switch (no) {
    case 1: return U().Name.Get();
    case 2: return U().Handle.Get();
    case 3: return U().Location.Get();
    case 6: return U().VoicePhone.Get();
    case 7: return U().DataPhone.Get();
    case 16: return U().ForwardTo.Get();
    case 17: return U().Address1.Get();
    case 18: return U().Address2.Get();
    case 19: return U().Address3.Get();
    case 20: return U().Comment.Get();
    default: return {};
  }
}

void SetText(int no, const CountedString& s) {
  switch (no) {
    case 1: U().Name.Set(s); break;
    case 2: U().Handle.Set(s); break;
    case 3: U().Location.Set(s); break;
    case 6: U().VoicePhone.Set(s); break;
    case 7: U().DataPhone.Set(s); break;
    case 16: U().ForwardTo.Set(s); break;
    case 17: U().Address1.Set(s); break;
    case 18: U().Address2.Set(s); break;
    case 19: U().Address3.Set(s); break;
    case 20: U().Comment.Set(s); break;
    default: break;
  }
}

std::int64_t NumberOf(int no) {
  switch (no) {
    case 5: return U().Security;
    case 12: return U().Credit;
    case 13: return U().Pending;
    case 14: return U().Group;
    case 35: return ExitInfo.TimeRemaining;
    case 36: return U().ScreenLength;
    case 37: return U().LastPwdChange;
    case 38: return U().LastDobCheck;
    case 41: return U().Uploads;
    case 42: return U().Downloads;
    case 43: return U().UploadK;
    case 44: return U().DownloadK;
    case 45: return U().TodayK;
    case 46: return U().MsgsPosted;
    case 47: return U().HighMsgRead;
    case 48: return U().NumberOfCalls;
    case 49: return U().LastMsgArea;
    case 50: return U().LastFileArea;
    case 51: return U().LastFileGroup;
    case 52: return U().LastMsgGroup;
    case 54: return U().Language;
    default: return 0;
  }
}

void SetNumber(int no, std::int64_t v) {
  auto u16 = static_cast<std::uint16_t>(v);
  auto s32 = static_cast<std::int32_t>(v);
  auto u8 = static_cast<std::uint8_t>(v);
  switch (no) {
    case 5: U().Security = u16; break;
    case 12: U().Credit = s32; break;
    case 13: U().Pending = s32; break;
    case 14: U().Group = u16; break;
    case 35: ExitInfo.TimeRemaining = u16; break;
    case 36: U().ScreenLength = u16; break;
    case 37: U().LastPwdChange = u8; break;
    case 38: U().LastDobCheck = u8; break;
    case 41: U().Uploads = s32; break;
    case 42: U().Downloads = s32; break;
    case 43: U().UploadK = s32; break;
    case 44: U().DownloadK = s32; break;
    case 45: U().TodayK = s32; break;
    case 46: U().MsgsPosted = u16; break;
    case 47: U().HighMsgRead = s32; break;
    case 48: U().NumberOfCalls = s32; break;
    case 49: U().LastMsgArea = u16; break;
    case 50: U().LastFileArea = u16; break;
    case 51: U().LastFileGroup = u16; break;
    case 52: U().LastMsgGroup = u16; break;
    case 54: U().Language = u8; break;
    default: break;
  }
}

PackedString<8>& DateField(int no) {
  if (no <= 25) return U().LastDate;
  if (no <= 28) return U().FirstDate;
  if (no <= 31) return U().SubDate;
  return U().BirthDate;
}
int DatePartIndex(int no) { return no <= 22 ? no - 21 : (no - 23) % 3; }
CountedString DateText(int no) { return no <= 22 ? U().LastTime.Get() : DateField(no).Get(); }
void SetDateText(int no, const CountedString& s) {
  if (no <= 22) U().LastTime.Set(s);
  else DateField(no).Set(s);
}

std::uint8_t& FlagSetOf(int no) { return U().Flags[no - 8]; }

const char* SexText(std::uint8_t v) { return v == 0 ? "Unknown" : v == 1 ? "Male   " : v == 2 ? "Female " : ""; }
const char* DateFormatText(std::uint8_t v) {
  static constexpr const char* Texts[4] = {"DD-MM-YY ", "MM-DD-YY ", "YY-MM-DD ", "DD-Mmm-YY"};
  return v >= 1 && v <= 4 ? Texts[v - 1] : "";
}

void Colours(std::uint8_t fore, std::uint8_t back) {
  SetForeground(fore);
  SetBackground(back);
}

// A stored value shown at its place: every byte as its glyph, nothing
// interpreted and nothing past the field's width, whatever the record holds.
void ShowValue(int column, int row, std::string_view text, int width) {
  for (int i = 0; i < width && i < static_cast<int>(text.size()) && column + i <= ScreenColumns; ++i)
    ScreenPutCell(column - 1 + i, row - 1, static_cast<std::uint8_t>(text[i]), CurrentAttr);
}

void ShowPadded(int column, int row, const CountedString& text, int width) {
  ShowValue(column, row, PadRight(text, width, Shade).View(), width);
}

CountedString FlagLetter(int index) {
  const FlagBit& f = FlagBits[index];
  std::uint8_t byte = f.Second ? U().Attribute2 : U().Attribute;
  return (byte >> f.Bit) & 1 ? "Y" : "N";
}

void ShowAllValues() {
  Colours(NormalFore, NormalBack);
  for (const Field& f : Fields) {
    switch (f.Type) {
      case Kind::Text: ShowValue(f.Column, f.Row, TextOf(f.No).View(), f.Width); break;
      case Kind::Number: ShowValue(f.Column, f.Row, IntToStr(static_cast<std::int32_t>(NumberOf(f.No))).View(), f.Width); break;
      case Kind::FlagSet: ShowValue(f.Column, f.Row, FlagSetText(FlagSetOf(f.No)).View(), 8); break;
      case Kind::DatePart:
        if (DatePartIndex(f.No) == 0) ShowValue(41, f.Row, DateText(f.No).View(), 8);
        break;
      case Kind::Choice:
        ShowValue(f.Column, f.Row, f.No == 15 ? SexText(U().Sex) : DateFormatText(U().DateFormat), f.Width);
        break;
      case Kind::Letter: ShowValue(f.Column, f.Row, std::string_view(&U().Protocol, 1), 1); break;
      case Kind::Box: break;
    }
  }
}

// ---------------------------------------------------------------------------
// The form.

struct EditorState {
  int Current = 1;
  std::uint8_t FieldKey = 0;
  bool Done = false;
  ScreenSave* BoxSave = nullptr;
};
EditorState Editor;

const CharSet& TextExits() {
  static const CharSet exits = CharsOf({1, 2, 3, 4, 5, 6, 9, 10, 13, 27});
  return exits;
}

// Waits at a place for a key that moves between fields (and space / Y / N when allowed).
std::uint8_t AwaitFieldKey(int column, int row, bool space, bool yesNo) {
  MoveCursor(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
  for (;;) {
    std::uint8_t k = GetKey();
    if (k == 0) {
      std::uint8_t code = GetKey();
      if (code == 0x48) return 1;
      if (code == 0x50) return 2;
      if (code == 0x0F) return 3;
      continue;
    }
    if (k == 1 || k == 2 || k == 3 || k == 9 || k == 10 || k == 13 || k == 27) return k;
    if (space && k == ' ') return k;
    if (yesNo && (k == 'Y' || k == 'N' || k == 'y' || k == 'n')) return static_cast<std::uint8_t>(UpCaseChar(static_cast<char>(k)));
  }
}

std::uint8_t EditTextAt(CountedString& text, int column, int row, int width, const CharSet& allowed) {
  EditCursorAtEnd = false;
  Colours(EditFore, EditBack);
  MoveCursor(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
  std::uint8_t key = EditLine(text, static_cast<std::uint8_t>(width), allowed, TextExits(), Shade);
  EditCursorAtEnd = true;
  Colours(NormalFore, NormalBack);
  ShowPadded(column, row, text, width);
  return key;
}

// A number edited as its decimal text until it lies in the range (or ESC).
std::uint8_t EditNumberAt(std::int64_t& value, int column, int row, int width, std::int64_t min, std::int64_t max) {
  CountedString text = IntToStr(static_cast<std::int32_t>(value));
  static const CharSet digits = CharRange('0', '9');
  for (;;) {
    std::uint8_t key = EditTextAt(text, column, row, width, digits);
    std::int64_t n = StrToLong(text);
    if (n >= min && n <= max) {
      value = n;
      return key;
    }
    if (key == 27) {
      ShowPadded(column, row, IntToStr(static_cast<std::int32_t>(value)), width);
      return key;
    }
  }
}

void EditPassword() {
  Editor.FieldKey = AwaitFieldKey(13, 5, false, false);
  if (Editor.FieldKey != 13) return;
  ScreenSave* save = SaveWindow(1, 1, 80, 25);
  Draw(PasswordImage(), 11, 3);
  MoveCursor(39, 5);
  std::uint8_t answer;
  do answer = static_cast<std::uint8_t>(UpCaseChar(static_cast<char>(GetKey())));
  while (answer != 13 && answer != 27 && answer != 'N' && answer != 'Y');
  if (answer == 'Y') {
    Colours(EditFore, EditBack);
    MoveCursor(13, 5);
    Write("New password : ");
    CountedString password;
    std::uint8_t key = EditLine(password, 14, CharRange(0x20, 0xFF), CharsOf({13, 27}), Shade);
    if (key != 27) U().PasswordCrc = PasswordCheckValue(password);
    Colours(NormalFore, NormalBack);
  }
  Editor.FieldKey = 13;
  RestoreWindow(save);
}

void OpenFlagBox() {
  Editor.FieldKey = AwaitFieldKey(72, 2, false, false);
  if (Editor.FieldKey != 13) return;
  Editor.BoxSave = SaveWindow(1, 1, 80, 25);
  Draw(FlagImage(), 51, 2);
  Colours(NormalFore, NormalBack);
  for (int i = 0; i < 16; ++i) ShowValue(74, 3 + i, FlagLetter(i).View(), 1);
  Editor.Current = 101;
  Editor.FieldKey = 0;
}

void EditFlagBit(int no) {
  int index = no - 101;
  const FlagBit& f = FlagBits[index];
  Colours(EditFore, EditBack);
  ShowValue(74, 3 + index, FlagLetter(index).View(), 1);
  std::uint8_t key = AwaitFieldKey(74, 3 + index, false, true);
  std::uint8_t& byte = f.Second ? U().Attribute2 : U().Attribute;
  if (key == 'Y') byte = static_cast<std::uint8_t>(byte | (1 << f.Bit));
  if (key == 'N') byte = static_cast<std::uint8_t>(byte & ~(1 << f.Bit));
  Colours(NormalFore, NormalBack);
  ShowValue(74, 3 + index, FlagLetter(index).View(), 1);
  Editor.FieldKey = key;
}

void EditField(const Field& f) {
  switch (f.Type) {
    case Kind::Text: {
      CountedString text = TextOf(f.No).Sub(0, f.Width);  // a longer stored text is cut when visited
      Editor.FieldKey = EditTextAt(text, f.Column, f.Row, f.Width, CharRange(0x20, 0xFF));
      SetText(f.No, text);
      break;
    }
    case Kind::Number: {
      std::int64_t v = NumberOf(f.No);
      Editor.FieldKey = EditNumberAt(v, f.Column, f.Row, f.Width, f.Min, f.Max);
      SetNumber(f.No, v);
      break;
    }
    case Kind::FlagSet: {
      CountedString text = FlagSetText(FlagSetOf(f.No));
      Editor.FieldKey = EditTextAt(text, f.Column, f.Row, 8, CharsOf({'-', 'X', 'x'}));
      CountedString padded = PadRight(text, 8, '-');
      std::uint8_t bits = 0;
      for (int i = 0; i < 8; ++i)
        if (padded[i] != '-') bits = static_cast<std::uint8_t>(bits | (1 << i));
      FlagSetOf(f.No) = bits;
      ShowValue(f.Column, f.Row, padded.View(), 8);
      break;
    }
    case Kind::DatePart: {
      CountedString whole = DateText(f.No);
      int part = DatePartIndex(f.No);
      Colours(EditFore, EditBack);
      ShowValue(41, f.Row, whole.View(), 8);
      CountedString two = whole.Sub(part * 3, 2);
      static const CharSet digits = CharRange('0', '9');
      for (;;) {
        Editor.FieldKey = EditTextAt(two, f.Column, f.Row, 2, digits);
        std::int64_t n = StrToLong(two);
        if ((n >= 0 && n <= 99) || Editor.FieldKey == 27) break;
      }
      if (two.Empty()) two = "00";
      else if (two.Length() == 1) two = CountedString("0") + two.View();
      for (int i = 0; i < 2; ++i)
        if (part * 3 + i < whole.Length()) whole.At(part * 3 + i) = two[i];
      SetDateText(f.No, whole);
      Colours(NormalFore, NormalBack);
      ShowValue(41, f.Row, whole.View(), 8);
      break;
    }
    case Kind::Choice: {
      bool sex = f.No == 15;
      for (;;) {
        Colours(EditFore, EditBack);
        ShowValue(f.Column, f.Row, sex ? SexText(U().Sex) : DateFormatText(U().DateFormat), f.Width);
        std::uint8_t key = AwaitFieldKey(f.Column, f.Row, true, false);
        if (key != ' ') {
          Editor.FieldKey = key;
          break;
        }
        if (sex) U().Sex = U().Sex >= 2 ? 0 : U().Sex + 1;
        else U().DateFormat = U().DateFormat >= 1 && U().DateFormat < 4 ? U().DateFormat + 1 : 1;
      }
      Colours(NormalFore, NormalBack);
      ShowValue(f.Column, f.Row, PadRight(sex ? SexText(U().Sex) : DateFormatText(U().DateFormat), f.Width, ' ').View(),
                f.Width);
      break;
    }
    case Kind::Letter: {
      CountedString text(std::string_view(&U().Protocol, 1));
      Editor.FieldKey = EditTextAt(text, f.Column, f.Row, 1, CharRange(0x20, 0xFF));
      if (!text.Empty()) U().Protocol = text[0];
      ShowValue(f.Column, f.Row, std::string_view(&U().Protocol, 1), 1);
      break;
    }
    case Kind::Box:
      if (f.No == 4) EditPassword();
      else OpenFlagBox();
      break;
  }
}

void MoveByFieldKey() {
  bool box = Editor.Current >= 101;
  int first = box ? 101 : 1, last = box ? 116 : 54;
  switch (Editor.FieldKey) {
    case 1: case 3: case 4:
      Editor.Current = Editor.Current == first ? last : Editor.Current - 1;
      break;
    case 2: case 5: case 6: case 9: case 13: case 'Y': case 'N':
      Editor.Current = Editor.Current == last ? first : Editor.Current + 1;
      break;
    case 27:
      if (box) {
        RestoreWindow(Editor.BoxSave);
        Editor.BoxSave = nullptr;
        Editor.Current = 41;
      } else {
        Editor.Done = true;
      }
      break;
    default: break;  // the same field again
  }
}

bool AskSave() {
  ScreenSave* save = SaveWindow(1, 1, 80, 25);
  Draw(SaveImage(), 25, 9);
  MoveCursor(50, 11);
  std::uint8_t answer;
  do answer = static_cast<std::uint8_t>(UpCaseChar(static_cast<char>(GetKey())));
  while (answer != 13 && answer != 'Y' && answer != 'N');
  RestoreWindow(save);
  return answer != 'N';
}

void UserEditorHotkey() {
  if (!UserEditorOpen) UserEditor();
}

}  // namespace

void DrawPackedScreen(const std::uint8_t* bytes, std::size_t count, int startColumn, int startRow) {
  std::uint8_t attr = 0;
  long lineStart = (static_cast<long>(startRow) - 1) * 160 + (static_cast<long>(startColumn) - 1) * 2;
  long cell = lineStart;
  auto put = [&](std::uint8_t ch) {
    if (cell >= 0 && cell + 1 < ScreenBytes) {
      ScreenMemory[cell] = ch;
      ScreenMemory[cell + 1] = attr;
    }
    cell += 2;
  };
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t b = bytes[i];
    if (b <= 0x0F) {
      attr = static_cast<std::uint8_t>((attr & 0xF0) | b);
    } else if (b <= 0x17) {
      attr = static_cast<std::uint8_t>((attr & 0x8F) | ((b - 0x10) << 4));
    } else if (b == 0x18) {
      lineStart += 160;
      cell = lineStart;
    } else if (b == 0x19) {
      if (i + 1 >= count) break;
      int n = bytes[++i] + 1;
      for (int k = 0; k < n; ++k) put(' ');
    } else if (b == 0x1A) {
      if (i + 2 >= count) break;
      int n = bytes[i + 1] + 1;
      std::uint8_t ch = bytes[i + 2];
      i += 2;
      for (int k = 0; k < n; ++k) put(ch);
    } else if (b == 0x1B) {
      attr ^= 0x80;
    } else if (b >= 0x20) {
      put(b);
    }
  }
  ++ScreenGeneration;
}

void DrawUserFormImage() { Draw(FormImage(), 1, 1); }

void InstallUserEditorHotkey() { HotkeyTable[0x12] = UserEditorHotkey; }

void UserEditor() {
  bool oldLocalOnly = LocalOnly, oldOpen = UserEditorOpen, oldCodes = EmbeddedCodes, oldFrozen = TimeFrozen;
  bool oldUntrusted = UntrustedText;
  LocalOnly = true;
  UserEditorOpen = true;
  EmbeddedCodes = false;
  // The record's texts come from the BBS and its callers: macro codes in them
  // must not run programs, show files or hang up while they are shown here.
  UntrustedText = true;
  HotkeyHandler up = HotkeyTable[0x48], down = HotkeyTable[0x50];
  HotkeyTable[0x48] = nullptr;
  HotkeyTable[0x50] = nullptr;
  auto userCopy = std::make_unique<std::uint8_t[]>(UserRecordSize);
  auto extraCopy = std::make_unique<std::uint8_t[]>(sizeof ExitInfo.UserExtra);
  std::memcpy(userCopy.get(), &ExitInfo.User, UserRecordSize);
  std::memcpy(extraCopy.get(), ExitInfo.UserExtra, sizeof ExitInfo.UserExtra);
  std::uint16_t oldSecurity = U().Security, oldTime = ExitInfo.TimeRemaining;
  TimeFrozen = true;

  ScreenSave* form = SaveWindow(1, 1, 80, 25);
  ShowStatusPage(10);
  Draw(FormImage(), 1, 1);
  ShowAllValues();
  Editor = EditorState{};
  while (!Editor.Done) {
    if (Editor.Current >= 101) EditFlagBit(Editor.Current);
    else EditField(Fields[Editor.Current - 1]);
    MoveByFieldKey();
  }

  bool changed = ExitInfo.TimeRemaining != oldTime;
  RestoreWindow(form);
  if (!changed)
    changed = std::memcmp(userCopy.get(), &ExitInfo.User, UserRecordSize) != 0 ||
              std::memcmp(extraCopy.get(), ExitInfo.UserExtra, sizeof ExitInfo.UserExtra) != 0;
  UserEditorOpen = oldOpen;
  HotkeyTable[0x48] = up;
  HotkeyTable[0x50] = down;
  if (changed && !AskSave()) {
    std::memcpy(&ExitInfo.User, userCopy.get(), UserRecordSize);
    std::memcpy(ExitInfo.UserExtra, extraCopy.get(), sizeof ExitInfo.UserExtra);
    ExitInfo.TimeRemaining = oldTime;
  }
  userCopy.reset();
  extraCopy.reset();
  if (U().Security != oldSecurity) ApplySecurityLevel(U().Security);
  SetTerminalModesFromRecord();
  LocalOnly = oldLocalOnly;
  EmbeddedCodes = oldCodes;
  TimeFrozen = oldFrozen;
  UntrustedText = oldUntrusted;
  if (ExitInfo.StatusLinePage == 1) ShowStatusPage(11);
}
