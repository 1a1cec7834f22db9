// picturebench: the picture a photographer gets from the noisy module, each
// figure beside its aim (a program, not a test).
//
// The camera runs as an application runs it: the preview streams at 640x480
// until exposure and white balance have settled on the scene, then a still is
// taken. The frames are the VFE model's own output (its tap), so no JPEG
// coding stands between the picture and the measure. The scenes are written
// as PPM files the board stretches over the whole array:
//   - a slanted edge (4:1 in light, 5 degrees off vertical): MTF50 and
//     overshoot of stills of five sizes with the sharpness control in
//     quarters, and the MTF at each output's own Nyquist; the same edge also
//     drawn as a 1024x768 picture the board stretches into a staircase;
//   - grey dead leaves and a grey Siemens star: false colour (chroma of grey);
//   - an 18 % grey field from full light to 1/256: L*, a*, b*;
//   - the same field in dim light: luma and colour noise, and how much of the
//     colour noise is fine (what is left of it over 8-pixel blocks);
//   - flat fields of 18 % and 90 % grey at three lights: the module's hot and
//     dead photosites, which bad-pixel correction must hide;
//   - the board's chart under its neutral light, and in dim light: mean
//     CIEDE2000 of the patches;
//   - dark markers on grey: preview and still framed alike;
//   - natural scenes (drawn here, and any photographs given as PPM files)
//     under the board's four lights at full light and at 1/16, each still
//     taken after a preview and alone (no preview, as a capture tool asked
//     only for a still takes it): CIEDE2000 against the scene over its smooth
//     regions, as it comes and with lightness matched; a small grey card in a
//     warm frame.
//
//   picturebench [--speed-up F] [--keep DIR] [--photo PPM]... [--only natural] [--scene NAME]...
//   (--keep: the frames as PNG files; --photo: a photograph as a scene, sRGB
//   reflectance, e.g. one converted from a photo library; --only: one part;
//   --scene: only the natural scenes whose name holds NAME, "cards" for the
//   grey cards, and each part once)
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "benchargs.h"
#include "benchdriver.h"
#include "cameraportformat.h"
#include "chartcolour.h"
#include "naturalscenes.h"
#include "slantededge.h"

namespace {

using camclient::BufferMemory;
using camclient::Camera;
using camclient::Pin;
using camera::test::EdgeFigures;
using camera::test::kEdgeSlant;
using camera::test::Lab;
using camera::test::Rgb;
using camera::test::WriteGreyScene;
using camera::test::WriteSlantedEdge;

constexpr uint32_t kArrayW = kSensorArrayWidth, kArrayH = kSensorArrayHeight;
// The demosaic area a still covers: the array less 6 columns and 3 rows each side.
constexpr double kAreaX = 6, kAreaY = 3, kAreaW = kArrayW - 12, kAreaH = kArrayH - 6;
constexpr uint32_t kPreviewW = 640, kPreviewH = 480;
constexpr DWORD kWait = 60000;  // generous: the machine is shared

// ---- Frames -------------------------------------------------------------------------------

struct Frame {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> y, crcb;  // crcb: w x h / 2, Cr first
  bool Empty() const { return y.empty(); }
  double Y(uint32_t x, uint32_t yy) const { return y[size_t(yy) * w + x]; }
  // Chroma of a pixel: (Cb, Cr) less 128.
  void Chroma(uint32_t x, uint32_t yy, double* cb, double* cr) const {
    const size_t i = size_t(yy / 2) * w + (x & ~1u);
    *cr = crcb[i] - 128.0;
    *cb = crcb[i + 1] - 128.0;
  }
  std::vector<uint8_t> Nv21() const {
    std::vector<uint8_t> v = y;
    v.insert(v.end(), crcb.begin(), crcb.end());
    return v;
  }
};

// The VFE model's output frames, the newest of each size.
struct Tap {
  std::mutex lock;
  std::vector<Frame> frames;
  void Clear() {
    std::lock_guard<std::mutex> hold(lock);
    frames.clear();
  }
  Frame Get(uint32_t w, uint32_t h) {
    std::lock_guard<std::mutex> hold(lock);
    for (const Frame& f : frames)
      if (f.w == w && f.h == h) return f;
    return {};
  }
};
Tap g_tap;

void OnVfeFrame(const BoardVfeTappedFrame& t) {
  if (t.raw) return;
  std::lock_guard<std::mutex> hold(g_tap.lock);
  Frame* slot = nullptr;
  for (Frame& f : g_tap.frames)
    if (f.w == t.width && f.h == t.height) slot = &f;
  if (!slot) {
    g_tap.frames.emplace_back();
    slot = &g_tap.frames.back();
  }
  slot->w = t.width;
  slot->h = t.height;
  slot->y = t.y;
  slot->crcb = t.cbcr;
}

// ---- Scenes -------------------------------------------------------------------------------

// Dead leaves: grey discs, radii from 3 to 300 array pixels with density 1/r^3,
// greys uniform in 25..230, drawn back to front until the array is covered.
bool WriteDeadLeaves(const std::string& path) {
  std::vector<uint8_t> grey(size_t(kArrayW) * kArrayH, 128);
  std::mt19937 random(20261213);
  std::uniform_real_distribution<double> unit(0, 1);
  const double rMin = 3, rMax = 300, a = 1 / (rMin * rMin), b = 1 / (rMax * rMax);
  for (int n = 0; n < 200000; ++n) {
    const double r = 1 / std::sqrt(a - unit(random) * (a - b));
    const double cx = unit(random) * kArrayW, cy = unit(random) * kArrayH;
    const uint8_t g = uint8_t(25 + unit(random) * 205);
    const int y0 = std::max(0, int(cy - r)), y1 = std::min(int(kArrayH) - 1, int(cy + r));
    for (int y = y0; y <= y1; ++y) {
      const double dy = y + 0.5 - cy, half = std::sqrt(std::max(0.0, r * r - dy * dy));
      const int x0 = std::max(0, int(std::ceil(cx - half - 0.5))),
                x1 = std::min(int(kArrayW) - 1, int(cx + half - 0.5));
      for (int x = x0; x <= x1; ++x) grey[size_t(y) * kArrayW + x] = g;
    }
  }
  return WriteGreyScene(
      path, [&](double x, double y) { return double(grey[size_t(y) * kArrayW + size_t(x)]); }, false);
}

// A Siemens star of 72 black and white spoke pairs (sRGB 40 and 200), radius
// 900 array pixels, on grey.
constexpr double kStarRadius = 900;
bool WriteSiemensStar(const std::string& path) {
  const double cx = kArrayW / 2.0, cy = kArrayH / 2.0;
  return WriteGreyScene(path, [=](double x, double y) {
    const double dx = x - cx, dy = y - cy;
    if (dx * dx + dy * dy > kStarRadius * kStarRadius) return 118.0;
    return std::sin(72 * std::atan2(dy, dx)) >= 0 ? 200.0 : 40.0;
  });
}

bool WriteFlat(const std::string& path, uint8_t g) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n16 12\n255\n";
  std::vector<uint8_t> pixels(16 * 12 * 3, g);
  out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
  return bool(out);
}

