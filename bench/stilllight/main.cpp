// stilllight: stills while the preview runs, through the driver in real time (a
// program, not a test).
//
// Shutter lag at rest: the preview (640x480) streams in a steady light, the
// client triggers a full-size JPEG still and waits until the JPEG is in the still
// pin's buffer; the median of the stills, with the sensor frames the still took.
// Light steps: the preview streams in one light, the light changes (x8 brighter,
// x8 and x64 darker, x64 brighter from a room dark enough for the automatic
// flash, from a dark room's lamp to daylight, each change of illuminant), and
// k = 0..3 preview frames later
// a 1280x960 still is triggered. The chart's grey patch in the frame the VFE wrote
// for the still (CIELAB) against a still at rest in the new light. Aims: the grey's
// L* within 10 % of the still at rest, |a*| and |b*| at most 3, nothing clipped
// that the still at rest does not clip; shutter to JPEG at rest within 260 ms.
//
//   stilllight [--stills N]
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "benchargs.h"
#include "benchclock.h"
#include "benchdriver.h"
#include "board_sensor.h"
#include "board_vfe.h"
#include "camclient.h"
#include "cameraportformat.h"
#include "devmgr.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;
using Clock = std::chrono::steady_clock;

constexpr DWORD kWait = 30000;
constexpr uint32_t kPreviewW = 640, kPreviewH = 480;

struct Lab {
  double l = 0, a = 0, b = 0;
};

double Linear(double c) {
  c /= 255.0;
  return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}
double F(double t) { return t > 216.0 / 24389 ? cbrt(t) : (24389.0 / 27 * t + 16) / 116; }

// The still's main frame as the VFE wrote it (NV21), kept by the tap.
struct Frame {
  std::mutex lock;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> y, cbcr;
};
Frame g_frame;
uint32_t g_stillWidth = 0;

void OnVfeFrame(const BoardVfeTappedFrame& f) {
  if (f.raw || f.width != g_stillWidth) return;
  std::lock_guard<std::mutex> hold(g_frame.lock);
  g_frame.width = f.width;
  g_frame.height = f.height;
  g_frame.y = f.y;
  g_frame.cbcr = f.cbcr;
}

// The grey patch's mean colour (full-range BT.601 to sRGB) in CIELAB, and the
// share of the frame's pixels with a channel at 255.
Lab GreyOf(const Frame& f, double* clipped) {
  const BoardChartPatch& p = kChartPatches[21];
  const double scale = double(f.width) / kSensorArrayWidth;
  const int cx = int(p.centreX * scale), cy = int(p.centreY * scale), half = int(kChartPatchSize * scale / 4);
  double sum[3] = {};
  int n = 0;
  size_t top = 0, all = 0;
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) {
      const double Y = f.y[size_t(y) * f.width + x];
      const size_t c = size_t(y / 2) * f.width + (x & ~1u);
      const double cr = f.cbcr[c] - 128.0, cb = f.cbcr[c + 1] - 128.0;
      const double rgb[3] = {std::clamp(Y + 1.402 * cr, 0.0, 255.0),
                             std::clamp(Y - 0.344136 * cb - 0.714136 * cr, 0.0, 255.0),
                             std::clamp(Y + 1.772 * cb, 0.0, 255.0)};
      ++all;
      top += rgb[0] >= 254.5 || rgb[1] >= 254.5 || rgb[2] >= 254.5;
      if (abs(int(x) - cx) <= half && abs(int(y) - cy) <= half) {
        for (int k = 0; k < 3; ++k) sum[k] += rgb[k];
        ++n;
      }
    }
  *clipped = all ? double(top) / double(all) : 0;
  const double r = Linear(sum[0] / n), g = Linear(sum[1] / n), b = Linear(sum[2] / n);
  const double X = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047, Yl = 0.2126 * r + 0.7152 * g + 0.0722 * b,
               Z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  return {116 * F(Yl) - 16, 500 * (F(X) - F(Yl)), 200 * (F(Yl) - F(Z))};
}

struct Scene {
  BoardIlluminant light;
  float level;
};
void Set(const Scene& s) {
  BoardSceneSetIlluminant(s.light);
  BoardSceneSetLightLevel(s.level);
}

