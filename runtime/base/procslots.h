// Procedure tables from a higher layer: an entry the installer left empty
// takes the table's do-nothing procedure, so no call site checks for null.
#pragma once

template <typename Proc>
void OrEmpty(Proc& entry, Proc empty) {
  if (entry == nullptr) entry = empty;
}
