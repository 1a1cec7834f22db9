// Board time: monotonic time that a test may run faster by one factor, so that
// frame periods and the board's own delays shrink while the system's time-outs
// (which run on the system's clock, at real speed) stay as they are. The mapping is
// re-anchored at every change, so neither clock ever jumps.
//
// Board time stands while something waits for the system (a paced frame start, the
// model's statistics awaiting their answer), and it never passes the sensor's next
// event before the sensor has taken it (a paced board only): a sensor thread that a
// loaded machine runs late then finds the world where it left it, instead of frames
// due long ago. The system's clock (the OS stand-in's tick count and time-outs) is
// this clock's real-speed twin: it stands whenever board time stands.
//
// The settling clock is board time while board time runs and the machine's time
// while it stands: a driver's pause (Sleep) runs on the machine's clock whatever
// board time does, and the lens it waits for must have settled by then.
#include <pthread.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <bit>
#include <limits>
#include <mutex>

#include "board_internal.h"
#include "wince_sim.h"

namespace board {
namespace {

constexpr int64_t kNoCap = std::numeric_limits<int64_t>::max();

// At monotonic time `monoAnchor` board time was `boardAnchor`, the system's
// clock `sysAnchor` and the settling clock `settleAnchor`; the first two advance
// from there (board time by `factor`) until board time reaches `cap`, and not at
// all while held; the settling clock advances as board time does while that runs,
// else at real speed.
struct Mapping {
  int64_t monoAnchor = 0;
  int64_t boardAnchor = 0;
  int64_t sysAnchor = 0;
  int64_t settleAnchor = 0;
  double factor = 1.0;
  bool held = false;
  int64_t cap = kNoCap;      // board time
  int64_t capMono = kNoCap;  // the monotonic time board time reaches it

