// The camera's 3A loops through the driver on the board, counted in preview
// frames: a focus run from several lens positions, and the preview's first
// frames. The board runs paced with the statistics in lock-step, so each
// frame's statistics are answered before the next frame starts however busy
// the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "camcapture.h"
#include "chartcolour.h"
#include "naturalscenes.h"
#include "jpegcheck.h"
#include "ostrelboardtool.h"

namespace {

using camclient::AsyncQueueReader;
using camclient::BufferMemory;
using camclient::Pin;
using ostrel_board::kWait;
using ostrel_board::OstrelBoardToolTest;

constexpr uint32_t kW = 320, kH = 240;
constexpr uint32_t kFourccYV12 = CAMERA_FOURCC('Y', 'V', '1', '2');
constexpr uint32_t kCodesPerStep = 27;
constexpr uint32_t kLastStep = 1023 / kCodesPerStep;

class ThreeABoardTest : public OstrelBoardToolTest {
 protected:
  // A 640x480 still through the capture tool with the controls `sets` (NAME=VALUE),
  // after 20 preview frames at 320x240 as an application takes one, or `alone`
  // (no preview: the still meters its own frames); its JPEG and picture.
  // False (the test failed) when the tool or the decoding did.
  bool Still(const std::string& jpg, hostsvc::test::Decoded* d, bool alone = false,
             const std::vector<std::string>& sets = {}, std::vector<uint8_t>* jpeg = nullptr) {
    std::vector<uint8_t> kept;
    return ToolStill(sets, alone ? 0 : 20, "640x480", jpg, jpeg ? jpeg : &kept, d);
  }
  // The scene as the next test expects it, however this one ended.
  void TearDown() override {
    BoardSceneUseChart();
    BoardSceneSetIlluminant(kDefaultIlluminant);
    BoardSceneSetLightLevel(1);
    OstrelBoardToolTest::TearDown();
  }
  // A still of `picture` in the board's present light (kept as `jpg`), and its
  // colour against the scene's over the still's field, the demosaic area: the
  // array less 6 columns and 3 rows each side.
  void NaturalStill(const camera::test::ScenePicture& picture, const std::string& jpg, bool alone,
                    hostsvc::test::Decoded* d, camera::test::ColourError* e) {
    const std::string scene = dir_ + "/scene.ppm";
    ASSERT_TRUE(camera::test::WritePpm(scene, picture));
    ASSERT_TRUE(BoardSceneUsePpm(scene));
    ASSERT_TRUE(Still(jpg, d, alone));
    const double x0 = 6.0 / kSensorArrayWidth, y0 = 3.0 / kSensorArrayHeight;
    *e = camera::test::MeasureColour(picture, d->pixels, d->width, d->height, x0, y0, 1 - x0, 1 - y0);
  }
  // Takes the next preview frame and gives its buffer back; false when none came.
  // A YV12 frame comes back as NV21.
  bool NextFrame(Pin& pin, std::vector<uint8_t>* nv21 = nullptr) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    if (pin.NextBuffer(&d, kWait) != ERROR_SUCCESS || !d) {
      ADD_FAILURE() << "no frame came";
      return false;
    }
    if (nv21) {
      const uint8_t* p = Pin::Data(*d);
      const size_t luma = size_t(kW) * kH, quarter = luma / 4;
      nv21->assign(p, p + luma + 2 * quarter);
      for (size_t i = 0; i < quarter; ++i) {
        (*nv21)[luma + 2 * i] = p[luma + i];
        (*nv21)[luma + 2 * i + 1] = p[luma + quarter + i];
      }
    }
    EXPECT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
    return true;
  }
  camclient::Camera camera_;
};

// The lens step whose focus is sharpest on the chart.
uint32_t SharpestStep() {
  uint32_t best = 0;
  for (uint32_t s = 1; s <= kLastStep; ++s)
    if (BoardFocusContrast(s * kCodesPerStep) > BoardFocusContrast(best * kCodesPerStep)) best = s;
  return best;
}

