// The whole road on the simulated board: the device manager loads the driver, a
// capture client opens CAM1: and PIN1:, the real engine (from the image's modules)
// streams the sensor's chart through the VFE into the client's buffers, and a still
// comes back as a JPEG with its EXIF block and thumbnail. Then the same through the
// camcapture tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camcapture.h"
#include "jpegcheck.h"
#include "ostrelboardfixture.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;
using ostrel_board::kWait;
using ostrel_board::OstrelBoardTest;
using ostrel_board::QuietOstrelBoardTest;
using ostrel_board::ToolText;

TEST_F(OstrelBoardTest, PreviewFramesAndAJpegStillThroughTheDriver) {
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  {
    Pin preview;
    Start(camera, preview, CS_PIN_PREVIEW, 640, 480, 0, BufferMemory::Contiguous);
    int64_t lastPicture = 0;
    for (int i = 0; i < 8; ++i) {
      CS_STREAM_DESCRIPTOR* d = nullptr;
      ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frame " << i;
      EXPECT_EQ(d->CsStreamHeader.DataUsed, 640u * 480 * 3 / 2);
      // The port's frame counter when the frame was handed over: it never goes back.
      EXPECT_GE(d->CsFrameInfo.PictureNumber, lastPicture) << "frame " << i;
      EXPECT_GT(d->CsFrameInfo.PictureNumber, 0) << "frame " << i;
      lastPicture = d->CsFrameInfo.PictureNumber;
      // The chart: its patches and ramp make the luma far from flat.
      const uint8_t* y = Pin::Data(*d);
      uint32_t low = 255, high = 0;
      for (uint32_t at = 0; at < 640 * 480; at += 97)
        low = std::min<uint32_t>(low, y[at]), high = std::max<uint32_t>(high, y[at]);
      EXPECT_GT(high - low, 64u) << "frame " << i;
      ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
    }
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    ASSERT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
  }
  TakeJpegStill(camera, "Ostrel board test");
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
}

// Another client setting brightness back to back, on the camera's own handle, while
// the preview runs: the preview loses no frame to it. The preview client gives each
// buffer straight back and streams on until the setter has finished as many sets as
// it has taken frames, so the sets and the frames interleave however the threads are
// scheduled; the sensor waits for the client's buffers (client lock-step), so a
// loaded machine that runs the client late costs no frame either. Every frame
// arrives, numbered one after the other, with no drop counted and no discontinuity
// after the first, and every set succeeds, with no lock-step wait running out.
TEST_F(OstrelBoardTest, ABackToBackPropertySetterCostsThePreviewNoFrame) {
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  BoardVfeSetClientLockStep(true, kVfeOutput1);
  {
    Pin preview;
    Start(camera, preview, CS_PIN_PREVIEW, 320, 240, 0, BufferMemory::Contiguous);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sets{0}, failed{0};
    std::thread setter([&] {
      for (int32_t i = 0; !stop; ++i) {
        if (camera.SetValue(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, (i & 1) ? 40 : -40) != ERROR_SUCCESS) ++failed;
        ++sets;
      }
    });
    int64_t firstPicture = -1, firstDrops = -1;
    const uint32_t kFrames = 24;
    for (uint32_t i = 0; i < kFrames || sets < i; ++i) {
      CS_STREAM_DESCRIPTOR* d = nullptr;
      ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frame " << i << ", " << sets << " sets";
      if (i == 0) {
        firstPicture = d->CsFrameInfo.PictureNumber;
        firstDrops = d->CsFrameInfo.DropCount;
      } else {
        EXPECT_EQ(d->CsFrameInfo.PictureNumber, firstPicture + i) << "frame " << i;
        EXPECT_EQ(d->CsFrameInfo.DropCount, firstDrops) << "frame " << i;
        EXPECT_FALSE(d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) << "frame " << i;
      }
      ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS) << "frame " << i;
      BoardVfeClientReturnedFrame();
    }
    stop = true;
    setter.join();
    EXPECT_EQ(failed, 0u) << "of " << sets << " sets";
    EXPECT_EQ(BoardVfeCounts().serviceTimeouts, 0u) << BoardVfeLastTimeout();
    EXPECT_GE(BoardVfeCounts().framesDone[kVfeOutput1], kFrames) << "the preview's path";
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    ASSERT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
  }
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
}

