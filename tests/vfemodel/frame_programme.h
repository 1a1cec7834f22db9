// A programme of the VFE model's frame path as the drivers leave it (Bayer,
// colour, scaler and statistics blocks with a daylight preview's payloads),
// run on the model's RunFrame directly; and fixed sensor frames whose products
// are pinned by their hashes, so that a faster model can be shown to give the
// same bytes. Shared by the frame-path tests and bench/vfemodelbench.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "board_vfe.h"
#include "vfe_pipeline.h"

namespace board::vfe {

constexpr uint32_t kDemosaic = 1u << 4, kRolloff = 1u << 1, kAsf = 1u << 15;
constexpr uint32_t kColour =
    kModWhiteBalance | kModColourCorrection | kModGamma | kModColourConversion | kModChromaSuppression;

struct Case {
  const char* name;
  uint32_t binning;
  uint32_t width, height;           // read-out
  uint32_t modules;                 // beside black level, statistics and the colour stages
  uint32_t out2W, out2H;            // main scaler output (0: unscaled)
  uint32_t fovX, fovY, fovW, fovH;  // 0 width: the whole demosaic area
  uint32_t skip;                    // camera-interface skip patterns
  uint32_t order;                   // Bayer order code
  uint32_t outputType;              // 0 YCbCr, 1 raw
  bool cellAf;
  BoardIlluminant illuminant = kIlluminantDaylight;
  uint32_t wbGains = 128 | (171u << 9) | (213u << 18);                  // G, B, R (Q7)
  uint32_t channelGains[2] = {131 | (125u << 16), 171 | (213u << 16)};  // Bayer stage: greens; blue, red
  bool bayerFilters = true;                                             // bad-pixel correction and the ABF
  // The ABF's shift, threshold and levels word (ratio, minimum, maximum): its reset values.
  uint32_t abfShift = 3, abfThreshold = 1023, abfLevels = 15 | (1023u << 16);
};
inline std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }


