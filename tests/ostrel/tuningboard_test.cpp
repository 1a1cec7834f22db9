// Tuning values the camera refuses, written by the PC tuning tool through the
// tuning server while a capture client streams through the driver on the
// board: the stream goes on with the last values the camera took, the tool is
// told the values were refused and reads the good ones back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ostrelboardfixture.h"
#include "tuningtoolsession.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;
using ostrel_board::kWait;
using ostrel_board::OstrelBoardTest;

constexpr uint32_t kW = 320, kH = 240;
constexpr uint32_t kFourccYV12 = CAMERA_FOURCC('Y', 'V', '1', '2');

struct Write {
  const char* name;
  uint16_t index;
  const char* text;
};

// Sets of values that some block or 3A plug-in cannot work with.
struct RefusedCase {
  const char* what;
  std::vector<Write> writes;
};

// Sets of values that a block cannot work with (its channel gains would all be
// 0); the good value written beside them goes back with them.
const std::vector<RefusedCase>& RefusedCases() {
  static const std::vector<RefusedCase> cases = {
      {"all four channel gains 0",
       {{"AWB-ChannelGain-GreenEvenRow", 0, "0"},
        {"AWB-ChannelGain-GreenOddRow", 0, "0"},
        {"AWB-ChannelGain-Red", 0, "0"},
        {"AWB-ChannelGain-Blue", 0, "0"}}},
      {"the global gain 0", {{"AWBExt-CCGlobalGain", 0, "0"}}},
      {"the global gain 0 beside a good daylight gain",
       {{"MWB-Sunny-RGain", 0, "1.5"}, {"AWBExt-CCGlobalGain", 0, "0"}}},
      {"the global gain 0 written twice", {{"AWBExt-CCGlobalGain", 0, "0.5"}, {"AWBExt-CCGlobalGain", 0, "0"}}},
  };
  return cases;
}

class TuningBoardTest : public OstrelBoardTest {
 protected:
  // The next preview frame, its buffer given back; false when none came.
  bool NextFrame(Pin& pin) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    if (pin.NextBuffer(&d, kWait) != ERROR_SUCCESS || !d) return false;
    EXPECT_EQ(pin.Enqueue(d), ERROR_SUCCESS);
    return true;
  }
  uint16_t IdOf(TunvexClient& client, const char* name) {
    std::optional<tunvex::ListEntry> item;
    EXPECT_TRUE(client.FindByName(name, &item)) << client.Error();
    EXPECT_TRUE(item.has_value()) << name;
    return item ? item->id : 0;
  }
  // The case's writes by Id, and the texts the elements held before.
  std::vector<tunvex::ParmWrite> Writes(TunvexClient& client, const RefusedCase& c, std::vector<std::string>* before) {
    std::vector<tunvex::ParmWrite> writes;
    for (const Write& w : c.writes) {
      const uint16_t id = IdOf(client, w.name);
      before->push_back(Read(client, id, w.index));
      writes.push_back({id, w.index, w.text});
    }
    return writes;
  }
  // Every element written reads back as it was before the first write.
  void ExpectGoodValuesBack(TunvexClient& client, const RefusedCase& c, const std::vector<tunvex::ParmWrite>& writes,
                            const std::vector<std::string>& before) {
    for (size_t i = 0; i < writes.size(); ++i)
      EXPECT_EQ(Read(client, writes[i].id, writes[i].index), before[i]) << c.writes[i].name << " back to its good value";
  }
  std::string Read(TunvexClient& client, uint16_t id, uint16_t index) {
    std::vector<std::optional<std::string>> texts;
    bool pending = false;
    EXPECT_TRUE(client.Get({{id, index}}, &texts, &pending)) << client.Error();
    return texts.size() == 1 && texts[0] ? *texts[0] : std::string("<none>");
  }
};

// Each case on a freshly opened camera: the tool connects once the driver has
// brought the engine (and its tuning server) up.
TEST_F(TuningBoardTest, RefusedValuesAppliedMidStreamLeaveTheStreamOnItsLastGoodValues) {
  for (const RefusedCase& c : RefusedCases()) {
    SCOPED_TRACE(c.what);
    TuningToolSession tool;
    ASSERT_NE(0, tool.port);
    camclient::Camera camera;
    ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
    Pin preview;
    Start(camera, preview, CS_PIN_PREVIEW, kW, kH, kFourccYV12, BufferMemory::Contiguous);
    TunvexClient& client = tool.client;
    ASSERT_TRUE(tool.Connect()) << client.Error();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(NextFrame(preview));

    std::vector<std::string> before;
    const std::vector<tunvex::ParmWrite> writes = Writes(client, c, &before);
    bool pending = false;
    ASSERT_TRUE(client.Set(writes, &pending)) << client.Error();
    EXPECT_TRUE(pending);
    // Written but not applied yet: the stream goes on.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(NextFrame(preview)) << "frame " << i << " after the write";
    pending = true;
    EXPECT_FALSE(client.Apply(&pending)) << "the tool is told the camera refused the values";
    EXPECT_NE(client.Error().find("refused"), std::string::npos) << client.Error();
    ASSERT_TRUE(client.Connected()) << "a refusal is an answer, not a broken connection";
    EXPECT_FALSE(pending) << "nothing is left pending: the values went back";
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(NextFrame(preview)) << "frame " << i << " after the refused apply";
    ExpectGoodValuesBack(client, c, writes, before);
    // The good values apply as before.
    ASSERT_TRUE(client.Apply(&pending)) << client.Error();
    EXPECT_FALSE(pending);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(NextFrame(preview)) << "frame " << i << " after a good apply";

    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
  }
}

// Written (and applied, which the camera takes over at its next stream) before
// the client starts: the stream starts on the last good values.
TEST_F(TuningBoardTest, RefusedValuesWrittenBeforeTheStreamLetItStartOnTheLastGoodValues) {
  for (const bool apply : {false, true}) {
    for (const RefusedCase& c : RefusedCases()) {
      SCOPED_TRACE(std::string(c.what) + (apply ? ", applied" : ", not applied"));
      TuningToolSession tool;
      ASSERT_NE(0, tool.port);
      camclient::Camera camera;
      ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
      TunvexClient& client = tool.client;
      ASSERT_TRUE(tool.Connect()) << client.Error();
      std::vector<std::string> before;
      const std::vector<tunvex::ParmWrite> writes = Writes(client, c, &before);
      bool pending = false;
      ASSERT_TRUE(client.Set(writes, &pending)) << client.Error();
      if (apply) ASSERT_TRUE(client.Apply(&pending)) << client.Error();

      Pin preview;
      Start(camera, preview, CS_PIN_PREVIEW, kW, kH, kFourccYV12, BufferMemory::Contiguous);
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(NextFrame(preview)) << "frame " << i;
      ExpectGoodValuesBack(client, c, writes, before);
      std::vector<std::optional<std::string>> texts;
      ASSERT_TRUE(client.Get({{writes[0].id, writes[0].index}}, &texts, &pending)) << client.Error();
      EXPECT_FALSE(pending);

      ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
      EXPECT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
    }
  }
}

}  // namespace
