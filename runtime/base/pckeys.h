// The words every layer shares for keys and for the user record's flags.
//
// A key reads as one byte, its character. An extended key (cursor, function
// and Alt keys) reads as two: 0x00, then its PC scan code, one of the Scan...
// values below; the scan code is also the key's slot in the hotkey table.
// The Attr... and Attr2... values are the bits of the user record's
// Attribute and Attribute2 bytes.
#pragma once

#include <cstdint>

// Control characters that act as keys.
constexpr std::uint8_t KeyCtrlA = 0x01;
constexpr std::uint8_t KeyCtrlC = 0x03;
constexpr std::uint8_t KeyCtrlF = 0x06;
constexpr std::uint8_t KeyCtrlG = 0x07;
constexpr std::uint8_t KeyBackspace = 0x08;
constexpr std::uint8_t KeyTab = 0x09;
constexpr std::uint8_t KeyLineFeed = 0x0A;  // Ctrl+Enter
constexpr std::uint8_t KeyEnter = 0x0D;
constexpr std::uint8_t KeyCtrlR = 0x12;
constexpr std::uint8_t KeyCtrlV = 0x16;
constexpr std::uint8_t KeyCtrlY = 0x19;
constexpr std::uint8_t KeyEscape = 0x1B;
constexpr std::uint8_t KeyRubout = 0x7F;  // DEL, also Ctrl+Backspace

// Scan codes of the grey keys.
constexpr std::uint8_t ScanHome = 0x47;
constexpr std::uint8_t ScanUp = 0x48;
constexpr std::uint8_t ScanPgUp = 0x49;
constexpr std::uint8_t ScanLeft = 0x4B;
constexpr std::uint8_t ScanRight = 0x4D;
constexpr std::uint8_t ScanEnd = 0x4F;
constexpr std::uint8_t ScanDown = 0x50;
constexpr std::uint8_t ScanPgDn = 0x51;
constexpr std::uint8_t ScanIns = 0x52;
constexpr std::uint8_t ScanDel = 0x53;
constexpr std::uint8_t ScanShiftTab = 0x0F;

// The grey keys with Ctrl, with Alt, and the other Ctrl and Alt keys the
// PC gives as extended keys.
constexpr std::uint8_t ScanCtrlLeft = 0x73;
constexpr std::uint8_t ScanCtrlRight = 0x74;
constexpr std::uint8_t ScanCtrlEnd = 0x75;
constexpr std::uint8_t ScanCtrlPgDn = 0x76;
constexpr std::uint8_t ScanCtrlHome = 0x77;
constexpr std::uint8_t ScanCtrlPgUp = 0x84;
constexpr std::uint8_t ScanCtrlUp = 0x8D;
constexpr std::uint8_t ScanCtrlDown = 0x91;
constexpr std::uint8_t ScanCtrlIns = 0x92;
constexpr std::uint8_t ScanCtrlDel = 0x93;
constexpr std::uint8_t ScanCtrlTab = 0x94;
constexpr std::uint8_t ScanCtrlSpace = 0x03;  // Ctrl+@, the PC's NUL key
constexpr std::uint8_t ScanAltHome = 0x97;
constexpr std::uint8_t ScanAltUp = 0x98;
constexpr std::uint8_t ScanAltPgUp = 0x99;
constexpr std::uint8_t ScanAltLeft = 0x9B;
constexpr std::uint8_t ScanAltRight = 0x9D;
constexpr std::uint8_t ScanAltEnd = 0x9F;
constexpr std::uint8_t ScanAltDown = 0xA0;
constexpr std::uint8_t ScanAltPgDn = 0xA1;
constexpr std::uint8_t ScanAltIns = 0xA2;
constexpr std::uint8_t ScanAltDel = 0xA3;
constexpr std::uint8_t ScanAltTab = 0xA5;
constexpr std::uint8_t ScanAltBackspace = 0x0E;
constexpr std::uint8_t ScanAltEnter = 0x1C;

// Function keys.
constexpr std::uint8_t ScanF1 = 0x3B;
constexpr std::uint8_t ScanF2 = 0x3C;
constexpr std::uint8_t ScanF3 = 0x3D;
constexpr std::uint8_t ScanF4 = 0x3E;
constexpr std::uint8_t ScanF5 = 0x3F;
constexpr std::uint8_t ScanF6 = 0x40;
constexpr std::uint8_t ScanF7 = 0x41;
constexpr std::uint8_t ScanF8 = 0x42;
constexpr std::uint8_t ScanF9 = 0x43;
constexpr std::uint8_t ScanF10 = 0x44;
constexpr std::uint8_t ScanCtrlF1 = 0x5E;
constexpr std::uint8_t ScanCtrlF2 = 0x5F;
constexpr std::uint8_t ScanAltF1 = 0x68;
constexpr std::uint8_t ScanAltF2 = 0x69;
constexpr std::uint8_t ScanAltF3 = 0x6A;
constexpr std::uint8_t ScanAltF4 = 0x6B;
constexpr std::uint8_t ScanAltF5 = 0x6C;
constexpr std::uint8_t ScanAltF6 = 0x6D;
constexpr std::uint8_t ScanAltF7 = 0x6E;
constexpr std::uint8_t ScanAltF8 = 0x6F;
constexpr std::uint8_t ScanAltF9 = 0x70;
constexpr std::uint8_t ScanAltF10 = 0x71;

// The Alt letters of the sysop's hotkeys.
constexpr std::uint8_t ScanAltQ = 0x10;
constexpr std::uint8_t ScanAltE = 0x12;
constexpr std::uint8_t ScanAltO = 0x18;
constexpr std::uint8_t ScanAltS = 0x1F;
constexpr std::uint8_t ScanAltG = 0x22;
constexpr std::uint8_t ScanAltH = 0x23;
constexpr std::uint8_t ScanAltJ = 0x24;
constexpr std::uint8_t ScanAltL = 0x26;
constexpr std::uint8_t ScanAltN = 0x31;

// Attribute, the first flag byte of the user record.
constexpr std::uint8_t AttrDeleted = 0x01;
constexpr std::uint8_t AttrClearScreen = 0x02;
constexpr std::uint8_t AttrPagePausing = 0x04;
constexpr std::uint8_t AttrAnsi = 0x08;
constexpr std::uint8_t AttrNoKill = 0x10;
constexpr std::uint8_t AttrXferPriority = 0x20;
constexpr std::uint8_t AttrFullScreenEditor = 0x40;
constexpr std::uint8_t AttrQuietMode = 0x80;

// Attribute2, the second flag byte.
constexpr std::uint8_t Attr2HotKeys = 0x01;
constexpr std::uint8_t Attr2Avatar = 0x02;
constexpr std::uint8_t Attr2FullScreenViewer = 0x04;
constexpr std::uint8_t Attr2Hidden = 0x08;
constexpr std::uint8_t Attr2PagePriority = 0x10;
constexpr std::uint8_t Attr2NoNewEchomail = 0x20;
constexpr std::uint8_t Attr2Guest = 0x40;
constexpr std::uint8_t Attr2PostBill = 0x80;
