/*
 * Computes the adaptive spatial filter (sharpen and smooth) payload for the preview or snapshot
 * chain. Run picks that chain's tuning ids, measures how far the crop is shrunk to the output, and
 * chooses a tuned setting by scene brightness, blending two neighbours inside a trigger's band. It
 * then derives a sharpening gain from the shrink ratio and the user's sharpness, reads a 5x5
 * filter, and writes the payload byte by byte. Configure wraps Run in VfeGuarded so thrown errors
 * become its result; SendUpdate sends the payload as a VfeAsfUpdateCmd.
 */
#include "casfconfiguration.h"

#include <math.h>

#include "camerasettings.h"
#include "cfixedpoint.h"
#include "cfovcropconfiguration.h"
#include "pvllog.h"
#include "vfetuningkeys.h"

namespace {

constexpr TuningParamId kSelector = TUNING_ID_ASF5X5_CONTROL;
constexpr TuningParamId kLowLightTrigger = TUNING_ID_ASF5X5_LOW_LIGHT_TRIGGER;
constexpr TuningParamId kBrightTrigger = TUNING_ID_ASF5X5_OUTDOOR_TRIGGER;

struct AsfIds {
  TuningParamId bright, lowLight, normal, minRatio, maxRatio, peak;
};
// The preview chain takes its shrink-ratio bounds and peak from the 3x3 ids, and the snapshot
// chain from the 5x5 ids.
constexpr AsfIds kPreview = {TUNING_ID_ASF5X5_PREVIEW_BRIGHT,      TUNING_ID_ASF5X5_PREVIEW_LOW_LIGHT,
                             TUNING_ID_ASF5X5_PREVIEW_NORMAL,      TUNING_ID_ASF3X3_SHARP_MIN_DS_FACTOR,
                             TUNING_ID_ASF3X3_SHARP_MAX_DS_FACTOR, TUNING_ID_ASF3X3_SHARP_MAX_FACTOR};
constexpr AsfIds kSnapshot = {TUNING_ID_ASF5X5_SNAPSHOT_BRIGHT,     TUNING_ID_ASF5X5_SNAPSHOT_LOW_LIGHT,
                              TUNING_ID_ASF5X5_SNAPSHOT_NORMAL,     TUNING_ID_ASF5X5_SHARP_MIN_DS_FACTOR,
                              TUNING_ID_ASF5X5_SHARP_MAX_DS_FACTOR, TUNING_ID_ASF5X5_SHARP_MAX_FACTOR};

// SetDefaults copies this over the payload's first 32 bytes; a full pass of Run then rewrites
// bytes 1 to 31 directly.
constexpr uint8_t kDefaults[32] = {1,    0,    2,    96,   4,    0,    8,    8,  20,   40,   0xDD,
                                   40,   0xDD, 0xFE, 0xFA, 16,   0xFE, 0xFA, 16, 0xFE, 0xFA, 16,
                                   0xFE, 0xFE, 0xFE, 0xFA, 0xFA, 0xFA, 16,   16, 16,   0};

// The tuning word's bits are reinterpreted as a float; memcpy is the defined way to do that in
// C++.
float WordAsFloat(TuningParamId id) {
  const uint32_t word = TuningData_MustGetWordParam(id);
  float f;
  memcpy(&f, &word, sizeof f);
  return f;
}

// Through Q12 (rounded) down to n fraction bits (rounded); the low byte.
uint8_t ToQ(float value, uint32_t n) {
  int32_t raw = 0;
  VfeMust(CFixedPoint(value).GetRawAtQ(n, &raw));
  return static_cast<uint8_t>(raw);
}

// t of x between two bounds; equal bounds (or a bound that is no number)
// cannot be blended between. Lux indices in double precision: tuned bounds as
// far apart as INT_MIN and INT_MAX neither overflow nor round together.
float Factor(int32_t x, int32_t from, int32_t to) {
  // The thrown error ends Run, and Configure returns PVL_E_BADARG.
  if (from == to) throw Camera::CZUEException(PVL_E_BADARG);
  return SpanRatio(x, from, to);
}
float Factor(float x, float from, float to) {
  if (from == to) throw Camera::CZUEException(PVL_E_BADARG);
  const float t = SpanRatioF(x, from, to);
  // t != t is true only for NaN.
  if (t != t) throw Camera::CZUEException(PVL_E_BADARG);
  // The ends compare in Q12: a blend stays between its two settings.
  return t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
}

// Each field moves linearly from x at t = 0 to y at t = 1, and the int16 fields truncate toward
// zero. For example, LowThresh 10 and 20 at t = 0.25 gives 12. A blended SmoothPct below zero
// becomes 0.
TuningAsf5x5Setting Blend(const TuningAsf5x5Setting& x, const TuningAsf5x5Setting& y, float t) {
  TuningAsf5x5Setting out = x;
  auto e = [t](int16_t a, int16_t b) {
    return static_cast<int16_t>(static_cast<float>(a) + t * (static_cast<float>(b) - static_cast<float>(a)));
  };
  out.LowThresh = e(x.LowThresh, y.LowThresh);
  out.UpThresh = e(x.UpThresh, y.UpThresh);
  out.NegThresh = e(x.NegThresh, y.NegThresh);
  out.UpThreshF2 = e(x.UpThreshF2, y.UpThreshF2);
  out.NegThreshF2 = e(x.NegThreshF2, y.NegThreshF2);
  out.SharpAmtF1 = x.SharpAmtF1 + t * (y.SharpAmtF1 - x.SharpAmtF1);
  out.SharpAmtF2 = x.SharpAmtF2 + t * (y.SharpAmtF2 - x.SharpAmtF2);
  const float degree =
      static_cast<float>(x.SmoothPct) + t * (static_cast<float>(y.SmoothPct) - static_cast<float>(x.SmoothPct));
  out.SmoothPct = static_cast<uint8_t>(degree > 0.0f ? static_cast<uint32_t>(degree) : 0u);
  return out;
}

TuningAsf5x5Setting ReadSetting(TuningParamId id) {
  TuningAsf5x5Setting s{};
  VfeMustRead([&](ITuningParams* p) { return p->GetAsf5x5Setting(id, &s); });
  return s;
}

// The bright, normal or low-light setting, or a blend of two neighbours, by
// where x stands against the bright trigger (below its end: bright) and the
// low-light trigger (above its end: low light).
template <class Value, class Blended>
TuningAsf5x5Setting Select(const AsfIds& ids, Value x, Value brightEnd, Value brightStart, Value lowStart, Value lowEnd,
                           Blended tx, Blended tBrightEnd, Blended tBrightStart, Blended tLowStart, Blended tLowEnd) {
  // x is compared as Value (a fixed-point gain or a lux index), while the blend factor uses the
  // Blended copies (float gain or int index). Take bounds 100, 150, 300 and 400: x 90 gives
  // bright, 120 a bright-normal blend, 200 normal, 350 a normal-low blend and 450 low light.
  if (x <= brightEnd) return ReadSetting(ids.bright);
  if (x < brightStart) {
    const float t = Factor(tx, tBrightEnd, tBrightStart);
    return Blend(ReadSetting(ids.bright), ReadSetting(ids.normal), t);
  }
  if (x <= lowStart) return ReadSetting(ids.normal);
  if (x < lowEnd) {
    const float t = Factor(tx, tLowStart, tLowEnd);
    return Blend(ReadSetting(ids.normal), ReadSetting(ids.lowLight), t);
  }
  return ReadSetting(ids.lowLight);
}

}  // namespace