// Dark markers (48 array pixels square) on an 18 % grey, at the quarters and the middle.
constexpr double kMarkers[5][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.5, 0.5}, {0.25, 0.75}, {0.75, 0.75}};
bool WriteMarkers(const std::string& path) {
  return WriteGreyScene(path, [](double x, double y) {
    for (const auto& m : kMarkers)
      if (std::fabs(x - m[0] * kArrayW) < 24 && std::fabs(y - m[1] * kArrayH) < 24) return 20.0;
    return 118.0;
  });
}

// ---- The camera ---------------------------------------------------------------------------

struct Shot {
  std::string scene;  // a PPM, or empty for the chart
  BoardIlluminant illuminant = kIlluminantDaylight;
  float light = 1;
  int sharpness = -1;  // -1: the default
  uint32_t stillW = 0, stillH = 0;
  int settle = 60;  // preview frames before the still; 0: no preview (a still alone)
  uint32_t previewW = kPreviewW, previewH = kPreviewH;
};

int g_failedCaptures = 0;

// What the board counted while a still failed, for whoever looks into it.
void SayLosses(const BoardVfeCounters& a, const BoardVfeCounters& b) {
  fprintf(stderr,
          "picturebench: a failed capture; the board meanwhile: frames started %u, done %u/%u, overflows %u, "
          "missed %u, bus errors %u, camif errors %u, refused payloads %u, lost interrupts %u, service time-outs %u\n",
          b.framesStarted - a.framesStarted, b.framesDone[0] - a.framesDone[0], b.framesDone[1] - a.framesDone[1],
          b.overflows - a.overflows, b.framesMissed - a.framesMissed, b.busErrors - a.busErrors,
          b.camifErrors - a.camifErrors, b.refusedPayloads - a.refusedPayloads, b.interruptsLost - a.interruptsLost,
          b.serviceTimeouts - a.serviceTimeouts);
}

struct Pictures {
  Frame preview, still;
};

class Bench {
 public:
  bool Open(const char** why) {
    if (!BenchOpenCamera(camera_, "picturebench")) return (*why = nullptr), false;  // said already
    int32_t lo = 0, hi = 0;
    if (camera_.Range(PROPSETID_VIDCAP_VIDEOPROCAMP, CSPROPERTY_VIDEOPROCAMP_SHARPNESS, &lo, &hi, &sharpDefault_) !=
        ERROR_SUCCESS)
      return (*why = "no sharpness range"), false;
    sharpMin_ = lo;
    sharpMax_ = hi;
    return true;
  }
  int SharpnessDefault() const { return sharpDefault_; }
  int SharpnessMin() const { return sharpMin_; }
  int SharpnessMax() const { return sharpMax_; }

  bool Take(const Shot& s, Pictures* p, std::string* why) {
    if (s.scene.empty())
      BoardSceneUseChart();
    else if (!BoardSceneUsePpm(s.scene))
      return (*why = "the board refused the scene " + s.scene), false;
    BoardSceneSetIlluminant(s.illuminant);
    BoardSceneSetLightLevel(s.light);
    const int sharp = s.sharpness < 0 ? sharpDefault_ : s.sharpness;
    if (camera_.SetValue(PROPSETID_VIDCAP_VIDEOPROCAMP, CSPROPERTY_VIDEOPROCAMP_SHARPNESS, sharp) != ERROR_SUCCESS)
      return (*why = "sharpness refused"), false;
    if (s.settle > 0) {
      Pin preview;
      CS_DATARANGE_VIDEO range{};
      if (!BenchStartPreview(camera_, preview, s.previewW, s.previewH, BufferMemory::Driver, "picturebench", &range))
        return (*why = "no preview"), false;
      // The tap may see a frame after its buffer reached the pin: a few more
      // frames are taken until it has one.
      for (int i = 0; i < s.settle || (p->preview = g_tap.Get(s.previewW, s.previewH)).Empty(); ++i) {
        if (i == s.settle - 2) g_tap.Clear();
        if (i == s.settle + 10) break;
        CS_STREAM_DESCRIPTOR* d = nullptr;
        if (preview.NextBuffer(&d, kWait) != ERROR_SUCCESS) return (*why = "the preview stopped"), false;
        preview.Enqueue(d);
      }
      preview.SetState(CSSTATE_STOP);
      preview.DeallocateBuffers();
    }
    if (!s.stillW) return !p->preview.Empty() || ((*why = "the preview's frame went unseen"), false);
    Pin still;
    std::vector<CS_DATARANGE_VIDEO> ranges;
    const CS_DATARANGE_VIDEO* range = nullptr;
    if (still.Open() != ERROR_SUCCESS || still.Instantiate(CS_PIN_STILL) != ERROR_SUCCESS ||
        camera_.PinDataRanges(CS_PIN_STILL, &ranges) != ERROR_SUCCESS ||
        !(range = camclient::FindRange(ranges, s.stillW, s.stillH, CAMERA_FOURCC_IJPG)))
      return (*why = "the still pin offers no " + std::to_string(s.stillW) + "x" + std::to_string(s.stillH)), false;
    if (still.SetFormat(camclient::FormatOfRange(*range)) != ERROR_SUCCESS ||
        still.SetState(CSSTATE_PAUSE) != ERROR_SUCCESS ||
        still.AllocateBuffers(BufferMemory::Driver) != ERROR_SUCCESS || still.SetState(CSSTATE_RUN) != ERROR_SUCCESS ||
        still.EnqueueAll() != ERROR_SUCCESS)
      return (*why = "the still pin did not start"), false;
    // The driver may answer a trigger with a failed capture (an empty buffer):
    // said, and tried again, as an application would.
    bool failed = true;
    for (int attempt = 0; failed && attempt < 3; ++attempt) {
      g_tap.Clear();
      const BoardVfeCounters before = BoardVfeCounts();
      CS_STREAM_DESCRIPTOR* d = nullptr;
      if (camera_.Trigger(CS_PIN_STILL) != ERROR_SUCCESS || still.NextBuffer(&d, kWait) != ERROR_SUCCESS)
        return (*why = "no still"), false;
      p->still = g_tap.Get(s.stillW, s.stillH);
      failed = d->CsStreamHeader.DataUsed == 0;
      if (failed) {
        ++g_failedCaptures;
        SayLosses(before, BoardVfeCounts());
      }
      still.Enqueue(d);
    }
    still.SetState(CSSTATE_STOP);
    still.DeallocateBuffers();
    if (failed) return (*why = "the driver answered the trigger with a failed capture"), false;
    if (p->still.Empty()) {
      std::lock_guard<std::mutex> hold(g_tap.lock);
      *why = "the still's frame went unseen (the VFE wrote";
      for (const Frame& f : g_tap.frames) *why += " " + std::to_string(f.w) + "x" + std::to_string(f.h);
      *why += ")";
      return false;
    }
    if (s.settle > 0 && p->preview.Empty()) return (*why = "the preview's frame went unseen"), false;
    return true;
  }

