#include "cbayroxaec.h"

#include <math.h>

#include <algorithm>
#include <vector>

#include "ivfestats.h"
#include "pvllog.h"
#include "tuningdata.h"
#include "tuningparamid.h"

namespace {

constexpr uint32_t kRegions = 256;
constexpr uint32_t kGainOne = 32;     // the sensor's gain code for 1.0
constexpr uint32_t kFrameMargin = 4;  // lines of a frame integration cannot use
constexpr uint32_t kDefaultMaxLines = 990;
constexpr double kMaxStep = 16.0;        // one correction changes exposure by at most this
constexpr uint32_t kMaxStaleFrames = 3;  // late statistics waited out after a change
constexpr uint32_t kClippedMean = 880;   // nine tenths of the 10-bit range above black

// Pre-snapshot states of the engine's flash sequence.
constexpr uint32_t kPreSnapshotIdle = 0;
constexpr uint32_t kPreSnapshotMeter = 1;       // no flash: meter once and report
constexpr uint32_t kPreSnapshotLedOff = 4;      // white balance decided, LED out
constexpr uint32_t kPreSnapshotDone = 5;        // becomes 10 and tells the listener
constexpr uint32_t kPreSnapshotLedOn = 6;       // LED asked for
constexpr uint32_t kPreSnapshotLedMetered = 7;  // becomes 8: white balance's turn
constexpr uint32_t kPreSnapshotAwbTurn = 8;
// A frame already started when the LED changed still shows the light before.
constexpr uint32_t kLedLagFrames = 2;
// Where statistics come late a frame counted as lit may yet be dark, or the
// other way round: of the frames metered the brightest lit one counts, and
// the darkest of two dark ones.
constexpr uint32_t kDarkFrames = 2;
// Lit frames this far from the target are metered as they are; further off
// the exposure is steered first (a mean near the top is clipped and says
// little of the light).
constexpr double kLitLow = 0.25, kLitHigh = 1.5;

// The views' mode word of a control the user set by hand.
constexpr uint32_t kModeManual = 3;
constexpr uint32_t kIsoPerGain = 100;       // ISO 100 is the sensor's gain 1.0
constexpr uint32_t kMaxStillLines = 65535;  // the sensor stretches its lines beyond the frame
constexpr uint32_t kGrid = 16;              // the statistics' regions, 16 x 16
// The highest mean the compensation may aim at (10-bit statistics).
constexpr uint32_t kMaxTarget = 900;
constexpr double kMaxEv = 2.0;
constexpr double kEngineRange = 100.0;
// The aim without a luma target of the tuning data (18 % grey on the 10-bit scale).
constexpr uint32_t kDefaultTarget = 192;
// The tuning data's luma targets are 8-bit; the statistics' means 10-bit.
constexpr uint32_t kTuningLumaScale = 4;
// The sensor's analogue gain stops at 16.
constexpr double kSensorMaxGain = 16.0;
// Beyond these a tuned tolerance or settling wait means nothing more: a
// tolerance wider than half the target would hold a black frame, and a loop
// that waits a third of a second after each step no longer follows the light.
constexpr uint32_t kMaxTolerancePercent = 50;
constexpr uint32_t kMaxSettleFrames = 10;
// A pre-flash ends with what it has after three seconds of frames at most, so
// that its client hears the end whatever was tuned.
constexpr uint32_t kMaxPreFlashDeliveries = 90;

}  // namespace

PvlResult CBayroxAEC::Construct() {
  OpenTunables();
  if (CRuntimeTuning* t = Tunables()) {
    t->Register("LumaTarget", &m_target, TUNING_TYPE_U32, 1, 0);
    t->Register("LumaTolerancePercent", &m_tolerancePercent, TUNING_TYPE_U32, 1, 0);
    t->Register("MaxLineCount", &m_maxLineCount, TUNING_TYPE_U32, 1, 0);
    t->Register("MaxGain", &m_maxGain, TUNING_TYPE_FLOAT, 1, 0);
    t->Register("SettleFrames", &m_settleFrames, TUNING_TYPE_U32, 1, 0);
    t->Register("PreFlashFrames", &m_preFlashFrames, TUNING_TYPE_U32, 1, 0);
    t->Register("MaxPreFlashFrames", &m_maxPreFlashFrames, TUNING_TYPE_U32, 1, 0);
    t->Register("StrobeToTorch", &m_strobeToTorch, TUNING_TYPE_FLOAT, 1, 0);
    t->Register("InitialLines", &m_initialLines, TUNING_TYPE_U32, 1, 0);
    t->Register("InitialGain", &m_initialGain, TUNING_TYPE_FLOAT, 1, 0);
    PublishTunables("AEC");
  }
  return PVL_OK;
}

