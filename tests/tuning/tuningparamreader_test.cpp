// Tuning parameter queries by identifier against a patterned block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bestshot.h"
#include "ctuningparamreader.h"
#include "tuningpattern.h"

using namespace tuningtest;

namespace {

// Each test gets a freshly patterned table. Readers keep pointers into it rather than copies, so
// values written with WriteKey after a reader is made are seen on its next call, as
// ModuleEnablesAndTriggers relies on.
class TuningParamReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { table = MakePatternedTable(); }
  CTuningParamReader Reader(const BestShotRecord* bestShot = nullptr) const {
    return CTuningParamReader(&table->Block, &table->ExposureStretch, bestShot);
  }
  // Every other best-shot column stays zero, so only the column under test changes a reader's
  // answer.
  BestShotRecord Override(int column, int32_t value) const {
    BestShotRecord r{};
    r.Words[column] = value;
    return r;
  }
  std::unique_ptr<TuningDataTable> table;
};

// Pairs a reader identifier with the key whose stored value it must return.
struct IntCase {
  TuningParamId id;
  const char* key;
};

// The 69 integer identifiers and the keys they read.
const IntCase kIntCases[] = {
    {TUNING_ID_AWB_INDOOR_INDEX, "AWB-IndoorIndex"},
    {TUNING_ID_AWB_OUTDOOR_INDEX, "AWB-OutdoorIndex"},
    {TUNING_ID_AWB_OUTLIER_DIST, "AWB-OutlierDist"},
    {TUNING_ID_AWB_GREEN_OFF_RG, "AWB-GreenOffRG"},
    {TUNING_ID_AWB_GREEN_OFF_BG, "AWB-GreenOffBG"},
    {TUNING_ID_AWB_SKIP_FRAMES_AFTER_CHANGING_VFE, "AWB-SkipFramesAfterChangingVFE"},
    {TUNING_ID_AWBEXT_C_CLUSTER_DIST_SQ, "AWBExt-CClusterDistSq"},
    {TUNING_ID_AWBEXT_C_CLUSTER_TO_REF_SQ, "AWBExt-CClusterToRefSq"},
    {TUNING_ID_AWBEXT_A_CLUSTER_THRESH, "AWBExt-AClusterThresh"},
    {TUNING_ID_AWBEXT_F_CLUSTER_THRESH, "AWBExt-FClusterThresh"},
    {TUNING_ID_AWBEXT_DAY_CLUSTER_THRESH, "AWBExt-DayClusterThresh"},
    {TUNING_ID_AWBEXT_OUTDOOR_G_THRESH, "AWBExt-OutdoorGThresh"},
    {TUNING_ID_AWBEXT_OUTDOOR_G_THR_BRT_F, "AWBExt-OutdoorGThrBrtF"},
    {TUNING_ID_AWBEXT_OUTDOOR_G_THR_DARK_F, "AWBExt-OutdoorGThrDarkF"},
    {TUNING_ID_AWBEXT_DAY_CLUSTER_THR_F, "AWBExt-DayClusterThrF"},
    {TUNING_ID_AWBEXT_WB_ALLOW_F_LINE, "AWBExt-WBAllowFLine"},
    {TUNING_ID_AWBEXT_OUT_VALID_SAMPLES_THR, "AWBExt-OutValidSamplesThr"},
    {TUNING_ID_AWBEXT_OUT_GREEN_UP_THRESH, "AWBExt-OutGreenUpThresh"},
    {TUNING_ID_AWBEXT_RADIUS_SQUARED_THR, "AWBExt-RadiusSquaredThr"},
    {TUNING_ID_AWBEXT_OUT_G_THRESH_BRIGHT_A, "AWBExt-OutGThreshBrightA"},
    {TUNING_ID_AWBEXT_OUT_G_THRESH_DARK_A, "AWBExt-OutGThreshDarkA"},
    {TUNING_ID_AWBEXT_DAY_CLUSTER_THR_A, "AWBExt-DayClusterThrA"},
    {TUNING_ID_AWBEXT_WHITE_WORLD_Y_MIN_RATIO, "AWBExt-WhiteWorldYMinRatio"},
    {TUNING_ID_AWBEXT_AGRESSIVENESS, "AWBExt-Agressiveness"},
    {TUNING_ID_AEC_INDOOR_INDEX, "AEC-IndoorIndex"},
    {TUNING_ID_AEC_DEFAULT_LUMA, "AEC-Default"},
    {TUNING_ID_AEC_OUTDOOR_LUMA, "AEC-Outdoor"},
    {TUNING_ID_AEC_LOW_LIGHT_LUMA, "AEC-LowLight"},
    {TUNING_ID_AEC_BACKLIGHT_LUMA, "AEC-BacklightLuma"},
    {TUNING_ID_AEC_LUMA_TOLERANCE, "AEC-LumaTolerance"},
    {TUNING_ID_AEC_ISO100_GAIN, "AEC-ISO100Gain"},
    {TUNING_ID_AEC_OUTDOOR_INDEX, "AEC-OutdoorIndex"},
    {TUNING_ID_AEC_FIX_FPS_TABLE_INDEX, "AEC-FixFpsTableIndex"},
    {TUNING_ID_AEC_HIGH_LUMA_REGION_THRESH, "AEC-HighLumaRegionThresh"},
    {TUNING_ID_HJR_MAX_FRAMES, "HJR-MaxFrames"},
    {TUNING_ID_HJR_ONE_TO_TWO_FRAME_OFFSET, "HJR-1to2FrameOffset"},
    {TUNING_ID_HJR_FLAT_AREA_NOISE, "HJR-FlatAreaNoise"},
    {TUNING_ID_HJR_TEXTURE_NOISE, "HJR-TextureNoise"},
    {TUNING_ID_HJR_TEXTURE_THRESH, "HJR-TextureThresh"},
    {TUNING_ID_HJR_BAYER_FILTER_ENABLE, "HJR-BayerFilterEnable"},
    {TUNING_ID_AF_POSITION_NEAR_END, "AF-Position-NearEnd"},
    {TUNING_ID_AF_POSITION_FAR_END, "AF-Position-FarEnd"},
    {TUNING_ID_AF_POSITION_BOUNDARY, "AF-Position-Boundary"},
    {TUNING_ID_AF_NUM_GROSS_STEPS_BETW_STAT_POINTS, "AF-NumGrossStepsBetwStatPoints"},
    {TUNING_ID_AF_NUM_FINE_STEPS_BETW_STAT_POINTS, "AF-NumFineStepsBetwStatPoints"},
    {TUNING_ID_AF_NUM_FINE_SEARCH_POINTS, "AF-NumFineSearchPoints"},
    {TUNING_ID_AF_UNDERSHOOT_ADJUST, "AF-UndershootAdjust"},
    {TUNING_ID_AF_PROCESS_TYPE, "AF-ProcessType"},
    {TUNING_ID_AF_POSITION_DEFAULT_IN_MACRO, "AF-Position-DefaultInMacro"},
    {TUNING_ID_AF_POSITION_DEFAULT_IN_NORMAL, "AF-Position-DefaultInNormal"},
    {TUNING_ID_AF_TOTAL_STEPS, "AF-TotalSteps"},
    {TUNING_ID_AF_NUM_STEPS_NEAR_TO_FAR, "AF-NumStepsNearToFar"},
    {TUNING_ID_AF_INITIAL_CURRENT, "AF-InitialCurrent"},
    {TUNING_ID_GAMMA_SOLARIZE_REFLECTION, "Gamma-SolarizeReflection"},
    {TUNING_ID_BLACKLEVEL_PREVIEW_MAX_INCREASE, "BlackLevel-Preview-MaxIncrease"},
    {TUNING_ID_BLACKLEVEL_SNAPSHOT_MAX_INCREASE, "BlackLevel-Snapshot-MaxIncrease"},
    {TUNING_ID_ROLLOFF_LUX_INDEX_LOW_LIGHT, "Rolloff-LuxIndexLowLight"},
    {TUNING_ID_LUMAADAPT_NUM_ITERATIONS, "LumaAdapt-NumIterations"},
    {TUNING_ID_LUMAADAPT_LOW_PERCENTAGE, "LumaAdapt-LowPercentage"},
    {TUNING_ID_LUMAADAPT_LOW_RANGE, "LumaAdapt-LowRange"},
    {TUNING_ID_LUMAADAPT_HIGH_PERCENTAGE, "LumaAdapt-HighPercentage"},
    {TUNING_ID_LUMAADAPT_HIGH_RANGE, "LumaAdapt-HighRange"},
    {TUNING_ID_ABF_PREVIEW_ENABLE_LUX_INDEX, "ABF-Preview-EnableLuxIndex"},
    {TUNING_ID_ABF_SNAPSHOT_ENABLE_LUX_INDEX, "ABF-Snapshot-EnableLuxIndex"},
    {TUNING_ID_BPC_MIN_FACTOR, "BPC-MinFactor"},
    {TUNING_ID_BPC_MAX_FACTOR, "BPC-MaxFactor"},
    {TUNING_ID_AF_FV_METRIC, "AF-FVMetric"},
    {TUNING_ID_SKINTONE_T0, "Skintone-T0"},
    {TUNING_ID_DEMOSAIC_SLOPE_SHIFT, "Demosaic-SlopeShift"},
};

