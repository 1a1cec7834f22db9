// The command line of every bench, as of the tools: --help (or -h) prints the usage on
// stdout and exits 0; a wrong argument is named on the first line of stderr, the usage
// follows, and the exit code is 2; the stack's debug lines show only with --debug (or
// CAMERA_DEBUG=1).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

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
  CeSimDebugForTool(asked ? TRUE : FALSE);
}

inline bool BenchAsksHelp(const char* arg) { return !std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"); }

// Every bench's last line of usage.
inline constexpr char kBenchDebugUsage[] = "  --debug  the stack's debug lines on stderr too (also CAMERA_DEBUG=1)\n";

inline int BenchHelp(const char* usage) {
  std::fputs(usage, stdout);
  std::fputs(kBenchDebugUsage, stdout);
  return 0;
}

inline int BenchUsage(const char* bench, const std::string& why, const char* usage) {
  std::fprintf(stderr, "%s: %s\n%s%s", bench, why.c_str(), usage, kBenchDebugUsage);
  return 2;
}
