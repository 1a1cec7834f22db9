// The driver's hidden thumbnail pin ("ThumbnailPinSupport" on), through the capture
// client on the stand-in engine: the Preview pin brings it, the Preview and Still
// pins' requests are repeated on it, only the handle that made it ends it, and during
// a still it delivers the still's review image in a Preview buffer on the Preview
// queue with a post-capture notice.
#include <cstring>
#include <functional>

#include "chipset.h"
#include "cpindevice.h"
#include "ostrel_fixture.h"

namespace ostrel_test {
namespace {

using camclient::BufferMemory;
using camclient::Pin;

// Every wait that should succeed uses this; the waits that should run out use 300 instead, so
// those tests do not sit through the full 5000.
constexpr DWORD kWait = 5000;  // generous: the machine is shared

// Each test starts from a freshly loaded driver with the hidden pin on; a test that needs another
// engine setup or the pin off calls Open or Manual again, and that call closes the first camera
// before anything else.
class ThumbnailPinTest : public DriverTest {
 public:
  // The format record of the pin's range of that size and FOURCC (0: any).
  CS_DATAFORMAT_VIDEOINFOHEADER Format(uint32_t id, uint32_t width, uint32_t height, uint32_t fourcc = 0) {
    std::vector<CS_DATARANGE_VIDEO> ranges;
    EXPECT_EQ(camera_.PinDataRanges(id, &ranges), ERROR_SUCCESS);
    const CS_DATARANGE_VIDEO* range = camclient::FindRange(ranges, width, height, fourcc);
    EXPECT_NE(range, nullptr) << width << "x" << height;
    // On a missing range the EXPECT above already records the failure, and an all-zero format is
    // handed back so the caller never dereferences a null range.
    return range ? camclient::FormatOfRange(*range) : CS_DATAFORMAT_VIDEOINFOHEADER{};
  }

 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // The default engine with the hidden pin on, so a test that does nothing further gets the
    // thumbnail pin with its preview.
    Open(FakeEngineConfig(), true);
  }
  // A fresh camera over an engine of `config`, the hidden pin on or off.
  void Open(const FakeEngineConfig& config, bool hidden) {
    // The order matters: the camera closes and the devices are deactivated before the engine is
    // reset, and the registry value is written before LoadAndOpen so that the driver loaded there
    // reads it.
    camera_.Close();
    DevMgrDeactivateAll();
    Reset(config);
    WriteDword(OSTREL_PIN_KEY, u"ThumbnailPinSupport", hidden ? 1 : 0);
    LoadAndOpen();
    // Taken once the camera is open, so the camera's own threads sit under the mark and
    // ExtraThreads counts only the pins' capture threads (3 with preview, still and hidden pins).
    threadMark_ = CeSimThreadMark();
  }
  void Manual(bool hidden = true) {
    FakeEngineConfig config;
    // Frames then come only when a test calls DeliverFrame, which lets the stills tests order the
    // trigger, the still frame and the thumbnail frame themselves.
    config.manualFrames = true;
    Open(config, hidden);
  }

  uint32_t Instances(uint32_t pin) {
    CSPIN_CINSTANCES instances{};
    // 99 matches no count a test expects, so a failed query fails any check against 0 or 1 instead
    // of passing as an empty pin.
    if (camera_.PinInstances(pin, &instances) != ERROR_SUCCESS) return 99;
    return instances.CurrentCount;
  }
  // The driver's pins as the camera device holds them (the hidden one has no handle).
  static CPinDevice* DriverPin(uint32_t pin) { return Device()->IsValidPin(pin) ? Device()->Pin(pin).pin : nullptr; }
  // Null once the hidden pin has ended, as after the preview handle that made it closes.
  static CPinDevice* Hidden() { return DriverPin(CS_PIN_THUMBNAIL); }

