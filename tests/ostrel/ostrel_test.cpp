// The driver's load, sensor probe, open and close, one owner at a time, the roll-back
// of a failed preparation, the request routing and the caller-buffer checks, all
// through the device manager as a capture application reaches them.
#include <cstring>
#include <thread>

#include "orbhost_test.h"
#include "ostrel_fixture.h"

namespace ostrel_test {
namespace {

// Drives the camera driver through the simulated device manager and a fake engine, checking what
// each step leaves behind: the SensorType value and debug lines after a probe, owner and engine
// state after open and close, live threads, outside engine references and the last kernel code.
// Each test starts from the DriverTest fixture, calls Load or LoadAndOpen, then opens, closes or
// sends requests through camclient objects. Board and engine faults are set before the step they
// target and healed or cleared before the next open, so a failure stays inside its own check. The
// key named here is read for SensorType and Index and is the one activated.
const WCHAR kCameraKey[] = u"Drivers\\BuiltIn\\Camera";

// ---- Load and probe ----------------------------------------------------------------------

struct ProbeCase {
  const char* name;
  // Runs before Load to set up the simulated board, so the probe meets the case's sensor, chip ID
  // or bus state.
  void (*board)();
  // The value SensorType must hold after loading; 0 when no matching sensor was found.
  DWORD sensorType;
  // Text that must appear in the captured debug output.
  const char* line;
};

class ProbeTest : public DriverTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTest, RecordsTheSensorFoundAndKeepsTheDriverLoaded) {
  const ProbeCase& c = GetParam();
  // The board is changed before Load because the probe runs while the driver loads.
  c.board();
  camera::test::DebugCapture capture;
  Load();
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kCameraKey, u"SensorType"), c.sensorType);
  EXPECT_TRUE(CeSimDebugCapturedContains(c.line)) << c.line;
  // The probe reads the identifier register at the sensor's address and leaves the bus released.
  bool readId = false;
  // Any transfer to slave 0x20 counts as reading the identifier.
  for (const BoardI2cTransfer& t : BoardI2cTransfers()) readId |= t.slave == 0x20;
  // Only a found sensor must have reached that address; a failed probe, such as one with the bus
  // down, may never get there.
  EXPECT_TRUE(readId || c.sensorType == 0);
  // An open count of zero shows the bus was released on every path, found or not.
  EXPECT_EQ(BoardI2cOpenCount(), 0);
}

// Answers leaves the board as it is and expects type 16; each other case breaks one thing and
// expects 0 with its own debug line.
INSTANTIATE_TEST_SUITE_P(
    Sensor, ProbeTest,
    ::testing::Values(ProbeCase{"Answers", [] {}, 16, "FOUND S5K3E2FX"},
                      ProbeCase{"Missing", [] { BoardSensorSetPresent(false); }, 0, "No any camera exists"},
                      ProbeCase{"WrongChip", [] { BoardSensorSetChipId(0x1234); }, 0, "No matched sensor ID"},
                      ProbeCase{"BusDown", [] { BoardI2cSetPresent(false); }, 0, "CameraSensorI2C_Init FAIL"}),
    [](const ::testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.name); });

TEST_F(DriverTest, AnUntrustedLoaderGetsNoCameraButTheSensorIsStillProbed) {
  CeSimSetCallerTrust(OEM_CERTIFY_RUN);
  // The refused activation reports ERROR_ACCESS_DENIED, yet SensorType holds 16 as in the Answers
  // case, and no CAM1: device is registered.
  EXPECT_EQ(ActivateDeviceEx(kCameraKey, nullptr, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kCameraKey, u"SensorType"), 16u);
  EXPECT_EQ(DevMgrFindDevice(u"CAM1:"), nullptr);
}

