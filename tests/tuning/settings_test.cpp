// Engine settings, sensor-information proxy, user data, the user-data
// aggregate and its six settings views, over the host's property store.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ccameratuningdata.h"
#include "camerapropertyids.h"
#include "cuserdataaggregate.h"
#include "hostsymbols.h"
#include "ienv.h"
#include "ipropertystore.h"
#include "orbhost_test.h"
#include "cpvlptr.h"
#include "settingsdoubles.h"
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
PvlValueRecord Float(float v) {
  PvlValueRecord r{};
  r.type = PVL_VT_FLOAT;
  r.payload.f = v;
  return r;
}
// The type is passed as a bare number: SetUp uses 13 for the focus grid pair and 15 for exposure
// compensation, whose second element GetExposureCompensation returns as the denominator.
PvlValueRecord Typed(uint32_t type, int32_t a, int32_t b) {
  PvlValueRecord r{};
  r.type = type;
  r.payload.pair = CPvlPair{a, b};
  return r;
}
// A fixed-point value from its Q and raw integer: Q(8, 768) is 768 / 256 = 3.0, and Q(0, 3) is the
// same 3.0 at another Q.
CFixedPoint Q(uint32_t q, int32_t raw) {
  CFixedPoint f(q, 0);
  f.SetRawValue(raw);
  return f;
}

// Every test gets a fresh property store holding the engine's properties, one enabled 640 x 480
// output, and an aggregate built over the CUserData, CEngineSettings and CSensorInfoProxy members.
// Those members are declared before the aggregate pointer, and TearDown releases the aggregate
// before any of them is destroyed.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PVL_OK, env_env_CreateInstance(ZUEUID_CLASS_ENV, env.Out()));
    CPvlPtr<IPvlBase> object;
    ASSERT_EQ(PVL_OK, env->CreateInstance(ZUEUID_CLASS_PROPERTY_STORE, object.Out()));
    ASSERT_EQ(PVL_OK, object->QueryInterface(ZUEUID_IFACE_PROPERTY_STORE, store.Out()));
    // The engine's properties that the user data reads, with the engine's defaults.
    Define(ZUEUID_PROPERTY_ANTIBANDING_MODE, Int(60), 1);
    Define(ZUEUID_PROPERTY_APERTURE, Float(4.0f), 3);
    Define(ZUEUID_PROPERTY_BEST_SHOT_MODE, Int(0), 0);
    // Brightness is the one property here given a real range: 0 to 10, default 5, step 1, which
    // GetBrightness reads back.
    Define(ZUEUID_PROPERTY_BRIGHTNESS, Int(5), 0, Int(0), Int(10), Int(5), Int(1));
    Define(ZUEUID_PROPERTY_EXPOSURE_COMPENSATION, Typed(15, 0, 6), 0);
    Define(ZUEUID_PROPERTY_EXPOSURE_METERING_MODE, Int(0), 0);
    Define(ZUEUID_PROPERTY_FOCUS_MODE, Int(0), 0);
    Define(ZUEUID_PROPERTY_FOCUS_RECT_GRID, Typed(13, 1, 1), 0);
    Define(ZUEUID_PROPERTY_FOCUS_RECT_MODE, Int(0), 0);
    Define(ZUEUID_PROPERTY_FOCUS_STEP, Int(0), 0);
    // ISO runs from 100 to 800 in steps of 100, with value 100.
    Define(ZUEUID_PROPERTY_ISO_MODE, Int(100), 0, Int(100), Int(800), Int(100), Int(100));
    Define(ZUEUID_PROPERTY_LAMP_MODE, Int(0), 0);
    Define(ZUEUID_PROPERTY_SNAPSHOT_HAND_JITTER_REDUCTION_MODE, Int(0), 0);
    // VfeViewWhiteBalance treats mode word 3 as automatic.
    Define(ZUEUID_PROPERTY_WHITE_BALANCE_MODE, Int(5000), 3);
    // The zoom's maximum starts at 1.0; MaxCropFactor shows SetMaxCropFactor changing it.
    Define(ZUEUID_PROPERTY_ZOOM_MAGNIFICATION, Float(1.0f), 0, Float(1.0f), Float(1.0f), Float(1.0f), Float(0.1f));
    // A last word of 0 makes this output hold to its own frame rate, as SensorViewFrameInterval
    // relies on.
    formats.enabled = {Format(640, 480, 33333, 0)};
    // CUserData reads the store and the formats double through these pointers, so tests change
    // formats.enabled in place and the next getter sees the change.
    ud.SetSources(store.Get(), &formats);
    // The proxy keeps the sensor double, which tests change between calls.
    ASSERT_EQ(PVL_OK, sip.SetSensorService(&sensor));
    // The aggregate comes back holding one reference, the fixture's.
    ASSERT_EQ(PVL_OK, CUserDataAggregate::New(env, &ud, &es, &sip, &aggregate));
  }
  void TearDown() override {
    if (aggregate) {
      // Zero means that no view taken during the test still holds the aggregate.
      EXPECT_EQ(aggregate->Release(), 0);
    }
    OrbhostTest_UnregisterAllClasses();
  }

  void Define(uint32_t id, PvlValueRecord value, uint32_t mode, PvlValueRecord min = {}, PvlValueRecord max = {},
              PvlValueRecord def = {}, PvlValueRecord step = {}) {
    // A record of type 0 counts as not given: minimum, maximum, default and step then all take the
    // value itself, a range of a single point.
    if (min.type == 0) {
      min = max = def = step = value;
    }
    CPvlPropertyDesc d(id, "p", "d", &value, &min, &max, &def, &step, mode, 0, PVL_DESC_COPY_DEEP);
    ASSERT_EQ(PVL_OK, store->AddProperty(&d, 0, PVL_PROPERTY_ADD_REPLACE));
  }
  // Value and mode word go in as one record, because the getters read both.
  void Set(uint32_t id, PvlValueRecord value, uint32_t mode) {
    PvlPropertyValueRecord r{};
    r.id = id;
    r.value = value;
    r.mode = mode;
    ASSERT_EQ(PVL_OK, store->SetProperties(&r, 1));
  }
  int32_t IntProperty(uint32_t id) {
    PvlValueRecord v{};
    v.type = PVL_VT_SINT32;
    EXPECT_EQ(PVL_OK, store->GetProperty(id, &v));
    return v.payload.i32;
  }
  // Each view taken this way holds a reference on the aggregate until it is released.
  template <class T>
  CPvlPtr<T> View(ZUEUID iid) {
    CPvlPtr<T> v;
    EXPECT_EQ(PVL_OK, aggregate->QueryInterface(iid, v.Out()));
    return v;
  }

  CPvlPtr<IEnv> env;
  CPvlPtr<IPropertyStore> store;
  PortFormatsDouble formats;
  SensorServiceDouble sensor;
  CUserData ud;
  CEngineSettings es;
  CSensorInfoProxy sip;
  CUserDataAggregate* aggregate = nullptr;
};

}  // namespace

// --- Engine settings --------------------------------------------------------

TEST(EngineSettings, ChangeFlags) {
  // A new settings object starts with both change flags set, so they are cleared before the
  // checks.
  CEngineSettings s;
  EXPECT_TRUE(s.IsExposureChanged());
  EXPECT_TRUE(s.IsVfeChanged());
  s.ClearExposureChanged();
  s.ClearVfeChanged();
  EXPECT_EQ(PVL_OK, s.SetExposureLineCount(900));  // the default: no change
  EXPECT_FALSE(s.IsExposureChanged());
  // Raw 768 at Q8 is the gain a new object already holds, so nothing is marked.
  s.SetExposureGain(Q(8, 768));
  EXPECT_FALSE(s.IsExposureChanged());
  s.SetExposureGain(Q(0, 3));  // the same value at another Q counts as a change
  EXPECT_TRUE(s.IsExposureChanged());
  s.ClearExposureChanged();
  s.SetAecIndex(0);
  EXPECT_FALSE(s.IsVfeChanged());
  // A nonzero AEC index marks both the VFE flag and the exposure flag; 0, the value held, marks
  // neither.
  s.SetAecIndex(7);
  EXPECT_TRUE(s.IsVfeChanged());
  EXPECT_TRUE(s.IsExposureChanged());
  s.ClearVfeChanged();
  s.SetWhiteBalanceGains(Q(8, 343), Q(8, 256), Q(8, 486));  // always marks
  EXPECT_TRUE(s.IsVfeChanged());
  s.ClearVfeChanged();
  // None of these five setters marks the VFE flag.
  s.SetAwbWordA(5);
  s.SetAwbFlagB(0);
  s.SetAecWordB(0);
  s.SetAecPair(1, 1);
  s.SetFlashNeeded(1);
  EXPECT_FALSE(s.IsVfeChanged());
  CFixedPoint r, g, b;
  ASSERT_EQ(PVL_OK, s.GetGainTripleB(&r, &g, &b));
  // Blue in the second gain triple reads raw 256.
  EXPECT_EQ(b.GetRawValue(), 256);
  // One null among the three outputs refuses the whole call.
  EXPECT_EQ(PVL_E_NULLPTR, s.GetGainTripleB(&r, nullptr, &b));
}