PvlResult CBayroxAEC::Initialize(IPvlBase* client) {
  if (!client) return PVL_E_NULLPTR;
  m_settings.Reset();
  m_sensor.Reset();
  PvlResult r = client->QueryInterface(ZUEUID_AEC_SETTINGS, m_settings.Out());
  if (r == PVL_OK) r = client->QueryInterface(ZUEUID_SENSOR_SETTINGS, m_sensor.Out());
  if (r != PVL_OK) {
    // Half a client is no client: every later call answers "not ready".
    m_settings.Reset();
    m_sensor.Reset();
    return r;
  }
  // Without the flash view no still is taken for a flash.
  m_flash.Reset();
  if (client->QueryInterface(ZUEUID_FLASH_SETTINGS, m_flash.Out()) != PVL_OK) m_flash.Reset();
  return PVL_OK;
}

void CBayroxAEC::ReadControls() {
  CameraFraction ev{};
  m_ev = 0.0;
  if (m_settings->GetExposureCompensation(&ev) == PVL_OK && ev.Denominator > 0) {
    // The engine's range (-100..100 as a quotient) spans the +-2 EV this sensor gives.
    m_ev = double(ev.Numerator) / double(ev.Denominator) * kMaxEv / kEngineRange;
    m_ev = std::clamp(m_ev, -kMaxEv, kMaxEv);
  }
  // The scene mode's tuning set raises or lowers the tuning data's target.
  m_tunedLuma = 0;
  CPvlPtr<IPvlBase> tuning;
  CPvlPtr<ITuningParams> params;
  int32_t luma = 0;
  if (GetEnv()->CreateInstance(ZUEUID_CLASS_TUNING_DATA, tuning.Out()) == PVL_OK && tuning &&
      tuning->QueryInterface(ZUEUID_IFACE_TUNING_PARAMS, params.Out()) == PVL_OK &&
      params->GetIntParam(TUNING_ID_AEC_DEFAULT_LUMA, &luma) == PVL_OK && luma > 0)
    m_tunedLuma = uint32_t(luma) * kTuningLumaScale;
  m_ladder.clear();
  CPvlPtr<ITuningData> data;
  uint32_t entries = 0;
  if (tuning && tuning->QueryInterface(ZUEUID_IFACE_TUNING_DATA, data.Out()) == PVL_OK && data &&
      data->GetExposureTable(TUNING_ID_AEC_EXPOSURE_TABLE, nullptr, 0, &entries) == PVL_OK && entries) {
    m_ladder.resize(entries);
    if (data->GetExposureTable(TUNING_ID_AEC_EXPOSURE_TABLE, m_ladder.data(), int32_t(entries), &entries) != PVL_OK)
      m_ladder.clear();
    m_ladder.resize(std::min<size_t>(m_ladder.size(), entries));
  }
  uint32_t metering = kMeterAverage;
  m_metering = m_settings->GetExposureMeteringMode(&metering) == PVL_OK ? metering : kMeterAverage;
  uint32_t mode = 0, value = 0;
  m_isoGainCode = 0;
  if (m_settings->GetISOMode(&mode) == PVL_OK && mode == kModeManual && m_settings->GetISO(&value) == PVL_OK &&
      value > 0) {
    const double gain = std::clamp(double(value) / kIsoPerGain, 1.0, MaxGain());
    m_isoGainCode = uint32_t(gain * kGainOne + 0.5);
  }
  m_antibandingHz = 0;
  if (m_settings->GetAntibandingMode(&mode) == PVL_OK && mode == kModeManual &&
      m_settings->GetAntibanding(&value) == PVL_OK && (value == 50 || value == 60))
    m_antibandingHz = value;
  // The engine reads an automatic shutter speed as 0.
  m_shutterUs = 0;
  if (m_sensor->GetSnapshotShutterSpeed(&value) == PVL_OK) m_shutterUs = value;
  uint32_t lineLength = 0, clock = 0;
  if (m_settings->GetLineLength(&lineLength) == PVL_OK && m_settings->GetPixelClock(&clock) == PVL_OK) {
    m_lineLength = lineLength;
    m_pixelClock = clock;
  }
}

