// The JPEG encoder, checked by decoding its output with djpeg.
#include "jpegencoder.h"

#include <gtest/gtest.h>

#include "jpegcheck.h"
#include "jpegencoder_simd.h"
#include "nv21frame.h"

using namespace orbhost::services;
using namespace hostsvc::test;
using namespace camera::test;

namespace {

// One parameter set: frame size, quality, an inclusive crop (empty means the whole frame) and the
// lowest luma and RGB PSNR in dB the decode must reach.
struct EncodeCase {
  uint32_t width, height;
  int quality;
  CropRect crop;
  double minLumaPsnr, minRgbPsnr;
};

class JpegEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// Encodes the test picture, checks the file's first and last markers, then decodes it twice with
// djpeg and compares the result with the cropped source.
TEST_P(JpegEncodeTest, DecodesToTheSourcePicture) {
  const EncodeCase& c = GetParam();
  std::vector<uint8_t> pic = Nv21Picture(c.width, c.height);
  JpegEncoder enc;
  JpegEncoder::Options opt;
  opt.quality = c.quality;
  opt.crop = c.crop;
  std::vector<uint8_t> jpeg;
  std::string why;
  ASSERT_EQ(enc.Encode(Nv21Frame::Packed(pic.data(), c.width, c.height), opt, jpeg, &why), JpegStatus::kOk) << why;
  ASSERT_GE(jpeg.size(), 4u);
  // FF D8 is the JPEG start-of-image marker and FF D9 the end-of-image marker.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

  // Crop edges are inclusive: {1, 3, 638, 476} is 638 x 474 pixels starting at (1, 3).
  uint32_t x0 = c.crop.IsEmpty() ? 0 : c.crop.left, y0 = c.crop.IsEmpty() ? 0 : c.crop.top;
  uint32_t w = c.crop.IsEmpty() ? c.width : c.crop.right - c.crop.left + 1;
  uint32_t h = c.crop.IsEmpty() ? c.height : c.crop.bottom - c.crop.top + 1;
  // The gray decode holds luma alone, so it is compared with the Y plane only.
  Decoded gray = DecodeWithDjpeg(jpeg, true);
  ASSERT_TRUE(gray.ok) << gray.error;
  EXPECT_EQ(gray.width, w);
  EXPECT_EQ(gray.height, h);
  EXPECT_GE(LumaPsnr(gray, pic, c.width, x0, y0), c.minLumaPsnr);
  Decoded rgb = DecodeWithDjpeg(jpeg, false);
  ASSERT_TRUE(rgb.ok) << rgb.error;
  // Chroma of an odd crop origin sits half a sample off; the RGB bound allows for it.
  EXPECT_GE(RgbPsnr(rgb, pic, c.width, c.height, x0, y0), c.minRgbPsnr);
}

// {600, 440, 639, 479} is the last 40 x 40 pixels of the frame and {17, 9, 17, 9} a single pixel.
INSTANTIATE_TEST_SUITE_P(SizesQualitiesAndCrops, JpegEncodeTest,
                         ::testing::Values(EncodeCase{640, 480, 75, {}, 34, 30},  // whole MCUs
                                           EncodeCase{640, 480, 95, {}, 40, 32}, EncodeCase{640, 480, 100, {}, 45, 32},
                                           EncodeCase{646, 482, 90, {}, 38, 31},  // partial MCUs on both edges
                                           EncodeCase{2, 2, 75, {}, 25, 22},      // smallest frame
                                           EncodeCase{18, 2, 75, {}, 30, 25},
                                           EncodeCase{320, 240, 1, {}, 14, 12},  // lowest quality still decodes
                                           EncodeCase{640, 480, 85, {0, 0, 319, 239}, 36, 30},
                                           EncodeCase{640, 480, 85, {1, 3, 638, 476}, 36, 26},  // odd origin and size
                                           EncodeCase{
                                               640, 480, 85, {600, 440, 639, 479}, 36, 28},  // the bottom-right corner
                                           EncodeCase{640, 480, 85, {17, 9, 17, 9}, 30, 20}));  // one pixel

// With one picture, each step up in quality must give a strictly larger file.
TEST(JpegEncoder, HigherQualityGivesLargerFiles) {
  std::vector<uint8_t> pic = Nv21Picture(320, 240);
  JpegEncoder enc;
  size_t last = 0;
  for (int q : {10, 50, 75, 95}) {
    JpegEncoder::Options opt;
    opt.quality = q;
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(enc.Encode(Nv21Frame::Packed(pic.data(), 320, 240), opt, jpeg), JpegStatus::kOk);
    EXPECT_GT(jpeg.size(), last) << "quality " << q;
    last = jpeg.size();
  }
}

// The expected entries follow the quality scaling: 75 halves the quality-50 values (16 becomes 8),
// 100 drives them to the minimum of 1, and 1 multiplies them past 255, which is clamped.
TEST(JpegEncoder, QuantisationTablesFollowTheQualityScale) {
  uint8_t t[64];
  JpegEncoder::QuantTable(50, 0, t);  // quality 50 is the standard table itself
  EXPECT_EQ(t[0], 16);
  EXPECT_EQ(t[63], 99);
  JpegEncoder::QuantTable(75, 0, t);
  EXPECT_EQ(t[0], 8);
  JpegEncoder::QuantTable(100, 1, t);
  EXPECT_EQ(t[0], 1);
  JpegEncoder::QuantTable(1, 1, t);
  EXPECT_EQ(t[63], 255);  // clamped to the baseline limit
}

// Each packed row is copied into a 128-byte row with 0xEE in the gap; identical output shows the
// encoder reads only width bytes per row and takes chroma from the vu pointer.
TEST(JpegEncoder, HonoursRowStrides) {
  const uint32_t w = 96, h = 64, stride = 128;
  std::vector<uint8_t> pic = Nv21Picture(w, h);
  std::vector<uint8_t> padded(stride * h * 3 / 2, 0xEE);
  // h * 3 / 2 rows covers 64 luma rows and 32 chroma rows, since packed NV21 chroma rows are as
  // wide as luma rows.
  for (uint32_t y = 0; y < h * 3 / 2; ++y) std::copy_n(pic.data() + y * w, w, padded.data() + y * stride);
  Nv21Frame f;
  f.y = padded.data();
  f.vu = padded.data() + stride * h;
  f.width = w;
  f.height = h;
  f.yStride = f.vuStride = stride;
  JpegEncoder enc;
  std::vector<uint8_t> a, b;
  ASSERT_EQ(enc.Encode(f, {}, a), JpegStatus::kOk);
  ASSERT_EQ(enc.Encode(Nv21Frame::Packed(pic.data(), w, h), {}, b), JpegStatus::kOk);
  EXPECT_EQ(a, b);
}

// Each case changes one thing in a valid 64 x 48 frame or its options; the encoder must refuse it,
// empty the output and name the reason.
TEST(JpegEncoder, RefusesBadFramesAndOptions) {
  std::vector<uint8_t> pic = Nv21Picture(64, 48);
  Nv21Frame good = Nv21Frame::Packed(pic.data(), 64, 48);
  struct Case {
    const char* what;
    Nv21Frame frame;
    JpegEncoder::Options opt;
    const char* words;
  };
  // Returns a copy of the good frame with one change applied.
  auto with = [&](auto change) {
    Nv21Frame f = good;
    change(f);
    return f;
  };
  auto opts = [](int q, CropRect c) {
    JpegEncoder::Options o;
    o.quality = q;
    o.crop = c;
    return o;
  };
  Case cases[] = {
      {"no pixels", with([](Nv21Frame& f) { f.y = nullptr; }), {}, "without pixel data"},
      {"no chroma", with([](Nv21Frame& f) { f.vu = nullptr; }), {}, "without pixel data"},
      {"zero width", with([](Nv21Frame& f) { f.width = 0; }), {}, "empty"},
      {"zero height", with([](Nv21Frame& f) { f.height = 0; }), {}, "empty"},
      {"odd width", with([](Nv21Frame& f) { f.width = 63; }), {}, "odd"},
      {"odd height", with([](Nv21Frame& f) { f.height = 47; }), {}, "odd"},
      {"huge",
       with([](Nv21Frame& f) {
         // 70000 passes 65535, the largest dimension a JPEG frame header holds; the strides are
         // raised with it so only the width is wrong.
         f.width = 70000;
         f.yStride = f.vuStride = 70000;
       }),
       {},
       "65535"},
      {"short stride", with([](Nv21Frame& f) { f.yStride = 32; }), {}, "stride"},
      {"over 2 GB",
       with([](Nv21Frame& f) {
         // 65534 x 43694 x 3 / 2 = 4,295,163,894 bytes, just past 2^32, with even sizes and valid
         // strides, so only the total size is wrong.
         f.width = f.yStride = f.vuStride = 65534;
         f.height = 43694;
       }),
       {},
       "2 GB"},
      {"quality 0", good, opts(0, {}), "quality"},
      {"quality 101", good, opts(101, {}), "quality"},
      {"crop right of frame", good, opts(75, {0, 0, 64, 47}), "outside"},
      {"crop below frame", good, opts(75, {0, 0, 63, 48}), "outside"},
      {"crop inverted", good, opts(75, {10, 10, 5, 20}), "outside"},
      {"crop negative", good, opts(75, {-1, 0, 10, 10}), "outside"},
  };
  JpegEncoder enc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts non-empty so the check below shows the encoder clears it on failure.
    std::vector<uint8_t> out{1, 2, 3};
    std::string why;
    EXPECT_EQ(enc.Encode(c.frame, c.opt, out, &why), JpegStatus::kBadArgument);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(why.find(c.words), std::string::npos) << why;
  }
}

