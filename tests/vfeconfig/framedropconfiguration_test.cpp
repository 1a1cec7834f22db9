// Frame drop: the video patterns from the frame intervals, the snapshot
// helpers that clear frames, and the keep-pattern table itself.
#include <gtest/gtest.h>

#include <bitset>

#include "vfeconfigfixture.h"

namespace vfeconfigtest {
namespace {

// The sensor and output frame intervals, and the keep pattern expected on both outputs.
struct IntervalCase {
  const char* name;
  uint32_t sensor, output;
  uint32_t pattern;
};
using FrameDropVideoTest = VfeBlockTableTest<IntervalCase>;

// Both outputs get the same interval. Every case expects period 30 for each, and the dropped
// frames are the zero bits of the pattern.
TEST_P(FrameDropVideoTest, PatternFollowsTheIntervals) {
  const IntervalCase& c = GetParam();
  settings_.timing.Words[0] = c.sensor;
  Output1(320, 240);
  service_->out1.frameInterval = c.output;
  service_->out2.enabled = true;
  service_->out2.frameInterval = c.output;
  ASSERT_EQ(PVL_OK, service_->frameDrop->ConfigureVideo(&settings_));
  VfeFrameDropCmd expected{};
  expected.output1Period = 30;
  expected.output1Pattern = c.pattern;
  expected.output2Period = 30;
  expected.output2Pattern = c.pattern;
  EXPECT_EQ(Bytes(expected), Bytes(service_->frameDrop->GetPayload()));
}

// Traced patterns: half rate keeps 15 of the 30 frames (every odd bit), third rate keeps 10 (bits
// 0, 3, …, 27), and an output at least as fast as the sensor keeps all 31 bits. An output interval
// of 0 also keeps all 31 bits. An interval of 0xFFFFFFFF against 1 drops every frame.
INSTANTIATE_TEST_SUITE_P(Intervals, FrameDropVideoTest,
                         ::testing::Values(IntervalCase{"HalfRate", 33333, 66666, 0x2AAAAAAA},
                                           IntervalCase{"SameRateKeepsAll", 33333, 33333, 0x7FFFFFFF},
                                           IntervalCase{"FasterOutputKeepsAll", 66666, 33333, 0x7FFFFFFF},
                                           IntervalCase{"ZeroOutputIntervalKeepsAll", 33333, 0, 0x7FFFFFFF},
                                           IntervalCase{"ThirdRate", 33333, 100000, 0x09249249},
                                           IntervalCase{"VerySlowOutputDropsAll", 1, 0xFFFFFFFF, 0x00000000}),
                         CaseName<IntervalCase>);

using FrameDropConfigurationTest = VfeBlockTest;

TEST_F(FrameDropConfigurationTest, ADisabledOutputKeepsItsPattern) {
  // Reset runs first so that the disabled output 2 shows what Reset left: period 31 and every bit
  // set.
  service_->frameDrop->Reset();
  Output1(320, 240);
  service_->out1.frameInterval = 66666;
  ASSERT_EQ(PVL_OK, service_->frameDrop->ConfigureVideo(&settings_));
  const VfeFrameDropCmd& p = service_->frameDrop->GetPayload();
  EXPECT_EQ(0x2AAAAAAAu, p.output1Pattern);
  EXPECT_EQ(31, p.output2Period);
  EXPECT_EQ(0xFFFFFFFFu, p.output2Pattern);
}

TEST_F(FrameDropConfigurationTest, ATimingFailureWritesNothing) {
  service_->frameDrop->Reset();
  Output1(320, 240);
  service_->out1.frameInterval = 66666;
  // A failed timing read returns its code before any pattern is written, so output 1 keeps Reset's
  // all-ones pattern.
  settings_.fail["GetSensorTiming"] = PVL_E_NOTREADY;
  EXPECT_EQ(PVL_E_NOTREADY, service_->frameDrop->ConfigureVideo(&settings_));
  EXPECT_EQ(0xFFFFFFFFu, service_->frameDrop->GetPayload().output1Pattern);
}

TEST_F(FrameDropConfigurationTest, ResetKeepsEveryFrame) {
  ASSERT_EQ(PVL_OK, service_->frameDrop->Reset());
  VfeFrameDropCmd expected{};
  expected.output1Period = expected.output2Period = 31;
  expected.output1Pattern = expected.output2Pattern = 0xFFFFFFFFu;
  EXPECT_EQ(Bytes(expected), Bytes(service_->frameDrop->GetPayload()));
}

TEST(FrameDropPatternTest, SnapshotHelpersClearFramesAndRefuseBit32) {
  // DropLeadingFrames clears the lowest n bits (3 gives 0xFFFFFFF8), and DropFrame clears bit n.
  // Bit 32 is refused by both and the pattern is left unchanged, and a count of 0 changes nothing.
  uint32_t p = 0xFFFFFFFFu;
  ASSERT_EQ(PVL_OK, CFrameDropConfiguration::DropLeadingFrames(&p, 3));
  EXPECT_EQ(0xFFFFFFF8u, p);
  p = 0xFFFFFFFFu;
  ASSERT_EQ(PVL_OK, CFrameDropConfiguration::DropFrame(&p, 31));
  EXPECT_EQ(0x7FFFFFFFu, p);
  EXPECT_EQ(PVL_E_BADARG, CFrameDropConfiguration::DropFrame(&p, 32));
  EXPECT_EQ(PVL_E_BADARG, CFrameDropConfiguration::DropLeadingFrames(&p, 32));
  EXPECT_EQ(0x7FFFFFFFu, p) << "unchanged";
  ASSERT_EQ(PVL_OK, CFrameDropConfiguration::DropLeadingFrames(&p, 0));
  EXPECT_EQ(0x7FFFFFFFu, p);
}

// Entry d of the table drops d of every 30 frames: it keeps 30 - d (entry 0
// keeps all 31 the period counts). Entry 8 once kept 24.
TEST(FrameDropPatternTest, EveryEntryKeepsThirtyMinusItsIndex) {
  // Entry 0 keeps all 31 frames the period counts; each later entry d keeps 30 - d of them,
  // checked for d from 1 to 30.
  EXPECT_EQ(31u, std::bitset<32>(CFrameDropConfiguration::PatternFor(0)).count());
  for (uint32_t d = 1; d <= 30; ++d) {
    EXPECT_EQ(30u - d, std::bitset<32>(CFrameDropConfiguration::PatternFor(d)).count()) << "entry " << d;
  }
}

}  // namespace
}  // namespace vfeconfigtest
