// The BBS records' layer as a whole: its records back to their start state,
// then the layers below.
#pragma once

namespace records {

void ResetRecordsAndBelow();

}  // namespace records
