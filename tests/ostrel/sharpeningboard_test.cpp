// Sharpening as a user sees it: a still of a slanted edge through the capture
// tool on the board's noisy module, its halo at the default sharpness and at
// the lowest; a downscaled still also its response at its own Nyquist, which
// sharpening after a 2:1 or 4:1 shrink lifts into aliasing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "board_sensor.h"
#include "ostrelboardtool.h"
#include "slantededge.h"

namespace {

using ostrel_board::OstrelBoardToolTest;

struct EdgeCase {
  const char* name;
  const char* sharpness;  // 0..100, 50 the default
  double most;            // overshoot and undershoot, percent of the step
  double least;           // overshoot: the sharpening still acts
  const char* size = "2592x1944";
  double mostAtNyquist = 1.0;  // MTF at the output's Nyquist
};

class SharpeningBoardTest : public OstrelBoardToolTest, public testing::WithParamInterface<EdgeCase> {};

// The still is the demosaic area (the array less 6 columns and 3 rows each
// side) scaled to its size.
TEST_P(SharpeningBoardTest, EdgeHaloStaysWithinItsBound) {
  const EdgeCase& c = GetParam();
  const std::string scene = dir_ + "/edge.ppm";
  ASSERT_TRUE(camera::test::WriteSlantedEdge(scene));
  ASSERT_TRUE(BoardSceneUsePpm(scene));
  BoardSceneSetIlluminant(kIlluminantDaylight);
  std::vector<uint8_t> jpeg;
  hostsvc::test::Decoded d;
  const bool taken = ToolStill({std::string("sharpness=") + c.sharpness}, 20, c.size, dir_ + "/edge.jpg", &jpeg, &d);
  BoardSceneUseChart();
  ASSERT_TRUE(taken);
  ASSERT_EQ(d.pixels.size(), size_t(d.width) * d.height * 3);
  std::vector<uint8_t> luma(size_t(d.width) * d.height);
  for (size_t i = 0; i < luma.size(); ++i) {
    const uint8_t* p = &d.pixels[3 * i];
    luma[i] = uint8_t(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
  }
  const double sx = double(d.width) / (kSensorArrayWidth - 12), sy = double(d.height) / (kSensorArrayHeight - 6);
  const camera::test::EdgeFigures e =
      camera::test::MeasureEdge(luma.data(), d.width, d.height, (kSensorArrayWidth / 2.0 - 6) * sx,
                                (kSensorArrayHeight / 2.0 - 3) * sy, camera::test::kEdgeSlant * sy / sx);
  ASSERT_TRUE(e.ok) << "no edge in the still";
  std::printf("%s: overshoot %.1f %%, undershoot %.1f %%, MTF50 %.3f cycles/pixel, MTF at Nyquist %.2f\n", c.name,
              e.overshoot, e.undershoot, e.mtf50, e.mtfNyquist);
  EXPECT_LE(e.mtfNyquist, c.mostAtNyquist);
  EXPECT_LE(e.overshoot, c.most);
  EXPECT_LE(e.undershoot, c.most);
  EXPECT_GE(e.overshoot, c.least);
}

INSTANTIATE_TEST_SUITE_P(Still, SharpeningBoardTest,
                         testing::Values(EdgeCase{"Default", "50", 25, 8}, EdgeCase{"Lowest", "0", 10, 0},
                                         EdgeCase{"Highest", "100", 60, 25},
                                         EdgeCase{"Default1280x960", "50", 25, 4, "1280x960", 0.5},
                                         EdgeCase{"Default640x480", "50", 25, 4, "640x480", 0.5}),
                         [](const testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

}  // namespace