// Whatever the driver publishes as a control's range, the engine behind it takes:
// every value of a short range, the ends, the default and the middle of a long
// one, with each of the flags the control takes its current value with. Left out:
// the read-only angles and the focus command, whose answer is the focus run's.
TEST_F(OstrelBoardTest, EveryPublishedControlValueIsTakenByTheEngine) {
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  struct Set {
    const char* name;
    CsGuid guid;
    std::vector<uint32_t> skipped;
  } const sets[] = {{"camera control",
                     PROPSETID_VIDCAP_CAMERACONTROL,
                     {CSPROPERTY_CAMERACONTROL_FOCUS_CONTROL, CSPROPERTY_CAMERACONTROL_PAN_ANGLE,
                      CSPROPERTY_CAMERACONTROL_ROLL_ANGLE, CSPROPERTY_CAMERACONTROL_TILT_ANGLE}},
                    {"proc amp", PROPSETID_VIDCAP_VIDEOPROCAMP, {}}};
  int published = 0;
  for (const Set& set : sets) {
    for (uint32_t id = 0; id <= 0x120; ++id) {
      if (std::find(set.skipped.begin(), set.skipped.end(), id) != set.skipped.end()) continue;
      int32_t minimum = 0, maximum = 0, defaultValue = 0, current = 0;
      uint32_t currentFlags = 0;
      if (camera.Range(set.guid, id, &minimum, &maximum, &defaultValue) != ERROR_SUCCESS) continue;
      if (camera.GetValue(set.guid, id, &current, &currentFlags) != ERROR_SUCCESS) continue;
      ++published;
      SCOPED_TRACE(std::string(set.name) + " id " + std::to_string(id) + ", " + std::to_string(minimum) + ".." +
                   std::to_string(maximum));
      std::vector<int32_t> values;
      if (int64_t(maximum) - minimum <= 300) {
        for (int64_t v = minimum; v <= maximum; ++v) values.push_back(int32_t(v));
      } else {
        values = {minimum, maximum, defaultValue, int32_t((int64_t(minimum) + maximum) / 2)};
      }
      for (uint32_t flags : {1u, 2u, 4u, 8u}) {
        if (camera.SetValue(set.guid, id, current, flags) != ERROR_SUCCESS) continue;
        for (int32_t v : values)
          EXPECT_EQ(camera.SetValue(set.guid, id, v, flags), ERROR_SUCCESS) << "value " << v << ", flags " << flags;
      }
      camera.SetValue(set.guid, id, current, currentFlags);
    }
  }
  EXPECT_GT(published, 0);
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
}

// The main job: stream, focus while streaming (the lens ends at the chart's
// best focus), and a still.
TEST_F(OstrelBoardTest, TheCaptureToolStreamsFocusesAndTakesAStill) {
  BoardSetSpeedUp(1);
  // The focus climb reads each frame's statistics before the next frame starts, as on
  // the phone, however slowly a loaded machine runs the board.
  BoardVfeSetStatsLockStep(true);
  char dir[] = "/tmp/ostrelboard_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string y4m = std::string(dir) + "/preview.y4m", jpg = std::string(dir) + "/still.jpg";
  std::vector<std::string> args = {"camcapture",        "--stream", "6",       y4m, "--size",
                                   "320x240",           "--focus",  "--still", jpg, "--exif",
                                   "0x010F=Vantor tool"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(RunCamCapture(int(argv.size()), argv.data(), out, err), kCamCaptureOk) << ToolText(err);
  std::fclose(out);
  std::fclose(err);
  std::ifstream a(y4m, std::ios::binary), b(jpg, std::ios::binary);
  std::string stream((std::istreambuf_iterator<char>(a)), {}), jpeg((std::istreambuf_iterator<char>(b)), {});
  const std::string header = "YUV4MPEG2 W320 H240 ";
  EXPECT_EQ(stream.compare(0, header.size(), header), 0);
  EXPECT_EQ(stream.size(), stream.find('\n') + 1 + 6 * (6 + 320 * 240 * 3 / 2));
  CheckJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), "Vantor tool", 2592, 1944);
  // In focus the chart's fine bars keep their contrast in the still; out of
  // focus they fade into grey (some 20 luma steps apart).
  hostsvc::test::Decoded gray = hostsvc::test::DecodeWithDjpeg(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), true);
  ASSERT_TRUE(gray.ok) << gray.error;
  ASSERT_EQ(gray.width, 2592u);
  uint8_t lo = 255, hi = 0;
  for (uint32_t y = kChartFineDetail.y + 200; y < kChartFineDetail.y + 300; ++y) {
    for (uint32_t x = kChartFineDetail.x + 64; x < kChartFineDetail.x + 384; ++x) {
      lo = std::min(lo, gray.pixels[size_t(y) * gray.width + x]);
      hi = std::max(hi, gray.pixels[size_t(y) * gray.width + x]);
    }
  }
  EXPECT_GT(hi - lo, 150) << "the fine bars between luma " << int(lo) << " and " << int(hi);
  std::remove(y4m.c_str());
  std::remove(jpg.c_str());
  rmdir(dir);
}

}  // namespace

