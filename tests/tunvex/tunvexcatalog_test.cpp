// The tuning server's tables and request handlers, without sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ctunvexcatalog.h"
#include "fakeregistry.h"
#include "tunvexprotocol.h"

using namespace tunvex;

namespace {

// Pairs what Dispatch returned with the whole response buffer it was given, so a test can check
// both the status and the bytes written.
struct Reply {
  PvlResult result;
  std::vector<uint8_t> bytes;
};

Reply Call(CTunvexCatalog& c, uint16_t code, const std::vector<uint8_t>& payload, uint32_t respSize = kResponseSize) {
  // Every response byte starts as 0xCC, so bytes a handler never writes are not mistaken for
  // zeros. The result of 0 is only a placeholder until Dispatch's answer replaces it.
  Reply r{0, std::vector<uint8_t>(respSize, 0xCC)};
  r.result = c.Dispatch(code, payload.data(), uint32_t(payload.size()), r.bytes.data(), respSize);
  return r;
}

// Little-endian, low byte first: U16(0x1234) gives {0x34, 0x12}, the same order the encoders in
// the protocol tests produce.
std::vector<uint8_t> U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

// Builds a GetParms request body: a 16-bit entry count, then for each reference the Id and the
// element index as two little-endian bytes each. Passing n sets the announced count apart from the
// references actually appended, e.g. 40 announced with 2 sent.
std::vector<uint8_t> GetParmsPayload(std::initializer_list<std::pair<uint16_t, uint16_t>> refs, int n = -1) {
  std::vector<uint8_t> p = U16(uint16_t(n < 0 ? refs.size() : size_t(n)));
  for (auto [id, idx] : refs) {
    p.push_back(uint8_t(id));
    p.push_back(uint8_t(id >> 8));
    p.push_back(uint8_t(idx));
    p.push_back(uint8_t(idx >> 8));
  }
  return p;
}

// Builds a SetParms request body: the count, then for each write the Id, the index and the text
// copied with its terminating NUL (strlen + 1 bytes).
std::vector<uint8_t> SetParmsPayload(std::initializer_list<std::tuple<uint16_t, uint16_t, const char*>> w) {
  std::vector<uint8_t> p = U16(uint16_t(w.size()));
  for (auto [id, idx, text] : w) {
    p.push_back(uint8_t(id));
    p.push_back(uint8_t(id >> 8));
    p.push_back(uint8_t(idx));
    p.push_back(uint8_t(idx >> 8));
    p.insert(p.end(), text, text + std::strlen(text) + 1);
  }
  return p;
}

// Asks for the page of list entries that starts at Id first. A failed status or an undecodable
// reply only records a test failure, and the page decoded so far is returned, possibly empty.
ListPage List(CTunvexCatalog& c, uint16_t first) {
  Reply r = Call(c, kCodeGetList, U16(first));
  EXPECT_EQ(r.result, 0);
  ListPage page;
  EXPECT_TRUE(DecodeGetList(r.bytes.data(), r.bytes.size(), &page));
  return page;
}

// Same pattern for GetParms; respSize lets a test shrink the response buffer to see where
// answering stops.
ParmsAnswer Get(CTunvexCatalog& c, const std::vector<uint8_t>& payload, uint32_t respSize = kResponseSize) {
  Reply r = Call(c, kCodeGetParms, payload, respSize);
  EXPECT_EQ(r.result, 0);
  ParmsAnswer a;
  EXPECT_TRUE(DecodeGetParms(r.bytes.data(), r.bytes.size(), &a));
  return a;
}

// A "TuningData"-like group, a statistics group with summary items, and a
// few values of each kind.
struct Tables {
  // 0x0202 is 514 in decimal, the text that GetParms and the JPEG text give for
  // Misc-VarnixVersion.
  uint16_t version = 0x0202;
  int32_t gains[4] = {1, 2, 3, 4};
  float luma = 0.5f;
  uint8_t hidden = 7;
  // As a Q10 item 1536 reads as 1536 / 1024 = 1.5, hence its text "1.500000"; writing "0.75" later
  // stores 768.
  int32_t q10 = 1536;
  double exposure = 0.25;
  uint32_t lines = 33;
  int64_t wide = 5;
  FakeRegistry tuning;
  FakeRegistry aec;

