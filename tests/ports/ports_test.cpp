// The ports: the frame queue and its blocking reader, the supported formats,
// the proxy and its property face, the video port's mode 1 and the still
// ports' JPEG set-up (thumbnail format, crop, buffer size, NV21 on the outputs).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ccamerastillport.h"
#include "ccameravideoport.h"
#include "cmcamerabuffermanager.h"
#include "enginefakes.h"
#include "enginetest.h"

using namespace enginetest;

namespace {

// Registered as the JPEG service's creator in one case: creation fails and leaves *out null, so
// the still port finds no service.
PvlResult NoJpegService(IEnv*, ZUEUID, void*, void** out) {
  if (out) *out = nullptr;
  return PVL_E_FAIL;  // the class exists nowhere: no service
}

// Each test gets a pool of four 4096-byte buffers, a fake 640x480 NV21 output with id 1 and a fake
// sensor; held collects buffers the test still owes a release.
class PortTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The pool must be created, given its requirements and allocated, in that order, before any
    // Frame call.
    ASSERT_EQ(PVL_OK, CMCameraBufferManager::CreateInstance(env, ZUEUID_CLASS_BUFFER_MANAGER, nullptr, pool.Out()));
    BufferRequest r{};
    r.count = 4;
    r.size = 4096;
    ASSERT_EQ(pool->InitRequirements(&r, 0, 0), PVL_OK);
    ASSERT_EQ(pool->Allocate(), PVL_OK);
  }
  // Held buffers are released and the port dropped before the pool is counted, so every buffer is
  // expected back; the zero reference counts then show the port let go of its output and sensor.
  void Drop() override {
    for (IPvlMediaBuffer* b : held) b->Release();
    held.clear();
    port.Reset();
    if (pool) {
      uint32_t total = 0, free = 0;
      pool->GetCounts(&total, &free);
      EXPECT_EQ(free, total) << "every buffer back in its pool";
      pool->Free();
    }
    pool.Reset();
    EXPECT_EQ(output.refs, 0);
    EXPECT_EQ(sensor.refs, 0);
  }
  // SetMode(1) opens the port and Start starts it; tests pass false to get a port that is closed,
  // stopped or both.
  void MakeVideoPort(bool open = true, bool start = true) {
    ASSERT_EQ(PVL_OK, CCameraVideoPort::Create(env, &port));
    ASSERT_EQ(PVL_OK, port->Attach(&output, &sensor));
    if (open) port->SetMode(1);
    if (start) {
      ASSERT_EQ(PVL_OK, port->Start());
    }
  }
  IPvlMediaBuffer* Frame() {
    IPvlMediaBuffer* b = nullptr;
    EXPECT_EQ(pool->GetBuffer(1, &b), PVL_OK);
    return b;
  }
  // Queues a frame and drops the producer's reference, as the port manager does.
  IPvlMediaBuffer* QueueOne() {
    // The returned pointer is only compared with what the reader gets; the port's queue keeps the
    // buffer out of the pool meanwhile.
    IPvlMediaBuffer* b = Frame();
    EXPECT_EQ(port->QueueFrame(b), PVL_OK);
    b->Release();
    return b;
  }
  uint32_t FreeInPool() {
    uint32_t total = 0, free = 0;
    pool->GetCounts(&total, &free);
    return free;
  }

  FakeVideoOutput output{1, Nv21Format(640, 480, kFrameIntervalUs)};
  FakeSensorService sensor;
  CPvlPtr<ICameraBufferManager> pool;
  CPvlPtr<ICameraPort> port;
  std::vector<IPvlMediaBuffer*> held;
};

TEST_F(PortTest, AReaderIsRefusedUnlessTheStartedPortIsOpen) {
  struct Case {
    const char* name;
    bool open, start;
  } cases[] = {
      {"closed and stopped", false, false}, {"open, not started", true, false}, {"started but closed", false, true}};
  for (const Case& c : cases) {
    // A fresh port for each case, so one case's state does not carry into the next.
    port.Reset();
    MakeVideoPort(c.open, c.start);
    IPvlMediaBuffer* b = nullptr;
    // Each case lacks the open, the start or both; the reader is refused at once, with b left
    // null.
    EXPECT_EQ(port->GetNextFrame(&b), PVL_E_NOTREADY) << c.name;
    EXPECT_EQ(b, nullptr) << c.name;
    port->Stop();
  }
}

TEST_F(PortTest, FramesComeOutInOrderAndUncopied) {
  MakeVideoPort();
  std::vector<IPvlMediaBuffer*> queued = {QueueOne(), QueueOne(), QueueOne()};
  for (IPvlMediaBuffer* expected : queued) {
    IPvlMediaBuffer* b = nullptr;
    ASSERT_EQ(port->GetNextFrame(&b), PVL_OK);
    EXPECT_EQ(b, expected) << "the output's own buffer, not a copy";
    held.push_back(b);
  }
  // 4 - 3 = 1: the buffers the client holds are still out of the pool.
  EXPECT_EQ(FreeInPool(), 1u);
  for (IPvlMediaBuffer* b : held) b->Release();
  held.clear();
  EXPECT_EQ(FreeInPool(), 4u) << "the client's release sends the buffer home";
  port->Stop();
}