TEST(EngineSettings, PreSnapshotStates) {
  // Of the given states, 5 is stored as 10, 7 as 8 and 9 as 4, while 6 and 10 are kept; only 5
  // notifies the listener.
  CEngineSettings s;
  ListenerDouble listener;
  s.SetPreSnapshotListener(&listener);
  struct {
    uint32_t given, stored;
    int notified;
  } cases[] = {{5, 10, 1}, {6, 6, 0}, {7, 8, 0}, {9, 4, 0}, {10, 10, 0}};
  for (auto c : cases) {
    listener.notified = 0;
    s.SetPreSnapshotState(c.given);
    uint32_t state = 0;
    s.GetPreSnapshotState(&state);
    EXPECT_EQ(state, c.stored) << c.given;
    EXPECT_EQ(listener.notified, c.notified) << c.given;
  }
  s.SetPreSnapshotListener(nullptr);
  // The settings held a reference on the listener and dropped it when the listener was cleared.
  EXPECT_EQ(listener.refs, 0);
}

TEST(EngineSettings, VfeBlockSizes) {
  CEngineSettings s;
  uint8_t block[256];
  for (int i = 0; i < 256; ++i) block[i] = uint8_t(i);
  // A block of 255 bytes is refused.
  EXPECT_EQ(PVL_E_BADARG, s.SetVfeBlock(block, 255));
  ASSERT_EQ(PVL_OK, s.SetVfeBlock(block, 256));
  uint32_t size = 0;
  // A null buffer with size 0 asks only for the block's size.
  ASSERT_EQ(PVL_OK, s.GetVfeBlock(nullptr, 0, &size));
  EXPECT_EQ(size, 256u);
  // A null buffer with a nonzero size is refused.
  EXPECT_EQ(PVL_E_NULLPTR, s.GetVfeBlock(nullptr, 10, &size));
  // A buffer too small for the block is refused instead of overrun.
  uint8_t small[100] = {};
  EXPECT_EQ(PVL_E_BUFFERTOOSMALL, s.GetVfeBlock(small, sizeof small, &size));
  uint8_t out[256] = {};
  ASSERT_EQ(PVL_OK, s.GetVfeBlock(out, sizeof out, &size));
  EXPECT_EQ(std::memcmp(out, block, 256), 0);
}

// --- Sensor-information proxy -------------------------------------------------

TEST(SensorInfoProxy, RecordsAndRates) {
  SensorServiceDouble sensor;  // outlives the proxy, which holds it
  CSensorInfoProxy p;
  CFixedPoint rate;
  // Without a sensor service, the proxy answers PVL_E_NOTREADY and reports no YUV sensor.
  EXPECT_EQ(PVL_E_NOTREADY, p.GetFrameRateA(&rate));
  EXPECT_EQ(0, p.IsYuvSensor());
  EXPECT_EQ(PVL_E_BADARG, p.SetSensorService(nullptr));
  ASSERT_EQ(PVL_OK, p.SetSensorService(&sensor));
  EXPECT_EQ(PVL_E_BADARG, p.SetSensorService(nullptr));  // keeps the service
  ASSERT_EQ(PVL_OK, p.GetFrameRateA(&rate));
  EXPECT_EQ(rate.GetQ(), 8u);
  // 7680 / 256 = 30.0 frames per second.
  EXPECT_EQ(rate.GetRawValue(), 7680);
  uint32_t w = 0;
  ASSERT_EQ(PVL_OK, p.GetPixelClock(&w));
  EXPECT_EQ(w, 80000000u);
  ASSERT_EQ(PVL_OK, p.GetLineLength(&w));
  EXPECT_EQ(w, 2732u);
  ASSERT_EQ(PVL_OK, p.GetGainInfoWord4(&w));
  EXPECT_EQ(w, 77u);
  CameraOutputDescription d{640, 480, 33333, 1, {}};
  // The description goes to the sensor as the mode request, which lastRequest shows below.
  ASSERT_EQ(PVL_OK, p.GetModeTimingWord(d, 1, &w));
  EXPECT_EQ(w, 994u);
  EXPECT_EQ(sensor.lastRequest.Width, 640u);
  EXPECT_EQ(sensor.lastRequest.Flag, 1u);
  EXPECT_EQ(sensor.lastRequest.FrameInterval, 33333u);
  CFixedPoint fnumber;
  ASSERT_EQ(PVL_OK, p.GetFNumber(&fnumber));
  EXPECT_EQ(fnumber.GetQ(), 10u);
  // 3276 at Q10 is 3276 / 1024, just under 3.2.
  EXPECT_EQ(fnumber.GetRawValue(), 3276);
  // Values beyond the Q10 range saturate; NaN reads as 0.
  struct {
    float value;
    int32_t raw;
  } optics[] = {{1e12f, INT32_MAX}, {-1e12f, INT32_MIN}, {std::numeric_limits<float>::quiet_NaN(), 0}, {-2.5f, -2560}};
  // -2.5 x 1024 = -2560 shows an in-range negative value kept exactly.
  for (auto o : optics) {
    SCOPED_TRACE(testing::Message() << "optics value " << o.value);
    sensor.optics.FNumber = o.value;
    sensor.optics.MaxApertureValue = o.value;
    ASSERT_EQ(PVL_OK, p.GetFNumber(&fnumber));
    EXPECT_EQ(fnumber.GetRawValue(), o.raw) << o.value;
    ASSERT_EQ(PVL_OK, p.GetMaxApertureValue(&fnumber));
    EXPECT_EQ(fnumber.GetRawValue(), o.raw) << o.value;
  }
  uint8_t flag = 9;
  ASSERT_EQ(PVL_OK, p.IsOnSensorAutoFocus(&flag));
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(PVL_OK, p.IsFixedFocus(&flag));
  EXPECT_EQ(flag, 0);  // a host-driven actuator
  EXPECT_EQ(0, p.IsYuvSensor());
  // Output kind 6 counts as a YUV sensor.
  sensor.format.Words[0] = 6;
  EXPECT_EQ(1, p.IsYuvSensor());
  // A sensor that reports no frame time has no frame rate.
  sensor.timing.Words[1] = 0;
  EXPECT_EQ(PVL_E_BADARG, p.GetFrameRateB(&rate));
  uint32_t result = 5;
  sensor.optics.FocusStatus = 3;
  // A focus status of 3 fails the read and leaves result as it was.
  EXPECT_EQ(PVL_E_FAIL, p.GetOnSensorFocusResult(&result));
  EXPECT_EQ(result, 5u);
}

TEST(SensorInfoProxy, IdentityTexts) {
  SensorServiceDouble sensor;
  CSensorInfoProxy p;
  ASSERT_EQ(PVL_OK, p.SetSensorService(&sensor));
  // A null buffer of size 0 asks only for the length: 8 for the make.
  SensorIdentityText request{0, 0, 0};
  ASSERT_EQ(PVL_OK, p.GetSensorMake(&request));
  EXPECT_EQ(request.Length, 8u);
  char small[4];
  request = SensorIdentityText{reinterpret_cast<uintptr_t>(small), sizeof small, 0};
  // A four-byte buffer can't hold the model, so the call is refused.
  EXPECT_EQ(PVL_E_BADARG, p.GetSensorModel(&request));
  char text[32] = {};
  request = SensorIdentityText{reinterpret_cast<uintptr_t>(text), sizeof text, 0};
  ASSERT_EQ(PVL_OK, p.GetSensorModel(&request));
  EXPECT_STREQ(text, "S5K3E2FX 5MP BAYER)");
  // The length of 20 counts the model's 19 characters plus the terminating null.
  EXPECT_EQ(request.Length, 20u);
}

