// Multinode files: the activity file, the caller's USERON.BBS record, node
// messages and the paging status. This module owns the node record.
#pragma once

#include <cstdint>
#include <string_view>

constexpr std::size_t NodeRecordSize = 214;
extern bool& NodeRecordPresent;
extern std::uint8_t (&NodeRecord)[NodeRecordSize];
extern std::uint32_t& NodeRecordPosition;  // 0-based record number

void WriteActivity(std::string_view text);
void DeleteActivity();
void UpdateNodeRecord();
void ShowNodeMessages();
std::uint8_t ReadPageStatus();
void WritePageStatus(std::uint8_t status);
bool PagingAllowed();
// Back to the start state: no node record, no messages being shown.
void ResetNodeFiles();
