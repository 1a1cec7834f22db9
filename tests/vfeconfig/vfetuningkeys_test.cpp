// The "VFE" tuning keys: all 86 registered in the blocks' order over their
// payloads and switches, each key reaching the payload byte it names, the
// switches taking value and changed marker from one 16-bit write, and the
// flag words the tool sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cruntimetuning.h"
#include "vfeconfigfixture.h"
#include "vfetuningkeys.h"

namespace vfeconfigtest {
namespace {

// Every block with keys, over scratch payload records.
struct Payloads {
  // Each record is value-initialised to zeros, so any byte a write leaves unchanged stays 0.
  VfeAsfCmd asf{};
  VfeBlackLevelCmd blackLevel{};
  VfeChannelGainCmd channelGain{};
  VfeChromaSuppCmd chromaSupp{};
  VfeColorConvCmd colorConv{};
  VfeColorCorrCmd colorCorr{};
  VfeDemosaicCmd demosaic{};
  VfeGammaCmd gamma{};
  VfeRolloffCmd rolloff{};
  VfeAfStatsCmd afStats{};
  VfeAwbExtStatsCmd awbExt{};
  VfeWhiteBalanceCmd whiteBalance{};
  VfeLumaAdaptationCmd luma{};
  // Flags are indexed by the block's position in the SetUp table: ASF is 0, Gamma 7, Rolloff 8 and
  // LumaAdaptation 12.
  CTuningFlag enable[13];
  CTuningFlag control[13];
};

class VfeTuningKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PVL_OK, env_env_CreateInstance(ZUEUID_CLASS_ENV, env_.Out()));
    // The registry is built from the environment just created.
    ASSERT_EQ(PVL_OK, CRuntimeTuning::New(env_.Get(), &registry_));
    // The payloads live on the heap because the registry is given pointers into them. TearDown
    // therefore releases the registry before deleting them.
    p_ = new Payloads();
    struct Block {
      VfeKeyBlock block;
      void* payload;
      uint32_t size;
    } blocks[] = {
        {VfeKeyBlock::ASF, &p_->asf, sizeof p_->asf},
        {VfeKeyBlock::BlackLevel, &p_->blackLevel, sizeof p_->blackLevel},
        {VfeKeyBlock::ChannelGain, &p_->channelGain, sizeof p_->channelGain},
        {VfeKeyBlock::ChromaSupp, &p_->chromaSupp, sizeof p_->chromaSupp},
        {VfeKeyBlock::ColorConv, &p_->colorConv, sizeof p_->colorConv},
        {VfeKeyBlock::ColorCorr, &p_->colorCorr, sizeof p_->colorCorr},
        {VfeKeyBlock::Demosaic, &p_->demosaic, sizeof p_->demosaic},
        {VfeKeyBlock::Gamma, &p_->gamma, sizeof p_->gamma},
        {VfeKeyBlock::Rolloff, &p_->rolloff, sizeof p_->rolloff},
        {VfeKeyBlock::AFStats, &p_->afStats, sizeof p_->afStats},
        {VfeKeyBlock::AWBExtStats, &p_->awbExt, sizeof p_->awbExt},
        {VfeKeyBlock::WhiteBalance, &p_->whiteBalance, sizeof p_->whiteBalance},
        {VfeKeyBlock::LumaAdaptation, &p_->luma, sizeof p_->luma},
    };
    // i keeps each block paired with the enable and control flags at the same index.
    int i = 0;
    for (const Block& b : blocks) {
      // Each call appends that block's keys, so the table order here fixes the item order checked
      // at 458.
      VfeTuningKeys_Register(registry_, b.block, b.payload, b.size, &p_->enable[i], &p_->control[i]);
      ++i;
    }
  }
  void TearDown() override {
    registry_->Release();
    delete p_;
    env_.Reset();
  }
  // This is a linear search by name. A name that is not registered fails the test and returns
  // 0xFFFF.
  uint16_t IndexOf(const std::string& name) {
    for (uint16_t i = 0; i < registry_->ItemCount(); ++i)
      if (Name(i) == name) return i;
    ADD_FAILURE() << name << " not registered";
    return 0xFFFF;
  }
  std::string Name(uint16_t item) {
    // The zeroed 64-byte buffer keeps the returned name terminated even when GetItemInfo writes
    // nothing.
    char name[64] = {};
    uint32_t length = 0, flags = 0;
    uint16_t count = 0;
    EXPECT_EQ(PVL_OK, registry_->Face()->GetItemInfo(item, name, sizeof name, &length, &count, &flags));
    return name;
  }
  PvlResult Write(const std::string& name, uint16_t element, const char* text) {
    // The registry parses the text into the key's type before storing it at the key's element.
    return registry_->Face()->SetValue(IndexOf(name), element, text);
  }

  CPvlPtr<IEnv> env_;
  CRuntimeTuning* registry_ = nullptr;
  Payloads* p_ = nullptr;
};

