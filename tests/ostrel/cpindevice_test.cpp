// The pins through the capture client on the stand-in engine: instantiation, the
// stream-state machine, formats and framing, the client's buffers in the driver's
// and the client's memory, the capture thread's delivery (zero-copy and copied),
// its time stamps and drops, and requests a pin must refuse.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "chipset.h"
#include "chipset_sim.h"
#include "ostrel_fixture.h"

namespace ostrel_test {
namespace {

using camclient::BufferMemory;
using camclient::Pin;

constexpr DWORD kWait = 5000;  // generous: the machine is shared
// The answer a pin gives to a buffer request when it has no active stream: an enqueue in STOP, or
// an enqueue after the camera under the pin was closed.
constexpr DWORD kNotActive = 1062;

// Base fixture for every pin test here. The camera is open before each test body runs, and the
// helpers take a client Pin through the steps a stream needs, in the order the driver demands:
// open, instantiate, format, pause, buffers, run, queue.
class PinTest : public DriverTest {
 protected:
  // Threads are counted from the open camera on (its notification threads run).
  void SetUp() override {
    DriverTest::SetUp();
    // closedMark_ keeps the count taken before LoadAndOpen. Tests that close the camera copy it
    // back into threadMark_, so ExtraThreads() is measured from a point where the camera's own
    // threads did not yet exist.
    closedMark_ = threadMark_;
    LoadAndOpen();
    // Taken again after the open, so the camera's notification threads are not counted as extra.
    threadMark_ = CeSimThreadMark();
  }
  // Restarts the driver on an engine with manualFrames set, so frames appear only when a test
  // calls FakeCameraEngine::DeliverFrame. The camera is closed and every device deactivated first,
  // so nothing opened on the old engine outlives Reset().
  void Manual() {
    camera_.Close();
    DevMgrDeactivateAll();
    FakeEngineConfig config;
    config.manualFrames = true;
    Reset(config);
    // Both marks are taken again around the new open, exactly as SetUp takes them.
    closedMark_ = threadMark_;
    LoadAndOpen();
    threadMark_ = CeSimThreadMark();
  }
  DWORD closedMark_ = 0;  // before the camera opened
  // A pin instantiated with the range of that size and FOURCC set as its format.
  void Prepare(Pin& pin, uint32_t id, uint32_t width, uint32_t height, uint32_t fourcc = 0) {
    ASSERT_EQ(pin.Open(), ERROR_SUCCESS);
    ASSERT_EQ(pin.Instantiate(id), ERROR_SUCCESS);
    std::vector<CS_DATARANGE_VIDEO> ranges;
    ASSERT_EQ(camera_.PinDataRanges(id, &ranges), ERROR_SUCCESS);
    // Tests leave fourcc at 0 for the video pins and pass CAMERA_FOURCC_IJPG only for the still
    // pin.
    const CS_DATARANGE_VIDEO* range = camclient::FindRange(ranges, width, height, fourcc);
    ASSERT_NE(range, nullptr);
    // The format is built from the range itself by FormatOfRange, so it is always one the pin
    // offered.
    ASSERT_EQ(pin.SetFormat(camclient::FormatOfRange(*range)), ERROR_SUCCESS);
  }
  // Prepared, paused, its buffers allocated and queued, running.
  void Stream(Pin& pin, uint32_t id, uint32_t width, uint32_t height, BufferMemory memory, uint32_t fourcc = 0) {
    Prepare(pin, id, width, height, fourcc);
    // Order matters. RUN comes before EnqueueAll here, so the last enqueue is what starts video.
    // Queuing every buffer while paused instead starts video on entering RUN, as the two tests
    // after ContiguousBuffersAreTheFrameBuffers show.
    ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(pin.AllocateBuffers(memory), ERROR_SUCCESS);
    ASSERT_EQ(pin.SetState(CSSTATE_RUN), ERROR_SUCCESS);
    ASSERT_EQ(pin.EnqueueAll(), ERROR_SUCCESS);
  }
};

// ---- Instantiation ----------------------------------------------------------------------------

TEST_F(PinTest, InstantiationBindsTheHandleToOnePin) {
  // Each Pin is its own handle on the driver; only preview is meant to end up bound.
  Pin preview, second, bad;
  ASSERT_EQ(preview.Open(), ERROR_SUCCESS);
  EXPECT_EQ(preview.Instantiate(CS_PIN_PREVIEW), ERROR_SUCCESS);
  EXPECT_EQ(preview.Instantiate(CS_PIN_CAPTURE), DWORD(ERROR_INVALID_PARAMETER)) << "already instantiated";
  CSPIN_CINSTANCES instances{};
  // The camera's instance count shows that the refused second Instantiate neither added nor
  // dropped a binding.
  ASSERT_EQ(camera_.PinInstances(CS_PIN_PREVIEW, &instances), ERROR_SUCCESS);
  EXPECT_EQ(instances.CurrentCount, 1u);

  ASSERT_EQ(second.Open(), ERROR_SUCCESS);
  // A second handle asking for the same pin is refused, because CS_PIN_PREVIEW takes one instance
  // at a time. CS_PIN_NONE is refused on a fresh handle.
  EXPECT_EQ(second.Instantiate(CS_PIN_PREVIEW), DWORD(ERROR_INVALID_PARAMETER)) << "one instance per pin";
  ASSERT_EQ(bad.Open(), ERROR_SUCCESS);
  EXPECT_EQ(bad.Instantiate(CS_PIN_NONE), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(PinTest, AFailedInstantiationLeavesTheOwnersStreamAlone) {
  Pin owner;
  // The owner streams and keeps one filled buffer in d across the intruder's whole life, so its
  // stream can be checked once the intruder is gone.
  Stream(owner, CS_PIN_PREVIEW, 640, 480, BufferMemory::Contiguous);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(owner.NextBuffer(&d, kWait), ERROR_SUCCESS);
  // Number of formats the preview port has been given so far; a reconfiguration by the intruder
  // would make it grow.
  const size_t formats = FakeCameraEngine::FormatsSet(CS_PIN_PREVIEW).size();
  {
    Pin intruder;
    ASSERT_EQ(intruder.Open(), ERROR_SUCCESS);
    EXPECT_EQ(intruder.Instantiate(CS_PIN_PREVIEW), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(intruder.Instantiate(CS_PIN_PREVIEW), DWORD(ERROR_INVALID_PARAMETER)) << "the handle stays bound";
  }  // closed: it must not stop the port, free the slot or stop the engine
  EXPECT_EQ(FakeCameraEngine::FormatsSet(CS_PIN_PREVIEW).size(), formats) << "the port was not reconfigured";
  CSPIN_CINSTANCES instances{};
  ASSERT_EQ(camera_.PinInstances(CS_PIN_PREVIEW, &instances), ERROR_SUCCESS);
  EXPECT_EQ(instances.CurrentCount, 1u);
  // d comes back only now; a fresh frame after it proves the stream still flows.
  ASSERT_EQ(owner.Enqueue(d), ERROR_SUCCESS);
  EXPECT_EQ(owner.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frames still come";
  EXPECT_EQ(FakeCameraEngine::CallCount("Stop"), 0);
}

// The camera's streams belong to the process that owns the camera: another process,
// refused the camera, gets no pin of it, neither by a new handle nor by one it opened
// before the owner came; the owner's stream goes on.
TEST_F(PinTest, AnotherProcessGetsNoPinOfTheOwnersCamera) {
  // Any handle value other than CeSimDefaultCallerProcess() serves as the other process; only the
  // difference matters.
  const HANDLE other = reinterpret_cast<HANDLE>(uintptr_t(0x00C0FFEE));
  // Restores the default caller on every exit, including an ASSERT's early return, so no later
  // test runs as the other process.
  struct Restore {
    ~Restore() { CeSimSetCallerProcess(CeSimDefaultCallerProcess()); }
  } restore;
  // The fixture's camera is closed so that, for a moment, no process owns it and the other process
  // can open a handle.
  camera_.Close();
  Pin early;
  CeSimSetCallerProcess(other);
  ASSERT_EQ(early.Open(), ERROR_SUCCESS) << "no one owns the camera yet";
  CeSimSetCallerProcess(CeSimDefaultCallerProcess());
  // Opened again by the default process, which makes it the owner.
  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS);
  Pin owner;
  Stream(owner, CS_PIN_CAPTURE, 640, 480, BufferMemory::Contiguous);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(owner.NextBuffer(&d, kWait), ERROR_SUCCESS);

  // From here on every call comes from the other process.
  CeSimSetCallerProcess(other);
  camclient::Camera camera;
  EXPECT_EQ(camera.Open(), DWORD(ERROR_ALREADY_INITIALIZED));
  Pin late;
  EXPECT_EQ(late.Open(), DWORD(ERROR_ACCESS_DENIED)) << "a new handle";
  // The early handle is refused for every pin, not only for the one the owner streams.
  for (uint32_t id : {uint32_t(CS_PIN_CAPTURE), uint32_t(CS_PIN_PREVIEW), uint32_t(CS_PIN_STILL)})
    EXPECT_EQ(early.Instantiate(id), DWORD(ERROR_ACCESS_DENIED)) << "a handle opened before, pin " << id;
  // Closed while still the other process, so the close is the other process's too.
  early.Close();
  CeSimSetCallerProcess(CeSimDefaultCallerProcess());

  // The owner's stream went on through all of the refusals.
  ASSERT_EQ(owner.Enqueue(d), ERROR_SUCCESS);
  EXPECT_EQ(owner.NextBuffer(&d, kWait), ERROR_SUCCESS) << "the owner's frames still come";
  Pin mine;
  EXPECT_EQ(mine.Open(), ERROR_SUCCESS) << "the owner opens more handles";
  EXPECT_EQ(mine.Instantiate(CS_PIN_PREVIEW), ERROR_SUCCESS);
}

// A StreamEx instantiate request built by hand, with every field but the pin id left zero. It is
// refused, and the count below shows it took no instance.
TEST_F(PinTest, ANullQueueHandleIsRefused) {
  Pin pin;
  ASSERT_EQ(pin.Open(), ERROR_SUCCESS);
  CSPROPERTY_STREAMEX_S request{};
  request.CsPin = {CSPROPSETID_StreamEx, 0, CSPROPERTY_TYPE_SET};
  request.PinId = CS_PIN_PREVIEW;
  DWORD returned = 0;
  EXPECT_EQ(pin.IoControl(IOCTL_STREAM_INSTANTIATE, &request, sizeof request, nullptr, 0, &returned),
            DWORD(ERROR_INVALID_PARAMETER));
  CSPIN_CINSTANCES instances{};
  ASSERT_EQ(camera_.PinInstances(CS_PIN_PREVIEW, &instances), ERROR_SUCCESS);
  EXPECT_EQ(instances.CurrentCount, 0u);
}

// ---- The stream-state machine -------------------------------------------------------------------

struct StateStep {
  // to is the state asked for, result is SetState's answer, and after is what State() must report
  // next. after differs from to when the move is refused.
  uint32_t to;
  DWORD result;
  uint32_t after;
};
struct StateCase {
  // name becomes the gtest case name through the lambda in INSTANTIATE_TEST_SUITE_P, so it must be
  // a valid identifier.
  const char* name;
  std::vector<StateStep> steps;
};

class StateTest : public PinTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateTest, Transitions) {
  Pin pin;
  // Each case starts from a prepared 640×480 preview pin in STOP.
  Prepare(pin, CS_PIN_PREVIEW, 640, 480);
  for (const StateStep& s : GetParam().steps) {
    EXPECT_EQ(pin.SetState(s.to), s.result) << "to " << s.to;
    // 99 is no state, so a State() that wrote nothing fails the comparison.
    uint32_t state = 99;
    ASSERT_EQ(pin.State(&state), ERROR_SUCCESS);
    EXPECT_EQ(state, s.after) << "after the move to " << s.to;
  }
  // Every case ends in STOP, and any capture thread the case started must then be gone.
  EXPECT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  EXPECT_EQ(ExtraThreads(), 0u) << "the capture thread ended";
}

// A result of 0 is ERROR_SUCCESS. RunToStop also checks that a stopped pin can pause again.
// UnknownState asks for 7, which is outside the states, and the pin stays in STOP.
INSTANTIATE_TEST_SUITE_P(
    Pins, StateTest,
    ::testing::Values(
        StateCase{"StopToRunIsRefused", {{CSSTATE_RUN, ERROR_INVALID_STATE, CSSTATE_STOP}}},
        StateCase{"StopPauseRun", {{CSSTATE_PAUSE, 0, CSSTATE_PAUSE}, {CSSTATE_RUN, 0, CSSTATE_RUN}}},
        StateCase{
            "SameStateAgain",
            {{CSSTATE_STOP, 0, CSSTATE_STOP}, {CSSTATE_PAUSE, 0, CSSTATE_PAUSE}, {CSSTATE_PAUSE, 0, CSSTATE_PAUSE}}},
        StateCase{
            "RunBackToPause",
            {{CSSTATE_PAUSE, 0, CSSTATE_PAUSE}, {CSSTATE_RUN, 0, CSSTATE_RUN}, {CSSTATE_PAUSE, 0, CSSTATE_PAUSE}}},
        StateCase{"RunToStop",
                  {{CSSTATE_PAUSE, 0, CSSTATE_PAUSE},
                   {CSSTATE_RUN, 0, CSSTATE_RUN},
                   {CSSTATE_STOP, 0, CSSTATE_STOP},
                   {CSSTATE_PAUSE, 0, CSSTATE_PAUSE}}},
        StateCase{"UnknownState", {{7, ERROR_INVALID_PARAMETER, CSSTATE_STOP}}}),
    [](const ::testing::TestParamInfo<StateCase>& i) { return std::string(i.param.name); });

TEST_F(PinTest, StateRequestsNeedAStreamAndAWholeValue) {
  Pin pin;
  ASSERT_EQ(pin.Open(), ERROR_SUCCESS);
  // Before Instantiate the handle has no stream, so even a legal move is refused.
  EXPECT_EQ(pin.SetState(CSSTATE_PAUSE), DWORD(ERROR_INVALID_STATE)) << "not instantiated";
  ASSERT_EQ(pin.Instantiate(CS_PIN_PREVIEW), ERROR_SUCCESS);
  // A 16-bit state is two bytes short of the 4-byte value the property takes, and is refused
  // whatever it holds.
  uint16_t half = CSSTATE_PAUSE;
  EXPECT_EQ(pin.Property(CSPROPSETID_Connection, CSPROPERTY_CONNECTION_STATE, CSPROPERTY_TYPE_SET, &half, sizeof half),
            DWORD(ERROR_INVALID_PARAMETER));
  uint32_t state = CSSTATE_PAUSE;
  // A whole value with 0x40 as the property flags, in place of CSPROPERTY_TYPE_SET, is refused
  // too.
  EXPECT_EQ(pin.Property(CSPROPSETID_Connection, CSPROPERTY_CONNECTION_STATE, 0x40, &state, sizeof state),
            DWORD(ERROR_INVALID_PARAMETER));
  // A 4-byte SET of PROPOSEDATAFORMAT on the connection set is refused as well.
  EXPECT_EQ(pin.Property(CSPROPSETID_Connection, CSPROPERTY_CONNECTION_PROPOSEDATAFORMAT, CSPROPERTY_TYPE_SET, &state,
                         sizeof state),
            DWORD(ERROR_INVALID_PARAMETER));
}

// ---- Formats and framing --------------------------------------------------------------------------

TEST_F(PinTest, AFormatReachesThePortAsNv21) {
  Pin pin;
  Prepare(pin, CS_PIN_PREVIEW, 320, 240);
  // FormatsSet records every format handed to the preview port; back() is the latest one, the one
  // this Prepare set.
  std::vector<CameraPortFormat> set = FakeCameraEngine::FormatsSet(CS_PIN_PREVIEW);
  ASSERT_FALSE(set.empty());
  EXPECT_EQ(set.back().Width, 320u);
  EXPECT_EQ(set.back().Height, 240u);
  // The client negotiated the range's format, yet the port is given NV21; the delivery tests show
  // the client still receives YV12 planes.
  EXPECT_EQ(set.back().FourCC, CAMERA_FOURCC_NV21);
  EXPECT_EQ(set.back().AutoFrameRate, 1) << "no fixed frame rate asked for";
  CSALLOCATOR_FRAMING framing{};
  ASSERT_EQ(pin.Framing(&framing), ERROR_SUCCESS);
  // The preview pin asks for client memory (2); the still pin reports 1, for the driver's own
  // buffers.
  EXPECT_EQ(framing.RequirementsFlags, 2u) << "the preview pin's client memory";
  EXPECT_EQ(framing.PoolType, 1u);
  EXPECT_EQ(framing.Frames, 6u) << "the port's four and two for the preview";
  // 320 × 240 × 3 / 2 = 115200 bytes: a full luma plane plus two quarter-size chroma planes.
  EXPECT_EQ(framing.FrameSize, 320u * 240 * 3 / 2);
}

TEST_F(PinTest, BadFormatsAreRefusedAndChangeNothing) {
  Pin pin;
  Prepare(pin, CS_PIN_PREVIEW, 320, 240);
  std::vector<CS_DATARANGE_VIDEO> ranges;
  ASSERT_EQ(camera_.PinDataRanges(CS_PIN_PREVIEW, &ranges), ERROR_SUCCESS);
  // A valid 640×480 format. Each bad case differs from it in exactly one way.
  const CS_DATAFORMAT_VIDEOINFOHEADER good = camclient::FormatOfRange(*camclient::FindRange(ranges, 640, 480, 0));
  struct Case {
    const char* name;
    CS_DATAFORMAT_VIDEOINFOHEADER format;
    DWORD size;
  };
  std::vector<Case> cases;
  cases.push_back({"OneByteShort", good, sizeof good - 1});
  CS_DATAFORMAT_VIDEOINFOHEADER huge = good;
  // A bitmap header size of nearly 2 GiB, far beyond the buffer passed with it.
  huge.VideoInfoHeader.bmiHeader.biSize = 0x7FFFFFF0;
  cases.push_back({"HugeBitmapHeader", huge, sizeof huge});
  CS_DATAFORMAT_VIDEOINFOHEADER odd = good;
  // A width of 641 matches no range the pin offered.
  odd.VideoInfoHeader.bmiHeader.biWidth = 641;
  cases.push_back({"SizeNotOffered", odd, sizeof odd});
  for (const Case& c : cases) {
    CS_DATAFORMAT_VIDEOINFOHEADER copy = c.format;
    EXPECT_EQ(
        pin.Property(CSPROPSETID_Connection, CSPROPERTY_CONNECTION_DATAFORMAT, CSPROPERTY_TYPE_SET, &copy, c.size),
        DWORD(ERROR_INVALID_PARAMETER))
        << c.name;
  }
  CSALLOCATOR_FRAMING framing{};
  ASSERT_EQ(pin.Framing(&framing), ERROR_SUCCESS);
  // 115200 is still the 320×240 frame from Prepare; an accepted 640×480 case would have made it
  // 460800.
  EXPECT_EQ(framing.FrameSize, 320u * 240 * 3 / 2) << "the format stayed";
  Pin unbound;
  ASSERT_EQ(unbound.Open(), ERROR_SUCCESS);
  // A handle with no stream cannot take a format at all.
  EXPECT_EQ(unbound.SetFormat(good), DWORD(ERROR_INVALID_STATE));
}

TEST_F(PinTest, FramingIsSetOnlyWhenStoppedAndInThePinsMode) {
  Pin pin;
  Prepare(pin, CS_PIN_PREVIEW, 320, 240);
  // RequirementsFlags 2 (the preview pin's mode), PoolType 1, 8 frames, and a frame of exactly
  // 115200 bytes.
  CSALLOCATOR_FRAMING framing{2, 1, 8, 320 * 240 * 3 / 2, 0, 0};
  CSALLOCATOR_FRAMING wrongMode = framing;
  // 1 is the mode the still pin reports, not the preview pin's.
  wrongMode.RequirementsFlags = 1;
  EXPECT_EQ(pin.Property(CSPROPSETID_Connection, 2, CSPROPERTY_TYPE_SET, &wrongMode, sizeof wrongMode),
            DWORD(ERROR_INVALID_PARAMETER));
  CSALLOCATOR_FRAMING tooSmall = framing;
  // 100 bytes cannot hold a 115200-byte frame.
  tooSmall.FrameSize = 100;
  EXPECT_EQ(pin.Property(CSPROPSETID_Connection, 2, CSPROPERTY_TYPE_SET, &tooSmall, sizeof tooSmall),
            DWORD(ERROR_INVALID_PARAMETER));
  // Property 2 of the connection set carries this framing; Framing() then reads 8 frames back.
  EXPECT_EQ(pin.Property(CSPROPSETID_Connection, 2, CSPROPERTY_TYPE_SET, &framing, sizeof framing), ERROR_SUCCESS);
  CSALLOCATOR_FRAMING now{};
  ASSERT_EQ(pin.Framing(&now), ERROR_SUCCESS);
  EXPECT_EQ(now.Frames, 8u);
  // Once the pin is paused, the same valid framing is refused.
  ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  EXPECT_EQ(pin.Property(CSPROPSETID_Connection, 2, CSPROPERTY_TYPE_SET, &framing, sizeof framing),
            DWORD(ERROR_INVALID_PARAMETER))
      << "not in STOP";
}

// ---- Buffers and delivery ---------------------------------------------------------------------------

struct DeliveryCase {
  // zeroCopy only labels the failure message; the memory kind is what changes the path the frame
  // takes.
  const char* name;
  uint32_t pin;
  BufferMemory memory;
  bool zeroCopy;
};

class DeliveryTest : public PinTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(DeliveryTest, FramesArriveInTheClientsBuffers) {
  const DeliveryCase& c = GetParam();
  // Each frame comes once the previous buffer is back: no frame is lost to a slow test.
  Manual();
  Pin pin;
  Stream(pin, c.pin, 640, 480, c.memory);
  // Checked right after Stream, whose last enqueue is the one that starts video.
  EXPECT_EQ(FakeCameraEngine::CallCount("StartVideo"), 1) << "video starts once every buffer is queued";
  // 640 × 480 × 3 / 2 = 460800 bytes per frame.
  const uint32_t frameSize = 640 * 480 * 3 / 2;
  // Starts at -1, so the first check, PresentationTime > -2, passes for any time of 0 or more.
  int64_t lastEnd = -1;
  for (int i = 0; i < 12; ++i) {
    // Frames are 666660 apart and 666660 long, so each starts where the previous one ended. Frame
    // 1, for example, spans 1666660 to 2333320.
    const uint64_t t = 1000000 + uint64_t(i) * 666660;
    ASSERT_TRUE(FakeCameraEngine::DeliverFrame(c.pin, t, t + 666660)) << "frame " << i;
    CS_STREAM_DESCRIPTOR* d = nullptr;
    // In manual mode a frame is delivered only after the previous buffer was queued again, so
    // every delivery finds a buffer waiting.
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frame " << i;
    const CSSTREAM_HEADER& h = d->CsStreamHeader;
    EXPECT_EQ(h.DataUsed, frameSize);
    EXPECT_EQ(h.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_SPLICEPOINT, 1u);
    EXPECT_EQ((h.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0, i == 0)
        << "only the first buffer carries the discontinuity";
    EXPECT_EQ(h.OptionsFlags & 0x110u, 0u);
    if (i == 0) {
      // Times are relative to the first frame, so frame 0 starts at 0 whatever its engine time is.
      EXPECT_EQ(h.PresentationTime, 0);
    }
    // With lastEnd - 1 and GT, a start may equal the previous end but must not come before it.
    EXPECT_GT(h.PresentationTime, lastEnd - 1) << "times never go backwards";
    EXPECT_GT(h.Duration, 0);
    lastEnd = h.PresentationTime + h.Duration;
    EXPECT_GT(d->CsFrameInfo.PictureNumber, 0);
    // The ramp the port wrote: luma grows by one to the right, chroma is V then U.
    const uint8_t* p = Pin::Data(*d);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(uint8_t(p[1] - p[0]), 1);
    // p[640] is the first pixel of the second row at width 640, so the ramp also rises by one per
    // row.
    EXPECT_EQ(uint8_t(p[640] - p[0]), 1);
    // n = 307200 luma bytes. The V plane spans p[n] to p[n + 76799] and the U plane p[n + 76800]
    // to p[n + 153599].
    const uint32_t n = 640 * 480;
    // The YV12 the client negotiated (a V plane, then a U plane), whether the pin
    // copied the frame or the port wrote it into the client's own memory.
    EXPECT_EQ(p[n], 0xC0);
    EXPECT_EQ(p[n + 1], 0xC0) << (c.zeroCopy ? "zero-copy" : "copied");
    EXPECT_EQ(p[n + n / 4 - 1], 0xC0);
    EXPECT_EQ(p[n + n / 4], 0x40);
    EXPECT_EQ(p[n + n / 2 - 1], 0x40);
    // Giving the buffer back lets the next delivery find it.
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
  }
  // STOP comes before DeallocateBuffers; afterwards no thread beyond the open camera's may remain.
  EXPECT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  EXPECT_EQ(pin.DeallocateBuffers(), ERROR_SUCCESS);
  EXPECT_EQ(ExtraThreads(), 0u);
}

// Only PreviewHeapCopied takes the copying path. Heap-backed capture is exercised by
// AFrameWithNoFreeBufferIsDroppedAndTheNextIsMarked.
INSTANTIATE_TEST_SUITE_P(
    Pins, DeliveryTest,
    ::testing::Values(DeliveryCase{"PreviewZeroCopy", CS_PIN_PREVIEW, BufferMemory::Contiguous, true},
                      DeliveryCase{"PreviewHeapCopied", CS_PIN_PREVIEW, BufferMemory::Heap, false},
                      DeliveryCase{"CaptureZeroCopy", CS_PIN_CAPTURE, BufferMemory::Contiguous, true}),
    [](const ::testing::TestParamInfo<DeliveryCase>& i) { return std::string(i.param.name); });

TEST_F(PinTest, ContiguousBuffersAreTheFrameBuffers) {
  Pin pin;
  Stream(pin, CS_PIN_PREVIEW, 320, 240, BufferMemory::Contiguous);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
  bool ours = false;
  // d must be one of the pin's own descriptors, not one the driver made up.
  for (size_t i = 0; i < pin.BufferCount(); ++i) ours |= pin.Descriptor(i) == d;
  EXPECT_TRUE(ours);
  EXPECT_NE(pmem_get_phys_addr(const_cast<uint8_t*>(Pin::Data(*d))), 0u) << "the client's own contiguous memory";
}

TEST_F(PinTest, VideoStartsExactlyWhenTheLastBufferIsQueued) {
  Pin pin;
  Prepare(pin, CS_PIN_PREVIEW, 320, 240);
  ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  ASSERT_EQ(pin.AllocateBuffers(BufferMemory::Contiguous), ERROR_SUCCESS);
  ASSERT_EQ(pin.SetState(CSSTATE_RUN), ERROR_SUCCESS);
  // i + 1 < BufferCount() queues all but the last buffer, and video must not have started after
  // any of them.
  for (size_t i = 0; i + 1 < pin.BufferCount(); ++i) {
    ASSERT_EQ(pin.Enqueue(pin.Descriptor(i)), ERROR_SUCCESS);
    EXPECT_EQ(FakeCameraEngine::CallCount("StartVideo"), 0) << "after " << i + 1 << " buffers";
  }
  // The last buffer brings exactly one StartVideo and one start of the preview port.
  ASSERT_EQ(pin.Enqueue(pin.Descriptor(pin.BufferCount() - 1)), ERROR_SUCCESS);
  EXPECT_EQ(FakeCameraEngine::CallCount("StartVideo"), 1);
  EXPECT_EQ(FakeCameraEngine::PortStarts(CS_PIN_PREVIEW), 1);
  EXPECT_TRUE(FakeCameraEngine::PortHasBufferManager(CS_PIN_PREVIEW)) << "the pool reached the port";
}

TEST_F(PinTest, BuffersAllocatedBeforeRunStartVideoOnEnteringRun) {
  Pin pin;
  Prepare(pin, CS_PIN_PREVIEW, 320, 240);
  ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  ASSERT_EQ(pin.AllocateBuffers(BufferMemory::Contiguous), ERROR_SUCCESS);
  // Every buffer is queued while paused; the queue is full, but video waits for RUN.
  ASSERT_EQ(pin.EnqueueAll(), ERROR_SUCCESS);
  EXPECT_EQ(FakeCameraEngine::CallCount("StartVideo"), 0) << "still paused";
  ASSERT_EQ(pin.SetState(CSSTATE_RUN), ERROR_SUCCESS);
  EXPECT_EQ(FakeCameraEngine::CallCount("StartVideo"), 1);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  EXPECT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
}

TEST_F(PinTest, BufferRequestsThatAreNotTheProtocolsAreRefused) {
  Pin pin;
  Prepare(pin, CS_PIN_PREVIEW, 320, 240);
  // A descriptor the pin never handed out, pointing at 115200 bytes of the test's own memory.
  CS_STREAM_DESCRIPTOR stranger{};
  stranger.CsStreamHeader.Size = sizeof(CSSTREAM_HEADER);
  std::vector<uint8_t> memory(320 * 240 * 3 / 2);
  stranger.CsStreamHeader.Data = reinterpret_cast<uintptr_t>(memory.data());
  // In STOP the enqueue is refused with kNotActive. In PAUSE the same descriptor gets
  // ERROR_INVALID_PARAMETER, because the pin never issued it.
  EXPECT_EQ(pin.Enqueue(&stranger), kNotActive) << "enqueue in STOP";
  ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  EXPECT_EQ(pin.Enqueue(&stranger), DWORD(ERROR_INVALID_PARAMETER)) << "a buffer that is not ours";
  // 7 is no buffer command.
  EXPECT_EQ(pin.BufferCommand(7, &stranger), DWORD(ERROR_INVALID_PARAMETER)) << "unknown command";
  ASSERT_EQ(pin.AllocateBuffers(BufferMemory::Contiguous), ERROR_SUCCESS);
  // After AllocateBuffers every entry is taken, so one more CS_ALLOCATE has no place to go.
  EXPECT_EQ(pin.BufferCommand(CS_ALLOCATE, &stranger), DWORD(ERROR_INVALID_PARAMETER)) << "every buffer is out";
  CS_STREAM_DESCRIPTOR* d = pin.Descriptor(0);
  ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
  // After the first enqueue d is with the driver. A second enqueue is a state error, and a
  // deallocate is refused because the client no longer holds the buffer.
  EXPECT_EQ(pin.Enqueue(d), DWORD(ERROR_INVALID_STATE)) << "queued twice";
  EXPECT_EQ(pin.BufferCommand(CS_DEALLOCATE, d), DWORD(ERROR_INVALID_PARAMETER)) << "not under client control";
  // The copy keeps descriptor 1's data pointer while its handle names another entry, so handle and
  // memory disagree.
  CS_STREAM_DESCRIPTOR forged = *pin.Descriptor(1);
  forged.CsStreamHeader.BufferHandle ^= 0x10000;  // another entry's index
  EXPECT_EQ(pin.Enqueue(&forged), DWORD(ERROR_INVALID_PARAMETER));
  CS_STREAM_DESCRIPTOR nulled = *pin.Descriptor(1);
  // A valid handle with no memory is a user-buffer error, not a parameter error.
  nulled.CsStreamHeader.Data = 0;
  EXPECT_EQ(pin.Enqueue(&nulled), DWORD(ERROR_INVALID_USER_BUFFER));
  // A raw IOCTL_CS_BUFFERS whose input is the command followed by a zero, with an output
  // descriptor one byte short.
  uint32_t in[2] = {CS_ENQUEUE, 0};
  CS_STREAM_DESCRIPTOR small{};
  DWORD returned = 0;
  EXPECT_EQ(pin.IoControl(IOCTL_CS_BUFFERS, in, sizeof in, &small, sizeof small - 1, &returned),
            DWORD(ERROR_INVALID_PARAMETER))
      << "a descriptor one byte short";
}

TEST_F(PinTest, StopReturnsEveryQueuedBufferEmpty) {
  Pin pin;
  Manual();
  Stream(pin, CS_PIN_PREVIEW, 320, 240, BufferMemory::Contiguous);
  // One frame fills one buffer, and the client keeps it; every other buffer stays queued.
  ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_PREVIEW, 1000, 2000));
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
  ASSERT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  size_t returnedBuffers = 0;
  // Drains the returned buffers until 200 ms pass with none; each one must come back with no data.
  while (pin.NextBuffer(&d, 200) == ERROR_SUCCESS) {
    ++returnedBuffers;
    EXPECT_EQ(d->CsStreamHeader.DataUsed, 0u);
  }
  EXPECT_EQ(returnedBuffers, pin.BufferCount() - 1) << "all but the one the client held";
  EXPECT_EQ(pin.DeallocateBuffers(), ERROR_SUCCESS) << "every buffer is the client's again";
}

TEST_F(PinTest, AFrameWithNoFreeBufferIsDroppedAndTheNextIsMarked) {
  Manual();
  Pin pin;
  Stream(pin, CS_PIN_CAPTURE, 640, 480, BufferMemory::Heap);
  // Reads the camera-wide drop counter through the dropped-frames property set.
  auto dropped = [&] {
    CSPROPERTY_DROPPEDFRAMES_CURRENT_S counters{};
    EXPECT_EQ(camera_.Get(PROPSETID_VIDCAP_DROPPEDFRAMES, CSPROPERTY_DROPPEDFRAMES_CURRENT, &counters, sizeof counters),
              ERROR_SUCCESS);
    return counters.DropCount;
  };
  std::vector<CS_STREAM_DESCRIPTOR*> held;
  uint64_t t = 1000000;
  // One frame per buffer, each buffer kept, so afterwards the client holds all of them. Frames are
  // 333330 long and touch end to start.
  for (size_t i = 0; i < pin.BufferCount(); ++i, t += 333330) {
    ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_CAPTURE, t, t + 333330));
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
    held.push_back(d);
  }
  EXPECT_EQ(dropped(), 0);
  // Every buffer is the client's: this frame has nowhere to go.
  ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_CAPTURE, t, t + 333330));
  t += 333330;
  // The drop is counted on the capture thread, so the counter is polled for up to 500 × 10 ms = 5
  // s.
  for (int i = 0; i < 500 && dropped() == 0; ++i) Sleep(10);
  EXPECT_EQ(dropped(), 1);
  // One buffer goes back; the next frame fills it and carries the report of the drop.
  ASSERT_EQ(pin.Enqueue(held[0]), ERROR_SUCCESS);
  ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_CAPTURE, t, t + 333330));
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
  EXPECT_NE(d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
  // The count on the frame is the total dropped so far, 1 here.
  EXPECT_EQ(d->CsFrameInfo.DropCount, 1);
}

