/*
 * Configures the white-balance extended statistics block. Configure resets the defaults and sets
 * the statistics output's region count. When the block is on and its control is enabled, it picks
 * the normal-light or low-light tuned record by comparing lux index or gain with the chain's
 * trigger end. That record's luma maximum, slopes and chroma offsets go into the payload, with the
 * luma minimum taken from the settings. SendUpdate copies the payload fields into the update
 * command.
 */
#include "cawbextstatsconfiguration.h"

#include "camerasettings.h"
#include "cfixedpoint.h"
#include "vfetuningkeys.h"

namespace {

constexpr TuningParamId kSelector = TUNING_ID_COLORCORR_CONTROL;
constexpr TuningParamId kPreviewTrigger = TUNING_ID_COLORCORR_PREVIEW_TRIGGER;
constexpr TuningParamId kSnapshotTrigger = TUNING_ID_COLORCORR_SNAPSHOT_TRIGGER;
constexpr TuningParamId kNormalLight = TUNING_ID_AWB_STAT_CONFIG_NORMAL_LIGHT;
constexpr TuningParamId kLowLight = TUNING_ID_AWB_STAT_CONFIG_LOW_LIGHT;

}  // namespace

CAWBExtStatsConfiguration::CAWBExtStatsConfiguration(IVfeServiceInternal* service, PvlResult* result)
    : CVfeSwitchedConfiguration(service, result) {
  if (*result == PVL_OK)
    VfeTuningKeys_Register(service, VfeKeyBlock::AWBExtStats, &m_payload, &m_enable, &m_controlEnable);
}

void CAWBExtStatsConfiguration::SetDefaults() {
  memset(&m_payload, 0, sizeof m_payload);
  m_payload.enable = 1;
  m_payload.flags[0] = m_payload.flags[1] = 1;
  m_payload.lumaMin = 0;
  m_payload.lumaMax = 255;
  const int8_t slopes[4] = {16, -16, 16, -16};
  memcpy(m_payload.slope, slopes, sizeof slopes);
  const int16_t offsets[4] = {39, 165, -106, 257};
  memcpy(m_payload.offset, offsets, sizeof offsets);
  m_payload.field18 = 127;
}

PvlResult CAWBExtStatsConfiguration::Configure(IVfeSettings* settings, VfeChain chain) {
  SetDefaults();
  // The region count is set before the switch check, so the output is configured even when the
  // block is off.
  if (IStatsOutput* output = m_service->GetWBExpStatsOutput()) output->SetStatsCount(kStatsRegions);
  if (SwitchedOff()) return PVL_OK;
  m_payload.enable = 1;
  if (!ByteToBool(m_controlEnable.value)) {
    ClearTuningChanged();
    return PVL_OK;
  }
  if (!settings) return PVL_E_NULLPTR;
  PvlResult r = VfeGuarded([&] {
    const uint32_t selector = TuningData_MustGetModuleEnable(kSelector);
    TuningTrigger trigger{};
    CVfeTuning::MustGetValue(chain == VfeChain::Snapshot ? kSnapshotTrigger : kPreviewTrigger, &trigger);
    bool lowLight = false;
    // This is a hard switch with no blending. For example, with a trigger end of 300, lux 299 uses
    // the normal record and 300 the low-light one; in gain mode, reaching GainEnd selects low
    // light.
    if (selector == 0) {
      uint32_t lux = 0;
      VfeMust(settings->GetAecIndex(&lux));
      lowLight = !(static_cast<int32_t>(lux) < trigger.LuxIndexEnd);
    } else {
      CFixedPoint gain;
      VfeMust(settings->GetExposureGain(&gain));
      lowLight = gain >= CFixedPoint(trigger.GainEnd);
    }
    TuningAwbStatConfig record{};
    VfeMustRead([&](ITuningParams* p) { return p->GetAwbStatConfig(lowLight ? kLowLight : kNormalLight, &record); });
    uint8_t lumaFloor = 0;
    VfeMust(settings->GetAwbFlagB(&lumaFloor));
    m_payload.flags[0] = m_payload.flags[1] = 1;
    // The floor is the AWB algorithm's, not the tuned one.
    m_payload.lumaMin = lumaFloor;
    m_payload.lumaMax = record.LumaMax;
    const int16_t slopes[4] = {record.Slope1, record.Slope2, record.Slope3, record.Slope4};
    // Each int16 slope keeps only its low byte.
    for (int i = 0; i < 4; ++i) m_payload.slope[i] = static_cast<uint8_t>(slopes[i]);
    m_payload.offset[0] = record.CbOffset1;
    m_payload.offset[1] = record.CrOffset2;
    m_payload.offset[2] = record.CbOffset3;
    m_payload.offset[3] = record.CrOffset4;
    m_payload.field18 = 127;
  });
  // The changed flag is cleared only on success, so a failed pass is retried.
  if (r == PVL_OK) ClearTuningChanged();
  return r;
}

PvlResult CAWBExtStatsConfiguration::SendUpdate() {
  if (!m_service) return PVL_E_NOTREADY;
  VfeAwbExtStatsUpdateCmd update{};
  // The byte counts match the payload arrays: two flag bytes, four slope bytes and four int16
  // offsets.
  memcpy(update.flags, m_payload.flags, 2);
  update.lumaMin = m_payload.lumaMin;
  update.lumaMax = m_payload.lumaMax;
  memcpy(update.slope, m_payload.slope, 4);
  memcpy(update.offset, m_payload.offset, 8);
  return m_service->SendCommand(VFE_CMD_AWBEXT_STATS_UPDATE, &update, sizeof update);
}