// A single focus run over the whole frame, from lens positions across the
// travel, ends within 30 preview frames (a second at 30 frames a second) on
// the sharpest step, and the lens does not go back over the peak again once
// the run has narrowed in on it.
TEST_F(ThreeABoardTest, FocusEndsWithinASecondOnTheSharpestStepFromAnyStart) {
  const struct {
    const char* name;
    uint32_t startStep;
  } kCases[] = {
      {"from home (far end)", 0}, {"from between home and the peak", 8}, {"from the sharpest step", SharpestStep()},
      {"from past the peak", 26}, {"from the near end", kLastStep},
  };
  AsyncQueueReader notifications;
  ASSERT_EQ(notifications.Open(), ERROR_SUCCESS);
  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS);
  Pin preview;
  Start(camera_, preview, CS_PIN_PREVIEW, kW, kH, kFourccYV12, BufferMemory::Contiguous);
  // Exposure and white balance find the scene first; the run measures the whole frame.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(NextFrame(preview));
  ASSERT_EQ(camera_.SetValue(PROPSETID_VIDCAP_CAMERACONTROL, CSPROPERTY_CAMERACONTROL_FOCUS_RECT_MODE, 0),
            ERROR_SUCCESS);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(
        camera_.SetValue(PROPSETID_VIDCAP_CAMERACONTROL, CSPROPERTY_CAMERACONTROL_FOCUS_STEP, int32_t(c.startStep)),
        ERROR_SUCCESS);
    // The client's move paces its sub-moves in real time, beside the paced frames: a
    // loaded machine stretches it over more of them.
    BoardFrameInfo info;
    for (int i = 0; i < 60; ++i) {
      ASSERT_TRUE(NextFrame(preview));
      ASSERT_TRUE(BoardSensorLatestFrame(&info));
      if (i >= 3 && info.lensCode == c.startStep * kCodesPerStep) break;
    }
    ASSERT_EQ(info.lensCode, c.startStep * kCodesPerStep) << "the manual step placed the lens";
    AsyncCameraMessage m{};
    while (notifications.Read(&m, 0) == ERROR_SUCCESS) {
    }
    BoardSensorClearLogs();
    ASSERT_EQ(camera_.SetValue(PROPSETID_VIDCAP_CAMERACONTROL, CSPROPERTY_CAMERACONTROL_FOCUS_CONTROL, 1),
              ERROR_SUCCESS)
        << "single focus";
    int frames = 0;
    DWORD r = ERROR_TIMEOUT;
    while (r != ERROR_SUCCESS && frames < 200) {
      ASSERT_TRUE(NextFrame(preview));
      ++frames;
      r = notifications.Read(&m, 0);
    }
    ASSERT_EQ(r, ERROR_SUCCESS) << "no focus notice";
    EXPECT_EQ(m.event, 0u);
    EXPECT_EQ(m.status, 0u) << "focused";
    EXPECT_LE(frames, 30) << "preview frames from the request to the notice";
    // The lens rests on the sharpest step.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(NextFrame(preview));
    ASSERT_TRUE(BoardSensorLatestFrame(&info));
    EXPECT_EQ(info.lensCode, SharpestStep() * kCodesPerStep);
    // No second hunt: from home, the lens crosses the sharpest code at most
    // three times (on the sweep past the peak, and twice while the bracket
    // around it closes).
    int crossings = 0;
    std::string moves;
    const int peak = int(kSceneFocusLensCode);
    int at = -1;
    for (const BoardLensMove& move : BoardLensHistory()) {
      if (!move.moved) continue;
      moves += " " + std::to_string(move.to);
      if (at >= 0 && (at - peak) * (int(move.to) - peak) < 0) ++crossings;
      at = int(move.to);
    }
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.substr(0, 2), " 0") << "the run starts at home";
    std::printf("%s: %d frames, lens codes%s\n", c.name, frames, moves.c_str());
    EXPECT_LE(crossings, 3) << "lens codes" << moves;
    EXPECT_EQ(BoardVfeCounts().serviceTimeouts, 0u) << BoardVfeLastTimeout();
  }
  ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
}