CASFConfiguration::CASFConfiguration(IVfeServiceInternal* service, PvlResult* result)
    : CVfeSwitchedConfiguration(service, result) {
  // The tuning keys are registered only when the base constructor succeeded.
  if (*result == PVL_OK) VfeTuningKeys_Register(service, VfeKeyBlock::ASF, &m_payload, &m_enable, &m_controlEnable);
}

void CASFConfiguration::SetDefaults() { memcpy(&m_payload, kDefaults, sizeof kDefaults); }

PvlResult CASFConfiguration::Configure(IVfeSettings* settings, VfeChain chain) {
  return VfeGuarded([&] { Run(settings, chain); });
}

PvlResult CASFConfiguration::SendUpdate() {
  if (!m_service) return PVL_E_NOTREADY;
  return m_service->SendCommand(VFE_CMD_ASF_UPDATE, &m_payload, sizeof(VfeAsfUpdateCmd));
}

// Crop width divided by the chosen output width. With a 2000-wide crop and outputs 640 and 1280,
// preview gets 3.125 and snapshot gets 1.5625. It throws when no output is enabled or the chosen
// width is 0.
float CASFConfiguration::DownscaleRatio(VfeChain chain) {
  CFovCropConfiguration* crop = m_service->GetFovCropConfiguration();
  if (!crop) throw Camera::CZUEException(PVL_E_NOTREADY);
  IVideoOutputControl* out1 = m_service->GetCurrentOutput1();
  IVideoOutputControl* out2 = m_service->GetCurrentOutput2();
  const bool on1 = out1 && out1->IsCurrentModeEnabled();
  const bool on2 = out2 && out2->IsCurrentModeEnabled();
  if (!on1 && !on2) throw Camera::CZUEException(PVL_E_FAIL);
  const uint32_t a = on1 ? out1->GetOutputSize().width : 0;
  const uint32_t b = on2 ? out2->GetOutputSize().width : 0;
  uint32_t width = a > b ? a : b;
  // Preview sharpens for the smaller picture when two are made; a still for the larger.
  if (chain != VfeChain::Snapshot && a != 0 && b != 0) width = a < b ? a : b;
  if (width == 0) throw Camera::CZUEException(PVL_E_FAIL);
  return static_cast<float>(crop->GetWindowWidth()) / static_cast<float>(width);
}