TEST_F(PinTest, PresentationTimesNeverGoBackwards) {
  Manual();
  Pin pin;
  Stream(pin, CS_PIN_PREVIEW, 320, 240, BufferMemory::Contiguous);
  // t1 and t2 are the engine's start and end; presentation and duration are what the pin must
  // report.
  struct Frame {
    uint64_t t1, t2;
    int64_t presentation, duration;
  } frames[] = {
      {1000000, 1333330, 0, 333330},        // the first: time 0
      {1333330, 1666660, 333330, 333330},   // touching the first: kept
      {1500000, 1600000, 666661, 1},        // earlier than the last end: right after it, duration 1
      {1600000, 2000000, 666663, 333337},   // overlapping: after the last end, shortened by the overlap
      {5000000, 5333330, 4000000, 333330},  // a gap: kept
  };
  // Times are taken relative to the first t1, 1000000. The third frame's raw start, 500000, lies
  // before the last end, 666660, so it is placed one past that end at 666661, with duration 1. The
  // fourth, raw 600000 to 1000000, is placed at 666663 and keeps 1000000 − 666663 = 333337. The
  // fifth, raw 4000000, leaves a gap and is kept as it is.
  for (const Frame& f : frames) {
    ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_PREVIEW, f.t1, f.t2));
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
    EXPECT_EQ(d->CsStreamHeader.PresentationTime, f.presentation) << f.t1;
    EXPECT_EQ(d->CsStreamHeader.Duration, f.duration) << f.t1;
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
  }
}