// Word identifiers are compared with the key's raw 32 bits, so float keys such as the gain limits
// come back as bit patterns.
const IntCase kWordCases[] = {
    {TUNING_ID_AWB_SNOW_BLUE_GAIN_ADJ, "AWB-SnowBlueGainAdj"},
    {TUNING_ID_AWB_BEACH_BLUE_GAIN_ADJ, "AWB-BeachBlueGainAdj"},
    {TUNING_ID_AEC_EXP_INDEX_ADJ_STEP, "AEC-ExpIndexAdjStep"},
    {TUNING_ID_AEC_MAX_PREVIEW_GAIN_ALLOWED, "AEC-MaxPreviewGainAllowed"},
    {TUNING_ID_AEC_MIN_PREVIEW_GAIN_ALLOWED, "AEC-MinPreviewGainAllowed"},
    {TUNING_ID_AEC_MAX_SNAPSHOT_GAIN_ALLOWED, "AEC-MaxSnapshotGainAllowed"},
    {TUNING_ID_AEC_MIN_SNAPSHOT_GAIN_ALLOWED, "AEC-MinSnapshotGainAllowed"},
    {TUNING_ID_AEC_MAX_SNAPSHOT_EXPOSURE_TIME_ALLOWED, "AEC-MaxSnapshotExposureTimeAllowed"},
    {TUNING_ID_AEC_AGRESSIVENESS, "AEC-Agressiveness"},
    {TUNING_ID_AF_STEPS_GAIN, "AF-StepsGain"},
    {TUNING_ID_BSM_COLORCONV_SAT_FACTOR, "BSMColorConv-SatFactor"},
    {TUNING_ID_AWBEXT_CC_GLOBAL_GAIN, "AWBExt-CCGlobalGain"},
    {TUNING_ID_ROLLOFF_GAIN_LOW_LIGHT, "Rolloff-GainLowLight"},
    {TUNING_ID_ASF3X3_SHARP_MAX_FACTOR, "3X3ASF-SharpMaxFactor"},
    {TUNING_ID_ASF3X3_SHARP_MIN_DS_FACTOR, "3X3ASF-SharpMinDSFactor"},
    {TUNING_ID_ASF3X3_SHARP_MAX_DS_FACTOR, "3X3ASF-SharpMaxDSFactor"},
    {TUNING_ID_ASF5X5_SOFT_FOCUS_DEGREE, "5X5ASF-SoftFocusDegree"},
    {TUNING_ID_ASF5X5_SHARP_MAX_FACTOR, "5X5ASF-SharpMaxFactor"},
    {TUNING_ID_ASF5X5_SHARP_MIN_DS_FACTOR, "5X5ASF-SharpMinDSFactor"},
    {TUNING_ID_ASF5X5_SHARP_MAX_DS_FACTOR, "5X5ASF-SharpMaxDSFactor"},
    {TUNING_ID_SKINTONE_H_MIN, "Skintone-HMin"},
    {TUNING_ID_SKINTONE_H_MAX, "Skintone-HMax"},
    {TUNING_ID_SKINTONE_Y_MIN, "Skintone-YMin"},
    {TUNING_ID_SKINTONE_Y_MAX, "Skintone-YMax"},
    {TUNING_ID_SKINTONE_SHY_MIN, "Skintone-SHYMin"},
    {TUNING_ID_SKINTONE_SHY_MAX, "Skintone-SHYMax"},
    {TUNING_ID_SKINTONE_SLY_MIN, "Skintone-SLYMin"},
    {TUNING_ID_SKINTONE_SLY_MAX, "Skintone-SLYMax"},
};

// Boolean identifiers return the key's single stored byte unchanged.
const IntCase kBoolCases[] = {
    {TUNING_ID_AWBEXT_SELF_CAL_ENABLE, "AWBExt-SelfCalEnable"},
    {TUNING_ID_AEC_LINEAR_AFR_SUPPORT, "AEC-LinearAFRSupport"},
    {TUNING_ID_AEC_DIGITAL_GAIN_SUPPORTED, "AEC-DigitalGainSupported"},
    {TUNING_ID_AF_UNDERSHOOT_PROTECT, "AF-UndershootProtect"},
    {TUNING_ID_AF_RESET_LENS_AFTER_SNAP, "AF-ResetLensAfterSnap"},
};