class Programme {
 public:
  explicit Programme(const Case& c) : c_(c) {
    regs_.fill(0);
    Set(kRegCamifPixels, c.width - 1);
    Set(kRegCamifLines, c.height - 1);
    Set(kRegCamifSkip, c.skip);
    Set(kRegInputFormat, c.order);
    for (uint32_t r = 0; r < 4; ++r) Set(kRegBlackLevel + 4 * r, 64);
    Set(kRegChannelGain, c.channelGains[0]);
    Set(kRegChannelGain + 4, c.channelGains[1]);
    uint32_t areaW = Kept(c.width, c.skip & 0xFFFF) - 12, areaH = Kept(c.height, c.skip >> 16) - 6;
    uint32_t cropW = c.fovW ? c.fovW : areaW, cropH = c.fovW ? c.fovH : areaH;
    if (c.fovW) {
      Set(kRegFovPixels, (c.fovX << 16) | (c.fovX + c.fovW - 1));
      Set(kRegFovLines, (c.fovY << 16) | (c.fovY + c.fovH - 1));
    }
    uint32_t modules =
        kModBlackLevel | kModStatistics | kColour | kModLumaAdaptation | kModYScaler | kModCbCrScaler | c.modules;
    uint32_t mw = cropW, mh = cropH;
    if (c.out2W) {
      modules |= kModMainScaler;
      Scaler(kRegMainScaler, kRegMainScaler + 4, kRegMainScaler + 16, cropW, cropH, c.out2W, c.out2H);
      mw = c.out2W;
      mh = c.out2H;
    }
    Scaler(kRegYScaler, kRegYScaler + 4, kRegYScaler + 12, mw, mh, 320, 240);
    Scaler(kRegCbCrScaler, kRegCbCrScaler + 4, kRegCbCrScaler + 12, mw, mh, 160, 120);
    Set(kRegModuleEnable, modules);
    Set(kRegOutputControl, c.outputType << 10);
    // Colour stages with a daylight preview's payloads.
    Set(kRegWhiteBalance, c.wbGains);
    const int16_t cc[9] = {169, -21, -20, -43, 177, -6, -29, -7, 164};
    for (int i = 0; i < 9; ++i) Set(kRegColourCorrection + 4 * i, uint32_t(cc[i]) & 0xFFF);
    const uint32_t conv[9] = {128 | (128u << 16),
                              (uint32_t(-87) & 0x7FF) | ((uint32_t(-87) & 0x7FF) << 16),
                              128 | (128u << 16),
                              (uint32_t(-41) & 0x7FF) | ((uint32_t(-41) & 0x7FF) << 16),
                              128 | (128u << 16),
                              77,
                              150,
                              29,
                              0};
    for (int i = 0; i < 9; ++i) Set(kRegColourConversion + 4 * i, conv[i]);
    Set(kRegChromaSuppression, 10 | (230u << 8) | (4u << 16) | (4u << 20));
    Set(kRegChromaSuppression + 4, 12 | (3u << 8));
    Set(kRegClampMax, 0x00FFFFFF);
    std::vector<uint32_t> gamma(256), luma(256);
    for (int i = 0; i < 256; ++i) {
      auto curve = [](int x) {
        double v = std::min(1.0, x / 1023.0);
        return int(std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
      };
      int v = curve(4 * i), next = i < 255 ? curve(4 * i + 4) : v;
      gamma[i] = uint32_t(int32_t(int16_t(v | ((next - v) << 8))));
      luma[i] = uint32_t(48 + i / 8);  // a gain that rises with luma, so the block changes the picture
    }
    for (uint32_t code = kTableGamma; code < kTableGamma + 6; ++code) tables_[code] = gamma;
    tables_[kTableLumaAdaptation] = luma;
    // Roll-off: gains rising towards the corners.
    uint32_t cellW = (c.width / 2 + 15) / 16, cellH = (c.height / 2 + 11) / 12;
    Set(0x1A4, (cellW - 1) | ((cellH - 1) << 9) | ((4096 / cellH) << 18));
    std::vector<uint32_t>& rolloff = tables_[1];
    rolloff.assign(kTableWords, 0);
    for (uint32_t i = 0; i < 26; ++i) rolloff[i] = 0x20002000 + (i % 13) * 0x00400040;
    for (uint32_t i = 32; i < 32 + 416; ++i) rolloff[i] = (i % 16) * 3;
    // Bad-pixel correction with working thresholds, the ABF at its reset values.
    Set(0x1C4, (c.bayerFilters ? 1 | (1u << 1) : 0) | (c.abfShift << 4) | (32u << 8) | (127u << 16));
    Set(0x1C8, c.abfThreshold);
    Set(0x1CC, c.abfLevels);
    Set(0x1D0, 64 | (64u << 12));
    Set(0x1D4, 64);
    // The ASF's reset values.
    Set(0x248, 1 | (2u << 1) | (4u << 4) | (96u << 8));
    Set(0x24C, 20 | (8u << 8) | (8u << 16));
    Set(0x250, 40 | (0xDDu << 8) | (40u << 16) | (0xDDu << 24));
    for (int f = 0; f < 2; ++f) {
      Set(0x254 + 8 * f, 0x3E | (0x3A << 6) | (0x10 << 12) | (0x3E << 18) | (0x3Au << 24));
      Set(0x258 + 8 * f, 0x10 | (0x3E << 6) | (0x3A << 12) | (0x10 << 18));
    }
    // Statistics over the area; the AF window in its middle.
    Set(kRegStatsArea, (areaW - 1) | ((areaH - 1) << 16));
    Set(kRegStatsEnable, kStatsAf | kStatsWbExp);
    Set(kRegAfWindow, (c.cellAf ? 1u << 31 : 0) | (areaW / 4 << 16) | areaH / 4);
    Set(kRegAfCells, (areaW / 2 << 16) | areaH / 2);
    for (uint32_t k = 0; k < 4; ++k) Set(kRegAfSelect + 4 * k, 0x03020100 + 0x11111111 * k);
    Set(kRegAfFilter, 0x1E | (0x1E << 5) | (2047u << 10));
    Set(kRegAfTaps, 0x1F | (0x1F << 5) | (8 << 10) | (0x1F << 15) | (0x1F << 20));
    Set(kRegAwbConfig, 3 | (10u << 16) | (240u << 24));
    Set(kRegAwbSlopes, 0x10F010F0);
    Set(kRegAwbOffsets12, (39u << 16) | 165);
    Set(kRegAwbOffsets34, ((uint32_t(-106) & 0xFFF) << 16) | 257);
  }

  // A register or a table changed after the programme was made.
  void Write(uint32_t offset, uint32_t value) { Set(offset, value); }
  uint32_t Read(uint32_t offset) const { return regs_[offset / 4]; }
  void WriteTable(uint32_t code, std::vector<uint32_t> entries) { tables_[code] = std::move(entries); }

  FrameProducts Run(uint32_t threads, double exposureSeconds = 0.02) const {
    return RunWith(threads, exposureSeconds, nullptr);
  }
  // The same on a given sensor frame of the read-out's size, nothing rendered.
  FrameProducts RunOn(uint32_t threads, const std::vector<uint16_t>& raw) const {
    return RunWith(threads, 0.02, raw.data());
  }
  // What the frames ask of the model (all of it unless told).
  void Want(bool paths, bool af, bool wb) {
    wantPaths_ = paths;
    wantAf_ = af;
    wantWb_ = wb;
  }

 private:
  FrameProducts RunWith(uint32_t threads, double exposureSeconds, const uint16_t* raw) const {
    FrameRequest rq;
    rq.regs = &regs_;
    rq.tables = &tables_;
    rq.info.frame = 7;
    rq.info.width = c_.width;
    rq.info.height = c_.height;
    rq.info.binning = c_.binning;
    rq.info.gainCode = 64;
    rq.info.exposureSeconds = exposureSeconds;
    rq.info.lensCode = 120;
    rq.info.illuminant = c_.illuminant;
    rq.wantPath[0] = rq.wantPath[1] = wantPaths_;
    rq.wantAf = wantAf_;
    rq.wantWb = wantWb_;
    rq.serial = 3;
    BoardVfeSetThreads(threads);  // 0: the machine's default
    FrameProducts p;
    if (raw)
      RunFrameFrom(rq, raw, &p);
    else
      RunFrame(rq, &p);
    BoardVfeSetThreads(0);
    return p;
  }
  void Set(uint32_t offset, uint32_t value) { regs_[offset / 4] = value; }
  // Samples a skip pattern keeps of `n`.
  static uint32_t Kept(uint32_t n, uint32_t pattern) {
    if ((pattern & 0xFFFF) == 0) return n;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) kept += (pattern >> (i & 15)) & 1;
    return kept;
  }
  void Scaler(uint32_t base, uint32_t hWord, uint32_t vWord, uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH) {
    auto phase = [](uint32_t in, uint32_t out) {
      double ratio = double(in) / out;
      uint32_t k = uint32_t(ratio), n = k < 4 ? 3 : k < 8 ? 2 : k < 16 ? 1 : 0;
      return (uint32_t(std::lround(ratio * 4096)) << n) | (n << 20);
    };
    Set(base, (inW != outW ? 1 : 0) | (inH != outH ? 2 : 0));
    Set(hWord, inW | (outW << 16));
    Set(hWord + 4, phase(inW, outW));
    Set(vWord, inH | (outH << 16));
    Set(vWord + 4, phase(inH, outH));
  }