TEST_F(PortTest, AWaitingReaderWakesForAFrameAStopOrAClose) {
  enum Wake { kFrame, kStop, kClose };
  struct Case {
    const char* name;
    Wake wake;
    PvlResult result;
  } cases[] = {{"a frame arrives", kFrame, PVL_OK},
               {"the port stops", kStop, PVL_E_STOPPED},
               {"the port closes", kClose, PVL_E_STOPPED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reader that a loaded machine starts only after the stop or close is
    // answered for the state it finds (13), not woken: such a round says nothing
    // and is run again, the reader given longer to be waiting.
    PvlResult result = -1;
    // Up to ten rounds; the sleep doubles from 300 ms to 4800 ms at round 4 and stays there.
    for (int round = 0; round < 10; ++round) {
      port.Reset();
      MakeVideoPort();
      std::atomic<bool> returned{false};
      result = -1;
      IPvlMediaBuffer* got = nullptr;
      std::thread reader([&] {
        result = port->GetNextFrame(&got);
        returned = true;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(300 << std::min(round, 4)));
      // The reader must still be blocked when the wake comes, or the round would not test a wake.
      EXPECT_FALSE(returned);
      IPvlMediaBuffer* sent = nullptr;
      if (c.wake == kFrame) sent = QueueOne();
      if (c.wake == kStop) port->Stop();
      if (c.wake == kClose) port->SetMode(0);
      reader.join();
      if (got) got->Release();
      port->Stop();
      // A NOTREADY after a stop or close means the reader started after it, so the round is run
      // again; a frame round is never repeated.
      if (c.wake != kFrame && result == PVL_E_NOTREADY) continue;
      // For a frame the reader gets the queued buffer; for a stop or close both are null.
      EXPECT_EQ(got, sent);
      break;
    }
    EXPECT_EQ(result, c.result);
  }
}

// A capture that ended without its frame reaches the reader once, after the
// frames queued before it; a stop or close forgets it.
TEST_F(PortTest, AFailedCaptureIsReportedOnceAfterTheFramesBeforeIt) {
  MakeVideoPort();
  CCameraPort* p = static_cast<CCameraPort*>(port.Get());
  IPvlMediaBuffer* first = QueueOne();
  // The failure is queued behind the first frame, so the reader gets the frame first.
  ASSERT_EQ(p->QueueFailedCapture(), PVL_OK);
  IPvlMediaBuffer* b = nullptr;
  ASSERT_EQ(port->GetNextFrame(&b), PVL_OK);
  EXPECT_EQ(b, first);
  b->Release();
  b = nullptr;
  EXPECT_EQ(port->GetNextFrame(&b), PVL_E_CAPTURE_FAILED);
  EXPECT_EQ(b, nullptr);
  IPvlMediaBuffer* next = QueueOne();
  // After the one report the queue carries frames again.
  ASSERT_EQ(port->GetNextFrame(&b), PVL_OK) << "reported once";
  EXPECT_EQ(b, next);
  b->Release();
  // Each pass queues a failure and then restarts or reopens; the next read must give the frame
  // queued afterwards, not the failure.
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "stop");
    ASSERT_EQ(p->QueueFailedCapture(), PVL_OK);
    if (close) {
      port->SetMode(0);
      port->SetMode(1);
    } else {
      port->Stop();
      ASSERT_EQ(port->Start(), PVL_OK);
    }
    IPvlMediaBuffer* after = QueueOne();
    ASSERT_EQ(port->GetNextFrame(&b), PVL_OK);
    EXPECT_EQ(b, after);
    b->Release();
  }
  port->Stop();
}

// Frames the VFE lost before the stream gave one: every third reaches the reader
// as a failed capture; once a frame came, or on a stopped port, they do not.
TEST_F(PortTest, LostFramesBeforeTheFirstAreReportedAsFailedCaptures) {
  MakeVideoPort();
  CCameraPort* p = static_cast<CCameraPort*>(port.Get());
  IPvlMediaBuffer* b = nullptr;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // A full count of lost-frame notes makes one failed capture; the second round shows the count
    // starts again after a report.
    for (uint32_t i = 0; i < CCameraPort::kLostFramesReported; ++i) p->NoteLostFrame();
    EXPECT_EQ(port->GetNextFrame(&b), PVL_E_CAPTURE_FAILED);
    EXPECT_EQ(b, nullptr);
  }
  // Two short of a report, then a frame: the frame comes and later losses are the
  // stream's gaps, which the next frames count.
  for (uint32_t i = 1; i < CCameraPort::kLostFramesReported; ++i) p->NoteLostFrame();
  IPvlMediaBuffer* first = QueueOne();
  // Twice the count after a frame has reached the queue yields no report, so both frames come
  // directly.
  for (uint32_t i = 0; i < 2 * CCameraPort::kLostFramesReported; ++i) p->NoteLostFrame();
  IPvlMediaBuffer* second = QueueOne();
  for (IPvlMediaBuffer* expected : {first, second}) {
    ASSERT_EQ(port->GetNextFrame(&b), PVL_OK);
    EXPECT_EQ(b, expected);
    b->Release();
  }
  // A new start counts afresh; a stopped port reports nothing.
  port->Stop();
  // Notes on a stopped port are not counted: after the start the frame comes without a report.
  for (uint32_t i = 0; i < CCameraPort::kLostFramesReported; ++i) p->NoteLostFrame();
  ASSERT_EQ(port->Start(), PVL_OK);
  IPvlMediaBuffer* third = QueueOne();
  ASSERT_EQ(port->GetNextFrame(&b), PVL_OK);
  EXPECT_EQ(b, third);
  b->Release();
  port->Stop();
  ASSERT_EQ(port->Start(), PVL_OK);
  // After a new start with no frame yet, a full count reports again.
  for (uint32_t i = 0; i < CCameraPort::kLostFramesReported; ++i) p->NoteLostFrame();
  EXPECT_EQ(port->GetNextFrame(&b), PVL_E_CAPTURE_FAILED);
  port->Stop();
}