TEST(SensorInfoProxy, FocusAndLens) {
  SensorServiceDouble sensor;
  CSensorInfoProxy p;
  sensor.capabilities.Words[4] = 2;  // focus runs on the sensor
  ASSERT_EQ(PVL_OK, p.SetSensorService(&sensor));
  ListenerDouble listener;
  p.SetFocusListener(&listener);  // dropped again at the end
  // State 2 configures the sensor once; states 3 and 4 don't configure it, and only state 3
  // notifies the listener.
  ASSERT_EQ(PVL_OK, p.SetFocusState(2));
  EXPECT_EQ(sensor.configured, std::vector<uint32_t>{ZUEUID_SENSOR_CONFIG_FOCUS_STATE});
  ASSERT_EQ(PVL_OK, p.SetFocusState(3));
  EXPECT_EQ(listener.notified, 1);
  ASSERT_EQ(PVL_OK, p.SetFocusState(4));
  EXPECT_EQ(listener.notified, 1);
  EXPECT_EQ(sensor.configured.size(), 1u);  // states 3 and 4 need no configuration
  // A failing focus configuration forces the failed state.
  sensor.configureResult = PVL_E_FAIL;
  // The failed configuration returns its code and leaves state 4 behind.
  EXPECT_EQ(PVL_E_FAIL, p.SetFocusState(1));
  uint32_t state = 0;
  p.GetFocusState(&state);
  EXPECT_EQ(state, 4u);
  sensor.configureResult = PVL_OK;

  sensor.configured.clear();
  ASSERT_EQ(PVL_OK, p.SetAFSearchMode(1));
  ASSERT_EQ(PVL_OK, p.SetAFSearchMode(1));  // unchanged: no configuration
  EXPECT_EQ(sensor.configured, std::vector<uint32_t>{ZUEUID_SENSOR_CONFIG_AF_SEARCH_MODE});

  sensor.configured.clear();
  // Direction 2 is neither toward near nor toward far, so it is refused before anything is
  // configured.
  EXPECT_EQ(PVL_E_BADARG, p.SetLensMove(2, 5, 0));
  EXPECT_TRUE(sensor.configured.empty());
  // Positions count from the far end (0) toward near, as the actuator's codes.
  ASSERT_EQ(PVL_OK, p.SetLensMove(0, 3, 0));
  ASSERT_EQ(PVL_OK, p.SetLensMove(1, 10, 0));
  uint32_t position = 0;
  p.GetLensPosition(&position);
  // Worked: 0 + 3 toward near, then 3 - 10 toward far, gives -7, read back here from the unsigned
  // word.
  EXPECT_EQ(static_cast<int32_t>(position), -7);  // not clamped
  // Each accepted move configures the sensor once.
  EXPECT_EQ(sensor.configured.size(), 2u);
  p.SetFocusListener(nullptr);
}

// --- User data ------------------------------------------------------------------

TEST_F(SettingsTest, ModeWordsMapped) {
  // Antibanding mode words 2 and 3 trade places, and word 7, outside the set, maps to 0.
  struct {
    uint32_t word, mapped;
  } cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 2}, {7, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << "antibanding mode word " << c.word);
    Set(ZUEUID_PROPERTY_ANTIBANDING_MODE, Int(60), c.word);
    uint32_t v = 99;
    ASSERT_EQ(PVL_OK, ud.GetAntibandingMode(&v));
    EXPECT_EQ(v, c.mapped) << c.word;
  }
  struct {
    uint32_t word;
    uint32_t mode;
  } wb[] = {{2, 1}, {3, 0}, {4, 2}, {5, 3}, {6, 4}, {1, 77}, {7, 77}};
  // White-balance words 2 to 6 map to 1, 0, 2, 3 and 4; words 1 and 7 return PVL_OK but leave the
  // output at 77.
  for (auto c : wb) {
    SCOPED_TRACE(testing::Message() << "white-balance mode word " << c.word);
    Set(ZUEUID_PROPERTY_WHITE_BALANCE_MODE, Int(5000), c.word);
    uint32_t v = 77;
    ASSERT_EQ(PVL_OK, ud.GetWhiteBalanceMode(&v));
    EXPECT_EQ(v, c.mode) << c.word;
  }
}

TEST_F(SettingsTest, BestShotModes) {
  uint32_t mode = 99;
  ASSERT_EQ(PVL_OK, ud.GetBestShotMode(&mode));  // mode word 0: off, the value is not read
  EXPECT_EQ(mode, 0u);
  // Values 0 to 10 map through this table; any other value gives PVL_E_NOTFOUND and leaves the
  // output alone.
  const uint32_t expected[11] = {9, 7, 3, 11, 10, 1, 5, 6, 2, 8, 4};
  for (int32_t v = 0; v <= 10; ++v) {
    Set(ZUEUID_PROPERTY_BEST_SHOT_MODE, Int(v), 1);
    ASSERT_EQ(PVL_OK, ud.GetBestShotMode(&mode));
    EXPECT_EQ(mode, expected[v]) << v;
  }
  for (int32_t v : {11, -1, -100}) {
    Set(ZUEUID_PROPERTY_BEST_SHOT_MODE, Int(v), 1);
    mode = 55;
    EXPECT_EQ(PVL_E_NOTFOUND, ud.GetBestShotMode(&mode)) << v;
    EXPECT_EQ(mode, 55u);
  }
}

TEST_F(SettingsTest, ValuesRangesAndFailures) {
  CameraRange range{};
  // Maximum and step come from the property's descriptor, not only its value.
  ASSERT_EQ(PVL_OK, ud.GetBrightness(&range));
  EXPECT_EQ(range.Maximum, 10);
  EXPECT_EQ(range.Step, 1);
  EXPECT_EQ(range.Value, 5);
  CameraFraction ev{};
  ASSERT_EQ(PVL_OK, ud.GetExposureCompensation(&ev));
  EXPECT_EQ(ev.Denominator, 6);
  float aperture = 0;
  ASSERT_EQ(PVL_OK, ud.GetAperture(&aperture));
  EXPECT_EQ(aperture, 4.0f);
  uint32_t v = 42;
  // Focus value 1 reads as 0; value 2 fails without writing.
  Set(ZUEUID_PROPERTY_FOCUS_MODE, Int(1), 0);
  ASSERT_EQ(PVL_OK, ud.GetFocusMode(&v));
  EXPECT_EQ(v, 0u);
  Set(ZUEUID_PROPERTY_FOCUS_MODE, Int(2), 0);
  v = 42;
  EXPECT_EQ(PVL_E_FAIL, ud.GetFocusMode(&v));
  EXPECT_EQ(v, 42u);
  // A property the store does not know: its code, nothing written.
  EXPECT_EQ(PVL_E_BADARG, ud.GetLampIntensity(&range));
  CUserData empty;
  // A CUserData with no sources set is not ready.
  EXPECT_EQ(PVL_E_NOTREADY, empty.GetAntibanding(&v));
}

// Getters that pass only a set of values: the edges of each set, and values
// outside it (result 1, nothing written).
TEST_F(SettingsTest, ValuesOutsideTheAcceptedSets) {
  // SetUp doesn't define these two properties, so they are defined here.
  Define(ZUEUID_PROPERTY_SNAPSHOT_FLASH_MODE2, Int(0), 0);
  Define(ZUEUID_PROPERTY_IMAGE_EFFECT_MODE, Int(0), 0);
  using Getter = PvlResult (CUserData::*)(uint32_t*);
  struct {
    uint32_t id;
    Getter get;
    int32_t last;  // the set is 0..last
  } sets[] = {{ZUEUID_PROPERTY_EXPOSURE_METERING_MODE, &CUserData::GetExposureMeteringMode, 12},
              {ZUEUID_PROPERTY_SNAPSHOT_FLASH_MODE2, &CUserData::GetRedEyeReductionMode, 2},
              {ZUEUID_PROPERTY_FOCUS_RECT_MODE, &CUserData::GetFocusRectangleMode, 2},
              {ZUEUID_PROPERTY_IMAGE_EFFECT_MODE, &CUserData::GetImageEffect, 4}};
  for (auto c : sets) {
    // Both edges of each set pass through unchanged.
    for (int32_t v : {0, c.last}) {
      Set(c.id, Int(v), 0);
      uint32_t out = 99;
      ASSERT_EQ(PVL_OK, (ud.*c.get)(&out)) << std::hex << c.id << std::dec << " " << v;
      EXPECT_EQ(out, uint32_t(v)) << std::hex << c.id;
    }
    // One past the set, -1 and INT32_MIN are each refused, with the output still at 99; the
    // negatives would read as large values if taken as unsigned.
    for (int32_t v : {c.last + 1, -1, INT32_MIN}) {
      Set(c.id, Int(v), 0);
      uint32_t out = 99;
      EXPECT_EQ(PVL_E_FAIL, (ud.*c.get)(&out)) << std::hex << c.id << std::dec << " " << v;
      EXPECT_EQ(out, 99u) << std::hex << c.id;
    }
  }
}

