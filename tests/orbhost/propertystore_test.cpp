// The property store: registration, values, descriptors, ranges, groups, faces.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "ienv.h"
#include "ijpegservice.h"
#include "ipropertystore.h"
#include "orbhost_test.h"
#include "propertydesc.h"
#include "pvlheap.h"

namespace {

// TearDown expects no blocks left under this tag, so every value the store copied must be given
// back.
const char kStoreTag[] = "orbhost/propertystore";
const uint32_t kBrightness = 0x0103f4e1u;
const uint32_t kExposureComp = 0x0103f4e5u;
const uint32_t kGroupA = 0x010451bau;
const uint32_t kGroupExif = ZUEUID_PROPERTY_GROUP_EXIF;

using camera::test::Describe;
using camera::test::IntValue;
using camera::test::kDescValueNames;
using camera::test::PairValue;
using camera::test::PropertyDescImage;
using camera::test::TypedValue;

// What a module's pvlheap_Free does with a block the store allocated for it.
void HeapFree(void* user) {
  // A null pointer is ignored.
  if (!user) return;
  // The block header lies right before the user pointer and records the environment, which frees
  // the header address with a tagged Realloc of size 0.
  auto* header = static_cast<pvlheap_BlockHeaderRecord*>(user) - 1;
  void* block = header;
  ASSERT_EQ(PVL_OK, header->env->ReallocTagged(0, &block, "test:free"));
}

class PropertyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host object count is taken before the store exists, and TearDown compares against it.
    live = OrbhostTest_LiveHostObjects();
    void* out = nullptr;
    ASSERT_EQ(PVL_OK, env_env_GetCurrent()->CreateInstance(ZUEUID_CLASS_PROPERTY_STORE, &out));
    store = static_cast<IPropertyStore*>(out);
  }
  void TearDown() override {
    // The store may be null already when a test released it itself.
    if (store) store->Release();
    EXPECT_EQ(0u, OrbhostTest_LiveBlocks(kStoreTag));
    EXPECT_EQ(live, OrbhostTest_LiveHostObjects());
  }
  void RegisterBrightness() {
    // Index 0 is the current value, 1 the minimum and 2 the maximum, as the range test shows;
    // exposure compensation is given attribute 3.
    PropertyDescImage d = Describe(kBrightness, "Brightness", IntValue(750), IntValue(-10000), IntValue(10000),
                                   IntValue(750), IntValue(1));
    PropertyDescImage e = Describe(kExposureComp, "Exposure compensation", PairValue(0, 6), PairValue(-600, 6),
                                   PairValue(600, 6), PairValue(0, 6), PairValue(1, 6), 3);
    CPvlPropertyDesc* list[] = {d.Ptr(), e.Ptr()};
    // Both properties join group A in list order, which the group test relies on.
    ASSERT_EQ(PVL_OK, store->RegisterGroup(list, 2, kGroupA));
  }
  int32_t live = 0;
  IPropertyStore* store = nullptr;
};

TEST_F(PropertyStoreTest, RegisteredDescriptorsComeBackFilled) {
  RegisterBrightness();
  PropertyDescImage q;
  q.id = kBrightness;
  // The types are set so the store can fill the payloads; the name is left null.
  for (auto& v : q.values) v.type = PVL_VT_SINT32;
  ASSERT_EQ(PVL_OK, store->GetProperties(q.Ptr(), 1, nullptr));
  const int32_t want[5] = {750, -10000, 10000, 750, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], q.values[i].payload.i32) << kDescValueNames[i];
  EXPECT_EQ(nullptr, q.name.text);  // the caller's name stays

  // Per-entry results; an unknown identifier or a wrong type leaves its descriptor alone.
  PropertyDescImage many[3];
  many[0].id = kExposureComp;
  many[1].id = 0x0103f4e3u;  // belongs to no property
  many[2].id = kBrightness;
  many[2].values[0].type = PVL_VT_FLOAT;
  // The results are preset to -1, so each entry is shown to be written.
  PvlResult results[3] = {-1, -1, -1};
  // One bad entry makes the whole call fail, yet the good entry is still filled and every entry
  // has its own result.
  EXPECT_EQ(PVL_E_BADARG, store->GetProperties(many[0].Ptr(), 3, results));
  EXPECT_EQ(PVL_OK, results[0]);
  EXPECT_EQ(PVL_E_BADARG, results[1]);
  EXPECT_EQ(PVL_E_BADARG, results[2]);
  // The first entry's types were left at their defaults and come back as the stored kind.
  EXPECT_EQ(PVL_VT_PAIR, many[0].values[1].type);
  EXPECT_EQ(-600, many[0].values[1].payload.pair.first);
  EXPECT_EQ(3u, many[0].attribute);
  EXPECT_EQ(0u, many[1].values[0].type);
  // The entry with the wrong type keeps its zeroed values.
  EXPECT_EQ(0, many[2].values[1].payload.i32);
  EXPECT_EQ(PVL_E_NULLPTR, store->GetProperties(nullptr, 1, nullptr));
  // A null list is refused only when the count is nonzero.
  EXPECT_EQ(PVL_OK, store->GetProperties(nullptr, 0, nullptr));
}

