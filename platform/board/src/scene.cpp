// The scene in front of the lens and the pixel values the sensor makes of it.
//
// The light reaching each photosite is the scene's linear sRGB colour seen
// through the colour filter (M, the sensor's colour response) under an
// illuminant that scales each channel; the sensor integrates it for the
// exposure time and amplifies it by the analogue gain:
//   sample = black + kSceneScale x (illuminant[c] x level + LED light) x response x t x gain.
// The response to white light does not depend on exposure, gain, LED or
// illuminant, so it is computed once per read-out (whole array, or 2:1 binned,
// where each binned site averages the four nearest same-colour sites) into a
// plane of floats; a frame is then one multiply-add per sample with a factor per
// colour, and the fine-detail area is redrawn with the lens's contrast factor.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include <emmintrin.h>

#include "board_internal.h"
#include "wince_regularfile.h"
#include "wince_sim.h"

namespace {

struct Plane {
  uint32_t width = 0, height = 0;
  std::vector<float> response;  // white-light response of each site's colour
  bool hasDetail = false;
  uint32_t detailX = 0, detailY = 0, detailW = 0, detailH = 0;  // in plane coordinates
};

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<float> linear;  // 3 per pixel
};

struct Scene {
  std::mutex lock;
  BoardIlluminant illuminant = kDefaultIlluminant;
  float lightLevel = 1;
  std::shared_ptr<const Picture> picture;  // null: the chart
  uint64_t generation = 1;                 // of the picture (the planes follow it)
  uint64_t changes = 0;                    // of anything a render shows beside the frame's settings
  std::shared_ptr<const Plane> planes[3];  // by binning 1, 2
  uint64_t planeGeneration[3] = {};
  std::mutex buildLock;  // one build at a time, outside `lock`
  std::vector<BoardPixelDefect> defects;
  uint32_t realism = kSensorReal;
  uint64_t noiseSeed = 1;
  bool planeBlur[3] = {};  // how each cached plane was built
};

Scene& S() {
  static Scene* s = new Scene;
  return *s;
}

float Response(int channel, const float lin[3]) {
  const float* m = kSensorColourMatrix[channel];
  return m[0] * lin[0] + m[1] * lin[1] + m[2] * lin[2];
}

// The chart's response of colour `channel` at full-array pixel (x, y).
class Chart {
 public:
  Chart() {
    for (int i = 0; i < 24; ++i) {
      float lin[3];
      for (int k = 0; k < 3; ++k) lin[k] = BoardSrgbToLinear(kChartPatches[i].srgb[k]);
      for (int c = 0; c < 3; ++c) patch_[i][c] = Response(c, lin);
    }
    background_ = BoardSrgbToLinear(kChartBackgroundSrgb);
    ramp_.resize(kChartGreyRamp.width);
    for (uint32_t i = 0; i < kChartGreyRamp.width; ++i)
      ramp_[i] = BoardSrgbToLinear(uint8_t(i * 255 / (kChartGreyRamp.width - 1)));
  }

  // Grey needs no colour response: the matrix's rows sum to 1.
  float At(uint32_t x, uint32_t y, int channel) const {
    const BoardChartRect& d = kChartFineDetail;
    if (x - d.x < d.width && y - d.y < d.height) {
      bool topHalf = y - d.y < d.height / 2;
      uint32_t along = topHalf ? x - d.x : y - d.y;
      bool bright = (along / (kChartBarPeriod / 2)) % 2 == 0;
      return kChartDetailMean + (bright ? kChartDetailAmplitude : -kChartDetailAmplitude);
    }
    const BoardChartRect& r = kChartGreyRamp;
    if (x - r.x < r.width && y - r.y < r.height) return ramp_[x - r.x];
    const uint32_t half = kChartPatchSize / 2;
    uint32_t ox = x + half - kChartPatchOrigin, oy = y + half - kChartPatchOrigin;  // wraps when left of the grid
    uint32_t col = ox / kChartPatchPitch, row = oy / kChartPatchPitch;
    if (col < 6 && row < 4 && ox % kChartPatchPitch < kChartPatchSize && oy % kChartPatchPitch < kChartPatchSize)
      return patch_[row * 6 + col][channel];
    return background_;
  }

