// The picture controls' acceptance through the driver on the board: each row
// sets controls with the capture tool, takes a 640 x 480 still of the chart
// and checks the change it must make against the still taken with the
// controls at their defaults (measured on the chart's patches, its grey ramp
// and its bars).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "board_led.h"
#include "board_sensor.h"
#include "board_vfe.h"
#include "camcapture.h"
#include "jpegcheck.h"
#include "ostrelboardfixture.h"
#include "ostrelboardtool.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;
using ostrel_board::OstrelBoardTest;
using ostrel_board::OstrelBoardToolTest;
using ostrel_board::ToolText;

constexpr uint32_t kStillW = 640, kStillH = 480;

double Linear(double c) {
  c /= 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double LightnessOf(const double rgb[3]) {
  const double y = 0.2126 * Linear(rgb[0]) + 0.7152 * Linear(rgb[1]) + 0.0722 * Linear(rgb[2]);
  return y > 0.008856 ? 116.0 * std::cbrt(y) - 16.0 : 903.3 * y;
}

// What a row is judged by.
struct Measures {
  double grey = 0, white = 0, black = 0;  // L* of the patches
  double chroma = 0;                      // mean |R - Y| + |B - Y| of the 18 coloured patches
  double greyWarmth = 0;                  // R - B of the grey patch: below 0 a blue cast
  double ramp = 0;                        // luma at 3/4 of the grey ramp less luma at 1/4
  double sharpness = 0;                   // mean |dY/dx| over the bars
};

Measures Measure(const hostsvc::test::Decoded& d) {
  const double scale = double(d.width) / double(kSensorArrayWidth);
  auto mean = [&](double cx, double cy, int half, double out[3]) {
    const int x0 = int(cx * scale), y0 = int(cy * scale);
    double s[3] = {};
    int n = 0;
    for (int y = y0 - half; y < y0 + half; ++y)
      for (int x = x0 - half; x < x0 + half; ++x) {
        const uint8_t* p = &d.pixels[(size_t(y) * d.width + x) * 3];
        for (int k = 0; k < 3; ++k) s[k] += p[k];
        ++n;
      }
    for (int k = 0; k < 3; ++k) out[k] = s[k] / n;
  };
  auto luma = [](const double m[3]) { return 0.299 * m[0] + 0.587 * m[1] + 0.114 * m[2]; };
  Measures out;
  double m[3];
  mean(kChartPatches[18].centreX, kChartPatches[18].centreY, 12, m);
  out.white = LightnessOf(m);
  mean(kChartPatches[21].centreX, kChartPatches[21].centreY, 12, m);
  out.grey = LightnessOf(m);
  out.greyWarmth = m[0] - m[2];
  mean(kChartPatches[23].centreX, kChartPatches[23].centreY, 12, m);
  out.black = LightnessOf(m);
  for (int i = 0; i < 18; ++i) {
    mean(kChartPatches[i].centreX, kChartPatches[i].centreY, 12, m);
    out.chroma += (std::fabs(m[0] - luma(m)) + std::fabs(m[2] - luma(m))) / 18.0;
  }
  const BoardChartRect& r = kChartGreyRamp;
  double low[3], high[3];
  mean(r.x + r.width / 4.0, r.y + r.height / 2.0, 4, low);
  mean(r.x + 3 * r.width / 4.0, r.y + r.height / 2.0, 4, high);
  out.ramp = luma(high) - luma(low);
  // The bars: right of the patches, above the ramp.
  const int x0 = int((6 * kChartPatchPitch + 32) * scale), x1 = int((kSensorArrayWidth - 32) * scale);
  const int y0 = int(96 * scale), y1 = int((r.y - 64) * scale);
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x + 1 < x1; ++x) {
      const uint8_t* p = &d.pixels[(size_t(y) * d.width + x) * 3];
      sum += std::fabs(0.299 * (p[3] - p[0]) + 0.587 * (p[4] - p[1]) + 0.114 * (p[5] - p[2]));
      ++n;
    }
  out.sharpness = n ? sum / n : 0;
  return out;
}

