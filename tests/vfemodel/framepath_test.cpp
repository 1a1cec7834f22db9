// The VFE model's frame path called directly:
//  - it gives the same bytes however many threads share a frame: each
//    programme runs once on the engine thread alone (the reference) and again
//    split over several threads, and every product of the frame (both
//    outputs, both statistics records, refusals) must match;
//  - the demosaic keeps neutral edges neutral: a grey scene of sharp edges at
//    every phase of the Bayer pattern comes out of the full read-out with
//    little chroma (CIELAB C*) anywhere along them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "board_vfe.h"
#include "frame_programme.h"
#include "vfe_pipeline.h"

namespace board::vfe {
namespace {

class VfeStripes : public ::testing::TestWithParam<Case> {};

void ExpectSameOutput(const OutputImage& a, const OutputImage& b, const std::string& what) {
  ASSERT_EQ(a.present, b.present) << what;
  EXPECT_EQ(a.raw, b.raw) << what;
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.height, b.height) << what;
  EXPECT_TRUE(a.y == b.y) << what << ": luma differs";
  EXPECT_TRUE(a.cbcr == b.cbcr) << what << ": chroma differs";
}

TEST_P(VfeStripes, EveryThreadCountGivesTheReferenceBytes) {
  const Case& c = GetParam();
  Programme programme(c);
  FrameProducts reference = programme.Run(1);
  ASSERT_FALSE(reference.unsupported);
  // The programme is one that makes a picture and statistics.
  ASSERT_TRUE(reference.out[kVfeOutput2].present);
  EXPECT_GT(reference.af.size(), 1u);
  ASSERT_FALSE(reference.wb.empty());
  for (uint32_t threads : {2u, 3u, 4u, 7u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    FrameProducts p = programme.Run(threads);
    EXPECT_EQ(p.unsupported, reference.unsupported);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(p.refused[k], reference.refused[k]);
      ExpectSameOutput(p.out[k], reference.out[k], k == kVfeOutput1 ? "OUTPUT1" : "OUTPUT2");
    }
    EXPECT_TRUE(p.af == reference.af) << "AF statistics differ";
    EXPECT_TRUE(p.wb == reference.wb) << "WB statistics differ";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programmes, VfeStripes,
    ::testing::Values(
        Case{"PreviewScaled", 2, 1296, 972, kDemosaic | kRolloff | kAsf, 640, 480, 0, 0, 0, 0, 0, 1, 0, false},
        Case{"FullUnscaled", 1, 2608, 1960, kDemosaic | kRolloff | kAsf, 0, 0, 0, 0, 0, 0, 0, 1, 0, true},
        Case{"OddCropUnscaled", 2, 1296, 972, kDemosaic | kAsf, 0, 0, 37, 21, 1001, 733, 0, 1, 0, false},
        Case{"OddScaledHeight", 2, 1296, 972, kDemosaic | kRolloff, 640, 481, 3, 5, 1201, 901, 0, 1, 0, true},
        Case{"DemosaicOff", 2, 1296, 972, kRolloff | kAsf, 0, 0, 0, 0, 0, 0, 0, 1, 0, false},
        Case{"SkippedSamples", 2, 1296, 972, kDemosaic | kAsf, 0, 0, 0, 0, 0, 0, 0x3333CCCC, 1, 0, false},
        Case{"OtherBayerOrder", 2, 1296, 972, kDemosaic | kRolloff, 0, 0, 0, 0, 0, 0, 0, 2, 0, false},
        Case{"RawOutput", 2, 1296, 972, kDemosaic | kRolloff, 0, 0, 0, 0, 0, 0, 0, 1, 1, false}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// On one thread the frame path renders the sensor's rows as it first reads
// them; its products are those of the frame rendered whole first (as on more
// threads), whatever the frame before left in the read-out's memory, with
// defective sites set on the sensor, a window that skips samples, a raw
// output, a crop, and with the Bayer stages off.
TEST(RowsRenderedAsRead, GiveTheFrameRenderedWholeFirst) {
  BoardSensorSetDefects({{5, 40, 1023}, {700, 33, 0}, {701, 500, 0}, {1290, 965, 900}});
  const Case cases[] = {
      {"PreviewScaled", 2, 1296, 972, kDemosaic | kRolloff | kAsf, 640, 480, 0, 0, 0, 0, 0, 1, 0, false},
      {"OddCropScaled", 2, 1296, 972, kDemosaic | kRolloff | kAsf, 640, 481, 37, 21, 1001, 733, 0, 0, 0, true},
      {"DemosaicOff", 2, 1296, 972, kRolloff | kAsf, 0, 0, 0, 0, 0, 0, 0, 1, 0, false},
      {"SkippedSamples", 2, 1296, 972, kDemosaic | kAsf, 0, 0, 0, 0, 0, 0, 0x3333CCCC, 1, 0, false},
      {"RawOutput", 2, 1296, 972, kDemosaic | kRolloff, 0, 0, 0, 0, 0, 0, 0, 1, 1, false},
  };
  Case noBayerStages = cases[0];  // the window read after a pass that does not run
  noBayerStages.name = "NoBayerStages";
  noBayerStages.modules = kDemosaic | kAsf;
  noBayerStages.bayerFilters = false;
  for (const Case& c : {cases[0], cases[1], cases[2], cases[3], cases[4], noBayerStages}) {
    Programme programme(c);
    const uint64_t whole = ProductsHash(programme.Run(4));
    programme.Run(4, 0.005);  // another frame rendered whole: its rows left in the read-out's memory
    EXPECT_EQ(ProductsHash(programme.Run(1)), whole) << c.name;
  }
  BoardSensorSetDefects({});
}

// Fixed sensor frames through fixed programmes keep giving the recorded
// bytes: the model's speed-ups must leave every output and statistic as it was.
// Both builds of the loops (the baseline processor's and AVX2's, where this
// one has it) are held to them, on the machine's threads, on the engine thread
// alone and on an odd number of threads (stripes of other sizes, whose edges
// the Bayer filters work across).
TEST(PinnedFrames, GiveTheRecordedProducts) {
  const std::vector<LoopBuild> builds = LoopBuilds();
  for (const LoopBuild& build : builds) {
    build.Use();
    for (const PinnedCase& pc : PinnedCases()) {
      const std::vector<uint16_t> raw = PinnedFrame(pc.c.width, pc.c.height);
      for (uint32_t threads : {0u, 1u, 7u}) {
        FrameProducts p = Programme(pc.c).RunOn(threads, raw);
        ASSERT_TRUE(p.out[kVfeOutput2].present) << pc.c.name;
        EXPECT_EQ(ProductsHash(p), pc.hash) << pc.c.name << " (" << build.name << "), threads " << threads
                                            << ": products differ from the recorded ones";
      }
    }
  }
  builds.front().Use();
}

// A gamma table looked up by every build of the loops gives each sample's
// entry by its low 10 bits: rows of every length around the widest build's
// 64 lanes, starting anywhere, over every 16-bit value.
TEST(GammaLookup, EveryBuildGivesTheTablesEntry) {
  std::vector<uint8_t> lut(1024 + 3);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (uint8_t& e : lut) e = uint8_t(next() >> 24);
  std::vector<uint16_t> in(65536 + 200);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint16_t(i * 40503u);  // every value, scattered
  const std::vector<LoopBuild> builds = LoopBuilds();
  for (const LoopBuild& build : builds) {
    build.Use();
    for (uint32_t n : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 127u, 128u, 129u, 640u, 2596u, 65536u})
      for (uint32_t from : {0u, 1u, 33u}) {
        std::vector<uint8_t> out(n + 1, 0xA5);
        GammaLookup(lut.data(), in.data() + from, out.data(), n);
        uint32_t wrong = 0;
        for (uint32_t i = 0; i < n; ++i) wrong += out[i] != lut[in[from + i] & 1023];
        EXPECT_EQ(wrong, 0u) << build.name << ", " << n << " samples from " << from;
        EXPECT_EQ(out[n], 0xA5) << build.name << ", " << n << " samples: wrote past the row";
      }
  }
  builds.front().Use();
}

// The roll-off grid a thread lays out is kept for its next frames while the
// grid's register and table stay: a frame after a change of either must see
// the change, and a frame after changing them back the first grid again. Each
// is held to the same programme run on a thread of its own, which has no grid
// kept.
TEST(RolloffGrid, FollowsItsRegisterAndTableFromFrameToFrame) {
  const Case c = PinnedCases()[0].c;
  const std::vector<uint16_t> raw = PinnedFrame(c.width, c.height);
  Programme plain(c), otherTable(c), otherGrid(c);
  std::vector<uint32_t> table(kTableWords, 0);
  for (uint32_t i = 0; i < 26; ++i) table[i] = 0x30003000 - (i % 13) * 0x00400040;
  otherTable.WriteTable(1, table);
  otherGrid.Write(0x1A4, otherGrid.Read(0x1A4) + 3);  // wider cells
  const Programme* programmes[3] = {&plain, &otherTable, &otherGrid};
  uint64_t alone[3];
  for (int k = 0; k < 3; ++k) std::thread([&] { alone[k] = ProductsHash(programmes[k]->RunOn(1, raw)); }).join();
  ASSERT_NE(alone[0], alone[1]);
  ASSERT_NE(alone[0], alone[2]);
  for (int k : {0, 1, 0, 2, 0, 2, 1})
    EXPECT_EQ(ProductsHash(programmes[k]->RunOn(1, raw)), alone[k]) << "programme " << k;
}

// The white balance statistics come out the same whatever else a frame asks
// for (the images, the focus statistics) and on however many threads: the
// Bayer stages sum them as they go where they run, else they are summed beside
// the image. A frame that asks for nothing but them still gets them.
TEST(WbExpStats, TheSameWhateverElseTheFrameAsks) {
  struct Wants {
    const char* name;
    bool paths, af;
  };
  const Wants wants[] = {{"nothing else", false, false}, {"focus only", false, true}, {"images only", true, false}};
  for (const PinnedCase& pc : PinnedCases()) {
    const std::vector<uint16_t> raw = PinnedFrame(pc.c.width, pc.c.height);
    Programme full(pc.c);
    const std::vector<uint32_t> expected = full.RunOn(1, raw).wb;
    ASSERT_EQ(expected.size(), 1u + 16 * 16 * 8) << pc.c.name;
    for (const Wants& w : wants) {
      Programme p(pc.c);
      p.Want(w.paths, w.af, true);
      for (uint32_t threads : {1u, 7u})
        EXPECT_EQ(p.RunOn(threads, raw).wb, expected) << pc.c.name << ", " << w.name << ", threads " << threads;
    }
  }
}

// Luma adaptation whose table gives a gain of one at every level changes no
// sample: the frame comes out as with the block off (the model skips it).
TEST(LumaAdaptation, UnityGainsGiveTheFrameWithTheBlockOff) {
  const Case c = PinnedCases()[0].c;
  const std::vector<uint16_t> raw = PinnedFrame(c.width, c.height);
  Programme unity(c), off(c);
  unity.WriteTable(kTableLumaAdaptation, std::vector<uint32_t>(256, 64));  // Q6 one, no steps
  off.Write(kRegModuleEnable, off.Read(kRegModuleEnable) & ~kModLumaAdaptation);
  Programme rising(c);  // the programme's own table, whose gains rise with luma
  const uint64_t withoutBlock = ProductsHash(off.RunOn(0, raw));
  EXPECT_EQ(ProductsHash(unity.RunOn(0, raw)), withoutBlock);
  EXPECT_NE(ProductsHash(rising.RunOn(0, raw)), withoutBlock) << "the block must change this frame when not unity";
}

// The Bayer stages' tables (black level, then channel gain, per 2x2 phase)
// as the frame's first pass applies them, in vector lanes where the tables
// are plain arithmetic and entry by entry where not: through roll-off with a
// flat unit grid, every sample of windows whose widths end off the lanes'
// width comes out as its table gives it, for black levels and gains across
// their fields, both builds of the loops.
TEST(BayerTables, EverySampleAsItsTableGivesIt) {
  struct Setting {
    uint32_t black[4];
    uint32_t gain[4];  // red, blue, green of even rows, green of odd rows (Q7)
  };
  const Setting settings[] = {{{0, 0, 0, 0}, {128, 128, 128, 128}},         {{64, 64, 64, 64}, {128, 128, 128, 128}},
                              {{42, 42, 42, 42}, {128, 128, 128, 128}},     {{1, 17, 255, 511}, {128, 128, 128, 128}},
                              {{64, 64, 64, 64}, {200, 255, 129, 127}},     {{100, 300, 0, 7}, {1023, 64, 1, 0}},
                              {{511, 511, 511, 511}, {128, 1023, 128, 128}}};
  TableImage tables{};
  tables[kRolloffTable].assign(26, 0x20002000);  // every grid gain 1.0 (Q13), no steps
  bool someArithmetic = false;
  for (const Setting& st : settings) {
    RegisterImage regs{};
    regs[kRegModuleEnable / 4] = kModBlackLevel | kModRolloff;
    regs[kRegInputFormat / 4] = 0;  // RGGB
    for (uint32_t p = 0; p < 4; ++p) regs[(kRegBlackLevel + 4 * p) / 4] = st.black[p];
    regs[kRegChannelGain / 4] = st.gain[2] | (st.gain[3] << 16);
    regs[(kRegChannelGain + 4) / 4] = st.gain[1] | (st.gain[0] << 16);
    regs[kRegRolloffGrid / 4] = 3 | (3u << 9) | ((4096u / 4) << 18);
    BayerLut lut;
    BuildBayerLut(regs, &lut);
    someArithmetic |= lut.arithmetic;
    for (uint32_t width : {53u, 64u, 2061u}) {
      const uint32_t height = 6;
      std::vector<uint16_t> raw(size_t(width) * height);
      uint32_t seed = width * 7u + st.black[0];
      for (size_t i = 0; i < raw.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Every value of each phase in the wide window, noise bits above the ten the sensor gives.
        raw[i] = uint16_t(width > 1024 ? ((i / 2) % 1024) | (seed >> 16 & 0xFC00) : seed >> 16);
      }
      for (bool avx2 : {true, false}) {
        AllowAvx2Loops(avx2);
        std::vector<uint16_t> frame = raw;  // corrected in place
        BayerView win{frame.data(), width, width, height, 0};
        const BayerLut* used = &lut;
        ASSERT_TRUE(BayerSpatialStages(regs, tables, frame.data(), &win, &used, nullptr));
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < height; ++y)
          for (uint32_t x = 0; x < width; ++x) {
            const uint16_t want = lut.phase[((y & 1) << 1) | (x & 1)][raw[size_t(y) * width + x] & 1023];
            if (win.data[size_t(y) * width + x] != want && wrong++ < 3)
              ADD_FAILURE() << "black " << st.black[0] << ".." << st.black[3] << ", width " << width
                            << (avx2 ? ", AVX2" : ", baseline") << ": sample (" << x << ", " << y << ") is "
                            << win.data[size_t(y) * width + x] << ", its table gives " << want;
          }
      }
      AllowAvx2Loops(true);
    }
  }
  EXPECT_TRUE(someArithmetic) << "no setting took the lanes";
  // The sensor's own black level with unity gains must take them: it is every frame's.
  RegisterImage usual{};
  usual[kRegModuleEnable / 4] = kModBlackLevel;
  for (uint32_t p = 0; p < 4; ++p) usual[(kRegBlackLevel + 4 * p) / 4] = kSensorBlackLevel;
  usual[kRegChannelGain / 4] = 128 | (128u << 16);
  usual[(kRegChannelGain + 4) / 4] = 128 | (128u << 16);
  BayerLut lut;
  BuildBayerLut(usual, &lut);
  EXPECT_TRUE(lut.arithmetic);
}

// The white balance / exposure sums of samples as they are (the Bayer stages
// ran: the tables change nothing) equal those of the raw samples through the
// tables, for each Bayer order (each place red takes in a quad) and both builds
// of the loops.
TEST(WbExpStatsQuads, SamplesAsTheyAreGiveTheTablesSums) {
  RegisterImage regs{};
  regs[kRegModuleEnable / 4] = kModBlackLevel;
  for (uint32_t r = 0; r < 4; ++r) regs[(kRegBlackLevel + 4 * r) / 4] = 48 + 8 * r;
  regs[kRegChannelGain / 4] = 128 | (128u << 16);
  regs[(kRegChannelGain + 4) / 4] = 128 | (128u << 16);
  regs[kRegStatsArea / 4] = 0x0FFF0FFF;
  regs[kRegAwbConfig / 4] = 0xFF000003;
  regs[kRegAwbSlopes / 4] = 0x10F010F0;
  regs[kRegAwbOffsets12 / 4] = (39u << 16) | 165u;
  regs[kRegAwbOffsets34 / 4] = ((uint32_t(-106) & 0xFFF) << 16) | 257u;
  const uint32_t width = 157, height = 70;
  for (uint32_t order = 0; order < 4; ++order) {
    regs[kRegInputFormat / 4] = order;
    BayerLut lut;
    BuildBayerLut(regs, &lut);
    std::vector<uint16_t> raw(size_t(width) * height), linear(raw.size());
    uint32_t seed = 17 + order;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const size_t i = size_t(y) * width + x;
        raw[i] = uint16_t(60 + (seed >> 8) % 600);
        linear[i] = lut.phase[((y & 1) << 1) | (x & 1)][raw[i]];
      }
    BayerView rawWin{raw.data(), width, width, height, order}, linearWin{linear.data(), width, width, height, order};
    for (bool avx2 : {true, false}) {
      AllowAvx2Loops(avx2);
      std::vector<uint32_t> viaTables, asTheyAre;
      ComputeWbExpStats(regs, rawWin, lut, 3, &viaTables);
      ComputeWbExpStats(regs, linearWin, IdentityLut(), 3, &asTheyAre);
      EXPECT_TRUE(viaTables == asTheyAre) << "order " << order << (avx2 ? ", AVX2" : ", baseline");
    }
    AllowAvx2Loops(true);
  }
}

// The white balance / exposure sums as the frame path runs them, in parts by rows
// of regions, give the payload of one pass over the area: for areas whose quad
// rows do not divide evenly into the grid's 16 rows, and for every way of cutting
// the grid's rows into parts.
TEST(WbExpStatsParts, EveryCutGivesTheOnePassPayload) {
  RegisterImage regs{};
  for (uint32_t r = 0; r < 4; ++r) regs[(kRegBlackLevel + 4 * r) / 4] = 64;
  regs[kRegStatsArea / 4] = 0x0FFF0FFF;  // the whole demosaic area
  regs[kRegAwbConfig / 4] = 0xFF000003;  // luma 0..255 and the chroma lines
  regs[kRegAwbSlopes / 4] = 0x10F010F0;  // 16, -16, 16, -16
  regs[kRegAwbOffsets12 / 4] = (39u << 16) | 165u;
  regs[kRegAwbOffsets34 / 4] = ((uint32_t(-106) & 0xFFF) << 16) | 257u;
  BayerLut lut;
  BuildBayerLut(regs, &lut);
  // Window heights giving 16, 17, 31, 100 and 487 rows of quads; widths 32 and 20 quads.
  for (uint32_t height : {38u, 40u, 68u, 206u, 980u}) {
    for (uint32_t width : {76u, 53u}) {
      std::vector<uint16_t> samples(size_t(width) * height);
      uint32_t seed = height * 7919u + width;
      for (uint16_t& v : samples) {
        seed = seed * 1664525u + 1013904223u;
        v = uint16_t(64 + (seed >> 8) % 700);
      }
      BayerView win{samples.data(), width, width, height, 1};
      std::vector<uint32_t> whole;
      ComputeWbExpStats(regs, win, lut, 9, &whole);
      uint64_t counted = 0;
      for (uint32_t i = 0; i < 256; ++i) counted += whole[1 + i * 8 + 3];
      EXPECT_GT(counted, 0u) << width << "x" << height << ": no near-grey quad to compare";
      for (uint32_t parts : {2u, 3u, 4u, 5u, 16u}) {
        WbExpSums sums;
        for (uint32_t i = 0; i < parts; ++i)
          SumWbExpRegions(regs, win, lut, i * 16 / parts, (i + 1) * 16 / parts, &sums);
        std::vector<uint32_t> cut;
        WriteWbExpStats(sums, 9, &cut);
        EXPECT_TRUE(cut == whole) << width << "x" << height << " in " << parts << " parts";
      }
    }
  }
}

// The area scaler against each output's exact mean (in double precision) of
// random samples: shrinking by two to three (the path that keeps the column
// sums' even and odd columns apart, with runs of outputs ending off the loops'
// widths and on odd input widths) and by ratios it leaves to the general path,
// for both sample types and both builds of the loops.
template <typename T>
void ExpectAreaMeans(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, uint32_t top) {
  std::vector<T> src(size_t(sw) * sh), dst(size_t(dw) * dh, 0);
  uint32_t seed = sw * 31u + dw;
  for (T& v : src) {
    seed = seed * 1664525u + 1013904223u;
    v = T((seed >> 8) % (top + 1));
  }
  AreaScale(src.data(), sw, sh, dst.data(), dw, dh);
  const double rx = double(sw) / dw, ry = double(sh) / dh;
  // Each input column's (row's) share of output i's span.
  auto share = [](double ratio, uint32_t i, uint32_t k) {
    return std::max(0.0, std::min((i + 1) * ratio, k + 1.0) - std::max(i * ratio, double(k)));
  };
  uint32_t wrong = 0;
  for (uint32_t j = 0; j < dh; ++j)
    for (uint32_t i = 0; i < dw; ++i) {
      double sum = 0;
      for (uint32_t y = uint32_t(j * ry); y < std::min(sh, uint32_t(std::ceil((j + 1) * ry))); ++y)
        for (uint32_t x = uint32_t(i * rx); x < std::min(sw, uint32_t(std::ceil((i + 1) * rx))); ++x)
          sum += share(rx, i, x) * share(ry, j, y) * src[size_t(y) * sw + x];
      const double mean = sum / (rx * ry);
      if (std::abs(dst[size_t(j) * dw + i] - mean) > 0.502 && wrong++ < 3)
        ADD_FAILURE() << sw << "x" << sh << " -> " << dw << "x" << dh << ": output (" << i << ", " << j << ") is "
                      << uint32_t(dst[size_t(j) * dw + i]) << ", the mean " << mean;
    }
}

TEST(AreaScale, EveryOutputIsTheMeanOfItsSpan) {
  struct Size {
    uint32_t sw, sh, dw, dh;
  };
  const Size sizes[] = {
      {1284, 9, 640, 4},  // the preview's main scaler
      {640, 8, 320, 4},   // OUTPUT1 from the preview
      {1285, 7, 640, 3},  // an odd input width
      {1030, 6, 512, 3},  // runs ending off the loops' widths
      {1500, 6, 700, 2},  // near the top of the range
      {1001, 5, 400, 2},  // by 2.5: runs too short, the general path
      {999, 5, 480, 2},   // by 2.08: too many runs
      {901, 5, 300, 2},   // by three: the general path
      {1001, 5, 733, 3},  // by less than two
  };
  for (bool avx2 : {true, false}) {
    AllowAvx2Loops(avx2);
    SCOPED_TRACE(Avx2Loops() ? "AVX2" : "baseline");
    for (const Size& s : sizes) {
      ExpectAreaMeans<uint16_t>(s.sw, s.sh, s.dw, s.dh, 1023);
      ExpectAreaMeans<uint8_t>(s.sw, s.sh, s.dw, s.dh, 255);
    }
  }
  AllowAvx2Loops(true);
}

double Linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double LabF(double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; }

// CIELAB chroma of a full-range BT.601 pixel.
double Chroma(double y, double cb, double cr) {
  double rgb[3] = {y + 1.402 * (cr - 128), y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128), y + 1.772 * (cb - 128)};
  for (double& v : rgb) v = Linear(std::clamp(v / 255.0, 0.0, 1.0));
  double x = 0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2];
  double yy = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  double z = 0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2];
  double fx = LabF(x / 0.95047), fy = LabF(yy), fz = LabF(z / 1.08883);
  return std::hypot(500 * (fx - fy), 200 * (fy - fz));
}