// Widens the stored value by the key's type: U8 and U16 zero-extend, S16 sign-extends, and S32 and
// U32 are both read as int32_t, so a U32 above INT32_MAX appears negative. Float keys fall to the
// default and fail, which is why the float gain is checked separately.
int32_t ExpectedInt(const TuningDataTable& t, const char* name) {
  const TuningKeyDef& k = Key(name);
  if (std::string(name) == "AF-FVMetric") return ReadAt<uint16_t>(t, k.offset);  // with the byte after it
  // clang-format off
  switch (k.type) {
    case TUNING_TYPE_U8: return ReadAt<uint8_t>(t, k.offset);
    case TUNING_TYPE_U16: return ReadAt<uint16_t>(t, k.offset);
    case TUNING_TYPE_S16: return ReadAt<int16_t>(t, k.offset);
    case TUNING_TYPE_S32:
    case TUNING_TYPE_U32: return ReadAt<int32_t>(t, k.offset);
    default: ADD_FAILURE() << name; return 0;
  }
  // clang-format on
}

}  // namespace

TEST_F(TuningParamReaderTest, SingleValuesReadTheirKeys) {
  // Give the float key a value with an integer part so that truncation shows.
  WriteKey<float>(table.get(), "AEC-ISO100Gain", 2.75f);
  CTuningParamReader r = Reader();
  for (const IntCase& c : kIntCases) {
    // The sentinel shows that the getter really wrote the output, since a patterned value is
    // unlikely to equal it.
    int32_t v = -12345;
    ASSERT_EQ(r.GetIntParam(c.id, &v), PVL_OK) << c.key;
    // The float key is expected as its truncated integer; every other key as its widened stored
    // value.
    int32_t expected = std::string(c.key) == "AEC-ISO100Gain" ? 2 : ExpectedInt(*table, c.key);
    EXPECT_EQ(v, expected) << c.key;
  }
  for (const IntCase& c : kWordCases) {
    uint32_t v = 0;
    ASSERT_EQ(r.GetWordParam(c.id, &v), PVL_OK) << c.key;
    EXPECT_EQ(v, ReadKey<uint32_t>(*table, c.key)) << c.key;
  }
  for (const IntCase& c : kBoolCases) {
    // 0xEE would show through if the getter returned without writing the byte.
    uint8_t v = 0xEE;
    ASSERT_EQ(r.GetBoolParam(c.id, &v), PVL_OK) << c.key;
    EXPECT_EQ(v, ReadKey<uint8_t>(*table, c.key)) << c.key;
  }
}

TEST_F(TuningParamReaderTest, EachIdentifierBelongsToOneGetter) {
  CTuningParamReader r = Reader();
  int32_t i = 7;
  uint32_t w = 7;
  uint8_t b = 7;
  // An identifier passed to the wrong getter fails before the output is touched, so all three stay
  // 7 afterwards.
  EXPECT_EQ(r.GetIntParam(TUNING_ID_AEC_EXP_INDEX_ADJ_STEP, &i), PVL_E_BADARG);  // a word identifier
  EXPECT_EQ(r.GetWordParam(TUNING_ID_AEC_DEFAULT_LUMA, &w), PVL_E_BADARG);
  EXPECT_EQ(r.GetBoolParam(TUNING_ID_AEC_ISO100_GAIN, &b), PVL_E_BADARG);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(b, 7u);
  TuningAwbRefPoint ref{};
  TuningWeightVector wv{};
  // Ref points run up to base + 8, the noon point. Weight vectors run up to base + 9, so both of
  // these identifiers are one past the end.
  EXPECT_EQ(r.GetAwbRefPoint(TUNING_ID_AWB_REFPOINT_BASE + 9, &ref), PVL_E_BADARG);
  EXPECT_EQ(r.GetAwbExtWeightVector(TUNING_ID_AWBEXT_WEIGHT_VECTOR_BASE + 10, &wv), PVL_E_BADARG);
  TuningGammaTable g{};
  EXPECT_EQ(r.GetGammaTable(TUNING_ID_GAMMA_SNAPSHOT_BASE + 3, &g), PVL_E_BADARG);  // no snapshot backlight table
}

// Checks the order of failures: missing data wins even with a null output, then a null output is
// reported, and only then does a valid call succeed.
TEST_F(TuningParamReaderTest, NoDataThenNullOutputThenIdentifier) {
  // A reader with no block, stretch record or best-shot record.
  CTuningParamReader empty(nullptr, nullptr, nullptr);
  CTuningParamReader loaded = Reader();
  uint32_t count = 0;
  // Each call: (reader, output or null, a valid identifier).
  struct Call {
    const char* name;
    std::function<PvlResult(const CTuningParamReader&, bool)> run;
  };
  std::vector<Call> calls = {
      {"GetIntParam",
       [](const CTuningParamReader& r, bool n) {
         int32_t v;
         return r.GetIntParam(TUNING_ID_AEC_DEFAULT_LUMA, n ? nullptr : &v);
       }},
      {"GetWordParam",
       [](const CTuningParamReader& r, bool n) {
         uint32_t v;
         return r.GetWordParam(TUNING_ID_AF_STEPS_GAIN, n ? nullptr : &v);
       }},
      {"GetBoolParam",
       [](const CTuningParamReader& r, bool n) {
         uint8_t v;
         return r.GetBoolParam(TUNING_ID_AEC_LINEAR_AFR_SUPPORT, n ? nullptr : &v);
       }},
      {"GetHjrKTable",
       [](const CTuningParamReader& r, bool n) {
         TuningHjrKTable v;
         return r.GetHjrKTable(TUNING_ID_HJR_KTABLE, n ? nullptr : &v);
       }},
      {"GetTrigger",
       [](const CTuningParamReader& r, bool n) {
         TuningTrigger v;
         return r.GetTrigger(TUNING_ID_COLORCORR_SNAPSHOT_TRIGGER, n ? nullptr : &v);
       }},
      {"GetGammaTable",
       [](const CTuningParamReader& r, bool n) {
         TuningGammaTable v;
         return r.GetGammaTable(TUNING_ID_GAMMA_PREVIEW_DEFAULT, n ? nullptr : &v);
       }},
      {"GetExposureStretch",
       [](const CTuningParamReader& r, bool n) {
         TuningExposureStretch v;
         return r.GetExposureStretch(TUNING_ID_AEC_EXPOSURE_STRETCH, n ? nullptr : &v);
       }},
      {"GetExposureTable",
       [&count](const CTuningParamReader& r, bool n) {
         // With capacity 0 a null entry array is allowed, so the null under test is the count
         // pointer.
         return r.GetExposureTable(TUNING_ID_AEC_EXPOSURE_TABLE, nullptr, 0, n ? nullptr : &count);
       }},
      {"GetAfrTable",
       [&count](const CTuningParamReader& r, bool n) {
         return r.GetAfrTable(TUNING_ID_AFR_TABLE, nullptr, 0, n ? nullptr : &count);
       }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    // NOTREADY also comes back when the output is null, which shows the data check comes first.
    EXPECT_EQ(c.run(empty, true), PVL_E_NOTREADY);
    EXPECT_EQ(c.run(empty, false), PVL_E_NOTREADY);
    EXPECT_EQ(c.run(loaded, true), PVL_E_NULLPTR);
    EXPECT_EQ(c.run(loaded, false), PVL_OK);
  }
}

TEST_F(TuningParamReaderTest, LumaTargetsFollowTheBestShotColumn) {
  WriteKey<uint8_t>(table.get(), "AEC-Default", 50);
  struct {
    int32_t column;
    int32_t expected;
  } cases[] = {{0, 50}, {1, 40}, {2, 60}, {3, 50}};
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << "best-shot column " << c.column);
    // The column value written is itself the case number, here used as the luma target choice.
    BestShotRecord o = Override(BESTSHOT_COL_LUMA_TARGET, c.column);
    int32_t v = 0;
    ASSERT_EQ(Reader(&o).GetIntParam(TUNING_ID_AEC_DEFAULT_LUMA, &v), PVL_OK);
    EXPECT_EQ(v, c.expected) << c.column;
  }
}

