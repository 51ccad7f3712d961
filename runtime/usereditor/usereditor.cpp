// The sysop's full-screen form over the caller's whole user record, opened
// with Alt+E inside the key poll. It works on ExitInfo in memory; nothing is
// sent to the caller and the caller's time stands still while it is open.
#include "runtime/usereditor/usereditor.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/pckeys.h"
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

namespace usereditor {

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0051;

namespace {

constexpr char Shade = '\xB0';
constexpr std::uint8_t NormalFore = 7, NormalBack = 0, EditFore = 14, EditBack = 1;
constexpr std::uint8_t NormalAttr = 0x07, BarAttr = 0x1E, BoxAttr = 0x70;

// ---------------------------------------------------------------------------
// Packed screen images. Each image is painted on a canvas of cells first and
// then packed, so the images are described by what they show.

class Packer {
 public:
  void Fg(int c) { Bytes.push_back(static_cast<std::uint8_t>(c & 0x0F)); }
  void Bg(int c) { Bytes.push_back(static_cast<std::uint8_t>(0x10 + (c & 7))); }
  void Line() { Bytes.push_back(0x18); }
  // n copies of ch: blanks and runs of three or more as run bytes.
  void Run(int n, std::uint8_t ch) {
    while (n > 0) {
      int run = n > 256 ? 256 : n;
      if (ch == ' ' && run >= 2) {
        Bytes.push_back(0x19);
        Bytes.push_back(static_cast<std::uint8_t>(run - 1));
      } else if (run >= 3) {
        Bytes.push_back(0x1A);
        Bytes.push_back(static_cast<std::uint8_t>(run - 1));
        Bytes.push_back(ch);
      } else {
        for (int i = 0; i < run; ++i) Bytes.push_back(ch);
      }
      n -= run;
    }
  }
  std::vector<std::uint8_t> Bytes;
};

struct Canvas {
  int Width, Height;
  std::vector<std::uint8_t> Chars, Attrs;
  Canvas(int w, int h, std::uint8_t attr)
      : Width(w),
        Height(h),
        Chars(static_cast<std::size_t>(w * h), ' '),
        Attrs(static_cast<std::size_t>(w * h), attr) {}
  // Text at a 1-based column and row of the canvas; what falls outside is dropped.
  void Put(int col, int row, std::string_view s, std::uint8_t attr) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      int c = col + static_cast<int>(i);
      if (c < 1 || c > Width || row < 1 || row > Height) continue;
      std::size_t at = static_cast<std::size_t>((row - 1) * Width + c - 1);
      Chars[at] = static_cast<std::uint8_t>(s[i]);
      Attrs[at] = attr;
    }
  }
  void Fill(int col, int row, int n, char ch, std::uint8_t attr) {
    Put(col, row, std::string(n > 0 ? n : 0, ch), attr);
  }
  // Corners and lines in the order: top left, horizontal, top right, vertical, bottom left, bottom right.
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
    int attr = 0;  // the drawing starts with attribute 0
    for (int row = 0; row < Height; ++row) {
      if (row > 0) p.Line();
      int c = 0;
      while (c < Width) {
        std::size_t at = static_cast<std::size_t>(row * Width + c);
        std::uint8_t a = Attrs[at];
        if ((a & 0x0F) != (attr & 0x0F)) p.Fg(a & 0x0F);
        if ((a & 0x70) != (attr & 0x70)) p.Bg((a >> 4) & 7);
        attr = a;
        int n = 1;
        while (c + n < Width && Chars[at + n] == Chars[at] && Attrs[at + n] == a) ++n;
        p.Run(n, Chars[at]);
        c += n;
      }
    }
    return p.Bytes;
  }
};

constexpr const char* DoubleTopBottom = "\xD5\xCD\xB8\xB3\xD4\xBE";
constexpr const char* SingleBox = "\xDA\xC4\xBF\xB3\xC0\xD9";

// ---------------------------------------------------------------------------
// The fields. Every value lives at a byte offset of ExitInfo; the table says
// where, how wide it is stored and how the form shows and edits it.

enum class Kind { Text, Number, FlagSet, DatePart, Choice, Box, Letter };

struct ChoiceSet {
  std::uint8_t First;  // value of the first text
  std::uint8_t Count;
  const char* const* Texts;
};
constexpr const char* SexTexts[] = {"Unknown", "Male   ", "Female "};
constexpr const char* DateFormatTexts[] = {"DD-MM-YY ", "MM-DD-YY ", "YY-MM-DD ", "DD-Mmm-YY"};
constexpr ChoiceSet SexChoices{0, 3, SexTexts};
constexpr ChoiceSet DateFormatChoices{1, 4, DateFormatTexts};

struct Field {
  int No;
  const char* Label;  // none on the second and third part of a date
  int Column, Row;
  Kind Type;
  int Width;
  std::int32_t Min, Max;
  int Place;           // cells of the shade-filled place in the form image
  std::size_t Offset;  // in ExitInfo
  std::size_t Size;    // bytes of a number; characters of a stored text
  int Part;            // date part 0-2
  const ChoiceSet* Choices;
};