  // An ASSERT here only returns from the helper, so the calling test carries on after a failed
  // step with its failure already recorded.
  void Prepare(Pin& pin, uint32_t id, uint32_t width, uint32_t height, uint32_t fourcc = 0) {
    ASSERT_EQ(pin.Open(), ERROR_SUCCESS);
    ASSERT_EQ(pin.Instantiate(id), ERROR_SUCCESS);
    ASSERT_EQ(pin.SetFormat(Format(id, width, height, fourcc)), ERROR_SUCCESS);
  }
  void Stream(Pin& pin, uint32_t id, uint32_t width, uint32_t height, BufferMemory memory, uint32_t fourcc = 0) {
    Prepare(pin, id, width, height, fourcc);
    // PAUSE comes before AllocateBuffers and RUN after it, and buffers are queued only once
    // running.
    ASSERT_EQ(pin.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(pin.AllocateBuffers(memory), ERROR_SUCCESS);
    ASSERT_EQ(pin.SetState(CSSTATE_RUN), ERROR_SUCCESS);
    ASSERT_EQ(pin.EnqueueAll(), ERROR_SUCCESS);
  }
  // The still pin at the full 2592x1944 JPEG size, buffers in driver memory; it reaches RUN and
  // queues all its buffers like a stream.
  void Still(Pin& still) { Stream(still, CS_PIN_STILL, 2592, 1944, BufferMemory::Driver, CAMERA_FOURCC_IJPG); }
};

// ---- The hidden pin's life ------------------------------------------------------------------

TEST_F(ThumbnailPinTest, ThePreviewPinBringsItAndTheStillPinRunsIt) {
  // Declared outside the block so the still handle outlives the preview's close and can show that
  // the still goes on alone.
  Pin still;
  {
    Pin preview;
    ASSERT_EQ(preview.Open(), ERROR_SUCCESS);
    ASSERT_EQ(preview.Instantiate(CS_PIN_PREVIEW), ERROR_SUCCESS) << "nothing to copy for an empty out buffer";
    EXPECT_EQ(Instances(CS_PIN_PREVIEW), 1u);
    // The hidden pin is instantiated by the preview's Instantiate alone; no client handle asks for
    // it.
    EXPECT_EQ(Instances(CS_PIN_THUMBNAIL), 1u) << "pin 3, with the preview's request";
    ASSERT_NE(Hidden(), nullptr);
    EXPECT_TRUE(Hidden()->SharesBufferTable());
    ASSERT_EQ(preview.SetFormat(Format(CS_PIN_PREVIEW, 320, 240)), ERROR_SUCCESS);
    ASSERT_EQ(preview.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(preview.AllocateBuffers(BufferMemory::Contiguous), ERROR_SUCCESS);
    ASSERT_EQ(preview.SetState(CSSTATE_RUN), ERROR_SUCCESS);
    ASSERT_EQ(preview.EnqueueAll(), ERROR_SUCCESS);
    // Though the preview reaches RUN, the hidden pin stays stopped and its engine port has never
    // been started.
    EXPECT_EQ(Hidden()->State(), uint32_t(CSSTATE_STOP)) << "the preview's states are its own";
    EXPECT_EQ(FakeCameraEngine::PortStarts(CS_PIN_THUMBNAIL), 0);

    Still(still);
    EXPECT_EQ(Hidden()->State(), uint32_t(CSSTATE_RUN)) << "it runs with the still pin";
    EXPECT_EQ(FakeCameraEngine::PortStarts(CS_PIN_THUMBNAIL), 1);
    // The thumbnail port gets the preview's buffer pool rather than one of its own.
    EXPECT_TRUE(FakeCameraEngine::PortHasBufferManager(CS_PIN_THUMBNAIL)) << "the preview's pool";
    const std::vector<CameraPortFormat> set = FakeCameraEngine::FormatsSet(CS_PIN_THUMBNAIL);
    ASSERT_FALSE(set.empty());
    // The last format set on the port is the preview's 320x240.
    EXPECT_EQ(set.back().Width, 320u) << "the thumbnail port takes the preview's format";
    EXPECT_EQ(set.back().Height, 240u);
    EXPECT_EQ(ExtraThreads(3), 3u) << "preview, still and hidden capture threads";
  }  // the preview handle closes: the hidden pin ends with it
  // Leaving the block closed only the preview handle, yet the hidden pin's instance count drops to
  // 0 and the device no longer holds it.
  EXPECT_EQ(Instances(CS_PIN_THUMBNAIL), 0u);
  EXPECT_EQ(Hidden(), nullptr);
  EXPECT_EQ(ExtraThreads(1), 1u) << "only the still's thread is left";
  // With the hidden pin gone, a triggered still is still delivered on the still pin.
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  EXPECT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS) << "the still pin goes on alone";
}

// ---- Requests repeated on the hidden pin ------------------------------------------------------

// One request on the still or the preview pin (both instantiated, their formats set),
// what the client gets, and the hidden pin's log line that shows it was repeated
// there (null: the hidden pin saw nothing).
struct MirrorCase {
  const char* name;
  // Gets the fixture as well as both pins so that a case can build a format with Format.
  std::function<DWORD(ThumbnailPinTest&, Pin& still, Pin& preview)> request;
  DWORD result;
  // Null means no line with "[Thumbnail]" at all may appear while the request runs.
  const char* hiddenLog;
};

class MirrorTest : public ThumbnailPinTest, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(MirrorTest, RepeatedOnlyWhereTheHiddenPinFollows) {
  const MirrorCase& c = GetParam();
  Pin still, preview;
  Prepare(still, CS_PIN_STILL, 2592, 1944, CAMERA_FOURCC_IJPG);
  Prepare(preview, CS_PIN_PREVIEW, 320, 240);
  // Capture starts only after both pins are prepared, so the hidden pin's lines from the preview's
  // instantiate and format do not count against the cases that expect silence.
  CeSimDebugCaptureBegin();
  EXPECT_EQ(c.request(*this, still, preview), c.result);
  // Used only when no hidden log is expected; a case with a log line checks for that line instead
  // of any thumbnail line.
  const bool seen = CeSimDebugCapturedContains("[Thumbnail]");
  if (c.hiddenLog) {
    EXPECT_TRUE(CeSimDebugCapturedContains(c.hiddenLog)) << c.hiddenLog;
  } else {
    EXPECT_FALSE(seen) << "the hidden pin was asked";
  }
  CeSimDebugCaptureEnd();
}

INSTANTIATE_TEST_SUITE_P(
    Pins, MirrorTest,
    ::testing::Values(
        MirrorCase{"StillStateSet", [](ThumbnailPinTest&, Pin& s, Pin&) { return s.SetState(CSSTATE_PAUSE); },
                   ERROR_SUCCESS, "[Thumbnail] State transition to PAUSE completed successfully"},
        MirrorCase{"StillStateGet",
                   [](ThumbnailPinTest&, Pin& s, Pin&) {
                     uint32_t state = 0;
                     // A state GET on the still is repeated on the hidden pin too, though the
                     // client gets the still's own answer (see the test below).
                     return s.State(&state);
                   },
                   ERROR_SUCCESS, "[Thumbnail] PinHandleConnectionStateSubReqs(CSPROPERTY_TYPE_GET)"},
        MirrorCase{"StillFramingIsNot",
                   [](ThumbnailPinTest&, Pin& s, Pin&) {
                     // Framing on the still pin is answered there alone; only the preview's
                     // framing reaches the hidden pin.
                     CSALLOCATOR_FRAMING framing{};
                     return s.Framing(&framing);
                   },
                   ERROR_SUCCESS, nullptr},
        MirrorCase{"StillJpegIsNot",
                   [](ThumbnailPinTest&, Pin& s, Pin&) {
                     // A manual JPEG setting of 80, accepted by the still pin and not passed on.
                     CSPROPERTY_VIDEOPROCAMP_S record{};
                     record.Value = 80;
                     record.Flags = CSPROPERTY_FLAGS_MANUAL;
                     return s.Property(VANTOR_PROPSETID_JPEG, 0, CSPROPERTY_TYPE_SET, &record, sizeof record);
                   },
                   ERROR_SUCCESS, nullptr},
        MirrorCase{"PreviewStateIsNot", [](ThumbnailPinTest&, Pin&, Pin& p) { return p.SetState(CSSTATE_PAUSE); },
                   ERROR_SUCCESS, nullptr},
        MirrorCase{"PreviewFormat",
                   [](ThumbnailPinTest& t, Pin&, Pin& p) { return p.SetFormat(t.Format(CS_PIN_PREVIEW, 640, 480)); },
                   ERROR_SUCCESS, "[Thumbnail] Set camera port config to: W=640, H=480"},
        MirrorCase{"PreviewFraming",
                   [](ThumbnailPinTest&, Pin&, Pin& p) {
                     // The preview's framing is asked of the hidden pin as well, which logs the
                     // allocator it returns.
                     CSALLOCATOR_FRAMING framing{};
                     return p.Framing(&framing);
                   },
                   ERROR_SUCCESS, "[Thumbnail] Returning allocator with"},
        MirrorCase{"PreviewJpegFailsThereFirst",
                   [](ThumbnailPinTest&, Pin&, Pin& p) {
                     // On the preview the same JPEG setting is refused with ERROR_INVALID_STATE
                     // and no thumbnail line appears, so the refusal comes before anything reaches
                     // the hidden pin.
                     CSPROPERTY_VIDEOPROCAMP_S record{};
                     record.Value = 80;
                     record.Flags = CSPROPERTY_FLAGS_MANUAL;
                     return p.Property(VANTOR_PROPSETID_JPEG, 0, CSPROPERTY_TYPE_SET, &record, sizeof record);
                   },
                   ERROR_INVALID_STATE, nullptr},
        MirrorCase{"PreviewExifFailsThereFirst",
                   [](ThumbnailPinTest&, Pin&, Pin& p) {
                     // An EXIF item pointing at a short string, set on the preview; it ends as the
                     // JPEG case does.
                     PropertyItem item{0x010F, 4, 2, 0, reinterpret_cast<uintptr_t>("abc")};
                     return p.Property(VANTOR_PROPSETID_EXIF, 0, CSPROPERTY_TYPE_SET, &item, sizeof item);
                   },
                   ERROR_INVALID_STATE, nullptr}),
    [](const ::testing::TestParamInfo<MirrorCase>& i) { return std::string(i.param.name); });

TEST_F(ThumbnailPinTest, TheClientSeesOnlyTheAnswerOfThePinItAsked) {
  Pin still, preview;
  Prepare(still, CS_PIN_STILL, 2592, 1944, CAMERA_FOURCC_IJPG);
  // The still is put in PAUSE before the preview brings the hidden pin, so the two pins' states
  // differ when the GET below is made.
  ASSERT_EQ(still.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  Prepare(preview, CS_PIN_PREVIEW, 320, 240);  // the hidden pin comes now, stopped
  ASSERT_EQ(Hidden()->State(), uint32_t(CSSTATE_STOP));
  uint32_t state = 99;
  // Sentinels: 99 and 0xDEAD changing to PAUSE and 4 shows both out values were written by the
  // still pin's answer.
  DWORD returned = 0xDEAD;
  ASSERT_EQ(still.Property(CSPROPSETID_Connection, CSPROPERTY_CONNECTION_STATE, CSPROPERTY_TYPE_GET, &state,
                           sizeof state, &returned),
            ERROR_SUCCESS);
  EXPECT_EQ(state, uint32_t(CSSTATE_PAUSE)) << "the still pin's state, not the hidden pin's STOP";
  EXPECT_EQ(returned, sizeof state);
}

TEST_F(ThumbnailPinTest, TheHiddenPinsRefusalIsTheClientsAnswer) {
  FakeEngineConfig config;
  config.ports = camera::test::DefaultPorts();
  // A thumbnail port smaller than the preview's.
  config.ports[3].formats = {camera::test::Nv21Format(320, 240, camera::test::kFakeFrameIntervalUs)};
  Open(config, true);
  Pin preview;
  Prepare(preview, CS_PIN_PREVIEW, 320, 240);
  // The preview alone would accept 640x480; the client gets the hidden pin's
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(preview.SetFormat(Format(CS_PIN_PREVIEW, 640, 480)), DWORD(ERROR_INVALID_PARAMETER));
}

struct HandoverCase {
  const char* name;
  BufferMemory memory;
  // The ClientMemoryFallback value the hidden pin should report: 0 for contiguous memory, 1 for
  // heap memory.
  uint8_t fallback;
};

class HandoverTest : public ThumbnailPinTest, public ::testing::WithParamInterface<HandoverCase> {};

TEST_P(HandoverTest, ThePreviewsPoolAndFallbackFollowEveryAllocation) {
  const HandoverCase& c = GetParam();
  Pin preview;
  Prepare(preview, CS_PIN_PREVIEW, 320, 240);
  ASSERT_EQ(preview.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
  ASSERT_EQ(preview.AllocateBuffers(c.memory), ERROR_SUCCESS);
  CPinDevice* owner = DriverPin(CS_PIN_PREVIEW);
  ASSERT_NE(owner->BufferManager(), nullptr);
  // After allocation the hidden pin holds the preview's own buffer manager, not a copy, and the
  // same frame count.
  EXPECT_EQ(Hidden()->BufferManager(), owner->BufferManager());
  EXPECT_EQ(Hidden()->ClientMemoryFallback(), c.fallback);
  EXPECT_EQ(Hidden()->FrameCount(), owner->FrameCount()) << "one table";
  ASSERT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
  // Deallocating the preview's buffers also clears the hidden pin's pool and fallback flag.
  EXPECT_EQ(Hidden()->BufferManager(), nullptr) << "the pool went with the last buffer";
  EXPECT_EQ(Hidden()->ClientMemoryFallback(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pins, HandoverTest,
                         ::testing::Values(HandoverCase{"ContiguousMemory", BufferMemory::Contiguous, 0},
                                           HandoverCase{"HeapMemory", BufferMemory::Heap, 1}),
                         [](const ::testing::TestParamInfo<HandoverCase>& i) { return std::string(i.param.name); });

// ---- Stills ------------------------------------------------------------------------------

// A still with frames delivered by the test: the still's JPEG on the still pin and,
// with the hidden pin, the review image on the preview queue. The trigger comes
// first; the still and thumbnail threads take a frame only once triggered.
struct ReviewCase {
  const char* name;
  bool hidden;
  BufferMemory memory;
};

class ReviewTest : public ThumbnailPinTest, public ::testing::WithParamInterface<ReviewCase> {};

TEST_P(ReviewTest, AStillBringsItsReviewFrame) {
  const ReviewCase& c = GetParam();
  Manual(c.hidden);
  camclient::AsyncQueueReader notices;
  ASSERT_EQ(notices.Open(), ERROR_SUCCESS);
  Pin preview, still;
  Stream(preview, CS_PIN_PREVIEW, 320, 240, c.memory);
  // The preview takes one frame and gives its buffer straight back, so all its buffers are queued
  // before the still starts.
  ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_PREVIEW, 1000, 2000));
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
  ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
  Still(still);

  // The trigger comes before either frame, since the still and thumbnail threads take a frame only
  // once triggered.
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_STILL, 3000, 3001));
  // The engine accepts the thumbnail frame only if its port has a pool, which it has only through
  // the hidden pin.
  ASSERT_EQ(FakeCameraEngine::DeliverFrame(CS_PIN_THUMBNAIL, 3000, 3001), c.hidden) << "a pool only with the pin";
  ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS) << "the still is delivered";
  // 0xFF 0xD8 is the JPEG start-of-image marker.
  EXPECT_EQ(Pin::Data(*d)[0], 0xFF);
  EXPECT_EQ(Pin::Data(*d)[1], 0xD8);