TEST_F(TuningParamReaderTest, ExposureTableNeverReadsPastItsEntries) {
  std::vector<TuningExposureEntry> out(700);
  uint32_t count = 0;
  // With three valid entries only three are copied, and count reports 3.
  WriteKey<uint16_t>(table.get(), "AEC-TableValidEntries", 3);
  ASSERT_EQ(Reader().GetExposureTable(TUNING_ID_AEC_EXPOSURE_TABLE, out.data(), 700, &count), PVL_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::memcmp(&out[2], &table->Block.AECExposureTable[2], 8), 0);

  // A count written by the tuning tool beyond the table is held to the table.
  WriteKey<uint16_t>(table.get(), "AEC-TableValidEntries", 65535);
  std::memset(out.data(), 0xAB, out.size() * sizeof out[0]);
  ASSERT_EQ(Reader().GetExposureTable(TUNING_ID_AEC_EXPOSURE_TABLE, out.data(), 700, &count), PVL_OK);
  // A stored count of 65535 is held to the table's 500 entries, so entry 499 is copied and entry
  // 500 keeps the 0xAB fill.
  EXPECT_EQ(count, 500u);
  EXPECT_EQ(std::memcmp(&out[499], &table->Block.AECExposureTable[499], 8), 0);
  EXPECT_EQ(out[500].LineCount, 0xABABABABu);

  // A small capacity copies less and still reports the count; capacity 0 may pass no entries.
  WriteKey<uint16_t>(table.get(), "AEC-TableValidEntries", 10);
  ASSERT_EQ(Reader().GetExposureTable(TUNING_ID_AEC_EXPOSURE_TABLE, out.data(), 2, &count), PVL_OK);
  // Capacity 2 copies two entries but count still reports all ten valid ones, so a caller can size
  // a second call.
  EXPECT_EQ(count, 10u);
  ASSERT_EQ(Reader().GetExposureTable(TUNING_ID_AEC_EXPOSURE_TABLE, nullptr, 0, &count), PVL_OK);
  // A null array is accepted only with capacity 0; with capacity 1 it is a null-pointer error.
  EXPECT_EQ(Reader().GetExposureTable(TUNING_ID_AEC_EXPOSURE_TABLE, nullptr, 1, &count), PVL_E_NULLPTR);
}

TEST_F(TuningParamReaderTest, AfrTableTruncatesFramesPerSecond) {
  WriteKey<float>(table.get(), "AFR-1-FPS", 29.97f);
  WriteKey<float>(table.get(), "AFR-2-FPS", -3.0f);
  WriteKey<float>(table.get(), "AFR-3-FPS", 1e9f);
  TuningAfrEntry e[10];
  uint32_t count = 0;
  ASSERT_EQ(Reader().GetAfrTable(TUNING_ID_AFR_TABLE, e, 10, &count), PVL_OK);
  // All eight AFR entries are reported even though ten slots are offered.
  EXPECT_EQ(count, 8u);
  // 29.97 truncates to 29, -3.0 is held at 0 and 1e9 is held at 65535.
  EXPECT_EQ(e[1].FPS, 29);
  EXPECT_EQ(e[2].FPS, 0);
  EXPECT_EQ(e[3].FPS, 65535);
  EXPECT_EQ(e[7].UseInAutoFrameRate, ReadKey<uint8_t>(*table, "AFR-7-UseInAutoFrameRate"));
  EXPECT_EQ(e[7].SlowerExpTableIndexMod, ReadKey<int32_t>(*table, "AFR-7-SlowerExpTableIndexMod"));
  // Floats are compared through their bit patterns, so a patterned value that happens to be a NaN
  // still compares equal.
  EXPECT_EQ(Bits(e[0].FasterFPSGainTrigger), ReadKey<uint32_t>(*table, "AFR-0-FasterFPSGainTrigger"));
}