 private:
  float patch_[24][3];
  float background_;
  std::vector<float> ramp_;
};

float PictureAt(const Picture& p, uint32_t x, uint32_t y, int channel) {
  uint32_t px = uint32_t(uint64_t(x) * p.width / kSensorArrayWidth);
  uint32_t py = uint32_t(uint64_t(y) * p.height / kSensorArrayHeight);
  return Response(channel, &p.linear[(size_t(py) * p.width + px) * 3]);
}

std::shared_ptr<const Plane> Build(uint32_t binning, const std::shared_ptr<const Picture>& picture, bool blur) {
  static const Chart* chart = new Chart;
  auto plane = std::make_shared<Plane>();
  plane->width = kSensorArrayWidth / binning;
  plane->height = kSensorArrayHeight / binning;
  plane->response.resize(size_t(plane->width) * plane->height);
  auto sharp = [&](uint32_t x, uint32_t y, int c) {
    return picture ? PictureAt(*picture, x, y, c) : chart->At(x, y, c);
  };
  // The lens: a 1 2 1 binomial each way on the light of the site's own colour
  // (the spread happens before the colour filter), edges repeated.
  auto at = [&](uint32_t x, uint32_t y, int c) {
    if (!blur) return sharp(x, y, c);
    const uint32_t xs[3] = {x ? x - 1 : x, x, x + 1 < kSensorArrayWidth ? x + 1 : x};
    const uint32_t ys[3] = {y ? y - 1 : y, y, y + 1 < kSensorArrayHeight ? y + 1 : y};
    static constexpr float w[3] = {0.25f, 0.5f, 0.25f};
    float sum = 0;
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) sum += w[j] * w[i] * sharp(xs[i], ys[j], c);
    return sum;
  };
  auto rows = [&](uint32_t first, uint32_t end) {
    for (uint32_t y = first; y < end; ++y) {
      float* row = &plane->response[size_t(y) * plane->width];
      for (uint32_t x = 0; x < plane->width; ++x) {
        int c = BoardCfaAt(x, y);
        if (binning == 1) {
          row[x] = at(x, y, c);
        } else {
          // The four nearest sites of the same colour: binning keeps the phase.
          uint32_t fx = 4 * (x >> 1) + (x & 1), fy = 4 * (y >> 1) + (y & 1);
          row[x] = 0.25f * (at(fx, fy, c) + at(fx + 2, fy, c) + at(fx, fy + 2, c) + at(fx + 2, fy + 2, c));
        }
      }
    }
  };
  // Rows are independent: a few threads build the plane, so that the first
  // frame of a read-out is not held up by it.
  const uint32_t cores = std::thread::hardware_concurrency();
  const uint32_t parts = std::clamp<uint32_t>(cores > 1 ? cores - 1 : 1, 1, 4);
  std::vector<std::thread> helpers;
  for (uint32_t i = 1; i < parts; ++i)
    helpers.emplace_back(rows, plane->height * i / parts, plane->height * (i + 1) / parts);
  rows(0, plane->height / parts);
  for (std::thread& t : helpers) t.join();
  if (!picture) {
    plane->hasDetail = true;
    plane->detailX = kChartFineDetail.x / binning;
    plane->detailY = kChartFineDetail.y / binning;
    plane->detailW = kChartFineDetail.width / binning;
    plane->detailH = kChartFineDetail.height / binning;
  }
  return plane;
}

