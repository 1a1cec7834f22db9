#include "cbayroxawb.h"

#include <math.h>

#include <algorithm>
#include <cmath>

#include "ivfestats.h"
#include "pvllog.h"
#include "tuningdata.h"

namespace {

constexpr uint32_t kRegions = 256;
constexpr float kLeastLightWeight = 0.5f;
constexpr uint32_t kLeastJudged = kRegions / 8;
// How far below MinLevel a dim frame's regions still vote.
constexpr uint32_t kDimFloorDivisor = 2;
constexpr uint32_t kPreSnapshotLedMetered = 8;  // exposure metered under the LED
constexpr uint32_t kPreSnapshotAwbDecided = 9;  // becomes 4: the LED goes out
constexpr uint32_t kPreSnapshotIdle = 0;
constexpr uint32_t kPreSnapshotLedOff = 4;
constexpr uint32_t kPreSnapshotLedOn = 6;
// A frame already started when the LED went out still shows its light.
constexpr uint32_t kLedLagFrames = 2;
// A scene leans to magenta only where its bluest part (1/kBluestPart of the
// weight) has blue above this log B/G once balanced: B/G 0.74.
constexpr uint32_t kBluestPart = 10;
constexpr float kLeastMagentaBlue = -0.3f;

}  // namespace

