// CBayroxAEC: the auto-exposure plug-in. Every white-balance/exposure
// statistics delivery gives the frame's mean luma (the sum of Y over all quads
// of the 256 regions, linear 10-bit scale, before white balance); the plug-in
// scales the exposure (line count x gain) by target / mean and writes the line
// count and the gain through the AEC settings view, after which the engine
// programmes the sensor. Lines come first (up to the frame length less the
// sensor's 4-line margin, so the frame rate holds), gain after (1.0 to 16.0 in
// the sensor's 1/32 steps). A new exposure reaches the sensor at the next frame
// start, so the statistics of the frame already running when it was written
// are skipped rather than corrected twice; statistics handled so late that
// they still show the old mean after that are waited out too (a few frames).
//
// Whether the exposure is still moving or holds (inside the tolerance, or at
// its limit) goes to the AEC flag A of the settings for the focus plug-in.
//
// It also decides whether a still needs the flash (the scene stays below the
// target at the longest exposure and the highest gain) and runs the
// statistics side of the engine's pre-flash sequence: state 1 (no flash) is
// answered with 5, which the settings turn into 10 and a call to the
// pre-snapshot listener; state 6 (LED asked for) with 7 once frames exposed
// under the lit LED have been metered; state 4 (LED put out) with 5 once a
// frame exposed without it has come.
//
// The flash still's exposure comes from the pre-flash. The LED adds light the
// way the scene's own does, in proportion to exposure time and gain, so the
// lit frames give the scene's and the torch's brightness per unit of exposure
// (lines x gain) together, and the first frame after the LED went out the
// scene's alone; the lit frames are steered to a measurable level first (at
// the preview's exposure of a dark room they clip). The strobe gives
// StrobeToTorch times the torch's light, so the still's exposure is the target
// over the scene's and the strobe's brightness together. The white-balance
// plug-in gets the weight of the scene's own grey in the still's (the second
// gain triple's first value, Q16; the rest is the LED's): the scene's light
// over the still's. The
// preview's exposure comes back as the LED goes out; the flash exposure is
// used by the still that follows, when the flash fires for it (and dropped
// when the still ends, a new preview starts or the sequence is cancelled).
// Its own tunables: MaxPreFlashFrames (deliveries after which a pre-flash
// ends with what it has, so that its client always hears the end) and
// StrobeToTorch (the strobe's light over the torch's).
//
// The user's controls, read at every Configure (the engine calls it whenever
// one changes) and applied at once to the exposure the engine holds, so that a
// still taken without a preview follows them too:
// - exposure compensation, the pair (steps, steps per EV): the target is
//   LumaTarget x 2^EV, the engine's range of -100..100 spanning -2..+2 EV;
// - metering: 0 average, 1 centre-weighted, 2 spot (the middle of the frame),
//   3..11 spot on one cell of a 3 x 3 grid of the statistics' regions (the
//   cells of the maker's touch exposure), anything else average;
// - ISO (manual): the gain the sensor uses, ISO 100 = 1.0; the line count takes
//   the rest;
// - antibanding (manual, 50 or 60 Hz): an exposure of one mains half-period or
//   more is a whole number of half-periods, the gain makes up the rest;
// - the snapshot shutter speed (manual, microseconds): the still's exposure
//   time; the gain keeps the metered brightness (or the ISO's gain). The
//   preview's exposure comes back when the still ends.
//
// The aim is the tuning data's luma target ("AEC-Default", 8-bit, four times
// that on the statistics' 10-bit scale), read at every Configure: a scene
// mode's tuning set raises or lowers it (snow and beach brighter, sunset and
// candlelight darker).
//
// Tunables ("AEC"), each taken at the end of its range when written past it:
// LumaTarget (10-bit linear mean aimed at, at most 900, instead of the
// tuning data's; 0, the default, follows the tuning data), LumaTolerancePercent
// (no change inside it, up to 50), MaxLineCount (0: from the sensor's frame
// length; at most 65535), MaxGain (1 to 16), SettleFrames (deliveries skipped
// after a change, up to 10), PreFlashFrames (lit deliveries metered before the
// pre-flash decision), MaxPreFlashFrames (up to 90), InitialLines and
// InitialGain (the first exposure; the gain within MaxGain's range).
#pragma once

