// The camera used the way a phone uses it all day: open CAM1:, preview a few frames,
// take a JPEG still, stop, give the buffers back, close; again and again. Each round
// must leave nothing behind (the framework's tagged heap, contiguous memory, host
// objects and threads back where they were), every buffer must come home, and the
// camera must open again. The rounds use the smallest preview and still the pins
// offer, and every tenth still is full size, so that a round stays cheap under the
// sanitizers while the big buffers are soaked too. OSTREL_SOAK_CYCLES sets the
// number of rounds (the "long" run sets 1000).
//
// The memory must stay flat too: a phone's camera application opens the camera
// thousands of times a day in one process, and memory kept in a list or record that
// only grows leaks nothing LeakSanitizer could see. After each round past the warm-up
// the heap in use and the process's resident memory are taken; the slope of each must
// stay under what would add a megabyte over 500 rounds. The heap finds what the system
// keeps; resident memory also finds what the allocator keeps and never gives back
// (fragmented arenas, frame-sized blocks that stop being mapped on their own).
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ostrelboardfixture.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;
using ostrel_board::BufferLedger;
using ostrel_board::kWait;
using ostrel_board::QuietOstrelBoardTest;
using ostrel_board::Resources;

constexpr int kDefaultCycles = 100;
constexpr int kPreviewFrames = 3;
constexpr int kFullStillEvery = 10;
// The first rounds fill what stays for the process (frame memory of every size, the
// board's bounded records): the heap is measured after them. Resident memory also
// holds the allocator's arenas of the camera's threads, which take longer to settle:
// a plain round's levels off within some 80 rounds; a maker-style round, with its
// eight stills and focus run, sooner.
constexpr int kHeapWarmUpRounds = 40;
constexpr int kResidentWarmUpRounds = 100;
constexpr int kMakerResidentWarmUpRounds = 40;
constexpr double kMaxSlopeBytes = 1024.0 * 1024 / 500;

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ASAN 1
#endif
#endif
#ifdef SOAK_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
size_t HeapInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}
#endif

