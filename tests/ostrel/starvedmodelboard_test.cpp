// The VFE model starved of processor time, as on a machine busy with other work:
// a board that waits for its models loses no preview frame and no still to it,
// while one in strict real time loses the frames that start meanwhile. And a
// still whose frames the VFE does lose ends in a loss the client is told of.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ostrelboardfixture.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;
using ostrel_board::kWait;
using ostrel_board::OstrelBoardTest;

// Holds the model's frame work for `heldMs` of real time, then lets it run for
// `freeMs`, over and over until destroyed.
class Starver {
 public:
  explicit Starver(int heldMs = 100, int freeMs = 20)
      : thread_([this, heldMs, freeMs] {
          while (!stop_) {
            BoardVfeHoldWork(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(heldMs));
            BoardVfeHoldWork(false);
            ++holds_;
            std::this_thread::sleep_for(std::chrono::milliseconds(freeMs));
          }
        }) {}
  ~Starver() {
    stop_ = true;
    thread_.join();
    BoardVfeHoldWork(false);
  }
  uint32_t Holds() const { return holds_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> holds_{0};
  std::thread thread_;
};

class StarvedModelBoardTest : public OstrelBoardTest {
 protected:
  void SetUp() override {
    OstrelBoardTest::SetUp();
    // Real speed: the system has a whole frame period to service each frame.
    BoardSetSpeedUp(1);
  }
  void TearDown() override {
    BoardVfeHoldWork(false);
    OstrelBoardTest::TearDown();
  }
  // One full-size still; true when its JPEG came.
  static bool StillArrives(const camclient::Camera& camera, Pin& still) {
    EXPECT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
    CS_STREAM_DESCRIPTOR* d = nullptr;
    EXPECT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
    if (!d) return false;
    const uint8_t* p = Pin::Data(*d);
    const bool jpeg = d->CsStreamHeader.DataUsed > 1000 && p[0] == 0xFF && p[1] == 0xD8;
    EXPECT_TRUE(jpeg) << d->CsStreamHeader.DataUsed << " bytes, drop count " << d->CsFrameInfo.DropCount;
    EXPECT_EQ(still.Enqueue(d), ERROR_SUCCESS);
    return jpeg;
  }
};

// The preview through the driver while the model is held again and again; the
// sensor waits for the client's buffers (client lock-step), so only the model
// can cost a frame. Waiting for its models the board loses none: every frame
// arrives numbered one after the other, with no drop and no discontinuity after
// the first. In strict real time the same starvation loses frames.
TEST_F(StarvedModelBoardTest, APreviewLosesNoFrameToAStarvedModelUnlessInStrictRealTime) {
  const struct {
    const char* name;
    BoardTimeMode mode;
    bool losesFrames;
  } kCases[] = {
      {"waits for its models", kBoardWaitsForModels, false},
      {"strict real time", kBoardStrictRealTime, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BoardVfeReset();
    BoardVfeSetTimeMode(c.mode);
    camclient::Camera camera;
    ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
    BoardVfeSetClientLockStep(true, kVfeOutput1);
    Pin preview;
    Start(camera, preview, CS_PIN_PREVIEW, 320, 240, 0, BufferMemory::Contiguous);
    int64_t firstPicture = -1, firstDrops = -1;
    uint32_t gaps = 0, holds = 0;
    {
      Starver starver;
      for (uint32_t i = 0; i < 12; ++i) {
        CS_STREAM_DESCRIPTOR* d = nullptr;
        ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frame " << i;
        if (i == 0) {
          firstPicture = d->CsFrameInfo.PictureNumber;
          firstDrops = d->CsFrameInfo.DropCount;
        } else if (d->CsFrameInfo.PictureNumber != firstPicture + i || d->CsFrameInfo.DropCount != firstDrops ||
                   (d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY)) {
          ++gaps;
        }
        ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS) << "frame " << i;
        BoardVfeClientReturnedFrame();
      }
      holds = starver.Holds();
    }
    // Nobody gives frames back any more: the sensor need not wait for them.
    BoardVfeSetClientLockStep(false);
    EXPECT_GE(holds, 3u) << "the model was starved";
    const BoardVfeCounters counts = BoardVfeCounts();
    if (c.losesFrames) {
      EXPECT_GT(counts.framesMissed, 0u);
    } else {
      EXPECT_EQ(gaps, 0u);
      EXPECT_EQ(counts.framesMissed, 0u);
      EXPECT_EQ(counts.overflows, 0u);
      EXPECT_EQ(counts.serviceTimeouts, 0u) << BoardVfeLastTimeout();
    }
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    ASSERT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
    EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
  }
}

// Stills triggered while the model is starved all come: the first after opening
// the camera (it meters on frames of its own), others after it, and one while
// the preview runs.
TEST_F(StarvedModelBoardTest, EveryStillTriggeredWhileTheModelIsStarvedArrives) {
  BoardVfeSetTimeMode(kBoardWaitsForModels);
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  {
    Starver starver;
    Pin still;
    Start(camera, still, CS_PIN_STILL, 2592, 1944, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(StillArrives(camera, still)) << "still " << i;
    Pin preview;
    Start(camera, preview, CS_PIN_PREVIEW, 320, 240, 0, BufferMemory::Contiguous);
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
    ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
    EXPECT_TRUE(StillArrives(camera, still)) << "during the preview";
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_GE(starver.Holds(), 3u) << "the model was starved";
  }
  EXPECT_EQ(BoardVfeCounts().framesMissed, 0u);
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
}

// A preview pin with only two buffers queued: the driver writes into both and
// gives a frame up only when a third can take its place, so none comes; the
// board must go on all the same (a frame it starts, it ends or loses), and
// frames come once the client queues the rest.
TEST_F(StarvedModelBoardTest, APreviewWithTwoBuffersQueuedLeavesTheBoardRunning) {
  const struct {
    const char* name;
    BoardTimeMode mode;
  } kCases[] = {{"paced", kBoardPaced}, {"waits for its models", kBoardWaitsForModels}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BoardVfeReset();
    BoardVfeSetTimeMode(c.mode);
    camclient::Camera camera;
    ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
    Pin preview;
    ASSERT_EQ(preview.Open(), ERROR_SUCCESS);
    ASSERT_EQ(preview.Instantiate(CS_PIN_PREVIEW), ERROR_SUCCESS);
    std::vector<CS_DATARANGE_VIDEO> ranges;
    ASSERT_EQ(camera.PinDataRanges(CS_PIN_PREVIEW, &ranges), ERROR_SUCCESS);
    const CS_DATARANGE_VIDEO* range = camclient::FindRange(ranges, 320, 240, 0);
    ASSERT_NE(range, nullptr);
    ASSERT_EQ(preview.SetFormat(camclient::FormatOfRange(*range)), ERROR_SUCCESS);
    ASSERT_EQ(preview.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(preview.AllocateBuffers(BufferMemory::Contiguous), ERROR_SUCCESS);
    ASSERT_GE(preview.BufferCount(), 3u);
    ASSERT_EQ(preview.SetState(CSSTATE_RUN), ERROR_SUCCESS);
    for (size_t i = 0; i < 2; ++i) ASSERT_EQ(preview.Enqueue(preview.Descriptor(i)), ERROR_SUCCESS);
    const uint32_t from = BoardSensorState().frames;
    const auto start = std::chrono::steady_clock::now();
    while (BoardSensorState().frames < from + 6 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(BoardSensorState().frames, from + 6) << "the board stood; " << BoardVfeLastTimeout();
    for (size_t i = 2; i < preview.BufferCount(); ++i) ASSERT_EQ(preview.Enqueue(preview.Descriptor(i)), ERROR_SUCCESS);
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
    ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    ASSERT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
    EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
    EXPECT_EQ(BoardVfeCounts().serviceTimeouts, 0u) << BoardVfeLastTimeout();
  }
}

}  // namespace

// What the still pin gives back for a trigger answered 0: its JPEG, or the
// buffer empty with the discontinuity flag and the drop count, never nothing.
enum class StillOutcome { kJpeg, kReportedLoss, kNothing, kUnreported };
std::ostream& operator<<(std::ostream& o, StillOutcome s) {
  static const char* const kNames[] = {"the JPEG", "the reported loss", "nothing", "a buffer that tells nothing"};
  return o << kNames[int(s)];
}

class StillLossBoardTest : public StarvedModelBoardTest {
 protected:
  static StillOutcome Outcome(Pin& still, int64_t dropsBefore) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    if (still.NextBuffer(&d, kWait) != ERROR_SUCCESS || !d) return StillOutcome::kNothing;
    const uint8_t* p = Pin::Data(*d);
    StillOutcome o = StillOutcome::kUnreported;
    if (d->CsStreamHeader.DataUsed > 1000 && p[0] == 0xFF && p[1] == 0xD8) {
      o = StillOutcome::kJpeg;
    } else if (d->CsStreamHeader.DataUsed == 0 &&
               (d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) &&
               d->CsFrameInfo.DropCount > dropsBefore) {
      o = StillOutcome::kReportedLoss;
    }
    EXPECT_EQ(still.Enqueue(d), ERROR_SUCCESS);
    return o;
  }
};

// The VFE loses the frames the still needs (its path overruns or hits a bus
// error), for the first still after opening the camera (it meters first) and
// for one after it: the trigger is answered by the reported loss, and the
// next still comes as ever. A late frame only makes the still late.
TEST_F(StillLossBoardTest, AStillWhoseFramesTheVfeLosesEndsInAReportedLoss) {
  // Output 2 carries the main image, output 1 the thumbnail the JPEG needs.
  const struct {
    const char* name;
    std::function<void()> fault;
    StillOutcome expected;
  } kCases[] = {
      {"one thumbnail frame overruns", [] { BoardVfeOverrunNext(kVfeOutput1, 1); }, StillOutcome::kReportedLoss},
      {"every thumbnail frame overruns", [] { BoardVfeOverrunNext(kVfeOutput1, 1000); }, StillOutcome::kReportedLoss},
      {"every main frame overruns", [] { BoardVfeOverrunNext(kVfeOutput2, 1000); }, StillOutcome::kReportedLoss},
      {"the thumbnail hits a bus error", [] { BoardVfeBusErrorNext(kVfeOutput1, 1000); }, StillOutcome::kReportedLoss},
      {"the frame after the trigger comes late", [] { BoardVfeDelayNextFrame(300); }, StillOutcome::kJpeg},
  };
  for (const auto& c : kCases) {
    for (bool first : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (first ? ", first still" : ", a later still"));
      BoardVfeReset();
      camclient::Camera camera;
      ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
      Pin still;
      Start(camera, still, CS_PIN_STILL, 2592, 1944, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
      if (!first) {
        ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
        ASSERT_EQ(Outcome(still, 0), StillOutcome::kJpeg);
      }
      c.fault();
      ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
      EXPECT_EQ(Outcome(still, 0), c.expected);
      BoardVfeOverrunNext(kVfeOutput1, 0);
      BoardVfeOverrunNext(kVfeOutput2, 0);
      BoardVfeBusErrorNext(kVfeOutput1, 0);
      // The camera takes the next still as ever.
      ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
      EXPECT_EQ(Outcome(still, 0), StillOutcome::kJpeg) << "the still after";
      ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
      EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
    }
  }
}