constexpr std::size_t InUser(std::size_t offsetInUser) {
  return offsetof(records::ExitInfoRecord, User) + offsetInUser;
}
#define KESTRA_USER(f) InUser(offsetof(records::UserRecord, f))

constexpr Field Fields[54] = {
    {1, "Name", 13, 2, Kind::Text, 35, 0, 0, 35, KESTRA_USER(Name), 35, 0, nullptr},
    {2, "Handle", 13, 3, Kind::Text, 35, 0, 0, 35, KESTRA_USER(Handle), 35, 0, nullptr},
    {3, "Location", 13, 4, Kind::Text, 25, 0, 0, 25, KESTRA_USER(Location), 25, 0, nullptr},
    {4, "Password", 13, 5, Kind::Box, 0, 0, 0, 0, KESTRA_USER(PasswordCrc), 4, 0, nullptr},
    {5, "Security", 13, 6, Kind::Number, 5, 0, 65535, 5, KESTRA_USER(Security), 2, 0, nullptr},
    {6, "Home#", 13, 7, Kind::Text, 15, 0, 0, 15, KESTRA_USER(VoicePhone), 15, 0, nullptr},
    {7, "Data#", 13, 8, Kind::Text, 15, 0, 0, 15, KESTRA_USER(DataPhone), 15, 0, nullptr},
    {8, "A flags", 13, 9, Kind::FlagSet, 8, 0, 0, 8, KESTRA_USER(Flags) + 0, 1, 0, nullptr},
    {9, "B flags", 13, 10, Kind::FlagSet, 8, 0, 0, 8, KESTRA_USER(Flags) + 1, 1, 0, nullptr},
    {10, "C flags", 13, 11, Kind::FlagSet, 8, 0, 0, 8, KESTRA_USER(Flags) + 2, 1, 0, nullptr},
    {11, "D flags", 13, 12, Kind::FlagSet, 8, 0, 0, 8, KESTRA_USER(Flags) + 3, 1, 0, nullptr},
    {12, "Credit", 13, 13, Kind::Number, 7, 0, 9999999, 7, KESTRA_USER(Credit), 4, 0, nullptr},
    {13, "Pending", 13, 14, Kind::Number, 7, 0, 9999999, 7, KESTRA_USER(Pending), 4, 0, nullptr},
    {14, "Group", 13, 15, Kind::Number, 5, 0, 65535, 5, KESTRA_USER(Group), 2, 0, nullptr},
    {15, "Sex", 13, 16, Kind::Choice, 7, 0, 0, 7, KESTRA_USER(Sex), 1, 0, &SexChoices},
    {16, "Fwd", 11, 18, Kind::Text, 35, 0, 0, 35, KESTRA_USER(ForwardTo), 35, 0, nullptr},
    {17, "Addr1", 11, 19, Kind::Text, 50, 0, 0, 50, KESTRA_USER(Address1), 50, 0, nullptr},
    {18, "Addr2", 11, 20, Kind::Text, 50, 0, 0, 50, KESTRA_USER(Address2), 50, 0, nullptr},
    {19, "Addr3", 11, 21, Kind::Text, 50, 0, 0, 50, KESTRA_USER(Address3), 50, 0, nullptr},
    {20, "Comnt", 11, 22, Kind::Text, 66, 0, 0, 66, KESTRA_USER(Comment), 80, 0, nullptr},
    {21, "Last time", 41, 6, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(LastTime), 5, 0, nullptr},
    {22, nullptr, 44, 6, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(LastTime), 5, 1, nullptr},
    {23, "Last date", 41, 7, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(LastDate), 8, 0, nullptr},
    {24, nullptr, 44, 7, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(LastDate), 8, 1, nullptr},
    {25, nullptr, 47, 7, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(LastDate), 8, 2, nullptr},
    {26, "1st date", 41, 8, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(FirstDate), 8, 0, nullptr},
    {27, nullptr, 44, 8, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(FirstDate), 8, 1, nullptr},
    {28, nullptr, 47, 8, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(FirstDate), 8, 2, nullptr},
    {29, "Sub date", 41, 9, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(SubDate), 8, 0, nullptr},
    {30, nullptr, 44, 9, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(SubDate), 8, 1, nullptr},
    {31, nullptr, 47, 9, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(SubDate), 8, 2, nullptr},
    {32, "Birthdate", 41, 10, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(BirthDate), 8, 0, nullptr},
    {33, nullptr, 44, 10, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(BirthDate), 8, 1, nullptr},
    {34, nullptr, 47, 10, Kind::DatePart, 2, 0, 99, 2, KESTRA_USER(BirthDate), 8, 2, nullptr},
    {35, "Time remaining", 44, 11, Kind::Number, 5, 0, 65535, 6, offsetof(records::ExitInfoRecord, TimeRemaining), 2, 0,
     nullptr},
    {36, "Screen length", 44, 12, Kind::Number, 2, 10, 66, 5, KESTRA_USER(ScreenLength), 2, 0, nullptr},
    {37, "Last pwd change", 44, 13, Kind::Number, 3, 0, 255, 3, KESTRA_USER(LastPwdChange), 1, 0, nullptr},
    {38, "Last DOB check", 44, 14, Kind::Number, 3, 0, 255, 3, KESTRA_USER(LastDobCheck), 1, 0, nullptr},
    {39, "Date format", 44, 15, Kind::Choice, 9, 0, 0, 9, KESTRA_USER(DateFormat), 1, 0, &DateFormatChoices},
    {40, "Flags", 72, 2, Kind::Box, 0, 0, 0, 0, KESTRA_USER(Attribute), 2, 0, nullptr},
    {41, "Uploads", 72, 3, Kind::Number, 7, 0, 9999999, 7, KESTRA_USER(Uploads), 4, 0, nullptr},
    {42, "Dnloads", 72, 4, Kind::Number, 7, 0, 9999999, 7, KESTRA_USER(Downloads), 4, 0, nullptr},
    {43, "UploadK", 72, 5, Kind::Number, 7, 0, 9999999, 7, KESTRA_USER(UploadK), 4, 0, nullptr},
    {44, "DnloadK", 72, 6, Kind::Number, 7, 0, 9999999, 7, KESTRA_USER(DownloadK), 4, 0, nullptr},
    {45, "TodayK", 72, 7, Kind::Number, 7, 0, 9999999, 7, KESTRA_USER(TodayK), 4, 0, nullptr},
    {46, "Messages posted", 72, 8, Kind::Number, 5, 0, 65535, 5, KESTRA_USER(MsgsPosted), 2, 0, nullptr},
    {47, "High msg read", 72, 9, Kind::Number, 7, 0, 9999999, 7, KESTRA_USER(HighMsgRead), 4, 0, nullptr},
    {48, "Number of calls", 72, 10, Kind::Number, 7, 0, 9999999, 7, KESTRA_USER(NumberOfCalls), 4, 0, nullptr},
    {49, "Last msg area", 72, 11, Kind::Number, 5, 0, 65535, 3, KESTRA_USER(LastMsgArea), 2, 0, nullptr},
    {50, "Last file area", 72, 12, Kind::Number, 5, 0, 65535, 5, KESTRA_USER(LastFileArea), 2, 0, nullptr},
    {51, "Last file group", 72, 13, Kind::Number, 5, 0, 65535, 5, KESTRA_USER(LastFileGroup), 2, 0, nullptr},
    {52, "Last msg group", 72, 14, Kind::Number, 5, 0, 65535, 5, KESTRA_USER(LastMsgGroup), 2, 0, nullptr},
    {53, "Protocol", 72, 15, Kind::Letter, 1, 0, 0, 1, KESTRA_USER(Protocol), 1, 0, nullptr},
    {54, "Language", 72, 16, Kind::Number, 3, 0, 255, 3, KESTRA_USER(Language), 1, 0, nullptr},
};
#undef KESTRA_USER

