// enginestart: how long the camera takes from nothing to the first preview
// frame, and what the engine itself costs per preview frame.
//
// On the simulated board at real speed (no speed-up): the engine created with
// its configuration, the sensor and flash services, then Initialize (tuning
// data, sensor powered and calibrated, VFE service, ports, plug-ins, sensor
// started), then the preview port started and StartVideo until the first frame
// reaches the port's reader. Aim: the first frame within 150 ms of Initialize
// in every run; each run is a fresh process (the parent runs itself again).
//
// Where the time goes, from the board's records (I2C transfers, VFE register
// writes, sensor frame events): the sensor's own waits (power-up, register
// settling, mode change), the wait for the sensor's first whole frame after the
// VFE takes frames, that frame's way to the reader after its read-out, and the
// rest, the stack's own start-up work.
//
// The engine's CPU per frame is the receive thread's CPU time inside the
// engine's event sink for each preview frame: the state machine's frame event,
// the plug-ins' frame pass and the hand-over to the preview port (the VFE
// service's own work around it is vfeservicebench's). Aim: median <= 5 us. The
// hand-over wakes the port's reader, one system call whose cost is the
// machine's: a reference wake of a waiting thread of the bench's own is timed
// on the receive thread right after each frame's pass (same thread, same
// moment, a waiter asleep as the reader is), apart from the engine's figure,
// and the engine's figure is also given without it. It comes after the pass,
// so that the pass is timed as it runs without the bench; it then finds the
// kernel's wake path warm and is the low end of a wake's cost. (A reference
// timed in a quiet process after the stream, with the waker itself idle
// between wakes, cost 2 to 3 times the wake the pass does and so hid most of
// the engine's own work.)
//
// Where the rest goes: after the reference wake the same frame's pass runs once
// more at once, its code and data now in the caches (its hand-over finds the
// reader's signal fired already and wakes no one; the reader counts a frame
// once). That is the pass's own work; what the first pass costs beyond it and
// the wake is the pass finding its code and data out of the caches, a frame
// period after the last, which on this machine is most of the figure.
//
//   enginestart [frames per run] [--runs N]   (defaults 150 and 10)
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "benchargs.h"
#include "benchboard.h"
#include "benchclock.h"
#include "board_sensor.h"
#include "board_sim.h"
#include "board_vfe.h"
#include "ccameraengine.h"
#include "ccameraenginefrontend.h"
#include "icamerabuffermanager.h"
#include "icameraport.h"
#include "ienv.h"
#include "plindor.h"
#include "cpvlmediabuffer.h"
#include "idlecache.h"
#include "orbhost_test.h"
#include "wince_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// A thread of the bench's own that waits on a condition variable as the port's
// reader does, for a reference wake on the receive thread: Wake times one
// hand-over to it, from posting to the notify's return, or answers a negative
// figure when the waiter was not asleep yet (a wake that finds nobody waiting
// costs no system call and would flatter the reference).
class WakeProbe {
 public:
  WakeProbe()
      : m_waiter([this] {
          std::unique_lock<std::mutex> lk(m_mutex);
          for (;;) {
            m_waiting = true;
            m_cv.wait(lk, [&] { return m_posted > m_taken || m_quit; });
            m_waiting = false;
            if (m_quit) return;
            m_taken = m_posted;
          }
        }) {}
  ~WakeProbe() {
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_quit = true;
    }
    m_cv.notify_all();
    m_waiter.join();
  }
  double Wake() {
    const double t0 = ThreadCpuNs();
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      if (!m_waiting) return -1;
      ++m_posted;
    }
    m_cv.notify_one();
    return ThreadCpuNs() - t0;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_waiting = false, m_quit = false;
  uint64_t m_posted = 0, m_taken = 0;
  std::thread m_waiter;
};