std::shared_ptr<const Plane> PlaneFor(uint32_t binning) {
  Scene& s = S();
  std::lock_guard<std::mutex> b(s.buildLock);
  std::shared_ptr<const Picture> picture;
  uint64_t generation;
  bool blur;
  {
    std::lock_guard<std::mutex> g(s.lock);
    blur = (s.realism & kSensorBlur) != 0;
    if (s.planes[binning] && s.planeGeneration[binning] == s.generation && s.planeBlur[binning] == blur)
      return s.planes[binning];
    picture = s.picture;
    generation = s.generation;
  }
  auto plane = Build(binning, picture, blur);
  std::lock_guard<std::mutex> g(s.lock);
  if (generation == s.generation) {
    s.planes[binning] = plane;
    s.planeGeneration[binning] = generation;
    s.planeBlur[binning] = blur;
  }
  return plane;
}

inline uint16_t Sample(float v) { return uint16_t(std::min(v + 0.5f, float(kSensorMaxSample))); }

void SceneLog(const std::string& text);

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads one header token of a PPM, skipping comments.
bool PpmToken(std::istream& in, uint32_t* value) {
  for (;;) {
    int c = in.peek();
    if (c == '#') {
      std::string skip;
      std::getline(in, skip);
    } else if (std::isspace(c)) {
      in.get();
    } else {
      break;
    }
  }
  return bool(in >> *value);
}

}  // namespace

float BoardSrgbToLinear(uint8_t value) {
  float v = value / 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float BoardFocusContrast(uint32_t lensCode) {
  float distance = std::fabs(float(lensCode) - float(kSceneFocusLensCode));
  return 1.0f / (1.0f + distance / float(kSceneFocusSpread));
}

void BoardSceneSetIlluminant(BoardIlluminant illuminant) {
  if (illuminant < 0 || illuminant >= kIlluminantCount) return;
  std::lock_guard<std::mutex> g(S().lock);
  S().illuminant = illuminant;
}

BoardIlluminant BoardSceneIlluminant() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().illuminant;
}

void BoardSceneSetLightLevel(float level) {
  if (!(level >= 1.0f / 256 && level <= 64)) return;
  std::lock_guard<std::mutex> g(S().lock);
  S().lightLevel = level;
}

float BoardSceneLightLevel() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().lightLevel;
}

namespace {

// The picture of a binary PPM as the scene; false with the reason ("is a directory...")
// in *why when it cannot be read or used.
bool UsePpm(const std::string& hostPath, std::string* why) {
  CeSimRegularFile file(hostPath);
  std::string bytes;
  if (!file.ReadAll(&bytes)) {
    *why = file.Ok() ? "cannot be read" : file.Why();
    SceneLog("scene picture " + hostPath + " " + *why);
    return false;
  }
  std::istringstream in(std::move(bytes));
  char magic[2] = {};
  uint32_t w = 0, h = 0, maxval = 0;
  if (!in.read(magic, 2) || magic[0] != 'P' || magic[1] != '6' || !PpmToken(in, &w) || !PpmToken(in, &h) ||
      !PpmToken(in, &maxval) || w == 0 || h == 0 || w > 16384 || h > 16384 || maxval == 0 || maxval > 65535) {
    *why = "is not a binary PPM";
    SceneLog("scene picture " + hostPath + " " + *why);
    return false;
  }
  in.get();  // the single white-space character before the data
  const size_t bytesPerValue = maxval > 255 ? 2 : 1;
  std::vector<uint8_t> raw(size_t(w) * h * 3 * bytesPerValue);
  if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()))) {
    *why = "is cut short";
    SceneLog("scene picture " + hostPath + " " + *why);
    return false;
  }
  auto picture = std::make_shared<Picture>();
  picture->width = w;
  picture->height = h;
  picture->linear.resize(size_t(w) * h * 3);
  float table[256];
  for (int i = 0; i < 256; ++i) table[i] = BoardSrgbToLinear(uint8_t(i));
  for (size_t i = 0; i < picture->linear.size(); ++i) {
    uint32_t v = bytesPerValue == 2 ? (uint32_t(raw[2 * i]) << 8 | raw[2 * i + 1]) : raw[i];
    picture->linear[i] = table[std::min<uint32_t>(255, (v * 255 + maxval / 2) / maxval)];
  }
  std::lock_guard<std::mutex> g(S().lock);
  S().picture = picture;
  ++S().generation;
  ++S().changes;
  return true;
}