// The driver pauses between the sub-moves of a lens move on the machine's clock
// (4 or 6 ms), whatever board time does. While board time stands (frames
// waiting for the system or for the models) the lens must settle all the same:
// each sub-move starts where the one before ended, at least the settling time
// after it on the lens's clock, in every board mode.
TEST_F(ThreeABoardTest, TheLensSettlesBetweenSubMovesWhileBoardTimeStands) {
  constexpr int64_t kShortestPauseNs = 4000000;  // the driver's pause after a sub-move of a step or less
  constexpr uint32_t kStep = 10;
  for (const BoardTimeMode mode : {kBoardStrictRealTime, kBoardWaitsForModels, kBoardPaced}) {
    SCOPED_TRACE(BoardVfeTimeModeName(mode));
    BoardVfeSetTimeMode(mode);
    camclient::Camera camera;
    ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
    Pin preview;
    Start(camera, preview, CS_PIN_PREVIEW, kW, kH, kFourccYV12, BufferMemory::Contiguous);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(NextFrame(preview));
    ASSERT_EQ(camera.SetValue(PROPSETID_VIDCAP_CAMERACONTROL, CSPROPERTY_CAMERACONTROL_FOCUS_STEP, 0), ERROR_SUCCESS);
    const bool stands = mode != kBoardStrictRealTime;
    if (stands) {
      // The client keeps the next frame: the start after it waits, and board time stands.
      BoardVfeSetClientLockStep(true, kVfeOutput1, 1);
      // A buffer the driver was still returning may let one more frame start
      // after the first hold: board time stands once it holds still for a while.
      bool still = false;
      for (int i = 0; i < 100 && !still; ++i) {
        const int64_t t = BoardNowNs();
        usleep(50000);
        still = BoardSensorState().startHeld && BoardNowNs() == t;
      }
      ASSERT_TRUE(still) << "board time did not come to stand";
    }
    BoardSensorClearLogs();
    const int64_t before = BoardNowNs();
    ASSERT_EQ(camera.SetValue(PROPSETID_VIDCAP_CAMERACONTROL, CSPROPERTY_CAMERACONTROL_FOCUS_STEP, int32_t(kStep)),
              ERROR_SUCCESS);
    if (stands) {
      EXPECT_EQ(BoardNowNs(), before) << "board time ran";
    }
    std::vector<BoardLensMove> moves;
    for (const BoardLensMove& m : BoardLensHistory())
      if (m.moved) moves.push_back(m);
    ASSERT_GE(moves.size(), 2u);
    EXPECT_EQ(moves.back().to, kStep * kCodesPerStep);
    for (size_t i = 1; i < moves.size(); ++i) {
      EXPECT_GE(moves[i].settleNs - moves[i - 1].settleNs, kShortestPauseNs) << "sub-move " << i;
      EXPECT_EQ(moves[i].from, moves[i - 1].to) << "sub-move " << i << " left before the lens settled";
    }
    EXPECT_EQ(BoardSensorState().lensCode, kStep * kCodesPerStep) << "the lens settled after the last pause";
    if (stands) {
      // The frame that waited starts on the settled lens.
      BoardVfeSetClientLockStep(false);
      ASSERT_TRUE(NextFrame(preview));
      ASSERT_TRUE(NextFrame(preview));
      BoardFrameInfo info;
      ASSERT_TRUE(BoardSensorLatestFrame(&info));
      EXPECT_EQ(info.lensCode, kStep * kCodesPerStep);
    }
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  }
}