struct FlagBit {
  const char* Label;
  std::size_t Offset;  // Attribute or Attribute2, in ExitInfo
  std::uint8_t Mask;
};
constexpr std::size_t Attr1 = InUser(offsetof(records::UserRecord, Attribute)),
                      Attr2 = InUser(offsetof(records::UserRecord, Attribute2));
constexpr FlagBit FlagBits[16] = {
    {"Deleted", Attr1, AttrDeleted},
    {"Clear screen", Attr1, AttrClearScreen},
    {"Page pausing", Attr1, AttrPagePausing},
    {"ANSI graphics", Attr1, AttrAnsi},
    {"AVATAR graphics", Attr2, Attr2Avatar},
    {"No-kill", Attr1, AttrNoKill},
    {"Xfer priority", Attr1, AttrXferPriority},
    {"Full screen editor", Attr1, AttrFullScreenEditor},
    {"Quiet mode", Attr1, AttrQuietMode},
    {"Hot-keys", Attr2, Attr2HotKeys},
    {"Full screen viewer", Attr2, Attr2FullScreenViewer},
    {"Hidden", Attr2, Attr2Hidden},
    {"Page priority", Attr2, Attr2PagePriority},
    {"No new echomail", Attr2, Attr2NoNewEchomail},
    {"Guest", Attr2, Attr2Guest},
    {"Post bill", Attr2, Attr2PostBill},
};
constexpr int FirstFlagField = 101, LastFlagField = 116, FlagColumn = 74, FlagTopRow = 3;