// A board setting not taken, for the user: one line on stderr (the board's log has it too).
void NotTaken(const std::string& what, const std::string& why, const std::string& instead) {
  CeSimNotice((what + " (it " + why + "): the board " + instead).c_str());
}

}  // namespace

bool BoardSceneUsePpm(const std::string& hostPath) {
  std::string why;
  return UsePpm(hostPath, &why);
}

void BoardSensorSetRealism(uint32_t parts) {
  std::lock_guard<std::mutex> g(S().lock);
  S().realism = parts & kSensorReal;
  ++S().changes;
}

uint32_t BoardSensorRealism() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().realism;
}

void BoardSensorSetNoiseSeed(uint64_t seed) {
  std::lock_guard<std::mutex> g(S().lock);
  S().noiseSeed = seed;
  ++S().changes;
}

void BoardSensorSetDefects(const std::vector<BoardPixelDefect>& defects) {
  std::lock_guard<std::mutex> g(S().lock);
  S().defects = defects;
  ++S().changes;
}

void BoardSceneUseChart() {
  std::lock_guard<std::mutex> g(S().lock);
  if (!S().picture) return;
  S().picture = nullptr;
  ++S().generation;
  ++S().changes;
}

bool BoardReloadSettings() {
  BoardSceneUseChart();
  BoardSceneSetIlluminant(kDefaultIlluminant);
  BoardSceneSetLightLevel(1);
  const std::string path = CeSimHostPath(u"\\board.cfg");
  CeSimRegularFile file(path);
  if (file.Missing()) return true;  // no settings: the defaults
  std::string text;
  if (!file.ReadAll(&text)) {
    const std::string why = file.Ok() ? std::string("cannot be read") : file.Why();
    SceneLog("board.cfg " + why);
    NotTaken("the board settings file " + path + " was not read", why, "uses its defaults");
    return false;
  }
  const std::string setting = "the board settings file " + path + ": ";
  std::istringstream in(text);
  bool ok = true;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    std::string key = Lower(Trim(line.substr(0, eq))), value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
    if (key == "illuminant") {
      const char* const* it = std::find(kIlluminantNames, kIlluminantNames + kIlluminantCount, Lower(value));
      if (it == kIlluminantNames + kIlluminantCount) {
        SceneLog("board.cfg: unknown illuminant \"" + value + "\"");
        NotTaken(setting + "illuminant \"" + value + "\" not taken",
                 "is none of neutral, daylight, incandescent, fluorescent", "uses its default illuminant");
        ok = false;
      } else {
        BoardSceneSetIlluminant(BoardIlluminant(it - kIlluminantNames));
      }
    } else if (key == "lightlevel") {
      // A number, or a fraction as the range is written ("1/256").
      char* end = nullptr;
      float level = std::strtof(value.c_str(), &end);
      if (!value.empty() && end != value.c_str() && *end == '/') {
        const char* over = end + 1;
        const float denominator = std::strtof(over, &end);
        level = end != over && denominator > 0 ? level / denominator : -1;
      }
      if (value.empty() || *end || !(level >= 1.0f / 256 && level <= 64)) {
        SceneLog("board.cfg: light level \"" + value + "\" outside 1/256..64");
        NotTaken(setting + "light level \"" + value + "\" not taken", "is not a number in 1/256..64",
                 "uses its default light level, 1");
        ok = false;
      } else {
        BoardSceneSetLightLevel(level);
      }
    } else if (key == "scene") {
      std::string host = CeSimHostPath(CeSimWiden(value));
      std::string why = "names no file of the device image";
      if (host.empty() || !UsePpm(host, &why)) {
        SceneLog("board.cfg: scene \"" + value + "\" cannot be used, the chart stays");
        const bool read = why == "is not a binary PPM" || why == "is cut short";
        NotTaken("the scene picture " + (host.empty() ? "\"" + value + "\"" : host) + " that " + path +
                     " names was not " + (read ? "used" : "read"),
                 why, "uses its default scene, the chart");
        ok = false;
      }
    } else {
      SceneLog("board.cfg: unknown key \"" + key + "\"");
      NotTaken(setting + "key \"" + key + "\" not taken", "is none of Illuminant, LightLevel, Scene", "ignores it");
      ok = false;
    }
  }
  return ok;
}

