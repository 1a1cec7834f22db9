// Flash stills through the capture tool on the board, as a photographer takes
// them: the chart dimmed to a room's light (1/16 to 1/256 of its daylight),
// the flash on or automatic, a preview and then the still. The tool runs the
// pre-flash before the trigger; exposure and white balance must then be the
// flash's: the grey patch near L* 50 and neutral, nothing but the white patch
// clipped. Beside it: the pre-flash through the client (its notice comes, or
// its request fails; never silence) and the flash left off in daylight.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "board_led.h"
#include "board_sensor.h"
#include "board_vfe.h"
#include "camcapture.h"
#include "chartcolour.h"
#include "jpegcheck.h"
#include "ostrelboardfixture.h"
#include "ostrelboardtool.h"

namespace {

using camclient::AsyncQueueReader;
using camclient::BufferMemory;
using camclient::Camera;
using camclient::Pin;
using camera::test::Lab;
using camera::test::Rgb;
using camera::test::SrgbToLab;
using ostrel_board::kWait;
using ostrel_board::OstrelBoardTest;
using ostrel_board::OstrelBoardToolTest;
using ostrel_board::ToolText;

constexpr int kGreyPatch = 21;   // neutral 5: L* 50.9
constexpr int kWhitePatch = 18;  // the one patch a flash may clip

// What a still is judged by.
struct Chart {
  Lab grey{};
  std::vector<std::string> clipped;  // patches with a channel at the top
  std::string Clipped() const {
    std::string s;
    for (const std::string& n : clipped) s += (s.empty() ? "" : ", ") + n;
    return s.empty() ? "none" : s;
  }
};

Chart Measure(const hostsvc::test::Decoded& d) {
  const double scale = double(d.width) / double(kSensorArrayWidth);
  const int half = std::max(2, int(kChartPatchSize * scale / 4));
  Chart out;
  for (int i = 0; i < 24; ++i) {
    const int x0 = int(kChartPatches[i].centreX * scale), y0 = int(kChartPatches[i].centreY * scale);
    double s[3] = {};
    int n = 0;
    for (int y = y0 - half; y < y0 + half; ++y)
      for (int x = x0 - half; x < x0 + half; ++x, ++n)
        for (int k = 0; k < 3; ++k) s[k] += d.pixels[(size_t(y) * d.width + x) * 3 + k];
    const Rgb mean{s[0] / n, s[1] / n, s[2] / n};
    if (i == kGreyPatch) out.grey = SrgbToLab(mean);
    if (std::max({mean.r, mean.g, mean.b}) >= 253.5) out.clipped.push_back(kChartPatches[i].name);
  }
  return out;
}

// Which LED states the board saw since the records were cleared.
struct LedSeen {
  bool torch = false, strobe = false;
};
LedSeen LedHistory() {
  LedSeen seen;
  for (const BoardLedState& s : BoardLedHistory()) {
    seen.torch = seen.torch || s.mode == kLedTorch || s.mode == kLedTorchAndFlash;
    seen.strobe = seen.strobe || s.mode == kLedFlash || s.mode == kLedTorchAndFlash;
  }
  return seen;
}

class FlashStillBoardTest : public OstrelBoardToolTest {
 protected:
  void SetUp() override {
    OstrelBoardToolTest::SetUp();
    BoardSceneSetIlluminant(kIlluminantDaylight);
  }

