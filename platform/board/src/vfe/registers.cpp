// The VFE's register file. The driver reaches it through the chipset's
// register window; every access lands in the hooks below on the accessing
// thread. Configuration registers are held twice, as written and as active:
// an update (0x190) copies the written image into the active one, at once when
// the camera interface is idle and at the next frame start while it runs.
// Command registers (reset, start, stop, camera-interface and write-master
// commands) act at once; their acknowledgements come later from the frame
// engine's thread, never from inside a register write.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../board_internal.h"
#include "chipset_sim.h"
#include "vfe_model.h"

namespace board::vfe {
namespace {

// Registers that take effect when written rather than at an update.
bool Immediate(uint32_t offset) {
  switch (offset) {
    case kRegResetCmd:
    case kRegClockEnable:
    case kRegIrqMask:
    case kRegIrqClear:
    case kRegOutputSelect:
    case kRegStartControl:
    case kRegOut2YPing:
    case kRegOut2YPong:
    case kRegOut2CPing:
    case kRegOut2CPong:
    case kRegOut1YPing:
    case kRegOut1YPong:
    case kRegOut1CPing:
    case kRegOut1CPong:
    case kRegCamifCommand:
    case kRegUpdate:
    case kRegTableSelect:
    case kRegTableIndex:
    case kRegTableData:
    case kRegBlock23Control:
      return true;
    default:
      break;
  }
  if (offset >= kRegAfPing && offset <= 0x084) return true;      // statistics buffers
  if (offset >= 0x0C0 && offset <= kRegStopStatus) return true;  // write-master and stop block
  return false;
}

void LogAccess(Model& m, uint32_t offset, uint32_t value, bool write) {
  m.accesses.Add({BoardNowNs(), offset, value, write});
}

uint32_t ReadRegister(Model& m, uint32_t offset);

uint32_t ReadHook(void*, uint32_t offset, volatile uint32_t*) {
  Model& m = M();
  bool clock = ClockOn();
  std::lock_guard<std::mutex> g(m.lock);
  uint32_t value = ReadRegister(m, offset);
  LogAccess(m, offset, value, false);
  if (!clock && offset < kVfeRegisterSpan) ++m.counters.clockOffAccesses;
  return value;
}

uint32_t ReadRegister(Model& m, uint32_t offset) {
  if (offset >= kVfeRegisterSpan || (offset & 3) != 0) {
    ++m.counters.outOfWindowAccesses;
    return 0;
  }
  // clang-format off
  switch (offset) {
    case kRegVersion: return kVfeHardwareVersion;
    case kRegIrqStatus: return m.status;
    case kRegPingPongStatus: return m.pingPong;
    case kRegStopStatus: return m.stopStatus;
    case kRegCamifStatus: return m.camifStatus;
    case kRegStatus1D8:
    case kRegStatus264: return 0;
    default: break;
  }
  // clang-format on
  if (offset >= kRegPathStatusOut2 && offset <= kRegPathStatusOut1 + 12)
    return m.pathStatus[(offset - kRegPathStatusOut2) / 4];
  return Written(m, offset);
}

// The planes of a path in the output control word (bits 4-7: OUT2 Y, OUT2
// CbCr, OUT1 Y, OUT1 CbCr).
uint32_t PathPlanes(uint32_t outputControl, int path) {
  return path == kVfeOutput2 ? (outputControl >> 4) & 3 : (outputControl >> 6) & 3;
}

bool StartsCamif(uint32_t offset, uint32_t value) {
  return offset == kRegCamifCommand && (value == kCamifStart || value == kCamifRestart);
}

// Returns true when the interrupt line must be raised. `sensorStartNs`: for a
// camera-interface start or an update, the board time of the sensor's latest
// frame start.
bool Write(Model& m, uint32_t offset, uint32_t value, int64_t sensorStartNs) {
  m.written[offset / 4] = value;
  // The statistics were answered, or nothing will answer them now.
  if ((offset == kRegUpdate && (value & 1)) || offset == kRegResetCmd ||
      (offset == kRegCamifCommand && (value == kCamifStopNow || value == kCamifStopAfterFrame)) ||
      (offset == kRegWriteMasterCmd && value == kWriteMastersStop))
    GateAwaitUpdate(false);
  if (Immediate(offset)) m.active[offset / 4] = value;
  switch (offset) {
    case kRegResetCmd: {
      ResetRunState(m);
      ++m.generation;
      Event e{EventKind::kResetDone, BoardNowNs() + kVfeAckDelayNs, {}, m.generation};
      Schedule(m, e);
      return false;
    }
    case kRegIrqMask:
      return LineWanted(m);
    case kRegIrqClear:
      m.status &= ~value;
      if (m.awaitingService) m.cv.notify_all();
      return false;
    case kRegStartControl:
      if (value & (1u << 4)) m.pipelineStarted = true;
      if (value & (1u << 5)) m.statsStarted = true;
      return false;
    case kRegWriteMasterCmd:
      if (value == kWriteMastersStart) {
        m.writeMastersRunning = true;
        uint32_t control = Written(m, kRegOutputControl);
        if (PathPlanes(control, kVfeOutput2)) m.pathStatus[3] |= 1;
        if (PathPlanes(control, kVfeOutput1)) m.pathStatus[7] |= 1;
      } else if (value == kWriteMastersStop) {
        m.writeMastersRunning = false;
      }
      return false;
    case kRegStopRequest:
      m.stopRequested = (value & 1) != 0;
      if (m.stopRequested && !m.writing && !m.withholdStopAck) m.stopStatus |= kStopAcknowledged;
      return false;
    case kRegCamifCommand:
      switch (value) {
        case kCamifArmStart:
        case kCamifArmRestart:
          m.camifArmed = true;
          break;
        case kCamifStart:
        case kCamifRestart:
          m.camifRunning = true;
          m.camifStartedAfterNs = sensorStartNs;
          m.camifStopAfterFrame = false;
          m.camifArmed = false;
          if (value == kCamifRestart) m.camifStatus = 0;
          break;
        case kCamifStopAfterFrame:
          if (m.frame.valid) {
            m.camifStopAfterFrame = true;
          } else {
            m.camifRunning = false;
          }
          break;
        case kCamifStopNow:
          m.camifRunning = false;
          m.camifStopAfterFrame = false;
          if (m.frame.valid) m.frame.aborted = true;
          break;
        default:
          break;
      }
      return false;
    case kRegUpdate:
      if ((value & 1) == 0) return false;
      if (m.camifRunning) {
        m.updatePending = true;
        m.updateAfterNs = sensorStartNs;
        return false;
      }
      LatchUpdate(m);
      return SetStatus(m, 1u << kVfeIrqUpdate);
    case kRegTableSelect:
      m.tableSelect = value >= 256 ? value - 256 : 0;
      m.tableIndex = 0;
      return false;
    case kRegTableIndex:
      m.tableIndex = value;
      return false;
    case kRegTableData:
      if (m.tableSelect > 0 && m.tableSelect < kTableCount && m.tableIndex < kTableWords) {
        auto& t = m.tables[m.tableSelect];
        if (t.size() < kTableWords) t.resize(kTableWords);
        t[m.tableIndex++] = value;
      }
      return false;
    default:
      return false;
  }
}

void WriteHook(void*, uint32_t offset, uint32_t value, volatile uint32_t* cell) {
  Model& m = M();
  bool clock = ClockOn();
  bool raise = false;
  uint32_t generation = 0;
  // The interface captures from the next start of frame on. Asked before the
  // model's lock is taken: the sensor's is never taken under it.
  int64_t sensorStartNs = INT64_MIN;
  BoardFrameInfo latest;
  const bool update = offset == kRegUpdate && (value & 1) != 0;
  if ((StartsCamif(offset, value) || update) && BoardSensorLatestFrame(&latest)) sensorStartNs = latest.startNs;
  {
    std::lock_guard<std::mutex> g(m.lock);
    LogAccess(m, offset, value, true);
    if (offset >= kVfeRegisterSpan || (offset & 3) != 0) {
      ++m.counters.outOfWindowAccesses;
      return;
    }
    if (!clock) ++m.counters.clockOffAccesses;
    *cell = value;
    raise = Write(m, offset, value, sensorStartNs);
    GateCapturing(m);
    generation = m.generation;
  }
  if (raise) Raise(generation);
}

std::once_flag gHookOnce;

}  // namespace

Model& M() {
  static Model* m = new Model;  // outlives every thread that may still touch it
  return *m;
}

bool ClockOn() {
  // Asked on every register access: the regimes below 64 in one read.
  static constexpr uint64_t kLow = [] {
    uint64_t m = 0;
    for (uint32_t regime : kVfeClockRegimes)
      if (regime < 64) m |= uint64_t(1) << regime;
    return m;
  }();
  if ((ChipSimLowRegimesEnabled() & kLow) != kLow) return false;
  for (uint32_t regime : kVfeClockRegimes)
    if (regime >= 64 && !ChipSimRegimeEnabled(regime)) return false;
  return true;
}

void LatchUpdate(Model& m) {
  for (uint32_t i = 0; i < kRegWords; ++i)
    if (!Immediate(i * 4)) m.active[i] = m.written[i];
}

void ResetRunState(Model& m) {
  m.pipelineStarted = m.statsStarted = false;
  m.writeMastersRunning = false;
  m.camifArmed = m.camifRunning = m.camifStopAfterFrame = false;
  m.camifStartedAfterNs = INT64_MIN;
  m.updatePending = false;
  m.updateAfterNs = INT64_MIN;
  m.stopRequested = false;
  // A frame whose work was under way is given up: the start after it need not wait for it.
  if (m.frame.valid && m.frame.ending) GateFrameEnded(m.frame.info.frame);
  m.pingPong = 0;
  m.stopStatus = 0;
  m.camifStatus = 0;
  m.pathStatus.fill(0);
  for (PathState& p : m.path) {
    p.pingNext = true;
    p.dropIndex = 0;
    p.lostPending = 0;
  }
  for (StatsSide& s : m.statsSide) s.pingNext = true;
  m.frame = FrameInFlight{};
}

void HookWindow() {
  std::call_once(gHookOnce, [] {
    BoardSimInit();
    static const ChipSimWindowHooks hooks{ReadHook, WriteHook};
    ChipSimSetWindowHooks(kVfeRegistersPhys, &hooks, nullptr);
    Model& m = M();
    m.listenerId = BoardSensorAddFrameListener(OnSensorFrame, nullptr);
    std::lock_guard<std::mutex> g(m.lock);
    m.hooked = true;
  });
}

namespace {
// The model is part of the board library: hooked as soon as it is loaded.
__attribute__((constructor)) void LoadVfeModel() {
  HookWindow();
  BoardVfeSetTimeMode(BoardVfeTimeModeOfEnvironment());
}
__attribute__((destructor)) void UnloadVfeModel() { StopEngine(); }
}  // namespace

}  // namespace board::vfe

