// Low light through the still chain: the adaptive Bayer filter the tuning
// switches on at high gain, seen in the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <utility>
#include <string>
#include <vector>

#include "stillfixture.h"

namespace {

using picturetest::kFullH;
using picturetest::kFullW;
using picturetest::PictureQuality;
using picturetest::Still;

// A scene file of this process's own: tests run side by side must not read
// each other's half-written scenes.
std::string ScenePath(const char* what) {
  return std::string(PICTUREQUALITY_OUTPUT_DIR) + "/lowlight-" + what + "-" + std::to_string(getpid()) + ".ppm";
}

// A scene over the whole array, pixel for pixel: a fine checker of 2 x 2 sites
// (grey sRGB 118 +-6, about +-11 % in light: well below the filter's
// threshold at 16x, well above the noise once averaged) on the left, a strong
// vertical edge (sRGB 60 | 200) on the right.
constexpr uint32_t kEdgeX = 1900;
std::string WriteCheckerScene() {
  std::string path = ScenePath("checker");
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
    std::remove(ScenePath("checker").c_str());
    std::remove(ScenePath("flat").c_str());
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

// ---- Flat fields --------------------------------------------------------------------------------

std::string WriteFlatScene(uint8_t grey) {
  std::string path = ScenePath("flat");
  std::ofstream out(path, std::ios::binary);
  out << "P6\n16 12\n255\n";
  std::vector<uint8_t> pixels(16 * 12 * 3, grey);
  out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
  return path;
}

// Mean and standard deviation of the luma over the still's middle.
void LumaStatistics(const Still& s, double* mean, double* deviation) {
  double sum = 0, squares = 0;
  int n = 0;
  for (uint32_t y = s.h / 2 - 200; y < s.h / 2 + 200; ++y)
    for (uint32_t x = s.w / 2 - 200; x < s.w / 2 + 200; ++x, ++n) {
      const double v = Luma(s, x, y);
      sum += v;
      squares += v * v;
    }
  *mean = sum / n;
  *deviation = std::sqrt(std::max(0.0, squares / n - *mean * *mean));
}

// An 18 % grey field at three lights, each exposed as the camera does (a
// frame's worth of lines, then the gain): the filters' still beside the same
// frame with the adaptive Bayer filter's and the spatial filter's smoothing
// off. In the usual light the filters stay out of the way and the field is
// clean; in low light they lift the signal-to-noise ratio of the luma over a
// line the plain frame stays under (each case is its own still: the pairs
// share the line). A manual ISO of 1600 in full light (16x, a sixteenth of
// the lines, the bright scene's lux index) is as noisy as 1/16 light at 16x
// and is filtered as that is: the filter follows the gain, not the light.
struct FlatCase {
  const char* name;
  float light;
  uint16_t gainCode;
  uint32_t luxIndex;
  bool filters;
  double line;  // high gain: the filtered frame above it, the plain one below; else both above
  uint16_t lines = 351;
};
class FlatField : public LowLight, public testing::WithParamInterface<FlatCase> {};

TEST_P(FlatField, SignalToNoiseRatio) {
  const FlatCase& c = GetParam();
  ASSERT_TRUE(BoardSceneUsePpm(WriteFlatScene(118)));
  if (!c.filters) {
    for (uint16_t& t : Tuning().ABFSnapshotFilterData.LPThr) t = 0;
    ASSERT_EQ(PVL_OK, LoadTuning());
  }
  BoardSceneSetLightLevel(c.light);
  settings_.exposureGain = CFixedPoint(c.gainCode / 32.0);
  settings_.aecIndex = c.luxIndex;
  FullReadOut(c.lines, c.gainCode);
  Still s = TakeStill();
  ASSERT_FALSE(s.rgb.empty());
  double mean = 0, deviation = 0;
  LumaStatistics(s, &mean, &deviation);
  const double snr = deviation > 0 ? mean / deviation : 1e9;
  std::printf("%s: luma %.1f, deviation %.2f, SNR %.1f\n", c.name, mean, deviation, snr);
  EXPECT_GT(deviation, 0.0) << "a real sensor is never noiseless";
  EXPECT_NEAR(mean, 114, 8) << "exposed as a grey";
  if (c.filters || c.gainCode <= 64)
    EXPECT_GT(snr, c.line);
  else
    EXPECT_LT(snr, c.line);
}

INSTANTIATE_TEST_SUITE_P(LowLight, FlatField,
                         testing::Values(FlatCase{"FullLightFiltered", 1.0f, 32, 150, true, 80},
                                         FlatCase{"FullLightPlain", 1.0f, 32, 150, false, 80},
                                         FlatCase{"Light1of8Filtered", 1.0f / 8, 256, 222, true, 55},
                                         FlatCase{"Light1of8Plain", 1.0f / 8, 256, 222, false, 55},
                                         FlatCase{"Light1of16Filtered", 1.0f / 16, 512, 245, true, 50},
                                         FlatCase{"Light1of16Plain", 1.0f / 16, 512, 245, false, 50},
                                         FlatCase{"Iso1600InFullLightFiltered", 1.0f, 512, 150, true, 50, 22},
                                         FlatCase{"Iso1600InFullLightPlain", 1.0f, 512, 150, false, 50, 22}),
                         [](const testing::TestParamInfo<FlatCase>& i) { return std::string(i.param.name); });

// The pixels of the still's middle (800 x 800) more than 15 codes off the
// median of the 5 x 5 around them: specks, hot or dead to the eye.
int Specks(const Still& s) {
  int n = 0;
  std::vector<double> window(25);
  for (uint32_t y = s.h / 2 - 400; y < s.h / 2 + 400; ++y)
    for (uint32_t x = s.w / 2 - 400; x < s.w / 2 + 400; ++x) {
      size_t k = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) window[k++] = Luma(s, x + dx, y + dy);
      std::nth_element(window.begin(), window.begin() + 12, window.end());
      n += std::fabs(Luma(s, x, y) - window[12]) > 15;
    }
  return n;
}

// An 18 % grey as the light falls and the gain rises through the adaptive
// Bayer filter's steps, each exposed as the camera does (the longest
// exposure, then the gain): the luma noise grows with the gain, never much
// less than at the brighter light before it (a filter that weakens as the
// gain rises leaves a dim scene noisier than a darker one), and hardly a
// pixel stands out as a speck (a sharpening that takes the noise's rare
// peaks for edges makes hundreds in a full-size still at 16x).
TEST_F(LowLight, LumaNoiseGrowsWithTheGainWithoutSpecks) {
  ASSERT_TRUE(BoardSceneUsePpm(WriteFlatScene(118)));
  double last = 0;
  for (double gain : {4.0, 6.5, 9.5, 11.0, 12.5, 14.0, 16.0}) {
    BoardSceneSetLightLevel(float(0.406 / gain));  // 1/16 at 6.5x
    const auto code = uint16_t(std::lround(gain * 32));
    settings_.exposureGain = CFixedPoint(code / 32.0);
    settings_.aecIndex = uint32_t(std::lround(215 + 24 * std::log2(gain / 6.5)));
    FullReadOut(1900, code);
    Still s = TakeStill();
    ASSERT_FALSE(s.rgb.empty());
    double mean = 0, deviation = 0;
    LumaStatistics(s, &mean, &deviation);
    const int specks = Specks(s);
    std::printf("%.1fx: luma %.1f, deviation %.2f, specks %d\n", gain, mean, deviation, specks);
    EXPECT_GE(deviation, 0.8 * last) << gain << "x: cleaner than at the brighter light before";
    EXPECT_LE(specks, 10) << gain << "x";
    last = deviation;
  }
}

// ---- Colour noise ------------------------------------------------------------------------------

// The noise of a flat grey's middle (800 x 800 pixels): the luma's standard
// deviation, Cb's and Cr's (their mean), and that of Cb's and Cr's means over
// 8 x 8 pixel blocks. Fine noise falls about eightfold over such a block;
// colour noise in blotches hardly falls.
struct NoiseFigures {
  double luma = 0, chroma = 0, blockChroma = 0;
};
double Deviation(const std::vector<double>& v) {
  double sum = 0, squares = 0;
  for (double x : v) {
    sum += x;
    squares += x * x;
  }
  const double mean = sum / double(v.size());
  return std::sqrt(std::max(0.0, squares / double(v.size()) - mean * mean));
}
NoiseFigures NoiseOf(const Still& s) {
  constexpr uint32_t kHalf = 400, kBlock = 8;
  const uint32_t x0 = (s.w / 2 - kHalf) & ~7u, y0 = (s.h / 2 - kHalf) & ~7u;
  std::vector<double> luma, chroma[2], blocks[2];
  for (uint32_t y = y0; y < y0 + 2 * kHalf; ++y)
    for (uint32_t x = x0; x < x0 + 2 * kHalf; ++x) luma.push_back(s.y[size_t(y) * s.w + x]);
  // The chroma planes at their own resolution: one sample a 2 x 2 block.
  for (uint32_t y = y0 / 2; y < (y0 + 2 * kHalf) / 2; ++y)
    for (uint32_t x = x0 / 2; x < (x0 + 2 * kHalf) / 2; ++x)
      for (int k = 0; k < 2; ++k) chroma[k].push_back(s.crcb[size_t(y) * s.w + 2 * x + k]);
  const uint32_t side = kHalf, perBlock = kBlock / 2;  // chroma samples a row of the region, and a block's side
  for (int k = 0; k < 2; ++k)
    for (uint32_t by = 0; by < side; by += perBlock)
      for (uint32_t bx = 0; bx < side; bx += perBlock) {
        double sum = 0;
        for (uint32_t j = 0; j < perBlock; ++j)
          for (uint32_t i = 0; i < perBlock; ++i) sum += chroma[k][size_t(by + j) * side + bx + i];
        blocks[k].push_back(sum / (perBlock * perBlock));
      }
  NoiseFigures f;
  f.luma = Deviation(luma);
  f.chroma = (Deviation(chroma[0]) + Deviation(chroma[1])) / 2;
  f.blockChroma = (Deviation(blocks[0]) + Deviation(blocks[1])) / 2;
  return f;
}

// A grey field in dim light, exposed as the camera does for an 18 % grey (the
// longest exposure, then the gain), with the filters on: the colour noise
// stays under the luma noise and fine, so that no coloured blotches show. At
// 1/16 the gain (6.5x) blends the low-light tuning only partly in; a darker
// and a lighter grey at 1/64 stand for the tones around the middle one.
struct ChromaCase {
  const char* name;
  float light;
  uint16_t gainCode;
  uint32_t luxIndex;
  uint8_t grey;  // sRGB
};
class ChromaNoise : public LowLight, public testing::WithParamInterface<ChromaCase> {};

TEST_P(ChromaNoise, StaysUnderTheLumaNoiseAndFine) {
  const ChromaCase& c = GetParam();
  ASSERT_TRUE(BoardSceneUsePpm(WriteFlatScene(c.grey)));
  BoardSceneSetLightLevel(c.light);
  settings_.exposureGain = CFixedPoint(c.gainCode / 32.0);
  settings_.aecIndex = c.luxIndex;
  FullReadOut(1900, c.gainCode);
  Still s = TakeStill();
  ASSERT_FALSE(s.rgb.empty());
  picturetest::SavePng(std::string(PICTUREQUALITY_OUTPUT_DIR) + "/lowlight-chroma-" + c.name + ".png", s.w, s.h, s.rgb);
  const NoiseFigures f = NoiseOf(s);
  std::printf("%s: luma sd %.2f, chroma sd %.2f, over 8-px blocks %.2f\n", c.name, f.luma, f.chroma, f.blockChroma);
  EXPECT_GT(f.luma, 0.0) << "a real sensor is never noiseless";
  EXPECT_LE(f.chroma, f.luma) << "colour noise above the luma noise";
  EXPECT_LE(f.blockChroma, f.chroma / 2) << "colour noise in blotches";
}

INSTANTIATE_TEST_SUITE_P(LowLight, ChromaNoise,
                         testing::Values(ChromaCase{"Light1of16", 1.0f / 16, 208, 215, 118},
                                         ChromaCase{"Light1of64", 1.0f / 64, 512, 246, 118},
                                         ChromaCase{"Light1of256", 1.0f / 256, 512, 246, 118},
                                         ChromaCase{"DarkGreyLight1of64", 1.0f / 64, 512, 246, 60},
                                         ChromaCase{"LightGreyLight1of64", 1.0f / 64, 512, 246, 200}),
                         [](const testing::TestParamInfo<ChromaCase>& i) { return std::string(i.param.name); });

// ---- Defects -----------------------------------------------------------------------------------

// How far a defect's place stands out of the field around it: the mean luma
// of the 3 x 3 pixels over the site less the median of the ring 4 to 10
// pixels away (the demosaic spreads a site over its neighbours; the mean
// keeps the noise of a single pixel out of the figure).
double SiteDeviation(const Still& s, uint32_t x, uint32_t y, double* pixel = nullptr) {
  double centre = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) centre += Luma(s, x + dx, y + dy);
  std::vector<double> ring;
  for (int dy = -10; dy <= 10; ++dy)
    for (int dx = -10; dx <= 10; ++dx)
      if (std::max(std::abs(dx), std::abs(dy)) >= 4) ring.push_back(Luma(s, x + dx, y + dy));
  std::nth_element(ring.begin(), ring.begin() + long(ring.size() / 2), ring.end());
  if (pixel) *pixel = Luma(s, x, y) - ring[ring.size() / 2];
  return centre / 9 - ring[ring.size() / 2];
}

