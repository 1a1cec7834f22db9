// The power device as the power manager uses it: capabilities, state queries, and
// D4/D0 acting on the engine only while a client has the camera open.
#include <memory>

#include "ostrel_fixture.h"

namespace ostrel_test {
namespace {

// Fixture that drives the power device named "CPM1:" the way the power manager does, sending
// IOCTLs through DevMgrPowerIoControl rather than through a camera handle.
class PowerTest : public DriverTest {
 protected:
  // Passes no input buffer: every request, a state to set included, travels in the output buffer.
  // The call's failure code is turned into the returned error, and the byte count is reported only
  // when the caller asks for it.
  DWORD Power(DWORD code, void* out, DWORD outLength, DWORD* returned = nullptr) {
    DWORD bytes = 0;
    // Clearing the last error first keeps a stale code from an earlier call from being returned
    // for this one.
    SetLastError(0);
    BOOL ok = DevMgrPowerIoControl(u"CPM1:", code, nullptr, 0, out, outLength, &bytes);
    if (returned) *returned = bytes;
    return ok ? DWORD(ERROR_SUCCESS) : GetLastError();
  }
  // The new state goes out in the four-byte output buffer, because Power sends no input.
  DWORD SetState(DWORD state) { return Power(IOCTL_POWER_SET, &state, sizeof state); }
  DWORD GetState() {
    // 0xFF rather than 0, so a reply that never writes the state cannot pass for D0.
    DWORD state = 0xFF;
    // EXPECT rather than ASSERT, because the state still has to be returned to the caller.
    EXPECT_EQ(Power(IOCTL_POWER_GET, &state, sizeof state), ERROR_SUCCESS);
    return state;
  }
};

TEST_F(PowerTest, CapabilitiesAreD0AndD4) {
  Load();
  CS_POWER_CAPABILITIES caps{};
  DWORD returned = 0;
  ASSERT_EQ(Power(IOCTL_POWER_CAPABILITIES, &caps, sizeof caps, &returned), ERROR_SUCCESS);
  // One bit for each supported state: bit 0 for D0 and bit 4 for D4, and nothing in between.
  EXPECT_EQ(caps.DeviceDx, 0x11);
  EXPECT_EQ(returned, sizeof caps);
  // A buffer one byte short of the structure is refused outright, with no partial reply.
  EXPECT_EQ(Power(IOCTL_POWER_CAPABILITIES, &caps, sizeof caps - 1), CS_E_FAIL);
}

TEST_F(PowerTest, QueriesCheckTheStateTheyCarry) {
  Load();
  EXPECT_EQ(GetState(), 0u) << "D0 before any set";
  // QUERY checks the state it carries: D4 is accepted, a state past D4 is refused, and a GET with
  // fewer than four bytes is refused as well.
  DWORD state = 4;
  EXPECT_EQ(Power(IOCTL_POWER_QUERY, &state, sizeof state), ERROR_SUCCESS);
  state = 5;
  EXPECT_EQ(Power(IOCTL_POWER_QUERY, &state, sizeof state), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Power(IOCTL_POWER_GET, &state, 3), DWORD(ERROR_INVALID_PARAMETER));
  // A code the power device does not handle is reported as not supported rather than failing.
  EXPECT_EQ(Power(0x00321010, &state, sizeof state), DWORD(ERROR_NOT_SUPPORTED));
}

TEST_F(PowerTest, WithoutAClientNothingIsPowered) {
  Load();
  // With no client open, D4 is accepted but neither stored nor passed to the engine.
  EXPECT_EQ(SetState(4), ERROR_SUCCESS);
  EXPECT_EQ(GetState(), 0u) << "the stored state is unchanged";
  EXPECT_TRUE(FakeCameraEngine::Calls().empty());
}

TEST_F(PowerTest, SuspendAndResumeTheOpenCamera) {
  LoadAndOpen();
  // Clears the calls made while opening, so only those caused by the power changes are compared.
  FakeCameraEngine::ClearCalls();
  EXPECT_EQ(SetState(4), ERROR_SUCCESS);
  // A second D4 while already at D4 must not stop or suspend the engine again.
  EXPECT_EQ(SetState(4), ERROR_SUCCESS);
  EXPECT_EQ(FakeCameraEngine::Calls(), (std::vector<std::string>{"Stop", "Suspend"})) << "suspended once";
  EXPECT_EQ(GetState(), 4u);
  FakeCameraEngine::ClearCalls();
  EXPECT_EQ(SetState(0), ERROR_SUCCESS);
  // No video ran before the suspend: resuming does not start the engine's video.
  EXPECT_EQ(FakeCameraEngine::Calls(), (std::vector<std::string>{"Resume"}));
  EXPECT_EQ(GetState(), 0u);
}

TEST_F(PowerTest, IntermediateStatesAreNotSupported) {
  LoadAndOpen();
  // D1 to D3 are refused as not supported, while a value past D4 fails differently; none of these
  // changes the stored state.
  for (DWORD state : {1u, 2u, 3u}) EXPECT_EQ(SetState(state), DWORD(ERROR_NOT_SUPPORTED)) << state;
  EXPECT_EQ(SetState(7), CS_E_FAIL);
  DWORD state = 4;
  EXPECT_EQ(Power(IOCTL_POWER_SET, &state, 3), CS_E_FAIL) << "a state needs four bytes";
  EXPECT_EQ(GetState(), 0u);
}

TEST_F(PowerTest, ClosingWhileSuspendedLeavesTheNextOpenAtD0) {
  LoadAndOpen();
  // Closes while at D4 and then checks that the next open starts at D0.
  ASSERT_EQ(SetState(4), ERROR_SUCCESS);
  ASSERT_EQ(camera_.Close(), ERROR_SUCCESS);
  EXPECT_EQ(GetState(), 0u) << "the closed camera is at D0 again, as the next open finds it";
  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS);
  EXPECT_EQ(GetState(), 0u) << "what the power manager reads is what streams";
  FakeCameraEngine::ClearCalls();
  // Because the engine is stopped and suspended again here, the driver no longer counts it as
  // suspended after the reopen.
  EXPECT_EQ(SetState(4), ERROR_SUCCESS);
  EXPECT_EQ(FakeCameraEngine::Calls(), (std::vector<std::string>{"Stop", "Suspend"}));
}

// Every set of streaming pins: D4 stops every stream (the engine stopped and
// suspended, no frame comes, a still is refused) and D0 brings each back (video
// frames on every video pin, a still for a trigger). The capture pin shows its
// first frame on the post-capture screen, which must not keep the engine running.
struct PowerCase {
  const char* name;
  std::vector<uint32_t> pins;
};

class PowerWhileStreaming : public PowerTest, public ::testing::WithParamInterface<PowerCase> {
 protected:
  // Milliseconds to wait for a frame; the checks in D4 use a shorter wait of 200 ms.
  static constexpr DWORD kWait = 5000;
  // Fixed order: open, instantiate, set a format from the pin's data ranges, PAUSE, allocate
  // buffers, RUN, and queue every buffer. The still pin takes the 2592x1944 IJPG range and driver
  // memory, while video pins take 640x480 and contiguous memory.
  void Start(camclient::Pin& pin, uint32_t id) {
    const bool still = id == CS_PIN_STILL;
    ASSERT_EQ(pin.Open(), ERROR_SUCCESS);
    ASSERT_EQ(pin.Instantiate(id), ERROR_SUCCESS);
    std::vector<CS_DATARANGE_VIDEO> ranges;
    ASSERT_EQ(camera_.PinDataRanges(id, &ranges), ERROR_SUCCESS);
    const CS_DATARANGE_VIDEO* range = still ? camclient::FindRange(ranges, 2592, 1944, CAMERA_FOURCC_IJPG)
                                            : camclient::FindRange(ranges, 640, 480, 0);
    ASSERT_NE(range, nullptr);
    ASSERT_EQ(pin.SetFormat(camclient::FormatOfRange(*range)), ERROR_SUCCESS);
    ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(pin.AllocateBuffers(still ? camclient::BufferMemory::Driver : camclient::BufferMemory::Contiguous),
              ERROR_SUCCESS);
    ASSERT_EQ(pin.SetState(CSSTATE_RUN), ERROR_SUCCESS);
    ASSERT_EQ(pin.EnqueueAll(), ERROR_SUCCESS);
  }
  // A frame on a video pin (a still on the still pin, for a trigger), given back.
  void Frames(camclient::Pin& pin, uint32_t id, const char* when) {
    // The still pin yields a frame only after a trigger, while video pins stream on their own.
    if (id == CS_PIN_STILL) {
      ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS) << when;
    }
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << "pin " << id << ": no frame " << when;
    EXPECT_GT(d->CsStreamHeader.DataUsed, 0u) << when;
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
  }
};