  bool FlashOff() { return camera_.MakerSet(VANTOR_PROPERTY_FLASH_MODE, VANTOR_FLASH_MODE_OFF) == ERROR_SUCCESS; }
  void Close() { camera_.Close(); }

 private:
  Camera camera_;
  int32_t sharpDefault_ = 0, sharpMin_ = 0, sharpMax_ = 0;
};

// ---- Measures -----------------------------------------------------------------------------

// Where an array point lands in an output frame covering the demosaic area.
double OutX(const Frame& f, double ax) { return (ax - kAreaX) * f.w / kAreaW; }
double OutY(const Frame& f, double ay) { return (ay - kAreaY) * f.h / kAreaH; }

// The slanted edge in a frame, where the scene puts it.
EdgeFigures MeasureEdge(const Frame& f) {
  const double slope = kEdgeSlant * (f.h / kAreaH) / (f.w / kAreaW);
  return camera::test::MeasureEdge(f.y.data(), f.w, f.h, OutX(f, kArrayW / 2.0), OutY(f, kArrayH / 2.0), slope);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, size_t(p * v.size()));
  std::nth_element(v.begin(), v.begin() + long(k), v.end());
  return v[k];
}

// The chroma of each pixel inside a region (array coordinates), as a list.
std::vector<double> Chromas(const Frame& f, const std::function<bool(double, double)>& inside) {
  std::vector<double> c;
  for (uint32_t y = 0; y < f.h; ++y)
    for (uint32_t x = 0; x < f.w; ++x) {
      const double ax = kAreaX + (x + 0.5) * kAreaW / f.w, ay = kAreaY + (y + 0.5) * kAreaH / f.h;
      if (!inside(ax, ay)) continue;
      double cb, cr;
      f.Chroma(x, y, &cb, &cr);
      c.push_back(std::hypot(cb, cr));
    }
  return c;
}

// Noise over a frame's middle (its central 40 % each way, whole 8-pixel
// blocks): the luma's standard deviation, Cb's and Cr's (their mean), and
// that of Cb's and Cr's means over 8 x 8 pixel blocks. Fine noise falls about
// eightfold over such a block; colour noise in blotches hardly falls.
struct Noise {
  double luma = 0, chroma = 0, blockChroma = 0;
};
double Deviation(const std::vector<double>& v) {
  double sum = 0, squares = 0;
  for (double x : v) {
    sum += x;
    squares += x * x;
  }
  const double mean = v.empty() ? 0 : sum / double(v.size());
  return v.empty() ? 0 : std::sqrt(std::max(0.0, squares / double(v.size()) - mean * mean));
}
Noise NoiseOf(const Frame& f) {
  const uint32_t w = (f.w * 2 / 5) & ~7u, h = (f.h * 2 / 5) & ~7u;
  const uint32_t x0 = ((f.w - w) / 2) & ~7u, y0 = ((f.h - h) / 2) & ~7u;
  std::vector<double> luma, chroma[2], blocks[2];
  for (uint32_t y = y0; y < y0 + h; ++y)
    for (uint32_t x = x0; x < x0 + w; ++x) luma.push_back(f.Y(x, y));
  for (uint32_t y = y0; y < y0 + h; y += 2)
    for (uint32_t x = x0; x < x0 + w; x += 2) {
      double cb, cr;
      f.Chroma(x, y, &cb, &cr);
      chroma[0].push_back(cb);
      chroma[1].push_back(cr);
    }
  for (uint32_t by = y0; by < y0 + h; by += 8)
    for (uint32_t bx = x0; bx < x0 + w; bx += 8) {
      double sum[2] = {};
      for (uint32_t y = by; y < by + 8; y += 2)
        for (uint32_t x = bx; x < bx + 8; x += 2) {
          double cb, cr;
          f.Chroma(x, y, &cb, &cr);
          sum[0] += cb;
          sum[1] += cr;
        }
      for (int k = 0; k < 2; ++k) blocks[k].push_back(sum[k] / 16);
    }
  Noise n;
  n.luma = Deviation(luma);
  n.chroma = (Deviation(chroma[0]) + Deviation(chroma[1])) / 2;
  n.blockChroma = (Deviation(blocks[0]) + Deviation(blocks[1])) / 2;
  return n;
}

