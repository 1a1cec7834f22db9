// Tuning values written by the PC tuning tool through the tuning server while
// a capture client uses the driver on the board. Values the camera refuses:
// the stream goes on with the last values the camera took, the tool is told
// the values were refused and reads the good ones back. Light-range triggers
// at the ends of their types: preview and stills come out whole.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "jpegcheck.h"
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

// Sets of values that a block cannot work with (channel gains that would all
// be 0, below 0 or no number, a black-level light range whose start is no
// number); the good value written beside them goes back with them.
const std::vector<RefusedCase>& RefusedCases() {
  static const std::vector<RefusedCase> cases = {
      {"all four channel gains 0",
       {{"AWB-ChannelGain-GreenEvenRow", 0, "0"},
        {"AWB-ChannelGain-GreenOddRow", 0, "0"},
        {"AWB-ChannelGain-Red", 0, "0"},
        {"AWB-ChannelGain-Blue", 0, "0"}}},
      {"the global gain 0", {{"AWBExt-CCGlobalGain", 0, "0"}}},
      {"a negative global gain", {{"AWBExt-CCGlobalGain", 0, "-1"}}},
      {"a red channel gain that is no number", {{"AWB-ChannelGain-Red", 0, "nan"}}},
      {"the global gain 0 beside a good daylight gain",
       {{"MWB-Sunny-RGain", 0, "1.5"}, {"AWBExt-CCGlobalGain", 0, "0"}}},
      {"the global gain 0 written twice", {{"AWBExt-CCGlobalGain", 0, "0.5"}, {"AWBExt-CCGlobalGain", 0, "0"}}},
      {"a black-level gain range from no number",
       {{"BlackLevel-Control", 0, "1"},
        {"BlackLevel-Preview-LowLightTrigger-GainStart", 0, "nan"},
        {"BlackLevel-Preview-LowLightTrigger-GainEnd", 0, "1e30"},
        {"BlackLevel-Snapshot-LowLightTrigger-GainStart", 0, "nan"},
        {"BlackLevel-Snapshot-LowLightTrigger-GainEnd", 0, "1e30"}}},
  };
  return cases;
}

class TuningBoardTest : public OstrelBoardTest {
 protected:
  // The camera opened, then the tool connected (the driver has brought the engine
  // and its tuning server up).
  static void OpenWithTool(TuningToolSession& tool, camclient::Camera& camera) {
    ASSERT_NE(0, tool.port);
    ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
    ASSERT_TRUE(tool.Connect()) << tool.client.Error();
  }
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
      EXPECT_EQ(Read(client, writes[i].id, writes[i].index), before[i])
          << c.writes[i].name << " back to its good value";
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
      camclient::Camera camera;
      ASSERT_NO_FATAL_FAILURE(OpenWithTool(tool, camera));
      TunvexClient& client = tool.client;
      std::vector<std::string> before;
      const std::vector<tunvex::ParmWrite> writes = Writes(client, c, &before);
      bool pending = false;
      ASSERT_TRUE(client.Set(writes, &pending)) << client.Error();
      if (apply) {
        ASSERT_TRUE(client.Apply(&pending)) << client.Error();
      }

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

// Written while the client streams, not applied, then a still: it comes on the
// last good values, and the next stream too.
TEST_F(TuningBoardTest, RefusedValuesWrittenBeforeAStillLetItComeOnTheLastGoodValues) {
  for (const RefusedCase& c : RefusedCases()) {
    SCOPED_TRACE(c.what);
    TuningToolSession tool;
    camclient::Camera camera;
    ASSERT_NO_FATAL_FAILURE(OpenWithTool(tool, camera));
    TunvexClient& client = tool.client;
    std::vector<std::string> before;
    std::vector<tunvex::ParmWrite> writes;
    {
      Pin preview;
      Start(camera, preview, CS_PIN_PREVIEW, kW, kH, kFourccYV12, BufferMemory::Contiguous);
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(NextFrame(preview)) << "frame " << i;
      writes = Writes(client, c, &before);
      bool pending = false;
      ASSERT_TRUE(client.Set(writes, &pending)) << client.Error();
      ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
      EXPECT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
    }

    TakeJpegStill(camera, "Refused tuning");
    ExpectGoodValuesBack(client, c, writes, before);
    Pin again;
    Start(camera, again, CS_PIN_PREVIEW, kW, kH, kFourccYV12, BufferMemory::Contiguous);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(NextFrame(again)) << "frame " << i << " after the still";
    ASSERT_EQ(again.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(again.DeallocateBuffers(), ERROR_SUCCESS);
  }
}

// The exposure's luma target and longest exposure both at the end of their type
// (the server refuses a number past it, such as one of 400 digits), applied before
// the stream: the stream starts on these values (taken at the end of the range
// the camera can use) every time, and a still taken on them comes.
TEST_F(TuningBoardTest, TheExposuresExtremesAppliedBeforeTheStreamLetItStart) {
  const std::string huge = "4294967295";
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TuningToolSession tool;
    camclient::Camera camera;
    ASSERT_NO_FATAL_FAILURE(OpenWithTool(tool, camera));
    TunvexClient& client = tool.client;
    bool pending = false;
    ASSERT_TRUE(client.Set({{IdOf(client, "LumaTarget"), 0, huge}, {IdOf(client, "MaxLineCount"), 0, huge}}, &pending))
        << client.Error();
    ASSERT_TRUE(client.Apply(&pending)) << client.Error();
    Pin preview;
    ASSERT_NO_FATAL_FAILURE(Start(camera, preview, CS_PIN_PREVIEW, kW, kH, kFourccYV12, BufferMemory::Contiguous));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(NextFrame(preview)) << "frame " << i;
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
    if (run % 2) {
      ASSERT_TRUE(
          client.Set({{IdOf(client, "LumaTarget"), 0, huge}, {IdOf(client, "MaxLineCount"), 0, huge}}, &pending))
          << client.Error();
      ASSERT_TRUE(client.Apply(&pending)) << client.Error();
      ASSERT_NO_FATAL_FAILURE(TakeJpegStill(camera, "Extreme exposure"));
    }
  }
}

// The mean luma of a YV12 or NV21 frame (the luma plane comes first).
double MeanLuma(const uint8_t* p) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < kW * kH; ++i) sum += p[i];
  return double(sum) / (kW * kH);
}