TEST_F(SettingsTest, EnabledOutputFormats) {
  formats.enabled = {Format(640, 480, 66666, 1), Format(1280, 960, 33333, 1), Format(4000, 3000, 10, 0)};
  CameraPortFormat largest{};
  ASSERT_EQ(PVL_OK, ud.GetLargestOutputFormat(&largest));
  EXPECT_EQ(largest.Width, 1280u);  // the third is not looked at
  uint32_t interval = 0;
  // The smaller interval of the two outputs that are looked at.
  ASSERT_EQ(PVL_OK, ud.GetMinFrameInterval(&interval));
  EXPECT_EQ(interval, 33333u);
  uint8_t all = 0;
  ASSERT_EQ(PVL_OK, ud.AreAllOutputsFlagged(&all));
  // Both outputs that are looked at carry 1 in their last word.
  EXPECT_EQ(all, 1);
  CFixedPoint rate;
  ASSERT_EQ(PVL_OK, ud.GetMaxFrameRate(&rate));
  // 7680 is 30.0 at Q8, the rate for the 33333 interval.
  EXPECT_EQ(rate.GetRawValue(), 7680);
  formats.enabled.clear();
  // With no outputs there is no rate, yet "all flagged" holds for an empty list.
  EXPECT_EQ(PVL_E_NOTREADY, ud.GetMaxFrameRate(&rate));
  ASSERT_EQ(PVL_OK, ud.AreAllOutputsFlagged(&all));
  EXPECT_EQ(all, 1);
}

TEST_F(SettingsTest, FocusCells) {
  CPvlRect r{2, 1, 4, 3};
  PvlValueRecord rect{};
  rect.type = PVL_VT_RECT;
  rect.payload.rect = r;
  PvlValueRecord array{};
  array.type = PVL_VT_ARRAY;
  array.payload.array.data = &rect;
  array.payload.array.capacity = 1;
  array.payload.array.filled = 1;
  Define(ZUEUID_PROPERTY_FOCUS_RECTS, array, 0);
  Set(ZUEUID_PROPERTY_FOCUS_RECT_MODE, Int(1), 0);
  // The rectangle reaches the cells only after UpdateFocusRectangleGrid.
  ASSERT_EQ(PVL_OK, ud.UpdateFocusRectangleGrid());
  uint8_t cells[8] = {};
  int32_t count = 0;
  ASSERT_EQ(PVL_OK, ud.GetFocusCells(cells, 8, &count));
  ASSERT_EQ(count, 4);
  // With cells numbered row x 16 + column, 18, 19, 34 and 35 are columns 2 and 3 of rows 1 and 2,
  // covered by the rectangle {2, 1, 4, 3}.
  EXPECT_EQ(std::vector<uint8_t>(cells, cells + 4), (std::vector<uint8_t>{18, 19, 34, 35}));
  // A full buffer still counts every match.
  ASSERT_EQ(PVL_OK, ud.GetFocusCells(cells, 2, &count));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(PVL_E_NULLPTR, ud.GetFocusCells(nullptr, 1, &count));

  // A grid of more cells than a byte can name is refused rather than walked;
  // an empty one has no cells.
  struct {
    int32_t columns, rows;
    PvlResult result;
    int32_t count;
  } grids[] = {{100000, 100000, PVL_E_BADARG, 77},
               {257, 1, PVL_E_BADARG, 77},
               {16, 16, PVL_OK, 4},
               {0, 16, PVL_OK, 0},
               {-5, 3, PVL_OK, 0}};
  // count is reset to 77 each round, so a refused grid shows that count was never written.
  for (auto g : grids) {
    PvlValueRecord pair{};
    // Type 13, as in SetUp's focus grid.
    pair.type = 13;
    pair.payload.pair = CPvlPair{g.columns, g.rows};
    Set(ZUEUID_PROPERTY_FOCUS_RECT_GRID, pair, 0);
    count = 77;
    EXPECT_EQ(g.result, ud.GetFocusCells(cells, 8, &count)) << g.columns << "x" << g.rows;
    EXPECT_EQ(count, g.count) << g.columns << "x" << g.rows;
  }
}

TEST_F(SettingsTest, MaxCropFactor) {
  // A maximum below 1.0 doesn't lower the crop factor: it reads raw 256, 1.0 at Q8, and the zoom's
  // maximum stays at 1.0.
  ASSERT_EQ(PVL_OK, ud.SetMaxCropFactor(CFixedPoint(8u, 0.5)));
  CameraFloatRange zoom;
  PvlValueRecord v{};
  CFixedPoint crop;
  ASSERT_EQ(PVL_OK, ud.GetCropFactor(&crop));
  EXPECT_EQ(crop.GetRawValue(), 256);
  CPvlPropertyDesc d(ZUEUID_PROPERTY_ZOOM_MAGNIFICATION, "", "", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 1);
  *d.GetValue() = *d.GetMinimum() = *d.GetMaximum() = *d.GetDefault() = *d.GetStep() = Float(0);
  ASSERT_EQ(PVL_OK, store->GetProperties(&d, 1, nullptr));
  EXPECT_EQ(d.GetMaximum()->payload.f, 1.0f);
  ASSERT_EQ(PVL_OK, ud.SetMaxCropFactor(CFixedPoint(8u, 4.0)));
  v = Float(4.0f);
  // The zoom is set to 4.0 after the maximum was raised to 4.0.
  ASSERT_EQ(PVL_OK, store->SetProperty(ZUEUID_PROPERTY_ZOOM_MAGNIFICATION, &v));
  ASSERT_EQ(PVL_OK, ud.SetMaxCropFactor(CFixedPoint(8u, 2.0)));
  ASSERT_EQ(PVL_OK, ud.GetCropFactor(&crop));
  // Lowering the maximum to 2.0 under a zoom of 4.0 gives a crop factor of raw 512, 2.0 at Q8.
  EXPECT_EQ(crop.GetRawValue(), 512);
  (void)zoom;
}

// --- Aggregate and views --------------------------------------------------------

TEST_F(SettingsTest, ViewsCountOnTheAggregate) {
  // An AddRef and Release pair reads the current count without changing it.
  aggregate->AddRef();
  int32_t base = aggregate->Release();
  CPvlPtr<IFlashSettings> flash = View<IFlashSettings>(ZUEUID_FLASH_SETTINGS);
  aggregate->AddRef();
  // Taking a view adds one reference to the aggregate.
  EXPECT_EQ(aggregate->Release(), base + 1);
  // From any view to any other, through the aggregate.
  CPvlPtr<IAecSettings> aec;
  // Any view leads to any other through the aggregate.
  ASSERT_EQ(PVL_OK, flash->QueryInterface(ZUEUID_AEC_SETTINGS, aec.Out()));
  CPvlPtr<IVfeSettings> vfe;
  ASSERT_EQ(PVL_OK, aec->QueryInterface(ZUEUID_VFE_SETTINGS, vfe.Out()));
  flash.Reset();
  aec.Reset();
  vfe.Reset();
  aggregate->AddRef();
  // With every view released, the count is back where it started.
  EXPECT_EQ(aggregate->Release(), base);
  CPvlPtr<IPvlBase> none;
  EXPECT_EQ(PVL_E_NOTSUPPORTED, aggregate->QueryInterface(0x01234567, none.Out()));
  EXPECT_EQ(PVL_E_NULLPTR, aggregate->QueryInterface(ZUEUID_AF_SETTINGS, nullptr));
}

