// The caller's session record as the BBS hands it over in EXITINFO.BBS: its
// layout and the one global ExitInfo. This module owns ExitInfo; the session
// layer's exitinfo module loads and stores it. ExitInfo is the door's shared
// record: the door program and every layer of the runtime read its fields and
// change them in place (that is what the BBS takes back), so it stays
// writable; the whole record is replaced only through this module
// (SetExitInfoBytes, ResetExitInfoRecord).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/base/countedstring.h"

namespace records {

// Lays out the 2363-byte session record so that its memory image is the file image. LoadExitInfo
// reads the file straight over ExitInfo and WriteExitInfoRecord writes the same bytes back without
// conversion, so field order, packing and byte order all belong to the file format. UserRecord
// sits inside at offset 241, and the assertions behind the structs stop the build when a size or a
// checked offset moves.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the BBS files are little-endian");

#pragma pack(push, 1)
// Offsets count from the start of this record; 241 more gives the place in the file, so Sex at 961
// lies at 1202. A PackedString<N> takes N + 1 bytes: Name fills 0 to 35 and Location begins at 36.
struct UserRecord {
  PackedString<35> Name;          // 0
  PackedString<25> Location;      // 36
  std::uint8_t Reserved62[51];    // 62
  PackedString<50> Address1;      // 113
  PackedString<50> Address2;      // 164
  PackedString<50> Address3;      // 215
  PackedString<35> Handle;        // 266
  PackedString<80> Comment;       // 302
  std::uint32_t PasswordCrc;      // 383
  PackedString<15> DataPhone;     // 387
  PackedString<15> VoicePhone;    // 403
  PackedString<5> LastTime;       // 419
  PackedString<8> LastDate;       // 425
  std::uint8_t Attribute;         // 434
  std::uint8_t Attribute2;        // 435
  std::uint8_t Flags[4];          // 436: sets A, B, C, D
  std::int32_t Credit;            // 440
  std::int32_t Pending;           // 444
  std::uint16_t MsgsPosted;       // 448
  std::uint16_t Security;         // 450
  std::int32_t HighMsgRead;       // 452
  std::int32_t NumberOfCalls;     // 456
  std::int32_t Uploads;           // 460
  std::int32_t Downloads;         // 464
  std::int32_t UploadK;           // 468
  std::int32_t DownloadK;         // 472
  std::int32_t TodayK;            // 476
  std::int16_t MinutesUsed;       // 480
  std::uint16_t ScreenLength;     // 482
  std::uint8_t LastPwdChange;     // 484
  // Lies at an odd offset; without the pack(1) above a padding byte would go in before it and
  // shift what follows.
  std::uint16_t Group;            // 485
  std::uint8_t Reserved487[400];  // 487
  PackedString<8> FirstDate;      // 887
  PackedString<8> BirthDate;      // 896
  PackedString<8> SubDate;        // 905
  std::uint8_t Reserved914;       // 914
  // SelectLanguage turns 0 into 1 here and sets 0 when it has to fall back to its fixed file name.
  std::uint8_t Language;          // 915
  // FormatDate takes this when asked for format 0; a value outside 1 to 4 then acts as 4.
  std::uint8_t DateFormat;        // 916
  PackedString<35> ForwardTo;     // 917
  std::uint16_t LastMsgArea;      // 953
  std::uint16_t LastFileArea;     // 955
  char Protocol;                  // 957
  std::uint16_t LastFileGroup;    // 958
  std::uint8_t LastDobCheck;      // 960
  std::uint8_t Sex;               // 961
  std::uint8_t Reserved962[4];    // 962
  std::uint16_t LastMsgGroup;     // 966
  std::uint8_t Reserved968[48];   // 968
};

struct ExitInfoRecord {
  std::uint16_t BaudRate;          // 0
  std::int32_t TotalCalls;         // 2
  PackedString<35> LastCaller;     // 6
  std::uint8_t Reserved42[199];    // 42
  UserRecord User;                 // 241
  std::uint8_t EventStatus;        // 1257
  PackedString<5> EventTime;       // 1258
  std::uint8_t EventErrorLevel;    // 1264
  std::uint8_t Reserved1265[28];   // 1265
  // LoadExitInfo raises 0 to 1 after reading.
  std::uint16_t TimeRemaining;     // 1293
  std::uint8_t Reserved1295[4];    // 1295
  // Signed; the *R code of RunExternal passes a negative number on as 0.
  std::int16_t UserRecordNumber;   // 1299
  std::uint8_t Reserved1301[2];    // 1301
  std::uint16_t PageCount;         // 1303
  std::uint16_t DownloadLimit;     // 1305
  PackedString<5> WriteTime;       // 1307
  std::uint8_t Reserved1313[4];    // 1313
  // RunExternal clears this for *# only after its LoadExitInfo, since the reload would bring the
  // old value back.
  std::uint8_t WantsChat;          // 1317
  std::uint8_t Reserved1318[453];  // 1318
  std::uint8_t UserExtra[200];     // 1771
  std::uint8_t ErrorFree;          // 1971
  std::uint8_t SysopNext;          // 1972
  std::uint8_t EmsiSession;        // 1973
  PackedString<40> EmsiInfo[5];    // 1974
  std::uint8_t Reserved2179[84];   // 2179
  std::uint8_t StatusLinePage;     // 2263
  std::uint8_t Reserved2264[12];   // 2264
  std::uint8_t RipGraphics;        // 2276
  std::uint8_t Reserved2277[86];   // 2277
};
#pragma pack(pop)

constexpr std::size_t UserRecordSize = 1016;
constexpr std::size_t ExitInfoSize = 2363;
static_assert(sizeof(UserRecord) == UserRecordSize);
static_assert(sizeof(ExitInfoRecord) == ExitInfoSize);
// The sizes alone would not notice two fields changing places, so some offsets are checked too.
static_assert(offsetof(ExitInfoRecord, User) == 241);
static_assert(offsetof(ExitInfoRecord, TimeRemaining) == 1293);
static_assert(offsetof(ExitInfoRecord, UserExtra) == 1771);
static_assert(offsetof(ExitInfoRecord, StatusLinePage) == 2263);
static_assert(offsetof(UserRecord, Sex) == 961);
static_assert(offsetof(UserRecord, FirstDate) == 887);

extern ExitInfoRecord ExitInfo;
// The first count bytes of the record (at most its size) become bytes; the
// rest keeps what it held, as after a read of a short file.
void SetExitInfoBytes(const void* bytes, std::size_t count);
// Back to the start state: every field zero.
void ResetExitInfoRecord();

// A flag set as "X" for each set bit and "-" for each clear one, lowest bit
// first, to 8 characters.
CountedString FlagSetText(std::uint8_t flags);

}  // namespace records