// Resident bytes as the system sees them (nothing trimmed first: the process is
// measured as it runs).
double ResidentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// Least-squares slope of samples taken once a round.
double Slope(const std::vector<double>& y) {
  const double n = double(y.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < y.size(); ++i)
    sx += double(i), sy += y[i], sxx += double(i) * double(i), sxy += double(i) * y[i];
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// The heap and resident memory after each round past their warm-ups; at the end
// their slopes are printed and each must stay under what adds a megabyte over 500
// rounds.
class MemoryTrend {
 public:
  explicit MemoryTrend(const char* what, int residentWarmUp = kResidentWarmUpRounds)
      : what_(what), residentWarmUp_(residentWarmUp) {}
  void AfterRound(int round) {
    if (round >= kHeapWarmUpRounds) heap_.push_back(double(HeapInUse()));
    if (round >= residentWarmUp_) resident_.push_back(ResidentBytes());
  }
  void Check(int rounds) const {
    // A round's own swing (a still's buffers, a thread's stack, a board record
    // filling) moves a slope over a few dozen rounds by more than the limit: the
    // suite's short run prints the slopes, the long run judges them.
    const bool judged = heap_.size() >= kJudgedSamples;
    if (heap_.size() >= kFewestSamples) {
      const double heap = Slope(heap_);
      std::printf("%s, rounds %d..%d: heap in use %.0f kB -> %.0f kB, slope %.2f kB a round\n", what_,
                  kHeapWarmUpRounds, rounds, heap_.front() / 1024, heap_.back() / 1024, heap / 1024);
      if (judged) {
        EXPECT_LT(heap, kMaxSlopeBytes) << what_ << ": the heap grows with every round";
      }
    }
    if (resident_.size() >= kFewestSamples) {
      // Resident memory swings by some hundred kB within a round's work (a still's
      // buffers, a thread's stack): the rise is taken between the means of the
      // first and the last ten rounds, which a swing moves little, and the slope
      // is printed beside it.
      const size_t n = resident_.size(), k = 10;
      double first = 0, last = 0;
      for (size_t i = 0; i < k; ++i) first += resident_[i] / k, last += resident_[n - k + i] / k;
      const double rise = (last - first) / double(n - k);
      std::printf("%s, rounds %d..%d: resident %.0f kB -> %.0f kB, %.2f kB a round (slope %.2f)\n", what_,
                  residentWarmUp_, rounds, first / 1024, last / 1024, rise / 1024, Slope(resident_) / 1024);
#ifndef SOAK_ASAN
      // The sanitizer's allocator keeps freed blocks in quarantine: resident memory
      // says nothing there.
      if (judged) {
        EXPECT_LT(rise, kMaxSlopeBytes) << what_ << ": resident memory grows with every round";
      }
#endif
    }
  }

 private:
  static constexpr size_t kFewestSamples = 20;
  static constexpr size_t kJudgedSamples = 200;
  const char* what_;
  int residentWarmUp_;
  std::vector<double> heap_, resident_;
};

int Cycles() {
  const char* text = std::getenv("OSTREL_SOAK_CYCLES");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : kDefaultCycles;
}

// A round prints thousands of driver and engine lines: the quiet fixture keeps the
// log readable.
class SoakTest : public QuietOstrelBoardTest {
 protected:
  // The sizes the rounds use: the smallest preview, the smallest and largest stills.
  void PickSizes() {
    camclient::Camera camera;
    ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
    std::vector<CS_DATARANGE_VIDEO> ranges;
    ASSERT_EQ(camera.PinDataRanges(CS_PIN_PREVIEW, &ranges), ERROR_SUCCESS);
    const CS_DATARANGE_VIDEO* preview = ostrel_board::SmallestRange(ranges, 0);
    ASSERT_NE(preview, nullptr);
    previewW_ = uint32_t(preview->VideoInfoHeader.bmiHeader.biWidth);
    previewH_ = uint32_t(std::abs(preview->VideoInfoHeader.bmiHeader.biHeight));
    previewFourcc_ = camclient::RangeFourcc(*preview);
    ASSERT_EQ(camera.PinDataRanges(CS_PIN_STILL, &ranges), ERROR_SUCCESS);
    const CS_DATARANGE_VIDEO* still = ostrel_board::SmallestRange(ranges, CAMERA_FOURCC_IJPG);
    ASSERT_NE(still, nullptr);
    stillW_[0] = uint32_t(still->VideoInfoHeader.bmiHeader.biWidth);
    stillH_[0] = uint32_t(std::abs(still->VideoInfoHeader.bmiHeader.biHeight));
    still = camclient::FindRange(ranges, 0, 0, CAMERA_FOURCC_IJPG, true);
    ASSERT_NE(still, nullptr);
    stillW_[1] = uint32_t(still->VideoInfoHeader.bmiHeader.biWidth);
    stillH_[1] = uint32_t(std::abs(still->VideoInfoHeader.bmiHeader.biHeight));
    ASSERT_EQ(camera.Close(), ERROR_SUCCESS);
  }

  // One round, with the full-size still or the smallest; `round` names it in every failure.
  void Round(int round, bool fullStill) {
    SCOPED_TRACE("round " + std::to_string(round) + (fullStill ? " (full-size still)" : ""));
    const uint32_t stillW = stillW_[fullStill], stillH = stillH_[fullStill];
    camclient::Camera camera;
    ASSERT_EQ(camera.Open(), ERROR_SUCCESS) << "the camera does not open again";
    {
      Pin preview;
      ASSERT_NO_FATAL_FAILURE(
          Start(camera, preview, CS_PIN_PREVIEW, previewW_, previewH_, previewFourcc_, BufferMemory::Contiguous));
      BufferLedger ledger(preview);
      ledger.AllQueued();
      for (int i = 0; i < kPreviewFrames; ++i) {
        CS_STREAM_DESCRIPTOR* d = nullptr;
        ASSERT_EQ(ledger.Next(&d, kWait), ERROR_SUCCESS) << "preview frame " << i;
        EXPECT_EQ(d->CsStreamHeader.DataUsed, previewW_ * previewH_ * 3 / 2) << "preview frame " << i;
        ASSERT_EQ(ledger.Give(d), ERROR_SUCCESS);
      }
      ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
      ledger.CollectAfterStop();
      EXPECT_EQ(ledger.WithDriver(), 0u) << "preview buffers kept by the driver after STOP";
      EXPECT_EQ(ledger.Strangers(), 0u);
      ASSERT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
    }
    {
      Pin still;
      ASSERT_NO_FATAL_FAILURE(
          Start(camera, still, CS_PIN_STILL, stillW, stillH, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous));
      BufferLedger ledger(still);
      ledger.AllQueued();
      ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
      CS_STREAM_DESCRIPTOR* d = nullptr;
      ASSERT_EQ(ledger.Next(&d, kWait), ERROR_SUCCESS) << "no still";
      // A whole JPEG: EXIF block with its thumbnail, the frame of the size asked for.
      CheckJpeg(Pin::Data(*d), d->CsStreamHeader.DataUsed, "", stillW, stillH);
      ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
      // Every buffer the driver still held comes back empty.
      EXPECT_EQ(ledger.CollectAfterStop(), still.BufferCount() - 1);
      EXPECT_EQ(ledger.WithDriver(), 0u) << "still buffers kept by the driver after STOP";
      EXPECT_EQ(ledger.Strangers(), 0u);
      ASSERT_EQ(still.DeallocateBuffers(), ERROR_SUCCESS);
    }
    ASSERT_EQ(camera.Close(), ERROR_SUCCESS);
  }

  uint32_t previewW_ = 0, previewH_ = 0, previewFourcc_ = 0, stillW_[2] = {}, stillH_[2] = {};
};

TEST_F(SoakTest, OpenStreamStillCloseRoundsLeaveNothingBehind) {
  const DWORD threadsBefore = CeSimLiveThreadCount();
  ASSERT_NO_FATAL_FAILURE(PickSizes());
  // The first rounds map the modules and fill what stays for the process.
  ASSERT_NO_FATAL_FAILURE(Round(0, false));
  ASSERT_NO_FATAL_FAILURE(Round(0, true));
  const Resources base = Resources::AfterWarmUp(threadsBefore);
  const int cycles = Cycles();
  const auto t0 = std::chrono::steady_clock::now();
  MemoryTrend memory("open, stream, still, close");
  for (int round = 1; round <= cycles; ++round) {
    ASSERT_NO_FATAL_FAILURE(Round(round, round % kFullStillEvery == 0));
    if (HasFailure()) break;
    const Resources now = Resources::Settled(base);
    ASSERT_TRUE(now == base) << "round " << round << " left behind: " << now.Versus(base);
    memory.AfterRound(round);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%d rounds of %ux%u preview and a %ux%u JPEG still (%ux%u every %dth) in %.1f s\n", cycles, previewW_,
              previewH_, stillW_[0], stillH_[0], stillW_[1], stillH_[1], kFullStillEvery, seconds);
  memory.Check(cycles);
}

// A camera application's session as a phone maker's uses it: zoom, the EXIF maker's
// name, a touch focus and a burst of eight stills while the preview runs. A round
// takes seconds (the focus runs over the preview's frames): the suite's short run
// takes a tenth of the rounds, the long run half, enough for its slopes to be judged.
TEST_F(SoakTest, MakerStyleRoundsKeepTheHeapFlat) {
  ASSERT_NO_FATAL_FAILURE(PickSizes());
  const int cycles = Cycles() >= 1000 ? Cycles() / 2 : Cycles() / 10;
  MemoryTrend memory("maker-style rounds", kMakerResidentWarmUpRounds);
  for (int round = 0; round <= cycles; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    camclient::Camera camera;
    ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
    Pin preview, still;
    ASSERT_NO_FATAL_FAILURE(
        Start(camera, preview, CS_PIN_PREVIEW, previewW_, previewH_, previewFourcc_, BufferMemory::Contiguous));
    ASSERT_NO_FATAL_FAILURE(
        Start(camera, still, CS_PIN_STILL, stillW_[0], stillH_[0], CAMERA_FOURCC_IJPG, BufferMemory::Contiguous));
    ASSERT_EQ(camera.SetValue(PROPSETID_VIDCAP_CAMERACONTROL, CSPROPERTY_CAMERACONTROL_ZOOM_MAGNIFICATION,
                              100 + 25 * (round % 12), 2),
              ERROR_SUCCESS);
    static const char kMake[] = "Soak maker";
    PropertyItem item{0x010F, sizeof kMake, 2, 0, reinterpret_cast<uintptr_t>(kMake)};
    ASSERT_EQ(still.Property(VANTOR_PROPSETID_EXIF, 0, CSPROPERTY_TYPE_SET, &item, sizeof item), ERROR_SUCCESS);
    ASSERT_EQ(camera.SetValue(PROPSETID_VIDCAP_CAMERACONTROL, CSPROPERTY_CAMERACONTROL_FOCUS_CONTROL, 1),
              ERROR_SUCCESS);
    // The preview runs until the focus is idle again.
    int32_t focus = 1;
    for (int i = 0; i < 200 && focus != 0; ++i) {
      CS_STREAM_DESCRIPTOR* d = nullptr;
      ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS) << "preview frame " << i;
      ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
      ASSERT_EQ(camera.GetValue(PROPSETID_VIDCAP_CAMERACONTROL, CSPROPERTY_CAMERACONTROL_FOCUS_CONTROL, &focus),
                ERROR_SUCCESS);
    }
    ASSERT_EQ(focus, 0) << "the focus does not end";
    for (int shot = 0; shot < 8; ++shot) {
      ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS) << "still " << shot;
      CS_STREAM_DESCRIPTOR* d = nullptr;
      ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS) << "still " << shot;
      CheckJpeg(Pin::Data(*d), d->CsStreamHeader.DataUsed, kMake, stillW_[0], stillH_[0]);
      ASSERT_EQ(still.Enqueue(d), ERROR_SUCCESS);
    }
    for (Pin* pin : {&still, &preview}) {
      ASSERT_EQ(pin->SetState(CSSTATE_STOP), ERROR_SUCCESS);
      ASSERT_EQ(pin->DeallocateBuffers(), ERROR_SUCCESS);
    }
    ASSERT_EQ(camera.Close(), ERROR_SUCCESS);
    memory.AfterRound(round);
  }
  memory.Check(cycles);
}

