// The command line of every bench, as of the tools: --help (or -h) prints the usage on
// stdout and exits 0; a wrong argument is named on the first line of stderr, the usage
// follows, and the exit code is 2; the stack's debug lines show only with --debug (or
// CAMERA_DEBUG=1).
//
// And the one rule of their results: a missed aim is a result, not a failure (its "aim:"
// line on stdout, exit code 0); a bench that cannot run what it measures exits 1 with
// the reason on the first line of stderr (a part of the device image missing or damaged
// named as camcapture names it). Stdout goes out a line at a time, so that a long run
// shows its figures as they come through a pipe too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "imagecheck.h"
#include "wince_sim.h"

// Takes every --debug out of the command line and lets the stack's debug lines through
// when one was there; a bench calls it first, before it reads the rest.
inline void BenchDebugOption(int* argc, char** argv) {
  bool asked = false;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (!std::strcmp(argv[i], "--debug"))
      asked = true;
    else
      argv[kept++] = argv[i];
  }
  argv[kept] = nullptr;
  *argc = kept;
  // A bench that runs itself again for each round passes the choice on.
  if (asked) setenv("CAMERA_DEBUG", "1", 1);
  CeSimDebugForTool(asked ? TRUE : FALSE);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

// A failure to run: the reason on stderr, exit code 1.
inline int BenchFailed(const char* bench, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", bench, why.c_str());
  return 1;
}

// A failure to bring up what the bench measures: `what` failed, and why as the device
// image tells (the `parts` of CameraImagePart it uses), else where to look.
inline int BenchImageFailed(const char* bench, const std::string& what, unsigned parts) {
  std::string why = CameraImageFault(parts);
  if (why.empty()) why = "--debug shows the stack's lines";
  return BenchFailed(bench, what + ": " + why);
}

// An aim's line on stdout: "aim: TEXT: met" or "MISSED". A result either way.
inline void BenchAim(const std::string& text, bool met) {
  std::printf("aim: %s: %s\n", text.c_str(), met ? "met" : "MISSED");
}

inline bool BenchAsksHelp(const char* arg) { return !std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"); }

// Every bench's last lines of usage.
inline constexpr char kBenchDebugUsage[] =
    "  --debug  the stack's debug lines on stderr too (also CAMERA_DEBUG=1)\n"
    "exit codes: 0 measured (a missed aim is a result), 1 could not run (the reason on stderr), 2 usage\n";

inline int BenchHelp(const char* usage) {
  std::fputs(usage, stdout);
  std::fputs(kBenchDebugUsage, stdout);
  return 0;
}

inline int BenchUsage(const char* bench, const std::string& why, const char* usage) {
  std::fprintf(stderr, "%s: %s\n%s%s", bench, why.c_str(), usage, kBenchDebugUsage);
  return 2;
}

// An option that takes a value: its name, what the value must be (for the error), and how
// the value is taken (false: refused).
struct BenchOption {
  const char* name;
  const char* needs;
  std::function<bool(const char*)> take;
};
inline constexpr int kBenchRun = -1;

// Reads a command line of options with values: --help, each option with its value, and
// anything else is refused. kBenchRun to run, else the exit code.
inline int BenchReadOptions(const char* bench, int argc, char** argv, const char* usage,
                            std::initializer_list<BenchOption> options) {
  for (int i = 1; i < argc; ++i) {
    if (BenchAsksHelp(argv[i])) return BenchHelp(usage);
    const BenchOption* option = nullptr;
    for (const BenchOption& o : options)
      if (!std::strcmp(argv[i], o.name)) option = &o;
    if (!option) return BenchUsage(bench, std::string("unknown option ") + argv[i], usage);
    if (i + 1 >= argc || !option->take(argv[i + 1]))
      return BenchUsage(bench, std::string(option->name) + " needs " + option->needs, usage);
    ++i;
  }
  return kBenchRun;
}

// Takers of the usual values.
template <typename Count>
std::function<bool(const char*)> BenchAtLeast(Count* n, long least) {
  return [n, least](const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < least) return false;
    *n = Count(v);
    return true;
  };
}
inline std::function<bool(const char*)> BenchFactor(double* f, double least) {
  return [f, least](const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end || !(v >= least)) return false;
    *f = v;
    return true;
  };
}
inline std::function<bool(const char*)> BenchSize(uint32_t* w, uint32_t* h) {
  return [w, h](const char* text) { return std::sscanf(text, "%ux%u", w, h) == 2; };
}