// Our own image bytes: the bar's blanks are yellow on blue like its text, and each date part has its own shaded pair.
std::vector<std::uint8_t> FormImage() {
  Canvas c(80, 25, NormalAttr);
  c.Frame(1, 1, 80, 25, DoubleTopBottom, NormalAttr);
  c.Put(71, 1, "Edit user", NormalAttr);
  c.Fill(2, 24, 78, ' ', BarAttr);
  c.Put(9, 24, "(TAB) Next field      (SHIFT-TAB) Previous field      (ESC) Exit", BarAttr);
  for (const Field& f : Fields) {
    // Each label ends with " : " right before its value's place.
    if (f.Label)
      c.Put(f.Column - 3 - static_cast<int>(std::strlen(f.Label)), f.Row, std::string(f.Label) + " : ", NormalAttr);
    if (f.Type == Kind::FlagSet) c.Put(f.Column, f.Row, "--------", NormalAttr);
    else c.Fill(f.Column, f.Row, f.Place, Shade, NormalAttr);
  }
  c.Put(13, 5, "Not visible", NormalAttr);
  return c.Pack();
}

// Our own image bytes: the three boxes have single-line frames.
std::vector<std::uint8_t> PasswordImage() {
  Canvas c(33, 5, NormalAttr);  // columns 11-43, rows 3-7
  c.Frame(1, 1, 33, 5, SingleBox, NormalAttr);
  c.Put(23, 1, " Password ", NormalAttr);
  c.Put(3, 3, "Enter new password? (y,N) ", BarAttr);
  c.Put(29, 3, std::string(1, Shade), BarAttr);
  return c.Pack();
}

std::vector<std::uint8_t> FlagImage() {
  Canvas c(26, 18, NormalAttr);  // columns 51-76, rows 2-19
  c.Frame(1, 1, 26, 18, SingleBox, NormalAttr);
  c.Put(14, 1, " Edit flags ", NormalAttr);
  for (int i = 0; i < 16; ++i) {
    std::string label = std::string(FlagBits[i].Label) + " : ";
    c.Put(FlagColumn - 50 - static_cast<int>(label.size()), 2 + i, label, NormalAttr);
  }
  return c.Pack();
}

// Our own image bytes: the frame stands on rows 10-12, inside a one-cell margin of the grey area.
std::vector<std::uint8_t> SaveImage() {
  Canvas c(31, 5, BoxAttr);  // columns 25-55, rows 9-13
  c.Frame(2, 2, 30, 4, SingleBox, BoxAttr);
  c.Put(3, 3, "  Save changes (Y/n) ? ", BoxAttr);
  c.Put(26, 3, std::string(1, Shade), BoxAttr);
  return c.Pack();
}

void Draw(const std::vector<std::uint8_t>& image, int column, int row) {
  DrawPackedScreen(image.data(), image.size(), column, row);
}

// ---------------------------------------------------------------------------
// Field values, read and written at their offsets in ExitInfo.

std::uint8_t* At(std::size_t offset) { return reinterpret_cast<std::uint8_t*>(&records::ExitInfo) + offset; }

// A stored String[n]: a length byte above n is not trusted.
CountedString StoredText(std::size_t offset, std::size_t capacity) {
  const std::uint8_t* p = At(offset);
  std::size_t n = p[0] > capacity ? capacity : p[0];
  return CountedString(std::string_view(reinterpret_cast<const char*>(p + 1), n));
}
void StoreText(std::size_t offset, std::size_t capacity, std::string_view s) {
  std::uint8_t* p = At(offset);
  std::size_t n = s.size() > capacity ? capacity : s.size();
  if (n) std::memcpy(p + 1, s.data(), n);
  p[0] = static_cast<std::uint8_t>(n);
}

