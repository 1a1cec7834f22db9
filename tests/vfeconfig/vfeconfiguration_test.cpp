// The configuration framework: what Apply sends, the faces and counts, the
// factories' failures, the tuning flag's layout and the shared numeric helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "vfeconfigfixture.h"

namespace vfeconfigtest {
namespace {

using VfeConfigurationTest = VfeBlockTest;

// A fresh block sends its command with its whole, all-zero payload.
TEST_F(VfeConfigurationTest, FreshBlocksSendTheirCommandWithZeroPayload) {
  struct Expect {
    IVfeConfiguration* block;
    int32_t command;
    size_t size;
  };
  const Expect blocks[] = {
      {service_->camif, VFE_CMD_CAMIF, 56},     {service_->output, VFE_CMD_OUTPUT, 48},
      {service_->crop, VFE_CMD_FOV_CROP, 10},   {service_->frameDrop, VFE_CMD_FRAME_DROP, 16},
      {service_->block20, VFE_CMD_BLOCK20, 16}, {service_->block23, VFE_CMD_BLOCK23, 56},
  };
  for (const Expect& e : blocks) {
    SCOPED_TRACE(e.command);
    service_->sent.clear();
    EXPECT_EQ(e.command, e.block->GetCommandId());
    EXPECT_EQ(PVL_OK, e.block->Apply());
    ASSERT_EQ(1u, service_->sent.size());
    EXPECT_EQ(e.command, service_->sent[0].command);
    EXPECT_EQ(std::vector<uint8_t>(e.size, 0), service_->sent[0].payload);
  }
}

// The double's answers map sets what it returns for that command, so Apply must hand back
// PVL_E_NOTREADY unchanged rather than its own PVL_OK.
TEST_F(VfeConfigurationTest, ApplyPassesTheDriversAnswerThrough) {
  service_->answers[VFE_CMD_CAMIF] = PVL_E_NOTREADY;
  // The cast makes the call go through the IVfeConfiguration face rather than the concrete block
  // type.
  EXPECT_EQ(PVL_E_NOTREADY, static_cast<IVfeConfiguration*>(service_->camif)->Apply());
}

TEST_F(VfeConfigurationTest, QueryInterfaceAnswersTheConfigurationFace) {
  IVfeConfiguration* block = service_->crop;
  // The out pointer starts as a non-null sentinel so the unsupported query below can be seen to
  // clear it.
  void* out = reinterpret_cast<void*>(1);
  // A null out-pointer is refused with PVL_E_BADARG before any lookup.
  EXPECT_EQ(PVL_E_BADARG, block->QueryInterface(ZUEUID_IFACE_VFE_CONFIGURATION, nullptr));
  ASSERT_EQ(PVL_OK, block->QueryInterface(ZUEUID_IFACE_VFE_CONFIGURATION, &out));
  EXPECT_EQ(static_cast<void*>(block), out);
  // The query's reference goes; the service's member keeps its own.
  EXPECT_EQ(1, block->Release());
  // An unknown interface id answers PVL_E_NOTSUPPORTED and writes null through out.
  EXPECT_EQ(PVL_E_NOTSUPPORTED, block->QueryInterface(0x12345678u, &out));
  EXPECT_EQ(nullptr, out);
}

TEST_F(VfeConfigurationTest, AServiceWithoutEnvironmentBuildsNoBlock) {
  // The double is built with a null environment, and that is the condition Create refuses.
  VfeServiceDouble bare(nullptr);
  // The sentinel lets the test prove that a failed Create does not write through its out pointer.
  CCamifConfiguration* camif = reinterpret_cast<CCamifConfiguration*>(1);
  EXPECT_EQ(PVL_E_BADARG, CCamifConfiguration::Create(&bare, &camif));
  EXPECT_EQ(reinterpret_cast<CCamifConfiguration*>(1), camif) << "out is left untouched";
}

// The 16-bit write lands on the flag's first two bytes, low byte in value and high byte in
// changed: 257 is 0x0101, giving value 1 and changed 1, while 256 is 0x0100, giving value 0 and
// changed 1.
TEST(TuningFlagTest, ARegistryWriteSetsValueAndMarkerLittleEndian) {
  struct Case {
    uint16_t written;
    uint8_t value, changed;
  };
  for (const Case& c : {Case{257, 1, 1}, Case{256, 0, 1}, Case{1, 1, 0}, Case{0, 0, 0}}) {
    CTuningFlag flag;
    // A freshly built flag starts with value 1 and changed 0, before the write overlays it.
    EXPECT_EQ(1, flag.value);
    EXPECT_EQ(0, flag.changed);
    std::memcpy(static_cast<void*>(&flag), &c.written, sizeof c.written);
    EXPECT_EQ(c.value, ByteToBool(flag.value)) << c.written;
    EXPECT_EQ(c.changed, flag.changed) << c.written;
  }
}

TEST(VfeHelpersTest, ByteToBoolReadsOnlyTheLowByte) {
  EXPECT_EQ(0, ByteToBool(0));
  EXPECT_EQ(1, ByteToBool(7));
  // 0x100 has a zero low byte, so the set higher bit is ignored and the result is 0.
  EXPECT_EQ(0, ByteToBool(0x100));
}

// The factor is (x - low) / (high - low) with no clamping. For example, 150 in 100..200 gives 0.5,
// and 300 gives 2.0.
TEST(VfeHelpersTest, InterpolationFactorIsUnclampedAndRefusesEqualBounds) {
  float f = -1.0f;
  EXPECT_EQ(PVL_E_BADARG, GetInterpolationFactor(5, 3, 3, &f));
  EXPECT_EQ(-1.0f, f) << "left unset";
  ASSERT_EQ(PVL_OK, GetInterpolationFactor(150, 100, 200, &f));
  EXPECT_FLOAT_EQ(0.5f, f);
  ASSERT_EQ(PVL_OK, GetInterpolationFactor(300, 100, 200, &f));
  EXPECT_FLOAT_EQ(2.0f, f);
  EXPECT_EQ(PVL_E_BADARG, GetInterpolationFactorF(1.0f, 2.0f, 2.0f, &f));
  // (1.5 - 1) / (3 - 1) gives 0.25.
  ASSERT_EQ(PVL_OK, GetInterpolationFactorF(1.5f, 1.0f, 3.0f, &f));
  EXPECT_FLOAT_EQ(0.25f, f);
  // Bounds at the ends of their types neither overflow nor round together.
  ASSERT_EQ(PVL_OK, GetInterpolationFactor(0, INT32_MIN, INT32_MAX, &f));
  EXPECT_FLOAT_EQ(float(2147483648.0 / 4294967295.0), f);
  ASSERT_EQ(PVL_OK, GetInterpolationFactor(INT32_MAX, INT32_MIN, INT32_MAX, &f));
  EXPECT_FLOAT_EQ(1.0f, f);
  // In float, INT32_MAX - 2 and INT32_MAX would become equal, yet the midpoint must still come out
  // as 0.5.
  ASSERT_EQ(PVL_OK, GetInterpolationFactor(INT32_MAX - 1, INT32_MAX - 2, INT32_MAX, &f));
  EXPECT_FLOAT_EQ(0.5f, f);
  // The difference of the two largest floats overflows to infinity, yet 1.0, which is nearly the
  // midpoint, must give 0.5.
  ASSERT_EQ(PVL_OK, GetInterpolationFactorF(1.0f, -3.4028235e38f, 3.4028235e38f, &f));
  EXPECT_FLOAT_EQ(0.5f, f);
  f = -1.0f;
  // Infinite bounds and a NaN bound are both refused, and f keeps its -1.
  EXPECT_EQ(PVL_E_BADARG, GetInterpolationFactorF(1.0f, -__builtin_inff(), __builtin_inff(), &f));
  EXPECT_EQ(PVL_E_BADARG, GetInterpolationFactorF(1.0f, __builtin_nanf(""), 2.0f, &f));
  EXPECT_EQ(-1.0f, f) << "left unset";
  // Steps 0, 1 and 2 give 0.05, 0.15 and 0.45, and an index outside them, here 9, falls back to
  // 0.05.
  EXPECT_FLOAT_EQ(0.05f, GetColorConvStep(0));
  EXPECT_FLOAT_EQ(0.15f, GetColorConvStep(1));
  EXPECT_FLOAT_EQ(0.45f, GetColorConvStep(2));
  EXPECT_FLOAT_EQ(0.05f, GetColorConvStep(9));
}

}  // namespace
}  // namespace vfeconfigtest