TEST_F(PinTest, YV12InHeapMemoryIsDeinterleaved) {
  Manual();
  Pin pin;
  Stream(pin, CS_PIN_PREVIEW, 320, 240, BufferMemory::Heap);
  // One frame at engine times 1 to 2.
  ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_PREVIEW, 1, 2));
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
  const uint8_t* p = Pin::Data(*d);
  // n = 76800. V spans p[n] to p[n + 19199] and U spans p[n + 19200] to p[n + 38399].
  const uint32_t n = 320 * 240;
  EXPECT_EQ(uint8_t(p[1] - p[0]), 1);
  // NV21's V/U pairs become a V plane and a U plane.
  EXPECT_EQ(p[n], 0xC0);
  EXPECT_EQ(p[n + n / 4 - 1], 0xC0);
  EXPECT_EQ(p[n + n / 4], 0x40);
  EXPECT_EQ(p[n + n / 2 - 1], 0x40);
}

TEST_F(PinTest, ARowWiderThanTheLineBufferIsNotConverted) {
  // The engine is rebuilt with a preview port offering a single 4002×4 NV21 format, in
  // manual-frame mode.
  camera_.Close();
  DevMgrDeactivateAll();
  FakeEngineConfig config;
  config.manualFrames = true;
  config.ports = camera::test::DefaultPorts();
  // Wider than the 4000-byte line buffer.
  config.ports[0].formats = {camera::test::Nv21Format(4002, 4, camera::test::kFakeFrameIntervalUs)};
  Reset(config);
  // Written before LoadAndOpen and raised to 5000×480, so the pin offers a range 4002 wide at all.
  WriteDword(OSTREL_PIN_KEY, u"MaximumCaptureAndPreviewWidth", 5000);
  WriteDword(OSTREL_PIN_KEY, u"MaximumCaptureAndPreviewHeight", 480);
  LoadAndOpen();
  Pin pin;
  Stream(pin, CS_PIN_PREVIEW, 4002, 4, BufferMemory::Heap);
  // Driver debug output is captured from here so the conversion's failure message can be found.
  CeSimDebugCaptureBegin();
  ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_PREVIEW, 1, 2));
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << "the frame is still delivered";
  EXPECT_TRUE(CeSimDebugCapturedContains("CopyNV21ToYV12() failed"));
  CeSimDebugCaptureEnd();
  const uint8_t* p = Pin::Data(*d);
  // The luma plane is 4002 × 4 = 16008 bytes, so index 20010 lies one row's width into the chroma.
  // Both checked bytes must still be 0.
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[4002 * 4 + 4002], 0) << "nothing was written past a row";
}