using namespace board::vfe;

namespace {
void ResetModel();
}  // namespace

void BoardVfeReset() {
  HookWindow();
  {
    StatsGate& g = Gate();
    std::lock_guard<std::mutex> hold(g.lock);
    g.paced = false;
  }
  BoardVfeSetStatsLockStep(false);
  BoardVfeSetClientLockStep(false);
  {
    StatsGate& g = Gate();
    std::lock_guard<std::mutex> hold(g.lock);
    g.timeouts = 0;
    g.lastTimeout.clear();
    g.modelLate = false;
  }
  ResetModel();
  BoardVfeSetTimeMode(BoardVfeTimeModeOfEnvironment());
}

void BoardVfeSetTimeMode(BoardTimeMode mode) {
  // Only pacing waits for the system's service; both waiting modes gate the starts.
  BoardVfeSetLockStep(mode == kBoardPaced, kBoardPacingTimeoutMs);
  {
    Model& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    m.awaitDoneService = mode == kBoardWaitsForModels;
  }
  {
    StatsGate& g = Gate();
    std::lock_guard<std::mutex> hold(g.lock);
    g.paced = mode != kBoardStrictRealTime;
    g.mode = mode;
  }
  // Frame by frame, without waiting for updates: a test without a 3A loop never
  // answers its statistics. A loop's test adds the statistics lock-step.
  BoardVfeSetStatsLockStep(false);
}