TEST_F(TuningParamReaderTest, StatisticsRecords) {
  CTuningParamReader r = Reader();
  TuningAwbRefPoint ref;
  // Ref point base + 8 is the noon point, the last one accepted.
  ASSERT_EQ(r.GetAwbRefPoint(TUNING_ID_AWB_REFPOINT_BASE + 8, &ref), PVL_OK);
  EXPECT_EQ(Bits(ref.RedG), ReadKey<uint32_t>(*table, "AWB-RefPointsNoon-RedG"));
  EXPECT_EQ(Bits(ref.BlueAdj), ReadKey<uint32_t>(*table, "AWB-RefPointsNoon-BlueAdj"));
  TuningGainTriple max;
  ASSERT_EQ(r.GetAwbExtGains(TUNING_ID_AWBEXT_MAX_GAINS, &max), PVL_OK);
  EXPECT_EQ(Bits(max.B), ReadKey<uint32_t>(*table, "AWBExt-MaxGainsBGain"));
  TuningSampleInfluence si;
  ASSERT_EQ(r.GetAwbExtSampleInfluence(TUNING_ID_AWBEXT_SAMPLE_INFLUENCE, &si), PVL_OK);
  EXPECT_EQ(Bits(si.Indoor), ReadKey<uint32_t>(*table, "AWBExt-SampleInfluenceIndoor"));
  TuningWeightVector wv;
  // Weight vector base + 9 is the daylight vector, the last one accepted.
  ASSERT_EQ(r.GetAwbExtWeightVector(TUNING_ID_AWBEXT_WEIGHT_VECTOR_BASE + 9, &wv), PVL_OK);
  EXPECT_EQ(wv.InOut, ReadKey<int32_t>(*table, "AWBExt-WeightVectorDaylight-InOut"));
  TuningBrightRegion br;
  ASSERT_EQ(r.GetBrightRegion(TUNING_ID_AEC_BRIGHT_REGION, &br), PVL_OK);
  EXPECT_EQ(br.Supported, ReadKey<uint8_t>(*table, "AEC-BrightRegion-Supported"));
  EXPECT_EQ(br.ThreshHi, ReadKey<uint32_t>(*table, "AEC-BrightRegion-ThreshHi"));
  TuningDarkRegion dr;
  ASSERT_EQ(r.GetDarkRegion(TUNING_ID_AEC_DARK_REGION, &dr), PVL_OK);
  EXPECT_EQ(dr.Supported, ReadKey<uint8_t>(*table, "AEC-DarkRegion-Supported"));
  EXPECT_EQ(Bits(dr.Reduction3), ReadKey<uint32_t>(*table, "AEC-DarkRegion-Reduction3"));
  TuningExposureStretch es;
  ASSERT_EQ(r.GetExposureStretch(TUNING_ID_AEC_EXPOSURE_STRETCH, &es), PVL_OK);
  EXPECT_EQ(es.SnapshotAETable[9].LuxIndex, ReadKey<uint16_t>(*table, "AEC-ExpStretch-SnapshotAETable-9-LuxIndex"));
  TuningAfdParams afd;
  ASSERT_EQ(r.GetAfdParams(TUNING_ID_AFD_PARAMS, &afd), PVL_OK);
  EXPECT_EQ(afd.PctThresh, ReadKey<uint8_t>(*table, "AFD-DetectionDataPctThresh"));
  EXPECT_EQ(afd.FrameCtThresh, ReadKey<uint32_t>(*table, "AFD-DetectionDataFrameCtThresh"));
  TuningHjrKTable k;
  ASSERT_EQ(r.GetHjrKTable(TUNING_ID_HJR_KTABLE, &k), PVL_OK);
  // The third argument selects element 19 of the K table key.
  EXPECT_EQ(k.K[19], ReadKey<uint8_t>(*table, "HJR-KTable", 19));
}

TEST_F(TuningParamReaderTest, ModuleEnablesAndTriggers) {
  CTuningParamReader r = Reader();
  struct {
    TuningParamId id;
    const char* key;
  } enables[] = {{TUNING_ID_COLORCORR_CONTROL, "ColorCorr-Control"},
                 {TUNING_ID_COLORCONV_CONTROL, "ColorConv-Control"},
                 {TUNING_ID_GAMMA_CONTROL, "Gamma-Control"},
                 {TUNING_ID_BLACKLEVEL_CONTROL, "BlackLevel-Control"},
                 {TUNING_ID_ROLLOFF_CONTROL, "Rolloff-Control"},
                 {TUNING_ID_ASF3X3_CONTROL, "3X3ASF-Control"},
                 {TUNING_ID_ASF5X5_CONTROL, "5X5ASF-Control"},
                 {TUNING_ID_CHROMASUPP_CONTROL, "ChromaSupp-Control"},
                 {TUNING_ID_ABF_CONTROL, "ABF-Control"},
                 {TUNING_ID_BPC_CONTROL, "BPC-Control"}};
  for (auto e : enables) {
    SCOPED_TRACE(e.key);
    // Any non-zero byte, here 0x40, is reported as exactly 1, and zero as 0.
    WriteKey<uint8_t>(table.get(), e.key, 0x40);
    uint32_t v = 9;
    ASSERT_EQ(r.GetModuleEnable(e.id, &v), PVL_OK) << e.key;
    EXPECT_EQ(v, 1u) << e.key;
    WriteKey<uint8_t>(table.get(), e.key, 0);
    ASSERT_EQ(r.GetModuleEnable(e.id, &v), PVL_OK);
    EXPECT_EQ(v, 0u) << e.key;
  }
  uint32_t v;
  // The manual white balance module has no enable byte, so asking for its enable is a bad
  // argument.
  EXPECT_EQ(r.GetModuleEnable(TuningModuleEnableId(TUNING_MODULE_MWB), &v), PVL_E_BADARG);

  struct {
    TuningParamId id;
    const char* prefix;
  } triggers[] = {{TUNING_ID_COLORCORR_SNAPSHOT_TRIGGER, "ColorCorr-Snapshot-Trigger"},
                  {TUNING_ID_COLORCORR_PREVIEW_TRIGGER, "ColorCorr-Preview-Trigger"},
                  {TUNING_ID_COLORCONV_TRIGGER, "ColorConv-Trigger"},
                  {TUNING_ID_GAMMA_SNAPSHOT_LOW_LIGHT_TRIGGER, "Gamma-Snapshot-LowLightTrigger"},
                  {TUNING_ID_GAMMA_SNAPSHOT_OUTDOOR_TRIGGER, "Gamma-Snapshot-OutdoorTrigger"},
                  {TUNING_ID_GAMMA_PREVIEW_LOW_LIGHT_TRIGGER, "Gamma-Preview-LowLightTrigger"},
                  {TUNING_ID_GAMMA_PREVIEW_OUTDOOR_TRIGGER, "Gamma-Preview-OutdoorTrigger"},
                  {TUNING_ID_BLACKLEVEL_PREVIEW_LOW_LIGHT_TRIGGER, "BlackLevel-Preview-LowLightTrigger"},
                  {TUNING_ID_BLACKLEVEL_SNAPSHOT_LOW_LIGHT_TRIGGER, "BlackLevel-Snapshot-LowLightTrigger"},
                  {TUNING_ID_ASF3X3_LOW_LIGHT_TRIGGER, "3X3ASF-LowLightTrigger"},
                  {TUNING_ID_ASF3X3_OUTDOOR_TRIGGER, "3X3ASF-OutdoorTrigger"},
                  {TUNING_ID_ASF5X5_LOW_LIGHT_TRIGGER, "5X5ASF-LowLightTrigger"},
                  {TUNING_ID_ASF5X5_OUTDOOR_TRIGGER, "5X5ASF-OutdoorTrigger"},
                  {TUNING_ID_CHROMASUPP_SNAPSHOT_LOW_LIGHT_TRIGGER, "ChromaSupp-Snapshot-LowLightTrigger"},
                  {TUNING_ID_CHROMASUPP_PREVIEW_LOW_LIGHT_TRIGGER, "ChromaSupp-Preview-LowLightTrigger"},
                  {TUNING_ID_ABF_PREVIEW_INDEX, "ABF-Preview-Index"},
                  {TUNING_ID_ABF_SNAPSHOT_INDEX, "ABF-Snapshot-Index"},
                  {TUNING_ID_BPC_PREVIEW_LOW_LIGHT_TRIGGER, "BPC-Preview-LowLightTrigger"},
                  {TUNING_ID_BPC_SNAPSHOT_LOW_LIGHT_TRIGGER, "BPC-Snapshot-LowLightTrigger"}};
  // Each trigger pairs a float gain start, compared as bits, with an integer lux index end, both
  // read from keys under the given prefix.
  for (auto t : triggers) {
    TuningTrigger tr;
    ASSERT_EQ(r.GetTrigger(t.id, &tr), PVL_OK) << t.prefix;
    std::string p = t.prefix;
    EXPECT_EQ(Bits(tr.GainStart), ReadKey<uint32_t>(*table, p + "-GainStart")) << p;
    EXPECT_EQ(tr.LuxIndexEnd, ReadKey<int32_t>(*table, p + "-LuxIndexEnd")) << p;
  }
}