// The sensor was lost: the reader takes the frames queued before, hears of it
// once, and while it stays gone is answered at once (nothing to wait for); frames
// still on their way go back to their pool. Once it is back frames are queued
// again. A stopped port ignores it, and the next start streams again.
TEST_F(PortTest, ALostDeviceIsReportedOnceAfterTheFramesBeforeItUntilItIsBack) {
  MakeVideoPort();
  CCameraPort* p = static_cast<CCameraPort*>(port.Get());
  IPvlMediaBuffer* first = QueueOne();
  // The free count taken with the first frame still queued; the late frame's buffer is back in the
  // pool when the count is the same.
  const uint32_t free = FreeInPool();
  p->NoteDeviceLost();
  // A second loss note before the report changes nothing; the report is made once.
  p->NoteDeviceLost();
  IPvlMediaBuffer* late = QueueOne();
  EXPECT_NE(late, nullptr);
  EXPECT_EQ(FreeInPool(), free) << "a frame after the loss was kept";
  IPvlMediaBuffer* b = nullptr;
  ASSERT_EQ(port->GetNextFrame(&b), PVL_OK);
  EXPECT_EQ(b, first);
  b->Release();
  // The report comes after the frame queued before the loss, with no buffer.
  EXPECT_EQ(port->GetNextFrame(&b), PVL_E_DEVICE_LOST);
  EXPECT_EQ(b, nullptr);
  // Reported once; the reader asking again while the device stays gone does not wait.
  p->NoteLostFrame();
  // More losses and a lost frame while the device is gone: the reader gets PVL_E_TIMEOUT at once,
  // neither a second PVL_E_DEVICE_LOST nor a wait.
  for (int i = 0; i < 3; ++i) p->NoteDeviceLost();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(port->GetNextFrame(&b), PVL_E_TIMEOUT) << "reported again, or a wait for frames that cannot come";
    EXPECT_EQ(b, nullptr);
  }
  // Back: the stream goes on.
  p->NoteDeviceBack();
  IPvlMediaBuffer* after = QueueOne();
  ASSERT_EQ(port->GetNextFrame(&b), PVL_OK) << "no frame with the device back";
  EXPECT_EQ(b, after);
  b->Release();
  port->Stop();
  // A loss noted on a stopped port is ignored, and the next start streams.
  p->NoteDeviceLost();
  ASSERT_EQ(port->Start(), PVL_OK);
  IPvlMediaBuffer* again = QueueOne();
  ASSERT_EQ(port->GetNextFrame(&b), PVL_OK) << "a new start forgets the loss";
  EXPECT_EQ(b, again);
  b->Release();
  port->Stop();
}

TEST_F(PortTest, FramesQueuedOnAStoppedPortGoHomeOnTheNextStopOrClose) {
  for (bool close : {false, true}) {
    port.Reset();
    // Open but never started, so the frames stay in the queue and nothing reads them.
    MakeVideoPort(true, false);
    QueueOne();
    QueueOne();
    EXPECT_EQ(static_cast<CCameraPort*>(port.Get())->QueuedFrames(), 2u);
    // Two of the four buffers are out, held by the queue.
    EXPECT_EQ(FreeInPool(), 2u);
    CaptureBegin();
    if (close)
      port->SetMode(0);
    else
      port->Stop();
    EXPECT_TRUE(Contains(CaptureEnd(), "Clearing Camera Port Buffer Queue."));
    // The stop or close logs the clearing and puts both buffers back.
    EXPECT_EQ(FreeInPool(), 4u) << (close ? "close" : "stop");
  }
}

// A reader that starts (again) takes no frame queued before its start: those
// were made while its stream was stopped or paused; they go home at the start.
TEST_F(PortTest, AStartLetsGoOfTheFramesQueuedBeforeIt) {
  for (bool startedBefore : {false, true}) {
    SCOPED_TRACE(startedBefore ? "queued while started (a paused client)" : "queued while stopped");
    port.Reset();
    // The two queued frames go back at the start whether the port was stopped or already started
    // before.
    MakeVideoPort(true, startedBefore);
    QueueOne();
    QueueOne();
    ASSERT_EQ(FreeInPool(), 2u);
    ASSERT_EQ(PVL_OK, port->Start());
    EXPECT_EQ(static_cast<CCameraPort*>(port.Get())->QueuedFrames(), 0u);
    EXPECT_EQ(FreeInPool(), 4u);
    IPvlMediaBuffer* after = QueueOne();
    IPvlMediaBuffer* b = nullptr;
    ASSERT_EQ(port->GetNextFrame(&b), PVL_OK);
    EXPECT_EQ(b, after) << "a frame queued after the start comes out";
    b->Release();
    port->Stop();
  }
}

