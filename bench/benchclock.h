// What the benches time with: the calling thread's CPU clock, a line of a /proc file
// (a thread's name, its schedstat), and the median of a run's figures.
#pragma once

#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

// The first line of a file, without its line end and trailing blanks; "" when unreadable.
inline std::string BenchReadLine(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return "";
  char buf[256] = {};
  if (!fgets(buf, sizeof buf, f)) buf[0] = 0;
  fclose(f);
  std::string s = buf;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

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