TEST_F(TuningParamReaderTest, ColourMatricesAndTheirBestShotSelection) {
  struct {
    TuningParamId id;
    int32_t column;
    const char* key;
  } cc[] = {{TUNING_ID_COLORCORR_PREVIEW_DEFAULT, 0, "ColorCorr-Preview-Default-RtoR"},
            {TUNING_ID_COLORCORR_PREVIEW_LOW_LIGHT, 0, "ColorCorr-Preview-LowLight-RtoR"},
            {TUNING_ID_COLORCORR_SNAPSHOT_DEFAULT, 0, "ColorCorr-Snapshot-Default-RtoR"},
            {TUNING_ID_COLORCORR_SNAPSHOT_LOW_LIGHT, 0, "ColorCorr-Snapshot-LowLight-RtoR"},
            {TUNING_ID_COLORCORR_PREVIEW_DEFAULT, 1, "ColorCorr-Preview-LowLight-RtoR"},
            {TUNING_ID_COLORCORR_SNAPSHOT_DEFAULT, 1, "ColorCorr-Snapshot-LowLight-RtoR"}};
  for (auto c : cc) {
    SCOPED_TRACE(testing::Message() << c.key << " in column " << c.column);
    BestShotRecord o = Override(BESTSHOT_COL_COLOR_CORRECTION, c.column);
    TuningColorCorrMatrix m;
    ASSERT_EQ(Reader(&o).GetColorCorrMatrix(c.id, &m), PVL_OK);
    EXPECT_EQ(Bits(m.RtoR), ReadKey<uint32_t>(*table, c.key)) << c.key;
  }

  struct {
    TuningParamId id;
    int32_t column;
    const char* set;
  } conv[] = {{TUNING_ID_COLORCONV_TL84, 0, "ColorConv-TL84"},
              {TUNING_ID_COLORCONV_AQUA, 0, "ColorConv-Aqua"},
              {TUNING_ID_COLORCONV_BASE + 8, 0, "BSMColorConv-Sunset"},
              {TUNING_ID_COLORCONV_BASE + 11, 0, "BSMColorConv-SkinA"},
              {TUNING_ID_COLORCONV_SEPIA, 1, "BSMColorConv-Sunset"},
              {TUNING_ID_COLORCONV_A, 2, "BSMColorConv-SkinA"},
              {TUNING_ID_COLORCONV_D65, 2, "BSMColorConv-SkinD65"},
              {TUNING_ID_COLORCONV_TL84, 2, "BSMColorConv-SkinTL84"},
              {TUNING_ID_COLORCONV_MONO, 2, "BSMColorConv-SkinTL84"}};
  for (auto c : conv) {
    SCOPED_TRACE(testing::Message() << c.set << " in column " << c.column);
    BestShotRecord o = Override(BESTSHOT_COL_COLOR_CONVERSION, c.column);
    TuningColorConvMatrix m;
    ASSERT_EQ(Reader(&o).GetColorConvMatrix(c.id, &m), PVL_OK);
    std::string s = c.set;
    EXPECT_EQ(Bits(m.DiffRGtoCbShearingNegative_bm), ReadKey<uint32_t>(*table, s + "-DiffRGtoCbShearingNegative_bm"))
        << s;
    EXPECT_EQ(m.CROffset_k_cr, ReadKey<int16_t>(*table, s + "-CROffset_k_cr")) << s;
    EXPECT_EQ(m.Yoffset, ReadKey<uint16_t>(*table, s + "-Yoffset")) << s;
  }
  TuningColorConvMatrix m;
  // Base + 12 is one past the last conversion identifier.
  EXPECT_EQ(Reader().GetColorConvMatrix(TUNING_ID_COLORCONV_BASE + 12, &m), PVL_E_BADARG);

  // Column 3 scales am, ap, cm and cp of the requested matrix by the saturation factor.
  WriteKey<float>(table.get(), "BSMColorConv-SatFactor", 1.5f);
  WriteKey<float>(table.get(), "ColorConv-D65-CbScalingNegative_am", 2.0f);
  WriteKey<float>(table.get(), "ColorConv-D65-CrScalingPositive_cp", -1.0f);
  WriteKey<float>(table.get(), "ColorConv-D65-DiffRGtoCbShearingNegative_bm", 0.25f);
  BestShotRecord o = Override(BESTSHOT_COL_COLOR_CONVERSION, 3);
  ASSERT_EQ(Reader(&o).GetColorConvMatrix(TUNING_ID_COLORCONV_D65, &m), PVL_OK);
  // With factor 1.5, am becomes 2.0 × 1.5 = 3.0 and cp becomes -1.0 × 1.5 = -1.5, while bm keeps
  // 0.25.
  EXPECT_EQ(m.CbScalingNegative_am, 3.0f);
  EXPECT_EQ(m.CrScalingPositive_cp, -1.5f);
  EXPECT_EQ(m.DiffRGtoCbShearingNegative_bm, 0.25f);
}

TEST_F(TuningParamReaderTest, WhiteBalanceRecords) {
  CTuningParamReader r = Reader();
  TuningMwbGains mwb;
  // Base + 5 is the LED gains, the last manual set; base + 6 is out of range.
  ASSERT_EQ(r.GetMwbGains(TUNING_ID_MWB_BASE + 5, &mwb), PVL_OK);
  EXPECT_EQ(Bits(mwb.GGain), ReadKey<uint32_t>(*table, "MWB-LED-GGain"));
  EXPECT_EQ(r.GetMwbGains(TUNING_ID_MWB_BASE + 6, &mwb), PVL_E_BADARG);
  TuningChannelGains cg;
  ASSERT_EQ(r.GetChannelGains(TUNING_ID_CHANNEL_GAINS, &cg), PVL_OK);
  EXPECT_EQ(Bits(cg.Red), ReadKey<uint32_t>(*table, "AWB-ChannelGain-Red"));
  // A negative slope must survive as signed through the record.
  WriteKey<int8_t>(table.get(), "AWB-StatConfigNormalLight-Slope2", -5);
  TuningAwbStatConfig sc;
  ASSERT_EQ(r.GetAwbStatConfig(TUNING_ID_AWB_STAT_CONFIG_NORMAL_LIGHT, &sc), PVL_OK);
  EXPECT_EQ(sc.Slope2, -5);
  EXPECT_EQ(sc.LumaMax, ReadKey<uint8_t>(*table, "AWB-StatConfigNormalLight-LumaMax"));
  EXPECT_EQ(sc.CrOffset4, ReadKey<int16_t>(*table, "AWB-StatConfigNormalLight-CrOffset4"));

  // The blue-gain factor and the fixed red factor.
  WriteKey<float>(table.get(), "AWB-SnowBlueGainAdj", 1.25f);
  WriteKey<float>(table.get(), "AWB-BeachBlueGainAdj", 1.5f);
  struct {
    int32_t column;
    float expected;
  } blue[] = {{0, 1.0f}, {1, 1.25f}, {2, 1.5f}, {3, 1.0f}};
  for (auto b : blue) {
    SCOPED_TRACE(testing::Message() << "best-shot column " << b.column);
    BestShotRecord o = Override(BESTSHOT_COL_BLUE_GAIN, b.column);
    uint32_t w = 0;
    ASSERT_EQ(Reader(&o).GetWordParam(TUNING_ID_WB_BLUE_ADJUST, &w), PVL_OK);
    // Factors come back as the bit pattern of the float in a word, and the red factor is 1.0 in
    // every column.
    EXPECT_EQ(w, Bits(b.expected)) << b.column;
    ASSERT_EQ(Reader(&o).GetWordParam(TUNING_ID_WB_RED_ADJUST, &w), PVL_OK);
    EXPECT_EQ(w, Bits(1.0f));
  }
}