class Bench {
 public:
  // The flash automatic, as a capture tool sets it: the preview then says whether it fires.
  bool Open() {
    return BenchOpenCamera(m_camera, "stilllight") &&
           (m_camera.MakerSet(VANTOR_PROPERTY_FLASH_MODE, VANTOR_FLASH_MODE_AUTO) == ERROR_SUCCESS ||
            Fail("the flash mode was refused"));
  }
  void Close() { m_camera.Close(); }
  // The still pin in w x h JPEG, running with its buffers queued.
  bool StillPin(Pin& still, uint32_t w, uint32_t h) {
    std::vector<CS_DATARANGE_VIDEO> ranges;
    const CS_DATARANGE_VIDEO* range = nullptr;
    if (still.Open() != ERROR_SUCCESS || still.Instantiate(CS_PIN_STILL) != ERROR_SUCCESS ||
        m_camera.PinDataRanges(CS_PIN_STILL, &ranges) != ERROR_SUCCESS ||
        !(range = camclient::FindRange(ranges, w, h, CAMERA_FOURCC_IJPG)))
      return Fail("the still pin offers no such JPEG format");
    if (still.SetFormat(camclient::FormatOfRange(*range)) != ERROR_SUCCESS ||
        still.SetState(CSSTATE_PAUSE) != ERROR_SUCCESS ||
        still.AllocateBuffers(BufferMemory::Driver) != ERROR_SUCCESS || still.SetState(CSSTATE_RUN) != ERROR_SUCCESS ||
        still.EnqueueAll() != ERROR_SUCCESS)
      return Fail("the still pin did not start");
    return true;
  }
  // The preview streams `settle` frames in `before`, the light becomes `after`,
  // `k` more frames come, and the still is triggered: ms to the JPEG.
  bool Shoot(Pin& still, const Scene& before, const Scene& after, int settle, int k, double* ms) {
    Pin preview;
    CS_DATARANGE_VIDEO range{};
    if (!BenchStartPreview(m_camera, preview, kPreviewW, kPreviewH, BufferMemory::Driver, "stilllight", &range))
      return false;
    Set(before);
    for (int i = 0; i < settle + k; ++i) {
      if (i == settle) Set(after);
      CS_STREAM_DESCRIPTOR* d = nullptr;
      if (preview.NextBuffer(&d, kWait) != ERROR_SUCCESS || preview.Enqueue(d) != ERROR_SUCCESS)
        return Fail("a preview frame did not come");
    }
    if (k == 0) Set(after);
    const Clock::time_point t0 = Clock::now();
    CS_STREAM_DESCRIPTOR* d = nullptr;
    if (m_camera.Trigger(CS_PIN_STILL) != ERROR_SUCCESS || still.NextBuffer(&d, kWait) != ERROR_SUCCESS)
      return Fail("no still");
    *ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const bool made = d->CsStreamHeader.DataUsed > 1000;
    still.Enqueue(d);
    preview.SetState(CSSTATE_STOP);
    preview.DeallocateBuffers();
    return made || Fail("the still came empty");
  }

 private:
  static bool Fail(const char* why) {
    fprintf(stderr, "stilllight: %s\n", why);
    return false;
  }
  camclient::Camera m_camera;
};

}  // namespace