  CS_STREAM_DESCRIPTOR* review = nullptr;
  if (!c.hidden) {
    // Without the hidden pin the review wait runs out after the short 300 instead of the full
    // kWait.
    EXPECT_EQ(preview.ReviewFrame(&review, 300), DWORD(ERROR_TIMEOUT)) << "no review frame without the pin";
    return;
  }
  ASSERT_EQ(preview.ReviewFrame(&review, kWait), ERROR_SUCCESS);
  bool ours = false;
  // The review descriptor must be one of the preview's own buffers.
  for (size_t i = 0; i < preview.BufferCount(); ++i) ours |= preview.Descriptor(i) == review;
  EXPECT_TRUE(ours) << "in one of the preview's buffers";
  const uint32_t n = 320 * 240;
  // 320 x 240 gives n = 76800; a 12-bit-per-pixel frame uses n * 3 / 2 = 115200 bytes.
  EXPECT_EQ(review->CsStreamHeader.DataUsed, n * 3 / 2);
  EXPECT_EQ(review->CsFrameInfo.PictureNumber, 1) << "the thumbnail port's first frame";
  const uint8_t* p = Pin::Data(*review);
  EXPECT_EQ(p[0], 1) << "the thumbnail port's ramp, frame 1";
  EXPECT_EQ(uint8_t(p[1] - p[0]), 1);
  // Offset n = 76800 is where the luma ends; n + n/4 = 96000 is the start of the second chroma
  // plane in YV12.
  EXPECT_EQ(p[n], 0xC0);
  // YV12 (V plane, U plane), in the client's own memory as in heap memory.
  EXPECT_EQ(p[n + 1], 0xC0);
  EXPECT_EQ(p[n + n / 4], 0x40);

