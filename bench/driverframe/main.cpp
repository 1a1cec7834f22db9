// driverframe: what the camera stack costs in CPU per preview frame delivered
// through the driver to a capture client, without the board's models (a program,
// not a test).
//
// The whole road as an application uses it: the device manager loads the driver,
// a client opens CAM1: and PIN1:, and the real engine streams the sensor's chart
// through the VFE into the client's buffers. Two ways of delivering a frame:
//   zero-copy  the client's buffers are physically contiguous: they are the frame
//              buffers the VFE writes, the pin only tells the client (for its YV12
//              format it rearranges the chroma rows in place);
//   copy       plain heap buffers: the pool owns its memory and the pin's capture
//              thread converts each frame into the client's buffer (YV12).
// Beside them: one memcpy of the frame, the least any copy path can cost.
//
// Method: every thread's CPU time (/proc/self/task/<tid>/schedstat, nanoseconds)
// over a window of frames. The board's model threads (the sensor, which also
// raises the VFE's frame events, the VFE engine and its stripe workers) are known
// by their names ("board ...") and by ids read in callbacks the board runs on
// them, and left out; so is the client's own
// thread, except for the time it spends inside its calls into the driver
// (enqueue, reading the buffer message), read on its CPU clock around each call.
// Everything else is the stack: the pin's capture thread, the VFE service's
// receive thread, the platform library's VFE interrupt thread, the engine and
// host threads, the driver's notification threads. Model code that runs inside a
// register access on a stack thread is counted with that thread (small: the
// register file's bookkeeping). The copy mode's extra work is also read on the
// capture thread alone, the one thread whose work differs between the modes; and
// the log lines that reach the diagnostic channel per frame are counted.
//
// Each thread's wake-ups (waits that blocked: /proc's voluntary context switches)
// and preemptions per frame stand beside its share: on this machine a wake-up
// costs the woken thread several microseconds, often more than its work. The VFE
// interrupt thread, unnamed, is told by the OS stand-in (the thread serving line
// 70); the client's share is split into its wait for the buffer message and the
// call that gives the buffer back. For scale, the CPU of one wake-up (an event set
// and the blocked wait it ends, between two threads of this program, on one
// processor and across two) is measured in the same run, and so is what a thread
// that sleeps one frame period finds left in the caches (bench/idlecache.h).
//
//   driverframe [--size WxH] [--frames N] [--speed-up F]
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board_sensor.h"
#include "board_sim.h"
#include "benchargs.h"
#include "benchclock.h"
#include "benchdriver.h"
#include "board_vfe.h"
#include "camclient.h"
#include "chipset_sim.h"
#include "devmgr.h"
#include "freshframe.h"
#include "idlecache.h"
#include "wince_sim.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;

constexpr DWORD kWait = 20000;  // generous: the machine is shared


pid_t Tid() { return pid_t(syscall(SYS_gettid)); }

struct ThreadCpu {
  std::string name;
  double ns = 0;
  double wakes = 0;      // voluntary context switches: a wait that blocked, then woke
  double preempted = 0;  // involuntary ones
};

// A thread's context switches so far, from its status file.
void ReadSwitches(const std::string& path, ThreadCpu* t) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    double v = 0;
    if (sscanf(line, "voluntary_ctxt_switches: %lf", &v) == 1) t->wakes = v;
    if (sscanf(line, "nonvoluntary_ctxt_switches: %lf", &v) == 1) t->preempted = v;
  }
  fclose(f);
}

// Every thread of the process with its CPU time so far.
std::map<pid_t, ThreadCpu> Threads() {
  std::map<pid_t, ThreadCpu> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const pid_t tid = pid_t(atoi(e->d_name));
    if (tid <= 0) continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    const std::string stat = BenchReadLine(base + "/schedstat");
    if (stat.empty()) continue;
    ThreadCpu& t = out[tid];
    t.name = BenchReadLine(base + "/comm");
    t.ns = strtod(stat.c_str(), nullptr);
    ReadSwitches(base + "/status", &t);
  }
  closedir(d);
  return out;
}

