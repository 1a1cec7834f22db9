#include "csnapshotconfigurer.h"

#include "camerasettings.h"
#include "casfconfiguration.h"
#include "cawbextstatsconfiguration.h"
#include "cblacklevelconfiguration.h"
#include "cblock20configuration.h"
#include "cblock22configuration.h"
#include "ccamifconfiguration.h"
#include "cchannelgainconfiguration.h"
#include "cchromasuppconfiguration.h"
#include "ccolorconvconfiguration.h"
#include "ccolorcorrconfiguration.h"
#include "cdemosaicconfiguration.h"
#include "cgammaconfiguration.h"
#include "cwhitebalanceconfiguration.h"
#include "cframedropconfiguration.h"
#include "coutputconfiguration.h"
#include "plindor.h"

namespace {

// The Bayer blocks of a still, in chain order, before the WB/exposure statistics.
constexpr int32_t kBayerBlocks[] = {
    VFE_CMD_BLACK_LEVEL, VFE_CMD_ROLLOFF,         VFE_CMD_CHANNEL_GAIN, VFE_CMD_DEMOSAIC,   VFE_CMD_WHITE_BALANCE,
    VFE_CMD_COLOR_CORR,  VFE_CMD_LUMA_ADAPTATION, VFE_CMD_GAMMA,        VFE_CMD_COLOR_CONV, VFE_CMD_ASF,
    VFE_CMD_CHROMA_SUPP, VFE_CMD_AWBEXT_STATS,    VFE_CMD_AF_STATS,
};

constexpr uint32_t kMaxFrameCount = 255;
constexpr uint32_t kMaxMeteringFrames = 28;      // with the settling frames, within the 32 of the drop pattern
constexpr uint32_t kBurstPattern = 0x11111111u;  // one frame in four

}  // namespace

PvlResult CSnapshotConfigurer::GetCaptureCount(uint32_t* count) {
  if (!count) return PVL_E_BADARG;
  CCameraLockGuard hold(m_service->GetLock());
  *count = m_captureCount;
  return PVL_OK;
}

PvlResult CSnapshotConfigurer::SetCaptureCount(int32_t count) {
  if (count < 1) return PVL_E_BADARG;
  CCameraLockGuard hold(m_service->GetLock());
  m_captureCount = static_cast<uint32_t>(count);
  return PVL_OK;
}

PvlResult CSnapshotConfigurer::SetMeteringFrames(uint32_t frames) {
  if (frames > kMaxMeteringFrames) return PVL_E_BADARG;
  CCameraLockGuard hold(m_service->GetLock());
  m_meteringFrames = frames;
  return PVL_OK;
}

namespace {

// A block's still computation sent as its update command.
template <class Block>
PvlResult SnapshotUpdate(Block* block, IVfeSettings* settings) {
  if (!block) return PVL_E_NOTREADY;
  PvlResult r = block->Configure(settings, VfeChain::Snapshot);
  return r != PVL_OK ? r : block->SendUpdate();
}

}  // namespace

// The blocks that follow exposure (by the light it gives) and white balance
// (the still's gains ride on the channel gains), in chain order; roll-off and
// luma adaptation depend on neither and have no update command.
PvlResult CSnapshotConfigurer::UpdateImageBlocks(bool keepNext) {
  CCameraLockGuard hold(m_service->GetLock());
  IVfeState* state = m_service->GetCurrentState();
  if (!state || !state->IsInitialized()) return PVL_E_NOTREADY;
  if (!m_sensor.IsBayer()) return PVL_OK;
  IVfeSettings* s = m_settings;
  PvlResult r = SnapshotUpdate(m_service->GetBlackLevelConfiguration(), s);
  if (r == PVL_OK) r = SnapshotUpdate(m_service->GetChannelGainConfiguration(), s);
  if (r == PVL_OK) r = SnapshotUpdate(m_service->GetDemosaicConfiguration(), s);
  if (r == PVL_OK) r = SnapshotUpdate(m_service->GetWhiteBalanceConfiguration(), s);
  if (r == PVL_OK) r = SnapshotUpdate(m_service->GetColorCorrConfiguration(), s);
  if (r == PVL_OK) r = SnapshotUpdate(m_service->GetGammaConfiguration(), s);
  if (r == PVL_OK) r = SnapshotUpdate(m_service->GetColorConvConfiguration(), s);
  if (r == PVL_OK) r = SnapshotUpdate(m_service->GetASFConfiguration(), s);
  if (r == PVL_OK) r = SnapshotUpdate(m_service->GetChromaSuppConfiguration(), s);
  if (r == PVL_OK) r = SnapshotUpdate(m_service->GetAWBExtStatsConfiguration(), s);
  if (r == PVL_OK && keepNext) {
    // Every frame from the update's on (a long burst: one in four).
    const uint32_t keep = m_captureCount > 3 ? kBurstPattern : 0xFFFFFFFFu;
    VfeFrameDropUpdateCmd drop{keep, keep};
    r = m_service->SendCommand(VFE_CMD_FRAME_DROP_UPDATE, &drop, sizeof drop);
  }
  if (r != PVL_OK) return r;
  return m_service->SendCommand(VFE_CMD_UPDATE, nullptr, 0);
}

