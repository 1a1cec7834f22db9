// The EXIF collectors: each tag's value rule, the flash bits, the light source
// and scene mappings, and how tags land in the JPEG settings store.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cexifdata.h"
#include "enginetest.h"
#include "ipropertystore.h"

using enginetest::EngineTest;

namespace {

// The settings as the collectors see them; every read can be made to fail.
class SettingsDouble final : public CExifData::Sources {
 public:
  // Reports the text's length with its terminator, so the 6-character default make gives 7, and
  // copies only when a buffer is given; a null buffer is a size query, and a capacity under that
  // length returns PVL_E_BADARG without copying.
  PvlResult Text(const std::string& text, SensorIdentityText* r) {
    r->Length = uint32_t(text.size() + 1);
    if (r->Buffer) {
      if (r->Capacity < r->Length) return PVL_E_BADARG;
      std::memcpy(reinterpret_cast<char*>(uintptr_t(r->Buffer)), text.c_str(), text.size() + 1);
    }
    return PVL_OK;
  }
  // The one read named in `failing` reports not-ready; every other read succeeds.
  PvlResult Read(const char* name) { return failing == name ? PVL_E_NOTREADY : PVL_OK; }
  template <class T>
  PvlResult Put(const char* name, T* out, const T& value) {
    ++reads[name];
    *out = value;
    return Read(name);
  }
  // The `?:` keeps a non-zero status from Read and only otherwise copies the text, so a failing
  // make or model read never touches the caller's buffer. These two reads are not counted in
  // `reads`.
  PvlResult GetSensorMake(SensorIdentityText* r) override { return Read("make") ?: Text(make, r); }
  PvlResult GetSensorModel(SensorIdentityText* r) override { return Read("model") ?: Text(model, r); }
  PvlResult GetExposureMeteringMode(uint32_t* o) override { return Put("metering", o, metering); }
  PvlResult GetContrast(CameraRange* o) override { return Put("contrast", o, contrast); }
  PvlResult GetImageEffectMode(uint32_t* o) override { return Put("effect", o, effect); }
  PvlResult GetSharpness(CameraRange* o) override { return Put("sharpness", o, sharpness); }
  PvlResult GetSaturation(CameraRange* o) override { return Put("saturation", o, saturation); }
  PvlResult GetWhiteBalanceMode(uint32_t* o) override { return Put("wbmode", o, wbMode); }
  PvlResult GetBestShotMode(uint32_t* o) override { return Put("bestshot", o, bestShot); }
  uint8_t IsYuvSensor() override { return yuv; }
  PvlResult GetPixelClock(uint32_t* o) override { return Put("clock", o, pixelClock); }
  PvlResult GetLineLength(uint32_t* o) override { return Put("linelength", o, lineLength); }
  PvlResult GetExposureLineCount(uint32_t* o) override { return Put("lines", o, lines); }
  PvlResult GetFNumber(CFixedPoint* o) override {
    // The raw value is taken with 10 fraction bits, so 2867 stands for 2867 / 1024 ≈ 2.80.
    CFixedPoint f(10u, 0);
    f.SetRawValue(fNumberQ10);
    return Put("fnumber", o, f);
  }
  PvlResult GetMaxApertureValue(CFixedPoint* o) override {
    CFixedPoint f(10u, 0);
    f.SetRawValue(maxApertureQ10);
    return Put("aperture", o, f);
  }
  PvlResult GetSensorFormat(SensorOutputFormat* o) override { return Put("format", o, format); }
  PvlResult GetSnapshotFlashMode(uint32_t* o) override { return Put("flashmode", o, flashMode); }
  PvlResult GetFlashNeeded(uint8_t* o) override { return Put("flashneeded", o, flashNeeded); }
  PvlResult GetCurrentFlashDeviceId(uint32_t* o) override { return Put("flashdevice", o, flashDevice); }
  PvlResult GetRedEyeReductionMode(uint32_t* o) override { return Put("redeye", o, redEye); }
  PvlResult GetWhiteBalanceValue(uint32_t* o) override { return Put("kelvin", o, kelvin); }
  PvlResult IsFixedFocus(uint8_t* o) override { return Put("fixedfocus", o, fixedFocus); }
  PvlResult IsOnSensorAutoFocus(uint8_t* o) override { return Put("onsensoraf", o, onSensorAf); }
  PvlResult GetFocusMode(uint32_t* o) override { return Put("focusmode", o, focusMode); }