  AsyncCameraMessage m{};
  // The notice is read from the reader opened before the pins.
  ASSERT_EQ(notices.Read(&m, kWait), ERROR_SUCCESS);
  EXPECT_EQ(m.event, 1u) << "the thumbnail pin's post-capture notice";
  EXPECT_EQ(m.size, 20u);
  EXPECT_NE(m.reserved0, 0u) << "the screen's address";
  // n * 2 = 153600 for this 320x240 preview.
  EXPECT_EQ(m.reserved1, n * 2);

  // Given back, the buffer takes preview frames again.
  ASSERT_EQ(preview.Enqueue(review), ERROR_SUCCESS);
  ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_PREVIEW, 5000, 6000));
  ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
  // Preview, still and hidden capture threads are all still running after the still.
  EXPECT_EQ(ExtraThreads(3), 3u);
}

INSTANTIATE_TEST_SUITE_P(Pins, ReviewTest,
                         ::testing::Values(ReviewCase{"ZeroCopy", true, BufferMemory::Contiguous},
                                           ReviewCase{"CopiedAsYV12", true, BufferMemory::Heap},
                                           ReviewCase{"WithoutTheHiddenPin", false, BufferMemory::Contiguous}),
                         [](const ::testing::TestParamInfo<ReviewCase>& i) { return std::string(i.param.name); });

