// Tuning access: the wrapper's codes for every way the source or the getter
// fails, and the light-range rule at its edges.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "blocktuningdouble.h"
#include "cvfetuning.h"
#include "vfeconfigfixture.h"

namespace vfeconfigtest {
namespace {

// A tuning-parameter face whose trigger getter answers a set code; only the
// trigger and channel-gain getters are reached.
class TuningParamsDouble final : public ITuningParams {
 public:
  // This is the code GetTrigger returns, and trigger is copied out only when it is PVL_OK.
  PvlResult answer = PVL_OK;
  // When set, GetTrigger throws a std::runtime_error, which GetValue must turn into PVL_E_FAIL.
  bool throwOther = false;
  // The fields are gain start, gain end, lux start and lux end, and the Read case checks the 300.
  TuningTrigger trigger{1.0f, 4.0f, 100, 300};
  // AddRef raises this count and Release lowers it, so the source's AddRef must be matched by
  // exactly one Release on each GetValue path for it to return to 0.
  int refs = 0;
  int32_t AddRef() override { return ++refs; }
  int32_t Release() override { return --refs; }
  // The double offers no other face: it nulls out and refuses every id.
  PvlResult QueryInterface(ZUEUID, void** out) override {
    if (out) *out = nullptr;
    return PVL_E_NOTSUPPORTED;
  }
// The macro stamps out overrides that answer PVL_E_UNSUPPORTED for getters these tests never
// reach.
#define NO_GETTER(Name, Type) \
  PvlResult Name(TuningParamId, Type*) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetTrigger(TuningParamId, TuningTrigger* out) override {
    // The throw comes before out is written, so a throwing call leaves the caller's trigger
    // untouched.
    if (throwOther) throw std::runtime_error("not a camera failure");
    if (answer == PVL_OK) *out = trigger;
    return answer;
  }
  PvlResult GetVersion(uint32_t*) override { return PVL_E_UNSUPPORTED; }
  PvlResult SelectTuningData(ZUEUID) override { return PVL_E_UNSUPPORTED; }
  NO_GETTER(GetIntParam, int32_t)
  NO_GETTER(GetWordParam, uint32_t)
  NO_GETTER(GetBoolParam, uint8_t)
  PvlResult CalibrateWhiteBalance(float, float, float, float) override { return PVL_E_UNSUPPORTED; }
  NO_GETTER(GetModuleEnable, uint32_t)
  NO_GETTER(GetColorCorrMatrix, TuningColorCorrMatrix)
  NO_GETTER(GetColorConvMatrix, TuningColorConvMatrix)
  NO_GETTER(GetMwbGains, TuningMwbGains)
  NO_GETTER(GetChannelGains, TuningChannelGains)
  NO_GETTER(GetAwbStatConfig, TuningAwbStatConfig)
  NO_GETTER(GetAfWindow, TuningAfWindow)
  NO_GETTER(GetAfHpf, TuningAfHpf)
  NO_GETTER(GetGammaTable, TuningGammaTable)
  NO_GETTER(GetBlackLevelOffsets, TuningBlackLevelOffsets)
  NO_GETTER(GetBlackLevel4Channel, TuningBlackLevel4Channel)
  NO_GETTER(GetRolloffTable, TuningRolloffTable)
  NO_GETTER(GetRolloffMesh, TuningRolloffMesh)
  NO_GETTER(GetAsf3x3Filter, TuningAsf3x3Filter)
  NO_GETTER(GetAsf5x5Filter, TuningAsf5x5Filter)
  NO_GETTER(GetAsf5x5Setting, TuningAsf5x5Setting)
  NO_GETTER(GetAbfFilterData, TuningAbfFilterData)
  NO_GETTER(GetBpcThresholds, TuningBpcThresholds)
  NO_GETTER(GetChromaSupp, TuningChromaSupp)
#undef NO_GETTER
};

// Source is a plain function, so each case's settings reach it only through these globals, which
// every case overwrites before its call.
TuningParamsDouble g_params;
PvlResult g_sourceAnswer = PVL_OK;
bool g_sourceGivesNull = false;

// Source always nulls out first. On a set failure it returns that code with no face, in null-face
// mode it returns PVL_OK with no face, and otherwise it hands out g_params with one added
// reference.
PvlResult Source(ITuningParams** out) {
  *out = nullptr;
  if (g_sourceAnswer != PVL_OK) return g_sourceAnswer;
  if (!g_sourceGivesNull) {
    g_params.AddRef();
    *out = &g_params;
  }
  return PVL_OK;
}

struct AccessCase {
  const char* name;
  PvlResult source;
  bool sourceGivesNull;
  PvlResult getter;
  bool throwOther;
  PvlResult expected;
};
class VfeTuningAccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(VfeTuningAccessTest, TurnsEveryFailureIntoACode) {
  const AccessCase& c = GetParam();
  g_sourceAnswer = c.source;
  g_sourceGivesNull = c.sourceGivesNull;
  g_params.answer = c.getter;
  g_params.throwOther = c.throwOther;
  // r starts at 99 so a path that never sets the result code shows up as a mismatch.
  PvlResult r = 99;
  TuningTrigger t = CVfeTuning::GetValue(TUNING_ID_BLACKLEVEL_PREVIEW_LOW_LIGHT_TRIGGER, &r, Source);
  EXPECT_EQ(c.expected, r);
  if (r == PVL_OK) {
    EXPECT_EQ(300, t.LuxIndexEnd);
  }
  EXPECT_EQ(0, g_params.refs) << "the face is released on every path";
}

// The cases cover a good read, a failing source, a face-less success, a getter error passed
// through, and a foreign exception mapped to PVL_E_FAIL.
INSTANTIATE_TEST_SUITE_P(
    Paths, VfeTuningAccessTest,
    ::testing::Values(AccessCase{"Read", PVL_OK, false, PVL_OK, false, PVL_OK},
                      AccessCase{"NoService", PVL_E_NOTREADY, false, PVL_OK, false, PVL_E_NOTREADY},
                      // A source that succeeds without a face has nothing to read.
                      AccessCase{"NullFace", PVL_OK, true, PVL_OK, false, PVL_E_NOTREADY},
                      AccessCase{"UnknownIdentifier", PVL_OK, false, PVL_E_BADARG, false, PVL_E_BADARG},
                      AccessCase{"OtherException", PVL_OK, false, PVL_OK, true, PVL_E_FAIL}),
    CaseName<AccessCase>);

struct RatioCase {
  const char* name;
  // Selector 0 rates the lux index against the lux bounds, selector 1 rates the exposure gain
  // against the gain bounds, and any other value is refused.
  uint32_t selector;
  uint32_t lux;
  double gain;
  TuningTrigger trigger;
  PvlResult result;
  float ratio;
};
using VfeTriggerTest = VfeBlockTableTest<RatioCase>;

TEST_P(VfeTriggerTest, PicksOrBlends) {
  const RatioCase& c = GetParam();
  // The case's lux value goes into aecIndex, which is what selector 0 reads.
  settings_.aecIndex = c.lux;
  settings_.exposureGain = CFixedPoint(c.gain);
  // ratio starts at -1 and is checked only on PVL_OK, so failing cases expect nothing of it.
  float ratio = -1.0f;
  ASSERT_EQ(c.result, VfeTriggerRatio(&settings_, c.selector, c.trigger, &ratio));
  if (c.result == PVL_OK) {
    EXPECT_FLOAT_EQ(c.ratio, ratio);
  }
}

// kRange covers gain 1..4 and lux 100..300. For example, lux 299 gives (299 - 100) / 200 =
// 199/200, and gain 2.5 gives (2.5 - 1) / 3 = 0.5.
constexpr TuningTrigger kRange{1.0f, 4.0f, 100, 300};
// With equal bounds there is no span to blend over: lux 250, above the point 200, takes B
// outright.
constexpr TuningTrigger kPoint{1.0f, 1.0f, 200, 200};

INSTANTIATE_TEST_SUITE_P(
    Edges, VfeTriggerTest,
    ::testing::Values(RatioCase{"LuxAtStartTakesA", 0, 100, 1.0, kRange, PVL_OK, 0.0f},
                      RatioCase{"LuxAtEndTakesB", 0, 300, 1.0, kRange, PVL_OK, 1.0f},
                      RatioCase{"LuxOneBelowEndBlends", 0, 299, 1.0, kRange, PVL_OK, 199.0f / 200.0f},
                      RatioCase{"LuxAboveAPointTakesB", 0, 250, 1.0, kPoint, PVL_OK, 1.0f},
                      RatioCase{"GainAtStartTakesA", 1, 0, 1.0, kRange, PVL_OK, 0.0f},
                      RatioCase{"GainMidBlends", 1, 0, 2.5, kRange, PVL_OK, 0.5f},
                      RatioCase{"GainAboveEndTakesB", 1, 0, 8.0, kRange, PVL_OK, 1.0f},
                      RatioCase{"UnknownSelector", 2, 0, 1.0, kRange, PVL_E_NOTREPRESENTABLE, 0.0f}),
    CaseName<RatioCase>);

// Tuned bounds at the ends of their types: the ratio is worked out without an
// integer difference of the bounds (which overflows) and without bounds that
// round together. Reversed bounds take A up to the start and B above it.
constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
constexpr float kHuge = 3.4028235e38f, kInf = __builtin_inff(), kNan = __builtin_nanf("");
// The signed index is stored by its bit pattern, so Lux(kMin) is 2147483648.
// LuxAtIntMinStartTakesA holds only if the ratio code reads it back as signed.
uint32_t Lux(int32_t index) { return static_cast<uint32_t>(index); }

INSTANTIATE_TEST_SUITE_P(
    ExtremeBounds, VfeTriggerTest,
    ::testing::Values(
        RatioCase{"LuxAtIntMinStartTakesA", 0, Lux(kMin), 1.0, {1.0f, 4.0f, kMin, 100}, PVL_OK, 0.0f},
        RatioCase{"LuxAboveIntMinStartBlends",
                  0,
                  0,
                  1.0,
                  {1.0f, 4.0f, kMin, 100},
                  PVL_OK,
                  float(2147483648.0 / 2147483748.0)},
        RatioCase{"LuxBetweenIntMinAndIntMaxBlendsHalfway",
                  0,
                  0,
                  1.0,
                  {1.0f, 4.0f, kMin, kMax},
                  PVL_OK,
                  float(2147483648.0 / 4294967295.0)},
        RatioCase{"LuxBelowIntMaxEndBlends", 0, 0, 1.0, {1.0f, 4.0f, -100, kMax}, PVL_OK, float(100.0 / 2147483747.0)},
        RatioCase{"LuxAtIntMaxEndTakesB", 0, Lux(kMax), 1.0, {1.0f, 4.0f, kMin, kMax}, PVL_OK, 1.0f},
        RatioCase{"LuxOneBelowIntMaxEndBlends", 0, Lux(kMax - 1), 1.0, {1.0f, 4.0f, kMax - 2, kMax}, PVL_OK, 0.5f},
        RatioCase{"LuxOnEqualBoundsAtIntMinTakesB", 0, 0, 1.0, {1.0f, 4.0f, kMin, kMin}, PVL_OK, 1.0f},
        RatioCase{"LuxOnEqualBoundsAtIntMaxTakesA", 0, 0, 1.0, {1.0f, 4.0f, kMax, kMax}, PVL_OK, 0.0f},
        RatioCase{"LuxUnderReversedBoundsTakesA", 0, 0, 1.0, {1.0f, 4.0f, kMax, kMin}, PVL_OK, 0.0f},
        RatioCase{"LuxAboveReversedBoundsTakesB", 0, 400, 1.0, {1.0f, 4.0f, 300, 100}, PVL_OK, 1.0f},
        RatioCase{"GainBetweenTheLargestFloatsBlendsHalfway", 1, 0, 1.0, {-kHuge, kHuge, 0, 0}, PVL_OK, 0.5f},
        RatioCase{"GainAboveALargeStartBlends", 1, 0, 2.0, {-kHuge, 4.0f, 0, 0}, PVL_OK, 1.0f},
        RatioCase{"GainUnderReversedBoundsTakesA", 1, 0, 2.0, {4.0f, 1.0f, 0, 0}, PVL_OK, 0.0f},
        RatioCase{"GainBetweenInfiniteBoundsCannotBlend", 1, 0, 2.0, {-kInf, kInf, 0, 0}, PVL_E_BADARG, 0.0f},
        RatioCase{"GainOverANanStartCannotBlend", 1, 0, 2.0, {kNan, 4.0f, 0, 0}, PVL_E_BADARG, 0.0f},
        RatioCase{"GainOnNanBoundsTakesB", 1, 0, 2.0, {kNan, kNan, 0, 0}, PVL_OK, 1.0f}),
    CaseName<RatioCase>);

}  // namespace
}  // namespace vfeconfigtest

