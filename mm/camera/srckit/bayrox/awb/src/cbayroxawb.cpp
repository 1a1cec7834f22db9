#include "cbayroxawb.h"

#include <math.h>

#include <algorithm>

#include "ivfestats.h"
#include "pvllog.h"
#include "tuningdata.h"

namespace {

constexpr uint32_t kRegions = 256;
constexpr uint32_t kPreSnapshotLedMetered = 8;  // exposure metered under the LED
constexpr uint32_t kPreSnapshotAwbDecided = 9;  // becomes 4: the LED goes out
constexpr uint32_t kPreSnapshotIdle = 0;
constexpr uint32_t kPreSnapshotLedOff = 4;
constexpr uint32_t kPreSnapshotLedOn = 6;

struct Sums {
  double r = 0, g = 0, b = 0;
  void Add(double rr, double gg, double bb) {
    r += rr;
    g += gg;
    b += bb;
  }
};

}  // namespace

PvlResult CBayroxAWB::Construct() {
  OpenTunables();
  if (CRuntimeTuning* t = Tunables()) {
    t->Register("GreyPoints", m_greyPoints, TUNING_TYPE_FLOAT, kGreyPoints * 2, 0);
    t->Register("GreyRadius", &m_greyRadius, TUNING_TYPE_FLOAT, 1, 0);
    t->Register("RefineRadius", &m_refineRadius, TUNING_TYPE_FLOAT, 1, 0);
    t->Register("MinLevel", &m_minLevel, TUNING_TYPE_U32, 1, 0);
    t->Register("MaxLevel", &m_maxLevel, TUNING_TYPE_U32, 1, 0);
    PublishTunables("AWB");
  }
  return PVL_OK;
}

PvlResult CBayroxAWB::Initialize(IPvlBase* client) {
  if (!client) return PVL_E_NULLPTR;
  m_settings.Reset();
  m_flash.Reset();
  PvlResult r = client->QueryInterface(ZUEUID_AWB_SETTINGS, m_settings.Out());
  if (r != PVL_OK) return r;
  // Without the flash view no still is balanced for a flash.
  if (client->QueryInterface(ZUEUID_FLASH_SETTINGS, m_flash.Out()) != PVL_OK) m_flash.Reset();
  return PVL_OK;
}

PvlResult CBayroxAWB::Configure() { return m_settings ? PVL_OK : PVL_E_NOTREADY; }

PvlResult CBayroxAWB::FindGrey(IPvlBase* statistics, float* rg, float* bg, bool* found) {
  *found = false;
  CPvlPtr<IWBExpStats> stats;
  if (statistics->QueryInterface(ZUEUID_IFACE_WB_EXP_STATS, stats.Out()) != PVL_OK) return PVL_E_UNSUPPORTED;
  uint32_t red[kRegions] = {}, green[kRegions] = {}, blue[kRegions] = {};
  uint32_t count = 0, pixels = 0;
  PvlResult r = stats->GetRegionWord5(red, kRegions, &count);
  if (r == PVL_OK) r = stats->GetRegionWord6(green, kRegions, &count);
  if (r == PVL_OK) r = stats->GetRegionWord7(blue, kRegions, &count);
  if (r == PVL_OK) r = stats->GetPixelsPerRegion(&pixels);
  if (r != PVL_OK) return r;
  count = std::min(count, kRegions);
  const uint32_t quads = pixels / 4;
  if (quads == 0) return PVL_OK;

  // The regions that may vote, with their chromaticity. Division by the quads keeps
  // the order of the sums, so the brightest channel's mean is the largest mean.
  // A mean against a level is the sum against the level's sum, in integers: the
  // same answer as the quotient (whose rounding cannot reach a whole level the
  // sum falls short of), without two divisions a region.
  const uint64_t lowest = uint64_t(m_minLevel) * quads, highest = uint64_t(m_maxLevel) * quads;
  // The voters side by side, their chromaticity and sums in the order they vote.
  float cr[kRegions], cb[kRegions];
  uint32_t vr[kRegions], vg[kRegions], vb[kRegions];
  uint32_t voting = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t brightest = std::max({red[i], green[i], blue[i]});
    if (green[i] < lowest || brightest > highest) continue;
    cr[voting] = float(red[i] / double(green[i]));
    cb[voting] = float(blue[i] / double(green[i]));
    vr[voting] = red[i];
    vg[voting] = green[i];
    vb[voting] = blue[i];
    ++voting;
  }
  // The light of the voters near (x, y), by squared distances (the squares of floats
  // are exact in double): no root per region. The sums are whole numbers far
  // inside double's exact range, so the order they are added in does not matter.
  auto lightNear = [&](float x, float y, float radius) {
    Sums s;
    if (radius < 0) return s;
    const double limit = double(radius) * radius;
    uint64_t r = 0, g = 0, b = 0;
    for (uint32_t k = 0; k < voting; ++k) {
      const double dx = cr[k] - x, dy = cb[k] - y;
      if (dx * dx + dy * dy <= limit) {
        r += vr[k];
        g += vg[k];
        b += vb[k];
      }
    }
    s.Add(double(r), double(g), double(b));
    return s;
  };
  // The illuminant most of the grey light belongs to.
  Sums best;
  for (uint32_t p = 0; p < kGreyPoints; ++p) {
    const Sums s = lightNear(m_greyPoints[2 * p], m_greyPoints[2 * p + 1], m_greyRadius);
    if (s.g > best.g) best = s;
  }
  if (best.g <= 0) return PVL_OK;
  // Its regions' own grey point, and the regions close to that.
  float x = float(best.r / best.g), y = float(best.b / best.g);
  const Sums refined = lightNear(x, y, m_refineRadius);
  if (refined.g > 0) {
    x = float(refined.r / refined.g);
    y = float(refined.b / refined.g);
  }
  if (x <= 0 || y <= 0) return PVL_OK;
  *rg = x;
  *bg = y;
  *found = true;
  return PVL_OK;
}