// How far the noise alone takes a pixel of a flat field from its mean: the
// one in 10,000 over the middle 400 x 400, away from the given places.
double NoiseReach(const Still& s, double mean, const std::vector<std::pair<int64_t, int64_t>>& away) {
  std::vector<double> off;
  for (uint32_t y = s.h / 2 - 200; y < s.h / 2 + 200; ++y)
    for (uint32_t x = s.w / 2 - 200; x < s.w / 2 + 200; ++x) {
      bool near = false;
      for (const auto& a : away) near |= std::llabs(a.first - x) < 12 && std::llabs(a.second - y) < 12;
      if (!near) off.push_back(std::fabs(Luma(s, x, y) - mean));
    }
  const auto at = off.end() - long(off.size() / 10000);
  std::nth_element(off.begin(), at, off.end());
  return *at;
}

// The module's hot and dead photosites on flat fields of 18 % and 90 % grey,
// in the usual light and at 1/64 and 1/256 (16x gain, the longest frame),
// the 90 % field also where the exposure that suits the 18 % one brings it
// near the top of the range: with bad-pixel correction no site stands out of
// its field by more than 3 codes; without it (its thresholds at their top)
// every site shows (a hot one unless the field is at full white).
struct DefectCase {
  const char* name;
  uint8_t grey;  // sRGB code of the field
  float light;
  uint16_t gainCode, lines;
  uint32_t luxIndex;
  bool corrected;
  bool preview = false;  // the preview chain over the binned read-out
};
class Defects : public LowLight, public testing::WithParamInterface<DefectCase> {};