  // Registered as "TuningData" and then "AEC", these items get Ids 1 to 3 and 4 to 8 after the
  // summary item's Id 0. Id 5 AEC-Gain and Id 6 AEC-Exposure carry 0x80 and feed the summary text.
  // Id 4 AEC-Hidden carries 0x08 and is left out of the list. Id 8 AEC-Wide is 64-bit, which these
  // tests expect to have no text.
  Tables() {
    tuning.Add("ColorCorr-Gains", gains, TUNING_TYPE_S32, 4);
    tuning.Add("Luma-Target", &luma, TUNING_TYPE_FLOAT, 1, 0x80);  // ignored for "TuningData"
    tuning.Add("Misc-VarnixVersion", &version, TUNING_TYPE_U16, 1, 0x01);
    aec.Add("AEC-Hidden", &hidden, TUNING_TYPE_U8, 1, 0x08);
    aec.Add("AEC-Gain", &q10, TUNING_TYPE_Q10, 1, 0x80);
    aec.Add("AEC-Exposure", &exposure, TUNING_TYPE_DOUBLE, 1, 0x80 | 0x20);
    aec.Add("AEC-Lines", &lines, TUNING_TYPE_U32, 1, 0x20);
    aec.Add("AEC-Wide", &wide, TUNING_TYPE_S64, 1);
  }
};

}  // namespace

// Even with nothing registered the catalog holds group 0 with the single "3A" item, so Id 0 exists
// before any registration. Format3A then writes an empty string over the "x".
TEST(TunvexCatalog, FreshServerHasOnlyTheSummaryItem) {
  CTunvexCatalog c;
  EXPECT_EQ(c.GroupCount(), 1);
  EXPECT_EQ(c.TotalItems(), 1);
  char text[80] = "x";
  EXPECT_EQ(c.Format3A(text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  ListPage page = List(c, 0);
  EXPECT_FALSE(page.more);
  ASSERT_EQ(page.entries.size(), 1u);
  EXPECT_EQ(page.entries[0].id, 0);
  EXPECT_EQ(page.entries[0].count, 1);
  EXPECT_EQ(page.entries[0].flags, 1u);
  EXPECT_EQ(page.entries[0].name, "3A");
}

// Ids run through the groups in order. Id 0 is the summary item and Ids 1 to 986 map to group 1,
// items 0 to 985. The empty group keeps index 2 but takes no Id, and Ids 987 to 989 map to group
// 3. 990 = 1 + 986 + 3 is the first Id past the end, so it and 0xFFFF return 1.
TEST(TunvexCatalog, IdsRunAcrossGroupsInRegistrationOrder) {
  std::vector<uint8_t> block(986);
  FakeRegistry tuning, empty, vfe;
  for (int i = 0; i < 986; ++i) tuning.Add(("Key-" + std::to_string(i)).c_str(), &block[i], TUNING_TYPE_U8, 1);
  uint8_t v[3] = {};
  for (int i = 0; i < 3; ++i) vfe.Add(("VFE-" + std::to_string(i)).c_str(), &v[i], TUNING_TYPE_U8, 1);

  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&tuning, "TuningData"), 0);
  ASSERT_EQ(c.Register(&empty, "Empty"), 0);  // takes no Id
  ASSERT_EQ(c.Register(&vfe, "VFE"), 0);
  EXPECT_EQ(c.TotalItems(), 990);
  struct Case {
    uint16_t id;
    PvlResult result;
    uint16_t group, item;
  } cases[] = {{0, 0, 0, 0},   {1, 0, 1, 0},   {986, 0, 1, 985}, {987, 0, 3, 0},
               {989, 0, 3, 2}, {990, 1, 0, 0}, {0xFFFF, 1, 0, 0}};
  // Group and item are compared only when the lookup succeeds.
  for (const Case& k : cases) {
    uint16_t g = 0, i = 0;
    EXPECT_EQ(c.FindItem(k.id, &g, &i), k.result) << k.id;
    if (k.result == 0) {
      EXPECT_EQ(g, k.group) << k.id;
      EXPECT_EQ(i, k.item) << k.id;
    }
  }
}