#include <stdint.h>

#include <vector>

#include "camerasettings.h"
#include "cbayroxelfs.h"
#include "tuningblock.h"

class CBayroxAEC final : public CBayroxELFS {
 public:
  explicit CBayroxAEC(IEnv* env) : CBayroxELFS(env) {}
  PvlResult Construct();
  static int32_t ClassEntry(IEnv* env, ZUEUID clsid, void* argument, void** out) {
    return CBayroxELFS::ClassEntry<CBayroxAEC>(env, clsid, argument, out);
  }

  PvlResult Initialize(IPvlBase* client) override;
  PvlResult Configure() override;
  PvlResult OnStartVideo(const CameraPortFormat* preview) override;
  PvlResult OnStopVideo() override;
  PvlResult OnStats(IPvlBase* statistics) override;
  PvlResult OnStartSnapshot(const CameraPortFormat* main, const CameraPortFormat* thumbnail) override;
  PvlResult OnStopSnapshot() override;

  // The metering modes.
  enum Metering : uint32_t {
    kMeterAverage = 0,
    kMeterCentre = 1,
    kMeterSpot = 2,
    kMeterFirstZone = 3,
    kMeterLastZone = 11
  };

  // The last metered mean luma (10-bit linear), for the tuning tool and tests.
  uint32_t LastMeanLuma() const { return m_lastMean; }
  // The mean aimed at before the compensation: the tuned LumaTarget, else the
  // tuning data's target, else 192 (18 % grey); at most 900.
  uint32_t LumaTarget() const;
  // The mean the loop steers to: LumaTarget under the compensation.
  uint32_t EffectiveTarget() const;
  // The same before rounding: what the first exposure and a change of the
  // controls scale by.
  double Aim() const;
  // The weight of region `i` of a 16 x 16 grid under a metering mode.
  static uint32_t RegionWeight(uint32_t mode, uint32_t i);

  // The exposure (lines x gain) the last pre-flash chose for a flash still, 0
  // when none is pending, and the strobe's share of that still's light.
  double FlashExposure() const { return m_flashExposure; }
  double FlashShare() const { return m_flashShare; }

 private:
  ~CBayroxAEC() override = default;
  // Reads the exposure the engine holds now and the sensor's limits.
  PvlResult LoadExposure();
  PvlResult Meter(IPvlBase* statistics, uint32_t* mean, uint32_t* frame);
  PvlResult Apply(double exposure);
  // The pre-flash's part of a delivery: whether the frame belongs to it (the
  // preview's loop leaves it alone then). `mean` null: nothing metered.
  PvlResult PreSnapshot(uint32_t frame, const uint32_t* mean, bool* taken);
  PvlResult StepTowardsAim(uint32_t mean, uint32_t frame, bool* stepped);
  PvlResult MeterLit(uint32_t flashWord, uint32_t frame, const uint32_t* mean);
  PvlResult EndLit();
  PvlResult MeterDark(uint32_t flashWord, uint32_t frame, const uint32_t* mean);
  PvlResult DecideFlash(double dark);
  PvlResult SetExposure(uint32_t lines, uint32_t gainCode);
  // Lines and gain to the engine, with their place on the tuning's exposure
  // ladder: the blocks that follow the light (noise filter, colour in low
  // light) read that index.
  PvlResult SetLinesAndGain(uint32_t lines, uint32_t gainCode);
  PvlResult Publish(BayroxExposureFlag flag);
  // Reads the user's controls; a control the engine does not offer keeps its default.
  void ReadControls();
  // The first exposure, then the controls' change since the last call.
  PvlResult FollowControls();
  PvlResult StartExposure();
  double LineMicroseconds() const;
  uint32_t AntibandingLines() const;
  // The tunables as the loop uses them: a value the tool wrote past the sensor's
  // range is the end of that range, wherever it is read and whenever it came.
  uint32_t MaxLines() const;
  double MaxGain() const;
  uint32_t SettleFrames() const;
  uint32_t MaxPreFlashFrames() const;
  double MaxExposure() const { return double(MaxLines()) * (m_isoGainCode ? double(m_isoGainCode) / 32.0 : MaxGain()); }