TEST_F(SettingsTest, NullOutputsAndUnsupportedSlots) {
  auto vfe = View<IVfeSettings>(ZUEUID_VFE_SETTINGS);
  auto sen = View<ISensorSettings>(ZUEUID_SENSOR_SETTINGS);
  auto fl = View<IFlashSettings>(ZUEUID_FLASH_SETTINGS);
  auto awb = View<IAwbSettings>(ZUEUID_AWB_SETTINGS);
  auto af = View<IAfSettings>(ZUEUID_AF_SETTINGS);
  auto aec = View<IAecSettings>(ZUEUID_AEC_SETTINGS);
  CFixedPoint fp;
  uint32_t word = 0;
  uint8_t byte = 0;
  // Every slot that hands something out, with each of its out-pointers null in turn.
  // Each call by its own text, so that a failure names it.
  struct NamedCall {
    const char* name;
    std::function<PvlResult()> call;
  };
// The call is captured by reference and runs only inside the loop below; its text, as written in
// the list, becomes the name printed on failure.
#define NULL_CASE(call)         \
  NamedCall {                   \
#call, [&] { return call; } \
  }
  std::vector<NamedCall> nulls = {
      // IVfeSettings
      NULL_CASE(vfe->GetContrast(nullptr)), NULL_CASE(vfe->GetBrightness(nullptr)),
      NULL_CASE(vfe->GetGammaCurve(nullptr)), NULL_CASE(vfe->GetImageEffectMode(nullptr)),
      NULL_CASE(vfe->GetImageEffect(nullptr)), NULL_CASE(vfe->GetFixedCbOffset(nullptr)),
      NULL_CASE(vfe->GetFixedCrOffset(nullptr)), NULL_CASE(vfe->GetSaturation(nullptr)),
      NULL_CASE(vfe->GetHueAngle(nullptr)), NULL_CASE(vfe->GetSharpness(nullptr)),
      NULL_CASE(vfe->GetDigitalGain(nullptr)), NULL_CASE(vfe->GetCropFactor(nullptr)),
      NULL_CASE(vfe->SetMaxCropFactor(nullptr)), NULL_CASE(vfe->GetReservedFlag(nullptr)),
      NULL_CASE(vfe->GetSensorFormat(nullptr)), NULL_CASE(vfe->GetSensorTiming(nullptr)),
      NULL_CASE(vfe->GetSensorGeometry(nullptr)), NULL_CASE(vfe->GetSensorModeInfo(nullptr)),
      NULL_CASE(vfe->GetWhiteBalanceGains(nullptr, nullptr, nullptr)),
      NULL_CASE(vfe->GetWhiteBalanceGains(&fp, nullptr, &fp)), NULL_CASE(vfe->GetWhiteBalanceGains(&fp, &fp, nullptr)),
      NULL_CASE(vfe->GetWhiteBalanceIlluminant(nullptr)), NULL_CASE(vfe->GetAwbFlagB(nullptr)),
      NULL_CASE(vfe->GetAecIndex(nullptr)), NULL_CASE(vfe->GetAecFlagA(nullptr)),
      NULL_CASE(vfe->GetAecPair(nullptr, nullptr)), NULL_CASE(vfe->GetAecPair(&word, nullptr)),
      NULL_CASE(vfe->GetAecPair(nullptr, &byte)), NULL_CASE(vfe->GetFlashNeeded(nullptr)),
      NULL_CASE(vfe->GetFocusState(nullptr)), NULL_CASE(vfe->GetExposureGain(nullptr)),
      NULL_CASE(vfe->GetAecWordB(nullptr)), NULL_CASE(vfe->GetVfeBlock(nullptr, 256, nullptr)),
      NULL_CASE(vfe->GetVfeBlock(nullptr, 256, &word)), NULL_CASE(vfe->SetVfeBlock(nullptr, 256)),
      NULL_CASE(vfe->GetLumaAdaptationMode(nullptr)), NULL_CASE(vfe->GetOutputDescription(nullptr)),
      NULL_CASE(vfe->GetModeTimingWord0(nullptr)),
      // ISensorSettings
      NULL_CASE(sen->GetAntibandingMode(nullptr)), NULL_CASE(sen->GetAntibanding(nullptr)),
      NULL_CASE(sen->GetBrightness(nullptr)), NULL_CASE(sen->GetContrast(nullptr)),
      NULL_CASE(sen->GetExposureGain(nullptr)), NULL_CASE(sen->GetExposureLineCount(nullptr)),
      NULL_CASE(sen->GetExposureCompensation(nullptr)), NULL_CASE(sen->GetExposureMeteringMode(nullptr)),
      NULL_CASE(sen->GetUnsupportedA(nullptr)), NULL_CASE(sen->GetUnsupportedB(nullptr)),
      NULL_CASE(sen->GetLensMoveDirection(nullptr)), NULL_CASE(sen->GetLensMoveSteps(nullptr)),
      NULL_CASE(sen->GetLensReset(nullptr)), NULL_CASE(sen->GetAFSearchMode(nullptr)),
      NULL_CASE(sen->GetFocusState(nullptr)), NULL_CASE(sen->AreAllOutputsFlagged(nullptr)),
      NULL_CASE(sen->GetFrameInterval(nullptr)), NULL_CASE(sen->GetGammaCurve(nullptr)),
      NULL_CASE(sen->GetHueAngle(nullptr)), NULL_CASE(sen->GetImageEffectMode(nullptr)),
      NULL_CASE(sen->GetImageEffect(nullptr)), NULL_CASE(sen->GetFixedCbOffset(nullptr)),
      NULL_CASE(sen->GetFixedCrOffset(nullptr)), NULL_CASE(sen->GetISOMode(nullptr)), NULL_CASE(sen->GetISO(nullptr)),
      NULL_CASE(sen->GetAperture(nullptr)), NULL_CASE(sen->GetSnapshotShutterSpeed(nullptr)),
      NULL_CASE(sen->GetUnsupportedC(nullptr)), NULL_CASE(sen->GetOutputSize(nullptr)),
      NULL_CASE(sen->GetSaturation(nullptr)), NULL_CASE(sen->GetSharpness(nullptr)),
      NULL_CASE(sen->GetWhiteBalanceMode(nullptr)), NULL_CASE(sen->GetWhiteBalanceValue(nullptr)),
      // IFlashSettings
      NULL_CASE(fl->GetLampIntensity(nullptr)), NULL_CASE(fl->GetSnapshotFlashIntensity(nullptr)),
      NULL_CASE(fl->GetRedEyeReductionMode(nullptr)), NULL_CASE(fl->GetUnsupportedD(nullptr)),
      NULL_CASE(fl->GetUnsupportedE(nullptr)), NULL_CASE(fl->GetLampMode(nullptr)),
      NULL_CASE(fl->GetSnapshotFlashMode(nullptr)), NULL_CASE(fl->GetCurrentFlashDeviceId(nullptr)),
      NULL_CASE(fl->IsFlashRequired(nullptr)), NULL_CASE(fl->GetFlashNeeded(nullptr)),
      NULL_CASE(fl->GetPreSnapshotState(nullptr)),
      // IAwbSettings
      NULL_CASE(awb->GetWhiteBalanceMode(nullptr)), NULL_CASE(awb->GetAecIndex(nullptr)),
      NULL_CASE(awb->SetWhiteBalanceGains(nullptr, nullptr, nullptr)),
      NULL_CASE(awb->SetWhiteBalanceGains(&fp, &fp, nullptr)), NULL_CASE(awb->GetAecFlagC(nullptr)),
      NULL_CASE(awb->GetFlashWord(nullptr)), NULL_CASE(awb->GetGainTripleB(nullptr, nullptr, nullptr)),
      NULL_CASE(awb->GetGainTripleB(&fp, nullptr, &fp)), NULL_CASE(awb->GetPreSnapshotState(nullptr)),
      NULL_CASE(awb->IsAwbSupported(nullptr)),
      // IAfSettings
      NULL_CASE(af->GetFocusMode(nullptr)), NULL_CASE(af->GetFocusState(nullptr)),
      NULL_CASE(af->GetLensPosition(nullptr)), NULL_CASE(af->GetLensReset(nullptr)),
      NULL_CASE(af->GetOnSensorFocusResult(nullptr)), NULL_CASE(af->GetFrameRateA(nullptr)),
      NULL_CASE(af->GetAecFlagA(nullptr)), NULL_CASE(af->GetAecPair(nullptr, nullptr)),
      NULL_CASE(af->GetAecPair(&word, nullptr)), NULL_CASE(af->GetPreSnapshotState(nullptr)),
      NULL_CASE(af->GetSensorGeometry(nullptr)), NULL_CASE(af->GetAecIndex(nullptr)),
      // IAecSettings
      NULL_CASE(aec->GetAntibandingMode(nullptr)), NULL_CASE(aec->GetAntibanding(nullptr)),
      NULL_CASE(aec->GetExposureMeteringMode(nullptr)), NULL_CASE(aec->GetExposureCompensation(nullptr)),
      NULL_CASE(aec->AreAllOutputsFlagged(nullptr)), NULL_CASE(aec->GetUnityFactor(nullptr)),
      NULL_CASE(aec->GetMaxFrameRate(nullptr)), NULL_CASE(aec->GetFrameRateB(nullptr)),
      NULL_CASE(aec->GetISOMode(nullptr)), NULL_CASE(aec->GetISO(nullptr)), NULL_CASE(aec->GetSnapshotHJRMode(nullptr)),
      NULL_CASE(aec->GetFrameRateA(nullptr)), NULL_CASE(aec->GetPixelClock(nullptr)),
      NULL_CASE(aec->GetLineLength(nullptr)), NULL_CASE(aec->GetGainInfoWord4(nullptr)),
      NULL_CASE(aec->GetModeFrameRateA(nullptr)), NULL_CASE(aec->GetModeFrameRateB(nullptr)),
      NULL_CASE(aec->GetModeTimingWord5(nullptr)), NULL_CASE(aec->GetModeTimingWord2(nullptr)),
      NULL_CASE(aec->GetModeTimingWord1(nullptr)), NULL_CASE(aec->GetOutputDescription(nullptr)),
      NULL_CASE(aec->GetFixedCount(nullptr)), NULL_CASE(aec->SetExposureGain(nullptr)),
      NULL_CASE(aec->SetExposureValueB(nullptr)), NULL_CASE(aec->GetAecWordB(nullptr)),
      NULL_CASE(aec->GetHJRFrameCount(nullptr)), NULL_CASE(aec->GetAecFlagC(nullptr)),
      NULL_CASE(aec->IsBurstWithoutHJR(nullptr)), NULL_CASE(aec->SetGainTripleB(nullptr, nullptr, nullptr)),
      NULL_CASE(aec->SetGainTripleB(&fp, nullptr, &fp)), NULL_CASE(aec->GetFlashWord(nullptr)),
      NULL_CASE(aec->GetPreSnapshotState(nullptr)), NULL_CASE(aec->IsAwbSupported(nullptr)),
      NULL_CASE(aec->GetLampMode(nullptr)), NULL_CASE(aec->GetLensPosition(nullptr))};
#undef NULL_CASE
  // Every listed call must refuse its null with PVL_E_NULLPTR.
  for (const NamedCall& c : nulls) EXPECT_EQ(c.call(), PVL_E_NULLPTR) << c.name;
  uint32_t w;
  EXPECT_EQ(PVL_E_UNSUPPORTED, sen->GetUnsupportedA(&w));
  EXPECT_EQ(PVL_E_UNSUPPORTED, sen->GetUnsupportedC(&w));
  EXPECT_EQ(PVL_E_UNSUPPORTED, fl->GetUnsupportedE(&w));
  // Here the unsupported answer comes before any null check.
  EXPECT_EQ(PVL_E_UNSUPPORTED, aec->GetUnsupportedF(nullptr));
  // All outputs null gives PVL_E_BADARG rather than PVL_E_NULLPTR.
  EXPECT_EQ(PVL_E_BADARG, vfe->GetAFWindowConfig(nullptr, nullptr, 0, nullptr));
}