// A flat picture must stay flat at any output size, down or up.
TEST(ScaleNv21, AveragesAreasAndKeepsFlatColours) {
  const uint32_t w = 64, h = 48;
  std::vector<uint8_t> flat = Nv21Flat(w, h, 100, 200, 50);  // Y, V, U
  std::vector<uint8_t> out;
  // 10 x 6 does not divide 64 x 48 evenly, and 128 x 96 scales up.
  for (auto [dw, dh] : {std::pair{32u, 24u}, std::pair{10u, 6u}, std::pair{128u, 96u}}) {
    ASSERT_TRUE(ScaleNv21(Nv21Frame::Packed(flat.data(), w, h), {}, dw, dh, out));
    ASSERT_EQ(out.size(), Nv21Frame::PackedSize(dw, dh));
    EXPECT_EQ(out[0], 100);
    // out[dw * dh] is the first chroma byte, V, and the last byte is U.
    EXPECT_EQ(out[dw * dh - 1], 100);
    EXPECT_EQ(out[dw * dh], 200);
    EXPECT_EQ(out[out.size() - 1], 50);
  }
  // A 2x2 average of a checkerboard is its mean.
  std::vector<uint8_t> checker(w * h * 3 / 2, 128);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) checker[y * w + x] = ((x + y) & 1) ? 200 : 100;
  // Each 2 x 2 block of the checkerboard holds two 100s and two 200s, whose mean is 150.
  ASSERT_TRUE(ScaleNv21(Nv21Frame::Packed(checker.data(), w, h), {}, w / 2, h / 2, out));
  EXPECT_EQ(out[0], 150);
  // The crop selects the source area.
  ASSERT_TRUE(ScaleNv21(Nv21Frame::Packed(checker.data(), w, h), {0, 0, 0, 1}, 2, 2, out));
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[2], 200);

  // An odd output width, a zero size, a crop reaching column 64 of a 64-wide frame and null pixels
  // are each refused.
  EXPECT_FALSE(ScaleNv21(Nv21Frame::Packed(flat.data(), w, h), {}, 3, 2, out));
  EXPECT_FALSE(ScaleNv21(Nv21Frame::Packed(flat.data(), w, h), {}, 0, 0, out));
  EXPECT_FALSE(ScaleNv21(Nv21Frame::Packed(flat.data(), w, h), {0, 0, 64, 10}, 2, 2, out));
  EXPECT_FALSE(ScaleNv21(Nv21Frame::Packed(nullptr, w, h), {}, 2, 2, out));
}

