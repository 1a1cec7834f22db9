/*
 * Builds the autofocus statistics block's payload. SetDefaults writes a fixed window, cell table
 * and filter taps, and Configure always starts from those. Unless the block is switched off or its
 * control is disabled, Configure then fills the payload from tuned high-pass taps, window ratios
 * and the metric flag, the field-of-view crop's geometry and the settings' window choice. Along
 * the way it tells the AF statistics output which grid to use. SendUpdate forwards only the grid
 * mode and the four window words.
 */
#include "cafstatsconfiguration.h"

#include "camerasettings.h"
#include "cfovcropconfiguration.h"
#include "vfetuningkeys.h"

namespace {

constexpr TuningParamId kHighPass = TUNING_ID_AF_HPF;
constexpr TuningParamId kWindow = TUNING_ID_AF_WINDOW;
constexpr TuningParamId kMetric = TUNING_ID_AF_FV_METRIC;
// Copied whole into the payload by SetDefaults; kept by Configure unless the settings pick at
// least one cell.
constexpr uint8_t kDefaultCells[CAFStatsConfiguration::kCells] = {0,   25,  34,  59,  68,  93,  102, 127,
                                                                  136, 145, 170, 179, 204, 213, 238, 247};

// size * ratio + origin, truncated, with anything not above zero giving 0. For example, size 1000,
// ratio 0.25 and origin 40 give 290.
uint16_t Scaled(uint32_t size, float ratio, uint32_t origin) {
  const float v = static_cast<float>(size) * ratio + static_cast<float>(origin);
  return static_cast<uint16_t>(v > 0.0f ? static_cast<uint32_t>(v) : 0u);
}

}  // namespace

CAFStatsConfiguration::CAFStatsConfiguration(IVfeServiceInternal* service, PvlResult* result)
    : CVfeSwitchedConfiguration(service, result) {
  // The tuning keys are registered only when the base constructor succeeded.
  if (*result == PVL_OK) VfeTuningKeys_Register(service, VfeKeyBlock::AFStats, &m_payload, &m_enable, &m_controlEnable);
}

// The record's names are the register fields; the payload carries the
// window's first pixel (+2), first line (+4), width (+6) and height (+8),
// then the high-pass taps a00, a04 (+30, +31) and a20-a24 (+32..+36).
void CAFStatsConfiguration::SetDefaults() {
  memset(&m_payload, 0, sizeof m_payload);
  m_payload.enable = 1;
  m_payload.gridMode = 1;
  m_payload.firstPixel = 400;
  m_payload.lastPixel = 300;
  m_payload.firstLine = 800;
  m_payload.lastLine = 600;
  memcpy(m_payload.cells, kDefaultCells, sizeof kDefaultCells);
  m_payload.metric = 1;
  m_payload.clip = 2047;
  // -2 is stored as its two's-complement byte, 0xFE.
  m_payload.tap0 = static_cast<uint8_t>(-2);
  m_payload.tap4 = static_cast<uint8_t>(-2);
  const int8_t taps[5] = {-1, -1, 8, -1, -1};
  memcpy(m_payload.taps, taps, sizeof taps);
  m_payload.field37 = 79;
}

PvlResult CAFStatsConfiguration::Configure(IVfeSettings* settings) {
  // Starting from defaults keeps each call independent of the previous one. When the block is
  // switched off, the changed flag is left set; when its control is off, the defaults are kept and
  // the change counts as handled.
  SetDefaults();
  if (SwitchedOff()) return PVL_OK;
  m_payload.enable = 1;
  if (!ByteToBool(m_controlEnable.value)) {
    ClearTuningChanged();
    return PVL_OK;
  }
  if (!settings) return PVL_E_NULLPTR;
  // Failed reads and a missing crop are thrown inside the lambda and come back as r; the changed
  // flag is cleared only on success, so a failed configuration is retried.
  PvlResult r = VfeGuarded([&] {
    TuningAfHpf hpf{};
    TuningAfWindow window{};
    VfeMustRead([&](ITuningParams* p) { return p->GetAfHpf(kHighPass, &hpf); });
    VfeMustRead([&](ITuningParams* p) { return p->GetAfWindow(kWindow, &window); });
    const int32_t metric = TuningData_MustGetIntParam(kMetric);

    CFovCropConfiguration* crop = m_service->GetFovCropConfiguration();
    if (!crop) throw Camera::CZUEException(PVL_E_NOTREADY);
    const uint32_t x0 = crop->GetPayload().firstPixel, y0 = crop->GetPayload().firstLine;
    const uint32_t w = crop->GetWindowWidth(), h = crop->GetWindowHeight();
    m_payload.firstPixel = Scaled(w, window.HorizOffsetRatio, x0);
    m_payload.lastPixel = Scaled(h, window.VertOffsetRatio, y0);

    uint8_t wholeFrame = 1;
    uint8_t cells[kCells] = {};
    int32_t count = 0;
    VfeMust(settings->GetAFWindowConfig(&wholeFrame, cells, kCells, &count));
    IStatsOutput* output = m_service->GetAFStatsOutput();
    // In whole-frame mode, the window is offset inside the crop by the tuned offset ratios and
    // sized by the clip ratios, with grid mode 0. Otherwise the crop window itself is used with
    // grid mode 1, and the picked cells are applied.
    if (wholeFrame) {
      m_payload.firstLine = Scaled(w, window.HorizClipRatio, 0);
      m_payload.lastLine = Scaled(h, window.VertClipRatio, 0);
      if (output) output->SetStatsGrid(m_payload.firstLine, m_payload.lastLine);
      m_payload.gridMode = 0;
    } else {
      m_payload.firstPixel = static_cast<uint16_t>(x0);
      m_payload.lastPixel = static_cast<uint16_t>(y0);
      m_payload.firstLine = static_cast<uint16_t>(w);
      m_payload.lastLine = static_cast<uint16_t>(h);
      if (output) output->SetStatsGrid(w, h);
      m_payload.gridMode = 1;
      // Without any cell picked there is no first cell to repeat: the default
      // cells stay.
      const int32_t n = count < 0 ? 0 : count > kCells ? kCells : count;
      if (n > 0) {
        // Unpicked cells repeat the first picked one. For example, count 3 with cells {5, 9, 12}
        // gives 5, 9, 12, 5, 5, ... across all cells.
        memset(m_payload.cells, cells[0], sizeof m_payload.cells);
        memcpy(m_payload.cells, cells, static_cast<size_t>(n));
      }
    }
    // Any nonzero tuned metric becomes true.
    m_payload.metric = ByteToBool(metric != 0);
    m_payload.clip = 2047;
    m_payload.tap0 = static_cast<uint8_t>(hpf.a00);
    m_payload.tap4 = static_cast<uint8_t>(hpf.a04);
    const int16_t taps[5] = {hpf.a20, hpf.a21, hpf.a22, hpf.a23, hpf.a24};
    for (int i = 0; i < 5; ++i) m_payload.taps[i] = static_cast<uint8_t>(taps[i]);
    m_payload.field37 = 79;
  });
  if (r == PVL_OK) ClearTuningChanged();
  return r;
}

PvlResult CAFStatsConfiguration::SendUpdate() {
  if (!m_service) return PVL_E_NOTREADY;
  VfeAfStatsUpdateCmd update{};
  update.gridMode = m_payload.gridMode;
  // Per the layout note above SetDefaults, the 8 bytes from firstPixel are the four consecutive
  // window words.
  memcpy(&update.firstPixel, &m_payload.firstPixel, 8);
  return m_service->SendCommand(VFE_CMD_AF_STATS_UPDATE, &update, sizeof update);
}
