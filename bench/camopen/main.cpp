// camopen: the time of opening the camera as an application sees it, CreateFile of
// "CAM1:" through the device manager into CAM_Open, over the real engine and the
// image's modules on the simulated board at real speed: the host started, the
// engine created (its module mapped, its configuration and tuning data read, the
// sensor and flash detected), initialised (sensor powered and set up, VFE
// service, ports, the statistics plug-ins) and its defaults pushed, the pin
// table built from the ports and the notification threads started.
//
// Where the time goes comes from what the host and the board record with its time:
// the host's start, the sensor's I2C transfers, the VFE's first register access
// and the lens moves (log lines are for people, and may change). The
// sensor's mandated waits (20 ms in each power-up sequence, 5 ms after its
// register set-up) are the sensor's: when they alone pass 50 ms the aim, 50 ms
// per open, applies to the rest. The first open also maps the modules; the aim
// is for the median open, and the first is shown beside it.
//
//   camopen [rounds]   (default 20)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchargs.h"
#include "benchboard.h"
#include "benchclock.h"
#include "board_sensor.h"
#include "board_sim.h"
#include "camclient.h"
#include "board_vfe.h"
#include "devmgr.h"
#include "orbhost_test.h"
#include "wince_sim.h"

namespace {

// What ends a phase of an open: an event the host or the board records.
enum class Mark {
  kHostStarted,     // the host's start returned
  kLastChipIdRead,  // the sensor's detection read its chip id
  kFirstVfeAccess,  // the VFE service reached the hardware
  kFirstLensMove,   // the defaults began with the focus step
  kLastLensMove,    // the lens reached its step
  kEnd,             // the open returned
};
struct Phase {
  const char* name;
  Mark end;
};
constexpr Phase kPhases[] = {
    {"host start", Mark::kHostStarted},
    {"engine module, configuration, tuning data, sensor detection", Mark::kLastChipIdRead},
    {"flash detection; Initialize: the sensor powered and set up", Mark::kFirstVfeAccess},
    {"Initialize: VFE service, ports, statistics plug-ins", Mark::kFirstLensMove},
    {"defaults: the focus step (lens moves)", Mark::kLastLensMove},
    {"the other defaults, pin table and notification threads", Mark::kEnd},
};
constexpr size_t kPhaseCount = sizeof kPhases / sizeof kPhases[0];

constexpr uint16_t kChipIdRegister = 0x0000;
constexpr uint16_t kSoftwareReset = 0x0103;
// The sensor driver's mandated waits: a power-up sequence (before each chip-id
// probe and in each register set-up) and the settling after the set-up.
constexpr double kPowerUpMs = 20.0, kSetUpSettleMs = 5.0;

struct Open {
  double total = 0, close = 0;
  double phase[kPhaseCount] = {};
  double sensorWaits = 0;
  int probes = 0, setUps = 0;
};

int64_t SteadyNs(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The steady-clock time of each mark of the open from `start` to `end`; board
// times (at real speed) are placed by the board time `boardStart` read at `start`.
// A mark that did not come stays 0.
void Marks(int64_t start, int64_t boardStart, int64_t end, int64_t marks[kPhaseCount]) {
  auto steady = [&](int64_t boardNs) { return start + (boardNs - boardStart); };
  auto at = [&](Mark m) -> int64_t& {
    for (size_t p = 0; p < kPhaseCount; ++p)
      if (kPhases[p].end == m) return marks[p];
    static int64_t unused;
    return unused;
  };
  for (size_t p = 0; p < kPhaseCount; ++p) marks[p] = 0;
  if (OrbhostTest_LastStartNs() >= start) at(Mark::kHostStarted) = OrbhostTest_LastStartNs();
  for (const BoardI2cTransfer& x : BoardI2cTransfers())
    if (x.slave == kSensorSlave && !x.write && x.reg == kChipIdRegister && x.timeNs >= boardStart)
      at(Mark::kLastChipIdRead) = steady(x.timeNs);
  for (const BoardVfeAccess& a : BoardVfeAccessLog())
    if (a.timeNs >= boardStart) {
      at(Mark::kFirstVfeAccess) = steady(a.timeNs);
      break;
    }
  for (const BoardLensMove& m : BoardLensHistory()) {
    if (m.timeNs < boardStart) continue;
    if (!at(Mark::kFirstLensMove)) at(Mark::kFirstLensMove) = steady(m.timeNs);
    at(Mark::kLastLensMove) = steady(m.timeNs);
  }
  at(Mark::kEnd) = end;
}

// Each phase from the end of the one before to its mark; a phase whose mark did
// not come (or came out of order) takes no time.
void Split(const int64_t marks[kPhaseCount], int64_t start, Open* o) {
  int64_t from = start;
  for (size_t p = 0; p < kPhaseCount; ++p) {
    const int64_t to = marks[p] >= from ? marks[p] : from;
    o->phase[p] = double(to - from) / 1e6;
    from = to;
  }
}

void CountSensorWaits(Open* o) {
  for (const BoardI2cTransfer& x : BoardI2cTransfers()) {
    if (x.slave != kSensorSlave) continue;
    if (!x.write && x.reg == kChipIdRegister) ++o->probes;
    if (x.write && x.reg == kSoftwareReset) ++o->setUps;
  }
  o->sensorWaits = o->probes * kPowerUpMs + o->setUps * (kPowerUpMs + kSetUpSettleMs);
}

void Print(const char* what, const Open& o) {
  std::printf(
      "%s: %.1f ms; the sensor's waits %.1f ms (%d chip-id probe%s after a power-up, %d register set-up%s), "
      "the rest %.1f ms\n",
      what, o.total, o.sensorWaits, o.probes, o.probes == 1 ? "" : "s", o.setUps, o.setUps == 1 ? "" : "s",
      o.total - o.sensorWaits);
  for (size_t p = 0; p < kPhaseCount; ++p) std::printf("  %-60s %7.1f ms\n", kPhases[p].name, o.phase[p]);
}

}  // namespace

const char kUsage[] = "usage: camopen [ROUNDS]   (at least 2, default 20)\n";

int main(int argc, char** argv) {
  BenchDebugOption(&argc, argv);
  int rounds = 20;
  if (argc > 1 && BenchAsksHelp(argv[1])) return BenchHelp(kUsage);
  if (argc > 2) return BenchUsage("camopen", std::string("unexpected argument ") + argv[2], kUsage);
  if (argc > 1) {
    char* end = nullptr;
    const long n = std::strtol(argv[1], &end, 10);
    if (argv[1][0] == '-') return BenchUsage("camopen", std::string("unknown option ") + argv[1], kUsage);
    if (*end || end == argv[1] || n > 100000)
      return BenchUsage("camopen", std::string("not a round count: ") + argv[1], kUsage);
    rounds = std::max(2, int(n));
  }
  BenchSayBoardTime();
  BoardSimReset();
  if (DevMgrActivateBuiltIn() == 0 || !DevMgrFindDevice(u"CAM1:"))
    return BenchFailed("camopen", "the camera driver did not load: " + CameraOpenFault(ERROR_FILE_NOT_FOUND));
  using Clock = std::chrono::steady_clock;
  std::vector<Open> opens;
  for (int i = 0; i < rounds; ++i) {
    camclient::Camera camera;
    BoardI2cClearRecords();
    BoardSensorClearLogs();
    // CAMOPEN_DUMP=N prints round N's debug lines with their times, for a person to read.
    const bool dump = getenv("CAMOPEN_DUMP") && i == atoi(getenv("CAMOPEN_DUMP"));
    if (dump) CeSimDebugCaptureBegin();
    const int64_t boardStart = BoardNowNs();
    auto t0 = Clock::now();
    DWORD r = camera.Open();
    auto t1 = Clock::now();
    if (dump) {
      for (auto& [at, line] : CeSimDebugCapturedTimed())
        std::printf("%8.2f %s\n", double(at - SteadyNs(t0)) / 1e6, line.c_str());
      CeSimDebugCaptureEnd();
    }
    if (r != ERROR_SUCCESS)
      return BenchFailed("camopen",
                         "the camera CAM1: did not open (error " + std::to_string(r) + "): " + CameraOpenFault(r));
    Open o;
    o.total = std::chrono::duration<double, std::milli>(t1 - t0).count();
    int64_t marks[kPhaseCount];
    Marks(SteadyNs(t0), boardStart, SteadyNs(t1), marks);
    Split(marks, SteadyNs(t0), &o);
    CountSensorWaits(&o);
    camera.Close();
    o.close = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    opens.push_back(o);
  }
  DevMgrDeactivateAll();

  // The median open, phase by phase the medians of the later opens.
  Open median;
  std::vector<double> totals, rests, closes, waits;
  for (size_t i = 1; i < opens.size(); ++i) {
    totals.push_back(opens[i].total);
    rests.push_back(opens[i].total - opens[i].sensorWaits);
    closes.push_back(opens[i].close);
    waits.push_back(opens[i].sensorWaits);
  }
  median.total = Median(totals);
  median.sensorWaits = Median(waits);
  median.probes = opens.back().probes;
  median.setUps = opens.back().setUps;
  for (size_t p = 0; p < kPhaseCount; ++p) {
    std::vector<double> v;
    for (size_t i = 1; i < opens.size(); ++i) v.push_back(opens[i].phase[p]);
    median.phase[p] = Median(v);
  }
  const double rest = Median(rests);
  std::printf("CAM_Open over the real engine, %d rounds (the first maps the modules)\n", rounds);
  Print("first open", opens.front());
  Print("median of the later opens", median);
  std::printf("close median %.2f ms\n", Median(closes));
  const bool waitsAlone = median.sensorWaits > 50.0;
  const double judged = waitsAlone ? rest : median.total;
  std::printf("aim: an open within 50 ms%s: %.1f ms: %s\n",
              waitsAlone ? " beside the sensor's own waits (they alone pass 50 ms)" : "", judged,
              judged <= 50.0 ? "met" : "MISSED");
  return 0;
}
