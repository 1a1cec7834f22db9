// The JPEG manager's two states against a scripted encoder service: what it
// starts and delivers, how later captures wait, what a failure gives back, and
// Abort in every state (the encoder's done or error may come before its abort).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "ccameraportmanager.h"
#include "cexifdata.h"
#include "cjpegmanager.h"
#include "cmcamerabuffermanager.h"
#include "enginefakes.h"
#include "enginetest.h"
#include "image_copy.h"
#include "jpegcheck.h"
#include "orbhost_test.h"
#include "plindor.h"

using enginetest::EngineTest;

namespace {

// The encoder service, scripted by the test.
class ScriptedJpegService final : public IJpegService {
 public:
  // Points at the newest script made by MakeScripted, so the fixture can reach the encoder the
  // manager created internally. The destructor clears it if it still points at the dying object.
  static ScriptedJpegService* last;
  // kAbortOnly sends only the abort event. kDoneFirst and kErrorFirst send done or error before
  // it. kLate sends it after a 100 ms sleep. kRefused returns PVL_E_FAIL and sends nothing.
  enum class AbortAnswer { kAbortOnly, kDoneFirst, kErrorFirst, kLate, kRefused };

  int32_t AddRef() override { return ++refs; }
  // The object deletes itself on the last release. The reference from MakeScripted goes to the
  // manager, so the fixture only borrows the pointer unless it takes a reference of its own, as
  // the destroy test does.
  int32_t Release() override {
    int32_t n = --refs;
    if (n == 0) delete this;
    return n;
  }
  // A null out yields PVL_E_NULLPTR. Otherwise out is cleared first, so an unsupported identifier
  // leaves it null, and a match adds a reference for the caller.
  PvlResult QueryInterface(ZUEUID iid, void** out) override {
    if (!out) return PVL_E_NULLPTR;
    *out = nullptr;
    if (iid != ZUEUID_IFACE_JPEGSERVICE && iid != ZUEUID_IFACE_BASE) return PVL_E_NOTSUPPORTED;
    AddRef();
    *out = static_cast<IJpegService*>(this);
    return PVL_OK;
  }
  PvlResult Reserved3() override { return PVL_E_UNSUPPORTED; }
  PvlResult Reserved4() override { return PVL_E_UNSUPPORTED; }
  // The listener is stored without a reference. The abort thread calls it later, so the listener
  // must outlive any events still pending.
  PvlResult SetListener(IJpegServiceListener* l) override {
    listener = l;
    return PVL_OK;
  }
  PvlResult QueryBufferInfo(void*) override { return PVL_OK; }
  PvlResult GetOutputBufferRequirements(void*) override { return PVL_OK; }
  PvlResult Reserved8() override { return PVL_E_UNSUPPORTED; }
  PvlResult SetThumbnailFormat(const CameraPortFormat*) override { return PVL_OK; }
  PvlResult SetMainFormat(const CameraPortFormat*) override { return PVL_OK; }
  PvlResult Reserved11() override { return PVL_E_UNSUPPORTED; }
  PvlResult SetProperties(IPropertyStore*) override { return PVL_OK; }
  // The call is recorded even when startResult makes it fail, so the refused-start case still sees
  // StartEncode.
  PvlResult StartEncode(IPropertyStore*) override {
    Record("StartEncode");
    return startResult;
  }
  // Any earlier event thread is joined first. This keeps at most one running and lets the
  // std::thread be reassigned without terminating. The answer is copied before the thread starts,
  // so changing abortAnswer later does not affect an abort already in flight. The events arrive on
  // another thread, during or after the return, as they would from a real encoder.
  PvlResult Abort() override {
    Record("Abort");
    JoinEvents();
    AbortAnswer answer = abortAnswer;
    if (answer == AbortAnswer::kRefused) return PVL_E_FAIL;
    events = std::thread([this, answer] {
      if (answer == AbortAnswer::kLate) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Sending done or error before the abort lets a test check that the manager handles an image
      // ending while its abort is still outstanding.
      if (answer == AbortAnswer::kDoneFirst) listener->OnEvent(this, EVENT_ENCODE_DONE);
      if (answer == AbortAnswer::kErrorFirst) listener->OnEvent(this, EVENT_ENCODE_ERROR);
      listener->OnEvent(this, EVENT_ENCODE_ABORT);
    });
    return PVL_OK;
  }
  // Thumbnail and main frames are recorded under separate names, so the tests can check which one
  // was delivered and in what order.
  PvlResult DeliverThumbnailFrame(IPvlMediaBuffer* f) override {
    Record("DeliverThumbnailFrame");
    return Keep(f);
  }
  PvlResult DeliverMainFrame(IPvlMediaBuffer* f) override {
    Record("DeliverMainFrame");
    return Keep(f);
  }

