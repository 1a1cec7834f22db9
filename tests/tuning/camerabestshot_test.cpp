// Best-shot modes: the tuning override and the six client properties.
#include <gtest/gtest.h>

#include <string>

#include "ccamerabestshot.h"
#include "ccameratuningdata.h"
#include "camerapropertyids.h"
#include "hostsymbols.h"
#include "ienv.h"
#include "orbhost_test.h"
#include "cpvlptr.h"
#include "tuningdoubles.h"
#include "tuningpattern.h"

using namespace tuningtest;

namespace {

PvlValueRecord Int(int32_t v) {
  PvlValueRecord r{};
  r.type = PVL_VT_SINT32;
  r.payload.i32 = v;
  return r;
}

// A property's value together with its attribute word, the mode the store keeps beside the value.
struct Prop {
  int32_t value;
  uint32_t mode;
};

// Each test runs the real tuning-data service over the test provider, whose table is zeroed apart
// from an AEC default of 50, so Luma() reads 50 whenever no best-shot override is on and a mode's
// own luma target while one is.
class BestShotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PVL_OK, env_env_CreateInstance(ZUEUID_CLASS_ENV, env.Out()));
    OrbhostTest_RegisterClass(ZUEUID_CLASS_TUNING_DATA, &CCameraTuningData::ClassEntry);
    OrbhostTest_RegisterClass(ZUEUID_CLASS_TUNINGSERVER, &RefusingServerFactory);
    OrbhostTest_RegisterClass(kProviderClass, &ProviderFactory);
    // ProviderTable() persists from test to test, so it is rebuilt before every test.
    ProviderTable() = TuningDataTable{};
    ProviderTable().Block.AECDefault = 50;
    ASSERT_EQ(PVL_OK, env->CreateInstance(ZUEUID_CLASS_TUNING_DATA, tuning.Out()));
    // Selecting copies the provider's table into the service, so AECDefault must already be 50
    // here; later writes to ProviderTable() would not reach the service.
    ASSERT_EQ(PVL_OK, tuning->SelectTuningData(kProviderClass));
    CPvlPtr<IPvlBase> object;
    ASSERT_EQ(PVL_OK, env->CreateInstance(ZUEUID_CLASS_PROPERTY_STORE, object.Out()));
    ASSERT_EQ(PVL_OK, object->QueryInterface(ZUEUID_IFACE_PROPERTY_STORE, store.Out()));
    // The user's own settings.
    Define(ZUEUID_PROPERTY_SNAPSHOT_HAND_JITTER_REDUCTION_MODE, {0, 3});
    Define(ZUEUID_PROPERTY_ISO_MODE, {200, 2});
    Define(ZUEUID_PROPERTY_EXPOSURE_METERING_MODE, {2, 1});
    Define(ZUEUID_PROPERTY_FOCUS_MODE, {0, 1});
    Define(ZUEUID_PROPERTY_WHITE_BALANCE_MODE, {5000, 3});
    Define(ZUEUID_PROPERTY_LUMA_ADAPTATION_MODE, {0, 3});
    // The focus step's minimum is 7, so a mode that moves focus to infinity shows as 7 rather than
    // as the default minimum of 0.
    Define(ZUEUID_PROPERTY_FOCUS_STEP, {40, 0}, 7);
  }
  void TearDown() override {
    tuning.Reset();
    OrbhostTest_UnregisterAllClasses();
  }
  // Value and default are the same record; the minimum defaults to 0, the maximum is 100000 and
  // the step 1. ADD_REPLACE lets the focus step be defined again between cases.
  void Define(uint32_t id, Prop p, int32_t minimum = 0) {
    PvlValueRecord v = Int(p.value), lo = Int(minimum), hi = Int(100000), step = Int(1);
    CPvlPropertyDesc d(id, "p", "d", &v, &lo, &hi, &v, &step, p.mode, 0, PVL_DESC_COPY_DEEP);
    ASSERT_EQ(PVL_OK, store->AddProperty(&d, 0, PVL_PROPERTY_ADD_REPLACE));
  }
  // The descriptor's zero records only give the store slots to read into; the result takes the
  // 32-bit payload as the value and the attribute as the mode.
  Prop Get(uint32_t id) {
    PvlValueRecord z = Int(0);
    CPvlPropertyDesc d(id, "", "", &z, &z, &z, &z, &z, 0, 0, PVL_DESC_COPY_DEEP);
    EXPECT_EQ(PVL_OK, store->GetProperties(&d, 1, nullptr));
    return Prop{d.GetValue()->payload.i32, d.GetAttribute()};
  }
  // This parameter follows the best-shot luma target in these tests: 50 with no override, and 40,
  // 50 or 60 according to the mode.
  int32_t Luma() {
    int32_t v = 0;
    EXPECT_EQ(PVL_OK, tuning->GetIntParam(0x00300002, &v));
    return v;
  }
  // Focus mode and focus step are not checked; the table-driven test redefines the step itself.
  void ExpectUserSettings() {
    EXPECT_EQ(Get(ZUEUID_PROPERTY_SNAPSHOT_HAND_JITTER_REDUCTION_MODE).mode, 3u);
    EXPECT_EQ(Get(ZUEUID_PROPERTY_ISO_MODE).value, 200);
    EXPECT_EQ(Get(ZUEUID_PROPERTY_ISO_MODE).mode, 2u);
    EXPECT_EQ(Get(ZUEUID_PROPERTY_EXPOSURE_METERING_MODE).value, 2);
    EXPECT_EQ(Get(ZUEUID_PROPERTY_EXPOSURE_METERING_MODE).mode, 1u);
    EXPECT_EQ(Get(ZUEUID_PROPERTY_WHITE_BALANCE_MODE).value, 5000);
    EXPECT_EQ(Get(ZUEUID_PROPERTY_WHITE_BALANCE_MODE).mode, 3u);
    EXPECT_EQ(Get(ZUEUID_PROPERTY_LUMA_ADAPTATION_MODE).mode, 3u);
  }

  CPvlPtr<IEnv> env;
  CPvlPtr<ITuningData> tuning;
  CPvlPtr<IPropertyStore> store;
  // Keeps the saved user values between Apply and Restore, so one object serves a whole test.
  CCameraBestShot bestShot;
};

}  // namespace

