// What a processor that sleeps through a frame period keeps in its caches. The
// stack's threads sleep between frames; on some machines (a virtual processor that
// halts while idle, its physical core given to other work) their code and data are
// gone when the next frame wakes them, and every pass pays for fetching them again.
// Benches print this beside their per-frame figures, measured in the same run.
#pragma once

#include <stdint.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "benchclock.h"

namespace idlecache {

struct Figures {
  double warmNs = 0;    // the pass right after the same pass
  double asleepNs = 0;  // the pass after sleeping one frame period
  size_t bytes = 0;
};

// A read of every cache line of `bytes` in a shuffled order (no prefetcher guesses
// it), on this thread's CPU clock: the median of `runs` warm passes and of `runs`
// passes that each follow a sleep of `periodNs`.
inline Figures Measure(size_t bytes = size_t(256) << 10, int64_t periodNs = 33333333, int runs = 21) {
  std::vector<uint64_t> data(bytes / sizeof(uint64_t), 1);
  std::vector<uint32_t> lines(bytes / 64);
  std::iota(lines.begin(), lines.end(), 0u);
  std::shuffle(lines.begin(), lines.end(), std::mt19937(7));
  volatile uint64_t sink = 0;
  auto pass = [&] {
    const double t0 = ThreadCpuNs();
    uint64_t sum = 0;
    for (uint32_t l : lines) sum += data[size_t(l) * 8];
    sink = sink + sum;
    return ThreadCpuNs() - t0;
  };
  std::vector<double> warm, asleep;
  for (int r = 0; r < runs; ++r) {
    pass();
    warm.push_back(pass());
    std::this_thread::sleep_for(std::chrono::nanoseconds(periodNs));
    asleep.push_back(pass());
  }
  Figures f;
  f.warmNs = Median(warm);
  f.asleepNs = Median(asleep);
  f.bytes = bytes;
  return f;
}

}  // namespace idlecache