TEST_F(DriverTest, ACameraNumberOtherThanOneOrTwoIsRefused) {
  // Index 3 in the camera key makes activation fail with ERROR_INVALID_HANDLE and a debug line
  // about the device ID.
  WriteDword(kCameraKey, u"Index", 3);
  camera::test::DebugCapture capture;
  EXPECT_EQ(ActivateDeviceEx(kCameraKey, nullptr, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CeSimDebugCapturedContains("Invalid camera device ID"));
}

TEST_F(DriverTest, LoadingRegistersWithTheKernelAndActivatesThePins) {
  Load();
  // After a bare load the device carries the fixture's cookie but holds no prepared engine and no
  // outside engine reference.
  ASSERT_NE(Device(), nullptr);
  EXPECT_EQ(Device()->m_cookie, kCookie);
  EXPECT_FALSE(Device()->IsPrepared()) << "an idle camera holds no engine";
  EXPECT_EQ(FakeCameraEngine::OutsideReferences(), 0);
}

// ---- Open, close, one owner ---------------------------------------------------------------

TEST_F(DriverTest, OpenPreparesTheEngineAndCloseUndoesEverything) {
  LoadAndOpen();
  EXPECT_TRUE(Device()->IsPrepared());
  EXPECT_TRUE(FakeCameraEngine::Initialized());
  EXPECT_EQ(KernelCodes().back(), kOemCameraOpened);
  // threadMark_ is the fixture's count before opening; exactly two threads started since, and
  // Close must end both.
  EXPECT_EQ(CeSimLiveThreadsSince(threadMark_), 2u) << "the focus and pre-flash threads";

  EXPECT_EQ(camera_.Close(), ERROR_SUCCESS);
  EXPECT_FALSE(Device()->IsPrepared());
  EXPECT_FALSE(FakeCameraEngine::Initialized());
  // Close stops the engine exactly once, returns every reference and leaves the closed code as the
  // kernel's last.
  EXPECT_EQ(FakeCameraEngine::CallCount("Stop"), 1);
  EXPECT_EQ(FakeCameraEngine::OutsideReferences(), 0) << "every engine, face and port reference returned";
  EXPECT_EQ(KernelCodes().back(), kOemCameraClosed);
  EXPECT_EQ(ExtraThreads(), 0u);

  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS) << "the camera opens again after a close";
  // Initialize is counted twice, so reopening prepares the engine anew.
  EXPECT_EQ(FakeCameraEngine::CallCount("Initialize"), 2);
}

TEST_F(DriverTest, ASecondOpenIsRefusedWithoutTouchingTheOwnersEngine) {
  LoadAndOpen();
  // Calls are cleared so any engine call made by the refused open would show.
  FakeCameraEngine::ClearCalls();
  // The owner's reference count, which the refused open must leave as it is.
  int32_t refs = FakeCameraEngine::OutsideReferences();
  camclient::Camera second;
  EXPECT_EQ(second.Open(), DWORD(ERROR_ALREADY_INITIALIZED));
  EXPECT_TRUE(FakeCameraEngine::Calls().empty());
  EXPECT_EQ(FakeCameraEngine::OutsideReferences(), refs);
  // The owner's camera still answers and closes cleanly.
  uint32_t version = 0;
  EXPECT_EQ(camera_.Version(&version), ERROR_SUCCESS);
  EXPECT_EQ(camera_.Close(), ERROR_SUCCESS);
  EXPECT_EQ(FakeCameraEngine::OutsideReferences(), 0);
  EXPECT_EQ(second.Open(), ERROR_SUCCESS) << "the next client may own it";
}

TEST_F(DriverTest, ConcurrentOpensMakeExactlyOneOwner) {
  Load();
  constexpr int kClients = 6;
  camclient::Camera cameras[kClients];
  DWORD results[kClients];
  std::vector<std::thread> threads;
  // Six threads race to open one loaded device; each must either own it or get
  // ERROR_ALREADY_INITIALIZED.
  for (int i = 0; i < kClients; ++i) threads.emplace_back([&, i] { results[i] = cameras[i].Open(); });
  for (auto& t : threads) t.join();
  int owners = 0;
  for (DWORD r : results) {
    // The comparison adds 1 for each success and 0 otherwise.
    owners += r == ERROR_SUCCESS;
    EXPECT_TRUE(r == ERROR_SUCCESS || r == ERROR_ALREADY_INITIALIZED) << r;
  }
  EXPECT_EQ(owners, 1);
  // The engine is initialised once however many opens raced.
  EXPECT_EQ(FakeCameraEngine::CallCount("Initialize"), 1);
}

// A preparation that fails part way leaves nothing behind: the engine is
// uninitialised and released, no thread runs, and the next open works.
struct PrepareFailure {
  const char* name;
  // Set before Open so that one preparation step fails.
  void (*fail)();
  // Undoes fail so that the following open succeeds.
  void (*heal)();
};

class PrepareRollbackTest : public DriverTest, public ::testing::WithParamInterface<PrepareFailure> {};