TEST_F(SettingsTest, StatisticsViewsWriteWhatTheOthersRead) {
  auto aec = View<IAecSettings>(ZUEUID_AEC_SETTINGS);
  auto awb = View<IAwbSettings>(ZUEUID_AWB_SETTINGS);
  auto af = View<IAfSettings>(ZUEUID_AF_SETTINGS);
  auto vfe = View<IVfeSettings>(ZUEUID_VFE_SETTINGS);
  auto sen = View<ISensorSettings>(ZUEUID_SENSOR_SETTINGS);
  auto fl = View<IFlashSettings>(ZUEUID_FLASH_SETTINGS);
  // Writes go through the AEC and flash views and the reads below through the others: what one
  // view writes, the others read.
  ASSERT_EQ(PVL_OK, aec->SetExposureLineCount(1234));
  ASSERT_EQ(PVL_OK, aec->SetAecIndex(250));
  ASSERT_EQ(PVL_OK, aec->SetAecPair(7, 8));
  ASSERT_EQ(PVL_OK, aec->SetFlashNeeded(1));
  ASSERT_EQ(PVL_OK, fl->SetFlashWord(2));
  uint32_t w = 0;
  uint8_t b = 0;
  ASSERT_EQ(PVL_OK, sen->GetExposureLineCount(&w));
  EXPECT_EQ(w, 1234u);
  ASSERT_EQ(PVL_OK, vfe->GetAecIndex(&w));
  EXPECT_EQ(w, 250u);
  ASSERT_EQ(PVL_OK, af->GetAecPair(&w, &b));
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(b, 8);
  ASSERT_EQ(PVL_OK, awb->GetFlashWord(&w));
  EXPECT_EQ(w, 2u);
  ASSERT_EQ(PVL_OK, fl->IsFlashRequired(&b));
  EXPECT_EQ(b, 1);
  ASSERT_EQ(PVL_OK, aec->GetFixedCount(&w));
  // The fixed count and the unity factor both read 256.
  EXPECT_EQ(w, 256u);
  CFixedPoint unity;
  ASSERT_EQ(PVL_OK, aec->GetUnityFactor(&unity));
  EXPECT_EQ(unity.GetRawValue(), 256);
  // 9 comes back as 4, the same mapping PreSnapshotStates shows for CEngineSettings.
  ASSERT_EQ(PVL_OK, awb->SetPreSnapshotState(9));
  ASSERT_EQ(PVL_OK, fl->GetPreSnapshotState(&w));
  EXPECT_EQ(w, 4u);
}

TEST_F(SettingsTest, FlashRequired) {
  auto fl = View<IFlashSettings>(ZUEUID_FLASH_SETTINGS);
  struct {
    uint32_t lampWord;
    uint8_t needed;
    uint8_t required;
  } cases[] = {{1, 0, 1}, {2, 0, 0}, {0, 1, 1}, {0, 0, 0}};
  // Lamp mode word 1 requires the flash, word 2 doesn't, and word 0 follows the flash-needed flag.
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << "lamp word " << c.lampWord << ", flash needed " << int(c.needed));
    Set(ZUEUID_PROPERTY_LAMP_MODE, Int(0), c.lampWord);
    // Set directly on the fixture's CEngineSettings, which the flash view reads.
    es.SetFlashNeeded(c.needed);
    uint8_t r = 9;
    ASSERT_EQ(PVL_OK, fl->IsFlashRequired(&r));
    EXPECT_EQ(r, c.required) << c.lampWord << " " << int(c.needed);
  }
}

TEST_F(SettingsTest, AfViewMovesTheLensAndRecordsTheStep) {
  auto af = View<IAfSettings>(ZUEUID_AF_SETTINGS);
  auto sen = View<ISensorSettings>(ZUEUID_SENSOR_SETTINGS);
  Set(ZUEUID_PROPERTY_FOCUS_STEP, Int(11), 0);
  // Direction 2 is refused, and the focus step property keeps 11.
  EXPECT_EQ(PVL_E_BADARG, af->MoveLens(2, 5, 0));
  EXPECT_EQ(IntProperty(ZUEUID_PROPERTY_FOCUS_STEP), 11);
  ASSERT_EQ(PVL_OK, af->MoveLens(0, 5, 0));  // toward near
  // The property records the proxy's lens position, which began at 0, not 11 + 5: 5 steps toward
  // near gives 5, and 5 back toward far gives 0.
  EXPECT_EQ(IntProperty(ZUEUID_PROPERTY_FOCUS_STEP), 5);
  ASSERT_EQ(PVL_OK, af->MoveLens(1, 5, 0));  // back toward far
  uint32_t w = 9;
  // The sensor view reports the last move: direction 1, 5 steps.
  ASSERT_EQ(PVL_OK, sen->GetLensMoveDirection(&w));
  EXPECT_EQ(w, 1u);
  ASSERT_EQ(PVL_OK, sen->GetLensMoveSteps(&w));
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(IntProperty(ZUEUID_PROPERTY_FOCUS_STEP), 0);
}