TEST_F(BestShotTest, ModesOutsideTheTableChangeNothing) {
  // A zero, a value above the table and a negative: each is refused without touching the store or
  // the tuning override.
  for (int32_t mode : {0, 12, -3}) {
    EXPECT_EQ(PVL_E_BADARG, bestShot.Apply(mode, store.Get())) << mode;
    EXPECT_EQ(Luma(), 50);
    EXPECT_FALSE(bestShot.IsApplied());
  }
  EXPECT_EQ(PVL_OK, bestShot.Restore(store.Get()));  // nothing applied: nothing to do
  ExpectUserSettings();
}

TEST_F(BestShotTest, SportsSetsIso400AndTheTuningOverride) {
  // Capture covers Apply alone, so the logged mode name must come from Apply itself.
  OrbhostTest_MessageCaptureBegin();
  ASSERT_EQ(PVL_OK, bestShot.Apply(CAMERA_BESTSHOT_SPORTS, store.Get()));
  auto messages = OrbhostTest_MessageCaptureEnd();
  bool named = false;
  // Any captured line that contains the text counts.
  for (auto& m : messages) named |= m.text.find("Bestshot - Mode CAMERA_BESTSHOT_SPORTS") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_EQ(Get(ZUEUID_PROPERTY_ISO_MODE).value, 400);
  EXPECT_EQ(Get(ZUEUID_PROPERTY_ISO_MODE).mode, 2u);
  EXPECT_EQ(Get(ZUEUID_PROPERTY_SNAPSHOT_HAND_JITTER_REDUCTION_MODE).mode, 0u);
  EXPECT_EQ(Get(ZUEUID_PROPERTY_EXPOSURE_METERING_MODE).value, 1);
  EXPECT_EQ(Get(ZUEUID_PROPERTY_EXPOSURE_METERING_MODE).mode, 3u);
  EXPECT_EQ(Get(ZUEUID_PROPERTY_WHITE_BALANCE_MODE).mode, 4u);
  // Focus to infinity: the focus step goes to its minimum.
  EXPECT_EQ(Get(ZUEUID_PROPERTY_FOCUS_STEP).value, 7);
  // Mode word 2 on the step, with the value at the minimum that SetUp gave it.
  EXPECT_EQ(Get(ZUEUID_PROPERTY_FOCUS_STEP).mode, 2u);
}

