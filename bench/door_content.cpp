// The forked door's display rate by caller and by content, against cat in
// the same runs. A door shows a large screen file as KESTRA.ANS (stop key
// " ", console off) to a telnet caller on loopback (telnet-fd:3):
//  1. the callers: one that decodes telnet a byte at a time (it slows cat
//     down too) and one that reads 64 KiB at a time and copies the runs
//     between telnet commands, each beside cat of the same file;
//  2. the contents, to the 64 KiB caller, each as a ratio of the mixed ANSI
//     art rate of the same run: backquote codes with Ctrl-K/Ctrl-F macros,
//     AVATAR art to an AVATAR caller, mixed art to a UTF-8 caller
//     (KESTRA_LINE_CHARSET=utf8), dense ANSI art.
//   bench_door_content [BUILD_DIR]   (default: the directory of this program)
// KESTRA_BENCH_MIB (20) and KESTRA_BENCH_RUNS (5) change the file size and
// the runs; KESTRA_BENCH_CONTENTS=codes,avatar,... keeps only the contents
// named besides mixed art (the others: utf8, dense). KESTRA_BENCH_SAVE=PREFIX saves what the caller received of each
// content to PREFIX.<content>, for comparing the streams of two builds; the
// doors then run under libfaketime from a fixed time of day (the monotonic
// clock left alone), so that the clock macros give the same text every run.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>

#include "door_bench.h"

using namespace doorbench;

namespace {

constexpr char Faketime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

enum class Reader { Bytewise, Runs };

// What the caller received, truncated after the end marker; its memory is
// touched before the first run, so that no run pays for fresh pages.
std::string CallerData;

struct Reception {
  double StartAt = 0, MarkerAt = 0;
  bool SawStart = false, SawMarker = false;
};

Reception ReceiveUntilMarker(int fd, Reader reader, Clock::time_point start, double limitSeconds) {
  Reception r;
  CallerData.clear();
  static unsigned char buf[1 << 16];
  TelnetCaller caller;
  const std::size_t markerLen = sizeof EndMarker - 1;
  std::size_t searched = 0;
  while (Since(start) < limitSeconds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    if (reader == Reader::Runs) caller.FeedRuns(buf, static_cast<std::size_t>(n), CallerData);
    else caller.FeedBytewise(buf, static_cast<std::size_t>(n), CallerData);
    std::size_t from = searched > markerLen ? searched - markerLen : 0;
    searched = CallerData.size();
    if (!r.SawStart &&
        CallerData.find(StartMarker, from > sizeof StartMarker ? from - sizeof StartMarker : 0) != std::string::npos) {
      r.StartAt = Since(start);
      r.SawStart = true;
    }
    if (std::size_t at = CallerData.find(EndMarker, from); at != std::string::npos) {
      r.MarkerAt = Since(start);
      r.SawMarker = true;
      // The menu after the file may share the last read; it is not part of the display.
      CallerData.resize(at + markerLen);
      break;
    }
  }
  return r;
}

struct Run {
  double Rate = 0;  // file bytes per second, first line to last
  std::size_t Hash = 0;
  bool Ok = false;
};

Run Measure(const Reception& r, std::size_t size) {
  Run run;
  run.Ok = r.SawStart && r.SawMarker && r.MarkerAt > r.StartAt;
  if (run.Ok) run.Rate = static_cast<double>(size) / (r.MarkerAt - r.StartAt);
  run.Hash = std::hash<std::string>{}(CallerData);
  return run;
}

Run CatRun(const std::string& file, std::size_t size, Reader reader) {
  int doorSide = -1, caller = -1;
  if (!LoopbackPair(doorSide, caller)) return {};
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(doorSide, 1);
    execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(doorSide);
  Run run = Measure(ReceiveUntilMarker(caller, reader, start, 120), size);
  waitpid(pid, nullptr, 0);
  close(caller);
  return run;
}

Run DoorRun(const std::string& build, const std::string& bbs, const DoorOptions& options, std::size_t size,
            Reader reader) {
  int doorSide = -1, caller = -1;
  if (!LoopbackPair(doorSide, caller)) return {};
  pid_t pid = StartDoor(build, bbs, doorSide, options);
  Run run = Measure(ReceiveUntilMarker(caller, reader, Clock::now(), 600), size);
  ReadQuiet(caller, 300);  // the menu
  int code = StopDoor(pid, caller);
  if (code != 0) std::printf("(door exit code %d)\n", code);
  close(caller);
  return run;
}

struct Kind {
  const char* Key;
  const char* Label;
  std::string (*Make)(std::size_t);
  const char* Terminal;
  const char* Charset;
  bool Clocked;  // shows the time of day: the same bytes only under libfaketime
};

struct Content : Kind {
  explicit Content(const Kind& kind) : Kind(kind) {}
  std::string Bbs;
  std::size_t Size = 0;
  std::vector<double> OfMixed;
  Run Best;
  std::size_t FirstHash = 0;
  bool Same = true;
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string build = argc > 1 ? argv[1] : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/'));
  // The doors run in their BBS directories.
  if (char* full = realpath(build.c_str(), nullptr)) {
    build = full;
    std::free(full);
  }
  const std::size_t size = static_cast<std::size_t>(EnvInt("KESTRA_BENCH_MIB", 20)) << 20;
  const int runs = EnvInt("KESTRA_BENCH_RUNS", 5);
  const char* save = std::getenv("KESTRA_BENCH_SAVE");
  DoorOptions base;
  if (save) {
    struct stat st {};
    if (stat(Faketime, &st) != 0) {
      std::fprintf(stderr, "KESTRA_BENCH_SAVE needs %s\n", Faketime);
      return 1;
    }
    base.Preload = Faketime;
    base.Faketime = "@2025-03-14 10:00:00";
  }