TEST(TunvexCatalog, RegisterRefusesBadArgumentsAndTooManyItems) {
  CTunvexCatalog c;
  FakeRegistry r;
  EXPECT_EQ(c.Register(nullptr, "X"), PVL_E_BADARG);
  EXPECT_EQ(c.Register(&r, nullptr), PVL_E_BADARG);
  // The registry's own failure code, here 13, comes back unchanged and no group is added.
  r.failNumItems = 13;
  EXPECT_EQ(c.Register(&r, "X"), 13);
  EXPECT_EQ(c.GroupCount(), 1);

  // Ids are 16 bits: the groups together hold at most 65535 items.
  FakeRegistry big;
  uint8_t v = 0;
  // These items are filled in directly rather than through Add, so each needs its value pointer,
  // type, count and both text converters set by hand.
  big.items.resize(40000);
  for (auto& it : big.items) {
    it.value = &v;
    it.type = TUNING_TYPE_U8;
    it.count = 1;
    it.toText = DefaultValueToText;
    it.fromText = DefaultTextToValue;
  }
  EXPECT_EQ(c.Register(&big, "Big1"), 0);
  // A second 40000 items would bring the total to 80001, past the 65535 that 16-bit Ids allow, so
  // the whole group is refused. 40001 is the summary item plus Big1.
  EXPECT_EQ(c.Register(&big, "Big2"), PVL_E_BADARG);
  EXPECT_EQ(c.TotalItems(), 40001);
}

TEST(TunvexCatalog, SummaryItemsComeOnlyFromOtherGroupsThanTuningData) {
  Tables t;
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&t.tuning, "TuningData"), 0);
  char text[80];
  ASSERT_EQ(c.Format3A(text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  // Only once AEC registers do its 0x80 items appear; Luma-Target's 0x80 inside "TuningData" added
  // nothing above. "AEC-Exposure" has 12 characters and becomes "AEC-Expos", while the 8-character
  // "AEC-Gain" stays whole.
  ASSERT_EQ(c.Register(&t.aec, "AEC"), 0);
  ASSERT_EQ(c.Format3A(text, sizeof text), 0);
  EXPECT_STREQ(text, "AEC-Gain:1.500000, AEC-Expos:0.250000");  // names cut to 9 characters
}

// Each 1e300 prints with about 300 digits, far more than any size tried, so every call must cut
// the text. Each buffer has 64 '#' bytes past the size handed over. Any change there means a write
// beyond the limit, and the string must end before size.
TEST(TunvexCatalog, Format3AStaysInsideItsBuffer) {
  double big[6] = {1e300, 1e300, 1e300, 1e300, 1e300, 1e300};
  FakeRegistry r;
  for (int i = 0; i < 6; ++i) r.Add(("Big-" + std::to_string(i)).c_str(), &big[i], TUNING_TYPE_DOUBLE, 1, 0x80);
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&r, "AEC"), 0);
  for (uint32_t size : {1u, 2u, 7u, 8u, 9u, 80u}) {
    std::vector<char> buf(size + 64, '#');
    EXPECT_EQ(c.Format3A(buf.data(), size), 0) << size;
    EXPECT_LT(std::strlen(buf.data()), size) << size;
    for (size_t i = size; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << size << " byte " << i;
  }
  char text[80];
  c.Format3A(text, sizeof text);
  EXPECT_EQ(std::string(text).substr(0, 7), "Big-0:1");
  // With 80 bytes the cut text fills 79 characters plus its NUL.
  EXPECT_EQ(std::strlen(text), 79u);
}

// The 64-bit item gives no text, so Format3A writes "<err>" in its place, returns
// TUNING_RESULT_NO_TEXT and leaves out every item after it.
TEST(TunvexCatalog, Format3AMarksAnUnreadableValueAndStops) {
  int64_t wide = 1;
  int32_t after = 2;
  FakeRegistry r;
  r.Add("Wide", &wide, TUNING_TYPE_S64, 1, 0x80);
  r.Add("After", &after, TUNING_TYPE_S32, 1, 0x80);
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&r, "AF"), 0);
  char text[80];
  EXPECT_EQ(c.Format3A(text, sizeof text), TUNING_RESULT_NO_TEXT);
  EXPECT_STREQ(text, "Wide:<err>");
}