// The power manager's D4 and D0 while the preview streams, and a still after each.
TEST_F(SoakTest, PowerCyclesWithAStillKeepTheHeapFlat) {
  ASSERT_NO_FATAL_FAILURE(PickSizes());
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  Pin preview, still;
  ASSERT_NO_FATAL_FAILURE(
      Start(camera, preview, CS_PIN_PREVIEW, previewW_, previewH_, previewFourcc_, BufferMemory::Contiguous));
  ASSERT_NO_FATAL_FAILURE(
      Start(camera, still, CS_PIN_STILL, stillW_[0], stillH_[0], CAMERA_FOURCC_IJPG, BufferMemory::Contiguous));
  auto power = [](DWORD state) {
    DWORD bytes = 0;
    return DevMgrPowerIoControl(u"CPM1:", IOCTL_POWER_SET, nullptr, 0, &state, sizeof state, &bytes);
  };
  const int cycles = Cycles();
  MemoryTrend memory("D4/D0 with a still");
  for (int round = 0; round <= cycles; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(power(4));
    ASSERT_TRUE(power(0));
    // Frames made before D4 may come first: a frame after D0 is one taken now.
    CS_STREAM_DESCRIPTOR* d = nullptr;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS) << "no preview after D0";
      ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
    }
    ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
    ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS) << "no still";
    ASSERT_GT(d->CsStreamHeader.DataUsed, 1000u);
    ASSERT_EQ(still.Enqueue(d), ERROR_SUCCESS);
    memory.AfterRound(round);
  }
  memory.Check(cycles);
  for (Pin* pin : {&still, &preview}) {
    EXPECT_EQ(pin->SetState(CSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(pin->DeallocateBuffers(), ERROR_SUCCESS);
  }
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
}

}  // namespace