// A grey scene of the full array's size (one scene pixel per site) written
// as a PPM: `level(x, y)` in sRGB.
template <class Level>
std::string WriteScene(const std::string& name, Level level) {
  std::string path = std::string(VFEMODEL_OUTPUT_DIR) + "/" + name + "-" + std::to_string(getpid()) + ".ppm";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  std::fprintf(f, "P6\n%u %u\n255\n", kSensorArrayWidth, kSensorArrayHeight);
  std::vector<uint8_t> row(size_t(kSensorArrayWidth) * 3);
  for (uint32_t y = 0; y < kSensorArrayHeight; ++y) {
    for (uint32_t x = 0; x < kSensorArrayWidth; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = level(x, y);
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
  return path;
}

struct EdgeCase {
  const char* name;
  uint8_t dark, bright;
};
std::ostream& operator<<(std::ostream& os, const EdgeCase& c) { return os << c.name; }

// The demosaic's own colour at edges: an ideal sensor, so that noise and the
// lens's spread do not colour them.
class NeutralEdges : public ::testing::TestWithParam<EdgeCase> {
 protected:
  void SetUp() override { BoardSensorSetRealism(kSensorIdeal); }
  void TearDown() override {
    BoardSensorSetRealism(kSensorReal);
    BoardSceneUseChart();
    if (!path_.empty()) std::remove(path_.c_str());
  }
  std::string path_;
};

// The scene in tiles of 652 x 980, one edge each through its middle: straight
// across at both parities of the Bayer pattern, diagonal, slanted both ways
// (so that the edge meets every phase), and the corners of a square.
constexpr uint32_t kTileW = kSensorArrayWidth / 4, kTileH = kSensorArrayHeight / 2;
bool BrightSide(uint32_t tile, int32_t x, int32_t y) {  // tile coordinates from its middle
  // clang-format off
  switch (tile) {
    case 0: return x >= 0;
    case 1: return x >= 1;
    case 2: return y >= 0;
    case 3: return y >= 1;
    case 4: return x + y >= 0;
    case 5: return 2 * x - y >= 0;
    case 6: return 8 * x + y >= 0;
    default: return std::abs(x) < 150 && std::abs(y) < 151;
  }
  // clang-format on
}

TEST_P(NeutralEdges, StayNeutralThroughTheDemosaic) {
  const EdgeCase& e = GetParam();
  path_ = WriteScene(e.name, [&](uint32_t x, uint32_t y) {
    uint32_t tile = (y / kTileH) * 4 + x / kTileW;
    return BrightSide(tile, int32_t(x % kTileW) - int32_t(kTileW / 2), int32_t(y % kTileH) - int32_t(kTileH / 2))
               ? e.bright
               : e.dark;
  });
  ASSERT_FALSE(path_.empty());
  ASSERT_TRUE(BoardSceneUsePpm(path_));
  Case c{"edges",
         1,
         2608,
         1960,
         kDemosaic,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         1,
         0,
         false,
         kIlluminantNeutral,
         128 | (128u << 9) | (128u << 18),
         {128 | (128u << 16), 128 | (128u << 16)},
         false};
  FrameProducts p = Programme(c).Run(0, 0.0055);
  const OutputImage& o = p.out[kVfeOutput2];
  ASSERT_TRUE(o.present);
  // OUTPUT2 pixel (x, y) is full-array sample (x + 6, y + 3); tile borders,
  // where the tiles' edges meet, are left out.
  for (uint32_t tile = 0; tile < 8; ++tile) {
    double worst = 0, sum = 0;
    uint32_t n = 0;
    for (uint32_t ty = 8; ty + 8 < kTileH; ++ty)
      for (uint32_t tx = 8; tx + 8 < kTileW; ++tx) {
        uint32_t fx = (tile % 4) * kTileW + tx, fy = (tile / 4) * kTileH + ty;
        if (fx < 6 + 4 || fy < 3 + 4 || fx - 6 + 4 >= o.width || fy - 3 + 4 >= o.height) continue;
        uint32_t x = fx - 6, y = fy - 3;
        const uint8_t* pair = &o.cbcr[size_t(y / 2) * o.width + (x & ~1u)];
        double chroma = Chroma(o.y[size_t(y) * o.width + x], pair[1], pair[0]);
        worst = std::max(worst, chroma);
        sum += chroma;
        ++n;
      }
    // The chart's own edges (straight, square corners) stay within 5; a
    // staircase of the sharpest contrast keeps a trace of colour.
    const double limit = tile < 4 ? 1.0 : tile == 7 ? 2.0 : 8.0;
    EXPECT_LE(worst, limit) << "tile " << tile;
    EXPECT_LT(sum / n, 0.05) << "tile " << tile;
    std::printf("%s tile %u: chroma at most %.2f, mean %.3f\n", e.name, tile, worst, sum / n);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, NeutralEdges,
                         // The chart's white patch on its background, its bars in focus, mid and dark greys.
                         ::testing::Values(EdgeCase{"WhiteOnBackground", 60, 243}, EdgeCase{"Bars", 63, 225},
                                           EdgeCase{"GreyOnGrey", 80, 180}, EdgeCase{"DarkGreys", 10, 70}),
                         [](const ::testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace board::vfe