PvlResult CBayroxAEC::Configure() {
  if (!m_settings) return PVL_E_NOTREADY;
  return FollowControls();
}

// The first preview or still starts from the tuned exposure (near a lit room's
// or daylight's, under the compensation and the scene's target), not from
// whatever the engine was built with: the first frames are then close to where
// the loop ends.
PvlResult CBayroxAEC::StartExposure() {
  if (m_started) return PVL_OK;
  m_started = true;
  if (!m_initialLines) return PVL_OK;
  const double gain = fmin(fmax(double(m_initialGain), 1.0), MaxGain());
  return Apply(double(m_initialLines) * gain * Aim() / kDefaultTarget);
}

PvlResult CBayroxAEC::FollowControls() {
  PvlResult r = LoadExposure();
  if (r != PVL_OK) return r;
  const double ev = m_ev;
  const uint32_t iso = m_isoGainCode, antibanding = m_antibandingHz, target = LumaTarget();
  const double aim = Aim();
  ReadControls();
  if (ev == m_ev && iso == m_isoGainCode && antibanding == m_antibandingHz && target == LumaTarget()) return PVL_OK;
  // A change of the controls takes effect at once, not only once the preview's
  // loop has metered: a still may follow without one.
  const double exposure = double(m_lines) * double(m_gainCode) / kGainOne * Aim() / aim;
  r = Apply(exposure);
  if (r != PVL_OK) return r;
  m_waiting = false;
  return PVL_OK;
}

// A tuned value past what the statistics can show aims at the highest mean
// they can: the same aim at the start, in the loop and for the flash.
uint32_t CBayroxAEC::LumaTarget() const {
  const uint32_t target = m_target ? m_target : m_tunedLuma ? m_tunedLuma : kDefaultTarget;
  return std::min(target, kMaxTarget);
}

double CBayroxAEC::Aim() const { return std::clamp(double(LumaTarget()) * exp2(m_ev), 1.0, double(kMaxTarget)); }

uint32_t CBayroxAEC::EffectiveTarget() const { return uint32_t(Aim() + 0.5); }

uint32_t CBayroxAEC::RegionWeight(uint32_t mode, uint32_t i) {
  const uint32_t row = i / kGrid, column = i % kGrid;
  auto inside = [&](uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1) {
    return row >= r0 && row <= r1 && column >= c0 && column <= c1;
  };
  switch (mode) {
    case kMeterCentre:
      // The middle quarter of the frame counts four times, the ring around it twice.
      if (inside(4, 11, 4, 11)) return 4;
      if (inside(2, 13, 2, 13)) return 2;
      return 1;
    case kMeterSpot:
      return inside(7, 8, 7, 8) ? 1 : 0;
    default:
      break;
  }
  if (mode >= kMeterFirstZone && mode <= kMeterLastZone) {
    // The bands of the maker's touch exposure: rows 0-4, 5-10, 11-15; columns 0-3, 4-8, 9-12.
    static constexpr uint32_t kRows[3][2] = {{0, 4}, {5, 10}, {11, 15}};
    static constexpr uint32_t kColumns[3][2] = {{0, 3}, {4, 8}, {9, 12}};
    const uint32_t zone = mode - kMeterFirstZone;
    const uint32_t* r = kRows[zone / 3];
    const uint32_t* c = kColumns[zone % 3];
    return inside(r[0], r[1], c[0], c[1]) ? 1 : 0;
  }
  return 1;
}

double CBayroxAEC::MaxGain() const { return fmin(fmax(double(m_maxGain), 1.0), kSensorMaxGain); }

uint32_t CBayroxAEC::SettleFrames() const { return std::min(m_settleFrames, kMaxSettleFrames); }

uint32_t CBayroxAEC::MaxPreFlashFrames() const { return std::min(m_maxPreFlashFrames, kMaxPreFlashDeliveries); }

double CBayroxAEC::LineMicroseconds() const {
  return m_pixelClock ? double(m_lineLength) * 1e6 / double(m_pixelClock) : 0.0;
}

uint32_t CBayroxAEC::AntibandingLines() const {
  const double line = LineMicroseconds();
  if (!m_antibandingHz || line <= 0) return 0;
  return uint32_t(1e6 / (2.0 * m_antibandingHz) / line + 0.5);
}