class PictureControlsBoardTest : public OstrelBoardToolTest {
 protected:
  // A still through the capture tool with the given controls (NAME=VALUE),
  // after a preview of `preview` frames when asked for.
  // `tags` (optional) receives the still's EXIF tags.
  bool Still(const std::vector<std::string>& sets, int preview, const std::string& name, Measures* out,
             std::map<std::string, std::string>* tags = nullptr) {
    std::vector<uint8_t> jpeg;
    hostsvc::test::Decoded d;
    if (!ToolStill(sets, preview, "640x480", dir_ + "/" + name + ".jpg", &jpeg, &d)) return false;
    if (d.width != kStillW || d.height != kStillH) {
      ADD_FAILURE() << name << ": " << d.width << "x" << d.height;
      return false;
    }
    *out = Measure(d);
    if (tags) *tags = hostsvc::test::ReadExif(jpeg);
    return true;
  }
};

struct ControlRow {
  const char* name;
  std::vector<std::string> sets;
  int preview;  // frames streamed before the still (0: none)
  // The change the row must make, against the default still.
  std::function<void(const Measures& base, const Measures& row)> check;
};

TEST_F(PictureControlsBoardTest, EachControlChangesThePictureAsItShould) {
  const ControlRow rows[] = {
      // clang-format off
      // From a metered mid grey (a still metered before it is kept, or after a
      // preview) one EV up lifts the grey by about 20.
      {"PlusOneEvLiftsTheGrey", {"ev=300"}, 0,
       [](const Measures& b, const Measures& m) {
         EXPECT_GE(m.grey - b.grey, 10.0);
         EXPECT_LE(m.grey - b.grey, 23.0);
       }},
      {"MinusOneEvLowersTheGrey", {"ev=-300"}, 0,
       [](const Measures& b, const Measures& m) {
         EXPECT_GE(b.grey - m.grey, 10.0);
         EXPECT_LE(b.grey - m.grey, 20.0);
       }},
      {"Contrast200WidensTheRamp", {"contrast=200"}, 0,
       [](const Measures& b, const Measures& m) { EXPECT_GT(m.ramp, b.ramp * 1.2); }},
      {"Contrast0NarrowsTheRamp", {"contrast=0"}, 0,
       [](const Measures& b, const Measures& m) { EXPECT_LT(m.ramp, b.ramp * 0.8); }},
      {"Saturation200RaisesChromaByHalf", {"saturation=200"}, 0,
       [](const Measures& b, const Measures& m) { EXPECT_GE(m.chroma, b.chroma * 1.5); }},
      {"Saturation0IsGrey", {"saturation=0"}, 0, [](const Measures&, const Measures& m) { EXPECT_LT(m.chroma, 2.0); }},
      {"MonoHasNoChroma", {"effect=1"}, 0, [](const Measures&, const Measures& m) { EXPECT_LT(m.chroma, 2.0); }},
      {"NegativeInvertsLuma", {"effect=2"}, 0,
       [](const Measures& b, const Measures& m) {
         EXPECT_LT(m.white, b.black + 10.0);
         EXPECT_GT(m.black, b.white - 25.0);
       }},
      {"Gamma200LiftsTheGrey", {"gamma=200"}, 0,
       [](const Measures& b, const Measures& m) { EXPECT_GE(m.grey - b.grey, 10.0); }},
      {"Gamma50DarkensTheGrey", {"gamma=50"}, 0,
       [](const Measures& b, const Measures& m) { EXPECT_GE(b.grey - m.grey, 10.0); }},
      {"SharpnessFullSharpensTheBars", {"sharpness=100"}, 0,
       [](const Measures& b, const Measures& m) { EXPECT_GT(m.sharpness, b.sharpness * 1.1); }},
      // clang-format on
  };
  Measures base;
  ASSERT_TRUE(Still({}, 0, "default", &base));
  for (const ControlRow& row : rows) {
    SCOPED_TRACE(row.name);
    Measures m;
    if (Still(row.sets, row.preview, row.name, &m)) row.check(base, m);
  }
}

// Metering needs the preview's statistics: after the same preview, spot
// metering on the white patch (the left cell of the middle row of the 3 x 3
// grid) darkens the picture.
TEST_F(PictureControlsBoardTest, SpotMeteringOnTheWhitePatchDarkens) {
  Measures average, spot;
  ASSERT_TRUE(Still({"metering=0"}, 10, "average", &average));
  ASSERT_TRUE(Still({"metering=6"}, 10, "spot", &spot));
  EXPECT_GE(average.grey - spot.grey, 3.0);
}