TEST_F(PropertyStoreTest, SetAndGetOneValue) {
  RegisterBrightness();
  PvlValueRecord v = IntValue(1);
  // An unknown identifier is refused and not added.
  EXPECT_EQ(PVL_E_BADARG, store->SetProperty(0x0103f4e3u, &v));  // unknown: nothing added
  v = IntValue(-20);
  ASSERT_EQ(PVL_OK, store->SetProperty(kBrightness, &v));
  PvlValueRecord out = TypedValue(PVL_VT_SINT32);
  ASSERT_EQ(PVL_OK, store->GetProperty(kBrightness, &out));
  EXPECT_EQ(-20, out.payload.i32);
  out = TypedValue(PVL_VT_UINT32);  // the 32-bit integer kinds stand in for one another
  ASSERT_EQ(PVL_OK, store->GetProperty(kBrightness, &out));
  EXPECT_EQ(PVL_VT_UINT32, out.type);
  // An empty type asks for the stored kind, and it is filled in.
  out = TypedValue(PVL_VT_EMPTY);
  ASSERT_EQ(PVL_OK, store->GetProperty(kBrightness, &out));
  EXPECT_EQ(PVL_VT_SINT32, out.type);
  out = TypedValue(PVL_VT_PAIR);
  // A pair cannot stand in for an integer.
  EXPECT_EQ(PVL_E_BADARG, store->GetProperty(kBrightness, &out));
  EXPECT_EQ(PVL_E_BADARG, store->GetProperty(0x0103f4e3u, &out));
  EXPECT_EQ(PVL_E_NULLPTR, store->GetProperty(kBrightness, nullptr));
  EXPECT_EQ(PVL_E_NULLPTR, store->SetProperty(kBrightness, nullptr));
}