// The still's exposure: the preview's, or the pre-flash's when the flash fires
// for it; a shutter speed set by hand fixes the lines and the gain gives the rest.
PvlResult CBayroxAEC::OnStartSnapshot(const CameraPortFormat*, const CameraPortFormat*) {
  if (!m_settings) return PVL_E_NOTREADY;
  // Controls set while no preview ran reach the engine only now.
  PvlResult r = FollowControls();
  if (r == PVL_OK) r = StartExposure();
  if (r != PVL_OK) return r;
  const double line = LineMicroseconds();
  const bool flash = m_flashExposure > 0 && StillFlashFires(m_flash.Get());
  const bool shutter = m_shutterUs && line > 0;
  if (!flash && !shutter) return PVL_OK;
  const uint32_t previewLines = m_lines, previewGainCode = m_gainCode;
  const double exposure = flash ? m_flashExposure : double(m_lines) * double(m_gainCode) / kGainOne;
  if (shutter) {
    const uint32_t lines = uint32_t(std::clamp(double(m_shutterUs) / line + 0.5, 1.0, double(kMaxStillLines)));
    const double gain = m_isoGainCode ? double(m_isoGainCode) / kGainOne : exposure / double(lines);
    const uint32_t code = uint32_t(std::clamp(gain, 1.0, MaxGain()) * kGainOne + 0.5);
    // The loop's own: the still's frames that meter it were exposed so.
    r = SetExposure(lines, code);
  } else {
    r = Apply(exposure);
  }
  if (r != PVL_OK) return r;
  // Fixed again after the still's own frames metered it: the preview's exposure is the
  // one saved the first time.
  if (!m_stillFixed) {
    m_savedLines = previewLines;
    m_savedGainCode = previewGainCode;
  }
  m_stillFixed = true;
  return PVL_OK;
}

PvlResult CBayroxAEC::OnStopSnapshot() {
  if (!m_settings) return PVL_E_NOTREADY;
  // The pre-flash metered for this still only.
  m_flashExposure = 0;
  m_flashShare = 0;
  if (!m_stillFixed) return PVL_OK;
  m_stillFixed = false;
  return SetExposure(m_savedLines, m_savedGainCode);
}

PvlResult CBayroxAEC::OnStartVideo(const CameraPortFormat*) {
  if (!m_settings) return PVL_E_NOTREADY;
  m_waiting = false;
  m_preFlash = PreFlash::kIdle;
  m_flashExposure = 0;
  m_flashShare = 0;
  m_ambientRate = 0;
  PvlResult r = LoadExposure();
  if (r == PVL_OK) r = StartExposure();
  return r;
}

// A stream stopped while the LED lit the pre-flash: the lit frames' exposure
// must not be the still's.
PvlResult CBayroxAEC::OnStopVideo() {
  if (!m_settings) return PVL_E_NOTREADY;
  const bool lit = m_preFlash == PreFlash::kLit;
  m_preFlash = PreFlash::kIdle;
  return lit ? SetExposure(m_previewLines, m_previewGainCode) : PvlResult(PVL_OK);
}

PvlResult CBayroxAEC::SetLinesAndGain(uint32_t lines, uint32_t gainCode) {
  CFixedPoint fixed(8u, 0);
  fixed.SetRawValue(int32_t(gainCode * 8));  // 1/32 steps at Q8
  PvlResult r = m_settings->SetExposureLineCount(lines);
  if (r == PVL_OK) r = m_settings->SetExposureGain(&fixed);
  if (r != PVL_OK || m_ladder.empty()) return r;
  // The first entry giving at least this exposure; past the end, the last.
  const uint64_t exposure = uint64_t(lines) * gainCode;
  uint32_t index = uint32_t(m_ladder.size() - 1);
  for (uint32_t i = 0; i < m_ladder.size(); ++i)
    if (uint64_t(m_ladder[i].LineCount) * m_ladder[i].Gain >= exposure) {
      index = i;
      break;
    }
  return m_settings->SetAecIndex(index);
}

PvlResult CBayroxAEC::SetExposure(uint32_t lines, uint32_t gainCode) {
  PvlResult r = SetLinesAndGain(lines, gainCode);
  if (r != PVL_OK) return r;
  m_lines = lines;
  m_gainCode = gainCode;
  return PVL_OK;
}

