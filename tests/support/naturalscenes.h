// Natural scenes for the white-balance checks and picturebench, drawn in
// code (sRGB reflectance; the board lights them), and the colour measure of a
// picture against its scene: CIEDE2000 over the scene's smooth regions, as it
// comes and with each region's lightness matched (its colour alone).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "chartcolour.h"

namespace camera::test {

// A picture in 8-bit sRGB, 3 bytes a pixel.
struct ScenePicture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

inline bool WritePpm(const std::string& path, const ScenePicture& p) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << p.width << " " << p.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(p.rgb.data()), std::streamsize(p.rgb.size()));
  return bool(out);
}

// A binary 8-bit PPM; false when it is none.
inline bool ReadPpm(const std::string& path, ScenePicture* p) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  uint32_t maxval = 0;
  if (!(in >> magic >> p->width >> p->height >> maxval) || magic != "P6" || maxval != 255 || !p->width || !p->height)
    return false;
  in.get();
  p->rgb.resize(size_t(p->width) * p->height * 3);
  return bool(in.read(reinterpret_cast<char*>(p->rgb.data()), std::streamsize(p->rgb.size())));
}

namespace scenes {

constexpr uint32_t kW = 648, kH = 486;  // a quarter of the array each way

inline void Fill(ScenePicture* p, const uint8_t c[3], const std::function<bool(double, double)>& inside) {
  for (uint32_t y = 0; y < p->height; ++y)
    for (uint32_t x = 0; x < p->width; ++x)
      if (inside((x + 0.5) / p->width, (y + 0.5) / p->height))
        std::copy(c, c + 3, &p->rgb[(size_t(y) * p->width + x) * 3]);
}

// A gentle texture (a few per cent of light in 8-pixel cells), so that no
// region is a flat colour a white balance could not meet in a photograph.
inline void Texture(ScenePicture* p, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> n(0, 0.04);
  const uint32_t cw = (p->width + 7) / 8, ch = (p->height + 7) / 8;
  std::vector<double> cell(size_t(cw) * ch);
  for (double& c : cell) c = 1 + n(random);
  for (uint32_t y = 0; y < p->height; ++y)
    for (uint32_t x = 0; x < p->width; ++x)
      for (int k = 0; k < 3; ++k) {
        uint8_t& v = p->rgb[(size_t(y) * p->width + x) * 3 + k];
        v = uint8_t(std::clamp(std::lround(v * cell[size_t(y / 8) * cw + x / 8]), 0L, 255L));
      }
}

// A warm still life with nothing neutral in it: a brown wall, a wooden
// table, a yellow cheese (CIELAB 63/+3/+43), oranges and a red apple; with
// `card` > 0 an 18 % grey card of that share of the frame, high in the middle.
inline ScenePicture StillLife(double card = 0) {
  ScenePicture p{kW, kH, std::vector<uint8_t>(size_t(kW) * kH * 3)};
  const uint8_t wall[3] = {92, 62, 40}, table[3] = {160, 105, 60}, cheese[3] = {180, 149, 74};
  Fill(&p, wall, [](double, double) { return true; });
  Fill(&p, table, [](double, double y) { return y > 0.55; });
  Fill(&p, cheese, [](double x, double y) { return x > 0.1 && x < 0.45 && y > 0.35 && y < 0.75; });
  const struct {
    double x, y, r;
    uint8_t c[3];
  } kFruit[] = {{0.6, 0.62, 0.12, {225, 120, 30}},
                {0.8, 0.6, 0.1, {170, 32, 38}},
                {0.7, 0.8, 0.09, {230, 150, 40}},
                {0.3, 0.85, 0.07, {180, 60, 40}}};
  const double aspect = double(kW) / kH;
  for (const auto& f : kFruit)
    Fill(&p, f.c, [&](double x, double y) {
      const double dx = x - f.x, dy = (y - f.y) / aspect;
      return dx * dx + dy * dy < f.r * f.r;
    });
  Texture(&p, 1);
  if (card > 0) {
    const uint8_t grey[3] = {118, 118, 118};
    const double half = std::sqrt(card) / 2;
    Fill(&p, grey, [=](double x, double y) { return std::fabs(x - 0.5) < half && std::fabs(y - 0.2) < half; });
  }
  return p;
}

// Leaves of several greens over the whole frame, nothing grey.
inline ScenePicture Foliage() {
  ScenePicture p{kW, kH, std::vector<uint8_t>(size_t(kW) * kH * 3)};
  const uint8_t base[3] = {60, 90, 40};
  Fill(&p, base, [](double, double) { return true; });
  static const uint8_t kGreens[][3] = {{87, 108, 67}, {110, 150, 60}, {50, 80, 35}, {140, 170, 80},
                                       {70, 120, 50}, {100, 130, 40}, {40, 60, 30}};
  std::mt19937 random(2);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < 300; ++i) {
    const double cx = u(random), cy = u(random), a = 0.02 + 0.1 * u(random), b = 0.01 + 0.03 * u(random);
    const double t = u(random) * 3.14159, c = std::cos(t), s = std::sin(t);
    const uint8_t* g = kGreens[size_t(u(random) * 7) % 7];
    Fill(&p, g, [=](double x, double y) {
      const double dx = x - cx, dy = (y - cy) * kH / kW, along = dx * c + dy * s, across = -dx * s + dy * c;
      return (along / a) * (along / a) + (across / b) * (across / b) < 1;
    });
  }
  Texture(&p, 2);
  return p;
}