TEST_F(PropertyStoreTest, StringsAndArraysRoundTrip) {
  char text[] = "Vantor camera";
  PropertyDescImage tag;
  tag.id = 0x010f0001u;
  tag.values[0].type = PVL_VT_STRING;
  // Data, capacity and filled, here both 14 bytes with the terminator.
  tag.values[0].payload.array = {text, sizeof text, sizeof text, 0};
  ASSERT_EQ(PVL_OK, store->AddProperty(tag.Ptr(), kGroupExif, PVL_PROPERTY_ADD_REPLACE));
  text[0] = 'X';  // the store kept a copy

  // No buffer: allocated for the caller from the environment's heap.
  PvlValueRecord out = TypedValue(PVL_VT_STRING);
  ASSERT_EQ(PVL_OK, store->GetProperty(tag.id, &out));
  EXPECT_STREQ("Vantor camera", static_cast<char*>(out.payload.array.data));
  EXPECT_EQ(14, out.payload.array.filled);
  // The copy came from the environment heap with a block header, so it is freed the way a module
  // would free it.
  HeapFree(out.payload.array.data);

  // A short buffer: cut and terminated.
  char small[7];
  out = TypedValue(PVL_VT_STRING);
  // With a capacity of 7 the store copies the first six characters plus a terminator and reports 7
  // filled.
  out.payload.array = {small, sizeof small, 0, 0};
  ASSERT_EQ(PVL_OK, store->GetProperty(tag.id, &out));
  EXPECT_STREQ("Vantor", small);
  EXPECT_EQ(7, out.payload.array.filled);

  // An array of rectangles, replaced by SetProperty.
  PvlValueRecord rects[2] = {};
  for (int i = 0; i < 2; ++i) {
    rects[i].type = PVL_VT_RECT;
    rects[i].payload.rect = {i, i, i + 1, i + 1};
  }
  PvlValueRecord array{};
  array.type = PVL_VT_ARRAY;
  array.payload.array = {rects, 2, 2, 0};
  // SetProperty changes the kind of the stored value from string to array.
  ASSERT_EQ(PVL_OK, store->SetProperty(tag.id, &array));
  out = TypedValue(PVL_VT_ARRAY);
  ASSERT_EQ(PVL_OK, store->GetProperty(tag.id, &out));
  ASSERT_EQ(2, out.payload.array.filled);
  auto* got = static_cast<PvlValueRecord*>(out.payload.array.data);
  EXPECT_EQ(1, got[1].payload.rect.left);
  EXPECT_EQ(2, got[1].payload.rect.bottom);
  HeapFree(got);

  // Malformed arrays are refused and change nothing.
  array.payload.array = {nullptr, 4, 4, 0};
  EXPECT_EQ(PVL_E_BADARG, store->SetProperty(tag.id, &array));
  array.payload.array = {rects, 1, 2, 0};  // more filled than its capacity
  EXPECT_EQ(PVL_E_BADARG, store->SetProperty(tag.id, &array));
  out = TypedValue(PVL_VT_ARRAY);
  PvlValueRecord two[2] = {};
  // A buffer of two records comes back full, so the refused calls left the earlier array in place.
  out.payload.array = {two, 2, 0, 0};
  ASSERT_EQ(PVL_OK, store->GetProperty(tag.id, &out));
  EXPECT_EQ(2, out.payload.array.filled);
}

TEST_F(PropertyStoreTest, OutOfMemoryKeepsTheOldValue) {
  char text[] = "kept";
  PropertyDescImage tag;
  tag.id = 0x010f0002u;
  tag.values[0].type = PVL_VT_STRING;
  tag.values[0].payload.array = {text, 5, 5, 0};
  ASSERT_EQ(PVL_OK, store->AddProperty(tag.Ptr(), 0, 0));
  char other[] = "lost";
  PvlValueRecord v = TypedValue(PVL_VT_STRING);
  v.payload.array = {other, 5, 5, 0};
  // Makes the next allocation fail, which is the copy of the new string.
  OrbhostTest_FailAllocation(1);
  EXPECT_EQ(PVL_E_OUTOFMEMORY, store->SetProperty(tag.id, &v));
  char buffer[8] = {};
  PvlValueRecord out = TypedValue(PVL_VT_STRING);
  out.payload.array = {buffer, sizeof buffer, 0, 0};
  ASSERT_EQ(PVL_OK, store->GetProperty(tag.id, &out));
  EXPECT_STREQ("kept", buffer);
}