TEST_F(PinTest, StoppingWhileFramesFlowEndsTheThread) {
  // Three start–stop cycles. In each, the Pin is destroyed at the end of its round with its
  // buffers still allocated.
  for (int round = 0; round < 3; ++round) {
    Pin pin;
    Stream(pin, CS_PIN_PREVIEW, 320, 240, BufferMemory::Contiguous);
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
    EXPECT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS) << round;
  }  // closed with its buffers out
  EXPECT_EQ(ExtraThreads(), 0u);
  // The debug output must not hold the terminate message: the thread ended by itself every time.
  EXPECT_FALSE(CeSimDebugCapturedContains("Terminating capture thread"));
}

TEST_F(PinTest, ClosingTheCameraUnderAStreamingPinEndsTheStream) {
  Pin pin;
  Stream(pin, CS_PIN_PREVIEW, 320, 240, BufferMemory::Contiguous);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
  // The camera is closed while the pin runs and the client holds d.
  ASSERT_EQ(camera_.Close(), ERROR_SUCCESS);
  EXPECT_EQ(FakeCameraEngine::OutsideReferences(), 0) << "the pin let go of its port";
  // The camera's notification threads ended with it, so the mark from before it opened is the
  // baseline again.
  threadMark_ = closedMark_;
  EXPECT_EQ(ExtraThreads(), 0u) << "its capture thread ended";
  uint32_t state = 99;
  ASSERT_EQ(pin.State(&state), ERROR_SUCCESS);
  EXPECT_EQ(state, uint32_t(CSSTATE_STOP));
  // The pin reports STOP but has no stream to move out of, and the buffer it held cannot be queued
  // either.
  EXPECT_EQ(pin.SetState(CSSTATE_PAUSE), DWORD(ERROR_INVALID_STATE)) << "no stream any more";
  EXPECT_EQ(pin.Enqueue(d), kNotActive);
}

// A client that vanishes mid-stream: its queue goes, its handles are closed by the
// system without STOP or CS_DEALLOCATE, and its memory is freed. The driver must not
// touch that memory afterwards (ASan watches the heap case) and the camera must be
// usable by the next client.
struct VanishCase {
  // name is the gtest case name.
  const char* name;
  BufferMemory memory;
  bool framesAfterQueueClosed;  // frames fill every buffer into the closed queue first
};

class VanishTest : public PinTest, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(VanishTest, TheCameraStaysUsable) {
  const VanishCase& c = GetParam();
  {
    // The first client lives only in this block.
    Pin pin;
    Stream(pin, CS_PIN_PREVIEW, 320, 240, c.memory);
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
    CeSimDebugCaptureBegin();
    // The client's message queue is closed while its buffers are queued, with no STOP and no
    // deallocation.
    pin.CloseQueue();
    if (c.framesAfterQueueClosed) {
      const char* dropped = "No buffer available from client; frame dropped.";
      // Polled for up to 5 s, since the drop is logged from the capture thread.
      for (int i = 0; i < 500 && !CeSimDebugCapturedContains(dropped); ++i) Sleep(10);
      EXPECT_TRUE(CeSimDebugCapturedContains(dropped));
    }
    CeSimDebugCaptureEnd();
    // The handle is closed with the stream still in RUN.
    ASSERT_EQ(pin.Close(), ERROR_SUCCESS);
  }  // its memory freed
  // Closing the camera must release every engine object the vanished stream held.
  ASSERT_EQ(camera_.Close(), ERROR_SUCCESS);
  EXPECT_EQ(FakeCameraEngine::OutsideReferences(), 0) << "nothing of the engine is held";
  threadMark_ = closedMark_;
  EXPECT_EQ(ExtraThreads(), 0u) << "every driver thread ended";

  // A new client on the reopened camera must get three frames in its own buffers.
  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS);
  Pin next;
  Stream(next, CS_PIN_PREVIEW, 320, 240, c.memory);
  for (int i = 0; i < 3; ++i) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(next.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frame " << i;
    ASSERT_EQ(next.Enqueue(d), ERROR_SUCCESS);
  }
  EXPECT_EQ(next.SetState(CSSTATE_STOP), ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Clients, VanishTest,
                         ::testing::Values(VanishCase{"ContiguousClosedAtOnce", BufferMemory::Contiguous, false},
                                           VanishCase{"HeapClosedAtOnce", BufferMemory::Heap, false},
                                           // Heap memory: the port keeps its own buffers, so frames go on coming
                                           // and are dropped once every client buffer went into the dead queue.
                                           VanishCase{"HeapAfterFramesFilledEveryBuffer", BufferMemory::Heap, true}),
                         [](const ::testing::TestParamInfo<VanishCase>& info) { return std::string(info.param.name); });

TEST_F(PinTest, TheCapturePinShowsItsFirstFrameOnThePostCaptureScreen) {
  Manual();
  // Reads the camera's asynchronous notifications to catch the post-capture screen event.
  camclient::AsyncQueueReader notices;
  ASSERT_EQ(notices.Open(), ERROR_SUCCESS);
  Pin preview, capture;
  Prepare(preview, CS_PIN_PREVIEW, 320, 240);  // the screen's size is the preview's
  // Clears the chipset call log, so only blits from the capture stream are counted.
  ChipSimClearCalls();
  Stream(capture, CS_PIN_CAPTURE, 640, 480, BufferMemory::Contiguous);
  // Two frames are delivered, yet a single blit is expected.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_CAPTURE, 1000 + i, 2000 + i));
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(capture.NextBuffer(&d, kWait), ERROR_SUCCESS);
    ASSERT_EQ(capture.Enqueue(d), ERROR_SUCCESS);
  }
  std::vector<ChipSimCall> blits;
  // Keeps only the 2D blits out of every chipset call recorded.
  for (const ChipSimCall& c : ChipSimCalls())
    if (c.name == "ddi_disp2d_blt") blits.push_back(c);
  ASSERT_EQ(blits.size(), 1u) << "once per run of the thread";
  ASSERT_GE(blits[0].args.size(), 26u);
  EXPECT_EQ(blits[0].args[0], 3u) << "the frame, format 3";
  EXPECT_EQ(blits[0].args[4], 640u);
  EXPECT_EQ(blits[0].args[5], 480u);
  EXPECT_EQ(blits[0].args[15], 320u) << "onto the preview-sized screen";
  EXPECT_EQ(blits[0].args[16], 240u);
  AsyncCameraMessage m{};
  ASSERT_EQ(notices.Read(&m, kWait), ERROR_SUCCESS);
  // The notice is event 2 with a 20-byte body. reserved1 is 320 × 240 × 2 = 153600, two bytes per
  // pixel of the preview-sized screen.
  EXPECT_EQ(m.event, 2u);
  EXPECT_EQ(m.size, 20u);
  EXPECT_NE(m.reserved0, 0u) << "the screen's address";
  EXPECT_EQ(m.reserved1, 320u * 240 * 2);
}

// ---- Stills --------------------------------------------------------------------------------------

// ---- Replacing one buffer ------------------------------------------------------------------------

// The client gives one buffer back and brings another in its place, in any state,
// with every kind of memory: the replacement takes the freed place, refused
// allocations (a buffer too small, a pointer the driver cannot map, one buffer
// too many) change nothing, and afterwards frames fill every buffer again.
struct ReplaceCase {
  const char* name;
  BufferMemory memory;
  uint32_t state;  // where the pin is while the buffer is replaced
};

class ReplaceTest : public PinTest, public ::testing::WithParamInterface<ReplaceCase> {
 protected:
  // 320×240, so each frame is 115200 bytes.
  static constexpr uint32_t kW = 320, kH = 240;
  // Frames until every buffer is with the client: each buffer must get one.
  void EveryBufferGetsAFrame(Pin& pin, uint64_t* t, const std::string& when) {
    // A set of the descriptors that got a frame: a buffer filled twice counts once and leaves
    // another one unfilled.
    std::set<CS_STREAM_DESCRIPTOR*> filled;
    // Exactly BufferCount() frames, so every buffer must get exactly one for the check below to
    // pass.
    for (size_t n = 0; n < pin.BufferCount(); ++n) {
      ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_PREVIEW, *t, *t + 333330)) << when << ", frame " << n;
      *t += 333330;
      CS_STREAM_DESCRIPTOR* d = nullptr;
      ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << when << ", frame " << n;
      EXPECT_EQ(d->CsStreamHeader.DataUsed, kW * kH * 3 / 2) << when;
      const uint8_t* p = Pin::Data(*d);
      ASSERT_NE(p, nullptr) << when;
      EXPECT_EQ(uint8_t(p[1] - p[0]), 1) << when << ": not the frame";
      filled.insert(d);
    }
    for (size_t i = 0; i < pin.BufferCount(); ++i)
      EXPECT_TRUE(filled.count(pin.Descriptor(i))) << when << ": buffer " << i << " got no frame";
  }
};