// The grey patch of a preview frame, in CIELAB.
camera::test::Lab GreyPatch(const std::vector<uint8_t>& nv21) {
  const BoardChartPatch& p = kChartPatches[21];
  const uint32_t x = uint32_t(double(p.centreX) * kW / kSensorArrayWidth);
  const uint32_t y = uint32_t(double(p.centreY) * kH / kSensorArrayHeight);
  const uint32_t half = std::max<uint32_t>(1, uint32_t(double(kChartPatchSize) * kW / kSensorArrayWidth / 4));
  return camera::test::SrgbToLab(camera::test::Nv21MeanRgb(nv21.data(), kW, kH, x, y, half));
}
// CIE relative luminance of a lightness.
double Luminance(double l) { return l > 8.0 ? std::pow((l + 16.0) / 116.0, 3.0) : l / 903.3; }

// The board's four light sources.
struct Light {
  const char* name;
  BoardIlluminant light;
};
const Light kLights[] = {
    {"neutral", kIlluminantNeutral},
    {"daylight", kIlluminantDaylight},
    {"incandescent", kIlluminantIncandescent},
    {"fluorescent", kIlluminantFluorescent},
};

// A preview's first frames under each light: the first within one EV of where
// the exposure comes to rest, none blown out, and exposure and white balance
// at rest (the grey patch within 2 of its final L*, a* and b*) from the fifth
// frame (frame 4) on.
TEST_F(ThreeABoardTest, ThePreviewStartsNearItsRestingExposureAndIsAtRestByFrameFour) {
  for (const Light& c : kLights) {
    SCOPED_TRACE(c.name);
    BoardSceneSetIlluminant(c.light);
    camclient::Camera camera;
    ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
    Pin preview;
    Start(camera, preview, CS_PIN_PREVIEW, kW, kH, kFourccYV12, BufferMemory::Contiguous);
    constexpr int kFrames = 40;
    std::vector<camera::test::Lab> grey;
    std::vector<uint8_t> f;
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_TRUE(NextFrame(preview, &f));
      grey.push_back(GreyPatch(f));
    }
    const camera::test::Lab rest = grey.back();
    std::string seen;
    for (int i = 0; i < 8; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, " [%d] %.1f %.1f %.1f", i, grey[i].l, grey[i].a, grey[i].b);
      seen += line;
    }
    std::printf("%s: at rest L* %.1f a* %.1f b* %.1f; first frames%s\n", c.name, rest.l, rest.a, rest.b, seen.c_str());
    const double ratio = Luminance(grey[0].l) / Luminance(rest.l);
    EXPECT_GE(ratio, 0.5) << "frame 0 more than one EV under" << seen;
    EXPECT_LE(ratio, 2.0) << "frame 0 more than one EV over" << seen;
    for (int i = 0; i < kFrames; ++i) EXPECT_LT(grey[i].l, 90.0) << "frame " << i << " blown out";
    for (int i = 4; i < kFrames; ++i) {
      EXPECT_NEAR(grey[i].l, rest.l, 2.0) << "frame " << i << seen;
      EXPECT_NEAR(grey[i].a, rest.a, 2.0) << "frame " << i << seen;
      EXPECT_NEAR(grey[i].b, rest.b, 2.0) << "frame " << i << seen;
    }
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  }
}

// The middle half of a chart patch in a decoded still of the whole chart.
camera::test::Lab PatchLab(const hostsvc::test::Decoded& d, const BoardChartPatch& p) {
  const double scale = double(d.width) / double(kSensorArrayWidth);
  const int x0 = int(p.centreX * scale), y0 = int(p.centreY * scale), half = int(kChartPatchSize * scale / 4);
  double sum[3] = {};
  int n = 0;
  for (int y = y0 - half; y <= y0 + half; ++y)
    for (int x = x0 - half; x <= x0 + half; ++x, ++n)
      for (int k = 0; k < 3; ++k) sum[k] += d.pixels[(size_t(y) * d.width + x) * 3 + k];
  return camera::test::SrgbToLab({sum[0] / n, sum[1] / n, sum[2] / n});
}