// Frames held during a capture reach the reader, in order, only once the hold
// ends; a stop or close during the hold sends them home.
TEST_F(PortTest, HeldFramesComeOutWhenTheHoldEndsOrGoHomeOnAStop) {
  enum class End { Release, Stop, Close };
  for (End end : {End::Release, End::Stop, End::Close}) {
    port.Reset();
    MakeVideoPort();
    CCameraPort* raw = static_cast<CCameraPort*>(port.Get());
    // During the hold the queue stays empty although two frames were queued.
    raw->HoldFrames(true);
    std::vector<IPvlMediaBuffer*> queued = {QueueOne(), QueueOne()};
    EXPECT_EQ(raw->QueuedFrames(), 0u) << "nothing for the reader during the hold";
    if (end == End::Release) {
      raw->HoldFrames(false);
      for (IPvlMediaBuffer* expected : queued) {
        IPvlMediaBuffer* b = nullptr;
        ASSERT_EQ(port->GetNextFrame(&b), PVL_OK);
        EXPECT_EQ(b, expected);
        b->Release();
      }
      QueueOne();
      // Once the hold has ended, a new frame goes straight to the queue.
      EXPECT_EQ(raw->QueuedFrames(), 1u) << "after the hold frames go straight through";
      port->Stop();
    } else if (end == End::Stop) {
      port->Stop();
    } else {
      port->SetMode(0);
    }
    // All four buffers are back whatever ended the hold.
    EXPECT_EQ(FreeInPool(), 4u);
  }
}

TEST_F(PortTest, AttachBindsOnce) {
  ASSERT_EQ(PVL_OK, CCameraVideoPort::Create(env, &port));
  // A null output or sensor is refused before the sensor is queried.
  EXPECT_EQ(port->Attach(nullptr, &sensor), PVL_E_NULLPTR);
  EXPECT_EQ(port->Attach(&output, nullptr), PVL_E_NULLPTR);
  sensor.timingResult = PVL_E_FAIL;
  // The sensor's failing result is returned as it is.
  EXPECT_EQ(port->Attach(&output, &sensor), PVL_E_FAIL) << "a failing query ends the attach";
  // A non-null marker, so the test sees GetOutput write null.
  IVideoOutput* bound = reinterpret_cast<IVideoOutput*>(1);
  ASSERT_EQ(port->GetOutput(&bound), PVL_OK);
  EXPECT_EQ(bound, nullptr) << "and nothing stays bound";
  sensor.timingResult = PVL_OK;
  EXPECT_EQ(port->Attach(&output, &sensor), PVL_OK);
  // A port already attached refuses a second attach with PVL_E_NOTREADY.
  EXPECT_EQ(port->Attach(&output, &sensor), PVL_E_NOTREADY);
}

TEST_F(PortTest, ScalableFormatsComeInEveryStandardSizeThatFits) {
  struct Case {
    const char* name;
    bool scalable, testMode;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    uint32_t interval;
  } cases[] = {
      {"scalable 640x480",
       true,
       false,
       {{80, 48},
        {96, 80},
        {128, 96},
        {160, 120},
        {176, 144},
        {320, 192},
        {272, 272},
        {320, 240},
        {352, 288},
        {480, 480},
        {640, 384},
        {576, 480},
        {640, 480}},
       66666},
      {"not scalable", false, false, {{640, 480}}, 33333},
      {"test mode", true, true, {{320, 240}}, 210526},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.Reset();
    output.scalable = c.scalable;
    // With the board in test mode only 320x240 is offered.
    BoardSetCameraTestMode(c.testMode);
    MakeVideoPort(true, false);
    uint32_t count = 0;
    // A null array with capacity 0 asks only for the count.
    ASSERT_EQ(port->GetSupportedFormats(nullptr, 0, &count), PVL_OK);
    ASSERT_EQ(count, c.sizes.size());
    std::vector<CameraPortFormat> formats(count);
    ASSERT_EQ(port->GetSupportedFormats(formats.data(), count, &count), PVL_OK);
    for (size_t i = 0; i < formats.size(); ++i) {
      EXPECT_EQ(formats[i].Width, c.sizes[i].first) << i;
      EXPECT_EQ(formats[i].Height, c.sizes[i].second) << i;
      // 12 bits per pixel: a width of 640 gives a stride of 960.
      EXPECT_EQ(formats[i].Stride, formats[i].Width * 12 / 8) << i;
      EXPECT_EQ(formats[i].FrameInterval, c.interval) << i;
      EXPECT_EQ(formats[i].ClipRight, int32_t(formats[i].Width)) << i;
      EXPECT_EQ(formats[i].FourCC, output.supported.FourCC) << i;
    }
    // A short array gets the first ones only.
    CameraPortFormat first{};
    // Capacity 1 fills just the first entry, the smallest size when the output is scalable.
    ASSERT_EQ(port->GetSupportedFormats(&first, 1, &count), PVL_OK);
    EXPECT_EQ(first.Width, c.sizes[0].first);
  }
}