TEST_F(ThumbnailPinTest, StoppingTheStillLeavesThePreviewsBuffersWithThePreview) {
  Manual();
  Pin preview, still;
  Stream(preview, CS_PIN_PREVIEW, 320, 240, BufferMemory::Contiguous);
  Still(still);
  // Hidden pin running before the still pin is stopped.
  ASSERT_EQ(Hidden()->State(), uint32_t(CSSTATE_RUN));
  ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
  // Stopping the still pin stops the hidden pin with it.
  EXPECT_EQ(Hidden()->State(), uint32_t(CSSTATE_STOP));
  CS_STREAM_DESCRIPTOR* d = nullptr;
  // The short wait runs out: stopping the hidden pin returned none of the shared buffers to the
  // client as empty frames.
  EXPECT_EQ(preview.NextBuffer(&d, 300), DWORD(ERROR_TIMEOUT)) << "no preview buffer came back empty";
  // The preview's buffer table still holds every buffer the client allocated.
  EXPECT_EQ(DriverPin(CS_PIN_PREVIEW)->FrameCount(), preview.BufferCount()) << "the table is whole";
  ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_PREVIEW, 1000, 2000));
  ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS) << "the preview streams on";
  // 320 x 240 x 3 / 2 = 115200 bytes, a full preview frame.
  EXPECT_EQ(d->CsStreamHeader.DataUsed, 320u * 240 * 3 / 2);
}