TEST_P(ReplaceTest, EveryBufferCanBeReplacedAndFramesFillThemAll) {
  const ReplaceCase& c = GetParam();
  // Driver memory needs this registry value in place before Manual() reopens the camera.
  if (c.memory == BufferMemory::Driver) WriteDword(OSTREL_PIN_KEY, u"PreviewBufferAllocationMode", 1);
  Manual();
  Pin pin;
  Prepare(pin, CS_PIN_PREVIEW, kW, kH);
  ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  ASSERT_EQ(pin.AllocateBuffers(c.memory), ERROR_SUCCESS);
  // The count is fixed from here on, and every replacement must restore it.
  const size_t count = pin.BufferCount();
  // At least two, so one buffer can be away while the others remain.
  ASSERT_GE(count, 2u);
  uint64_t t = 1000000;
  // Into RUN with every buffer in the client's hands; or back to STOP.
  auto enterRun = [&](const std::string& when) {
    ASSERT_EQ(pin.SetState(CSSTATE_RUN), ERROR_SUCCESS) << when;
    ASSERT_EQ(pin.EnqueueAll(), ERROR_SUCCESS) << when;
    ASSERT_NO_FATAL_FAILURE(EveryBufferGetsAFrame(pin, &t, when));
  };
  // PAUSE stays where it is. RUN first fills every buffer, so all of them are in the client's
  // hands. STOP goes back down with the buffers still allocated.
  if (c.state == CSSTATE_RUN) {
    ASSERT_NO_FATAL_FAILURE(enterRun("first run"));
  } else if (c.state == CSSTATE_STOP) {
    ASSERT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  }
  for (size_t i = 0; i < count; ++i) {
    const std::string when = "buffer " + std::to_string(i) + " replaced";
    // Frees entry i, which leaves exactly one free place.
    ASSERT_EQ(pin.DeallocateBuffer(i), ERROR_SUCCESS) << when;
    // The driver's own buffers take no client memory, so the two refusals below apply only to
    // client memory.
    if (c.memory != BufferMemory::Driver) {
      // Refused, and every live buffer stays as it was.
      CSALLOCATOR_FRAMING framing{};
      ASSERT_EQ(pin.Framing(&framing), ERROR_SUCCESS);
      // Half a frame: 57600 bytes.
      std::vector<uint8_t> small(framing.FrameSize / 2);
      CS_STREAM_DESCRIPTOR bad{};
      bad.CsStreamHeader.Size = sizeof(CSSTREAM_HEADER);
      bad.CsStreamHeader.FrameExtent = uint32_t(small.size());
      bad.CsStreamHeader.Data = reinterpret_cast<uintptr_t>(small.data());
      EXPECT_EQ(pin.BufferCommand(CS_ALLOCATE, &bad), DWORD(ERROR_INVALID_PARAMETER)) << when << ": too small";
      bad.CsStreamHeader.FrameExtent = framing.FrameSize;
      // An address the driver cannot map is refused with 1784, the same answer a plain buffer gets
      // in a contiguous pool.
      bad.CsStreamHeader.Data = 0x10;
      EXPECT_EQ(pin.BufferCommand(CS_ALLOCATE, &bad), DWORD(1784)) << when << ": a pointer not mapped";
    }
    // The place is still free after both refusals, so the real replacement takes it.
    ASSERT_EQ(pin.AllocateBuffer(i), ERROR_SUCCESS) << when;
    CS_STREAM_DESCRIPTOR extra{};
    extra.CsStreamHeader.Size = sizeof(CSSTREAM_HEADER);
    // Larger than a frame, so the only reason to refuse it is that no place is free.
    extra.CsStreamHeader.FrameExtent = kW * kH * 2;
    std::vector<uint8_t> memory(kW * kH * 2);
    extra.CsStreamHeader.Data = reinterpret_cast<uintptr_t>(memory.data());
    EXPECT_EQ(pin.BufferCommand(CS_ALLOCATE, &extra), DWORD(ERROR_INVALID_PARAMETER)) << when << ": one too many";
    // In RUN every buffer is queued again, and a full round of frames must reach each one, the
    // replacement included.
    if (c.state == CSSTATE_RUN) {
      ASSERT_EQ(pin.EnqueueAll(), ERROR_SUCCESS) << when;
      ASSERT_NO_FATAL_FAILURE(EveryBufferGetsAFrame(pin, &t, when));
    }
  }
  // A stopped pin goes back up through PAUSE before RUN.
  if (c.state == CSSTATE_STOP) {
    ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  }
  if (c.state != CSSTATE_RUN) {
    ASSERT_NO_FATAL_FAILURE(enterRun("after the replacements"));
  }
  // Every buffer is queued, so STOP has each one to return.
  ASSERT_EQ(pin.EnqueueAll(), ERROR_SUCCESS);
  EXPECT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  for (size_t i = 0; i < count; ++i) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << "STOP gives back buffer " << i;
  }
  EXPECT_EQ(pin.DeallocateBuffers(), ERROR_SUCCESS);
  EXPECT_EQ(ExtraThreads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pins, ReplaceTest,
                         ::testing::Values(ReplaceCase{"ContiguousInStop", BufferMemory::Contiguous, CSSTATE_STOP},
                                           ReplaceCase{"ContiguousInPause", BufferMemory::Contiguous, CSSTATE_PAUSE},
                                           ReplaceCase{"ContiguousInRun", BufferMemory::Contiguous, CSSTATE_RUN},
                                           ReplaceCase{"HeapInStop", BufferMemory::Heap, CSSTATE_STOP},
                                           ReplaceCase{"HeapInPause", BufferMemory::Heap, CSSTATE_PAUSE},
                                           ReplaceCase{"HeapInRun", BufferMemory::Heap, CSSTATE_RUN},
                                           ReplaceCase{"DriversInStop", BufferMemory::Driver, CSSTATE_STOP},
                                           ReplaceCase{"DriversInPause", BufferMemory::Driver, CSSTATE_PAUSE},
                                           ReplaceCase{"DriversInRun", BufferMemory::Driver, CSSTATE_RUN}),
                         [](const ::testing::TestParamInfo<ReplaceCase>& i) { return std::string(i.param.name); });

// A pool of the client's contiguous memory takes no plain memory in a freed place:
// the port could not write it. Refused, and the pool streams on.
TEST_F(PinTest, APlainBufferCannotReplaceAContiguousOne) {
  Pin pin;
  Prepare(pin, CS_PIN_PREVIEW, 320, 240);
  ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  ASSERT_EQ(pin.AllocateBuffers(BufferMemory::Contiguous), ERROR_SUCCESS);
  // Frees entry 0 of a contiguous pool.
  ASSERT_EQ(pin.DeallocateBuffer(0), ERROR_SUCCESS);
  CSALLOCATOR_FRAMING framing{};
  ASSERT_EQ(pin.Framing(&framing), ERROR_SUCCESS);
  std::vector<uint8_t> plain(framing.FrameSize);
  CS_STREAM_DESCRIPTOR d{};
  d.CsStreamHeader.Size = sizeof(CSSTREAM_HEADER);
  d.CsStreamHeader.FrameExtent = framing.FrameSize;
  d.CsStreamHeader.Data = reinterpret_cast<uintptr_t>(plain.data());
  // Plain process memory of a full frame's size is still refused, with the same answer as an
  // unmapped pointer.
  EXPECT_EQ(pin.BufferCommand(CS_ALLOCATE, &d), DWORD(1784));
  // The pool's own replacement fills the place, and the stream then runs.
  ASSERT_EQ(pin.AllocateBuffer(0), ERROR_SUCCESS);
  ASSERT_EQ(pin.SetState(CSSTATE_RUN), ERROR_SUCCESS);
  ASSERT_EQ(pin.EnqueueAll(), ERROR_SUCCESS);
  CS_STREAM_DESCRIPTOR* got = nullptr;
  ASSERT_EQ(pin.NextBuffer(&got, kWait), ERROR_SUCCESS);
  EXPECT_GT(got->CsStreamHeader.DataUsed, 0u);
}

class StillTest : public PinTest {
 protected:
  // Brings the still pin to RUN with its driver buffers queued, at 2592×1944 JPEG; most still
  // tests start from here.
  void OpenStill(Pin& still) {
    Prepare(still, CS_PIN_STILL, 2592, 1944, CAMERA_FOURCC_IJPG);
    ASSERT_EQ(still.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(still.AllocateBuffers(BufferMemory::Driver), ERROR_SUCCESS);
    ASSERT_EQ(still.SetState(CSSTATE_RUN), ERROR_SUCCESS);
    ASSERT_EQ(still.EnqueueAll(), ERROR_SUCCESS);
  }
  // Sends one value of the JPEG set. value goes in Value, valueFlags in the record's Flags, and
  // flags is the property type.
  DWORD Jpeg(Pin& still, uint32_t id, uint32_t flags, int32_t value, uint32_t valueFlags) {
    CSPROPERTY_VIDEOPROCAMP_S record{};
    record.Value = value;
    record.Flags = valueFlags;
    return still.Property(VANTOR_PROPSETID_JPEG, id, flags, &record, sizeof record);
  }
};

TEST_F(StillTest, ATriggerDeliversOneJpegInTheDriversBuffer) {
  Pin still;
  OpenStill(still);
  CSALLOCATOR_FRAMING framing{};
  ASSERT_EQ(still.Framing(&framing), ERROR_SUCCESS);
  EXPECT_EQ(framing.RequirementsFlags, 1u) << "the still pin's buffers are the driver's";
  // A single buffer, so each still needs that buffer back before the next one.
  EXPECT_EQ(framing.Frames, 1u);
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
  const uint8_t* p = Pin::Data(*d);
  const uint32_t used = d->CsStreamHeader.DataUsed;
  ASSERT_GT(used, 4u);
  EXPECT_LT(used, framing.FrameSize) << "the JPEG's own size";
  // A JPEG begins with FF D8 and ends with FF D9.
  EXPECT_EQ(p[0], 0xFF);
  EXPECT_EQ(p[1], 0xD8);
  EXPECT_EQ(p[used - 2], 0xFF);
  EXPECT_EQ(p[used - 1], 0xD9);
  // The engine's call log must show Stop before StartStill. find returns end() when a call is
  // missing, so start != end() also proves the still began.
  std::vector<std::string> calls = FakeCameraEngine::Calls();
  auto stop = std::find(calls.begin(), calls.end(), "Stop");
  auto start = std::find(calls.begin(), calls.end(), "StartStill");
  EXPECT_TRUE(stop < start && start != calls.end()) << "stop before the still";
  // Queued again, the next trigger takes another.
  ASSERT_EQ(still.Enqueue(d), ERROR_SUCCESS);
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
  EXPECT_EQ(ExtraThreads(1), 1u) << "the still pin's capture thread";
  EXPECT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  EXPECT_EQ(ExtraThreads(), 0u);
}

// Power goes down under a still on its way: that still never comes. It is counted
// (the next still carries the discontinuity flag and the count), and the next press
// after power up takes its still at once instead of waiting for the lost one.
TEST_F(StillTest, AStillCutOffByPowerDownIsCountedAndTheNextPressTakesOne) {
  Manual();  // the port makes a still only when the test delivers it
  Pin still;
  OpenStill(still);
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  // The value travels as the output buffer of the power IOCTL on CPM1:, one call per state: 4,
  // then 0.
  for (DWORD state : {4u, 0u}) {
    DWORD bytes = 0;
    ASSERT_TRUE(DevMgrPowerIoControl(u"CPM1:", IOCTL_POWER_SET, nullptr, 0, &state, sizeof state, &bytes)) << state;
  }
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  EXPECT_EQ(FakeCameraEngine::CallCount("StartStill"), 2) << "the press waited for the lost still, or was dropped";
  // Only now is a still delivered; it answers the second press.
  ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_STILL, 1000, 2000));
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
  EXPECT_GT(d->CsStreamHeader.DataUsed, 0u);
  EXPECT_NE(d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
  EXPECT_EQ(d->CsFrameInfo.DropCount, 1) << "the still power cut off";
  // Nothing more comes: the lost still is never delivered late.
  EXPECT_EQ(still.NextBuffer(&d, 200), DWORD(ERROR_TIMEOUT));
  EXPECT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
}

