// Stills through the driver on the board as a photographer takes them: the
// first still after opening the camera, with no preview before it, against a
// still taken after a preview has found the scene; and the still pin's JPEG
// crop (the maker's still zoom), checked by where the chart's patches land.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chartcolour.h"
#include "jpegcheck.h"
#include "naturalscenes.h"
#include "ostrelboardfixture.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;
using camera::test::Lab;
using ostrel_board::kWait;
using ostrel_board::OstrelBoardTest;

constexpr uint32_t kFourccYV12 = CAMERA_FOURCC('Y', 'V', '1', '2');
constexpr BoardIlluminant kAllLights[] = {kIlluminantNeutral, kIlluminantDaylight, kIlluminantIncandescent,
                                          kIlluminantFluorescent};

struct Still {
  hostsvc::test::Decoded picture;
  std::vector<uint8_t> jpeg;
};

class StillBoardTest : public OstrelBoardTest {
 protected:
  // Opens the Still pin as a W x H JPEG pin with its buffers queued.
  void OpenStill(Pin& still, uint32_t w, uint32_t h) {
    Start(camera_, still, CS_PIN_STILL, w, h, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
  }
  // Opens `camera` with the flash off, runs its 320x240 preview for `frames`
  // frames (none: no preview) and opens its still pin as a W x H JPEG pin.
  void OpenFlashOff(camclient::Camera& camera, Pin& preview, int frames, Pin& still, uint32_t w, uint32_t h) {
    ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
    ASSERT_EQ(camera.MakerSet(VANTOR_PROPERTY_FLASH_MODE, VANTOR_FLASH_MODE_OFF), ERROR_SUCCESS);
    if (frames) {
      ASSERT_NO_FATAL_FAILURE(Start(camera, preview, CS_PIN_PREVIEW, 320, 240, kFourccYV12, BufferMemory::Contiguous));
      for (int i = 0; i < frames; ++i) {
        CS_STREAM_DESCRIPTOR* d = nullptr;
        ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
        ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
      }
    }
    Start(camera, still, CS_PIN_STILL, w, h, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
  }
  // An 18 % grey wall as a scene file of this process's own, named `name`.
  static std::string WriteGreyWall(const char* name) {
    const std::string path = std::string(OSTREL_OUTPUT_DIR) + "/" + name + "-" + std::to_string(getpid()) + ".ppm";
    return camera::test::WritePpm(path, {16, 12, std::vector<uint8_t>(16 * 12 * 3, 118)}) ? path : std::string();
  }
  // The still pin's crop factor (JPEG property 4, a double at byte 24).
  DWORD SetCrop(Pin& still, double z) {
    uint8_t record[40] = {};
    std::memcpy(record + 24, &z, sizeof z);
    return still.Property(VANTOR_PROPSETID_JPEG, VANTOR_JPEG_CROP_FACTOR, CSPROPERTY_TYPE_SET, record, sizeof record);
  }
  Still Take(Pin& still, const std::string& name) { return Take(camera_, still, name); }
  // Triggers one still and decodes it; kept as a PNG under `name` to look at.
  // `triggered` runs once the trigger has returned (the still under way).
  static Still Take(const camclient::Camera& camera, Pin& still, const std::string& name,
                    const std::function<void()>& triggered = {}) {
    Still s;
    EXPECT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
    if (triggered) triggered();
    CS_STREAM_DESCRIPTOR* d = nullptr;
    EXPECT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
    if (!d) return s;
    const uint8_t* p = Pin::Data(*d);
    s.jpeg.assign(p, p + d->CsStreamHeader.DataUsed);
    EXPECT_EQ(still.Enqueue(d), ERROR_SUCCESS);
    s.picture = hostsvc::test::DecodeWithDjpeg(s.jpeg, false);
    EXPECT_TRUE(s.picture.ok) << s.picture.error;
    if (s.picture.ok)
      camera::test::WriteRgbPng(std::string(OSTREL_OUTPUT_DIR) + "/still-" + name + ".png", s.picture.pixels,
                                s.picture.width, s.picture.height);
    return s;
  }
  camclient::Camera camera_;
};

// The mean colour (CIELAB) of the square of side 2 x half + 1 around (x, y).
Lab MeanLab(const hostsvc::test::Decoded& d, double x, double y, double half) {
  const int x0 = int(std::lround(x - half)), x1 = int(std::lround(x + half));
  const int y0 = int(std::lround(y - half)), y1 = int(std::lround(y + half));
  double sum[3] = {};
  int n = 0;
  for (int yy = std::max(0, y0); yy <= std::min(int(d.height) - 1, y1); ++yy)
    for (int xx = std::max(0, x0); xx <= std::min(int(d.width) - 1, x1); ++xx, ++n)
      for (int k = 0; k < 3; ++k) sum[k] += d.pixels[(size_t(yy) * d.width + xx) * 3 + k];
  if (n == 0) return {};
  return camera::test::SrgbToLab({sum[0] / n, sum[1] / n, sum[2] / n});
}

// Where a point of the sensor's array lands in a still of the given size that
// shows the middle 1 / z of the frame.
struct Mapping {
  double width, height, z;
  double X(double ax) const { return width / 2 + (ax * width / kSensorArrayWidth - width / 2) * z; }
  double Y(double ay) const { return height / 2 + (ay * height / kSensorArrayHeight - height / 2) * z; }
  double Scale() const { return width / kSensorArrayWidth * z; }
};

// The patches' colours in a still, measured where the mapping puts them (a
// patch whose middle three quarters fall outside the picture: not measured).
struct Patches {
  bool seen[24] = {};
  Lab colour[24] = {};
};
Patches MeasurePatches(const Still& s, const Mapping& m) {
  Patches out;
  for (int i = 0; i < 24; ++i) {
    const BoardChartPatch& p = kChartPatches[i];
    const double x = m.X(p.centreX), y = m.Y(p.centreY), half = kChartPatchSize * m.Scale() / 4;
    const double margin = 1.5 * half;  // the measured square and a border for the patch's edge
    if (x - margin < 0 || y - margin < 0 || x + margin >= m.width || y + margin >= m.height) continue;
    out.seen[i] = true;
    out.colour[i] = MeanLab(s.picture, x, y, half);
  }
  return out;
}

// Each patch seen in `got` has the colour the uncropped still gives it (within
// a CIEDE2000 of 5) and is closer to it than to any other patch's; the count seen.
int CheckPatches(const Patches& got, const Patches& whole, const std::string& what) {
  int seen = 0;
  for (int i = 0; i < 24; ++i) {
    if (!got.seen[i]) continue;
    ++seen;
    const double own = camera::test::Ciede2000(whole.colour[i], got.colour[i]);
    EXPECT_LT(own, 5.0) << what << ": patch " << kChartPatches[i].name;
    for (int k = 0; k < 24; ++k) {
      if (k == i || !whole.seen[k]) continue;
      const double other = camera::test::Ciede2000(whole.colour[k], got.colour[i]);
      if (other > 5.0) continue;  // patches alike (the greys' neighbours) tell nothing apart
      EXPECT_LT(own, other) << what << ": patch " << kChartPatches[i].name << " looks like " << kChartPatches[k].name;
    }
  }
  return seen;
}
// The grey patch (neutral 5) of a still, in CIELAB.
Lab GreyOf(const Still& s) {
  const Mapping m{double(s.picture.width), double(s.picture.height), 1.0};
  const BoardChartPatch& p = kChartPatches[21];
  return MeanLab(s.picture, m.X(p.centreX), m.Y(p.centreY), kChartPatchSize * m.Scale() / 4);
}

// The first still after opening the camera, with no preview before it, under
// every light the board has, from a dim room to full sun, small (the sensor's
// binned read-out) and full size: its grey patch as the still after a preview
// has found the scene gives it (a* and b* within 3, L* within 5). The board runs
// with the statistics in lock-step, so that the outcome does not depend on how
// busy the machine is.
TEST_F(StillBoardTest, TheFirstStillWithoutAPreviewMatchesOneAfterThePreview) {
  BoardVfeSetStatsLockStep(true);
  const struct {
    const char* name;
    float level;
  } kLevels[] = {{"dim", 1.0f / 16}, {"usual", 1.0f}, {"sun", 8.0f}};
  const struct { uint32_t w, h; } kSizes[] = {{640, 480}, {2592, 1944}};
  for (const auto& size : kSizes) {
    for (const BoardIlluminant light : kAllLights) {
      for (const auto& level : kLevels) {
        const std::string what =
            std::to_string(size.w) + "x" + std::to_string(size.h) + " " + kIlluminantNames[light] + " " + level.name;
        SCOPED_TRACE(what);
        BoardSceneSetIlluminant(light);
        BoardSceneSetLightLevel(level.level);
        Lab first{}, settled{};
        {
          camclient::Camera camera;
          ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
          Pin still;
          Start(camera, still, CS_PIN_STILL, size.w, size.h, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
          const Still s =
              Take(camera, still, "first-" + std::to_string(size.w) + "-" + kIlluminantNames[light] + "-" + level.name);
          ASSERT_TRUE(s.picture.ok);
          first = GreyOf(s);
          ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
        }
        {
          camclient::Camera camera;
          ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
          Pin preview, still;
          Start(camera, preview, CS_PIN_PREVIEW, 320, 240, kFourccYV12, BufferMemory::Contiguous);
          for (int i = 0; i < 20; ++i) {
            CS_STREAM_DESCRIPTOR* d = nullptr;
            ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
            ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
          }
          Start(camera, still, CS_PIN_STILL, size.w, size.h, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
          const Still s = Take(camera, still,
                               "settled-" + std::to_string(size.w) + "-" + kIlluminantNames[light] + "-" + level.name);
          ASSERT_TRUE(s.picture.ok);
          settled = GreyOf(s);
          ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
          ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
        }
        std::printf("%s: first still grey L* %.1f a* %.1f b* %.1f, after a preview L* %.1f a* %.1f b* %.1f\n",
                    what.c_str(), first.l, first.a, first.b, settled.l, settled.a, settled.b);
        EXPECT_NEAR(first.l, settled.l, 5.0);
        EXPECT_NEAR(first.a, settled.a, 3.0);
        EXPECT_NEAR(first.b, settled.b, 3.0);
      }
    }
  }
}

// A still in a room dark enough that the longest exposure and the highest gain
// leave it dim, with the flash off: balanced for its light like any other (the
// grey within 3 of neutral in a* and b*), first after opening the camera and
// after a preview, of the chart and of a grey wall. White balance had nothing
// bright enough to judge there: the first still kept gains that suit no light
// (violet under the neutral light, orange under incandescent) and after a
// preview only daylight left a grey wall grey.
TEST_F(StillBoardTest, AStillInADarkRoomWithTheFlashOffIsBalancedForItsLight) {
  BoardVfeSetStatsLockStep(true);
  // The chart, and a grey wall (18 %): nothing brighter to judge by.
  const std::string wall = WriteGreyWall("greywall");
  ASSERT_FALSE(wall.empty());
  for (const bool chart : {true, false}) {
    if (chart) {
      BoardSceneUseChart();
    } else {
      ASSERT_TRUE(BoardSceneUsePpm(wall));
    }
    for (const float level : {1.0f / 128, 1.0f / 256}) {
      BoardSceneSetLightLevel(level);
      for (const BoardIlluminant light : kAllLights) {
        BoardSceneSetIlluminant(light);
        for (const int previewFrames : {0, 20}) {
          const std::string what = std::string(chart ? "chart" : "grey wall") + ", " + kIlluminantNames[light] +
                                   " at 1/" + std::to_string(int(std::lround(1 / level))) +
                                   (previewFrames ? " after a preview" : " first");
          SCOPED_TRACE(what);
          camclient::Camera camera;
          Pin preview, still;
          ASSERT_NO_FATAL_FAILURE(OpenFlashOff(camera, preview, previewFrames, still, 640, 480));
          const Still s =
              Take(camera, still,
                   std::string(chart ? "dark-" : "darkwall-") + kIlluminantNames[light] + "-" +
                       std::to_string(int(std::lround(1 / level))) + (previewFrames ? "-preview" : "-first"));
          ASSERT_TRUE(s.picture.ok);
          const Lab grey = GreyOf(s);
          std::printf("%s: grey L* %.1f a* %.1f b* %.1f\n", what.c_str(), grey.l, grey.a, grey.b);
          EXPECT_NEAR(grey.a, 0.0, 3.0);
          EXPECT_NEAR(grey.b, 0.0, 3.0);
          ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
          if (previewFrames) {
            ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
          }
        }
      }
    }
  }
  BoardSceneUseChart();
  std::remove(wall.c_str());
}

// The pixels of a picture more than 15 codes of luma off the median of the
// 5 x 5 around them, its two-pixel rim aside (a cheap test first: such a
// speck stands out of the mean of the eight around it by more than 8).
std::vector<std::pair<uint32_t, uint32_t>> Specks(const hostsvc::test::Decoded& d) {
  const uint32_t w = d.width, h = d.height;
  std::vector<double> luma(size_t(w) * h);
  for (size_t i = 0; i < luma.size(); ++i) {
    const uint8_t* p = &d.pixels[i * 3];
    luma[i] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  }
  auto at = [&](uint32_t x, uint32_t y) { return luma[size_t(y) * w + x]; };
  std::vector<std::pair<uint32_t, uint32_t>> found;
  std::vector<double> window(25);
  for (uint32_t y = 2; y + 2 < h; ++y)
    for (uint32_t x = 2; x + 2 < w; ++x) {
      double ring = -at(x, y);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) ring += at(x + dx, y + dy);
      if (std::fabs(at(x, y) - ring / 8) <= 8) continue;
      size_t k = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) window[k++] = at(x + dx, y + dy);
      std::nth_element(window.begin(), window.begin() + 12, window.end());
      if (std::fabs(at(x, y) - window[12]) > 15) found.push_back({x, y});
    }
  return found;
}

// A grey wall in a dim room, flash off, taken full size at the sensor's most
// gain, in daylight and under incandescent light (whose blue the white balance
// lifts about 2.5 times before the Bayer filters), a few stills each on
// different frames: no lone speck anywhere in the picture. The noise's rarest
// peaks, taken by the sharpening for edges, or a deep blue sample that the
// filters let through, left one or two dark specks 25 to 60 codes deep in most
// such stills. The board runs with the statistics in lock-step.
TEST_F(StillBoardTest, AFullSizeStillInADimRoomHasNoSpecks) {
  BoardVfeSetStatsLockStep(true);
  const std::string wall = WriteGreyWall("speckwall");
  ASSERT_FALSE(wall.empty());
  ASSERT_TRUE(BoardSceneUsePpm(wall));
  const struct {
    BoardIlluminant light;
    float level;
  } kRooms[] = {
      {kIlluminantIncandescent, 1.0f / 64}, {kIlluminantIncandescent, 1.0f / 256}, {kIlluminantDaylight, 1.0f / 256}};
  for (const auto& room : kRooms) {
    BoardSceneSetIlluminant(room.light);
    BoardSceneSetLightLevel(room.level);
    for (const int previewFrames : {3, 5, 6, 9}) {
      const std::string what = std::string(kIlluminantNames[room.light]) + " at 1/" +
                               std::to_string(int(std::lround(1 / room.level))) + ", still after " +
                               std::to_string(previewFrames) + " preview frames";
      SCOPED_TRACE(what);
      camclient::Camera camera;
      Pin preview, still;
      ASSERT_NO_FATAL_FAILURE(OpenFlashOff(camera, preview, previewFrames, still, 2592, 1944));
      const Still s = Take(camera, still,
                           std::string("specks-") + kIlluminantNames[room.light] + "-" +
                               std::to_string(int(std::lround(1 / room.level))) + "-" + std::to_string(previewFrames));
      ASSERT_TRUE(s.picture.ok);
      const auto specks = Specks(s.picture);
      std::string where;
      for (size_t i = 0; i < specks.size() && i < 4; ++i)
        where += " (" + std::to_string(specks[i].first) + ", " + std::to_string(specks[i].second) + ")";
      std::printf("%s: %zu specks%s\n", what.c_str(), specks.size(), where.c_str());
      EXPECT_TRUE(specks.empty()) << specks.size() << " specks, at" << where;
      ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
      ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    }
  }
  BoardSceneUseChart();
  std::remove(wall.c_str());
}

// A still right after a preview that was stopped, and a first still in a
// scene mode: each shows the grey patch the still taken while a preview runs
// in the same mode gives it (a* and b* within 3, L* within 5), in a dim room
// and in full sun. The scene's own target and colours stay its own: only the
// metering is checked.
TEST_F(StillBoardTest, AStillAfterAStoppedPreviewAndAFirstSceneModeStillAreRight) {
  BoardVfeSetStatsLockStep(true);
  BoardSceneSetIlluminant(kIlluminantDaylight);
  constexpr int32_t kNoScene = -1;
  const struct {
    const char* name;
    int32_t scene;      // the best-shot selector's scene, or none
    bool previewFirst;  // a preview runs and is stopped before the still
  } kCases[] = {
      {"after a stopped preview", kNoScene, true}, {"beach", 2, false}, {"night", 6, false}, {"sunset", 10, false}};
  const struct {
    const char* name;
    float level;
  } kLevels[] = {{"dim", 1.0f / 16}, {"sun", 8.0f}};
  auto preview = [](Pin& pin, int frames) {
    for (int i = 0; i < frames; ++i) {
      CS_STREAM_DESCRIPTOR* d = nullptr;
      ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
      ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
    }
  };
  for (const auto& c : kCases) {
    for (const auto& level : kLevels) {
      const std::string what = std::string(c.name) + " " + level.name;
      SCOPED_TRACE(what);
      BoardSceneSetLightLevel(level.level);
      Lab got{}, reference{};
      for (bool running : {false, true}) {
        camclient::Camera camera;
        ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
        if (c.scene != kNoScene) {
          ASSERT_EQ(camera.SetValue(PROPSETID_VIDCAP_VIDEOPROCAMP, CSPROPERTY_VIDEOPROCAMP_BEST_SHOT_MODE, c.scene,
                                    CSPROPERTY_FLAGS_SELECTOR8),
                    ERROR_SUCCESS);
        }
        Pin view, still;
        if (running || c.previewFirst) {
          Start(camera, view, CS_PIN_PREVIEW, 320, 240, kFourccYV12, BufferMemory::Contiguous);
          preview(view, 20);
          if (!running) {
            ASSERT_EQ(view.SetState(CSSTATE_STOP), ERROR_SUCCESS);
          }
        }
        Start(camera, still, CS_PIN_STILL, 640, 480, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
        const Still s = Take(camera, still, std::string(running ? "running-" : "case-") + c.name + "-" + level.name);
        ASSERT_TRUE(s.picture.ok);
        (running ? reference : got) = GreyOf(s);
        ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
        if (running) {
          ASSERT_EQ(view.SetState(CSSTATE_STOP), ERROR_SUCCESS);
        }
      }
      std::printf("%s: grey L* %.1f a* %.1f b* %.1f, with the preview running L* %.1f a* %.1f b* %.1f\n", what.c_str(),
                  got.l, got.a, got.b, reference.l, reference.a, reference.b);
      EXPECT_NEAR(got.l, reference.l, 5.0);
      EXPECT_NEAR(got.a, reference.a, 3.0);
      EXPECT_NEAR(got.b, reference.b, 3.0);
    }
  }
}

// Loses the line-70 raises at the end of the still's first frame (`first`, the
// first the sensor starts after the trigger) and the start of the next, so
// that the first statistics reach the engine a frame late, with the next
// frame's, as a loaded machine may deliver them. Made once the trigger has
// returned: armed before, on a loaded machine it could take the VFE's own
// acknowledgements of the still's set-up instead. Only that frame's: made so
// late that the frame has ended, it would take a later frame's raises, the
// kept frame's last among them, which no later raise brings (the still would
// never come), so then nothing is lost.
class LateFirstStatistics {
 public:
  LateFirstStatistics(bool armed, uint32_t first) : first_(first), done_(!armed) {
    id_ = BoardSensorAddFrameListener(&LateFirstStatistics::OnEvent, this);
  }
  ~LateFirstStatistics() { BoardSensorRemoveFrameListener(id_); }

 private:
  static void OnEvent(void* context, const BoardFrameEvent& event) {
    auto* self = static_cast<LateFirstStatistics*>(context);
    if (event.kind != kBoardEndOfFrame || event.frame != self->first_ || self->done_) return;
    self->done_ = true;
    BoardVfeLoseInterrupts(2);
  }
  uint32_t first_;
  bool done_;
  int id_ = 0;
};

// The same first still when its statistics come late: with the first frame's
// interrupts lost (its statistics come with the next frame's), and with the
// board at sixteen times its speed without the statistics lock-step, so that a
// frame or two start before the engine has handled the statistics of the one
// before (as on a loaded machine in real time). Metering decides only on frames
// exposed with its last decision and keeps a frame only once that holds, so
// each still shows the grey the statistics lock-step gives (a* and b* within
// 2, L* within 3), from a very dim room to full sun, small and full size.
TEST_F(StillBoardTest, TheFirstStillIsRightWhenItsStatisticsComeLate) {
  const struct {
    const char* name;
    float level;
  } kLevels[] = {{"very dim", 1.0f / 64}, {"dim", 1.0f / 16}, {"usual", 1.0f}, {"sun", 8.0f}};
  const struct { uint32_t w, h; } kSizes[] = {{640, 480}, {2592, 1944}};
  enum Lateness { kLockStep, kLostInterrupts, kFastBoard };
  const char* kLateness[] = {"lock-step", "lost interrupts", "fast board"};
  constexpr size_t kCases = std::size(kLevels) * std::size(kSizes);
  BoardSceneSetIlluminant(kIlluminantDaylight);
  Lab reference[kCases] = {};
  // Each kind of lateness over every case in turn (the board's speed only goes up).
  for (Lateness late : {kLockStep, kLostInterrupts, kFastBoard, kFastBoard}) {
    BoardVfeSetStatsLockStep(late == kLockStep);
    BoardSetSpeedUp(late == kFastBoard ? 16 : 4);
    for (size_t i = 0; i < kCases; ++i) {
      const auto& size = kSizes[i / std::size(kLevels)];
      const auto& level = kLevels[i % std::size(kLevels)];
      const std::string what = std::to_string(size.w) + "x" + std::to_string(size.h) + " " + level.name;
      SCOPED_TRACE(what + ", " + kLateness[late]);
      BoardSceneSetLightLevel(level.level);
      camclient::Camera camera;
      ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
      Pin still;
      Start(camera, still, CS_PIN_STILL, size.w, size.h, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
      Still s;
      {
        std::unique_ptr<LateFirstStatistics> lose;
        const uint32_t first = BoardSensorState().frames + 1;
        s = Take(camera, still, "late-" + std::to_string(size.w) + "-" + level.name + "-" + std::to_string(late),
                 [&] { lose = std::make_unique<LateFirstStatistics>(late == kLostInterrupts, first); });
      }
      ASSERT_TRUE(s.picture.ok);
      ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
      const Lab grey = GreyOf(s);
      if (late == kLockStep) {
        reference[i] = grey;
        continue;
      }
      std::printf("%s, %s: grey L* %.1f a* %.1f b* %.1f (lock-step L* %.1f a* %.1f b* %.1f)\n", what.c_str(),
                  kLateness[late], grey.l, grey.a, grey.b, reference[i].l, reference[i].a, reference[i].b);
      EXPECT_NEAR(grey.l, reference[i].l, 3.0);
      EXPECT_NEAR(grey.a, reference[i].a, 2.0);
      EXPECT_NEAR(grey.b, reference[i].b, 2.0);
    }
  }
}

// The still pin's crop factor: every value the property takes (1, 2 and the
// largest, 4; above it is clamped to 4), at a binned and a full-array size, with
// the maker's zoom control on top: the still keeps its size and shows the
// middle 1 / z of the frame, the chart's patches where that puts them.
TEST_F(StillBoardTest, TheJpegCropShowsTheMiddlePartAtTheStillsSize) {
  const struct { uint32_t w, h; } kSizes[] = {{640, 480}, {2592, 1944}};
  const struct {
    const char* name;
    double set, shown;
  } kCrops[] = {{"1", 1.0, 1.0}, {"2", 2.0, 2.0}, {"4", 4.0, 4.0}, {"8 (clamped)", 8.0, 4.0}, {"1 again", 1.0, 1.0}};
  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS);
  for (const auto& size : kSizes) {
    Pin still;
    OpenStill(still, size.w, size.h);
    ASSERT_EQ(SetCrop(still, 1.0), ERROR_SUCCESS);
    const Still reference = Take(still, std::to_string(size.w) + "-whole");
    ASSERT_TRUE(reference.picture.ok);
    const Patches whole = MeasurePatches(reference, Mapping{double(size.w), double(size.h), 1.0});
    for (const auto& c : kCrops) {
      const std::string what = std::to_string(size.w) + "x" + std::to_string(size.h) + " crop " + c.name;
      SCOPED_TRACE(what);
      ASSERT_EQ(SetCrop(still, c.set), ERROR_SUCCESS);
      const Still s = Take(still, std::to_string(size.w) + "-crop" + std::to_string(int(c.set)));
      ASSERT_TRUE(s.picture.ok);
      EXPECT_EQ(s.picture.width, size.w);
      EXPECT_EQ(s.picture.height, size.h);
      const int seen = CheckPatches(MeasurePatches(s, Mapping{double(size.w), double(size.h), c.shown}), whole, what);
      EXPECT_GE(seen, 4 / int(c.shown)) << "patches to tell where the picture is";
    }
    ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  }
}

// The crop is a share of the frame, not a rectangle of the size it was set at:
// set on one still pin, the next pin opened at another size shows the same
// middle part at its own size (set at full size, a small still used to fail, its
// rectangle outside the frame; set on a small one, a full-size still showed a
// corner). Back at 1 the next still is whole.
TEST_F(StillBoardTest, TheJpegCropFollowsTheStillsSize) {
  const struct {
    uint32_t setW, setH, nextW, nextH;
    double z;
  } kCases[] = {{2592, 1944, 640, 480, 2.0},
                {640, 480, 2592, 1944, 2.0},
                {640, 480, 1600, 1200, 4.0},
                {2592, 1944, 640, 480, 1.0}};
  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS);
  std::map<uint32_t, Patches> whole;  // by width: the uncropped still's patches
  for (const auto& size : {std::pair{640u, 480u}, std::pair{1600u, 1200u}, std::pair{2592u, 1944u}}) {
    Pin still;
    OpenStill(still, size.first, size.second);
    ASSERT_EQ(SetCrop(still, 1.0), ERROR_SUCCESS);
    const Still s = Take(still, "follow-whole-" + std::to_string(size.first));
    ASSERT_TRUE(s.picture.ok);
    whole[size.first] = MeasurePatches(s, Mapping{double(size.first), double(size.second), 1.0});
    ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  }
  for (const auto& c : kCases) {
    const std::string what = "crop " + std::to_string(int(c.z)) + " set at " + std::to_string(c.setW) + ", still at " +
                             std::to_string(c.nextW);
    SCOPED_TRACE(what);
    {
      Pin still;
      OpenStill(still, c.setW, c.setH);
      ASSERT_EQ(SetCrop(still, c.z), ERROR_SUCCESS);
      ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    }
    Pin still;
    OpenStill(still, c.nextW, c.nextH);
    const Still s = Take(
        still, "follow-z" + std::to_string(int(c.z)) + "-" + std::to_string(c.setW) + "-" + std::to_string(c.nextW));
    ASSERT_TRUE(s.picture.ok);
    EXPECT_EQ(s.picture.width, c.nextW);
    EXPECT_EQ(s.picture.height, c.nextH);
    EXPECT_GE(CheckPatches(MeasurePatches(s, Mapping{double(c.nextW), double(c.nextH), c.z}), whole[c.nextW], what), 1)
        << "patches to tell where the picture is";
    ASSERT_EQ(SetCrop(still, 1.0), ERROR_SUCCESS);
    ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  }
}

// The maker's zoom control on a full-size still: the sensor's full read-out
// leaves the VFE nothing to zoom, so the still pin's crop takes all of it, and
// the still shows what the zoom says (while a preview runs the zoom reaches
// past 1). Back at step 0 the still is whole again.
TEST_F(StillBoardTest, TheMakersZoomZoomsAFullSizeStill) {
  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS);
  Pin preview, still;
  Start(camera_, preview, CS_PIN_PREVIEW, 320, 240, kFourccYV12, BufferMemory::Contiguous);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
  ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
  OpenStill(still, 2592, 1944);
  ASSERT_EQ(SetCrop(still, 1.0), ERROR_SUCCESS);
  const Still reference = Take(still, "maker-whole");
  ASSERT_TRUE(reference.picture.ok);
  const Patches whole = MeasurePatches(reference, Mapping{2592, 1944, 1.0});
  // Each step is 1.023 times the last: 31 steps make about 2.
  const uint32_t kSteps = 31;
  const double total = std::pow(1.023, kSteps);
  int32_t minimum = 0, maximum = 0, defaultValue = 0;
  ASSERT_EQ(camera_.Range(PROPSETID_VIDCAP_CAMERACONTROL, CSPROPERTY_CAMERACONTROL_ZOOM_MAGNIFICATION, &minimum,
                          &maximum, &defaultValue),
            ERROR_SUCCESS);
  ASSERT_GE(maximum, int32_t(total * 100)) << "the preview lets the zoom reach 2";
  for (const auto& [step, shown] : {std::pair{kSteps, total}, std::pair{0u, 1.0}}) {
    SCOPED_TRACE(step);
    ASSERT_EQ(camera_.MakerSet(VANTOR_PROPERTY_ZOOM, step), ERROR_SUCCESS);
    const Still s = Take(still, "maker-step" + std::to_string(step));
    ASSERT_TRUE(s.picture.ok);
    EXPECT_EQ(s.picture.width, 2592u);
    EXPECT_EQ(s.picture.height, 1944u);
    EXPECT_GE(CheckPatches(MeasurePatches(s, Mapping{2592, 1944, shown}), whole, "zoom step " + std::to_string(step)),
              2);
  }
  ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
}

// The maker's zoom control at every zoom step that matters, on stills of the
// sizes the pin offers from small to full: the VFE zooms a still as far as its
// read-out allows and the still pin's crop adds the rest, so each still shows
// the middle 1 / total of the frame, the chart's patches where that puts them.
TEST_F(StillBoardTest, TheMakersZoomShowsTheTotalZoomAtEveryStillSize) {
  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS);
  Pin preview;
  Start(camera_, preview, CS_PIN_PREVIEW, 320, 240, kFourccYV12, BufferMemory::Contiguous);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
  ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
  int32_t minimum = 0, maximum = 0, defaultValue = 0;
  ASSERT_EQ(camera_.Range(PROPSETID_VIDCAP_CAMERACONTROL, CSPROPERTY_CAMERACONTROL_ZOOM_MAGNIFICATION, &minimum,
                          &maximum, &defaultValue),
            ERROR_SUCCESS);
  const struct { uint32_t w, h; } kSizes[] = {{640, 480}, {1280, 960}, {1600, 1200}, {2048, 1536}, {2592, 1944}};
  // Each step is 1.023 times the last: 21 steps about 1.6, 31 about 2, 45 about 2.8.
  const uint32_t kSteps[] = {0, 10, 21, 31, 45};
  for (const auto& size : kSizes) {
    const std::string name = std::to_string(size.w) + "x" + std::to_string(size.h);
    SCOPED_TRACE(name);
    Pin still;
    OpenStill(still, size.w, size.h);
    ASSERT_EQ(camera_.MakerSet(VANTOR_PROPERTY_ZOOM, 0), ERROR_SUCCESS);
    const Still reference = Take(still, "zoom-" + name + "-whole");
    ASSERT_TRUE(reference.picture.ok);
    const Patches whole = MeasurePatches(reference, Mapping{double(size.w), double(size.h), 1.0});
    for (uint32_t step : kSteps) {
      const double total = std::min(std::pow(1.023, step), maximum / 100.0);
      const std::string what = name + " zoom step " + std::to_string(step);
      SCOPED_TRACE(what);
      ASSERT_EQ(camera_.MakerSet(VANTOR_PROPERTY_ZOOM, step), ERROR_SUCCESS);
      const Still s = Take(still, "zoom-" + name + "-step" + std::to_string(step));
      ASSERT_TRUE(s.picture.ok);
      EXPECT_EQ(s.picture.width, size.w);
      EXPECT_EQ(s.picture.height, size.h);
      EXPECT_GE(CheckPatches(MeasurePatches(s, Mapping{double(size.w), double(size.h), total}), whole, what), 2);
    }
    ASSERT_EQ(camera_.MakerSet(VANTOR_PROPERTY_ZOOM, 0), ERROR_SUCCESS);
    ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  }
}