  Case c_;
  RegisterImage regs_;
  TableImage tables_;
  bool wantPaths_ = true, wantAf_ = true, wantWb_ = true;
};


// A sensor frame that no scene gives but that reaches every branch of the
// stages: tiles of smooth ramps, sharp edges at every slope and phase, noise
// over the whole range, strongly coloured patches (one Bayer colour lit),
// clipped highlights and samples below black, all with a little noise.
inline std::vector<uint16_t> PinnedFrame(uint32_t width, uint32_t height) {
  std::vector<uint16_t> raw(size_t(width) * height);
  uint32_t seed = 0x2545F491u;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      int32_t v;
      // clang-format off
      switch ((x / 97 + 3 * (y / 61)) % 6) {
        case 0: v = int32_t((x * 3 + y * 5) % 1024); break;
        case 1: v = ((x + 2 * y) / 7) % 9 < 4 ? 900 : 80; break;
        case 2: v = int32_t(next() % 1024); break;
        case 3: v = ((x & 1) ? 0 : 1) + ((y & 1) ? 0 : 2) == 3 ? 760 : 70; break;
        case 4: v = 1023; break;
        default: v = int32_t((x * x + y * y) / 64 % 160) + (y % 8 < 4 ? 10 : 500); break;
      }
      // clang-format on
      v += int32_t(next() % 17) - 8;
      raw[size_t(y) * width + x] = uint16_t(std::clamp(v, 0, 1023));
    }
  return raw;
}

// The builds of the frame path's loops this processor runs (the widest
// first), to be chosen in turn with Use().
struct LoopBuild {
  const char* name;
  bool avx2, vbmi;
  void Use() const {
    AllowAvx2Loops(avx2);
    AllowVbmiLoops(vbmi);
  }
};
inline std::vector<LoopBuild> LoopBuilds() {
  const LoopBuild widest{"VBMI", true, true};
  widest.Use();
  std::vector<LoopBuild> builds;
  if (VbmiLoops()) builds.push_back(widest);
  if (Avx2Loops()) builds.push_back({"AVX2", true, false});
  builds.push_back({"baseline", false, false});
  widest.Use();
  return builds;
}