std::int32_t StoredNumber(const Field& f) {
  const std::uint8_t* p = At(f.Offset);
  if (f.Size == 1) return p[0];
  if (f.Size == 2) return p[0] | (p[1] << 8);
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void StoreNumber(const Field& f, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  std::uint8_t bytes[4] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                           static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
  std::memcpy(At(f.Offset), bytes, f.Size);
}

CountedString ChoiceText(const Field& f) {
  std::uint8_t v = *At(f.Offset);
  const ChoiceSet& c = *f.Choices;
  return v >= c.First && v < c.First + c.Count ? c.Texts[v - c.First] : "";
}
// The next value on a space; one outside the set starts at the first.
void NextChoice(const Field& f) {
  std::uint8_t& v = *At(f.Offset);
  const ChoiceSet& c = *f.Choices;
  v = v >= c.First && v + 1 < c.First + c.Count ? static_cast<std::uint8_t>(v + 1) : c.First;
}

bool FlagIsSet(int index) { return (*At(FlagBits[index].Offset) & FlagBits[index].Mask) != 0; }
CountedString FlagLetter(int index) { return FlagIsSet(index) ? "Y" : "N"; }

void Colours(std::uint8_t fore, std::uint8_t back) {
  terminal::SetForeground(fore);
  terminal::SetBackground(back);
}

// A stored value shown at its place: every byte as its glyph, nothing
// interpreted and nothing past the given width, whatever the record holds.
void ShowValue(int column, int row, std::string_view text, int width) {
  for (int i = 0; i < width && i < static_cast<int>(text.size()) && column + i <= ScreenColumns; ++i)
    ScreenPutCell(column - 1 + i, row - 1, static_cast<std::uint8_t>(text[i]), CurrentAttr);
}

void ShowPadded(int column, int row, std::string_view text, int width) {
  ShowValue(column, row, util::PadRight(text, static_cast<std::size_t>(width), Shade).View(), width);
}

// A number may be shown over its whole place when that is wider than the
// field, so that an out-of-range stored value is not shown cut.
int NumberSpan(const Field& f) { return f.Place > f.Width ? f.Place : f.Width; }

// A time of day or a date is shown whole at column 41; where the stored text
// is shorter than the parts, the parts' places keep their shade.
void ShowDate(int row, const CountedString& text, std::size_t capacity) {
  for (int i = 0; i < static_cast<int>(capacity); ++i) {
    char ch = i < text.Length() ? text[static_cast<std::size_t>(i)] : (i % 3 == 2 ? ' ' : Shade);
    ShowValue(41 + i, row, std::string_view(&ch, 1), 1);
  }
}

void ShowField(const Field& f) {
  switch (f.Type) {
    case Kind::Text: ShowValue(f.Column, f.Row, StoredText(f.Offset, f.Size).View(), f.Width); break;
    case Kind::Number: ShowValue(f.Column, f.Row, util::IntToStr(StoredNumber(f)).View(), NumberSpan(f)); break;
    case Kind::FlagSet: ShowValue(f.Column, f.Row, records::FlagSetText(*At(f.Offset)).View(), 8); break;
    case Kind::DatePart:
      if (f.Part == 0) ShowDate(f.Row, StoredText(f.Offset, f.Size), f.Size);
      break;
    case Kind::Choice: ShowValue(f.Column, f.Row, ChoiceText(f).View(), f.Width); break;
    // A record without a protocol letter keeps the empty place.
    case Kind::Letter:
      if (*At(f.Offset) != 0) ShowValue(f.Column, f.Row, std::string_view(reinterpret_cast<char*>(At(f.Offset)), 1), 1);
      break;
    case Kind::Box: break;
  }
}

// What the line editor is given of a stored text. Its output goes through the
// door's output device, which would act on a control byte (clear the screen,
// wait for a key, start a sequence), so each one is edited as a "?".
CountedString Editable(const CountedString& s) {
  CountedString e = s;
  for (std::size_t i = 0; i < e.Length(); ++i)
    if (static_cast<std::uint8_t>(e[i]) < 0x20) e.At(i) = '?';
  return e;
}

// ---------------------------------------------------------------------------
// The form.

struct EditorState {
  int Current = 1;
  std::uint8_t FieldKey = 0;
  bool Done = false;
  terminal::ScreenSave* BoxSave = nullptr;  // the screen under the open flag box
  CountedString NewPassword;
};
EditorState Editor;

const terminal::CharSet& TextExits() {
  static const terminal::CharSet exits = terminal::CharsOf(
      {terminal::EditExitUp, terminal::EditExitDown, terminal::EditExitShiftTab, terminal::EditExitLeftAtStart,
       terminal::EditExitRightAtEnd, terminal::EditExitFieldFull, KeyTab, KeyLineFeed, KeyEnter, KeyEscape});
  return exits;
}
const terminal::CharSet& AnyCharacter() {
  static const terminal::CharSet set = terminal::CharRange(0x20, 0xFF);
  return set;
}
const terminal::CharSet& Digits() {
  static const terminal::CharSet set = terminal::CharRange('0', '9');
  return set;
}

// Reads keys until one that answers a box; extended keys are passed over whole.
std::uint8_t AwaitAnswer(std::string_view answers) {
  for (;;) {
    std::uint8_t k = terminal::GetKey();
    if (k == 0) {
      terminal::GetKey();
      continue;
    }
    k = static_cast<std::uint8_t>(util::UpCaseChar(static_cast<char>(k)));
    if (answers.find(static_cast<char>(k)) != std::string_view::npos) return k;
  }
}

// Waits at a place for a key that moves between fields (and space / Y / N when allowed).
std::uint8_t AwaitFieldKey(int column, int row, bool space, bool yesNo) {
  terminal::MoveCursor(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
  for (;;) {
    std::uint8_t k = terminal::GetKey();
    if (k == 0) {
      std::uint8_t code = terminal::GetKey();
      if (code == ScanUp) return terminal::EditExitUp;
      if (code == ScanDown) return terminal::EditExitDown;
      if (code == ScanShiftTab) return terminal::EditExitShiftTab;
      continue;
    }
    if (k == terminal::EditExitUp || k == terminal::EditExitDown || k == terminal::EditExitShiftTab || k == KeyTab ||
        k == KeyLineFeed || k == KeyEnter || k == KeyEscape)
      return k;
    if (space && k == ' ') return k;
    if (yesNo && (k == 'Y' || k == 'N' || k == 'y' || k == 'n'))
      return static_cast<std::uint8_t>(util::UpCaseChar(static_cast<char>(k)));
  }
}

// One EditLine in the edit colours at a field's place; afterwards the text is
// written again in the normal colours, padded with the shade.
std::uint8_t EditTextAt(CountedString& text, int column, int row, int width, const terminal::CharSet& allowed,
                        bool cursorAtEnd) {
  terminal::SetEditCursorAtEnd(cursorAtEnd);
  Colours(EditFore, EditBack);
  terminal::MoveCursor(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
  std::uint8_t key = terminal::EditLine(text, static_cast<std::uint8_t>(width), allowed, TextExits(), Shade);
  terminal::SetEditCursorAtEnd(true);
  Colours(NormalFore, NormalBack);
  ShowPadded(column, row, text.View(), width);
  return key;
}

// A stored text edited as its editable form; left as it is stored (cut to the
// width) when the edit gave back what it was shown.
CountedString EditStored(const CountedString& stored, int column, int row, int width,
                         const terminal::CharSet& allowed) {
  CountedString cut = stored.Sub(0, static_cast<std::size_t>(width));
  CountedString shown = Editable(cut);
  CountedString text = shown;
  Editor.FieldKey = EditTextAt(text, column, row, width, allowed, false);
  if (text == shown) {
    ShowPadded(column, row, cut.View(), width);
    return cut;
  }
  return text;
}

void EditText(const Field& f) {
  // A stored text longer than the field is cut to it when visited.
  CountedString text = EditStored(StoredText(f.Offset, f.Size), f.Column, f.Row, f.Width, AnyCharacter());
  StoreText(f.Offset, f.Size, text.View());
}

// A number edited as its decimal text until it lies in the range; ESC keeps
// what is in range and otherwise brings back the previous value.
void EditNumber(const Field& f) {
  std::int32_t value = StoredNumber(f);
  Colours(NormalFore, NormalBack);
  ShowValue(f.Column, f.Row, std::string(static_cast<std::size_t>(NumberSpan(f)), Shade), NumberSpan(f));
  CountedString text = util::IntToStr(value);
  for (;;) {
    Editor.FieldKey = EditTextAt(text, f.Column, f.Row, f.Width, Digits(), false);
    std::int32_t n = util::StrToLong(text.View());
    if (n >= f.Min && n <= f.Max) {
      value = n;
      break;
    }
    if (Editor.FieldKey == KeyEscape) {
      ShowPadded(f.Column, f.Row, util::IntToStr(value).View(), f.Width);
      break;
    }
  }
  StoreNumber(f, value);
}

void EditFlagSet(const Field& f) {
  CountedString text = records::FlagSetText(*At(f.Offset));
  // Here the cursor starts behind the text, and the first typed character replaces it all.
  Editor.FieldKey = EditTextAt(text, f.Column, f.Row, 8, terminal::CharsOf({'-', 'X', 'x'}), true);
  CountedString padded = util::PadRight(text.View(), 8, '-');
  std::uint8_t bits = 0;
  for (int i = 0; i < 8; ++i)
    if (padded[static_cast<std::size_t>(i)] != '-') bits = static_cast<std::uint8_t>(bits | (1 << i));
  *At(f.Offset) = bits;
  ShowValue(f.Column, f.Row, padded.View(), 8);
}

void EditDatePart(const Field& f) {
  CountedString whole = StoredText(f.Offset, f.Size);
  std::size_t first = static_cast<std::size_t>(f.Part) * 3;
  Colours(EditFore, EditBack);
  ShowDate(f.Row, whole, f.Size);
  CountedString stored = whole.Sub(first, 2);
  CountedString shown = Editable(stored);
  CountedString two = shown;
  for (;;) {  // two digits are always within 0-99
    Editor.FieldKey = EditTextAt(two, f.Column, f.Row, 2, Digits(), false);
    std::int32_t n = util::StrToLong(two.View());
    if ((n >= f.Min && n <= f.Max) || Editor.FieldKey == KeyEscape) break;
  }
  // An untouched part stays as it is stored, even where it is not two digits.
  if (!(two == shown)) {
    if (two.Empty()) two = "00";
    else if (two.Length() == 1) two = CountedString("0") + two.View();
    for (std::size_t i = 0; i < 2; ++i)
      if (first + i < whole.Length()) whole.At(first + i) = two[i];
    StoreText(f.Offset, f.Size, whole.View());
  }
  Colours(NormalFore, NormalBack);
  ShowDate(f.Row, whole, f.Size);
}

void EditChoice(const Field& f) {
  for (;;) {
    Colours(EditFore, EditBack);
    ShowValue(f.Column, f.Row, ChoiceText(f).View(), f.Width);
    std::uint8_t key = AwaitFieldKey(f.Column, f.Row, true, false);
    if (key != ' ') {
      Editor.FieldKey = key;
      break;
    }
    NextChoice(f);
  }
  Colours(NormalFore, NormalBack);
  ShowValue(f.Column, f.Row, ChoiceText(f).View(), f.Width);
}

void EditLetter(const Field& f) {
  char& letter = *reinterpret_cast<char*>(At(f.Offset));
  CountedString stored = letter != 0 ? CountedString(std::string_view(&letter, 1)) : CountedString();
  CountedString text = EditStored(stored, f.Column, f.Row, 1, AnyCharacter());
  if (!text.Empty()) letter = text[0];  // an emptied field keeps the letter
  Colours(NormalFore, NormalBack);
  ShowField(f);
}

void EditPassword() {
  Editor.FieldKey = AwaitFieldKey(13, 5, false, false);
  if (Editor.FieldKey != KeyEnter) return;
  terminal::ScreenSave* save = terminal::SaveWindow(1, 1, 80, 25);
  Draw(PasswordImage(), 11, 3);
  terminal::MoveCursor(39, 5);
  if (AwaitAnswer("\r\x1bNY") == 'Y') {
    Colours(EditFore, EditBack);
    terminal::MoveCursor(13, 5);
    terminal::Write("New password : ");
    Editor.NewPassword.Clear();
    std::uint8_t key =
        terminal::EditLine(Editor.NewPassword, 14, AnyCharacter(), terminal::CharsOf({KeyEnter, KeyEscape}), Shade);
    // An empty entry keeps the old password: a user record must not end up
    // with the check value of no password at all.
    if (key != KeyEscape && !Editor.NewPassword.Empty())
      records::ExitInfo.User.PasswordCrc = session::PasswordCheckValue(Editor.NewPassword.View());
    Editor.NewPassword.Clear();
    Colours(NormalFore, NormalBack);
  }
  Editor.FieldKey = KeyEnter;
  terminal::RestoreWindow(save);
}

void OpenFlagBox() {
  Editor.FieldKey = AwaitFieldKey(72, 2, false, false);
  if (Editor.FieldKey != KeyEnter) return;
  Editor.BoxSave = terminal::SaveWindow(1, 1, 80, 25);
  Draw(FlagImage(), 51, 2);
  Colours(NormalFore, NormalBack);
  for (int i = 0; i < 16; ++i) ShowValue(FlagColumn, FlagTopRow + i, FlagLetter(i).View(), 1);
  Editor.Current = FirstFlagField;
  Editor.FieldKey = 0;
}

void EditFlagBit(int no) {
  int index = no - FirstFlagField;
  const FlagBit& f = FlagBits[index];
  int row = FlagTopRow + index;
  Colours(EditFore, EditBack);
  ShowValue(FlagColumn, row, FlagLetter(index).View(), 1);
  std::uint8_t key = AwaitFieldKey(FlagColumn, row, false, true);
  std::uint8_t& byte = *At(f.Offset);
  if (key == 'Y') byte = static_cast<std::uint8_t>(byte | f.Mask);
  if (key == 'N') byte = static_cast<std::uint8_t>(byte & ~f.Mask);
  Colours(NormalFore, NormalBack);
  ShowValue(FlagColumn, row, FlagLetter(index).View(), 1);
  Editor.FieldKey = key;
}

void EditField(const Field& f) {
  switch (f.Type) {
    case Kind::Text: EditText(f); break;
    case Kind::Number: EditNumber(f); break;
    case Kind::FlagSet: EditFlagSet(f); break;
    case Kind::DatePart: EditDatePart(f); break;
    case Kind::Choice: EditChoice(f); break;
    case Kind::Letter: EditLetter(f); break;
    case Kind::Box:
      if (f.No == 4) EditPassword();
      else OpenFlagBox();
      break;
  }
}

void MoveByFieldKey() {
  bool box = Editor.Current >= FirstFlagField;
  int first = box ? FirstFlagField : 1, last = box ? LastFlagField : 54;
  switch (Editor.FieldKey) {
    case terminal::EditExitUp:
    case terminal::EditExitShiftTab:
    case terminal::EditExitLeftAtStart: Editor.Current = Editor.Current == first ? last : Editor.Current - 1; break;
    case terminal::EditExitDown:
    case terminal::EditExitRightAtEnd:
    case terminal::EditExitFieldFull:
    case KeyTab:
    case KeyEnter:
    case 'Y':
    case 'N': Editor.Current = Editor.Current == last ? first : Editor.Current + 1; break;
    case KeyEscape:
      if (box) {
        terminal::RestoreWindow(Editor.BoxSave);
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
  terminal::ScreenSave* save = terminal::SaveWindow(1, 1, 80, 25);
  Draw(SaveImage(), 25, 9);
  terminal::MoveCursor(50, 11);
  std::uint8_t answer = AwaitAnswer("\rYN");
  terminal::RestoreWindow(save);
  return answer != 'N';
}

void UserEditorHotkey() {
  if (!terminal::UserEditorOpen) UserEditor();
}

}  // namespace

void DrawPackedScreen(const std::uint8_t* bytes, std::size_t count, int startColumn, int startRow) {
  std::uint8_t attr = 0;
  long lineStart = (static_cast<long>(startRow) - 1) * 160 + (static_cast<long>(startColumn) - 1) * 2;
  long cell = lineStart;
  std::uint8_t(&cells)[ScreenBytes] = ScreenCells();
  // A cell past the end of the screen is dropped, whatever the image says.
  auto put = [&](std::uint8_t ch) {
    if (cell >= 0 && cell + 1 < ScreenBytes) {
      cells[cell] = ch;
      cells[cell + 1] = attr;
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
  ScreenMarkChanged();
}

void DrawUserFormImage() { Draw(FormImage(), 1, 1); }
void DrawUserPasswordImage() { Draw(PasswordImage(), 11, 3); }
void DrawUserFlagImage() { Draw(FlagImage(), 51, 2); }
void DrawUserSaveImage() { Draw(SaveImage(), 25, 9); }

void InstallUserEditorHotkey() { terminal::SetHotkey(ScanAltE, UserEditorHotkey); }

void UserEditor() {
  terminal::TerminalState terminal = terminal::SaveTerminal();
  terminal::SetLocalOnly(true);
  bool oldOpen = terminal::SetUserEditorOpen(true);
  bool oldCodes = terminal::SetEmbeddedCodes(false);
  // Macro codes in what is drawn here must not run programs, show files or hang up.
  bool oldUntrusted = terminal::BeginUntrustedText();
  // The form draws locally only; the caller's terminal keeps its insert mode.
  terminal::SetAvatarInsert(false);
  // Keys the caller typed before the form opened wait for the door, not for the form.
  terminal::CallerKeys callerKeys = terminal::SetCallerKeysAside();

  terminal::HotkeyHandler up = terminal::SetHotkey(ScanUp, nullptr), down = terminal::SetHotkey(ScanDown, nullptr);
  auto userCopy = std::make_unique<std::uint8_t[]>(records::UserRecordSize);
  auto extraCopy = std::make_unique<std::uint8_t[]>(sizeof records::ExitInfo.UserExtra);
  std::memcpy(userCopy.get(), &records::ExitInfo.User, records::UserRecordSize);
  std::memcpy(extraCopy.get(), records::ExitInfo.UserExtra, sizeof records::ExitInfo.UserExtra);
  std::uint16_t oldSecurity = records::ExitInfo.User.Security, oldTime = records::ExitInfo.TimeRemaining;
  bool oldFrozen = supervision::FreezeTime(true);

  terminal::ScreenSave* form = terminal::SaveWindow(1, 1, 80, 25);
  supervision::ShowStatusPage(10);
  Draw(FormImage(), 1, 1);
  Colours(NormalFore, NormalBack);
  for (const Field& f : Fields) ShowField(f);
  Editor = EditorState{};
  while (!Editor.Done) {
    if (Editor.Current >= FirstFlagField) EditFlagBit(Editor.Current);
    else EditField(Fields[Editor.Current - 1]);
    MoveByFieldKey();
  }

  bool changed = records::ExitInfo.TimeRemaining != oldTime;
  terminal::RestoreWindow(form);
  if (!changed)
    changed = std::memcmp(userCopy.get(), &records::ExitInfo.User, records::UserRecordSize) != 0 ||
              std::memcmp(extraCopy.get(), records::ExitInfo.UserExtra, sizeof records::ExitInfo.UserExtra) != 0;
  terminal::SetUserEditorOpen(oldOpen);
  terminal::SetHotkey(ScanUp, up);
  terminal::SetHotkey(ScanDown, down);
  if (changed && !AskSave()) {
    std::memcpy(&records::ExitInfo.User, userCopy.get(), records::UserRecordSize);
    std::memcpy(records::ExitInfo.UserExtra, extraCopy.get(), sizeof records::ExitInfo.UserExtra);
    records::ExitInfo.TimeRemaining = oldTime;
  }
  userCopy.reset();
  extraCopy.reset();
  if (records::ExitInfo.User.Security != oldSecurity) session::ApplySecurityLevel(records::ExitInfo.User.Security);
  session::SetTerminalModesFromRecord();
  supervision::CountTicks();  // the ticks up to here passed while the form was open
  terminal::RestoreTerminal(terminal);
  terminal::SetEmbeddedCodes(oldCodes);
  supervision::FreezeTime(oldFrozen);
  terminal::EndUntrustedText(oldUntrusted);
  terminal::TakeBackCallerKeys(callerKeys);
  if (records::ExitInfo.StatusLinePage == 1) supervision::ShowStatusPage(11);
}

void ResetUserEditor() { Editor = EditorState{}; }

}  // namespace usereditor