// The board's model threads, as they show themselves in the board's callbacks.
struct BoardThreads {
  std::mutex lock;
  std::set<pid_t> ids;
  void Note() {
    std::lock_guard<std::mutex> hold(lock);
    ids.insert(Tid());
  }
  bool Has(pid_t tid) {
    std::lock_guard<std::mutex> hold(lock);
    return ids.count(tid) != 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return ids.size();
  }
};
BoardThreads g_board;

// Lines the stack logs reach the chipset's diagnostic channel: counted, as one of
// the receive thread's costs.
std::atomic<uint64_t> g_logLines{0};
void OnChipCall(void*, const ChipSimCall& call) {
  if (call.name == "msg_send_1") g_logLines.fetch_add(1, std::memory_order_relaxed);
}

void OnSensorFrame(void*, const BoardFrameEvent&) { g_board.Note(); }

// One stack thread's share, per frame.
struct ThreadShare {
  std::string label;
  double ns = 0;
  double wakes = 0;
  double preempted = 0;
};

struct Figures {
  double stackNs = 0;      // the stack's threads, per frame
  double clientNs = 0;     // the client's enqueue and message reads, per frame
  double readNs = 0;       // of it: reading the buffer message (a wait for the frame)
  double enqueueNs = 0;    // of it: giving the buffer back (a call into the driver)
  double clientWakes = 0;  // the client thread's blocked waits, per frame
  double boardNs = 0;      // the board's models, per frame (not counted)
  double frameBytes = 0;
  uint32_t frames = 0;
  int64_t drops = 0;
  double captureNs = 0;                // the pin's capture thread, per frame
  double logLines = 0;                 // lines that reached the diagnostic channel, per frame
  std::vector<ThreadShare> perThread;  // stack threads
};

// When each thread came: with the driver, with the camera's opening (the host, the
// engine, the VFE service and interrupt threads) or with the stream (the pin's
// capture thread).
std::map<pid_t, const char*> g_origin;
std::string g_processName;
void NoteThreads(const char* origin) {
  for (const auto& [tid, cpu] : Threads()) g_origin.emplace(tid, origin);
}

