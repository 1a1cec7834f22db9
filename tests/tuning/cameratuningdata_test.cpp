// The tuning-data service through the host: creation, provider selection,
// queries, white-balance calibration, best-shot override and the key table
// offered to the tuning server.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "ccameratuningdata.h"
#include "cpvlptr.h"
#include "hostsymbols.h"
#include "ienv.h"
#include "orbhost_test.h"
#include "pvllog.h"
#include "tuningdoubles.h"
#include "tuningpattern.h"

using namespace tuningtest;

namespace {

// Three provider class ids share one factory. The main table is patterned with version 0x0202 and
// the other is zeroed with version 0x0303, so GetVersion tells which provider's table the service
// holds.
class TuningDataServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PVL_OK, env_env_CreateInstance(ZUEUID_CLASS_ENV, env.Out()));
    OrbhostTest_RegisterClass(ZUEUID_CLASS_TUNING_DATA, &CCameraTuningData::ClassEntry);
    OrbhostTest_RegisterClass(kProviderClass, &ProviderFactory);
    OrbhostTest_RegisterClass(kOtherProviderClass, &ProviderFactory);
    OrbhostTest_RegisterClass(kNullTableProviderClass, &ProviderFactory);
    // The server factory must be registered before Create, because the key group is offered when
    // the service is created; KeysOfferedToTheTuningServer switches it on before Create.
    UseServer(false);
    auto pattern = MakePatternedTable();
    ProviderTable() = *pattern;
    ProviderTable().Block.MiscVarnixVersion = 0x0202;
    OtherProviderTable() = TuningDataTable{};
    OtherProviderTable().Block.MiscVarnixVersion = 0x0303;
    // ServerGroups() persists from test to test, so groups left by an earlier test are cleared.
    ServerGroups().clear();
  }
  // The service goes first, then the environment and the classes; LiveProviders and LiveServers
  // then show that no provider or server outlived it.
  void TearDown() override {
    service.Reset();
    env.Reset();
    OrbhostTest_UnregisterAllClasses();
    EXPECT_EQ(LiveProviders(), 0);
    EXPECT_EQ(LiveServers(), 0);
  }
  void UseServer(bool on) {
    OrbhostTest_RegisterClass(ZUEUID_CLASS_TUNINGSERVER, on ? &ServerFactory : &RefusingServerFactory);
  }
  void Create() { ASSERT_EQ(PVL_OK, env->CreateInstance(ZUEUID_CLASS_TUNING_DATA, service.Out())); }
  // The ITuningParams face of the same service object.
  CPvlPtr<ITuningParams> Params() {
    CPvlPtr<ITuningParams> p;
    EXPECT_EQ(PVL_OK, service->QueryInterface(ZUEUID_IFACE_TUNING_PARAMS, p.Out()));
    return p;
  }
  // The ZUEUID_IFACE_OBJECT face is cast down through IPvlBase and CPvlObject to the class, and
  // the reference the query added is dropped at once, so the pointer is valid only while `service`
  // holds the object.
  CCameraTuningData* Object() {
    void* o = nullptr;
    EXPECT_EQ(PVL_OK, service->QueryInterface(ZUEUID_IFACE_OBJECT, &o));
    auto* self = static_cast<CCameraTuningData*>(static_cast<CPvlObject*>(static_cast<IPvlBase*>(o)));
    self->Release();
    return self;
  }

  CPvlPtr<IEnv> env;
  CPvlPtr<ITuningData> service;
};

}  // namespace

TEST_F(TuningDataServiceTest, OneServicePerEnvironment) {
  Create();
  CPvlPtr<ITuningData> second;
  ASSERT_EQ(PVL_OK, env->CreateInstance(ZUEUID_CLASS_TUNING_DATA, second.Out()));
  // One service per environment: the second creation hands back the same object.
  EXPECT_EQ(second.Get(), service.Get());
  void* other = nullptr;
  // ClassEntry, asked for an id it doesn't make, refuses and leaves the out-pointer null.
  EXPECT_EQ(PVL_E_UNSUPPORTED, CCameraTuningData::ClassEntry(env, 0x01063091, nullptr, &other));
  EXPECT_EQ(other, nullptr);

  // Faces: every one reaches the same object; an unknown interface gives 20.
  CPvlPtr<IBestShotTuning> bestShot;
  // The best-shot face and the tuning-data face lead back to the same object.
  ASSERT_EQ(PVL_OK, service->QueryInterface(ZUEUID_IFACE_BESTSHOT_TUNING, bestShot.Out()));
  CPvlPtr<ITuningData> back;
  ASSERT_EQ(PVL_OK, bestShot->QueryInterface(ZUEUID_IFACE_TUNING_DATA, back.Out()));
  EXPECT_EQ(back.Get(), service.Get());
  CPvlPtr<IPvlBase> none;
  // An unknown interface also leaves the out-pointer null.
  EXPECT_EQ(PVL_E_UNSUPPORTED, service->QueryInterface(0x01234567, none.Out()));
  EXPECT_EQ(none.Get(), nullptr);
}