PvlResult CBayroxAWB::Construct() {
  OpenTunables();
  if (CRuntimeTuning* t = Tunables()) {
    t->Register("GreyPoints", m_greyPoints, TUNING_TYPE_FLOAT, kGreyPoints * 2, 0);
    t->Register("GreyRadius", &m_greyRadius, TUNING_TYPE_FLOAT, 1, 0);
    t->Register("RefineRadius", &m_refineRadius, TUNING_TYPE_FLOAT, 1, 0);
    t->Register("MinLevel", &m_minLevel, TUNING_TYPE_U32, 1, 0);
    t->Register("MaxLevel", &m_maxLevel, TUNING_TYPE_U32, 1, 0);
    t->Register("GreyTrust", &m_greyTrust, TUNING_TYPE_FLOAT, 1, 0);
    t->Register("PointWeight", &m_pointWeight, TUNING_TYPE_FLOAT, 1, 0);
    t->Register("MinShare", &m_minShare, TUNING_TYPE_FLOAT, 1, 0);
    t->Register("PurpleEdge", &m_purpleEdge, TUNING_TYPE_FLOAT, 1, 0);
    t->Register("PurpleShare", &m_purpleShare, TUNING_TYPE_FLOAT, 1, 0);
    t->Register("GamutMargin", &m_gamutMargin, TUNING_TYPE_FLOAT, 1, 0);
    t->Register("NeutralWeight", &m_neutralWeight, TUNING_TYPE_FLOAT, 1, 0);
    t->Register("MagentaCast", &m_magentaCast, TUNING_TYPE_FLOAT, 1, 0);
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

void CBayroxAWB::LoadTuning() {
  if (m_tuningLoaded) return;
  m_tuningLoaded = true;
  CPvlPtr<IPvlBase> service;
  if (GetEnv()->CreateInstance(ZUEUID_CLASS_TUNING_DATA, service.Out()) != PVL_OK || !service) return;
  // The colour correction back to the scene's colours: what no surface can
  // give (a channel below zero after it) tells a light that cannot be.
  CPvlPtr<ITuningParams> vfe;
  TuningColorCorrMatrix m{};
  if (service->QueryInterface(ZUEUID_IFACE_TUNING_PARAMS, reinterpret_cast<void**>(vfe.Out())) == PVL_OK && vfe &&
      vfe->GetColorCorrMatrix(TUNING_ID_COLORCORR_SNAPSHOT_DEFAULT, &m) == PVL_OK) {
    const float c[9] = {m.RtoR, m.GtoR, m.BtoR, m.RtoG, m.GtoG, m.BtoG, m.RtoB, m.GtoB, m.BtoB};
    // A matrix that keeps white white; anything else (an empty table) is no guide.
    bool sane = true;
    for (int row = 0; row < 3; ++row)
      sane = sane && std::fabs(c[3 * row] + c[3 * row + 1] + c[3 * row + 2] - 1.0f) < 0.05f;
    if (sane) {
      std::copy(c, c + 9, m_correction);
      m_haveCorrection = true;
    }
  }
  CPvlPtr<ITuningData> params;
  if (service->QueryInterface(ZUEUID_IFACE_TUNING_DATA, reinterpret_cast<void**>(params.Out())) != PVL_OK || !params)
    return;
  int32_t indoor = 0, outdoor = 0;
  if (params->GetIntParam(TUNING_ID_AWB_INDOOR_INDEX, &indoor) != PVL_OK ||
      params->GetIntParam(TUNING_ID_AWB_OUTDOOR_INDEX, &outdoor) != PVL_OK)
    return;
  // The tuning's weights of the lights the grey points stand for: D65, TL84, A.
  static constexpr uint32_t kVector[kGreyPoints - 1] = {0, 3, 2};
  LightWeights w{};
  for (uint32_t p = 0; p + 1 < kGreyPoints; ++p) {
    TuningWeightVector v{};
    if (params->GetAwbExtWeightVector(TUNING_ID_AWBEXT_WEIGHT_VECTOR_BASE + kVector[p], &v) != PVL_OK) return;
    w.indoor[p] = float(std::max(0, v.Indoor));
    w.outdoor[p] = float(std::max(0, v.Outdoor));
    w.inOut[p] = float(std::max(0, v.InOut));
  }
  // A table without weights (all zero in some range) weighs every light alike.
  for (const float* range : {w.indoor, w.outdoor, w.inOut})
    if (std::all_of(range, range + kGreyPoints - 1, [](float x) { return x <= 0; })) return;
  w.indoorIndex = indoor;
  w.outdoorIndex = outdoor;
  w.valid = true;
  m_lightWeights = w;
}

float CBayroxAWB::LightWeight(uint32_t point) const {
  if (point + 1 >= kGreyPoints) return m_neutralWeight;
  const LightWeights& w = m_lightWeights;
  if (!w.valid) return 1.0f;
  uint32_t index = 0;
  float weight = w.inOut[point];
  // The lux index grows as the scene darkens.
  if (m_settings && m_settings->GetAecIndex(&index) == PVL_OK) {
    if (int64_t(index) >= w.indoorIndex)
      weight = w.indoor[point];
    else if (int64_t(index) <= w.outdoorIndex)
      weight = w.outdoor[point];
  }
  // The weights say which light is likelier, not which is possible: a lamp
  // bright as the sun still shows its greys, so no light weighs nothing.
  return std::max(weight, kLeastLightWeight);
}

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
  LoadTuning();

  // The regions that may vote, with their chromaticity as logarithms of R/G
  // and B/G: a light multiplies the channels, so it moves every surface by
  // the same step there, and a distance means the same cast everywhere.
  const uint64_t highest = uint64_t(m_maxLevel) * quads;
  float cu[kRegions], cv[kRegions];
  double weight[kRegions];
  uint32_t vr[kRegions], vg[kRegions], vb[kRegions];
  // Whether a region is well inside the range: one nearer the top may hold
  // clipped samples, which bend its colour (towards purple, past any surface).
  bool judged[kRegions];
  const uint64_t judgeable = highest * 3 / 4;
  uint32_t voting = 0, judgedCount = 0;
  double total = 0;
  auto collect = [&](uint32_t floor) {
    const uint64_t lowest = uint64_t(floor) * quads;
    voting = judgedCount = 0;
    total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t brightest = std::max({red[i], green[i], blue[i]});
      if (green[i] < lowest || brightest > highest || red[i] == 0 || blue[i] == 0) continue;
      cu[voting] = float(std::log(red[i] / double(green[i])));
      cv[voting] = float(std::log(blue[i] / double(green[i])));
      weight[voting] = double(green[i]);  // brighter surfaces are likelier white or grey
      vr[voting] = red[i];
      vg[voting] = green[i];
      vb[voting] = blue[i];
      judged[voting] = brightest <= judgeable;
      judgedCount += judged[voting];
      total += weight[voting];
      ++voting;
    }
  };
  collect(m_minLevel);
  // A dim room at the most exposure leaves an 18 % grey just below the usual
  // floor; a region's mean over its thousands of quads still tells its colour
  // at half of it (not much lower: at a third of it a grey's R/G and B/G
  // already measure 0.05 to 0.07 low), rather than no decision and gains that
  // suit no light. Only there: a frame darker on its way up (a camera's first)
  // is better waited out, and the exposure plug-in says which it is.
  uint8_t dark = 0;
  if (judgedCount < kLeastJudged && m_minLevel / kDimFloorDivisor > 0 && m_flash &&
      m_flash->GetFlashNeeded(&dark) == PVL_OK && dark)
    collect(m_minLevel / kDimFloorDivisor);
  if (voting == 0 || total <= 0) return PVL_OK;
  // Before the exposure has settled (too few regions well inside the range)
  // the greys seen are a first glimpse, often of bright colours' edges: no
  // decision from them but the default light, when nothing is in use yet.
  if (judgedCount < kLeastJudged) {
    if (m_red > 0 && m_blue > 0) return PVL_OK;
    *rg = m_greyPoints[0];
    *bg = m_greyPoints[1];
    *found = true;
    return PVL_OK;
  }

  float pu[kGreyPoints], pv[kGreyPoints];
  for (uint32_t p = 0; p < kGreyPoints; ++p) {
    pu[p] = std::log(std::max(m_greyPoints[2 * p], 1e-3f));
    pv[p] = std::log(std::max(m_greyPoints[2 * p + 1], 1e-3f));
  }
  // The lights a phone meets lie on a line from daylight over fluorescent to
  // incandescent (the first three points, in that order); the fourth, the
  // board's neutral light, lies off it. A region votes when it could be a grey
  // under one of them: near that line, or near the neutral point. It votes for
  // the known light nearest to it.
  auto segment = [](float x, float y, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
    float t = len > 0 ? ((x - ax) * dx + (y - ay) * dy) / len : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    const float ex = x - ax - t * dx, ey = y - ay - t * dy;
    return ex * ex + ey * ey;
  };
  const float radius2 = m_greyRadius * m_greyRadius;
  double evidence[kGreyPoints] = {}, purple[kGreyPoints] = {};  // purple: implausible share
  int8_t votesFor[kRegions];
  for (uint32_t k = 0; k < voting; ++k) {
    votesFor[k] = -1;
    const float onLine =
        std::min(segment(cu[k], cv[k], pu[0], pv[0], pu[1], pv[1]), segment(cu[k], cv[k], pu[1], pv[1], pu[2], pv[2]));
    const float toNeutral = (cu[k] - pu[3]) * (cu[k] - pu[3]) + (cv[k] - pv[3]) * (cv[k] - pv[3]);
    if (onLine > radius2 && toNeutral > radius2) continue;
    uint32_t nearest = 0;
    float best = 1e30f;
    for (uint32_t p = 0; p < kGreyPoints; ++p) {
      const float d = (cu[k] - pu[p]) * (cu[k] - pu[p]) + (cv[k] - pv[p]) * (cv[k] - pv[p]);
      if (d < best) best = d, nearest = p;
    }
    votesFor[k] = int8_t(nearest);
    // A grey lies on its light; a colour's edge only brushes the band, and
    // noise spreads a colour's regions into it: the vote fades out over the band.
    const float fade = radius2 > 0 ? 1.0f - std::min(onLine, toNeutral) / radius2 : 1.0f;
    // Lights gather at the known points; a near-grey between them (a cream
    // cup, warm metal) is likelier a colour than a grey under an odd light.
    const float onPoint = radius2 > 0 ? std::max(0.0f, 1.0f - best / radius2) : 0.0f;
    evidence[nearest] += weight[k] * fade * fade * (1.0f + std::max(0.0f, m_pointWeight) * onPoint);
  }
  // A light is implausible when balancing for it would turn a good part of
  // the picture into colours no surface has (a channel below zero once the
  // colour correction takes the sensor's colours back to the scene's) or
  // purple (red and blue both well above green), which natural scenes hardly
  // have: where a grey or a sky seen under a warmer light than the one
  // assumed goes, and saturated colours seen under a redder or bluer one.
  // oddOut, when given, marks the regions found implausible.
  auto implausible = [&](float x, float y, bool* oddOut = nullptr) {
    const float lu = std::log(x), lv = std::log(y);
    double share = 0;
    double judgedWeight = 0;
    uint32_t regions = 0;
    for (uint32_t k = 0; k < voting; ++k) {
      if (!judged[k]) continue;
      judgedWeight += weight[k];
      ++regions;
      bool odd = std::min(cu[k] - lu, cv[k] - lv) > m_purpleEdge;
      if (!odd && m_haveCorrection) {
        const double rgb[3] = {std::exp(double(cu[k] - lu)), 1.0, std::exp(double(cv[k] - lv))};
        for (int row = 0; row < 3 && !odd; ++row) {
          const double v =
              m_correction[3 * row] * rgb[0] + m_correction[3 * row + 1] * rgb[1] + m_correction[3 * row + 2] * rgb[2];
          odd = v < -m_gamutMargin;  // against the green, 1
        }
      }
      if (odd) share += weight[k];
      if (oddOut) oddOut[k] = odd;
    }
    // Too few regions well exposed (a first frame before the exposure
    // settled) say nothing against a light.
    return regions >= kLeastJudged && judgedWeight > 0 ? share / judgedWeight : 0.0;
  };
  bool oddUnder[kGreyPoints][kRegions];  // the judged regions' marks
  for (uint32_t p = 0; p < kGreyPoints; ++p) purple[p] = implausible(std::exp(pu[p]), std::exp(pv[p]), oddUnder[p]);
  // A better-voted light that turns half of another plausible light's greys
  // implausible explains its own voters as greys only by making real greys
  // purple (a green circuit board under the neutral light reads as greys in
  // daylight, its silver parts then violet): it is not taken, and the other
  // is, even short of the share a light needs (from half of it).
  // own[q]: the judged weight voting for q; contradicted[q][p]: of it, what p turns implausible.
  double own[kGreyPoints] = {}, contradicted[kGreyPoints][kGreyPoints] = {};
  for (uint32_t k = 0; k < voting; ++k) {
    if (votesFor[k] < 0 || !judged[k]) continue;
    own[votesFor[k]] += weight[k];
    for (uint32_t p = 0; p < kGreyPoints; ++p) contradicted[votesFor[k]][p] += oddUnder[p][k] ? weight[k] : 0.0;
  }
  bool confirmed[kGreyPoints] = {}, refuted[kGreyPoints] = {};
  for (uint32_t q = 0; q < kGreyPoints; ++q) {
    if (evidence[q] < m_minShare * total / 2 || purple[q] > m_purpleShare / 2 || own[q] <= 0) continue;
    for (uint32_t p = 0; p < kGreyPoints; ++p)
      if (p != q && evidence[p] >= m_minShare * total && contradicted[q][p] >= own[q] / 2)
        confirmed[q] = refuted[p] = true;
  }
  int best = -1;
  double bestScore = 0;
  for (uint32_t p = 0; p < kGreyPoints; ++p) {
    // Implausible colours count against a light in proportion. A light whose
    // greys outweigh the rest of the picture (a chart, a grey wall) keeps a
    // score up to twice the share that rules a light out, so that a few odd
    // regions (a transient frame's clipped edges) do not outweigh it; with
    // fewer greys that share leaves no score (a photograph's own colours, its
    // leaves under the neutral light, look like a grey under a light that
    // would turn the rest of it violet).
    const double allowance = m_purpleShare * std::clamp(2.0 * evidence[p] / total, 1.0, 2.0);
    const double doubt = 1.0 - purple[p] / std::max(allowance, 1e-6);
    if ((evidence[p] < m_minShare * total && !confirmed[p]) || refuted[p] || doubt <= 0) continue;
    const double score = evidence[p] * LightWeight(p) * doubt;
    if (score > bestScore) bestScore = score, best = int(p);
  }
  if (best < 0) {
    // No plausible grey: the gains in use stay (the scene's own colour is
    // kept) unless they make the picture implausible, which no light does to
    // a scene seen under it. Besides purple or impossible regions, a whole
    // scene leaning to magenta is: natural scenes' colours, however warm,
    // green or blue, average far from magenta, where a scene lit by a light
    // off the usual line (the neutral one) goes when balanced for one on it.
    // Before any gains of ours: the camera's default light (the first point).
    double su = 0, sv = 0, sw = 0;
    for (uint32_t k = 0; k < voting; ++k) su += weight[k] * cu[k], sv += weight[k] * cv[k], sw += weight[k];
    const float mu = float(su / sw), mv = float(sv / sw);
    // A magenta cast shows where a scene's greys and blues are: its bluest
    // tenth turns violet. A scene with nothing grey or blue (a fundus, reds
    // and oranges alone) leans by its reds under every light, and says nothing.
    uint8_t order[kRegions];
    for (uint32_t k = 0; k < voting; ++k) order[k] = uint8_t(k);
    std::sort(order, order + voting, [&](uint8_t a, uint8_t b) { return cv[a] > cv[b]; });
    float bluest = cv[order[0]];
    double seen = 0;
    for (uint32_t k = 0; k < voting && seen < sw / kBluestPart; ++k) {
      bluest = cv[order[k]];
      seen += weight[order[k]];
    }
    auto leansMagenta = [&](float u, float v) {
      return (mu - u) + (mv - v) > m_magentaCast && bluest - v > kLeastMagentaBlue;
    };
    // The lean says the light is the neutral one only where that one is
    // plausible: a deep red scene leans as far under any light.
    const uint32_t neutral = kGreyPoints - 1;
    const bool neutralPlausible = purple[neutral] <= m_purpleShare && !leansMagenta(pu[neutral], pv[neutral]);
    auto plausible = [&](float u, float v, double odd) {
      return odd <= m_purpleShare && (!neutralPlausible || !leansMagenta(u, v));
    };
    const bool inUse = m_red > 0 && m_blue > 0;
    const float nu = inUse ? std::log(256.0f / float(m_red)) : pu[0];
    const float nv = inUse ? std::log(256.0f / float(m_blue)) : pv[0];
    const double inUseOdd = inUse ? implausible(std::exp(nu), std::exp(nv)) : 0.0;
    // The plausible known light that leaves the fewest implausible colours
    // (one short of the true light leaves some of what made the one in use
    // implausible), of those alike the nearest the one in use (at the start
    // the default); the least implausible when none is plausible.
    int pick = -1;
    float nearest = 0;
    constexpr double kAlike = 0.002;
    // A light on the line whose half step towards daylight is already
    // implausible only just holds the scene's colours (leaves under
    // incandescent hold them under fluorescent too): the next warmer one,
    // where plausible, is likelier.
    bool edge[kGreyPoints] = {};
    for (uint32_t p = 1; p + 2 < kGreyPoints; ++p)
      edge[p] = implausible(std::exp((pu[p - 1] + pu[p]) / 2), std::exp((pv[p - 1] + pv[p]) / 2)) > m_purpleShare &&
                plausible(pu[p + 1], pv[p + 1], purple[p + 1]);
    for (uint32_t p = 0; p < kGreyPoints; ++p) {
      if (!plausible(pu[p], pv[p], purple[p]) || edge[p]) continue;
      const float d = (pu[p] - nu) * (pu[p] - nu) + (pv[p] - nv) * (pv[p] - nv);
      if (pick < 0 || purple[p] < purple[pick] - kAlike || (purple[p] <= purple[pick] + kAlike && d < nearest))
        pick = int(p), nearest = d;
    }
    // The gains in use stay (a scene's own dominant colour is kept) while no
    // known light leaves clearly fewer implausible colours, by more than a
    // region's worth (one region's colour is noise's): at the start they are
    // only the default light's, which suits no scene better than another.
    const double oneRegion = 1.0 / std::max(judgedCount, 1u);
    if (inUse && plausible(nu, nv, inUseOdd) && (pick < 0 || inUseOdd <= purple[pick] + std::max(kAlike, oneRegion)))
      return PVL_OK;
    if (pick < 0) {
      pick = 0;
      for (uint32_t p = 1; p < kGreyPoints; ++p)
        if (purple[p] < purple[pick]) pick = int(p);
    }
    *rg = m_greyPoints[2 * pick];
    *bg = m_greyPoints[2 * pick + 1];
    *found = true;
    return PVL_OK;
  }
  // The winner's voters' own grey point, then the voters close to that: the
  // light may lie between the known points.
  uint64_t sr = 0, sg = 0, sb = 0;
  for (uint32_t k = 0; k < voting; ++k)
    if (votesFor[k] == best) sr += vr[k], sg += vg[k], sb += vb[k];
  if (sg == 0) return PVL_OK;
  float x = float(std::log(double(sr) / double(sg))), y = float(std::log(double(sb) / double(sg)));
  const float refine2 = m_refineRadius * m_refineRadius;
  uint64_t rr = 0, rg2 = 0, rb = 0;
  for (uint32_t k = 0; k < voting; ++k)
    if (votesFor[k] >= 0 && (cu[k] - x) * (cu[k] - x) + (cv[k] - y) * (cv[k] - y) <= refine2)
      rr += vr[k], rg2 += vg[k], rb += vb[k];
  double gx = double(sr) / double(sg), gy = double(sb) / double(sg);
  if (rg2 > 0) gx = double(rr) / double(rg2), gy = double(rb) / double(rg2);
  if (!(gx > 0) || !(gy > 0)) return PVL_OK;
  // Near-greys in a photograph are seldom exactly grey (a cream cup, warm
  // metal): they take the gains only part of the way from the known light.
  const double trust = std::clamp(double(m_greyTrust), 0.0, 1.0);
  *rg = float(std::exp(pu[best] + trust * (std::log(gx) - pu[best])));
  *bg = float(std::exp(pv[best] + trust * (std::log(gy) - pv[best])));
  *found = true;
  return PVL_OK;
}

