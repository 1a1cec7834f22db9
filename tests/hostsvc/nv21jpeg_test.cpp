// The nv21jpeg tool end to end: a raw frame through the host's service into a file.
#include <gtest/gtest.h>

#include <string>

#include "jpegcheck.h"
#include "nv21frame.h"

namespace {

using namespace hostsvc::test;
using namespace camera::test;

struct Frame {
  std::string path = TempPath(".nv21");
  std::vector<uint8_t> pixels = Nv21Picture(320, 240, 5);
  Frame() { WriteFile(path, pixels); }
};

// The crop box is inclusive, so 32..287 gives 287-32+1 = 256 columns and 16..207 gives 192 rows.
// That is why the tool's message must mention 256x192 and djpeg must decode 256x192.
TEST(Nv21JpegTool, EncodesWithCropThumbnailTagsAndTuningText) {
  // Each Frame writes a 320x240 NV21 picture to its own temporary file and keeps the pixels, so
  // decoded output can be scored against them.
  Frame f;
  std::string out = TempPath(".jpg");
  std::string tuning = TempPath(".txt");
  WriteFile(tuning, {'A', 'E', 'C', '=', '1', '\n'});
  std::string text;
  int rc = hostsvc::test::Run(
      std::string(NV21JPEG_PATH) + " -s 320x240 -q 90 -c 32,16,287,207 -t 80x60 -e 0x010F=ascii:Samsung" +
          " -e 0x9209=short:16 -e 0x829A=rational:1/30 --tuning '" + tuning + "' '" + f.path + "' '" + out + "' 2>&1",
      &text);
  ASSERT_EQ(0, rc) << text;
  EXPECT_NE(std::string::npos, text.find("256x192")) << text;
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(ReadFile(out, jpeg));
  Decoded gray = DecodeWithDjpeg(jpeg, true);
  ASSERT_TRUE(gray.ok) << gray.error;
  EXPECT_EQ(256u, gray.width);
  EXPECT_EQ(192u, gray.height);
  // The offsets 32,16 line the decoded crop up with the crop origin inside the 320-wide source
  // luma.
  EXPECT_GT(LumaPsnr(gray, f.pixels, 320, 32, 16), 36.0);
  auto tags = ReadExif(jpeg);
  EXPECT_EQ("OK", ValidateExif(jpeg));
  EXPECT_EQ("Samsung", tags["IFD0:Make"]);
  EXPECT_EQ("16", tags["ExifIFD:Flash"]);
  // 1/30 is compared on its first 13 characters only, so trailing rounding digits do not matter.
  EXPECT_EQ("0.03333333333", tags["ExifIFD:ExposureTime"].substr(0, 13));
  auto note = ExtractBinary(jpeg, "MakerNoteUnknownText");
  EXPECT_EQ("AEC=1\n", std::string(note.begin(), note.end()));
  Decoded thumb = DecodeWithDjpeg(ExtractThumbnail(jpeg), true);
  ASSERT_TRUE(thumb.ok) << thumb.error;
  EXPECT_EQ(80u, thumb.width);
}

TEST(Nv21JpegTool, BadRequestsGiveAnExitCodeAndAMessage) {
  Frame f;
  std::string out = TempPath(".jpg");
  // Each case gives the arguments, the expected exit code and a phrase the combined output must
  // contain. In the table, code 2 goes with options that cannot be parsed or are refused, and code
  // 1 goes with sizes and crops that do not fit. For example, 65534x43694 gives 2,863,442,596 luma
  // bytes, and times 1.5 that is 4,295,163,894, which is past 2^32.
  struct Case {
    std::string args;
    int rc;
    const char* words;
  } cases[] = {
      {"-s 321x240", 1, "odd"},
      {"-s 320x238", 1, "a 320x238 NV21 frame is"},
      {"-s 320x240 -c 0,0,320,10", 1, "outside"},
      {"-s 320x240 -q 0", 2, "bad --quality"},
      {"-s 320x240 -t 81x60", 1, "thumbnail"},
      {"-s 320x240 -t 65534x43694", 1, "thumbnail"},  // its size does not fit 32 bits
      {"-s 65534x43694", 1, "a 65534x43694 NV21 frame is 4295163894 bytes"},
      {"-s 320x240 -e 0x9209=short:70000", 2, "bad short value"},
      {"-s 320x240 -e 0x8769=long:5", 2, "written by the EXIF writer"},
      {"", 2, "--size is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string text;
    // Merging stderr into the captured text lets the error message be checked together with the
    // exit code.
    int rc =
        hostsvc::test::Run(std::string(NV21JPEG_PATH) + " " + c.args + " '" + f.path + "' '" + out + "' 2>&1", &text);
    EXPECT_EQ(c.rc, rc) << text;
    EXPECT_NE(std::string::npos, text.find(c.words)) << text;
  }
  std::string text;
  // A missing input file must fail with code 1 and a read error, not with a usage error.
  EXPECT_EQ(1,
            hostsvc::test::Run(std::string(NV21JPEG_PATH) + " -s 320x240 /nonexistent.nv21 '" + out + "' 2>&1", &text));
  EXPECT_NE(std::string::npos, text.find("cannot read")) << text;
  // An output that cannot be written: a code and a message, not a silent success.
  const std::string unwritable = TempPath("") + "/no-such-directory/out.jpg";
  EXPECT_EQ(1, hostsvc::test::Run(std::string(NV21JPEG_PATH) + " -s 320x240 '" + f.path + "' '" + unwritable + "' 2>&1",
                                  &text));
  EXPECT_NE(std::string::npos, text.find("cannot write")) << text;
}

}  // namespace