// The still under each light with automatic white balance, after a preview
// that lets exposure and white balance find the scene: the grey patch at L*
// 50 +- 1.5 and the 24 patches within a mean CIEDE2000 of 3 of the chart's
// published colours. The stills are kept in the build directory to look at.
TEST_F(ThreeABoardTest, TheStillsGreyIsMidGreyAndItsColoursTrueUnderEveryLight) {
  for (const Light& c : kLights) {
    SCOPED_TRACE(c.name);
    BoardSceneSetIlluminant(c.light);
    const std::string jpg = std::string(OSTREL_OUTPUT_DIR) + "/threea-still-" + c.name + ".jpg";
    hostsvc::test::Decoded d;
    ASSERT_TRUE(Still(jpg, &d));
    auto patch = [&](const BoardChartPatch& p) { return PatchLab(d, p); };
    double total = 0;
    for (const BoardChartPatch& p : kChartPatches)
      total += camera::test::Ciede2000(
          camera::test::SrgbToLab({double(p.srgb[0]), double(p.srgb[1]), double(p.srgb[2])}), patch(p));
    const camera::test::Lab grey = patch(kChartPatches[21]);
    std::printf("%s: grey L* %.1f a* %.1f b* %.1f, mean dE00 %.2f\n", c.name, grey.l, grey.a, grey.b, total / 24);
    EXPECT_NEAR(grey.l, 50.0, 1.5);
    EXPECT_LE(total / 24, 3.0);
  }
}

// Natural scenes drawn in code, each a fresh phone's first still after a
// short preview, as an application takes it: a grey animal among more green
// leaves under the neutral light (the leaves once read as a grey under
// fluorescent and turned the still violet), a warm still life with nothing
// neutral in daylight and dim daylight (its yellow cheese once read as a grey
// under incandescent and the still went pale blue) and the same with a grey
// card of 2 % of the frame (once pushed saturated blue). Colour error against
// the scene over its smooth regions with lightness matched at most 6, the
// card within 5 of neutral in a* and b*.
TEST_F(ThreeABoardTest, NaturalScenesKeepTheirColourAndASmallGreyCardStaysGrey) {
  namespace scenes = camera::test::scenes;
  const struct {
    const char* name;
    camera::test::ScenePicture picture;
    BoardIlluminant light;
    float level;
    double card;         // share of the frame, 0: none
    bool alone = false;  // the still without a preview
  } kCases[] = {
      {"fur and leaves, neutral light", scenes::FurAndLeaves(), kIlluminantNeutral, 1, 0},
      // A still alone whose first frame was too bright: white balance judges a
      // frame exposed as the still is, where the sky is not clipped.
      {"pale leaves under a sky, neutral light, alone", scenes::PaleLeavesUnderASky(), kIlluminantNeutral, 1, 0, true},
      {"pale leaves under a sky, daylight, alone", scenes::PaleLeavesUnderASky(), kIlluminantDaylight, 1, 0, true},
      {"still life, daylight", scenes::StillLife(), kIlluminantDaylight, 1, 0},
      {"still life, daylight at 1/16", scenes::StillLife(), kIlluminantDaylight, 1.0f / 16, 0},
      {"grey card in the still life, daylight", scenes::StillLife(0.02), kIlluminantDaylight, 1, 0.02},
      {"grey card in the still life, incandescent", scenes::StillLife(0.02), kIlluminantIncandescent, 1, 0.02},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BoardSceneSetIlluminant(c.light);
    BoardSceneSetLightLevel(c.level);
    const std::string jpg = std::string(OSTREL_OUTPUT_DIR) + "/threea-natural-" + std::to_string(&c - kCases) + ".jpg";
    hostsvc::test::Decoded d;
    camera::test::ColourError e;
    ASSERT_NO_FATAL_FAILURE(NaturalStill(c.picture, jpg, c.alone, &d, &e));
    std::printf("%s: CIEDE2000 %.1f, lightness matched %.1f over %d regions; a* b* %+.1f %+.1f (scene %+.1f %+.1f)\n",
                c.name, e.meanDe, e.colourDe, e.regions, e.picture.a, e.picture.b, e.scene.a, e.scene.b);
    ASSERT_GT(e.regions, 100);
    EXPECT_LE(e.colourDe, 6.0);
    if (c.card > 0) {
      // The card's middle half, high in the middle of the frame.
      const double half = std::sqrt(c.card) / 4;
      const int cx = int(0.5 * d.width), cy = int(0.2 * d.height), hx = int(half * d.width), hy = int(half * d.height);
      double sum[3] = {};
      int n = 0;
      for (int y = cy - hy; y <= cy + hy; ++y)
        for (int x = cx - hx; x <= cx + hx; ++x, ++n)
          for (int k = 0; k < 3; ++k) sum[k] += d.pixels[(size_t(y) * d.width + x) * 3 + k];
      const camera::test::Lab card = camera::test::SrgbToLab({sum[0] / n, sum[1] / n, sum[2] / n});
      std::printf("  the card: L* %.1f a* %+.1f b* %+.1f\n", card.l, card.a, card.b);
      EXPECT_LE(std::fabs(card.a), 5.0);
      EXPECT_LE(std::fabs(card.b), 5.0);
    }
  }
}