// A still that never comes (the engine holds it): the next press waits for it a
// while, is dropped, and the client waiting with its buffer queued gets it back
// at once, empty, with the discontinuity flag and the drop count.
TEST_F(StillTest, APressAfterAStillThatNeverCameGivesTheReportedLoss) {
  Manual();  // the port makes a still only when the test delivers it
  Pin still;
  OpenStill(still);
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  // A second press while the first still is still on its way.
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  EXPECT_EQ(FakeCameraEngine::CallCount("StartStill"), 1) << "the second press was dropped";
  CS_STREAM_DESCRIPTOR* d = nullptr;
  // Waits up to 1 s. The press gives up and hands the client's buffer back.
  ASSERT_EQ(still.NextBuffer(&d, 1000), ERROR_SUCCESS) << "the press was answered 0 and nothing came";
  EXPECT_EQ(d->CsStreamHeader.DataUsed, 0u);
  EXPECT_NE(d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
  EXPECT_EQ(d->CsFrameInfo.DropCount, 1);
  EXPECT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
}

// The still pin's one buffer replaced while it runs: the trigger is disarmed while
// the buffer is away, and the replacement, queued, takes the next still.
TEST_F(StillTest, AReplacedStillBufferTakesTheNextStill) {
  Pin still;
  OpenStill(still);
  ASSERT_EQ(still.BufferCount(), 1u);
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
  // The client holds the only buffer and gives it up.
  ASSERT_EQ(still.DeallocateBuffer(0), ERROR_SUCCESS);
  EXPECT_EQ(camera_.Trigger(CS_PIN_STILL), DWORD(ERROR_FUNCTION_FAILED)) << "no buffer to take a still into";
  ASSERT_EQ(still.AllocateBuffer(0), ERROR_SUCCESS);
  // The replacement, once queued, arms the trigger again.
  ASSERT_EQ(still.Enqueue(still.Descriptor(0)), ERROR_SUCCESS);
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
  // The still lands in the replacement, which is descriptor 0 again.
  EXPECT_EQ(d, still.Descriptor(0));
  EXPECT_GT(d->CsStreamHeader.DataUsed, 4u);
  EXPECT_EQ(Pin::Data(*d)[0], 0xFF);
  EXPECT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  EXPECT_EQ(still.DeallocateBuffers(), ERROR_SUCCESS);
}

TEST_F(StillTest, ATriggerBeforeTheBuffersAreQueuedFails) {
  Pin still;
  Prepare(still, CS_PIN_STILL, 2592, 1944, CAMERA_FOURCC_IJPG);
  ASSERT_EQ(still.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  ASSERT_EQ(still.AllocateBuffers(BufferMemory::Driver), ERROR_SUCCESS);
  // Buffers are allocated but none is queued, so the press fails and no still starts.
  EXPECT_EQ(camera_.Trigger(CS_PIN_STILL), DWORD(ERROR_FUNCTION_FAILED));
  EXPECT_EQ(FakeCameraEngine::CallCount("StartStill"), 0);
}

TEST_F(StillTest, JpegSettingsReachTheStillPort) {
  Pin still;
  OpenStill(still);
  struct Case {
    const char* name;
    uint32_t id;
    int32_t value;
    uint32_t flags;
    DWORD result;
    uint32_t property;
    uint32_t expected;
  } cases[] = {
      {"Quality", 0, 80, 2, ERROR_SUCCESS, ZUEUID_PROPERTY_JPEG_QUALITY, 80},
      {"QualityOutOfRangeManual", 0, 150, 2, ERROR_INVALID_PARAMETER, ZUEUID_PROPERTY_JPEG_QUALITY, 80},
      {"QualityOutOfRangeAutoIsIgnored", 0, 150, 1, ERROR_SUCCESS, ZUEUID_PROPERTY_JPEG_QUALITY, 80},
      {"ThumbnailQuality", 1, 60, 2, ERROR_SUCCESS, ZUEUID_PROPERTY_JPEG_THUMBNAIL_QUALITY, 60},
      {"Rotation", 2, 90, 2, ERROR_SUCCESS, ZUEUID_PROPERTY_JPEG_ROTATION, 90},
      {"BadFlags", 2, 180, 3, ERROR_INVALID_PARAMETER, ZUEUID_PROPERTY_JPEG_ROTATION, 90},
      {"NoSuchId", 5, 0, 2, ERROR_INVALID_PARAMETER, ZUEUID_PROPERTY_JPEG_ROTATION, 90},
  };
  // Each case's expected value is the port's value after that case. Refused or auto cases leave
  // the last accepted one, so QualityOutOfRangeManual still reads 80 and BadFlags leaves rotation
  // at 90. NoSuchId reads rotation back to show that a bad id changed nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(Jpeg(still, c.id, CSPROPERTY_TYPE_SET, c.value, c.flags), c.result) << c.name;
    uint32_t v = 0;
    ASSERT_TRUE(FakeCameraEngine::StillPortValue(c.property, &v)) << c.name;
    EXPECT_EQ(v, c.expected) << c.name;
  }
  CSPROPERTY_VIDEOPROCAMP_S back{};
  DWORD returned = 0;
  // A GET returns the last accepted quality and its flags, in a 40-byte answer.
  ASSERT_EQ(still.Property(VANTOR_PROPSETID_JPEG, 0, CSPROPERTY_TYPE_GET, &back, sizeof back, &returned),
            ERROR_SUCCESS);
  EXPECT_EQ(back.Value, 80);
  EXPECT_EQ(back.Flags, 2u);
  EXPECT_EQ(returned, 40u);
  CSPROPERTY_BASICSUPPORT_REPLY basic{};
  // Basic support for id 2, the rotation in the cases above, caps the value at 360.
  ASSERT_EQ(still.Property(VANTOR_PROPSETID_JPEG, 2, CSPROPERTY_TYPE_BASICSUPPORT, &basic, sizeof basic),
            ERROR_SUCCESS);
  EXPECT_EQ(basic.Stepping.SignedMaximum, 360);
}

TEST_F(StillTest, TheCropFactorIsClampedAndCentred) {
  Pin still;
  OpenStill(still);
  struct Case {
    const char* name;
    double z;
    CPvlRect rect;
  } cases[] = {{"Eight", 8.0, {972, 729, 1619, 1214}},
               {"One", 1.0, {0, 0, 2591, 1943}},
               {"Two", 2.0, {648, 486, 1943, 1457}},
               {"BelowOne", 0.5, {0, 0, 2591, 1943}}};
  // The crop is the 2592×1944 frame divided by the factor, centred, with inclusive right and
  // bottom edges. Factor 2 gives 1296×972 from (648, 486) to (1943, 1457). Factor 8 gives the same
  // rectangle as 4 would, 648×486 from (972, 729) to (1619, 1214). Factor 0.5 gives the full
  // frame, as 1 does.
  for (const Case& c : cases) {
    // A 40-byte record with the factor as a double at byte 24 and every other byte zero.
    uint8_t record[40] = {};
    std::memcpy(record + 24, &c.z, sizeof c.z);
    ASSERT_EQ(still.Property(VANTOR_PROPSETID_JPEG, 4, CSPROPERTY_TYPE_SET, record, sizeof record), ERROR_SUCCESS)
        << c.name;
    PvlValueRecord v{};
    ASSERT_TRUE(FakeCameraEngine::StillPortValue(ZUEUID_PROPERTY_JPEG_MAIN_CROP, &v));
    EXPECT_EQ(v.payload.rect.left, c.rect.left) << c.name;
    EXPECT_EQ(v.payload.rect.top, c.rect.top) << c.name;
    EXPECT_EQ(v.payload.rect.right, c.rect.right) << c.name;
    EXPECT_EQ(v.payload.rect.bottom, c.rect.bottom) << c.name;
  }
}

TEST_F(StillTest, ExifItemsBecomeTagsOfTheStill) {
  Pin still;
  OpenStill(still);
  using Item = PropertyItem;
  static const char make[] = "Vantor camera phone";  // 20 bytes with the NUL
  static const uint16_t shorts[3] = {1, 2, 3};
  static const uint32_t one = 6;
  struct Case {
    const char* name;
    Item item;
    DWORD result;
    const char* text;
  } cases[] = {
      {"Text", {271, 20, 2, 0, reinterpret_cast<uintptr_t>(make)}, ERROR_SUCCESS, "Vantor camera phone"},
      {"ThreeShorts", {530, 6, 3, 0, reinterpret_cast<uintptr_t>(shorts)}, ERROR_SUCCESS, "1,2,3"},
      {"OneLong", {274, 4, 4, 0, reinterpret_cast<uintptr_t>(&one)}, ERROR_SUCCESS, "6"},
      {"TypeSixIsRefused", {41000, 1, 6, 0, reinterpret_cast<uintptr_t>(make)}, ERROR_INVALID_PARAMETER, nullptr},
      {"TypeElevenIsRefused", {41001, 1, 11, 0, reinterpret_cast<uintptr_t>(make)}, ERROR_INVALID_PARAMETER, nullptr},
      {"NoValue", {41002, 4, 4, 0, 0}, ERROR_INVALID_PARAMETER, nullptr},
  };
  // Each case sets one tag, and the engine's tags are read after every case; a refused case's tag
  // must be absent. The lengths match the data: 20 bytes of text, 6 for three 2-byte shorts, 4 for
  // one long.
  for (const Case& c : cases) {
    Item item = c.item;
    EXPECT_EQ(still.Property(VANTOR_PROPSETID_EXIF, 0, CSPROPERTY_TYPE_SET, &item, sizeof item), c.result) << c.name;
    std::map<uint32_t, std::string> tags = FakeCameraEngine::ExifTags();
    if (c.text) {
      ASSERT_TRUE(tags.count(c.item.tag)) << c.name;
      EXPECT_EQ(tags[c.item.tag], c.text) << c.name;
    } else {
      EXPECT_FALSE(tags.count(c.item.tag)) << c.name;
    }
  }
  // With a zeroed item, a GET is not supported at all, and a SET one byte short of the item
  // answers ERROR_MORE_DATA.
  Item item{};
  EXPECT_EQ(still.Property(VANTOR_PROPSETID_EXIF, 0, CSPROPERTY_TYPE_GET, &item, sizeof item),
            DWORD(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(still.Property(VANTOR_PROPSETID_EXIF, 0, CSPROPERTY_TYPE_SET, &item, sizeof item - 1),
            DWORD(ERROR_MORE_DATA));
}

TEST_F(StillTest, StillSetsAnswerOnlyTheJpegStillPin) {
  Pin preview;
  Prepare(preview, CS_PIN_PREVIEW, 320, 240);
  CSPROPERTY_VIDEOPROCAMP_S record{};
  record.Value = 80;
  record.Flags = 2;
  // JPEG and EXIF sets sent to the preview pin are refused as a state error.
  EXPECT_EQ(preview.Property(VANTOR_PROPSETID_JPEG, 0, CSPROPERTY_TYPE_SET, &record, sizeof record),
            DWORD(ERROR_INVALID_STATE));
  EXPECT_EQ(preview.Property(VANTOR_PROPSETID_EXIF, 0, CSPROPERTY_TYPE_SET, &record, sizeof record),
            DWORD(ERROR_INVALID_STATE));
}

// ---- Careless and hostile clients ------------------------------------------------------------

// Client memory that can be taken away: pages of its own, protected or given back.
struct ClientPages {
  // Rounds bytes up to whole 4096-byte pages and adds one page for the hole, so 8192 bytes map
  // 12288.
  explicit ClientPages(size_t bytes) : size((bytes + 4095) / 4096 * 4096 + 4096) {
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mmap leaves base null, and every test that makes a ClientPages asserts against
    // that.
    base = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
  }
  ~ClientPages() {
    // Unmaps the whole range, whatever protection its pages were given.
    if (base) ::munmap(base, size);
  }
  // The last page can no longer be touched; `readable` bytes before it can.
  uint8_t* BeforeHole(size_t readable) {
    ::mprotect(base + size - 4096, 4096, PROT_NONE);
    // The returned pointer lies readable bytes before the protected last page, so the first byte
    // past them is in the hole.
    return base + size - 4096 - readable;
  }
  // Gone for the driver: never reused, as a freed mapping might be.
  void Revoke() { ::mprotect(base, size, PROT_NONE); }
  size_t size;
  uint8_t* base = nullptr;
};

TEST_F(StillTest, ExifValuesRunningPastReadableMemoryAreRefused) {
  Pin still;
  OpenStill(still);
  ClientPages pages(8192);
  ASSERT_NE(pages.base, nullptr);
  // Sixteen readable bytes sit right before the hole.
  uint8_t* value = pages.BeforeHole(16);
  std::memset(value, 'a', 16);
  const uintptr_t v = reinterpret_cast<uintptr_t>(value);
  struct Case {
    const char* name;
    PropertyItem item;
  } cases[] = {
      {"TextOfAMillionBytes", {270, 1000000, 2, 0, v}}, {"TextOneBytePastTheEnd", {270, 17, 2, 0, v}},
      {"BlockPastTheEnd", {37500, 64, 7, 0, v}},        {"ShortsPastTheEnd", {530, 18, 3, 0, v}},
      {"RationalsPastTheEnd", {282, 24, 5, 0, v}},      {"LengthNearFourGigabytes", {270, 0xFFFFFFF0u, 2, 0, v}},
      {"ValueInTheHole", {270, 4, 2, 0, v + 16}},
  };
  // Each item's value starts at the 16 readable bytes but claims more: 17 bytes of text, a 64-byte
  // type-7 block, 18 bytes of shorts, 24 bytes of rationals, a million bytes, or 0xFFFFFFF0 bytes.
  // ValueInTheHole points at the first protected byte. Every one is refused and leaves no tag.
  for (const Case& c : cases) {
    PropertyItem item = c.item;
    EXPECT_EQ(still.Property(VANTOR_PROPSETID_EXIF, 0, CSPROPERTY_TYPE_SET, &item, sizeof item),
              DWORD(ERROR_INVALID_PARAMETER))
        << c.name;
    EXPECT_FALSE(FakeCameraEngine::ExifTags().count(c.item.tag)) << c.name;
  }
  // The readable part alone is taken, and copied: the client may then unmap it.
  PropertyItem item{270, 16, 2, 0, v};
  ASSERT_EQ(still.Property(VANTOR_PROPSETID_EXIF, 0, CSPROPERTY_TYPE_SET, &item, sizeof item), ERROR_SUCCESS);
  // Revoking the pages after the set proves the driver kept its own copy of the 16 bytes.
  pages.Revoke();
  EXPECT_EQ(FakeCameraEngine::ExifTags()[270], std::string(16, 'a'));
}

// Buffers in the client's memory must hold a whole frame, when allocated and each
// time they are queued again.
TEST_F(PinTest, BuffersSmallerThanAFrameAreRefused) {
  for (BufferMemory memory : {BufferMemory::Heap, BufferMemory::Contiguous}) {
    SCOPED_TRACE(memory == BufferMemory::Heap ? "heap" : "contiguous");
    Pin pin;
    Prepare(pin, CS_PIN_PREVIEW, 640, 480);
    ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
    CSALLOCATOR_FRAMING framing{};
    ASSERT_EQ(pin.Framing(&framing), ERROR_SUCCESS);
    // Either allocation is FrameSize bytes, 460800 for 640×480.
    void* m = memory == BufferMemory::Heap ? std::calloc(1, framing.FrameSize) : pmem_malloc(framing.FrameSize, 0);
    ASSERT_NE(m, nullptr);
    CS_STREAM_DESCRIPTOR d{};
    d.CsStreamHeader.Size = sizeof(CSSTREAM_HEADER);
    d.CsStreamHeader.Data = reinterpret_cast<uintptr_t>(m);
    d.CsFrameInfo.ExtendedHeaderSize = sizeof(CS_FRAME_INFO);
    // Extents of 0, 23040 and 460799 bytes, each short of 460800.
    for (uint32_t extent : {0u, framing.FrameSize / 20, framing.FrameSize - 1}) {
      d.CsStreamHeader.FrameExtent = extent;
      EXPECT_EQ(pin.BufferCommand(CS_ALLOCATE, &d), DWORD(ERROR_INVALID_PARAMETER)) << extent;
    }
    ASSERT_EQ(pin.AllocateBuffers(memory), ERROR_SUCCESS) << "the refusals took no entry";
    ASSERT_EQ(pin.BufferCount(), framing.Frames);
    // Changed by the client after the allocation.
    pin.Descriptor(0)->CsStreamHeader.FrameExtent = framing.FrameSize - 1;
    EXPECT_EQ(pin.Enqueue(pin.Descriptor(0)), DWORD(ERROR_INVALID_PARAMETER));
    // Restored to a full frame, the same descriptor streams normally.
    pin.Descriptor(0)->CsStreamHeader.FrameExtent = framing.FrameSize;
    ASSERT_EQ(pin.SetState(CSSTATE_RUN), ERROR_SUCCESS);
    ASSERT_EQ(pin.EnqueueAll(), ERROR_SUCCESS);
    CS_STREAM_DESCRIPTOR* got = nullptr;
    EXPECT_EQ(pin.NextBuffer(&got, kWait), ERROR_SUCCESS);
    EXPECT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(pin.DeallocateBuffers(), ERROR_SUCCESS);
    // m was never taken as a buffer, so the test frees it with the allocator that made it.
    if (memory == BufferMemory::Heap)
      std::free(m);
    else
      pmem_free(m);
  }
}

// A format the pin cannot honour in its state is refused; the stream goes on as it was.
TEST_F(PinTest, AFormatSetOutsideStopOrOverBuffersIsRefused) {
  Pin pin;
  Stream(pin, CS_PIN_PREVIEW, 320, 240, BufferMemory::Heap);
  CSALLOCATOR_FRAMING before{};
  ASSERT_EQ(pin.Framing(&before), ERROR_SUCCESS);
  std::vector<CS_DATARANGE_VIDEO> ranges;
  ASSERT_EQ(camera_.PinDataRanges(CS_PIN_PREVIEW, &ranges), ERROR_SUCCESS);
  const CS_DATARANGE_VIDEO* larger = camclient::FindRange(ranges, 640, 480, 0);
  ASSERT_NE(larger, nullptr);
  // Formats given to the port so far; any accepted SetFormat would add one.
  const size_t formats = FakeCameraEngine::FormatsSet(CS_PIN_PREVIEW).size();
  EXPECT_EQ(pin.SetFormat(camclient::FormatOfRange(*larger)), DWORD(ERROR_INVALID_STATE)) << "running";
  uint32_t state = 0;
  ASSERT_EQ(pin.State(&state), ERROR_SUCCESS);
  EXPECT_EQ(state, uint32_t(CSSTATE_RUN));
  CSALLOCATOR_FRAMING after{};
  ASSERT_EQ(pin.Framing(&after), ERROR_SUCCESS);
  EXPECT_EQ(after.FrameSize, before.FrameSize);
  EXPECT_EQ(FakeCameraEngine::FormatsSet(CS_PIN_PREVIEW).size(), formats) << "the port was left alone";
  // Frames still arrive at the old size of 115200 bytes.
  for (int i = 0; i < 3; ++i) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frames still come";
    EXPECT_EQ(d->CsStreamHeader.DataUsed, before.FrameSize);
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
  }
  ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  EXPECT_EQ(pin.SetFormat(camclient::FormatOfRange(*larger)), DWORD(ERROR_INVALID_STATE)) << "paused";
  ASSERT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  EXPECT_EQ(pin.SetFormat(camclient::FormatOfRange(*larger)), DWORD(ERROR_INVALID_STATE)) << "buffers held";
  ASSERT_EQ(pin.DeallocateBuffers(), ERROR_SUCCESS);
  // Only STOP with no buffers held accepts the format, and the frame grows to 460800 bytes.
  EXPECT_EQ(pin.SetFormat(camclient::FormatOfRange(*larger)), ERROR_SUCCESS) << "stopped, no buffers";
  ASSERT_EQ(pin.Framing(&after), ERROR_SUCCESS);
  EXPECT_EQ(after.FrameSize, 640u * 480 * 3 / 2);
}

// A refused deallocate changes nothing: the stream keeps its buffers and its frames.
TEST_F(PinTest, ARefusedDeallocateLeavesTheStreamAlone) {
  // Frames come only when delivered, so the buffers still queued with the driver are
  // known however late a loaded machine runs the client.
  Manual();
  Pin pin;
  Stream(pin, CS_PIN_PREVIEW, 320, 240, BufferMemory::Heap);
  ASSERT_GE(pin.BufferCount(), 2u);
  ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_PREVIEW, 1, 2));
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
  // 153600 bytes of memory that belong to no buffer of the pin.
  std::vector<uint8_t> elsewhere(320 * 240 * 2);
  struct Case {
    const char* name;
    uint32_t handle;
    uintptr_t data;
  } cases[] = {
      {"NotTheClientsHandle", d->CsStreamHeader.BufferHandle ^ 0x00050000u, d->CsStreamHeader.Data},
      {"NotTheClientsMemory", d->CsStreamHeader.BufferHandle, reinterpret_cast<uintptr_t>(elsewhere.data())},
  };
  // d's descriptor with either its handle changed or its data pointer moved elsewhere; each
  // deallocate is refused.
  for (const Case& c : cases) {
    CS_STREAM_DESCRIPTOR other = *d;
    other.CsStreamHeader.BufferHandle = c.handle;
    other.CsStreamHeader.Data = c.data;
    EXPECT_EQ(pin.BufferCommand(CS_DEALLOCATE, &other), DWORD(ERROR_INVALID_PARAMETER)) << c.name;
  }
  // A buffer still queued with the driver is not the client's to deallocate either.
  EXPECT_EQ(pin.BufferCommand(CS_DEALLOCATE, pin.Descriptor(pin.BufferCount() - 1)), DWORD(ERROR_INVALID_PARAMETER));
  // A refused deallocate must not stop video.
  EXPECT_EQ(FakeCameraEngine::CallCount("StopVideo"), 0);
  ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
  // Frames go on filling buffers, at times 3 to 4, 5 to 6 and 7 to 8.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_PREVIEW, 3 + 2 * i, 4 + 2 * i)) << "frame " << i;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frame " << i;
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
  }
}