  char tmpl[] = "/tmp/kestra-bench-content.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string root = tmpl;
  // The first content is the reference of the others.
  const Kind kinds[] = {
      {"mixed", "mixed ANSI art", MixedAnsiArt, "--ansi", "", false},
      {"codes", "backquote codes, Ctrl-K/Ctrl-F macros", CodesAndMacros, "--ansi", "", true},
      {"avatar", "AVATAR art, AVATAR caller", AvatarArt, "--avatar", "", false},
      {"utf8", "mixed ANSI art, UTF-8 caller", MixedAnsiArt, "--ansi", "utf8", false},
      {"dense", "dense ANSI art", DenseAnsiArt, "--ansi", "", false},
  };
  std::vector<Content> contents;
  const char* only = std::getenv("KESTRA_BENCH_CONTENTS");
  for (const Kind& kind : kinds)
    if (contents.empty() || !only ||
        ("," + std::string(only) + ",").find("," + std::string(kind.Key) + ",") != std::string::npos)
      contents.emplace_back(kind);
  std::size_t biggest = 0;
  for (Content& c : contents) {
    c.Bbs = root + "/" + c.Key;
    std::string screen = c.Make(size);
    c.Size = screen.size();
    biggest = std::max(biggest, c.Size);
    if (!MakeBbs(build, c.Bbs, c.Terminal) || !WriteFile(c.Bbs + "/door/KESTRA.ANS", screen)) {
      std::fprintf(stderr, "cannot make the demo BBS with %s/kestrabbs\n", build.c_str());
      return 1;
    }
  }
  // A UTF-8 caller receives up to three bytes for one.
  CallerData.resize(3 * biggest + (8u << 20));
  CallerData.clear();
  const std::string mixedFile = contents[0].Bbs + "/door/KESTRA.ANS";
  std::printf("screen files of %zu MiB as KESTRA.ANS, stop key \" \", console off, telnet-fd:3 on loopback; %d runs\n",
              size >> 20, runs);