namespace {

// ---- Noise ------------------------------------------------------------------------------------
// Normal deviates are drawn once into a table of a million; a row reads a
// stretch of it from an offset its generator picks, so that a frame's five
// million draws cost a load each and the loop stays in vector registers.
constexpr uint32_t kNormalCount = 1u << 20;
constexpr uint32_t kNormalSpare = kSensorArrayWidth + 8;  // a row never wraps: the table's start again

uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

const float* NormalTable() {
  static const float* table = [] {
    auto* t = new float[kNormalCount + kNormalSpare];
    uint64_t state = 0x2545F4914F6CDD1Dull;
    auto uniform = [&] {
      state = SplitMix(state);
      return (double(state >> 11) + 0.5) / double(1ull << 53);
    };
    for (uint32_t i = 0; i < kNormalCount; i += 2) {
      const double r = std::sqrt(-2.0 * std::log(uniform())), a = 2.0 * 3.14159265358979323846 * uniform();
      t[i] = float(r * std::cos(a));
      t[i + 1] = float(r * std::sin(a));
    }
    std::memcpy(t + kNormalCount, t, sizeof(float) * kNormalSpare);
    return t;
  }();
  return table;
}

// One row: each sample's signal (codes above black) plus the dark signal,
// with noise of variance signal x perCode + floor, clipped at the full well
// and the ADC's range. The row's stretch of deviates follows from the seed,
// the frame and the row, so stripes of rows give the same frame in any order.
void NoiseRow(uint64_t seed, uint32_t frame, uint32_t y, const float* sig, uint32_t width, float perCode,
              float floorVariance, float darkCodes, float fullWell, float black, uint16_t* out) {
  const float* z = NormalTable() + SplitMix(seed ^ SplitMix((uint64_t(frame) << 32) | y)) % kNormalCount;
  const float top = std::min(fullWell, float(kSensorMaxSample) - black + 1);
  const __m128 zero = _mm_setzero_ps(), k = _mm_set1_ps(perCode), floorV = _mm_set1_ps(floorVariance);
  const __m128 darkV = _mm_set1_ps(darkCodes), low = _mm_set1_ps(-black), high = _mm_set1_ps(top);
  const __m128 offset = _mm_set1_ps(black + 0.5f), maxSample = _mm_set1_ps(float(kSensorMaxSample));
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i packed[2];
    for (int h = 0; h < 2; ++h) {
      __m128 sv = _mm_max_ps(_mm_loadu_ps(sig + x + 4 * h), zero);
      __m128 sd = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(sv, k), floorV));
      __m128 v = _mm_add_ps(_mm_add_ps(sv, darkV), _mm_mul_ps(sd, _mm_loadu_ps(z + x + 4 * h)));
      v = _mm_min_ps(_mm_max_ps(v, low), high);
      v = _mm_min_ps(_mm_add_ps(v, offset), maxSample);
      packed[h] = _mm_cvttps_epi32(v);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(packed[0], packed[1]));
  }
  for (; x < width; ++x) {
    const float sv = std::max(sig[x], 0.0f);
    const float v = sv + darkCodes + std::sqrt(sv * perCode + floorVariance) * z[x];
    out[x] = Sample(black + std::clamp(v, -black, top));
  }
}

