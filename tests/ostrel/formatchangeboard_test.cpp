// One pin changes its format (STOP, buffers freed, format set, new buffers, RUN)
// while another pin streams on. The VFE keeps running for the other pin, so
// buffers and frames of the old format are still on their way when the new
// buffers arrive: none of them may reach the changed pin, and none of its new
// buffers may be lost to them. Each frame handed out is the new format, written
// whole, and every buffer comes back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ostrelboardfixture.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;
using ostrel_board::kWait;

struct Size {
  uint32_t w, h;
};

struct FormatChange {
  const char* name;
  uint32_t changing;  // the pin whose format changes
  uint32_t other;     // the pin that streams on meanwhile
  Size from, to;
  BufferMemory memory;  // the changing pin's new buffers
  bool paced;
};
void PrintTo(const FormatChange& c, std::ostream* os) { *os << c.name; }

// What the client writes into a buffer before it queues it: no picture has it in
// a whole row, so a row left as it was is a row the frame did not write.
uint8_t Fill(size_t i) { return uint8_t(i * 37 + 11); }
void FillBuffer(CS_STREAM_DESCRIPTOR* d) {
  auto* p = reinterpret_cast<uint8_t*>(uintptr_t(d->CsStreamHeader.Data));
  for (size_t i = 0; i < d->CsStreamHeader.FrameExtent; ++i) p[i] = Fill(i);
}
// Rows of the frame (luma rows, then the two chroma planes' rows) still holding
// the fill in more than half of their bytes.
uint32_t UnwrittenRows(const uint8_t* p, uint32_t w, uint32_t h) {
  uint32_t rows = 0;
  auto row = [&](size_t at, uint32_t n) {
    uint32_t same = 0;
    for (uint32_t i = 0; i < n; ++i) same += p[at + i] == Fill(at + i);
    rows += same * 2 > n;
  };
  for (uint32_t r = 0; r < h; ++r) row(size_t(r) * w, w);
  const size_t n = size_t(w) * h;
  for (uint32_t r = 0; r < h; ++r) row(n + size_t(r) * (w / 2), w / 2);  // both chroma planes, w/2 by h/2 each
  return rows;
}
// How alike two luma planes are (correlation): a frame laid out at another width
// or of another picture size is far from the pin's own frames.
double Likeness(const uint8_t* a, const uint8_t* b, size_t n) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= double(n), mb /= double(n);
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = a[i] - ma, y = b[i] - mb;
    ab += x * y, aa += x * x, bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

class FormatChangeWhileAnotherStreams : public ostrel_board::QuietOstrelBoardTest,
                                        public ::testing::WithParamInterface<FormatChange> {
 protected:
  void SetUp() override {
    QuietOstrelBoardTest::SetUp();
    if (!GetParam().paced) BoardVfeSetPacing(false);
  }
};