// Pale yellow-green leaves under a white sky (the top twelfth of the frame):
// the sky is the scene's one grey, and the one thing in it bright enough to
// clip when the exposure is too long (under the neutral light the leaves look
// like greys under incandescent or fluorescent).
inline ScenePicture PaleLeavesUnderASky() {
  ScenePicture p{kW, kH, std::vector<uint8_t>(size_t(kW) * kH * 3)};
  const uint8_t kGreens[4][3] = {{160, 164, 98}, {148, 156, 86}, {86, 117, 55}, {117, 140, 70}};
  std::mt19937 random(5);
  const uint32_t cells = 16, cw = kW / cells, rows = (kH + cw - 1) / cw;
  std::vector<uint32_t> cell(size_t(cells) * rows);
  for (uint32_t& c : cell) c = random() % 4;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const uint8_t* g = kGreens[cell[size_t(y / cw) * cells + std::min(x / cw, cells - 1)]];
      std::copy(g, g + 3, &p.rgb[(size_t(y) * kW + x) * 3]);
    }
  const uint8_t sky[3] = {252, 252, 250};
  Fill(&p, sky, [](double, double y) { return y < 1.0 / 12; });
  return p;
}

// A potted aloe before a pale green-grey wall, brown soil below, nothing grey:
// the colours of a photograph of one on a 16 x 16 grid.
inline ScenePicture PottedAloe() {
  static const uint8_t kColours[8][3] = {{141, 154, 106}, {196, 200, 164}, {179, 185, 146}, {213, 219, 188},
                                         {138, 99, 58},   {116, 129, 83},  {168, 176, 134}, {157, 164, 121}};
  static const char* const kGrid[16] = {"2111211066266266", "1211111076667226", "3111111706667226", "1321111656667226",
                                        "3311111257777226", "3331111100077227", "3331113175067607", "1111111170067006",
                                        "3331662170000076", "3331267670555777", "3333331757550770", "3333311676554000",
                                        "3331213625444500", "1122312600444455", "3333312117444007", "3333133331777222"};
  ScenePicture p{kW, kH, std::vector<uint8_t>(size_t(kW) * kH * 3)};
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const uint8_t* c = kColours[kGrid[y * 16 / kH][x * 16 / kW] - '0'];
      std::copy(c, c + 3, &p.rgb[(size_t(y) * kW + x) * 3]);
    }
  Texture(&p, 6);
  return p;
}