// Stands between the VFE service and the engine: times the engine's handling
// of each preview frame on the receive thread, and right after it a reference
// wake from the same thread in the same moment (the hand-over to the port's
// reader is one such wake, a system call whose cost is the machine's).
class TimingSink final : public ICameraEngineEventSink {
 public:
  explicit TimingSink(ICameraEngineEventSink* engine) : m_engine(engine) {}
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  PvlResult QueryInterface(ZUEUID, void** out) override {
    *out = nullptr;
    return PVL_E_NOTSUPPORTED;
  }
  PvlResult OnEvent(uint32_t kind, uint32_t argument, IPvlBase* object) override {
    if (kind != EVENT_OUTPUT) return m_engine->OnEvent(kind, argument, object);
    const double t0 = ThreadCpuNs();
    const auto w0 = Clock::now();
    PvlResult r = m_engine->OnEvent(kind, argument, object);
    const auto w1 = Clock::now();
    const double spent = ThreadCpuNs() - t0;
    const double wake = m_probe.Wake();
    // The same frame's pass once more, at once: what the pass costs with its code
    // and data in the caches. Its hand-over finds the reader's signal fired
    // already, so it wakes no one; the reader takes the frame twice and counts
    // it once.
    const double t2 = ThreadCpuNs();
    (void)m_engine->OnEvent(kind, argument, object);
    const double again = ThreadCpuNs() - t2;
    std::lock_guard<std::mutex> hold(m_mutex);
    m_samples.push_back(spent);
    m_walls.push_back(std::chrono::duration<double, std::nano>(w1 - w0).count());
    if (wake >= 0) m_wakes.push_back(wake);
    m_again.push_back(again);
    return r;
  }
  std::vector<double> Samples() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_samples;
  }
  std::vector<double> Walls() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_walls;
  }
  std::vector<double> Wakes() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_wakes;
  }
  // The passes repeated at once.
  std::vector<double> Again() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_again;
  }

 private:
  ICameraEngineEventSink* m_engine;
  WakeProbe m_probe;
  std::mutex m_mutex;
  std::vector<double> m_samples, m_walls, m_wakes, m_again;
};

// Reads frames from the preview port on a thread of its own, as a client
// would; the first frame's arrival time is noted.
struct Reader {
  ICameraPort* port = nullptr;
  std::atomic<int> frames{0};
  IPvlMediaBuffer* last = nullptr;  // a frame handed over twice is counted once
  Clock::time_point first{};
  int64_t firstBoardNs = 0;
  std::atomic<bool> gotFirst{false};
  std::thread thread;
  void Start() {
    thread = std::thread([this] {
      for (;;) {
        IPvlMediaBuffer* buffer = nullptr;
        if (port->GetNextFrame(&buffer) != PVL_OK) return;
        const bool again = buffer == last;
        last = buffer;
        if (again) {
          buffer->Release();
          continue;
        }
        if (!gotFirst.load()) {
          first = Clock::now();
          firstBoardNs = BoardNowNs();
          gotFirst = true;
        }
        ++frames;
        buffer->Release();
      }
    });
  }
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / double(v.size());
}

// The start as the board saw it, in ms from Initialize.
struct Timeline {
  int probes = 0, inits = 0, modes = 0;
  double sensorWaitsMs = 0;  // power-up, register settling and mode-change waits the driver must keep
  double vfeTakesMs = 0;     // the VFE's camera interface started
  double frameWaitMs = 0;    // from then to the end of the sensor's first whole frame
  double deliveryMs = 0;     // from that end to the reader
};

constexpr uint16_t kSensorChipIdRegister = 0x0000;
constexpr uint16_t kSensorRevisionRegister = 0x0002;
constexpr uint16_t kSensorSoftwareReset = 0x0103;
constexpr uint32_t kVfeCamifCommand = 0x110;
constexpr uint32_t kVfeCamifStart = 1;
// The driver's mandated waits: 2 x 10 ms in a power-up sequence, 5 ms after the
// register set-up, 5 ms inside a mode change and 5 ms after it.
constexpr double kPowerUpMs = 20.0, kSetUpSettleMs = 5.0, kModeChangeMs = 10.0;

