// yv12convert: the pin's NV21-to-YV12 conversion beside one memcpy of the same
// frame (a program, not a test).
//
// A client whose buffers are plain memory gets every preview frame converted by
// the pin's capture thread; zero-copy clients get the frame itself. The conversion
// runs the pin's own code (luma copied, each chroma row read into the 4000-byte
// line buffer with the kernel's safe copy, then split into the V and U planes), so
// its cost is compared with the least any copy path could cost: memcpy of the
// frame's bytes from the same source to the same destination. Aim: the conversion
// moves frames at >= 80 % of memcpy's bandwidth.
//
// Each run takes the next of four source frames into the next of four targets,
// as the pin's pool and the client's buffers turn over (a frame is not in this
// core's cache when it arrives). Both sides are timed on this thread's CPU clock
// (the machine is shared: wall time would count other programs), in batches; the
// best batch of each counts, batches alternate so that all see the same
// conditions. The
// breakdown shows where the conversion's time goes: the luma copy, the safe copies
// of the chroma rows, the split.
//
// Two rows more show the frame as the pin meets it. In place: a zero-copy client
// that asked for YV12 gets the chroma rearranged within its own buffer, which the
// VFE wrote. Fresh: the VFE wrote the frame from another core just before the pin
// takes it, and the board's models have streamed through memory since, so it is
// not in the pin's caches; a helper thread on another core writes each source
// frame, then streams through as much memory, before the frame is converted (or
// copied, for the reference); each run is timed alone, the three kinds in turn.
//
//   yv12convert [WxH ...]   (default 320x240 640x480 1280x960 2592x1944)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "benchargs.h"
#include "freshframe.h"
#include "nv21toyv12.h"
#include "wince.h"