// Streams `warm` frames, then measures `frames` more; the client gives each buffer
// back at once, as a preview client that draws from it would after drawing.
bool Measure(const camclient::Camera& camera, BufferMemory memory, uint32_t w, uint32_t h, uint32_t frames,
             Figures* f) {
  Pin pin;
  CS_DATARANGE_VIDEO range{};
  if (!BenchStartPreview(camera, pin, w, h, memory, "driverframe", &range)) return false;
  double readNs = 0, enqueueNs = 0;
  int64_t firstDrops = 0, lastDrops = 0;
  std::map<pid_t, ThreadCpu> start;
  const uint32_t warm = 30;
  for (uint32_t i = 0; i < warm + frames; ++i) {
    if (i == warm) {
      start = Threads();
      readNs = enqueueNs = 0;
      g_logLines = 0;
    }
    CS_STREAM_DESCRIPTOR* d = nullptr;
    double t0 = ThreadCpuNs();
    DWORD r = pin.NextBuffer(&d, kWait);
    readNs += ThreadCpuNs() - t0;
    if (r != ERROR_SUCCESS) {
      fprintf(stderr, "driverframe: no frame %u (%lu)\n", i, static_cast<unsigned long>(r));
      return false;
    }
    if (i == warm) firstDrops = d->CsFrameInfo.DropCount;
    lastDrops = d->CsFrameInfo.DropCount;
    f->frameBytes = d->CsStreamHeader.DataUsed;
    t0 = ThreadCpuNs();
    r = pin.Enqueue(d);
    enqueueNs += ThreadCpuNs() - t0;
    if (r != ERROR_SUCCESS) return false;
  }
  const auto end = Threads();
  // The VFE interrupt thread is the platform library's, unnamed: it is the one that
  // serves the VFE's line.
  const pid_t interruptThread = pid_t(CeSimInterruptThread(kVfeInterrupt));
  f->logLines = double(g_logLines.load()) / frames;
  pin.SetState(CSSTATE_STOP);
  pin.DeallocateBuffers();

  const pid_t self = Tid();
  double stack = 0, board = 0;
  for (const auto& [tid, now] : end) {
    auto was = start.find(tid);
    const ThreadCpu before = was == start.end() ? ThreadCpu{} : was->second;
    const double spent = now.ns - before.ns;
    if (tid == self) {
      f->clientWakes = (now.wakes - before.wakes) / frames;
      continue;
    }
    if (g_board.Has(tid) || now.name.rfind("board ", 0) == 0) {
      board += spent;
      continue;
    }
    stack += spent;
    auto origin = g_origin.find(tid);
    // Of the threads the stream starts, the pin's capture thread is the one without a
    // name of its own (the host names its threads, such as the engine's watchdog).
    const bool capture = origin == g_origin.end() && now.name == g_processName;
    if (capture) f->captureNs += spent / frames;
    std::string label = "\"" + now.name + "\" " + std::to_string(tid) + ", started with " +
                        (origin == g_origin.end() ? (capture ? "the stream (the pin's capture thread)" : "the stream")
                                                  : origin->second);
    if (tid == interruptThread) label += " (the VFE interrupt thread)";
    f->perThread.push_back(
        {label, spent / frames, (now.wakes - before.wakes) / frames, (now.preempted - before.preempted) / frames});
  }
  std::sort(f->perThread.begin(), f->perThread.end(), [](const auto& a, const auto& b) { return a.ns > b.ns; });
  f->frames = frames;
  f->stackNs = stack / frames;
  f->readNs = readNs / frames;
  f->enqueueNs = enqueueNs / frames;
  f->clientNs = f->readNs + f->enqueueNs;
  f->boardNs = board / frames;
  f->drops = lastDrops - firstDrops;
  return true;
}

// One memcpy of a frame, best of many batches on this thread's CPU clock; each
// copy takes the next of four frames into the next of four buffers, as frames
// turn over in the pool and the client's buffers.
double MemcpyNs(size_t bytes) {
  std::vector<std::vector<uint8_t>> from(4, std::vector<uint8_t>(bytes, 1)), to(4, std::vector<uint8_t>(bytes, 2));
  double best = 1e300;
  for (int batch = 0; batch < 15; ++batch) {
    const int reps = 40;
    const double t0 = ThreadCpuNs();
    for (int i = 0; i < reps; ++i) {
      memcpy(to[i % 4].data(), from[i % 4].data(), bytes);
      asm volatile("" : : "r"(to[i % 4].data()) : "memory");
    }
    best = std::min(best, (ThreadCpuNs() - t0) / reps);
  }
  return best;
}

// One memcpy of a frame as the capture thread meets it: written by another core just
// before, then pushed out of the near caches by the models' work (the median of many).
// The conversion reads such frames, so this is the least any copy of them can cost.
double FreshMemcpyNs(size_t bytes) {
  using freshframe::Aligned;
  std::vector<std::unique_ptr<Aligned>> from, to;
  for (int i = 0; i < freshframe::kBuffers; ++i) {
    from.push_back(std::make_unique<Aligned>(bytes));
    to.push_back(std::make_unique<Aligned>(bytes));
  }
  return freshframe::FreshNs(from, bytes, 100, {[&](int i) {
                               uint8_t* target = to[i % freshframe::kBuffers]->p;
                               memcpy(target, from[i % freshframe::kBuffers]->p, bytes);
                               asm volatile("" : : "r"(target) : "memory");
                             }})[0];
}

