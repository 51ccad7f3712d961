/*
 * Resets the ExitInfo record and the BBS configuration, then hands on to util's reset.
 */
#include "runtime/records/reset.h"

#include "runtime/records/bbsconfig.h"
#include "runtime/records/exitinfo.h"
#include "runtime/util/reset.h"

namespace records {

void ResetRecordsAndBelow() {
  ResetExitInfoRecord();
  ResetBbsConfig();
  util::ResetUtilAndBelow();
}

}  // namespace records