TEST_P(PrepareRollbackTest, LeavesNothingBehindAndTheNextOpenWorks) {
  // Loading first means the failure hits only the open's preparation.
  Load();
  GetParam().fail();
  EXPECT_EQ(camera_.Open(), DWORD(ERROR_OPEN_FAILED));
  EXPECT_FALSE(FakeCameraEngine::Initialized());
  EXPECT_EQ(FakeCameraEngine::OutsideReferences(), 0);
  EXPECT_EQ(ExtraThreads(), 0u);
  EXPECT_FALSE(Device()->IsOwned());
  // A failed open still ends with the closed kernel code and leaves the device without an owner.
  EXPECT_EQ(KernelCodes().back(), kOemCameraClosed);
  GetParam().heal();
  EXPECT_EQ(camera_.Open(), ERROR_SUCCESS);
}

// Each case fails a different step: Initialize returning 13, the port query after initialising, a
// refused contrast default, or an engine class whose factory yields null.
INSTANTIATE_TEST_SUITE_P(
    Step, PrepareRollbackTest,
    ::testing::Values(PrepareFailure{"EngineInitialize", [] { FakeCameraEngine::SetInitializeResult(13); },
                                     [] { FakeCameraEngine::SetInitializeResult(0); }},
                      PrepareFailure{"PortsAfterInitialize", [] { FakeCameraEngine::SetGetPortsResult(1); },
                                     [] { FakeCameraEngine::SetGetPortsResult(0); }},
                      PrepareFailure{"DefaultRefused",
                                     [] { FakeCameraEngine::SetPropertyResult(ZUEUID_PROPERTY_CONTRAST, 1); },
                                     [] { FakeCameraEngine::SetPropertyResult(ZUEUID_PROPERTY_CONTRAST, 0); }},
                      // The image's Corvane has the engine: a class that cannot be made stands for none.
                      PrepareFailure{"NoEngineClass",
                                     [] {
                                       // The factory sets its output to null and returns
                                       // PVL_E_FAIL; the heal step reinstalls the fake engine.
                                       OrbhostTest_RegisterClass(ZUEUID_CLASS_CAMERAENGINE,
                                                                 [](IEnv*, ZUEUID, void*, void** out) -> int32_t {
                                                                   *out = nullptr;
                                                                   return PVL_E_FAIL;
                                                                 });
                                     },
                                     [] { FakeCameraEngine::Install(); }}),
    [](const ::testing::TestParamInfo<PrepareFailure>& i) { return std::string(i.param.name); });

// An engine with fewer ports than the four fixed pin places: the pins it has are
// served, the places it lacks hold nothing.
TEST_F(DriverTest, AnEngineWithTwoPortsOpensWithoutTheMissingPins) {
  FakeEngineConfig two;
  two.ports = camera::test::DefaultPorts();
  two.ports.erase(two.ports.begin() + 1);  // no capture port
  two.ports.pop_back();                    // no thumbnail port
  ASSERT_EQ(two.ports.size(), 2u);
  Reset(two);
  LoadAndOpen();
  // Only two pins are made: the still pin lists one range, the capture pin lists none, and the
  // preview pin is refused with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(Device()->PinCount(), 2u);
  std::vector<CS_DATARANGE_VIDEO> ranges;
  EXPECT_EQ(camera_.PinDataRanges(CS_PIN_STILL, &ranges), ERROR_SUCCESS);
  EXPECT_EQ(ranges.size(), 1u);
  EXPECT_EQ(camera_.PinDataRanges(CS_PIN_CAPTURE, &ranges), ERROR_SUCCESS);
  EXPECT_TRUE(ranges.empty()) << "no port behind the capture pin";
  EXPECT_EQ(camera_.PinDataRanges(CS_PIN_PREVIEW, &ranges), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(camera_.Close(), ERROR_SUCCESS);
  EXPECT_EQ(FakeCameraEngine::OutsideReferences(), 0);
}

TEST_F(DriverTest, UnloadingWithTheCameraOpenReleasesTheEngine) {
  LoadAndOpen();
  // Deactivating every device with the camera still open must release and uninitialise the engine
  // and end its threads without a Close.
  DevMgrDeactivateAll();
  EXPECT_EQ(FakeCameraEngine::OutsideReferences(), 0);
  EXPECT_FALSE(FakeCameraEngine::Initialized());
  EXPECT_EQ(ExtraThreads(), 0u);
}

// ---- Routing and the caller's buffers -------------------------------------------------------

struct RouteCase {
  const char* name;
  const CsGuid* set;
  uint32_t id;
  // The request type, a get or a set-support query.
  uint32_t flags;
  // The code the Property call must return.
  DWORD result;
};

class RoutingTest : public DriverTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RoutingTest, EachSetReachesItsHandler) {
  LoadAndOpen();
  const RouteCase& c = GetParam();
  // The same zeroed 40-byte input and 64-byte output go with every set; only the returned code is
  // checked.
  uint8_t in[40] = {};
  uint8_t out[64] = {};
  DWORD returned = 0;
  EXPECT_EQ(camera_.Property(*c.set, c.id, c.flags, in, sizeof in, out, sizeof out, &returned), c.result);
}