TEST_F(TuningParamReaderTest, GammaTablesModeFirstAndBestShotSelection) {
  struct {
    TuningParamId id;
    int32_t column;
    const char* table;
  } cases[] = {{TUNING_ID_GAMMA_PREVIEW_DEFAULT, 0, "Gamma-Preview-Default"},
               {TUNING_ID_GAMMA_PREVIEW_BACKLIGHT, 0, "Gamma-Preview-Backlight"},
               {TUNING_ID_GAMMA_SNAPSHOT_OUTDOOR, 0, "Gamma-Snapshot-Outdoor"},
               {TUNING_ID_GAMMA_SNAPSHOT_DEFAULT, 1, "Gamma-Snapshot-Outdoor"},
               {TUNING_ID_GAMMA_PREVIEW_LOW_LIGHT, 1, "Gamma-Preview-Outdoor"},
               {TUNING_ID_GAMMA_SNAPSHOT_DEFAULT, 2, "Gamma-Snapshot-LowLight"},
               {TUNING_ID_GAMMA_SNAPSHOT_DEFAULT, 3, "Gamma-Preview-Backlight"},
               {TUNING_ID_GAMMA_PREVIEW_OUTDOOR, 3, "Gamma-Preview-Backlight"},
               {TUNING_ID_GAMMA_SNAPSHOT_LOW_LIGHT, 4, "Gamma-Snapshot-LowLight"}};
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << c.table << " in column " << c.column);
    BestShotRecord o = Override(BESTSHOT_COL_GAMMA, c.column);
    auto g = std::make_unique<TuningGammaTable>();
    ASSERT_EQ(Reader(&o).GetGammaTable(c.id, g.get()), PVL_OK);
    std::string t = c.table;
    // Mode and table sit under one prefix; the mode must match and all 1024 table bytes must equal
    // those stored at the table key's offset.
    EXPECT_EQ(g->Mode, ReadKey<uint8_t>(*table, t + "Mode")) << t;
    EXPECT_EQ(std::memcmp(g->Table, Bytes(table.get()) + Key(t + "Gamma").offset, 1024), 0) << t;
  }
}

TEST_F(TuningParamReaderTest, BlockRecords) {
  CTuningParamReader r = Reader();
  TuningBlackLevelOffsets off;
  ASSERT_EQ(r.GetBlackLevelOffsets(TUNING_ID_BLACKLEVEL_SNAPSHOT_OFFSETS, &off), PVL_OK);
  EXPECT_EQ(off.OddCols, ReadKey<uint16_t>(*table, "BlackLevel-Snapshot-NormalLightBlackLevelOffset-OddCols"));
  TuningBlackLevel4Channel bl;
  ASSERT_EQ(r.GetBlackLevel4Channel(TUNING_ID_BLACKLEVEL_PREVIEW_4CHANNEL, &bl), PVL_OK);
  EXPECT_EQ(bl.EvenRowOddCol, ReadKey<uint16_t>(*table, "BlackLevel-Preview-NormalLight4Channel-BlackEvenRowOddCol"));
  auto rt = std::make_unique<TuningRolloffTable>();
  // Table base + 2 is the D65 rolloff table.
  ASSERT_EQ(r.GetRolloffTable(TUNING_ID_ROLLOFF_TABLE_BASE + 2, rt.get()), PVL_OK);
  EXPECT_EQ(rt->Intervals, ReadKey<uint8_t>(*table, "Rolloff-TableD65-Intervals"));
  // Entry 31 of the green table is compared as the 8 bytes found 31 × 8 bytes past the key's
  // start.
  EXPECT_EQ(
      std::memcmp(&rt->GreenTable[31], Bytes(table.get()) + Key("Rolloff-TableD65-GreenTable").offset + 31 * 8, 8), 0);
  auto mesh = std::make_unique<TuningRolloffMesh>();
  ASSERT_EQ(r.GetRolloffMesh(TUNING_ID_ROLLOFF_MESH_LOW_LIGHT, mesh.get()), PVL_OK);
  EXPECT_EQ(Bits(mesh->BGain[220]), ReadKey<uint32_t>(*table, "Rolloff-MeshLowLight-BGain", 220));
  // Base + 4 is one past the last rolloff mesh.
  EXPECT_EQ(r.GetRolloffMesh(TUNING_ID_ROLLOFF_MESH_BASE + 4, mesh.get()), PVL_E_BADARG);

  TuningAfWindow win;
  ASSERT_EQ(r.GetAfWindow(TUNING_ID_AF_WINDOW, &win), PVL_OK);
  EXPECT_EQ(win.MaxY, ReadKey<uint16_t>(*table, "AF-Config-MaxY"));
  // A negative coefficient checks that the filter taps are read as signed bytes.
  WriteKey<int8_t>(table.get(), "AF-VfeHpf-a23", -7);
  TuningAfHpf hpf;
  ASSERT_EQ(r.GetAfHpf(TUNING_ID_AF_HPF, &hpf), PVL_OK);
  EXPECT_EQ(hpf.a23, -7);
  EXPECT_EQ(hpf.a00, ReadKey<int8_t>(*table, "AF-VfeHpf-a00"));

  auto abf = std::make_unique<TuningAbfFilterData>();
  ASSERT_EQ(r.GetAbfFilterData(TUNING_ID_ABF_PREVIEW_FILTER, abf.get()), PVL_OK);
  // 31636 is the preview filter data's placed offset, and 204 bytes reach 31840, where the preview
  // enable lux index begins; the record must be a byte-exact copy.
  EXPECT_EQ(std::memcmp(abf.get(), Bytes(table.get()) + 31636, 204), 0);

  struct {
    TuningParamId id;
    const char* prefix;
  } bpc[] = {{TUNING_ID_BPC_PREVIEW_NORMAL, "BPC-Preview-DiffThresholdNormal"},
             {TUNING_ID_BPC_PREVIEW_LOW_LIGHT, "BPC-Preview-DiffThresholdLowLight"},
             {TUNING_ID_BPC_SNAPSHOT_NORMAL, "BPC-Snapshot-DiffThresholdNormal"},
             {TUNING_ID_BPC_SNAPSHOT_LOW_LIGHT, "BPC-Snapshot-DiffThresholdLowLight"}};
  for (auto b : bpc) {
    SCOPED_TRACE(b.prefix);
    TuningBpcThresholds t;
    ASSERT_EQ(r.GetBpcThresholds(b.id, &t), PVL_OK);
    EXPECT_EQ(t.Blue, ReadKey<uint16_t>(*table, std::string(b.prefix) + "-Blue")) << b.prefix;
  }
  struct {
    TuningParamId id;
    const char* prefix;
  } cs[] = {{TUNING_ID_CHROMASUPP_PREVIEW_NORMAL, "ChromaSupp-Preview-NormalLight"},
            {TUNING_ID_CHROMASUPP_PREVIEW_LOW_LIGHT, "ChromaSupp-Preview-LowLight"},
            {TUNING_ID_CHROMASUPP_SNAPSHOT_NORMAL, "ChromaSupp-Snapshot-NormalLight"},
            {TUNING_ID_CHROMASUPP_SNAPSHOT_LOW_LIGHT, "ChromaSupp-Snapshot-LowLight"}};
  for (auto c : cs) {
    SCOPED_TRACE(c.prefix);
    TuningChromaSupp t;
    ASSERT_EQ(r.GetChromaSupp(c.id, &t), PVL_OK);
    EXPECT_EQ(t.ChromaThresh2, ReadKey<uint8_t>(*table, std::string(c.prefix) + "-ChromaThresh2")) << c.prefix;
    EXPECT_EQ(t.LumaThresh1, ReadKey<uint8_t>(*table, std::string(c.prefix) + "-LumaThresh1")) << c.prefix;
  }
}

