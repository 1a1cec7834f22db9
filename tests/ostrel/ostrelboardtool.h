// Board tests that take stills through the capture tool, as a user runs it: a
// directory of their own for what the tool writes, and the statistics lock-step,
// so that what the tool meters does not depend on how busy the machine is.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camcapture.h"
#include "jpegcheck.h"
#include "ostrelboardfixture.h"

namespace ostrel_board {

class OstrelBoardToolTest : public OstrelBoardTest {
 protected:
  void SetUp() override {
    OstrelBoardTest::SetUp();
    BoardVfeSetStatsLockStep(true);
    char dir[] = "/tmp/ostrelboardtool_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    std::string command = "rm -rf " + dir_;
    (void)std::system(command.c_str());
    OstrelBoardTest::TearDown();
  }

  // One still through the tool into `jpg`, with the given controls (NAME=VALUE),
  // after a preview of `preview` frames (0: none) of `previewSize`, kept in
  // dir_/preview.y4m; its JPEG and the picture decoded from it (luma alone when
  // `grey`). False (the test failed) when the tool or the decoding did.
  bool ToolStill(const std::vector<std::string>& sets, int preview, const char* size, const std::string& jpg,
                 std::vector<uint8_t>* jpeg, hostsvc::test::Decoded* picture, const char* previewSize = "320x240",
                 bool grey = false) {
    std::vector<std::string> args = {"camcapture"};
    for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
    if (preview)
      args.insert(args.end(), {"--stream", std::to_string(preview), dir_ + "/preview.y4m", "--size", previewSize});
    args.insert(args.end(), {"--still-size", size, "--still", jpg});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::FILE* sink = std::tmpfile();
    const int r = RunCamCapture(int(argv.size()), argv.data(), sink, sink);
    const std::string said = ToolText(sink);
    std::fclose(sink);
    if (r != kCamCaptureOk) {
      ADD_FAILURE() << jpg << ": the tool answered " << r << "\n" << said;
      return false;
    }
    if (!hostsvc::test::ReadFile(jpg, *jpeg)) return false;
    *picture = hostsvc::test::DecodeWithDjpeg(*jpeg, grey);
    if (!picture->ok) {
      ADD_FAILURE() << jpg << ": " << picture->error;
      return false;
    }
    return true;
  }

  std::string dir_;
};

}  // namespace ostrel_board