// Buffers in the client's own pages, which the client can take away while queued.
class RevocableBuffersTest : public PinTest {
 protected:
  // Streams pin id at 640×480 from buffers in ClientPages, one per framing frame, each with a
  // descriptor the fixture owns. maxMessages goes to Instantiate;
  // AFullMessageQueueDropsFramesButNotTheStream sets it to 2.
  void StreamIn(Pin& pin, uint32_t id, uint32_t maxMessages = 32) {
    ASSERT_EQ(pin.Open(), ERROR_SUCCESS);
    ASSERT_EQ(pin.Instantiate(id, maxMessages), ERROR_SUCCESS);
    std::vector<CS_DATARANGE_VIDEO> ranges;
    ASSERT_EQ(camera_.PinDataRanges(id, &ranges), ERROR_SUCCESS);
    const CS_DATARANGE_VIDEO* range = camclient::FindRange(ranges, 640, 480, 0);
    ASSERT_NE(range, nullptr);
    ASSERT_EQ(pin.SetFormat(camclient::FormatOfRange(*range)), ERROR_SUCCESS);
    ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
    CSALLOCATOR_FRAMING framing{};
    ASSERT_EQ(pin.Framing(&framing), ERROR_SUCCESS);
    frameSize_ = framing.FrameSize;
    for (uint32_t i = 0; i < framing.Frames; ++i) {
      pages_.push_back(std::make_unique<ClientPages>(framing.FrameSize));
      ASSERT_NE(pages_.back()->base, nullptr);
      // The descriptors are kept on the heap in descriptors_, so their addresses stay fixed and
      // the tests can compare what NextBuffer returns against them.
      auto d = std::make_unique<CS_STREAM_DESCRIPTOR>();
      d->CsStreamHeader.Size = sizeof(CSSTREAM_HEADER);
      d->CsStreamHeader.FrameExtent = framing.FrameSize;
      d->CsStreamHeader.Data = reinterpret_cast<uintptr_t>(pages_.back()->base);
      d->CsFrameInfo.ExtendedHeaderSize = sizeof(CS_FRAME_INFO);
      ASSERT_EQ(pin.BufferCommand(CS_ALLOCATE, d.get()), ERROR_SUCCESS);
      descriptors_.push_back(std::move(d));
    }
    // Queued in RUN in the order of descriptors_. The tests rely on the first one queued getting
    // the next frame.
    ASSERT_EQ(pin.SetState(CSSTATE_RUN), ERROR_SUCCESS);
    for (auto& d : descriptors_) ASSERT_EQ(pin.Enqueue(d.get()), ERROR_SUCCESS);
  }
  int64_t Dropped() {
    CSPROPERTY_DROPPEDFRAMES_CURRENT_S counters{};
    EXPECT_EQ(camera_.Get(PROPSETID_VIDCAP_DROPPEDFRAMES, CSPROPERTY_DROPPEDFRAMES_CURRENT, &counters, sizeof counters),
              ERROR_SUCCESS);
    return counters.DropCount;
  }
  // Delivers one capture frame at t_, 333330 long, and moves t_ on, so successive frames touch end
  // to start.
  bool Deliver() {
    const bool ok = FakeCameraEngine::DeliverFrame(CS_PIN_CAPTURE, t_, t_ + 333330);
    t_ += 333330;
    return ok;
  }
  uint64_t t_ = 1000000;
  uint32_t frameSize_ = 0;
  // Index-matched: pages_[i] holds the memory that descriptors_[i] points at.
  std::vector<std::unique_ptr<ClientPages>> pages_;
  std::vector<std::unique_ptr<CS_STREAM_DESCRIPTOR>> descriptors_;
};