// Channel gains at the ends of the float type. What the channel gains cannot carry
// (they stop at 7.99) goes to the colour correction as a leftover gain: a picture
// far over-exposed comes out bright, never black, and no still fails on it. A gain
// too small to give any signal gives a dark picture, but it comes.
TEST_F(TuningBoardTest, ChannelGainsAtTheEndsOfTheirTypeGivePreviewAndStills) {
  struct Case {
    const char* gain;
    bool allFour;  // else the red gain alone
    bool bright;   // else only: frames and a still come
  } kCases[] = {
      {"1e-30", true, false},         {"1000", true, true},         {"1e30", true, true},
      {"3e38", true, true},           {"3.4028235e38", true, true},  // the largest float, as it prints
      {"3e38", false, false},  // times the white balance's red gain: past the float's end
      {"3.4028235e38", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.allFour ? "channel gains " : "red channel gain ") + c.gain);
    TuningToolSession tool;
    camclient::Camera camera;
    ASSERT_NO_FATAL_FAILURE(OpenWithTool(tool, camera));
    TunvexClient& client = tool.client;
    std::vector<tunvex::ParmWrite> writes;
    for (const char* name :
         {"AWB-ChannelGain-Red", "AWB-ChannelGain-GreenEvenRow", "AWB-ChannelGain-GreenOddRow", "AWB-ChannelGain-Blue"})
      if (c.allFour || writes.empty()) writes.push_back({IdOf(client, name), 0, c.gain});
    bool pending = false;
    ASSERT_TRUE(client.Set(writes, &pending)) << client.Error();
    {
      Pin preview;
      ASSERT_NO_FATAL_FAILURE(Start(camera, preview, CS_PIN_PREVIEW, kW, kH, kFourccYV12, BufferMemory::Contiguous));
      ASSERT_TRUE(client.Apply(&pending)) << client.Error();
      double luma = 0;
      for (int i = 0; i < 15; ++i) {
        CS_STREAM_DESCRIPTOR* d = nullptr;
        ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS) << "frame " << i;
        luma = MeanLuma(Pin::Data(*d));
        ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
      }
      if (c.bright) {
        EXPECT_GT(luma, 128) << "the preview follows the gain";
      }
      ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
      EXPECT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
    }
    Pin still;
    ASSERT_NO_FATAL_FAILURE(Start(camera, still, CS_PIN_STILL, kW, kH, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous));
    ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS) << "no still";
    ASSERT_GT(d->CsStreamHeader.DataUsed, 1000u) << "the still was not made";
    const uint8_t* jpeg = Pin::Data(*d);
    const hostsvc::test::Decoded picture =
        hostsvc::test::DecodeWithDjpeg(std::vector<uint8_t>(jpeg, jpeg + d->CsStreamHeader.DataUsed), true);
    ASSERT_TRUE(picture.ok) << picture.error;
    uint64_t sum = 0;
    for (uint8_t v : picture.pixels) sum += v;
    const double luma = double(sum) / double(picture.pixels.size());
    if (c.bright) {
      EXPECT_GT(luma, 128) << "the still follows the gain";
    }
    ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(still.DeallocateBuffers(), ERROR_SUCCESS);
  }
}