  std::string make = "Vantor", model = "S5K3E2FX";
  uint32_t metering = 1, effect = 0, wbMode = 0, bestShot = 0;
  // The contrast cases show a value of 5 (this default) mapping to 0, 2 mapping to 1 and 9 mapping
  // to 2.
  CameraRange contrast{0, 10, 1, 5, 5}, sharpness{0, 10, 1, 5, 5}, saturation{0, 10, 1, 5, 5};
  uint8_t yuv = 0;
  // With these defaults an exposure is 900 × 2800 / 96,000,000 = 0.02625 s.
  uint32_t pixelClock = 96000000, lineLength = 2800, lines = 900;
  int32_t fNumberQ10 = 2867, maxApertureQ10 = 2970;  // f/2.8, 2.9
  SensorOutputFormat format{{1, 1, 0}};
  uint32_t flashMode = 0;
  uint8_t flashNeeded = 0;
  uint32_t flashDevice = 1, redEye = 0;
  uint32_t kelvin = 5000;
  uint8_t fixedFocus = 0, onSensorAf = 0;
  uint32_t focusMode = 0;
  // Names the single read that is made to fail.
  std::string failing;
  // Read counts per name for the Put-based getters, used to tell whether a getter was called at
  // all.
  std::map<std::string, int> reads;
};

class ExifTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CPvlPtr<IPvlBase> object;
    ASSERT_EQ(PVL_OK, env->CreateInstance(ZUEUID_CLASS_PROPERTY_STORE, object.Out()));
    ASSERT_EQ(PVL_OK, object->QueryInterface(ZUEUID_IFACE_PROPERTY_STORE, store.Out()));
  }
  // Releases the store.
  void Drop() override { store.Reset(); }
  // A tag's value as stored; type 0 when absent.
  PvlValueRecord Tag(uint32_t tag) {
    // A record zeroed here, and returned again whenever the store has no such property, is what
    // makes type 0 mean absent.
    PvlValueRecord v{};
    if (store->GetProperty(tag, &v) != PVL_OK) return PvlValueRecord{};
    return v;
  }
  bool Has(uint32_t tag) { return Tag(tag).type != 0; }
  uint16_t Short(uint32_t tag) {
    PvlValueRecord v = Tag(tag);
    EXPECT_EQ(v.type, uint32_t(PVL_VT_UINT16)) << std::hex << tag;
    return v.payload.u16;
  }
  std::pair<uint32_t, uint32_t> Rational(uint32_t tag) {
    PvlValueRecord v = Tag(tag);
    EXPECT_EQ(v.type, uint32_t(PVL_VT_URATIONAL)) << std::hex << tag;
    return {v.payload.rational.numerator, v.payload.rational.denominator};
  }
  std::string String(uint32_t tag) {
    PvlValueRecord v = Tag(tag);
    // Takes a copy of the text before PvlValue_Clear releases the record's data.
    std::string s = v.type == PVL_VT_STRING && v.payload.array.data ? static_cast<char*>(v.payload.array.data) : "";
    PvlValue_Clear(&v);
    return s;
  }
  uint32_t GroupSize() {
    uint32_t count = 0;
    // With no buffer and size 0 the call only reports the member count.
    store->GetGroupMembers(ZUEUID_PROPERTY_GROUP_EXIF, nullptr, 0, &count);
    return count;
  }
  PvlResult Collect() {
    // A new collector is built for each call, so nothing carries over between collections.
    CExifData exif(env, &settings);
    return exif.CollectCaptureExif(store);
  }
  void Fresh() {
    // Each case starts from an empty store so that tags written by an earlier case cannot satisfy
    // or spoil a later check.
    store.Reset();
    CPvlPtr<IPvlBase> object;
    ASSERT_EQ(PVL_OK, env->CreateInstance(ZUEUID_CLASS_PROPERTY_STORE, object.Out()));
    ASSERT_EQ(PVL_OK, object->QueryInterface(ZUEUID_IFACE_PROPERTY_STORE, store.Out()));
  }

  SettingsDouble settings;
  CPvlPtr<IPropertyStore> store;
};

