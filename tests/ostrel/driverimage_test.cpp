// The driver's image in the device's \Windows, damaged: the device manager loads
// no camera from a truncated, empty or garbage Ostrel.dll, nor from one whose
// libraries are damaged or missing (none is taken from outside the image), and a
// damaged framework host fails the camera's open. The process stays up.
//
// And when the camera cannot be opened, camcapture says what was looked for and where.
//
// Its own program: the private \Windows copy these cases need must not be where
// other programs load the host from (a test that links the host would map a
// second one from the copy).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "board_sim.h"
#include "camcapture.h"
#include "camclient.h"
#include "devmgr.h"
#include "image_copy.h"
#include "private_windows.h"
#include "wince_sim.h"

namespace {

using camera::test::DamagedLibrary;
using camera::test::ImageDamage;

constexpr DWORD kOemRegister = 0x01012EFC;

class DriverImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DevMgrDeactivateAll();
    CeSimSetCallerTrust(OEM_CERTIFY_TRUST);
    ASSERT_TRUE(CeSimReloadRegistry());
    BoardSimReset();
    CeSimClearKernelIoControl();
    uint32_t cookie = 0xC0C0;
    CeSimSetKernelIoControlAnswer(kOemRegister, TRUE, &cookie, sizeof cookie, 0);
    CeSimDebugSetQuiet(TRUE);
  }
  void TearDown() override {
    DevMgrDeactivateAll();
    CeSimDebugSetQuiet(FALSE);
  }
};

struct Damage {
  const char* library;
  ImageDamage damage;
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.library << " " << ImageDamageName(d.damage); }
std::string Name(const ::testing::TestParamInfo<Damage>& i) {
  std::string n = i.param.library;
  n = n.substr(0, n.find('.'));
  return n + camera::test::ImageDamageName(i.param.damage);
}

// The driver and every library it is linked with.
class DamagedDriver : public DriverImageTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedDriver, NoCameraIsLoadedAndTheWholeImageLoadsAgain) {
  {
    DamagedLibrary damaged(GetParam().library, GetParam().damage);
    DevMgrActivateBuiltIn();
    EXPECT_EQ(DevMgrFindDevice(u"CAM1:"), nullptr);
    EXPECT_EQ(DevMgrFindDevice(u"PIN1:"), nullptr);
    camclient::Camera camera;
    EXPECT_EQ(camera.Open(), DWORD(ERROR_FILE_NOT_FOUND));
    DevMgrDeactivateAll();
  }
  DevMgrActivateBuiltIn();
  EXPECT_NE(DevMgrFindDevice(u"CAM1:"), nullptr) << "the whole image";
}

constexpr ImageDamage kDamages[] = {ImageDamage::Truncated, ImageDamage::Empty, ImageDamage::Garbage,
                                    ImageDamage::Missing};
std::vector<Damage> Cases(std::initializer_list<const char*> libraries) {
  std::vector<Damage> cases;
  for (const char* library : libraries)
    for (ImageDamage damage : kDamages) cases.push_back({library, damage});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Image, DamagedDriver,
    ::testing::ValuesIn(Cases({"Ostrel.dll", "Plindor.dll", "devmgr.dll", "chipset.dll", "coredll.dll"})), Name);

// The framework host, loaded when the camera opens.
class DamagedHost : public DriverImageTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedHost, TheCameraDoesNotOpen) {
  DamagedLibrary damaged(GetParam().library, GetParam().damage);
  DevMgrActivateBuiltIn();
  ASSERT_NE(DevMgrFindDevice(u"CAM1:"), nullptr);
  camclient::Camera camera;
  EXPECT_EQ(camera.Open(), DWORD(ERROR_FUNCTION_FAILED));
  camclient::Camera again;
  EXPECT_EQ(again.Open(), DWORD(ERROR_FUNCTION_FAILED)) << "and again: nothing was left half open";
}

INSTANTIATE_TEST_SUITE_P(Image, DamagedHost, ::testing::ValuesIn(Cases({"Orbhost.dll"})), Name);

// Each way the camera can be absent, made before the drivers load, and what camcapture
// says about it after the failed open, on its first line.
struct Absence {
  const char* name;
  // Makes the camera absent; what it returns undoes what the registry reload does not.
  std::function<std::shared_ptr<void>()> make;
  const char* said;
};
void PrintTo(const Absence& a, std::ostream* os) { *os << a.name; }

const Absence kAbsences[] = {
    {"NoImage",
     [] {
       const std::string root = CeSimImageRoot();
       CeSimSetImageRoot("/nonexistent/image");
       return std::shared_ptr<void>(nullptr, [root](void*) { CeSimSetImageRoot(root.c_str()); });
     },
     "the device image /nonexistent/image does not exist"},
    {"DriverNotRegistered",
     [] {
       RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\Camera");
       return std::shared_ptr<void>();
     },
     "no camera driver is registered in the device image"},
    {"CameraKeyWithoutIndex",
     [] {
       HKEY key = nullptr;
       RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\Camera", 0, KEY_ALL_ACCESS, &key);
       RegDeleteValueW(key, u"Index");
       RegCloseKey(key);
       return std::shared_ptr<void>();
     },
     "the device CAM1: is not registered in the device image"},
    {"PinsNotRegistered",
     [] {
       RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\DirectX\\DirectShow\\Capture\\PIN1");
       return std::shared_ptr<void>();
     },
     "Capture\\PIN1 is not there"},
    {"NoDriverFile",
     [] { return std::shared_ptr<void>(std::make_shared<DamagedLibrary>("Ostrel.dll", ImageDamage::Missing)); },
     "Windows/Ostrel.dll is missing"},
    {"DriverDoesNotLoad",
     [] { return std::shared_ptr<void>(std::make_shared<DamagedLibrary>("Ostrel.dll", ImageDamage::Empty)); },
     "the camera driver Ostrel.dll is damaged: " /* its path */},
    {"NoSensorAnswers",
     [] {
       BoardI2cSetNoAnswer(true);
       return std::shared_ptr<void>(nullptr, [](void*) { BoardI2cSetNoAnswer(false); });
     },
     "found no sensor: none answered its probe"},
    {"HostDoesNotLoad",
     [] { return std::shared_ptr<void>(std::make_shared<DamagedLibrary>("Orbhost.dll", ImageDamage::Empty)); },
     "the framework host Orbhost.dll is damaged: " /* its path */},
};

class MissingCamera : public DriverImageTest, public ::testing::WithParamInterface<Absence> {};

TEST_P(MissingCamera, CamCaptureSaysWhatWasLookedForAndWhere) {
  std::string said;
  {
    const std::shared_ptr<void> undo = GetParam().make();
    DevMgrActivateBuiltIn();
    char tool[] = "camcapture", list[] = "--list";
    char* argv[] = {tool, list, nullptr};
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(RunCamCapture(2, argv, out, err), kCamCaptureFailed);
    std::rewind(err);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, err)) > 0;) said.append(buffer, n);
    std::fclose(out);
    std::fclose(err);
    DevMgrDeactivateAll();
  }
  // The reason on the first line, with what failed.
  const std::string first = said.substr(0, said.find('\n'));
  EXPECT_EQ(first.rfind("camcapture: the camera CAM1: did not open (error ", 0), 0u) << said;
  EXPECT_NE(first.find(GetParam().said), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Tool, MissingCamera, ::testing::ValuesIn(kAbsences),
                         [](const ::testing::TestParamInfo<Absence>& i) { return std::string(i.param.name); });

}  // namespace
