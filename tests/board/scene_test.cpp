// What the sensor makes of the scene: black level, colour filter phase, patch
// values under each illuminant, clipping, the lens's contrast on the fine
// detail, the LED's light, the scene's light level, a PPM picture as the
// scene, and the frames of a streaming sensor.
#include <cmath>
#include <string>
#include <vector>

#include "camera_module_fixture.h"
#include "fifo_in_place.h"
#include "image_copy.h"
#include "wince_sim.h"

namespace {

// The render's arithmetic, exactly: an ideal sensor (the module's physics
// have their own tests below).
class SceneTest : public CameraModuleTest {
 protected:
  void SetUp() override {
    CameraModuleTest::SetUp();
    BoardSensorSetRealism(kSensorIdeal);
  }
};

struct Mode {
  const char* name;
  uint32_t width, height, binning;
};
constexpr Mode kPreview = {"preview", 1296, 972, 2};
constexpr Mode kFull = {"full", 2608, 1960, 1};

BoardFrameInfo Settings(const Mode& m, BoardIlluminant illuminant, double exposureSeconds = 0.012,
                        uint32_t gainCode = 32, uint32_t lens = kSceneFocusLensCode) {
  BoardFrameInfo f;
  f.width = m.width;
  f.height = m.height;
  f.binning = m.binning;
  f.illuminant = illuminant;
  f.exposureSeconds = exposureSeconds;
  f.gainCode = gainCode;
  f.lensCode = lens;
  return f;
}

std::vector<uint16_t> Render(const BoardFrameInfo& f) {
  std::vector<uint16_t> out(size_t(f.width) * f.height, 0xFFFF);
  EXPECT_TRUE(BoardSensorRenderFrame(f, out.data(), f.width));
  return out;
}

// Mean of the samples at (x, y) with x % 2 == px and y % 2 == py in a square
// around (cx, cy) in output coordinates.
double Mean(const std::vector<uint16_t>& frame, uint32_t width, uint32_t cx, uint32_t cy, uint32_t half, int px,
            int py) {
  double sum = 0;
  int n = 0;
  for (uint32_t y = cy - half; y < cy + half; ++y)
    for (uint32_t x = cx - half; x < cx + half; ++x)
      if (int(x % 2) == px && int(y % 2) == py) {
        sum += frame[size_t(y) * width + x];
        ++n;
      }
  return sum / n;
}

double Linear(uint8_t v) {
  double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The value a site of colour c (0 R, 1 G, 2 B) should read on a surface of this
// sRGB colour: black + scale x illuminant x (M x linear sRGB).
double Expected(const uint8_t srgb[3], int c, BoardIlluminant illuminant, double exposure, double gain, double led = 0,
                double level = 1) {
  double response = 0;
  for (int k = 0; k < 3; ++k) response += kSensorColourMatrix[c][k] * Linear(srgb[k]);
  double v =
      kSensorBlackLevel + kSceneScale * exposure * gain * (kIlluminantRgb[illuminant][c] * level + led) * response;
  return std::min(v, double(kSensorMaxSample));
}

// GRBG with literal positions, so that a changed order cannot hide behind a shared helper.
constexpr int kRedAt[2] = {1, 0}, kGreenAt[2] = {0, 0}, kBlueAt[2] = {0, 1}, kGreen2At[2] = {1, 1};

TEST_F(SceneTest, NoLightReadsTheBlackLevelEverywhere) {
  for (const Mode& m : {kPreview, kFull}) {
    SCOPED_TRACE(m.name);
    auto frame = Render(Settings(m, kIlluminantDaylight, 0.0));
    for (uint16_t v : frame) ASSERT_EQ(v, kSensorBlackLevel);
  }
}

TEST_F(SceneTest, PatchesReadTheirColourThroughTheGrbgFilter) {
  for (BoardIlluminant illuminant : {kIlluminantNeutral, kIlluminantDaylight}) {
    for (const Mode& m : {kPreview, kFull}) {
      auto frame = Render(Settings(m, illuminant));
      for (const BoardChartPatch& p : kChartPatches) {
        SCOPED_TRACE(std::string(p.name) + ", " + m.name + ", illuminant " + std::to_string(illuminant));
        uint32_t cx = p.centreX / m.binning, cy = p.centreY / m.binning, half = kChartPatchSize / m.binning / 4;
        EXPECT_NEAR(Mean(frame, m.width, cx, cy, half, kRedAt[0], kRedAt[1]), Expected(p.srgb, 0, illuminant, 0.012, 1),
                    0.6);
        EXPECT_NEAR(Mean(frame, m.width, cx, cy, half, kGreenAt[0], kGreenAt[1]),
                    Expected(p.srgb, 1, illuminant, 0.012, 1), 0.6);
        EXPECT_NEAR(Mean(frame, m.width, cx, cy, half, kGreen2At[0], kGreen2At[1]),
                    Expected(p.srgb, 1, illuminant, 0.012, 1), 0.6);
        EXPECT_NEAR(Mean(frame, m.width, cx, cy, half, kBlueAt[0], kBlueAt[1]),
                    Expected(p.srgb, 2, illuminant, 0.012, 1), 0.6);
      }
    }
  }
}

TEST_F(SceneTest, TheScaleBringsWhiteToAboutEightyFivePercentAtTwelveMilliseconds) {
  auto frame = Render(Settings(kPreview, kIlluminantNeutral));
  const BoardChartPatch& white = kChartPatches[18];
  double g = Mean(frame, kPreview.width, white.centreX / 2, white.centreY / 2, 32, kGreenAt[0], kGreenAt[1]);
  EXPECT_NEAR(g / kSensorMaxSample, 0.85, 0.02);
}

TEST_F(SceneTest, ExposureAndGainScaleAndClip) {
  const BoardChartPatch& grey = kChartPatches[21];
  struct Case {
    const char* name;
    double exposure;
    uint32_t gainCode;
  };
  for (Case c : {Case{"twice the gain", 0.012, 64}, Case{"half the exposure", 0.006, 32},
                 Case{"sixteen times, clipped", 0.012, 512}, Case{"a long exposure, clipped", 1.0, 32}}) {
    SCOPED_TRACE(c.name);
    auto frame = Render(Settings(kPreview, kIlluminantDaylight, c.exposure, c.gainCode));
    for (int ch = 0; ch < 3; ++ch) {
      const int* at = ch == 0 ? kRedAt : ch == 1 ? kGreenAt : kBlueAt;
      EXPECT_NEAR(Mean(frame, kPreview.width, grey.centreX / 2, grey.centreY / 2, 16, at[0], at[1]),
                  Expected(grey.srgb, ch, kIlluminantDaylight, c.exposure, c.gainCode / 32.0), 0.6);
    }
  }
  for (uint16_t v : Render(Settings(kFull, kIlluminantDaylight, 1.0, 512))) ASSERT_LE(v, kSensorMaxSample);
}

TEST_F(SceneTest, TheGreyRampRisesFromLeftToRight) {
  auto frame = Render(Settings(kFull, kIlluminantNeutral));
  const BoardChartRect& r = kChartGreyRamp;
  uint32_t y = r.y + r.height / 2;
  y -= y % 2;                                                          // a G R row
  EXPECT_EQ(frame[size_t(y) * kFull.width + r.x], kSensorBlackLevel);  // sRGB 0
  uint16_t last = 0;
  for (uint32_t x = r.x; x < r.x + r.width; x += 64) {
    uint16_t g = frame[size_t(y) * kFull.width + x];
    EXPECT_GE(g, last) << "column " << x;
    last = g;
  }
  EXPECT_GT(last, 800);
}

// Mean absolute difference of neighbouring green samples across the bars.
double DetailContrast(uint32_t lens, const Mode& m) {
  auto frame = Render(Settings(m, kIlluminantNeutral, 0.012, 32, lens));
  const BoardChartRect& d = kChartFineDetail;
  uint32_t x0 = d.x / m.binning, y = (d.y + d.height / 4) / m.binning;
  y -= y % 2;
  double sum = 0;
  int n = 0;
  for (uint32_t x = x0; x + 2 < x0 + d.width / m.binning; x += 2) {
    sum += std::abs(int(frame[size_t(y) * m.width + x]) - int(frame[size_t(y) * m.width + x + 2]));
    ++n;
  }
  return sum / n;
}

TEST_F(SceneTest, FineDetailIsSharpestAtTheFocusCode) {
  for (const Mode& m : {kPreview, kFull}) {
    SCOPED_TRACE(m.name);
    double best = DetailContrast(kSceneFocusLensCode, m);
    for (uint32_t lens : {0u, 200u, 336u, 399u, 401u, 464u, 600u, 1023u})
      EXPECT_LT(DetailContrast(lens, m), best) << "lens " << lens;
    // One clean peak: 1 / (1 + |p - 400| / 64), the same on both sides.
    EXPECT_NEAR(DetailContrast(336, m) / best, 0.5, 0.02);
    EXPECT_NEAR(DetailContrast(464, m) / best, 0.5, 0.02);
    EXPECT_NEAR(DetailContrast(0, m) / best, 1.0 / (1.0 + 400.0 / 64.0), 0.02);
  }
}

TEST_F(SceneTest, TheLedAddsWhiteLight) {
  const BoardChartPatch& blue = kChartPatches[12];
  for (float led : {kLedTorchLight, kLedFlashLight}) {
    SCOPED_TRACE(led);
    BoardFrameInfo f = Settings(kPreview, kIlluminantIncandescent, 0.004);
    f.ledLight = led;
    auto frame = Render(f);
    for (int ch = 0; ch < 3; ++ch) {
      const int* at = ch == 0 ? kRedAt : ch == 1 ? kGreenAt : kBlueAt;
      EXPECT_NEAR(Mean(frame, kPreview.width, blue.centreX / 2, blue.centreY / 2, 16, at[0], at[1]),
                  Expected(blue.srgb, ch, kIlluminantIncandescent, 0.004, 1, led), 0.6);
    }
  }
}

// A dim room: the illuminant's level scales the scene's light, the LED's stays.
TEST_F(SceneTest, TheLightLevelDimsTheSceneButNotTheLed) {
  const BoardChartPatch& grey = kChartPatches[21];
  struct Case {
    const char* name;
    float level, led;
    double exposure;
  };
  for (Case c :
       {Case{"a sixteenth", 1.0f / 16, 0, 0.2}, Case{"1/256", 1.0f / 256, 0, 1.0},
        Case{"1/64 under the flash", 1.0f / 64, kLedFlashLight, 0.003}, Case{"twice", 2.0f, kLedTorchLight, 0.004}}) {
    SCOPED_TRACE(c.name);
    BoardFrameInfo f = Settings(kPreview, kIlluminantDaylight, c.exposure);
    f.lightLevel = c.level;
    f.ledLight = c.led;
    auto frame = Render(f);
    for (int ch = 0; ch < 3; ++ch) {
      const int* at = ch == 0 ? kRedAt : ch == 1 ? kGreenAt : kBlueAt;
      EXPECT_NEAR(Mean(frame, kPreview.width, grey.centreX / 2, grey.centreY / 2, 16, at[0], at[1]),
                  Expected(grey.srgb, ch, kIlluminantDaylight, c.exposure, 1, c.led, c.level), 0.6);
    }
  }
}

TEST_F(SceneTest, RenderRefusesSettingsOutsideTheReadOut) {
  std::vector<uint16_t> buffer(size_t(2608) * 1960);
  struct Case {
    const char* name;
    uint32_t width, height, binning;
    size_t stride;
  };
  for (Case c : {Case{"wider than the binned read-out", 1400, 972, 2, 1400},
                 Case{"taller than the array", 2608, 1962, 1, 2608}, Case{"binning 3", 800, 600, 3, 800},
                 Case{"stride below the width", 1296, 972, 2, 1000}, Case{"empty", 0, 972, 2, 1296}}) {
    SCOPED_TRACE(c.name);
    BoardFrameInfo f = Settings(kPreview, kIlluminantDaylight);
    f.width = c.width;
    f.height = c.height;
    f.binning = c.binning;
    EXPECT_FALSE(BoardSensorRenderFrame(f, buffer.data(), c.stride));
  }
  BoardFrameInfo inside = Settings(kPreview, kIlluminantDaylight);
  inside.width = 1304;
  inside.height = 980;  // the whole binned read-out
  EXPECT_TRUE(BoardSensorRenderFrame(inside, buffer.data(), 1304));
}

TEST_F(SceneTest, AStreamingSensorRendersItsLatestFrameWithItsOwnSettings) {
  EXPECT_FALSE(BoardSensorRender(std::vector<uint16_t>(16).data(), 4, nullptr));  // no frame yet
  BoardSetSpeedUp(40);
  PowerUp();
  ASSERT_TRUE(Write16(0x0202, 351));  // about 12 ms
  ASSERT_TRUE(Write16(0x0204, 48));
  ASSERT_TRUE(Write8(0x0100, 1));
  ASSERT_TRUE(WaitFrames(1));
  std::vector<uint16_t> frame(size_t(1300) * 972);
  BoardFrameInfo info;
  ASSERT_TRUE(BoardSensorRender(frame.data(), 1300, &info));
  ASSERT_TRUE(Write8(0x0100, 0));
  EXPECT_EQ(info.width, 1296u);
  EXPECT_EQ(info.height, 972u);
  EXPECT_EQ(info.binning, 2u);
  EXPECT_EQ(info.illuminant, kDefaultIlluminant);
  EXPECT_EQ(info.lightLevel, 1.0f);
  EXPECT_NEAR(info.exposureSeconds, 351 * 2732 / 80e6, 1e-12);
  EXPECT_EQ(info.gainCode, 48u);
  const BoardChartPatch& grey = kChartPatches[20];
  std::vector<uint16_t> packed(size_t(1296) * 972);
  for (uint32_t y = 0; y < 972; ++y) std::copy_n(&frame[size_t(y) * 1300], 1296, &packed[size_t(y) * 1296]);
  EXPECT_NEAR(Mean(packed, 1296, grey.centreX / 2, grey.centreY / 2, 16, kGreenAt[0], kGreenAt[1]),
              Expected(grey.srgb, 1, kDefaultIlluminant, info.exposureSeconds, 1.5), 0.6);
  EXPECT_FALSE(BoardSensorRender(frame.data(), 1000, nullptr));  // stride too small
}

// A 2 x 2 picture: red, green / blue, white.
std::string FourColourPpm() {
  std::string ppm = "P6\n# four patches\n2 2\n255\n";
  const unsigned char pixels[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  ppm.append(reinterpret_cast<const char*>(pixels), sizeof pixels);
  return ppm;
}

class SceneSettingsTest : public SceneTest {
 protected:
  void TearDown() override {
    camera::test::RemoveImageFile("board.cfg");
    camera::test::RemoveImageFile("scene.ppm");
    SceneTest::TearDown();
  }
};

// A settings file or a picture that is a FIFO is refused at once with a log line (the
// chart and the defaults stay), never waited on for a writer; the user reads which file
// was not read, why, and that the board uses its defaults.
TEST_F(SceneSettingsTest, AFifoIsRefusedNotWaitedOn) {
  struct Case {
    const char* fifo;
    const char* logged;
    const char* said;
  } cases[] = {
      {"board.cfg", "board.cfg is not a regular file but a FIFO",
       "board.cfg was not read (it is not a regular file but a FIFO): the board uses its defaults"},
      {"scene.ppm", "scene.ppm is not a regular file but a FIFO", "scene.ppm that " /* board.cfg names */},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifo);
    camera::test::RemoveImageFile("board.cfg");
    if (std::string(c.fifo) != "board.cfg") camera::test::WriteImageFile("board.cfg", "Scene=\\scene.ppm\n");
    camera::test::FifoInPlace fifo(c.fifo);
    ASSERT_TRUE(fifo.Made());
    BoardSensorClearLogs();
    camera::test::DebugCapture capture;
    EXPECT_FALSE(BoardReloadSettings());
    EXPECT_TRUE(BoardSensorLogContains(c.logged));
    EXPECT_TRUE(CeSimDebugCapturedContains(c.said));
    EXPECT_TRUE(CeSimDebugCapturedContains("the board uses its default"));
    EXPECT_EQ(BoardSceneIlluminant(), kDefaultIlluminant);
    EXPECT_FALSE(fifo.Rescued());
  }
}

TEST_F(SceneSettingsTest, APictureNamedInTheSettingsFileReplacesTheChart) {
  camera::test::WriteImageFile("scene.ppm", FourColourPpm());
  camera::test::WriteImageFile("board.cfg", "# the board\n Scene = \\scene.ppm\nILLUMINANT=neutral\n");
  ASSERT_TRUE(BoardReloadSettings());
  EXPECT_EQ(BoardSceneIlluminant(), kIlluminantNeutral);
  auto frame = Render(Settings(kFull, kIlluminantNeutral));
  struct Quadrant {
    const char* name;
    uint32_t x, y;
    uint8_t srgb[3];
  };
  for (Quadrant q : {Quadrant{"red", 652, 490, {255, 0, 0}}, Quadrant{"green", 1956, 490, {0, 255, 0}},
                     Quadrant{"blue", 652, 1470, {0, 0, 255}}, Quadrant{"white", 1956, 1470, {255, 255, 255}}}) {
    SCOPED_TRACE(q.name);
    for (int ch = 0; ch < 3; ++ch) {
      const int* at = ch == 0 ? kRedAt : ch == 1 ? kGreenAt : kBlueAt;
      EXPECT_NEAR(Mean(frame, kFull.width, q.x, q.y, 32, at[0], at[1]),
                  Expected(q.srgb, ch, kIlluminantNeutral, 0.012, 1), 0.6);
    }
  }
  // Without the file the chart and the default illuminant come back.
  camera::test::RemoveImageFile("board.cfg");
  ASSERT_TRUE(BoardReloadSettings());
  EXPECT_EQ(BoardSceneIlluminant(), kDefaultIlluminant);
  const BoardChartPatch& white = kChartPatches[18];
  frame = Render(Settings(kFull, kIlluminantNeutral));
  EXPECT_NEAR(Mean(frame, kFull.width, white.centreX, white.centreY, 32, kGreenAt[0], kGreenAt[1]),
              Expected(white.srgb, 1, kIlluminantNeutral, 0.012, 1), 0.6);
}

TEST_F(SceneSettingsTest, TheSettingsFileSetsTheLightLevel) {
  for (auto [text, level] :
       {std::pair{"0.00390625", 1.0f / 256}, std::pair{" 0.25 ", 0.25f}, std::pair{"8", 8.0f}, std::pair{"64", 64.0f},
        std::pair{"1/256", 1.0f / 256}, std::pair{"1/16", 1.0f / 16}, std::pair{"128/2", 64.0f}}) {
    SCOPED_TRACE(text);
    camera::test::WriteImageFile("board.cfg", std::string("LightLevel=") + text + "\n");
    ASSERT_TRUE(BoardReloadSettings());
    EXPECT_FLOAT_EQ(BoardSceneLightLevel(), level);
  }
  // A reload without the key, and a reset, bring full light back.
  camera::test::WriteImageFile("board.cfg", "Illuminant=neutral\n");
  ASSERT_TRUE(BoardReloadSettings());
  EXPECT_EQ(BoardSceneLightLevel(), 1.0f);
  // Levels outside 1/256..64 leave the level as it was.
  BoardSceneSetLightLevel(0.5f);
  for (float outside : {0.0f, 1.0f / 512, 65.0f, std::nanf("")}) BoardSceneSetLightLevel(outside);
  EXPECT_EQ(BoardSceneLightLevel(), 0.5f);
  BoardSimReset();
  EXPECT_EQ(BoardSceneLightLevel(), 1.0f);
}

TEST_F(SceneSettingsTest, BadSettingsAreLoggedAndKeepTheChart) {
  struct Case {
    const char* name;
    const char* cfg;
    const char* ppm;  // null: no picture file
    const char* log;
  };
  const Case cases[] = {
      {"unknown illuminant", "Illuminant=moonlight\n", nullptr, "unknown illuminant"},
      {"missing picture", "Scene=\\scene.ppm\n", nullptr, "cannot be used"},
      {"text PPM", "Scene=\\scene.ppm\n", "P3\n1 1\n255\n0 0 0\n", "is not a binary PPM"},
      {"picture cut short", "Scene=\\scene.ppm\n", "P6\n4 4\n255\nabc", "is cut short"},
      {"unknown key", "Lens=400\n", nullptr, "unknown key"},
      {"no light", "LightLevel=0\n", nullptr, "outside 1/256..64"},
      {"darker than a candle", "LightLevel=0.001\n", nullptr, "outside 1/256..64"},
      {"light in words", "LightLevel=dim\n", nullptr, "outside 1/256..64"},
      {"a fraction over nothing", "LightLevel=1/0\n", nullptr, "outside 1/256..64"},
      {"a fraction darker than the range", "LightLevel=1/512\n", nullptr, "outside 1/256..64"},
      {"a fraction with no denominator", "LightLevel=1/\n", nullptr, "outside 1/256..64"},
      {"a fraction of fractions", "LightLevel=1/2/2\n", nullptr, "outside 1/256..64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSensorClearLogs();
    camera::test::RemoveImageFile("scene.ppm");
    if (c.ppm) camera::test::WriteImageFile("scene.ppm", c.ppm);
    camera::test::WriteImageFile("board.cfg", c.cfg);
    EXPECT_FALSE(BoardReloadSettings());
    EXPECT_TRUE(BoardSensorLogContains(c.log));
    EXPECT_EQ(BoardSceneIlluminant(), kDefaultIlluminant);
    EXPECT_EQ(BoardSceneLightLevel(), 1.0f);
    auto frame = Render(Settings(kPreview, kIlluminantNeutral));
    const BoardChartPatch& red = kChartPatches[14];
    EXPECT_NEAR(Mean(frame, kPreview.width, red.centreX / 2, red.centreY / 2, 16, kRedAt[0], kRedAt[1]),
                Expected(red.srgb, 0, kIlluminantNeutral, 0.012, 1), 0.6);
  }
}

// ---- The module's physics ----------------------------------------------------------------------

using ModuleTest = CameraModuleTest;

// Mean and variance of one colour's samples in a square of the output.
void Moments(const std::vector<uint16_t>& frame, uint32_t width, uint32_t cx, uint32_t cy, uint32_t half, double* mean,
             double* variance) {
  double sum = 0, squares = 0;
  int n = 0;
  for (uint32_t y = cy - half; y < cy + half; y += 2)
    for (uint32_t x = cx - half; x < cx + half; x += 2, ++n) {
      const double v = frame[size_t(y) * width + x];
      sum += v;
      squares += v * v;
    }
  *mean = sum / n;
  *variance = squares / n - *mean * *mean;
}

// A grey patch's green samples: their spread is the shot noise of the
// electrons collected plus the floor, amplified by the gain before the ADC.
// The same mean at 8x gain (an eighth of the light) is far noisier.
TEST_F(ModuleTest, NoiseFollowsTheElectronsAndTheGain) {
  const BoardChartPatch& grey = kChartPatches[20];  // neutral 6.5
  const struct {
    double exposure;
    uint32_t gainCode;
  } cases[] = {{0.012, 32}, {0.0015, 256}, {0.003, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE("exposure " + std::to_string(c.exposure) + " s, gain code " + std::to_string(c.gainCode));
    auto frame = Render(Settings(kFull, kIlluminantNeutral, c.exposure, c.gainCode));
    double mean = 0, variance = 0;
    Moments(frame, kFull.width, grey.centreX, grey.centreY, 96, &mean, &variance);
    const double gain = c.gainCode / 32.0, perCode = gain / kSensorElectronsPerCode;
    const double signal = mean - kSensorBlackLevel;
    const double expected =
        signal * perCode +
        (kSensorDarkElectronsPerSecond * c.exposure + kSensorReadNoiseElectrons * kSensorReadNoiseElectrons) * perCode *
            perCode +
        kSensorAdcNoiseCodes * kSensorAdcNoiseCodes + 1.0 / 12;
    EXPECT_NEAR(mean, Expected(grey.srgb, 1, kIlluminantNeutral, c.exposure, gain), 1.5);
    EXPECT_NEAR(variance, expected, 0.15 * expected) << "mean " << mean;
  }
}

// A frame renders the same every time; the next frame's noise is its own.
TEST_F(ModuleTest, FramesAreReproducibleAndEachHasItsOwnNoise) {
  BoardFrameInfo f = Settings(kPreview, kIlluminantDaylight);
  f.frame = 7;
  auto a = Render(f), b = Render(f);
  EXPECT_TRUE(a == b);
  f.frame = 8;
  auto c = Render(f);
  EXPECT_FALSE(a == c);
  BoardSensorSetNoiseSeed(2);
  f.frame = 7;
  EXPECT_FALSE(a == Render(f)) << "another seed, other noise";
}

// The hot sites stand out of a dark frame, the dead ones read black in a
// bright one; binned, each shows in its binned site a quarter strong.
TEST_F(ModuleTest, DefectivePhotositesStayAtTheirPlaces) {
  const auto defects = BoardSensorModuleDefects();
  ASSERT_GE(defects.size(), 8u);
  for (const Mode& m : {kFull, kPreview}) {
    SCOPED_TRACE(m.name);
    auto dark = Render(Settings(m, kIlluminantNeutral, 0.0001, 32));
    BoardSceneSetLightLevel(4);
    auto bright = Render(Settings(m, kIlluminantNeutral, 0.012, 32));
    BoardSceneSetLightLevel(1);
    for (const BoardModuleDefect& d : defects) {
      // Read-out coordinates, then the output window's within the read-out.
      const uint32_t rx = m.binning == 1 ? d.x : 2 * (d.x >> 2) + (d.x & 1);
      const uint32_t ry = m.binning == 1 ? d.y : 2 * (d.y >> 2) + (d.y & 1);
      const uint32_t x = rx - BoardSensorWindowStart(kSensorArrayWidth / m.binning, m.width);
      const uint32_t y = ry - BoardSensorWindowStart(kSensorArrayHeight / m.binning, m.height);
      const size_t at = size_t(y) * m.width + x, beside = at + 2;  // the next site of its colour
      SCOPED_TRACE("defect at " + std::to_string(d.x) + ", " + std::to_string(d.y));
      if (d.hot) {
        const double extra = kSensorHotElectrons / kSensorElectronsPerCode / (m.binning * m.binning);
        EXPECT_GT(double(dark[at]) - double(dark[beside]), 0.6 * extra);
      } else {
        const double keep = m.binning == 1 ? 0.0 : 0.75;
        const double lit = double(bright[beside]) - kSensorBlackLevel;
        EXPECT_NEAR(double(bright[at]) - kSensorBlackLevel, keep * lit, 0.1 * lit + 8);
      }
    }
  }
}

// The lens spreads a point over about a pixel: across a patch's sharp border
// the site on it reads between the two sides; the ideal sensor reads a step.
TEST_F(ModuleTest, TheLensSpreadsAnEdgeOverAboutAPixel) {
  const BoardChartPatch& white = kChartPatches[18];
  const uint32_t edge = white.centreX - kChartPatchSize / 2;  // the first white column
  const uint32_t y = white.centreY & ~1u;                     // a green-red row
  auto rowMean = [&](const std::vector<uint16_t>& f, uint32_t x) {
    double sum = 0;
    for (uint32_t k = 0; k < 32; k += 2) sum += f[size_t(y + k) * kFull.width + x];
    return sum / 16;
  };
  for (uint32_t parts : {uint32_t(kSensorReal), uint32_t(kSensorIdeal)}) {
    BoardSensorSetRealism(parts);
    auto frame = Render(Settings(kFull, kIlluminantNeutral, 0.006, 32));
    const uint32_t x = (edge & ~1u);  // a green site on the white's first column
    const double outside = rowMean(frame, x - 4), inside = rowMean(frame, x + 4), on = rowMean(frame, x);
    const double share = (on - outside) / (inside - outside);
    if (parts == kSensorIdeal)
      EXPECT_NEAR(share, 1.0, 0.02);
    else
      EXPECT_NEAR(share, 0.75, 0.1) << "a 1 2 1 spread: three quarters of the white reach the border column";
  }
}

}  // namespace