// A scene with nothing grey, the same light at full light and in a dim room:
// the two stills alike (mean a* and b* within 3). In the dim room the camera's
// first frames are too dark to judge and it takes its default light, daylight;
// white balance leaves that for a light that fits the scene clearly better,
// as it does in full light (kept, the dim still was orange: b* +46 against
// +30 in full light).
TEST_F(ThreeABoardTest, ASceneWithNothingGreyIsBalancedAlikeInADimRoom) {
  const camera::test::ScenePicture aloe = camera::test::scenes::PottedAloe();
  BoardSceneSetIlluminant(kIlluminantIncandescent);
  camera::test::Lab look[2];
  const float kLevels[2] = {1, 1.0f / 16};
  for (int i = 0; i < 2; ++i) {
    BoardSceneSetLightLevel(kLevels[i]);
    const std::string jpg = std::string(OSTREL_OUTPUT_DIR) + "/threea-dim-" + std::to_string(i) + ".jpg";
    hostsvc::test::Decoded d;
    camera::test::ColourError e;
    ASSERT_NO_FATAL_FAILURE(NaturalStill(aloe, jpg, false, &d, &e));
    look[i] = e.picture;
    std::printf("light %g: a* %+.1f b* %+.1f\n", kLevels[i], look[i].a, look[i].b);
  }
  EXPECT_NEAR(look[1].a, look[0].a, 3.0);
  EXPECT_NEAR(look[1].b, look[0].b, 3.0);
}

// The grey patch of a still of the chart, in CIELAB, and the share of its
// pixels with a channel at the top of the range.
struct StillLook {
  camera::test::Lab grey{};
  double clipped = 0;
};
StillLook LookAt(const std::vector<uint8_t>& jpeg) {
  StillLook look;
  const hostsvc::test::Decoded d = hostsvc::test::DecodeWithDjpeg(jpeg, false);
  EXPECT_TRUE(d.ok) << d.error;
  if (!d.ok) return look;
  look.grey = PatchLab(d, kChartPatches[21]);
  size_t top = 0;
  for (size_t i = 0; i + 2 < d.pixels.size(); i += 3)
    top += d.pixels[i] == 255 || d.pixels[i + 1] == 255 || d.pixels[i + 2] == 255;
  look.clipped = double(top) / double(d.pixels.size() / 3);
  return look;
}