// The list skips items flagged 0x08 and summary items flagged 0x80. Items of "TuningData" get 0x40
// added to their flags, so Misc-VarnixVersion's 0x01 shows as 0x41. Ids 4 to 6 are missing because
// AEC-Hidden has 0x08, and AEC-Gain and AEC-Exposure are summary items.
TEST(TunvexCatalog, ListSkipsHiddenAndSummaryItemsAndMarksTuningData) {
  Tables t;
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&t.tuning, "TuningData"), 0);
  ASSERT_EQ(c.Register(&t.aec, "AEC"), 0);
  ListPage page = List(c, 0);
  EXPECT_FALSE(page.more);
  std::vector<std::tuple<uint16_t, uint16_t, uint32_t, std::string>> got;
  for (auto& e : page.entries) got.emplace_back(e.id, e.count, e.flags, e.name);
  std::vector<std::tuple<uint16_t, uint16_t, uint32_t, std::string>> want = {
      {0, 1, 0x01, "3A"},
      {1, 4, 0x40, "ColorCorr-Gains"},
      {2, 1, 0xC0, "Luma-Target"},  // "TuningData" items are listed whatever their flags but 0x08
      {3, 1, 0x41, "Misc-VarnixVersion"},
      {7, 1, 0x20, "AEC-Lines"},
      {8, 1, 0x00, "AEC-Wide"},
  };
  // Luma-Target carries 0x80 and is therefore not listed either.
  want.erase(want.begin() + 2);
  EXPECT_EQ(got, want);

  // 9 is one past the last Id, 8, so the page is empty and says nothing more follows.
  page = List(c, 9);
  EXPECT_FALSE(page.more);
  EXPECT_TRUE(page.entries.empty());
  // Ids 5 and 6 are summary items, so a page starting at 5 begins at 7 and holds only 7 and 8.
  page = List(c, 5);  // starts inside a group
  ASSERT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(page.entries[0].id, 7);

  // A request without its first Id.
  Reply r = Call(c, kCodeGetList, {});
  EXPECT_EQ(r.result, PVL_E_BUFFERTOOSMALL);
}

// With names of 31 to 33 characters each entry takes about 40 bytes, so 700 items need several
// responses and the list must be paged. Every seventh item, where i % 7 == 3, carries 0x08 and
// must never appear.
TEST(TunvexCatalog, ListPagesCoverEveryItemOnce) {
  std::vector<uint32_t> values(700);
  FakeRegistry r;
  for (size_t i = 0; i < values.size(); ++i)
    r.Add(("A-Rather-Long-Tuning-Key-Name-" + std::to_string(i)).c_str(), &values[i], TUNING_TYPE_U32, 1,
          i % 7 == 3 ? 0x08 : 0);
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&r, "TuningData"), 0);
  std::vector<uint16_t> ids;
  uint16_t next = 0;
  int pages = 0;
  for (;;) {
    ListPage page = List(c, next);
    ++pages;
    for (auto& e : page.entries) ids.push_back(e.id);
    if (!page.more) break;
    // A page that claims more but holds no entry would make this loop run forever, so that case
    // fails the test instead.
    ASSERT_FALSE(page.entries.empty());
    // The next request starts one past the last Id seen. Hidden Ids after it are skipped by the
    // server, not by this loop.
    next = uint16_t(page.entries.back().id + 1);
  }
  EXPECT_GT(pages, 1);
  // Item i has Id i + 1 because Id 0 is the summary item.
  std::vector<uint16_t> want{0};
  for (uint16_t i = 0; i < 700; ++i)
    if (i % 7 != 3) want.push_back(uint16_t(i + 1));
  EXPECT_EQ(ids, want);
}