// A tuning scope: on its thread the helpers and the block reads take the
// service it was given, the environment's again once it closes (nested scopes
// restore the outer one); a scope without both faces changes nothing, and
// another thread keeps reaching the environment's service.
TEST(TuningDataScopeTest, HelpersReadTheScopesServiceOnItsThreadOnly) {
  using vfeconfigtest::BlockTuningDouble;
  // The three doubles carry different word values (1, 2 and 3), so each read shows which service
  // answered. Only inner leaves enables and triggers unset.
  BlockTuningDouble environment, scoped, inner;
  constexpr TuningParamId kWord = TUNING_ID_AF_POSITION_BOUNDARY, kEnable = TUNING_ID_COLORCORR_CONTROL,
                          kTrigger = TUNING_ID_BLACKLEVEL_PREVIEW_LOW_LIGHT_TRIGGER;
  environment.words[kWord] = 1;
  environment.enables[kEnable] = 1;
  environment.triggers[kTrigger] = TuningTrigger{1.0f, 2.0f, 10, 20};
  scoped.words[kWord] = 2;
  scoped.enables[kEnable] = 0;
  scoped.triggers[kTrigger] = TuningTrigger{1.0f, 2.0f, 30, 40};
  inner.words[kWord] = 3;
  // Install makes environment the environment-wide service that reads fall back to. It is undone
  // by Uninstall at the end.
  environment.Install();
  // The lambda fetches a double's tuning-parameter face, or null if the query is refused.
  auto paramsOf = [](BlockTuningDouble& d) {
    void* p = nullptr;
    d.QueryInterface(ZUEUID_IFACE_TUNING_PARAMS, &p);
    return static_cast<ITuningParams*>(p);
  };
  // A failed read gives 0, which none of the three doubles stores, so failure cannot pass for a
  // service's value.
  auto word = [] {
    uint32_t w = 0;
    return TuningData_GetWordParam(kWord, &w) == PVL_OK ? w : 0u;
  };
  // GetValue without a source reads through the current service. A failure gives -1, unlike either
  // stored end of 20 or 40.
  auto triggerEnd = [] {
    PvlResult r = 99;
    const TuningTrigger t = CVfeTuning::GetValue(kTrigger, &r);
    return r == PVL_OK ? t.LuxIndexEnd : -1;
  };
  EXPECT_EQ(word(), 1u);
  {
    // The scope is given both faces of scoped, so its word 2, enable 0 and lux end 40 replace
    // environment's for this thread.
    TuningDataScope scope(&scoped, paramsOf(scoped));
    EXPECT_EQ(word(), 2u);
    EXPECT_EQ(TuningData_MustGetModuleEnable(kEnable), 0u);
    EXPECT_EQ(triggerEnd(), 40);
    CPvlPtr<ITuningData> service;
    // GetService must yield the scoped double itself, not the environment's service.
    ASSERT_EQ(PVL_OK, TuningData_GetService(&service));
    EXPECT_EQ(service.Get(), static_cast<ITuningData*>(&scoped));
    {
      TuningDataScope nested(&inner, paramsOf(inner));
      EXPECT_EQ(word(), 3u);
      // A scope lacking the params face changes nothing, so reads stay with inner even though
      // environment was offered.
      TuningDataScope incomplete(&environment, nullptr);
      EXPECT_EQ(word(), 3u);
    }
    // Leaving the block destroys incomplete and then nested, which restores the outer scope and
    // its value 2.
    EXPECT_EQ(word(), 2u);
    uint32_t elsewhere = 0;
    // A fresh thread sees environment's value 1 while this thread's scope is still open.
    std::thread([&] { elsewhere = word(); }).join();
    EXPECT_EQ(elsewhere, 1u);
  }
  EXPECT_EQ(word(), 1u);
  EXPECT_EQ(TuningData_MustGetModuleEnable(kEnable), 1u);
  EXPECT_EQ(triggerEnd(), 20);
  environment.Uninstall();
}