TEST_F(SettingsTest, SensorViewFrameInterval) {
  auto sen = View<ISensorSettings>(ZUEUID_SENSOR_SETTINGS);
  auto aec = View<IAecSettings>(ZUEUID_AEC_SETTINGS);
  uint32_t interval = 0;
  // An output that fixes its frame rate: the outputs' smallest interval.
  formats.enabled = {Format(640, 480, 33333, 0), Format(320, 240, 66666, 1)};
  // The 640 x 480 output's 0 lets the outputs decide, and the smaller of 33333 and 66666 wins.
  ASSERT_EQ(PVL_OK, sen->GetFrameInterval(&interval));
  EXPECT_EQ(interval, 33333u);
  // Every output on automatic frame rate: the rate the AEC plug-in asks for.
  formats.enabled = {Format(640, 480, 66666, 1)};
  CFixedPoint fps(8u, 30.0);
  // 30.0 at Q8: 1,000,000 / 30 = 33333.3, which becomes 33333.
  ASSERT_EQ(PVL_OK, aec->SetExposureValueB(&fps));
  ASSERT_EQ(PVL_OK, sen->GetFrameInterval(&interval));
  EXPECT_EQ(interval, 33333u);
  CFixedPoint fifteen(0u, 15);
  ASSERT_EQ(PVL_OK, aec->SetExposureValueB(&fifteen));
  ASSERT_EQ(PVL_OK, sen->GetFrameInterval(&interval));
  // 1,000,000 / 15 = 66666.7 becomes 66667, so the interval is rounded rather than cut.
  EXPECT_EQ(interval, 66667u);
  // No rate asked for yet: the outputs decide.
  CFixedPoint none(0u, 0);
  ASSERT_EQ(PVL_OK, aec->SetExposureValueB(&none));
  ASSERT_EQ(PVL_OK, sen->GetFrameInterval(&interval));
  // A zero rate falls back to the one output's 66666.
  EXPECT_EQ(interval, 66666u);
  // A sensor that runs its own exposure: the outputs decide, whatever the plug-in asks.
  sensor.capabilities.Words[0] = 1;
  // The service is handed to the proxy again after its capabilities change.
  ASSERT_EQ(PVL_OK, sip.SetSensorService(&sensor));
  ASSERT_EQ(PVL_OK, aec->SetExposureValueB(&fps));
  ASSERT_EQ(PVL_OK, sen->GetFrameInterval(&interval));
  EXPECT_EQ(interval, 66666u);
}

TEST_F(SettingsTest, SensorViewModesAndSizes) {
  auto sen = View<ISensorSettings>(ZUEUID_SENSOR_SETTINGS);
  uint32_t w = 0;
  Set(ZUEUID_PROPERTY_WHITE_BALANCE_MODE, Int(5000), 4);
  ASSERT_EQ(PVL_OK, sen->GetWhiteBalanceMode(&w));
  // Word 4 gives 2, as in ModeWordsMapped; word 2 gives 3 here, where CUserData's
  // GetWhiteBalanceMode gives 1.
  EXPECT_EQ(w, 2u);
  Set(ZUEUID_PROPERTY_WHITE_BALANCE_MODE, Int(5000), 2);
  ASSERT_EQ(PVL_OK, sen->GetWhiteBalanceMode(&w));
  EXPECT_EQ(w, 3u);
  ASSERT_EQ(PVL_OK, sen->GetISO(&w));
  EXPECT_EQ(w, 100u);
  CameraSize size{};
  ASSERT_EQ(PVL_OK, sen->GetOutputSize(&size));
  EXPECT_EQ(size.Width, 652u);  // YUV output from a Bayer sensor: margins added
  // 652 x 486 is 640 x 480 with 12 columns and 6 rows added.
  EXPECT_EQ(size.Height, 486u);
}

TEST_F(SettingsTest, VfeViewComputedSlots) {
  auto vfe = View<IVfeSettings>(ZUEUID_VFE_SETTINGS);
  CameraOutputDescription d{};
  ASSERT_EQ(PVL_OK, vfe->GetOutputDescription(&d));
  EXPECT_EQ(d.Width, 652u);
  EXPECT_EQ(d.Height, 486u);
  sensor.format.Words[0] = 5;  // a YUV sensor delivers the size itself
  ASSERT_EQ(PVL_OK, vfe->GetOutputDescription(&d));
  EXPECT_EQ(d.Width, 640u);
  uint32_t word0 = 0;
  ASSERT_EQ(PVL_OK, vfe->GetModeTimingWord0(&word0));
  // The timing word comes from the sensor for a request of the output's width.
  EXPECT_EQ(word0, 1u);
  EXPECT_EQ(sensor.lastRequest.Width, 640u);

  // Digital gain: exposure gain over the base gain, unity while there is none.
  CFixedPoint gain;
  ASSERT_EQ(PVL_OK, vfe->GetDigitalGain(&gain));
  // 768 is 3.0 at Q8.
  EXPECT_EQ(gain.GetRawValue(), 768);
  // A zero in this word gives unity, 256.
  sensor.gainInfo.Words[1] = 0;
  ASSERT_EQ(PVL_OK, vfe->GetDigitalGain(&gain));
  EXPECT_EQ(gain.GetRawValue(), 256);

  uint8_t block[256] = {1};
  // The view keeps the same 256-byte rule as CEngineSettings.
  EXPECT_EQ(PVL_E_BADARG, vfe->SetVfeBlock(block, 255));
  ASSERT_EQ(PVL_OK, vfe->SetVfeBlock(block, 256));
  uint8_t small[16];
  uint32_t size = 0;
  EXPECT_EQ(PVL_E_BUFFERTOOSMALL, vfe->GetVfeBlock(small, sizeof small, &size));
  uint8_t out[256] = {};
  ASSERT_EQ(PVL_OK, vfe->GetVfeBlock(out, sizeof out, &size));
  EXPECT_EQ(out[0], 1);

  uint8_t whole = 9;
  // Only wholeFrame is needed; cells and count may be null, unlike the all-null call refused in
  // NullOutputsAndUnsupportedSlots.
  ASSERT_EQ(PVL_OK, vfe->GetAFWindowConfig(&whole, nullptr, 0, nullptr));
  EXPECT_EQ(whole, 1);
  uint8_t reserved = 9;
  ASSERT_EQ(PVL_OK, vfe->GetReservedFlag(&reserved));
  EXPECT_EQ(reserved, 0);
  SensorGeometry g{};
  ASSERT_EQ(PVL_OK, vfe->GetSensorGeometry(&g));
  // Word 9 reads 2608, the input width CSensorInfo reports in SensorInfoRecord.
  EXPECT_EQ(g.Words[9], 2608u);
}

