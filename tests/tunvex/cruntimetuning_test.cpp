// CRuntimeTuning: registration, the text face and aggregation into an owner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cruntimetuning.h"
#include "hostsymbols.h"
#include "ienv.h"
#include "orbhost_test.h"

namespace {

// Tests a registry of tunable values: New creates it, SetOuter gives it an owner, and its face
// then reads and writes the values as text. Each fixture test registers local variables by pointer
// and then reads or writes them by item and element index. The test checks the registry's effect
// directly on those variables. The Owner struct stands in for an aggregating service: it counts
// references and passes the tuning identifier on to the registry. That lets the tests check that
// the face's counting and lookups land on the owner. Env supplies the current environment that New
// requires.
IEnv* Env() { return env_env_GetCurrent(); }

// An owner that aggregates a registry, as the tuning-data and VFE services do.
struct Owner final : IPvlBase {
  // Starts at 1 for the reference the fixture holds; the tests compare it before and after face
  // calls to see whose count moved.
  int32_t refs = 1;
  CRuntimeTuning* registry = nullptr;
  int32_t AddRef() override { return ++refs; }
  int32_t Release() override { return --refs; }
  PvlResult QueryInterface(ZUEUID iid, void** out) override {
    // Only the tuning identifier reaches the registry; every other identifier is refused here and
    // the out pointer is cleared.
    if (iid == ZUEUID_RUNTIME_TUNING) return registry->QueryInterface(iid, out);
    if (out) *out = nullptr;
    return PVL_E_NOTSUPPORTED;
  }
};

class RuntimeTuningTest : public ::testing::Test {
 protected:
  // The order matters: the owner must know its registry before SetOuter, and Face is taken only
  // after the owner is set.
  void SetUp() override {
    ASSERT_EQ(CRuntimeTuning::New(Env(), &reg), PVL_OK);
    ASSERT_NE(reg, nullptr);
    owner.registry = reg;
    ASSERT_EQ(reg->SetOuter(&owner), PVL_OK);
    face = reg->Face();
  }
  void TearDown() override {
    // Releases the one reference New handed back; reg stays null if New failed in SetUp.
    if (reg) reg->Release();  // the owner's reference on its registry
  }
  std::string Value(uint16_t item, uint16_t element, PvlResult* r = nullptr) {
    // The buffer starts empty, so a failed read that writes nothing comes back as an empty string;
    // pass r to see the result code.
    char text[64] = "";
    PvlResult res = face->GetValue(item, element, text, sizeof text, nullptr);
    if (r) *r = res;
    return text;
  }

  Owner owner;
  CRuntimeTuning* reg = nullptr;
  IRuntimeTuning* face = nullptr;
};

}  // namespace

TEST(RuntimeTuningNew, NeedsAnEnvironmentAndMemory) {
  // r is preset to a non-null value so the test can see that New clears it on failure.
  CRuntimeTuning* r = reinterpret_cast<CRuntimeTuning*>(1);
  EXPECT_EQ(CRuntimeTuning::New(nullptr, &r), PVL_E_NULLPTR);
  EXPECT_EQ(r, nullptr);
  // With allocation failure switched on, New must report out-of-memory and still leave r null; the
  // switch is turned off before the check so later tests allocate normally.
  OrbhostTest_FailAllocation(1);
  EXPECT_EQ(CRuntimeTuning::New(Env(), &r), PVL_E_OUTOFMEMORY);
  OrbhostTest_FailAllocation(0);
  EXPECT_EQ(r, nullptr);
}

TEST_F(RuntimeTuningTest, TypeFromSize) {
  struct Case {
    uint32_t size;
    uint8_t isSigned;
    TuningValueType type;
  } cases[] = {{1, 1, TUNING_TYPE_S8},      {1, 0, TUNING_TYPE_U8},      {2, 1, TUNING_TYPE_S16},
               {2, 0, TUNING_TYPE_U16},     {4, 1, TUNING_TYPE_S32},     {4, 0, TUNING_TYPE_U32},
               {8, 1, TUNING_TYPE_S64},     {8, 0, TUNING_TYPE_U64},     {3, 1, TUNING_TYPE_UNKNOWN},
               {0, 0, TUNING_TYPE_UNKNOWN}, {16, 0, TUNING_TYPE_UNKNOWN}};
  // Only sizes 1, 2, 4 and 8 map to a type, and isSigned picks S or U; 0, 3 and 16 give UNKNOWN.
  // The size is streamed so a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(reg->TypeFromSize(c.size, c.isSigned), c.type) << c.size;
}