TEST_F(ExifTest, CaptureSettingsMapToTheirTags) {
  struct Case {
    const char* name;
    void (*set)(SettingsDouble&);
    uint32_t tag;
    int expected;  // -1: not written
  } cases[] = {
      {"metering average", [](SettingsDouble& s) { s.metering = 0; }, 0x9207, 1},
      {"metering centre-weighted", [](SettingsDouble& s) { s.metering = 1; }, 0x9207, 2},
      {"metering spot", [](SettingsDouble& s) { s.metering = 2; }, 0x9207, 3},
      {"metering unknown", [](SettingsDouble& s) { s.metering = 3; }, 0x9207, -1},
      {"effect mode 1", [](SettingsDouble& s) { s.effect = 1; }, 0xA401, 1},
      {"no effect", [](SettingsDouble& s) { s.effect = 0; }, 0xA401, -1},
      {"exposure mode", [](SettingsDouble&) {}, 0xA402, 0},
      {"manual white balance", [](SettingsDouble& s) { s.wbMode = 1; }, 0xA403, 1},
      {"auto white balance", [](SettingsDouble& s) { s.wbMode = 2; }, 0xA403, 0},
      {"best shot 1 landscape", [](SettingsDouble& s) { s.bestShot = 1; }, 0xA406, 1},
      {"best shot 3 landscape", [](SettingsDouble& s) { s.bestShot = 3; }, 0xA406, 1},
      {"best shot 4 landscape", [](SettingsDouble& s) { s.bestShot = 4; }, 0xA406, 1},
      {"best shot 6 portrait", [](SettingsDouble& s) { s.bestShot = 6; }, 0xA406, 2},
      {"best shot 5 night", [](SettingsDouble& s) { s.bestShot = 5; }, 0xA406, 3},
      {"best shot 2 standard", [](SettingsDouble& s) { s.bestShot = 2; }, 0xA406, 0},
      {"contrast at default", [](SettingsDouble& s) { s.contrast.Value = 5; }, 0xA408, 0},
      {"contrast below", [](SettingsDouble& s) { s.contrast.Value = 2; }, 0xA408, 1},
      {"contrast above", [](SettingsDouble& s) { s.contrast.Value = 9; }, 0xA408, 2},
      {"saturation below", [](SettingsDouble& s) { s.saturation.Value = 0; }, 0xA409, 1},
      {"sharpness above", [](SettingsDouble& s) { s.sharpness.Value = 6; }, 0xA40A, 2},
  };
  for (const Case& c : cases) {
    Fresh();
    // Reassigning resets every value, the `failing` name and the read counts to their defaults
    // before the case changes one of them.
    settings = SettingsDouble{};
    c.set(settings);
    ASSERT_EQ(Collect(), PVL_OK) << c.name;
    // Some settings leave the tag unwritten rather than writing a value for unknown, so absence is
    // checked through Has.
    if (c.expected < 0)
      EXPECT_FALSE(Has(c.tag)) << c.name;
    else
      EXPECT_EQ(Short(c.tag), c.expected) << c.name;
  }
}

TEST_F(ExifTest, FlashBitsSayWhatTheFlashDid) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint8_t needed;
    uint32_t redEye;
    uint16_t value;
    bool deviceRead;
  } cases[] = {
      {"off", 0, 0, 1, 0x10, false},
      {"auto, not needed", 2, 0, 1, 0x18, false},
      {"on", 1, 0, 0, 0x09, true},
      {"auto, needed", 2, 1, 0, 0x19, true},
      {"on with red-eye reduction", 1, 0, 1, 0x49, true},
      {"auto, needed, red-eye reduction", 2, 1, 1, 0x59, true},
  };
  for (const Case& c : cases) {
    Fresh();
    settings = SettingsDouble{};
    settings.flashMode = c.mode;
    settings.flashNeeded = c.needed;
    settings.redEye = c.redEye;
    // Captures the log so the value the collector reports can be checked next to the stored tag.
    CaptureBegin();
    ASSERT_EQ(Collect(), PVL_OK) << c.name;
    char line[32];
    std::snprintf(line, sizeof line, "Exif flash value = 0x%x", c.value);
    EXPECT_TRUE(Contains(CaptureEnd(), line)) << c.name;
    EXPECT_EQ(Short(0x9209), c.value) << c.name;
    // The flash device is read exactly once and only in the cases where bit 0 (fired) is set.
    EXPECT_EQ(settings.reads.count("flashdevice") == 1, c.deviceRead) << c.name;
  }
  // A failing device read ends the collection.
  Fresh();
  settings = SettingsDouble{};
  settings.flashMode = 1;
  settings.failing = "flashdevice";
  // The device read happens only when the flash fires, so mode 1 is needed to reach the failing
  // read.
  EXPECT_EQ(Collect(), PVL_E_NOTREADY);
  EXPECT_FALSE(Has(0x9209));
  // The F-number tag written earlier survives, so a failure ends the collection without undoing
  // the tags already stored.
  EXPECT_TRUE(Has(0x829D)) << "tags written before stay";
}

