// Sequences a capture application may make that once left the camera hung or
// unusable: closing while the preview and capture stream and the VFE reports
// lost frames, and stills taken after some of the streaming pins were closed,
// with and without the stop before each still. Whatever the order, every still
// arrives, every control set is answered, and the camera closes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ostrelboardfixture.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;
using ostrel_board::kWait;
using ostrel_board::OstrelBoardTest;

class SequencesTest : public OstrelBoardTest {
 protected:
  void SetUp() override {
    OstrelBoardTest::SetUp();
    CeSimDebugSetQuiet(TRUE);
    CeSimDebugCaptureBegin();
  }
  void TearDown() override {
    // A failed sequence shows what the driver and the engine said about it.
    if (HasFailure())
      for (const auto& [time, line] : CeSimDebugCapturedTimed())
        if (line.find("rror") != std::string::npos || line.find("failed") != std::string::npos ||
            line.find("Invalid") != std::string::npos || line.find("State") != std::string::npos ||
            line.find("napshot") != std::string::npos || line.find("Trigger") != std::string::npos ||
            line.find("Event") != std::string::npos || line.find("Encode") != std::string::npos)
          std::fprintf(stderr, "  | %lld %s\n", static_cast<long long>(time), line.c_str());
    CeSimDebugCaptureEnd();
    CeSimDebugSetQuiet(FALSE);
    OstrelBoardTest::TearDown();
  }

  // The smallest size the pin offers in `fourcc` (0: any), its buffers queued, running.
  void StartSmallest(camclient::Camera& camera, Pin& pin, uint32_t id, uint32_t fourcc) {
    std::vector<CS_DATARANGE_VIDEO> ranges;
    ASSERT_EQ(camera.PinDataRanges(id, &ranges), ERROR_SUCCESS);
    const CS_DATARANGE_VIDEO* r = ostrel_board::SmallestRange(ranges, fourcc);
    ASSERT_NE(r, nullptr);
    ASSERT_NO_FATAL_FAILURE(Start(camera, pin, id, uint32_t(r->VideoInfoHeader.bmiHeader.biWidth),
                                  uint32_t(std::abs(r->VideoInfoHeader.bmiHeader.biHeight)), fourcc,
                                  BufferMemory::Contiguous));
  }

  // A streaming pin gave a frame with data; the buffer goes back.
  static void StreamFrame(Pin& pin, const char* name) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << name << ": no frame";
    EXPECT_GT(d->CsStreamHeader.DataUsed, 0u) << name;
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS) << name;
  }

  // One still through the still pin, a whole JPEG; its buffer goes back.
  static void Still(const camclient::Camera& camera, Pin& still, const std::string& which) {
    ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS) << which << ": trigger";
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS) << which << ": no still";
    const uint8_t* p = Pin::Data(*d);
    const uint32_t size = d->CsStreamHeader.DataUsed;
    ASSERT_GT(size, 1000u) << which;
    EXPECT_TRUE(p[0] == 0xFF && p[1] == 0xD8 && p[size - 2] == 0xFF && p[size - 1] == 0xD9) << which << ": a JPEG";
    ASSERT_EQ(still.Enqueue(d), ERROR_SUCCESS) << which;
  }

  // A streaming pin stopped, its buffers given back and its handle closed.
  static void ClosePin(std::unique_ptr<Pin>& pin) {
    ASSERT_EQ(pin->SetState(CSSTATE_STOP), ERROR_SUCCESS);
    CS_STREAM_DESCRIPTOR* d = nullptr;
    while (pin->NextBuffer(&d, 0) == ERROR_SUCCESS) {
    }
    EXPECT_EQ(pin->DeallocateBuffers(), ERROR_SUCCESS);
    pin.reset();
  }

  static void SetStopBeforeStill(const camclient::Camera& camera, uint8_t stop) {
    CSPROPERTY header{};
    ASSERT_EQ(camera.Property(KORCSPROPSETID_EX_CAMERACONTROL_ADV, CSPROPERTY_CAMERACONTROL_ADV_STOP_BEFORE_STILL,
                              CSPROPERTY_TYPE_SET, &header, sizeof header, &stop, 1),
              ERROR_SUCCESS);
  }
};

// ---- Closing while frames are lost ----------------------------------------------------

void StallBoth(bool stall) {
  BoardVfeStallOutput(kVfeOutput1, stall);
  BoardVfeStallOutput(kVfeOutput2, stall);
}

// Preview and capture stream and a still is taken; then the VFE's paths stall,
// so that every frame is reported lost while the camera closes with its pins
// still running. The close returns, round after round, and the camera opens again.
TEST_F(SequencesTest, ClosingWhileFramesAreLostReturns) {
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    camclient::Camera camera;
    ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
    SetStopBeforeStill(camera, 0);
    Pin preview, capture, still;
    ASSERT_NO_FATAL_FAILURE(StartSmallest(camera, preview, CS_PIN_PREVIEW, 0));
    ASSERT_NO_FATAL_FAILURE(StartSmallest(camera, capture, CS_PIN_CAPTURE, 0));
    ASSERT_NO_FATAL_FAILURE(StartSmallest(camera, still, CS_PIN_STILL, CAMERA_FOURCC_IJPG));
    ASSERT_NO_FATAL_FAILURE(StreamFrame(preview, "preview"));
    ASSERT_NO_FATAL_FAILURE(Still(camera, still, "still"));
    StallBoth(true);
    // Frames go on being lost all through the close: the VFE does not acknowledge
    // the stop, so the stream runs on while the close waits its bounded time.
    BoardVfeWithholdStopAck(true);
    const uint32_t overflows = BoardVfeCounts().overflows;
    for (int i = 0; i < 1000 && BoardVfeCounts().overflows < overflows + 2; ++i) Sleep(1);
    EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
    BoardVfeWithholdStopAck(false);
    StallBoth(false);
  }
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS) << "the camera opens again";
  ASSERT_EQ(camera.Close(), ERROR_SUCCESS);
}