  // Record runs on the test thread, and also on the event thread when the manager reacts to an
  // event by starting its next image, hence the lock.
  void Record(const char* what) {
    std::lock_guard<std::mutex> g(m);
    calls.push_back(what);
  }
  // Returns and clears everything recorded so far, so each check sees only the calls made since
  // the previous take.
  std::vector<std::string> TakeCalls() {
    std::lock_guard<std::mutex> g(m);
    std::vector<std::string> c;
    c.swap(calls);
    return c;
  }
  // When deliverResult is set, the frame is refused and not kept. Otherwise a reference is taken,
  // which keeps the frame out of its pool until DropKept. This is how the tests observe frames
  // coming back.
  PvlResult Keep(IPvlMediaBuffer* f) {
    if (deliverResult != PVL_OK) return deliverResult;
    // The encoder holds a frame only until the image ends; the test drops them.
    f->AddRef();
    std::lock_guard<std::mutex> g(m);
    kept.push_back(f);
    return PVL_OK;
  }
  // Releases every held frame. Finish calls it before reporting an image's end, and the tests call
  // it before counting free frames.
  void DropKept() {
    std::lock_guard<std::mutex> g(m);
    for (IPvlMediaBuffer* f : kept) f->Release();
    kept.clear();
  }
  // Waits for the abort thread so that all its events have reached the manager before the test
  // inspects state.
  void JoinEvents() {
    if (events.joinable()) events.join();
  }
  // The event thread is joined before anything else, so it cannot call in after the object is
  // gone. Only then are any still-held frames released.
  ~ScriptedJpegService() {
    JoinEvents();
    DropKept();
    if (last == this) last = nullptr;
  }

  // Starts at zero. MakeScripted adds the first reference.
  std::atomic<int32_t> refs{0};
  IJpegServiceListener* listener = nullptr;
  // startResult, deliverResult and abortAnswer are set by tests between calls to script the next
  // answers.
  PvlResult startResult = PVL_OK;
  PvlResult deliverResult = PVL_OK;
  AbortAnswer abortAnswer = AbortAnswer::kAbortOnly;
  // Guards calls and kept, which both threads touch.
  std::mutex m;
  std::vector<std::string> calls;
  std::vector<IPvlMediaBuffer*> kept;
  // The thread of the latest Abort, if one is still joinable.
  std::thread events;
};
ScriptedJpegService* ScriptedJpegService::last = nullptr;

// The factory registered for the encoder class. The new script carries one reference, handed to
// the caller through out, and becomes last.
PvlResult MakeScripted(IEnv*, ZUEUID, void*, void** out) {
  auto* s = new ScriptedJpegService;
  s->AddRef();
  ScriptedJpegService::last = s;
  *out = static_cast<IJpegService*>(s);
  return PVL_OK;
}

class Client final : public CJpegManager::Client {
 public:
  // Delivery buffers come from the test pool, with the flag narrowed to the pool's uint8_t
  // parameter.
  PvlResult GetDeliveryBuffer(uint32_t flag, IPvlMediaBuffer** buffer) override {
    return pool->GetBuffer(uint8_t(flag), buffer);
  }
  PvlResult QueueFrame(IPvlMediaBuffer* buffer) override {
    // Each finished image queued here keeps a reference until Drop releases it.
    buffer->AddRef();
    queued.push_back(buffer);
    return PVL_OK;
  }
  // Tests reset failed before each step they measure.
  void CaptureFailed() override { ++failed; }
  ICameraBufferManager* pool = nullptr;
  std::vector<IPvlMediaBuffer*> queued;
  uint32_t failed = 0;  // captures reported failed
};

using Calls = std::vector<std::string>;

class JpegManagerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The script class must be registered before Create, because the manager creates its encoder
    // while being created and last is read right afterwards.
    OrbhostTest_RegisterClass(ZUEUID_CLASS_JPEGSERVICE, MakeScripted);
    ASSERT_EQ(PVL_OK, CMCameraBufferManager::CreateInstance(env, ZUEUID_CLASS_BUFFER_MANAGER, nullptr, frames.Out()));
    // Eight frames of 1024 bytes each. Drop expects all eight to be free again at the end of every
    // test.
    BufferRequest r{};
    r.count = 8;
    r.size = 1024;
    ASSERT_EQ(frames->InitRequirements(&r, 0, 0), PVL_OK);
    ASSERT_EQ(frames->Allocate(), PVL_OK);
    client.pool = frames;
    CJpegManager* m = nullptr;
    ASSERT_EQ(CJpegManager::Create(env, &client, &m), PVL_OK);
    manager = m;
    m->Release();
    // A null here means Create did not make its encoder through the registered class.
    service = ScriptedJpegService::last;
    ASSERT_NE(service, nullptr);
  }
  // Held frames are dropped and the manager is reset first, so neither holds pool frames. Then the
  // queued images are released, and only after that must all eight frames be free before the pool
  // is freed.
  void Drop() override {
    if (service) service->DropKept();
    manager.Reset();
    for (IPvlMediaBuffer* b : client.queued) b->Release();
    client.queued.clear();
    if (frames) {
      EXPECT_EQ(FreeFrames(), 8u) << "every frame back in its pool";
      frames->Free();
    }
    frames.Reset();
    // Unregistering the script lets later tests reach the ordinary class.
    OrbhostTest_UnregisterClass(ZUEUID_CLASS_JPEGSERVICE);
  }
  // A frame of the pool, handed over as the port does (the caller's reference dropped after).
  PvlResult Main() { return Feed(false); }
  PvlResult Thumb() { return Feed(true); }
  // Takes a pool frame, hands it to the manager, and drops the test's own reference. From then on,
  // the frame stays out of the pool only while the manager or the script holds it.
  PvlResult Feed(bool thumbnail) {
    IPvlMediaBuffer* b = nullptr;
    EXPECT_EQ(frames->GetBuffer(1, &b), PVL_OK);
    PvlResult r = thumbnail ? manager->OnThumbnailFrame(b) : manager->OnMainFrame(b);
    b->Release();
    return r;
  }
  // The encoder finishes an image: drops its frames, then reports.
  PvlResult Finish(uint32_t event) {
    // Frames are dropped before the event, as an encoder finished with its image would do. Any job
    // the manager starts in OnEvent therefore sees the previous frames already released.
    service->DropKept();
    return manager->OnEvent(service, event);
  }
  uint32_t FreeFrames() {
    // total is ignored; only the free count is returned.
    uint32_t total = 0, free = 0;
    frames->GetCounts(&total, &free);
    return free;
  }

  Client client;
  CPvlPtr<ICameraBufferManager> frames;
  CPvlPtr<CJpegManager> manager;
  ScriptedJpegService* service = nullptr;
};