// Manual focus: sharpest at the tuned best step (the chart's lens code 400 is
// step 15 at 27 codes a step), blurred at both ends of the travel.
TEST_F(PictureControlsBoardTest, ManualFocusIsSharpestAtTheBestStep) {
  Measures best, far, near;
  ASSERT_TRUE(Still({"focus=15"}, 0, "focus15", &best));
  ASSERT_TRUE(Still({"focus=0"}, 0, "focus0", &far));
  ASSERT_TRUE(Still({"focus=30"}, 0, "focus30", &near));
  EXPECT_GT(best.sharpness, far.sharpness * 1.3);
  EXPECT_GT(best.sharpness, near.sharpness * 1.3);
}

// The flash modes, each on a still: "on" fires the strobe for the still,
// "off" leaves the LED dark throughout, and "auto" fires it only for a scene
// the exposure cannot reach without it (a dark room, not the lit chart).
TEST_F(PictureControlsBoardTest, FlashModesLightTheLedAsSet) {
  const std::string dark = dir_ + "/dark.ppm";
  {
    std::FILE* f = std::fopen(dark.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P6\n64 48\n255\n");
    for (int i = 0; i < 64 * 48 * 3; ++i) std::fputc(1, f);
    std::fclose(f);
  }
  const struct {
    const char* name;
    const char* set;
    bool darkRoom;
    bool strobe;
  } kCases[] = {
      {"FlashOnFiresTheStrobe", "flash=on", false, true},
      {"FlashOffKeepsTheLedDark", "flash=off", false, false},
      {"FlashOffKeepsTheLedDarkInTheDark", "flash=off", true, false},
      {"AutoFlashOnALitSceneKeepsTheLedDark", "flash=auto", false, false},
      {"AutoFlashInTheDarkFiresTheStrobe", "flash=auto", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.darkRoom) {
      ASSERT_TRUE(BoardSceneUsePpm(dark));
    } else {
      BoardSceneUseChart();
    }
    BoardLedClearRecords();
    Measures m;
    ASSERT_TRUE(Still({c.set}, 10, c.name, &m));
    bool strobe = false, lit = false;
    for (const BoardLedState& s : BoardLedHistory()) {
      strobe = strobe || s.mode == kLedFlash || s.mode == kLedTorchAndFlash;
      lit = lit || s.mode != kLedOff;
    }
    EXPECT_EQ(strobe, c.strobe);
    if (!c.strobe) {
      EXPECT_FALSE(lit) << "the LED came on";
    }
    EXPECT_EQ(BoardLedNow().mode, kLedOff) << "the LED is out after the still";
    EXPECT_TRUE(BoardLedWarnings().empty());
  }
  BoardSceneUseChart();
}

// Every scene mode the driver publishes (by name: its values are the scenes in
// alphabetical order), against best shot off, on a still taken after a preview
// and on one taken without: the still changes the way the mode's tuning set
// and properties say, and its EXIF names the metering and the light that were
// applied. The lens starts on the chart's sharpest step, so a mode that
// focuses at infinity shows by moving it to the far end (code 0), and the
// sharpening at its strongest, so that the portrait's soft focus shows.
TEST_F(PictureControlsBoardTest, EverySceneModeShowsOnTheStillAndInItsExif) {
  struct Taken {
    Measures m;
    uint32_t lensCode = 0, gainCode = 0;
    std::map<std::string, std::string> tags;
  };
  using Check = std::function<void(const Taken& off, const Taken& scene)>;
  const auto atInfinity = [](const Taken&, const Taken& s) { EXPECT_EQ(s.lensCode, 0u) << "the lens at the far end"; };
  const auto keepsTheLens = [](const Taken& o, const Taken& s) { EXPECT_EQ(s.lensCode, o.lensCode); };
  // The tuning data's luma target x1.2 or x0.8.
  const auto brighter = [](const Taken& o, const Taken& s) { EXPECT_GE(s.m.grey - o.m.grey, 2.0); };
  // White balance for incandescent light (2800 K) under the neutral light: blue.
  const auto tungsten = [](const Taken& o, const Taken& s) { EXPECT_LT(s.m.greyWarmth, o.m.greyWarmth - 20.0); };
  const struct {
    const char* scene;
    const char* metering;     // EXIF: 1 average, 2 centre-weighted
    const char* lightSource;  // EXIF: 0 unknown (automatic white balance), 3 tungsten
    std::vector<Check> checks;
  } kScenes[] = {
      // clang-format off
      {"antishake", "2", "0", {keepsTheLens}},
      // The backlight gamma table lifts the shadows.
      {"backlight", "2", "0", {keepsTheLens, [](const Taken& o, const Taken& s) { EXPECT_GE(s.m.black, o.m.black + 3.0); }}},
      // The beach's blue-gain factor (0.95) warms the grey a little.
      {"beach", "1", "0", {keepsTheLens, brighter,
                           [](const Taken& o, const Taken& s) { EXPECT_GT(s.m.greyWarmth, o.m.greyWarmth); }}},
      {"candlelight", "2", "3", {keepsTheLens, tungsten}},
      // The colour conversion's saturation factor (1.3).
      {"flowers", "2", "0", {[](const Taken& o, const Taken& s) { EXPECT_GE(s.m.chroma, o.m.chroma * 1.15); }}},
      // The outdoor gamma table: more mid-tone contrast, deeper shadows.
      {"landscape", "1", "0", {atInfinity, [](const Taken& o, const Taken& s) {
                                 EXPECT_GE(s.m.ramp, o.m.ramp * 1.1);
                                 EXPECT_LE(s.m.black, o.m.black - 2.0);
                               }}},
      // The low-light colour correction, nearer the identity: less colour.
      {"night", "2", "0", {keepsTheLens, [](const Taken& o, const Taken& s) { EXPECT_LT(s.m.chroma, o.m.chroma * 0.95); }}},
      // Soft focus.
      {"portrait", "2", "0", {keepsTheLens, [](const Taken& o, const Taken& s) { EXPECT_LT(s.m.sharpness, o.m.sharpness * 0.9); }}},
      {"snow", "1", "0", {keepsTheLens, brighter}},
      // ISO 400: the sensor's gain 4.0 (code 128) for the still.
      {"sports", "2", "0", {atInfinity, [](const Taken&, const Taken& s) { EXPECT_EQ(s.gainCode, 128u); }}},
      {"sunset", "1", "3", {atInfinity, tungsten}},
      // clang-format on
  };
  const uint32_t sharpest = 15;  // the step of lens code 400, 27 codes a step
  // The still's frame: the last one read out whole (the preview's are binned).
  struct StillFrame {
    std::mutex guard;
    BoardFrameInfo info;
    bool seen = false;
  } still;
  const int listener = BoardSensorAddFrameListener(
      [](void* context, const BoardFrameEvent& event) {
        auto* s = static_cast<StillFrame*>(context);
        BoardFrameInfo info;
        if (event.kind != kBoardStartOfFrame || !BoardSensorFrame(event.frame, &info) || info.binning != 1) return;
        std::lock_guard<std::mutex> hold(s->guard);
        s->info = info;
        s->seen = true;
      },
      &still);
  auto take = [&](const std::string& scene, int preview, Taken* t) {
    const std::string name = scene + (preview ? "-preview" : "-still");
    {
      std::lock_guard<std::mutex> hold(still.guard);
      still.seen = false;
    }
    if (!Still({"focus=" + std::to_string(sharpest), "sharpness=100", "bestshot=" + scene}, preview, name, &t->m,
               &t->tags))
      return false;
    std::lock_guard<std::mutex> hold(still.guard);
    EXPECT_TRUE(still.seen) << "no whole frame read out";
    t->lensCode = still.info.lensCode;
    t->gainCode = still.info.gainCode;
    return still.seen;
  };
  for (int preview : {10, 0}) {
    SCOPED_TRACE(preview ? "after a preview" : "without a preview");
    Taken off;
    ASSERT_TRUE(take("off", preview, &off));
    EXPECT_EQ(off.lensCode, sharpest * 27);
    EXPECT_EQ(off.tags["ExifIFD:MeteringMode"], "1");
    EXPECT_EQ(off.tags["ExifIFD:LightSource"], "0");
    for (const auto& c : kScenes) {
      SCOPED_TRACE(c.scene);
      Taken scene;
      if (!take(c.scene, preview, &scene)) continue;
      EXPECT_EQ(scene.tags["ExifIFD:MeteringMode"], c.metering);
      EXPECT_EQ(scene.tags["ExifIFD:LightSource"], c.lightSource);
      for (const Check& check : c.checks) check(off, scene);
    }
  }
  BoardSensorRemoveFrameListener(listener);
}

// A still the hardware loses (its frame overruns the write paths) comes back
// empty with the discontinuity flag: the tool says the camera lost it, with the
// frames dropped, and writes no file; the next still is taken as usual.
TEST_F(PictureControlsBoardTest, AStillTheCameraLostIsReportedAsLost) {
  const std::string jpg = dir_ + "/lost.jpg";
  auto run = [&](std::string* said) {
    std::vector<std::string> args = {"camcapture", "--still-size", "640x480", "--still", jpg};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::FILE* sink = std::tmpfile();
    const int r = RunCamCapture(int(argv.size()), argv.data(), sink, sink);
    *said = ToolText(sink);
    std::fclose(sink);
    return r;
  };
  BoardVfeOverrunNext(kVfeOutput1, 1);
  BoardVfeOverrunNext(kVfeOutput2, 1);
  std::string said;
  EXPECT_EQ(run(&said), kCamCaptureFailed) << said;
  EXPECT_NE(said.find("the camera lost the still"), std::string::npos) << said;
  EXPECT_EQ(said.find("no JPEG"), std::string::npos) << said;
  EXPECT_NE(access(jpg.c_str(), F_OK), 0) << "a file for a lost still";
  EXPECT_EQ(run(&said), kCamCaptureOk) << said;
  EXPECT_EQ(access(jpg.c_str(), F_OK), 0);
}

// The EXIF light source names the colour temperature only when a manual white
// balance applied it: the automatic gains (also a scene's automatic white
// balance over a manual preset the user chose before) leave it unknown, and
// WhiteBalance says the same.
TEST_F(PictureControlsBoardTest, ExifLightSourceIsTheAppliedWhiteBalance) {
  const struct {
    std::vector<std::string> sets;
    const char* lightSource;   // 0 unknown, 3 tungsten, 10 cloudy
    const char* whiteBalance;  // 0 auto, 1 manual
  } kCases[] = {
      {{}, "0", "0"},
      {{"whitebalance=6500"}, "10", "1"},
      {{"whitebalance=2800"}, "3", "1"},
      {{"whitebalance=6500", "whitebalance=auto"}, "0", "0"},
      {{"whitebalance=6500", "bestshot=portrait"}, "0", "0"},
      {{"whitebalance=6500", "bestshot=candlelight"}, "3", "1"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    std::string name;
    for (const std::string& s : c.sets) name += s + " ";
    SCOPED_TRACE(name);
    Measures m;
    std::map<std::string, std::string> tags;
    if (!Still(c.sets, 0, "light" + std::to_string(n++), &m, &tags)) continue;
    EXPECT_EQ(tags["ExifIFD:LightSource"], c.lightSource);
    EXPECT_EQ(tags["ExifIFD:WhiteBalance"], c.whiteBalance);
  }
}

// Scene modes switched while the preview runs: each switch is taken at once
// and the frames go on; the picture follows (a tungsten white balance turns
// the neutral grey blue, the backlight gamma lifts the black patch) and comes
// back when the mode is turned off; a still after a switch names in its EXIF
// what the switch applied.
TEST_F(PictureControlsBoardTest, SceneModesSwitchWhileThePreviewRuns) {
  constexpr uint32_t kW = 320, kH = 240;
  struct Frame {
    double black = 0, blue = 0;  // Y of the black patch; Cb - Cr of the grey patch
  };
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  Pin preview;
  Start(camera, preview, CS_PIN_PREVIEW, kW, kH, CAMERA_FOURCC('Y', 'V', '1', '2'), BufferMemory::Contiguous);
  // The last of `n` frames.
  auto frames = [&](int n, Frame* out) {
    for (int i = 0; i < n; ++i) {
      CS_STREAM_DESCRIPTOR* d = nullptr;
      if (preview.NextBuffer(&d, ostrel_board::kWait) != ERROR_SUCCESS || !d) return false;
      const uint8_t* y = Pin::Data(*d);
      const uint8_t* v = y + kW * kH;  // YV12: Y, then Cr, then Cb
      const uint8_t* u = v + kW * kH / 4;
      auto mean = [&](const BoardChartPatch& p, int plane) {
        const double scale = double(kW) / double(kSensorArrayWidth);
        const int cx = int(p.centreX * scale), cy = int(p.centreY * scale);
        double sum = 0;
        int count = 0;
        for (int py = cy - 4; py < cy + 4; ++py)
          for (int px = cx - 4; px < cx + 4; ++px, ++count)
            sum += plane == 0   ? y[py * kW + px]
                   : plane == 1 ? u[(py / 2) * (kW / 2) + px / 2]
                                : v[(py / 2) * (kW / 2) + px / 2];
        return sum / count;
      };
      out->black = mean(kChartPatches[23], 0);
      out->blue = mean(kChartPatches[21], 1) - mean(kChartPatches[21], 2);
      if (preview.Enqueue(d) != ERROR_SUCCESS) return false;
    }
    return true;
  };
  const CsGuid& set = PROPSETID_VIDCAP_VIDEOPROCAMP;
  const uint32_t id = CSPROPERTY_VIDEOPROCAMP_BEST_SHOT_MODE;
  auto scene = [&](int32_t value) { return camera.SetValue(set, id, value, CSPROPERTY_FLAGS_SELECTOR8); };
  Frame off, now;
  ASSERT_TRUE(frames(20, &off));
  ASSERT_EQ(scene(1), ERROR_SUCCESS) << "backlight";
  ASSERT_TRUE(frames(15, &now));
  EXPECT_GT(now.black, off.black + 5.0) << "the backlight gamma";
  ASSERT_EQ(scene(10), ERROR_SUCCESS) << "sunset";
  ASSERT_TRUE(frames(15, &now));
  EXPECT_GT(now.blue, off.blue + 20.0) << "sunset's white balance is tungsten";
  EXPECT_LE(now.black, off.black + 2.0) << "sunset's gamma is the default";
  int32_t value = -1;
  uint32_t flags = 0;
  ASSERT_EQ(camera.GetValue(set, id, &value, &flags), ERROR_SUCCESS);
  EXPECT_EQ(value, 10);
  EXPECT_EQ(flags, uint32_t(CSPROPERTY_FLAGS_SELECTOR8));
  ASSERT_EQ(scene(1), ERROR_SUCCESS) << "backlight again";
  ASSERT_TRUE(frames(15, &now));
  EXPECT_GT(now.black, off.black + 5.0) << "the backlight gamma";
  EXPECT_NEAR(now.blue, off.blue, 6.0) << "automatic white balance again";
  for (int32_t v = 0; v <= 10; ++v) {
    SCOPED_TRACE(v);
    ASSERT_EQ(scene(v), ERROR_SUCCESS);
    ASSERT_TRUE(frames(3, &now));
  }
  ASSERT_EQ(camera.SetValue(set, id, 0, CSPROPERTY_FLAGS_SELECTOR4), ERROR_SUCCESS) << "off";
  ASSERT_TRUE(frames(20, &now));
  EXPECT_NEAR(now.black, off.black, 3.0);
  EXPECT_NEAR(now.blue, off.blue, 6.0);
  // Sunset chosen while streaming, then a still: its EXIF names what was applied.
  ASSERT_EQ(scene(10), ERROR_SUCCESS) << "sunset";
  ASSERT_TRUE(frames(5, &now));
  ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  Pin still;
  Start(camera, still, CS_PIN_STILL, 640, 480, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
  ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(still.NextBuffer(&d, ostrel_board::kWait), ERROR_SUCCESS);
  const uint8_t* p = Pin::Data(*d);
  std::map<std::string, std::string> tags = hostsvc::test::ReadExif({p, p + d->CsStreamHeader.DataUsed});
  EXPECT_EQ(tags["ExifIFD:LightSource"], "3") << "tungsten";
  EXPECT_EQ(tags["ExifIFD:MeteringMode"], "1") << "frame average";
  EXPECT_EQ(tags["ExifIFD:SceneCaptureType"], "1") << "landscape";
  ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  EXPECT_EQ(still.DeallocateBuffers(), ERROR_SUCCESS);
}

}  // namespace
