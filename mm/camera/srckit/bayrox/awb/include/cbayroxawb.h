// CBayroxAWB: the auto white-balance plug-in. The exposure statistics carry,
// per region of the 16 x 16 grid, the sums of R, G and B over its quads before
// white balance. A grey surface under an illuminant shows that illuminant's R/G
// and B/G; a coloured one shows its own colour moved by the same step in log
// R/G, log B/G. So the plug-in lets only the regions vote that could be a grey
// under a plausible light: near the line of the lights a phone meets (daylight,
// fluorescent, incandescent) or near the neutral light. Each votes, with its
// brightness (whites and light greys are the surest), for the known light
// nearest to it, the more the nearer it lies to that light's own point; each
// light's votes are weighed by the tuning's weights for the scene's brightness
// (indoor, outdoor, between); a vote fades out towards the edge of the band,
// where a colour's fringe or a mix of two colours lands, while a grey lies on
// its light. A light is not taken on a sliver of votes, nor when it turns half
// the greys of another plausible light implausible (then that one is taken),
// nor when balancing for it would turn a good part of the picture implausible:
// purple, a colour natural scenes hardly have (where a grey or a sky seen
// under a warmer light than the one assumed goes), or more saturated than any
// surface (a channel below zero once the tuning's colour correction takes the
// sensor's colours back to the scene's). The grey point is then refined towards the winner's
// voters' own mean, half the way (a photograph's near-greys lean warm or cool
// of their light), and the gains G/R, 1, G/B are written through the AWB
// settings view; the engine applies them with the VFE's next update. Regions
// too dark to trust or with clipped samples do not vote (in a room dark even
// at the most exposure, the exposure plug-in's "flash needed", regions from
// half of MinLevel do, where too few above it could). Without a plausible
// grey the gains in use stay, so a scene's own dominant colour is kept, unless
// they make the picture implausible; then the least implausible known light is
// taken. A light that only just holds the scene's colours (half a step towards
// daylight they would be implausible) gives way to the next warmer one, and a
// scene leaning to magenta counts against a light only where the neutral light
// is plausible. At the start, before any gains of its own, the camera's default
// light (the first point), unless implausible.
//
// In the pre-flash sequence it answers state 8 (the LED-lit frames metered)
// with 9, its decision for the flash still; the settings turn that into 4 and
// the flash plug-in puts the LED out. Frames of the sequence do not move the
// preview's gains. A grey under mixed light shows each light's R/G and B/G
// weighted by that light's share of the green, so the still's grey point is
// the scene's own and the flash's (the LED record of the manual white balance)
// mixed by the light each gives, which the exposure plug-in metered once the
// LED was out again (the second gain triple's first value, Q16: the scene's
// grey's weight in the still's, the rest the LED's; 1.0 from an exposure
// plug-in that does not meter it). The scene's grey is judged on the frames
// after the LED went out (the torch that may have lit the preview is out too),
// else the preview's. The still the flash fires for takes those gains; the
// preview's come back after it.
//
// Tunables ("AWB"): GreyPoints (R/G, B/G pairs of the known illuminants:
// daylight, fluorescent, incandescent on the line, neutral off it),
// GreyRadius (log distance that counts as near them), RefineRadius, GreyTrust
// (how far the greys found may take the gains from their known light),
// PointWeight (how much more a vote right on a known light counts), MinLevel
// and MaxLevel (8-bit region means that vote), MinShare (share of the voting
// light a light needs), PurpleEdge, GamutMargin and PurpleShare (what counts
// as purple or as beyond any surface, and how much of it rules a light out),
// NeutralWeight, MagentaCast (how far a scene's mean colour may lean to magenta
// once balanced: beyond it, a light without a grey is implausible).
#pragma once

#include <stdint.h>

#include "camerasettings.h"
#include "cbayroxelfs.h"

class CBayroxAWB final : public CBayroxELFS {
 public:
  static constexpr uint32_t kGreyPoints = 4;

  explicit CBayroxAWB(IEnv* env) : CBayroxELFS(env) {}
  PvlResult Construct();
  static int32_t ClassEntry(IEnv* env, ZUEUID clsid, void* argument, void** out) {
    return CBayroxELFS::ClassEntry<CBayroxAWB>(env, clsid, argument, out);
  }