Timeline ReadTimeline(int64_t initializeNs, int64_t firstNs) {
  Timeline t;
  auto ms = [&](int64_t ns) { return double(ns - initializeNs) / 1e6; };
  for (const BoardI2cTransfer& x : BoardI2cTransfers()) {
    if (x.timeNs < initializeNs || x.slave != kSensorSlave) continue;
    if (!x.write && x.reg == kSensorChipIdRegister) ++t.probes;   // each after a power-up
    if (!x.write && x.reg == kSensorRevisionRegister) ++t.modes;  // a set-up or a mode change
    if (x.write && x.reg == kSensorSoftwareReset) ++t.inits;      // a set-up, after its own power-up
  }
  t.modes -= t.inits;
  t.sensorWaitsMs = t.probes * kPowerUpMs + t.inits * (kPowerUpMs + kSetUpSettleMs) + t.modes * kModeChangeMs;
  int64_t camif = 0;
  for (const BoardVfeAccess& a : BoardVfeAccessLog())
    if (a.write && a.offset == kVfeCamifCommand && a.value == kVfeCamifStart && a.timeNs >= initializeNs)
      camif = a.timeNs;
  if (camif == 0) return t;
  t.vfeTakesMs = ms(camif);
  uint32_t frame = 0;
  for (const BoardFrameEvent& e : BoardSensorFrameEvents()) {
    if (e.kind == kBoardStartOfFrame && frame == 0 && e.timeNs >= camif) frame = e.frame;
    if (e.kind == kBoardEndOfFrame && frame != 0 && e.frame == frame) {
      t.frameWaitMs = double(e.timeNs - camif) / 1e6;
      t.deliveryMs = double(firstNs - e.timeNs) / 1e6;
      break;
    }
  }
  return t;
}

}  // namespace

// One start in this process; prints a "run:" line of figures for the parent.
int RunOnce(int frames) {
  BoardSimReset();
  IEnv* env = nullptr;
  if (env_env_CreateInstance(ZUEUID_CLASS_ENV, reinterpret_cast<void**>(&env)) != PVL_OK)
    return BenchImageFailed("enginestart", "the host's environment was not made", kImageModules);
  // The camera's contiguous buffers, as the driver sets them up when it loads.
  if (VantorInitBufferManager() != 1) return BenchFailed("enginestart", "the platform's buffers were not set up");

  CCameraEngine* engine = nullptr;
  PvlResult r = CCameraEngine::CreateUnregistered(env, false, nullptr, &engine);
  if (r != PVL_OK)
    return BenchImageFailed("enginestart", "the engine was not created (error " + std::to_string(r) + ")",
                            kImageModules);
  CameraSensorDescriptor sensor{};
  uint32_t count = 0;
  if (engine->GetCameras(&sensor, 1, &count) != PVL_OK || count == 0)
    return BenchImageFailed("enginestart", "the engine found no sensor", kImageModules);
  CCameraEngineFrontEnd* control = engine->FrontEnd();
  BoardI2cClearRecords();
  const auto t1 = Clock::now();
  const int64_t b1 = BoardNowNs();
  r = control->Initialize(sensor.DriverClass);
  const auto t2 = Clock::now();
  if (r != PVL_OK)
    return BenchImageFailed("enginestart", "the engine's Initialize failed (error " + std::to_string(r) + ")",
                            kImageModules);
  TimingSink sink(static_cast<ICameraEngineEventSink*>(engine));
  engine->VfeService()->SetEventSink(&sink);
  ICameraPort* ports[5] = {};
  uint32_t portCount = 0;
  if (control->GetPorts(ports, 5, &portCount) != PVL_OK || portCount == 0) {
    fprintf(stderr, "enginestart: no ports\n");
    return 1;
  }
  // The preview at the port's first format, as a client picks one.
  CameraPortFormat format{};
  uint32_t formats = 0;
  if (ports[0]->GetSupportedFormats(&format, 1, &formats) != PVL_OK || formats == 0 ||
      ports[0]->SetFormat(&format) != PVL_OK) {
    fprintf(stderr, "enginestart: the preview port takes no format\n");
    return 1;
  }
  // Buffers for it from a frame-buffer manager, as the driver's pin provides them.
  BufferRequest request{};
  uint32_t requests = 0;
  ICameraBufferManager* buffers = nullptr;
  if (ports[0]->GetBufferRequirements(&request, 1, &requests) != PVL_OK || requests == 0 ||
      env->CreateInstance(ZUEUID_CLASS_BUFFER_MANAGER, reinterpret_cast<void**>(&buffers)) != PVL_OK ||
      buffers->InitRequirements(&request, 0, 0) != PVL_OK || buffers->Allocate() != PVL_OK ||
      ports[0]->SetBufferManager(buffers) != PVL_OK) {
    fprintf(stderr, "enginestart: no buffers for the preview port\n");
    return 1;
  }
  Reader reader;
  reader.port = ports[0];
  if (ports[0]->Start() != PVL_OK) return BenchFailed("enginestart", "the preview port did not start");
  reader.Start();
  const auto t3 = Clock::now();
  r = control->StartVideo();
  bool streamed = r == PVL_OK && WaitUntil([&] { return reader.gotFirst.load(); }, std::chrono::seconds(30));
  if (streamed) WaitUntil([&] { return reader.frames.load() >= frames; }, std::chrono::seconds(120));
  const Timeline timeline = ReadTimeline(b1, reader.firstBoardNs);
  control->Stop();
  for (uint32_t i = 0; i < portCount; ++i) ports[i]->Stop();
  reader.thread.join();
  for (uint32_t i = 0; i < portCount; ++i) ports[i]->Release();
  control->Uninitialize();
  buffers->Release();
  engine->Release();
  env->Release();
  if (!streamed) {
    fprintf(stderr, "enginestart: no preview frame (StartVideo %d)\n", r);
    return 1;
  }

  // What two back-to-back readings of the thread's CPU clock cost: taken off
  // every sample.
  std::vector<double> empty;
  for (int i = 0; i < 1000; ++i) {
    const double a = ThreadCpuNs();
    empty.push_back(ThreadCpuNs() - a);
  }
  const double overhead = Median(empty);
  std::vector<double> cpu = sink.Samples();
  for (double& c : cpu) c = std::max(0.0, c - overhead);
  std::vector<double> wakes = sink.Wakes();
  for (double& w : wakes) w = std::max(0.0, w - overhead);
  const double wake = Median(wakes);
  std::vector<double> again = sink.Again();
  for (double& a : again) a = std::max(0.0, a - overhead);
  const double firstFrame = Ms(t1, reader.first);
  printf(
      "run: first %.2f init %.2f startvideo_at %.2f cpu_median %.3f cpu_mean %.3f wake %.3f frames %zu "
      "probes %d inits %d modes %d sensor_waits %.2f frame_wait %.2f delivery %.2f taken_at %.2f wall_median %.3f "
      "again %.3f\n",
      firstFrame, Ms(t1, t2), Ms(t1, t3), Median(cpu) / 1000.0, Mean(cpu) / 1000.0, wake / 1000.0, cpu.size(),
      timeline.probes, timeline.inits, timeline.modes, timeline.sensorWaitsMs, timeline.frameWaitMs,
      timeline.deliveryMs, timeline.vfeTakesMs, Median(sink.Walls()) / 1000.0, Median(again) / 1000.0);
  return 0;
}

