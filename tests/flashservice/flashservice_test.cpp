// The flash service and the flash configurations: first against a scripted
// driver and a flash settings double (detection, the intensity scaling, which
// configurers exist, the service's states and refusals, what it holds after
// each failure), then over the real white-LED driver and the board's LED:
// torch, flash and off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "board_led.h"
#include "board_sim.h"
#include "cameraflashserviceconfigurations.h"
#include "ccameraflashservice.h"
#include "cpvlptr.h"
#include "hostsymbols.h"
#include "lifecycletable.h"
#include "orbhost_test.h"
#include "plindor.h"
#include "pvllog.h"
#include "scripteddriver.h"
#include "scriptedservicefixture.h"
#include "wince_sim.h"

using camera::test::CurrentDriverScript;
using camera::test::DriverScript;
using camera::test::ScriptedDriverFactory;

namespace {

// Lets gtest print a test parameter by its `name` field in failure messages. The defaulted second
// template argument only compiles for types that have such a field, so other types keep their
// usual printing.
template <class Case, class = decltype(std::declval<const Case&>().name)>
std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << c.name;
}

bool EndsWith(const std::string& s, const std::string& end) {
  // Comparing the sizes first keeps `s.size() - end.size()` from wrapping below zero when `end` is
  // the longer string. An empty `end` always matches.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Stands in for the client's flash settings. `refs` counts references so teardown can check that
// the service released every one. `fail` makes a named getter return a chosen code. Clearing
// `answersSettings` makes the settings interface unobtainable, as from a client that has none.
class FlashViewDouble final : public IFlashSettings {
 public:
  // Only counts up and down; it never deletes, because the fixture owns the object.
  int32_t AddRef() override { return ++refs; }
  int32_t Release() override { return --refs; }
  // Answers the base interface always, and the settings interface only while `answersSettings` is
  // set. Each success adds a reference the caller must release. Every refusal first writes null
  // through `out`.
  PvlResult QueryInterface(ZUEUID iid, void** out) override {
    if (!out) return PVL_E_NULLPTR;
    if (iid == ZUEUID_IFACE_BASE || (iid == ZUEUID_FLASH_SETTINGS && answersSettings)) {
      AddRef();
      *out = static_cast<IFlashSettings*>(this);
      return PVL_OK;
    }
    *out = nullptr;
    return PVL_E_NOTSUPPORTED;
  }
  // The three readable values go through `Give`. The names "lamp", "flash" and "strobeMode" are
  // the keys tests put in `fail` to make one read fail.
  PvlResult GetLampIntensity(CameraRange* out) override { return Give("lamp", out, lamp); }
  PvlResult GetSnapshotFlashIntensity(CameraRange* out) override { return Give("flash", out, flash); }
  PvlResult GetRedEyeReductionMode(uint32_t* out) override { return Give("strobeMode", out, strobeMode); }
  // Preflash count and charging mode: not offered, as in the system's view.
  PvlResult GetUnsupportedD(void* out) override { return out ? PVL_E_UNSUPPORTED : PVL_E_NULLPTR; }
  PvlResult GetUnsupportedE(void* out) override { return out ? PVL_E_UNSUPPORTED : PVL_E_NULLPTR; }
  // These remaining getters refuse with unsupported even for a null pointer, unlike the two above,
  // which check for null first.
  PvlResult GetLampMode(uint32_t*) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetSnapshotFlashMode(uint32_t*) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetCurrentFlashDeviceId(uint32_t*) override { return PVL_E_UNSUPPORTED; }
  PvlResult IsFlashRequired(uint8_t*) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetFlashNeeded(uint8_t*) override { return PVL_E_UNSUPPORTED; }
  PvlResult SetFlashWord(uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetPreSnapshotState(uint32_t*) override { return PVL_E_UNSUPPORTED; }

  // Atomic, so the count stays exact if the service adds or drops references from another thread.
  // Teardown expects it back at zero.
  std::atomic<int32_t> refs{0};
  bool answersSettings = true;
  // Maps a getter's name to the code it returns instead of its value. A name that is absent means
  // the getter succeeds.
  std::map<std::string, PvlResult> fail;
  // Both ranges default to 0..10000 in steps of 1, with a current value of 0. Tests overwrite
  // whole ranges to pick the value to scale.
  CameraRange lamp{0, 10000, 1, 0, 0}, flash{0, 10000, 1, 0, 0};
  uint32_t strobeMode = 0;

 private:
  template <class T>
  PvlResult Give(const char* name, T* out, const T& value) {
    if (!out) return PVL_E_NULLPTR;
    auto f = fail.find(name);
    if (f != fail.end()) return f->second;
    *out = value;
    return PVL_OK;
  }
};

// ---- Over a scripted driver -------------------------------------------------------------

class FlashServiceTest : public camera::test::ScriptedServiceTest<CCameraFlashService, ICameraFlashService,
                                                                  ZUEUID_CLASS_FLASH_SERVICE, FlashViewDouble> {
 protected:
  void SetUp() override {
    // Makes the scripted driver look like the white LED. Its device type is 2. Its lamp range is
    // 0..150 and its strobe range 0..290, given as {minimum, current, maximum} records. It refuses
    // device state, strobe mode and charging, which is why only four configurers come out of
    // initialisation.
    SetUpScript(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER);
    script_.SetOutput(ZUEUID_FLASH_PROPERTY_DEVICE_TYPE, uint32_t{2});
    script_.SetOutput(ZUEUID_FLASH_CMD_LAMP_INTENSITY, FlashIntensityRecord{0, 0, 150});
    script_.SetOutput(ZUEUID_FLASH_CMD_STROBE_INTENSITY, FlashIntensityRecord{0, 0, 290});
    // What the white LED refuses.
    script_.Answer({ZUEUID_FLASH_CMD_DEVICE_STATE, ZUEUID_FLASH_CMD_STROBE_MODE, ZUEUID_FLASH_CMD_STROBE_CHARGING},
                   PVL_E_UNSUPPORTED);
    CountBlocks();
  }
  // Clears the call log after initialising so that `Commands` and `CountOf` see only what the
  // test's own steps send, not the first reads and the power-up.
  void Initialized() {
    ASSERT_EQ(PVL_OK, Create());
    ASSERT_EQ(PVL_OK, service_->Initialize(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, &view_));
    script_.calls.clear();
  }
  CCameraFlashService::State State() { return Self()->GetState(); }
};

// Creating the service probes the registered driver and logs it. Only lines from the service's own
// source file are kept, and both the text and the source position are pinned. `live` at zero shows
// that every driver made for detection was released again.
TEST_F(FlashServiceTest, DetectsTheLedAndListsIt) {
  OrbhostTest_MessageCaptureBegin();
  ASSERT_EQ(PVL_OK, Create());
  std::vector<OrbhostTestMessage> lines;
  for (const OrbhostTestMessage& m : OrbhostTest_MessageCaptureEnd())
    if (EndsWith(m.fileName, "/ccameraflashservice.cpp")) lines.push_back(m);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Detected flash device: Type=2, ID=0x0106c427");
  EXPECT_EQ(lines[0].line, 540);
  EXPECT_EQ(lines[1].text, "Number of flash devices detected: 1");
  EXPECT_EQ(lines[1].line, 545);
  EXPECT_EQ(script_.live, 0);

  uint32_t count = 0;
  // A null buffer with zero capacity asks for the count alone.
  ASSERT_EQ(PVL_OK, service_->GetFlashDevices(nullptr, 0, &count));
  EXPECT_EQ(count, 1u);
  CameraFlashDevice devices[3];
  // The 0xAB fill tells untouched memory apart from written zeros. With capacity 3, only two slots
  // are written: the LED, then the unused second slot as zeros. The third keeps the fill.
  memset(devices, 0xAB, sizeof devices);
  ASSERT_EQ(PVL_OK, service_->GetFlashDevices(devices, 3, &count));
  EXPECT_EQ(devices[0].deviceType, 2u);
  EXPECT_EQ(devices[0].driverClass, ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER);
  EXPECT_EQ(devices[1].deviceType, 0u);  // the empty second slot copies as zeros
  EXPECT_EQ(devices[1].driverClass, 0u);
  EXPECT_EQ(devices[2].driverClass, 0xABABABABu);  // never past the two slots
  // A null buffer with nonzero capacity, or a null count pointer, is refused.
  EXPECT_EQ(PVL_E_NULLPTR, service_->GetFlashDevices(nullptr, 1, &count));
  EXPECT_EQ(PVL_E_NULLPTR, service_->GetFlashDevices(devices, 1, nullptr));
  EXPECT_EQ(PVL_OK, service_->GetFlashDevices(devices, -1, &count));
}

TEST_F(FlashServiceTest, NoDeviceNoService) {
  // When no candidate driver can be made, creation fails with no-device, no service is handed out,
  // and the last log line reports zero devices.
  script_.createResult = PVL_E_FAIL;
  OrbhostTest_MessageCaptureBegin();
  EXPECT_EQ(PVL_E_NODEVICE, Create());
  std::vector<OrbhostTestMessage> lines = OrbhostTest_MessageCaptureEnd();
  EXPECT_FALSE(service_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, "Number of flash devices detected: 0");
}

TEST_F(FlashServiceTest, OnlyTwoDevicesAreRecordedButEveryCandidateIsTried) {
  // These three extra classes use the scripted factory, so there are four candidates in all.
  // `created` at 4 shows each one was tried. Only two are recorded, in probe order: the LED first,
  // then the first extra class.
  for (ZUEUID clsid : {0x0106C440u, 0x0106C441u, 0x0106C2CAu})
    ASSERT_EQ(PVL_OK, OrbhostTest_RegisterClass(clsid, &ScriptedDriverFactory));
  ASSERT_EQ(PVL_OK, Create());
  EXPECT_EQ(script_.created, 4);
  EXPECT_EQ(script_.live, 0);
  CameraFlashDevice devices[2];
  uint32_t count = 0;
  ASSERT_EQ(PVL_OK, service_->GetFlashDevices(devices, 2, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(devices[0].driverClass, ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER);
  EXPECT_EQ(devices[1].driverClass, 0x0106C440u);
}

TEST_F(FlashServiceTest, ADeviceWithoutTypeFailsTheCreation) {
  // A failing type read fails the whole creation with that code. A reported length other than the
  // word's size fails it too, even though the command itself succeeded.
  script_.answers[ZUEUID_FLASH_PROPERTY_DEVICE_TYPE] = PVL_E_FAIL;
  EXPECT_EQ(PVL_E_FAIL, Create());
  EXPECT_FALSE(service_);
  script_.answers.erase(ZUEUID_FLASH_PROPERTY_DEVICE_TYPE);
  script_.reportedLength[ZUEUID_FLASH_PROPERTY_DEVICE_TYPE] = 8;
  EXPECT_EQ(PVL_E_FAIL, Create());
}

// A null pointer in any of the three pointer arguments is refused. A class id other than the flash
// service is not supported, and `out` stays null.
TEST_F(FlashServiceTest, CreationRefusals) {
  void* out = nullptr;
  EXPECT_EQ(PVL_E_NULLPTR, CCameraFlashService::CreateInstance(nullptr, ZUEUID_CLASS_FLASH_SERVICE, env_.Get(), &out));
  EXPECT_EQ(PVL_E_NULLPTR, CCameraFlashService::CreateInstance(env_.Get(), ZUEUID_CLASS_FLASH_SERVICE, nullptr, &out));
  EXPECT_EQ(PVL_E_NULLPTR,
            CCameraFlashService::CreateInstance(env_.Get(), ZUEUID_CLASS_FLASH_SERVICE, env_.Get(), nullptr));
  EXPECT_EQ(PVL_E_NOTSUPPORTED, CCameraFlashService::CreateInstance(env_.Get(), 0x010707a1u, env_.Get(), &out));
  EXPECT_EQ(out, nullptr);
}

TEST_F(FlashServiceTest, InitializeBuildsTheLedsFourConfigurers) {
  // Before a successful initialise, asking for a wrong driver class gives no-device, a null view
  // gives null-pointer, the state stays Detected, and configurers are not ready.
  ASSERT_EQ(PVL_OK, Create());
  EXPECT_EQ(PVL_E_NODEVICE, service_->Initialize(0x0106C440u, &view_));
  EXPECT_EQ(PVL_E_NULLPTR, service_->Initialize(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, nullptr));
  EXPECT_EQ(State(), CCameraFlashService::State::Detected);
  CPvlPtr<IConfigCommand> configurer;
  EXPECT_EQ(PVL_E_NOTREADY, service_->GetConfigurer(ZUEUID_CONFIG_LAMP, &configurer));
  script_.calls.clear();
  ASSERT_EQ(PVL_OK, service_->Initialize(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, &view_));
  EXPECT_EQ(State(), CCameraFlashService::State::Initialized);
  // The six first reads in creation order, then the power-up.
  EXPECT_EQ(script_.Commands(), (std::vector<uint32_t>{ZUEUID_FLASH_CMD_DEVICE_STATE, ZUEUID_FLASH_CMD_LAMP_INTENSITY,
                                                       ZUEUID_FLASH_CMD_STROBE_INTENSITY, ZUEUID_FLASH_CMD_STROBE_MODE,
                                                       ZUEUID_FLASH_CMD_STROBE_CHARGING, ZUEUID_FLASH_CMD_OUTPUT_MODE,
                                                       ZUEUID_FLASH_CMD_POWER_UP}));
  // A second Initialize in the Initialized state returns OK without making another driver.
  const int created = script_.created;
  EXPECT_EQ(PVL_OK, service_->Initialize(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, &view_));  // already: nothing new
  EXPECT_EQ(script_.created, created);

  for (uint32_t id : {ZUEUID_CONFIG_LAMP, ZUEUID_CONFIG_STROBE, ZUEUID_CONFIG_VIDEO, ZUEUID_CONFIG_SNAPSHOT}) {
    CPvlPtr<IConfigCommand> c;
    EXPECT_EQ(PVL_OK, service_->GetConfigurer(id, &c)) << std::hex << id;
  }
  // Strobe mode and charging are unsupported because the LED refused their first reads. Exposure
  // is no flash configuration at all, hence bad argument rather than unsupported.
  EXPECT_EQ(PVL_E_UNSUPPORTED, service_->GetConfigurer(ZUEUID_CONFIG_STROBE_MODE, &configurer));
  EXPECT_EQ(PVL_E_UNSUPPORTED, service_->GetConfigurer(ZUEUID_CONFIG_STROBE_CHARGING, &configurer));
  EXPECT_EQ(PVL_E_BADARG, service_->GetConfigurer(ZUEUID_CONFIG_EXPOSURE, &configurer));
  EXPECT_EQ(PVL_E_NULLPTR, service_->GetConfigurer(ZUEUID_CONFIG_LAMP, nullptr));
}

// `driver` is the {minimum, current, maximum} record the driver gives at its first read. `setting`
// is the client's range, whose last field is the value to scale. `sent` is the three words the
// intensity command must carry.
struct ScaleCase {
  const char* name;
  uint32_t configuration;
  FlashIntensityRecord driver;
  CameraRange setting;
  std::vector<int32_t> sent;
};
class IntensityTest : public FlashServiceTest, public ::testing::WithParamInterface<ScaleCase> {};

// Only the intensity command that matches the configuration is rescripted. Both view ranges get
// the case's setting, so either configurer reads it. Exactly one command must go out, carrying the
// driver's minimum and maximum around the scaled value.
TEST_P(IntensityTest, SendsTheDriversRangeWithTheScaledValue) {
  const ScaleCase& c = GetParam();
  const uint32_t command =
      c.configuration == ZUEUID_CONFIG_LAMP ? ZUEUID_FLASH_CMD_LAMP_INTENSITY : ZUEUID_FLASH_CMD_STROBE_INTENSITY;
  script_.SetOutput(command, c.driver);
  Initialized();
  view_.lamp = view_.flash = c.setting;
  ASSERT_EQ(PVL_OK, Run(c.configuration));
  EXPECT_EQ(script_.CountOf(command), 1u);
  EXPECT_EQ(script_.SentWords(command), c.sent);
}

// Worked cases. Half: 5000/10000 of 0..150 gives 75. Lowest: 34*150/10000 is 0.51, sent as 1, so
// the result is rounded to nearest rather than truncated. Two thirds: 6667*290/10000 is 193.3,
// giving 193. Empty driver range: a minimum and maximum of 7 give 7 whatever the setting. Empty
// setting range: a 5..5 setting maps to 15, the middle of 10..20.
INSTANTIATE_TEST_SUITE_P(
    Flash, IntensityTest,
    ::testing::Values(
        ScaleCase{"TorchHalf", ZUEUID_CONFIG_LAMP, {0, 0, 150}, {0, 10000, 1, 0, 5000}, {0, 75, 150}},
        ScaleCase{"TorchLowest", ZUEUID_CONFIG_LAMP, {0, 0, 150}, {0, 10000, 1, 0, 34}, {0, 1, 150}},
        ScaleCase{"FlashTwoThirds", ZUEUID_CONFIG_STROBE, {0, 0, 290}, {0, 10000, 1, 0, 6667}, {0, 193, 290}},
        ScaleCase{"FlashFull", ZUEUID_CONFIG_STROBE, {0, 0, 290}, {0, 10000, 1, 0, 10000}, {0, 290, 290}},
        ScaleCase{"EqualRangesKeepTheValue", ZUEUID_CONFIG_LAMP, {0, 0, 150}, {0, 150, 1, 0, 42}, {0, 42, 150}},
        ScaleCase{"EmptyDriverRange", ZUEUID_CONFIG_LAMP, {7, 0, 7}, {0, 10000, 1, 0, 9000}, {7, 7, 7}},
        // The middle of the driver's range, never outside it.
        ScaleCase{"EmptySettingRange", ZUEUID_CONFIG_STROBE, {10, 0, 20}, {5, 5, 1, 5, 5}, {10, 15, 20}}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

// Snapshot sends output mode 1 and video sends 0. `SentWords` shows the latest command's words,
// and the count of 2 shows each run sent its own command.
TEST_F(FlashServiceTest, OutputModeForStillAndPreview) {
  Initialized();
  ASSERT_EQ(PVL_OK, Run(ZUEUID_CONFIG_SNAPSHOT));
  EXPECT_EQ(script_.SentWords(ZUEUID_FLASH_CMD_OUTPUT_MODE), std::vector<int32_t>{1});
  ASSERT_EQ(PVL_OK, Run(ZUEUID_CONFIG_VIDEO));
  EXPECT_EQ(script_.SentWords(ZUEUID_FLASH_CMD_OUTPUT_MODE), std::vector<int32_t>{0});
  EXPECT_EQ(script_.CountOf(ZUEUID_FLASH_CMD_OUTPUT_MODE), 2u);
}

TEST_F(FlashServiceTest, StrobeModeAndChargingOnADriverThatTakesThem) {
  // With all answers cleared the driver would accept strobe mode and charging. Every refusal here
  // therefore comes from the settings view, and it is returned without any command reaching the
  // driver.
  script_.answers.clear();
  Initialized();
  view_.strobeMode = 1;
  // The view offers no preflash count nor charging mode: nothing reaches the driver.
  EXPECT_EQ(PVL_E_UNSUPPORTED, Run(ZUEUID_CONFIG_STROBE_MODE));
  EXPECT_EQ(PVL_E_UNSUPPORTED, Run(ZUEUID_CONFIG_STROBE_CHARGING));
  view_.fail["strobeMode"] = PVL_E_FAIL;  // a property value the view does not know
  EXPECT_EQ(PVL_E_FAIL, Run(ZUEUID_CONFIG_STROBE_MODE));
  EXPECT_EQ(script_.CountOf(ZUEUID_FLASH_CMD_STROBE_MODE), 0u);
  EXPECT_EQ(script_.CountOf(ZUEUID_FLASH_CMD_STROBE_CHARGING), 0u);
}

TEST_F(FlashServiceTest, ASettingsReadFailureSendsNothing) {
  // A failing settings read is returned as is, and nothing is sent to the driver.
  Initialized();
  view_.fail["lamp"] = PVL_E_NOTREADY;
  EXPECT_EQ(PVL_E_NOTREADY, Run(ZUEUID_CONFIG_LAMP));
  EXPECT_EQ(script_.CountOf(ZUEUID_FLASH_CMD_LAMP_INTENSITY), 0u);
}

TEST_F(FlashServiceTest, LifeCycle) {
  // Start and Stop are idempotent: a second call returns OK and sends nothing. While started,
  // Suspend, Resume and the device-type read are refused, but configurers can still be fetched.
  Initialized();
  uint32_t word = 0;
  ASSERT_EQ(PVL_OK, service_->Start());
  EXPECT_EQ(PVL_OK, service_->Start());
  EXPECT_EQ(script_.CountOf(ZUEUID_FLASH_CMD_START), 1u);
  EXPECT_EQ(PVL_E_NOTREADY, service_->Suspend());
  EXPECT_EQ(PVL_E_NOTREADY, service_->Resume());
  EXPECT_EQ(PVL_E_NOTREADY, service_->GetDeviceType(&word));
  CPvlPtr<IConfigCommand> lamp;
  EXPECT_EQ(PVL_OK, service_->GetConfigurer(ZUEUID_CONFIG_LAMP, &lamp));
  lamp.Reset();
  ASSERT_EQ(PVL_OK, service_->Stop());
  EXPECT_EQ(PVL_OK, service_->Stop());
  EXPECT_EQ(script_.CountOf(ZUEUID_FLASH_CMD_STOP), 1u);
  // Once stopped, the device type can be read again; it is the 2 scripted in SetUp.
  EXPECT_EQ(PVL_OK, service_->Resume());  // initialised: nothing to do
  ASSERT_EQ(PVL_OK, service_->GetDeviceType(&word));
  EXPECT_EQ(word, 2u);

  script_.calls.clear();
  // Suspend sends only the power-down. Repeating it is OK, and configurers, Start and Reset are
  // refused while suspended.
  ASSERT_EQ(PVL_OK, service_->Suspend());
  EXPECT_EQ(script_.Commands(), std::vector<uint32_t>{ZUEUID_FLASH_CMD_POWER_DOWN});
  ExpectClosed(true);
  EXPECT_EQ(PVL_OK, service_->Suspend());
  EXPECT_EQ(PVL_E_NOTREADY, service_->GetConfigurer(ZUEUID_CONFIG_LAMP, &lamp));
  EXPECT_EQ(PVL_E_NOTREADY, service_->Start());
  EXPECT_EQ(PVL_E_NOTREADY, service_->Reset());
  const int created = script_.created;
  // Resume makes a fresh driver and powers it up once. Configurers then work again.
  ASSERT_EQ(PVL_OK, service_->Resume());
  EXPECT_EQ(script_.created, created + 1);
  EXPECT_EQ(script_.CountOf(ZUEUID_FLASH_CMD_POWER_UP), 1u);
  EXPECT_EQ(PVL_OK, Run(ZUEUID_CONFIG_LAMP));

  ASSERT_EQ(PVL_OK, service_->Start());
  script_.calls.clear();
  // Uninitialize from Started stops before powering down. Repeating it is OK, Resume is then
  // refused, and the service can be initialised anew.
  ASSERT_EQ(PVL_OK, service_->Uninitialize());
  EXPECT_EQ(script_.Commands(), (std::vector<uint32_t>{ZUEUID_FLASH_CMD_STOP, ZUEUID_FLASH_CMD_POWER_DOWN}));
  ExpectClosed(false);
  EXPECT_EQ(PVL_OK, service_->Uninitialize());
  EXPECT_EQ(PVL_E_NOTREADY, service_->Resume());
  ASSERT_EQ(PVL_OK, service_->Initialize(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, &view_));
  ASSERT_EQ(PVL_OK, service_->Uninitialize());
}

TEST_F(FlashServiceTest, ResetAndDeviceQueries) {
  ASSERT_EQ(PVL_OK, Create());
  uint32_t word = 0;
  // Reset needs a driver, so it is refused in Detected. The flags read checks for a null pointer
  // before it checks the state.
  EXPECT_EQ(PVL_E_NOTREADY, service_->Reset());  // no driver to reset
  EXPECT_EQ(PVL_E_NULLPTR, service_->GetDeviceFlags(nullptr));
  EXPECT_EQ(PVL_E_NOTREADY, service_->GetDeviceFlags(&word));
  ASSERT_EQ(PVL_OK, service_->Initialize(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, &view_));
  script_.calls.clear();
  ASSERT_EQ(PVL_OK, service_->Start());
  // Resetting a started service sends stop before reset and leaves it Initialized.
  ASSERT_EQ(PVL_OK, service_->Reset());  // stops first
  EXPECT_EQ(script_.Commands(),
            (std::vector<uint32_t>{ZUEUID_FLASH_CMD_START, ZUEUID_FLASH_CMD_STOP, ZUEUID_FLASH_CMD_RESET}));
  EXPECT_EQ(State(), CCameraFlashService::State::Initialized);
  script_.SetOutput(ZUEUID_FLASH_PROPERTY_DEVICE_EXTRA, uint32_t{77});
  ASSERT_EQ(PVL_OK, service_->GetDeviceExtra(&word));
  EXPECT_EQ(word, 77u);
  // A flags reply of the wrong length fails the read.
  script_.reportedLength[ZUEUID_FLASH_PROPERTY_DEVICE_FLAGS] = 5;
  EXPECT_EQ(PVL_E_FAIL, service_->GetDeviceFlags(&word));
  service_->Uninitialize();
}

TEST_F(FlashServiceTest, SetDeviceState) {
  ASSERT_EQ(PVL_OK, Create());
  // A zero second argument is refused with null-pointer before the state is looked at, both in
  // Detected and in Initialized.
  EXPECT_EQ(PVL_E_NULLPTR, service_->SetDeviceState(1, 0));  // in every state
  EXPECT_EQ(PVL_E_NOTREADY, service_->SetDeviceState(1, 5));
  ASSERT_EQ(PVL_OK, service_->Initialize(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, &view_));
  EXPECT_EQ(PVL_E_NULLPTR, service_->SetDeviceState(1, 0));
  // The LED refused device state at its first read, so the service keeps refusing it after that,
  // whatever the driver answers now.
  EXPECT_EQ(PVL_E_UNSUPPORTED, service_->SetDeviceState(1, 5));  // the LED has no device state
  // Erasing the refusal makes the driver accept the command, and the two words are then sent in
  // order.
  script_.answers.erase(ZUEUID_FLASH_CMD_DEVICE_STATE);
  ASSERT_EQ(PVL_OK, service_->Start());
  ASSERT_EQ(PVL_OK, service_->SetDeviceState(3, 0x80));
  EXPECT_EQ(script_.SentWords(ZUEUID_FLASH_CMD_DEVICE_STATE), (std::vector<int32_t>{3, 0x80}));
  // A reply of the wrong length makes the call fail.
  script_.reportedLength[ZUEUID_FLASH_CMD_DEVICE_STATE] = 9;
  EXPECT_EQ(PVL_E_FAIL, service_->SetDeviceState(3, 0x80));
  service_->Uninitialize();
}

struct FlashInitFailure {
  const char* name;
  // Applied to the script and the view after creation and before Initialize, to break one step of
  // it.
  std::function<void(DriverScript&, FlashViewDouble&)> fault;
  PvlResult expected;
};
class FlashInitializeFailureTest : public FlashServiceTest, public ::testing::WithParamInterface<FlashInitFailure> {};

// A failed Initialize must return the case's code, fall back to Detected and close what it opened.
// Once the faults are cleared, a retry must succeed without tripping a break, which would mean a
// holder was filled twice.
TEST_P(FlashInitializeFailureTest, RollsBackAndCanBeRetried) {
  ASSERT_EQ(PVL_OK, Create());
  GetParam().fault(script_, view_);
  EXPECT_EQ(GetParam().expected, service_->Initialize(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, &view_));
  EXPECT_EQ(State(), CCameraFlashService::State::Detected);
  ExpectClosed(false);
  script_.answers.clear();
  script_.createResult = PVL_OK;
  view_.answersSettings = true;
  const uint32_t breaks = OrbhostTest_BreakCount();
  ASSERT_EQ(PVL_OK, service_->Initialize(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, &view_));
  EXPECT_EQ(OrbhostTest_BreakCount(), breaks) << "a holder was filled twice";
  ASSERT_EQ(PVL_OK, service_->Uninitialize());
}

// Covers four breaks: the driver cannot be made, the client lacks the settings interface, a first
// read fails, and the power-up fails. The raw driver answers in the last two come back as the
// service codes listed.
INSTANTIATE_TEST_SUITE_P(
    Flash, FlashInitializeFailureTest,
    ::testing::Values(
        FlashInitFailure{"DriverCannotBeMade", [](DriverScript& s, FlashViewDouble&) { s.createResult = PVL_E_FAIL; },
                         PVL_E_FAIL},
        FlashInitFailure{"ClientWithoutSettings", [](DriverScript&, FlashViewDouble& v) { v.answersSettings = false; },
                         PVL_E_NOTSUPPORTED},
        FlashInitFailure{"AValueFailsItsFirstRead",
                         [](DriverScript& s, FlashViewDouble&) { s.answers[ZUEUID_FLASH_CMD_LAMP_INTENSITY] = 14; },
                         PVL_E_BADARG},
        FlashInitFailure{"PowerUpFails",
                         [](DriverScript& s, FlashViewDouble&) { s.answers[ZUEUID_FLASH_CMD_POWER_UP] = 1; },
                         PVL_E_FAIL}),
    [](const ::testing::TestParamInfo<FlashInitFailure>& info) { return std::string(info.param.name); });

TEST_F(FlashServiceTest, AFailedResumeStaysSuspendedAndCanBeRetried) {
  // A failed power-up on Resume leaves the service Suspended and closed, so the same Resume can
  // simply be called again.
  Initialized();
  ASSERT_EQ(PVL_OK, service_->Suspend());
  script_.answers[ZUEUID_FLASH_CMD_POWER_UP] = PVL_E_FAIL;
  EXPECT_EQ(PVL_E_FAIL, service_->Resume());
  EXPECT_EQ(State(), CCameraFlashService::State::Suspended);
  ExpectClosed(true);
  script_.answers.erase(ZUEUID_FLASH_CMD_POWER_UP);
  ASSERT_EQ(PVL_OK, service_->Resume());
  ASSERT_EQ(PVL_OK, service_->Uninitialize());
}

TEST_F(FlashServiceTest, ARefusedPowerDownStillClosesTheService) {
  // Even when power-down is refused, Uninitialize returns the failure but still closes the service
  // and goes back to Detected, so a fresh Initialize works.
  Initialized();
  script_.answers[ZUEUID_FLASH_CMD_POWER_DOWN] = PVL_E_FAIL;
  EXPECT_EQ(PVL_E_FAIL, service_->Uninitialize());
  EXPECT_EQ(State(), CCameraFlashService::State::Detected);
  ExpectClosed(false);
  script_.answers.erase(ZUEUID_FLASH_CMD_POWER_DOWN);
  ASSERT_EQ(PVL_OK, service_->Initialize(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, &view_));
  ASSERT_EQ(PVL_OK, service_->Uninitialize());
}

TEST_F(FlashServiceTest, ARefusedStopKeepsItStarted) {
  // A refused stop keeps the service Started. Uninitialize then fails as well, because it stops
  // first, and succeeds once the stop is accepted.
  Initialized();
  ASSERT_EQ(PVL_OK, service_->Start());
  script_.answers[ZUEUID_FLASH_CMD_STOP] = PVL_E_FAIL;
  EXPECT_EQ(PVL_E_FAIL, service_->Stop());
  EXPECT_EQ(PVL_E_FAIL, service_->Uninitialize());
  EXPECT_EQ(State(), CCameraFlashService::State::Started);
  script_.answers.erase(ZUEUID_FLASH_CMD_STOP);
  ASSERT_EQ(PVL_OK, service_->Uninitialize());
}

TEST_F(FlashServiceTest, ReleasedWhileOpenItLetsEverythingGo) {
  // Dropping the last reference while started must power the LED down exactly once. Teardown
  // checks the rest.
  Initialized();
  ASSERT_EQ(PVL_OK, service_->Start());
  service_.Reset();
  EXPECT_EQ(script_.CountOf(ZUEUID_FLASH_CMD_POWER_DOWN), 1u);  // the LED goes dark
  // TearDown: no driver, no view, no block left.
}

// The flash's life cycle, row by row (the table is the sensor's too, where they agree).
class FlashLifeCycleTest : public camera::test::LifeCycleTableTest<FlashServiceTest> {};

// Checks one row of the shared life-cycle table against the LED driver, given its five life-cycle
// commands.
TEST_P(FlashLifeCycleTest, FollowsItsRow) {
  CheckRow(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER,
           {ZUEUID_FLASH_CMD_POWER_UP, ZUEUID_FLASH_CMD_POWER_DOWN, ZUEUID_FLASH_CMD_START, ZUEUID_FLASH_CMD_STOP,
            ZUEUID_FLASH_CMD_RESET});
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashLifeCycleTest,
                         ::testing::ValuesIn(camera::test::LifeCycleRows(camera::test::Whose::Flash)),
                         camera::test::RowName);

TEST_F(FlashServiceTest, DumpLinesAndFaces) {
  // Also covers refusals outside the service: a configuration set without a driver, and a
  // configurer's interface queries. A null `out` gives bad argument there, unlike the service's
  // null-pointer.
  Initialized();
  IFlashConfigurationSet* none = nullptr;
  EXPECT_EQ(PVL_E_NULLPTR, CFlashConfigurationSet::Create(env_.Get(), nullptr, &none));
  ASSERT_EQ(PVL_OK, Run(ZUEUID_CONFIG_LAMP));
  CPvlPtr<IConfigCommand> c;
  // `out` points at itself so that it starts out non-null.
  void* out = &out;
  ASSERT_EQ(PVL_OK, service_->GetConfigurer(ZUEUID_CONFIG_LAMP, &c));
  EXPECT_EQ(PVL_E_BADARG, c->QueryInterface(ZUEUID_IFACE_CONFIG_COMMAND, nullptr));
  EXPECT_EQ(PVL_E_NOTSUPPORTED, c->QueryInterface(ZUEUID_IFACE_FLASH_CONFIGURATION, &out));
  // Each of the three interfaces answers with the service's own pointer. Each added reference is
  // released at once, so the view and reference counts stay balanced.
  for (ZUEUID iid : {ZUEUID_IFACE_FLASH_SERVICE, 0x0103ED71u, 0x0108A2BBu}) {
    out = nullptr;
    ASSERT_EQ(PVL_OK, service_->QueryInterface(iid, &out)) << std::hex << iid;
    EXPECT_EQ(out, static_cast<void*>(service_.Get()));
    static_cast<IPvlBase*>(out)->Release();
  }
  EXPECT_EQ(PVL_E_NULLPTR, service_->QueryInterface(ZUEUID_IFACE_FLASH_SERVICE, nullptr));
  service_->Uninitialize();
}

// Builds the configuration set directly over a scripted driver, with no service involved, and pins
// each dump line's text, source position and level. The lamp line has a fixed run of 26 spaces,
// and the state's signal is printed in hex without a prefix: 0x1f shows as "1f".
TEST(FlashDumps, LinesKeepTheirPlacesAndFormats) {
  CPvlPtr<IEnv> env;
  ASSERT_EQ(PVL_OK, env_env_CreateInstance(ZUEUID_CLASS_ENV, env.Out()));
  DriverScript script;
  script.SetOutput(ZUEUID_FLASH_CMD_LAMP_INTENSITY, FlashIntensityRecord{0, 75, 150});
  script.SetOutput(ZUEUID_FLASH_CMD_DEVICE_STATE, FlashDeviceStateRecord{3, 0x1f});
  camera::test::ScriptedDriver* driver = new camera::test::ScriptedDriver(&script);
  // The test holds its own reference. The inner scope releases the set and its configurations
  // before that last release, so `live` can then be zero.
  driver->AddRef();
  {
    CPvlPtr<IFlashConfigurationSet> set;
    ASSERT_EQ(PVL_OK, CFlashConfigurationSet::Create(env.Get(), driver, &set));
    CPvlPtr<IFlashConfiguration> lamp, state, charging;
    ASSERT_EQ(PVL_OK, set->GetLampIntensity(&lamp));
    ASSERT_EQ(PVL_OK, set->GetDeviceState(&state));
    ASSERT_EQ(PVL_OK, set->GetStrobeCharging(&charging));
    OrbhostTest_MessageCaptureBegin();
    lamp->Dump();
    state->Dump();
    charging->Dump();
    std::vector<OrbhostTestMessage> lines = OrbhostTest_MessageCaptureEnd();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text,
              "nMinimumLampIntensity: 0; nLampIntensity: 75;" + std::string(26, ' ') + "nMaximumLampIntensity: 150");
    EXPECT_EQ(lines[0].line, 113);
    EXPECT_TRUE(EndsWith(lines[0].fileName, "/cameraflashserviceconfigurations.cpp"));
    EXPECT_EQ(lines[1].text, "deviceState: 3; signal: 1f");
    EXPECT_EQ(lines[1].line, 79);
    // Only the charging line's position is checked.
    EXPECT_EQ(lines[2].line, 457);
    EXPECT_EQ(lines[0].level, CAMERA_LOG_NOTABLE);
  }
  driver->Release();
  EXPECT_EQ(script.live, 0);
}

// ---- Over the white-LED driver and the board's LED ------------------------------------------

class FlashBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the simulated board and the system faults, and drops every registered class so that
    // only what `InitFlashLight` registers is found.
    BoardSimReset();
    CeSimClearFaults();
    OrbhostTest_UnregisterAllClasses();
    ASSERT_EQ(InitFlashLight(), 1);
    ASSERT_EQ(PVL_OK, env_env_CreateInstance(ZUEUID_CLASS_ENV, env_.Out()));
    // Mapping a module keeps blocks of its own for the process: map it first.
    Create();
    service_.Reset();
    BoardLedClearRecords();
    blocks_ = OrbhostTest_LiveBlocks(nullptr);
  }
  void TearDown() override {
    // The service goes first, so that the view's references, the LED and the block count can be
    // checked after everything it held was let go.
    service_.Reset();
    EXPECT_EQ(view_.refs, 0);
    EXPECT_EQ(LedSettlesOn(kLedOff), kLedOff) << "the LED was left on";
    EXPECT_EQ(OrbhostTest_LiveBlocks(nullptr), blocks_) << "framework blocks left";
    // Zeroes the LED current on the simulated board, whatever the checks above found.
    PMICFlashLED_SetCurrent(0);
    env_.Reset();
  }
  void Create() {
    ASSERT_EQ(PVL_OK, env_->CreateInstance(ZUEUID_CLASS_FLASH_SERVICE, service_.Out()));
    ASSERT_TRUE(service_);
  }
  PvlResult Run(uint32_t configuration) {
    CPvlPtr<IConfigCommand> configurer;
    PvlResult r = service_->GetConfigurer(configuration, &configurer);
    // A failed fetch is returned without configuring anything.
    return r != PVL_OK ? r : configurer->Configure();
  }
  // The LED's state once it settled on `expected` (the torch is decoded from
  // pulses, so it shows a moment after the call); the last state seen else.
  static BoardLedMode LedSettlesOn(BoardLedMode expected) {
    // Polls every 5 ms, up to 400 times, which is about two seconds, before giving up with the
    // last state seen.
    BoardLedState s = BoardLedNow();
    for (int i = 0; i < 400 && s.mode != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      s = BoardLedNow();
    }
    return s.mode;
  }

  CPvlPtr<IEnv> env_;
  uint32_t blocks_ = 0;
  FlashViewDouble view_;
  CPvlPtr<ICameraFlashService> service_;
};

TEST_F(FlashBoardTest, TorchFlashAndOff) {
  Create();
  // Creating the service must have mapped the driver's module, and the board's LED is reported as
  // one device of type 2.
  EXPECT_EQ(1, OrbhostTest_IsModuleMapped("Corvane"));
  CameraFlashDevice device{};
  uint32_t count = 0;
  ASSERT_EQ(PVL_OK, service_->GetFlashDevices(&device, 1, &count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(device.deviceType, 2u);
  EXPECT_EQ(device.driverClass, ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER);

  ASSERT_EQ(PVL_OK, service_->Initialize(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, &view_));
  // Initialising alone, power-up included, leaves the LED dark.
  EXPECT_EQ(BoardLedNow().mode, kLedOff);
  CPvlPtr<IConfigCommand> configurer;
  EXPECT_EQ(PVL_E_UNSUPPORTED, service_->GetConfigurer(ZUEUID_CONFIG_STROBE_MODE, &configurer));

  // Torch: the lamp at half its setting, preview mode, started.
  view_.lamp = {0, 10000, 1, 0, 5000};
  // Lamp at 5000 of 0..10000 and video output mode: Start lights the torch.
  ASSERT_EQ(PVL_OK, Run(ZUEUID_CONFIG_LAMP));
  ASSERT_EQ(PVL_OK, Run(ZUEUID_CONFIG_VIDEO));
  ASSERT_EQ(PVL_OK, service_->Start());
  EXPECT_EQ(LedSettlesOn(kLedTorch), kLedTorch);
  ASSERT_EQ(PVL_OK, service_->Stop());
  EXPECT_EQ(LedSettlesOn(kLedOff), kLedOff);

  // Strobe: the flash intensity and the still's mode.
  view_.flash = {0, 10000, 1, 0, 10000};
  // Full flash value and snapshot output mode: Start fires the flash.
  ASSERT_EQ(PVL_OK, Run(ZUEUID_CONFIG_STROBE));
  ASSERT_EQ(PVL_OK, Run(ZUEUID_CONFIG_SNAPSHOT));
  ASSERT_EQ(PVL_OK, service_->Start());
  EXPECT_EQ(LedSettlesOn(kLedFlash), kLedFlash);
  ASSERT_EQ(PVL_OK, service_->Stop());
  EXPECT_EQ(LedSettlesOn(kLedOff), kLedOff);

  // Lit again, then suspended and uninitialised: dark.
  ASSERT_EQ(PVL_OK, Run(ZUEUID_CONFIG_VIDEO));
  ASSERT_EQ(PVL_OK, service_->Start());
  EXPECT_EQ(LedSettlesOn(kLedTorch), kLedTorch);
  ASSERT_EQ(PVL_OK, service_->Uninitialize());
  EXPECT_EQ(LedSettlesOn(kLedOff), kLedOff);
}

TEST_F(FlashBoardTest, SuspendAndResumeKeepItDark) {
  // A suspend and resume right after initialising must not light the LED, and the resumed driver
  // must still take a full torch.
  Create();
  ASSERT_EQ(PVL_OK, service_->Initialize(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, &view_));
  ASSERT_EQ(PVL_OK, service_->Suspend());
  ASSERT_EQ(PVL_OK, service_->Resume());
  EXPECT_EQ(BoardLedNow().mode, kLedOff);
  view_.lamp = {0, 10000, 1, 0, 10000};
  ASSERT_EQ(PVL_OK, Run(ZUEUID_CONFIG_LAMP));
  ASSERT_EQ(PVL_OK, Run(ZUEUID_CONFIG_VIDEO));
  ASSERT_EQ(PVL_OK, service_->Start());
  EXPECT_EQ(LedSettlesOn(kLedTorch), kLedTorch);
  ASSERT_EQ(PVL_OK, service_->Stop());
  EXPECT_EQ(LedSettlesOn(kLedOff), kLedOff);
  ASSERT_EQ(PVL_OK, service_->Uninitialize());
}

}  // namespace

namespace {

TEST_F(FlashBoardTest, AnOwnerThatNeverUninitialisesLeavesTheLedDark) {
  // The torch is lit and the last reference is dropped without Stop or Uninitialize. Teardown then
  // expects the LED off and every block released.
  Create();
  ASSERT_EQ(PVL_OK, service_->Initialize(ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, &view_));
  view_.lamp = {0, 10000, 1, 0, 10000};
  ASSERT_EQ(PVL_OK, Run(ZUEUID_CONFIG_LAMP));
  ASSERT_EQ(PVL_OK, Run(ZUEUID_CONFIG_VIDEO));
  ASSERT_EQ(PVL_OK, service_->Start());
  EXPECT_EQ(LedSettlesOn(kLedTorch), kLedTorch);
  service_.Reset();
  // TearDown: the LED off, the view and every block released.
}

}  // namespace