// A thumbnail of a large frame averages millions of samples per output sample; the sums
// must not wrap (255 over 4352 x 4352 samples passes 32 bits).
TEST(ScaleNv21, AveragesAreasOfMillionsOfSamples) {
  const uint32_t w = 8704, h = 8704;
  std::vector<uint8_t> white = Nv21Flat(w, h, 255, 255, 255);
  std::vector<uint8_t> out;
  // Each of the 2 x 2 luma outputs covers 4352 x 4352 = 18,939,904 samples, and their sum
  // 4,829,675,520 is above 4,294,967,295.
  ASSERT_TRUE(ScaleNv21(Nv21Frame::Packed(white.data(), w, h), {}, 2, 2, out));
  EXPECT_EQ(out, std::vector<uint8_t>(Nv21Frame::PackedSize(2, 2), 255));
}

// ---- The encoder paths: the vector code must give the portable code's bytes ----

// A 0/255 checkerboard: the largest transform outputs.
std::vector<uint8_t> Checkerboard(uint32_t w, uint32_t h) {
  // The pattern runs over every packed byte; chroma rows are w bytes too, so chroma alternates 0
  // and 255 as well.
  std::vector<uint8_t> p(static_cast<size_t>(Nv21Frame::PackedSize(w, h)));
  for (size_t i = 0; i < p.size(); ++i) p[i] = ((i % w + i / w) & 1) ? 255 : 0;
  return p;
}

