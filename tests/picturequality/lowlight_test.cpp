// Low light through the still chain: the adaptive Bayer filter the tuning
// switches on at high gain, seen in the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "stillfixture.h"

namespace {

using picturetest::kFullH;
using picturetest::kFullW;
using picturetest::PictureQuality;
using picturetest::Still;

// A scene over the whole array, pixel for pixel: a fine checker of 2 x 2 sites
// (grey sRGB 118 +-6, about +-11 % in light: well below the filter's
// threshold at 16x, well above the noise once averaged) on the left, a strong
// vertical edge (sRGB 60 | 200) on the right.
constexpr uint32_t kEdgeX = 1900;
std::string WriteCheckerScene() {
  std::string path = std::string(PICTUREQUALITY_OUTPUT_DIR) + "/lowlight-checker.ppm";
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << kFullW << " " << kFullH << "\n255\n";
  std::vector<uint8_t> row(size_t(kFullW) * 3);
  for (uint32_t y = 0; y < kFullH; ++y) {
    for (uint32_t x = 0; x < kFullW; ++x) {
      uint8_t v;
      if (x < kFullW / 2)
        v = ((x / 2 + y / 2) & 1) ? 112 : 124;
      else
        v = x < kEdgeX ? 60 : 200;
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
    }
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
  return path;
}

double Luma(const Still& s, uint32_t x, uint32_t y) {
  const uint8_t* p = &s.rgb[(size_t(y) * s.w + x) * 3];
  return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// The checker's amplitude in luma: the mean over its middle of the luma
// signed by the square it lies in (still pixel (x, y) is array pixel
// (x + 6, y + 3)), so that noise averages out and only the pattern stays.
double CheckerContrast(const Still& s) {
  double sum = 0;
  int n = 0;
  for (uint32_t y = 400; y < 1500; ++y)
    for (uint32_t x = 200; x < 1100; ++x, ++n)
      sum += (((x + 6) / 2 + (y + 3) / 2) & 1) ? -Luma(s, x, y) : Luma(s, x, y);
  return sum / n;
}

class LowLight : public PictureQuality {
 protected:
  void SetUp() override {
    PictureQuality::SetUp();
    ASSERT_TRUE(BoardSceneUsePpm(WriteCheckerScene()));
    const TuningMwbGains& sunny = Tuning().MWB[MWB_SUNNY];
    settings_.wbRed = CFixedPoint(double(sunny.RGain));
    settings_.wbGreen = CFixedPoint(double(sunny.GGain));
    settings_.wbBlue = CFixedPoint(double(sunny.BGain));
    settings_.illuminant = 0;
    settings_.digitalGain = CFixedPoint(1.0);
    settings_.contrast.Value = 100;
    settings_.brightness.Value = 0;
    settings_.saturation.Value = 100;
  }
  void TearDown() override {
    BoardSceneUseChart();
    BoardSceneSetLightLevel(1);
    PictureQuality::TearDown();
  }
  // A still at the light level, exposed as the camera would at 16x: the
  // exposure module's index and gain as the tuning's low-light end.
  Still LowLightStill(float level) {
    BoardSceneSetLightLevel(level);
    settings_.exposureGain = CFixedPoint(16.0);
    settings_.aecIndex = 330;
    const uint16_t lines = uint16_t(std::min(1900.0, 1900.0 * level * 64));
    FullReadOut(lines, 512);
    return TakeStill();
  }
};

// The step across the strong edge, well clear of its halo.
double EdgeStep(const Still& s) {
  double left = 0, right = 0;
  for (uint32_t y = 800; y < 1100; ++y) {
    left += Luma(s, kEdgeX - 6 - 12, y);
    right += Luma(s, kEdgeX - 6 + 12, y);
  }
  return (right - left) / 300;
}

// With the shipped tuning at 16x the filter's threshold (96) lies above the
// checker's steps and far below the edge: the checker goes flat and the edge
// stays. Thresholds of 0, the way a user turns the filter off, keep the checker.
struct AbfCase {
  const char* name;
  float light;
  bool on;
};
class AdaptiveBayerFilter : public LowLight, public testing::WithParamInterface<AbfCase> {};

TEST_P(AdaptiveBayerFilter, FlattensDetailBelowItsThresholdAndKeepsEdges) {
  const AbfCase& c = GetParam();
  if (!c.on) {
    for (uint16_t& t : Tuning().ABFSnapshotFilterData.LPThr) t = 0;
    ASSERT_EQ(PVL_OK, LoadTuning());
  }
  Still s = LowLightStill(c.light);
  ASSERT_FALSE(s.rgb.empty());
  picturetest::SavePng(std::string(PICTUREQUALITY_OUTPUT_DIR) + "/lowlight-abf-" + c.name + ".png", s.w, s.h, s.rgb);
  const double checker = CheckerContrast(s), edge = EdgeStep(s);
  std::printf("%s: checker amplitude %.2f, edge step %.1f\n", c.name, checker, edge);
  if (c.on)
    EXPECT_LT(std::fabs(checker), 0.15) << "the checker is below the threshold";
  else
    EXPECT_GT(checker, 0.4) << "without the filter the checker stays";
  EXPECT_GT(edge, 30) << "the edge is far above any threshold";
}

INSTANTIATE_TEST_SUITE_P(LowLight, AdaptiveBayerFilter,
                         testing::Values(AbfCase{"OnAt1of64", 1.0f / 64, true}, AbfCase{"OffAt1of64", 1.0f / 64, false},
                                         AbfCase{"OnAt1of256", 1.0f / 256, true},
                                         AbfCase{"OffAt1of256", 1.0f / 256, false}),
                         [](const testing::TestParamInfo<AbfCase>& i) { return std::string(i.param.name); });

}  // namespace