TEST_F(SettingsTest, VfeViewWhiteBalance) {
  // This test alone brings in the tuning-data service, which supplies the manual white-balance
  // records.
  OrbhostTest_RegisterClass(ZUEUID_CLASS_TUNING_DATA, &CCameraTuningData::ClassEntry);
  OrbhostTest_RegisterClass(ZUEUID_CLASS_TUNINGSERVER, &RefusingServerFactory);
  OrbhostTest_RegisterClass(kProviderClass, &ProviderFactory);
  ProviderTable() = TuningDataTable{};
  // A red gain of its own for every record, so that the record chosen shows.
  ProviderTable().Block.MWB[MWB_FLUORESCENT] = {2.0f, 1.0f, 1.5f};
  ProviderTable().Block.MWB[MWB_SUNNY] = {2.5f, 1.0f, 1.0f};
  ProviderTable().Block.MWB[MWB_TUNGSTEN] = {1.25f, 1.0f, 1.0f};
  ProviderTable().Block.MWB[MWB_CLOUDY] = {3.0f, 1.0f, 0.5f};
  ProviderTable().Block.MWB[MWB_STROBE] = {3.5f, 1.0f, 1.0f};
  ProviderTable().Block.MWB[MWB_LED] = {1.75f, 1.0f, 1.0f};
  ProviderTable().Block.AWBSnowBlueGainAdj = 1.25f;
  CPvlPtr<ITuningData> tuning;
  ASSERT_EQ(PVL_OK, env->CreateInstance(ZUEUID_CLASS_TUNING_DATA, tuning.Out()));
  ASSERT_EQ(PVL_OK, tuning->SelectTuningData(kProviderClass));
  auto vfe = View<IVfeSettings>(ZUEUID_VFE_SETTINGS);
  CFixedPoint r, g, b;
  uint32_t illuminant = 0;

  // Automatic: the AWB plug-in's last gains.
  ASSERT_EQ(PVL_OK, vfe->GetWhiteBalanceGains(&r, &g, &b));
  // Raw 343 and 486 at Q8, with illuminant 5, while the mode word is still SetUp's 3.
  EXPECT_EQ(r.GetRawValue(), 343);
  EXPECT_EQ(b.GetRawValue(), 486);
  ASSERT_EQ(PVL_OK, vfe->GetWhiteBalanceIlluminant(&illuminant));
  EXPECT_EQ(illuminant, 5u);

  // Manual by colour temperature: a manual white-balance record, Q7.
  // Red at Q7: Fluorescent 256, Sunny 320, Tungsten 160, Cloudy 384, LED 224.
  struct {
    int32_t kelvin;
    int32_t red;
    uint32_t illuminant;
  } cases[] = {{2350, 320, 7}, {2800, 160, 6}, {3000, 256, 5}, {4000, 256, 5}, {4200, 256, 4}, {5000, 320, 3},
               {5500, 224, 4}, {6500, 384, 1}, {7500, 384, 0}, {4100, 256, 5}, {0, 256, 5}};
  // Strobe's 448 never appears, so none of these temperatures picks that record; 4100 K and 0 K
  // give the same result as 3000 K and 4000 K.
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << c.kelvin << " K");
    // Mode word 2 makes the value a colour temperature.
    Set(ZUEUID_PROPERTY_WHITE_BALANCE_MODE, Int(c.kelvin), 2);
    ASSERT_EQ(PVL_OK, vfe->GetWhiteBalanceGains(&r, &g, &b));
    EXPECT_EQ(r.GetQ(), 7u);
    EXPECT_EQ(r.GetRawValue(), c.red) << c.kelvin;
    ASSERT_EQ(PVL_OK, vfe->GetWhiteBalanceIlluminant(&illuminant));
    EXPECT_EQ(illuminant, c.illuminant) << c.kelvin;
  }

  // The best-shot blue factor scales blue.
  CPvlPtr<IBestShotTuning> bestShot;
  ASSERT_EQ(PVL_OK, tuning->QueryInterface(ZUEUID_IFACE_BESTSHOT_TUNING, bestShot.Out()));
  // Snow's record turns on the blue factor, the block's AWBSnowBlueGainAdj of 1.25.
  ASSERT_EQ(PVL_OK, bestShot->SetBestShotOverride(1, BestShotRecordForMode(CAMERA_BESTSHOT_SNOW)));
  // 4000 K picks the fluorescent record, whose blue gain is 1.5.
  Set(ZUEUID_PROPERTY_WHITE_BALANCE_MODE, Int(4000), 2);
  ASSERT_EQ(PVL_OK, vfe->GetWhiteBalanceGains(&r, &g, &b));
  EXPECT_EQ(b.GetRawValue(), 240);  // 1.5 x 1.25 at Q7
  // Green stays at 1.0 at Q7.
  EXPECT_EQ(g.GetRawValue(), 128);
}

TEST_F(SettingsTest, AecViewBurstAndModeTiming) {
  auto aec = View<IAecSettings>(ZUEUID_AEC_SETTINGS);
  uint8_t burst = 9;
  ASSERT_EQ(PVL_OK, aec->IsBurstWithoutHJR(&burst));
  // A single snapshot is no burst.
  EXPECT_EQ(burst, 0);
  ud.SetSnapshotCount(3);
  ASSERT_EQ(PVL_OK, aec->IsBurstWithoutHJR(&burst));
  // Three snapshots with HJR off count as a burst.
  EXPECT_EQ(burst, 1);
  Set(ZUEUID_PROPERTY_SNAPSHOT_HAND_JITTER_REDUCTION_MODE, Int(0), 1);
  ASSERT_EQ(PVL_OK, aec->IsBurstWithoutHJR(&burst));
  // Mode word 1 on HJR means it is no longer a burst without HJR.
  EXPECT_EQ(burst, 0);
  CFixedPoint rate;
  ASSERT_EQ(PVL_OK, aec->GetModeFrameRateA(&rate));
  EXPECT_EQ(rate.GetRawValue(), 7542);  // 1,000,000 / 33945 at Q8, rounded
  uint32_t w = 0;
  ASSERT_EQ(PVL_OK, aec->GetModeTimingWord5(&w));
  // The same values as the proxy's pixel clock and line length.
  EXPECT_EQ(w, 80000000u);
  ASSERT_EQ(PVL_OK, aec->GetModeTimingWord2(&w));
  EXPECT_EQ(w, 2732u);
  // -12 goes in wrapped to unsigned and is accepted.
  ASSERT_EQ(PVL_OK, aec->SetExposureCompensationRange(6, 1, uint32_t(-12), 12));
}

// --- Sensor information record ----------------------------------------------------

TEST_F(SettingsTest, SensorInfoRecord) {
  // A new record is neither Bayer nor YUV and has zero size.
  CSensorInfo info;
  EXPECT_FALSE(info.IsBayer());
  EXPECT_FALSE(info.IsYUV());
  EXPECT_EQ(info.GetInputWidth(), 0);
  EXPECT_EQ(info.GetInputHeight(), 0);
  auto vfe = View<IVfeSettings>(ZUEUID_VFE_SETTINGS);
  ASSERT_EQ(PVL_OK, info.Fill(vfe.Get()));
  EXPECT_TRUE(info.IsBayer());
  // 2608 x 1960, from the geometry the sensor double reports.
  EXPECT_EQ(info.GetInputWidth(), 2608);
  EXPECT_EQ(info.GetInputHeight(), 1960);
  int32_t w = 0, h = 0;
  info.GetActiveSize(&w, &h);
  EXPECT_EQ(w, 1296);  // end words are one past the last pixel and line
  EXPECT_EQ(h, 972);
  EXPECT_TRUE(IsOneOrTwo(info.ModeInfo().Words[2]));
  EXPECT_FALSE(IsOneOrTwo(0));
  EXPECT_FALSE(IsOneOrTwo(3));

  struct {
    uint32_t kind;
    bool bayer, yuv;
  } kinds[] = {{1, true, false}, {4, true, false},  {5, false, true},
               {8, false, true}, {9, false, false}, {0, false, false}};
  // Kinds 1 and 4 are Bayer, 5 and 8 are YUV, and 9 and 0 are neither.
  for (auto k : kinds) {
    SCOPED_TRACE(testing::Message() << "output kind " << k.kind);
    sensor.format.Words[0] = k.kind;
    ASSERT_EQ(PVL_OK, info.Fill(vfe.Get()));
    EXPECT_EQ(info.IsBayer(), k.bayer) << k.kind;
    EXPECT_EQ(info.IsYUV(), k.yuv) << k.kind;
  }

  // A failing geometry read: the parts before it are new, the parts after it old.
  info.Reset();
  sensor.format.Words[0] = 3;
  sensor.geometryResult = PVL_E_NOTREADY;
  EXPECT_EQ(PVL_E_NOTREADY, info.Fill(vfe.Get()));
  EXPECT_TRUE(info.IsBayer());
  // The timing, read before the geometry, is new; the input width and the mode info still read 0
  // from Reset.
  EXPECT_EQ(info.Timing().Words[0], 33333u);
  EXPECT_EQ(info.GetInputWidth(), 0);
  EXPECT_EQ(info.ModeInfo().Words[0], 0u);
  // A null view is refused.
  EXPECT_EQ(PVL_E_NULLPTR, info.Fill(nullptr));
}

TEST_F(SettingsTest, AggregateConstructionFailuresLeaveNothingBehind) {
  uint32_t before = OrbhostTest_LiveBlocks(nullptr);
  // Allocations 1 to 7 are failed one at a time.
  for (uint32_t n = 1; n <= 7; ++n) {
    OrbhostTest_FailAllocation(n);
    CUserDataAggregate* other = nullptr;
    SCOPED_TRACE(testing::Message() << "allocation " << n << " failing");
    EXPECT_EQ(PVL_E_OUTOFMEMORY, CUserDataAggregate::New(env, &ud, &es, &sip, &other));
    // A failed New leaves its out-pointer null.
    EXPECT_EQ(other, nullptr);
    // Injection is turned off before the live-block count is compared.
    OrbhostTest_FailAllocation(0);
    // Everything New allocated before the failure has been freed again.
    EXPECT_EQ(OrbhostTest_LiveBlocks(nullptr), before);
  }
  CUserDataAggregate* other = nullptr;
  ASSERT_EQ(PVL_OK, CUserDataAggregate::New(env, &ud, &es, &sip, &other));
  // The new aggregate holds a single reference, and releasing it frees every block.
  EXPECT_EQ(other->Release(), 0);
  EXPECT_EQ(OrbhostTest_LiveBlocks(nullptr), before);
}