namespace {

// Presses of the shutter faster than the camera makes stills, with one or two still
// buffers: a press is never lost without a word. Each gets its still once the one
// before is done, while the client has a buffer queued for it; a press that finds
// every buffer in the client's hands is counted, and the next still carries the
// discontinuity flag and the count.
struct Presses {
  const char* name;
  int presses;
  uint32_t buffers;
};
void PrintTo(const Presses& c, std::ostream* os) { *os << c.name; }
class StillPresses : public OstrelBoardTest, public ::testing::WithParamInterface<Presses> {};

TEST_P(StillPresses, EveryPressGivesAStillOrIsCounted) {
  const Presses& c = GetParam();
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  Pin still;
  ASSERT_EQ(still.Open(), ERROR_SUCCESS);
  ASSERT_EQ(still.Instantiate(CS_PIN_STILL), ERROR_SUCCESS);
  std::vector<CS_DATARANGE_VIDEO> ranges;
  ASSERT_EQ(camera.PinDataRanges(CS_PIN_STILL, &ranges), ERROR_SUCCESS);
  const CS_DATARANGE_VIDEO* jpeg = camclient::FindRange(ranges, 0, 0, CAMERA_FOURCC_IJPG);
  ASSERT_NE(jpeg, nullptr);
  ASSERT_EQ(still.SetFormat(camclient::FormatOfRange(*jpeg)), ERROR_SUCCESS);
  CSALLOCATOR_FRAMING framing{};
  ASSERT_EQ(still.Framing(&framing), ERROR_SUCCESS);
  framing.Frames = c.buffers;
  ASSERT_EQ(still.Property(CSPROPSETID_Connection, CSPROPERTY_CONNECTION_ALLOCATORFRAMING, CSPROPERTY_TYPE_SET,
                           &framing, sizeof framing),
            ERROR_SUCCESS);
  ASSERT_EQ(still.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  ASSERT_EQ(still.AllocateBuffers(BufferMemory::Contiguous), ERROR_SUCCESS);
  ASSERT_EQ(still.BufferCount(), size_t(c.buffers));
  ASSERT_EQ(still.SetState(CSSTATE_RUN), ERROR_SUCCESS);
  ASSERT_EQ(still.EnqueueAll(), ERROR_SUCCESS);
  for (int i = 0; i < c.presses; ++i) ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS) << "press " << i;
  const int stills = std::min(c.presses, int(c.buffers));
  std::vector<CS_STREAM_DESCRIPTOR*> got;
  for (int i = 0; i < stills; ++i) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS) << "still " << i << " of " << c.presses << " presses";
    const uint8_t* p = Pin::Data(*d);
    const uint32_t used = d->CsStreamHeader.DataUsed;
    ASSERT_GT(used, 1000u) << "still " << i << ": a JPEG, not an empty buffer";
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[1], 0xD8);
    EXPECT_EQ(p[used - 2], 0xFF);
    EXPECT_EQ(p[used - 1], 0xD9);
    EXPECT_EQ(d->CsFrameInfo.DropCount, 0) << "still " << i;
    got.push_back(d);
  }
  CS_STREAM_DESCRIPTOR* d = nullptr;
  EXPECT_EQ(still.NextBuffer(&d, 1000), DWORD(ERROR_TIMEOUT)) << "a still no press asked for";
  const int counted = c.presses - stills;
  if (counted > 0) {
    // The presses that found no buffer are in the next still's count.
    ASSERT_EQ(still.Enqueue(got[0]), ERROR_SUCCESS);
    ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
    ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
    EXPECT_GT(d->CsStreamHeader.DataUsed, 1000u);
    EXPECT_NE(d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
    EXPECT_EQ(d->CsFrameInfo.DropCount, counted);
  }
  ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  EXPECT_EQ(still.DeallocateBuffers(), ERROR_SUCCESS);
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
}