int main(int argc, char** argv) {
  BenchDebugOption(&argc, argv);
  int stills = 7;
  const char usage[] = "usage: stilllight [--stills N]\n";
  const int read = BenchReadOptions("stilllight", argc, argv, usage, {{"--stills", "N > 0", BenchAtLeast(&stills, 1)}});
  if (read != kBenchRun) return read;
  BenchResetBoard(1);
  if (!BenchLoadDriver("stilllight")) return 1;
  Bench bench;
  if (!bench.Open()) return 1;
  const Scene normal{kIlluminantNeutral, 1.0f};
  bool ok = true;
  {
    Pin still;
    ok = bench.StillPin(still, 2592, 1944);
    std::vector<double> lags;
    const uint32_t before = BoardVfeCounts().framesStarted;
    uint32_t frames = 0;
    for (int i = 0; ok && i < stills + 1; ++i) {
      double ms = 0;
      const uint32_t at = BoardVfeCounts().framesStarted;
      ok = bench.Shoot(still, normal, normal, 20, 0, &ms);
      // The first still wakes everything up: not counted.
      if (ok && i > 0) {
        lags.push_back(ms);
        frames = BoardVfeCounts().framesStarted - at - 20;
      }
    }
    (void)before;
    if (ok) {
      printf(
          "stilllight: shutter to JPEG at rest, 2592x1944 after a 640x480 preview in a steady light: median %.1f ms "
          "of %zu stills (the last took %u VFE frames after its preview's)\n",
          Median(lags), lags.size(), frames);
      printf("aim: shutter to JPEG at rest within 260 ms: %s\n", Median(lags) <= 260 ? "met" : "MISSED");
    }
    still.SetState(CSSTATE_STOP);
    still.DeallocateBuffers();
  }
  const struct {
    const char* name;
    Scene from, to;
  } kSteps[] = {
      {"x8 brighter", {kIlluminantNeutral, 0.125f}, {kIlluminantNeutral, 1.0f}},
      {"x8 darker", {kIlluminantNeutral, 1.0f}, {kIlluminantNeutral, 0.125f}},
      {"x64 darker", {kIlluminantNeutral, 1.0f}, {kIlluminantNeutral, 1.0f / 64}},
      {"x64 brighter, dark room", {kIlluminantNeutral, 1.0f / 64}, {kIlluminantNeutral, 1.0f}},
      {"x64 brighter, daylight", {kIlluminantDaylight, 1.0f / 256}, {kIlluminantDaylight, 0.25f}},
      {"dark room's lamp to daylight", {kIlluminantIncandescent, 1.0f / 64}, {kIlluminantDaylight, 1.0f}},
  };
  std::vector<std::pair<std::string, std::pair<Scene, Scene>>> steps;
  for (const auto& s : kSteps) steps.push_back({s.name, {s.from, s.to}});
  for (int a = 0; a < kIlluminantCount; ++a)
    for (int b = 0; b < kIlluminantCount; ++b)
      if (a != b)
        steps.push_back({std::string(kIlluminantNames[a]) + " to " + kIlluminantNames[b],
                         {{BoardIlluminant(a), 1.0f}, {BoardIlluminant(b), 1.0f}}});
  int missed = 0, shots = 0;
  if (ok) {
    g_stillWidth = 1280;
    BoardVfeSetTap(&OnVfeFrame);
    Pin still;
    ok = bench.StillPin(still, 1280, 960);
    printf(
        "stilllight: 1280x960 stills k preview frames after a change of light: grey L* (against the still at "
        "rest), a*, b*, share of clipped pixels\n");
    for (const auto& step : steps) {
      if (!ok) break;
      double ms = 0, clipped = 0;
      ok = bench.Shoot(still, step.second.second, step.second.second, 20, 0, &ms);
      Lab rest;
      double restClipped = 0;
      {
        std::lock_guard<std::mutex> hold(g_frame.lock);
        rest = GreyOf(g_frame, &restClipped);
      }
      std::string line;
      char cell[96];
      snprintf(cell, sizeof cell, "  %-28s rest L* %4.1f |", step.first.c_str(), rest.l);
      line = cell;
      for (int k = 0; ok && k <= 3; ++k) {
        ok = bench.Shoot(still, step.second.first, step.second.second, 20, k, &ms);
        Lab look;
        {
          std::lock_guard<std::mutex> hold(g_frame.lock);
          look = GreyOf(g_frame, &clipped);
        }
        const bool good =
            fabs(look.l / rest.l - 1) <= 0.1 && fabs(look.a) <= 3 && fabs(look.b) <= 3 && clipped <= restClipped + 0.01;
        missed += !good;
        ++shots;
        snprintf(cell, sizeof cell, " k=%d %+4.0f%% %+5.1f %+5.1f %.3f%s |", k, (look.l / rest.l - 1) * 100, look.a,
                 look.b, clipped, good ? "" : " X");
        line += cell;
      }
      printf("%s\n", line.c_str());
    }
    BoardVfeSetTap(nullptr);
    still.SetState(CSSTATE_STOP);
    still.DeallocateBuffers();
  }
  bench.Close();
  DevMgrDeactivateAll();
  if (!ok) return 1;
  printf(
      "aim: every still after a change of light within 10 %% of L* at rest, |a*| and |b*| <= 3, nothing clipped: "
      "%d of %d: %s\n",
      shots - missed, shots, missed ? "MISSED" : "met");
  return 0;
}