TEST_F(TuningDataServiceTest, EmptyUntilSelected) {
  Create();
  uint32_t version = 0;
  int32_t v = 0;
  // Readiness is checked before the out-pointer, so even a null one gets PVL_E_NOTREADY.
  EXPECT_EQ(PVL_E_NOTREADY, service->GetVersion(&version));
  EXPECT_EQ(PVL_E_NOTREADY, service->GetIntParam(TUNING_ID_AEC_DEFAULT_LUMA, nullptr));
  EXPECT_EQ(PVL_OK, service->SelectTuningData(0));  // nothing selected yet: nothing to do
  EXPECT_EQ(PVL_E_NOTREADY, service->GetIntParam(TUNING_ID_AEC_DEFAULT_LUMA, &v));
  // Calibration also needs a selected table.
  EXPECT_EQ(PVL_E_NOTREADY, service->CalibrateWhiteBalance(1, 1, 1, 1));
}

TEST_F(TuningDataServiceTest, SelectCopiesTheProvidersTable) {
  Create();
  // ProviderCreations counts every provider the factory makes, so the differences below show which
  // selects reached a provider.
  int before = ProviderCreations();
  ASSERT_EQ(PVL_OK, service->SelectTuningData(kProviderClass));
  EXPECT_EQ(ProviderCreations(), before + 1);
  uint32_t version = 0;
  ASSERT_EQ(PVL_OK, service->GetVersion(&version));
  EXPECT_EQ(version, 0x0202u);
  // Byte for byte: the service holds a whole copy of the provider's table.
  EXPECT_EQ(std::memcmp(&Object()->Table(), &ProviderTable(), sizeof(TuningDataTable)), 0);

  // The same class again does nothing, not even create a provider.
  EXPECT_EQ(PVL_OK, service->SelectTuningData(kProviderClass));
  EXPECT_EQ(ProviderCreations(), before + 1);

  // Queries through both faces.
  int32_t luma = 0;
  ASSERT_EQ(PVL_OK, service->GetIntParam(TUNING_ID_AEC_DEFAULT_LUMA, &luma));
  // The one-byte AEC-Default key comes back widened to int32.
  EXPECT_EQ(luma, ReadKey<uint8_t>(ProviderTable(), "AEC-Default"));
  // Starts at 9 so that an unwritten result would show; a module enable comes back as 0 or 1,
  // whatever byte the table holds.
  uint32_t enable = 9;
  ASSERT_EQ(PVL_OK, Params()->GetModuleEnable(TUNING_ID_GAMMA_CONTROL, &enable));
  EXPECT_EQ(enable, ReadKey<uint8_t>(ProviderTable(), "Gamma-Control") ? 1u : 0u);

  // Another class replaces the whole block.
  ASSERT_EQ(PVL_OK, service->SelectTuningData(kOtherProviderClass));
  ASSERT_EQ(PVL_OK, service->GetVersion(&version));
  EXPECT_EQ(version, 0x0303u);
}

// A failed select drops the table held before it, and a class that failed is not remembered: every
// retry creates a new provider.
TEST_F(TuningDataServiceTest, FailedSelectLeavesTheServiceEmptyAndRetryable) {
  Create();
  ASSERT_EQ(PVL_OK, service->SelectTuningData(kProviderClass));
  // The missing class has no factory registered yet.
  EXPECT_NE(PVL_OK, service->SelectTuningData(kMissingProviderClass));
  uint32_t version;
  EXPECT_EQ(PVL_E_NOTREADY, service->GetVersion(&version));
  // The same class is tried again, and succeeds once it exists.
  OrbhostTest_RegisterClass(kMissingProviderClass, &ProviderFactory);
  int before = ProviderCreations();
  EXPECT_EQ(PVL_E_FAIL, service->SelectTuningData(kMissingProviderClass));  // this provider has no table
  // This time a provider was made, one more than before, even though the select failed.
  EXPECT_EQ(ProviderCreations(), before + 1);
  EXPECT_EQ(PVL_E_FAIL, service->SelectTuningData(kNullTableProviderClass));
  EXPECT_EQ(PVL_E_FAIL, service->SelectTuningData(kNullTableProviderClass));
  // Two selects of the null-table class create two more providers, so the same failing class is
  // tried afresh each time.
  EXPECT_EQ(ProviderCreations(), before + 3);
  EXPECT_EQ(PVL_E_NOTREADY, service->GetVersion(&version));
  // Every provider made by a failed select has been released again.
  EXPECT_EQ(LiveProviders(), 0);
}

