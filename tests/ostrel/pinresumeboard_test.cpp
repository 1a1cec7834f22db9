// A video pin paused and run again while its client keeps some buffers (a viewfinder
// shows the last frame until the next one comes, an encoder works on a few): the
// stream resumes into the buffers that are queued, and those the client gives back
// later join it. Waiting for every buffer first would wait for ever on such a client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ostrelboardfixture.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;
using ostrel_board::kWait;

struct Resume {
  const char* name;
  uint32_t pin;
  BufferMemory memory;
  bool otherStreams;  // another video pin keeps the engine running meanwhile
};
void PrintTo(const Resume& c, std::ostream* os) { *os << c.name; }

class ResumeWithBuffersHeld : public ostrel_board::QuietOstrelBoardTest,
                              public ::testing::WithParamInterface<Resume> {};

TEST_P(ResumeWithBuffersHeld, FramesComeIntoTheQueuedBuffers) {
  const Resume& c = GetParam();
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  Pin other, pin;
  const uint32_t otherId = c.pin == CS_PIN_PREVIEW ? CS_PIN_CAPTURE : CS_PIN_PREVIEW;
  std::unique_ptr<ostrel_board::Drain> otherClient;
  if (c.otherStreams) {
    ASSERT_NO_FATAL_FAILURE(Start(camera, other, otherId, 160, 120, 0, BufferMemory::Contiguous));
    otherClient = std::make_unique<ostrel_board::Drain>(other);
  }
  ASSERT_NO_FATAL_FAILURE(Start(camera, pin, c.pin, 320, 240, 0, c.memory));
  const size_t count = pin.BufferCount();
  ASSERT_GE(count, 4u);
  // The client keeps all but three of the frames it is given (three: the VFE holds
  // two buffers to write into and hands a frame out only when it has the next).
  std::vector<CS_STREAM_DESCRIPTOR*> kept;
  while (kept.size() < count - 3) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << kept.size() << " kept";
    kept.push_back(d);
  }
  ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  ASSERT_EQ(pin.SetState(CSSTATE_RUN), ERROR_SUCCESS);
  for (int i = 0; i < 6; ++i) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frame " << i << " after the resume";
    EXPECT_EQ(d->CsStreamHeader.DataUsed, 320u * 240 * 3 / 2);
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
    // The kept buffers come back one by one and take frames again.
    if (!kept.empty()) {
      ASSERT_EQ(pin.Enqueue(kept.back()), ERROR_SUCCESS);
      kept.pop_back();
    }
  }
  StopAndFree(pin);
  if (c.otherStreams) {
    otherClient.reset();
    StopAndFree(other);
  }
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
}

// clang-format off
const Resume kResumes[] = {
  {"PreviewContiguous",             CS_PIN_PREVIEW, BufferMemory::Contiguous, false},
  {"PreviewPlain",                  CS_PIN_PREVIEW, BufferMemory::Heap,       false},
  {"CaptureContiguous",             CS_PIN_CAPTURE, BufferMemory::Contiguous, false},
  {"CaptureContiguousWhilePreview", CS_PIN_CAPTURE, BufferMemory::Contiguous, true},
  {"PreviewPlainWhileCapture",      CS_PIN_PREVIEW, BufferMemory::Heap,       true},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Board, ResumeWithBuffersHeld, ::testing::ValuesIn(kResumes),
                         [](const ::testing::TestParamInfo<Resume>& info) { return std::string(info.param.name); });

}  // namespace
