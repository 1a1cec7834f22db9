// Preview and still frame the scene alike: dark markers on grey, found in the
// last preview frame and in the still of the same size, land on the same
// output pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board_sensor.h"
#include "ostrelboardtool.h"
#include "slantededge.h"

namespace {

using ostrel_board::OstrelBoardToolTest;

// Markers 48 array pixels square at the quarters and the middle, black on an
// 18 % grey: a shift of the preview against the still shows at every one.
constexpr double kMarkers[5][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.5, 0.5}, {0.25, 0.75}, {0.75, 0.75}};
constexpr double kMarkerHalf = 24;

bool WriteMarkers(const std::string& path) {
  const double grey = camera::test::SrgbCode(0.18);
  return camera::test::WriteGreyScene(
      path,
      [=](double x, double y) {
        for (const auto& m : kMarkers)
          if (std::abs(x - m[0] * kSensorArrayWidth) < kMarkerHalf &&
              std::abs(y - m[1] * kSensorArrayHeight) < kMarkerHalf)
            return 0.0;
        return grey;
      },
      false);
}

struct Luma {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> y;
  double At(int x, int yy) const {
    return y[size_t(std::clamp(yy, 0, int(h) - 1)) * w + size_t(std::clamp(x, 0, int(w) - 1))];
  }
};

// The last frame's luma of a 4:2:0 .y4m.
bool LastY4mFrame(const std::string& path, uint32_t w, uint32_t h, Luma* out) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frame = 6 + size_t(w) * h * 3 / 2, header = data.find('\n');
  if (header == std::string::npos || (data.size() - header - 1) % frame || data.size() < header + 1 + frame)
    return false;
  const size_t at = data.size() - frame + 6;
  out->w = w;
  out->h = h;
  out->y.assign(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + size_t(w) * h));
  return true;
}

// A marker's darkness-weighted centroid, in output pixels, searched around
// where it lies in the largest middle part of the array of the output's shape;
// false when nothing dark is there.
bool MarkerCentre(const Luma& f, double ax, double ay, double* x, double* y) {
  const double aw = kSensorArrayWidth, ah = kSensorArrayHeight, shape = double(f.w) / f.h;
  const double vw = std::min(aw, ah * shape), vh = vw / shape, scale = f.w / vw;
  const int ex = int((ax - (aw - vw) / 2) * scale), ey = int((ay - (ah - vh) / 2) * scale);
  const int win = int(std::ceil(80 * scale)) + 4;
  double bg = 0;
  for (int j = -win; j <= win; ++j)
    bg += f.At(ex + j, ey - win) + f.At(ex + j, ey + win) + f.At(ex - win, ey + j) + f.At(ex + win, ey + j);
  bg /= 4 * (2 * win + 1);
  double sw = 0, swx = 0, swy = 0;
  for (int j = -win + 1; j < win; ++j)
    for (int i = -win + 1; i < win; ++i) {
      const double w = std::max(0.0, bg - f.At(ex + i, ey + j) - 4);
      sw += w;
      swx += w * (ex + i + 0.5);
      swy += w * (ey + j + 0.5);
    }
  if (sw <= 0) return false;
  *x = swx / sw;
  *y = swy / sw;
  return true;
}

class FramingBoardTest : public OstrelBoardToolTest, public testing::WithParamInterface<const char*> {};

TEST_P(FramingBoardTest, PreviewAndStillFrameTheSceneAlike) {
  const std::string size = GetParam();
  uint32_t w = 0, h = 0;
  ASSERT_EQ(std::sscanf(size.c_str(), "%ux%u", &w, &h), 2);
  const std::string scene = dir_ + "/markers.ppm";
  ASSERT_TRUE(WriteMarkers(scene));
  ASSERT_TRUE(BoardSceneUsePpm(scene));
  BoardSceneSetIlluminant(kIlluminantDaylight);
  std::vector<uint8_t> jpeg;
  hostsvc::test::Decoded d;
  const bool taken = ToolStill({}, 20, size.c_str(), dir_ + "/markers.jpg", &jpeg, &d, size.c_str(), true);
  BoardSceneUseChart();
  ASSERT_TRUE(taken);
  ASSERT_EQ(d.width, w);
  ASSERT_EQ(d.height, h);
  ASSERT_EQ(d.pixels.size(), size_t(w) * h);
  const Luma still{w, h, d.pixels};
  Luma preview;
  ASSERT_TRUE(LastY4mFrame(dir_ + "/preview.y4m", w, h, &preview)) << "no preview frame of " << size;
  // Each marker's shift, preview less still, in output pixels.
  double dx[5], dy[5];
  for (int i = 0; i < 5; ++i) {
    const double ax = kMarkers[i][0] * kSensorArrayWidth, ay = kMarkers[i][1] * kSensorArrayHeight;
    double px, py, sx, sy;
    ASSERT_TRUE(MarkerCentre(preview, ax, ay, &px, &py)) << "marker " << i << " not in the preview";
    ASSERT_TRUE(MarkerCentre(still, ax, ay, &sx, &sy)) << "marker " << i << " not in the still";
    dx[i] = px - sx;
    dy[i] = py - sy;
  }
  // The middle marker, and the four around it on the mean (the preview's
  // field is about 1 % narrower than the still's, which moves them apart
  // symmetrically but leaves their mean), land on the same output pixel.
  EXPECT_LE(std::hypot(dx[2], dy[2]), 1.0) << "middle: preview less still " << dx[2] << ", " << dy[2];
  const double mx = (dx[0] + dx[1] + dx[3] + dx[4]) / 4, my = (dy[0] + dy[1] + dy[3] + dy[4]) / 4;
  EXPECT_LE(std::hypot(mx, my), 1.0) << "quarters: preview less still " << mx << ", " << my << " on the mean";
}

INSTANTIATE_TEST_SUITE_P(Sizes, FramingBoardTest, testing::Values("640x480", "800x480"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