// Every light-range trigger of the VFE blocks, with the selector (the
// module's "-Control" byte: 0 the lux index, else the gain) that reads it.
const char* const kTriggers[] = {
    // clang-format off
    "ColorCorr-Snapshot-Trigger", "ColorCorr-Preview-Trigger", "ColorConv-Trigger",
    "Gamma-Snapshot-LowLightTrigger", "Gamma-Snapshot-OutdoorTrigger", "Gamma-Preview-LowLightTrigger",
    "Gamma-Preview-OutdoorTrigger", "BlackLevel-Preview-LowLightTrigger", "BlackLevel-Snapshot-LowLightTrigger",
    "3X3ASF-LowLightTrigger", "3X3ASF-OutdoorTrigger", "5X5ASF-LowLightTrigger", "5X5ASF-OutdoorTrigger",
    "ChromaSupp-Snapshot-LowLightTrigger", "ChromaSupp-Preview-LowLightTrigger", "ABF-Preview-Index",
    "ABF-Snapshot-Index", "BPC-Preview-LowLightTrigger", "BPC-Snapshot-LowLightTrigger"};
const char* const kSelectors[] = {"ColorCorr-Control", "ColorConv-Control", "Gamma-Control", "BlackLevel-Control",
                                  "3X3ASF-Control", "5X5ASF-Control", "ChromaSupp-Control", "ABF-Control",
                                  "BPC-Control"};

struct BoundsCase {
  const char* what;
  const char* selector;  // every module's
  const char* start;     // every trigger's lux-index or gain start
  const char* end;
  // clang-format on
};

// The light now stands strictly between the bounds (or on their wrong side), so
// that every block blends or picks over the whole range of its type.
TEST_F(TuningBoardTest, TriggersAtTheEndsOfTheirTypesLeavePreviewAndStillsWhole) {
  const BoundsCase kCases[] = {
      {"lux index from INT_MIN to INT_MAX", "0", "-2147483648", "2147483647"},
      {"lux index from INT_MIN to 0", "0", "-2147483648", "0"},
      {"lux index from 0 to INT_MAX", "0", "0", "2147483647"},
      {"lux index reversed, INT_MAX to INT_MIN", "0", "2147483647", "-2147483648"},
      {"lux index bounds equal at INT_MIN", "0", "-2147483648", "-2147483648"},
      {"gain between the largest floats", "1", "-3.4028235e38", "3.4028235e38"},
      {"gain between infinities", "1", "-inf", "inf"},
  };
  for (const BoundsCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TuningToolSession tool;
    camclient::Camera camera;
    ASSERT_NO_FATAL_FAILURE(OpenWithTool(tool, camera));
    TunvexClient& client = tool.client;
    std::vector<tunvex::ListEntry> items;
    ASSERT_TRUE(client.ListAll(&items)) << client.Error();
    std::map<std::string, uint16_t> ids;
    for (const tunvex::ListEntry& e : items) ids.emplace(e.name, e.id);
    const bool lux = std::string(c.selector) == "0";
    std::vector<tunvex::ParmWrite> writes;
    for (const char* s : kSelectors) {
      ASSERT_TRUE(ids.count(s)) << s;
      writes.push_back({ids[s], 0, c.selector});
    }
    for (const char* t : kTriggers) {
      const std::string start = std::string(t) + (lux ? "-LuxIndexStart" : "-GainStart");
      const std::string end = std::string(t) + (lux ? "-LuxIndexEnd" : "-GainEnd");
      ASSERT_TRUE(ids.count(start) && ids.count(end)) << t;
      writes.push_back({ids[start], 0, c.start});
      writes.push_back({ids[end], 0, c.end});
    }
    bool pending = false;
    ASSERT_TRUE(client.Set(writes, &pending)) << client.Error();

    Pin preview;
    Start(camera, preview, CS_PIN_PREVIEW, kW, kH, kFourccYV12, BufferMemory::Contiguous);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(NextFrame(preview)) << "frame " << i;
    // Applied while video runs: taken, or refused with the stream going on.
    client.Apply(&pending);
    ASSERT_TRUE(client.Connected()) << client.Error();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(NextFrame(preview)) << "frame " << i << " after the apply";
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
    TakeJpegStill(camera, "Extreme triggers");
  }
}

// Where the tool's writes land against the camera's starts.
enum class WriteLands { kBeforeThePreview, kWhileThePreviewStreams, kBeforeAStillWithoutPreview };

