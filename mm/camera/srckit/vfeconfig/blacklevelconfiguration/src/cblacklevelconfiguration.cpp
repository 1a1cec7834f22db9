/*
 * Sets the four per-channel black levels for the preview or snapshot chain. Configure enables the
 * payload and zeroes the levels on every call. When the block's control is on, it takes the tuned
 * normal levels and, by a low-light ratio from the trigger, blends toward those levels lowered by
 * the tuned maximum increase. Errors come back as results rather than exceptions. SendUpdate sends
 * the whole payload.
 */
#include "cblacklevelconfiguration.h"

#include <stddef.h>

#include "camerasettings.h"
#include "cvfetuning.h"
#include "tuningdata.h"
#include "vfetuningkeys.h"

namespace {

constexpr TuningParamId kSelector = TUNING_ID_BLACKLEVEL_CONTROL;

struct Ids {
  TuningParamId trigger, normal, maxIncrease;
};
constexpr Ids kPreview = {TUNING_ID_BLACKLEVEL_PREVIEW_LOW_LIGHT_TRIGGER, TUNING_ID_BLACKLEVEL_PREVIEW_4CHANNEL,
                          TUNING_ID_BLACKLEVEL_PREVIEW_MAX_INCREASE};
constexpr Ids kSnapshot = {TUNING_ID_BLACKLEVEL_SNAPSHOT_LOW_LIGHT_TRIGGER, TUNING_ID_BLACKLEVEL_SNAPSHOT_4CHANNEL,
                           TUNING_ID_BLACKLEVEL_SNAPSHOT_MAX_INCREASE};

// Treats the record's four level fields, from EvenRowEvenCol onward, as consecutive uint16 values
// indexed 0 to 3.
uint16_t* Levels(TuningBlackLevel4Channel* t) { return &t->EvenRowEvenCol; }
const uint16_t* Levels(const TuningBlackLevel4Channel* t) { return &t->EvenRowEvenCol; }

}  // namespace

CBlackLevelConfiguration::CBlackLevelConfiguration(IVfeServiceInternal* service, PvlResult* result)
    : CVfeSwitchedConfiguration(service, result) {
  if (*result == PVL_OK)
    VfeTuningKeys_Register(service, VfeKeyBlock::BlackLevel, &m_payload, &m_enable, &m_controlEnable);
}

// The subtraction is done in 64 bits and clamped to 0..65535. For example, level 64 minus 100
// gives 0, and minus -10 gives 74.
TuningBlackLevel4Channel CBlackLevelConfiguration::Subtract(const TuningBlackLevel4Channel& levels, int32_t amount) {
  TuningBlackLevel4Channel out = levels;
  for (int i = 0; i < 4; ++i) {
    int64_t v = static_cast<int64_t>(Levels(&levels)[i]) - amount;
    Levels(&out)[i] = static_cast<uint16_t>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
  }
  return out;
}

PvlResult CBlackLevelConfiguration::Configure(IVfeSettings* settings, VfeChain chain) {
  const Ids& ids = chain == VfeChain::Snapshot ? kSnapshot : kPreview;
  // The payload is enabled and zeroed before any check, so a switched-off block or a disabled
  // control ends with all levels 0.
  m_payload.enable = ByteToBool(1);
  for (uint16_t& level : m_payload.level) level = 0;
  if (SwitchedOff()) return PVL_OK;
  if (m_controlEnable.value) {
    float ratio = 0.0f;
    PvlResult r = VfeReadTriggerRatio(settings, kSelector, ids.trigger, &ratio);
    // Early error returns leave the changed flag set, so the next call retries.
    if (r != PVL_OK) return r;
    TuningBlackLevel4Channel normal{};
    r = CVfeTuning::GetBlackLevelValue(ids.normal, &normal);
    if (r != PVL_OK) return r;
    TuningBlackLevel4Channel chosen = normal;
    // A ratio of 0 or below keeps the normal levels. For example, normal 64 with a maximum
    // increase of 16 gives 48 for low light, and a ratio of 0.5 blends to 56.
    if (ratio > 0.0f) {
      int32_t maxIncrease = 0;
      r = TuningData_GetIntParam(ids.maxIncrease, &maxIncrease);
      if (r != PVL_OK) return r;
      TuningBlackLevel4Channel low = Subtract(normal, maxIncrease);
      for (int i = 0; i < 4; ++i) {
        int32_t a = Levels(&normal)[i], b = Levels(&low)[i];
        float v = static_cast<float>(a) + ratio * static_cast<float>(b - a);
        // The blended value is truncated, not rounded.
        Levels(&chosen)[i] = static_cast<uint16_t>(static_cast<uint32_t>(v));
      }
    }
    for (int i = 0; i < 4; ++i) m_payload.level[i] = Levels(&chosen)[i];
  }
  ClearTuningChanged();
  return PVL_OK;
}

PvlResult CBlackLevelConfiguration::SendUpdate() {
  return m_service->SendCommand(VFE_CMD_BLACK_LEVEL_UPDATE, &m_payload, sizeof m_payload);
}
