// Dark saturated gradients through the driver on the board: the scene is seven
// ramps (red, green, blue, cyan, magenta, yellow and grey, each from black to
// full), taken with the capture tool as stills and as preview and video frames,
// in bright light and in the dark. Wherever the chroma suppression takes the
// colour out of the shadows, the colour must fade in as the ramp brightens: each
// ramp's own channels and its luma rise with the scene, with no step much larger
// than the ramp's slope around it. The pictures are kept in the build directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board_sensor.h"
#include "board_vfe.h"
#include "camcapture.h"
#include "jpegcheck.h"
#include "ostrelboardfixture.h"
#include "pngfile.h"
#include "vferegistermap.h"

namespace {

using ostrel_board::OstrelBoardTest;
using ostrel_board::ToolText;

struct Ramp {
  const char* name;
  int rgb[3];  // which channels rise
};
constexpr Ramp kRamps[] = {{"red", {1, 0, 0}},     {"green", {0, 1, 0}},  {"blue", {0, 0, 1}}, {"cyan", {0, 1, 1}},
                           {"magenta", {1, 0, 1}}, {"yellow", {1, 1, 0}}, {"grey", {1, 1, 1}}};
constexpr int kRampCount = 7;

// The scene: one band per ramp, level x * 256 / width across (1024 pixels wide,
// stretched over the array), each level as bright as `light` of itself: a dark
// room holds the gain up, and the low-light thresholds take over.
constexpr int kSceneW = 1024, kSceneBand = 64;
bool WriteRampScene(const std::string& path, double light) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", kSceneW, kSceneBand * kRampCount);
  for (int y = 0; y < kSceneBand * kRampCount; ++y)
    for (int x = 0; x < kSceneW; ++x) {
      const int level = int(std::lround(light * (x * 256 / kSceneW)));
      for (int c = 0; c < 3; ++c) std::fputc(kRamps[y / kSceneBand].rgb[c] ? level : 0, f);
    }
  return std::fclose(f) == 0;
}

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Full-range BT.601, as the VFE's conversion.
void YuvToRgb(int y, int cb, int cr, uint8_t* out) {
  const double v[3] = {y + 1.402 * (cr - 128), y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128),
                       y + 1.772 * (cb - 128)};
  for (int k = 0; k < 3; ++k) out[k] = uint8_t(std::clamp(std::lround(v[k]), 0L, 255L));
}

// The last frame of a YUV4MPEG2 file of 4:2:0 frames.
bool ReadLastY4mFrame(const std::string& path, Picture* p) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string header;
  for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) header += char(c);
  unsigned w = 0, h = 0;
  const size_t at = header.find(" W");
  if (at == std::string::npos || std::sscanf(header.c_str() + at, " W%u H%u", &w, &h) != 2 || !w || !h) {
    std::fclose(f);
    return false;
  }
  const size_t frame = size_t(w) * h * 3 / 2;
  std::vector<uint8_t> planes(frame), last;
  char tag[6];
  while (std::fread(tag, 1, 6, f) == 6 && std::fread(planes.data(), 1, frame, f) == frame) last = planes;
  std::fclose(f);
  if (last.empty()) return false;
  p->width = w;
  p->height = h;
  p->rgb.resize(size_t(w) * h * 3);
  const uint8_t* u = &last[size_t(w) * h];
  const uint8_t* v = u + size_t(w / 2) * (h / 2);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const size_t c = size_t(y / 2) * (w / 2) + x / 2;
      YuvToRgb(last[size_t(y) * w + x], u[c], v[c], &p->rgb[(size_t(y) * w + x) * 3]);
    }
  return true;
}

// A ramp's values over the scene levels 0 .. kLevels - 1, up to its highlights
// (a channel past kHighlight: there colour goes to white by design), in steps
// of at least 8 levels and 24 columns (the sensor's 10 bits leave the darkest
// levels in stairs; a step of a few levels is no gradient yet): its rising
// channels, then its chroma (the larger distance of Cb and Cr from grey).
constexpr int kLevels = 160;
constexpr double kHighlight = 192;
struct Profile {
  int per = 1;
  std::vector<std::vector<double>> values;  // [rising channel or chroma][step]
  std::vector<std::string> names;
};

Profile Measure(const Picture& p, int ramp) {
  Profile out;
  out.per = std::max(8, int(std::ceil(24.0 * 256 / p.width)));
  const double band = double(p.height) / kRampCount;
  const uint32_t y0 = uint32_t(ramp * band + band / 3), y1 = uint32_t(ramp * band + 2 * band / 3);
  std::vector<int> channels;
  for (int c = 0; c < 3; ++c)
    if (kRamps[ramp].rgb[c]) {
      channels.push_back(c);
      out.names.push_back(std::string(kRamps[ramp].name) + " " + "RGB"[c]);
    }
  out.names.push_back(std::string(kRamps[ramp].name) + " chroma");
  out.values.assign(channels.size() + 1, {});
  for (int level = 0; level + out.per <= kLevels; level += out.per) {
    const uint32_t x0 = uint32_t(std::ceil((level + 0.25 * out.per) * p.width / 256.0));
    const uint32_t x1 = uint32_t((level + 0.75 * out.per) * p.width / 256.0);
    double sum[3] = {};
    int n = 0;
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x, ++n)
        for (int k = 0; k < 3; ++k) sum[k] += p.rgb[(size_t(y) * p.width + x) * 3 + k];
    const double r = sum[0] / n, g = sum[1] / n, b = sum[2] / n, y = 0.299 * r + 0.587 * g + 0.114 * b;
    if (std::max({r, g, b}) > kHighlight) break;
    for (size_t k = 0; k < channels.size(); ++k) out.values[k].push_back(sum[channels[k]] / n);
    out.values.back().push_back(std::max(std::fabs(0.564 * (b - y)), std::fabs(0.713 * (r - y))));
  }
  return out;
}