TEST_F(ExifTest, ExposureTagsFollowTheSensor) {
  struct Case {
    const char* name;
    uint8_t yuv;
    uint32_t clock;
    bool exposure;
  } cases[] = {
      {"Bayer sensor", 0, 96000000, true}, {"YUV sensor", 1, 96000000, false}, {"no pixel clock", 0, 0, false}};
  for (const Case& c : cases) {
    Fresh();
    settings = SettingsDouble{};
    settings.yuv = c.yuv;
    settings.pixelClock = c.clock;
    ASSERT_EQ(Collect(), PVL_OK) << c.name;
    EXPECT_EQ(Has(0x829A), c.exposure) << c.name;
    if (c.exposure) {
      // 0.02625 × 65536 = 1720.32, stored as 1720 / 65536.
      EXPECT_EQ(Rational(0x829A), (std::pair<uint32_t, uint32_t>{1720, 65536})) << c.name;  // 0.02625 s
    }
  }
  // Exposure times as a reader computes them, to 0.1 %: in whole 1024ths of a second a
  // daylight still's 1/650 s read as 1/1024 s and a bright one's 1/5700 s as 0.
  const struct {
    uint32_t lineLength, clock, lines;
    double seconds;
  } times[] = {
      {2800, 96000000, 6, 0.000175},    {2800, 96000000, 45, 0.0013125}, {2800, 96000000, 57, 0.0016625},
      {2800, 96000000, 1, 2800 / 96e6}, {2800, 96000000, 68571, 2.0},    {2800, 96000000, 900, 0.02625},
  };
  for (const auto& t : times) {
    SCOPED_TRACE(t.lines);
    Fresh();
    settings = SettingsDouble{};
    settings.lineLength = t.lineLength;
    settings.pixelClock = t.clock;
    settings.lines = t.lines;
    ASSERT_EQ(Collect(), PVL_OK);
    const auto [numerator, denominator] = Rational(0x829A);
    // A denominator of at least 1024 keeps sub-millisecond times from rounding down to zero.
    ASSERT_GE(denominator, 1024u);
    EXPECT_NEAR(double(numerator) / denominator, t.seconds, t.seconds * 0.001);
  }
  // The F-number and maximum aperture keep the raw 10-fraction-bit value over 1024: 2867 / 1024 ≈
  // 2.80 and 2970 / 1024 ≈ 2.90.
  EXPECT_EQ(Rational(0x829D), (std::pair<uint32_t, uint32_t>{2867, 1024}));
  EXPECT_EQ(Rational(0x9205), (std::pair<uint32_t, uint32_t>{2970, 1024}));
  // With the default format words {1, 1, 0} this tag reads 2, and clearing the second word below
  // turns it into 1.
  EXPECT_EQ(Short(0x5039), 2);
  Fresh();
  settings = SettingsDouble{};
  settings.format.Words[1] = 0;
  settings.fNumberQ10 = -100;
  ASSERT_EQ(Collect(), PVL_OK);
  EXPECT_EQ(Short(0x5039), 1);
  EXPECT_EQ(Rational(0x829D).first, 0u) << "a negative F-number reads as unknown";
}