// A still triggered while the preview runs, 0 to 3 preview frames after a
// change of the light (its level or its colour; the flash automatic): the
// still's own frames see the new light, and the still is exposed and balanced
// as one taken at rest in that light (grey L* within 10 %, |a*| and |b*| at
// most 3, nothing clipped).
TEST_F(ThreeABoardTest, AStillRightAfterAChangeOfLightIsExposedAndBalancedAsOneAtRest) {
  struct Scene {
    BoardIlluminant light;
    float level;
  };
  const struct {
    const char* name;
    Scene from, to;
  } kCases[] = {
      {"x8 brighter", {kIlluminantNeutral, 0.125f}, {kIlluminantNeutral, 1.0f}},
      {"x8 darker", {kIlluminantNeutral, 1.0f}, {kIlluminantNeutral, 0.125f}},
      {"x64 darker", {kIlluminantNeutral, 1.0f}, {kIlluminantNeutral, 1.0f / 64}},
      // From a room dark enough for the automatic flash: the flash is metered on
      // frames of the new light.
      {"x64 brighter from a dark room", {kIlluminantNeutral, 1.0f / 64}, {kIlluminantNeutral, 1.0f}},
      {"x64 brighter in daylight", {kIlluminantDaylight, 1.0f / 256}, {kIlluminantDaylight, 0.25f}},
      // The strobe the preview's dark room called for does not light the
      // frames the still meters the new light on.
      {"a dark room's lamp to daylight", {kIlluminantIncandescent, 1.0f / 64}, {kIlluminantDaylight, 1.0f}},
      {"daylight to incandescent", {kIlluminantDaylight, 1.0f}, {kIlluminantIncandescent, 1.0f}},
      {"incandescent to daylight", {kIlluminantIncandescent, 1.0f}, {kIlluminantDaylight, 1.0f}},
  };
  constexpr uint32_t kPreviewW = 640, kPreviewH = 480, kStillW = 1280, kStillH = 960;
  auto set = [](const Scene& s) {
    BoardSceneSetIlluminant(s.light);
    BoardSceneSetLightLevel(s.level);
  };
  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS);
  // As a capture tool sets it: the preview then says whether the flash fires.
  ASSERT_EQ(camera_.MakerSet(VANTOR_PROPERTY_FLASH_MODE, VANTOR_FLASH_MODE_AUTO), ERROR_SUCCESS);
  Pin still;
  Start(camera_, still, CS_PIN_STILL, kStillW, kStillH, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
  // The preview runs `settle` frames in the light before, the light changes,
  // `k` more frames come and the still is triggered with the preview running.
  auto shoot = [&](const Scene& before, const Scene& after, int k, StillLook* look) {
    Pin preview;
    ASSERT_NO_FATAL_FAILURE(
        Start(camera_, preview, CS_PIN_PREVIEW, kPreviewW, kPreviewH, kFourccYV12, BufferMemory::Contiguous));
    auto next = [&] {
      CS_STREAM_DESCRIPTOR* d = nullptr;
      ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
      ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
    };
    set(before);
    for (int i = 0; i < 20; ++i) ASSERT_NO_FATAL_FAILURE(next());
    set(after);
    for (int i = 0; i < k; ++i) ASSERT_NO_FATAL_FAILURE(next());
    ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS) << "no still";
    const uint8_t* p = Pin::Data(*d);
    *look = LookAt(std::vector<uint8_t>(p, p + d->CsStreamHeader.DataUsed));
    ASSERT_EQ(still.Enqueue(d), ERROR_SUCCESS);
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StillLook rest;
    ASSERT_NO_FATAL_FAILURE(shoot(c.to, c.to, 0, &rest));
    std::printf("%s: at rest L* %.1f a* %.1f b* %.1f clipped %.4f\n", c.name, rest.grey.l, rest.grey.a, rest.grey.b,
                rest.clipped);
    for (int k = 0; k <= 3; ++k) {
      SCOPED_TRACE("still " + std::to_string(k) + " frames after the change");
      StillLook look;
      ASSERT_NO_FATAL_FAILURE(shoot(c.from, c.to, k, &look));
      std::printf("  k=%d: L* %.1f a* %.1f b* %.1f clipped %.4f\n", k, look.grey.l, look.grey.a, look.grey.b,
                  look.clipped);
      EXPECT_NEAR(look.grey.l / rest.grey.l, 1.0, 0.1);
      EXPECT_LE(std::fabs(look.grey.a), 3.0);
      EXPECT_LE(std::fabs(look.grey.b), 3.0);
      EXPECT_LE(look.clipped, rest.clipped + 0.01);
    }
  }
  ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
}

