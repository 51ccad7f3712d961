/*
 * Answers the first --help or --version among the arguments, so of two the earlier one wins.
 */
#include "runtime/util/options.h"

#include <cstdio>
#include <cstring>

namespace util {

namespace {

int Print(const char* text) {
  bool ok = std::fputs(text, stdout) >= 0;
  // Buffered text may fail only at the flush, so both results count.
  return std::fflush(stdout) == 0 && ok ? 0 : 1;
}

}  // namespace

int AnswerProgramOptions(int argc, char** argv, const char* helpText, const char* versionText) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return Print(helpText);
    if (std::strcmp(argv[i], "--version") == 0) return Print(versionText);
  }
  return -1;
}

}  // namespace util