TEST_F(TuningDataServiceTest, BestShotOverride) {
  Create();
  ASSERT_EQ(PVL_OK, service->SelectTuningData(kProviderClass));
  // The provider's table changes after the first copy, so the service sees the new 50 only through
  // a fresh select; selecting the same class again would do nothing, hence the detour through the
  // other class.
  WriteKey<uint8_t>(&ProviderTable(), "AEC-Default", 50);
  ASSERT_EQ(PVL_OK, service->SelectTuningData(kOtherProviderClass));
  ASSERT_EQ(PVL_OK, service->SelectTuningData(kProviderClass));
  CPvlPtr<IBestShotTuning> bestShot;
  ASSERT_EQ(PVL_OK, service->QueryInterface(ZUEUID_IFACE_BESTSHOT_TUNING, bestShot.Out()));
  int32_t luma = 0;
  BestShotRecord up{};
  // Luma-target column 2 raises the table's 50 to 60; column 1, below, gives 40.
  up.Words[BESTSHOT_COL_LUMA_TARGET] = 2;
  ASSERT_EQ(PVL_OK, bestShot->SetBestShotOverride(1, &up));
  ASSERT_EQ(PVL_OK, service->GetIntParam(TUNING_ID_AEC_DEFAULT_LUMA, &luma));
  EXPECT_EQ(luma, 60);
  // No record: refused, the previous override stays.
  EXPECT_EQ(PVL_E_BADARG, bestShot->SetBestShotOverride(1, nullptr));
  ASSERT_EQ(PVL_OK, service->GetIntParam(TUNING_ID_AEC_DEFAULT_LUMA, &luma));
  EXPECT_EQ(luma, 60);
  // Off, whatever record comes with it.
  BestShotRecord down{};
  down.Words[BESTSHOT_COL_LUMA_TARGET] = 1;
  // Disabling restores the table's own 50, even though `down` names column 1.
  ASSERT_EQ(PVL_OK, bestShot->SetBestShotOverride(0, &down));
  ASSERT_EQ(PVL_OK, service->GetIntParam(TUNING_ID_AEC_DEFAULT_LUMA, &luma));
  EXPECT_EQ(luma, 50);
  // The kept record comes back with the next enable through a new record only.
  ASSERT_EQ(PVL_OK, bestShot->SetBestShotOverride(1, &down));
  ASSERT_EQ(PVL_OK, service->GetIntParam(TUNING_ID_AEC_DEFAULT_LUMA, &luma));
  // `down` takes effect now: column 1 gives 40.
  EXPECT_EQ(luma, 40);
}