// ---- Handles that do not own the hidden pin -------------------------------------------------

TEST_F(ThumbnailPinTest, AFailedHandleLeavesTheOwnersHiddenPinStreaming) {
  Manual();
  Pin preview, still;
  Stream(preview, CS_PIN_PREVIEW, 320, 240, BufferMemory::Contiguous);
  Still(still);
  {
    Pin intruder, stillIntruder;
    ASSERT_EQ(intruder.Open(), ERROR_SUCCESS);
    // The preview slot is already taken by the owner, so the second handle's Instantiate fails.
    EXPECT_EQ(intruder.Instantiate(CS_PIN_PREVIEW), DWORD(ERROR_INVALID_PARAMETER));
    ASSERT_EQ(stillIntruder.Open(), ERROR_SUCCESS);
    EXPECT_EQ(stillIntruder.Instantiate(CS_PIN_STILL), DWORD(ERROR_INVALID_PARAMETER));
    // A STOP on a handle that never got a stream is accepted and touches nothing else.
    EXPECT_EQ(stillIntruder.SetState(CSSTATE_STOP), ERROR_SUCCESS) << "its own STOP, which it is in";
    EXPECT_EQ(Hidden()->State(), uint32_t(CSSTATE_RUN)) << "a handle without a stream leads nothing";
  }  // both closed
  // Closing the two failed handles leaves the owner's preview and hidden pin in place, still
  // running.
  EXPECT_EQ(Instances(CS_PIN_PREVIEW), 1u);
  EXPECT_EQ(Instances(CS_PIN_THUMBNAIL), 1u);
  ASSERT_NE(Hidden(), nullptr);
  EXPECT_EQ(Hidden()->State(), uint32_t(CSSTATE_RUN));
  ASSERT_EQ(camera_.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
  ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_STILL, 3000, 3001));
  // Both frames are accepted, so the thumbnail port still has the owner's pool.
  ASSERT_TRUE(FakeCameraEngine::DeliverFrame(CS_PIN_THUMBNAIL, 3000, 3001));
  CS_STREAM_DESCRIPTOR* d = nullptr;
  ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
  EXPECT_EQ(preview.ReviewFrame(&d, kWait), ERROR_SUCCESS) << "the owner's review frame still comes";
  EXPECT_EQ(ExtraThreads(3), 3u);
}