// Whichever frame comes first starts the encoder and is delivered immediately. The other frame is
// only delivered, with no second start. Both orders run in one fixture, and TakeCalls clears the
// record between steps.
TEST_F(JpegManagerTest, TheFirstFrameStartsTheImageAndTheOtherJoinsIt) {
  struct Case {
    const char* name;
    bool thumbnailFirst;
    Calls first, second;
  } cases[] = {
      {"main image first", false, {"StartEncode", "DeliverMainFrame"}, {"DeliverThumbnailFrame"}},
      {"thumbnail first", true, {"StartEncode", "DeliverThumbnailFrame"}, {"DeliverMainFrame"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->TakeCalls();
    ASSERT_EQ(Feed(c.thumbnailFirst), PVL_OK);
    EXPECT_TRUE(manager->IsEncoding());
    EXPECT_EQ(service->TakeCalls(), c.first);
    ASSERT_EQ(Feed(!c.thumbnailFirst), PVL_OK);
    EXPECT_EQ(service->TakeCalls(), c.second);
    ASSERT_EQ(Finish(EVENT_ENCODE_DONE), PVL_OK);
    EXPECT_FALSE(manager->IsEncoding());
  }
}

TEST_F(JpegManagerTest, ALaterCaptureWaitsForTheRunningImage) {
  // Trace: the first main frame starts image 1. The second main frame opens a waiting job. The
  // first thumbnail completes image 1, and the second joins the waiting job, so exactly one job is
  // pending. Ending image 1 starts that job and delivers both of its frames together. After an
  // error the first capture counts as failed, but the second still runs.
  for (uint32_t ending : {EVENT_ENCODE_DONE, EVENT_ENCODE_ERROR}) {
    SCOPED_TRACE(ending == EVENT_ENCODE_DONE ? "after done" : "after an error");
    ASSERT_EQ(Main(), PVL_OK);
    ASSERT_EQ(Main(), PVL_OK);   // the second capture's main image
    ASSERT_EQ(Thumb(), PVL_OK);  // the first capture's thumbnail
    ASSERT_EQ(Thumb(), PVL_OK);  // joins the second capture
    EXPECT_EQ(manager->PendingJobs(), 1u);
    service->TakeCalls();
    client.failed = 0;
    ASSERT_EQ(Finish(ending), PVL_OK);
    EXPECT_EQ(client.failed, ending == EVENT_ENCODE_ERROR ? 1u : 0u) << "an image that failed is a failed capture";
    EXPECT_EQ(service->TakeCalls(), (Calls{"StartEncode", "DeliverMainFrame", "DeliverThumbnailFrame"}));
    EXPECT_TRUE(manager->IsEncoding());
    ASSERT_EQ(Finish(EVENT_ENCODE_DONE), PVL_OK);
    EXPECT_FALSE(manager->IsEncoding());
    EXPECT_EQ(FreeFrames(), 8u);
  }
}

TEST_F(JpegManagerTest, EventsAnswerByState) {
  // Before any image runs, done and error are refused as not ready. An event code the manager does
  // not know is unsupported in either state.
  EXPECT_EQ(manager->OnEvent(service, 0x05814803), PVL_E_UNSUPPORTED);
  EXPECT_EQ(manager->OnEvent(service, EVENT_ENCODE_DONE), PVL_E_NOTREADY);
  EXPECT_EQ(manager->OnEvent(service, EVENT_ENCODE_ERROR), PVL_E_NOTREADY);
  ASSERT_EQ(Main(), PVL_OK);
  EXPECT_EQ(manager->OnEvent(service, 0x12345678), PVL_E_UNSUPPORTED);
  EXPECT_TRUE(manager->IsEncoding()) << "an unknown event changes nothing";
  ASSERT_EQ(Finish(EVENT_ENCODE_DONE), PVL_OK);
}

// No event ever ends an image that did not start or could not be fed: the job's
// frames go back at once and the next capture starts afresh.
TEST_F(JpegManagerTest, AFailedStartOrDeliveryGivesTheFramesBack) {
  // A refused start gives its code back from OnMainFrame with no abort. A refused delivery aborts
  // the image that had just started and returns the delivery's code.
  struct Case {
    const char* name;
    PvlResult start, deliver;
    Calls calls;
  } cases[] = {
      {"StartEncode refused", PVL_E_NOTREADY, PVL_OK, {"StartEncode"}},
      {"delivery refused", PVL_OK, PVL_E_BADARG, {"StartEncode", "DeliverMainFrame", "Abort"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->startResult = c.start;
    service->deliverResult = c.deliver;
    service->TakeCalls();
    client.failed = 0;
    EXPECT_EQ(Main(), c.start != PVL_OK ? c.start : c.deliver);
    // Only the delivery case calls Abort. Joining lets its abort event reach the manager before
    // the state checks.
    service->JoinEvents();
    EXPECT_EQ(service->TakeCalls(), c.calls);
    // Either way the capture is counted failed once, and the frame goes back to the pool without
    // waiting for any end event.
    EXPECT_EQ(client.failed, 1u) << "the capture is reported failed";
    EXPECT_FALSE(manager->IsEncoding());
    EXPECT_EQ(FreeFrames(), 8u);
    // Both answers are reset so the next capture, and the next loop pass, start with a cooperative
    // encoder.
    service->startResult = PVL_OK;
    service->deliverResult = PVL_OK;
    ASSERT_EQ(Main(), PVL_OK) << "the next capture starts";
    ASSERT_EQ(Finish(EVENT_ENCODE_DONE), PVL_OK);
  }
}

TEST_F(JpegManagerTest, StopEndsTheRunningImageInEveryState) {
  using A = ScriptedJpegService::AbortAnswer;
  struct Case {
    const char* name;
    // With 3, the loop feeds main, thumbnail, main, because i == 1 is a thumbnail. The first
    // capture is complete and running, and the second waits for its thumbnail.
    int frames;  // 0: idle; 1: encoding; 3: encoding with a capture waiting
    A answer;
    bool aborts;
  } cases[] = {
      {"idle", 0, A::kAbortOnly, false},
      {"encoding", 1, A::kAbortOnly, true},
      {"encoding, done overtakes the abort", 1, A::kDoneFirst, true},
      {"encoding, error overtakes the abort", 1, A::kErrorFirst, true},
      {"a capture waiting", 3, A::kDoneFirst, true},
      {"slow abort", 1, A::kLate, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass starts idle because the previous pass ended with a finished image.
    for (int i = 0; i < c.frames; ++i) ASSERT_EQ(i == 1 ? Thumb() : Main(), PVL_OK);
    service->abortAnswer = c.answer;
    service->TakeCalls();
    ASSERT_EQ(manager->Stop(), PVL_OK);
    // Joining ensures every scripted event, including a done or error that overtakes the abort,
    // has been handled before the checks.
    service->JoinEvents();
    Calls calls = service->TakeCalls();
    // Abort must be the final call. Even when done arrives first, Stop must not start the waiting
    // capture after ending the running one.
    EXPECT_EQ(!calls.empty() && calls.back() == "Abort", c.aborts);
    EXPECT_FALSE(manager->IsEncoding());
    EXPECT_EQ(manager->PendingJobs(), 0u);
    // The script still holds the aborted image's frames. Dropping them lets the count return to
    // eight.
    service->DropKept();
    EXPECT_EQ(FreeFrames(), 8u);
    // The next capture runs normally.
    ASSERT_EQ(Main(), PVL_OK);
    ASSERT_EQ(Finish(EVENT_ENCODE_DONE), PVL_OK);
  }
}

// The end of a capture gives up the images still waiting for a frame that
// will not come: each one with its main image is a failed capture; an image
// with all its frames goes on.
TEST_F(JpegManagerTest, TheEndOfACaptureFailsTheImagesStillWaitingForAFrame) {
  struct Case {
    const char* name;
    bool thumbnailWanted;
    const char* frames;  // m main, t thumbnail, in order
    uint32_t failed;
    bool aborts, encodingAfter;
  } cases[] = {
      {"the thumbnail never came", true, "m", 1, true, false},
      {"the main image never came", true, "t", 0, true, false},
      {"both came", true, "mt", 0, false, true},
      {"no thumbnail wanted", false, "m", 0, false, true},
      {"the second capture's thumbnail never came", true, "mmt", 1, false, true},
      {"neither capture's thumbnail came", true, "mm", 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Frames are fed in the order the case string lists them: 't' as a thumbnail and anything else
    // as a main frame.
    for (const char* f = c.frames; *f; ++f) ASSERT_EQ(*f == 't' ? Thumb() : Main(), PVL_OK);
    service->TakeCalls();
    client.failed = 0;
    // Traces: for "mmt", the running image is complete and only the second capture lacks its
    // thumbnail, so one failure, no Abort, and encoding continues. For "mm", the running image
    // lacks its thumbnail too, so it is aborted and both fail. For "t", the running image has no
    // main frame, so it is aborted without being counted as a failed capture.
    manager->EndCapture(c.thumbnailWanted);
    service->JoinEvents();
    Calls calls = service->TakeCalls();
    EXPECT_EQ(client.failed, c.failed);
    // When an abort happens it must come before any other call after EndCapture.
    EXPECT_EQ(!calls.empty() && calls.front() == "Abort", c.aborts);
    EXPECT_EQ(manager->IsEncoding(), c.encodingAfter);
    EXPECT_EQ(manager->PendingJobs(), 0u);
    // An image still running with all its frames is finished normally here, so the next pass
    // starts idle.
    if (c.encodingAfter) {
      ASSERT_EQ(Finish(EVENT_ENCODE_DONE), PVL_OK);
    }
    service->DropKept();
    EXPECT_EQ(FreeFrames(), 8u);
  }
}

// An Abort the service refuses will get no abort event: Stop reports the
// refusal at once instead of waiting, and the image ends with its own event.
TEST_F(JpegManagerTest, AStopWhoseAbortIsRefusedDoesNotWait) {
  ASSERT_EQ(Main(), PVL_OK);
  service->abortAnswer = ScriptedJpegService::AbortAnswer::kRefused;
  // The failure code comes straight back. The image remains in progress until its own done event,
  // delivered by Finish below.
  EXPECT_EQ(manager->Stop(), PVL_E_FAIL);
  ASSERT_EQ(Finish(EVENT_ENCODE_DONE), PVL_OK);
  EXPECT_FALSE(manager->IsEncoding());
}

TEST_F(JpegManagerTest, DestroyingTheManagerWaitsForTheAbort) {
  ASSERT_EQ(Main(), PVL_OK);
  // The abort event arrives 100 ms late, so destroying the manager has to wait for it. The
  // captured log lines show that wait happening before the destructor message.
  service->abortAnswer = ScriptedJpegService::AbortAnswer::kLate;
  // The manager's release would otherwise delete the script during Reset, leaving nothing to join
  // or inspect.
  service->AddRef();  // keep the script alive to read it afterwards
  ScriptedJpegService* s = service;
  CaptureBegin();
  manager.Reset();
  auto lines = CaptureEnd();
  EXPECT_TRUE(Contains(lines, "CJpegManager::JpegManagerStateEncode::Stop - Wait for EncodeAbort."));
  EXPECT_TRUE(Contains(lines, "CJpegManager::JpegManagerStateEncode::Stop - Got Encode Abort."));
  EXPECT_TRUE(Contains(lines, "CJpegManager Destructor!"));
  s->JoinEvents();
  s->Release();
  // Clearing service stops Drop from touching a script that has already been released.
  service = nullptr;
}

// GetDeliveryBuffer passes through to the client's pool, rejecting a null out.
// OutputProducedHandler passes the image to QueueFrame, which takes its own reference, so the test
// releases the one it was given.
TEST_F(JpegManagerTest, TheEncoderGetsClientBuffersAndHandsImagesToThePort) {
  IPvlMediaBuffer* out = nullptr;
  EXPECT_EQ(manager->GetDeliveryBuffer(service, 1, nullptr), PVL_E_NULLPTR);
  ASSERT_EQ(manager->GetDeliveryBuffer(service, 1, &out), PVL_OK);
  ASSERT_EQ(manager->OutputProducedHandler(service, out), PVL_OK);
  ASSERT_EQ(client.queued.size(), 1u);
  EXPECT_EQ(client.queued[0], out);
  out->Release();
  IJpegServiceListener* listener = nullptr;
  // The listener interface must be the manager object itself, returned with a reference the test
  // releases.
  ASSERT_EQ(manager->QueryInterface(ZUEUID_IFACE_JPEGSERVICE_LISTENER, reinterpret_cast<void**>(&listener)), PVL_OK);
  EXPECT_EQ(listener, static_cast<IJpegServiceListener*>(manager.Get()));
  listener->Release();
}

// ---- A JPEG still through the port manager and the host's encoder ----

// The settings a capture's EXIF tags come from.
class StillSettings final : public CExifData::Sources {
 public:
  // Length includes the terminating null, and the text is copied only when a buffer is supplied. A
  // caller can therefore first ask for the size with a null buffer.
  PvlResult Text(const char* text, SensorIdentityText* r) {
    r->Length = uint32_t(std::strlen(text) + 1);
    if (r->Buffer) std::memcpy(reinterpret_cast<char*>(uintptr_t(r->Buffer)), text, r->Length);
    return PVL_OK;
  }
  PvlResult GetSensorMake(SensorIdentityText* r) override { return Text("Vantor", r); }
  PvlResult GetSensorModel(SensorIdentityText* r) override { return Text("S5K3E2FX", r); }
  PvlResult GetExposureMeteringMode(uint32_t* o) override { return *o = 1, PVL_OK; }
  PvlResult GetContrast(CameraRange* o) override { return *o = {0, 10, 1, 5, 7}, PVL_OK; }
  PvlResult GetImageEffectMode(uint32_t* o) override { return *o = 0, PVL_OK; }
  PvlResult GetSharpness(CameraRange* o) override { return *o = {0, 10, 1, 5, 5}, PVL_OK; }
  PvlResult GetSaturation(CameraRange* o) override { return *o = {0, 10, 1, 5, 3}, PVL_OK; }
  PvlResult GetWhiteBalanceMode(uint32_t* o) override { return *o = 1, PVL_OK; }  // manual: its 2800 K is the light
  PvlResult GetBestShotMode(uint32_t* o) override { return *o = 5, PVL_OK; }
  uint8_t IsYuvSensor() override { return 0; }
  // Exposure is line length × lines / pixel clock: 2800 × 900 / 96000000 = 0.02625 s, the value
  // the expected ExposureTime is compared against.
  PvlResult GetPixelClock(uint32_t* o) override { return *o = 96000000, PVL_OK; }
  PvlResult GetLineLength(uint32_t* o) override { return *o = 2800, PVL_OK; }
  PvlResult GetExposureLineCount(uint32_t* o) override { return *o = 900, PVL_OK; }
  // In Q10, 2867 / 1024 = 2.7998046875, which is the expected FNumber.
  PvlResult GetFNumber(CFixedPoint* o) override {
    o->SetQ(10);
    o->SetRawValue(2867);
    return PVL_OK;
  }
  // In Q10, 3072 / 1024 = 3.0 as an APEX aperture value. 2^(3.0 / 2) ≈ 2.8284 matches the expected
  // MaxApertureValue.
  PvlResult GetMaxApertureValue(CFixedPoint* o) override {
    o->SetQ(10);
    o->SetRawValue(3072);
    return PVL_OK;
  }
  PvlResult GetSensorFormat(SensorOutputFormat* o) override { return *o = {{1, 1, 0}}, PVL_OK; }
  PvlResult GetSnapshotFlashMode(uint32_t* o) override { return *o = 2, PVL_OK; }
  PvlResult GetFlashNeeded(uint8_t* o) override { return *o = 1, PVL_OK; }
  PvlResult GetCurrentFlashDeviceId(uint32_t* o) override { return *o = 1, PVL_OK; }
  PvlResult GetRedEyeReductionMode(uint32_t* o) override { return *o = 0, PVL_OK; }
  PvlResult GetWhiteBalanceValue(uint32_t* o) override { return *o = 2800, PVL_OK; }
  PvlResult IsFixedFocus(uint8_t* o) override { return *o = 0, PVL_OK; }
  PvlResult IsOnSensorAutoFocus(uint8_t* o) override { return *o = 0, PVL_OK; }
  PvlResult GetFocusMode(uint32_t* o) override { return *o = 1, PVL_OK; }
};

class JpegStillTest : public EngineTest {
 protected:
  // The manager and client buffers are released first. Then each fake output is detached from both
  // of its buffer-manager slots, after which no reference to it may remain.
  void Drop() override {
    manager.Reset();
    client.Reset();
    for (enginetest::FakeVideoOutput* o : {&raw, &mainOut, &thumbOut}) {
      for (uint32_t m = 0; m < 2; ++m) o->SetBufferManager(m, nullptr);
      EXPECT_EQ(o->refs, 0);
    }
  }
  // Takes the next frame of a port, giving up (stopping the port) after a
  // generous time so that a lost image fails the test instead of hanging it.
  PvlResult NextFrame(ICameraPort* port, IPvlMediaBuffer** frame) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(m);
      if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) port->Stop();
    });
    PvlResult r = port->GetNextFrame(frame);
    {
      std::lock_guard<std::mutex> lock(m);
      done = true;
    }
    cv.notify_all();
    watchdog.join();
    return r;
  }

  // Output 0 is raw Bayer, 1 is the 640×480 main image, and 2 is the 320×240 thumbnail. The
  // snapshot frames below are queued under these same numbers, 1 and 2.
  enginetest::FakeVideoOutput raw{0, enginetest::BayerFormat(1296, 972)};
  enginetest::FakeVideoOutput mainOut{1, enginetest::Nv21Format(640, 480, enginetest::kFrameIntervalUs)};
  enginetest::FakeVideoOutput thumbOut{2, enginetest::Nv21Format(320, 240, enginetest::kFrameIntervalUs)};
  enginetest::FakeVfeService vfe{{&raw, &mainOut, &thumbOut}};
  enginetest::FakeSensorService sensor;
  enginetest::FakeStateMachine machine;
  CPvlPtr<CCameraPortManager> manager;
  CPvlPtr<ICameraBufferManager> client;
};

TEST_F(JpegStillTest, AMainImageAndThumbnailBecomeAJpegWithExif) {
  ASSERT_EQ(CCameraPortManager::Create(env, &machine, &vfe, &sensor, &manager), PVL_OK);
  manager->SetPortMode(1);
  CCameraMainImagePort* main = manager->MainImagePort();
  CameraPortFormat jpeg = enginetest::Nv21Format(640, 480, enginetest::kFrameIntervalUs);
  // The main port takes the main output's format with the FourCC switched to IJPG, so the port
  // delivers encoded JPEG images.
  jpeg.FourCC = CAMERA_FOURCC_IJPG;
  ASSERT_EQ(main->SetFormat(&jpeg), PVL_OK);

  // The client's buffers for the finished JPEG, sized as the port asks.
  BufferRequest request{};
  uint32_t count = 0;
  // The port's own requirements set the size. The count and alignment are then overridden for this
  // test's two buffers.
  ASSERT_EQ(main->GetBufferRequirements(&request, 1, &count), PVL_OK);
  request.count = 2;
  request.alignment = 8;
  ASSERT_EQ(PVL_OK, CMCameraBufferManager::CreateInstance(env, ZUEUID_CLASS_BUFFER_MANAGER, nullptr, client.Out()));
  ASSERT_EQ(client->InitRequirements(&request, 0, 0), PVL_OK);
  ASSERT_EQ(client->Allocate(), PVL_OK);
  ASSERT_EQ(main->SetBufferManager(client), PVL_OK);
  ASSERT_EQ(main->Start(), PVL_OK);

  // The capture's EXIF tags, as the engine writes them.
  CPvlPtr<IPropertyStore> store;
  ASSERT_EQ(manager->GetJpegProperties(&store), PVL_OK);
  StillSettings settings;
  CExifData exif(env, &settings);
  // The tags are written into the port manager's JPEG property store. The test's reference to the
  // store is dropped once they are in.
  ASSERT_EQ(exif.GetSensorExifTags(store), PVL_OK);
  ASSERT_EQ(exif.CollectCaptureExif(store), PVL_OK);
  store.Reset();

  // A date/time stamp whose mailbox claims a far larger image and sits past the
  // frame's corner: it is drawn clipped to the frame.
  std::vector<uint8_t> stamp(64 * 16 * 3, 255);
  CameraTimeStampInfo info{stamp.data(), 64, 16, 4000, 3000, 600, 470, 0};
  ASSERT_EQ(VantorUpdateTimeStamp(&info), 1);

  ASSERT_EQ(manager->SetSnapshotCount(1), PVL_OK);
  ASSERT_EQ(manager->StartSnapshot(), PVL_OK);
  // Frame 0 of each output is drawn with the bar pattern that the pixel checks below rely on.
  IPvlMediaBuffer* frame = mainOut.Produce(0, enginetest::DrawBars);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(manager->QueueSnapshotFrame(1, frame), PVL_OK);
  frame->Release();
  IPvlMediaBuffer* small = thumbOut.Produce(0, enginetest::DrawBars);
  ASSERT_NE(small, nullptr);
  ASSERT_EQ(manager->QueueSnapshotFrame(2, small), PVL_OK);
  small->Release();
  // The VFE's end of the capture: the still reaches the reader from then on.
  ASSERT_EQ(manager->StopSnapshot(), PVL_OK);

  IPvlMediaBuffer* out = nullptr;
  // Read through the watchdog, so a still that never arrives fails the test instead of hanging it.
  ASSERT_EQ(NextFrame(main, &out), PVL_OK);
  uint64_t va = 0;
  uint32_t size = 0, offset = 0;
  out->GetVirtualAddress(&va);
  out->GetActualSize(&size);
  out->GetOffset(&offset);
  // The JPEG starts at the buffer's virtual address plus its offset and runs for its actual size.
  // It is copied out before the buffer is released.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(uintptr_t(va)) + offset;
  std::vector<uint8_t> file(bytes, bytes + size);
  out->Release();
  ASSERT_GT(file.size(), 4u);
  // FF D8 is the JPEG start-of-image marker.
  EXPECT_EQ(file[0], 0xFF);
  EXPECT_EQ(file[1], 0xD8);
  // Setting CAMERA_KEEP_STILL writes the still to that path for inspection.
  if (const char* keep = std::getenv("CAMERA_KEEP_STILL")) hostsvc::test::WriteFile(keep, file);

  auto decoded = hostsvc::test::DecodeWithDjpeg(file, false);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, 640u);
  EXPECT_EQ(decoded.height, 480u);
  // Decoded pixels are packed RGB, three bytes each, in rows 640 pixels wide.
  auto pixel = [&](uint32_t x, uint32_t y) { return &decoded.pixels[(size_t(y) * 640 + x) * 3]; };
  EXPECT_GT(pixel(40, 100)[0], 200) << "the white bar";
  EXPECT_LT(pixel(600, 100)[0], 40) << "the black bar";
  // The green channel is checked because the stamp is white and the bar black. A bright pixel near
  // the bottom-right corner, with a dark one further left, shows the stamp was drawn clipped
  // instead of skipped.
  EXPECT_GT(pixel(620, 475)[1], 200) << "the stamp, clipped into the black bar's corner";
  EXPECT_LT(pixel(590, 475)[1], 40) << "left of the stamp";

  std::string warnings;
  auto tags = hostsvc::test::ReadExif(file, &warnings);
  // The sensing-method word goes under its own tag 0x5039, which EXIF does not name.
  EXPECT_EQ(hostsvc::test::ValidateExif(file), "1 Warning (minor)\n[minor] Unknown ExifIFD tag 0x5039") << warnings;
  const std::map<std::string, std::string> expected = {
      {"IFD0:Make", "Vantor"},
      {"IFD0:Model", "S5K3E2FX"},
      {"ExifIFD:MeteringMode", "2"},
      {"ExifIFD:ExposureMode", "0"},
      {"ExifIFD:WhiteBalance", "1"},
      {"ExifIFD:SceneCaptureType", "3"},
      {"ExifIFD:Contrast", "2"},
      {"ExifIFD:Saturation", "1"},
      {"ExifIFD:Sharpness", "0"},
      {"ExifIFD:ExposureTime", "0.02624511719"},  // 0.02625 s to 0.1 %
      {"ExifIFD:FNumber", "2.799804688"},
      {"ExifIFD:MaxApertureValue", "2.82842712474619"},
      {"ExifIFD:Flash", "25"},
      {"ExifIFD:LightSource", "3"},
      {"ExifIFD:SubjectDistanceRange", "1"},
  };
  // A tag that is missing reads as an empty string, so it fails with the tag's name.
  for (const auto& [tag, value] : expected) EXPECT_EQ(tags[tag], value) << tag;

  std::vector<uint8_t> thumbnail = hostsvc::test::ExtractThumbnail(file);
  auto small_ = hostsvc::test::DecodeWithDjpeg(thumbnail, true);
  ASSERT_TRUE(small_.ok) << small_.error;
  EXPECT_EQ(small_.width, 320u);
  EXPECT_EQ(small_.height, 240u);

  // A second StopSnapshot is accepted. Zero stops means the state machine was never asked to stop
  // during the capture.
  EXPECT_EQ(manager->StopSnapshot(), PVL_OK);
  EXPECT_EQ(main->Stop(), PVL_OK);
  EXPECT_EQ(client->Free(), PVL_OK);
  EXPECT_EQ(machine.stops, 0);
}

}  // namespace