// ---- The module's defects -------------------------------------------------------------------
struct OutputDefect {
  uint32_t x, y;
  bool hot;
  float keep;  // a dead site: the share of the light its output site keeps
};

// Sixteen hot and eight dead photosites, the same on every board, away from
// the array's edges.
const std::vector<BoardModuleDefect>& ArrayDefects() {
  static const std::vector<BoardModuleDefect>* list = [] {
    auto* l = new std::vector<BoardModuleDefect>;
    uint64_t state = 0x5EED5EED;
    for (int i = 0; i < 24; ++i) {
      state = SplitMix(state);
      const uint32_t x = 16 + uint32_t(state % (kSensorArrayWidth - 32));
      const uint32_t y = 16 + uint32_t((state >> 32) % (kSensorArrayHeight - 32));
      l->push_back({x, y, i < 16});
    }
    return l;
  }();
  return *list;
}

// The defects in a read-out's coordinates, by row: 2:1 binning
// averages each site with three of its colour, so it lands a quarter strong.
const std::vector<OutputDefect>& ModuleDefects(uint32_t binning) {
  static const std::vector<OutputDefect>* full = nullptr;
  static const std::vector<OutputDefect>* binned = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    auto* f = new std::vector<OutputDefect>;
    auto* b = new std::vector<OutputDefect>;
    for (const BoardModuleDefect& d : ArrayDefects()) {
      f->push_back({d.x, d.y, d.hot, 0.0f});
      b->push_back({2 * (d.x >> 2) + (d.x & 1), 2 * (d.y >> 2) + (d.y & 1), d.hot, 0.75f});
    }
    for (auto* v : {f, b})
      std::sort(v->begin(), v->end(),
                [](const OutputDefect& p, const OutputDefect& q) { return p.y != q.y ? p.y < q.y : p.x < q.x; });
    full = f;
    binned = b;
  });
  return binning == 2 ? *binned : *full;
}

// Defective sites of rows [first, end) override whatever the scene put there.
void ApplyDefects(const std::vector<BoardPixelDefect>& defects, const BoardFrameInfo& frame, uint32_t first,
                  uint32_t end, uint16_t* dst, size_t stride) {
  for (const BoardPixelDefect& d : defects)
    if (d.x < frame.width && d.y >= first && d.y < end)
      dst[size_t(d.y) * stride + d.x] = std::min(d.value, kSensorMaxSample);
}
}  // namespace

std::vector<BoardModuleDefect> BoardSensorModuleDefects() { return ArrayDefects(); }

namespace board {

uint64_t SceneChanges() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().changes;
}

void SceneReset() {
  {
    std::lock_guard<std::mutex> g(S().lock);
    S().defects.clear();
    S().realism = kSensorReal;
    S().noiseSeed = 1;
    ++S().changes;
  }
  BoardReloadSettings();
}

// The sensor's read-outs see the scene from the moment it leaves reset: the
// planes are built then, beside the system's start-up, not in the first frame.
void ScenePrepare() {
  Scene& s = S();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.planes[2] && s.planeGeneration[2] == s.generation && s.planeBlur[2] == ((s.realism & kSensorBlur) != 0))
      return;
  }
  std::thread([] { PlaneFor(2); }).detach();
}