PvlResult CSnapshotConfigurer::GetFramesStarted(uint32_t* frames) {
  if (!frames) return PVL_E_BADARG;
  VfeOutputQuery query{};
  PvlResult r = m_service->SendCommand(VFE_CMD_QUERY_OUTPUT, &query, sizeof query);
  if (r == PVL_OK) *frames = query.frameCounter;
  return r;
}

PvlResult CSnapshotConfigurer::ConfigureOutputs() {
  if (m_captureCount == 0) return PVL_E_NOTREADY;
  return VfeEnterOutputMode(m_service, VIDEO_OUTPUT_MODE_STILL, m_captureCount);
}

// Drops the first s frames (the sensor's settling frames, then the metering
// ones) and, for a burst of more than three, keeps one frame in four while the
// burst lasts.
PvlResult CSnapshotConfigurer::ConfigureFrameDrop() {
  CFrameDropConfiguration* frameDrop = m_service->GetFrameDropConfiguration();
  if (!frameDrop) return PVL_E_NOTREADY;
  frameDrop->Reset();
  uint32_t skip = 0;
  PvlResult r = m_settings->GetModeTimingWord0(&skip);
  if (r != PVL_OK) return r;
  skip += m_meteringFrames;
  VfeFrameDropCmd& p = frameDrop->GetPayload();
  r = CFrameDropConfiguration::DropLeadingFrames(&p.output1Pattern, skip);
  if (r == PVL_OK) r = CFrameDropConfiguration::DropLeadingFrames(&p.output2Pattern, skip);
  if (r != PVL_OK) return r;
  if (m_captureCount > 3) {
    const uint64_t end = 4ull * m_captureCount;
    for (uint64_t first = skip + 1ull; first < end && first < 32; first += 4) {
      for (uint64_t bit = first; bit < first + 3 && bit < 32; ++bit) {
        CFrameDropConfiguration::DropFrame(&p.output1Pattern, static_cast<uint32_t>(bit));
        CFrameDropConfiguration::DropFrame(&p.output2Pattern, static_cast<uint32_t>(bit));
      }
    }
  }
  return frameDrop->Apply();
}

PvlResult CSnapshotConfigurer::ConfigureCore() {
  PvlResult r = ConfigureOutputs();
  if (r == PVL_OK) r = m_service->SendReset();
  if (r != PVL_OK) return r;
  r = VfeConfigureWindowAndScalers(m_service, m_settings);
  CBlock20Configuration* block20 = m_service->GetBlock20Configuration();
  if (r == PVL_OK) r = VfeComputeThenApply(block20, [&] { return block20->Configure(m_settings); });
  if (r == PVL_OK) r = ConfigureFrameDrop();
  CBlock22Configuration* block22 = m_service->GetBlock22Configuration();
  if (r == PVL_OK) r = VfeComputeThenApply(block22, [&] { return block22->Configure(); });
  COutputConfiguration* output = m_service->GetOutputConfiguration();
  if (r == PVL_OK) r = VfeComputeThenApply(output, [&] { return output->Configure(); });
  if (r == PVL_OK && m_sensor.IsBayer())
    r = VfeConfigureBayerChain(m_service, m_settings, VfeChain::Snapshot, kBayerBlocks);
  // While the still meters, its white balance sits where a preview's does,
  // after the statistics, so that they see the scene's own colour.
  if (r == PVL_OK && m_sensor.IsBayer() && m_meteringFrames > 0) {
    r = VfeConfigureBlock(m_service->GetChannelGainConfiguration(), m_settings, VfeChain::Runtime);
    if (r == PVL_OK) r = VfeConfigureBlock(m_service->GetWhiteBalanceConfiguration(), m_settings, VfeChain::Runtime);
  }
  if (r != PVL_OK) return r;
  return SetOperationMode(0, 1, m_captureCount > kMaxFrameCount ? kMaxFrameCount : m_captureCount);
}

PvlResult CRawSnapshotConfigurer::ConfigureOutputs() {
  IVideoOutputControl* raw = m_service->GetRawOutput();
  uint8_t enabled = 0;
  if (!raw || raw->IsEnabled(VIDEO_OUTPUT_MODE_STILL, &enabled) != PVL_OK || !enabled) return PVL_OK;
  return raw->SetCurrentMode(VIDEO_OUTPUT_MODE_STILL, 1);
}

PvlResult CRawSnapshotConfigurer::ConfigureCore() {
  PvlResult r = ConfigureOutputs();
  if (r == PVL_OK) r = m_service->SendReset();
  if (r != PVL_OK) return r;
  CFrameDropConfiguration* frameDrop = m_service->GetFrameDropConfiguration();
  r = VfeComputeThenApply(frameDrop, [&] { return frameDrop->Reset(); });
  CCamifConfiguration* camif = m_service->GetCamifConfiguration();
  if (r == PVL_OK) r = VfeComputeThenApply(camif, [&] { return camif->Configure(m_settings); });
  COutputConfiguration* output = m_service->GetOutputConfiguration();
  if (r == PVL_OK) r = VfeComputeThenApply(output, [&] { return output->Configure(); });
  if (r != PVL_OK) return r;
  // Two sensor frames for the raw capture to settle; no timing, no wait.
  SensorTiming timing{};
  if (m_settings->GetSensorTiming(&timing) == PVL_OK) Plindor_WaitMicroSeconds(2 * timing.Words[0]);
  return SetOperationMode(0, 1, 1);
}
