// The camcapture tool over the driver and the stand-in engine: its arguments and exit
// codes, the .y4m it writes, the still it saves and the controls it sets by name.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "camcapture.h"
#include "ostrel_fixture.h"

namespace ostrel_test {
namespace {

class CamCaptureTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Load();
    char pattern[] = "/tmp/camcapture_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf " + dir_;
    (void)std::system(command.c_str());
    DriverTest::TearDown();
  }
  // Runs the tool; its output and error text are kept.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "camcapture");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int r = RunCamCapture(int(argv.size()), argv.data(), out, err);
    out_ = Slurp(out);
    err_ = Slurp(err);
    return r;
  }
  static std::string Slurp(std::FILE* f) {
    std::rewind(f);
    std::string s;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
    std::fclose(f);
    return s;
  }
  static std::string File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_, out_, err_;
};

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

class CamCaptureUsageTest : public CamCaptureTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CamCaptureUsageTest, IsRefusedWithTheUsage) {
  EXPECT_EQ(Run(GetParam().args), kCamCaptureUsage);
  EXPECT_NE(err_.find("usage: camcapture"), std::string::npos) << err_;
}

INSTANTIATE_TEST_SUITE_P(Tool, CamCaptureUsageTest,
                         ::testing::Values(UsageCase{"NothingToDo", {}}, UsageCase{"UnknownOption", {"--frobnicate"}},
                                           UsageCase{"StreamWithoutFile", {"--stream", "5"}},
                                           UsageCase{"StreamOfNoFrames", {"--stream", "0", "x.y4m"}},
                                           UsageCase{"BadSize", {"--size", "640by480", "--stream", "1", "x.y4m"}},
                                           UsageCase{"UnknownPin", {"--pin", "thumbnail", "--stream", "1", "x.y4m"}},
                                           UsageCase{"UnknownControl", {"--set", "warp=9"}},
                                           UsageCase{"SetWithoutValue", {"--set", "zoom"}},
                                           UsageCase{"QualityOutOfRange", {"--quality", "101", "--still", "x.jpg"}},
                                           UsageCase{"ExifWithoutText", {"--exif", "0x010F", "--still", "x.jpg"}}),
                         [](const ::testing::TestParamInfo<UsageCase>& i) { return std::string(i.param.name); });

TEST_F(CamCaptureTest, HelpIsNoError) {
  EXPECT_EQ(Run({"--help"}), kCamCaptureOk);
  EXPECT_NE(out_.find("--stream N FILE.y4m"), std::string::npos);
  EXPECT_NE(out_.find("exit codes"), std::string::npos);
}

TEST_F(CamCaptureTest, ListShowsPinsFormatsAndControls) {
  ASSERT_EQ(Run({"--list"}), kCamCaptureOk) << err_;
  for (const char* text : {"pin 2 Preview: 2 formats", "640x480 YV12", "pin 1 Still", "2592x1944 IJPG", "brightness",
                           "zoom", "range 100..400"})
    EXPECT_NE(out_.find(text), std::string::npos) << text << "\n" << out_;
}