  CPvlPtr<IAecSettings> m_settings;
  CPvlPtr<ISensorSettings> m_sensor;
  CPvlPtr<IFlashSettings> m_flash;  // whether a still flashes; may be missing
  // Tunables.
  // The aim set by the tuning tool; 0 follows the tuning data.
  uint32_t m_target = 0;
  uint32_t m_tunedLuma = 0;                   // the tuning data's target on the 10-bit scale; 0: none
  std::vector<TuningExposureEntry> m_ladder;  // the tuning's exposure table; empty: none
  uint32_t m_tolerancePercent = 4;
  uint32_t m_maxLineCount = 0;
  float m_maxGain = 16.0f;
  uint32_t m_settleFrames = 1;
  uint32_t m_preFlashFrames = 2;
  uint32_t m_maxPreFlashFrames = 30;
  // The board's white LED: its flash current gives eight times the torch's light.
  float m_strobeToTorch = 8.0f;
  // The exposure the first preview or still starts from (0 lines: the engine's).
  uint32_t m_initialLines = 400;
  float m_initialGain = 1.0f;
  bool m_started = false;
  // The exposure last written and what the sensor allows.
  uint32_t m_lines = 0;
  uint32_t m_gainCode = 32;  // gain x 32
  uint32_t m_frameLength = 0;
  // The frame whose statistics led to the last change; the next SettleFrames
  // frames still show the previous exposure.
  uint32_t m_changedAt = 0;
  // The mean that led to it and the factor it changed exposure by.
  uint32_t m_meanAtChange = 0;
  double m_changeStep = 1.0;
  uint32_t m_staleFrames = 0;
  bool m_waiting = false;
  uint32_t m_lastMean = 0;
  // The pre-flash: where it stands, what it metered, the preview's exposure
  // to come back to.
  enum class PreFlash : uint8_t { kIdle, kLit, kDarkening };
  PreFlash m_preFlash = PreFlash::kIdle;
  uint32_t m_preFlashDeliveries = 0;
  uint32_t m_litFrom = 0, m_darkFrom = 0;  // first frames surely exposed with, without the LED
  uint32_t m_litMetered = 0, m_darkMetered = 0;
  double m_litRate = 0, m_darkRate = 0;
  double m_darkFloor = 0;  // what clipped dark frames showed at least
  // Whether the torch lit the preview (lamp on) before the pre-flash.
  uint32_t m_previewFlashWord = 0;
  bool m_previewLit = false;
  uint32_t m_previewLines = 0, m_previewGainCode = 0;
  // Mean per unit of exposure of the preview's last settled frame (0: none yet).
  double m_ambientRate = 0;
  double m_flashExposure = 0, m_flashShare = 0;
  // The controls.
  double m_ev = 0.0;
  uint32_t m_metering = kMeterAverage;
  // The region weights of the metering mode in m_weightsFor (~0: none yet),
  // worked out once per mode rather than for every region of every frame.
  uint8_t m_weights[256] = {};
  uint32_t m_weightsFor = ~0u;
  uint32_t m_isoGainCode = 0;    // 0: automatic
  uint32_t m_antibandingHz = 0;  // 0: off
  uint32_t m_shutterUs = 0;      // 0: automatic
  uint32_t m_lineLength = 0, m_pixelClock = 0;
  // The preview's exposure while a still with its own shutter time runs.
  bool m_stillFixed = false;
  uint32_t m_savedLines = 0, m_savedGainCode = 0;
  BayroxExposureFlag m_published = kBayroxExposureUnknown;
};