PvlResult CBayroxAEC::LoadExposure() {
  uint32_t frameLength = 0;
  if (m_settings->GetGainInfoWord4(&frameLength) == PVL_OK) m_frameLength = frameLength;
  uint32_t lines = 0;
  CFixedPoint gain;
  PvlResult r = m_sensor->GetExposureLineCount(&lines);
  if (r == PVL_OK) r = m_sensor->GetExposureGain(&gain);
  if (r != PVL_OK) return r;
  double g = 1.0;
  gain.GetDouble(&g);
  m_lines = std::clamp<uint32_t>(lines, 1, MaxLines());
  m_gainCode = uint32_t(std::clamp(g, 1.0, MaxGain()) * kGainOne);
  return PVL_OK;
}

// A tuned longest exposure past what the sensor's line count carries is the
// longest it carries (the sensor stretches its lines for it).
uint32_t CBayroxAEC::MaxLines() const {
  if (m_maxLineCount) return std::min(m_maxLineCount, kMaxStillLines);
  return m_frameLength > kFrameMargin ? m_frameLength - kFrameMargin : kDefaultMaxLines;
}

PvlResult CBayroxAEC::Meter(IPvlBase* statistics, uint32_t* mean, uint32_t* frame) {
  CPvlPtr<IWBExpStats> stats;
  if (statistics->QueryInterface(ZUEUID_IFACE_WB_EXP_STATS, stats.Out()) != PVL_OK) return PVL_E_UNSUPPORTED;
  uint32_t values[kRegions] = {}, green[kRegions] = {};
  uint32_t count = 0, greens = 0, pixels = 0;
  PvlResult r = stats->GetRegionWord4(values, kRegions, &count);
  if (r == PVL_OK) r = stats->GetPixelsPerRegion(&pixels);
  if (r == PVL_OK) r = stats->GetFrameId(frame);
  if (r != PVL_OK) return r;
  count = std::min(count, kRegions);
  // Word 4 sums Y over the quads of a region (a quad is four pixels), before
  // white balance; word 6 sums their green on an 8-bit scale. White balance
  // lifts red and blue of the scene's greys to their green, so green is the
  // luma the picture will have: metered on it, a grey comes out as bright
  // under every light (Y before white balance is darker, the more so the
  // further the light is from the sensor's own white).
  if (stats->GetRegionWord6(green, kRegions, &greens) == PVL_OK && std::min(greens, kRegions) == count) {
    uint64_t any = 0;
    for (uint32_t i = 0; i < count; ++i) any += green[i];
    if (any)
      for (uint32_t i = 0; i < count; ++i) values[i] = green[i] * 4;
  }
  // The metering mode weighs the regions; a grid other than 16 x 16 is averaged.
  const bool grid = count == kRegions;
  uint64_t weights = 0, sum = 0;
  if (grid) {
    if (m_weightsFor != m_metering) {
      for (uint32_t i = 0; i < kRegions; ++i) m_weights[i] = uint8_t(RegionWeight(m_metering, i));
      m_weightsFor = m_metering;
    }
    for (uint32_t i = 0; i < count; ++i) {
      sum += uint64_t(values[i]) * m_weights[i];
      weights += m_weights[i];
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) sum += values[i];
    weights = count;
  }
  uint64_t quads = uint64_t(pixels / 4) * weights;
  if (quads == 0) return PVL_E_NOTREADY;
  *mean = uint32_t((sum + quads / 2) / quads);
  return PVL_OK;
}

PvlResult CBayroxAEC::Apply(double exposure) {
  exposure = fmin(fmax(exposure, 1.0), MaxExposure());
  // Lines first, then gain in the sensor's steps; a fixed ISO fixes the gain.
  const double isoGain = double(m_isoGainCode) / kGainOne;
  uint32_t lines = uint32_t(std::clamp(m_isoGainCode ? exposure / isoGain : exposure, 1.0, double(MaxLines())) + 0.5);
  // Under mains light an exposure of whole half-periods does not band.
  const uint32_t band = AntibandingLines();
  if (band && band <= MaxLines() && lines >= band) lines = lines / band * band;
  double gain = m_isoGainCode ? isoGain : exposure / double(lines);
  uint32_t code = uint32_t(std::clamp(gain, 1.0, MaxGain()) * kGainOne + 0.5);
  code = std::clamp<uint32_t>(code, kGainOne, uint32_t(MaxGain() * kGainOne));
  PvlResult r = SetLinesAndGain(lines, code);
  if (r != PVL_OK) return r;
  m_lines = lines;
  m_gainCode = code;
  return PVL_OK;
}

