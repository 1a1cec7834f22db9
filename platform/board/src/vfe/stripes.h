// Worker threads that share a frame's work with the model's engine thread: a
// frame's row stages run as stripes of rows, its statistics beside them. The
// result does not depend on how many stripes there are.
#ifndef VFE_STRIPES_H
#define VFE_STRIPES_H

#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace board::vfe {

// Threads a frame's work runs on, the engine thread's included (1: it alone):
// the number set, else the machine's default, fewer for a small frame.
uint32_t ThreadCount();
// The most threads a frame runs on (the number set, else the machine's default).
uint32_t MostThreads();
// 0 restores the machine's default.
void SetThreadCount(uint32_t count);
// Threads a frame of `samples` read-out samples runs on.
uint32_t ThreadsFor(uint64_t samples);
// The frame about to run has `samples` read-out samples (ThreadCount() follows);
// 0 when no frame runs.
void SetFrameSamples(uint64_t samples);
// Stripes a frame's row stages are split into: a few per thread, so that a
// thread the machine holds back does not hold the frame.
uint32_t StripeCount();

// Runs task(0) .. task(count - 1) on the workers and the calling thread and
// returns when all have ended; adds the workers' CPU time to *workerCpuNs.
// While another caller's tasks run, these run on the calling thread alone.
void RunTasks(uint32_t count, const std::function<void(uint32_t)>& task, uint64_t* workerCpuNs);

// Row range of stripe i of n over `rows`, boundaries on multiples of `align`.
struct RowRange {
  uint32_t first, end;
};
RowRange StripeRows(uint32_t i, uint32_t n, uint32_t rows, uint32_t align);

// A stage that writes its result over its own input, in stripes: a stripe's
// rows [first, end) and a copy of the input rows up to `reach` beyond them on
// each side, which it reads but the stripes beside it write over. Taken for
// every stripe before any runs.
template <typename T>
class StripeInput {
 public:
  StripeInput(const T* plane, size_t stride, uint32_t width, uint32_t height, RowRange own, uint32_t reach)
      : plane_(plane), stride_(stride), width_(width) {
    first_ = std::min(own.first, height);
    end_ = std::min(own.end, height);
    before_ = first_ >= reach ? first_ - reach : 0;
    const uint32_t after = std::min(height, end_ + reach);
    copy_.resize(size_t(first_ - before_ + after - end_) * width);
    T* to = copy_.data();
    for (uint32_t y = before_; y < after; ++y) {
      if (y == first_) y = end_;
      if (y >= after) break;
      std::memcpy(to, plane + size_t(y) * stride, sizeof(T) * width);
      to += width;
    }
  }
  uint32_t first() const { return first_; }
  uint32_t end() const { return end_; }
  // Input row y (within `reach` of the stripe): the plane's own row, or its copy.
  const T* Row(uint32_t y) const {
    if (y >= first_ && y < end_) return plane_ + size_t(y) * stride_;
    const size_t at = y < first_ ? y - before_ : (first_ - before_) + (y - end_);
    return copy_.data() + at * width_;
  }

 private:
  const T* plane_;
  size_t stride_;
  uint32_t width_, first_ = 0, end_ = 0, before_ = 0;
  std::vector<T> copy_;
};

}  // namespace board::vfe

#endif  // VFE_STRIPES_H