// ---- Stills after pins close ---------------------------------------------------------

// Preview and capture stream, the still pin runs; a still, then the pins the case
// names close, then more stills with control sets between them. With the stop
// before each still (1) or without (0): every still arrives, every set is answered
// 0, a pin left streaming still streams, and the camera closes.
struct PinCloses {
  const char* name;
  bool closePreview, closeCapture;
  bool beforeFirstStill;  // the pins close before any still was taken
};
void PrintTo(const PinCloses& c, std::ostream* os) { *os << c.name; }

class StillsAfterPinCloses : public SequencesTest,
                             public ::testing::WithParamInterface<std::tuple<PinCloses, uint8_t>> {};

TEST_P(StillsAfterPinCloses, EveryStillArrivesAndEverySetIsAnswered) {
  const PinCloses& c = std::get<0>(GetParam());
  const uint8_t stopBeforeStill = std::get<1>(GetParam());
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(SetStopBeforeStill(camera, stopBeforeStill));
  auto preview = std::make_unique<Pin>();
  auto capture = std::make_unique<Pin>();
  Pin still;
  ASSERT_NO_FATAL_FAILURE(StartSmallest(camera, *preview, CS_PIN_PREVIEW, 0));
  ASSERT_NO_FATAL_FAILURE(StartSmallest(camera, *capture, CS_PIN_CAPTURE, 0));
  ASSERT_NO_FATAL_FAILURE(StartSmallest(camera, still, CS_PIN_STILL, CAMERA_FOURCC_IJPG));
  ASSERT_NO_FATAL_FAILURE(StreamFrame(*preview, "preview"));
  ASSERT_NO_FATAL_FAILURE(StreamFrame(*capture, "capture"));
  auto closePins = [&] {
    if (c.closePreview) {
      ASSERT_NO_FATAL_FAILURE(ClosePin(preview));
    }
    if (c.closeCapture) {
      ASSERT_NO_FATAL_FAILURE(ClosePin(capture));
    }
  };
  if (c.beforeFirstStill) {
    ASSERT_NO_FATAL_FAILURE(closePins());
  }
  ASSERT_NO_FATAL_FAILURE(Still(camera, still, "first still"));
  if (!c.beforeFirstStill) {
    ASSERT_NO_FATAL_FAILURE(closePins());
  }
  for (int i = 0; i < 3; ++i) {
    const std::string which = "still " + std::to_string(i + 2);
    EXPECT_EQ(camera.SetValue(PROPSETID_VIDCAP_VIDEOPROCAMP, CSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, i % 2 ? 500 : -500),
              ERROR_SUCCESS)
        << "brightness before " << which;
    ASSERT_NO_FATAL_FAILURE(Still(camera, still, which));
  }
  // What still streams goes on after the stills; a stop before each still leaves
  // the restart to the client.
  if (stopBeforeStill && (preview || capture)) {
    CSPROPERTY header{};
    uint32_t none = 0;
    ASSERT_EQ(camera.Property(KORCSPROPSETID_EX_CAMERACONTROL_ADV, CSPROPERTY_CAMERACONTROL_ADV_RESTART_VIDEO,
                              CSPROPERTY_TYPE_SET, &header, sizeof header, &none, sizeof none),
              ERROR_SUCCESS);
  }
  if (preview) {
    ASSERT_NO_FATAL_FAILURE(StreamFrame(*preview, "preview after the stills"));
  }
  if (capture) {
    ASSERT_NO_FATAL_FAILURE(StreamFrame(*capture, "capture after the stills"));
  }
  EXPECT_EQ(camera.SetValue(PROPSETID_VIDCAP_VIDEOPROCAMP, CSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 0), ERROR_SUCCESS);
  ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  if (preview) {
    ASSERT_NO_FATAL_FAILURE(ClosePin(preview));
  }
  if (capture) {
    ASSERT_NO_FATAL_FAILURE(ClosePin(capture));
  }
  EXPECT_EQ(still.DeallocateBuffers(), ERROR_SUCCESS);
  ASSERT_EQ(camera.Close(), ERROR_SUCCESS);
}

const PinCloses kPinCloses[] = {
    {"NoneClosed", false, false, false},       {"PreviewClosed", true, false, false},
    {"CaptureClosed", false, true, false},     {"BothClosed", true, true, false},
    {"PreviewClosedFirst", true, false, true}, {"CaptureClosedFirst", false, true, true},
    {"BothClosedFirst", true, true, true},
};
INSTANTIATE_TEST_SUITE_P(Board, StillsAfterPinCloses,
                         ::testing::Combine(::testing::ValuesIn(kPinCloses), ::testing::Values(uint8_t(0), uint8_t(1))),
                         [](const ::testing::TestParamInfo<std::tuple<PinCloses, uint8_t>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_StopBeforeStill" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
