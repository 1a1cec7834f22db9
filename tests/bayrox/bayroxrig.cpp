/*
 * Builds the tuning and settings fixture the Bayrox plug-ins start from. SetUp registers the
 * tuning classes, fills the provider table with an exposure ladder, and creates the environment,
 * tuning data, property store, sensor proxy and user-data aggregate, in that order. TearDown
 * releases the plug-ins before the aggregate, then the rest.
 */
#include "bayroxrig.h"

#include <algorithm>
#include <cmath>

namespace bayroxtest {

void BayroxTest::SetUp() {
  OrbhostTest_RegisterClass(ZUEUID_CLASS_TUNING_DATA, &CCameraTuningData::ClassEntry);
  OrbhostTest_RegisterClass(ZUEUID_CLASS_TUNINGSERVER, &tuningtest::ServerFactory);
  OrbhostTest_RegisterClass(tuningtest::kProviderClass, &tuningtest::ProviderFactory);
  tuningtest::ProviderTable() = TuningDataTable{};
  // An exposure table of 8 steps per EV: 1 line up to the preview's 990, then
  // the gain up to 16x.
  TuningParameterBlock& block = tuningtest::ProviderTable().Block;
  uint16_t n = 0;
  // Each entry is 2^(1/8) times the last. The loop stops when the table is full or past 990 lines
  // at 16x gain.
  for (double e = 1; n < TUNING_EXPOSURE_TABLE_ENTRIES && e <= 990 * 16.0; e *= std::pow(2.0, 1.0 / 8), ++n) {
    const uint32_t lines = uint32_t(std::min<double>(std::lround(e), 990));
    // Gain is coded in 32nds, so 32 is 1x. For example, at e=1024, lines clamp to 990 and the gain
    // is lround(32*1024/990), which is 33.
    block.AECExposureTable[n] = {uint16_t(std::lround(32 * e / lines)), {}, lines};
  }
  // n counts only the entries the loop filled.
  block.AECTableValidEntries = n;
  tuningtest::ServerGroups().clear();
  ASSERT_EQ(PVL_OK, env_env_CreateInstance(ZUEUID_CLASS_ENV, env.Out()));
  ASSERT_EQ(PVL_OK, env->CreateInstance(ZUEUID_CLASS_TUNING_DATA, tuning.Out()));
  ASSERT_EQ(PVL_OK, tuning->SelectTuningData(tuningtest::kProviderClass));
  CPvlPtr<IPvlBase> object;
  ASSERT_EQ(PVL_OK, env->CreateInstance(ZUEUID_CLASS_PROPERTY_STORE, object.Out()));
  ASSERT_EQ(PVL_OK, object->QueryInterface(ZUEUID_IFACE_PROPERTY_STORE, store.Out()));
  // The focus step the AF view writes back after a lens move.
  PvlValueRecord step{};
  step.type = PVL_VT_SINT32;
  CPvlPropertyDesc d(ZUEUID_PROPERTY_FOCUS_STEP, "p", "d", &step, &step, &step, &step, &step, 0, 0, PVL_DESC_COPY_DEEP);
  ASSERT_EQ(PVL_OK, store->AddProperty(&d, 0, PVL_PROPERTY_ADD_REPLACE));
  formats.enabled = {tuningtest::Format(640, 480, 33333, 0)};
  // This sensor's preview: 994 lines a frame.
  sensor.gainInfo.Words[4] = 994;
  ud.SetSources(store.Get(), &formats);
  ASSERT_EQ(PVL_OK, sip.SetSensorService(&sensor));
  ASSERT_EQ(PVL_OK, CUserDataAggregate::New(env, &ud, &es, &sip, &aggregate));
}

void BayroxTest::TearDown() {
  for (IELFS* p : plugins) {
    // Release should return 0, so the plug-in's last reference goes here.
    EXPECT_EQ(0, p->Release());
  }
  plugins.clear();
  if (aggregate) {
    EXPECT_EQ(0, aggregate->Release());
  }
  tuning.Reset();
  store.Reset();
  env.Reset();
  OrbhostTest_UnregisterAllClasses();
}

}  // namespace bayroxtest