TEST_P(FormatChangeWhileAnotherStreams, EveryFrameIsTheNewFormatAndEveryBufferComesBack) {
  const FormatChange& c = GetParam();
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  Pin other, pin;
  ASSERT_NO_FATAL_FAILURE(Start(camera, other, c.other, 640, 480, 0, BufferMemory::Contiguous));
  ASSERT_NO_FATAL_FAILURE(Start(camera, pin, c.changing, c.from.w, c.from.h, 0, BufferMemory::Contiguous));
  // The other pin's client takes its frames and gives them back all along.
  auto otherClient = std::make_unique<ostrel_board::Drain>(other);
  for (int i = 0; i < 4; ++i) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << "before the change";
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
  }

  ASSERT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  while (pin.NextBuffer(&d, 0) == ERROR_SUCCESS) {
  }
  ASSERT_EQ(pin.DeallocateBuffers(), ERROR_SUCCESS);
  std::vector<CS_DATARANGE_VIDEO> ranges;
  ASSERT_EQ(camera.PinDataRanges(c.changing, &ranges), ERROR_SUCCESS);
  const CS_DATARANGE_VIDEO* range = camclient::FindRange(ranges, c.to.w, c.to.h, 0);
  ASSERT_NE(range, nullptr);
  ASSERT_EQ(pin.SetFormat(camclient::FormatOfRange(*range)), ERROR_SUCCESS);
  ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  ASSERT_EQ(pin.AllocateBuffers(c.memory), ERROR_SUCCESS);
  for (size_t i = 0; i < pin.BufferCount(); ++i) FillBuffer(pin.Descriptor(i));
  ASSERT_EQ(pin.SetState(CSSTATE_RUN), ERROR_SUCCESS);
  ASSERT_EQ(pin.EnqueueAll(), ERROR_SUCCESS);

  // Every frame the pin hands out now: the new size, written whole, laid out as the
  // pin's own frames are (the last one, long after the change, is the reference).
  constexpr int kFrames = 24;
  const uint32_t w = c.to.w, h = c.to.h;
  const uint32_t bytes = w * h * 3 / 2;
  std::vector<std::vector<uint8_t>> frames;
  std::set<CS_STREAM_DESCRIPTOR*> seen;
  // A busy machine in real time may lose frames: their buffers come back empty and
  // flagged, which is no frame of any format.
  for (int i = 0, messages = 0; i < kFrames; ++messages) {
    ASSERT_LT(messages, 4 * kFrames) << "frames keep being lost";
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS)
        << "frame " << i << ": " << seen.size() << " of " << pin.BufferCount() << " buffers came back";
    seen.insert(d);
    if (d->CsStreamHeader.DataUsed == 0) {
      EXPECT_NE(d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
      ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
      continue;
    }
    ++i;
    ASSERT_EQ(d->CsStreamHeader.DataUsed, bytes) << "frame " << i;
    const uint8_t* p = Pin::Data(*d);
    EXPECT_EQ(UnwrittenRows(p, w, h), 0u) << "frame " << i << " is not written whole";
    frames.emplace_back(p, p + bytes);
    FillBuffer(d);
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
  }
  // Zero-copy: each frame is a buffer of its own, so all of them take turns.
  if (c.memory == BufferMemory::Contiguous) {
    EXPECT_EQ(seen.size(), pin.BufferCount()) << "every buffer comes back";
  }
  for (int i = 0; i + 1 < kFrames; ++i)
    EXPECT_GT(Likeness(frames[size_t(i)].data(), frames.back().data(), size_t(w) * h), 0.9)
        << "frame " << i << " is not laid out as " << w << "x" << h;
  EXPECT_GT(otherClient->Frames(), 0u) << "the other pin streamed on";
  otherClient.reset();
  // Whatever the driver still holds comes back with the stop: nothing is kept.
  EXPECT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  size_t back = 0;
  while (pin.NextBuffer(&d, 0) == ERROR_SUCCESS) ++back;
  EXPECT_EQ(back, pin.BufferCount()) << "buffers the driver kept";
  EXPECT_EQ(pin.DeallocateBuffers(), ERROR_SUCCESS);
  StopAndFree(other);
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
}