// An array of strings copied in: whichever allocation fails, what was copied before it
// is given back (TearDown counts the store's blocks) and the old value stays.
TEST_F(PropertyStoreTest, AnArrayCopyRunningOutOfMemoryGivesBackWhatItCopied) {
  char a[] = "one", b[] = "two", c[] = "three";
  PvlValueRecord strings[3] = {TypedValue(PVL_VT_STRING), TypedValue(PVL_VT_STRING), TypedValue(PVL_VT_STRING)};
  strings[0].payload.array = {a, 4, 4, 0};
  strings[1].payload.array = {b, 4, 4, 0};
  strings[2].payload.array = {c, 6, 6, 0};
  PvlValueRecord array = TypedValue(PVL_VT_ARRAY);
  array.payload.array = {strings, 3, 3, 0};
  // The property starts as the integer 7, and the array of strings is meant to replace it.
  PropertyDescImage tag = Describe(0x010f0003u, "tags", IntValue(7));
  ASSERT_EQ(PVL_OK, store->AddProperty(tag.Ptr(), 0, 0));
  const uint32_t kept = OrbhostTest_LiveBlocks(kStoreTag);
  // Allocation n fails on the n-th pass: the array first, then each string in turn.
  const char* const kFailing[] = {"the array", "the first string", "the second string", "the last string"};
  for (uint32_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(kFailing[n - 1]);
    OrbhostTest_FailAllocation(n);
    EXPECT_EQ(PVL_E_OUTOFMEMORY, store->SetProperty(tag.id, &array));
    // Turns the forced failure off before counting blocks.
    OrbhostTest_FailAllocation(0);
    EXPECT_EQ(kept, OrbhostTest_LiveBlocks(kStoreTag));
    PvlValueRecord out = TypedValue(PVL_VT_SINT32);
    ASSERT_EQ(PVL_OK, store->GetProperty(tag.id, &out));
    EXPECT_EQ(7, out.payload.i32);
  }
  // Without a forced failure the array is stored; TearDown then shows that releasing the store
  // frees the array and its strings.
  ASSERT_EQ(PVL_OK, store->SetProperty(tag.id, &array));
}

TEST_F(PropertyStoreTest, SetPropertiesIsAllOrNothingAndKeepsTheModeWord) {
  RegisterBrightness();
  PvlPropertyValueRecord records[2] = {};
  records[0].id = kBrightness;
  records[0].value = IntValue(5);
  // The mode becomes the property's attribute, as the later read shows.
  records[0].mode = 2;
  records[1].id = 0x0103f4e3u;  // unknown
  records[1].value = IntValue(6);
  // The unknown second record makes the call fail, and the first record is not applied either.
  EXPECT_EQ(PVL_E_BADARG, store->SetProperties(records, 2));
  PvlValueRecord out = TypedValue(PVL_VT_SINT32);
  store->GetProperty(kBrightness, &out);
  EXPECT_EQ(750, out.payload.i32);

  // With a count of 1 only the valid record is applied.
  ASSERT_EQ(PVL_OK, store->SetProperties(records, 1));
  PropertyDescImage q;
  q.id = kBrightness;
  ASSERT_EQ(PVL_OK, store->GetProperties(q.Ptr(), 1, nullptr));
  EXPECT_EQ(5, q.values[0].payload.i32);
  EXPECT_EQ(2u, q.attribute);
  EXPECT_EQ(PVL_E_NULLPTR, store->SetProperties(nullptr, 1));
}

// The driver's record: the descriptor's head and the status word, 160 bytes in
// all, filled in place; the control mode is the attribute at 152 and the status
// word at 156 is left alone. Allocated at its exact size, so that the sanitized
// build catches any access past it.
TEST_F(PropertyStoreTest, DriverRecordIsFilledWithinItsBounds) {
  RegisterBrightness();
  PvlPropertyValueRecord set{};
  set.id = kBrightness;
  set.value = IntValue(-20);
  set.mode = 3;
  ASSERT_EQ(PVL_OK, store->SetProperties(&set, 1));

  // A heap block of exactly the record size, with nothing beyond it.
  std::unique_ptr<uint8_t[]> raw(new uint8_t[PVL_PROPERTY_RECORD_SIZE]);
  memset(raw.get(), 0, PVL_PROPERTY_RECORD_SIZE);
  auto* record = reinterpret_cast<PvlPropertyDescHead*>(raw.get());
  record->id = kBrightness;
  for (auto& v : record->values) v.type = PVL_VT_SINT32;
  const uint32_t status = 0xA5A5A5A5u;
  constexpr size_t kStatus = sizeof(PvlPropertyDescHead);  // 156 on the phone
  // A marker in the status word shows whether the store writes past the descriptor head.
  memcpy(raw.get() + kStatus, &status, 4);
  PvlResult result = -1;
  ASSERT_EQ(PVL_OK, store->GetProperties(PvlPropertyDescOf(record), 1, &result));
  EXPECT_EQ(PVL_OK, result);
  // The value comes from SetProperties and the bounds from registration.
  const int32_t want[5] = {-20, -10000, 10000, 750, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], record->values[i].payload.i32) << kDescValueNames[i];
  uint32_t mode = 0, after = 0;
  memcpy(&mode, raw.get() + offsetof(PvlPropertyDescHead, attribute), 4);  // 152 on the phone
  memcpy(&after, raw.get() + kStatus, 4);
  // The attribute carries the mode 3 given to SetProperties.
  EXPECT_EQ(3u, mode);
  EXPECT_EQ(status, after);

  // Such a record also declares a property (no name, no description).
  record->id = 0x0103f4fdu;
  // The head still says 32-bit signed integer for every value, so this declares an integer
  // property equal to 7.
  record->values[0].payload.i32 = 7;
  ASSERT_EQ(PVL_OK, store->AddProperty(PvlPropertyDescOf(record), 0, 0));
  PvlValueRecord out = TypedValue(PVL_VT_SINT32);
  ASSERT_EQ(PVL_OK, store->GetProperty(0x0103f4fdu, &out));
  EXPECT_EQ(7, out.payload.i32);
  memcpy(&after, raw.get() + kStatus, 4);
  EXPECT_EQ(status, after);
}