BoardTimeMode BoardVfeTimeMode() {
  StatsGate& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  return g.mode;
}

void BoardVfeSetPacing(bool on) { BoardVfeSetTimeMode(on ? kBoardPaced : kBoardStrictRealTime); }

namespace {
bool EnvironmentSays(const char* name) {
  const char* v = getenv(name);
  return v && std::strcmp(v, "1") == 0;
}
}  // namespace

bool BoardVfePacedByEnvironment() { return EnvironmentSays("CAMERA_BOARD_PACED"); }

BoardTimeMode BoardVfeTimeModeOfEnvironment() {
  if (BoardVfePacedByEnvironment()) return kBoardPaced;
  return EnvironmentSays("CAMERA_BOARD_REALTIME") ? kBoardStrictRealTime : kBoardWaitsForModels;
}

const char* BoardVfeTimeModeName(BoardTimeMode mode) {
  // clang-format off
  switch (mode) {
    case kBoardStrictRealTime: return "strict real time (CAMERA_BOARD_REALTIME=1): frames the VFE model cannot finish in time are lost";
    case kBoardWaitsForModels: return "waits for its models: a busy machine slows the frame rate, the VFE model loses no frame";
    case kBoardPaced: return "paced (CAMERA_BOARD_PACED=1): every frame waits for the model and the system";
  }
  // clang-format on
  return "unknown";
}

