// Multinode files: the node's activity file, the caller's record in
// USERON.BBS, messages left by other nodes, and the sysop's paging status.
#include "runtime/session/nodefiles.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/host/clock.h"
#include "runtime/host/exit.h"
#include "runtime/host/files.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/startup.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/util/text.h"

namespace session {

constexpr std::uint16_t KestraModule = 0x0025;

namespace {

constexpr std::size_t NameOffset = 0, NameLength = 35;
constexpr std::size_t HandleOffset = 36, HandleLength = 35;
constexpr std::size_t LocationOffset = 75, LocationLength = 25;
constexpr std::size_t StatusOffset = 101;
constexpr std::size_t StatusTextOffset = 103;
constexpr std::size_t ActivityLength = 70;
constexpr char PauseByte = 0x01;

struct NodeFileState {
  bool NodeRecordPresent = false;
  std::uint8_t NodeRecord[NodeRecordSize] = {};
  std::uint32_t NodeRecordPosition = 0;
  bool ShowingMessages = false;  // the clear behind a message must not show it again
};
NodeFileState NodeFiles;

}  // namespace

const bool& NodeRecordPresent = NodeFiles.NodeRecordPresent;
const std::uint8_t (&NodeRecord)[NodeRecordSize] = NodeFiles.NodeRecord;
const std::uint32_t& NodeRecordPosition = NodeFiles.NodeRecordPosition;

namespace {

CountedString NodeFileDir() {
  CountedString dir = records::ConfigString(records::ConfigOffset::NodeFileDir);
  if (dir.Empty()) return records::SystemDir;
  return AddSeparator(dir.View());
}

std::string NodeNumberText() { return std::to_string(records::NodeNumber); }

std::string ActivityPath() { return (NodeFileDir() + "UserDoes." + NodeNumberText()).Str(); }

void PutField(std::size_t offset, std::size_t maxLength, std::string_view text) {
  std::size_t n = text.size() > maxLength ? maxLength : text.size();
  NodeFiles.NodeRecord[offset] = static_cast<std::uint8_t>(n);
  if (n) std::memcpy(NodeFiles.NodeRecord + offset + 1, text.data(), n);
}

void ShowMessageLine(void*, std::string_view line) {
  // Text between pause bytes goes out as one write; each pause waits for Enter.
  while (true) {
    std::size_t pause = line.find(PauseByte);
    if (pause == std::string_view::npos) break;
    if (pause > 0) terminal::Write(line.substr(0, pause));
    terminal::WaitForKey(CountedString("\r"));
    line.remove_prefix(pause + 1);
  }
  // The line's end closes a code the line left open (a Ctrl-X without its
  // bar, a Ctrl-K "!" name): its line end is shown, and the next line too.
  if (!line.empty()) terminal::Write(line);
  terminal::EndOpenCodes();
  terminal::WriteLn();
}

// The first line of a text file, as PAGESTAT.RA holds it.
bool ParseStatus(std::string_view text, std::uint8_t& status) {
  CountedString t = util::Trim(text);
  std::string_view s = t.View();
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + std::uint32_t(c - '0');
  }
  if (negative) value = 0u - value;
  status = static_cast<std::uint8_t>(value & 0xFF);
  return true;
}

}  // namespace

void WriteActivity(std::string_view text) {
  if (!records::MultiLineSystem()) return;
  std::string line(text.substr(0, ActivityLength));
  line += "\r\n";
  DosFile file;
  if (FileCreate(file, ActivityPath(), FileShare::DenyWrite, FilePlace::Shared) != 0) return;
  FileWriteAt(file, 0, line.data(), line.size());
  FileClose(file);
}

void DeleteActivity() { FileDelete(ActivityPath(), FilePlace::Shared); }

void SetNodeRecord(const std::uint8_t (&record)[NodeRecordSize], std::uint32_t position) {
  std::memcpy(NodeFiles.NodeRecord, record, NodeRecordSize);
  NodeFiles.NodeRecordPosition = position;
  NodeFiles.NodeRecordPresent = true;
}

NodeStatus SaveNodeStatus() {
  NodeStatus saved;
  saved.Status = NodeRecord[StatusOffset];
  std::memcpy(saved.Text, NodeRecord + StatusTextOffset, NodeStatusTextSize);
  return saved;
}