// Each sequence rises (within the noise of a step), and no step outgrows the
// grey ramp's step at the same place (the same levels through the same tone
// curve, with no colour to suppress) by more than its margin: a channel of a
// ramp whose colour stays rises about as the grey does, its chroma by half as
// much or so, and a fade-in may add to either but must not leap.
constexpr double kNoise = 2.0, kChannelJump = 2.5, kChromaJump = 1.2;
void ExpectFadesIn(const Profile& p, const Profile& grey) {
  const std::vector<double>& g = grey.values[0];
  for (size_t k = 0; k < p.values.size(); ++k) {
    const std::vector<double>& v = p.values[k];
    const double jump = k + 1 < p.values.size() ? kChannelJump : kChromaJump;
    for (size_t i = 0; i + 1 < v.size() && i + 1 < g.size(); ++i) {
      const double step = v[i + 1] - v[i], greyStep = std::max(0.5, g[i + 1] - g[i]);
      const bool falls = step<-kNoise, jumps = step> kNoise + jump * greyStep;
      EXPECT_FALSE(falls || jumps) << p.names[k] << (falls ? " falls" : " jumps") << " from " << v[i] << " to "
                                   << v[i + 1] << " at scene level " << (i + 1) * p.per << " (the grey: " << g[i]
                                   << " to " << g[i + 1] << ")";
    }
  }
}

class DarkGradientsBoardTest : public OstrelBoardTest {
 protected:
  void SetUp() override {
    OstrelBoardTest::SetUp();
    BoardVfeSetStatsLockStep(true);
    char dir[] = "/tmp/darkgradients_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    BoardSceneUseChart();
    std::string command = "rm -rf " + dir_;
    (void)std::system(command.c_str());
    OstrelBoardTest::TearDown();
  }
  bool Tool(std::vector<std::string> args) {
    args.insert(args.begin(), "camcapture");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::FILE* sink = std::tmpfile();
    const int r = RunCamCapture(int(argv.size()), argv.data(), sink, sink);
    if (r != kCamCaptureOk) ADD_FAILURE() << "the tool answered " << r << "\n" << ToolText(sink);
    std::fclose(sink);
    return r == kCamCaptureOk;
  }
  std::string dir_;
};

struct Shot {
  const char* name;
  double light;      // the scene's brightness
  const char* pin;   // the stream's pin, or nullptr for a still
  const char* size;  // the stream's or the still's size
};

TEST_F(DarkGradientsBoardTest, ColourFadesInAlongEveryRampInEveryMode) {
  const Shot kShots[] = {
      {"FullSizeStill", 1.0, nullptr, "2592x1944"},  {"SmallStill", 1.0, nullptr, "640x480"},
      {"Preview", 1.0, "preview", "640x480"},        {"Video", 1.0, "capture", "640x480"},
      {"DarkRoomStill", 0.25, nullptr, "2592x1944"}, {"DarkRoomPreview", 0.25, "preview", "640x480"},
  };
  uint32_t litDarkLimit = 0;  // the luma below which colour fades, in the lit scene
  for (const Shot& shot : kShots) {
    SCOPED_TRACE(shot.name);
    const std::string scene = dir_ + "/" + shot.name + ".ppm";
    ASSERT_TRUE(WriteRampScene(scene, shot.light));
    ASSERT_TRUE(BoardSceneUsePpm(scene));
    Picture picture;
    const std::string y4m = dir_ + "/stream.y4m", jpg = dir_ + "/still.jpg";
    if (shot.pin) {
      ASSERT_TRUE(Tool({"--stream", "20", y4m, "--pin", shot.pin, "--size", shot.size}));
      ASSERT_TRUE(ReadLastY4mFrame(y4m, &picture));
    } else {
      ASSERT_TRUE(Tool({"--stream", "10", y4m, "--size", "320x240", "--still-size", shot.size, "--still", jpg}));
      std::vector<uint8_t> jpeg;
      ASSERT_TRUE(hostsvc::test::ReadFile(jpg, jpeg));
      hostsvc::test::Decoded d = hostsvc::test::DecodeWithDjpeg(jpeg, false);
      ASSERT_TRUE(d.ok) << d.error;
      picture = {d.width, d.height, d.pixels};
    }
    const std::string png = std::string(OSTREL_OUTPUT_DIR) + "/darkgradients-" + shot.name + ".png";
    EXPECT_TRUE(camera::WriteRgbPng(png, picture.rgb, picture.width, picture.height)) << png;
    const Profile grey = Measure(picture, kRampCount - 1);
    for (int ramp = 0; ramp + 1 < kRampCount; ++ramp) ExpectFadesIn(Measure(picture, ramp), grey);
    // The dark room runs thresholds nearer the low-light ones than the lit scene's.
    const uint32_t darkLimit = BoardVfeActiveRegister(vfereg::kChromaSuppression) & 0xFF;
    if (shot.light < 1)
      EXPECT_GT(darkLimit, litDarkLimit) << "the dark room took the normal-light thresholds";
    else
      litDarkLimit = darkLimit;
  }
}

}  // namespace
