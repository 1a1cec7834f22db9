#include "boardcamera.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "board_sensor.h"
#include "board_sim.h"
#include "board_vfe.h"
#include "devmgr.h"
#include "wince_sim.h"

namespace fs = std::filesystem;

// The stack's threads come and go within an input (a stream restarted by an apply ends
// its watchdog); the chipset's per-thread scratch of a thread that is ending while the
// fuzzer's leak check runs is no longer reachable from its stack, and goes with the
// thread's own clean-up a moment later.
extern "C" const char* __lsan_default_suppressions() { return "leak:platform/chipset/src/chipset.cpp\n"; }

namespace camera::fuzz {
namespace {

std::atomic<uint64_t> g_frames{0}, g_empty{0};

// A start that fails says what the board and the stack did meanwhile: the board's
// counters and the stack's last debug lines (kept from the start until frames flow).
[[noreturn]] void Fail(const char* what, DWORD code) {
  std::fprintf(stderr, "boardcamera: %s (error %lu)\n", what, static_cast<unsigned long>(code));
  const BoardVfeCounters c = BoardVfeCounts();
  std::fprintf(
      stderr,
      "boardcamera: the board: %s; frames started %u, done %u/%u, dropped %u/%u, overflows %u, missed %u, "
      "bus errors %u, camif errors %u, refused payloads %u, interrupts %u (lost %u), service time-outs %u%s%s; "
      "buffers back with a frame %llu, empty %llu\n",
      BoardVfeTimeModeName(BoardVfeTimeMode()), c.framesStarted, c.framesDone[0], c.framesDone[1], c.framesDropped[0],
      c.framesDropped[1], c.overflows, c.framesMissed, c.busErrors, c.camifErrors, c.refusedPayloads,
      c.interruptsRaised, c.interruptsLost, c.serviceTimeouts, c.serviceTimeouts ? ", the last for " : "",
      c.serviceTimeouts ? BoardVfeLastTimeout().c_str() : "", static_cast<unsigned long long>(g_frames.load()),
      static_cast<unsigned long long>(g_empty.load()));
  const std::vector<std::string> lines = CeSimDebugCaptured();
  const size_t from = lines.size() > 80 ? lines.size() - 80 : 0;
  for (size_t i = from; i < lines.size(); ++i) std::fprintf(stderr, "  | %s\n", lines[i].c_str());
  std::abort();
}

// Takes each preview frame and gives its buffer back, for as long as the process lives.
void Consume(camclient::Pin* pin) {
  for (;;) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    if (pin->NextBuffer(&d, 1000) != ERROR_SUCCESS) continue;
    (d->CsStreamHeader.DataUsed ? g_frames : g_empty).fetch_add(1);
    pin->Enqueue(d);
  }
}

}  // namespace

std::string CopyBuildImage() {
  fs::path source = CeSimImageRoot();
  std::string tmpl = (fs::temp_directory_path() / "camera-fuzz-image-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) Fail("no temporary directory", 0);
  for (const auto& entry : fs::directory_iterator(source)) {
    fs::path target = fs::path(tmpl) / entry.path().filename();
    if (entry.path().filename() == "Windows")
      fs::create_directory_symlink(fs::canonical(entry.path()), target);
    else
      fs::copy(entry.path(), target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  static std::string made;
  made = tmpl;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(made, ec);  // removes the Windows/ link, never what it points at
  });
  ::setenv("CAMERA_IMAGE_ROOT", tmpl.c_str(), 1);
  CeSimSetImageRoot(tmpl.c_str());
  return tmpl;
}

BoardCamera& BoardCamera::Up(void (*beforeOpen)(const std::string& imageRoot)) {
  static BoardCamera* up = nullptr;
  if (up) return *up;
  std::string root = CopyBuildImage();
  if (beforeOpen) beforeOpen(root);
  if (!CeSimReloadRegistry()) Fail("the image's registry does not load", 0);
  CeSimDebugCaptureBegin();
  BoardSimReset();
  BoardVfeReset();
  BoardSetSpeedUp(4);
  DevMgrActivateBuiltIn();
  if (!DevMgrFindDevice(u"CAM1:")) Fail("the device manager does not load the camera", GetLastError());
  DWORD r = ERROR_SUCCESS;
  up = new BoardCamera;
  if ((r = up->camera_.Open()) != ERROR_SUCCESS) Fail("the camera does not open", r);

  // The smallest preview the pin offers, in heap buffers (the driver copies each frame).
  auto* pin = new camclient::Pin;
  std::vector<CS_DATARANGE_VIDEO> ranges;
  if ((r = pin->Open()) != ERROR_SUCCESS || (r = pin->Instantiate(CS_PIN_PREVIEW)) != ERROR_SUCCESS ||
      (r = up->camera_.PinDataRanges(CS_PIN_PREVIEW, &ranges)) != ERROR_SUCCESS || ranges.empty())
    Fail("the preview pin does not open", r);
  const CS_DATARANGE_VIDEO* smallest = &ranges[0];
  for (const CS_DATARANGE_VIDEO& range : ranges) {
    const CS_BITMAPINFOHEADER& a = range.VideoInfoHeader.bmiHeader;
    const CS_BITMAPINFOHEADER& b = smallest->VideoInfoHeader.bmiHeader;
    if (int64_t(a.biWidth) * std::abs(a.biHeight) < int64_t(b.biWidth) * std::abs(b.biHeight)) smallest = &range;
  }
  if ((r = pin->SetFormat(camclient::FormatOfRange(*smallest))) != ERROR_SUCCESS ||
      (r = pin->SetState(CSSTATE_PAUSE)) != ERROR_SUCCESS ||
      (r = pin->AllocateBuffers(camclient::BufferMemory::Heap)) != ERROR_SUCCESS ||
      (r = pin->SetState(CSSTATE_RUN)) != ERROR_SUCCESS || (r = pin->EnqueueAll()) != ERROR_SUCCESS)
    Fail("the preview does not start", r);
  std::thread(Consume, pin).detach();
  if (!up->FramesFlow(20000)) Fail("the preview brings no frame", 0);
  CeSimDebugCaptureEnd();
  return *up;
}

bool BoardCamera::FramesFlow(uint32_t ms) const {
  uint64_t seen = g_frames.load();
  for (uint32_t waited = 0; waited < ms; waited += 5) {
    if (g_frames.load() > seen) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool BoardCamera::Answers() const {
  int32_t value = 0;
  return camera_.GetValue(PROPSETID_VIDCAP_VIDEOPROCAMP, CSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, &value) == ERROR_SUCCESS;
}

}  // namespace camera::fuzz