// A grey-furred animal (a third of the frame, light and dark greys) among
// larger green leaves.
inline ScenePicture FurAndLeaves() {
  ScenePicture p = Foliage();
  const uint8_t fur[3] = {128, 126, 122}, light[3] = {196, 194, 188}, dark[3] = {58, 57, 55};
  Fill(&p, fur, [](double x, double y) {
    const double dx = (x - 0.4) / 0.3, dy = (y - 0.35) / 0.3;
    return dx * dx + dy * dy < 1;
  });
  Fill(&p, light, [](double x, double y) { return std::fabs(x - 0.3) < 0.08 && std::fabs(y - 0.3) < 0.06; });
  Fill(&p, dark, [](double x, double y) { return std::fabs(x - 0.5) < 0.08 && std::fabs(y - 0.3) < 0.04; });
  Texture(&p, 3);
  return p;
}

}  // namespace scenes

// How far a picture's colours are from the scene's, over the scene's smooth
// regions (8 x 8 output pixels whose scene colour varies by at most `flat`
// codes, neither black nor clipped): mean CIEDE2000 as it comes and with each
// region's lightness taken from the scene (its colour alone), and the mean
// CIELAB of scene and picture over them. The scene is stretched over the
// picture, as the board stretches it over the array (`x0`... the picture's
// field in scene fractions).
struct ColourError {
  double meanDe = 0, colourDe = 0;  // colourDe: lightness matched
  Lab scene{}, picture{};
  int regions = 0;
};

inline ColourError MeasureColourAt(const ScenePicture& scene, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h,
                                   double x0, double y0, double x1, double y1, double flat) {
  ColourError e;
  constexpr uint32_t kBlock = 8;
  for (uint32_t by = 0; by + kBlock <= h; by += kBlock)
    for (uint32_t bx = 0; bx + kBlock <= w; bx += kBlock) {
      double want[3] = {}, got[3] = {}, lo[3] = {255, 255, 255}, hi[3] = {};
      for (uint32_t y = by; y < by + kBlock; ++y)
        for (uint32_t x = bx; x < bx + kBlock; ++x) {
          const double fx = x0 + (x + 0.5) / w * (x1 - x0), fy = y0 + (y + 0.5) / h * (y1 - y0);
          const uint8_t* s = scene.At(std::min(scene.width - 1, uint32_t(fx * scene.width)),
                                      std::min(scene.height - 1, uint32_t(fy * scene.height)));
          const uint8_t* g = &rgb[(size_t(y) * w + x) * 3];
          for (int k = 0; k < 3; ++k) {
            want[k] += s[k];
            got[k] += g[k];
            lo[k] = std::min(lo[k], double(s[k]));
            hi[k] = std::max(hi[k], double(s[k]));
          }
        }
      bool smooth = true;
      for (int k = 0; k < 3; ++k) {
        want[k] /= kBlock * kBlock;
        got[k] /= kBlock * kBlock;
        smooth = smooth && hi[k] - lo[k] <= flat && want[k] > 8 && want[k] < 247 && got[k] < 250;
      }
      if (!smooth) continue;
      const Lab s = SrgbToLab({want[0], want[1], want[2]}), g = SrgbToLab({got[0], got[1], got[2]});
      e.meanDe += Ciede2000(g, s);
      e.colourDe += Ciede2000({s.l, g.a, g.b}, s);
      e.scene = {e.scene.l + s.l, e.scene.a + s.a, e.scene.b + s.b};
      e.picture = {e.picture.l + g.l, e.picture.a + g.a, e.picture.b + g.b};
      ++e.regions;
    }
  if (e.regions) {
    const double n = e.regions;
    e.meanDe /= n;
    e.colourDe /= n;
    e.scene = {e.scene.l / n, e.scene.a / n, e.scene.b / n};
    e.picture = {e.picture.l / n, e.picture.a / n, e.picture.b / n};
  }
  return e;
}

// A textured photograph (fur, foliage, JPEG grain) has few smooth regions:
// the limit widens until enough of the frame is judged.
inline ColourError MeasureColour(const ScenePicture& scene, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h,
                                 double x0 = 0, double y0 = 0, double x1 = 1, double y1 = 1, double flat = 6) {
  const int enough = int((w / 8) * (h / 8) / 50);
  ColourError e = MeasureColourAt(scene, rgb, w, h, x0, y0, x1, y1, flat);
  for (int widen = 0; widen < 2 && e.regions < enough; ++widen)
    e = MeasureColourAt(scene, rgb, w, h, x0, y0, x1, y1, flat *= 2);
  return e;
}

}  // namespace camera::test
