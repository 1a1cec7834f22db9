// A video pin that stops or pauses while another pin keeps the camera streaming.
// The VFE runs on for the other pin, so the idle pin's output must let go of its
// buffers: once a stop has given them back they are the client's memory again and
// nothing may write into them; and when the pin runs again, no frame made while it
// was idle may reach its client, whatever was on its way when it stopped.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelboardfixture.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;
using ostrel_board::kWait;

constexpr uint32_t kWidth = 320, kHeight = 240;

// Waits until the other pin's client has taken `frames` more frames.
void LetFramesPass(const ostrel_board::Drain& client, uint32_t frames) {
  const uint32_t until = client.Frames() + frames;
  for (DWORD waited = 0; client.Frames() < until && waited < kWait; waited += 5) Sleep(5);
  ASSERT_GE(client.Frames(), until) << "the other stream stalled";
}

// ---- Buffers given back by a stop --------------------------------------------------

enum class Idle { Stop, PauseThenStop, Close };

struct GivenBack {
  const char* name;
  uint32_t pin;    // the pin that stops
  uint32_t other;  // the pin that streams on
  Idle idle;
};
void PrintTo(const GivenBack& c, std::ostream* os) { *os << c.name; }

uint8_t Pattern(size_t i) { return uint8_t(i * 29 + 7); }

class StoppedPinBuffers : public ostrel_board::QuietOstrelBoardTest, public ::testing::WithParamInterface<GivenBack> {};

TEST_P(StoppedPinBuffers, AreNotWrittenOnceTheClientHasThemBack) {
  const GivenBack& c = GetParam();
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  Pin other, pin;
  ASSERT_NO_FATAL_FAILURE(Start(camera, other, c.other, 160, 120, 0, BufferMemory::Contiguous));
  auto otherClient = std::make_unique<ostrel_board::Drain>(other);
  ASSERT_NO_FATAL_FAILURE(Start(camera, pin, c.pin, kWidth, kHeight, 0, BufferMemory::Contiguous));
  CS_STREAM_DESCRIPTOR* d = nullptr;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
  }
  // The client's memory, kept by the client after the driver lets go of it.
  struct Memory {
    uint8_t* p;
    size_t size;
  };
  std::vector<Memory> memory;
  for (size_t i = 0; i < pin.BufferCount(); ++i) {
    const CSSTREAM_HEADER& h = pin.Descriptor(i)->CsStreamHeader;
    memory.push_back({reinterpret_cast<uint8_t*>(uintptr_t(h.Data)), h.FrameExtent});
  }
  if (c.idle == Idle::Close) {
    ASSERT_EQ(pin.Close(), ERROR_SUCCESS);
  } else {
    if (c.idle == Idle::PauseThenStop) {
      ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
      ASSERT_NO_FATAL_FAILURE(LetFramesPass(*otherClient, 3));
    }
    ASSERT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    while (pin.NextBuffer(&d, 0) == ERROR_SUCCESS) {
    }
    // Given back to the driver's pool for good; the memory stays the client's.
    for (size_t i = 0; i < pin.BufferCount(); ++i)
      ASSERT_EQ(pin.BufferCommand(CS_DEALLOCATE, pin.Descriptor(i)), ERROR_SUCCESS) << "buffer " << i;
  }
  for (const Memory& m : memory)
    for (size_t i = 0; i < m.size; ++i) m.p[i] = Pattern(i);

  ASSERT_NO_FATAL_FAILURE(LetFramesPass(*otherClient, 8));
  for (size_t b = 0; b < memory.size(); ++b) {
    size_t changed = 0;
    for (size_t i = 0; i < memory[b].size; ++i) changed += memory[b].p[i] != Pattern(i);
    EXPECT_EQ(changed, 0u) << "bytes of buffer " << b << " written after the client had it back";
  }
  // The buffers were given back above: only the memory is freed here.
  pin.DeallocateBuffers();
  otherClient.reset();
  StopAndFree(other);
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
}