TEST(TunvexCatalog, GetParmsAnswersUntilTheFirstEntryItCannotAnswer) {
  Tables t;
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&t.tuning, "TuningData"), 0);
  ASSERT_EQ(c.Register(&t.aec, "AEC"), 0);

  // Element 3 of ColorCorr-Gains is 4, Id 0 answers with the summary text, and Ids 3 and 5 give
  // 514 and 1.5 as traced at their fields.
  ParmsAnswer a = Get(c, GetParmsPayload({{1, 3}, {0, 0}, {3, 0}, {5, 0}}));
  EXPECT_FALSE(a.changesPending);
  ASSERT_EQ(a.values.size(), 4u);
  EXPECT_EQ(a.values[0].text, "4");
  EXPECT_EQ(a.values[1].text, "AEC-Gain:1.500000, AEC-Expos:0.250000");
  EXPECT_EQ(a.values[2].text, "514");
  EXPECT_EQ(a.values[3].text, "1.500000");

  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    size_t answered;
  } cases[] = {
      {"index equal to the count", GetParmsPayload({{1, 0}, {1, 4}, {1, 1}}), 1},
      {"summary item has one element", GetParmsPayload({{0, 1}}), 0},
      {"unknown Id", GetParmsPayload({{1, 0}, {9, 0}}), 1},
      {"value without text", GetParmsPayload({{8, 0}, {1, 0}}), 0},
      {"more entries announced than sent", GetParmsPayload({{1, 0}, {1, 1}}, 40), 2},
      {"count only", U16(3), 0},
  };
  // Answering stops at the first bad entry and skips the good ones after it. In {1,0},{1,4},{1,1}
  // only the first is answered. Announcing 40 entries but sending 2 answers just the 2 present.
  for (const Case& k : cases) {
    a = Get(c, k.payload);
    EXPECT_EQ(a.values.size(), k.answered) << k.what;
  }

  // With the registry's failInfo set to 0, the test expects even a valid reference into
  // "TuningData" to go unanswered.
  t.tuning.failInfo = 0;
  EXPECT_EQ(Get(c, GetParmsPayload({{1, 0}})).values.size(), 0u);
}

TEST(TunvexCatalog, GetParmsStopsWhenTheResponseIsFull) {
  Tables t;
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&t.tuning, "TuningData"), 0);
  // 3 + (4 + 2) + (4 + 2) fits into 15 bytes; the third answer does not.
  ParmsAnswer a = Get(c, GetParmsPayload({{1, 0}, {1, 1}, {1, 2}}), 15);
  EXPECT_EQ(a.values.size(), 2u);
  // Two bytes cannot hold the 3-byte header of pending flag and count, so the request fails
  // outright instead of answering nothing.
  Reply r = Call(c, kCodeGetParms, GetParmsPayload({{1, 0}}), 2);
  EXPECT_EQ(r.result, PVL_E_BUFFERTOOSMALL);
  // A one-byte payload is too short for the 16-bit count.
  r = Call(c, kCodeGetParms, {1});
  EXPECT_EQ(r.result, PVL_E_BUFFERTOOSMALL);
}

TEST(TunvexCatalog, SetParmsWritesAndReportsChangesPending) {
  Tables t;
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&t.tuning, "TuningData"), 0);
  ASSERT_EQ(c.Register(&t.aec, "AEC"), 0);

  // A failed write (64-bit item) does not stop the rest, and the answer says
  // that not everything was written.
  Reply r = Call(c, kCodeSetParms, SetParmsPayload({{1, 2, "-30"}, {8, 0, "3"}, {5, 0, "0.75"}}));
  EXPECT_EQ(r.result, TUNING_RESULT_NO_TEXT);
  EXPECT_EQ(r.bytes[0], 1);
  EXPECT_EQ(t.gains[2], -30);
  EXPECT_EQ(t.q10, 768);
  EXPECT_TRUE(c.ChangesPending());
  EXPECT_TRUE(Get(c, GetParmsPayload({{1, 0}})).changesPending);

  // Processing stops at the summary item, an unknown Id, an index past the count.
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
  } stops[] = {
      {"summary item", SetParmsPayload({{0, 0, "1"}, {1, 0, "11"}})},
      {"unknown Id", SetParmsPayload({{77, 0, "1"}, {1, 0, "11"}})},
      {"index past the count", SetParmsPayload({{1, 4, "1"}, {1, 0, "11"}})},
  };
  // The first entry of each payload is bad, so the following write of 11 to gains[0] never
  // happens. The status is still 0, and pending stays set from the earlier write.
  for (const Case& k : stops) {
    r = Call(c, kCodeSetParms, k.payload);
    EXPECT_EQ(r.result, 0) << k.what;
    EXPECT_EQ(r.bytes[0], 1) << k.what;
    EXPECT_EQ(t.gains[0], 1) << k.what;
  }

  // A text that does not end inside the request is not written.
  std::vector<uint8_t> p = SetParmsPayload({{1, 0, "11"}});
  // Dropping the last byte removes the text's NUL, so "11" runs to the very end of the request.
  p.pop_back();
  r = Call(c, kCodeSetParms, p);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(t.gains[0], 1);
  EXPECT_EQ(Call(c, kCodeSetParms, {1}).result, PVL_E_BUFFERTOOSMALL);
}