TEST_F(PortTest, TheProxyForwardsAndAnswersTheCounters) {
  MakeVideoPort(true, false);
  // The proxy's two counters are expected to match the output's frameCounter and status2.
  output.frameCounter = 41;
  output.status2 = 7;
  CPvlPtr<ICameraPort> proxy;
  *proxy.Out() = nullptr;
  // GetProxy hands back a reference that the test releases at the end.
  ICameraPort* raw = port->GetProxy();
  CPvlPtr<IProperties> properties;
  ASSERT_EQ(raw->QueryInterface(ZUEUID_IFACE_PROPERTIES_ALT, properties.Out()), PVL_OK);
  PvlValueRecord v{};
  v.type = PVL_VT_UINT32;
  ASSERT_EQ(properties->GetProperty(ZUEUID_PROPERTY_PORT_FRAME_COUNT, &v), PVL_OK);
  EXPECT_EQ(v.payload.u32, 41u);
  ASSERT_EQ(properties->GetProperty(ZUEUID_PROPERTY_PORT_STATUS_2, &v), PVL_OK);
  EXPECT_EQ(v.payload.u32, 7u);
  // A null record gives PVL_E_BADARG; Reserved3 on an unsupported id gives PVL_E_UNSUPPORTED.
  EXPECT_EQ(properties->GetProperty(ZUEUID_PROPERTY_PORT_FRAME_COUNT, nullptr), PVL_E_BADARG);
  EXPECT_EQ(properties->Reserved3(ZUEUID_PROPERTY_PORT_UNSUPPORTED, 0), PVL_E_UNSUPPORTED);
  EXPECT_EQ(properties->SetProperty(0x1234, &v), PVL_E_DETACHED) << "a video port has no property store";
  uint32_t type = 0;
  EXPECT_EQ(raw->GetPortType(&type), PVL_OK);
  EXPECT_EQ(type, ZUEUID_CAMERA_PORT_VIDEO);
  void* other = nullptr;
  EXPECT_EQ(raw->QueryInterface(0x12345678, &other), PVL_E_UNSUPPORTED);
  properties.Reset();
  raw->Release();

  // A proxy never pointed at its port answers 10 to everything.
  CCameraPortProxy detached;
  // A proxy with no port behind it answers PVL_E_DETACHED to every call tried here, and AddRef
  // returns 0.
  EXPECT_EQ(detached.GetPortType(&type), PVL_E_DETACHED);
  EXPECT_EQ(detached.GetNextFrame(nullptr), PVL_E_DETACHED);
  EXPECT_EQ(detached.Start(), PVL_E_DETACHED);
  EXPECT_EQ(detached.QueryInterface(ZUEUID_IFACE_CAMERA_PORT, &other), PVL_E_DETACHED);
  EXPECT_EQ(detached.GetProperty(ZUEUID_PROPERTY_PORT_FRAME_COUNT, &v), PVL_E_DETACHED);
  EXPECT_EQ(detached.AddRef(), 0);
}

TEST_F(PortTest, TheVideoPortDrivesMode1OfItsOutput) {
  MakeVideoPort(true, false);
  auto* video = static_cast<CCameraVideoPort*>(port.Get());
  // Only the video port type is accepted.
  EXPECT_EQ(video->SetPortType(ZUEUID_CAMERA_PORT_MAIN_IMAGE), PVL_E_BADARG);
  EXPECT_EQ(video->SetPortType(ZUEUID_CAMERA_PORT_VIDEO), PVL_OK);
  EXPECT_EQ(port->GetFormat(nullptr), PVL_E_NULLPTR);
  EXPECT_EQ(port->SetFormat(nullptr), PVL_E_NULLPTR);
  EXPECT_EQ(port->SetBufferManager(nullptr), PVL_E_NULLPTR);
  uint32_t count = 0;
  // Records may be null only with capacity 0; the count may never be null.
  EXPECT_EQ(port->GetBufferRequirements(nullptr, 1, &count), PVL_E_NULLPTR);
  EXPECT_EQ(port->GetBufferRequirements(nullptr, 0, nullptr), PVL_E_NULLPTR);
  ASSERT_EQ(port->GetBufferRequirements(nullptr, 0, &count), PVL_OK);
  EXPECT_EQ(count, 1u);

  CameraPortFormat f = Nv21Format(320, 240, kFrameIntervalUs);
  ASSERT_EQ(port->SetFormat(&f), PVL_OK);
  EXPECT_EQ(output.modes[1].format.Width, 320u);
  // The video port writes mode 1 only.
  EXPECT_EQ(output.modes[0].format.Width, 640u) << "mode 0 untouched";
  BufferRequest r{};
  ASSERT_EQ(port->GetBufferRequirements(&r, 1, &count), PVL_OK);
  // 320 * 240 * 3 / 2 = 115200, and 4 is the fake's buffer count for mode 1.
  EXPECT_EQ(r.size, 115200u);
  EXPECT_EQ(r.count, 4u);
  ASSERT_EQ(port->SetBufferManager(pool), PVL_OK);
  CPvlPtr<ICameraBufferManager> back;
  ASSERT_EQ(port->GetBufferAllocator(&back), PVL_OK);
  // The allocator returned is the pool set just before; back holds its own reference until it is
  // reset.
  EXPECT_EQ(back.Get(), pool.Get());
  back.Reset();

  ASSERT_EQ(port->Start(), PVL_OK);
  EXPECT_EQ(output.modes[1].enabled, 1);
  // Stop wakes a reader blocked in GetNextFrame. A reader that a loaded machine lets
  // in only after the stop is told the port is not ready: try again until one was
  // blocked when the stop came.
  PvlResult result = PVL_E_NOTREADY;
  // Up to 50 attempts; from the second on the port is started again, since the previous Stop ended
  // it.
  for (int attempt = 0; attempt < 50 && result == PVL_E_NOTREADY; ++attempt) {
    if (attempt > 0) {
      ASSERT_EQ(port->Start(), PVL_OK);
    }
    std::atomic<bool> entered{false};
    std::thread reader([&] {
      IPvlMediaBuffer* b = nullptr;
      entered = true;
      result = port->GetNextFrame(&b);
    });
    while (!entered) std::this_thread::yield();
    // The flag shows the thread ran; 30 ms more lets it block in GetNextFrame.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Cleared so that the first call recorded is the stop's own.
    output.calls.clear();
    const PvlResult stopped = port->Stop();
    reader.join();
    ASSERT_EQ(stopped, PVL_OK);
  }
  EXPECT_EQ(result, PVL_E_STOPPED);
  ASSERT_FALSE(output.calls.empty());
  EXPECT_EQ(output.calls.front(), "Enable(1,0)");
  // Clears mode 1's manager so the output no longer holds the pool before Drop counts and frees
  // it.
  output.SetBufferManager(1, nullptr);
}