TEST_F(VfeTuningKeysTest, AllEightySixAreListedInTheBlocksOrder) {
  // 86 is the sum over all 13 blocks, and every item name must match kVfeTuningKeys at the same
  // index.
  ASSERT_EQ(86, registry_->ItemCount());
  EXPECT_EQ("ASF-Enable", Name(0));
  EXPECT_EQ("LumaAdaptation-ControlEnable", Name(85));
  for (uint16_t i = 0; i < 86; ++i) EXPECT_EQ(kVfeTuningKeys[i].name, Name(i)) << "item " << i;
}

struct WriteCase {
  const char* name;
  const char* key;
  uint16_t element;
  const char* text;
  // The lambda is evaluated on the live payloads, so offsets come from the real layout.
  size_t (*where)(const Payloads&);  // the byte the write must reach, from the payloads' start
  std::vector<uint8_t> bytes;
};
class VfeTuningKeyWriteTest : public VfeTuningKeysTest, public ::testing::WithParamInterface<WriteCase> {};

template <class Record>
size_t At(const Payloads& p, const Record& record, size_t offset) {
  return static_cast<size_t>(reinterpret_cast<const uint8_t*>(&record) - reinterpret_cast<const uint8_t*>(&p)) + offset;
}

TEST_P(VfeTuningKeyWriteTest, ReachesItsPayloadBytes) {
  const WriteCase& c = GetParam();
  // The snapshot taken before the write is what every byte outside the expected range is compared
  // against.
  Payloads before;
  memcpy(&before, p_, sizeof before);
  ASSERT_EQ(PVL_OK, Write(c.key, c.element, c.text));
  const uint8_t* now = reinterpret_cast<const uint8_t*>(p_);
  const uint8_t* then = reinterpret_cast<const uint8_t*>(&before);
  const size_t first = c.where(*p_);
  for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(c.bytes[i], now[first + i]) << "byte " << i;
  // Every other byte of Payloads, flag arrays included, must be unchanged, so a key writing too
  // wide or into the wrong record fails.
  for (size_t i = 0; i < sizeof(Payloads); ++i) {
    if (i < first || i >= first + c.bytes.size()) {
      ASSERT_EQ(then[i], now[i]) << "stray write at " << i;
    }
  }
}