PvlResult CBayroxAEC::OnStats(IPvlBase* statistics) {
  if (!statistics) return PVL_E_NULLPTR;
  if (!m_settings) return PVL_E_NOTREADY;
  uint32_t mean = 0, frame = 0;
  PvlResult r = Meter(statistics, &mean, &frame);
  if (r == PVL_E_UNSUPPORTED) return r;  // the focus statistics: not ours
  // Statistics without regions (the VFE's statistics not configured yet) say
  // nothing about exposure, but a pre-flash sequence must not hang on them.
  bool taken = false;
  if (r == PVL_E_NOTREADY) return PreSnapshot(frame, nullptr, &taken);
  if (r != PVL_OK) return r;
  m_lastMean = mean;
  m_settings->SetHJRFrameCount(1);
  // Frames the LED lights for the pre-flash are the pre-flash's.
  r = PreSnapshot(frame, &mean, &taken);
  if (r != PVL_OK || taken) return r;

  // A frame that started before the last change still shows the old exposure
  // (a frame counter that went back means the VFE restarted: nothing is pending).
  bool restarted = frame <= m_changedAt;
  bool settled = !m_waiting || restarted || frame - m_changedAt > SettleFrames();
  // Statistics handled late may still show the old exposure after that: a
  // mean unchanged by a real change is waited out, a few frames at most.
  if (settled && m_waiting && !restarted && m_staleFrames < kMaxStaleFrames &&
      (m_changeStep > 1.1 || m_changeStep < 0.9) && mean * 50 >= m_meanAtChange * 49 &&
      mean * 50 <= m_meanAtChange * 51) {
    ++m_staleFrames;
    settled = false;
  }
  bool changed = false;
  if (settled) {
    m_waiting = false;
    m_staleFrames = 0;
    double exposure = double(m_lines) * double(m_gainCode) / kGainOne;
    const uint32_t target = EffectiveTarget();
    uint32_t tolerance = target * std::min(m_tolerancePercent, kMaxTolerancePercent) / 100;
    bool atMaximum = exposure >= MaxExposure() - 0.5;
    // This frame shows the exposure the loop holds: the scene's own brightness
    // per unit of exposure, the pre-flash's measure of it.
    if (exposure > 0) m_ambientRate = double(mean) / exposure;
    if (mean + tolerance < target || mean > target + tolerance) {
      // A mean this high is clipped: the scene is brighter than it says, by an
      // unknown factor; the largest step down lets the next frame measure it.
      double step = mean >= kClippedMean ? 1.0 / kMaxStep : mean ? double(target) / double(mean) : kMaxStep;
      step = std::clamp(step, 1.0 / kMaxStep, kMaxStep);
      double next = std::clamp(exposure * step, 1.0, MaxExposure());
      if (fabs(next - exposure) >= 0.5) {
        r = Apply(next);
        if (r != PVL_OK) return r;
        m_waiting = true;
        changed = true;
        m_changedAt = frame;
        m_meanAtChange = mean;
        m_changeStep = next / exposure;
      }
    }
    // A scene that stays dark with nothing left to give needs the flash: also
    // when even the most exposure will leave it dark (a still may keep the frame
    // of the step there without metering it). The mean's last unit is a bound:
    // a black frame tells nothing of how dark the scene is.
    const bool darkAtMaximum =
        mean + tolerance < target && (atMaximum || double(mean + 1) * MaxExposure() / exposure + tolerance < target);
    r = m_settings->SetFlashNeeded(darkAtMaximum ? 1 : 0);
    if (r != PVL_OK) return r;
  }
  return Publish(settled && !changed ? kBayroxExposureSteady : kBayroxExposureMoving);
}

// Only a change is written: the flag marks the VFE's settings changed.
PvlResult CBayroxAEC::Publish(BayroxExposureFlag flag) {
  if (flag == m_published) return PVL_OK;
  PvlResult r = m_settings->SetAecFlagA(flag);
  if (r == PVL_OK) m_published = flag;
  return r;
}