TEST_P(PowerWhileStreaming, D4StopsEveryStreamAndD0BringsEachBack) {
  const PowerCase& c = GetParam();
  LoadAndOpen();
  std::vector<std::unique_ptr<camclient::Pin>> pins;
  bool video = false;
  for (uint32_t id : c.pins) {
    pins.push_back(std::make_unique<camclient::Pin>());
    ASSERT_NO_FATAL_FAILURE(Start(*pins.back(), id));
    // Set when at least one pin is a video pin; only then must D0 start the engine's video again.
    video |= id != CS_PIN_STILL;
  }
  for (size_t i = 0; i < pins.size(); ++i) ASSERT_NO_FATAL_FAILURE(Frames(*pins[i], c.pins[i], "before D4"));
  FakeCameraEngine::ClearCalls();
  ASSERT_EQ(SetState(4), ERROR_SUCCESS);
  EXPECT_EQ(FakeCameraEngine::Calls(), (std::vector<std::string>{"Stop", "Suspend"})) << "the engine keeps streaming";
  for (size_t i = 0; i < pins.size(); ++i) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    if (c.pins[i] == CS_PIN_STILL) {
      // In D4 a trigger is refused, and no still arrives within 200 ms.
      EXPECT_EQ(camera_.Trigger(CS_PIN_STILL), DWORD(ERROR_FUNCTION_FAILED)) << "a still in D4";
      EXPECT_EQ(pins[i]->NextBuffer(&d, 200), DWORD(ERROR_TIMEOUT));
      continue;
    }
    // Frames made before the stop may still come; then none.
    int late = 0;
    // Up to nine frames already made before the stop are tolerated; the tenth fails the test as a
    // stream still running.
    while (pins[i]->NextBuffer(&d, 200) == ERROR_SUCCESS) {
      ASSERT_EQ(pins[i]->Enqueue(d), ERROR_SUCCESS);
      ASSERT_LT(++late, 10) << "pin " << c.pins[i] << ": frames go on in D4";
    }
  }
  FakeCameraEngine::ClearCalls();
  ASSERT_EQ(SetState(0), ERROR_SUCCESS);
  // Resume always comes; StartVideo follows only if a video pin was streaming before D4.
  const std::vector<std::string> resumed =
      video ? std::vector<std::string>{"Resume", "StartVideo"} : std::vector<std::string>{"Resume"};
  EXPECT_EQ(FakeCameraEngine::Calls(), resumed);
  for (size_t i = 0; i < pins.size(); ++i) ASSERT_NO_FATAL_FAILURE(Frames(*pins[i], c.pins[i], "after D0"));
  for (auto& pin : pins) {
    EXPECT_EQ(pin->SetState(CSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(pin->DeallocateBuffers(), ERROR_SUCCESS);
  }
}

// Seven cases: each pin alone, each pair, and all three together.
INSTANTIATE_TEST_SUITE_P(Pins, PowerWhileStreaming,
                         ::testing::Values(PowerCase{"Preview", {CS_PIN_PREVIEW}},
                                           PowerCase{"Capture", {CS_PIN_CAPTURE}}, PowerCase{"Still", {CS_PIN_STILL}},
                                           PowerCase{"PreviewAndCapture", {CS_PIN_PREVIEW, CS_PIN_CAPTURE}},
                                           PowerCase{"PreviewAndStill", {CS_PIN_PREVIEW, CS_PIN_STILL}},
                                           PowerCase{"CaptureAndStill", {CS_PIN_CAPTURE, CS_PIN_STILL}},
                                           PowerCase{"Together", {CS_PIN_PREVIEW, CS_PIN_CAPTURE, CS_PIN_STILL}}),
                         [](const ::testing::TestParamInfo<PowerCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ostrel_test