TEST_F(TuningParamReaderTest, AdaptiveSpatialFilterRecords) {
  CTuningParamReader r = Reader();
  TuningAsf3x3Filter f3;
  ASSERT_EQ(r.GetAsf3x3Filter(TUNING_ID_ASF3X3_LOWLIGHT, &f3), PVL_OK);
  EXPECT_EQ(f3.EdgeThresh, ReadKey<uint16_t>(*table, "3X3ASF-LowLight-EdgeThresh"));
  EXPECT_EQ(f3.NoiseThresh, ReadKey<uint16_t>(*table, "3X3ASF-LowLight-NoiseThresh"));
  EXPECT_EQ(f3.EdgeFlag, ReadKey<uint8_t>(*table, "3X3ASF-LowLight-EdgeFlag"));
  EXPECT_EQ(Bits(f3.NoiseA[4]), ReadKey<uint32_t>(*table, "3X3ASF-LowLight-NoiseA22"));

  // The Laplacian tap at index 8 and the snapshot extra factor are written negative, while the
  // preview extra factor is written as unsigned 200. Each must come back as written.
  WriteKey<int8_t>(table.get(), "5X5ASF-SnapshotFilter-LapFltr", -9, 8);
  WriteKey<int8_t>(table.get(), "5X5ASF-SnapshotFilter-ExtrFactor", -2);
  WriteKey<uint8_t>(table.get(), "5X5ASF-PreviewFilter-ExtrFactor", 200);
  TuningAsf5x5Filter f5;
  ASSERT_EQ(r.GetAsf5x5Filter(TUNING_ID_ASF5X5_SNAPSHOT_FILTER, &f5), PVL_OK);
  EXPECT_EQ(f5.LapFltr[8], -9);
  EXPECT_EQ(f5.ExtrFactor, -2);
  EXPECT_EQ(f5.Filter1[6], ReadKey<int16_t>(*table, "5X5ASF-SnapshotFilter-Filter1A22"));
  EXPECT_EQ(Bits(f5.Normal2), ReadKey<uint32_t>(*table, "5X5ASF-SnapshotFilter-Normal2"));
  ASSERT_EQ(r.GetAsf5x5Filter(TUNING_ID_ASF5X5_PREVIEW_FILTER, &f5), PVL_OK);
  EXPECT_EQ(f5.ExtrFactor, 200);
  EXPECT_EQ(f5.FilterMode, ReadKey<int32_t>(*table, "5X5ASF-PreviewFilter-FilterMode"));

  WriteKey<float>(table.get(), "5X5ASF-SoftFocusDegree", 0.5f);
  WriteKey<float>(table.get(), "5X5ASF-PreviewFilter-SettingBrightSharpAmtF1", 3.0f);
  WriteKey<int8_t>(table.get(), "5X5ASF-PreviewFilter-SettingBrightNegThresh", -20);
  // Column 1 scales the first sharpening amount by the soft focus degree, 3.0 × 0.5 = 1.5; column
  // 0 leaves 3.0. The threshold and smoothing stay unchanged in both columns.
  for (int32_t column : {0, 1}) {
    BestShotRecord o = Override(BESTSHOT_COL_SOFT_FOCUS, column);
    TuningAsf5x5Setting s;
    ASSERT_EQ(Reader(&o).GetAsf5x5Setting(TUNING_ID_ASF5X5_PREVIEW_BRIGHT, &s), PVL_OK);
    EXPECT_EQ(s.SharpAmtF1, column == 1 ? 1.5f : 3.0f);
    EXPECT_EQ(s.NegThresh, -20);
    EXPECT_EQ(s.SmoothPct, ReadKey<uint8_t>(*table, "5X5ASF-PreviewFilter-SettingBrightSmoothPct"));
  }
  TuningAsf5x5Setting s;
  ASSERT_EQ(r.GetAsf5x5Setting(TUNING_ID_ASF5X5_SNAPSHOT_LOW_LIGHT, &s), PVL_OK);
  EXPECT_EQ(s.UpThreshF2, ReadKey<int8_t>(*table, "5X5ASF-SnapshotFilter-SettingLowLightUpThreshF2"));
  // A filter identifier is not a setting identifier, and setting base + 4 is past the last
  // setting, so both are bad arguments.
  EXPECT_EQ(r.GetAsf5x5Setting(TUNING_ID_ASF5X5_SNAPSHOT_FILTER, &s), PVL_E_BADARG);
  EXPECT_EQ(r.GetAsf5x5Setting(TUNING_ID_ASF5X5_PREVIEW_SETTING_BASE + 4, &s), PVL_E_BADARG);
}
