// framehandover: the cost of handing one frame to a client, per frame: a buffer
// out of its pool, queued on a video port, taken by the reader (on the same
// thread, and across threads as the driver's capture thread does), released
// back to the pool. Frames are never copied, so the cost is independent of
// the frame size; the target is a few microseconds.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "ccameravideoport.h"
#include "cmcamerabuffermanager.h"
#include "hostsymbols.h"
#include "ienv.h"
#include "benchargs.h"
#include "plindor.h"

namespace {

// A video output that only answers what the port asks at attach time.
class Output final : public IVideoOutput {
 public:
  // The stubs live on main's stack, so reference counting is a no-op that always answers 1.
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  PvlResult QueryInterface(ZUEUID, void** out) override { return *out = nullptr, PVL_E_NOTSUPPORTED; }
  // Always reports one format, and fills in the single 640x480 YUV entry only when a buffer with
  // room is passed, so a caller may ask with a null buffer first just to learn the count.
  PvlResult GetFormats(CameraPortFormat* f, int32_t capacity, int32_t* count) override {
    *count = 1;
    if (f && capacity > 0) {
      *f = CameraPortFormat{};
      f->idColorSpace = ZUEUID_COLORSPACE_YUV;
      f->Width = 640;
      f->Height = 480;
    }
    return PVL_OK;
  }
  // Each of these getters writes its out-parameter and returns PVL_OK through the comma operator.
  PvlResult GetOutputId(uint32_t* id) override { return *id = 1, PVL_OK; }
  PvlResult IsEnabled(uint32_t, uint8_t* e) override { return *e = 1, PVL_OK; }
  PvlResult Enable(uint32_t, uint8_t) override { return PVL_OK; }
  PvlResult IsFormatScalable(uint8_t* s, uint32_t) override { return *s = 0, PVL_OK; }
  // The output asks for no buffers and offers no allocator, so the only frames in this bench are
  // the ones main takes from its own pool and queues.
  PvlResult GetBufferInfo(uint32_t, BufferRequest*, int32_t, uint32_t* c) override { return *c = 0, PVL_OK; }
  PvlResult GetBufferAllocator(uint32_t, ICameraBufferManager** a) override { return *a = nullptr, PVL_OK; }
  PvlResult SetBufferManager(uint32_t, ICameraBufferManager*) override { return PVL_OK; }
  PvlResult GetFormat(uint32_t, CameraPortFormat*) override { return PVL_OK; }
  PvlResult SetFormat(uint32_t, const CameraPortFormat*) override { return PVL_OK; }
  PvlResult QueryStatus(uint32_t* a, uint32_t* b) override { return *a = *b = 0, PVL_OK; }
  PvlResult GetReadySignal(ISignalControl** s) override { return *s = nullptr, PVL_OK; }
  uint32_t GetSupportedFormatCount() override { return 0; }
  const CameraPortFormat* GetSupportedFormats() override { return nullptr; }
  PvlResult OnSnapshotDone(uint32_t) override { return PVL_OK; }
  PvlResult AckBuffer(IPvlMediaBuffer*) override { return PVL_OK; }
  PvlResult SetAckMode(uint32_t) override { return PVL_OK; }
};

// A sensor service that lets every lifecycle call succeed and answers queries either with zeroed
// structures or PVL_E_UNSUPPORTED; Attach needs one next to the output.
class Sensor final : public ICameraSensorService {
 public:
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  PvlResult QueryInterface(ZUEUID, void** out) override { return *out = nullptr, PVL_E_NOTSUPPORTED; }
  PvlResult Initialize(uint32_t, IPvlBase*) override { return PVL_OK; }
  PvlResult Uninitialize() override { return PVL_OK; }
  PvlResult Start() override { return PVL_OK; }
  PvlResult Stop() override { return PVL_OK; }
  PvlResult Reset() override { return PVL_OK; }
  PvlResult GetConfigurer(uint32_t, IConfigCommand**) override { return PVL_E_UNSUPPORTED; }
  PvlResult Suspend() override { return PVL_OK; }
  PvlResult Resume() override { return PVL_OK; }
  PvlResult GetSensors(CameraSensorDescriptor*, uint32_t, uint32_t*) override { return PVL_E_UNSUPPORTED; }
  // Capabilities and timing come back as zeroed structures with PVL_OK rather than as failures.
  PvlResult GetCapabilities(SensorCapabilities* c) override { return *c = SensorCapabilities{}, PVL_OK; }
  PvlResult GetIdentity(SensorIdentity*) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetOptics(SensorOptics*) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetExtraInfo(uint32_t*) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetOutputFormat(SensorOutputFormat*) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetTiming(SensorTiming* t, uint32_t) override { return *t = SensorTiming{}, PVL_OK; }
  PvlResult GetGeometry(SensorGeometry*) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetModeInfo(SensorModeInfo*) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetGainInfo(SensorGainInfo*) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetFrameTiming(const SensorFrameTimingRequest*, SensorFrameTimingAnswer*) override {
    return PVL_E_UNSUPPORTED;
  }
  PvlResult CheckPresence() override { return PVL_OK; }
};

// Total elapsed time spread over the frames: 400 ms over 200000 frames gives 2.00 us per frame;
// frames must be non-zero.
double Microseconds(std::chrono::steady_clock::duration d, int frames) {
  return std::chrono::duration<double, std::micro>(d).count() / frames;
}

}  // namespace

