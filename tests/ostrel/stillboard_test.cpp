// Stills through the driver on the board as a photographer takes them: the
// first still after opening the camera, with no preview before it, against a
// still taken after a preview has found the scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chartcolour.h"
#include "jpegcheck.h"
#include "ostrelboardfixture.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;
using ostrel_board::kWait;
using ostrel_board::OstrelBoardTest;
using camera::test::Lab;

constexpr uint32_t kFourccYV12 = CAMERA_FOURCC('Y', 'V', '1', '2');

struct Still {
  hostsvc::test::Decoded picture;
  std::vector<uint8_t> jpeg;
};

class StillBoardTest : public OstrelBoardTest {
 protected:
  // Triggers one still and decodes it; kept as a PNG under `name` to look at.
  static Still Take(const camclient::Camera& camera, Pin& still, const std::string& name) {
    Still s;
    EXPECT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS);
    CS_STREAM_DESCRIPTOR* d = nullptr;
    EXPECT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS);
    if (!d) return s;
    const uint8_t* p = Pin::Data(*d);
    s.jpeg.assign(p, p + d->CsStreamHeader.DataUsed);
    EXPECT_EQ(still.Enqueue(d), ERROR_SUCCESS);
    s.picture = hostsvc::test::DecodeWithDjpeg(s.jpeg, false);
    EXPECT_TRUE(s.picture.ok) << s.picture.error;
    if (s.picture.ok)
      camera::test::WriteRgbPng(std::string(OSTREL_OUTPUT_DIR) + "/still-" + name + ".png", s.picture.pixels,
                                s.picture.width, s.picture.height);
    return s;
  }
};

// The mean colour (CIELAB) of the square of side 2 x half + 1 around (x, y).
Lab MeanLab(const hostsvc::test::Decoded& d, double x, double y, double half) {
  const int x0 = int(std::lround(x - half)), x1 = int(std::lround(x + half));
  const int y0 = int(std::lround(y - half)), y1 = int(std::lround(y + half));
  double sum[3] = {};
  int n = 0;
  for (int yy = std::max(0, y0); yy <= std::min(int(d.height) - 1, y1); ++yy)
    for (int xx = std::max(0, x0); xx <= std::min(int(d.width) - 1, x1); ++xx, ++n)
      for (int k = 0; k < 3; ++k) sum[k] += d.pixels[(size_t(yy) * d.width + xx) * 3 + k];
  if (n == 0) return {};
  return camera::test::SrgbToLab({sum[0] / n, sum[1] / n, sum[2] / n});
}

// Where a point of the sensor's array lands in a still of the given size that
// shows the middle 1 / z of the frame.
struct Mapping {
  double width, height, z;
  double X(double ax) const { return width / 2 + (ax * width / kSensorArrayWidth - width / 2) * z; }
  double Y(double ay) const { return height / 2 + (ay * height / kSensorArrayHeight - height / 2) * z; }
  double Scale() const { return width / kSensorArrayWidth * z; }
};

// The grey patch (neutral 5) of a still, in CIELAB.
Lab GreyOf(const Still& s) {
  const Mapping m{double(s.picture.width), double(s.picture.height), 1.0};
  const BoardChartPatch& p = kChartPatches[21];
  return MeanLab(s.picture, m.X(p.centreX), m.Y(p.centreY), kChartPatchSize * m.Scale() / 4);
}

// The first still after opening the camera, with no preview before it, under
// every light the board has, from a dim room to full sun, small (the sensor's
// binned read-out) and full size: its grey patch as the still after a preview
// has found the scene gives it (a* and b* within 3, L* within 5). The board runs
// with the statistics in lock-step, so that the outcome does not depend on how
// busy the machine is.
TEST_F(StillBoardTest, TheFirstStillWithoutAPreviewMatchesOneAfterThePreview) {
  BoardVfeSetStatsLockStep(true);
  const struct {
    const char* name;
    BoardIlluminant light;
  } kLights[] = {{"neutral", kIlluminantNeutral},
                 {"daylight", kIlluminantDaylight},
                 {"incandescent", kIlluminantIncandescent},
                 {"fluorescent", kIlluminantFluorescent}};
  const struct {
    const char* name;
    float level;
  } kLevels[] = {{"dim", 1.0f / 16}, {"usual", 1.0f}, {"sun", 8.0f}};
  const struct {
    uint32_t w, h;
  } kSizes[] = {{640, 480}, {2592, 1944}};
  for (const auto& size : kSizes) {
    for (const auto& light : kLights) {
      for (const auto& level : kLevels) {
        const std::string what =
            std::to_string(size.w) + "x" + std::to_string(size.h) + " " + light.name + " " + level.name;
        SCOPED_TRACE(what);
        BoardSceneSetIlluminant(light.light);
        BoardSceneSetLightLevel(level.level);
        Lab first{}, settled{};
        {
          camclient::Camera camera;
          ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
          Pin still;
          Start(camera, still, CS_PIN_STILL, size.w, size.h, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
          const Still s = Take(camera, still, "first-" + std::to_string(size.w) + "-" + light.name + "-" + level.name);
          ASSERT_TRUE(s.picture.ok);
          first = GreyOf(s);
          ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
        }
        {
          camclient::Camera camera;
          ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
          Pin preview, still;
          Start(camera, preview, CS_PIN_PREVIEW, 320, 240, kFourccYV12, BufferMemory::Contiguous);
          for (int i = 0; i < 20; ++i) {
            CS_STREAM_DESCRIPTOR* d = nullptr;
            ASSERT_EQ(preview.NextBuffer(&d, kWait), ERROR_SUCCESS);
            ASSERT_EQ(preview.Enqueue(d), ERROR_SUCCESS);
          }
          Start(camera, still, CS_PIN_STILL, size.w, size.h, CAMERA_FOURCC_IJPG, BufferMemory::Contiguous);
          const Still s =
              Take(camera, still, "settled-" + std::to_string(size.w) + "-" + light.name + "-" + level.name);
          ASSERT_TRUE(s.picture.ok);
          settled = GreyOf(s);
          ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
          ASSERT_EQ(preview.SetState(CSSTATE_STOP), ERROR_SUCCESS);
        }
        std::printf("%s: first still grey L* %.1f a* %.1f b* %.1f, after a preview L* %.1f a* %.1f b* %.1f\n",
                    what.c_str(), first.l, first.a, first.b, settled.l, settled.a, settled.b);
        EXPECT_NEAR(first.l, settled.l, 5.0);
        EXPECT_NEAR(first.a, settled.a, 3.0);
        EXPECT_NEAR(first.b, settled.b, 3.0);
      }
    }
  }
}

}  // namespace