TEST_F(PropertyStoreTest, SetRangesReplacesTheFourBounds) {
  RegisterBrightness();
  PvlPropertyRangeRecord range{};
  range.id = kExposureComp;
  range.minimum = PairValue(-12, 6);
  range.maximum = PairValue(12, 6);
  range.def = PairValue(0, 6);
  range.step = PairValue(1, 6);
  ASSERT_EQ(PVL_OK, store->SetRanges(&range, 1));
  PropertyDescImage q;
  q.id = kExposureComp;
  ASSERT_EQ(PVL_OK, store->GetProperties(q.Ptr(), 1, nullptr));
  EXPECT_EQ(-12, q.values[1].payload.pair.first);
  EXPECT_EQ(12, q.values[2].payload.pair.first);
  // The current value, at index 0, is not one of the four bounds.
  EXPECT_EQ(0, q.values[0].payload.pair.first);  // the value itself stays
  range.id = 0x0103f4e3u;
  EXPECT_EQ(PVL_E_BADARG, store->SetRanges(&range, 1));
}

TEST_F(PropertyStoreTest, GroupsListTheirMembersInOrder) {
  RegisterBrightness();
  uint32_t ids[4] = {};
  uint32_t count = 0;
  ASSERT_EQ(PVL_OK, store->GetGroupMembers(kGroupA, ids, 4, &count));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(kBrightness, ids[0]);
  EXPECT_EQ(kExposureComp, ids[1]);
  // An existing property joins another group and keeps its value unless told.
  PropertyDescImage again =
      Describe(kBrightness, "Brightness", IntValue(1), IntValue(0), IntValue(0), IntValue(0), IntValue(0));
  // Flags of 0 add the property to the second group but keep the stored value; the replace flag
  // then takes the new one.
  ASSERT_EQ(PVL_OK, store->AddProperty(again.Ptr(), kGroupExif, 0));
  PvlValueRecord out = TypedValue(PVL_VT_SINT32);
  store->GetProperty(kBrightness, &out);
  EXPECT_EQ(750, out.payload.i32);
  ASSERT_EQ(PVL_OK, store->AddProperty(again.Ptr(), kGroupExif, PVL_PROPERTY_ADD_REPLACE));
  store->GetProperty(kBrightness, &out);
  EXPECT_EQ(1, out.payload.i32);
  // A null buffer with no room still reports the count.
  ASSERT_EQ(PVL_OK, store->GetGroupMembers(kGroupExif, nullptr, 0, &count));
  EXPECT_EQ(1u, count);
  // An unknown group is not an error; it simply has no members.
  ASSERT_EQ(PVL_OK, store->GetGroupMembers(0x7777u, ids, 4, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(PVL_E_NULLPTR, store->GetGroupMembers(kGroupA, ids, 4, nullptr));
  // A flag value of 4 is refused.
  EXPECT_EQ(PVL_E_BADARG, store->AddProperty(again.Ptr(), 0, 4));
  EXPECT_EQ(PVL_E_NULLPTR, store->AddProperty(nullptr, 0, 0));
  CPvlPropertyDesc* holes[] = {again.Ptr(), nullptr};
  // A null entry in the list makes the whole registration fail.
  EXPECT_EQ(PVL_E_NULLPTR, store->RegisterGroup(holes, 2, kGroupA));
}

// An owner in the manner of a media buffer: its last Release hands it back.
struct Owner final : IPvlBase {
  int32_t count = 1;
  int returned = 0;
  int32_t AddRef() override { return ++count; }
  int32_t Release() override {
    // The owner counts its return instead of deleting itself, since it lives on the stack.
    if (--count == 0) returned++;
    return count;
  }
  PvlResult QueryInterface(ZUEUID, void** out) override {
    *out = nullptr;
    return PVL_E_NOTSUPPORTED;
  }
};

TEST_F(PropertyStoreTest, BoundFaceSharesThePropertiesWithoutHoldingItsOwner) {
  RegisterBrightness();
  Owner owner;
  IProperties* face = nullptr;
  ASSERT_EQ(PVL_OK, store->CreateBoundFace(&owner, &face));
  // Making the face took no reference on the owner.
  EXPECT_EQ(1, owner.count);  // no counted reference on the owner
  void* out = nullptr;
  for (ZUEUID iid : {ZUEUID_IFACE_BASE, ZUEUID_IFACE_PROPERTIES, ZUEUID_IFACE_PROPERTIES_ALT}) {
    ASSERT_EQ(PVL_OK, face->QueryInterface(iid, &out));
    EXPECT_EQ(face, out);
    // Each successful query added a reference, which is dropped at once.
    face->Release();
  }
  // The face is not the store, so it does not answer the store's identifier.
  EXPECT_EQ(PVL_E_NOTSUPPORTED, face->QueryInterface(ZUEUID_IFACE_PROPERTY_STORE, &out));

  // The chroma offset in the way the video buffer manager adds it.
  PropertyDescImage chroma;
  chroma.id = 0x010620f5u;
  chroma.values[0] = IntValue(4096, PVL_VT_UINT32);
  // The chroma offset is not registered yet, so setting it is refused until AddProperty declares
  // it.
  EXPECT_EQ(PVL_E_BADARG, face->SetProperty(chroma.id, &chroma.values[0]));
  ASSERT_EQ(PVL_OK, face->AddProperty(chroma.Ptr(), 0, 0));
  store->Release();  // the face keeps the properties
  store = nullptr;
  PvlValueRecord v = TypedValue(PVL_VT_UINT32);
  ASSERT_EQ(PVL_OK, face->GetProperty(chroma.id, &v));
  EXPECT_EQ(4096u, v.payload.u32);
  owner.Release();
  // The owner's count reached zero while the face was still alive.
  EXPECT_EQ(1, owner.returned);  // the owner's last release still happened
  face->Release();
}

TEST_F(PropertyStoreTest, StoreAnswersItsIdentifiersAndRefusesBadFaces) {
  void* out = nullptr;
  for (ZUEUID iid :
       {ZUEUID_IFACE_BASE, ZUEUID_IFACE_PROPERTIES, ZUEUID_IFACE_PROPERTIES_ALT, ZUEUID_IFACE_PROPERTY_STORE}) {
    ASSERT_EQ(PVL_OK, store->QueryInterface(iid, &out));
    // The same object answers all four identifiers, and each answer adds a reference that is
    // dropped at once.
    EXPECT_EQ(static_cast<IPvlBase*>(store), out);
    store->Release();
  }
  IProperties* face = nullptr;
  Owner owner;
  EXPECT_EQ(PVL_E_NULLPTR, store->CreateBoundFace(nullptr, &face));
  EXPECT_EQ(PVL_E_NULLPTR, store->CreateBoundFace(&owner, nullptr));
  // The reserved entries answer unsupported.
  EXPECT_EQ(PVL_E_UNSUPPORTED, store->Reserved3(0, 0));
  EXPECT_EQ(PVL_E_UNSUPPORTED, store->Reserved20());
}

}  // namespace