int main(int argc, char** argv) {
  BenchDebugOption(&argc, argv);
  const char usage[] = "usage: framehandover   (takes no options)\n";
  if (argc > 1 && BenchAsksHelp(argv[1])) return BenchHelp(usage);
  // Any argument other than a help request is refused, worded as an unknown option when it starts
  // with '-'.
  if (argc > 1)
    return BenchUsage("framehandover",
                      std::string(argv[1][0] == '-' ? "unknown option " : "unexpected argument ") + argv[1], usage);
  // Sets up the platform's contiguous memory before the pool below asks for contiguous buffers.
  VantorInitBufferManager();
  CPvlPtr<IEnv> env;
  if (env_env_CreateInstance(ZUEUID_CLASS_ENV, env.Out()) != PVL_OK)
    return BenchFailed("framehandover", "the host's environment was not made");
  CPvlPtr<ICameraBufferManager> pool;
  if (CMCameraBufferManager::CreateInstance(env, ZUEUID_CLASS_BUFFER_MANAGER, nullptr, pool.Out()) != PVL_OK)
    return BenchFailed("framehandover", "no frame-buffer manager");
  BufferRequest request{};
  // Four buffers: in the two-thread loop the producer can run at most four frames ahead of the
  // reader.
  request.count = 4;
  // 640 x 480 x 3 / 2 = 460800 bytes.
  request.size = 640 * 480 * 3 / 2;  // one VGA NV21 frame
  request.source = ZUEUID_BUFFER_SOURCE_CONTIGUOUS;
  request.alignment = 8;
  if (pool->InitRequirements(&request, 0, 0) != PVL_OK || pool->Allocate() != PVL_OK)
    return BenchFailed("framehandover", "the frame buffers were not allocated");
  Output output;
  Sensor sensor;
  CPvlPtr<ICameraPort> port;
  if (CCameraVideoPort::Create(env, &port) != PVL_OK || port->Attach(&output, &sensor) != PVL_OK)
    return BenchFailed("framehandover", "the port was not made");
  port->SetMode(1);
  port->Start();

  constexpr int kFrames = 200000;
  // One thread: out of the pool, through the port, back.
  auto start = std::chrono::steady_clock::now();
  // Holds at most one buffer at a time, so the pool is never exhausted here and the loop times the
  // hand-over path alone.
  for (int i = 0; i < kFrames; ++i) {
    IPvlMediaBuffer* b = nullptr;
    pool->GetBuffer(1, &b);
    port->QueueFrame(b);
    // The producer drops its reference before the frame is read back, as in the two-thread loop,
    // so the port must keep the frame alive until the reader takes it.
    b->Release();
    IPvlMediaBuffer* got = nullptr;
    port->GetNextFrame(&got);
    got->Release();
  }
  const double sameThread = Microseconds(std::chrono::steady_clock::now() - start, kFrames);

  // Two threads: a producer (the engine) and a reader (the capture thread) that
  // holds each frame briefly, as the driver's pin does.
  constexpr int kCrossFrames = 50000;
  // Reads exactly as many frames as the producer queues, so the join below returns once the last
  // one is taken; a failed GetNextFrame ends the thread early.
  std::thread reader([&] {
    for (int i = 0; i < kCrossFrames; ++i) {
      IPvlMediaBuffer* got = nullptr;
      if (port->GetNextFrame(&got) != PVL_OK) return;
      got->Release();
    }
  });
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCrossFrames; ++i) {
    IPvlMediaBuffer* b = nullptr;
    pool->GetBuffer(0, &b);  // waits while the reader holds every buffer
    port->QueueFrame(b);
    b->Release();
  }
  reader.join();
  // Timed from the producer's first frame to the reader's join, so the reader's last frame is
  // included.
  const double crossThread = Microseconds(std::chrono::steady_clock::now() - start, kCrossFrames);

  // The port is stopped and released before the pool frees its buffers.
  port->Stop();
  port.Reset();
  pool->Free();
  // The size printed is the request's 460800 bytes, while the cost per frame does not depend on it
  // because no frame is copied.
  std::printf("frame hand-over (pool -> port -> reader -> pool), %u-byte frames, never copied\n", request.size);
  std::printf("  same thread:   %8.2f us per frame (%d frames)\n", sameThread, kFrames);
  std::printf("  across threads: %7.2f us per frame (%d frames, 4 buffers)\n", crossThread, kCrossFrames);
  return 0;
}