namespace {

// The destination filled by plain copies: what the phone's safe copy costs, a copy
// inside an exception frame.
BOOL PlainCopy(LPVOID destination, LPCVOID source, DWORD length) {
  memcpy(destination, source, length);
  return TRUE;
}

using freshframe::Aligned;
using freshframe::FreshNs;
using freshframe::kBuffers;

// Best time of one run of `work` in ns: batches of `reps` runs, alternating
// with the other candidates' batches by the caller.
struct Timer {
  std::function<void()> work;
  int reps = 1;
  double best = 1e300;
  void Batch() {
    const double t0 = ThreadCpuNs();
    for (int i = 0; i < reps; ++i) work();
    best = std::min(best, (ThreadCpuNs() - t0) / reps);
  }
};

// Enough runs for a batch of about 20 ms.
int RepsFor(const std::function<void()>& work) {
  const double t0 = ThreadCpuNs();
  work();
  const double one = std::max(1000.0, ThreadCpuNs() - t0);
  return std::max(1, int(20e6 / one));
}

bool Bench(uint32_t w, uint32_t h) {
  const size_t luma = size_t(w) * h, frame = luma + luma / 2;
  // Each frame comes in another pool buffer and goes to another client buffer.
  std::vector<std::unique_ptr<Aligned>> sources, targets;
  for (int i = 0; i < kBuffers; ++i) {
    sources.push_back(std::make_unique<Aligned>(frame));
    targets.push_back(std::make_unique<Aligned>(frame));
    for (size_t b = 0; b < frame; ++b) sources.back()->p[b] = uint8_t(b * 7 + (b >> 9) + i);
  }
  int next = 0;
  const uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  auto rotate = [&] {
    src = sources[next]->p;
    dst = targets[next]->p;
    next = (next + 1) % kBuffers;
  };
  Aligned check(frame);
  Aligned line(kNv21LineBufferBytes);
  const Aligned& source = *sources[0];

  // The conversion's result first: the V plane holds the even chroma bytes, U the odd.
  if (ConvertNv21ToYv12(source.p, check.p, w, h, line.p, kNv21LineBufferBytes) != Nv21ToYv12Status::kOk) {
    fprintf(stderr, "yv12convert: %ux%u: the conversion failed\n", w, h);
    return false;
  }
  if (memcmp(check.p, source.p, luma) != 0) {
    fprintf(stderr, "yv12convert: %ux%u: the luma plane differs\n", w, h);
    return false;
  }
  const size_t quarter = size_t(w / 2) * (h / 2);
  for (size_t i = 0; i < quarter; ++i) {
    const size_t row = i / (w / 2), pair = i % (w / 2);
    const uint8_t* vu = source.p + luma + row * w + 2 * pair;
    if (check.p[luma + i] != vu[0] || check.p[luma + luma / 4 + i] != vu[1]) {
      fprintf(stderr, "yv12convert: %ux%u: wrong YV12 at chroma sample %zu\n", w, h, i);
      return false;
    }
  }

  // The in-place conversion's result too: the same planes within the frame.
  Aligned inPlace(frame);
  std::vector<uint8_t> scratch(Nv21InPlaceScratchBytes(w, h, kNv21LineBufferBytes));
  std::memcpy(inPlace.p, source.p, frame);
  if (ConvertNv21ToYv12InPlace(inPlace.p, w, h, scratch.data(), line.p, kNv21LineBufferBytes) !=
          Nv21ToYv12Status::kOk ||
      memcmp(inPlace.p, check.p, frame) != 0) {
    fprintf(stderr, "yv12convert: %ux%u: the conversion in place differs\n", w, h);
    return false;
  }

  std::vector<Timer> timers(8);
  Timer& copy = timers[0];
  Timer& convert = timers[1];
  Timer& own = timers[2];
  Timer& lumaCopy = timers[3];
  Timer& safeRows = timers[4];
  Timer& split = timers[5];
  Timer& inPlaceRun = timers[6];
  Timer& inPlaceOwn = timers[7];
  copy.work = [&] {
    rotate();
    memcpy(dst, src, frame);
  };
  convert.work = [&] {
    rotate();
    ConvertNv21ToYv12(src, dst, w, h, line.p, kNv21LineBufferBytes);
  };
  own.work = [&] {
    rotate();
    ConvertNv21ToYv12(src, dst, w, h, line.p, kNv21LineBufferBytes, &PlainCopy);
  };
  lumaCopy.work = [&] {
    rotate();
    memcpy(dst, src, luma);
  };
  safeRows.work = [&] {
    rotate();
    for (uint32_t row = 0; row < h / 2; ++row) CeSafeCopyMemory(line.p, src + luma + size_t(row) * w, w);
  };
  split.work = [&] {
    rotate();
    for (uint32_t row = 0; row < h / 2; ++row)
      SplitVuRow(src + luma + size_t(row) * w, dst + luma + size_t(row) * (w / 2),
                 dst + luma + luma / 4 + size_t(row) * (w / 2), w / 2);
  };
  // In place, each run rearranges the frame it finds (NV21 or YV12 alike: the work
  // is the same), in the next of the pool's buffers.
  inPlaceRun.work = [&] {
    rotate();
    ConvertNv21ToYv12InPlace(dst, w, h, scratch.data(), line.p, kNv21LineBufferBytes);
  };
  inPlaceOwn.work = [&] {
    rotate();
    ConvertNv21ToYv12InPlace(dst, w, h, scratch.data(), line.p, kNv21LineBufferBytes, &PlainCopy);
  };
  for (Timer& t : timers) t.reps = RepsFor(t.work);
  for (int round = 0; round < 15; ++round)
    for (Timer& t : timers) t.Batch();

  // Bytes per nanosecond are GB/s.
  auto gbs = [&](const Timer& t) { return double(frame) / t.best; };
  const double asRun = copy.best / convert.best, ownShare = copy.best / own.best;
  printf("  %ux%u (%zu bytes): memcpy %.1f us (%.1f GB/s)\n", w, h, frame, copy.best / 1e3, gbs(copy));
  printf("    conversion, its own work:        %8.1f us (%5.1f GB/s) = %5.1f %% of memcpy, aim >= 80 %%: %s\n",
         own.best / 1e3, gbs(own), ownShare * 100.0, ownShare >= 0.8 ? "met" : "MISSED");
  printf("    conversion as the pin runs it:   %8.1f us (%5.1f GB/s) = %5.1f %% of memcpy, aim >= 80 %%: %s\n",
         convert.best / 1e3, gbs(convert), asRun * 100.0, asRun >= 0.8 ? "met" : "MISSED");
  printf(
      "    where it goes: luma memcpy %.1f us; %u chroma rows split %.1f us; the same rows through the safe copy "
      "%.1f us (%.2f us a row)\n",
      lumaCopy.best / 1e3, h / 2, split.best / 1e3, safeRows.best / 1e3, safeRows.best / 1e3 / (h / 2));
  printf(
      "    in place (a zero-copy YV12 client): %.1f us as the pin runs it, %.1f us its own work (%.0f %% of the "
      "frame's memcpy)\n",
      inPlaceRun.best / 1e3, inPlaceOwn.best / 1e3, 100.0 * inPlaceRun.best / copy.best);
  // Fresh frames: fewer runs for the large sizes, each is a frame written anew.
  const int runs = frame > 4000000 ? 40 : 200;
  auto target = [&](int i) { return targets[i % kBuffers]->p; };
  const std::vector<double> fresh = FreshNs(
      sources, frame, runs,
      {[&](int i) {
         memcpy(target(i), sources[i % kBuffers]->p, frame);
         asm volatile("" : : "r"(target(i)) : "memory");
       },
       [&](int i) { ConvertNv21ToYv12(sources[i % kBuffers]->p, target(i), w, h, line.p, kNv21LineBufferBytes); },
       [&](int i) {
         ConvertNv21ToYv12InPlace(sources[i % kBuffers]->p, w, h, scratch.data(), line.p, kNv21LineBufferBytes);
       }});
  const double freshCopy = fresh[0], freshConvert = fresh[1], freshInPlace = fresh[2];
  printf(
      "    fresh from another core (median of %d): memcpy %.1f us; conversion as the pin runs it %.1f us = %.0f %% of "
      "that memcpy's bandwidth; in place %.1f us\n",
      runs, freshCopy / 1e3, freshConvert / 1e3, 100.0 * freshCopy / freshConvert, freshInPlace / 1e3);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  BenchDebugOption(&argc, argv);
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  const std::string usage =
      "usage: yv12convert [WxH ...]   (even sizes, width at most " + std::to_string(kNv21LineBufferBytes) + ")\n";
  for (int i = 1; i < argc; ++i) {
    uint32_t w = 0, h = 0;
    if (BenchAsksHelp(argv[i])) return BenchHelp(usage.c_str());
    if (argv[i][0] == '-') return BenchUsage("yv12convert", std::string("unknown option ") + argv[i], usage.c_str());
    if (sscanf(argv[i], "%ux%u", &w, &h) != 2 || !w || !h || (w & 1) || (h & 1) || w > kNv21LineBufferBytes)
      return BenchUsage("yv12convert", std::string("not a size it takes: ") + argv[i], usage.c_str());
    sizes.emplace_back(w, h);
  }
  if (sizes.empty()) sizes = {{320, 240}, {640, 480}, {1280, 960}, {2592, 1944}};
  printf(
      "yv12convert: the pin's NV21-to-YV12 conversion beside memcpy of the frame (thread CPU time, best of 15 "
      "batches)\n  aim: the conversion at >= 80 %% of memcpy's bandwidth\n");
  for (auto [w, h] : sizes)
    if (!Bench(w, h)) return 1;
  return 0;
}