Rgb MeanRgb(const Frame& f, double ax, double ay, double halfArray) {
  const std::vector<uint8_t> nv21 = f.Nv21();
  const uint32_t half = std::max(1u, uint32_t(halfArray * f.w / kAreaW));
  return camera::test::Nv21MeanRgb(nv21.data(), f.w, f.h, uint32_t(std::lround(OutX(f, ax))),
                                   uint32_t(std::lround(OutY(f, ay))), half);
}

// The chart's patches in a frame against their sRGB values: the mean
// CIEDE2000, and the worst; with `colourOnly` each patch's lightness is taken
// as right (an exposure the light holds down is not the colour's fault).
double ChartError(const Frame& f, double* worst, bool colourOnly = false) {
  double sum = 0;
  *worst = 0;
  for (const BoardChartPatch& patch : kChartPatches) {
    Lab got = camera::test::SrgbToLab(MeanRgb(f, patch.centreX, patch.centreY, 80));
    const Lab want = camera::test::SrgbToLab({double(patch.srgb[0]), double(patch.srgb[1]), double(patch.srgb[2])});
    if (colourOnly) got.l = want.l;
    const double d = camera::test::Ciede2000(got, want);
    sum += d;
    *worst = std::max(*worst, d);
  }
  return sum / 24;
}

// A marker's centre in a frame: the darkness-weighted centroid near where it should be.
bool MarkerCentre(const Frame& f, double ax, double ay, double* x, double* y) {
  const double ex = OutX(f, ax), ey = OutY(f, ay);
  const int win = int(std::ceil(80.0 * f.w / kAreaW)) + 4;
  double bg = 0;
  int nb = 0;
  for (int k = -win; k <= win; k += 2 * win)
    for (int j = -win; j <= win; ++j) {
      bg += f.Y(uint32_t(ex + j), uint32_t(ey + k)) + f.Y(uint32_t(ex + k), uint32_t(ey + j));
      nb += 2;
    }
  bg /= nb;
  double sw = 0, sx = 0, sy = 0;
  for (int j = -win + 1; j < win; ++j)
    for (int i = -win + 1; i < win; ++i) {
      const double px = std::floor(ex) + i, py = std::floor(ey) + j;
      const double w = std::max(0.0, bg - f.Y(uint32_t(px), uint32_t(py)) - 4);
      sw += w;
      sx += w * (px + 0.5);
      sy += w * (py + 0.5);
    }
  if (sw <= 0) return false;
  // Back to array pixels, so that frames of other sizes compare.
  *x = sx / sw;
  *y = sy / sw;
  return true;
}

// How far a defective site stands out of a flat field: the mean luma of the
// 3 x 3 output pixels over it less the median of the ring 4 to 10 pixels away.
double SiteDeviation(const Frame& f, double ax, double ay) {
  const int x = int(std::floor(OutX(f, ax + 0.5))), y = int(std::floor(OutY(f, ay + 0.5)));
  if (x < 10 || y < 10 || x + 10 >= int(f.w) || y + 10 >= int(f.h)) return 0;
  double centre = 0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) centre += f.Y(uint32_t(x + i), uint32_t(y + j));
  std::vector<double> ring;
  for (int j = -10; j <= 10; ++j)
    for (int i = -10; i <= 10; ++i)
      if (std::max(std::abs(i), std::abs(j)) >= 4) ring.push_back(f.Y(uint32_t(x + i), uint32_t(y + j)));
  std::nth_element(ring.begin(), ring.begin() + long(ring.size() / 2), ring.end());
  return centre / 9 - ring[ring.size() / 2];
}

// How far ordinary places of the same flat field stand out by the same
// measure: the level that the most of as many ordinary places as there are
// defective sites passes once in a hundred frames (the 1 - 0.01 / sites
// quantile over a dense grid clear of the sites). In a noisy frame a site
// within that is no more visible than the noise.
double OrdinaryDeviation(const Frame& f, const std::vector<BoardModuleDefect>& defects) {
  std::vector<double> v;
  for (double ay = 60; ay < kArrayH - 60; ay += 29)
    for (double ax = 60; ax < kArrayW - 60; ax += 31) {
      bool clear = true;
      for (const BoardModuleDefect& d : defects)
        clear = clear && (std::fabs(ax - d.x) > 24 || std::fabs(ay - d.y) > 24);
      if (clear) v.push_back(std::fabs(SiteDeviation(f, ax, ay)));
    }
  return Percentile(v, 1 - 0.01 / double(std::max<size_t>(defects.size(), 1)));
}

// ---- Report -------------------------------------------------------------------------------

int g_missed = 0;
void Aim(const char* what, double value, const char* unit, double limit, bool atMost = true) {
  const bool met = atMost ? value <= limit : value >= limit;
  if (!met) ++g_missed;
  printf("  %-58s %8.2f %-3s aim %s %6.2f  %s\n", what, value, unit, atMost ? "<=" : ">=", limit,
         met ? "met" : "MISSED");
}

std::string g_keep;
void Keep(const Frame& f, const std::string& name) {
  if (g_keep.empty() || f.Empty()) return;
  const std::vector<uint8_t> nv21 = f.Nv21();
  const std::string path = g_keep + "/" + name + ".png";
  if (!camera::test::WriteRgbPng(path, camera::test::Nv21ToRgb(nv21.data(), f.w, f.h), f.w, f.h))
    fprintf(stderr, "picturebench: %s could not be written\n", path.c_str());
}

// The demosaic area in scene fractions: a still's field.
constexpr double kFieldX0 = kAreaX / kArrayW, kFieldY0 = kAreaY / kArrayH, kFieldX1 = (kAreaX + kAreaW) / kArrayW,
                 kFieldY1 = (kAreaY + kAreaH) / kArrayH;

}  // namespace