TEST_P(Defects, NoSiteShowsThroughBadPixelCorrection) {
  const DefectCase& c = GetParam();
  ASSERT_TRUE(BoardSceneUsePpm(WriteFlatScene(c.grey)));
  if (!c.corrected) {
    for (TuningBpcThresholds* t : {&Tuning().BPCSnapshot.Normal, &Tuning().BPCSnapshot.LowLight,
                                   &Tuning().BPCPreview.Normal, &Tuning().BPCPreview.LowLight})
      *t = {4095, 4095, 4095};
    ASSERT_EQ(PVL_OK, LoadTuning());
  }
  BoardSceneSetLightLevel(c.light);
  settings_.exposureGain = CFixedPoint(c.gainCode / 32.0);
  settings_.aecIndex = c.luxIndex;
  if (c.preview)
    BinnedReadOut(c.lines, c.gainCode);
  else
    FullReadOut(c.lines, c.gainCode);
  Still s = c.preview ? TakePreview() : TakeStill();
  ASSERT_FALSE(s.rgb.empty());
  picturetest::SavePng(std::string(PICTUREQUALITY_OUTPUT_DIR) + "/lowlight-defects-" + c.name + ".png", s.w, s.h,
                       s.rgb);
  double mean = 0, deviation = 0;
  LumaStatistics(s, &mean, &deviation);
  // A site shows when its 3 x 3 patch stands out by more than 3 or its own
  // pixel by more than 6 (twice the noise's reach in a still at 1/256 light)
  // and by more than the field's own noise reaches (one pixel in 10,000 of
  // its middle: at 16x gain the preview's noise alone reaches 7).
  // Where each site lands in the picture: the demosaic leaves out 6 columns
  // and 3 rows; the binned read-out averages each site with three of its
  // colour and starts at binned sample 4, line 4.
  const std::vector<BoardModuleDefect> defects = BoardSensorModuleDefects();
  std::vector<std::pair<int64_t, int64_t>> at;
  for (const BoardModuleDefect& d : defects)
    at.emplace_back((c.preview ? 2 * (d.x >> 2) + (d.x & 1) - 4 : int64_t(d.x)) - 6,
                    (c.preview ? 2 * (d.y >> 2) + (d.y & 1) - 4 : int64_t(d.y)) - 3);
  const double reach = std::max(6.0, NoiseReach(s, mean, at));
  int sites = 0, seen = 0, hot = 0, hotSeen = 0;
  double worst = 0, worstPixel = 0;
  std::string report;
  for (size_t i = 0; i < defects.size(); ++i) {
    const BoardModuleDefect& d = defects[i];
    const int64_t x = at[i].first, y = at[i].second;
    if (x < 12 || y < 12 || x + 12 >= int64_t(s.w) || y + 12 >= int64_t(s.h)) continue;
    ++sites;
    hot += d.hot;
    double px = 0;
    const double v = SiteDeviation(s, uint32_t(x), uint32_t(y), &px);
    if (std::fabs(px) > std::fabs(worstPixel)) worstPixel = px;
    if (std::fabs(v) > std::fabs(worst)) worst = v;
    if (std::fabs(v) > 3 || std::fabs(px) > reach) {
      ++seen;
      hotSeen += d.hot;
      char line[96];
      std::snprintf(line, sizeof line, "  %s site at (%u, %u): %+.1f (its pixel %+.1f)\n", d.hot ? "hot" : "dead", d.x,
                    d.y, v, px);
      report += line;
    }
  }
  std::printf(
      "%s: luma %.1f (sd %.2f, a pixel's noise reaches %.1f), %d of %d sites show, worst %+.1f (a pixel alone "
      "%+.1f)\n%s",
      c.name, mean, deviation, reach, seen, sites, worst, worstPixel, report.c_str());
  ASSERT_GT(sites, 20);
  if (c.corrected) {
    EXPECT_EQ(seen, 0) << "a defect shows through the correction";
  } else {
    // A hot site cannot stand out of a field already at full white.
    // The binned read-out averages a site with three of its colour: a
    // partly dead one (keeping about half its light) fades into the noise.
    if (c.preview)
      EXPECT_GE(seen - hotSeen, 1) << "a dead site is plain to see without it";
    else
      EXPECT_EQ(seen - hotSeen, sites - hot) << "every dead site is plain to see without it";
    if (mean < 250) {
      EXPECT_EQ(hotSeen, hot) << "every hot site is plain to see without it";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    LowLight, Defects,
    testing::Values(DefectCase{"Grey18Light1", 118, 1.0f, 32, 351, 150, true},
                    DefectCase{"Grey90Light1", 243, 1.0f, 32, 70, 120, true},
                    DefectCase{"Grey90Light1Bright", 243, 1.0f, 32, 351, 150, true},
                    DefectCase{"Grey18Light1of64", 118, 1.0f / 64, 512, 1900, 330, true},
                    DefectCase{"Grey90Light1of64", 243, 1.0f / 64, 512, 1900, 330, true},
                    DefectCase{"Grey18Light1of256", 118, 1.0f / 256, 512, 1900, 330, true},
                    DefectCase{"Grey90Light1of256", 243, 1.0f / 256, 512, 1900, 330, true},
                    DefectCase{"Grey18Light1Plain", 118, 1.0f, 32, 351, 150, false},
                    DefectCase{"Grey90Light1of64Plain", 243, 1.0f / 64, 512, 1900, 330, false},
                    // The preview's longest frame is 990 lines: at 1/64 and
                    // below it runs darker than the still.
                    DefectCase{"PreviewGrey18Light1", 118, 1.0f, 32, 351, 150, true, true},
                    DefectCase{"PreviewGrey90Light1", 243, 1.0f, 32, 70, 120, true, true},
                    DefectCase{"PreviewGrey90Light1Bright", 243, 1.0f, 32, 351, 150, true, true},
                    DefectCase{"PreviewGrey18Light1of64", 118, 1.0f / 64, 512, 990, 330, true, true},
                    DefectCase{"PreviewGrey90Light1of64", 243, 1.0f / 64, 512, 990, 330, true, true},
                    DefectCase{"PreviewGrey18Light1of256", 118, 1.0f / 256, 512, 990, 330, true, true},
                    DefectCase{"PreviewGrey90Light1of256", 243, 1.0f / 256, 512, 990, 330, true, true},
                    DefectCase{"PreviewGrey18Light1Plain", 118, 1.0f, 32, 351, 150, false, true},
                    DefectCase{"PreviewGrey90Light1of64Plain", 243, 1.0f / 64, 512, 990, 330, false, true}),
    [](const testing::TestParamInfo<DefectCase>& i) { return std::string(i.param.name); });

}  // namespace