// One picture and the settings it is encoded with, on a path the test names.
struct PathCase {
  const char* name;
  std::vector<uint8_t> pic;
  uint32_t width, height;
  int quality;
  CropRect crop;
  bool uFirst;
  // Builds a packed frame from pic, with uFirst marking U-before-V order; between calls of one
  // case only the kernels change.
  JpegStatus Encode(JpegEncoder& enc, JpegKernels kernels, std::vector<uint8_t>& out) const {
    Nv21Frame f = Nv21Frame::Packed(pic.data(), width, height);
    f.uFirst = uFirst;
    JpegEncoder::Options opt;
    opt.quality = quality;
    opt.crop = crop;
    opt.kernels = kernels;
    return enc.Encode(f, opt, out);
  }
};

// The portable encoder's output is the reference; every vector path the processor offers, kBest
// included, must match it byte for byte, and paths it lacks are skipped, not failed.
TEST(JpegEncoderPaths, EveryPathGivesTheScalarPathsBytes) {
  const PathCase cases[] = {
      {"picture q75", Nv21Picture(320, 240), 320, 240, 75, {}, false},
      {"picture q95 NV12", Nv21Picture(320, 240), 320, 240, 95, {}, true},
      {"partial MCUs q90", Nv21Picture(646, 482), 646, 482, 90, {}, false},
      {"odd crop q85", Nv21Picture(640, 480), 640, 480, 85, {1, 3, 638, 476}, false},
      // Noise: every coefficient large, many 0xFF bytes to stuff.
      {"noise q100", Nv21Noise(96, 64), 96, 64, 100, {}, false},
      {"noise q1", Nv21Noise(96, 64), 96, 64, 1, {}, false},
      {"checkerboard q100", Checkerboard(64, 48), 64, 48, 100, {}, false},
      {"checkerboard q50", Checkerboard(64, 48), 64, 48, 50, {}, true},
  };
  const std::pair<const char*, JpegKernels> paths[] = {
      {"SSE2", JpegKernels::kSse2}, {"AVX2", JpegKernels::kAvx2}, {"best", JpegKernels::kBest}};
  JpegEncoder enc;
  for (const PathCase& c : cases) {
    std::vector<uint8_t> scalar;
    ASSERT_EQ(c.Encode(enc, JpegKernels::kScalar, scalar), JpegStatus::kOk) << c.name;
    for (auto [pathName, kernels] : paths) {
      if (!JpegEncoder::KernelsAvailable(kernels)) continue;
      std::vector<uint8_t> out;
      ASSERT_EQ(c.Encode(enc, kernels, out), JpegStatus::kOk) << c.name << ", " << pathName;
      EXPECT_EQ(out, scalar) << c.name << ": the " << pathName << " path differs";
    }
  }
}

