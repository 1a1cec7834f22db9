// What the benches time with: the calling thread's CPU clock, and the median of a run's
// figures.
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

inline double ThreadCpuNs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// The upper median; 0 for no figures.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}
