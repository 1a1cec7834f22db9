// The picture the camera makes of the chart, judged as a person would: a
// full-resolution still of the built-in chart under the board's default
// daylight, taken by the still configure chain with the camera's shipped
// tuning on the real VFE driver and the VFE hardware model, the exposure set
// so that the white patch is not clipped and the white balance at the tuning's
// daylight preset. Each of the 24 patches is compared with its known sRGB
// colour by CIEDE2000, the grey ramp must rise left to right, and the picture
// is saved as picturequality-chart.png in the build directory to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "board_sensor.h"
#include "board_vfe.h"
#include "chartcolour.h"
#include "vfeconfigdoubles.h"
#include "vfeconfigurerids.h"
#include "vfedriver_fixture.h"
#include "vfetuningfixture.h"
#include "slantededge.h"
#include "stillfixture.h"

namespace {

using picturetest::kFullH;
using picturetest::kFullW;
using picturetest::kStillH;
using picturetest::kStillW;
using picturetest::PictureQuality;
using picturetest::Still;

// ---- Colour science (the shared measures of the test support) -------------------------------

using camera::test::Lab;
using picturetest::SavePng;

Lab LabOf(double r8, double g8, double b8) { return camera::test::SrgbToLab({r8, g8, b8}); }
double DeltaE2000(const Lab& p, const Lab& q) { return camera::test::Ciede2000(p, q); }

// The published CIEDE2000 test pairs (Sharma, Wu and Dalal) that exercise the
// hue wrap and the rotation term.
TEST(Ciede2000, MatchesTheReferencePairs) {
  struct Pair {
    Lab p, q;
    double expected;
  } pairs[] = {
      {{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
      {{50.0, -1.0, 2.0}, {50.0, 0.0, 0.0}, 2.3669},
      {{50.0, 2.49, -0.001}, {50.0, -2.49, 0.0011}, 7.2195},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
      {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
      {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
  };
  for (const Pair& pr : pairs) EXPECT_NEAR(DeltaE2000(pr.p, pr.q), pr.expected, 1e-4);
}

// Where a chart point (full-array pixels) lies in the still.
int StillX(double x) { return int(std::lround(x - 6)); }
int StillY(double y) { return int(std::lround(y - 3)); }

TEST_F(PictureQuality, TheChartsColoursComeOutTrueUnderDaylight) {
  // The daylight preset of the shipped tuning, sensor and digital gain 1,
  // normal light, the picture controls at their middles.
  const TuningMwbGains& sunny = Tuning().MWB[MWB_SUNNY];
  settings_.wbRed = CFixedPoint(double(sunny.RGain));
  settings_.wbGreen = CFixedPoint(double(sunny.GGain));
  settings_.wbBlue = CFixedPoint(double(sunny.BGain));
  settings_.illuminant = 0;  // daylight
  settings_.digitalGain = CFixedPoint(1.0);
  settings_.exposureGain = CFixedPoint(1.0);
  settings_.contrast.Value = 100;
  settings_.brightness.Value = 0;
  settings_.saturation.Value = 100;
  // About 12 ms: the white patch's green well below full scale.
  FullReadOut(351);
  Still still = TakeStill();
  ASSERT_EQ(kStillW, still.w);

  std::string png = std::string(PICTUREQUALITY_OUTPUT_DIR) + "/picturequality-chart.png";
  EXPECT_TRUE(SavePng(png, still.w, still.h, still.rgb)) << png;

  // Each patch's middle half against its known colour.
  const int half = int(kChartPatchSize / 4);
  double sum = 0, worst = 0;
  const char* worstName = "";
  std::string report;
  for (const BoardChartPatch& p : kChartPatches) {
    double m[3];
    still.Mean(StillX(p.centreX), StillY(p.centreY), half, m);
    double dE = DeltaE2000(LabOf(m[0], m[1], m[2]), LabOf(p.srgb[0], p.srgb[1], p.srgb[2]));
    char line[160];
    std::snprintf(line, sizeof line, "  %-14s known %3d %3d %3d  taken %5.1f %5.1f %5.1f  dE00 %5.2f\n", p.name,
                  p.srgb[0], p.srgb[1], p.srgb[2], m[0], m[1], m[2], dE);
    report += line;
    sum += dE;
    if (dE > worst) {
      worst = dE;
      worstName = p.name;
    }
  }
  double mean = sum / 24;
  std::printf("Chart under daylight, CIEDE2000 against the known sRGB values:\n%s  mean %.2f, max %.2f (%s)\n",
              report.c_str(), mean, worst, worstName);
  EXPECT_LE(mean, 5.0) << report;
  EXPECT_LE(worst, 10.0) << worstName;

  // The white patch is not clipped.
  double white[3];
  const BoardChartPatch& w = kChartPatches[18];
  still.Mean(StillX(w.centreX), StillY(w.centreY), half, white);
  for (double v : white) EXPECT_LT(v, 254.0) << "white clipped";

  // The grey ramp rises from left to right: means of 16-column bins along its
  // middle never fall.
  const BoardChartRect& ramp = kChartGreyRamp;
  int y0 = StillY(ramp.y + ramp.height / 4.0), y1 = StillY(ramp.y + 3 * ramp.height / 4.0);
  double previous = -1;
  int bins = 0;
  for (uint32_t x = ramp.x + 8; x + 16 <= ramp.x + ramp.width - 8; x += 16, ++bins) {
    double level = 0;
    int n = 0;
    for (int yy = y0; yy < y1; ++yy)
      for (uint32_t xx = x; xx < x + 16; ++xx) {
        const uint8_t* px = &still.rgb[(size_t(yy) * still.w + StillX(xx)) * 3];
        level += 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
        ++n;
      }
    level /= n;
    EXPECT_GE(level, previous) << "the ramp falls at x " << x;
    previous = level;
  }
  EXPECT_GT(bins, 100);
  EXPECT_GT(previous, 200) << "the ramp's right end is near white";
}


// ---- Sharpening ---------------------------------------------------------------------------------

// The slanted edge crossing the array's middle, in a still's pixels counted
// from the demosaic area's corner.
camera::test::EdgeFigures MiddleEdge(const Still& s) {
  const double sx = double(s.w) / kStillW, sy = double(s.h) / kStillH;
  return camera::test::MeasureEdge(s.y.data(), s.w, s.h, (kFullW / 2.0 - 6) * sx, (kFullH / 2.0 - 3) * sy,
                                   camera::test::kEdgeSlant * sy / sx);
}

// Each quarter of the control sharper than the one before: MTF50 rises, or
// at 320 x 240, where the edge is already as sharp as its pixels allow, the
// halo grows by more than 2 points.
void ExpectEachQuarterSharper(const camera::test::EdgeFigures (&e)[5], uint32_t w, const int (&steps)[5]) {
  for (int i = 1; i < 5; ++i) {
    if (w > 320)
      EXPECT_GT(e[i].mtf50, e[i - 1].mtf50) << w << ": sharpness " << steps[i] << " is no sharper";
    else
      EXPECT_GT(e[i].overshoot, e[i - 1].overshoot + 2) << w << ": sharpness " << steps[i] << " is no sharper";
  }
}

// The slanted edge (4:1 in light) in stills of sizes a user picks, at the
// user's sharpness from its lowest to its highest in quarters, in daylight at
// gain 1, drawn smooth at the array's size and drawn as a 1024 x 768 picture
// the board stretches into a jagged staircase (a softer edge). The full-size
// still is crisp by default without a strong halo, the lowest sharpness leaves
// a faint one, the sharpness control acts at every size, a downscaled still
// holds no more detail per sensor pixel than the full-size one and keeps its
// Nyquist low (no aliasing). At 320 x 240 the edge is already as sharp as the
// picture's pixels allow (MTF50 near 0.47 cycles a pixel): the control shows
// in its halo.
TEST_F(PictureQuality, SharpnessActsAtEverySizeAndTheFullSizeIsTheCrispest) {
  const TuningMwbGains& sunny = Tuning().MWB[MWB_SUNNY];
  settings_.wbRed = CFixedPoint(double(sunny.RGain));
  settings_.wbGreen = CFixedPoint(double(sunny.GGain));
  settings_.wbBlue = CFixedPoint(double(sunny.BGain));
  settings_.illuminant = 0;
  settings_.digitalGain = CFixedPoint(1.0);
  settings_.exposureGain = CFixedPoint(1.0);
  settings_.aecIndex = 150;
  settings_.contrast.Value = 100;
  settings_.brightness.Value = 0;
  settings_.saturation.Value = 100;
  FullReadOut(351);

  // The user's control: 0 to 100 by 1, 50 by default; the engine's range is +-10000.
  const int steps[] = {0, 25, 50, 75, 100};
  constexpr int kDefault = 2;
  struct Size {
    uint32_t w, h;
  } const sizes[] = {{2592, 1944}, {1280, 960}, {800, 600}, {640, 480}, {320, 240}};
  const std::string scene = std::string(PICTUREQUALITY_OUTPUT_DIR) + "/edge-" + std::to_string(getpid()) + ".ppm";
  for (const bool staircase : {false, true}) {
    SCOPED_TRACE(staircase ? "the staircase edge" : "the smooth edge");
    ASSERT_TRUE(camera::test::WriteSlantedEdge(scene, staircase));
    ASSERT_TRUE(BoardSceneUsePpm(scene));
    camera::test::EdgeFigures full[5];
    std::string report;
    for (const Size& size : sizes) {
      camera::test::EdgeFigures e[5];
      for (int i = 0; i < 5; ++i) {
        settings_.sharpness = {-10000, 10000, 1, 0, 200 * steps[i] - 10000};
        const Still s = TakeStill(size.w, size.h);
        ASSERT_EQ(size.w, s.w);
        e[i] = MiddleEdge(s);
        ASSERT_TRUE(e[i].ok) << size.w << " at sharpness " << steps[i];
        const double sx = double(size.w) / kStillW;
        char line[160];
        std::snprintf(
            line, sizeof line,
            "  %4ux%-4u sharpness %3d: MTF50 %.3f (%.3f per sensor pixel), at Nyquist %.2f, overshoot %4.1f %%\n",
            size.w, size.h, steps[i], e[i].mtf50, e[i].mtf50 * sx, e[i].mtfNyquist, e[i].overshoot);
        report += line;
        if (steps[i] == 50 && size.w == 2592 && !staircase)
          picturetest::SavePng(std::string(PICTUREQUALITY_OUTPUT_DIR) + "/picturequality-edge.png", s.w, s.h, s.rgb);
      }
      ExpectEachQuarterSharper(e, size.w, steps);
      if (size.w == 2592) {
        std::copy(e, e + 5, full);
        EXPECT_GE(e[kDefault].mtf50, 0.22) << "the full-size still is soft by default";
        EXPECT_LE(e[kDefault].overshoot, 25) << "the default sharpening halos";
        EXPECT_LE(e[0].overshoot, 10) << "the lowest sharpness halos";
      } else {
        const double sx = double(size.w) / kStillW;
        EXPECT_LE(e[kDefault].mtfNyquist, 0.5) << size.w << " aliases";
        for (int i = 0; i < 5; ++i)
          EXPECT_LT(e[i].mtf50 * sx, full[i].mtf50 * double(sizes[0].w) / kStillW)
              << size.w << " holds as much detail as the full size at sharpness " << steps[i];
      }
    }
    std::printf("Slanted edge (%s), daylight, gain 1:\n%s", staircase ? "staircase" : "smooth", report.c_str());
  }
  std::remove(scene.c_str());
}

// In dim light (1/16) the smooth edge still gets sharper with every quarter
// of the user's control at each still size, the default's halo stays within
// its bound, the lowest sharpness's is faint and a shrunk still does not
// alias. Auto exposure meets 1/16 with a long exposure at gain 2 to 4 (the
// filter's normal setting, which a shrunk still shows as sharply as bright
// light's) and darker light at gain 16 (its low-light setting, with its higher
// noise core and smoothing).
TEST_F(PictureQuality, SharpnessActsInDimLight) {
  const std::string scene = std::string(PICTUREQUALITY_OUTPUT_DIR) + "/dimedge-" + std::to_string(getpid()) + ".ppm";
  ASSERT_TRUE(camera::test::WriteSlantedEdge(scene));
  ASSERT_TRUE(BoardSceneUsePpm(scene));
  BoardSceneSetLightLevel(1.0f / 16);
  const TuningMwbGains& sunny = Tuning().MWB[MWB_SUNNY];
  settings_.wbRed = CFixedPoint(double(sunny.RGain));
  settings_.wbGreen = CFixedPoint(double(sunny.GGain));
  settings_.wbBlue = CFixedPoint(double(sunny.BGain));
  settings_.illuminant = 0;
  settings_.digitalGain = CFixedPoint(1.0);
  settings_.contrast.Value = 100;
  settings_.brightness.Value = 0;
  settings_.saturation.Value = 100;
  // The same light reaching the sensor: lines x gain alike.
  const struct {
    const char* name;
    uint16_t lines;
    double gain;
    std::vector<uint32_t> widths;
  } kSettings[] = {
      {"gain 3, the normal setting", 1872, 3.0, {2592, 1280, 640, 320}},
      {"gain 16, the low-light setting", 351, 16.0, {2592, 1280, 640}},
  };
  const int steps[] = {0, 25, 50, 75, 100};
  std::string report;
  for (const auto& setting : kSettings) {
    SCOPED_TRACE(setting.name);
    settings_.exposureGain = CFixedPoint(setting.gain);
    FullReadOut(setting.lines, uint16_t(std::lround(32 * setting.gain)));
    report += std::string(" ") + setting.name + ":\n";
    for (const uint32_t w : setting.widths) {
      const uint32_t h = w * 3 / 4;
      camera::test::EdgeFigures e[5];
      for (int i = 0; i < 5; ++i) {
        settings_.sharpness = {-10000, 10000, 1, 0, 200 * steps[i] - 10000};
        const Still s = TakeStill(w, h);
        ASSERT_EQ(w, s.w);
        e[i] = MiddleEdge(s);
        ASSERT_TRUE(e[i].ok) << w << " at sharpness " << steps[i];
        char line[160];
        std::snprintf(line, sizeof line, "  %4ux%-4u sharpness %3d: MTF50 %.3f, at Nyquist %.2f, overshoot %4.1f %%\n",
                      w, h, steps[i], e[i].mtf50, e[i].mtfNyquist, e[i].overshoot);
        report += line;
      }
      ExpectEachQuarterSharper(e, w, steps);
      EXPECT_LE(e[2].overshoot, 25) << w << ": the default sharpening halos";
      // A 320 x 240 still is sharpened a little even at the lowest (the
      // filter runs after its 8:1 shrink), as in daylight.
      if (w >= 640) {
        EXPECT_LE(e[0].overshoot, 10) << w << ": the lowest sharpness halos";
      }
      if (w != 2592) {
        EXPECT_LE(e[2].mtfNyquist, 0.5) << w << " aliases";
      }
    }
  }
  std::printf("Slanted edge, daylight at 1/16:\n%s", report.c_str());
  std::remove(scene.c_str());
}

}  // namespace
