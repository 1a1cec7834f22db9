/*
 * Implements the tuning readers and the light-range rule. Each getter runs one ITuningParams call
 * through VfeMustRead, which throws on failure, inside VfeGuarded, which turns the throw back into
 * a result code, so callers only ever see codes. GetValue also hands back a trigger, all zero when
 * the read fails. VfeReadTriggerRatio chains the selector read, the trigger read and
 * VfeTriggerRatio, and stops at the first failing step with its code.
 */
#include "cvfetuning.h"

#include "camerasettings.h"
#include "cfixedpoint.h"
#include "cvfeconfiguration.h"
#include "cpvlptr.h"
#include "pvllog.h"

void CVfeTuning::MustGetValue(TuningParamId id, TuningTrigger* out, VfeTuningSource source) {
  // The lambda writes straight into *out, so a getter that fails partway may leave it partly
  // written.
  VfeMustRead([&](ITuningParams* p) { return p->GetTrigger(id, out); }, source);
}

TuningTrigger CVfeTuning::GetValue(TuningParamId id, PvlResult* result, VfeTuningSource source) {
  // Value-initialised, so a failed read returns an all-zero trigger next to the failing code.
  TuningTrigger trigger{};
  PvlResult r = VfeGuarded([&] { MustGetValue(id, &trigger, source); });
  // result may be null; the code is then dropped and only the trigger comes back.
  if (result) *result = r;
  return trigger;
}

PvlResult CVfeTuning::GetChannelGains(TuningParamId id, TuningChannelGains* out, VfeTuningSource source) {
  return VfeGuarded([&] { VfeMustRead([&](ITuningParams* p) { return p->GetChannelGains(id, out); }, source); });
}

PvlResult CVfeTuning::GetChromaSuppTable(TuningParamId id, TuningChromaSupp* out, VfeTuningSource source) {
  return VfeGuarded([&] { VfeMustRead([&](ITuningParams* p) { return p->GetChromaSupp(id, out); }, source); });
}

PvlResult CVfeTuning::GetColorConvTable(TuningParamId id, TuningColorConvMatrix* out, VfeTuningSource source) {
  return VfeGuarded([&] { VfeMustRead([&](ITuningParams* p) { return p->GetColorConvMatrix(id, out); }, source); });
}

PvlResult CVfeTuning::GetColorCorrMatrix(TuningParamId id, TuningColorCorrMatrix* out, VfeTuningSource source) {
  return VfeGuarded([&] { VfeMustRead([&](ITuningParams* p) { return p->GetColorCorrMatrix(id, out); }, source); });
}

PvlResult CVfeTuning::GetBlackLevelValue(TuningParamId id, TuningBlackLevel4Channel* out, VfeTuningSource source) {
  return VfeGuarded([&] { VfeMustRead([&](ITuningParams* p) { return p->GetBlackLevel4Channel(id, out); }, source); });
}

PvlResult CVfeTuning::GetGammaTable(TuningParamId id, TuningGammaTable* out, VfeTuningSource source) {
  return VfeGuarded([&] { VfeMustRead([&](ITuningParams* p) { return p->GetGammaTable(id, out); }, source); });
}

PvlResult VfeTriggerRatio(IVfeSettings* settings, uint32_t selector, const TuningTrigger& trigger, float* ratio) {
  if (!settings || !ratio) return PVL_E_NULLPTR;
  if (selector == 0) {
    uint32_t lux = 0;
    PvlResult r = settings->GetAecIndex(&lux);
    if (r != PVL_OK) return r;
    // The AEC index is compared as signed against the signed lux bounds. For example, start 200
    // and end 300 with index 250 gives a ratio of 0.5.
    int32_t index = static_cast<int32_t>(lux);
    if (index <= trigger.LuxIndexStart) {
      *ratio = 0.0f;
    } else if (index >= trigger.LuxIndexEnd) {
      *ratio = 1.0f;
    } else {
      // Strictly between: the end lies above the start.
      *ratio = SpanRatio(index, trigger.LuxIndexStart, trigger.LuxIndexEnd);
    }
    return PVL_OK;
  }
  if (selector == 1) {
    CFixedPoint gain;
    PvlResult r = settings->GetExposureGain(&gain);
    if (r != PVL_OK) return r;
    // The bounds are turned into CFixedPoint so that the two clamp comparisons use the same
    // representation as the gain.
    CFixedPoint start(static_cast<double>(trigger.GainStart)), end(static_cast<double>(trigger.GainEnd));
    if (gain <= start) {
      *ratio = 0.0f;
    } else if (gain >= end) {
      *ratio = 1.0f;
    } else {
      float g = 0.0f;
      r = gain.GetFloat(&g);
      if (r != PVL_OK) return r;
      // Both clamps have failed, so the gain lies strictly between the bounds. Equal bounds are
      // refused before dividing. For example, gain 3.0 between GainStart 2 and GainEnd 6 gives
      // 0.25.
      if (trigger.GainEnd == trigger.GainStart) return PVL_E_BADARG;
      const float t = SpanRatioF(g, trigger.GainStart, trigger.GainEnd);
      // A bound that is no number (or infinite) gives no blend.
      if (t != t) return PVL_E_BADARG;
      // The ends compared in Q12; a blend stays between the two tables.
      *ratio = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    }
    return PVL_OK;
  }
  // Any selector other than 0 or 1 ends here without reading the settings.
  return PVL_E_NOTREPRESENTABLE;
}

PvlResult VfeReadTriggerRatio(IVfeSettings* settings, TuningParamId selectorId, TuningParamId triggerId, float* ratio) {
  uint32_t selector = 0;
  // The selector is the module-enable value stored under selectorId: 0 means lux, 1 means gain.
  PvlResult r = TuningData_GetModuleEnable(selectorId, &selector);
  if (r != PVL_OK) return r;
  // The trigger is read from the default tuning source, and r is overwritten with its result.
  const TuningTrigger trigger = CVfeTuning::GetValue(triggerId, &r);
  if (r != PVL_OK) return r;
  return VfeTriggerRatio(settings, selector, trigger, ratio);
}
