#include "runtimetuningfixed.h"

#include <cmath>
#include <cstring>

#include "cfixedpoint.h"

// Elements may sit at any address in the owner's memory: work on a copy.
PvlResult RuntimeTuningFixedToDouble(const void* p, double* out) {
  CFixedPoint v;
  std::memcpy(static_cast<void*>(&v), p, sizeof v);
  return v.GetDouble(out);
}

bool RuntimeTuningFixedAssign(void* p, double d) {
  CFixedPoint v;
  std::memcpy(static_cast<void*>(&v), p, sizeof v);
  if (v.GetQ() > CFixedPoint::kMaxQ || !(std::fabs(std::ldexp(d, int(v.GetQ()))) < 2147483647.0)) return false;
  v = d;
  std::memcpy(p, static_cast<const void*>(&v), sizeof v);
  return true;
}