// Exposure tunables at the ends of their types: the camera takes each at the end
// of the range it can use, the same at a start, in the preview's loop and in the
// still's metering. So the still comes out the same wherever the write landed
// (a user's tool races the capture application's start), and nothing is refused.
TEST_F(TuningBoardTest, ExposureExtremesGiveOneStillWhereverTheWriteLands) {
  struct Case {
    const char* what;
    std::vector<Write> writes;
    bool bright;  // else a still like one on the shipped values
  };
  const Case kCases[] = {
      {"luma target and longest exposure at the end of their type",
       {{"LumaTarget", 0, "4294967295"}, {"MaxLineCount", 0, "4294967295"}},
       true},
      {"the longest exposure at the end of its type", {{"MaxLineCount", 0, "4294967295"}}, false},
      {"the highest gain at the float's end under the highest luma target",
       {{"MaxGain", 0, "3.4028235e38"}, {"LumaTarget", 0, "4294967295"}},
       true},
      {"the first exposure at the ends of its types",
       {{"InitialLines", 0, "4294967295"}, {"InitialGain", 0, "3.4028235e38"}},
       false},
  };
  const WriteLands kWhen[] = {WriteLands::kBeforeThePreview, WriteLands::kWhileThePreviewStreams,
                              WriteLands::kBeforeAStillWithoutPreview};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    double lowest = 256, highest = -1;
    for (const WriteLands when : kWhen) {
      SCOPED_TRACE("written " + std::string(when == WriteLands::kBeforeThePreview         ? "before the preview"
                                            : when == WriteLands::kWhileThePreviewStreams ? "while the preview streams"
                                                                                          : "before a still alone"));
      TuningToolSession tool;
      camclient::Camera camera;
      ASSERT_NO_FATAL_FAILURE(OpenWithTool(tool, camera));
      TunvexClient& client = tool.client;
      std::vector<tunvex::ParmWrite> writes;
      for (const Write& w : c.writes) writes.push_back({IdOf(client, w.name), w.index, w.text});
      auto write = [&] {
        bool pending = false;
        ASSERT_TRUE(client.Set(writes, &pending)) << client.Error();
        ASSERT_TRUE(client.Apply(&pending)) << client.Error();
      };
      if (when == WriteLands::kBeforeThePreview) {
        ASSERT_NO_FATAL_FAILURE(write());
      }
      if (when != WriteLands::kBeforeAStillWithoutPreview) {
        Pin preview;
        ASSERT_NO_FATAL_FAILURE(Start(camera, preview, CS_PIN_PREVIEW, kW, kH, kFourccYV12, BufferMemory::Contiguous));
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(NextFrame(preview)) << "frame " << i;
        if (when == WriteLands::kWhileThePreviewStreams) {
          ASSERT_NO_FATAL_FAILURE(write());
        }
        for (int i = 0; i < 15; ++i) ASSERT_TRUE(NextFrame(preview)) << "frame " << i << " after the write";
        ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
        EXPECT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
      } else {
        ASSERT_NO_FATAL_FAILURE(write());
      }
      Pin still;
      ASSERT_NO_FATAL_FAILURE(Start(camera, still, CS_PIN_STILL, kW, kH, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous));
      ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
      CS_STREAM_DESCRIPTOR* d = nullptr;
      ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS) << "no still";
      const uint8_t* jpeg = Pin::Data(*d);
      const hostsvc::test::Decoded picture =
          hostsvc::test::DecodeWithDjpeg(std::vector<uint8_t>(jpeg, jpeg + d->CsStreamHeader.DataUsed), true);
      ASSERT_TRUE(picture.ok) << picture.error;
      uint64_t sum = 0;
      for (uint8_t v : picture.pixels) sum += v;
      const double luma = double(sum) / double(picture.pixels.size());
      ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
      EXPECT_EQ(still.DeallocateBuffers(), ERROR_SUCCESS);
      // Taken, not refused: the tool reads back what it wrote.
      for (const tunvex::ParmWrite& w : writes)
        EXPECT_NEAR(std::stod(Read(client, w.id, w.index)), std::stod(w.text), std::stod(w.text) * 1e-6)
            << "item " << w.id;
      if (c.bright) {
        EXPECT_GT(luma, 180) << "the highest aim brightens the still";
      } else {
        EXPECT_GT(luma, 80) << "a still like one on the shipped values";
        EXPECT_LT(luma, 130) << "a still like one on the shipped values";
      }
      // A still metered on its own frames alone lands a little short of an aim
      // this high (its highlights clip): the preview's stills are compared.
      if (when == WriteLands::kBeforeAStillWithoutPreview) continue;
      lowest = std::min(lowest, luma);
      highest = std::max(highest, luma);
    }
    EXPECT_LE(highest - lowest, 4.0) << "one written setting, one still: mean luma " << lowest << " to " << highest;
  }
}

}  // namespace
