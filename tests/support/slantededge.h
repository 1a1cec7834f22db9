// The slanted edge of the picture checks and picturebench: the scene (a grey
// edge 4:1 in light, 5 degrees off vertical, through the array's centre) and
// its measure on a luma plane: overshoot, undershoot and MTF from the edge
// spread, binned in quarter pixels along the fitted edge.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "board_sensor.h"

namespace camera::test {

// A grey scene of w x h pixels (by default the array's own), each pixel the
// mean of 4 x 4 samples of `grey(x, y)` (sRGB codes, x and y in the scene's
// pixels) so that edges are drawn without steps; `smooth` false takes one
// sample per pixel. The board stretches a smaller scene over the array.
inline bool WriteGreyScene(const std::string& path, const std::function<double(double, double)>& grey,
                           bool smooth = true, uint32_t w = kSensorArrayWidth, uint32_t h = kSensorArrayHeight) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  std::vector<uint8_t> row(size_t(w) * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      double v = 0;
      if (smooth) {
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) v += grey(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
        v /= 16;
      } else {
        v = grey(x + 0.5, y + 0.5);
      }
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
    }
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
  return bool(out);
}

// sRGB code of a linear light.
inline double SrgbCode(double linear) {
  const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return 255 * v;
}

constexpr double kEdgeSlant = 0.0875;  // tan 5 degrees

// Dark (linear 0.1) left of the edge, light (0.4) right of it. `staircase`:
// the edge drawn (smooth) as a 1024 x 768 picture, which the board stretches
// over the array into steps about 2.5 photosites wide and tall: the same
// slant through the same centre, with a softer, jagged edge.
inline bool WriteSlantedEdge(const std::string& path, bool staircase = false) {
  const uint32_t w = staircase ? 1024 : kSensorArrayWidth, h = staircase ? 768 : kSensorArrayHeight;
  const double cx = w / 2.0, cy = h / 2.0;
  const double dark = SrgbCode(0.1), light = SrgbCode(0.4);
  return WriteGreyScene(
      path, [=](double x, double y) { return x < cx + kEdgeSlant * (y - cy) ? dark : light; }, true, w, h);
}

struct EdgeFigures {
  double overshoot = 0, undershoot = 0;  // percent of the step
  double mtfNyquist = 0, mtf50 = 0;      // cycles per output pixel
  double rise = 0;                       // output pixels from 10 % to 90 % of the step
  bool ok = false;
};

// The edge in a w x h luma plane whose centre row crosses it near (cx, cy) with
// `slope` pixels across per row: each row's edge (the centroid of its
// gradient), a line fitted through them, the luma binned by distance from it
// over +-r pixels; the plateaus are the outer sixth on each side.
inline EdgeFigures MeasureEdge(const uint8_t* luma, uint32_t w, uint32_t h, double cx, double cy, double slope) {
  EdgeFigures e;
  auto at = [&](int x, int y) { return double(luma[size_t(y) * w + size_t(x)]); };
  const int r = std::max(12, int(w / 80));
  std::vector<double> ys, xs;
  const int y0 = int(h * 0.3), y1 = int(h * 0.7);
  for (int y = y0; y < y1; ++y) {
    const int guess = int(std::lround(cx + slope * (y - cy)));
    if (guess - r < 0 || guess + r + 1 >= int(w)) continue;
    double sum = 0, moment = 0;
    for (int x = guess - r; x < guess + r; ++x) {
      const double g = std::fabs(at(x + 1, y) - at(x, y));
      sum += g;
      moment += g * (x + 0.5);
    }
    if (sum > 0) {
      ys.push_back(y);
      xs.push_back(moment / sum);
    }
  }
  if (ys.size() < 20) return e;
  double sy = 0, sx = 0, syy = 0, sxy = 0;
  const double n = double(ys.size());
  for (size_t i = 0; i < ys.size(); ++i) {
    sy += ys[i];
    sx += xs[i];
    syy += ys[i] * ys[i];
    sxy += xs[i] * ys[i];
  }
  const double b = (n * sxy - sx * sy) / (n * syy - sy * sy), a = (sx - b * sy) / n;
  const int bins = 8 * r;
  std::vector<double> esf(size_t(bins), 0), count(size_t(bins), 0);
  for (int y = y0; y < y1; ++y) {
    const double edge = a + b * y;
    for (int x = std::max(0, int(edge) - r - 1); x <= std::min(int(w) - 1, int(edge) + r + 1); ++x) {
      const int bin = int(std::floor((x + 0.5 - edge + r) * 4));
      if (bin < 0 || bin >= bins) continue;
      esf[size_t(bin)] += at(x, y);
      count[size_t(bin)] += 1;
    }
  }
  for (int i = 0; i < bins; ++i) {
    if (count[size_t(i)] == 0)
      esf[size_t(i)] = i ? esf[size_t(i) - 1] : 0;
    else
      esf[size_t(i)] /= count[size_t(i)];
  }
  double lo = 0, hi = 0;
  const int sixth = bins / 6;
  for (int i = 0; i < sixth; ++i) {
    lo += esf[size_t(i)];
    hi += esf[size_t(bins - 1 - i)];
  }
  lo /= sixth;
  hi /= sixth;
  const double step = hi - lo;
  if (step <= 0) return e;
  e.overshoot = 100 * (*std::max_element(esf.begin(), esf.end()) - hi) / step;
  e.undershoot = 100 * (lo - *std::min_element(esf.begin(), esf.end())) / step;
  // Where the spread first reaches a level, in bins, between the two bins that straddle it.
  auto reach = [&](double level) {
    for (int i = 1; i < bins; ++i)
      if (esf[size_t(i)] >= level) return i - 1 + (level - esf[size_t(i) - 1]) / (esf[size_t(i)] - esf[size_t(i) - 1]);
    return double(bins);
  };
  e.rise = (reach(lo + 0.9 * step) - reach(lo + 0.1 * step)) / 4;
  // The line spread under a Hamming window, and its transform.
  std::vector<double> lsf(size_t(bins - 1));
  double total = 0;
  for (int i = 0; i + 1 < bins; ++i) {
    const double win = 0.54 + 0.46 * std::cos(M_PI * (i - bins / 2.0) / (bins / 2.0));
    lsf[size_t(i)] = (esf[size_t(i) + 1] - esf[size_t(i)]) * win;
    total += lsf[size_t(i)];
  }
  auto mtf = [&](double cycles) {
    std::complex<double> s = 0;
    for (size_t i = 0; i < lsf.size(); ++i) s += lsf[i] * std::polar(1.0, -2 * M_PI * cycles * (double(i) * 0.25));
    return std::abs(s) / total;
  };
  e.mtfNyquist = mtf(0.5);
  // Stepped in 0.005 cycles, then placed between the two steps that straddle
  // a half: a finer figure than the step, so that two sharpness settings a
  // step's worth apart do not read alike.
  e.mtf50 = 1;
  double before = mtf(0.005);
  for (double c = 0.01; c < 1; c += 0.005) {
    const double m = mtf(c);
    if (m < 0.5) {
      e.mtf50 = before > m ? c - 0.005 * (0.5 - m) / (before - m) : c;
      break;
    }
    before = m;
  }
  e.ok = true;
  return e;
}

}  // namespace camera::test