struct RunFigures {
  double first = 0, init = 0, startVideoAt = 0, cpuMedian = 0, cpuMean = 0, wake = 0;
  double sensorWaits = 0, frameWait = 0, delivery = 0, takenAt = 0;
  double wallMedian = 0, again = 0;
  int probes = 0, inits = 0, modes = 0;
  size_t frames = 0;
};

bool ParseRun(const std::string& line, RunFigures* f) {
  return sscanf(line.c_str(),
                "run: first %lf init %lf startvideo_at %lf cpu_median %lf cpu_mean %lf wake %lf frames %zu probes %d "
                "inits %d modes %d sensor_waits %lf frame_wait %lf delivery %lf taken_at %lf wall_median %lf again %lf",
                &f->first, &f->init, &f->startVideoAt, &f->cpuMedian, &f->cpuMean, &f->wake, &f->frames, &f->probes,
                &f->inits, &f->modes, &f->sensorWaits, &f->frameWait, &f->delivery, &f->takenAt, &f->wallMedian,
                &f->again) == 16;
}

int main(int argc, char** argv) {
  BenchDebugOption(&argc, argv);
  int frames = 150, runs = 10;
  bool child = false;
  const char usage[] = "usage: enginestart [FRAMES per run] [--runs N]   (defaults 150 and 10)\n";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    char* end = nullptr;
    if (BenchAsksHelp(argv[i])) {
      return BenchHelp(usage);
    } else if (a == "--child") {  // a run of the parent's, in a process of its own
      child = true;
    } else if (a == "--runs") {
      if (i + 1 >= argc || atoi(argv[i + 1]) <= 0) return BenchUsage("enginestart", "--runs needs N > 0", usage);
      runs = atoi(argv[++i]);
    } else if (a[0] == '-') {
      return BenchUsage("enginestart", "unknown option " + a, usage);
    } else if (long n = strtol(argv[i], &end, 10); *end || end == argv[i] || n > 1000000) {
      return BenchUsage("enginestart", "not a frame count: " + a, usage);
    } else {
      frames = std::max(10, int(n));
    }
  }
  if (child) return RunOnce(frames);
  BenchSayBoardTime();

  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return BenchFailed("enginestart", "cannot find its own program to run each start in");
  const std::string self(path, size_t(n));
  printf("enginestart: %d runs of %d preview frames, each in a process of its own\n", runs, frames);
  std::vector<RunFigures> all;
  for (int k = 0; k < runs; ++k) {
    const std::string command = "'" + self + "' --child " + std::to_string(frames);
    FILE* p = popen(command.c_str(), "r");
    if (!p) return BenchFailed("enginestart", "cannot start run " + std::to_string(k + 1));
    char line[1024];
    RunFigures f;
    bool got = false;
    while (fgets(line, sizeof line, p))
      if (ParseRun(line, &f)) got = true;
    if (pclose(p) != 0 || !got) {
      fprintf(stderr, "enginestart: run %d failed\n", k + 1);
      return 1;
    }
    const double ours = f.first - f.sensorWaits - f.frameWait - f.delivery;
    printf(
        "run %2d: first frame %6.1f ms after Initialize (Initialize %.1f ms, StartVideo at %.1f ms, the VFE takes "
        "frames from %.1f ms); the sensor's waits %.1f ms (%d power-up%s with its 20 ms, %d register set-up%s with "
        "25 ms, %d mode change%s with 10 ms), its first whole frame %.1f ms, that frame's way to the reader %.1f ms, "
        "the stack's own work %.1f ms\n",
        k + 1, f.first, f.init, f.startVideoAt, f.takenAt, f.sensorWaits, f.probes, f.probes == 1 ? "" : "s", f.inits,
        f.inits == 1 ? "" : "s", f.modes, f.modes == 1 ? "" : "s", f.frameWait, f.delivery, ours);
    all.push_back(f);
  }
  int within = 0;
  std::vector<double> firsts, medians, wakes, walls, agains;
  double worst = 0;
  for (const RunFigures& f : all) {
    if (f.first <= 150.0) ++within;
    worst = std::max(worst, f.first);
    firsts.push_back(f.first);
    medians.push_back(f.cpuMedian);
    wakes.push_back(f.wake);
    walls.push_back(f.wallMedian);
    agains.push_back(f.again);
  }
  const double cpu = Median(medians), wake = Median(wakes), wall = Median(walls), warm = Median(agains);
  const double own = std::max(0.0, cpu - wake);
  const double cold = std::max(0.0, cpu - wake - warm);
  printf(
      "enginestart: first preview frame within 150 ms of Initialize in %d of %d runs (median %.1f ms, worst %.1f "
      "ms)\n",
      within, runs, Median(firsts), worst);
  printf(
      "enginestart: engine CPU per preview frame, median of the runs' medians %.2f us (%.2f us on the clock: the "
      "reader it wakes may take the CPU from the receive thread for a while); the reader's wake-up it includes: a "
      "reference wake of a waiting thread from the receive thread after each frame costs %.2f us here (the "
      "engine's figure is %.1fx it), so the engine's own work is about %.2f us\n",
      cpu, wall, wake, wake > 0 ? cpu / wake : 0.0, own);
  printf(
      "enginestart: where it goes: the same pass repeated at once for the same frame (code and data in the "
      "caches, no wake) costs %.2f us; the wake %.2f us; the rest, %.2f us (%.0f%% of the figure), is the pass "
      "finding its code and data out of the caches, a frame period after the last\n",
      warm, wake, cold, cpu > 0 ? 100.0 * cold / cpu : 0.0);
  const idlecache::Figures idle = idlecache::Measure();
  printf(
      "enginestart: for scale, a read of %zu KB takes %.1f us warm and %.1f us after sleeping one frame period "
      "(%.1fx) on this machine\n",
      idle.bytes >> 10, idle.warmNs / 1e3, idle.asleepNs / 1e3, idle.warmNs > 0 ? idle.asleepNs / idle.warmNs : 0.0);
  printf(
      "aim: first frame within 150 ms in every run: %s; engine CPU per frame median <= 5 us: %s (its own work "
      "without the wake-up: %s; warm, with the wake-up: %s)\n",
      within == runs ? "met" : "MISSED", cpu <= 5.0 ? "met" : "MISSED", own <= 5.0 ? "met" : "MISSED",
      warm + wake <= 5.0 ? "met" : "MISSED");
  return 0;
}
