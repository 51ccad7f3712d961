// Multinode files: the activity file, the caller's USERON.BBS record, node
// messages and the paging status. This module owns the node record: read
// here, changed by SetNodeRecord (door start-up), UpdateNodeRecord and
// RestoreNodeStatus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace session {

constexpr std::size_t NodeRecordSize = 214;
extern const bool& NodeRecordPresent;
extern const std::uint8_t (&NodeRecord)[NodeRecordSize];
extern const std::uint32_t& NodeRecordPosition;  // 0-based record number

// The caller's record as found in USERON.BBS at position (0-based): from now
// on UpdateNodeRecord writes it back there.
void SetNodeRecord(const std::uint8_t (&record)[NodeRecordSize], std::uint32_t position);

// The node record's status byte and status text (String[10]), remembered
// before an external program and put back after it.
constexpr std::size_t NodeStatusTextSize = 11;
struct NodeStatus {
  std::uint8_t Status;
  std::uint8_t Text[NodeStatusTextSize];
};
NodeStatus SaveNodeStatus();
// The status byte as remembered, and its text too when the status is 255.
void RestoreNodeStatus(const NodeStatus& status);

void WriteActivity(std::string_view text);
void DeleteActivity();
void UpdateNodeRecord();
void ShowNodeMessages();
std::uint8_t ReadPageStatus();
void WritePageStatus(std::uint8_t status);
bool PagingAllowed();
// Back to the start state: no node record, no messages being shown.
void ResetNodeFiles();

}  // namespace session
