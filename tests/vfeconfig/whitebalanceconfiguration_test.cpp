// White balance: the AWB gains at Q7 in the order red, blue, green; the
// still's digital gain on all three channels, at most 3.99; the switch.
#include <gtest/gtest.h>

#include "vfeconfigfixture.h"

namespace vfeconfigtest {
namespace {

// One table row: the chain that is configured, the four gains put into the settings, the payload
// bytes expected after the call, and whether the 3.99 limit message must appear in the captured
// log.
struct WhiteBalanceCase {
  const char* name;
  VfeChain chain;
  CFixedPoint red, green, blue, digital;
  VfeWhiteBalanceCmd expected;
  bool logged;
};

// Builds a fixed-point gain from a raw Q8 count, so the raw value is the gain times 256; for
// example, raw 343 is about 1.34.
CFixedPoint Q8(int32_t raw) {
  CFixedPoint f;
  f.SetQ(8);
  f.SetRawValue(raw);
  return f;
}

// The payload is laid out as enable, a zero, then red, blue and green at Q7, so 1.0 is 128. In the
// Snapshot rows the digital gain alone fills all three channels, whatever the AWB gains are. For
// example, 2.5 gives 320, and 3.99 gives 510.72, which rounds to 511. A gain of 4.5 is limited to
// the 3.99 result, so it also gives 511 and logs the message. In the Q8 row, 343/2 = 171.5 rounds
// to 172, 486/2 = 243, and 256/2 = 128.
const WhiteBalanceCase kWhiteBalanceCases[] = {
    // clang-format off
    {"UnityGains", VfeChain::Video, CFixedPoint(1.0), CFixedPoint(1.0), CFixedPoint(1.0), CFixedPoint(1.0),
     {1, 0, 128, 128, 128}, false},
    // The engine's first gains (Q8 343, 256, 486) round half away to Q7.
    {"InitialAwbGains", VfeChain::Video, Q8(343), Q8(256), Q8(486), CFixedPoint(1.0), {1, 0, 172, 243, 128}, false},
    {"RedBlueGreenOrder", VfeChain::Runtime, CFixedPoint(2.0), CFixedPoint(1.0), CFixedPoint(1.5), CFixedPoint(1.0),
     {1, 0, 256, 192, 128}, false},
    {"SnapshotTakesTheDigitalGain", VfeChain::Snapshot, CFixedPoint(2.0), CFixedPoint(1.0), CFixedPoint(1.5),
     CFixedPoint(2.5), {1, 0, 320, 320, 320}, false},
    {"SnapshotAt399IsNotLimited", VfeChain::Snapshot, CFixedPoint(1.0), CFixedPoint(1.0), CFixedPoint(1.0),
     CFixedPoint(3.99), {1, 0, 511, 511, 511}, false},
    {"SnapshotAbove399IsLimitedAndLogged", VfeChain::Snapshot, CFixedPoint(1.0), CFixedPoint(1.0), CFixedPoint(1.0),
     CFixedPoint(4.5), {1, 0, 511, 511, 511}, true},
    // clang-format on
};

class WhiteBalanceTest : public VfeBlockTableTest<WhiteBalanceCase> {};

// Copies the row's gains into the shared settings, configures the given chain, and scans every
// captured message for the limit text.
TEST_P(WhiteBalanceTest, ComputesTheGains) {
  const WhiteBalanceCase& c = GetParam();
  settings_.wbRed = c.red;
  settings_.wbGreen = c.green;
  settings_.wbBlue = c.blue;
  settings_.digitalGain = c.digital;
  // Capture begins before Configure so that a message logged during the call is collected.
  OrbhostTest_MessageCaptureBegin();
  ASSERT_EQ(PVL_OK, service_->whiteBalance->Configure(&settings_, c.chain));
  bool logged = false;
  for (const OrbhostTestMessage& m : OrbhostTest_MessageCaptureEnd()) {
    logged = logged || m.text.find(
                           "Snapshot digital gain greater than 3.99, only 3.99 is applied in white "
                           "balance module") != std::string::npos;
  }
  // Both sides are compared as raw bytes, so the field order and the zero byte are checked as well
  // as the values.
  EXPECT_EQ(Bytes(c.expected), Bytes(service_->whiteBalance->GetPayload()));
  EXPECT_EQ(c.logged, logged);
}

INSTANTIATE_TEST_SUITE_P(Cases, WhiteBalanceTest, ::testing::ValuesIn(kWhiteBalanceCases), CaseName<WhiteBalanceCase>);

using WhiteBalanceBlockTest = VfeBlockTest;

// The first Configure leaves red at 256. The driver then turns enable off and marks both enable
// flags changed. The second Configure writes enable 0 but keeps the gains 256, 128, 128, and it
// must leave no tuning change pending.
TEST_F(WhiteBalanceBlockTest, SwitchedOffKeepsTheGainsAndClearsTheMarkers) {
  settings_.wbRed = CFixedPoint(2.0);
  CWhiteBalanceConfiguration* block = service_->whiteBalance;
  ASSERT_EQ(PVL_OK, block->Configure(&settings_, VfeChain::Video));
  block->Enable().value = 0;
  block->Enable().changed = block->ControlEnable().changed = 1;
  ASSERT_EQ(PVL_OK, block->Configure(&settings_, VfeChain::Video));
  EXPECT_EQ(Bytes(VfeWhiteBalanceCmd{0, 0, 256, 128, 128}), Bytes(block->GetPayload()));
  EXPECT_FALSE(block->HasTuningChanged());
}

// The fail map makes the named read return the given code. Configure hands that code back and must
// not touch the payload that the successful Video call built.
TEST_F(WhiteBalanceBlockTest, AFailedGainReadLeavesThePayload) {
  CWhiteBalanceConfiguration* block = service_->whiteBalance;
  ASSERT_EQ(PVL_OK, block->Configure(&settings_, VfeChain::Video));
  const std::vector<uint8_t> before = Bytes(block->GetPayload());
  settings_.wbRed = CFixedPoint(3.0);
  settings_.fail["GetWhiteBalanceGains"] = 13;
  EXPECT_EQ(13, block->Configure(&settings_, VfeChain::Runtime));
  EXPECT_EQ(before, Bytes(block->GetPayload()));
  // The gain-read failure is still set here, yet the Snapshot call reports the digital-gain code
  // 29.
  settings_.fail["GetDigitalGain"] = 29;
  EXPECT_EQ(29, block->Configure(&settings_, VfeChain::Snapshot));
  EXPECT_EQ(before, Bytes(block->GetPayload()));
}

// SendUpdate puts exactly one command on the service's sent list, carrying the payload built from
// the unity defaults.
TEST_F(WhiteBalanceBlockTest, UpdateSendsCommand32) {
  ASSERT_EQ(PVL_OK, service_->whiteBalance->Configure(&settings_, VfeChain::Runtime));
  ASSERT_EQ(PVL_OK, service_->whiteBalance->SendUpdate());
  ASSERT_EQ(1u, service_->sent.size());
  EXPECT_EQ(VFE_CMD_WHITE_BALANCE_UPDATE, service_->sent[0].command);
  EXPECT_EQ(Bytes(VfeWhiteBalanceCmd{1, 0, 128, 128, 128}), service_->sent[0].payload);
}

}  // namespace
}  // namespace vfeconfigtest