void CASFConfiguration::Run(IVfeSettings* settings, VfeChain chain) {
  // As in the other blocks, the defaults stay when the block is switched off, and the changed flag
  // is cleared without further work when its control is off.
  SetDefaults();
  if (SwitchedOff()) return;
  m_payload.enable = 1;
  if (!ByteToBool(m_controlEnable.value)) {
    ClearTuningChanged();
    return;
  }
  if (!settings) throw Camera::CZUEException(PVL_E_NULLPTR);
  const AsfIds& ids = chain == VfeChain::Snapshot ? kSnapshot : kPreview;
  m_downscaleRatio = DownscaleRatio(chain);
  const float r = m_downscaleRatio;

  // The setting for the scene's brightness.
  const uint32_t selector = TuningData_MustGetModuleEnable(kSelector);
  TuningTrigger bright{}, low{};
  CVfeTuning::MustGetValue(kBrightTrigger, &bright);
  CVfeTuning::MustGetValue(kLowLightTrigger, &low);
  TuningAsf5x5Setting setting{};
  if (selector != 0) {
    if (selector != 1) dbg_dbg_Break(selector);
    CFixedPoint gain;
    VfeMust(settings->GetExposureGain(&gain));
    float g = 0.0f;
    VfeMust(gain.GetFloat(&g));
    setting = Select(ids, gain, CFixedPoint(bright.GainEnd), CFixedPoint(bright.GainStart), CFixedPoint(low.GainStart),
                     CFixedPoint(low.GainEnd), g, bright.GainEnd, bright.GainStart, low.GainStart, low.GainEnd);
  } else {
    uint32_t luxWord = 0;
    VfeMust(settings->GetAecIndex(&luxWord));
    // The AEC index word is read as signed so it compares with the signed lux trigger bounds.
    const int32_t lux = static_cast<int32_t>(luxWord);
    setting = Select(ids, lux, bright.LuxIndexEnd, bright.LuxIndexStart, low.LuxIndexStart, low.LuxIndexEnd, lux,
                     bright.LuxIndexEnd, bright.LuxIndexStart, low.LuxIndexStart, low.LuxIndexEnd);
  }

  // Less sharpening the more the picture is shrunk; none outside (lo, hi).
  const float lo = WordAsFloat(ids.minRatio);
  const float hi = WordAsFloat(ids.maxRatio);
  const float peak = WordAsFloat(ids.peak);
  float g = 0.0f;
  // g rises linearly from 0 at lo to peak at a ratio of 1, then falls to 0 at hi. With lo 0.5,
  // peak 1 and r 0.75, g = 1 * 0.25 / 0.5 = 0.5; with hi 4 and r 3.125, g = 1 - 2.125 / 3 ≈ 0.29.
  if (lo < r && r < hi) {
    if (r >= 1.0f) {
      if (!(hi - 1.0f > 0.0f)) dbg_dbg_Break(0);
      g = peak - peak * (r - 1.0f) / (hi - 1.0f);
    } else {
      if (!(1.0f - lo > 0.0f)) dbg_dbg_Break(0);
      g = peak * (r - lo) / (1.0f - lo);
    }
  }

  // The user's sharpness: 0.5 at its minimum, 1 in the middle, 2 at its maximum.
  CameraRange sharpness{};
  VfeMust(settings->GetSharpness(&sharpness));
  const float mid = (static_cast<float>(sharpness.Minimum) + static_cast<float>(sharpness.Maximum)) / 2.0f;
  const float half = (static_cast<float>(sharpness.Maximum) - static_cast<float>(sharpness.Minimum)) / 2.0f;
  if (half == 0.0f) throw Camera::CZUEException(PVL_E_FAIL);
  // For a range of 0 to 10, a value of 5 gives 2^0 = 1 and 10 gives 2^1 = 2. Equal minimum and
  // maximum make half zero, which throws above.
  const float u = static_cast<float>(pow(2.0, static_cast<double>((static_cast<float>(sharpness.Value) - mid) / half)));

  TuningAsf5x5Filter filter{};
  // A snapshot shrunk by more than 2 uses the preview filter.
  const TuningParamId filterId =
      chain == VfeChain::Snapshot && !(r > 2.0f) ? TUNING_ID_ASF5X5_SNAPSHOT_FILTER : TUNING_ID_ASF5X5_PREVIEW_FILTER;
  VfeMustRead([&](ITuningParams* p) { return p->GetAsf5x5Filter(filterId, &filter); });

  // The rest of the payload is written by byte offset rather than by field name.
  uint8_t* b = reinterpret_cast<uint8_t*>(&m_payload);
  b[1] = 1;
  b[2] = 2;
  // A degree past 100 (or a blend below 0) would make the smoothing weights wrap.
  const uint32_t degree = setting.SmoothPct > 100 ? 100u : setting.SmoothPct;
  // k runs from 0 to 14, so b[3] runs from 16 to 128 and b[4] from 14 to 0. For example, degree 50
  // gives k = 7, b[3] = 72 and b[4] = 7.
  const uint32_t k = static_cast<uint32_t>((1.0 - static_cast<double>(degree) / 100.0) * 14.0);
  b[3] = static_cast<uint8_t>(8 * k + 16);
  b[4] = static_cast<uint8_t>(14 - k);
  b[5] = 0;
  // Both sharpening amounts are scaled by the user factor u and the shrink gain g, so g = 0 zeroes
  // them. For example, 2 * 1 * 0.5 = 1.0 becomes 8 in Q3.
  b[6] = ToQ(setting.SharpAmtF1 * u * g, 3);
  b[7] = ToQ(setting.SharpAmtF2 * u * g, 3);
  const int16_t e[5] = {setting.LowThresh, setting.UpThresh, setting.NegThresh, setting.UpThreshF2,
                        setting.NegThreshF2};
  for (int i = 0; i < 5; ++i) b[8 + i] = static_cast<uint8_t>(e[i]);
  // Only the top-left 3x3 of each 5x5 kernel is used (rows are 5 apart), scaled by its normaliser
  // into Q4 bytes 13-21 and 22-30.
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      b[13 + row * 3 + col] = ToQ(static_cast<float>(filter.Filter1[row * 5 + col]) * filter.Normal1, 4);
      b[22 + row * 3 + col] = ToQ(static_cast<float>(filter.Filter2[row * 5 + col]) * filter.Normal2, 4);
    }
  }
  b[31] = 0;
  // b[2] was set to 2 above, so these checks run on every full pass; they only log, and the
  // payload is used as computed.
  if (b[2] == 2) {
    const int32_t e1 = e[0], e2 = e[1], e3 = e[2], e4 = e[3], e5 = e[4];
    if (!(e3 >= -128 && e3 <= -e1 && e1 >= 0 && e2 >= e1))
      CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "Invalid ASF E1, E2, E3 coefficients");
    if (!(e5 >= -128 && e5 <= -e1 && e1 >= 0 && e4 >= e1))
      CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "Invalid ASF E1, E4, E5 coefficients");
  }
  // Reached only when nothing above threw, so a failed pass leaves the change pending.
  ClearTuningChanged();
}