TEST_F(ThumbnailPinTest, AFailedHiddenPinLeavesNoHalfMadePreview) {
  FakeEngineConfig config;
  config.ports = camera::test::DefaultPorts();
  // Removes the last port, the thumbnail port behind pin 3.
  config.ports.pop_back();  // no thumbnail port behind pin 3
  Open(config, true);
  {
    Pin preview;
    ASSERT_EQ(preview.Open(), ERROR_SUCCESS);
    // The preview's Instantiate fails with the hidden pin's own error.
    EXPECT_EQ(preview.Instantiate(CS_PIN_PREVIEW), DWORD(ERROR_INVALID_PARAMETER)) << "the hidden pin's answer";
    EXPECT_EQ(Instances(CS_PIN_PREVIEW), 0u) << "the preview let its slot go";
    EXPECT_EQ(Hidden(), nullptr);
    // The preview did not keep a stream without the hidden pin, so a format set on it is refused.
    EXPECT_EQ(preview.SetFormat(Format(CS_PIN_PREVIEW, 320, 240)), DWORD(ERROR_INVALID_STATE)) << "no stream";
  }
  // Without the hidden pin the preview works again, from a fresh handle.
  Open(config, false);
  Pin preview;
  Stream(preview, CS_PIN_PREVIEW, 320, 240, BufferMemory::Contiguous);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  EXPECT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
}

TEST_F(ThumbnailPinTest, ClosingTheCameraUnderTheHiddenPinEndsItFirst) {
  Pin preview, still;
  Stream(preview, CS_PIN_PREVIEW, 320, 240, BufferMemory::Contiguous);
  Still(still);
  // The camera is closed while both pins stream, their handles still open.
  ASSERT_EQ(camera_.Close(), ERROR_SUCCESS);
  // Closing the camera ended the hidden pin along with the others, leaving no engine port or pool
  // referenced from outside.
  EXPECT_EQ(FakeCameraEngine::OutsideReferences(), 0) << "every pin let go of its port and pool";
  // The camera opens again; a new preview handle brings a new hidden pin, and the old
  // handle's close leaves it alone.
  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS);
  // The mark is taken again after the new open so the new camera's own threads are not counted.
  threadMark_ = CeSimThreadMark();  // the new camera's notification threads run
  Pin second;
  Stream(second, CS_PIN_PREVIEW, 320, 240, BufferMemory::Contiguous);
  ASSERT_NE(Hidden(), nullptr);
  // The old preview handle, from the closed camera, is closed only now; the new hidden pin keeps
  // its one instance.
  ASSERT_EQ(preview.Close(), ERROR_SUCCESS);
  EXPECT_EQ(Instances(CS_PIN_THUMBNAIL), 1u);
  CS_STREAM_DESCRIPTOR* d = nullptr;
  EXPECT_EQ(second.NextBuffer(&d, kWait), ERROR_SUCCESS);
  // Only the new preview's thread is counted.
  EXPECT_EQ(ExtraThreads(1), 1u) << "the new preview's thread; the old pins' ended with the camera";
}

}  // namespace
}  // namespace ostrel_test