namespace {
// Stands in for the apply engine. SetApply hands the probe back as ctx, and Run counts each call
// and returns the scripted answer.
struct ApplyProbe {
  PvlResult answer = 0;
  int calls = 0;
  static PvlResult Run(void* ctx) {
    auto* p = static_cast<ApplyProbe*>(ctx);
    ++p->calls;
    return p->answer;
  }
};
}  // namespace

TEST(TunvexCatalog, MiscCommandVersionAndApply) {
  Tables t;
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&t.tuning, "TuningData"), 0);

  // Misc code 0 asks for the version; the six bytes compared include the NUL after "2.1.0".
  Reply r = Call(c, kCodeMiscCommand, {0}, kMiscResponseSize);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(std::memcmp(r.bytes.data(), "2.1.0", 6), 0);
  // 2 is no known misc code, so it is a bad argument.
  EXPECT_EQ(Call(c, kCodeMiscCommand, {2}, kMiscResponseSize).result, PVL_E_BADARG);
  uint8_t none[1] = {0};
  // A zero-length request has no code byte, and a null request is a bad argument even with a
  // length of 1.
  EXPECT_EQ(c.MiscCommand(none, 0, r.bytes.data(), kMiscResponseSize), PVL_E_BUFFERTOOSMALL);
  EXPECT_EQ(c.MiscCommand(nullptr, 1, r.bytes.data(), kMiscResponseSize), PVL_E_BADARG);
  // Five bytes cannot hold "2.1.0" and its NUL.
  EXPECT_EQ(Call(c, kCodeMiscCommand, {0}, 5).result, PVL_E_BUFFERTOOSMALL);

  ASSERT_EQ(Call(c, kCodeSetParms, SetParmsPayload({{1, 0, "5"}})).bytes[0], 1);
  // Without an engine the changes stay pending; the answer is still a success.
  r = Call(c, kCodeMiscCommand, {1}, kMiscResponseSize);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.bytes[0], 1);

  ApplyProbe probe;
  c.SetApply(&ApplyProbe::Run, &probe);
  // A nonzero engine answer that is not a refusal still reports success and keeps the changes
  // pending.
  probe.answer = 1;
  r = Call(c, kCodeMiscCommand, {1}, kMiscResponseSize);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.bytes[0], 1);
  // Only an engine answer of 0 clears the flag. Two calls are counted because the apply made
  // before SetApply reached no engine.
  probe.answer = 0;
  r = Call(c, kCodeMiscCommand, {1}, kMiscResponseSize);
  EXPECT_EQ(r.bytes[0], 0);
  EXPECT_EQ(probe.calls, 2);
  EXPECT_FALSE(Get(c, GetParmsPayload({{1, 0}})).changesPending);

  // Code 1020 passes CheckControlCode in the protocol tests, yet Dispatch answers it with
  // PVL_E_NOTREPRESENTABLE.
  EXPECT_EQ(Call(c, 1020, GetParmsPayload({{1, 0}})).result, PVL_E_NOTREPRESENTABLE);
}

// The camera refused the values and put them back: the tool hears a failed
// request with nothing pending. Any other failure leaves them pending, as an
// engine that cannot be reached always did.
TEST(TunvexCatalog, ApplyAnswersARefusalAsAFailedRequest) {
  Tables t;
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&t.tuning, "TuningData"), 0);
  ApplyProbe probe;
  c.SetApply(&ApplyProbe::Run, &probe);
  // The cases run in order on one catalog, and each starts with a write, so changes are pending
  // before every apply.
  const struct {
    const char* what;
    PvlResult engine;
    bool restores;
    PvlResult result;
    uint8_t pending;
  } kCases[] = {
      {"taken", PVL_OK, false, PVL_OK, 0},
      {"refused and put back", PVL_E_TUNING_REFUSED, true, PVL_E_TUNING_REFUSED, 0},
      {"no camera to apply to", PVL_E_NOTREADY, false, PVL_OK, 1},
  };
  for (const auto& k : kCases) {
    ASSERT_EQ(Call(c, kCodeSetParms, SetParmsPayload({{1, 0, "5"}})).bytes[0], 1) << k.what;
    probe.answer = k.engine;
    // The engine puts refused values back through the server before it answers.
    if (k.restores) {
      ASSERT_EQ(c.RestoreValues(nullptr), PVL_OK);
    }
    Reply r = Call(c, kCodeMiscCommand, {1}, kMiscResponseSize);
    EXPECT_EQ(r.result, k.result) << k.what;
    EXPECT_EQ(r.bytes[0], k.pending) << k.what;
    EXPECT_EQ(Get(c, GetParmsPayload({{1, 0}})).changesPending, k.pending != 0) << k.what;
  }
}