// A queued buffer whose memory the client took away loses its frame, counted, and
// comes back to the client empty with the discontinuity (the driver keeps no buffer
// it took for a frame); the stream goes on in the others.
TEST_F(RevocableBuffersTest, AQueuedBufferTakenAwayComesBackEmptyAndTheStreamGoesOn) {
  Manual();
  Pin pin;
  StreamIn(pin, CS_PIN_CAPTURE);
  ASSERT_GE(descriptors_.size(), 2u);
  pages_[0]->Revoke();  // the first queued buffer gets the next frame
  ASSERT_TRUE(Deliver());
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << "the buffer comes back";
  EXPECT_EQ(d, descriptors_[0].get());
  EXPECT_EQ(d->CsStreamHeader.DataUsed, 0u);
  EXPECT_NE(d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
  // The failed buffer carries the drop itself, counted as 1.
  EXPECT_EQ(d->CsFrameInfo.DropCount, 1);
  EXPECT_EQ(Dropped(), 1);
  ASSERT_TRUE(Deliver());
  ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
  EXPECT_EQ(d, descriptors_[1].get());
  EXPECT_GT(d->CsStreamHeader.DataUsed, 0u);
  // The next good frame, in descriptors_[1], still reports a total of 1 dropped.
  EXPECT_EQ(d->CsFrameInfo.DropCount, 1);
  // Picture numbers rise by one per frame from here. descriptors_[0] is never queued again, so it
  // must never come back.
  const int64_t first = d->CsFrameInfo.PictureNumber;
  ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(Deliver());
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frame " << i;
    EXPECT_NE(d, descriptors_[0].get());
    EXPECT_EQ(d->CsFrameInfo.PictureNumber, first + 1 + i) << "numbered one by one";
    EXPECT_EQ(d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
    ASSERT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
  }
  EXPECT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  EXPECT_EQ(ExtraThreads(), 0u);
}

// A queued descriptor the driver can no longer read whole (its memory taken away
// after it was queued) cannot be told of its buffer: no message goes out for it,
// neither a frame (the frame is dropped and counted, the stream goes on) nor at STOP
// (the others come back). Each descriptor here ends 4 bytes into a page of its own,
// so that only its head stays readable once the page after is taken away.
TEST_F(RevocableBuffersTest, ADescriptorTheDriverCannotReadIsNeverToldOf) {
  enum class Comes { kFrame, kFailedCapture, kStop };
  struct Case {
    const char* name;
    Comes comes;  // what would tell the client of its buffer
  } cases[] = {{"a frame for it", Comes::kFrame},
               {"a failed capture for it (the buffer comes back empty)", Comes::kFailedCapture},
               {"STOP", Comes::kStop}};
  // Each case starts on a fresh engine with its own pages, and everything is cleared at the end of
  // the iteration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manual();
    Pin pin;
    StreamIn(pin, CS_PIN_CAPTURE);
    ASSERT_GE(descriptors_.size(), 2u);
    // The first queued buffer's descriptor moves to the edge of a hole, and is queued
    // again from there.
    ClientPages edge(8192);
    ASSERT_NE(edge.base, nullptr);
    // The pointer starts 4 bytes before edge's last page, so once that page is protected only the
    // first 4 bytes of the descriptor can be read.
    auto* moved = reinterpret_cast<CS_STREAM_DESCRIPTOR*>(edge.base + edge.size - 4096 - 4);
    // The first frame comes back in descriptors_[0]. Its descriptor is copied to moved, and moved
    // is queued in its place.
    ASSERT_TRUE(Deliver());
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS);
    std::memcpy(moved, d, sizeof *moved);
    ASSERT_EQ(pin.Enqueue(moved), ERROR_SUCCESS);
    ::mprotect(edge.base + edge.size - 4096, 4096, PROT_NONE);
    // Drop count before this case's loss.
    const int64_t before = Dropped();
    if (c.comes != Comes::kStop) {
      // The buffers are plain memory: a frame, or an empty buffer for a failed capture,
      // takes the first queued entry, the moved one's.
      if (c.comes == Comes::kFrame) {
        ASSERT_TRUE(Deliver());
      } else {
        ASSERT_TRUE(FakeCameraEngine::DeliverFailedCapture(CS_PIN_CAPTURE));
      }
      // Polled for up to 5 s, until the capture thread counts the lost frame.
      for (int i = 0; i < 500 && Dropped() == before; ++i) Sleep(10);
      EXPECT_EQ(Dropped(), before + 1) << "its frame is lost";
      // A zero wait is enough, because the loss was already counted when this runs.
      EXPECT_NE(pin.NextBuffer(&d, 0), DWORD(ERROR_SUCCESS)) << "and nothing is said of it";
      ASSERT_TRUE(Deliver());
      ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << "the stream goes on";
      EXPECT_NE(d, moved);
      // The next frame, in another buffer, carries the discontinuity of the loss.
      EXPECT_NE(d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
      EXPECT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    } else {
      EXPECT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
      std::vector<CS_STREAM_DESCRIPTOR*> returned;
      while (pin.NextBuffer(&d, 0) == ERROR_SUCCESS) returned.push_back(d);
      EXPECT_EQ(returned.size(), descriptors_.size() - 1) << "every other buffer, once";
      for (CS_STREAM_DESCRIPTOR* r : returned) EXPECT_NE(r, moved);
      // Sorted so that unique() exposes a descriptor returned twice.
      std::sort(returned.begin(), returned.end());
      EXPECT_EQ(std::unique(returned.begin(), returned.end()), returned.end()) << "none twice";
    }
    EXPECT_EQ(ExtraThreads(), 0u);
    // Closed explicitly, before edge's pages are unmapped at the end of the iteration. The
    // fixture's vectors are cleared because the next StreamIn appends to them.
    pin.Close();
    descriptors_.clear();
    pages_.clear();
  }
}

// A client reading its queue late loses frames, never the stream; STOP gives back
// every buffer still queued as far as the queue has room.
TEST_F(RevocableBuffersTest, AFullMessageQueueDropsFramesButNotTheStream) {
  Manual();
  Pin pin;
  // A message queue of 2, fewer than the buffers.
  StreamIn(pin, CS_PIN_CAPTURE, 2);
  ASSERT_GT(descriptors_.size(), 2u);
  ASSERT_TRUE(Deliver());
  ASSERT_TRUE(Deliver());
  ASSERT_TRUE(Deliver());  // no room for its message
  for (int i = 0; i < 500 && Dropped() == 0; ++i) Sleep(10);
  EXPECT_EQ(Dropped(), 1);
  CS_STREAM_DESCRIPTOR* a = nullptr;
  CS_STREAM_DESCRIPTOR* b = nullptr;
  // The two messages that fitted are read, and their buffers are queued again.
  ASSERT_EQ(pin.NextBuffer(&a, kWait), ERROR_SUCCESS);
  ASSERT_EQ(pin.NextBuffer(&b, kWait), ERROR_SUCCESS);
  ASSERT_EQ(pin.Enqueue(a), ERROR_SUCCESS);
  ASSERT_EQ(pin.Enqueue(b), ERROR_SUCCESS);
  ASSERT_TRUE(Deliver());
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(pin.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frames come again";
  EXPECT_NE(d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
  EXPECT_EQ(d->CsFrameInfo.DropCount, 1);
  // STOP returns every queued buffer empty, but only 2 messages fit in the queue.
  EXPECT_EQ(pin.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  size_t returned = 0;
  while (pin.NextBuffer(&d, 0) == ERROR_SUCCESS) {
    EXPECT_EQ(d->CsStreamHeader.DataUsed, 0u);
    ++returned;
  }
  EXPECT_EQ(returned, 2u) << "as many as the queue holds";
  // Every buffer is the client's again, whether its message fitted or not.
  for (auto& desc : descriptors_) EXPECT_EQ(pin.BufferCommand(CS_DEALLOCATE, desc.get()), ERROR_SUCCESS);
  EXPECT_EQ(ExtraThreads(), 0u);
}

// A shutter press while the client holds the still pin's only buffer is dropped and
// counted: it never answers a later press with its image.
TEST_F(StillTest, APressWithoutABufferIsDroppedNotDeliveredLater) {
  Pin still;
  OpenStill(still);
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
  const int stills = FakeCameraEngine::CallCount("StartStill");
  // The second press comes while the client holds the only buffer.
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS) << "the client holds the buffer";
  EXPECT_EQ(FakeCameraEngine::CallCount("StartStill"), stills) << "no still is made for it";
  ASSERT_EQ(still.Enqueue(d), ERROR_SUCCESS);
  // A zero wait after the re-queue: the dropped press must not produce a still now.
  EXPECT_EQ(still.NextBuffer(&d, 0), DWORD(ERROR_TIMEOUT)) << "nothing comes without a press";
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
  EXPECT_EQ(FakeCameraEngine::CallCount("StartStill"), stills + 1);
  // The next press's still carries the earlier press's loss.
  EXPECT_NE(d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
  EXPECT_EQ(d->CsFrameInfo.DropCount, 1);
  EXPECT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
}

}  // namespace
}  // namespace ostrel_test