// Tunables written from outside may be anything: only a real grey point.
bool CBayroxAWB::RealGreyPoint(float rg, float bg) {
  return std::isfinite(rg) && std::isfinite(bg) && rg >= 1.0f / 64 && bg >= 1.0f / 64 && rg <= 64 && bg <= 64;
}

// The frames after the LED went out show the scene's own light, without the
// torch that may have lit the preview: the flash still mixes their grey with
// the LED's, as exposure weighs the scene's light. The first frames after the
// LED's word went to 0 may still show it; the preview's gains stay.
PvlResult CBayroxAWB::MeterAmbient(IPvlBase* statistics) {
  uint32_t word = 0, frame = 0;
  CPvlPtr<IWBExpStats> stats;
  if (m_settings->GetFlashWord(&word) != PVL_OK || word != 0 ||
      statistics->QueryInterface(ZUEUID_IFACE_WB_EXP_STATS, stats.Out()) != PVL_OK ||
      stats->GetFrameId(&frame) != PVL_OK) {
    m_ledOutFrom = 0;
    return PVL_OK;
  }
  if (!m_ledOutFrom) m_ledOutFrom = frame + kLedLagFrames;
  if (frame < m_ledOutFrom) return PVL_OK;
  float rg = 1, bg = 1;
  bool found = false;
  PvlResult r = FindGrey(statistics, &rg, &bg, &found);
  if (r != PVL_OK || !found || !RealGreyPoint(rg, bg)) return r;
  m_ambientRg = rg;
  m_ambientBg = bg;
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
  if (state == kPreSnapshotLedOn) {
    m_ledOutFrom = 0;
    m_ambientRg = m_ambientBg = 0;
    return PVL_OK;
  }
  if (state == kPreSnapshotLedOff) return MeterAmbient(statistics);
  if (state == kPreSnapshotIdle) {
    m_flashArmed = false;
    m_ambientRg = m_ambientBg = 0;
  }
  if (state == kPreSnapshotLedMetered) {
    // The flash still is balanced for the flash: how much of its light the
    // LED gives is known once the exposure has seen the LED out again.
    m_flashArmed = true;
    return m_settings->SetPreSnapshotState(kPreSnapshotAwbDecided);
  }
  float rg = 1, bg = 1;
  bool found = false;
  r = FindGrey(statistics, &rg, &bg, &found);
  if (r != PVL_OK || !found || !RealGreyPoint(rg, bg)) return r;
  // The light the preview is balanced for, a grey's or a known one taken for
  // want of one: the flash still mixes it with the LED's.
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
  // The grey of the frames without the LED; without one, the preview's, and
  // without a grey of the scene's own, the gains in use stand for it.
  const bool ambient = m_ambientRg > 0 && m_ambientBg > 0;
  float sceneRg = ambient ? m_ambientRg : m_sceneRg, sceneBg = ambient ? m_ambientBg : m_sceneBg;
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
  m_ambientRg = m_ambientBg = 0;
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
  m_ambientRg = m_ambientBg = 0;
  m_flashRed = m_flashBlue = 0;
  return r;
}