PvlResult CBayroxAWB::WriteGains(int32_t red, int32_t blue) {
  if (red == m_red && blue == m_blue) return PVL_OK;
  CFixedPoint gr(8u, 0), gg(8u, 1), gb(8u, 0);
  gr.SetRawValue(red);
  gb.SetRawValue(blue);
  PvlResult r = m_settings->SetWhiteBalanceGains(&gr, &gg, &gb);
  if (r != PVL_OK) return r;
  m_red = red;
  m_blue = blue;
  return PVL_OK;
}

PvlResult CBayroxAWB::OnStats(IPvlBase* statistics) {
  if (!statistics) return PVL_E_NULLPTR;
  if (!m_settings) return PVL_E_NOTREADY;
  uint32_t state = 0;
  PvlResult r = m_settings->GetPreSnapshotState(&state);
  if (r != PVL_OK) return r;
  // The pre-flash's lit frames show the LED's light, not the scene's; a
  // sequence cancelled (0 rather than 10) decided for no still.
  if (state == kPreSnapshotLedOn || state == kPreSnapshotLedOff) return PVL_OK;
  if (state == kPreSnapshotIdle) m_flashArmed = false;
  if (state == kPreSnapshotLedMetered) {
    // The flash still is balanced for the flash: how much of its light the
    // LED gives is known once the exposure has seen the LED out again.
    m_flashArmed = true;
    return m_settings->SetPreSnapshotState(kPreSnapshotAwbDecided);
  }
  float rg = 1, bg = 1;
  bool found = false;
  r = FindGrey(statistics, &rg, &bg, &found);
  if (r != PVL_OK || !found) return r;
  m_sceneRg = rg;
  m_sceneBg = bg;
  return WriteGains(int32_t(lroundf(256.0f / rg)), int32_t(lroundf(256.0f / bg)));
}

PvlResult CBayroxAWB::DecideFlash() {
  CFixedPoint a, b, c;
  double weight = 1.0;  // the preview's grey's, in the still's
  if (m_settings->GetGainTripleB(&a, &b, &c) != PVL_OK || a.GetDouble(&weight) != PVL_OK) weight = 1.0;
  weight = std::clamp(weight, 0.0, 1.0);
  float ledRg = 1, ledBg = 1;
  LedGreyPoint(&ledRg, &ledBg);
  // Without a grey of the scene's own, the gains in use stand for it.
  float sceneRg = m_sceneRg, sceneBg = m_sceneBg;
  if (sceneRg <= 0 || sceneBg <= 0) {
    sceneRg = m_red > 0 ? 256.0f / float(m_red) : ledRg;
    sceneBg = m_blue > 0 ? 256.0f / float(m_blue) : ledBg;
  }
  const double rg = weight * sceneRg + (1.0 - weight) * ledRg, bg = weight * sceneBg + (1.0 - weight) * ledBg;
  if (rg <= 0 || bg <= 0) return PVL_OK;
  m_flashRed = int32_t(lround(256.0 / rg));
  m_flashBlue = int32_t(lround(256.0 / bg));
  return PVL_OK;
}

void CBayroxAWB::LedGreyPoint(float* rg, float* bg) {
  *rg = 1.0f;
  *bg = 1.0f;
  CPvlPtr<IPvlBase> service;
  CPvlPtr<ITuningParams> params;
  TuningMwbGains led{};
  if (GetEnv()->CreateInstance(ZUEUID_CLASS_TUNING_DATA, service.Out()) != PVL_OK ||
      service->QueryInterface(ZUEUID_IFACE_TUNING_PARAMS, reinterpret_cast<void**>(params.Out())) != PVL_OK ||
      params->GetMwbGains(TUNING_ID_MWB_BASE + MWB_LED, &led) != PVL_OK || !(led.RGain > 0) || !(led.BGain > 0) ||
      !(led.GGain > 0)) {
    CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "AWB: no LED white balance record, the flash taken as white");
    return;
  }
  *rg = led.GGain / led.RGain;
  *bg = led.GGain / led.BGain;
}

PvlResult CBayroxAWB::OnStartVideo(const CameraPortFormat*) {
  if (!m_settings) return PVL_E_NOTREADY;
  // A pre-flash meters for the still right after its preview.
  m_flashArmed = false;
  return PVL_OK;
}

PvlResult CBayroxAWB::OnStartSnapshot(const CameraPortFormat*, const CameraPortFormat*) {
  if (!m_settings) return PVL_E_NOTREADY;
  m_stillFlashed = false;
  m_flashRed = m_flashBlue = 0;
  if (!m_flashArmed || !StillFlashFires(m_flash.Get())) return PVL_OK;
  PvlResult r = DecideFlash();
  if (r != PVL_OK || !m_flashRed || !m_flashBlue) return r;
  const int32_t red = m_red, blue = m_blue;
  r = WriteGains(m_flashRed, m_flashBlue);
  if (r != PVL_OK) return r;
  // The preview's gains, to come back after the still.
  m_flashRed = red;
  m_flashBlue = blue;
  m_stillFlashed = true;
  return PVL_OK;
}

PvlResult CBayroxAWB::OnStopSnapshot() {
  if (!m_settings) return PVL_E_NOTREADY;
  PvlResult r = PVL_OK;
  if (m_stillFlashed && m_flashRed && m_flashBlue) r = WriteGains(m_flashRed, m_flashBlue);
  m_stillFlashed = false;
  m_flashArmed = false;
  m_flashRed = m_flashBlue = 0;
  return r;
}