// A set ID no handler matches, which must give ERROR_NOT_SUPPORTED.
const CsGuid kUnknownSet = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

INSTANTIATE_TEST_SUITE_P(
    Sets, RoutingTest,
    ::testing::Values(RouteCase{"Pin", &CSPROPSETID_Pin, CSPROPERTY_PIN_CTYPES, CSPROPERTY_TYPE_GET, ERROR_SUCCESS},
                      RouteCase{"Version", &CSPROPSETID_VERSION, 0, CSPROPERTY_TYPE_GET, ERROR_SUCCESS},
                      RouteCase{"VideoControlSetSupport", &PROPSETID_VIDCAP_VIDEOCONTROL, 0, CSPROPERTY_TYPE_SETSUPPORT,
                                ERROR_SUCCESS},
                      RouteCase{"DroppedFramesWithoutCapturePin", &PROPSETID_VIDCAP_DROPPEDFRAMES, 0,
                                CSPROPERTY_TYPE_GET, ERROR_INVALID_PARAMETER},
                      RouteCase{"CameraControlExposure", &PROPSETID_VIDCAP_CAMERACONTROL,
                                CSPROPERTY_CAMERACONTROL_EXPOSURE, CSPROPERTY_TYPE_GET, ERROR_SUCCESS},
                      RouteCase{"AdvancedFocusGrid", &KORCSPROPSETID_EX_CAMERACONTROL_ADV, 0, CSPROPERTY_TYPE_GET,
                                ERROR_SUCCESS},
                      RouteCase{"ProcAmpBrightness", &PROPSETID_VIDCAP_VIDEOPROCAMP, CSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                CSPROPERTY_TYPE_GET, ERROR_SUCCESS},
                      RouteCase{"CompressionQualityOnCapturePin", &PROPSETID_VIDCAP_VIDEOCOMPRESSION, 3,
                                CSPROPERTY_TYPE_GET, ERROR_INVALID_PARAMETER},
                      RouteCase{"MakerGetOfAnUnservedId", &VANTOR_PROPSETID_CAMERA, VANTOR_PROPERTY_ANTIBANDING,
                                CSPROPERTY_TYPE_GET, ERROR_INVALID_PARAMETER},
                      RouteCase{"UnknownSet", &kUnknownSet, 0, CSPROPERTY_TYPE_GET, ERROR_NOT_SUPPORTED}),
    [](const ::testing::TestParamInfo<RouteCase>& i) { return std::string(i.param.name); });

TEST_F(DriverTest, RequestsTheDriverCannotReadAreRefused) {
  LoadAndOpen();
  CSPROPERTY header{CSPROPSETID_VERSION, 0, CSPROPERTY_TYPE_GET};
  uint32_t out = 0;
  DWORD returned = 0;
  // One byte short of a property header.
  EXPECT_EQ(camera_.IoControl(IOCTL_CS_PROPERTY, &header, sizeof header - 1, &out, sizeof out, &returned),
            DWORD(ERROR_INVALID_PARAMETER));
  // A null input with a full header's length is refused the same way.
  EXPECT_EQ(camera_.IoControl(IOCTL_CS_PROPERTY, nullptr, sizeof header, &out, sizeof out, &returned),
            DWORD(ERROR_INVALID_PARAMETER));
  // A stream instantiate sent to the camera device, not to a pin, is not supported.
  EXPECT_EQ(camera_.IoControl(IOCTL_STREAM_INSTANTIATE, &header, sizeof header, &out, sizeof out, &returned),
            DWORD(ERROR_NOT_SUPPORTED));
}

struct MappingFault {
  const char* name;
  CeSimFault fault;
  // How many matching operations succeed before the injected fault takes effect.
  DWORD skip;
};

class CallerBufferTest : public DriverTest, public ::testing::WithParamInterface<MappingFault> {};

