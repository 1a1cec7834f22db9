/*
 * Builds the roll-off payload: a grid head sized from a frame, and per channel and grid row a
 * left-edge gain plus 16 per-pixel steps. Run and its helpers report failure by throwing or
 * through VfeMust, and Configure wraps Run in VfeGuarded to return a result code. Run sets the
 * default grid first. When the block is switched off, it loads gains for that grid's cell width
 * and clears the enable. Otherwise it takes the camera interface's window divided by the skip
 * factors, sets that grid and loads the chosen table's gains. ChooseTable picks the mesh from the
 * control switch, the light level and the illuminant. m_loadedTable remembers the mesh, so a still
 * can keep it.
 */
#include "crolloffconfiguration.h"

#include <math.h>

#include "camerasettings.h"
#include "ccamifconfiguration.h"
#include "cfixedpoint.h"
#include "vfetuningkeys.h"

namespace {

constexpr TuningParamId kSelector = TUNING_ID_ROLLOFF_CONTROL;
constexpr TuningParamId kGainLowLight = TUNING_ID_ROLLOFF_GAIN_LOW_LIGHT;
constexpr TuningParamId kLuxLowLight = TUNING_ID_ROLLOFF_LUX_INDEX_LOW_LIGHT;
constexpr uint32_t kColumns = 17;
constexpr uint32_t kRows = 13;
constexpr uint32_t kCells = 16;
// The grid before the camera interface is known: a 1032 x 771 frame.
constexpr double kDefaultWidth = 1032.0;
constexpr double kDefaultHeight = 771.0;

// Clamps to the int16 range; values inside the range are truncated toward zero.
int16_t Saturate16(double v) {
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace

CRolloffConfiguration::CRolloffConfiguration(IVfeServiceInternal* service, PvlResult* result)
    : CVfeSwitchedConfiguration(service, result) {
  // Registers the tuning keys only after the base construction succeeded; from then on the tuning
  // keys drive m_enable and m_controlEnable.
  if (*result == PVL_OK) VfeTuningKeys_Register(service, VfeKeyBlock::Rolloff, &m_payload, &m_enable, &m_controlEnable);
}

PvlResult CRolloffConfiguration::Configure(IVfeSettings* settings, VfeChain chain) {
  return VfeGuarded([&] { Run(settings, chain); });
}

// The grid head for a width x height frame cut into 16 x 12 cells of
// half-resolution pixels. The default grid's reciprocal is rounded, a window's
// truncated.
void CRolloffConfiguration::SetGrid(double width, double height, bool defaultGrid) {
  // Cell size in half-resolution pixels, rounded up. For the default 1032 x 771: 1032/2/16 = 32.25
  // gives 33, and 771/2/12 = 32.125 gives 33. So grid[0] and grid[1] are both 32, and grid[2] is
  // 4096/33, about 124.
  const uint32_t cw = static_cast<uint32_t>(ceil(width / 2.0 / 16.0));
  const uint32_t ch = static_cast<uint32_t>(ceil(height / 2.0 / 12.0));
  m_payload.enable = 1;
  m_payload.reserved1 = 0;
  m_payload.grid[0] = static_cast<uint16_t>(cw - 1);
  m_payload.grid[1] = static_cast<uint16_t>(ch - 1);
  if (defaultGrid) {
    int32_t raw = 0;
    VfeMust(CFixedPoint(1.0 / static_cast<double>(ch)).GetRawAtQ(12, &raw));
    m_payload.grid[2] = static_cast<uint16_t>(raw);
  } else {
    m_payload.grid[2] = static_cast<uint16_t>(4096u / ch);
  }
  m_payload.subgrid[0] = m_payload.subgrid[1] = 0;
  m_payload.interp[0] = m_payload.interp[1] = 0;
  m_payload.field14 = 0;
}

void CRolloffConfiguration::LoadTables(TuningParamId table, uint32_t cellWidth) {
  // Guards the division by the cell width below.
  if (cellWidth == 0) throw Camera::CZUEException(PVL_E_BADARG);
  TuningRolloffMesh mesh{};
  VfeMustRead([&](ITuningParams* p) { return p->GetRolloffMesh(table, &mesh); });
  // The hardware's third channel is the mesh stored last, its fourth the one before.
  const float* meshes[4] = {mesh.RGain, mesh.GRGain, mesh.BGain, mesh.GBGain};
  for (uint32_t c = 0; c < 4; ++c) {
    const float* g = meshes[c];
    for (uint32_t r = 0; r < kRows; ++r) {
      int32_t edge = 0;
      // The corner gain goes to Q13, so a gain of 1.0 is stored as 8192.
      VfeMust(CFixedPoint(13u, static_cast<double>(g[r * kColumns])).GetRawAtQ(13, &edge));
      m_payload.initTable[c][r] = static_cast<uint16_t>(edge);
      for (uint32_t k = 0; k < kCells; ++k) {
        const float difference = g[r * kColumns + k + 1] - g[r * kColumns + k];
        const int64_t q20 = static_cast<int64_t>(CFixedPoint(difference).GetRawValue()) * 256;
        // The raw corner difference times 256, divided by the cell width. A raw difference of 40
        // over 33-pixel cells gives 310; wider cells give smaller steps.
        m_payload.deltaTable[c][r * kCells + k] = Saturate16(static_cast<double>(q20) / cellWidth);
      }
    }
  }
  // Set only after every channel is filled; a throw part-way leaves the previous value.
  m_loadedTable = table;
}

TuningParamId CRolloffConfiguration::ChooseTable(IVfeSettings* settings) {
  // With the control switch off, light level and illuminant are ignored.
  if (!ByteToBool(m_controlEnable.value)) return kDefaultTable;
  const uint32_t selector = TuningData_MustGetModuleEnable(kSelector);
  // A selector above 1 trips the debug break and then takes the gain path.
  if (selector > 1) dbg_dbg_Break(selector);
  bool lowLight = false;
  if (selector != 0) {
    CFixedPoint gain;
    VfeMust(settings->GetExposureGain(&gain));
    const uint32_t word = TuningData_MustGetWordParam(kGainLowLight);
    float threshold;
    // The threshold is stored as a float's bits in a word parameter.
    memcpy(&threshold, &word, sizeof threshold);
    // Low light means the gain, or below the lux index, is at or above the threshold.
    lowLight = !(gain < CFixedPoint(threshold));
  } else {
    uint32_t lux = 0;
    VfeMust(settings->GetAecIndex(&lux));
    lowLight = !(static_cast<int32_t>(lux) < TuningData_MustGetIntParam(kLuxLowLight));
  }
  if (lowLight) return kLowLightTable;
  uint32_t illuminant = 0;
  VfeMust(settings->GetWhiteBalanceIlluminant(&illuminant));
  // Illuminants 0 to 3 take the D65 mesh, 6 and 7 the A mesh, and all others the default.
  if (illuminant <= 3) return TUNING_ID_ROLLOFF_MESH_D65;
  if (illuminant == 6 || illuminant == 7) return TUNING_ID_ROLLOFF_MESH_A;
  return kDefaultTable;
}

void CRolloffConfiguration::Run(IVfeSettings* settings, VfeChain chain) {
  // A still with luma adaptation or effect 4 keeps the table it has; its steps
  // are still recomputed for the still's cell width below, since steps made
  // for the preview's narrower cells would double the shading gradients.
  bool keepTable = false;
  if (chain != VfeChain::Video) {
    if (!settings) throw Camera::CZUEException(PVL_E_NULLPTR);
    uint32_t luma = 0, effectMode = 0, effect = 0;
    VfeMust(settings->GetLumaAdaptationMode(&luma));
    VfeMust(settings->GetImageEffectMode(&effectMode));
    VfeMust(settings->GetImageEffect(&effect));
    keepTable = luma != 0 || (effectMode == 1 && effect == 4);
  }
  // Before any load, a still that keeps its table gets the default one.
  const TuningParamId kept = m_loadedTable ? m_loadedTable : kDefaultTable;
  // The lambda defers ChooseTable's settings reads until a table is needed; video always uses the
  // default table.
  auto table = [&] {
    if (keepTable) return kept;
    return chain == VfeChain::Video ? kDefaultTable : ChooseTable(settings);
  };

  SetGrid(kDefaultWidth, kDefaultHeight, true);
  if (!ByteToBool(m_enable.value)) {
    // Switched off, the gains still load, at the default grid's cell width of 33.
    LoadTables(table(), m_payload.grid[0] + 1u);
    m_payload.enable = 0;
    ClearTuningChanged();
    return;
  }
  CCamifConfiguration* camif = m_service->GetCamifConfiguration();
  // A zero skip factor would divide by zero just below.
  if (!camif || camif->GetPixelSkipFactor() == 0 || camif->GetLineSkipFactor() == 0)
    throw Camera::CZUEException(PVL_E_NOTREADY);
  // A 1280-wide window with skip 1 gives cells of 1280/2/16 = 40 pixels.
  const float w = static_cast<float>(camif->GetWindowWidth()) / static_cast<float>(camif->GetPixelSkipFactor());
  const float h = static_cast<float>(camif->GetWindowHeight()) / static_cast<float>(camif->GetLineSkipFactor());
  SetGrid(w, h, false);
  LoadTables(table(), m_payload.grid[0] + 1u);
  ClearTuningChanged();
}
