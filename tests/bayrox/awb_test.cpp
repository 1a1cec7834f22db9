// Auto white balance: the gains from one delivery of statistics (which
// regions vote, which illuminant wins), a chart under each of the board's
// illuminants coming out grey, the pre-flash hand-over and the flash still's
// gains.
#include <algorithm>
#include <cmath>
#include <vector>

#include "bayroxrig.h"

namespace bayroxtest {
namespace {

constexpr uint32_t kQuads = 1200;

// A region whose quads average (r, g, b) on the 8-bit scale.
Region Colour(double r, double g, double b) {
  Region x;
  x.r = uint32_t(r * kQuads);
  x.g = uint32_t(g * kQuads);
  x.b = uint32_t(b * kQuads);
  return x;
}

struct Gains {
  double red, green, blue;
};

class AwbTest : public BayroxTest {
 protected:
  Gains Current() {
    CFixedPoint r, g, b;
    es.GetWhiteBalanceGains(&r, &g, &b);
    Gains x{};
    r.GetDouble(&x.red);
    g.GetDouble(&x.green);
    b.GetDouble(&x.blue);
    return x;
  }
  // The snapshot flash on, as the driver sets it (mode word 1).
  void SnapshotFlashOn() {
    PvlValueRecord v{};
    v.type = PVL_VT_SINT32;
    CPvlPropertyDesc d(ZUEUID_PROPERTY_SNAPSHOT_FLASH_MODE, "p", "d", &v, &v, &v, &v, &v, 1, 0, PVL_DESC_COPY_DEEP);
    ASSERT_EQ(PVL_OK, store->AddProperty(&d, 0, PVL_PROPERTY_ADD_REPLACE));
  }
};

TEST_F(AwbTest, GainsFromOneDelivery) {
  // When nothing is grey the first delivery takes the camera's default light,
  // daylight; without a region to judge by the engine's starting gains stay. A
  // frame dark at the most exposure lets its regions vote from half the usual floor.
  const Gains kStart{343 / 256.0, 1.0, 486 / 256.0}, kDaylight{1 / 0.6, 1, 1 / 0.75};
  // A near-grey is trusted half the way from its known light (daylight here).
  const Gains kHalfWay{1 / std::sqrt(0.66 * 0.6), 1, 1 / std::sqrt(0.7 * 0.75)};
  const struct {
    const char* name;
    // Regions: `grey` of them at the grey point, the rest `other`.
    int grey;
    Region greyRegion, other;
    Gains want;
    bool dark;  // the exposure plug-in's word: dark at the most exposure
  } kCases[] = {
      {"daylight grey among colours", 60, Colour(60, 100, 75), Colour(120, 40, 30), {1 / 0.6, 1, 1 / 0.75}, false},
      {"incandescent grey", 80, Colour(95, 100, 40), Colour(30, 90, 140), {1 / 0.95, 1, 1 / 0.4}, false},
      {"fluorescent grey", 80, Colour(75, 100, 55), Colour(30, 90, 140), {1 / 0.75, 1, 1 / 0.55}, false},
      {"neutral grey", 40, Colour(100, 100, 100), Colour(20, 120, 30), {1, 1, 1}, false},
      {"a grey between the known points: half way", 50, Colour(66, 100, 70), Colour(150, 40, 20), kHalfWay, false},
      {"nothing grey: the default light", 0, Region{}, Colour(150, 40, 20), kDaylight, false},
      {"grey too dark to trust: the default light", 100, Colour(3, 5, 3.75), Colour(150, 40, 20), kDaylight, false},
      {"grey clipped: the default light", 100, Colour(250, 250, 250), Colour(150, 40, 20), kDaylight, false},
      {"every region too dark: gains kept", 256, Colour(2.1, 3.5, 2.6), Region{}, kStart, true},
      // A dim room at the most exposure: an 18 % grey just under the usual floor.
      {"a dim room's greys under incandescent", 256, Colour(7.03, 7.4, 2.96), Region{}, {1 / 0.95, 1, 1 / 0.4}, true},
      {"the same on a frame on its way up: gains kept", 256, Colour(7.03, 7.4, 2.96), Region{}, kStart, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    es.SetWhiteBalanceGains(CFixedPoint(8u, kStart.red), CFixedPoint(8u, 1.0), CFixedPoint(8u, kStart.blue));
    es.SetFlashNeeded(c.dark ? 1 : 0);
    IELFS* awb = Make<CBayroxAWB>();
    WbExpStatsDouble wb;
    for (uint32_t i = 0; i < kRegions; ++i) wb.regions[i] = int(i) < c.grey ? c.greyRegion : c.other;
    ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
    const Gains g = Current();
    EXPECT_NEAR(c.want.red, g.red, 0.01);
    EXPECT_NEAR(c.want.green, g.green, 0.01);
    EXPECT_NEAR(c.want.blue, g.blue, 0.01);
    EXPECT_EQ(0, wb.refs.load());
  }
}

// The illuminant with the most grey light wins over a smaller cluster of
// colour that happens to sit near another illuminant's grey point.
TEST_F(AwbTest, TheLargerGreyClusterWins) {
  IELFS* awb = Make<CBayroxAWB>();
  WbExpStatsDouble wb;
  for (uint32_t i = 0; i < kRegions; ++i)
    wb.regions[i] = i < 100 ? Colour(60, 100, 75) : i < 130 ? Colour(95, 100, 40) : Colour(200, 60, 25);
  ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
  const Gains g = Current();
  EXPECT_NEAR(1 / 0.6, g.red, 0.01);
  EXPECT_NEAR(1 / 0.75, g.blue, 0.01);
}

// The board's chart: 24 colour-checker patches, a grey background and a grey
// ramp, seen through the sensor's colour response under an illuminant. Each
// region sees one surface or a mix of a patch and the background; after the
// gains, every grey surface must come out grey.
TEST_F(AwbTest, TheChartsGreysComeOutGreyUnderEachIlluminant) {
  static const uint8_t kPatches[24][3] = {
      {115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
      {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
      {56, 61, 150},   {70, 148, 73},   {175, 54, 60},   {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
      {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52}};
  const double M[3][3] = {{0.80, 0.15, 0.05}, {0.10, 0.80, 0.10}, {0.05, 0.20, 0.75}};
  auto linear = [](double v) {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const struct {
    const char* name;
    double light[3];
  } kCases[] = {{"daylight", {0.60, 1.00, 0.75}},
                {"incandescent", {0.95, 1.00, 0.40}},
                {"fluorescent", {0.75, 1.00, 0.55}},
                {"neutral", {1.00, 1.00, 1.00}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto sensor = [&](const uint8_t srgb[3], double out[3]) {
      double lin[3] = {linear(srgb[0]), linear(srgb[1]), linear(srgb[2])};
      for (int k = 0; k < 3; ++k)
        out[k] = 255 * 1.4 * c.light[k] * (M[k][0] * lin[0] + M[k][1] * lin[1] + M[k][2] * lin[2]);
    };
    const uint8_t background[3] = {60, 60, 60};
    double bg[3];
    sensor(background, bg);
    WbExpStatsDouble wb;
    for (uint32_t i = 0; i < kRegions; ++i) {
      // Patches, patch edges over the background, background, and the ramp.
      double rgb[3];
      const uint8_t* p = kPatches[i % 24];
      uint8_t ramp[3] = {uint8_t(i), uint8_t(i), uint8_t(i)};
      if (i < 96) {
        sensor(p, rgb);
      } else if (i < 144) {
        sensor(p, rgb);
        for (int k = 0; k < 3; ++k) rgb[k] = 0.5 * rgb[k] + 0.5 * bg[k];
      } else if (i < 208) {
        for (int k = 0; k < 3; ++k) rgb[k] = bg[k];
      } else {
        sensor(ramp, rgb);
      }
      wb.regions[i] = Colour(rgb[0], rgb[1], rgb[2]);
    }
    IELFS* awb = Make<CBayroxAWB>();
    ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
    const Gains g = Current();
    for (int patch = 18; patch < 24; ++patch) {
      double rgb[3];
      sensor(kPatches[patch], rgb);
      EXPECT_NEAR(1.0, g.red * rgb[0] / (g.green * rgb[1]), 0.03) << "patch " << patch;
      EXPECT_NEAR(1.0, g.blue * rgb[2] / (g.green * rgb[1]), 0.03) << "patch " << patch;
    }
  }
}

// Natural scenes as the statistics see them: surfaces (sRGB) through the
// sensor's colour response under one of the board's lights, each covering a
// share of the 256 regions. The faults these hold down: a dominant colour
// taken for grey (green leaves under the neutral light read as a grey under
// fluorescent, a yellow cheese in daylight as a grey under incandescent) and a
// small grey card pushed off neutral by the frame's warm colours.
TEST_F(AwbTest, NaturalScenesKeepTheirColourAndTheirGreysGrey) {
  const double M[3][3] = {{0.80, 0.15, 0.05}, {0.10, 0.80, 0.10}, {0.05, 0.20, 0.75}};
  struct Light {
    const char* name;
    double rgb[3];
  };
  const Light kDaylight{"daylight", {0.60, 1.00, 0.75}}, kIncandescent{"incandescent", {0.95, 1.00, 0.40}},
      kFluorescent{"fluorescent", {0.75, 1.00, 0.55}}, kNeutral{"neutral", {1.00, 1.00, 1.00}};
  struct Surface {
    uint8_t srgb[3];
    int regions;
  };
  // A raccoon's grey fur among more green leaves, with dark shade between.
  const std::vector<Surface> kFurAndLeaves = {{{128, 128, 128}, 20}, {{200, 200, 200}, 6}, {{87, 108, 67}, 90},
                                              {{110, 150, 60}, 70},  {{140, 170, 80}, 44}, {{50, 80, 35}, 26}};
  // Only leaves.
  const std::vector<Surface> kLeaves = {
      {{87, 108, 67}, 80}, {{110, 150, 60}, 70}, {{140, 170, 80}, 50}, {{50, 80, 35}, 56}};
  // Deeper greens alone.
  const std::vector<Surface> kDeepLeaves = {
      {{100, 130, 40}, 80}, {{110, 150, 60}, 70}, {{87, 108, 67}, 50}, {{50, 80, 35}, 56}};
  // The reds of a photograph of an eye's fundus, nothing else.
  const std::vector<Surface> kReds = {
      {{182, 64, 47}, 64}, {{201, 76, 54}, 64}, {{214, 84, 60}, 64}, {{230, 107, 78}, 64}};
  // A warm still life with nothing neutral: a yellow cheese (CIELAB 63/+3/+43)
  // with its paler rind (64/+5/+39), oranges, a red apple, a brown wall and a
  // wooden table.
  const std::vector<Surface> kStillLife = {{{180, 149, 74}, 40}, {{185, 150, 85}, 30}, {{225, 120, 30}, 30},
                                           {{170, 32, 38}, 20},  {{92, 62, 40}, 80},   {{160, 105, 60}, 56}};
  // The same with an 18 % grey card over 2 % of the frame (five regions).
  std::vector<Surface> card = kStillLife;
  card[4].regions -= 5;
  card.push_back({{118, 118, 118}, 5});
  const std::vector<Surface> kWithCard = card;
  // The same with a cream cup over 1 % of the frame (two bright regions): under
  // fluorescent it looks like a grey under incandescent.
  std::vector<Surface> cup = kStillLife;
  cup[4].regions -= 2;
  cup.push_back({{240, 220, 180}, 2});
  const std::vector<Surface> kWithCup = cup;
  // Leaves with an 18 % grey card over 1 % of the frame (two regions whole,
  // the rest of it in regions shared with leaves).
  std::vector<Surface> leavesCard = kLeaves;
  leavesCard[0].regions -= 2;
  leavesCard.push_back({{118, 118, 118}, 2});
  const std::vector<Surface> kLeavesWithCard = leavesCard;
  // An orange on a yellow-green cloth, nothing grey: under the neutral light
  // daylight's gains tip its mean just past the magenta lean natural scenes
  // keep within (0.26 in log R/G + log B/G), and fluorescent's would give it
  // colours no surface has.
  const std::vector<Surface> kOrange = {{{77, 72, 68}, 62},   {{172, 125, 67}, 32},  {{118, 105, 79}, 41},
                                        {{248, 201, 20}, 32}, {{138, 163, 105}, 54}, {{226, 161, 52}, 35}};
  // A green circuit board with a few silver parts (1.5 % of the frame) and
  // black chips: under the neutral light its greens show what a grey shows in
  // daylight, and daylight's gains would turn the parts violet.
  const std::vector<Surface> kCircuitBoard = {{{104, 150, 120}, 120}, {{88, 130, 104}, 60}, {{60, 95, 70}, 52},
                                              {{35, 35, 35}, 20},     {{150, 150, 150}, 2}, {{120, 120, 120}, 2}};
  auto linear = [](double v) {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  auto sensor = [&](const Light& light, const uint8_t srgb[3], double out[3]) {
    const double lin[3] = {linear(srgb[0]), linear(srgb[1]), linear(srgb[2])};
    for (int k = 0; k < 3; ++k)
      out[k] = 255 * 0.9 * light.rgb[k] * (M[k][0] * lin[0] + M[k][1] * lin[1] + M[k][2] * lin[2]);
  };
  // The gains that balance `light`; `start` the gains in use before.
  auto gainsFor = [](const Light& light) { return Gains{1 / light.rgb[0], 1.0, 1 / light.rgb[2]}; };
  const Gains kEngineStart{343 / 256.0, 1.0, 486 / 256.0};
  // `before`: a scene delivered first under the same light (the gains the
  // plug-in had found), else none.
  const struct {
    const char* name;
    const std::vector<Surface>* scene;
    const Light* light;
    const std::vector<Surface>* before;
    Gains want;
  } kCases[] = {
      // The grey fur, not the larger green, says what the light is.
      {"fur and leaves, neutral light", &kFurAndLeaves, &kNeutral, nullptr, gainsFor(kNeutral)},
      {"fur and leaves, daylight", &kFurAndLeaves, &kDaylight, nullptr, gainsFor(kDaylight)},
      {"fur and leaves, fluorescent", &kFurAndLeaves, &kFluorescent, nullptr, gainsFor(kFluorescent)},
      {"fur and leaves, incandescent", &kFurAndLeaves, &kIncandescent, nullptr, gainsFor(kIncandescent)},
      // Nothing grey: the gains found before stay, the leaves stay green; at
      // the start the camera's default light.
      {"leaves alone, daylight, at the start", &kLeaves, &kDaylight, nullptr, gainsFor(kDaylight)},
      {"leaves alone, incandescent", &kLeaves, &kIncandescent, &kFurAndLeaves, gainsFor(kIncandescent)},
      // Daylight's gains would make deep green leaves more saturated than any
      // surface, and so would gains half way to fluorescent's: the light is
      // warmer than fluorescent.
      {"deep green leaves, incandescent, at the start", &kDeepLeaves, &kIncandescent, nullptr, gainsFor(kIncandescent)},
      // Reds lean to magenta under every light; the neutral light would make
      // them more saturated than any surface, so the lean says nothing.
      {"reds, incandescent, at the start", &kReds, &kIncandescent, nullptr, gainsFor(kIncandescent)},
      // Nor where it would not: with nothing grey or blue in them, the reds
      // lean by their red alone (balanced for the neutral light in daylight
      // they came out pale; in the neutral light, balanced for daylight, deeper).
      {"reds, daylight, at the start", &kReds, &kDaylight, nullptr, gainsFor(kDaylight)},
      {"reds, neutral light, at the start", &kReds, &kNeutral, nullptr, gainsFor(kNeutral)},
      // The cheese is no grey: the still life keeps its warmth.
      {"still life, daylight, at the start", &kStillLife, &kDaylight, nullptr, gainsFor(kDaylight)},
      {"still life, daylight", &kStillLife, &kDaylight, &kWithCard, gainsFor(kDaylight)},
      {"still life, fluorescent", &kStillLife, &kFluorescent, &kWithCard, gainsFor(kFluorescent)},
      {"still life, incandescent", &kStillLife, &kIncandescent, &kWithCard, gainsFor(kIncandescent)},
      // Daylight's gains (found at the start) would make the cheese and the
      // oranges more saturated than any surface is: not the light.
      {"still life, incandescent, at the start", &kStillLife, &kIncandescent, nullptr, gainsFor(kIncandescent)},
      // Daylight's gains would tip the whole scene to magenta, where no
      // natural scene averages: the light off the usual line.
      {"still life, neutral light, at the start", &kStillLife, &kNeutral, nullptr, gainsFor(kNeutral)},
      {"an orange on a green cloth, neutral light, at the start", &kOrange, &kNeutral, nullptr, gainsFor(kNeutral)},
      {"an orange on a green cloth, daylight, at the start", &kOrange, &kDaylight, nullptr, gainsFor(kDaylight)},
      // The parts' greys are few, and far outvoted, but they are what daylight's
      // gains would turn violet: the board's greens are no greys.
      {"circuit board, neutral light, at the start", &kCircuitBoard, &kNeutral, nullptr, gainsFor(kNeutral)},
      {"circuit board, daylight, at the start", &kCircuitBoard, &kDaylight, nullptr, gainsFor(kDaylight)},
      // Too small a near-grey does not decide the light.
      {"cream cup in the still life, fluorescent, at the start", &kWithCup, &kFluorescent, nullptr,
       gainsFor(kFluorescent)},
      // A small grey card decides, whatever the gains before, even where the
      // rest of the scene says little (leaves would be as plausible under
      // fluorescent).
      {"grey card among leaves, incandescent, at the start", &kLeavesWithCard, &kIncandescent, nullptr,
       gainsFor(kIncandescent)},
      {"grey card in the still life, daylight", &kWithCard, &kDaylight, nullptr, gainsFor(kDaylight)},
      {"grey card in the still life, incandescent", &kWithCard, &kIncandescent, nullptr, gainsFor(kIncandescent)},
      {"grey card in the still life, fluorescent", &kWithCard, &kFluorescent, nullptr, gainsFor(kFluorescent)},
      {"grey card in the still life, neutral light", &kWithCard, &kNeutral, nullptr, gainsFor(kNeutral)},
  };
  // The camera's colour correction, the sensor's response undone: a colour
  // with a channel below zero after it is one no surface has.
  TuningColorCorrMatrix& cc = tuningtest::ProviderTable().Block.ColorCorrSnapshotDefault;
  const float inverse[9] = {1.281768f,   -0.2265193f, -0.0552486f, -0.1546961f, 1.320442f,
                            -0.1657459f, -0.0441989f, -0.3370166f, 1.3812155f};
  std::copy(inverse, inverse + 9, &cc.RtoR);
  ASSERT_NE(PVL_OK, tuning->SelectTuningData(0)) << "forget the table selected before";
  ASSERT_EQ(PVL_OK, tuning->SelectTuningData(tuningtest::kProviderClass));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    es.SetWhiteBalanceGains(CFixedPoint(8u, kEngineStart.red), CFixedPoint(8u, 1.0),
                            CFixedPoint(8u, kEngineStart.blue));
    IELFS* awb = Make<CBayroxAWB>();
    auto deliver = [&](const std::vector<Surface>& scene) {
      WbExpStatsDouble wb;
      uint32_t i = 0;
      for (const Surface& s : scene)
        for (int n = 0; n < s.regions && i < kRegions; ++n) {
          double rgb[3];
          sensor(*c.light, s.srgb, rgb);
          wb.regions[i++] = Colour(rgb[0], rgb[1], rgb[2]);
        }
      ASSERT_EQ(kRegions, i);
      // Twice: the second delivery sees the gains the first wrote.
      ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
      ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
    };
    if (c.before) deliver(*c.before);
    deliver(*c.scene);
    const Gains g = Current();
    EXPECT_NEAR(c.want.red, g.red, 0.04 * c.want.red);
    EXPECT_NEAR(c.want.blue, g.blue, 0.04 * c.want.blue);
  }
}

// In the pre-flash sequence white balance answers once exposure has metered
// the lit frames (8), and only then.
TEST_F(AwbTest, PreFlashHandOver) {
  const struct {
    const char* name;
    uint32_t state, want;
  } kCases[] = {{"idle", 0, 0}, {"LED asked for", 6, 6}, {"LED metered: decided", 8, 4}, {"done", 10, 10}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IELFS* awb = Make<CBayroxAWB>();
    es.SetPreSnapshotState(c.state);
    WbExpStatsDouble wb;
    for (Region& r : wb.regions) r = Colour(60, 100, 75);
    ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
    EXPECT_EQ(c.want, PreSnapshotState());
  }
}

// A flash still is balanced for its light: the preview's grey (daylight)
// and the LED's white (its manual white-balance record) weighed by what the
// exposure plug-in metered; the frames the LED lit for the pre-flash leave
// the preview's gains alone, and those come back after the still.
TEST_F(AwbTest, TheFlashStillMixesTheScenesLightAndTheLeds) {
  ASSERT_NO_FATAL_FAILURE(SnapshotFlashOn());
  const struct {
    const char* name;
    double weight;  // of the preview's grey in the still's
  } kCases[] = {{"a dim room: the LED's white", 0.004}, {"daylight and the flash", 0.25}, {"no flash light", 1.0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IELFS* awb = Make<CBayroxAWB>();
    ASSERT_EQ(PVL_OK, awb->OnStartVideo(nullptr));
    WbExpStatsDouble wb;
    for (Region& r : wb.regions) r = Colour(60, 100, 75);  // daylight's grey
    es.SetPreSnapshotState(0);
    ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
    const Gains preview = Current();
    ASSERT_NEAR(preview.red, 1 / 0.6, 0.01);
    // The LED lights the frames: they leave the preview's gains.
    for (Region& r : wb.regions) r = Colour(98, 100, 99);
    for (uint32_t state : {6u, 8u}) {
      es.SetPreSnapshotState(state);
      ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
      EXPECT_NEAR(Current().red, preview.red, 1e-9);
    }
    EXPECT_EQ(4u, PreSnapshotState()) << "white balance decided";
    EXPECT_TRUE(static_cast<CBayroxAWB*>(awb)->FlashArmed());
    CFixedPoint weight(16u, c.weight), one(16u, 1);
    es.SetGainTripleB(weight, one, one);
    ASSERT_EQ(PVL_OK, awb->OnStartSnapshot(nullptr, nullptr));
    const Gains still = Current();
    EXPECT_NEAR(still.red, 1 / (c.weight * 0.6 + (1 - c.weight)), 0.01);
    EXPECT_NEAR(still.blue, 1 / (c.weight * 0.75 + (1 - c.weight)), 0.01);
    ASSERT_EQ(PVL_OK, awb->OnStopSnapshot());
    EXPECT_NEAR(Current().red, preview.red, 0.005) << "the preview's gains back";
    EXPECT_NEAR(Current().blue, preview.blue, 0.005);
    EXPECT_FALSE(static_cast<CBayroxAWB*>(awb)->FlashArmed());
  }
}

// The scene's own light for a flash still is measured on the frames after
// the pre-flash's LED went out, the torch that lit the preview out too: from
// the third frame after the LED's word went back to 0 (a frame under way may
// still show the LED). Those frames leave the preview's gains alone.
TEST_F(AwbTest, TheFlashStillMixesTheLedWithTheSceneSeenWithoutIt) {
  ASSERT_NO_FATAL_FAILURE(SnapshotFlashOn());
  const struct {
    const char* name;
    int framesOut;       // frames after the LED's word went to 0
    bool sceneMeasured;  // the incandescent scene, else the preview's torch-lit grey
  } kCases[] = {{"two frames after the LED went out: the preview's grey", 2, false},
                {"the third: the scene's own light", 3, true}};
  constexpr double kWeight = 0.25;  // the scene's light in the still's
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IELFS* awb = Make<CBayroxAWB>();
    ASSERT_EQ(PVL_OK, awb->OnStartVideo(nullptr));
    WbExpStatsDouble wb;
    // The torch lights the preview: nearly the LED's white.
    for (Region& r : wb.regions) r = Colour(98, 100, 99);
    es.SetPreSnapshotState(0);
    es.SetFlashWord(1);
    wb.frame = 1;
    ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
    const Gains preview = Current();
    for (uint32_t state : {6u, 8u}) {
      es.SetPreSnapshotState(state);
      ++wb.frame;
      ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
    }
    ASSERT_EQ(4u, PreSnapshotState());
    // The LED goes out on an incandescent room: a frame still under its word, then the rest.
    for (Region& r : wb.regions) r = Colour(95, 100, 40);
    ++wb.frame;
    ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
    es.SetFlashWord(0);
    for (int i = 0; i < c.framesOut; ++i) {
      ++wb.frame;
      ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
      EXPECT_NEAR(Current().red, preview.red, 1e-9) << "the preview's gains stay";
      EXPECT_NEAR(Current().blue, preview.blue, 1e-9);
    }
    CFixedPoint weight(16u, kWeight), one(16u, 1);
    es.SetGainTripleB(weight, one, one);
    ASSERT_EQ(PVL_OK, awb->OnStartSnapshot(nullptr, nullptr));
    const Gains still = Current();
    if (c.sceneMeasured) {
      EXPECT_NEAR(still.red, 1 / (kWeight * 0.95 + (1 - kWeight)), 0.01);
      EXPECT_NEAR(still.blue, 1 / (kWeight * 0.4 + (1 - kWeight)), 0.01);
    } else {
      EXPECT_NEAR(still.blue, preview.blue, 0.05) << "nearly the LED's white";
    }
    ASSERT_EQ(PVL_OK, awb->OnStopSnapshot());
  }
}

// A pre-flash cancelled (the state back to 0 while the preview runs) decided
// for no still: the next still keeps the preview's gains.
TEST_F(AwbTest, ACancelledPreFlashLeavesTheStillsGainsAlone) {
  ASSERT_NO_FATAL_FAILURE(SnapshotFlashOn());
  IELFS* awb = Make<CBayroxAWB>();
  WbExpStatsDouble wb;
  for (Region& r : wb.regions) r = Colour(60, 100, 75);
  ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
  const Gains preview = Current();
  es.SetPreSnapshotState(8);
  ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
  ASSERT_TRUE(static_cast<CBayroxAWB*>(awb)->FlashArmed());
  es.SetPreSnapshotState(0);
  ASSERT_EQ(PVL_OK, awb->OnStats(&wb));
  EXPECT_FALSE(static_cast<CBayroxAWB*>(awb)->FlashArmed());
  CFixedPoint weight(16u, 0.0), one(16u, 1);
  es.SetGainTripleB(weight, one, one);
  ASSERT_EQ(PVL_OK, awb->OnStartSnapshot(nullptr, nullptr));
  EXPECT_NEAR(Current().red, preview.red, 1e-9);
  EXPECT_NEAR(Current().blue, preview.blue, 1e-9);
}

}  // namespace
}  // namespace bayroxtest