PvlResult CBayroxAEC::PreSnapshot(uint32_t frame, const uint32_t* mean, bool* taken) {
  *taken = false;
  uint32_t state = 0, flash = 0;
  PvlResult r = m_settings->GetPreSnapshotState(&state);
  if (r == PVL_OK) r = m_settings->GetFlashWord(&flash);
  if (r != PVL_OK) return r;
  switch (state) {
    case kPreSnapshotMeter:
      // No flash for this still: nothing to meter beyond the preview.
      m_preFlash = PreFlash::kIdle;
      m_flashExposure = 0;
      m_flashShare = 0;
      return m_settings->SetPreSnapshotState(kPreSnapshotDone);
    case kPreSnapshotLedOn:
      *taken = true;
      return MeterLit(flash, frame, mean);
    case kPreSnapshotAwbTurn:
      *taken = true;
      return PVL_OK;
    case kPreSnapshotLedOff:
      *taken = true;
      return MeterDark(flash, frame, mean);
    default:
      // The light the preview's frames were exposed under.
      if (mean) m_previewFlashWord = flash;
      // A sequence cancelled (0 rather than 10) metered for no still.
      if (state == kPreSnapshotIdle) m_flashExposure = m_flashShare = 0;
      // Cancelled (0) while the LED lit the scene: the preview's exposure back.
      if (m_preFlash == PreFlash::kLit) {
        m_preFlash = PreFlash::kIdle;
        m_waiting = false;
        return SetExposure(m_previewLines, m_previewGainCode);
      }
      m_preFlash = PreFlash::kIdle;
      return PVL_OK;
  }
}

// One step of the exposure towards the aim from a frame's mean, by at most
// kMaxStep (the largest down from a clipped mean, which says little of the
// light); the frames the step needs are waited out. Not stepped at the end of
// the range.
PvlResult CBayroxAEC::StepTowardsAim(uint32_t mean, uint32_t frame, bool* stepped) {
  *stepped = false;
  const double exposure = double(m_lines) * double(m_gainCode) / kGainOne;
  double step = mean >= kClippedMean ? 1.0 / kMaxStep : mean ? double(EffectiveTarget()) / double(mean) : kMaxStep;
  step = std::clamp(step, 1.0 / kMaxStep, kMaxStep);
  const double next = std::clamp(exposure * step, 1.0, MaxExposure());
  if (fabs(next - exposure) < 0.5) return PVL_OK;
  PvlResult r = Apply(next);
  if (r != PVL_OK) return r;
  m_waiting = true;
  m_changedAt = frame;
  *stepped = true;
  return PVL_OK;
}

// The lit frames: steered into range, then metered. The preview's exposure is
// kept to come back to.
PvlResult CBayroxAEC::MeterLit(uint32_t flashWord, uint32_t frame, const uint32_t* mean) {
  if (m_preFlash != PreFlash::kLit) {
    m_preFlash = PreFlash::kLit;
    m_previewLit = m_previewFlashWord != 0;
    m_previewLines = m_lines;
    m_previewGainCode = m_gainCode;
    m_preFlashDeliveries = 0;
    m_litFrom = 0;
    m_litMetered = 0;
    m_litRate = 0;
    m_waiting = false;
    m_flashExposure = 0;
    m_flashShare = 0;
  }
  const bool lastChance = ++m_preFlashDeliveries > MaxPreFlashFrames();
  // The LED is lit from the frame after next: before that a frame may show the scene alone.
  if (flashWord == 0 || !mean) return lastChance ? EndLit() : PVL_OK;
  if (!m_litFrom) m_litFrom = frame + kLedLagFrames;
  const bool settling = m_waiting && frame > m_changedAt && frame - m_changedAt <= SettleFrames();
  if (frame < m_litFrom || settling) return lastChance ? EndLit() : PVL_OK;
  m_waiting = false;
  const double exposure = double(m_lines) * double(m_gainCode) / kGainOne;
  const double target = EffectiveTarget();
  bool measurable = *mean >= target * kLitLow && *mean <= target * kLitHigh;
  if (!measurable && !lastChance) {
    bool stepped = false;
    PvlResult r = StepTowardsAim(*mean, frame, &stepped);
    if (r != PVL_OK || stepped) return r;
    // At the end of the range: this is as well as the LED can be metered.
    measurable = true;
  }
  if (measurable && exposure > 0) {
    m_litRate = std::max(m_litRate, double(*mean) / exposure);
    ++m_litMetered;
  }
  if (m_litMetered < std::max<uint32_t>(m_preFlashFrames, 1) && !lastChance) return PVL_OK;
  return EndLit();
}

