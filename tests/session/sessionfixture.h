// Fixture BBS directories for the session tests: a temporary directory that
// is removed afterwards, byte images of the BBS files, and the runtime put
// back to its start.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/host/exit.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/language.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/shutdown.h"
#include "runtime/session/startup.h"
#include "support/layer.h"
#include "support/scratchdir.h"

namespace sessiontest {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir() : Path(testsupport::MakeScratchDir("kestra-session")) {}
  ~TempDir() { testsupport::RemoveScratchDir(Path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Path + "/" + name; Sub makes the directory.
  std::string operator/(const std::string& name) const { return Path + "/" + name; }
  std::string Sub(const std::string& name) const {
    std::string p = Path + "/" + name;
    mkdir(p.c_str(), 0755);
    return p;
  }
  std::string Path;
};

inline void WriteBytes(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
inline void WriteBytes(const std::string& path, const Bytes& b) { WriteBytes(path, b.data(), b.size()); }
inline void WriteText(const std::string& path, const std::string& s) { WriteBytes(path, s.data(), s.size()); }

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline void Put16(Bytes& b, std::size_t offset, unsigned v) {
  b[offset] = static_cast<std::uint8_t>(v & 0xFF);
  b[offset + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
inline void PutString(Bytes& b, std::size_t offset, const std::string& s) {
  b[offset] = static_cast<std::uint8_t>(s.size());
  std::memcpy(&b[offset + 1], s.data(), s.size());
}

// A CONFIG.RA image of a current version with the system directory set.
inline Bytes ConfigFile(const std::string& systemDir, bool multiLine = false, unsigned version = 0x202) {
  Bytes c(records::ConfigImageSize, 0);
  Put16(c, records::ConfigOffset::Version, version);
  PutString(c, records::ConfigOffset::SystemDir, systemDir);
  c[records::ConfigOffset::MultiLine] = multiLine ? 1 : 0;
  return c;
}

// EXITINFO.BBS of a caller.
inline Bytes ExitInfoFile(const std::string& name, unsigned baud = 0) {
  records::ExitInfoRecord r{};
  r.BaudRate = static_cast<std::uint16_t>(baud);
  r.User.Name.Set(name);
  r.User.Language = 1;
  r.TimeRemaining = 45;
  r.StatusLinePage = 10;
  Bytes b(sizeof r);
  std::memcpy(b.data(), &r, sizeof r);
  return b;
}

// One USERON.BBS record.
inline Bytes UserOnRecord(const std::string& name, unsigned line, std::uint8_t fill = 0) {
  Bytes r(session::NodeRecordSize, fill);
  PutString(r, 0, name);
  r[72] = static_cast<std::uint8_t>(line);
  return r;
}

// A .RAL file: the count, the stored positions, then each text as its
// attribute byte and characters, one after the other.
struct RalText {
  std::uint8_t Attribute;
  std::string Chars;
};
inline std::uint16_t StoredPosition(std::uint32_t position) {
  std::uint32_t s = position;
  while (s - s / 256 < position) ++s;
  return static_cast<std::uint16_t>(s);
}
inline Bytes RalFile(const std::vector<RalText>& texts) {
  Bytes b(2 + 2 * texts.size(), 0);
  Put16(b, 0, static_cast<unsigned>(texts.size()));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Put16(b, 2 + 2 * i, StoredPosition(static_cast<std::uint32_t>(b.size())));
    b.push_back(texts[i].Attribute);
    b.insert(b.end(), texts[i].Chars.begin(), texts[i].Chars.end());
  }
  return b;
}

// LANGUAGE.RA with one 466-byte record per {name, text file}.
struct LanguageEntry {
  std::string Name, TextFile;
};
inline Bytes LanguageFile(const std::vector<LanguageEntry>& entries) {
  Bytes b;
  for (const LanguageEntry& e : entries) {
    Bytes r(session::LanguageRecordSize, 0);
    PutString(r, 0, e.Name);
    PutString(r, 22, e.TextFile);
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// Puts the session modules (and every other linked one) back to their state before start-up.
inline void ResetSessionState() { testsupport::ResetLayers(); }

// Program start as the door makes it, with the layers the test program
// links: the exit handler as the exit procedure, the runtime's
// initialisation, the tables of procedures. (The hotkeys that the door then
// installs are the supervision layer's.)
inline void StartProgram(int argc, char** argv) {
  SetExitProc(session::DoorExitHandler);
  session::RuntimeInit(argc, argv);
  testsupport::InstallLayerSlots();
}

// Escapes a literal for a death-test pattern.
inline std::string RegexLiteral(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::strchr(".[]()*+?{}|^$\\", c)) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace sessiontest