// A selector that is off keeps a value (the best-shot default is landscape's number): the
// list says it is off, and names the scene that is on.
TEST_F(CamCaptureTest, TheListSaysWhetherASelectorIsOn) {
  const struct {
    const char* set;  // nullptr: none
    const char* control;
    const char* shown;
  } cases[] = {
      {nullptr, "bestshot", "(off)"},
      {nullptr, "effect", "(off)"},
      {"bestshot=night", "bestshot", "6 (night)"},
      {"bestshot=antishake", "bestshot", "0 (antishake)"},
      {"bestshot=off", "bestshot", "(off)"},
      {"effect=2", "effect", "2  range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set ? c.set : "nothing set");
    ASSERT_EQ(c.set ? Run({"--set", c.set, "--list"}) : Run({"--list"}), kCamCaptureOk) << err_;
    const size_t at = out_.find("  " + std::string(c.control) + " ");
    ASSERT_NE(at, std::string::npos) << out_;
    const std::string line = out_.substr(at, out_.find('\n', at) - at);
    EXPECT_NE(line.find(c.shown), std::string::npos) << line;
  }
}

// Whatever their order on the command line, the sets come first, so that the list shows
// them (the value read back is the engine's: the README's example checks it on the board).
TEST_F(CamCaptureTest, SetsComeBeforeTheList) {
  ASSERT_EQ(Run({"--list", "--set", "saturation=120"}), kCamCaptureOk) << err_;
  const size_t set = out_.find("set saturation=120\n"), controls = out_.find("controls:");
  ASSERT_NE(set, std::string::npos) << out_;
  ASSERT_NE(controls, std::string::npos) << out_;
  EXPECT_LT(set, controls) << out_;
}

TEST_F(CamCaptureTest, StreamWritesAY4mFile) {
  for (const char* memory : {"contiguous", "heap"}) {
    const std::string file = dir_ + "/preview-" + memory + ".y4m";
    ASSERT_EQ(Run({"--stream", "5", file, "--size", "320x240", "--memory", memory}), kCamCaptureOk) << err_;
    const std::string y4m = File(file);
    // The VFE's YCbCr is full range, and the header says so.
    const std::string header = "YUV4MPEG2 W320 H240 F10000000:666660 Ip A1:1 C420jpeg XCOLORRANGE=FULL\n";
    ASSERT_EQ(y4m.compare(0, header.size(), header), 0) << y4m.substr(0, 60);
    const size_t frame = 6 + 320 * 240 * 3 / 2;
    ASSERT_EQ(y4m.size(), header.size() + 5 * frame) << memory;
    // The planes are Y, U, V whichever memory the frames came in: U is the port's 0x40.
    const size_t u = header.size() + 6 + 320 * 240;
    EXPECT_EQ(uint8_t(y4m[u]), 0x40) << memory;
    EXPECT_EQ(uint8_t(y4m[u + 320 * 240 / 4]), 0xC0) << memory;
    EXPECT_NE(err_.find("frame 5/5"), std::string::npos) << "the progress line";
  }
  EXPECT_EQ(ExtraThreads(), 0u) << "the camera was closed";
}

// A buffer the driver gives back empty (the camera lost its frame) is a
// discontinuity of the stream, not its end: the frames after it are written.
TEST_F(CamCaptureTest, AnEmptyBufferIsCountedAsADiscontinuityAndTheStreamGoesOn) {
  FakeEngineConfig config;
  config.manualFrames = true;
  Reset(config);
  Load();
  const std::string file = dir_ + "/gap.y4m";
  std::atomic<bool> done{false};
  int r = -1;
  std::thread tool([&] {
    r = Run({"--stream", "4", file, "--size", "320x240"});
    done = true;
  });
  // Two frames, the loss, then frames until the tool has its four.
  int delivered = 0;
  bool lost = false;
  for (uint64_t t = 1; !done && t < 4000; ++t) {
    if (delivered == 2 && !lost) {
      lost = FakeCameraEngine::DeliverFailedCapture(CS_PIN_PREVIEW);
    } else if (FakeCameraEngine::DeliverFrame(CS_PIN_PREVIEW, t, t + 1)) {
      ++delivered;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  tool.join();
  ASSERT_TRUE(lost);
  ASSERT_EQ(r, kCamCaptureOk) << err_;
  EXPECT_EQ(err_.find("short frame"), std::string::npos) << err_;
  const size_t at = out_.find("stream: 4 frames of 320x240");
  ASSERT_NE(at, std::string::npos) << out_;
  EXPECT_GE(std::atol(out_.c_str() + out_.find('(', at) + 1), 1) << out_;
  const std::string y4m = File(file);
  EXPECT_EQ(y4m.size(), y4m.find('\n') + 1 + 4 * (6 + 320 * 240 * 3 / 2)) << "four whole frames";
}

// Without --size a stream is VGA, as a user expects of a preview (the pins list their
// sizes smallest first).
TEST_F(CamCaptureTest, AStreamWithoutASizeIsVga) {
  const struct {
    const char* pin;
    const char* header;
  } cases[] = {
      {"preview", "YUV4MPEG2 W640 H480 "},
      {"capture", "YUV4MPEG2 W640 H480 "},
  };
  for (const auto& k : cases) {
    const std::string file = dir_ + "/" + k.pin + ".y4m";
    ASSERT_EQ(Run({"--stream", "1", file, "--pin", k.pin}), kCamCaptureOk) << k.pin << "\n" << err_;
    EXPECT_EQ(File(file).rfind(k.header, 0), 0u) << k.pin << ": " << File(file).substr(0, 40);
  }
}

TEST_F(CamCaptureTest, AStillIsSavedWithItsTags) {
  const std::string file = dir_ + "/still.jpg";
  ASSERT_EQ(Run({"--still", file, "--quality", "85", "--exif", "0x010F=Vantor"}), kCamCaptureOk) << err_;
  const std::string jpeg = File(file);
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(uint8_t(jpeg[0]), 0xFF);
  EXPECT_EQ(uint8_t(jpeg[1]), 0xD8);
  EXPECT_EQ(FakeCameraEngine::ExifTags()[0x010F], "Vantor");
  uint32_t quality = 0;
  ASSERT_TRUE(FakeCameraEngine::StillPortValue(ZUEUID_PROPERTY_JPEG_QUALITY, &quality));
  EXPECT_EQ(quality, 85u);
}

TEST_F(CamCaptureTest, ControlsAreSetByName) {
  ASSERT_EQ(Run({"--set", "zoom=200", "--set", "brightness=0", "--set", "whitebalance=auto", "--set", "flash=auto"}),
            kCamCaptureOk)
      << err_;
  PvlValueRecord zoom{};
  ASSERT_TRUE(FakeCameraEngine::PropertyValue(ZUEUID_PROPERTY_ZOOM_MAGNIFICATION, &zoom));
  EXPECT_FLOAT_EQ(zoom.payload.f, 2.0f);
  PvlValueRecord wb{};
  uint32_t mode = 0;
  ASSERT_TRUE(FakeCameraEngine::PropertyValue(ZUEUID_PROPERTY_WHITE_BALANCE_MODE, &wb, &mode));
  EXPECT_EQ(mode, 3u) << "automatic";
  // Effects and best-shot modes are selectors: on (flags 8, engine mode 1) for a mode, off (4, mode 0) for 0.
  // Scenes go by name too (the driver's values are the scenes in alphabetical
  // order): the first, antishake, is value 0 with the selector on.
  const struct {
    const char* set;
    uint32_t id;
    int32_t value;
    uint32_t mode;
  } selectors[] = {
      {"effect=2", ZUEUID_PROPERTY_IMAGE_EFFECT_MODE, 2, 1},
      {"effect=0", ZUEUID_PROPERTY_IMAGE_EFFECT_MODE, 0, 0},
      {"bestshot=3", ZUEUID_PROPERTY_BEST_SHOT_MODE, 3, 1},
      {"bestshot=antishake", ZUEUID_PROPERTY_BEST_SHOT_MODE, 0, 1},
      {"bestshot=sunset", ZUEUID_PROPERTY_BEST_SHOT_MODE, 10, 1},
      {"bestshot=off", ZUEUID_PROPERTY_BEST_SHOT_MODE, 0, 0},
      {"bestshot=0", ZUEUID_PROPERTY_BEST_SHOT_MODE, 0, 0},
  };
  for (const auto& c : selectors) {
    SCOPED_TRACE(c.set);
    ASSERT_EQ(Run({"--set", c.set}), kCamCaptureOk) << err_;
    PvlValueRecord v{};
    ASSERT_TRUE(FakeCameraEngine::PropertyValue(c.id, &v, &mode));
    EXPECT_EQ(v.payload.i32, c.value);
    EXPECT_EQ(mode, c.mode);
  }
  EXPECT_EQ(Run({"--set", "zoom=9999"}), kCamCaptureUsage) << "outside the published range";
  EXPECT_EQ(Run({"--set", "flash=sometimes"}), kCamCaptureUsage);
  EXPECT_EQ(Run({"--set", "bestshot=dusk"}), kCamCaptureUsage) << "no such scene";
  EXPECT_EQ(Run({"--set", "bestshot=auto"}), kCamCaptureUsage) << "a selector has no automatic mode";
  EXPECT_EQ(Run({"--set", "bestshot=11"}), kCamCaptureUsage) << "outside the published range";
  EXPECT_EQ(Run({"--set", "gamma=auto"}), kCamCaptureUsage) << "a control without an automatic mode";
  EXPECT_NE(err_.find("gamma has no automatic mode"), std::string::npos) << err_;
}

// --exif sets text tags: one the camera writes itself as a number (its exposure time, its
// flash) would be lost without a word, so the command line is refused, naming the tag.
TEST_F(CamCaptureTest, AnExifTagTheCameraWritesAsANumberIsRefused) {
  for (const char* tag : {"0x829A=1/30", "0x9209=fired", "0xA002=640"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(Run({"--exif", tag, "--still", dir_ + "/t.jpg"}), kCamCaptureUsage);
    EXPECT_NE(err_.find("the camera writes that tag itself"), std::string::npos) << err_;
  }
}

TEST_F(CamCaptureTest, FocusRunsDuringTheStreamAndIsWaitedFor) {
  // The engine ends the focus run itself, inside StartFocus: no test thread fires a
  // signal control that the closing camera may already have released.
  FakeEngineConfig config;
  config.focusEndsAtOnce = true;
  Reset(config);
  Load();
  int r = Run({"--stream", "3", dir_ + "/f.y4m", "--size", "320x240", "--focus"});
  EXPECT_EQ(r, kCamCaptureOk) << err_;
  EXPECT_NE(out_.find("focus: done"), std::string::npos) << out_;
  EXPECT_EQ(FakeCameraEngine::CallCount("StartFocus"), 1);
}

// Without a stream of its own the focus gets a preview that writes nothing.
TEST_F(CamCaptureTest, FocusWithoutAStreamRunsOverAPreviewOfItsOwn) {
  FakeEngineConfig config;
  config.focusEndsAtOnce = true;
  Reset(config);
  Load();
  EXPECT_EQ(Run({"--focus"}), kCamCaptureOk) << err_;
  EXPECT_NE(out_.find("focus: done"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("stream:"), std::string::npos) << "no file was asked for";
  EXPECT_EQ(FakeCameraEngine::CallCount("StartFocus"), 1);
}

// The focus sets run on frames, as the driver focuses only while frames run (set before
// them, each was refused): auto is a focus run as --focus, continuous starts with the
// stream, off starts none.
TEST_F(CamCaptureTest, FocusSetsRunOnFrames) {
  const struct {
    std::vector<std::string> args;
    int exit;
    int single, continuous;  // the engine's focus starts
  } cases[] = {
      {{"--set", "focus=auto", "--still", "S"}, kCamCaptureOk, 1, 0},
      {{"--set", "focus=auto", "--stream", "3", "Y", "--size", "320x240"}, kCamCaptureOk, 1, 0},
      {{"--set", "focus=continuous", "--stream", "3", "Y", "--size", "320x240"}, kCamCaptureOk, 0, 1},
      {{"--set", "focus=off", "--still", "S"}, kCamCaptureOk, 0, 0},
      {{"--set", "focus=auto", "--set", "focus=off", "--still", "S"}, kCamCaptureOk, 0, 0},
      {{"--set", "focus=continuous", "--still", "S"}, kCamCaptureUsage, 0, 0},
      {{"--set", "focus=continuous", "--stream", "3", "Y", "--focus"}, kCamCaptureUsage, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    std::string shown;
    for (std::string& a : args) {
      if (a == "S") a = dir_ + "/f.jpg";
      if (a == "Y") a = dir_ + "/f.y4m";
      shown += a + " ";
    }
    SCOPED_TRACE(shown);
    FakeEngineConfig config;
    config.focusEndsAtOnce = true;
    Reset(config);
    Load();
    EXPECT_EQ(Run(args), c.exit) << err_;
    EXPECT_EQ(FakeCameraEngine::CallCount("StartFocus"), c.single);
    EXPECT_EQ(FakeCameraEngine::CallCount("StartFocus(continuous)"), c.continuous);
    if (c.exit == kCamCaptureOk) {
      EXPECT_EQ(err_.find("failed"), std::string::npos) << err_;
    }
  }
}

TEST_F(CamCaptureTest, AFocusWithoutAnswerIsReportedAndTheRunGoesOn) {
  ASSERT_EQ(Run({"--focus"}), kCamCaptureOk) << err_;
  EXPECT_NE(err_.find("the focus gave no answer"), std::string::npos) << err_;
}

// A still the flash may light is metered under a pre-flash first, over the
// stream or a preview of its own; with the flash off there is none.
TEST_F(CamCaptureTest, APreFlashComesBeforeAStillTheFlashMayLight) {
  FakeEngineConfig config;
  config.preFlashEndsAtOnce = true;
  Reset(config);
  Load();
  const struct {
    const char* name;
    std::vector<std::string> args;
    int preFlashes;
  } kCases[] = {
      {"flash on, over the stream", {"--set", "flash=on", "--stream", "3", dir_ + "/p.y4m", "--size", "320x240"}, 1},
      {"flash automatic, over a preview of its own", {"--set", "flash=auto"}, 1},
      {"flash off", {"--set", "flash=off"}, 0},
      {"the flash left as it was", {}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int before = FakeCameraEngine::CallCount("StartPreSnapshotFlash");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--still", dir_ + "/still.jpg"});
    ASSERT_EQ(Run(args), kCamCaptureOk) << err_;
    EXPECT_EQ(FakeCameraEngine::CallCount("StartPreSnapshotFlash") - before, c.preFlashes);
    EXPECT_EQ(out_.find("pre-flash: done") != std::string::npos, c.preFlashes == 1) << out_;
    EXPECT_NE(out_.find("still:"), std::string::npos) << out_;
  }
}

// A refused pre-flash fails the run before the still; one without an answer
// is reported and the still taken all the same.
TEST_F(CamCaptureTest, APreFlashRefusedOrUnansweredIsReported) {
  FakeCameraEngine::SetControlResult("StartPreSnapshotFlash", PVL_E_NOTREADY);
  EXPECT_EQ(Run({"--set", "flash=on", "--still", dir_ + "/a.jpg"}), kCamCaptureFailed);
  EXPECT_NE(err_.find("starting the pre-flash failed"), std::string::npos) << err_;
  EXPECT_EQ(out_.find("still:"), std::string::npos) << out_;
  FakeCameraEngine::SetControlResult("StartPreSnapshotFlash", PVL_OK);
  ASSERT_EQ(Run({"--set", "flash=auto", "--still", dir_ + "/b.jpg"}), kCamCaptureOk) << err_;
  EXPECT_NE(err_.find("the pre-flash gave no answer"), std::string::npos) << err_;
  EXPECT_NE(out_.find("still:"), std::string::npos) << out_;
}

TEST_F(CamCaptureTest, AFormatThePinDoesNotOfferFails) {
  EXPECT_EQ(Run({"--stream", "1", dir_ + "/x.y4m", "--size", "100x100"}), kCamCaptureFailed);
  EXPECT_NE(err_.find("offers no 100x100 format"), std::string::npos) << err_;
}

// Where an output cannot be written the run ends before the camera runs: no still
// is taken to be lost, and no file of the run is touched.
TEST_F(CamCaptureTest, AnUnwritableFileFailsBeforeTheCameraRuns) {
  const std::string kept = dir_ + "/kept.jpg";
  { std::ofstream(kept) << "an earlier still"; }
  ASSERT_EQ(mkdir((dir_ + "/a.jpg").c_str(), 0755), 0);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string bad;
  } cases[] = {
      {"stream into no directory", {"--stream", "1", dir_ + "/no/dir/x.y4m", "--size", "320x240"}, "/no/dir/x.y4m"},
      {"still into no directory, after a stream",
       {"--stream", "2", dir_ + "/s.y4m", "--still", dir_ + "/no/dir/x.jpg"},
       "/no/dir/x.jpg"},
      {"still onto a directory", {"--still", dir_ + "/a.jpg"}, "/a.jpg"},
      {"stream into no directory, a still after it",
       {"--stream", "1", dir_ + "/no/x.y4m", "--still", kept},
       "/no/x.y4m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), kCamCaptureFailed) << c.name;
    EXPECT_EQ(err_.rfind("camcapture: cannot write " + dir_ + c.bad + ": ", 0), 0u) << c.name << ": " << err_;
    EXPECT_EQ(err_.find("waiting for the still"), std::string::npos) << c.name << ": " << err_;
    EXPECT_EQ(out_, "") << c.name;
    EXPECT_FALSE(std::ifstream(dir_ + "/s.y4m").good()) << c.name;
    EXPECT_EQ(File(kept), "an earlier still") << c.name;
  }
}

TEST_F(CamCaptureTest, ACameraInUseFails) {
  camclient::Camera other;
  ASSERT_EQ(other.Open(), ERROR_SUCCESS);
  EXPECT_EQ(Run({"--list"}), kCamCaptureFailed);
  EXPECT_EQ(err_.substr(0, err_.find('\n')),
            "camcapture: the camera CAM1: did not open (error 1247): another program has it open")
      << err_;
}

}  // namespace
}  // namespace ostrel_test