// The lit frames are metered: the preview's exposure back, white balance's turn.
PvlResult CBayroxAEC::EndLit() {
  PvlResult r = SetExposure(m_previewLines, m_previewGainCode);
  if (r != PVL_OK) return r;
  m_preFlash = PreFlash::kDarkening;
  m_preFlashDeliveries = 0;
  m_darkFrom = 0;
  m_darkMetered = 0;
  m_darkFloor = 0;
  m_waiting = false;
  return m_settings->SetPreSnapshotState(kPreSnapshotLedMetered);
}

// The LED is out: the first frames surely exposed without it give the scene's
// own brightness, the flash still's exposure follows, and the report (the
// still may come at once; the preview's loop takes over from that frame). An
// LED that does not go out ends the wait too: the client hears the end.
PvlResult CBayroxAEC::MeterDark(uint32_t flashWord, uint32_t frame, const uint32_t* mean) {
  if (m_preFlash != PreFlash::kDarkening) {
    m_preFlash = PreFlash::kDarkening;
    m_preFlashDeliveries = 0;
    m_darkFrom = 0;
    m_darkMetered = 0;
    m_darkFloor = 0;
  }
  if (++m_preFlashDeliveries <= MaxPreFlashFrames()) {
    if (flashWord != 0) {
      m_darkFrom = 0;
      return PVL_OK;
    }
    if (!m_darkFrom) m_darkFrom = frame + kLedLagFrames;
    if (frame < m_darkFrom) return PVL_OK;
    if (m_waiting && frame > m_changedAt && frame - m_changedAt <= SettleFrames()) return PVL_OK;
    m_waiting = false;
    const double exposure = double(m_lines) * double(m_gainCode) / kGainOne;
    // A frame far brighter than the preview's exposure was set for (the light
    // came up since) has its brightest parts clipped, or all of it: taken as
    // it is, the scene's light would seem a part of the LED's and the flash
    // still come out dark. The exposure steps down and the scene is measured
    // again.
    const double target = EffectiveTarget();
    if (mean && *mean > target * kLitHigh && exposure > 0) {
      m_darkFloor = std::max(m_darkFloor, double(*mean) / exposure);
      bool stepped = false;
      PvlResult r = StepTowardsAim(*mean, frame, &stepped);
      if (r != PVL_OK || stepped) return r;
    }
    if (mean && exposure > 0) {
      const double rate = double(*mean) / exposure;
      m_darkRate = m_darkMetered++ ? std::min(m_darkRate, rate) : rate;
    }
    if (m_darkMetered < kDarkFrames) return PVL_OK;
  }
  // Without a dark frame the preview's own, when the LED did not light it, or
  // at least what a clipped one showed.
  const double dark = m_darkMetered ? m_darkRate : std::max(m_previewLit ? 0 : m_ambientRate, m_darkFloor);
  PvlResult r = DecideFlash(dark);
  if (r != PVL_OK) return r;
  m_preFlash = PreFlash::kIdle;
  m_waiting = false;
  return m_settings->SetPreSnapshotState(kPreSnapshotDone);
}

// The flash still's exposure from the scene's brightness per unit of exposure
// and the lit frames'; for the white balance, the weight of the scene's own
// grey in the still's (the rest is the LED's): the scene's light against the
// still's. White balance measures that grey on the frames the LED no longer
// lights, the torch out too.
PvlResult CBayroxAEC::DecideFlash(double dark) {
  m_flashExposure = 0;
  m_flashShare = 0;
  double previewWeight = 1.0;
  if (m_litMetered) {
    const double torch = std::max(0.0, m_litRate - dark);
    const double strobe = torch * double(m_strobeToTorch);
    const double total = dark + strobe;
    if (total > 0) {
      m_flashExposure = std::clamp(double(EffectiveTarget()) / total, 1.0, MaxExposure());
      m_flashShare = strobe / total;
      previewWeight = std::clamp(dark / total, 0.0, 1.0);
    }
  }
  CFixedPoint weight(16u, 0), one(16u, 1), unused(16u, 1);
  weight.SetRawValue(int32_t(lround(previewWeight * 65536.0)));
  return m_settings->SetGainTripleB(&weight, &one, &unused);
}
