// Auto exposure: the decision from one delivery of statistics (exposure,
// flash-needed, the pre-flash sequence), then the loop closed over a small
// model of the sensor and the statistics that converges from 8x too dark and
// 8x too bright.
#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bayroxrig.h"
#include "bestshot.h"

namespace bayroxtest {
namespace {

constexpr uint32_t kTarget = 192;    // the default LumaTarget
constexpr uint32_t kQuads = 1200;    // quads per region of the doubles
constexpr uint32_t kMaxLines = 990;  // 994-line frame less the 4-line margin

void FillMean(WbExpStatsDouble* wb, uint32_t mean) {
  for (Region& r : wb->regions) r.yAll = mean * kQuads;
}

TEST_F(BayroxTest, ExposureDecisionFromOneDelivery) {
  const struct {
    const char* name;
    uint32_t lines;
    double gain;
    uint32_t mean;
    uint32_t wantLines;
    double wantGain;
    uint8_t wantFlash;
  } kCases[] = {
      {"on target: nothing changes", 400, 1.0, kTarget, 400, 1.0, 0},
      {"inside the tolerance: nothing changes", 400, 1.0, kTarget + 4, 400, 1.0, 0},
      {"twice too bright: half the lines", 400, 1.0, 2 * kTarget, 200, 1.0, 0},
      {"twice too dark: twice the lines", 200, 1.0, kTarget / 2, 400, 1.0, 0},
      {"lines at their longest: gain makes up the rest", 600, 1.0, kTarget / 4, kMaxLines, 2.4375, 0},
      {"too bright with gain: gain goes first", kMaxLines, 4.0, 2 * kTarget, kMaxLines, 2.0, 0},
      {"black frame: the largest step", 10, 1.0, 0, 160, 1.0, 0},
      {"blinding: the largest step down", 800, 1.0, 1023 * 20, 50, 1.0, 0},
      {"dark at the longest exposure and highest gain: flash", kMaxLines, 16.0, kTarget / 2, kMaxLines, 16.0, 1},
      {"dark but with room left: no flash", kMaxLines, 8.0, kTarget / 2, kMaxLines, 16.0, 0},
      {"dark even with the most exposure, which this step reaches: flash", kMaxLines, 4.0, kTarget / 16, kMaxLines,
       16.0, 1},
      {"on target at the longest exposure: no flash", kMaxLines, 16.0, kTarget, kMaxLines, 16.0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IELFS* aec = Make<CBayroxAEC>();
    SetExposure(c.lines, c.gain);
    es.SetFlashNeeded(7);
    ASSERT_EQ(PVL_OK, aec->Configure());
    WbExpStatsDouble wb;
    FillMean(&wb, c.mean);
    ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
    EXPECT_EQ(c.wantLines, Lines());
    EXPECT_NEAR(c.wantGain, Gain(), 1.0 / 64);
    const bool changed = c.lines != c.wantLines || c.gain != c.wantGain;
    EXPECT_EQ(changed, es.IsExposureChanged());
    uint8_t exposure = 0;
    es.GetAecFlagA(&exposure);
    EXPECT_EQ(changed ? kBayroxExposureMoving : kBayroxExposureSteady, exposure) << "what the focus plug-in sees";
    uint8_t flash = 0;
    es.GetFlashNeeded(&flash);
    EXPECT_EQ(c.wantFlash, flash);
    EXPECT_EQ(0, wb.refs.load());
  }
}

// After a change the statistics of the frame already running show the old
// exposure: correcting them again would overshoot. Statistics handled late
// can show it for longer; they are waited out, but not for ever.
TEST_F(BayroxTest, StatisticsOfTheOldExposureAreNotCorrectedAgain) {
  const struct {
    uint32_t frame;
    uint32_t mean;
    uint32_t wantLines;
    const char* why;
  } kSteps[] = {
      {10, 2 * kTarget, 200, "twice too bright: half the lines"},
      {11, 2 * kTarget, 200, "the frame running during the change"},
      {12, 2 * kTarget, 200, "late: still the old mean"},
      {13, 2 * kTarget, 200, "late: still the old mean"},
      {14, 2 * kTarget, 200, "late: still the old mean"},
      {15, 2 * kTarget, 100, "the change did not take: corrected again"},
      {16, 2 * kTarget, 100, "the frame running during the change"},
      {17, kTarget + kTarget / 2, 67, "the new exposure, still too bright"},
  };
  IELFS* aec = Make<CBayroxAEC>();
  SetExposure(400, 1.0);
  ASSERT_EQ(PVL_OK, aec->Configure());
  WbExpStatsDouble wb;
  for (const auto& s : kSteps) {
    FillMean(&wb, s.mean);
    wb.frame = s.frame;
    ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
    EXPECT_EQ(s.wantLines, Lines()) << "frame " << s.frame << ": " << s.why;
  }
}

// A VFE restarted between two deliveries numbers its frames from 0 again:
// the loop must not wait for the old numbers to come back.
TEST_F(BayroxTest, ARestartedFrameCounterDoesNotStallTheLoop) {
  IELFS* aec = Make<CBayroxAEC>();
  SetExposure(400, 1.0);
  ASSERT_EQ(PVL_OK, aec->Configure());
  WbExpStatsDouble wb;
  FillMean(&wb, 2 * kTarget);
  wb.frame = 500;
  ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
  ASSERT_EQ(200u, Lines());
  wb.frame = 0;
  ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
  EXPECT_EQ(100u, Lines());
}

// Statistics of a VFE whose statistics are not configured yet: no exposure
// decision, but the pre-flash sequence still goes on.
TEST_F(BayroxTest, StatisticsWithoutPixelsChangeNothingButThePreFlashGoesOn) {
  IELFS* aec = Make<CBayroxAEC>();
  SetExposure(400, 1.0);
  ASSERT_EQ(PVL_OK, aec->Configure());
  tuningtest::ListenerDouble listener;
  es.SetPreSnapshotListener(&listener);
  es.SetPreSnapshotState(1);
  WbExpStatsDouble wb;
  wb.pixelsPerRegion = 0;
  EXPECT_EQ(PVL_OK, aec->OnStats(&wb));
  EXPECT_EQ(400u, Lines());
  EXPECT_FALSE(es.IsExposureChanged());
  EXPECT_EQ(10u, PreSnapshotState());
  EXPECT_EQ(1, listener.notified);
  es.SetPreSnapshotListener(nullptr);
}

// The statistics side of the engine's pre-flash sequence.
TEST_F(BayroxTest, PreFlashStatesFromTheExposurePlugin) {
  const struct {
    const char* name;
    uint32_t state;
    uint32_t flashWord;  // what the flash plug-in reported (1: LED lit)
    int deliveries;
    uint32_t wantState;
    int wantNotified;
  } kCases[] = {
      {"no pre-snapshot sequence", 0, 0, 3, 0, 0},
      {"metering without flash: done at once", 1, 0, 1, 10, 1},
      {"LED out, its last frames may still be lit: waits", 4, 0, 2, 4, 0},
      {"LED out, one frame exposed without it: waits for the next", 4, 0, 3, 4, 0},
      {"LED out, two frames exposed without it: done", 4, 0, 4, 10, 1},
      {"LED not out yet: waits", 4, 1, 5, 4, 0},
      {"LED that never goes out: done all the same", 4, 1, 31, 10, 1},
      {"LED asked for but not lit yet: waits", 6, 0, 5, 6, 0},
      {"LED that never lights: done all the same", 6, 0, 31, 8, 0},
      {"LED lit, its first frames may still be dark", 6, 1, 2, 6, 0},
      {"LED lit, metering the lit frames", 6, 1, 3, 6, 0},
      {"LED lit frames metered: white balance's turn", 6, 1, 4, 8, 0},
      {"white balance deciding: left alone", 8, 1, 3, 8, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IELFS* aec = Make<CBayroxAEC>();
    tuningtest::ListenerDouble listener;
    es.SetPreSnapshotListener(&listener);
    es.SetPreSnapshotState(c.state);
    es.SetFlashWord(c.flashWord);
    SetExposure(400, 1.0);
    ASSERT_EQ(PVL_OK, aec->Configure());
    WbExpStatsDouble wb;
    FillMean(&wb, kTarget);
    for (int i = 0; i < c.deliveries; ++i) {
      wb.frame = i;
      ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
    }
    EXPECT_EQ(c.wantState, PreSnapshotState());
    EXPECT_EQ(c.wantNotified, listener.notified);
    es.SetPreSnapshotListener(nullptr);
  }
}

// The sensor and the VFE in a few lines: a chart of regions whose brightness
// is proportional to exposure and clips at full scale; an exposure written
// during frame n acts from frame n + 2 (the sensor latches it at the next
// frame start, and frame n + 1 has started already).
class ExposurePlant {
 public:
  ExposurePlant() {
    // Background, patches from black to white, a few highlights that clip first.
    for (uint32_t i = 0; i < kRegions; ++i) m_reflectance[i] = 0.02 + 0.9 * double((i * 37) % 97) / 96.0;
  }
  // Mean luma (what word 4 averages to) at an exposure in lines x gain.
  double Mean(double exposure) const {
    double sum = 0;
    for (double r : m_reflectance) sum += std::min(1023.0, m_scale * r * exposure);
    return sum / kRegions;
  }
  // The exposure that meets the target on this chart.
  double TargetExposure(double target) const {
    double lo = 1, hi = kMaxLines * 16.0;
    for (int i = 0; i < 60; ++i) {
      double mid = std::sqrt(lo * hi);
      (Mean(mid) < target ? lo : hi) = mid;
    }
    return lo;
  }
  void Fill(WbExpStatsDouble* wb, double exposure) const {
    for (uint32_t i = 0; i < kRegions; ++i)
      wb->regions[i].yAll = uint32_t(std::min(1023.0, m_scale * m_reflectance[i] * exposure)) * kQuads;
  }

 private:
  double m_reflectance[kRegions];
  double m_scale = 0.75;  // luma per unit reflectance per line at gain 1
};

// Exposure as the sensor takes it: whole lines, gain in 1/32 steps.
double SensorExposure(uint32_t lines, double gain) { return lines * std::floor(gain * 32) / 32; }

TEST_F(BayroxTest, ExposureConvergesWithinTenFramesFromEightTimesOff) {
  const ExposurePlant plant;
  const double good = plant.TargetExposure(kTarget);
  const struct {
    const char* name;
    double start;
  } kCases[] = {{"8x too dark", good / 8}, {"8x too bright", good * 8}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IELFS* aec = Make<CBayroxAEC>();
    uint32_t lines = uint32_t(std::min<double>(c.start, kMaxLines));
    SetExposure(lines, c.start / lines);
    ASSERT_EQ(PVL_OK, aec->Configure());
    ASSERT_EQ(PVL_OK, aec->OnStartVideo(nullptr));
    std::deque<double> pipeline(2, SensorExposure(Lines(), Gain()));  // frames already started
    double mean = 0;
    int frame = 0;
    for (; frame < 10; ++frame) {
      double exposed = pipeline.front();
      pipeline.pop_front();
      mean = plant.Mean(exposed);
      WbExpStatsDouble wb;
      wb.frame = uint32_t(frame);
      plant.Fill(&wb, exposed);
      ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
      // The engine applies a changed exposure at once; it reaches frame + 2.
      es.ClearExposureChanged();
      pipeline.push_back(SensorExposure(Lines(), Gain()));
    }
    // The frame that the last decision reaches.
    while (!pipeline.empty()) {
      mean = plant.Mean(pipeline.front());
      pipeline.pop_front();
    }
    EXPECT_NEAR(kTarget, mean, 0.08 * kTarget) << "after " << frame << " frames";
  }
}

}  // namespace
}  // namespace bayroxtest

namespace bayroxtest {
namespace {

// ---- The user's controls ---------------------------------------------------------------

// A line of 2000 clocks at 60 MHz: 33.3 us, so a 50 Hz half-period is 300
// lines and a 60 Hz one 250.
class AecControlsTest : public BayroxTest {
 public:
  void SetUp() override {
    BayroxTest::SetUp();
    sensor.geometry.Words[0] = 2000;
    sensor.timing.Words[2] = 60000000;
  }
  // A property as the engine's front end holds it, set as a client sets it:
  // mode 2 manual, 3 automatic.
  void Control(uint32_t id, int32_t value, uint32_t mode = 2, uint32_t type = PVL_VT_SINT32, int32_t second = 0) {
    auto record = [&](int32_t v) {
      PvlValueRecord r{};
      r.type = type;
      if (type == PVL_VT_PAIR) {
        r.payload.rational.numerator = uint32_t(v);
        r.payload.rational.denominator = uint32_t(second);
      } else {
        r.payload.i32 = v;
      }
      return r;
    };
    const PvlValueRecord low = record(-100000000), high = record(100000000), v = record(value);
    CPvlPropertyDesc d(id, "p", "d", &v, &low, &high, &v, &v, mode, 0, PVL_DESC_COPY_DEEP);
    ASSERT_EQ(PVL_OK, store->AddProperty(&d, 0, 0));
    PvlPropertyValueRecord set{};
    set.id = id;
    set.value = v;
    set.mode = mode;
    ASSERT_EQ(PVL_OK, store->SetProperties(&set, 1));
  }
  // Writes a tunable of the plug-in as the tuning tool does, by its name.
  void Tune(IELFS* aec, const char* item, const char* text) {
    CPvlPtr<IRuntimeTuning> table;
    ASSERT_EQ(PVL_OK, aec->QueryInterface(ZUEUID_RUNTIME_TUNING, reinterpret_cast<void**>(table.Out())));
    uint16_t count = 0;
    ASSERT_EQ(PVL_OK, table->GetNumItems(&count));
    for (uint16_t i = 0; i < count; ++i) {
      char name[64] = {};
      uint32_t length = 0, flags = 0;
      uint16_t elements = 0;
      table->GetItemInfo(i, name, sizeof name, &length, &elements, &flags);
      if (std::string(name) == item) {
        ASSERT_EQ(PVL_OK, table->SetValue(i, 0, text));
        return;
      }
    }
    FAIL() << "no tunable " << item;
  }
  // The engine's (steps, 6) over its -600..600: 50 steps an EV.
  void Ev(int32_t sixths) { Control(ZUEUID_PROPERTY_EXPOSURE_COMPENSATION, sixths * 50, 2, PVL_VT_PAIR, 6); }
};

// Each control takes effect as the engine applies it (Configure), from an
// exposure of 400 lines at gain 1 (or 2 where the row says).
TEST_F(AecControlsTest, EachControlMovesTheExposureAtOnce) {
  const struct {
    const char* name;
    std::function<void(AecControlsTest*)> set;
    double startGain;
    uint32_t wantLines;
    double wantGain;
  } kCases[] = {
      {"+1 EV doubles the exposure", [](AecControlsTest* t) { t->Ev(6); }, 1.0, 800, 1.0},
      {"-2 EV quarters it", [](AecControlsTest* t) { t->Ev(-12); }, 1.0, 100, 1.0},
      {"+1/6 EV", [](AecControlsTest* t) { t->Ev(1); }, 1.0, 449, 1.0},
      {"ISO 800: gain 8, the lines take the rest",
       [](AecControlsTest* t) { t->Control(ZUEUID_PROPERTY_ISO_MODE, 800); }, 1.0, 50, 8.0},
      {"ISO 100: gain 1", [](AecControlsTest* t) { t->Control(ZUEUID_PROPERTY_ISO_MODE, 100); }, 2.0, 800, 1.0},
      {"ISO automatic: nothing changes", [](AecControlsTest* t) { t->Control(ZUEUID_PROPERTY_ISO_MODE, 800, 3); }, 1.0,
       400, 1.0},
      {"antibanding 50 Hz: one half-period, the gain makes up the rest",
       [](AecControlsTest* t) { t->Control(ZUEUID_PROPERTY_ANTIBANDING_MODE, 50); }, 1.0, 300, 1.34375},
      {"antibanding 60 Hz: one half-period",
       [](AecControlsTest* t) { t->Control(ZUEUID_PROPERTY_ANTIBANDING_MODE, 60); }, 1.0, 250, 1.59375},
      {"antibanding 60 Hz: three half-periods",
       [](AecControlsTest* t) { t->Control(ZUEUID_PROPERTY_ANTIBANDING_MODE, 60); }, 2.0, 750, 1.0625},
      {"antibanding at a frequency that is no mains': off",
       [](AecControlsTest* t) { t->Control(ZUEUID_PROPERTY_ANTIBANDING_MODE, 45); }, 1.0, 400, 1.0},
      {"antibanding not set by hand: off",
       [](AecControlsTest* t) { t->Control(ZUEUID_PROPERTY_ANTIBANDING_MODE, 50, 0); }, 1.0, 400, 1.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Ev(0);
    Control(ZUEUID_PROPERTY_ISO_MODE, 80, 3);
    Control(ZUEUID_PROPERTY_ANTIBANDING_MODE, 60, 0);
    IELFS* aec = Make<CBayroxAEC>();
    SetExposure(400, c.startGain);
    ASSERT_EQ(PVL_OK, aec->Configure());
    c.set(this);
    ASSERT_EQ(PVL_OK, aec->Configure());
    EXPECT_EQ(c.wantLines, Lines());
    EXPECT_NEAR(c.wantGain, Gain(), 1.0 / 64);
  }
}

// The loop steers the metered mean to the target under the compensation.
TEST_F(AecControlsTest, TheLoopHoldsTheCompensatedTarget) {
  IELFS* aec = Make<CBayroxAEC>();
  SetExposure(200, 1.0);
  Ev(6);
  ASSERT_EQ(PVL_OK, aec->Configure());
  ASSERT_EQ(400u, Lines());
  WbExpStatsDouble wb;
  FillMean(&wb, 2 * kTarget);
  ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
  EXPECT_EQ(400u, Lines()) << "twice the target is on target at +1 EV";
  FillMean(&wb, kTarget);
  wb.frame = 10;
  ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
  EXPECT_EQ(800u, Lines());
}

// A frame of mid-grey with one bright spot: the metering mode decides how much
// the spot counts.
TEST_F(AecControlsTest, MeteringWeighsTheRegions) {
  const struct {
    const char* name;
    uint32_t mode;
    uint32_t brightFirstRow, brightFirstColumn;  // a 2 x 2 block four times the target
    uint32_t wantLines;
  } kCases[] = {
      {"average: the spot hardly counts", 0, 7, 7, 381},
      {"centre-weighted: it counts more", 1, 7, 7, 367},
      {"spot: only it counts", 2, 7, 7, 100},
      {"spot in the middle misses a corner", 2, 0, 0, 400},
      {"top-left zone (rows 0-4, columns 0-3) meters the corner", 3, 0, 0, 250},
      {"bottom-right zone (rows 11-15, columns 9-12)", 11, 12, 10, 250},
      {"a mode the plug-in does not know: average", 12, 7, 7, 381},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IELFS* aec = Make<CBayroxAEC>();
    Control(ZUEUID_PROPERTY_EXPOSURE_METERING_MODE, int32_t(c.mode), 2);
    SetExposure(400, 1.0);
    ASSERT_EQ(PVL_OK, aec->Configure());
    WbExpStatsDouble wb;
    FillMean(&wb, kTarget);
    for (uint32_t r = c.brightFirstRow; r < c.brightFirstRow + 2; ++r)
      for (uint32_t col = c.brightFirstColumn; col < c.brightFirstColumn + 2; ++col)
        wb.regions[r * 16 + col].yAll = 4 * kTarget * kQuads;
    ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
    EXPECT_NEAR(double(c.wantLines), double(Lines()), 2.0);
  }
}

// The weights follow a metering mode changed on the running plug-in.
TEST_F(AecControlsTest, AChangedMeteringModeWeighsTheNextFrame) {
  IELFS* aec = Make<CBayroxAEC>();
  WbExpStatsDouble wb;
  FillMean(&wb, kTarget);
  for (uint32_t r = 7; r < 9; ++r)
    for (uint32_t col = 7; col < 9; ++col) wb.regions[r * 16 + col].yAll = 4 * kTarget * kQuads;
  for (const auto& [mode, wantLines] : {std::pair{2u, 100u}, std::pair{0u, 381u}, std::pair{2u, 100u}}) {
    SCOPED_TRACE(mode);
    Control(ZUEUID_PROPERTY_EXPOSURE_METERING_MODE, int32_t(mode), 2);
    SetExposure(400, 1.0);
    ASSERT_EQ(PVL_OK, aec->Configure());
    ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
    EXPECT_NEAR(double(wantLines), double(Lines()), 2.0);
  }
}

// A still with its own shutter time: the gain keeps the brightness, and the
// preview's exposure comes back when the still ends.
TEST_F(AecControlsTest, TheSnapshotShutterSpeedFixesTheStillsExposureTime) {
  const struct {
    const char* name;
    uint32_t mode;
    int32_t microseconds;
    uint32_t wantLines;
    double wantGain;
  } kCases[] = {
      {"20 ms by hand: 600 lines, gain 4/3", 2, 20000, 600, 1.34375},
      {"1 ms: 30 lines, the gain at its limit", 2, 1000, 30, 16.0},
      {"automatic: the preview's exposure", 3, 20000, 400, 2.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IELFS* aec = Make<CBayroxAEC>();
    Control(ZUEUID_PROPERTY_SNAPSHOT_SHUTTER_SPEED, c.microseconds, c.mode);
    SetExposure(400, 2.0);
    ASSERT_EQ(PVL_OK, aec->Configure());
    ASSERT_EQ(PVL_OK, aec->OnStartVideo(nullptr));
    SetExposure(400, 2.0);
    ASSERT_EQ(PVL_OK, aec->Configure());
    ASSERT_EQ(PVL_OK, aec->OnStartSnapshot(nullptr, nullptr));
    EXPECT_EQ(c.wantLines, Lines());
    EXPECT_NEAR(c.wantGain, Gain(), 1.0 / 64);
    ASSERT_EQ(PVL_OK, aec->OnStopSnapshot());
    EXPECT_EQ(400u, Lines());
    EXPECT_NEAR(2.0, Gain(), 1.0 / 64);
  }
}

// The aim is the tuning data's luma target (8-bit, four times that on the
// statistics' scale), which a scene's tuning set raises (snow, x1.2) or lowers
// (sunset, x0.8); the exposure follows a change at once, as it follows the
// user's controls. A LumaTarget set with the tuning tool replaces it.
TEST_F(AecControlsTest, TheAimFollowsTheTuningDatasLumaTargetAndTheScene) {
  tuningtest::ProviderTable().Block.AECDefault = 48;
  ASSERT_NE(PVL_OK, tuning->SelectTuningData(0)) << "forget the table selected before";
  ASSERT_EQ(PVL_OK, tuning->SelectTuningData(tuningtest::kProviderClass));
  CPvlPtr<IBestShotTuning> scenes;
  ASSERT_EQ(PVL_OK, tuning->QueryInterface(ZUEUID_IFACE_BESTSHOT_TUNING, scenes.Out()));
  IELFS* aec = Make<CBayroxAEC>();
  auto* plugin = static_cast<CBayroxAEC*>(aec);
  SetExposure(400, 1.0);
  ASSERT_EQ(PVL_OK, aec->Configure());
  EXPECT_EQ(192u, plugin->LumaTarget());
  EXPECT_EQ(400u, Lines());
  const struct {
    const char* name;
    int32_t scene;  // 0: off
    uint32_t target;
    uint32_t lines;
  } kCases[] = {
      {"snow: 48 x 1.2 = 57", CAMERA_BESTSHOT_SNOW, 228, 475},
      {"sunset: 48 x 0.8 = 38", CAMERA_BESTSHOT_SUNSET, 152, 317},
      {"off again", 0, 192, 400},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PVL_OK, scenes->SetBestShotOverride(c.scene ? 1 : 0, BestShotRecordForMode(c.scene)));
    ASSERT_EQ(PVL_OK, aec->Configure());
    EXPECT_EQ(c.target, plugin->LumaTarget());
    EXPECT_EQ(c.lines, Lines());
  }
  // The tool's own aim.
  CPvlPtr<IRuntimeTuning> table;
  ASSERT_EQ(PVL_OK, aec->QueryInterface(ZUEUID_RUNTIME_TUNING, reinterpret_cast<void**>(table.Out())));
  uint16_t count = 0;
  ASSERT_EQ(PVL_OK, table->GetNumItems(&count));
  for (uint16_t i = 0; i < count; ++i) {
    char name[64] = {};
    uint32_t length = 0, flags = 0;
    uint16_t elements = 0;
    table->GetItemInfo(i, name, sizeof name, &length, &elements, &flags);
    if (std::string(name) == "LumaTarget") {
      ASSERT_EQ(PVL_OK, table->SetValue(i, 0, "240"));
    }
  }
  ASSERT_EQ(PVL_OK, scenes->SetBestShotOverride(1, BestShotRecordForMode(CAMERA_BESTSHOT_SNOW)));
  ASSERT_EQ(PVL_OK, aec->Configure());
  EXPECT_EQ(240u, plugin->LumaTarget());
  ASSERT_EQ(PVL_OK, scenes->SetBestShotOverride(0, nullptr));
}

// Tunables the tool wrote past the sensor's range (any value of their type is
// written) are taken at the end of that range wherever they are read: at the
// first exposure, in the loop and in the limits. No line count or gain the
// sensor cannot take reaches the engine, so no start is refused for them.
TEST_F(AecControlsTest, TunablesPastTheSensorsRangeAreTakenAtItsEnd) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> writes;
    uint32_t target;      // LumaTarget() after the writes
    uint32_t firstLines;  // the first preview's exposure
    double firstGain;
    uint32_t darkLines;  // after dark deliveries, at the end of the range
    double darkGain;
  } kCases[] = {
      {"luma target and longest exposure at the end of their type",
       {{"LumaTarget", "4294967295"}, {"MaxLineCount", "4294967295"}},
       900,
       1875,
       1.0,
       65535,
       16.0},
      {"the longest exposure past the line count's 16 bits", {{"MaxLineCount", "65536"}}, 192, 400, 1.0, 65535, 16.0},
      {"the highest gain at the float's end", {{"MaxGain", "3.4028235e38"}}, 192, 400, 1.0, kMaxLines, 16.0},
      {"the highest gain 0", {{"MaxGain", "0"}}, 192, 400, 1.0, kMaxLines, 1.0},
      {"the highest gain below 0", {{"MaxGain", "-5"}}, 192, 400, 1.0, kMaxLines, 1.0},
      {"the first exposure at the ends of its types",
       {{"InitialLines", "4294967295"}, {"InitialGain", "3.4028235e38"}},
       192,
       kMaxLines,
       16.0,
       kMaxLines,
       16.0},
      {"a first gain below 1", {{"InitialGain", "-1e30"}}, 192, 400, 1.0, kMaxLines, 16.0},
      {"settling and tolerance at the end of their type",
       {{"SettleFrames", "4294967295"}, {"LumaTolerancePercent", "4294967295"}},
       192,
       400,
       1.0,
       kMaxLines,
       16.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IELFS* aec = Make<CBayroxAEC>();
    auto* plugin = static_cast<CBayroxAEC*>(aec);
    for (const auto& [item, text] : c.writes) ASSERT_NO_FATAL_FAILURE(Tune(aec, item, text));
    SetExposure(900, 3.0);
    ASSERT_EQ(PVL_OK, aec->Configure());
    ASSERT_EQ(PVL_OK, aec->OnStartVideo(nullptr));
    EXPECT_EQ(c.target, plugin->LumaTarget());
    EXPECT_EQ(c.firstLines, Lines());
    EXPECT_NEAR(c.firstGain, Gain(), 1.0 / 8);
    WbExpStatsDouble wb;
    FillMean(&wb, 1);
    for (uint32_t frame = 1; frame <= 40; ++frame) {
      wb.frame = frame;
      ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
    }
    EXPECT_EQ(c.darkLines, Lines());
    EXPECT_NEAR(c.darkGain, Gain(), 1.0 / 64);
  }
}

// The first preview starts from the tuned exposure, under the compensation.
TEST_F(AecControlsTest, TheFirstPreviewStartsFromTheTunedExposure) {
  IELFS* aec = Make<CBayroxAEC>();
  SetExposure(900, 3.0);  // what the engine is built with
  Ev(-6);
  ASSERT_EQ(PVL_OK, aec->Configure());
  ASSERT_EQ(PVL_OK, aec->OnStartVideo(nullptr));
  EXPECT_EQ(200u, Lines());
  EXPECT_NEAR(1.0, Gain(), 1.0 / 64);
  SetExposure(333, 1.0);
  ASSERT_EQ(PVL_OK, aec->OnStartVideo(nullptr));
  EXPECT_EQ(333u, Lines()) << "a later preview keeps the loop's exposure";
}

// The engine's pre-flash as the plug-in sees it: the preview's frame (lit by
// the lamp, or not), lit frames until exposure has metered them (8), then,
// white balance decided and the LED out (4), dark frames until the report
// (10). The light is given as mean per unit of exposure (lines x gain).
class AecPreFlashTest : public AecControlsTest {
 protected:
  // `during`: the scene's own light once the pre-flash has begun, where it
  // changed since the preview's frame (negative: as in the preview).
  void Run(IELFS* aec, double dark, double torch, bool lampLitPreview, double during = -1) {
    WbExpStatsDouble wb;
    uint32_t frame = 0;
    auto deliver = [&](double rate) {
      FillMean(&wb, uint32_t(std::min(1023.0, rate * Lines() * Gain())));
      wb.frame = ++frame;
      return aec->OnStats(&wb);
    };
    const uint32_t lines = Lines();
    const double gain = Gain();
    // The preview starts (its first exposure the tuned one), has a frame, and
    // holds the exposure given: the preview's own loop is not under test.
    ASSERT_EQ(PVL_OK, aec->OnStartVideo(nullptr));
    es.SetFlashWord(lampLitPreview ? 1 : 0);
    ASSERT_EQ(PVL_OK, deliver(lampLitPreview ? dark + torch : dark));
    SetExposure(lines, gain);
    ASSERT_EQ(PVL_OK, aec->OnStartVideo(nullptr));
    es.SetPreSnapshotState(6);
    es.SetFlashWord(1);
    if (during < 0) during = dark;
    for (int i = 0; i < 30 && PreSnapshotState() == 6; ++i) ASSERT_EQ(PVL_OK, deliver(during + torch));
    ASSERT_EQ(8u, PreSnapshotState()) << "the lit frames metered";
    EXPECT_EQ(lines, Lines()) << "the preview's exposure back";
    es.SetPreSnapshotState(9);  // white balance decided: 4, the LED goes out
    es.SetFlashWord(0);
    for (int i = 0; i < 30 && PreSnapshotState() == 4; ++i) ASSERT_EQ(PVL_OK, deliver(during));
    ASSERT_EQ(10u, PreSnapshotState());
  }
  // The snapshot flash mode word as the driver sets it: 1 on, 3 automatic (the view's 2), 0 off.
  void FlashMode(uint32_t mode) { Control(ZUEUID_PROPERTY_SNAPSHOT_FLASH_MODE, 0, mode); }
};

// A pre-flash tuned to meter for ever, whose LED does not light (or lights and
// is metered): it still ends, lit frames and dark ones, so that its client
// hears the end.
TEST_F(AecPreFlashTest, APreFlashTunedPastItsRangeStillEnds) {
  for (const uint32_t led : {0u, 1u}) {
    SCOPED_TRACE(led ? "the LED lights" : "the LED stays dark");
    IELFS* aec = Make<CBayroxAEC>();
    ASSERT_NO_FATAL_FAILURE(Tune(aec, "PreFlashFrames", "4294967295"));
    ASSERT_NO_FATAL_FAILURE(Tune(aec, "MaxPreFlashFrames", "4294967295"));
    SetExposure(400, 1.0);
    ASSERT_EQ(PVL_OK, aec->Configure());
    ASSERT_EQ(PVL_OK, aec->OnStartVideo(nullptr));
    WbExpStatsDouble wb;
    FillMean(&wb, kTarget);
    uint32_t frame = 0;
    es.SetPreSnapshotState(6);
    es.SetFlashWord(led);
    for (int i = 0; i < 1000 && PreSnapshotState() == 6; ++i) {
      wb.frame = ++frame;
      ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
    }
    EXPECT_EQ(8u, PreSnapshotState()) << "the lit frames' end after " << frame << " frames";
    es.SetPreSnapshotState(9);
    es.SetFlashWord(led);  // an LED that does not go out
    for (int i = 0; i < 1000 && PreSnapshotState() == 4; ++i) {
      wb.frame = ++frame;
      ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
    }
    EXPECT_EQ(10u, PreSnapshotState()) << "the pre-flash's end after " << frame << " frames";
    EXPECT_LE(frame, 200u);
  }
}

// The flash still's exposure from the pre-flash: the lit frames (steered into
// range first where they clip) give the scene's and the torch's light, the
// first frames after the LED went out the scene's alone (steered down first
// where the light came up since the preview and they clip); the strobe gives
// eight times the torch's light. The still the flash fires for takes that
// exposure, and the preview's comes back after it.
TEST_F(AecPreFlashTest, TheFlashStillIsExposedForTheStrobe) {
  const struct {
    const char* name;
    double dark, torch;
    bool lampLitPreview;
    uint32_t mode;
    double during = -1;  // the scene's light during the pre-flash, where it changed
  } kCases[] = {
      {"dim room: the strobe gives nearly all", 0.01, 0.5, false, 1},
      {"daylight: the scene gives a good part", 0.4, 0.2, false, 1},
      {"lamp on in the preview", 0.01, 0.5, true, 1},
      {"automatic in a dark room", 0.01, 0.5, false, 3},
      {"the light came up a hundredfold after the preview", 0.01, 0.5, false, 3, 1.0},
      {"and four thousandfold", 0.01, 0.5, false, 3, 40.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IELFS* aec = Make<CBayroxAEC>();
    auto* plugin = static_cast<CBayroxAEC*>(aec);
    SetExposure(900, 2.0);
    ASSERT_EQ(PVL_OK, aec->Configure());
    Run(aec, c.dark, c.torch, c.lampLitPreview, c.during);
    const double dark = c.during < 0 ? c.dark : c.during;
    const double strobe = 8 * c.torch, total = dark + strobe, want = kTarget / total;
    EXPECT_NEAR(plugin->FlashExposure(), want, want * 0.05);
    EXPECT_NEAR(plugin->FlashShare(), strobe / total, 0.02);
    // The white balance's weight of the scene's own grey: its light alone,
    // also where the lamp lit the preview (the lamp is out in the still).
    CFixedPoint a, b, unused;
    ASSERT_EQ(PVL_OK, es.GetGainTripleB(&a, &b, &unused));
    double weight = 0;
    a.GetDouble(&weight);
    EXPECT_NEAR(weight, dark / total, 0.02);
    FlashMode(c.mode);
    es.SetFlashNeeded(1);
    const uint32_t previewLines = Lines();
    const double previewGain = Gain();
    ASSERT_EQ(PVL_OK, aec->OnStartSnapshot(nullptr, nullptr));
    EXPECT_NEAR(Lines() * Gain(), want, want * 0.05);
    ASSERT_EQ(PVL_OK, aec->OnStopSnapshot());
    EXPECT_EQ(previewLines, Lines());
    EXPECT_NEAR(previewGain, Gain(), 1.0 / 64);
    EXPECT_EQ(0.0, plugin->FlashExposure()) << "metered for that still only";
  }
}

// A still the flash does not fire for keeps the preview's exposure, and so
// does one the pre-flash no longer meters for: the flash switched off after
// it, automatic in a scene bright enough, a new preview started since, or the
// sequence cancelled (the state back to 0 while the preview runs).
TEST_F(AecPreFlashTest, AStillWithoutTheFlashKeepsThePreviewsExposure) {
  enum Since { kNothing, kNewPreview, kCancelled };
  const struct {
    const char* name;
    uint32_t mode;
    uint8_t needed;
    Since since;
  } kCases[] = {{"flash off", 0, 1, kNothing},
                {"automatic in a bright scene", 3, 0, kNothing},
                {"a preview since", 1, 1, kNewPreview},
                {"cancelled", 1, 1, kCancelled}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IELFS* aec = Make<CBayroxAEC>();
    SetExposure(500, 1.0);
    ASSERT_EQ(PVL_OK, aec->Configure());
    Run(aec, 0.01, 0.5, false);
    ASSERT_GT(static_cast<CBayroxAEC*>(aec)->FlashExposure(), 0.0) << "nothing metered";
    if (c.since == kNewPreview) {
      ASSERT_EQ(PVL_OK, aec->OnStartVideo(nullptr));
    } else if (c.since == kCancelled) {
      es.SetPreSnapshotState(0);
      WbExpStatsDouble wb;
      FillMean(&wb, kTarget);
      wb.frame = 100;
      ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
    }
    FlashMode(c.mode);
    es.SetFlashNeeded(c.needed);
    ASSERT_EQ(PVL_OK, aec->OnStartSnapshot(nullptr, nullptr));
    EXPECT_EQ(500u, Lines());
    EXPECT_NEAR(1.0, Gain(), 1.0 / 64);
  }
}

}  // namespace
}  // namespace bayroxtest

namespace bayroxtest {
namespace {
// The blocks that follow the light (the noise filter among them) read the
// exposure's place on the tuning's exposure table, the lux index: each
// exposure the plug-in decides comes with the first entry giving at least it.
TEST_F(BayroxTest, EachExposureComesWithItsPlaceOnTheExposureTable) {
  std::vector<TuningExposureEntry> table(500);
  uint32_t count = 0;
  ASSERT_EQ(PVL_OK, tuning->GetExposureTable(TUNING_ID_AEC_EXPOSURE_TABLE, table.data(), 500, &count));
  ASSERT_GT(count, 2u);
  table.resize(std::min<uint32_t>(count, 500));
  auto expected = [&](uint32_t lines, double gain) {
    const double exposure = lines * gain * 32;
    for (uint32_t i = 0; i < table.size(); ++i)
      if (double(table[i].LineCount) * table[i].Gain >= exposure - 1e-6) return i;
    return uint32_t(table.size() - 1);
  };
  const struct {
    const char* name;
    uint32_t lines;
    double gain;
    uint32_t mean;
  } kCases[] = {
      {"bright", 400, 1.0, 2 * kTarget},
      {"dim", 600, 1.0, kTarget / 4},
      {"dark", kMaxLines, 8.0, kTarget / 2},
  };
  uint32_t previous = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    IELFS* aec = Make<CBayroxAEC>();
    SetExposure(c.lines, c.gain);
    es.SetAecIndex(0);
    ASSERT_EQ(PVL_OK, aec->Configure());
    WbExpStatsDouble wb;
    FillMean(&wb, c.mean);
    ASSERT_EQ(PVL_OK, aec->OnStats(&wb));
    uint32_t index = 0;
    ASSERT_EQ(PVL_OK, es.GetAecIndex(&index));
    EXPECT_EQ(expected(Lines(), Gain()), index);
    EXPECT_GT(index, previous) << "darker scenes lie further up the table";
    previous = index;
  }
}
}  // namespace
}  // namespace bayroxtest