// A null buffer of size 0 only measures: needed is set, and written drops from 77 to 0. The text
// has the summary line first, then one line per item with elements joined by commas. Luma-Target
// and the AEC items flagged 0x80 or 0x20 are left out, while AEC-Hidden with 0x08 stays in.
TEST(TunvexCatalog, JpegTextListsEveryValueOnce) {
  Tables t;
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&t.tuning, "TuningData"), 0);
  ASSERT_EQ(c.Register(&t.aec, "AEC"), 0);
  uint32_t needed = 0, written = 77;
  ASSERT_EQ(c.SendDataToJPEG(nullptr, 0, &needed, &written), 0);
  EXPECT_EQ(written, 0u);
  std::vector<char> buf(needed, '#');
  ASSERT_EQ(c.SendDataToJPEG(buf.data(), needed, nullptr, &written), 0);
  const std::string want =
      "3A=AEC-Gain:1.500000, AEC-Expos:0.250000\n"
      "ColorCorr-Gains=1,2,3,4\n"
      "Misc-VarnixVersion=514\n"
      "AEC-Hidden=7\n"
      "AEC-Wide=<err>\n";
  EXPECT_EQ(std::string(buf.data()), want);
  EXPECT_EQ(written, want.size());
  // needed also leaves room for the closing NUL.
  EXPECT_GE(needed, want.size() + 1);
}

// The size asked for holds the whole text also when later elements have
// longer texts than the first, or cannot be read at all.
namespace {
// A text converter that answers only element 0, so every later element of an item fails.
int32_t FirstElementOnly(const RuntimeTuningItem* item, uint16_t element, char* text, uint32_t size, uint32_t* length) {
  if (element > 0) return TUNING_RESULT_NO_TEXT;
  return DefaultValueToText(item, element, text, size, length);
}
}  // namespace

TEST(TunvexCatalog, JpegTextFitsTheSizeItAskedFor) {
  // Element 0 prints as "0" but each later one as 11 characters, so a size worked out from the
  // first element times the count would fall short. E has count 0 and yields an empty value.
  int32_t lines[6] = {0, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  uint16_t none = 0;
  FakeRegistry r;
  r.Add("L", lines, TUNING_TYPE_S32, 6);
  r.Add("E", &none, TUNING_TYPE_U16, 0);
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&r, "TuningData"), 0);
  uint32_t needed = 0;
  ASSERT_EQ(c.SendDataToJPEG(nullptr, 0, &needed, nullptr), 0);
  std::vector<char> buf(needed, '#');
  uint32_t written = 0;
  ASSERT_EQ(c.SendDataToJPEG(buf.data(), needed, nullptr, &written), 0);
  const std::string want = "3A=\nL=0,-2147483648,-2147483648,-2147483648,-2147483648,-2147483648\nE=\n";
  EXPECT_EQ(std::string(buf.data()), want);
  EXPECT_EQ(written, want.size());

  // Elements past the first that cannot be read are written as <err>.
  FakeRegistry odd;
  // 20 items of 40 elements each, of which elements 1 to 39 give no text.
  for (int i = 0; i < 20; ++i) {
    odd.Add(("W" + std::to_string(i)).c_str(), lines, TUNING_TYPE_S32, 40);
    odd.items.back().toText = FirstElementOnly;
  }
  CTunvexCatalog c2;
  ASSERT_EQ(c2.Register(&odd, "TuningData"), 0);
  ASSERT_EQ(c2.SendDataToJPEG(nullptr, 0, &needed, nullptr), 0);
  buf.assign(needed, '#');
  ASSERT_EQ(c2.SendDataToJPEG(buf.data(), needed, nullptr, &written), 0);
  std::string line = "=0";
  for (int e = 1; e < 40; ++e) line += ",<err>";
  // Each line is "=0" plus 39 times ",<err>", 2 + 234 = 236 characters, and a newline. Names
  // W0..W9 add 2 characters and W10..W19 add 3, so the total is 4 + 20 * 237 + 20 + 30 = 4794.
  EXPECT_EQ(written, 4 + 20 * (line.size() + 1) + 10 * 2 + 10 * 3);  // "3A=\n", names W0..W19
  EXPECT_EQ(std::string(buf.data()).substr(std::string(buf.data()).size() - line.size() - 4), "W19" + line + "\n");
}