TEST_F(BestShotTest, AntishakeKeepsTheUsersIso) {
  ASSERT_EQ(PVL_OK, bestShot.Apply(CAMERA_BESTSHOT_ANTISHAKE, store.Get()));
  EXPECT_EQ(Get(ZUEUID_PROPERTY_SNAPSHOT_HAND_JITTER_REDUCTION_MODE).mode, 1u);
  EXPECT_EQ(Get(ZUEUID_PROPERTY_ISO_MODE).value, 200);
  EXPECT_EQ(Get(ZUEUID_PROPERTY_ISO_MODE).mode, 2u);
  EXPECT_EQ(Get(ZUEUID_PROPERTY_FOCUS_MODE).value, 1);
}

TEST_F(BestShotTest, RestoreBringsBackTheValuesFromBeforeTheFirstMode) {
  // Sunset is the first mode applied, so the user's values are saved here; portrait, applied on
  // top, must not replace that save, or Restore would bring back sunset's values.
  ASSERT_EQ(PVL_OK, bestShot.Apply(CAMERA_BESTSHOT_SUNSET, store.Get()));
  // Luma targets: sunset 40, portrait 50, snow 60, against the base of 50.
  EXPECT_EQ(Luma(), 40);
  EXPECT_EQ(Get(ZUEUID_PROPERTY_WHITE_BALANCE_MODE).value, 2800);
  EXPECT_EQ(Get(ZUEUID_PROPERTY_LUMA_ADAPTATION_MODE).mode, 0u);
  ASSERT_EQ(PVL_OK, bestShot.Apply(CAMERA_BESTSHOT_PORTRAIT, store.Get()));
  EXPECT_EQ(Luma(), 50);
  EXPECT_EQ(Get(ZUEUID_PROPERTY_WHITE_BALANCE_MODE).mode, 6u);
  ASSERT_EQ(PVL_OK, bestShot.Restore(store.Get()));
  EXPECT_FALSE(bestShot.IsApplied());
  ExpectUserSettings();
  // After Restore nothing is applied, so this Apply saves the user's values afresh before snow's
  // 60 goes in.
  ASSERT_EQ(PVL_OK, bestShot.Apply(CAMERA_BESTSHOT_SNOW, store.Get()));
  EXPECT_EQ(Luma(), 60);
  ASSERT_EQ(PVL_OK, bestShot.Restore(store.Get()));
  // Restore also turns the override off, so luma returns to the base 50.
  EXPECT_EQ(Luma(), 50);
}

TEST_F(BestShotTest, AFailedSaveLeavesNoSceneTuningBehind) {
  // A store that lacks one of the six properties cannot save the user's values.
  CPvlPtr<IPvlBase> object;
  // The fresh store has none of the six properties defined.
  ASSERT_EQ(PVL_OK, env->CreateInstance(ZUEUID_CLASS_PROPERTY_STORE, object.Out()));
  CPvlPtr<IPropertyStore> partial;
  ASSERT_EQ(PVL_OK, object->QueryInterface(ZUEUID_IFACE_PROPERTY_STORE, partial.Out()));
  // The save fails, and the Luma() check shows that snow's override was never set.
  EXPECT_NE(PVL_OK, bestShot.Apply(CAMERA_BESTSHOT_SNOW, partial.Get()));
  EXPECT_FALSE(bestShot.IsApplied());
  EXPECT_EQ(Luma(), 50);
  // The next Apply saves again.
  ASSERT_EQ(PVL_OK, bestShot.Apply(CAMERA_BESTSHOT_SNOW, store.Get()));
  EXPECT_EQ(Luma(), 60);
}

TEST_F(BestShotTest, WithoutTheTuningServiceNothingChanges) {
  // The fixture's reference is dropped, and the tuning-data class is then registered with the
  // refusing factory, so Apply can't obtain the service.
  tuning.Reset();
  OrbhostTest_RegisterClass(ZUEUID_CLASS_TUNING_DATA, &RefusingServerFactory);  // refuses any class
  // Apply fails, and ExpectUserSettings shows the store untouched.
  EXPECT_NE(PVL_OK, bestShot.Apply(CAMERA_BESTSHOT_NIGHT, store.Get()));
  ExpectUserSettings();
}