  // A still through the capture tool with the given controls, after a preview
  // of `preview` frames (0: none); kept in the build tree to look at (the
  // JPEG, and a PNG of it). EXIF's Flash tag in `flashTag` when asked.
  bool Still(const std::vector<std::string>& sets, int preview, const char* size, const std::string& name, Chart* out,
             int* flashTag = nullptr) {
    const std::string jpg = std::string(OSTREL_OUTPUT_DIR) + "/flashstill-" + name + ".jpg";
    std::vector<uint8_t> jpeg;
    hostsvc::test::Decoded d;
    if (!ToolStill(sets, preview, size, jpg, &jpeg, &d)) return false;
    camera::test::WriteRgbPng(jpg.substr(0, jpg.size() - 4) + ".png", d.pixels, d.width, d.height);
    *out = Measure(d);
    if (flashTag) *flashTag = std::atoi(hostsvc::test::ReadExif(jpeg)["ExifIFD:Flash"].c_str());
    return true;
  }
};

// The aim of a still under the flash, in every light it is needed in: the
// grey patch at a mid-grey and without a cast, no patch clipped but white.
void ExpectWellExposed(const Chart& c) {
  EXPECT_NEAR(c.grey.l, 50.0, 5.0) << "grey L*";
  EXPECT_LE(std::fabs(c.grey.a), 3.0) << "grey a*";
  EXPECT_LE(std::fabs(c.grey.b), 3.0) << "grey b*";
  for (const std::string& n : c.clipped) EXPECT_EQ(n, kChartPatches[kWhitePatch].name) << "clipped: " << c.Clipped();
}

struct LightRow {
  const char* name;
  float light;
  BoardIlluminant illuminant;
  const char* flash;
  const char* size;
  int preview;  // frames streamed before (0: the tool's own preview for the pre-flash)
  bool strobe;  // whether the flash must fire
};

TEST_F(FlashStillBoardTest, FlashStillsAreExposedAndBalancedForTheFlash) {
  const LightRow rows[] = {
      {"On1of16", 1.0f / 16, kIlluminantDaylight, "on", "640x480", 15, true},
      {"On1of64", 1.0f / 64, kIlluminantDaylight, "on", "640x480", 15, true},
      {"On1of256", 1.0f / 256, kIlluminantDaylight, "on", "640x480", 15, true},
      {"Auto1of64", 1.0f / 64, kIlluminantDaylight, "auto", "640x480", 15, true},
      {"Auto1of256", 1.0f / 256, kIlluminantDaylight, "auto", "640x480", 15, true},
      // Bright enough for the exposure alone: auto leaves the flash dark.
      {"Auto1of16", 1.0f / 16, kIlluminantDaylight, "auto", "640x480", 15, false},
      // The flash in daylight: the still's light is the sun's and the LED's together.
      {"OnInDaylight", 1.0f, kIlluminantDaylight, "on", "640x480", 15, true},
      // A warm room: the LED's white outshines it; brighter, the lamp's light counts too.
      {"On1of64Incandescent", 1.0f / 64, kIlluminantIncandescent, "on", "640x480", 15, true},
      {"On1of16Incandescent", 1.0f / 16, kIlluminantIncandescent, "on", "640x480", 15, true},
      // Full size, and a still without a stream of its own first.
      {"On1of64FullSize", 1.0f / 64, kIlluminantDaylight, "on", "2592x1944", 15, true},
      {"Auto1of64NoStream", 1.0f / 64, kIlluminantDaylight, "auto", "640x480", 0, true},
      {"AutoInDaylight", 1.0f, kIlluminantDaylight, "auto", "640x480", 15, false},
      {"Off1of16", 1.0f / 16, kIlluminantDaylight, "off", "640x480", 15, false},
  };
  for (const LightRow& row : rows) {
    SCOPED_TRACE(row.name);
    BoardSceneSetLightLevel(row.light);
    BoardSceneSetIlluminant(row.illuminant);
    BoardLedClearRecords();
    Chart c;
    int flashTag = -1;
    if (!Still({std::string("flash=") + row.flash}, row.preview, row.size, row.name, &c, &flashTag)) continue;
    std::printf("%-22s grey L* %5.1f a* %5.1f b* %5.1f, clipped: %s; EXIF Flash %d\n", row.name, c.grey.l, c.grey.a,
                c.grey.b, c.Clipped().c_str(), flashTag);
    EXPECT_EQ(LedHistory().strobe, row.strobe);
    // EXIF's flash: the mode (compulsory 0x08, off 0x10, auto 0x18) and whether it fired (bit 0).
    const int mode = std::string(row.flash) == "on" ? 0x08 : std::string(row.flash) == "off" ? 0x10 : 0x18;
    EXPECT_EQ(flashTag, mode | (row.strobe ? 1 : 0)) << "EXIF tells the flash that lit the still";
    EXPECT_EQ(BoardLedNow().mode, kLedOff) << "the LED is out after the still";
    EXPECT_TRUE(BoardLedWarnings().empty());
    ExpectWellExposed(c);
    // The scene's light and the LED's mixed as each lit the still (the torch
    // that lit the preview for the flash on is out in it): no cast at all.
    EXPECT_LE(std::max(std::fabs(c.grey.a), std::fabs(c.grey.b)), 1.5) << "the mix of the lights";
  }
}

// The flash off in daylight: no pre-flash, the LED stays dark, the still as
// the exposure and white balance make it without the flash.
TEST_F(FlashStillBoardTest, FlashOffInDaylightLeavesTheStillAlone) {
  BoardLedClearRecords();
  Chart c;
  ASSERT_TRUE(Still({"flash=off"}, 15, "640x480", "OffInDaylight", &c));
  std::printf("%-22s grey L* %5.1f a* %5.1f b* %5.1f, clipped: %s\n", "OffInDaylight", c.grey.l, c.grey.a, c.grey.b,
              c.Clipped().c_str());
  const LedSeen seen = LedHistory();
  EXPECT_FALSE(seen.torch || seen.strobe) << "the LED came on";
  ExpectWellExposed(c);
}

// The phone's own order: the still is triggered while the preview still
// runs (the engine pauses the video for it), right after the pre-flash.
TEST_F(FlashStillBoardTest, AFlashStillFromTheRunningPreview) {
  for (const char* flash : {"on", "auto"}) {
    SCOPED_TRACE(flash);
    BoardSceneSetLightLevel(1.0f / 64);
    Camera camera;
    AsyncQueueReader notices;
    ASSERT_EQ(notices.Open(), ERROR_SUCCESS);
    ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
    const uint32_t mode = std::string(flash) == "on" ? VANTOR_FLASH_MODE_ON : VANTOR_FLASH_MODE_AUTO;
    ASSERT_EQ(camera.MakerSet(VANTOR_PROPERTY_FLASH_MODE, mode), ERROR_SUCCESS);
    Pin preview, still;
    Start(camera, preview, CS_PIN_PREVIEW, 320, 240, 0, BufferMemory::Contiguous);
    Start(camera, still, CS_PIN_STILL, 640, 480, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
    AsyncCameraMessage m{};
    bool noticed = false;
    for (int i = 0; i < 100 && !noticed; ++i) {
      CS_STREAM_DESCRIPTOR* d = nullptr;
      ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
      ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
      if (i == 15) {
        ASSERT_EQ(camera.MakerSet(VANTOR_PROPERTY_PRE_FLASH, 1), ERROR_SUCCESS);
      }
      noticed = i > 15 && notices.Read(&m, 0) == ERROR_SUCCESS && m.event == CAM_ASYNC_PRE_FLASH_COMPLETE;
    }
    ASSERT_TRUE(noticed) << "no pre-flash notice";
    BoardLedClearRecords();
    ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
    const uint8_t* p = Pin::Data(*d);
    const std::vector<uint8_t> jpeg(p, p + d->CsStreamHeader.DataUsed);
    EXPECT_TRUE(LedHistory().strobe);
    EXPECT_EQ(std::atoi(hostsvc::test::ReadExif(jpeg)["ExifIFD:Flash"].c_str()),
              mode == VANTOR_FLASH_MODE_ON ? 0x09 : 0x19)
        << "EXIF tells the flash that lit the still";
    for (Pin* pin : {&still, &preview}) {
      ASSERT_EQ(pin->SetState(CSSTATE_STOP), ERROR_SUCCESS);
      while (pin->NextBuffer(&d, 0) == ERROR_SUCCESS) {
      }
      EXPECT_EQ(pin->DeallocateBuffers(), ERROR_SUCCESS);
    }
    camera.Close();
    const hostsvc::test::Decoded decoded = hostsvc::test::DecodeWithDjpeg(jpeg, false);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    camera::test::WriteRgbPng(std::string(OSTREL_OUTPUT_DIR) + "/flashstill-FromPreview-" + flash + ".png",
                              decoded.pixels, decoded.width, decoded.height);
    const Chart c = Measure(decoded);
    std::printf("%-22s grey L* %5.1f a* %5.1f b* %5.1f, clipped: %s\n", (std::string("FromPreview-") + flash).c_str(),
                c.grey.l, c.grey.a, c.grey.b, c.Clipped().c_str());
    ExpectWellExposed(c);
  }
}

// A still with no pre-flash before it, right after opening the camera (no
// preview frame) or from a running preview: the metering the still does on its
// own decides the flash in automatic mode and meters the flash, so the still is
// exposed and balanced for the light it is taken in (never for the light
// before the flash: that gave the automatic flash a yellow cast), and its EXIF
// block describes the frame kept (the exposure time of its lines, the flash
// that lit it).
TEST_F(FlashStillBoardTest, TheFirstStillWithoutAPreviewDecidesTheFlashAndTellsTheFrameKept) {
  struct Row {
    const char* name;
    float light;
    uint32_t mode;  // the maker's flash mode
    bool strobe;    // whether the flash must fire
    int preview;    // preview frames before the still, which it is taken from (0: none)
    uint32_t width = 640, height = 480;
  } const rows[] = {
      {"Auto1of64", 1.0f / 64, VANTOR_FLASH_MODE_AUTO, true, 0},
      {"Auto1of256", 1.0f / 256, VANTOR_FLASH_MODE_AUTO, true, 0},
      {"On1of64", 1.0f / 64, VANTOR_FLASH_MODE_ON, true, 0},
      {"On1of256", 1.0f / 256, VANTOR_FLASH_MODE_ON, true, 0},
      {"Auto1of16", 1.0f / 16, VANTOR_FLASH_MODE_AUTO, false, 0},
      {"AutoDaylight", 1.0f, VANTOR_FLASH_MODE_AUTO, false, 0},
      {"Off1of16", 1.0f / 16, VANTOR_FLASH_MODE_OFF, false, 0},
      {"Auto1of64Preview", 1.0f / 64, VANTOR_FLASH_MODE_AUTO, true, 15},
      {"Auto1of256Preview", 1.0f / 256, VANTOR_FLASH_MODE_AUTO, true, 15},
      {"On1of256Preview", 1.0f / 256, VANTOR_FLASH_MODE_ON, true, 15},
      {"Auto1of16Preview", 1.0f / 16, VANTOR_FLASH_MODE_AUTO, false, 15},
      // Full size: the sensor's own settling frames before the metering ones.
      {"Auto1of64FullSize", 1.0f / 64, VANTOR_FLASH_MODE_AUTO, true, 0, 2592, 1944},
  };
  // The sensor frame each still-sized output frame was read from.
  std::mutex lock;
  uint32_t keptFrame = 0, stillWidth = 0;
  BoardVfeSetTap([&](const BoardVfeTappedFrame& f) {
    std::lock_guard<std::mutex> hold(lock);
    if (f.raw || f.width != stillWidth) return;
    keptFrame = f.sensorFrame;
  });
  BoardFrameInfo kept{};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BoardSceneSetLightLevel(row.light);
    BoardLedClearRecords();
    {
      std::lock_guard<std::mutex> hold(lock);
      stillWidth = row.width;
      keptFrame = 0;
    }
    std::vector<uint8_t> jpeg;
    {
      Camera camera;
      ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
      ASSERT_EQ(camera.MakerSet(VANTOR_PROPERTY_FLASH_MODE, row.mode), ERROR_SUCCESS);
      Pin preview, still;
      if (row.preview) {
        Start(camera, preview, CS_PIN_PREVIEW, 320, 240, 0, BufferMemory::Contiguous);
        for (int i = 0; i < row.preview; ++i) {
          CS_STREAM_DESCRIPTOR* d = nullptr;
          ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
          ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
        }
      }
      Start(camera, still, CS_PIN_STILL, row.width, row.height, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
      // The torch that lights a preview with the flash on is not the still's flash.
      BoardLedClearRecords();
      ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
      CS_STREAM_DESCRIPTOR* d = nullptr;
      ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
      const uint8_t* p = Pin::Data(*d);
      jpeg.assign(p, p + d->CsStreamHeader.DataUsed);
      {
        std::lock_guard<std::mutex> hold(lock);
        ASSERT_TRUE(BoardSensorFrame(keptFrame, &kept)) << "frame " << keptFrame;
      }
      ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
      while (still.NextBuffer(&d, 0) == ERROR_SUCCESS) {
      }
      EXPECT_EQ(still.DeallocateBuffers(), ERROR_SUCCESS);
      if (row.preview) {
        ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
        while (preview.NextBuffer(&d, 0) == ERROR_SUCCESS) {
        }
        EXPECT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
      }
      camera.Close();
    }
    const hostsvc::test::Decoded decoded = hostsvc::test::DecodeWithDjpeg(jpeg, false);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    camera::test::WriteRgbPng(std::string(OSTREL_OUTPUT_DIR) + "/flashstill-First-" + row.name + ".png", decoded.pixels,
                              decoded.width, decoded.height);
    const Chart c = Measure(decoded);
    std::map<std::string, std::string> tags = hostsvc::test::ReadExif(jpeg);
    std::printf(
        "%-22s grey L* %5.1f a* %5.1f b* %5.1f, clipped: %s; kept frame %u: %u lines, gain %u, LED %.2f; "
        "EXIF ExposureTime %s Flash %s\n",
        row.name, c.grey.l, c.grey.a, c.grey.b, c.Clipped().c_str(), kept.frame, kept.integrationLines, kept.gainCode,
        kept.ledLight, tags["ExifIFD:ExposureTime"].c_str(), tags["ExifIFD:Flash"].c_str());
    EXPECT_EQ(LedHistory().strobe, row.strobe);
    EXPECT_EQ(kept.ledLight > 0, row.strobe) << "the flash lit the frame kept";
    EXPECT_EQ(BoardLedNow().mode, kLedOff) << "the LED is out after the still";
    ExpectWellExposed(c);
    // EXIF's flash: fired (bit 0), and the mode (compulsory 0x08, off 0x10, auto 0x18).
    const int mode = row.mode == VANTOR_FLASH_MODE_ON ? 0x08 : row.mode == VANTOR_FLASH_MODE_OFF ? 0x10 : 0x18;
    EXPECT_EQ(std::atoi(tags["ExifIFD:Flash"].c_str()), mode | (row.strobe ? 1 : 0));
    const double seconds = double(kept.integrationLines) * double(kept.llp) / double(kept.pclkHz);
    EXPECT_NEAR(std::atof(tags["ExifIFD:ExposureTime"].c_str()), seconds, seconds * 0.001)
        << "the kept frame's " << kept.integrationLines << " lines";
  }
  BoardVfeSetTap(nullptr);
}

// The pre-flash through the client: while a preview runs every request ends
// in its notice (event 5), a second one after the first too, with the flash
// on or off; without video the request is refused at once (no notice could
// come, and a client would wait for it forever).
TEST_F(FlashStillBoardTest, APreFlashEndsInItsNoticeOrIsRefused) {
  Camera camera;
  AsyncQueueReader notices;
  ASSERT_EQ(notices.Open(), ERROR_SUCCESS);
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  AsyncCameraMessage m{};
  EXPECT_EQ(camera.MakerSet(VANTOR_PROPERTY_PRE_FLASH, 1), DWORD(ERROR_NOT_READY)) << "no video runs";
  ASSERT_EQ(camera.MakerSet(VANTOR_PROPERTY_FLASH_MODE, VANTOR_FLASH_MODE_ON), ERROR_SUCCESS);
  {
    Pin preview;
    Start(camera, preview, CS_PIN_PREVIEW, 320, 240, 0, BufferMemory::Contiguous);
    // The notice, read while the preview's frames keep coming; false after 100 frames.
    auto notice = [&] {
      for (int i = 0; i < 100; ++i) {
        CS_STREAM_DESCRIPTOR* d = nullptr;
        if (preview.NextBuffer(&d, kWait) != ERROR_SUCCESS || preview.Enqueue(d) != ERROR_SUCCESS) return false;
        if (notices.Read(&m, 0) == ERROR_SUCCESS) return m.event == CAM_ASYNC_PRE_FLASH_COMPLETE;
      }
      return false;
    };
    for (uint32_t mode : {VANTOR_FLASH_MODE_ON, VANTOR_FLASH_MODE_ON, VANTOR_FLASH_MODE_OFF}) {
      SCOPED_TRACE(mode == VANTOR_FLASH_MODE_ON ? "flash on" : "flash off");
      ASSERT_EQ(camera.MakerSet(VANTOR_PROPERTY_FLASH_MODE, mode), ERROR_SUCCESS);
      // With the flash on the lamp may light the preview already.
      BoardLedClearRecords();
      const bool lit = BoardLedNow().mode == kLedTorch;
      ASSERT_EQ(camera.MakerSet(VANTOR_PROPERTY_PRE_FLASH, 1), ERROR_SUCCESS);
      EXPECT_TRUE(notice()) << "no pre-flash notice";
      EXPECT_EQ(lit || LedHistory().torch, mode == VANTOR_FLASH_MODE_ON) << "the LED lit for the metering";
      EXPECT_EQ(BoardLedNow().mode, kLedOff) << "the LED is out once the pre-flash has ended";
      EXPECT_FALSE(LedHistory().strobe);
    }
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    CS_STREAM_DESCRIPTOR* d = nullptr;
    while (preview.NextBuffer(&d, 0) == ERROR_SUCCESS) {
    }
    EXPECT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
  }
  EXPECT_EQ(camera.MakerSet(VANTOR_PROPERTY_PRE_FLASH, 1), DWORD(ERROR_NOT_READY)) << "the preview has stopped";
  EXPECT_EQ(notices.Read(&m, 0), DWORD(ERROR_TIMEOUT)) << "a notice for a refused pre-flash";
  EXPECT_EQ(BoardLedNow().mode, kLedOff);
  camera.Close();
}

}  // namespace

namespace {

// A pre-flash cut short by the end of the preview (asked for, then the preview
// stopped at once) must not hold the next one: the LED goes out, and in a new
// preview a pre-flash again ends in its notice.
TEST_F(FlashStillBoardTest, APreFlashCutShortByTheStopDoesNotHoldTheNext) {
  Camera camera;
  AsyncQueueReader notices;
  ASSERT_EQ(notices.Open(), ERROR_SUCCESS);
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  ASSERT_EQ(camera.MakerSet(VANTOR_PROPERTY_FLASH_MODE, VANTOR_FLASH_MODE_ON), ERROR_SUCCESS);
  AsyncCameraMessage m{};
  auto stop = [&](Pin& preview) {
    ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    CS_STREAM_DESCRIPTOR* d = nullptr;
    while (preview.NextBuffer(&d, 0) == ERROR_SUCCESS) {
    }
    EXPECT_EQ(preview.DeallocateBuffers(), ERROR_SUCCESS);
  };
  {
    Pin preview;
    Start(camera, preview, CS_PIN_PREVIEW, 320, 240, 0, BufferMemory::Contiguous);
    for (int i = 0; i < 3; ++i) {
      CS_STREAM_DESCRIPTOR* d = nullptr;
      ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
      ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
    }
    ASSERT_EQ(camera.MakerSet(VANTOR_PROPERTY_PRE_FLASH, 1), ERROR_SUCCESS);
    stop(preview);
  }
  // The lamp goes out with the pre-flash's own thread, a moment after the stop.
  for (int waited = 0; waited < 2000 && BoardLedNow().mode != kLedOff; waited += 5) Sleep(5);
  EXPECT_EQ(BoardLedNow().mode, kLedOff) << "the LED still lit after the preview";
  while (notices.Read(&m, 0) == ERROR_SUCCESS) {
  }
  Pin preview;
  Start(camera, preview, CS_PIN_PREVIEW, 320, 240, 0, BufferMemory::Contiguous);
  ASSERT_EQ(camera.MakerSet(VANTOR_PROPERTY_PRE_FLASH, 1), ERROR_SUCCESS);
  bool told = false;
  for (int i = 0; i < 100 && !told; ++i) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
    ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
    told = notices.Read(&m, 0) == ERROR_SUCCESS && m.event == CAM_ASYNC_PRE_FLASH_COMPLETE;
  }
  EXPECT_TRUE(told) << "no notice for the pre-flash in the new preview";
  stop(preview);
  EXPECT_EQ(BoardLedNow().mode, kLedOff);
  camera.Close();
}

}  // namespace