  PvlResult Initialize(IPvlBase* client) override;
  PvlResult Configure() override;
  PvlResult OnStats(IPvlBase* statistics) override;
  PvlResult OnStartVideo(const CameraPortFormat* preview) override;
  PvlResult OnStartSnapshot(const CameraPortFormat* main, const CameraPortFormat* thumbnail) override;
  PvlResult OnStopSnapshot() override;

  // Whether a pre-flash decided the coming still's white balance.
  bool FlashArmed() const { return m_flashArmed; }

 private:
  ~CBayroxAWB() override = default;
  // The grey point (R/G, B/G) to balance for: a plausible grey's, or a known
  // light's for want of one; false when the gains in use stay.
  PvlResult FindGrey(IPvlBase* statistics, float* rg, float* bg, bool* found);
  // The tuning's weight of known light `point` at the present exposure.
  float LightWeight(uint32_t point) const;
  void LoadTuning();
  PvlResult WriteGains(int32_t red, int32_t blue);
  PvlResult MeterAmbient(IPvlBase* statistics);
  static bool RealGreyPoint(float rg, float bg);
  // The flash still's gains from the scene's grey point, the LED's and the strobe's share.
  PvlResult DecideFlash();
  // The LED's grey point (R/G, B/G) from its manual white-balance record;
  // white when the tuning cannot be read.
  void LedGreyPoint(float* rg, float* bg);

  CPvlPtr<IAwbSettings> m_settings;
  CPvlPtr<IFlashSettings> m_flash;  // whether a still flashes; may be missing
  // Tunables: daylight, fluorescent, incandescent, neutral.
  float m_greyPoints[kGreyPoints * 2] = {0.60f, 0.75f, 0.75f, 0.55f, 0.95f, 0.40f, 1.00f, 1.00f};
  // Distances in log(R/G), log(B/G).
  float m_greyRadius = 0.07f;
  float m_refineRadius = 0.04f;
  float m_greyTrust = 0.5f;      // of the way from the known light to the greys' own point
  float m_pointWeight = 5.0f;    // a vote right on a known light counts 1 + this many times
  float m_minShare = 0.035f;     // of the voting light, for a light to be taken
  float m_purpleEdge = 0.25f;    // log R/G and log B/G both above it: purple
  float m_purpleShare = 0.06f;   // purple or impossible light that makes a light implausible
  float m_gamutMargin = 0.05f;   // how far below zero a corrected channel may go (noise), against green
  float m_neutralWeight = 5.0f;  // the neutral point's weight (the tuning has none)
  float m_magentaCast = 0.25f;   // log R/G + log B/G of a scene's mean beyond which its balance is implausible
  // The tuning's weights of daylight, fluorescent and incandescent, indoors,
  // outdoors and between, with the lux indices that part them.
  struct LightWeights {
    bool valid = false;
    float indoor[kGreyPoints - 1] = {}, outdoor[kGreyPoints - 1] = {}, inOut[kGreyPoints - 1] = {};
    int32_t indoorIndex = 0, outdoorIndex = 0;
  };
  LightWeights m_lightWeights;
  bool m_tuningLoaded = false;
  // The tuning's colour correction (rows R, G, B), when it has one.
  float m_correction[9] = {};
  bool m_haveCorrection = false;
  uint32_t m_minLevel = 8;
  uint32_t m_maxLevel = 240;
  // The gains last written, Q8.
  int32_t m_red = 0, m_blue = 0;
  // The grey point the preview is balanced for (0: none decided yet), and
  // the scene's own once a pre-flash's LED went out (0: none measured), with
  // the first frame surely without the LED.
  float m_sceneRg = 0, m_sceneBg = 0;
  float m_ambientRg = 0, m_ambientBg = 0;
  uint32_t m_ledOutFrom = 0;
  // A pre-flash ran for the coming still; the gains it took (then the
  // preview's, to come back to), and whether it took them.
  bool m_flashArmed = false;
  int32_t m_flashRed = 0, m_flashBlue = 0;
  bool m_stillFlashed = false;
};