TEST(TunvexCatalog, JpegTextStopsAtTheEndOfTheBuffer) {
  Tables t;
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&t.tuning, "TuningData"), 0);
  for (uint32_t size : {1u, 2u, 10u, 30u, 45u}) {
    std::vector<char> buf(size + 32, '#');
    uint32_t written = 99;
    ASSERT_EQ(c.SendDataToJPEG(buf.data(), size, nullptr, &written), 0);
    EXPECT_EQ(written, size - 1) << size;
    EXPECT_EQ(std::strlen(buf.data()), written) << size;
    for (size_t i = size; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << size;
  }
}

// 10 = summary 1 + TuningData 3 + AEC 5 + VFE 1. Withdrawing AEC leaves 5 and empties the summary
// text.
TEST(TunvexCatalog, UnregisterWithdrawsAGroupAndItsSummaryItems) {
  Tables t;
  CTunvexCatalog c;
  FakeRegistry vfe;
  uint8_t v = 3;
  vfe.Add("VFE-One", &v, TUNING_TYPE_U8, 1);
  ASSERT_EQ(c.Register(&t.tuning, "TuningData"), 0);
  ASSERT_EQ(c.Register(&t.aec, "AEC"), 0);
  ASSERT_EQ(c.Register(&vfe, "VFE"), 0);
  EXPECT_EQ(c.TotalItems(), 10);

  EXPECT_EQ(c.Unregister(&t.aec), 0);
  EXPECT_EQ(c.TotalItems(), 5);
  char text[80];
  c.Format3A(text, sizeof text);
  EXPECT_STREQ(text, "");
  uint16_t g = 0, i = 0;
  // VFE-One had Id 9 and now has Id 4, and its group index drops from 3 to 2.
  ASSERT_EQ(c.FindItem(4, &g, &i), 0);  // the later group moves up
  EXPECT_EQ(g, 2);
  // A registry that is no longer registered is refused, and so is null.
  EXPECT_EQ(c.Unregister(&t.aec), PVL_E_BADARG);
  EXPECT_EQ(c.Unregister(nullptr), PVL_E_BADARG);

  // A registrant that registers again after re-initialising gets one group.
  ASSERT_EQ(c.Unregister(&vfe), 0);
  ASSERT_EQ(c.Register(&vfe, "VFE"), 0);
  EXPECT_EQ(c.GroupCount(), 3);
}

// Registrants come and go while the protocol thread and the capture thread
// read: once Unregister returns, the registry is never called again.
TEST(TunvexCatalog, UnregisterIsSafeAgainstConcurrentReaders) {
  // Ids 4 and 5 point into AEC only while a round has it registered, so the reader's requests
  // alternate between hitting and missing that group. Each round destroys the Tables right after
  // Unregister, so any later call into that registry would touch freed memory.
  Tables t;
  CTunvexCatalog c;
  ASSERT_EQ(c.Register(&t.tuning, "TuningData"), 0);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<uint8_t> resp(kResponseSize);
    std::vector<char> text(4096);
    while (!stop.load()) {
      uint8_t req[2] = {0, 0};
      c.GetList(req, 2, resp.data(), uint32_t(resp.size()));
      std::vector<uint8_t> p = GetParmsPayload({{0, 0}, {4, 0}, {5, 0}});
      c.GetParms(p.data(), uint32_t(p.size()), resp.data(), uint32_t(resp.size()));
      c.SendDataToJPEG(text.data(), uint32_t(text.size()), nullptr, nullptr);
    }
  });
  for (int round = 0; round < 300; ++round) {
    auto owner = std::make_unique<Tables>();
    ASSERT_EQ(c.Register(&owner->aec, "AEC"), 0);
    std::this_thread::yield();
    ASSERT_EQ(c.Unregister(&owner->aec), 0);
    owner.reset();  // the registry dies right after it was withdrawn
  }
  // stop is set only after all rounds, and the reader is joined before the catalog and its tables
  // go out of scope.
  stop = true;
  reader.join();
}