// Luma bars of 0 and 255, one block wide: the largest DC steps.
std::vector<uint8_t> Bars(uint32_t w, uint32_t h) {
  // Chroma is neutral 128, and luma columns alternate 0 and 255 in groups of 8, one 8 x 8 block
  // wide.
  std::vector<uint8_t> p = Nv21Flat(w, h, 0, 128, 128);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) p[y * w + x] = (x / 8) & 1 ? 255 : 0;
  return p;
}

// 64-bit FNV-1a over the whole file, with that hash's offset basis and prime.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Clients and stored files get these bytes: every path, in either word size, keeps giving
// the files recorded here (whole-file hashes). Between them the cases code runs of 16
// zeros, 0xFF bytes to stuff, the largest values and DC steps, partial MCUs and crops.
TEST(JpegEncoderPaths, EveryPathGivesTheRecordedBytes) {
  // Adds the expected file size and hash to PathCase; the aggregate lists the base members first,
  // then these two.
  struct Case : PathCase {
    size_t size;
    uint64_t hash;
  };
  const Case cases[] = {
      {"picture q75", Nv21Picture(320, 240), 320, 240, 75, {}, false, 5362, 0xc7c757b9466ae6f1ull},
      {"picture q95 NV12", Nv21Picture(320, 240, 2), 320, 240, 95, {}, true, 19244, 0xd578937df1c40f19ull},
      {"partial MCUs q90", Nv21Picture(646, 482), 646, 482, 90, {}, false, 43144, 0x7f2d86223d253711ull},
      {"odd crop q85", Nv21Picture(640, 480), 640, 480, 85, {1, 3, 638, 476}, false, 40652, 0x8cecd7361fe709efull},
      {"noise q100", Nv21Noise(96, 64), 96, 64, 100, {}, false, 14900, 0x405c3ac01e2d5f62ull},
      {"noise q1", Nv21Noise(96, 64), 96, 64, 1, {}, false, 1726, 0x95bd4748cf7daa08ull},
      {"checkerboard q100", Checkerboard(64, 48), 64, 48, 100, {}, false, 3488, 0xe87db5356682615aull},
      {"black and white q100", Nv21Flat(32, 16, 0, 255, 0), 32, 16, 100, {}, false, 638, 0x2cb3637a07dbfc48ull},
      {"white q100", Nv21Flat(32, 16, 255, 0, 255), 32, 16, 100, {}, false, 638, 0xdc7012f5f1cb7e5dull},
      {"bars q100", Bars(64, 16), 64, 16, 100, {}, false, 689, 0xa887a6baee1826c8ull},
  };
  // Each available path is held to the recorded size and hash, so any change in the bytes a path
  // emits fails here.
  const std::pair<const char*, JpegKernels> paths[] = {
      {"portable", JpegKernels::kScalar}, {"SSE2", JpegKernels::kSse2}, {"AVX2", JpegKernels::kAvx2}};
  JpegEncoder enc;
  for (const Case& c : cases) {
    for (auto [pathName, kernels] : paths) {
      if (!JpegEncoder::KernelsAvailable(kernels)) continue;
      std::vector<uint8_t> out;
      ASSERT_EQ(c.Encode(enc, kernels, out), JpegStatus::kOk) << c.name << ", " << pathName;
      EXPECT_EQ(out.size(), c.size) << c.name << ", " << pathName;
      EXPECT_EQ(Fnv1a(out), c.hash) << c.name << ": the " << pathName << " path's bytes changed";
    }
  }
}