int main(int argc, char** argv) {
  BenchDebugOption(&argc, argv);
  double speedUp = 1;
  std::string keep, only;
  std::vector<std::string> photos, picked;
  const char usage[] =
      "usage: picturebench [--speed-up F>=1] [--keep DIR] [--photo PPM]... [--only natural] [--scene NAME]...\n";
  const int read =
      BenchReadOptions("picturebench", argc, argv, usage,
                       {{"--speed-up", "F >= 1", BenchFactor(&speedUp, 1)},
                        {"--keep", "a directory", [&](const char* d) { return *(keep = d).c_str() != 0; }},
                        {"--photo", "a binary PPM", [&](const char* f) { return photos.emplace_back(f), *f != 0; }},
                        {"--only", "natural", [&](const char* o) { return (only = o) == "natural"; }},
                        {"--scene", "a natural scene's name (or part of it), or cards",
                         [&](const char* n) { return picked.emplace_back(n), *n != 0; }}});
  if (read != kBenchRun) return read;
  g_keep = keep;
  const std::string dir = "/tmp/picturebench-" + std::to_string(getpid());
  const std::string edge = dir + "-edge.ppm", stairs = dir + "-stairs.ppm", leaves = dir + "-leaves.ppm",
                    star = dir + "-star.ppm", flat = dir + "-flat.ppm", flat90 = dir + "-flat90.ppm",
                    markers = dir + "-markers.ppm";
  // The natural scenes: name, picture, file.
  struct Natural {
    std::string name;
    camera::test::ScenePicture picture;
    std::string file;
  };
  std::vector<Natural> naturals = {{"still life", camera::test::scenes::StillLife(), dir + "-still.ppm"},
                                   {"foliage", camera::test::scenes::Foliage(), dir + "-foliage.ppm"},
                                   {"fur and leaves", camera::test::scenes::FurAndLeaves(), dir + "-fur.ppm"}};
  for (const std::string& f : photos) {
    Natural n{f.substr(f.find_last_of('/') + 1), {}, f};
    if (!camera::test::ReadPpm(f, &n.picture)) {
      fprintf(stderr, "picturebench: %s is no binary 8-bit PPM\n", f.c_str());
      return 1;
    }
    naturals.push_back(std::move(n));
  }
  const double kCards[] = {0.01, 0.02, 0.04};
  std::vector<std::string> cardFiles;
  for (double c : kCards) cardFiles.push_back(dir + "-card" + std::to_string(int(c * 100)) + ".ppm");
  bool written = true;
  for (size_t i = 0; i < 3; ++i) written = written && camera::test::WritePpm(naturals[i].file, naturals[i].picture);
  for (size_t i = 0; i < cardFiles.size(); ++i)
    written = written && camera::test::WritePpm(cardFiles[i], camera::test::scenes::StillLife(kCards[i]));
  if (!written || !WriteSlantedEdge(edge) || !WriteSlantedEdge(stairs, true) || !WriteDeadLeaves(leaves) ||
      !WriteSiemensStar(star) || !WriteFlat(flat, 118) || !WriteFlat(flat90, 243) || !WriteMarkers(markers)) {
    fprintf(stderr, "picturebench: the scenes could not be written in /tmp\n");
    return 1;
  }
  BenchResetBoard(speedUp);
  BoardVfeSetTap(&OnVfeFrame);
  if (!BenchLoadDriver("picturebench")) return 1;
  Bench bench;
  const char* why = nullptr;
  if (!bench.Open(&why)) {
    if (why) fprintf(stderr, "picturebench: %s\n", why);
    return 1;
  }
  std::string failure;
  std::vector<std::string> scenes = {
      edge, stairs, leaves, star, flat, flat90, markers, naturals[0].file, naturals[1].file, naturals[2].file};
  scenes.insert(scenes.end(), cardFiles.begin(), cardFiles.end());
  // A shot that fails ends the bench: the figures after it would mean nothing.
  auto take = [&](const Shot& s, const char* name) {
    Pictures p;
    if (!bench.Take(s, &p, &failure)) {
      fflush(stdout);
      fprintf(stderr, "picturebench: %s: %s\n", name, failure.c_str());
      for (const std::string& f : scenes) remove(f.c_str());
      _exit(1);
    }
    Keep(p.preview, std::string(name) + "-preview");
    Keep(p.still, name);
    return p;
  };
  const uint32_t fullW = 2592, fullH = 1944;
  printf(
      "picturebench: the noisy module, auto exposure and white balance settled on a 640x480 preview; the VFE's "
      "own output frames\n");

  // --scene: only the natural scenes named (a quick look at one fault).
  auto wanted = [&](const std::string& name) {
    if (picked.empty()) return true;
    for (const std::string& p : picked)
      if (name.find(p) != std::string::npos) return true;
    return false;
  };
  auto reopen = [&] {
    bench.Close();
    if (!bench.Open(&why)) {
      if (why) fprintf(stderr, "picturebench: %s\n", why);
      _exit(1);
    }
  };
  for (const bool staircase : {false, true}) {
    if (staircase && (!picked.empty() || only == "natural")) break;
    // Each pass from a camera as opened: the first leaves the flash off for its last shots.
    if (staircase) reopen();
    // The natural scenes once; the sharpening for both edges.
    if (!staircase) {
      printf(
          "white balance on natural scenes (640x480 stills, each a freshly opened camera's first, taken after a "
          "60-frame preview and alone, as a capture tool asked only for a still takes it; CIEDE2000 over the scene's "
          "smooth regions, lightness matched / as it comes):\n");
      // A fresh camera for each still: white balance starts from nothing, as in
      // a capture application started for one picture. A still alone decides on
      // the few frames its own metering sees.
      const BoardIlluminant kLights[] = {kIlluminantDaylight, kIlluminantIncandescent, kIlluminantFluorescent,
                                         kIlluminantNeutral};
      constexpr int kWays[] = {60, 0};  // preview frames before the still
      auto wayName = [](int settle) { return settle ? "after a preview" : "alone"; };
      for (const Natural& n : naturals) {
        if (!wanted(n.name)) continue;
        double worst = 0, least = 1e9, sum = 0;
        int shots = 0;
        std::string lines;
        for (int settle : kWays) {
          std::string line;
          for (float light : {1.0f, 1.0f / 16}) {
            for (BoardIlluminant l : kLights) {
              const std::string name = "natural-" + std::to_string(&n - naturals.data()) + "-" + kIlluminantNames[l] +
                                       (light < 1 ? "-1of16" : "") + (settle ? "" : "-alone");
              reopen();
              const Pictures p = take({n.file, l, light, -1, kPreviewW, kPreviewH, settle}, name.c_str());
              const std::vector<uint8_t> nv21 = p.still.Nv21();
              const camera::test::ColourError e =
                  camera::test::MeasureColour(n.picture, camera::test::Nv21ToRgb(nv21.data(), p.still.w, p.still.h),
                                              p.still.w, p.still.h, kFieldX0, kFieldY0, kFieldX1, kFieldY1);
              char cell[96];
              if (e.regions == 0) {
                // Nothing smooth left (a clipped red, say): no figure rather than a perfect one.
                snprintf(cell, sizeof cell, " %s%s (none)", kIlluminantNames[l], light < 1 ? "/16" : "");
                line += cell;
                continue;
              }
              snprintf(cell, sizeof cell, " %s%s %.1f/%.1f (L* %.0f for %.0f, a*b* %+.0f %+.0f)", kIlluminantNames[l],
                       light < 1 ? "/16" : "", e.colourDe, e.meanDe, e.picture.l, e.scene.l, e.picture.a, e.picture.b);
              line += cell;
              worst = std::max(worst, e.colourDe);
              least = std::min(least, e.colourDe);
              sum += e.meanDe;
              ++shots;
            }
          }
          lines += std::string("\n    ") + wayName(settle) + ":" + line;
        }
        const camera::test::Lab scene =
            camera::test::MeasureColour(n.picture, n.picture.rgb, n.picture.width, n.picture.height).scene;
        printf("  %s (scene a*b* %+.0f %+.0f):%s\n", n.name.c_str(), scene.a, scene.b, lines.c_str());
        if (shots == 0) continue;
        Aim(("  " + n.name + ": worst, lightness matched").c_str(), worst, "", 6);
        Aim(("  " + n.name + ": mean, as it comes").c_str(), sum / shots, "", 8);
        Aim(("  " + n.name + ": spread over the lights").c_str(), worst - least, "", 4);
      }
      for (size_t i = 0; i < cardFiles.size() && wanted("cards"); ++i)
        for (int settle : kWays)
          for (BoardIlluminant l : kLights) {
            const std::string name =
                "card" + std::to_string(int(kCards[i] * 100)) + "-" + kIlluminantNames[l] + (settle ? "" : "-alone");
            reopen();
            const Pictures p = take({cardFiles[i], l, 1, -1, kPreviewW, kPreviewH, settle}, name.c_str());
            const double half = std::sqrt(kCards[i]) / 4 * kArrayH;
            const Lab lab = camera::test::SrgbToLab(MeanRgb(p.still, kArrayW * 0.5, kArrayH * 0.2, half));
            char label[112];
            snprintf(label, sizeof label, "grey card %d %% of a warm frame, %s, %s: L* %.0f, a* %+.1f, b* %+.1f",
                     int(kCards[i] * 100), kIlluminantNames[l], wayName(settle), lab.l, lab.a, lab.b);
            Aim(label, std::max(std::fabs(lab.a), std::fabs(lab.b)), "", 5);
          }
    }
    if (only != "natural") {
      printf("sharpening (slanted edge, 4:1 in light, %s, stills of five sizes, the sharpness control in quarters):\n",
             staircase ? "drawn 1024x768 and stretched into a staircase" : "drawn smooth");
      const std::string& scene = staircase ? stairs : edge;
      const std::string tag = staircase ? "stairs-" : "edge-";
      const std::string on = staircase ? " (staircase)" : "";
      const int lo = bench.SharpnessMin(), hi = bench.SharpnessMax(), def = bench.SharpnessDefault();
      const int steps[5] = {lo, lo + (hi - lo) / 4, lo + (hi - lo) / 2, lo + 3 * (hi - lo) / 4, hi};
      const std::pair<uint32_t, uint32_t> sizes[] = {{fullW, fullH}, {1280, 960}, {800, 600}, {640, 480}, {320, 240}};
      double fullPerSensor[5] = {};
      for (const auto& size : sizes) {
        const std::string dims = std::to_string(size.first) + "x" + std::to_string(size.second);
        const double perSensor = size.first / kAreaW;  // output pixels per sensor pixel
        EdgeFigures e[5];
        for (int i = 0; i < 5; ++i) {
          const std::string name = tag + dims + "-sharp" + std::to_string(steps[i]);
          e[i] =
              MeasureEdge(take({scene, kIlluminantDaylight, 1, steps[i], size.first, size.second}, name.c_str()).still);
          printf(
              "    %s at sharpness %3d: MTF50 %.3f cycles/pixel (%.3f per sensor pixel), overshoot %4.1f %%, "
              "undershoot %4.1f %%, MTF at Nyquist %.2f\n",
              dims.c_str(), steps[i], e[i].mtf50, e[i].mtf50 * perSensor, e[i].overshoot, e[i].undershoot,
              e[i].mtfNyquist);
          if (size.first == fullW) {
            fullPerSensor[i] = e[i].mtf50 * perSensor;
            if (steps[i] == def) {
              Aim(("full size at the default sharpness: MTF50" + on).c_str(), e[i].mtf50, "", 0.22, false);
              Aim(("full size at the default sharpness: edge overshoot" + on).c_str(), e[i].overshoot, "%", 25);
            } else if (steps[i] == lo) {
              Aim(("full size at the lowest sharpness: edge overshoot" + on).c_str(), e[i].overshoot, "%", 10);
            }
          }
        }
        // Each step sharper than the one before: the least rise of MTF50 over the quarters.
        double least = 1;
        for (int i = 1; i < 5; ++i) least = std::min(least, e[i].mtf50 - e[i - 1].mtf50);
        Aim((dims + ": MTF50's least rise from a quarter to the next" + on).c_str(), least, "", 0.001, false);
        if (size.first != fullW) {
          // A downscale cannot add detail: MTF50 per sensor pixel against the full size's, the most at any step.
          double most = -1;
          for (int i = 0; i < 5; ++i) most = std::max(most, e[i].mtf50 * perSensor - fullPerSensor[i]);
          Aim((dims + ": MTF50 per sensor pixel less the full size's, at most" + on).c_str(), most, "", 0);
        }
      }
    }

    printf("preview sharpening (slanted edge, 4:1 in light, the preview's own frames at the sizes clients use):\n");
    for (auto size : {std::pair<uint32_t, uint32_t>{640, 480}, {320, 240}}) {
      const std::string dims = std::to_string(size.first) + "x" + std::to_string(size.second);
      for (int sharp : {bench.SharpnessMin(), bench.SharpnessDefault(), bench.SharpnessMax()}) {
        Shot shot{edge, kIlluminantDaylight, 1, sharp};
        shot.previewW = size.first;
        shot.previewH = size.second;
        const std::string name = "preview" + dims + "-sharp" + std::to_string(sharp);
        const EdgeFigures e = MeasureEdge(take(shot, name.c_str()).preview);
        const std::string label = "preview " + dims + " at sharpness " + std::to_string(sharp);
        if (sharp == bench.SharpnessDefault()) {
          Aim((label + " (default): overshoot").c_str(), e.overshoot, "%", 25);
          Aim((label + " (default): MTF at Nyquist").c_str(), e.mtfNyquist, "", 0.5);
        } else if (sharp == bench.SharpnessMin()) {
          Aim((label + ": overshoot").c_str(), e.overshoot, "%", 10);
        } else {
          printf("  %-58s %8.2f %%   (no aim here)\n", (label + ": overshoot").c_str(), e.overshoot);
        }
        printf("      undershoot %.1f %%, MTF50 %.3f cycles/pixel, MTF at Nyquist %.2f, 10-90 %% rise %.2f pixels\n",
               e.undershoot, e.mtf50, e.mtfNyquist, e.rise);
      }
    }
    {
      // Low light: the filter's own low-light setting (more coring and smoothing).
      const EdgeFigures e = MeasureEdge(take({edge, kIlluminantDaylight, 1.0f / 64}, "preview-low-light").preview);
      Aim("preview 640x480 at light 1/64 (default): overshoot", e.overshoot, "%", 25);
      Aim("preview 640x480 at light 1/64 (default): MTF at Nyquist", e.mtfNyquist, "", 0.5);
      printf("      undershoot %.1f %%, MTF50 %.3f cycles/pixel, 10-90 %% rise %.2f pixels\n", e.undershoot, e.mtf50,
             e.rise);
    }

    printf("aliasing (slanted edge, default sharpness; MTF at the output's own Nyquist):\n");
    for (auto size : {std::pair<uint32_t, uint32_t>{1280, 960}, {640, 480}}) {
      const Pictures p = take({edge, kIlluminantDaylight, 1, -1, size.first, size.second},
                              size.first == 1280 ? "edge-1280" : "edge-640");
      const EdgeFigures s = MeasureEdge(p.still);
      Aim(("still " + std::to_string(size.first) + "x" + std::to_string(size.second)).c_str(), s.mtfNyquist, "", 0.5);
      printf("      overshoot %.1f %%, MTF50 %.3f cycles/pixel\n", s.overshoot, s.mtf50);
      if (size.first == 640) {
        const EdgeFigures v = MeasureEdge(p.preview);
        Aim("preview 640x480", v.mtfNyquist, "", 0.5);
        printf("      overshoot %.1f %%, MTF50 %.3f cycles/pixel\n", v.overshoot, v.mtf50);
      }
    }

    printf("false colour on grey detail (full-size still, chroma in codes):\n");
    {
      const Pictures p = take({leaves, kIlluminantDaylight, 1, -1, fullW, fullH}, "deadleaves");
      const std::vector<double> c = Chromas(p.still, [](double x, double y) {
        return x > kArrayW * 0.1 && x < kArrayW * 0.9 && y > kArrayH * 0.1 && y < kArrayH * 0.9;
      });
      Aim("dead leaves, 99th percentile of chroma", Percentile(c, 0.99), "", 6);
      printf("      maximum %.1f\n", Percentile(c, 1.0));
      const Pictures q = take({star, kIlluminantDaylight, 1, -1, fullW, fullH}, "star");
      const std::vector<double> s = Chromas(q.still, [](double x, double y) {
        const double dx = x - kArrayW / 2.0, dy = y - kArrayH / 2.0, r2 = dx * dx + dy * dy;
        return r2 < (kStarRadius - 20) * (kStarRadius - 20) && r2 > 100 * 100;
      });
      double rms = 0;
      for (double v : s) rms += v * v;
      rms = s.empty() ? 0 : std::sqrt(rms / s.size());
      printf("      Siemens star: chroma rms %.1f, 99th percentile %.1f (no aim)\n", rms, Percentile(s, 0.99));
    }

    printf("grey stays grey (18 %% grey field, daylight, 640x480 still; L* a* b*):\n");
    for (float light : {1.0f, 1.0f / 16, 1.0f / 64, 1.0f / 256}) {
      char name[32];
      snprintf(name, sizeof name, "grey-1of%d", int(std::lround(1 / light)));
      const Pictures p = take({flat, kIlluminantDaylight, light, -1, kPreviewW, kPreviewH, 90}, name);
      const Lab lab = camera::test::SrgbToLab(MeanRgb(p.still, kArrayW / 2.0, kArrayH / 2.0, 400));
      char label[64];
      // A grey that comes out white or black has no cast to measure: its exposure first.
      snprintf(label, sizeof label, "light %s: |L* - 50|, exposed as a grey", name + 5);
      Aim(label, std::fabs(lab.l - 50), "", 12);
      snprintf(label, sizeof label, "light %s: L* %.1f, |a*| (a* %+.1f)", name + 5, lab.l, lab.a);
      Aim(label, std::fabs(lab.a), "", 3);
      snprintf(label, sizeof label, "light %s: |b*| (b* %+.1f)", name + 5, lab.b);
      Aim(label, std::fabs(lab.b), "", 3);
    }

    printf(
        "defective photosites (flat fields, full-size still and 640x480 preview; each site's 3x3 luma against its\n"
        "surround's median):\n");
    const std::vector<BoardModuleDefect> defects = BoardSensorModuleDefects();
    for (const std::string* field : {&flat, &flat90}) {
      for (float light : {1.0f, 1.0f / 64, 1.0f / 256}) {
        char name[48];
        snprintf(name, sizeof name, "defects-%s-1of%d", field == &flat ? "grey18" : "grey90",
                 int(std::lround(1 / light)));
        const Pictures p = take({*field, kIlluminantDaylight, light, -1, fullW, fullH}, name);
        // The still, and the 640x480 preview before it (the binned read-out,
        // where a site keeps or gains a quarter of its difference).
        for (const Frame* f : {&p.still, &p.preview}) {
          double worst = 0;
          const char* kind = "";
          for (const BoardModuleDefect& d : defects) {
            const double v = SiteDeviation(*f, d.x, d.y);
            if (std::fabs(v) > std::fabs(worst)) {
              worst = v;
              kind = d.hot ? "hot" : "dead";
            }
          }
          // Beyond 3 codes only where ordinary places stand out as far (the
          // preview's noise at 1/256).
          const double noise = OrdinaryDeviation(*f, defects);
          char label[128];
          snprintf(label, sizeof label,
                   "%s%s %% grey at light 1/%d: the most a site stands out (%s, %+.1f; ordinary places %.1f)",
                   f == &p.preview ? "preview, " : "", field == &flat ? "18" : "90", int(std::lround(1 / light)), kind,
                   worst, noise);
          Aim(label, std::fabs(worst), "", std::max(3.0, noise));
        }
      }
    }

    printf("colour under the board's lights (the chart's 24 patches, full-size still, mean CIEDE2000):\n");
    for (BoardIlluminant light : {kIlluminantNeutral, kIlluminantDaylight}) {
      const Pictures p =
          take({"", light, 1, -1, fullW, fullH}, light == kIlluminantNeutral ? "chart-neutral" : "chart-daylight");
      double worst = 0;
      const double mean = ChartError(p.still, &worst);
      if (light == kIlluminantNeutral)
        Aim("neutral light", mean, "", 8);
      else
        printf("  %-58s %8.2f     (no aim here)\n", "daylight", mean);
      printf("      worst patch %.1f\n", worst);
    }

    printf("framing (dark markers; preview 640x480 against a 640x480 still, output pixels):\n");
    {
      const Pictures p = take({markers, kIlluminantDaylight, 1, -1, kPreviewW, kPreviewH}, "markers");
      double worst = 0, mdx = 0, mdy = 0, middle = -1;
      int n = 0;
      for (const auto& m : kMarkers) {
        double px, py, sx, sy;
        if (!MarkerCentre(p.preview, m[0] * kArrayW, m[1] * kArrayH, &px, &py) ||
            !MarkerCentre(p.still, m[0] * kArrayW, m[1] * kArrayH, &sx, &sy))
          continue;
        mdx += px - sx;
        mdy += py - sy;
        ++n;
        worst = std::max(worst, std::hypot(px - sx, py - sy));
        if (m[0] == 0.5 && m[1] == 0.5) middle = std::hypot(px - sx, py - sy);
      }
      if (n == 5) {
        Aim("preview against still, the farthest marker", worst, "px", 1);
        Aim("preview against still, the middle marker", middle, "px", 1);
        printf(
            "      mean offset %+.2f, %+.2f (the preview's field is narrower: 2568 x 1932 array pixels of its\n"
            "      1296 x 972 read-out less the crop's 12 x 6 samples, against the still's 2596 x 1954)\n",
            mdx / n, mdy / n);
      } else if (failure.empty()) {
        failure = "framing: a marker went unseen";
      }
    }

    // Dim light without the flash (the last shots: the flash stays off).
    if (!bench.FlashOff()) {
      fprintf(stderr, "picturebench: the flash mode was refused\n");
      return 1;
    }
    printf("colour noise in dim light, flash off (18 %% grey field, daylight; standard deviations in codes):\n");
    for (float light : {1.0f / 16, 1.0f / 64, 1.0f / 256}) {
      const int of = int(std::lround(1 / light));
      for (auto size : {std::pair<uint32_t, uint32_t>{fullW, fullH}, {1280, 960}}) {
        char name[48];
        snprintf(name, sizeof name, "noise-1of%d-%u", of, size.first);
        const Pictures p = take({flat, kIlluminantDaylight, light, -1, size.first, size.second, 90}, name);
        // The aims: the chroma's deviation at most the luma's, and over blocks
        // at most half its own.
        auto report = [&](const Frame& f, const char* what) {
          const Noise n = NoiseOf(f);
          char label[96];
          snprintf(label, sizeof label, "light 1/%d, %s: chroma (luma %.2f)", of, what, n.luma);
          Aim(label, n.chroma, "", n.luma);
          snprintf(label, sizeof label, "light 1/%d, %s: chroma over 8-px blocks", of, what);
          Aim(label, n.blockChroma, "", n.chroma / 2);
        };
        report(p.still, size.first == fullW ? "full-size still" : "1280x960 still");
        if (size.first == fullW) report(p.preview, "640x480 preview");
      }
    }

    if (!picked.empty()) continue;  // a quick look: the natural scenes alone
    printf(
        "colour in dim light, flash off (the chart's 24 patches in daylight, full-size still, mean CIEDE2000\n"
        "with each patch's lightness taken as right: the exposure runs out of gain before the light does):\n");
    for (float light : {1.0f / 16, 1.0f / 64}) {
      const std::string of = std::to_string(std::lround(1 / light));
      const Pictures p = take({"", kIlluminantDaylight, light, -1, fullW, fullH}, ("chart-daylight-1of" + of).c_str());
      double worst = 0, worstColour = 0;
      const double all = ChartError(p.still, &worst);
      Aim(("light 1/" + of).c_str(), ChartError(p.still, &worstColour, true), "", 8);
      printf("      worst patch %.1f; with lightness %.2f, worst %.1f\n", worstColour, all, worst);
    }
  }

  bench.Close();
  BoardVfeSetTap(nullptr);
  DevMgrDeactivateAll();
  for (const std::string& f : scenes) remove(f.c_str());
  if (!failure.empty()) {
    fprintf(stderr, "picturebench: %s\n", failure.c_str());
    return 1;
  }
  if (g_failedCaptures) printf("(the driver answered %d trigger(s) with a failed capture)\n", g_failedCaptures);
  printf("%d aim(s) missed\n", g_missed);
  return 0;
}