TEST_F(ExifTest, LightSourceAndSubjectDistanceMapTheSettings) {
  // A manual white balance names its light; any other mode (automatic, or a
  // scene's automatic variants) leaves the colour temperature unapplied: unknown.
  struct Light {
    uint32_t wbMode, kelvin;
    uint16_t value;
  } lights[] = {{1, 2350, 1}, {1, 5000, 1}, {1, 2800, 3},  {1, 3000, 2},  {1, 4000, 2},
                {1, 4200, 2}, {1, 5500, 4}, {1, 6500, 10}, {1, 7500, 11}, {1, 6000, 255},
                {1, 0, 255},  {0, 5000, 0}, {0, 2800, 0},  {2, 6500, 0},  {4, 5000, 0}};
  for (const Light& l : lights) {
    Fresh();
    settings = SettingsDouble{};
    settings.wbMode = l.wbMode;
    settings.kelvin = l.kelvin;
    ASSERT_EQ(Collect(), PVL_OK);
    EXPECT_EQ(Short(0x9208), l.value) << "mode " << l.wbMode << ", " << l.kelvin << " K";
  }
  struct Distance {
    const char* name;
    uint8_t fixed, onSensor;
    uint32_t focus;
    uint16_t value;
  } distances[] = {{"fixed focus", 1, 0, 1, 0},
                   {"focus on the sensor", 0, 1, 1, 0},
                   {"macro", 0, 0, 1, 1},
                   {"distant view", 0, 0, 0, 3},
                   {"other focus mode", 0, 0, 2, 0}};
  for (const Distance& d : distances) {
    Fresh();
    settings = SettingsDouble{};
    settings.fixedFocus = d.fixed;
    settings.onSensorAf = d.onSensor;
    settings.focusMode = d.focus;
    ASSERT_EQ(Collect(), PVL_OK) << d.name;
    EXPECT_EQ(Short(0xA40C), d.value) << d.name;
  }
}

TEST_F(ExifTest, AFailingReadEndsTheCollection) {
  // Each of these reads, made to fail on its own, makes the whole collection return
  // PVL_E_NOTREADY.
  for (const char* read : {"metering", "bestshot", "clock", "fnumber", "flashmode", "kelvin", "focusmode"}) {
    Fresh();
    settings = SettingsDouble{};
    settings.failing = read;
    EXPECT_EQ(Collect(), PVL_E_NOTREADY) << read;
  }
}

TEST_F(ExifTest, SensorMakeAndModelAreTexts) {
  // The same collector is used again after the store is replaced, so it does not keep the first
  // store.
  CExifData exif(env, &settings);
  ASSERT_EQ(exif.GetSensorExifTags(store), PVL_OK);
  EXPECT_EQ(String(0x010F), "Vantor");
  EXPECT_EQ(String(0x0110), "S5K3E2FX");
  EXPECT_EQ(exif.GetSensorExifTags(nullptr), PVL_E_NULLPTR);
  Fresh();
  // The settings are not reset here, so only the failing model read differs from the first run.
  settings.failing = "model";
  EXPECT_EQ(exif.GetSensorExifTags(store), PVL_E_NOTREADY);
  // The make read succeeds before the model read fails, yet no make tag appears, so both texts are
  // read before either one is written.
  EXPECT_FALSE(Has(0x010F)) << "nothing is written when a read failed";
}

TEST_F(ExifTest, TheModelTagIsTheSensorsTextAsItIs) {
  struct Case {
    const char* name;
    const char* sensor;
    const char* tag;
  } cases[] = {
      {"stray closing bracket", "S5K3E2FX 5MP BAYER)", "S5K3E2FX 5MP BAYER)"},
      {"matched brackets", "S5K3E2FX (5MP BAYER)", "S5K3E2FX (5MP BAYER)"},
      {"no bracket", "S5K3E2FX", "S5K3E2FX"},
      {"only a bracket", ")", ")"},
      {"stray bracket not at the end", "S5K) 5MP", "S5K) 5MP"},
  };
  for (const Case& c : cases) {
    Fresh();
    settings = SettingsDouble{};
    settings.model = c.sensor;
    CExifData exif(env, &settings);
    ASSERT_EQ(exif.GetSensorExifTags(store), PVL_OK) << c.name;
    EXPECT_EQ(String(0x0110), c.tag) << c.name;
  }
}