// ---- Still ports ----

class StillPortTest : public EngineTest {
 protected:
  // Drops both ports, unregisters the JPEG class a case may have registered, and clears each
  // output's mode-0 manager before checking that nothing keeps a reference.
  void Drop() override {
    main.Reset();
    thumb.Reset();
    OrbhostTest_UnregisterClass(ZUEUID_CLASS_JPEGSERVICE);
    for (FakeVideoOutput* o : {&mainOutput, &thumbOutput}) {
      o->SetBufferManager(0, nullptr);
      EXPECT_EQ(o->refs, 0);
    }
  }
  // The main image port is linked to the thumbnail port only after both are attached to their own
  // outputs; the sensor is shared.
  void Make() {
    ASSERT_EQ(PVL_OK, CCameraMainImagePort::Create(env, &main));
    ASSERT_EQ(PVL_OK, main->Attach(&mainOutput, &sensor));
    ASSERT_EQ(PVL_OK, CCameraThumbnailPort::Create(env, &thumb));
    ASSERT_EQ(PVL_OK, thumb->Attach(&thumbOutput, &sensor));
    main->SetThumbnailPort(thumb);
  }
  // An NV21 format with the JPEG FourCC.
  static CameraPortFormat Jpeg(uint32_t w, uint32_t h) {
    CameraPortFormat f = Nv21Format(w, h, kFrameIntervalUs);
    f.FourCC = CAMERA_FOURCC_IJPG;
    return f;
  }
  // The crop goes through the main port's JPEG property store; a failure to get the store is
  // returned as it is.
  PvlResult SetMainCrop(CPvlRect rect) {
    CPvlPtr<IPropertyStore> store;
    PvlResult r = main->GetJpegProperties(&store);
    if (r != PVL_OK) return r;
    PvlValueRecord v{};
    v.type = PVL_VT_RECT;
    v.payload.rect = rect;
    return store->SetProperty(ZUEUID_PROPERTY_JPEG_MAIN_CROP, &v);
  }
  CPvlRect ThumbnailCrop() {
    CPvlPtr<IPropertyStore> store;
    EXPECT_EQ(main->GetJpegProperties(&store), PVL_OK);
    PvlValueRecord v{};
    v.type = PVL_VT_RECT;
    EXPECT_EQ(store->GetProperty(ZUEUID_PROPERTY_JPEG_THUMBNAIL_CROP, &v), PVL_OK);
    return v.payload.rect;
  }

  FakeVideoOutput mainOutput{2, Nv21Format(2592, 1944, kFrameIntervalUs)};
  FakeVideoOutput thumbOutput{1, Nv21Format(640, 480, kFrameIntervalUs)};
  FakeSensorService sensor;
  CPvlPtr<CCameraMainImagePort> main;
  CPvlPtr<CCameraThumbnailPort> thumb;
};

TEST_F(StillPortTest, AJpegFormatSetsNv21FramesAndAPredefinedThumbnail) {
  Make();
  struct Case {
    const char* name;
    uint32_t w, h;
    uint32_t thumbW, thumbH;
    uint32_t outW, outH;  // the thumbnail output: the main image's aspect, covering the thumbnail
  } cases[] = {
      {"4:3 main image", 2592, 1944, 320, 240, 320, 240},
      {"16:9 main image", 1280, 720, 320, 192, 342, 192},
      {"Square main image", 480, 480, 320, 240, 320, 320},
      {"main image below the thumbnail", 160, 120, 160, 120, 160, 120},
  };
  // Worked for 16:9: height 192 at 1280:720 gives 192 * 1280 / 720 = 341.3 columns, which becomes
  // 342 so the output covers all 320; the square image gives 320x320, and a main image smaller
  // than 320x240 keeps its own size for the thumbnail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraPortFormat f = Jpeg(c.w, c.h);
    ASSERT_EQ(main->SetFormat(&f), PVL_OK);
    EXPECT_TRUE(main->IsJpegOutput());
    // The outputs deliver NV21 frames for the JPEG.
    EXPECT_EQ(mainOutput.modes[0].format.FourCC, CAMERA_FOURCC_NV21);
    EXPECT_EQ(mainOutput.modes[0].format.Width, c.w);
    EXPECT_EQ(thumbOutput.modes[0].format.FourCC, CAMERA_FOURCC_NV21);
    EXPECT_EQ(main->JpegThumbnailFormat().Width, c.thumbW);
    EXPECT_EQ(main->JpegThumbnailFormat().Height, c.thumbH);
    EXPECT_EQ(main->JpegThumbnailFormat().FourCC, CAMERA_FOURCC_NV21);
    EXPECT_EQ(thumbOutput.modes[0].format.Width, c.outW);
    EXPECT_EQ(thumbOutput.modes[0].format.Height, c.outH);
    EXPECT_EQ(thumbOutput.modes[0].enabled, 1) << "the thumbnail output runs for the JPEG";
  }
  // Back to uncompressed: the thumbnail output is let go.
  CameraPortFormat plain = Nv21Format(1280, 960, kFrameIntervalUs);
  // A plain format ends the JPEG output and switches the thumbnail output's mode 0 off.
  ASSERT_EQ(main->SetFormat(&plain), PVL_OK);
  EXPECT_FALSE(main->IsJpegOutput());
  EXPECT_EQ(thumbOutput.modes[0].enabled, 0);
  // A format the output refuses leaves the port as it was.
  CameraPortFormat tooLarge = Jpeg(4000, 3000);
  // 4000x3000 is larger than the main output's 2592x1944, so the output refuses it and the port
  // keeps 1280 wide and non-JPEG.
  EXPECT_EQ(main->SetFormat(&tooLarge), PVL_E_BADARG);
  CameraPortFormat now{};
  main->GetFormat(&now);
  EXPECT_EQ(now.Width, 1280u);
  EXPECT_FALSE(main->IsJpegOutput());
}