const Presses kPresses[] = {
    {"TwoPressesOneBuffer", 2, 1},
    {"TwoPressesTwoBuffers", 2, 2},
    {"ThreePressesOneBuffer", 3, 1},
    {"ThreePressesTwoBuffers", 3, 2},
};
INSTANTIATE_TEST_SUITE_P(Board, StillPresses, ::testing::ValuesIn(kPresses),
                         [](const ::testing::TestParamInfo<Presses>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Power while pins stream, on the real engine: D4 stops every stream (no frame on
// any pin, a still refused) and D0 brings each back with pictures. The capture pin
// shows its first frame on the post-capture screen; that must not keep it running.
struct PowerPins {
  const char* name;
  std::vector<uint32_t> pins;
};
void PrintTo(const PowerPins& c, std::ostream* os) { *os << c.name; }
class PowerWhileStreaming : public OstrelBoardTest, public ::testing::WithParamInterface<PowerPins> {
 protected:
  static BOOL Power(DWORD state) {
    DWORD bytes = 0;
    return DevMgrPowerIoControl(u"CPM1:", IOCTL_POWER_SET, nullptr, 0, &state, sizeof state, &bytes);
  }
  void StartPin(camclient::Camera& camera, Pin& pin, uint32_t id) {
    std::vector<CS_DATARANGE_VIDEO> ranges;
    ASSERT_EQ(camera.PinDataRanges(id, &ranges), ERROR_SUCCESS);
    const uint32_t fourcc = id == CS_PIN_STILL ? CAMERA_FOURCC_IJPG : 0;
    const CS_DATARANGE_VIDEO* r = ostrel_board::SmallestRange(ranges, fourcc);
    ASSERT_NE(r, nullptr);
    const uint32_t w = uint32_t(r->VideoInfoHeader.bmiHeader.biWidth);
    const uint32_t h = uint32_t(std::abs(r->VideoInfoHeader.bmiHeader.biHeight));
    Start(camera, pin, id, w, h, fourcc, BufferMemory::Contiguous);
  }
  // A picture on the pin: the next frame (a still, for a press), given back.
  void Picture(camclient::Camera& camera, Pin& pin, uint32_t id, const char* when) {
    if (id == CS_PIN_STILL) {
      ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS) << when;
    }
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << "pin " << id << ": nothing " << when;
    EXPECT_GT(d->CsStreamHeader.DataUsed, 0u) << "pin " << id << " " << when;
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
  }
};

TEST_P(PowerWhileStreaming, D4StopsEveryStreamAndD0BringsEachBack) {
  const PowerPins& c = GetParam();
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  std::vector<std::unique_ptr<Pin>> pins;
  for (uint32_t id : c.pins) {
    pins.push_back(std::make_unique<Pin>());
    ASSERT_NO_FATAL_FAILURE(StartPin(camera, *pins.back(), id));
  }
  for (size_t i = 0; i < pins.size(); ++i) ASSERT_NO_FATAL_FAILURE(Picture(camera, *pins[i], c.pins[i], "before D4"));
  ASSERT_TRUE(Power(4)) << "D4";
  for (size_t i = 0; i < pins.size(); ++i) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    if (c.pins[i] == CS_PIN_STILL) {
      EXPECT_EQ(camera.Trigger(CS_PIN_STILL), DWORD(ERROR_FUNCTION_FAILED)) << "a still in D4";
      continue;
    }
    // Frames already on their way may still come; then none.
    int late = 0;
    while (pins[i]->NextBuffer(&d, 1000) == ERROR_SUCCESS) {
      ASSERT_EQ(pins[i]->Enqueue(d), ERROR_SUCCESS);
      ASSERT_LT(++late, 10) << "pin " << c.pins[i] << ": frames go on in D4";
    }
  }
  ASSERT_TRUE(Power(0)) << "D0";
  for (size_t i = 0; i < pins.size(); ++i) ASSERT_NO_FATAL_FAILURE(Picture(camera, *pins[i], c.pins[i], "after D0"));
  for (auto& pin : pins) {
    EXPECT_EQ(pin->SetState(CSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(pin->DeallocateBuffers(), ERROR_SUCCESS);
  }
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
}

const PowerPins kPowerPins[] = {
    {"Capture", {CS_PIN_CAPTURE}},
    {"PreviewAndCapture", {CS_PIN_PREVIEW, CS_PIN_CAPTURE}},
    {"PreviewAndStill", {CS_PIN_PREVIEW, CS_PIN_STILL}},
    {"Together", {CS_PIN_PREVIEW, CS_PIN_CAPTURE, CS_PIN_STILL}},
};
INSTANTIATE_TEST_SUITE_P(Board, PowerWhileStreaming, ::testing::ValuesIn(kPowerPins),
                         [](const ::testing::TestParamInfo<PowerPins>& info) { return std::string(info.param.name); });

}  // namespace

// Stills one after another the way a photographer takes them: a 640x480 preview
// settles, stops and gives its buffers back, then the still pin takes one JPEG at
// the size of the round, in full light and in low light. The camera had every
// chance to take each of them: every trigger brings its JPEG, none an empty buffer
// or a drop (the first buffer of a pin carries the discontinuity flag anyway).
TEST_F(QuietOstrelBoardTest, StillsInARowEachAfterASettledPreviewAllCome) {
  const struct {
    uint32_t w, h;
    float light;
  } kShots[] = {{2592, 1944, 1},       {1280, 960, 1},         {640, 480, 1},  {640, 480, 1.0f / 16},
                {640, 480, 1.0f / 64}, {640, 480, 1.0f / 256}, {2592, 1944, 1}};
  // The mean luma of the VFE's latest frame of each still size, as it wrote it.
  std::mutex tapLock;
  std::map<uint32_t, double> stillLuma;  // width -> mean luma
  BoardVfeSetTap([&](const BoardVfeTappedFrame& f) {
    if (f.raw || f.y.empty() || f.width < 640) return;
    uint64_t sum = 0;
    for (uint8_t v : f.y) sum += v;
    std::lock_guard<std::mutex> hold(tapLock);
    stillLuma[f.width] = double(sum) / double(f.y.size());
  });
  struct Untap {
    ~Untap() { BoardVfeSetTap(nullptr); }
  } untap;  // before what the tap uses goes, on every way out
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  int shot = 0;
  for (int round = 0; round < 2; ++round) {
    for (const auto& s : kShots) {
      SCOPED_TRACE("still " + std::to_string(++shot) + ", " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                   " at light " + std::to_string(s.light));
      BoardSceneSetLightLevel(s.light);
      {
        Pin preview;
        Start(camera, preview, CS_PIN_PREVIEW, 640, 480, 0, BufferMemory::Driver);
        for (int i = 0; i < 20; ++i) {
          CS_STREAM_DESCRIPTOR* d = nullptr;
          ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS) << "preview frame " << i;
          ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
        }
        StopAndFree(preview);
      }
      Pin still;
      Start(camera, still, CS_PIN_STILL, s.w, s.h, CAMERA_FOURCC_IJPG, BufferMemory::Driver);
      {
        std::lock_guard<std::mutex> hold(tapLock);
        stillLuma.erase(s.w);
      }
      ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
      CS_STREAM_DESCRIPTOR* d = nullptr;
      ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
      EXPECT_GT(d->CsStreamHeader.DataUsed, 1000u) << "a failed capture";
      EXPECT_EQ(d->CsFrameInfo.DropCount, 0) << "a still lost";
      if (d->CsStreamHeader.DataUsed > 1000u) {
        const uint8_t* p = Pin::Data(*d);
        EXPECT_TRUE(p[0] == 0xFF && p[1] == 0xD8) << "not a JPEG";
        // Exposed for the scene the preview metered, whatever its light: the chart's
        // mean is a middle grey, never a white or a black picture.
        std::lock_guard<std::mutex> hold(tapLock);
        const auto luma = stillLuma.find(s.w);
        ASSERT_NE(luma, stillLuma.end()) << "the still's frame went unseen";
        EXPECT_GT(luma->second, 40) << "a dark still";
        EXPECT_LT(luma->second, 200) << "a white still";
      }
      StopAndFree(still);
    }
  }
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
  BoardSceneSetLightLevel(1);
}