  int64_t EffectiveMono(int64_t mono) const { return held ? monoAnchor : std::min(mono, capMono); }
  int64_t Board(int64_t mono) const {
    if (held) return boardAnchor;
    if (mono >= capMono) return cap;  // exactly: the sensor waits for that very time
    return std::min(boardAnchor + int64_t(double(mono - monoAnchor) * factor), cap);
  }
  int64_t System(int64_t mono) const { return sysAnchor + (EffectiveMono(mono) - monoAnchor); }
  int64_t Settle(int64_t mono) const {
    const int64_t m = std::max(mono, monoAnchor);
    return settleAnchor + (Board(m) - boardAnchor) + (m - EffectiveMono(m));
  }
  void Reanchor(int64_t mono) {
    settleAnchor = Settle(mono);
    boardAnchor = Board(mono);
    sysAnchor = System(mono);
    monoAnchor = mono;
    RecomputeCapMono();
  }
  // After a change of the cap or the factor at the anchor.
  void RecomputeCapMono() {
    capMono = cap == kNoCap ? kNoCap : monoAnchor + int64_t(std::ceil(double(cap - boardAnchor) / factor));
  }
};

struct Clock {
  std::mutex lock;
  Mapping map;
  // One bit a reason to hold (HoldReason); time runs again when none holds it.
  uint32_t holds = 0;
  // The mapping as last published, for readers that take no lock (the VFE model
  // stamps every register access, the system reads its clock): `seq` is odd while
  // it changes.
  std::atomic<uint32_t> seq{0};
  std::atomic<int64_t> pubMonoAnchor{0}, pubBoardAnchor{0}, pubSysAnchor{0}, pubSettleAnchor{0}, pubCap{kNoCap},
      pubCapMono{kNoCap};
  // The factor's bits: clang lowers an atomic double on i386 to a libatomic call.
  std::atomic<uint64_t> pubFactorBits{std::bit_cast<uint64_t>(1.0)};
  std::atomic<bool> pubHeld{false};
};

int64_t MonoNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Caller holds the lock.
void Publish(Clock& c) {
  const uint32_t s = c.seq.load(std::memory_order_relaxed);
  c.seq.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  c.pubMonoAnchor.store(c.map.monoAnchor, std::memory_order_relaxed);
  c.pubBoardAnchor.store(c.map.boardAnchor, std::memory_order_relaxed);
  c.pubSysAnchor.store(c.map.sysAnchor, std::memory_order_relaxed);
  c.pubSettleAnchor.store(c.map.settleAnchor, std::memory_order_relaxed);
  c.pubCap.store(c.map.cap, std::memory_order_relaxed);
  c.pubCapMono.store(c.map.capMono, std::memory_order_relaxed);
  c.pubFactorBits.store(std::bit_cast<uint64_t>(c.map.factor), std::memory_order_relaxed);
  c.pubHeld.store(c.map.held, std::memory_order_relaxed);
  c.seq.store(s + 2, std::memory_order_release);
}

Mapping Published(const Clock& c) {
  for (;;) {
    const uint32_t before = c.seq.load(std::memory_order_acquire);
    if (before & 1) continue;
    Mapping m;
    m.held = c.pubHeld.load(std::memory_order_relaxed);
    m.monoAnchor = c.pubMonoAnchor.load(std::memory_order_relaxed);
    m.boardAnchor = c.pubBoardAnchor.load(std::memory_order_relaxed);
    m.sysAnchor = c.pubSysAnchor.load(std::memory_order_relaxed);
    m.settleAnchor = c.pubSettleAnchor.load(std::memory_order_relaxed);
    m.cap = c.pubCap.load(std::memory_order_relaxed);
    m.capMono = c.pubCapMono.load(std::memory_order_relaxed);
    m.factor = std::bit_cast<double>(c.pubFactorBits.load(std::memory_order_relaxed));
    std::atomic_thread_fence(std::memory_order_acquire);
    if (c.seq.load(std::memory_order_relaxed) == before) return m;
  }
}

Clock& NewClock() {
  Clock* c = new Clock;
  const int64_t mono = MonoNow();
  c->map.monoAnchor = mono;
  c->map.boardAnchor = mono;
  c->map.sysAnchor = mono;  // the system's clock starts as the monotonic clock
  c->map.settleAnchor = mono;
  Publish(*c);
  return *c;
}

Clock& C() {
  static Clock& c = NewClock();
  return c;
}

// The system's clock, for the OS stand-in (any thread, no lock).
int64_t SystemNowNs() { return Published(C()).System(MonoNow()); }

// The OS stand-in reads its clock here from the moment the board is loaded.
[[maybe_unused]] const bool kSystemClockInstalled = [] {
  CeSimSetSystemClock(SystemNowNs);
  return true;
}();

// While time stands, a wait for a later board time is a short poll: it runs again
// when what holds it lets go.
constexpr int64_t kStandingPollNs = 1000000;

}  // namespace

void NameModelThread(const char* what) {
  char name[16];
  snprintf(name, sizeof name, "board %s", what);
  pthread_setname_np(pthread_self(), name);
}

int64_t MonoNs() { return MonoNow(); }

int64_t BoardTimeOfMono(int64_t monoNs) { return Published(C()).Board(monoNs); }

int64_t SettleTimeOfBoard(int64_t boardNs) {
  const Mapping m = Published(C());
  const int64_t mono = MonoNs();
  return m.Settle(mono) - std::max<int64_t>(0, m.Board(mono) - boardNs);
}

int64_t RealNsUntil(int64_t boardNs) {
  std::lock_guard<std::mutex> g(C().lock);
  const Mapping& m = C().map;
  const int64_t now = m.Board(MonoNs());
  if (boardNs <= now) return 0;
  if (m.held || boardNs > m.cap) return kStandingPollNs;
  return int64_t(double(boardNs - now) / m.factor) + 1;
}

void HoldTime(HoldReason why, bool hold) {
  Clock& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  c.holds = hold ? c.holds | why : c.holds & ~uint32_t(why);
  const bool held = c.holds != 0;
  if (held == c.map.held) return;
  c.map.Reanchor(MonoNs());
  c.map.held = held;
  Publish(c);
}

void CapTime(int64_t boardNs) {
  Clock& c = C();
  std::lock_guard<std::mutex> g(c.lock);
  if (boardNs == c.map.cap) return;
  c.map.Reanchor(MonoNs());
  c.map.cap = std::max(boardNs, c.map.boardAnchor);
  c.map.RecomputeCapMono();
  Publish(c);
}

void UncapTime() { CapTime(kNoCap); }

void ResetTime() {
  HoldTime(kHoldStart, false);
  HoldTime(kHoldAnswer, false);
  UncapTime();
  BoardSetSpeedUp(1.0);
}

}  // namespace board

void BoardSetSpeedUp(double factor) {
  if (!(factor >= 1.0)) factor = 1.0;
  {
    board::Clock& c = board::C();
    std::lock_guard<std::mutex> g(c.lock);
    c.map.Reanchor(board::MonoNs());
    c.map.factor = factor;  // a hold keeps standing: its end re-anchors
    c.map.RecomputeCapMono();
    board::Publish(c);
  }
  board::SensorKick();
}

double BoardSpeedUp() {
  std::lock_guard<std::mutex> g(board::C().lock);
  return board::C().map.factor;
}

int64_t BoardNowNs() { return board::BoardTimeOfMono(board::MonoNs()); }