  std::vector<double> catRate[2], doorRate[2], doorToCat[2];
  const char* readerName[2] = {"byte by byte", "64 KiB reads"};
  auto keep = [&](Content& c, const Run& run) {
    if (c.FirstHash == 0) {
      c.FirstHash = run.Hash;
      if (save) WriteFile(std::string(save) + "." + c.Key, CallerData);
    }
    if (save || !c.Clocked) c.Same = c.Same && run.Hash == c.FirstHash;
    if (run.Rate > c.Best.Rate) c.Best = run;
  };
  for (int i = 0; i < runs; ++i) {
    std::string line = "run " + std::to_string(i + 1) + ":";
    char part[160];
    double mixed = 0;
    for (int k = 0; k < 2; ++k) {
      Reader reader = k == 0 ? Reader::Bytewise : Reader::Runs;
      DoorOptions options = base;
      Run cat = CatRun(mixedFile, contents[0].Size, reader);
      Run door = DoorRun(build, contents[0].Bbs, options, contents[0].Size, reader);
      if (k == 1) {
        keep(contents[0], door);
        mixed = door.Rate;
      }
      catRate[k].push_back(cat.Rate / 1e6);
      doorRate[k].push_back(door.Rate / 1e6);
      if (cat.Rate > 0) doorToCat[k].push_back(door.Rate / cat.Rate);
      std::snprintf(part, sizeof part, " %s cat %.0f door %.0f MB/s;", readerName[k], cat.Rate / 1e6, door.Rate / 1e6);
      line += part;
    }
    for (std::size_t c = 1; c < contents.size(); ++c) {
      DoorOptions options = base;
      options.Charset = contents[c].Charset;
      Run door = DoorRun(build, contents[c].Bbs, options, contents[c].Size, Reader::Runs);
      keep(contents[c], door);
      if (mixed > 0) contents[c].OfMixed.push_back(door.Rate / mixed);
      std::snprintf(part, sizeof part, " %s %.2f", contents[c].Key, mixed > 0 ? door.Rate / mixed : 0.0);
      line += part;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  std::printf("\nthe callers, mixed ANSI art (medians, ranges in brackets):\n");
  std::printf("  %-14s %22s %22s %26s\n", "caller", "cat MB/s", "door MB/s", "door / cat");
  for (int k = 0; k < 2; ++k) {
    Spread c = SpreadOf(catRate[k]), d = SpreadOf(doorRate[k]), r = SpreadOf(doorToCat[k]);
    std::printf("  %-14s %6.0f [%6.0f-%6.0f] %6.0f [%6.0f-%6.0f] %8.3f [%.3f-%.3f]\n", readerName[k], c.Median, c.Low,
                c.High, d.Median, d.Low, d.High, r.Median, r.Low, r.High);
  }
  std::printf("\nthe contents, 64 KiB caller, as a share of the mixed-art rate of the same run:\n");
  for (std::size_t c = 0; c < contents.size(); ++c) {
    Content& x = contents[c];
    if (c == 0) {
      Spread d = SpreadOf(doorRate[1]);
      std::printf("  %-40s %7.0f MB/s (best)  1 (reference, median %.0f MB/s)%s\n", x.Label, x.Best.Rate / 1e6,
                  d.Median, x.Best.Ok ? "" : " (display NOT seen)");
      continue;
    }
    Spread s = SpreadOf(x.OfMixed);
    std::printf("  %-40s %7.0f MB/s (best)  %.2f [%.2f-%.2f]%s\n", x.Label, x.Best.Rate / 1e6, s.Median, s.Low, s.High,
                x.Best.Ok ? "" : " (display NOT seen)");
  }
  std::printf("the caller received the same bytes in every display of a content:");
  bool all = true;
  for (Content& x : contents) {
    if (!x.Same) std::printf(" %s differs", x.Key);
    all = all && x.Same;
  }
  std::printf("%s%s\n", all ? " yes" : "", save ? "" : " (codes not compared: the time of day)");

  std::string cleanup = "rm -rf " + root;
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