// Values are stored little-endian and in two's complement: -3 becomes 0xFD, 300 becomes 0x2C 0x01,
// 258 becomes 0x02 0x01 and 1000 becomes 0xE8 0x03.
INSTANTIATE_TEST_SUITE_P(
    Keys, VfeTuningKeyWriteTest,
    ::testing::Values(
        WriteCase{"ChromaMm1IsByte6",
                  "ChromaSupp-mm1",
                  0,
                  "33",
                  [](const Payloads& p) { return At(p, p.chromaSupp, 6); },
                  {33}},
        WriteCase{"ChromaNn1IsByte5",
                  "ChromaSupp-nn1",
                  0,
                  "44",
                  [](const Payloads& p) { return At(p, p.chromaSupp, 5); },
                  {44}},
        WriteCase{"AsfFilter1Element8IsByte21",
                  "ASF-SettingCurrentFilter1Coefficients",
                  8,
                  "-3",
                  [](const Payloads& p) { return At(p, p.asf, 21); },
                  {0xFD}},
        WriteCase{"AsfFilter2Element0IsByte22",
                  "ASF-SettingCurrentFilter2Coefficients",
                  0,
                  "7",
                  [](const Payloads& p) { return At(p, p.asf, 22); },
                  {7}},
        WriteCase{"AsfSurroundIsByte4",
                  "ASF-SettingCurrentSmoothCoefSurr",
                  0,
                  "5",
                  [](const Payloads& p) { return At(p, p.asf, 4); },
                  {5}},
        WriteCase{"AwbGreenIsTheLastWord",
                  "AWB-gGain",
                  0,
                  "300",
                  [](const Payloads& p) { return At(p, p.whiteBalance, 6); },
                  {0x2C, 0x01}},
        WriteCase{"AwbBlueIsTheWordBefore",
                  "AWB-bGain",
                  0,
                  "258",
                  [](const Payloads& p) { return At(p, p.whiteBalance, 4); },
                  {0x02, 0x01}},
        WriteCase{"AbfLowPassThresholdIsWord6",
                  "ABF-lpThreshold",
                  0,
                  "1000",
                  [](const Payloads& p) { return At(p, p.demosaic, 6); },
                  {0xE8, 0x03}},
        WriteCase{
            "AbfRatioIsByte12", "ABF-ratio", 0, "9", [](const Payloads& p) { return At(p, p.demosaic, 12); }, {9}},
        WriteCase{"ColorConvYOffsetIsByte28",
                  "ColorConv-Current-Yoffset",
                  0,
                  "16",
                  [](const Payloads& p) { return At(p, p.colorConv, 28); },
                  {16}},
        WriteCase{"GammaEnable257TurnsOnAndMarks",
                  "Gamma-Enable",
                  0,
                  "257",
                  [](const Payloads& p) {
                    // enable[7] belongs to Gamma, the eighth block in the SetUp table, and a write
                    // of 257 puts 1 in both its value and changed bytes.
                    return static_cast<size_t>(reinterpret_cast<const uint8_t*>(&p.enable[7]) -
                                               reinterpret_cast<const uint8_t*>(&p));
                  },
                  {1, 1}},
        WriteCase{"RolloffControl256TurnsOffAndMarks",
                  "Rolloff-ControlEnable",
                  0,
                  "256",
                  [](const Payloads& p) {
                    // control[8] belongs to Rolloff, and a write of 256 puts 0 in its value and 1
                    // in changed.
                    return static_cast<size_t>(reinterpret_cast<const uint8_t*>(&p.control[8]) -
                                               reinterpret_cast<const uint8_t*>(&p));
                  },
                  {0, 1}}),
    CaseName<WriteCase>);

TEST_F(VfeTuningKeysTest, AWriteOf1SetsTheValueWithoutAMark) {
  // Starting from value 0 shows the write itself sets the value, and a zero high byte leaves
  // changed at 0.
  p_->enable[7] = CTuningFlag(0);
  ASSERT_EQ(PVL_OK, Write("Gamma-Enable", 0, "1"));
  EXPECT_EQ(1, p_->enable[7].value);
  EXPECT_EQ(0, p_->enable[7].changed);
}

TEST_F(VfeTuningKeysTest, FlagWordsCountsAndTypes) {
  for (uint16_t i = 0; i < 86; ++i) {
    char name[64];
    uint32_t length = 0, flags = 0;
    uint16_t count = 0;
    ASSERT_EQ(PVL_OK, registry_->Face()->GetItemInfo(i, name, sizeof name, &length, &count, &flags));
    const VfeTuningKey& key = kVfeTuningKeys[i];
    const bool isSwitch = key.field != VfeKeyField::Payload;
    // Switches say 0 except the filter's; payload fields 1.
    EXPECT_EQ(isSwitch && key.block != VfeKeyBlock::ASF ? 0u : 1u, flags) << name;
    // Keys whose name contains Coefficients hold 9 elements, which is why element 8 of an ASF
    // filter was writable above. Every other key holds 1.
    EXPECT_EQ(std::string(name).find("Coefficients") != std::string::npos ? 9 : 1, count) << name;
    // Switches take their value and changed marker from one 16-bit write, so they are typed U16
    // whatever their table type says.
    EXPECT_EQ(isSwitch ? TUNING_TYPE_U16 : key.type, registry_->Item(i)->type) << name;
  }
}

TEST_F(VfeTuningKeysTest, NoRegistryNoKeysAndNoCrash) {
  // With a null registry the call must return without registering anything, so the count stays at
  // the fixture's 86.
  VfeTuningKeys_Register(nullptr, VfeKeyBlock::ASF, &p_->asf, sizeof p_->asf, &p_->enable[0], &p_->control[0]);
  EXPECT_EQ(86, registry_->ItemCount());
}

}  // namespace
}  // namespace vfeconfigtest
