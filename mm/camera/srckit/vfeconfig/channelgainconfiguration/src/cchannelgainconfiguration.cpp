#include "cchannelgainconfiguration.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <string.h>

#include "camerasettings.h"
#include "cfixedpoint.h"
#include "cvfetuning.h"
#include "tuningdata.h"
#include "vfetuningkeys.h"

namespace {

constexpr TuningParamId kChannelGains = TUNING_ID_CHANNEL_GAINS;
constexpr TuningParamId kGlobalGain = TUNING_ID_AWBEXT_CC_GLOBAL_GAIN;
constexpr float kMaxChannelGain = 7.99f;
constexpr double kSnapshotDigitalGainLimit = 3.99;
constexpr float kVideoGainLimit = 6.0f;
constexpr float kSnapshotGainLimit = 16.0f;
constexpr uint16_t kUnity = 128;  // 1.0 at Q7

float AsFloat(const CFixedPoint& f) {
  float v = 0.0f;
  (void)f.GetFloat(&v);
  return v;
}

}  // namespace

CChannelGainConfiguration::CChannelGainConfiguration(IVfeServiceInternal* service, PvlResult* result)
    : CVfeConfiguration(service, result), m_digitalGain(0.0f), m_gainLimit(kVideoGainLimit), m_controlEnable(1) {
  if (*result == PVL_OK)
    VfeTuningKeys_Register(service, VfeKeyBlock::ChannelGain, &m_payload, nullptr, &m_controlEnable);
}

PvlResult CChannelGainConfiguration::Configure(IVfeSettings* settings, VfeChain chain) {
  const bool snapshot = chain == VfeChain::Snapshot;
  m_gainLimit = snapshot ? kSnapshotGainLimit : kVideoGainLimit;
  for (uint16_t& gain : m_payload.gain) gain = kUnity;
  if (!m_controlEnable.value) {
    // The digital gain left over from the last computation stays with the
    // colour correction, so the picture keeps its brightness.
    ClearTuningChanged();
    return PVL_OK;
  }
  if (!settings) return PVL_E_NULLPTR;
  TuningChannelGains tuned{};
  PvlResult r = CVfeTuning::GetChannelGains(kChannelGains, &tuned);
  if (r != PVL_OK) return r;
  uint32_t globalWord = 0;
  r = TuningData_GetWordParam(kGlobalGain, &globalWord);
  if (r != PVL_OK) return r;
  float global = 0.0f;
  memcpy(&global, &globalWord, sizeof global);
  // Payload order from the tuning's green, green, red, blue. In double: the
  // product of finite tuning and white-balance gains near the float's end must
  // stay a number, for the headroom scales it back down to what the block takes.
  double g[4] = {double(tuned.GreenEvenRow) * global, double(tuned.GreenOddRow) * global, double(tuned.Blue) * global,
                 double(tuned.Red) * global};
  if (snapshot) {
    CFixedPoint red, green, blue;
    r = settings->GetWhiteBalanceGains(&red, &green, &blue);
    if (r != PVL_OK) return r;
    g[kGreenEven] *= AsFloat(green);
    g[kGreenOdd] *= AsFloat(green);
    g[kBlue] *= AsFloat(blue);
    g[kRed] *= AsFloat(red);
  }
  // A gain below 0, infinite or no number cannot be programmed; nor can all
  // four be 0 (no headroom to measure).
  for (double v : g)
    if (!(v >= 0.0) || std::isinf(v)) return PVL_E_BADARG;
  double largest = g[0];
  for (double v : g) largest = v > largest ? v : largest;
  if (largest == 0.0) return PVL_E_BADARG;
  const double headroom = kMaxChannelGain / largest;
  CFixedPoint digital;
  r = settings->GetDigitalGain(&digital);
  if (r != PVL_OK) return r;
  double d = AsFloat(digital);
  if (snapshot) d = d <= kSnapshotDigitalGainLimit ? 1.0 : static_cast<float>(d / kSnapshotDigitalGainLimit);
  double residual = 0.0;
  if (d > headroom) {
    residual = d / headroom;
    d = headroom;
  }
  uint16_t packed[4];
  for (int i = 0; i < 4; ++i) {
    int32_t raw = 0;
    // Never above the block's limit, whatever the rounding of the scaled gain.
    r = CFixedPoint(static_cast<float>(std::min(g[i] * d, double(kMaxChannelGain)))).GetRawAtQ(7, &raw);
    if (r != PVL_OK) return r;
    packed[i] = static_cast<uint16_t>(raw);
  }
  memcpy(m_payload.gain, packed, sizeof packed);
  // The colour correction carries the rest, as far as its coefficients reach.
  m_digitalGain = static_cast<float>(std::min(residual, double(std::numeric_limits<float>::max())));
  ClearTuningChanged();
  return PVL_OK;
}

PvlResult CChannelGainConfiguration::SendUpdate() {
  return m_service->SendCommand(VFE_CMD_CHANNEL_GAIN_UPDATE, &m_payload, sizeof m_payload);
}