namespace {

void ResetModel() {
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  m.written.fill(0);
  m.active.fill(0);
  m.status = 0;
  // Frame events thrown away never end their frames: the start after them need not wait.
  bool dropped = false;
  uint32_t lastDropped = 0;
  for (const Event& e : m.events) {
    if (e.kind == EventKind::kResetDone) continue;
    lastDropped = dropped ? std::max(lastDropped, e.info.frame) : e.info.frame;
    dropped = true;
  }
  if (m.frame.valid) {
    lastDropped = dropped ? std::max(lastDropped, m.frame.info.frame) : m.frame.info.frame;
    dropped = true;
  }
  ResetRunState(m);
  ++m.generation;
  m.events.clear();
  if (dropped) GateFrameEnded(lastDropped);
  GateCapturing(m);
  for (auto& t : m.tables) t.clear();
  m.tableSelect = m.tableIndex = 0;
  m.serial = 0;
  for (PathState& p : m.path) p = PathState{};
  m.counters = BoardVfeCounters{};
  m.lastTimeout.clear();
  m.accesses.Clear();
  m.lockStep = false;
  m.lockStepTimeoutMs = 5000;
  m.awaitDoneService = false;
  m.loseInterrupts = 0;
  m.withheldBits = 0;
  m.withholdStopAck = false;
  m.lastRaiseLost = false;
  m.delayNextFrameMs = 0;
  m.tap = nullptr;
  m.cv.notify_all();
}

}  // namespace

namespace board::vfe {

StatsGate& Gate() {
  static StatsGate* g = new StatsGate;
  return *g;
}

void GateFrameEnded(uint32_t frame) {
  StatsGate& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  g.endedFrame = frame;
  g.modelLate = false;
}

void GateModelLate() {
  StatsGate& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  g.modelLate = true;
}

void GateFrameWritten(int path) {
  StatsGate& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  if (g.clientStep && path == g.clientPath) ++g.written;
}

void GateCapturing(const Model& m) {
  const bool capturing = m.camifRunning && m.pipelineStarted && m.writeMastersRunning;
  StatsGate& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  g.capturing = capturing;
}

void GateAwaitUpdate(bool awaiting) {
  StatsGate& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  g.awaitingUpdate = awaiting;
}

bool GateAnswerAwaited() {
  StatsGate& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  return g.on && g.awaitUpdates && g.awaitingUpdate;
}

int GateAnswerTimeoutMs() {
  StatsGate& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  return g.timeoutMs;
}

void GateAnswerGivenUp(uint32_t frame) {
  StatsGate& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  ++g.timeouts;
  g.awaitingUpdate = false;
  g.lastTimeout = "no update command answered frame " + std::to_string(frame) + "'s statistics within " +
                  std::to_string(g.timeoutMs) + " ms";
}

namespace {

// The sensor's question before each frame start.
bool MayStart(uint32_t latestStarted, bool* timeStands) {
  StatsGate& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  *timeStands = !g.modelLate;
  // A model late by its own delay holds no start: the sensor keeps its time, and
  // the frames it sends meanwhile find the VFE busy and are lost.
  bool ready = !g.on || latestStarted == 0 || g.modelLate ||
               (g.endedFrame == latestStarted && !(g.awaitUpdates && g.awaitingUpdate));
  if (g.clientStep && g.capturing && g.written >= g.returned + g.clientAhead) ready = false;
  if (ready) {
    g.heldAfter = 0;
    return true;
  }
  const int64_t now = MonoNs();
  const bool modelDone = g.endedFrame == latestStarted;
  if (g.heldAfter != latestStarted + 1) {
    g.heldAfter = latestStarted + 1;
    g.heldSinceNs = now;
    g.answerSinceNs = modelDone ? now : 0;
    return false;
  }
  // The model's own work is no one's answer: however long a busy machine makes it
  // take, only the pacing guard bounds it. The time-out runs from the frame's end.
  if (!modelDone) {
    if (now - g.heldSinceNs < int64_t(std::max(g.timeoutMs, kBoardPacingTimeoutMs)) * 1000000) return false;
  } else {
    if (g.answerSinceNs == 0) g.answerSinceNs = now;
    if (now - g.answerSinceNs < int64_t(g.timeoutMs) * 1000000) return false;
  }
  ++g.timeouts;
  char why[160];
  if (!modelDone) {
    std::snprintf(why, sizeof why, "the model had not ended frame %u (latest ended %u)", latestStarted, g.endedFrame);
  } else if (g.awaitUpdates && g.awaitingUpdate) {
    std::snprintf(why, sizeof why, "no update command answered frame %u's statistics", latestStarted);
  } else {
    std::snprintf(why, sizeof why, "the client had given back %u of %u frames", g.returned, g.written);
  }
  g.lastTimeout = "the start after frame " + std::to_string(latestStarted) + " was let go after " +
                  std::to_string(g.timeoutMs) + " ms: " + why;
  g.heldAfter = 0;
  g.awaitingUpdate = false;
  if (g.clientStep) g.returned = g.written + 1 - g.clientAhead;
  return true;
}

// Installs or removes the sensor's start gate as the switches ask. Called
// without the gate's lock: the sensor takes its own lock first.
void InstallGate(bool gated) { board::SensorSetStartGate(gated ? MayStart : nullptr); }

}  // namespace
}  // namespace board::vfe