TEST_F(StillPortTest, TheJpegBufferHoldsMainImageThumbnailAndHeaders) {
  Make();
  CameraPortFormat f = Jpeg(2592, 1944);
  ASSERT_EQ(main->SetFormat(&f), PVL_OK);
  uint32_t count = 0;
  ASSERT_EQ(main->GetBufferRequirements(nullptr, 0, &count), PVL_OK);
  EXPECT_EQ(count, 1u);
  BufferRequest r{};
  ASSERT_EQ(main->GetBufferRequirements(&r, 1, &count), PVL_OK);
  EXPECT_EQ(r.size, 7739007u);
  EXPECT_EQ(r.count, 1u);
  // A single buffer, from the contiguous source.
  EXPECT_EQ(r.source, ZUEUID_BUFFER_SOURCE_CONTIGUOUS);
}

TEST_F(StillPortTest, TheThumbnailCropFollowsTheMainCrop) {
  Make();
  struct Case {
    const char* name;
    CPvlRect main;
    PvlResult result;
    CPvlRect thumb;
  } cases[] = {
      {"no crop", {0, 0, 0, 0}, PVL_OK, {0, 0, 0, 0}},
      {"centre quarter", {0, 0, 1295, 971}, PVL_OK, {80, 60, 239, 179}},
      {"whole image", {0, 0, 2591, 1943}, PVL_OK, {0, 0, 319, 239}},
      {"right left of left", {1000, 0, 999 - 200, 971}, PVL_E_BADARG, {0, 0, 0, 0}},
      {"bottom above top", {0, 900, 1295, 100}, PVL_E_BADARG, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraPortFormat plain = Nv21Format(2592, 1944, kFrameIntervalUs);
    // Each case sets a plain format first, so the crop is set on a non-JPEG port and then applied
    // when the JPEG format is set.
    ASSERT_EQ(main->SetFormat(&plain), PVL_OK);
    // Setting even an inverted crop succeeds here; it is refused by the JPEG SetFormat that
    // follows.
    ASSERT_EQ(SetMainCrop(c.main), PVL_OK);
    CameraPortFormat f = Jpeg(2592, 1944);
    EXPECT_EQ(main->SetFormat(&f), c.result);
    if (c.result != PVL_OK) {
      EXPECT_FALSE(main->IsJpegOutput()) << "a refused crop leaves the port as it was";
      continue;
    }
    // Worked for the half-size crop: the thumbnail crop is 160x120, columns 80 to 239 and rows 60
    // to 179, inside the 320x240 thumbnail.
    CPvlRect t = ThumbnailCrop();
    EXPECT_EQ(t.left, c.thumb.left);
    EXPECT_EQ(t.top, c.thumb.top);
    EXPECT_EQ(t.right, c.thumb.right);
    EXPECT_EQ(t.bottom, c.thumb.bottom);
  }
}

TEST_F(StillPortTest, JpegFormatsAreOfferedOnlyWithTheJpegService) {
  for (bool service : {true, false}) {
    SCOPED_TRACE(service ? "with the JPEG service" : "without it");
    main.Reset();
    thumb.Reset();
    // Registered before Make so the ports see the failing service when they are created.
    if (!service) OrbhostTest_RegisterClass(ZUEUID_CLASS_JPEGSERVICE, NoJpegService);
    // Not scalable, so one entry per FourCC: NV21, plus IJPG only with the service.
    mainOutput.scalable = false;
    CaptureBegin();
    Make();
    auto lines = CaptureEnd();
    EXPECT_EQ(Contains(lines, "JPEG Service Not installed. IJPG out not supported!"), !service);
    uint32_t count = 0;
    CameraPortFormat formats[4]{};
    ASSERT_EQ(main->GetSupportedFormats(formats, 4, &count), PVL_OK);
    ASSERT_EQ(count, service ? 2u : 1u);
    EXPECT_EQ(formats[0].FourCC, CAMERA_FOURCC_NV21);
    if (service) {
      EXPECT_EQ(formats[1].FourCC, CAMERA_FOURCC_IJPG);
    }
    CameraPortFormat f = Jpeg(640, 480);
    // Without the service the JPEG format is refused with PVL_E_UNSUPPORTED.
    EXPECT_EQ(main->SetFormat(&f), service ? PVL_OK : PVL_E_UNSUPPORTED);
  }
}

TEST_F(StillPortTest, AThumbnailStartedByItsClientStaysEnabled) {
  Make();
  // The output stays on while either the client's start or the active flag holds it, and goes off
  // only when neither does.
  ASSERT_EQ(thumb->Start(), PVL_OK);
  ASSERT_EQ(thumb->SetActive(1), PVL_OK);
  ASSERT_EQ(thumb->SetActive(0), PVL_OK);
  // SetActive(0) leaves it on because the client started it.
  EXPECT_EQ(thumbOutput.modes[0].enabled, 1);
  ASSERT_EQ(thumb->Stop(), PVL_OK);
  EXPECT_EQ(thumbOutput.modes[0].enabled, 0);
  // Needed by the main image only: the client's stop leaves the output running.
  ASSERT_EQ(thumb->SetActive(1), PVL_OK);
  ASSERT_EQ(thumb->Start(), PVL_OK);
  ASSERT_EQ(thumb->Stop(), PVL_OK);
  // The client's stop leaves it on because the port is still active.
  EXPECT_EQ(thumbOutput.modes[0].enabled, 1);
  ASSERT_EQ(thumb->SetActive(0), PVL_OK);
  EXPECT_EQ(thumbOutput.modes[0].enabled, 0);
}

TEST(ThumbnailResize, ScalesDownNearestNeighbour) {
  const uint32_t W = 640, H = 480, w = 320, h = 240;
  // NV21 buffers: width * height luma bytes plus half as many chroma bytes.
  std::vector<uint8_t> source(W * H * 3 / 2), destination(w * h * 3 / 2, 0);
  DrawBars(source.data(), W, H);
  ASSERT_EQ(CCameraMainImagePort::Resize(source.data(), W, H, destination.data(), w, h), PVL_OK);
  std::vector<uint8_t> expected(w * h * 3 / 2);
  DrawBars(expected.data(), w, h);
  // Bars keep their colours; only columns at a bar's edge may take the neighbour's.
  int mismatches = 0;
  // Halving 640 to 320 keeps the bars 40 columns wide; the bound allows eight mismatching pixels
  // per row, one per bar.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) mismatches += destination[y * w + x] != expected[y * w + x];
  EXPECT_LE(mismatches, int(h * 8));
  // Column 20 lies inside the first bar, away from its edges.
  EXPECT_EQ(destination[10 * w + 20], expected[10 * w + 20]);
  // In a VU row, byte 20 is a V and byte 61 is the U of the pair at column 60, which lies in the
  // second bar.
  EXPECT_EQ(destination[w * h + 10 * w + 20], expected[w * h + 10 * w + 20]) << "V of the first bar";
  EXPECT_EQ(destination[w * h + 10 * w + 61], expected[w * h + 10 * w + 61]) << "U of the second bar";

  // Another shape: the centre at the target's aspect, never stretched. A
  // square of 16 x 16 marks the centre of each source.
  struct CutCase {
    const char* name;
    uint32_t W, H, w, h;
  } cuts[] = {{"wider", 342, 192, 320, 192}, {"higher", 320, 320, 320, 240}, {"wider and smaller", 640, 240, 320, 96}};
  for (const CutCase& c : cuts) {
    SCOPED_TRACE(c.name);
    // Every byte starts at 16, with a 16x16 square of luma 235 at the source's centre.
    std::vector<uint8_t> src(c.W * c.H * 3 / 2, 16), dst(c.w * c.h * 3 / 2, 0);
    for (uint32_t y = c.H / 2 - 8; y < c.H / 2 + 8; ++y)
      for (uint32_t x = c.W / 2 - 8; x < c.W / 2 + 8; ++x) src[y * c.W + x] = 235;
    ASSERT_EQ(CCameraMainImagePort::Resize(src.data(), c.W, c.H, dst.data(), c.w, c.h), PVL_OK);
    // The bounds start outside the picture, so an unchanged x0 means no marker pixel was found.
    uint32_t x0 = c.w, x1 = 0, y0 = c.h, y1 = 0;
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x)
        if (dst[y * c.w + x] == 235)
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    ASSERT_LT(x0, c.w) << "the centre is in the picture";
    const int spanX = int(x1 - x0 + 1), spanY = int(y1 - y0 + 1);
    // Spans equal within 1 show no stretch; x0 + x1 near w - 1, and y0 + y1 near h - 1, show the
    // square centred.
    EXPECT_NEAR(spanX, spanY, 1) << "a square stays square";
    EXPECT_NEAR(int(x0 + x1), int(c.w - 1), 3) << "centred across";
    EXPECT_NEAR(int(y0 + y1), int(c.h - 1), 3) << "centred down";
  }

  struct Case {
    const char* name;
    uint32_t W, H, w, h;
  } refused[] = {
      {"upscale", 320, 240, 640, 480}, {"source 1 wide", 1, 240, 1, 120}, {"target 1 high", 320, 240, 160, 1}};
  // Each refused shape returns PVL_E_FAIL: a target larger than the source, a source 1 pixel wide,
  // a target 1 pixel high.
  for (const Case& c : refused)
    EXPECT_EQ(CCameraMainImagePort::Resize(source.data(), c.W, c.H, destination.data(), c.w, c.h), PVL_E_FAIL)
        << c.name;
}

}  // namespace