void RestoreNodeStatus(const NodeStatus& status) {
  NodeFiles.NodeRecord[StatusOffset] = status.Status;
  if (status.Status == 255) std::memcpy(NodeFiles.NodeRecord + StatusTextOffset, status.Text, NodeStatusTextSize);
}

void UpdateNodeRecord() {
  if (!NodeRecordPresent) return;
  PutField(NameOffset, NameLength, records::ExitInfo.User.Name.Get().View());
  PutField(HandleOffset, HandleLength, records::ExitInfo.User.Handle.Get().View());
  PutField(LocationOffset, LocationLength, records::ExitInfo.User.Location.Get().View());
  DosFile file;
  if (FileOpen(file, (records::SystemDir + "UserOn.BBS").View(), FileMode::ReadWrite, FileShare::DenyNone,
               FilePlace::Shared) != 0)
    return;
  FileWriteAt(file, std::uint64_t(NodeRecordPosition) * NodeRecordSize, NodeRecord, NodeRecordSize);
  FileClose(file);
}

void ShowNodeMessages() {
  if (!records::MultiLineSystem() || NodeFiles.ShowingMessages) return;
  std::string path = (NodeFileDir() + "NODE" + NodeNumberText() + ".RA").Str();
  std::string content;
  // Read as a shared file: a link in its place is never shown, nor deleted below.
  if (ReadWholeFile(path, content, FileShare::DenyNone, FilePlace::Shared) != 0) return;
  NodeFiles.ShowingMessages = true;
  // Another caller wrote this text: its macros may colour it but never run
  // a program, show a file or hang up.
  bool untrusted = terminal::BeginUntrustedText();
  SplitLines(content, 255, ShowMessageLine, nullptr);
  terminal::EndUntrustedText(untrusted);
  FileDelete(path, FilePlace::Shared);
  terminal::ClearScreen();
  NodeFiles.ShowingMessages = false;
}

std::uint8_t ReadPageStatus() {
  DosFile file;
  if (FileOpen(file, (records::SystemDir + "PageStat.RA").View(), FileMode::Read, FileShare::DenyWrite) != 0) return 1;
  char buffer[256];
  std::size_t got = 0;
  int err = FileReadAt(file, 0, buffer, sizeof buffer, &got);
  FileClose(file);
  if (err != 0) RUN_ERROR(err);
  std::string_view text(buffer, got);
  std::size_t end = text.find_first_of("\r\n\x1A");
  if (end != std::string_view::npos) text = text.substr(0, end);
  std::uint8_t status = 1;
  if (!ParseStatus(text.substr(0, 255), status)) return 1;
  return status;
}

void WritePageStatus(std::uint8_t status) {
  std::string line = std::to_string(status) + "\r\n";
  DosFile file;
  // A new file gets the upper-case name the BBS's other nodes look for (lower
  // case where the BBS spells its own files so).
  CHECK_IO(FileCreate(file, (records::SystemDir + "PAGESTAT.RA").View(), FileShare::DenyWrite, FilePlace::Shared));
  int err = FileWriteAt(file, 0, line.data(), line.size());
  FileClose(file);
  CHECK_IO(err);
}

bool PagingAllowed() {
  std::uint8_t status = ReadPageStatus();
  if (status == 2) return false;
  if (status == 3) return true;
  // Left to the implementer: any other number counts as 1 (paging hours),
  // the same answer as a file that holds no number at all.
  ClockTime now = ClockNow();
  int day = now.Weekday >= 0 && now.Weekday <= 6 ? now.Weekday : 0;
  CountedString begin = records::ConfigField(records::ConfigOffset::PagingStart + 6 * std::size_t(day), 5);
  CountedString end = records::ConfigField(records::ConfigOffset::PagingEnd + 6 * std::size_t(day), 5);
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", now.Hour, now.Minute);
  std::string_view t(time), b = begin.View(), e = end.View();
  if (b < e) return t > b && t < e;
  return t > b || t < e;
}

void ResetNodeFiles() { NodeFiles = NodeFileState{}; }

}  // namespace session