TEST_P(CallerBufferTest, AFailedAccessIsAnErrorAndWritesNothing) {
  LoadAndOpen();
  CSP_PIN request{};
  request.PinId = CS_PIN_PREVIEW;
  // Filled with 0xAB so that any write by the driver shows in the first byte.
  std::vector<uint8_t> out(8 + 4 * sizeof(CS_DATARANGE_VIDEO), 0xAB);
  DWORD returned = 0;
  CeSimInjectFault(GetParam().fault, GetParam().skip, 0xFFFFFFFF);
  DWORD r = camera_.Property(CSPROPSETID_Pin, CSPROPERTY_PIN_DATARANGES, CSPROPERTY_TYPE_GET, &request, sizeof request,
                             out.data(), DWORD(out.size()), &returned);
  CeSimClearFaults();
  EXPECT_NE(r, DWORD(ERROR_SUCCESS));
  // Which error comes back depends on the access that failed, so any of the three passes.
  EXPECT_TRUE(r == ERROR_INVALID_PARAMETER || r == ERROR_MORE_DATA || r == ERROR_INVALID_USER_BUFFER) << r;
  EXPECT_EQ(out[0], 0xAB) << "nothing written into the caller's buffer";
}

// Mapping faults let 0 to 3 caller-pointer mappings through first, named for the input, output,
// bytes-returned and pin request in turn; copy faults fail the first safe copy or the third.
INSTANTIATE_TEST_SUITE_P(Faults, CallerBufferTest,
                         ::testing::Values(MappingFault{"InBufferMapping", CE_SIM_FAULT_MAP_CALLER_PTR, 0},
                                           MappingFault{"OutBufferMapping", CE_SIM_FAULT_MAP_CALLER_PTR, 1},
                                           MappingFault{"BytesReturnedMapping", CE_SIM_FAULT_MAP_CALLER_PTR, 2},
                                           MappingFault{"PinRequestMapping", CE_SIM_FAULT_MAP_CALLER_PTR, 3},
                                           MappingFault{"HeaderCopy", CE_SIM_FAULT_SAFE_COPY, 0},
                                           MappingFault{"PinRequestCopy", CE_SIM_FAULT_SAFE_COPY, 2}),
                         [](const ::testing::TestParamInfo<MappingFault>& i) { return std::string(i.param.name); });

// ---- The pin device's entry checks ------------------------------------------------------------

TEST_F(DriverTest, PinRequestsAreCheckedBeforeAnyStreamWork) {
  LoadAndOpen();
  camclient::Pin pin;
  ASSERT_EQ(pin.Open(), ERROR_SUCCESS);
  CSPROPERTY_STREAMEX_S instantiate{};
  instantiate.CsPin = {CSPROPSETID_StreamEx, 0, CSPROPERTY_TYPE_SET};
  instantiate.PinId = CS_PIN_PREVIEW;
  DWORD returned = 0;
  struct Case {
    const char* name;
    CSPROPERTY_STREAMEX_S request;
    DWORD length;
    DWORD result;
  };
  // Each bad request changes one field of an otherwise valid preview instantiate.
  CSPROPERTY_STREAMEX_S wrongSet = instantiate, wrongId = instantiate;
  wrongSet.CsPin.Set = CSPROPSETID_Pin;
  wrongId.CsPin.Id = 1;
  // A length one byte short, the Pin set in place of StreamEx, and an Id other than 0, each with
  // its own code.
  const Case cases[] = {
      {"ShortRequest", instantiate, sizeof instantiate - 1, ERROR_INVALID_PARAMETER},
      {"WrongSet", wrongSet, sizeof wrongSet, ERROR_NOT_SUPPORTED},
      {"IdNotZero", wrongId, sizeof wrongId, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pin.IoControl(IOCTL_STREAM_INSTANTIATE, &c.request, c.length, nullptr, 0, &returned), c.result) << c.name;

  uint32_t command = CS_ALLOCATE;
  CS_STREAM_DESCRIPTOR descriptor{};
  returned = 0;
  // A descriptor buffer one byte short is refused, yet returned still gives the size the request
  // needs.
  EXPECT_EQ(pin.IoControl(IOCTL_CS_BUFFERS, &command, sizeof command, &descriptor, sizeof descriptor - 1, &returned),
            DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(returned, sizeof(CS_STREAM_DESCRIPTOR)) << "the size a buffer request needs";
  // An unknown control code on the pin gives ERROR_NOT_SUPPORTED, and the pin still closes.
  EXPECT_EQ(pin.IoControl(0x1234, nullptr, 0, nullptr, 0, &returned), DWORD(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(pin.Close(), ERROR_SUCCESS);
}

}  // namespace
}  // namespace ostrel_test