// clang-format off
const GivenBack kGivenBack[] = {
  // name                              pin             other           idle
  {"PreviewStopsWhileCapture",         CS_PIN_PREVIEW, CS_PIN_CAPTURE, Idle::Stop},
  {"PreviewPausedThenStoppedWhileCapture", CS_PIN_PREVIEW, CS_PIN_CAPTURE, Idle::PauseThenStop},
  {"PreviewClosedWhileCapture",        CS_PIN_PREVIEW, CS_PIN_CAPTURE, Idle::Close},
  {"CaptureStopsWhilePreview",         CS_PIN_CAPTURE, CS_PIN_PREVIEW, Idle::Stop},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Board, StoppedPinBuffers, ::testing::ValuesIn(kGivenBack),
                         [](const ::testing::TestParamInfo<GivenBack>& info) { return std::string(info.param.name); });

// ---- Frames after the next RUN -----------------------------------------------------

struct RunAgain {
  const char* name;
  BufferMemory memory;
  bool stopFirst;     // STOP and PAUSE before RUN, instead of PAUSE alone
  bool otherStreams;  // the capture pin keeps the VFE running meanwhile
};
void PrintTo(const RunAgain& c, std::ostream* os) { *os << c.name; }

// Every preview frame the VFE writes, known by its luma plane (the sensor's noise
// makes each frame its own), with whether it was written once RUN was asked for.
class WrittenFrames {
 public:
  WrittenFrames() {
    BoardVfeSetTap([this](const BoardVfeTappedFrame& f) {
      if (f.raw || f.width != kWidth || f.height != kHeight) return;
      std::lock_guard<std::mutex> hold(lock_);
      afterRun_[Key(f.y.data())] = running_;
    });
  }
  ~WrittenFrames() { BoardVfeSetTap(nullptr); }
  void RunAsked() {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = true;
  }
  // 1 written after RUN was asked for, 0 before, -1 never seen.
  int AfterRun(const uint8_t* luma) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = afterRun_.find(Key(luma));
    return it == afterRun_.end() ? -1 : it->second;
  }

 private:
  static size_t Key(const uint8_t* luma) {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(luma), kWidth * kHeight));
  }
  std::mutex lock_;
  bool running_ = false;
  std::map<size_t, bool> afterRun_;
};

class PreviewRunAgain : public ostrel_board::QuietOstrelBoardTest, public ::testing::WithParamInterface<RunAgain> {};

TEST_P(PreviewRunAgain, TakesNoFrameMadeBeforeRun) {
  const RunAgain& c = GetParam();
  WrittenFrames written;
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  Pin capture, preview;
  std::unique_ptr<ostrel_board::Drain> captureClient;
  ASSERT_NO_FATAL_FAILURE(
      StartPreviewBeside(camera, c.otherStreams, capture, &captureClient, preview, kWidth, kHeight, c.memory));
  CS_STREAM_DESCRIPTOR* d = nullptr;
  if (c.stopFirst) {
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    while (preview.NextBuffer(&d, 0) == ERROR_SUCCESS) {
    }
  }
  ASSERT_EQ(preview.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  // Frames the other stream makes meanwhile: the preview's output may make its own.
  if (c.otherStreams) {
    ASSERT_NO_FATAL_FAILURE(LetFramesPass(*captureClient, 6));
  }
  written.RunAsked();
  ASSERT_EQ(preview.SetState(CSSTATE_RUN), ERROR_SUCCESS);
  if (c.stopFirst) {
    ASSERT_EQ(preview.EnqueueAll(), ERROR_SUCCESS);
  }
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frame " << i;
    if (d->CsStreamHeader.DataUsed == 0) {  // a frame lost on its way: no picture
      ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
      continue;
    }
    EXPECT_EQ(written.AfterRun(Pin::Data(*d)), 1) << "frame " << i << " (1: made after RUN, 0: before, -1: unknown)";
    ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
  }
  StopAndFree(preview);
  if (c.otherStreams) {
    captureClient.reset();
    StopAndFree(capture);
  }
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
}

// clang-format off
const RunAgain kRunAgain[] = {
  // name                          memory                    stopFirst otherStreams
  {"PausedContiguous",             BufferMemory::Contiguous, false,    false},
  {"PausedContiguousWhileCapture", BufferMemory::Contiguous, false,    true},
  {"PausedPlainWhileCapture",      BufferMemory::Heap,       false,    true},
  {"StoppedContiguousWhileCapture", BufferMemory::Contiguous, true,    true},
  {"StoppedPlainWhileCapture",     BufferMemory::Heap,       true,     true},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Board, PreviewRunAgain, ::testing::ValuesIn(kRunAgain),
                         [](const ::testing::TestParamInfo<RunAgain>& info) { return std::string(info.param.name); });

}  // namespace