void SceneRender(const BoardFrameInfo& frame, uint16_t* dst, size_t stride, const RowRunner& runner) {
  std::shared_ptr<const Plane> plane = PlaneFor(frame.binning);
  uint32_t realism;
  uint64_t seed;
  std::vector<BoardPixelDefect> setDefects;  // as they are when the frame starts
  {
    std::lock_guard<std::mutex> g(S().lock);
    realism = S().realism;
    seed = S().noiseSeed;
    setDefects = S().defects;
  }
  const float* illuminant = kIlluminantRgb[frame.illuminant];
  const double gain = frame.gainCode / 32.0;
  const float scale = float(kSceneScale * frame.exposureSeconds * gain);
  float mul[3];
  for (int c = 0; c < 3; ++c) mul[c] = scale * (illuminant[c] * frame.lightLevel + frame.ledLight);
  const float black = kSensorBlackLevel;
  // The fine detail around its grey mean, as sharp as the lens makes it.
  const float contrast = BoardFocusContrast(frame.lensCode);
  const float mean = kChartDetailMean;
  // The output window within the read-out (plane coordinates).
  const uint32_t ox = BoardSensorWindowStart(plane->width, frame.width);
  const uint32_t oy = BoardSensorWindowStart(plane->height, frame.height);
  const uint32_t detailEnd = std::min(frame.height + oy, plane->detailY + plane->detailH);
  const uint32_t x1 = std::min(frame.width + ox, plane->detailX + plane->detailW);
  const bool noisy = (realism & kSensorNoise) != 0;
  const std::vector<OutputDefect>* defects = (realism & kSensorDefects) ? &ModuleDefects(frame.binning) : nullptr;
  // In codes at this gain: a sample's noise variance is signal x perCode plus
  // the floor (dark signal's shot noise, read noise, both amplified; ADC noise).
  const double codesPerElectron = gain / kSensorElectronsPerCode;
  const double dark = kSensorDarkElectronsPerSecond * frame.exposureSeconds;
  const float perCode = float(codesPerElectron);
  const float floorVariance =
      float((dark + kSensorReadNoiseElectrons * kSensorReadNoiseElectrons) * codesPerElectron * codesPerElectron +
            kSensorAdcNoiseCodes * kSensorAdcNoiseCodes);
  const float darkCodes = float(dark * codesPerElectron);
  const float fullWell = float(kSensorFullWellElectrons * codesPerElectron);
  const float hot = float(kSensorHotElectrons * codesPerElectron) / float(frame.binning * frame.binning);
  auto rows = [&](uint32_t first, uint32_t end) {
    thread_local std::vector<float> signal;
    signal.resize(frame.width);
    for (uint32_t y = first; y < end; ++y) {
      const uint32_t py = y + oy;
      const float* in = &plane->response[size_t(py) * plane->width + ox];
      uint16_t* out = dst + size_t(y) * stride;
      const float m0 = mul[BoardCfaAt(0, y)], m1 = mul[BoardCfaAt(1, y)];
      float* sig = signal.data();
      uint32_t x = 0;
      for (; x + 1 < frame.width; x += 2) {
        sig[x] = m0 * in[x];
        sig[x + 1] = m1 * in[x + 1];
      }
      if (x < frame.width) sig[x] = m0 * in[x];
      if (plane->hasDetail && py >= plane->detailY && py < detailEnd)
        for (x = std::max(plane->detailX, ox) - ox; x + ox < x1; ++x)
          sig[x] = mul[BoardCfaAt(x, y)] * (mean + contrast * (in[x] - mean));
      if (defects) {
        auto d = std::lower_bound(defects->begin(), defects->end(), py,
                                  [](const OutputDefect& o, uint32_t row) { return o.y < row; });
        for (; d != defects->end() && d->y == py; ++d) {
          if (d->x < ox || d->x - ox >= frame.width) continue;
          float& v = sig[d->x - ox];
          v = d->hot ? v + hot : v * d->keep;
        }
      }
      if (!noisy) {
        for (x = 0; x < frame.width; ++x) out[x] = Sample(black + sig[x]);
        continue;
      }
      NoiseRow(seed, frame.frame, y, sig, frame.width, perCode, floorVariance, darkCodes, fullWell, black, out);
    }
    if (!setDefects.empty()) ApplyDefects(setDefects, frame, first, end, dst, stride);
  };
  if (runner)
    runner(frame.height, rows);
  else
    rows(0, frame.height);
}

}  // namespace board

namespace {
void SceneLog(const std::string& text) { board::SensorLogLine(text); }
}  // namespace