// What one wake-up costs here: two threads hand a turn back and forth through the OS
// stand-in's events (each hand-over a set, and a wait that blocked), and their CPU
// is shared out per hand-over; the median of several batches. Both on one processor
// (a switch there) or each on its own (the wake crosses processors, as most of the
// stack's do). The stack's threads each pay for their own wait and for the wake of
// the next thread in line.
double WakeUpNs(bool apart) {
  cpu_set_t was;
  CPU_ZERO(&was);
  pthread_getaffinity_np(pthread_self(), sizeof was, &was);
  const int here = sched_getcpu();
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  auto pin = [](int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
  };
  if (here >= 0) pin(here);
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const int rounds = 300, batches = 7;
  std::vector<double> perWake;
  for (int b = 0; b < batches; ++b) {
    std::atomic<double> otherNs{0};
    std::thread other([&] {
      if (here >= 0) pin(apart && cpus > 1 ? int((here + 1) % cpus) : here);
      const double t0 = ThreadCpuNs();
      for (int i = 0; i < rounds; ++i) {
        WaitForSingleObject(ping, kWait);
        SetEvent(pong);
      }
      otherNs = ThreadCpuNs() - t0;
    });
    const double t0 = ThreadCpuNs();
    for (int i = 0; i < rounds; ++i) {
      SetEvent(ping);
      WaitForSingleObject(pong, kWait);
    }
    const double mine = ThreadCpuNs() - t0;
    other.join();
    perWake.push_back((mine + otherNs.load()) / (2.0 * rounds));
  }
  CloseHandle(ping);
  CloseHandle(pong);
  pthread_setaffinity_np(pthread_self(), sizeof was, &was);
  return Median(perWake);
}

void Print(const char* mode, const Figures& f, double memcpyNs) {
  printf(
      "  %-9s stack %7.1f us/frame = %5.1f x memcpy (the client's enqueue and message reads %.1f us of it); "
      "board models %.0f us/frame, not counted; %u frames, %lld dropped\n",
      mode, (f.stackNs + f.clientNs) / 1e3, (f.stackNs + f.clientNs) / memcpyNs, f.clientNs / 1e3, f.boardNs / 1e3,
      f.frames, static_cast<long long>(f.drops));
  for (const ThreadShare& t : f.perThread)
    if (t.ns >= 20)
      printf("            %8.1f us  %s; %.2f wake-ups, %.2f preemptions a frame\n", t.ns / 1e3, t.label.c_str(),
             t.wakes, t.preempted);
  printf(
      "            %8.1f us  the client's calls: reading the buffer message %.1f us (%.2f wake-ups a frame), giving "
      "the buffer back %.1f us\n",
      f.clientNs / 1e3, f.readNs / 1e3, f.clientWakes, f.enqueueNs / 1e3);
  printf("            %8.1f log lines a frame reach the diagnostic channel\n", f.logLines);
}

}  // namespace

const char kUsage[] = "usage: driverframe [--size WxH] [--frames N] [--speed-up F>=1]\n";