TEST_F(TuningDataServiceTest, CalibrateWhiteBalance) {
  // Unit gains everywhere and reference points with red 0.5 and blue 0.25 make each scaling easy
  // to trace.
  TuningDataTable& t = ProviderTable();
  t.Block.AWBChannelGain = {1, 1, 1, 1};
  for (auto& m : t.Block.MWB) m = {1, 1, 1};
  for (auto& r : t.Block.AWBRefPoints) r = {0.5f, 0.25f, 3, 4};
  Create();
  ASSERT_EQ(PVL_OK, service->SelectTuningData(kProviderClass));
  // Factors 2, 1, 1, 1: the smallest is 1, so red and the red MWB gain double to 2 and the
  // reference point's red goes from 0.5 to 1.0, while blue 0.25 and RedAdj 3 stay.
  ASSERT_EQ(PVL_OK, service->CalibrateWhiteBalance(2, 1, 1, 1));
  TuningChannelGains g;
  ASSERT_EQ(PVL_OK, Params()->GetChannelGains(TUNING_ID_CHANNEL_GAINS, &g));
  EXPECT_EQ(g.Red, 2.0f);
  EXPECT_EQ(g.Blue, 1.0f);
  EXPECT_EQ(g.GreenOddRow, 1.0f);
  TuningMwbGains m;
  ASSERT_EQ(PVL_OK, Params()->GetMwbGains(TUNING_ID_MWB_BASE + 3, &m));
  EXPECT_EQ(m.RGain, 2.0f);
  EXPECT_EQ(m.GGain, 1.0f);
  EXPECT_EQ(m.BGain, 1.0f);
  TuningAwbRefPoint ref;
  ASSERT_EQ(PVL_OK, service->GetAwbRefPoint(TUNING_ID_AWB_REFPOINT_BASE + 4, &ref));
  EXPECT_EQ(ref.RedG, 1.0f);
  EXPECT_EQ(ref.BlueG, 0.25f);
  EXPECT_EQ(ref.RedAdj, 3.0f);

  // Dividing by the smallest gain: a blue factor of 0.5 makes blue the smallest.
  ASSERT_EQ(PVL_OK, service->CalibrateWhiteBalance(1, 0.5f, 1, 1));
  // Worked: dividing 1, 0.5, 1, 1 by the smallest, 0.5, gives 2, 1, 2, 2; applied to the gains
  // left by the first call (red 2, the rest 1), red becomes 4, blue 1 and green 2.
  ASSERT_EQ(PVL_OK, Params()->GetChannelGains(TUNING_ID_CHANNEL_GAINS, &g));
  EXPECT_EQ(g.Blue, 1.0f);
  EXPECT_EQ(g.Red, 4.0f);
  EXPECT_EQ(g.GreenEvenRow, 2.0f);

  // A zero, negative or non-finite factor would make gains infinite or NaN:
  // refused, nothing changes.
  const TuningDataTable before = Object()->Table();
  const float kBad[] = {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  // Each bad value is tried in each of the four factor positions.
  for (float bad : kBad) {
    EXPECT_EQ(PVL_E_BADARG, service->CalibrateWhiteBalance(bad, 1, 1, 1)) << bad;
    EXPECT_EQ(PVL_E_BADARG, service->CalibrateWhiteBalance(1, bad, 1, 1)) << bad;
    EXPECT_EQ(PVL_E_BADARG, service->CalibrateWhiteBalance(1, 1, bad, 1)) << bad;
    EXPECT_EQ(PVL_E_BADARG, service->CalibrateWhiteBalance(1, 1, 1, bad)) << bad;
  }
  EXPECT_EQ(std::memcmp(&before, &Object()->Table(), sizeof before), 0);
}

TEST_F(TuningDataServiceTest, CalibrationRefusesZeroGainsInTheBlock) {
  ProviderTable().Block.AWBChannelGain = {1, 1, 1, 1};
  for (auto& m : ProviderTable().Block.MWB) m = {1, 1, 1};
  // A single zero among the block's MWB gains is enough to refuse calibration.
  ProviderTable().Block.MWB[MWB_STROBE].GGain = 0.0f;
  Create();
  ASSERT_EQ(PVL_OK, service->SelectTuningData(kProviderClass));
  // The zero gain is met only in the last MWB triple but one: nothing of the
  // block is scaled, not even the channel gains and reference points before it.
  const TuningDataTable before = Object()->Table();
  // All four factors are valid here; the zero in the block alone refuses the call.
  EXPECT_EQ(PVL_E_BADARG, service->CalibrateWhiteBalance(2, 1, 1, 1));
  EXPECT_EQ(std::memcmp(&before, &Object()->Table(), sizeof before), 0);
}

TEST_F(TuningDataServiceTest, WithoutTheTuningServerNoKeysAreBound) {
  Create();
  // With the server refusing, no key table is bound when the service is created.
  EXPECT_FALSE(Object()->HasRuntimeTuning());
  CPvlPtr<IRuntimeTuning> keys;
  EXPECT_EQ(PVL_E_UNSUPPORTED, service->QueryInterface(ZUEUID_RUNTIME_TUNING, keys.Out()));
  EXPECT_TRUE(ServerGroups().empty());
}

TEST_F(TuningDataServiceTest, KeysOfferedToTheTuningServer) {
  UseServer(true);
  Create();
  // Creation registers exactly one group, named "TuningData".
  ASSERT_EQ(ServerGroups().size(), 1u);
  EXPECT_EQ(ServerGroups()[0].name, "TuningData");
  IRuntimeTuning* keys = ServerGroups()[0].provider;
  uint16_t n = 0;
  ASSERT_EQ(PVL_OK, keys->GetNumItems(&n));
  // The keys are numbered 0 to 985; the first and the last are checked by name.
  EXPECT_EQ(n, 986);
  char name[60];
  uint16_t count;
  uint32_t flags;
  // The third output is optional and is passed as null here.
  ASSERT_EQ(PVL_OK, keys->GetItemInfo(0, name, sizeof name, nullptr, &count, &flags));
  EXPECT_STREQ(name, "ColorCorr-Control");
  ASSERT_EQ(PVL_OK, keys->GetItemInfo(985, name, sizeof name, nullptr, &count, &flags));
  EXPECT_STREQ(name, "Misc-VarnixVersion");
  // The last key's flags read 1.
  EXPECT_EQ(flags, 1u);

  // The keys name the service's own block: what the tool writes, the getters read.
  ASSERT_EQ(PVL_OK, service->SelectTuningData(kProviderClass));
  // Indices are found by name, so the test doesn't depend on where a key sits in the list.
  uint16_t gainItem = 0, lineItem = 0, gammaItem = 0, lumaItem = 0;
  for (uint16_t i = 0; i < n; ++i) {
    ASSERT_EQ(PVL_OK, keys->GetItemInfo(i, name, sizeof name, nullptr, &count, &flags));
    std::string s = name;
    if (s == "AEC-TableExposureEntriesGain") gainItem = i;
    if (s == "AEC-TableExposureEntriesLineCt") lineItem = i;
    if (s == "Gamma-Preview-BacklightGamma") gammaItem = i;
    if (s == "AEC-Default") lumaItem = i;
  }
  // These are raw bytes of the service's own copy: element 3 of the exposure table lies 24 bytes
  // past offset 1356, with its gain in the first two bytes and its line count four bytes further
  // on.
  const uint8_t* block = reinterpret_cast<const uint8_t*>(&Object()->Table());
  uint16_t gainBefore;
  std::memcpy(&gainBefore, block + 1356 + 24, 2);
  ASSERT_EQ(PVL_OK, keys->SetValue(lineItem, 3, "1000"));
  uint32_t line;
  std::memcpy(&line, block + 1356 + 24 + 4, 4);
  EXPECT_EQ(line, 1000u);
  uint16_t gainAfter;
  std::memcpy(&gainAfter, block + 1356 + 24, 2);
  // Writing the line count leaves the neighbouring gain bytes as they were.
  EXPECT_EQ(gainAfter, gainBefore);
  // Element 499 is the last one, and 65535 is the largest 16-bit gain.
  ASSERT_EQ(PVL_OK, keys->SetValue(gainItem, 499, "65535"));
  char text[16];
  uint32_t length = 0;
  ASSERT_EQ(PVL_OK, keys->GetValue(gainItem, 499, text, sizeof text, &length));
  EXPECT_STREQ(text, "65535");
  // The length counts the five digits plus the terminating null.
  EXPECT_EQ(length, 6u);
  // The gain is 16 bits wide: more is refused, not cut.
  EXPECT_EQ(TUNING_RESULT_BAD_VALUE, keys->SetValue(gainItem, 499, "65537"));
  ASSERT_EQ(PVL_OK, keys->GetValue(gainItem, 499, text, sizeof text, &length));
  EXPECT_STREQ(text, "65535");
  // Index 500 is past the end for both reading and writing.
  EXPECT_EQ(PVL_E_BADARG, keys->GetValue(gainItem, 500, text, sizeof text, &length));
  EXPECT_EQ(PVL_E_BADARG, keys->SetValue(lineItem, 500, "1"));
  // The backlight gamma key ends at element 1023, whose byte lands at offset 12802 of the block.
  EXPECT_EQ(PVL_E_BADARG, keys->GetValue(gammaItem, 1024, text, sizeof text, &length));
  ASSERT_EQ(PVL_OK, keys->SetValue(gammaItem, 1023, "77"));
  EXPECT_EQ(block[12802], 77);
  // A tool write to AEC-Default reaches GetIntParam: the getters read the block the keys write.
  ASSERT_EQ(PVL_OK, keys->SetValue(lumaItem, 0, "42"));
  int32_t luma = 0;
  ASSERT_EQ(PVL_OK, service->GetIntParam(TUNING_ID_AEC_DEFAULT_LUMA, &luma));
  EXPECT_EQ(luma, 42);
}

TEST_F(TuningDataServiceTest, ExposureTableCountWrittenByTheToolStaysInTheTable) {
  UseServer(true);
  Create();
  ASSERT_EQ(PVL_OK, service->SelectTuningData(kProviderClass));
  IRuntimeTuning* keys = ServerGroups().at(0).provider;
  uint16_t n = 0;
  ASSERT_EQ(PVL_OK, keys->GetNumItems(&n));
  char name[60];
  // 0xFFFF marks "not found" for the ASSERT below.
  uint16_t validItem = 0xFFFF;
  for (uint16_t i = 0; i < n; ++i) {
    ASSERT_EQ(PVL_OK, keys->GetItemInfo(i, name, sizeof name, nullptr, nullptr, nullptr));
    if (std::string(name) == "AEC-TableValidEntries") validItem = i;
  }
  ASSERT_NE(validItem, 0xFFFF);
  // The tool stores a count far beyond the table's size.
  ASSERT_EQ(PVL_OK, keys->SetValue(validItem, 0, "60000"));
  std::vector<TuningExposureEntry> entries(1000);
  uint32_t count = 0;
  ASSERT_EQ(PVL_OK, service->GetExposureTable(TUNING_ID_AEC_EXPOSURE_TABLE, entries.data(), 1000, &count));
  // GetExposureTable reports 500, the table's entry count, rather than the stored 60000, even
  // though the buffer has room for 1000.
  EXPECT_EQ(count, 500u);
}

TEST_F(TuningDataServiceTest, TheRegistryFaceCountsOnTheServiceAndLeavesWithIt) {
  UseServer(true);
  Create();
  CPvlPtr<IRuntimeTuning> keys;
  // The registry face is the very provider handed to the server.
  ASSERT_EQ(PVL_OK, service->QueryInterface(ZUEUID_RUNTIME_TUNING, keys.Out()));
  EXPECT_EQ(keys.Get(), ServerGroups().at(0).provider);
  // Releasing the face releases the service's count, not the service.
  keys.Reset();
  uint32_t version;
  // The service still answers after the face is released; it says PVL_E_NOTREADY only because
  // nothing was selected.
  EXPECT_EQ(PVL_E_NOTREADY, service->GetVersion(&version));
  // The last release withdraws the group from the server.
  int before = ServerUnregistrations();
  service.Reset();
  // Dropping the last reference to the service unregisters its group exactly once and frees the
  // server.
  EXPECT_EQ(ServerUnregistrations(), before + 1);
  EXPECT_TRUE(ServerGroups().empty());
  EXPECT_EQ(LiveServers(), 0);
}

TEST_F(TuningDataServiceTest, ClientHelpers) {
  int32_t v = 0;
  // No service held: each helper makes and drops its own.
  EXPECT_EQ(PVL_E_NOTREADY, TuningData_GetIntParam(TUNING_ID_AEC_DEFAULT_LUMA, &v));
  try {
    // The Must variants report failure by throwing CZUEException with the result code.
    TuningData_MustGetIntParam(TUNING_ID_AEC_DEFAULT_LUMA);
    ADD_FAILURE() << "no exception";
  } catch (const Camera::CZUEException& e) {
    EXPECT_EQ(e.GetResult(), PVL_E_NOTREADY);
  }
  Create();
  ASSERT_EQ(PVL_OK, service->SelectTuningData(kProviderClass));
  // Once a service is held, the helpers reach its selected table, here the two-byte
  // AF-Position-FarEnd key.
  ASSERT_EQ(PVL_OK, TuningData_GetIntParam(TUNING_ID_AF_POSITION_FAR_END, &v));
  EXPECT_EQ(v, ReadKey<uint16_t>(ProviderTable(), "AF-Position-FarEnd"));
  EXPECT_EQ(TuningData_MustGetWordParam(TUNING_ID_AF_STEPS_GAIN), ReadKey<uint32_t>(ProviderTable(), "AF-StepsGain"));
  EXPECT_EQ(TuningData_MustGetModuleEnable(TUNING_ID_COLORCORR_CONTROL),
            ReadKey<uint8_t>(ProviderTable(), "ColorCorr-Control") ? 1u : 0u);
  try {
    // An id the service doesn't know throws with PVL_E_BADARG.
    TuningData_MustGetWordParam(0x12345678);
    ADD_FAILURE() << "no exception";
  } catch (const Camera::CZUEException& e) {
    EXPECT_EQ(e.GetResult(), PVL_E_BADARG);
  }
  CPvlPtr<ITuningParams> params;
  // The params interface the helper returns shows the selected provider's version.
  ASSERT_EQ(PVL_OK, TuningData_GetParamsInterface(&params));
  uint32_t version = 0;
  ASSERT_EQ(PVL_OK, params->GetVersion(&version));
  EXPECT_EQ(version, 0x0202u);
}
