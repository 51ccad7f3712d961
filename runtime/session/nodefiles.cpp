// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/session/nodefiles.h"
bool NodeRecordPresent = false;
std::uint8_t NodeRecord[NodeRecordSize];
std::uint32_t NodeRecordPosition = 0;
void WriteActivity(std::string_view) {}
void DeleteActivity() {}
void UpdateNodeRecord() {}
void ShowNodeMessages() {}
std::uint8_t ReadPageStatus() { return 1; }
void WritePageStatus(std::uint8_t) {}
bool PagingAllowed() { return false; }
