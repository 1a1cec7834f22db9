// A frame as the stack meets it: the VFE wrote it from another core just before, and
// the board's models have streamed through memory since, so it is in none of the near
// caches of the core that takes it. Benches time their work on such frames beside a
// memcpy of the same frames, the least any copy of them can cost.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "benchclock.h"

namespace freshframe {

// 64-byte aligned bytes, freed on scope exit.
struct Aligned {
  explicit Aligned(size_t n) : p(static_cast<uint8_t*>(aligned_alloc(64, (n + 63) / 64 * 64))) {}
  ~Aligned() { free(p); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  uint8_t* p;
};

// The pin's pool and the client's buffers: four each, as the engine's preview pool.
constexpr int kBuffers = 4;

// What the board's models stream through per frame between the VFE's write of a frame
// and the pin's read of it (the sensor's and the VFE's full-size planes), in bytes.
constexpr size_t kModelsWorkingSet = size_t(16) << 20;

// Runs each of `works` `runs` times, in turn, each run on source frame i % kBuffers that
// a helper thread on another core has just written; the median of each one's runs, on
// this thread's CPU clock.
inline std::vector<double> FreshNs(const std::vector<std::unique_ptr<Aligned>>& sources, size_t frame, int runs,
                                   const std::vector<std::function<void(int)>>& works) {
  std::mutex lock;
  std::condition_variable changed;
  int asked = -1, written = -1;
  bool done = false;
  const int here = sched_getcpu();
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  std::vector<uint8_t> stream(kModelsWorkingSet, 1);
  std::thread writer([&] {
    if (here >= 0 && cpus > 1) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET((here + 1) % cpus, &set);
      pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    for (;;) {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return done || asked != written; });
      if (done) return;
      const int i = asked;
      hold.unlock();
      uint8_t* p = sources[i % kBuffers]->p;
      for (size_t b = 0; b < frame; ++b) p[b] = uint8_t(b * 7 + (b >> 9) + i);
      // Then through the models' working set, which pushes the frame out of the near caches.
      for (size_t b = 0; b < stream.size(); b += 64) stream[b] = uint8_t(stream[b] + 1);
      hold.lock();
      written = i;
      changed.notify_all();
    }
  });
  std::vector<std::vector<double>> times(works.size());
  for (int i = 0; i < runs * int(works.size()); ++i) {
    {
      std::unique_lock<std::mutex> hold(lock);
      asked = i;
      changed.notify_all();
      changed.wait(hold, [&] { return written == i; });
    }
    const size_t which = size_t(i) % works.size();
    const double t0 = ThreadCpuNs();
    works[which](i);
    times[which].push_back(ThreadCpuNs() - t0);
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  changed.notify_all();
  writer.join();
  std::vector<double> medians;
  for (const auto& t : times) medians.push_back(Median(t));
  return medians;
}

}  // namespace freshframe