// The portable, SSE2 and best paths must always be present; when AVX2 exists there is nothing to
// refuse and the test is skipped.
TEST(JpegEncoderPaths, APathThisProcessorLacksIsRefused) {
  EXPECT_TRUE(JpegEncoder::KernelsAvailable(JpegKernels::kScalar));
  EXPECT_TRUE(JpegEncoder::KernelsAvailable(JpegKernels::kSse2));
  EXPECT_TRUE(JpegEncoder::KernelsAvailable(JpegKernels::kBest));
  if (JpegEncoder::KernelsAvailable(JpegKernels::kAvx2)) GTEST_SKIP() << "this processor has AVX2";
  std::vector<uint8_t> pic = Nv21Picture(64, 48);
  JpegEncoder::Options opt;
  opt.kernels = JpegKernels::kAvx2;
  std::vector<uint8_t> out;
  std::string why;
  // Asking for AVX2 without it is a bad argument whose reason mentions the processor.
  EXPECT_EQ(JpegEncoder().Encode(Nv21Frame::Packed(pic.data(), 64, 48), opt, out, &why), JpegStatus::kBadArgument);
  EXPECT_NE(why.find("processor"), std::string::npos) << why;
}

// Quantisation divides by reciprocal multiplication; it must equal the exact division
// (ties towards zero) for every table value and every magnitude the transform can give.
TEST(JpegEncoderPaths, ReciprocalQuantisationDividesExactly) {
  // All 64 entries hold one value, so the divisors of entry 0 stand for that value; each value
  // from 1 to 255 is tried.
  for (int qv = 1; qv <= 255; ++qv) {
    uint8_t table[64];
    std::fill_n(table, 64, static_cast<uint8_t>(qv));
    jpegsimd::QuantDivisors d;
    jpegsimd::BuildQuantDivisors(table, d);
    // The exact divisor is 8 times the table value.
    const uint32_t div = 8u * qv;
    for (uint32_t a = 0; a <= 16384; ++a) {
      // Mirrors one lane: add the correction with 16-bit wrap, multiply by the reciprocal and keep
      // the high 16 bits, then scale and keep the high 16 bits again.
      uint32_t t = static_cast<uint16_t>(a + d.corr[0]);
      uint32_t got = ((t * d.recip[0]) >> 16) * d.scale[0] >> 16;
      // Rounded division with exact halves going down: for value 1 the divisor is 8, so 4 gives (4
      // + 3) / 8 = 0 and 5 gives 12 / 8 = 1.
      uint32_t want = (a + div / 2 - 1) / div;
      if (got != want) {
        // FAIL ends the test at the first mismatch instead of reporting every magnitude after it.
        FAIL() << "table value " << qv << ", magnitude " << a << ": " << got << " instead of " << want;
      }
    }
  }
}

// The integer quantiser replaced a floating-point one; pictures keep the quality and the
// sizes they had (recorded from that encoder, decoded by djpeg).
TEST(JpegEncoderPaths, QualityAndSizeStayAsRecorded) {
  struct Case {
    const char* name;
    uint32_t width, height;
    int quality;
    size_t size;
    double lumaPsnr, rgbPsnr;
  };
  const Case cases[] = {
      {"640x480 q75", 640, 480, 75, 18558, 41.189, 40.569},
      {"640x480 q95", 640, 480, 95, 73563, 44.538, 44.055},
      {"1296x972 q75", 1296, 972, 75, 71225, 41.576, 41.001},
      {"1296x972 q95", 1296, 972, 95, 296157, 44.572, 44.232},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pic = Nv21Picture(c.width, c.height);
    JpegEncoder::Options opt;
    opt.quality = c.quality;
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(JpegEncoder().Encode(Nv21Frame::Packed(pic.data(), c.width, c.height), opt, jpeg), JpegStatus::kOk);
    // The size may drift by 1%, e.g. about 186 bytes for 18558, and each PSNR may fall 0.05 dB
    // below its recorded value.
    EXPECT_NEAR(static_cast<double>(jpeg.size()), static_cast<double>(c.size), c.size * 0.01);
    Decoded gray = DecodeWithDjpeg(jpeg, true);
    ASSERT_TRUE(gray.ok) << gray.error;
    EXPECT_GE(LumaPsnr(gray, pic, c.width, 0, 0), c.lumaPsnr - 0.05);
    Decoded rgb = DecodeWithDjpeg(jpeg, false);
    ASSERT_TRUE(rgb.ok) << rgb.error;
    EXPECT_GE(RgbPsnr(rgb, pic, c.width, c.height, 0, 0), c.rgbPsnr - 0.05);
  }
}

}  // namespace