void BoardVfeSetStatsLockStep(bool on, int timeoutMs) {
  bool gated;
  {
    StatsGate& g = Gate();
    std::lock_guard<std::mutex> hold(g.lock);
    g.on = on || g.paced;
    g.awaitUpdates = on;
    g.timeoutMs = std::max(1, on ? timeoutMs : kBoardPacingTimeoutMs);
    g.heldAfter = 0;
    g.awaitingUpdate = false;
    gated = g.on || g.clientStep;
  }
  InstallGate(gated);
}

void BoardVfeSetClientLockStep(bool on, BoardVfePath path, uint32_t ahead) {
  bool gated;
  {
    StatsGate& g = Gate();
    std::lock_guard<std::mutex> hold(g.lock);
    g.clientStep = on;
    g.clientPath = path & 1;
    g.clientAhead = std::max(1u, ahead);
    g.written = g.returned = 0;
    g.heldAfter = 0;
    gated = g.on || g.clientStep;
  }
  InstallGate(gated);
}

void BoardVfeClientReturnedFrame() {
  StatsGate& g = Gate();
  std::lock_guard<std::mutex> hold(g.lock);
  ++g.returned;
}

void BoardVfeSetLockStep(bool on, int timeoutMs) {
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  m.lockStep = on;
  m.lockStepTimeoutMs = std::max(1, timeoutMs);
  m.cv.notify_all();
}

BoardVfeCounters BoardVfeCounts() {
  Model& m = M();
  BoardVfeCounters counts;
  {
    std::lock_guard<std::mutex> g(m.lock);
    counts = m.counters;
  }
  StatsGate& gate = Gate();
  std::lock_guard<std::mutex> hold(gate.lock);
  counts.serviceTimeouts += gate.timeouts;
  return counts;
}

std::string BoardVfeLastTimeout() {
  std::string model;
  {
    Model& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    model = m.lastTimeout;
  }
  StatsGate& gate = Gate();
  std::lock_guard<std::mutex> hold(gate.lock);
  if (model.empty()) return gate.lastTimeout;
  if (gate.lastTimeout.empty()) return model;
  return gate.lastTimeout + "; " + model;
}

std::vector<BoardVfeAccess> BoardVfeAccessLog() {
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  return m.accesses.Snapshot();
}

uint32_t BoardVfeWrittenRegister(uint32_t offset) {
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  return offset < kVfeRegisterSpan ? Written(m, offset & ~3u) : 0;
}

uint32_t BoardVfeActiveRegister(uint32_t offset) {
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  return offset < kVfeRegisterSpan ? Active(m, offset & ~3u) : 0;
}

std::vector<uint32_t> BoardVfeTable(uint32_t code) {
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  return code < kTableCount ? m.tables[code] : std::vector<uint32_t>{};
}

void BoardVfeSetTap(std::function<void(const BoardVfeTappedFrame&)> tap) {
  Model& m = M();
  std::lock_guard<std::mutex> g(m.lock);
  m.tap = std::move(tap);
}