TEST_F(ExifTest, ATagIsAddedOnceAndUpdatedAfterwards) {
  PvlValueRecord v{};
  v.type = PVL_VT_UINT16;
  v.payload.u16 = 3;
  // The first write adds the tag as a member of the EXIF group.
  ASSERT_EQ(CExifData::SetTag(store, 0x9207, &v), PVL_OK);
  EXPECT_EQ(GroupSize(), 1u);
  v.payload.u16 = 2;
  ASSERT_EQ(CExifData::SetTag(store, 0x9207, &v), PVL_OK);
  // A second write to the same tag replaces its value instead of adding another member.
  EXPECT_EQ(GroupSize(), 1u) << "no second property";
  EXPECT_EQ(Short(0x9207), 2);
  EXPECT_EQ(CExifData::SetTag(nullptr, 0x9207, &v), PVL_E_NULLPTR);
  EXPECT_EQ(CExifData::SetTag(store, 0x9207, nullptr), PVL_E_NULLPTR);
}

class TunerDouble final : public ITunvex {
 public:
  // The reference counts are fixed at 1 because the double lives on the test's stack and the code
  // under test must not free it.
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  PvlResult QueryInterface(ZUEUID, void** out) override {
    *out = nullptr;
    return PVL_E_NOTSUPPORTED;
  }
  PvlResult Register(IRuntimeTuning*, const char*) override { return PVL_OK; }
  PvlResult Start() override { return PVL_OK; }
  // `needed` counts the terminator, so the 14-character text gives 15. A null buffer is a size
  // query, and the copy is cut to the given size.
  PvlResult SendDataToJPEG(char* buffer, uint32_t size, uint32_t* needed, uint32_t* written) override {
    *needed = uint32_t(text.size() + 1);
    if (buffer) {
      std::memcpy(buffer, text.c_str(), std::min<size_t>(size, text.size() + 1));
      *written = std::min<uint32_t>(size, *needed);
    }
    return PVL_OK;
  }
  PvlResult Unregister(IRuntimeTuning*) override { return PVL_OK; }
  PvlResult KeepValues() override { return PVL_OK; }
  PvlResult RestoreValues(uint32_t* restored) override {
    if (restored) *restored = 0;
    return PVL_OK;
  }
  // Fifteen bytes with its terminator, the size the tuning test expects.
  std::string text = "AEC=1,2\nAWB=3\n";
};

TEST_F(ExifTest, TheTuningTextGoesIntoTheStore) {
  CExifData exif(env, &settings);
  CaptureBegin();
  // A null tuner is logged but still returns PVL_OK, and no tuning property is stored.
  EXPECT_EQ(exif.AddTuningData(store, nullptr), PVL_OK);
  EXPECT_TRUE(Contains(CaptureEnd(), "piTunvex is NULL"));
  EXPECT_FALSE(Has(ZUEUID_PROPERTY_EXIF_TUNING_DATA));
  TunerDouble tuner;
  // Makes the next allocation fail, so the buffer for the 15-byte tuning text cannot be obtained.
  OrbhostTest_FailAllocation(1);
  CaptureBegin();
  EXPECT_EQ(exif.AddTuningData(store, &tuner), PVL_E_OUTOFMEMORY);
  OrbhostTest_FailAllocation(0);
  // The logged message carries the size that was asked for, 15.
  EXPECT_TRUE(Contains(CaptureEnd(), "Heap Alloc Failed. Out of Memory!!! 15"));
  EXPECT_FALSE(Has(ZUEUID_PROPERTY_EXIF_TUNING_DATA)) << "no property without its data";
  ASSERT_EQ(exif.AddTuningData(store, &tuner), PVL_OK);
  PvlValueRecord v = Tag(ZUEUID_PROPERTY_EXIF_TUNING_DATA);
  EXPECT_EQ(v.type, uint32_t(PVL_VT_BLOCK));
  // The stored block keeps the terminator, so its filled length is 15 rather than 14.
  ASSERT_EQ(v.payload.array.filled, 15);
  EXPECT_EQ(std::memcmp(v.payload.array.data, "AEC=1,2\nAWB=3\n", 15), 0);
  PvlValue_Clear(&v);
  // The tuning property is the only member of the EXIF group in this store.
  EXPECT_EQ(GroupSize(), 1u);
}

}  // namespace