// clang-format off
const FormatChange kChanges[] = {
  // name                          changing        other           from        to          memory                 paced
  {"PreviewDownContiguous",        CS_PIN_PREVIEW, CS_PIN_CAPTURE, {640, 480}, {320, 240}, BufferMemory::Contiguous, true},
  {"PreviewUpContiguous",          CS_PIN_PREVIEW, CS_PIN_CAPTURE, {80, 48},   {320, 192}, BufferMemory::Contiguous, true},
  {"PreviewUpPlain",               CS_PIN_PREVIEW, CS_PIN_CAPTURE, {80, 48},   {320, 192}, BufferMemory::Heap,       true},
  {"PreviewDownPlain",             CS_PIN_PREVIEW, CS_PIN_CAPTURE, {320, 240}, {176, 144}, BufferMemory::Heap,       true},
  {"CaptureUpContiguous",          CS_PIN_CAPTURE, CS_PIN_PREVIEW, {160, 120}, {272, 272}, BufferMemory::Contiguous, true},
  {"CaptureDownPlain",             CS_PIN_CAPTURE, CS_PIN_PREVIEW, {640, 480}, {320, 240}, BufferMemory::Heap,       true},
  {"PreviewDownContiguousRealTime", CS_PIN_PREVIEW, CS_PIN_CAPTURE, {640, 480}, {320, 240}, BufferMemory::Contiguous, false},
  {"CaptureUpPlainRealTime",       CS_PIN_CAPTURE, CS_PIN_PREVIEW, {176, 144}, {320, 240}, BufferMemory::Heap,       false},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Board, FormatChangeWhileAnotherStreams, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<FormatChange>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A buffer replaced in PAUSE after the stream ran and stopped (STOP, PAUSE, one
// buffer given back, a new one allocated in its place), with or without another pin
// streaming meanwhile: the replacement is taken like any allocation, and the next
// RUN fills every buffer, the new one too.
struct PauseSwap {
  const char* name;
  BufferMemory memory;
  bool otherStreams;
};
void PrintTo(const PauseSwap& c, std::ostream* os) { *os << c.name; }

class BufferSwapInPause : public ostrel_board::QuietOstrelBoardTest, public ::testing::WithParamInterface<PauseSwap> {};

TEST_P(BufferSwapInPause, TheReplacementIsTakenAndFilled) {
  const PauseSwap& c = GetParam();
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  Pin capture, preview;
  std::unique_ptr<ostrel_board::Drain> captureClient;
  ASSERT_NO_FATAL_FAILURE(
      StartPreviewBeside(camera, c.otherStreams, capture, &captureClient, preview, 320, 240, c.memory));
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  while (preview.NextBuffer(&d, 0) == ERROR_SUCCESS) {
  }
  ASSERT_EQ(preview.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  if (c.otherStreams) {
    // The other stream keeps the hardware going: a few of its frames pass, so that the
    // paused pin's buffers are in the hardware's hands when one is given back.
    const uint32_t seen = captureClient->Frames();
    for (int waited = 0; captureClient->Frames() < seen + 3 && waited < int(kWait); waited += 5) Sleep(5);
  }
  ASSERT_EQ(preview.DeallocateBuffer(1), ERROR_SUCCESS);
  ASSERT_EQ(preview.AllocateBuffer(1), ERROR_SUCCESS) << "the replacement in PAUSE";
  ASSERT_EQ(preview.SetState(CSSTATE_RUN), ERROR_SUCCESS);
  ASSERT_EQ(preview.EnqueueAll(), ERROR_SUCCESS);
  std::set<CS_STREAM_DESCRIPTOR*> filled;
  CS_STREAM_DESCRIPTOR* held = nullptr;  // one frame kept a while, so that frames go round the buffers
  for (int i = 0; i < 40 && !filled.count(preview.Descriptor(1)); ++i) {
    ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frame " << i;
    EXPECT_EQ(d->CsStreamHeader.DataUsed, 320u * 240 * 3 / 2);
    filled.insert(d);
    if (held) {
      ASSERT_EQ(preview.Enqueue(held), ERROR_SUCCESS);
    }
    held = d;
  }
  EXPECT_TRUE(filled.count(preview.Descriptor(1))) << "the new buffer got a frame";
  ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  EXPECT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
  if (c.otherStreams) {
    captureClient.reset();
    StopAndFree(capture);
  }
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
}

// clang-format off
const PauseSwap kSwaps[] = {
  {"Contiguous",             BufferMemory::Contiguous, false},
  {"Plain",                  BufferMemory::Heap,       false},
  {"ContiguousWhileCapture", BufferMemory::Contiguous, true},
  {"PlainWhileCapture",      BufferMemory::Heap,       true},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Board, BufferSwapInPause, ::testing::ValuesIn(kSwaps),
                         [](const ::testing::TestParamInfo<PauseSwap>& info) { return std::string(info.param.name); });

}  // namespace