// The scene type the still's EXIF names follows the best-shot mode set: the
// driver's values are the scenes in alphabetical order, and the engine's
// scenes 1, 3 and 4 are landscapes, 5 night and 6 portrait.
TEST_F(ThreeABoardTest, TheStillsSceneTypeFollowsTheBestShotMode) {
  const struct {
    const char* name;
    const char* set;
    const char* sceneType;  // 0 standard, 1 landscape, 2 portrait, 3 night
  } kCases[] = {
      {"best shot off", "bestshot=0", "0"},
      {"value 1 (scene 7): standard", "bestshot=1", "0"},
      {"value 2 (scene 3): landscape", "bestshot=2", "1"},
      {"value 5 (scene 1): landscape", "bestshot=5", "1"},
      {"value 6 (scene 5): night", "bestshot=6", "3"},
      {"value 7 (scene 6): portrait", "bestshot=7", "2"},
      {"value 10 (scene 4): landscape", "bestshot=10", "1"},
      {"back off", "bestshot=0", "0"},
  };
  const std::string path = hostsvc::test::TempPath(".jpg");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> jpeg;
    hostsvc::test::Decoded d;
    EXPECT_TRUE(Still(path, &d, true, {c.set}, &jpeg));
    std::map<std::string, std::string> tags = hostsvc::test::ReadExif(jpeg);
    EXPECT_EQ(tags["ExifIFD:SceneCaptureType"], c.sceneType);
  }
  std::remove(path.c_str());
}

// A still alone (no preview before it) with a shutter speed set by hand, as a capture
// tool takes one: it keeps that shutter, the gain gives the rest of the exposure its own
// frames metered, and its white balance is the scene's (it once kept the gains the camera
// starts with: a daylight grey came out b* -19, and in a dim room the still was dark).
TEST_F(ThreeABoardTest, AStillWithAShutterSpeedSetIsExposedAndBalancedByItsOwnFrames) {
  const struct {
    const char* name;
    BoardIlluminant light;
    float level;
    int exponent;  // the shutter: 2^exponent seconds
  } kCases[] = {
      {"daylight, 1/128 s", kIlluminantDaylight, 1, -7},
      {"daylight, 1/512 s", kIlluminantDaylight, 1, -9},
      {"incandescent at 1/16, 1/64 s", kIlluminantIncandescent, 1.0f / 16, -6},
      {"fluorescent at 1/4, 1/32 s", kIlluminantFluorescent, 0.25f, -5},
  };
  const std::string path = hostsvc::test::TempPath(".jpg");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BoardSceneSetIlluminant(c.light);
    BoardSceneSetLightLevel(c.level);
    std::vector<uint8_t> jpeg;
    hostsvc::test::Decoded d;
    ASSERT_TRUE(Still(path, &d, true, {"exposure=" + std::to_string(c.exponent)}, &jpeg));
    const camera::test::Lab grey = PatchLab(d, kChartPatches[21]);
    std::map<std::string, std::string> tags = hostsvc::test::ReadExif(jpeg);
    std::printf("%s: grey L* %.1f a* %.1f b* %.1f, EXIF ExposureTime %s\n", c.name, grey.l, grey.a, grey.b,
                tags["ExifIFD:ExposureTime"].c_str());
    EXPECT_NEAR(grey.l, 50.0, 5.0);
    EXPECT_LE(std::fabs(grey.a), 3.0);
    EXPECT_LE(std::fabs(grey.b), 3.0);
    const double shutter = std::ldexp(1.0, c.exponent);
    EXPECT_NEAR(std::atof(tags["ExifIFD:ExposureTime"].c_str()), shutter, shutter * 0.02);
  }
  std::remove(path.c_str());
}

}  // namespace