TEST_F(RuntimeTuningTest, FirstRegistrationOfANameWins) {
  uint16_t a = 1, b = 2;
  ASSERT_EQ(reg->Register("AF-TotalSteps", &a, TUNING_TYPE_U16, 1, 0x80), PVL_OK);
  // The second call still returns PVL_OK, but the item count stays 1 and the value read back is
  // a's 1, not b's 2.
  ASSERT_EQ(reg->Register("AF-TotalSteps", &b, TUNING_TYPE_U16, 1, 0), PVL_OK);
  uint16_t n = 0;
  ASSERT_EQ(face->GetNumItems(&n), PVL_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(Value(0, 0), "1");
  EXPECT_EQ(face->GetNumItems(nullptr), PVL_E_BADARG);
  EXPECT_EQ(reg->Register(nullptr, &a, TUNING_TYPE_U16, 1, 0), PVL_E_BADARG);
}

TEST_F(RuntimeTuningTest, ItemInfoCutsTheNameToTheBuffer) {
  uint16_t steps = 40;
  ASSERT_EQ(reg->Register("AF-TotalSteps", &steps, TUNING_TYPE_U16, 3, 0x81), PVL_OK);
  char name[4] = {'x', 'x', 'x', 'x'};
  uint32_t len = 0;
  uint16_t count = 0;
  uint32_t flags = 0;
  // The name buffer holds 4 bytes, so 3 characters plus the terminator come back as "AF-". len is
  // the full name's 13 characters plus 1, i.e. 14.
  ASSERT_EQ(face->GetItemInfo(0, name, sizeof name, &len, &count, &flags), PVL_OK);
  EXPECT_STREQ(name, "AF-");
  EXPECT_EQ(len, 14u);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(flags, 0x81u);
  // No name buffer: only the length; no pointers at all is fine too.
  len = 0;
  ASSERT_EQ(face->GetItemInfo(0, nullptr, 100, &len, nullptr, nullptr), PVL_OK);
  EXPECT_EQ(len, 14u);
  // Only item 0 exists, so index 1 is refused.
  EXPECT_EQ(face->GetItemInfo(1, name, sizeof name, &len, &count, &flags), PVL_E_BADARG);
}

TEST_F(RuntimeTuningTest, LongNamesAreCutTo59Characters) {
  std::string longName(80, 'N');
  uint8_t a = 1, b = 2;
  ASSERT_EQ(reg->Register(longName.c_str(), &a, TUNING_TYPE_U8, 1, 0), PVL_OK);
  // Both names share their first 59 characters, so after cutting they collide and the first
  // registration is kept.
  ASSERT_EQ(reg->Register((longName + "tail").c_str(), &b, TUNING_TYPE_U8, 1, 0), PVL_OK);  // same stored name
  uint16_t n = 0;
  face->GetNumItems(&n);
  EXPECT_EQ(n, 1);
  char name[100];
  uint32_t len = 0;
  ASSERT_EQ(face->GetItemInfo(0, name, sizeof name, &len, nullptr, nullptr), PVL_OK);
  EXPECT_EQ(std::string(name), std::string(59, 'N'));
  // 59 stored characters plus the terminator gives 60.
  EXPECT_EQ(len, 60u);
}

TEST_F(RuntimeTuningTest, ValuesThroughTheFace) {
  int8_t s8 = int8_t(0xFF);
  int32_t q10 = 0;
  int64_t wide = 9;
  uint8_t u8[2] = {0, 0};
  ASSERT_EQ(reg->Register("S8", &s8, TUNING_TYPE_S8, 1, 0), PVL_OK);
  ASSERT_EQ(reg->Register("Q10", &q10, TUNING_TYPE_Q10, 1, 0), PVL_OK);
  ASSERT_EQ(reg->Register("Wide", &wide, TUNING_TYPE_S64, 1, 0), PVL_OK);
  ASSERT_EQ(reg->Register("U8", u8, TUNING_TYPE_U8, 2, 0), PVL_OK);
  // The 0xFF byte in an S8 item reads as -1.
  EXPECT_EQ(Value(0, 0), "-1");
  ASSERT_EQ(face->SetValue(1, 0, "1.5"), PVL_OK);
  // Q10 stores 1.5 as 1.5 × 1024 = 1536.
  EXPECT_EQ(q10, 1536);
  PvlResult r = 0;
  Value(2, 0, &r);
  EXPECT_EQ(r, TUNING_RESULT_NO_TEXT);  // listed, but no text form
  EXPECT_EQ(face->SetValue(2, 0, "1"), TUNING_RESULT_NO_TEXT);
  EXPECT_EQ(wide, 9);
  // 300 does not fit a U8, so the write is refused rather than wrapped to 300 − 256 = 44, and the
  // element stays 0.
  EXPECT_EQ(face->SetValue(3, 1, "300"), TUNING_RESULT_BAD_VALUE);  // not cut to 44
  EXPECT_EQ(u8[1], 0);
  // The item has 2 elements, so element 2 is out of range; through the face this is PVL_E_BADARG.
  Value(3, 2, &r);
  EXPECT_EQ(r, PVL_E_BADARG);
  EXPECT_EQ(face->SetValue(3, 2, "1"), PVL_E_BADARG);
  // Items 0 to 3 exist, so item 4 is refused for both reading and writing.
  Value(4, 0, &r);
  EXPECT_EQ(r, PVL_E_BADARG);
  EXPECT_EQ(face->SetValue(4, 0, "1"), PVL_E_BADARG);
}

// What the tool wrote since the camera last ran on good values goes back as it
// was before the first write, byte for byte; kept values stay.
TEST_F(RuntimeTuningTest, WrittenValuesGoBackToTheLastGoodOnes) {
  float gains[4] = {1.0f, 1.0f, 1.6666666f, 2.0f};
  double wide = 0.1;
  uint8_t flag = 1;
  ASSERT_EQ(reg->Register("Gains", gains, TUNING_TYPE_FLOAT, 4, 0), PVL_OK);
  ASSERT_EQ(reg->Register("Wide", &wide, TUNING_TYPE_DOUBLE, 1, 0), PVL_OK);
  ASSERT_EQ(reg->Register("Flag", &flag, TUNING_TYPE_U8, 1, 0), PVL_OK);
  uint32_t restored = 99;
  ASSERT_EQ(face->RestoreValues(&restored), PVL_OK);
  // Before any write there is nothing to restore, and the count is overwritten with 0.
  EXPECT_EQ(restored, 0u) << "nothing written";

  ASSERT_EQ(face->SetValue(0, 2, "0"), PVL_OK);
  ASSERT_EQ(face->SetValue(0, 2, "5"), PVL_OK);  // a second write keeps the first's saved value
  ASSERT_EQ(face->SetValue(1, 0, "-2.5"), PVL_OK);
  // 256 is one past the U8 range.
  EXPECT_EQ(face->SetValue(2, 0, "256"), TUNING_RESULT_BAD_VALUE);  // refused: nothing written, nothing saved
  EXPECT_NE(face->SetValue(0, 4, "1"), PVL_OK);                     // beyond the item: nothing written, nothing saved
  EXPECT_NE(face->SetValue(3, 0, "1"), PVL_OK);
  ASSERT_EQ(face->RestoreValues(&restored), PVL_OK);
  // Two values were changed, gains[2] and wide; the refused writes count for nothing.
  EXPECT_EQ(restored, 2u);
  // 1.6666666f has no short exact text form, so matching it bit for bit shows the saved bytes came
  // back rather than a reparsed string.
  EXPECT_EQ(gains[2], 1.6666666f) << "exactly, not through its text";
  EXPECT_EQ(wide, 0.1);
  ASSERT_EQ(face->RestoreValues(&restored), PVL_OK);
  EXPECT_EQ(restored, 0u) << "restored once";

  ASSERT_EQ(face->SetValue(2, 0, "0"), PVL_OK);
  // KeepValues makes the current values the good ones, so the flag's 0 survives the next restore,
  // while the later write to gains[0] is undone.
  ASSERT_EQ(face->KeepValues(), PVL_OK);
  ASSERT_EQ(face->SetValue(0, 0, "3"), PVL_OK);
  ASSERT_EQ(face->RestoreValues(nullptr), PVL_OK);
  EXPECT_EQ(flag, 0) << "kept";
  EXPECT_EQ(gains[0], 1.0f);
}

namespace {
int32_t ToTextUpper(const RuntimeTuningItem* item, uint16_t, char* text, uint32_t size, uint32_t* length) {
  // Writes the item's name, not its value, so the test can tell that the converter received the
  // registered item; the reported length includes the terminator.
  uint32_t len = RuntimeTuningCopyText(text, size, item->name);
  if (length) *length = len + 1;
  return 0;
}
// The code 39 is chosen only so the test can see SetValue pass the converter's result through
// unchanged.
int32_t FromTextRefuse(const RuntimeTuningItem*, uint16_t, const char*) { return 39; }
}  // namespace

TEST_F(RuntimeTuningTest, OwnConvertersAreCalledWithTheItem) {
  uint32_t v = 0;
  ASSERT_EQ(reg->RegisterWithConverters("Custom", &v, TUNING_TYPE_U32, 1, 0, ToTextUpper, FromTextRefuse), PVL_OK);
  EXPECT_EQ(Value(0, 0), "Custom");
  EXPECT_EQ(face->SetValue(0, 0, "5"), 39);
}

TEST_F(RuntimeTuningTest, ManyItemsKeepTheirIndices) {
  std::vector<uint32_t> values(1000);
  for (uint32_t i = 0; i < values.size(); ++i) {
    values[i] = i * 3;
    ASSERT_EQ(reg->Register(("Key-" + std::to_string(i)).c_str(), &values[i], TUNING_TYPE_U32, 1, 0), PVL_OK);
  }
  uint16_t n = 0;
  face->GetNumItems(&n);
  EXPECT_EQ(n, 1000);
  // Checks both ends and the indices on either side of 64, each reading i × 3 back as text.
  for (uint16_t i : {0, 1, 63, 64, 500, 999}) EXPECT_EQ(Value(i, 0), std::to_string(i * 3));
}

TEST_F(RuntimeTuningTest, FaceCountsOnTheOwner) {
  void* out = nullptr;
  int32_t before = owner.refs;
  ASSERT_EQ(owner.QueryInterface(ZUEUID_RUNTIME_TUNING, &out), PVL_OK);
  // The interface handed out by the owner is the same face pointer the fixture took from the
  // registry.
  EXPECT_EQ(out, static_cast<void*>(face));
  // The lookup adds a reference to the owner, not to the registry, and Release below takes it back
  // off.
  EXPECT_EQ(owner.refs, before + 1);
  static_cast<IRuntimeTuning*>(out)->Release();
  EXPECT_EQ(owner.refs, before);
  face->AddRef();
  EXPECT_EQ(owner.refs, before + 1);
  face->Release();
  // The face's QueryInterface is the owner's.
  ASSERT_EQ(face->QueryInterface(ZUEUID_RUNTIME_TUNING, &out), PVL_OK);
  static_cast<IRuntimeTuning*>(out)->Release();
  // Unknown identifiers reach the owner and are refused there.
  EXPECT_EQ(face->QueryInterface(0x12345678, &out), PVL_E_NOTSUPPORTED);
  // Other identifiers on the registry itself go to the base object.
  ASSERT_EQ(reg->QueryInterface(ZUEUID_IFACE_OBJECT, &out), PVL_OK);
  static_cast<IPvlBase*>(out)->Release();
}