// The maker's zoom keeps its total and step across closes, while the zoom's
// limits move with the preview's size (a small preview zooms further). A total
// kept from a session with wider limits is brought within the next one's: the
// same step, one more and one less all reach the engine within them. Nor does
// that session's still keep the crop the last one zoomed it to: it starts
// unzoomed, with its engine, until the zoom is asked for.
TEST_F(StillBoardTest, TheMakersZoomKeptFromWiderLimitsZoomsWithinTheNext) {
  struct Size {
    uint32_t w, h;
  };
  const struct {
    const char* name;
    Size first;                   // the first session's preview
    std::vector<uint32_t> steps;  // its zoom steps, in order
    Size next;                    // the next session's
    uint32_t step;                // the step it asks for
    // The engine's zoom after that step, after a step in from there and after
    // two steps out from that, as powers of 1.023 of the next session's limit.
    int powers[3];
    bool stills;  // the stills looked at too
  } kCases[] = {
      // 1.023^56 = 3.57 within 1.00..12.07, then 1.00..2.00: the same step.
      {"SameStepAfterASmallPreview", {96, 80}, {56}, {640, 384}, 56, {0, 0, -2}, true},
      // Zoomed out to 1.023^27 = 1.85 or 1.023^22 = 1.65, then 1.00..1.60: a step out.
      {"StepOutFrom185", {320, 240}, {30, 27}, {800, 480}, 26, {-1, 0, -2}, false},
      {"StepOutFrom165", {320, 240}, {25, 22}, {800, 480}, 21, {-1, 0, -2}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(SetUp());  // a new device: the kept zoom starts at 1
    Patches whole;
    {
      camclient::Camera camera;
      ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
      Pin preview, still;
      Start(camera, preview, CS_PIN_PREVIEW, c.first.w, c.first.h, kFourccYV12, BufferMemory::Contiguous);
      if (c.stills) {
        Start(camera, still, CS_PIN_STILL, 2592, 1944, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
        const Still reference = Take(camera, still, std::string("kept-zoom-whole-") + c.name);
        ASSERT_TRUE(reference.picture.ok);
        whole = MeasurePatches(reference, Mapping{2592, 1944, 1.0});
      }
      for (uint32_t step : c.steps) ASSERT_EQ(camera.MakerSet(VANTOR_PROPERTY_ZOOM, step), ERROR_SUCCESS);
      if (c.stills) {
        ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
      }
      ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    }
    camclient::Camera camera;
    ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
    Pin preview, still;
    Start(camera, preview, CS_PIN_PREVIEW, c.next.w, c.next.h, kFourccYV12, BufferMemory::Contiguous);
    if (c.stills) {
      Start(camera, still, CS_PIN_STILL, 2592, 1944, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
      const Still s = Take(camera, still, std::string("kept-zoom-next-") + c.name);
      ASSERT_TRUE(s.picture.ok);
      EXPECT_GE(CheckPatches(MeasurePatches(s, Mapping{2592, 1944, 1.0}), whole, "the next session's first still"), 2);
    }
    int32_t minimum = 0, maximum = 0, defaultValue = 0;
    ASSERT_EQ(camera.Range(PROPSETID_VIDCAP_CAMERACONTROL, CSPROPERTY_CAMERACONTROL_ZOOM_MAGNIFICATION, &minimum,
                           &maximum, &defaultValue),
              ERROR_SUCCESS);
    ASSERT_LT(maximum, int32_t(std::pow(1.023, c.steps.back()) * 100)) << "the kept total is past the new limit";
    const uint32_t steps[3] = {c.step, c.step + 1, c.step - 1};
    const char* const kWhat[3] = {"the step asked for", "a step in", "two steps out"};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(kWhat[i]);
      ASSERT_EQ(camera.MakerSet(VANTOR_PROPERTY_ZOOM, steps[i]), ERROR_SUCCESS);
      int32_t zoom = 0;
      ASSERT_EQ(camera.GetValue(PROPSETID_VIDCAP_CAMERACONTROL, CSPROPERTY_CAMERACONTROL_ZOOM_MAGNIFICATION, &zoom),
                ERROR_SUCCESS);
      // In hundredths, truncated on the way in and again (the engine's float) on the way out.
      const double expected = maximum * std::pow(1.023, c.powers[i]);
      EXPECT_LE(zoom, expected);
      EXPECT_GE(zoom, expected - 2);
      EXPECT_GE(zoom, minimum);
      if (c.stills && i == 0) {
        const Still s = Take(camera, still, std::string("kept-zoom-stepped-") + c.name);
        ASSERT_TRUE(s.picture.ok);
        EXPECT_GE(CheckPatches(MeasurePatches(s, Mapping{2592, 1944, zoom / 100.0}), whole, "zoomed within the limits"),
                  2);
      }
    }
    if (c.stills) {
      ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    }
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  }
}

// The maker's EXIF information: the client's 32 bytes become the still's tags,
// the position among them as the GPS block (version, references, degrees,
// minutes and seconds, the datum, the character code), in every still after it
// and with the types EXIF gives them. A position off the globe is refused and
// the stills keep the one before.
TEST_F(StillBoardTest, TheMakersExifInformationIsInEveryStillAfterIt) {
  struct Block {
    uint16_t orientation, flash, year, month, day, hour, minute, second;
    int32_t latitude, longitude;
    uint8_t reserved[8];
  };
  static_assert(sizeof(Block) == 32);
  struct Row {
    const char* name;
    int32_t latitude, longitude;  // 1/10,000,000 degree
    DWORD answer;
    const char *latRef, *lonRef;  // of the stills after it
    double lat, lon;              // what exiftool reads, in degrees
  } const rows[] = {
      {"NorthEast", 488583701, 22944813, ERROR_SUCCESS, "N", "E", 48.8583701, 2.2944813},
      {"SouthWest", -338567844, -1512152967, ERROR_SUCCESS, "S", "W", 33.8567844, 151.2152967},
      {"Poles", 900000000, -1800000000, ERROR_SUCCESS, "N", "W", 90.0, 180.0},
      {"Origin", 0, 0, ERROR_SUCCESS, "N", "E", 0.0, 0.0},
      {"PastThePole", 900000001, 0, ERROR_INVALID_PARAMETER, "N", "E", 0.0, 0.0},
      {"PastTheDateLine", 0, -1800000001, ERROR_INVALID_PARAMETER, "N", "E", 0.0, 0.0},
      {"Farthest", INT32_MIN, INT32_MAX, ERROR_INVALID_PARAMETER, "N", "E", 0.0, 0.0},
  };
  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS);
  Pin still;
  OpenStill(still, 640, 480);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Block block{6, 0x10, 2026, 12, 13, 4, 5, 6, row.latitude, row.longitude, {}};
    CSPROPERTY header{};
    ASSERT_EQ(camera_.Property(VANTOR_PROPSETID_CAMERA, VANTOR_PROPERTY_EXIF_INFORMATION, CSPROPERTY_TYPE_SET, &header,
                               sizeof header, &block, sizeof block),
              row.answer);
    for (int shot = 0; shot < 2; ++shot) {
      SCOPED_TRACE(shot);
      const Still s = Take(still, std::string("exif-") + row.name);
      std::string warnings;
      std::map<std::string, std::string> tags = hostsvc::test::ReadExif(s.jpeg, &warnings);
      const std::string check = hostsvc::test::ValidateExif(s.jpeg);
      EXPECT_EQ(check.find("GPS"), std::string::npos) << "the GPS tags' types and values: " << check;
      EXPECT_EQ(tags["IFD0:Orientation"], "6");
      EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], "2026:12:13 04:05:06");
      EXPECT_EQ(tags["GPS:GPSVersionID"], "2 2 0 0");
      EXPECT_EQ(tags["GPS:GPSLatitudeRef"], row.latRef);
      EXPECT_EQ(tags["GPS:GPSLongitudeRef"], row.lonRef);
      EXPECT_NEAR(std::atof(tags["GPS:GPSLatitude"].c_str()), row.lat, 1e-6) << tags["GPS:GPSLatitude"];
      EXPECT_NEAR(std::atof(tags["GPS:GPSLongitude"].c_str()), row.lon, 1e-6) << tags["GPS:GPSLongitude"];
      EXPECT_EQ(tags["GPS:GPSMapDatum"], "WGS-84");
      EXPECT_EQ(tags["GPS:GPSProcessingMethod"], "GPS");
      if (::testing::Test::HasFailure()) {
        for (const auto& [k, v] : tags)
          if (k.rfind("GPS:", 0) == 0) std::printf("  %s = %s\n", k.c_str(), v.c_str());
        return;
      }
    }
  }
  ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
}

}  // namespace