int main(int argc, char** argv) {
  BenchDebugOption(&argc, argv);
  uint32_t w = 640, h = 480, frames = 300;
  double speedUp = 1;
  const int read = BenchReadOptions("driverframe", argc, argv, kUsage,
                                    {{"--size", "WxH", BenchSize(&w, &h)},
                                     {"--frames", "N > 0", BenchAtLeast(&frames, 1)},
                                     {"--speed-up", "F >= 1", BenchFactor(&speedUp, 1)}});
  if (read != kBenchRun) return read;
  BenchResetBoard(speedUp);
  const int listener = BoardSensorAddFrameListener(&OnSensorFrame, nullptr);
  const int chipListener = ChipSimAddCallListener(&OnChipCall, nullptr);
  BoardVfeSetTap([](const BoardVfeTappedFrame&) { g_board.Note(); });
  NoteThreads("the process");
  g_processName = BenchReadLine("/proc/self/comm");
  if (!BenchLoadDriver("driverframe")) return 1;
  NoteThreads("the driver");
  camclient::Camera camera;
  if (!BenchOpenCamera(camera, "driverframe")) return 1;
  NoteThreads("the camera's opening");
  Figures zero, copy;
  bool ok = Measure(camera, BufferMemory::Contiguous, w, h, frames, &zero);
  // Both model threads have shown themselves by now: the tap's frame copies stop.
  BoardVfeSetTap(nullptr);
  ok = ok && g_board.Count() == 2 && Measure(camera, BufferMemory::Heap, w, h, frames, &copy);
  camera.Close();
  BoardSensorRemoveFrameListener(listener);
  ChipSimRemoveCallListener(chipListener);
  DevMgrDeactivateAll();
  if (!ok) {
    fprintf(stderr, "driverframe: the measurement did not complete (board threads seen: %zu)\n", g_board.Count());
    return 1;
  }
  const double memcpyNs = MemcpyNs(size_t(zero.frameBytes));
  const double freshMemcpyNs = FreshMemcpyNs(size_t(zero.frameBytes));
  const double wakeNs = WakeUpNs(false), wakeApartNs = WakeUpNs(true);
  const double periodNs = 33333333.0 / speedUp;
  const idlecache::Figures idle = idlecache::Measure(size_t(256) << 10, int64_t(periodNs));
  printf(
      "driverframe: %ux%u preview through the driver, board at speed-up %.0f; CPU of the stack's threads per "
      "frame delivered, board models excluded\n",
      w, h, speedUp);
  printf(
      "  memcpy of one frame (%.0f bytes): %.1f us; one wake-up (an event set, a wait that blocked and woke): "
      "%.1f us on one processor, %.1f us across two\n",
      zero.frameBytes, memcpyNs / 1e3, wakeNs / 1e3, wakeApartNs / 1e3);
  printf(
      "  a read of %zu KB takes %.1f us warm and %.1f us after sleeping one frame period (%.1f ms), %.1fx: the "
      "stack's threads sleep between frames and wake to caches like that\n",
      idle.bytes >> 10, idle.warmNs / 1e3, idle.asleepNs / 1e3, periodNs / 1e6,
      idle.warmNs > 0 ? idle.asleepNs / idle.warmNs : 0.0);
  Print("zero-copy", zero, memcpyNs);
  Print("copy", copy, memcpyNs);
  const double extra = (copy.stackNs + copy.clientNs) - (zero.stackNs + zero.clientNs);
  printf(
      "  the copy mode's extra work, the difference of the two totals: %.1f us/frame = %.1f x memcpy (within the "
      "noise of the other threads)\n",
      extra / 1e3, extra / memcpyNs);
  // The capture thread does the same per frame in both modes but for the frame's way
  // into the client's buffer: its own difference is the copy's cost.
  const double captureExtra = copy.captureNs - zero.captureNs;
  printf(
      "  the copy mode's extra work on the capture thread's own CPU: %.1f us/frame (%.1f us against %.1f us) = %.2f "
      "x memcpy of the frame (yv12convert shows where the conversion's time goes)\n",
      captureExtra / 1e3, copy.captureNs / 1e3, zero.captureNs / 1e3, captureExtra / memcpyNs);
  printf(
      "    against a memcpy of a frame as the capture thread meets it (written by another core, out of the near "
      "caches): %.1f us, so the copy costs %.2f x that\n",
      freshMemcpyNs / 1e3, captureExtra / freshMemcpyNs);
  printf("aim: zero-copy, the stack's CPU within 100 us/frame: %s\n",
         zero.stackNs + zero.clientNs <= 100e3 ? "met" : "MISSED");
  printf("aim: zero-copy moves no frame (the copy mode costs at least one memcpy more): %s\n",
         extra >= memcpyNs ? "met" : "MISSED");
  printf("aim: the copy mode's extra work on the capture thread within 1.5 x memcpy: %s\n",
         captureExtra <= 1.5 * memcpyNs ? "met" : "MISSED");
  return 0;
}