// Each mode's six properties, and the focus step that the infinity modes move.
TEST_F(BestShotTest, EveryModeSetsItsProperties) {
  // One row per mode: the six properties Apply must leave, whether the focus step goes to its
  // minimum, and the luma the override yields.
  struct Case {
    int32_t mode;
    Prop hjr, iso, metering, focus, whiteBalance, luma;
    bool infinity;
    int32_t lumaTarget;
  } cases[] = {
      {CAMERA_BESTSHOT_LANDSCAPE, {0, 0}, {200, 3}, {0, 3}, {0, 1}, {5000, 4}, {0, 3}, true, 50},
      {CAMERA_BESTSHOT_SNOW, {0, 0}, {200, 3}, {0, 3}, {1, 1}, {5000, 4}, {0, 3}, false, 60},
      {CAMERA_BESTSHOT_BEACH, {0, 0}, {200, 3}, {0, 3}, {1, 1}, {5000, 4}, {0, 3}, false, 60},
      {CAMERA_BESTSHOT_SUNSET, {0, 1}, {200, 2}, {0, 3}, {0, 1}, {2800, 2}, {0, 0}, true, 40},
      {CAMERA_BESTSHOT_NIGHT, {0, 1}, {200, 2}, {1, 3}, {1, 1}, {5000, 5}, {0, 3}, false, 50},
      {CAMERA_BESTSHOT_PORTRAIT, {0, 0}, {200, 3}, {1, 3}, {1, 1}, {5000, 6}, {0, 3}, false, 50},
      {CAMERA_BESTSHOT_BACKLIGHT, {0, 0}, {200, 3}, {1, 3}, {1, 1}, {5000, 3}, {0, 0}, false, 50},
      {CAMERA_BESTSHOT_SPORTS, {0, 0}, {400, 2}, {1, 3}, {0, 1}, {5000, 4}, {0, 3}, true, 50},
      {CAMERA_BESTSHOT_ANTISHAKE, {0, 1}, {200, 2}, {1, 3}, {1, 1}, {5000, 3}, {0, 3}, false, 50},
      {CAMERA_BESTSHOT_FLOWERS, {0, 0}, {200, 3}, {1, 3}, {0, 1}, {5000, 3}, {0, 0}, false, 50},
      {CAMERA_BESTSHOT_CANDLELIGHT, {0, 1}, {200, 2}, {1, 3}, {1, 1}, {2800, 2}, {0, 0}, false, 40},
  };
  // The id is printed in hex so that a failing property can be told apart from the others.
  auto expect = [this](uint32_t id, Prop p, int32_t mode) {
    Prop got = Get(id);
    EXPECT_EQ(got.value, p.value) << "mode " << mode << " property " << std::hex << id;
    EXPECT_EQ(got.mode, p.mode) << "mode " << mode << " property " << std::hex << id;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "best-shot mode " << c.mode);
    // Redefined at 40 every round, so whatever an earlier mode left on the step, each case starts
    // from 40 and an infinity move to 7 shows.
    Define(ZUEUID_PROPERTY_FOCUS_STEP, {40, 0}, 7);
    ASSERT_EQ(PVL_OK, bestShot.Apply(c.mode, store.Get())) << c.mode;
    expect(ZUEUID_PROPERTY_SNAPSHOT_HAND_JITTER_REDUCTION_MODE, c.hjr, c.mode);
    expect(ZUEUID_PROPERTY_ISO_MODE, c.iso, c.mode);
    expect(ZUEUID_PROPERTY_EXPOSURE_METERING_MODE, c.metering, c.mode);
    expect(ZUEUID_PROPERTY_FOCUS_MODE, c.focus, c.mode);
    expect(ZUEUID_PROPERTY_WHITE_BALANCE_MODE, c.whiteBalance, c.mode);
    expect(ZUEUID_PROPERTY_LUMA_ADAPTATION_MODE, c.luma, c.mode);
    // Infinity modes move the step to its minimum 7 with mode word 2; the other modes leave 40.
    if (c.infinity)
      expect(ZUEUID_PROPERTY_FOCUS_STEP, Prop{7, 2}, c.mode);
    else
      EXPECT_EQ(Get(ZUEUID_PROPERTY_FOCUS_STEP).value, 40) << c.mode;
    EXPECT_EQ(Luma(), c.lumaTarget) << c.mode;
    // Restore after every case, so each mode's Apply saves the SetUp values afresh and the next
    // case starts from them.
    ASSERT_EQ(PVL_OK, bestShot.Restore(store.Get())) << c.mode;
    ExpectUserSettings();
    EXPECT_EQ(Luma(), 50);
  }
}
