// Shared pieces of the libFuzzer targets: catching the program's end (the
// exit module's end hook, so an input that ends the door returns to the
// target instead of ending the fuzzer), the runtime put back to its start for
// each input, a temporary fixture directory, and a keyboard that never has a
// key.
#pragma once

#include <pthread.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <sanitizer/common_interface_defs.h>

#include "door/runtime_start.h"
#include "runtime/host/exit.h"
#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/session/language.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/interp.h"
#include "runtime/terminal/keys.h"
#include "support/scratchdir.h"

// Present with a sanitizer's allocator (leak checking needs one); weak, so
// that a build without one still links.
extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                                    void (*)(const volatile void*));
__attribute__((weak)) void __lsan_ignore_object(const void*);
}

namespace fuzz {

// Set while an input runs; the end hook jumps back here.
inline sigjmp_buf* EndCatcher = nullptr;
inline int EndCode = 0;
inline bool EndWasRunError = false;

// The exit module's end hook: every ExitProgram and RunError while an input
// runs comes back to the target; with no catcher set the real end runs.
inline void CatchEnd(int code, bool runError) {
  if (EndCatcher == nullptr) return;
  EndCode = code;
  EndWasRunError = runError;
  if (std::getenv("FUZZ_VERBOSE")) __sanitizer_print_stack_trace();
  siglongjmp(*EndCatcher, 1);
}

// The allocations still live that a guarded body made. The jump out of the
// program's end skips the frames of everything the body was doing, and with
// them the destructors of their locals: what those held is no leak (the real
// program's end never frees it either), so it is marked for the leak checker
// to pass over. A body that returns keeps the full leak check.
namespace live {
constexpr std::size_t Capacity = std::size_t(1) << 18;  // a power of two
inline const volatile void* Table[Capacity];
inline std::size_t Count = 0;
inline bool Full = false;  // more live allocations than the table holds
inline int Depth = 0;      // guarded bodies running
inline pthread_t Owner{};  // the thread running them

inline std::size_t Slot(const volatile void* p) {
  return (reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull & (Capacity - 1);
}
inline bool Recording() { return Depth > 0 && pthread_equal(pthread_self(), Owner); }

inline void OnMalloc(const volatile void* p, size_t) {
  if (!p || !Recording()) return;
  if (Count >= Capacity / 2) {
    Full = true;
    return;
  }
  std::size_t i = Slot(p);
  while (Table[i] != nullptr) i = (i + 1) & (Capacity - 1);
  Table[i] = p;
  ++Count;
}

// Linear probing, deleted by moving the later entries of the run back.
inline void OnFree(const volatile void* p) {
  if (!p || Count == 0 || !pthread_equal(pthread_self(), Owner)) return;
  std::size_t i = Slot(p);
  while (Table[i] != p) {
    if (Table[i] == nullptr) return;  // made outside a body
    i = (i + 1) & (Capacity - 1);
  }
  Table[i] = nullptr;
  --Count;
  for (std::size_t j = (i + 1) & (Capacity - 1); Table[j] != nullptr; j = (j + 1) & (Capacity - 1)) {
    std::size_t home = Slot(Table[j]);
    bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    Table[i] = Table[j];
    Table[j] = nullptr;
    i = j;
  }
}

// Empties the table; with `ignore`, each entry is first passed to the leak checker.
inline void Forget(bool ignore) {
  for (std::size_t i = 0; Count > 0 && i < Capacity; ++i) {
    if (Table[i] == nullptr) continue;
    if (ignore) __lsan_ignore_object(const_cast<const void*>(Table[i]));
    Table[i] = nullptr;
    --Count;
  }
  Full = false;
}

inline void Begin() {
  static bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                          __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  (void)installed;
  if (Depth++ == 0) Owner = pthread_self();
}

inline void End(bool jumped) {
  bool ignore = jumped && __lsan_ignore_object != nullptr;
  if (ignore && Full) std::fprintf(stderr, "fuzz: more live allocations than recorded; a leak report may follow\n");
  if (--Depth == 0 || jumped) Forget(ignore);
}
}  // namespace live

// Runs body; returns true when it returned, false when it ended the program.
template <typename F>
bool Guarded(F&& body) {
  SetExitHook(CatchEnd);
  sigjmp_buf here;
  sigjmp_buf* outer = EndCatcher;
  EndCatcher = &here;
  live::Begin();
  if (sigsetjmp(here, 0) != 0) {
    EndCatcher = outer;
    live::End(true);
    return false;
  }
  body();
  EndCatcher = outer;
  live::End(false);
  return true;
}

inline bool NoKey() { return false; }
inline std::uint8_t NoRead() { return 0; }
inline const terminal::LocalKeyProcs QuietKeyboard{NoKey, NoRead};

// The sysop's keyboard for targets that wait for keys: first the scripted
// bytes, then Enter a limited number of times, then the caller hangs up and
// the program ends (so that a wait for a key can never go on for ever under
// the test clock).
[[noreturn]] void HangUpAndEnd();
inline std::string_view ScriptedKeys;
inline int EnterBudget = 0;
inline bool KeysRanOut = false;
inline bool ScriptedKeyPressed() {
  if (!ScriptedKeys.empty() || EnterBudget > 0) return true;
  KeysRanOut = true;
  HangUpAndEnd();
}
inline std::uint8_t ScriptedReadKey() {
  if (!ScriptedKeys.empty()) {
    std::uint8_t b = static_cast<std::uint8_t>(ScriptedKeys[0]);
    ScriptedKeys.remove_prefix(1);
    return b;
  }
  if (EnterBudget > 0) {
    --EnterBudget;
    return '\r';
  }
  return 0;
}
inline const terminal::LocalKeyProcs ScriptedKeyboard{ScriptedKeyPressed, ScriptedReadKey};

// The runtime back at its start for one input (ResetRuntime), a sysop's
// keyboard without keys and a caller with carrier on a fresh in-memory line.
inline void ResetRuntimeForInput() {
  door::ResetRuntime();
  terminal::InstallLocalKeySource(&QuietKeyboard);
  LineOpenTestDouble();
}

// The same with the sysop's keys scripted: the bytes of `keys`, then
// `enters` Enter presses.
inline void ResetForInput(std::string_view keys, int enters) {
  ResetRuntimeForInput();
  ScriptedKeys = keys;
  EnterBudget = enters;
  KeysRanOut = false;
  terminal::InstallLocalKeySource(&ScriptedKeyboard);
}

// A directory under /tmp made once per process and emptied per input.
inline const std::string& FixtureDir() {
  static testsupport::ScratchDir dir("kestra-fuzz");
  return dir.Path;
}

inline void EmptyFixtureDir() {
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(FixtureDir(), ec))
    std::filesystem::remove_all(entry.path(), ec);
}

// A jump out of the program's end skips the closing of its open files: the
// descriptors on files of the fixture directory are closed here.
inline void CloseLeftFiles() {
  const std::string& dir = FixtureDir();
  for (int fd = 3; fd < 1024; ++fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)).substr(0, dir.size()) == dir) close(fd);
  }
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Input cut into pieces at a four-byte separator.
inline std::vector<std::string_view> SplitInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view Separator("\xF0\x0D\xF0\x0D", 4);
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t at = all.find(Separator);
    if (at == std::string_view::npos) break;
    pieces.push_back(all.substr(0, at));
    all.remove_prefix(at + Separator.size());
  }
  pieces.push_back(all);
  return pieces;
}

}  // namespace fuzz