// FNV-1a over a frame's products: each output's presence, size and planes,
// both statistics records and the refusals.
inline uint64_t ProductsHash(const FrameProducts& p) {
  uint64_t h = 1469598103934665603ull;
  auto bytes = [&](const void* data, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  auto word = [&](uint32_t v) { bytes(&v, sizeof v); };
  for (const OutputImage& o : p.out) {
    word(o.present);
    if (!o.present) continue;
    word(o.raw);
    word(o.width);
    word(o.height);
    bytes(o.y.data(), o.y.size());
    bytes(o.cbcr.data(), o.cbcr.size());
  }
  for (const auto* s : {&p.af, &p.wb}) {
    word(uint32_t(s->size()));
    bytes(s->data(), s->size() * sizeof(uint32_t));
  }
  word(p.unsupported);
  word(p.refused[0]);
  word(p.refused[1]);
  return h;
}

// Programmes of the frame path on PinnedFrame and the hash of their products:
// the demosaic, statistics, scalers, colour stages, ASF and outputs with the
// Bayer filters (bad-pixel correction, ABF) off, then with them on.
struct PinnedCase {
  Case c;
  uint64_t hash;
};
inline std::vector<PinnedCase> PinnedCases() {
  const BoardIlluminant d = kIlluminantDaylight;
  const uint32_t wb = 128 | (171u << 9) | (213u << 18);
  const uint32_t gains[2] = {131 | (125u << 16), 171 | (213u << 16)};
  auto pinned = [&](const char* name, uint32_t binning, uint32_t w, uint32_t h, uint32_t modules, uint32_t ow,
                    uint32_t oh, uint32_t order, bool cellAf, uint64_t hash) {
    return PinnedCase{
        {name, binning, w, h, modules, ow, oh, 0, 0, 0, 0, 0, order, 0, cellAf, d, wb, {gains[0], gains[1]}, false},
        hash};
  };
  return {
      // clang-format off
      pinned("PreviewScaled", 2, 1296, 972, kDemosaic | kRolloff | kAsf, 640, 480, 1, false, 0x570dd174f5299c08ull),
      pinned("FullUnscaled", 1, 2608, 1960, kDemosaic | kRolloff | kAsf, 0, 0, 1, true, 0xf774876610bd2adbull),
      pinned("PreviewNoRolloff", 2, 1296, 972, kDemosaic | kAsf, 0, 0, 2, true, 0x0f5b4c1d581296daull),
      pinned("DemosaicOff", 2, 1296, 972, kAsf, 640, 480, 3, false, 0x193a98153ca3c8b2ull),
      // An odd crop, odd widths everywhere: the loops' last samples one at a time.
      PinnedCase{{"OddCropScaled", 2, 1296, 972, kDemosaic | kRolloff | kAsf, 640, 481, 37, 21, 1001, 733, 0, 0, 0,
                  true, d, wb, {gains[0], gains[1]}, false},
                 0x320ccaf39a06dd6dull},
      // The Bayer filters on: the ABF at its reset values, then a strong one
      // (threshold, levels, full move) on a window whose rows end off the
      // loops' widths and without roll-off.
      PinnedCase{{"FiltersPreview", 2, 1296, 972, kDemosaic | kRolloff | kAsf, 640, 480, 0, 0, 0, 0, 0, 1, 0, false, d,
                  wb, {gains[0], gains[1]}, true},
                 0x49488442f94b5140ull},
      PinnedCase{{"FiltersFull", 1, 2608, 1960, kDemosaic | kRolloff | kAsf, 0, 0, 0, 0, 0, 0, 0, 1, 0, true, d, wb,
                  {gains[0], gains[1]}, true},
                 0x384b03054b6428e6ull},
      PinnedCase{{"FiltersStrongOddWidth", 2, 1310, 980, kDemosaic | kAsf, 0, 0, 0, 0, 0, 0, 0, 2, 0, false, d, wb,
                  {gains[0], gains[1]}, true, 2, 48, 0 | (90u << 4) | (900u << 16)},
                 0x0e5d5971342f0e06ull},
      PinnedCase{{"FiltersRolloffOddWidth", 2, 1322, 980, kDemosaic | kRolloff, 0, 0, 0, 0, 0, 0, 0, 3, 0, false, d,
                  wb, {gains[0], gains[1]}, true, 4, 200, 6 | (1023u << 16)},
                 0xf15ba82ee96fe432ull},
      // clang-format on
  };
}

}  // namespace board::vfe
