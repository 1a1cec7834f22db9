// previewsteps: how steady a preview is through the driver in real time (a
// program, not a test). A capture client streams the preview pin and gives each
// buffer back at once; every buffer's presentation time, picture number, drop
// count and discontinuity flag are kept. A step between presentation times of more
// than 1.5 frame periods is a gap in the preview: the client must have been told
// of it (the picture numbers jump by the frames lost, the drop count grows and the
// flag is set), else frames went missing unseen. Each gap is put down to where
// the frames went, from the board's own records: the sensor started its frames
// late (its start-of-frame times), the VFE model took no frame from the sensor
// (missed: it was still busy), dropped it by its pattern or overflowed, or the
// VFE wrote the frame and the stack lost it on the way to the client; a step
// between consecutive sensor frames that started on time lost nothing: the
// frame's time stamp (taken when the start-of-frame interrupt is serviced)
// came late, the VFE model raising it late (still working out the frame
// before) or the stack serving it late.
//
// Aim: at idle, no step over 1.5 frame periods, and every lost frame counted and
// flagged.
//
//   previewsteps [--frames N] [--size WxH]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "benchargs.h"
#include "benchdriver.h"
#include "board_sensor.h"
#include "board_vfe.h"
#include "camclient.h"
#include "chipset_sim.h"
#include "devmgr.h"
#include "wince_sim.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;

constexpr DWORD kWait = 20000;

struct Delivered {
  int64_t presentation;  // 100 ns
  int64_t picture, drops;
  bool discontinuity;
  uint32_t sensorFrame;  // the sensor frame the VFE made it from (0: not known)
};

// The VFE's preview frames as the model writes them: sensor frame by luma address.
std::mutex g_lock;
std::map<uintptr_t, uint32_t> g_written;  // luma plane (virtual address) -> sensor frame
std::vector<uint32_t> g_writtenFrames;    // sensor frames written on the preview's path, in order

void Tap(const BoardVfeTappedFrame& f) {
  if (f.path != kVfeOutput1) return;
  std::lock_guard<std::mutex> hold(g_lock);
  g_written[reinterpret_cast<uintptr_t>(ChipSimPhysToVirt(f.yAddress, 1))] = f.sensorFrame;
  g_writtenFrames.push_back(f.sensorFrame);
}

bool Stream(const camclient::Camera& camera, uint32_t w, uint32_t h, uint32_t frames, std::vector<Delivered>* out,
            int64_t* periodNs) {
  Pin pin;
  CS_DATARANGE_VIDEO started{};
  // Contiguous client buffers: the frames the VFE writes are the client's, so a
  // buffer's address names the sensor frame it holds.
  if (!BenchStartPreview(camera, pin, w, h, BufferMemory::Contiguous, "previewsteps", &started)) return false;
  const CS_DATARANGE_VIDEO* range = &started;
  *periodNs = range->VideoInfoHeader.AvgTimePerFrame * 100;
  for (uint32_t i = 0; i < frames; ++i) {
    CS_STREAM_DESCRIPTOR* d = nullptr;
    if (pin.NextBuffer(&d, kWait) != ERROR_SUCCESS) {
      fprintf(stderr, "previewsteps: no frame %u\n", i);
      return false;
    }
    Delivered f{d->CsStreamHeader.PresentationTime, d->CsFrameInfo.PictureNumber, d->CsFrameInfo.DropCount,
                (d->CsStreamHeader.OptionsFlags & CSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0, 0};
    {
      std::lock_guard<std::mutex> hold(g_lock);
      auto it = g_written.find(uintptr_t(d->CsStreamHeader.Data));
      if (it != g_written.end()) f.sensorFrame = it->second;
    }
    if (d->CsStreamHeader.DataUsed) out->push_back(f);
    if (pin.Enqueue(d) != ERROR_SUCCESS) return false;
  }
  pin.SetState(CSSTATE_STOP);
  pin.DeallocateBuffers();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  BenchDebugOption(&argc, argv);
  const char usage[] = "usage: previewsteps [--frames N] [--size WxH]\n";
  uint32_t frames = 1000, w = 640, h = 480;
  const int read =
      BenchReadOptions("previewsteps", argc, argv, usage,
                       {{"--frames", "N >= 2", BenchAtLeast(&frames, 2)}, {"--size", "WxH", BenchSize(&w, &h)}});
  if (read != kBenchRun) return read;
  BenchResetBoard(1);
  BoardVfeSetTap(Tap);
  if (!BenchLoadDriver("previewsteps")) return 1;
  camclient::Camera camera;
  if (!BenchOpenCamera(camera, "previewsteps")) return 1;
  const BoardVfeCounters before = BoardVfeCounts();
  std::vector<Delivered> got;
  int64_t periodNs = 0;
  if (!Stream(camera, w, h, frames, &got, &periodNs)) return 1;
  const BoardVfeCounters after = BoardVfeCounts();
  const std::vector<BoardFrameEvent> events = BoardSensorFrameEvents();
  camera.Close();
  DevMgrDeactivateAll();
  BoardVfeSetTap(nullptr);

  // The sensor's frame starts by frame number, and its period as it ran.
  std::map<uint32_t, int64_t> starts;
  for (const BoardFrameEvent& e : events)
    if (e.kind == kBoardStartOfFrame) starts[e.frame] = e.timeNs;
  std::vector<int64_t> periods;
  for (auto it = starts.begin(); std::next(it) != starts.end(); ++it)
    if (std::next(it)->first == it->first + 1) periods.push_back(std::next(it)->second - it->second);
  std::sort(periods.begin(), periods.end());
  const int64_t sensorPeriod = periods.empty() ? periodNs : periods[periods.size() / 2];
  const int64_t period = sensorPeriod ? sensorPeriod : periodNs;
  std::vector<uint32_t> written;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    written = g_writtenFrames;
  }
  auto wasWritten = [&](uint32_t frame) { return std::find(written.begin(), written.end(), frame) != written.end(); };

  printf("previewsteps: %zu frames of %ux%u delivered; sensor period %.2f ms (the pin says %.2f ms)\n", got.size(), w,
         h, period / 1e6, periodNs / 1e6);
  int64_t most = 0;
  uint32_t gaps = 0, unseen = 0;
  std::map<std::string, uint32_t> causes;
  for (size_t i = 1; i < got.size(); ++i) {
    const int64_t step = (got[i].presentation - got[i - 1].presentation) * 100;
    most = std::max(most, step);
    if (step * 2 <= period * 3) continue;
    ++gaps;
    const int64_t numbered = got[i].picture - got[i - 1].picture - 1, counted = got[i].drops - got[i - 1].drops;
    // A gap with frames missing must be told; one between consecutive sensor
    // frames lost nothing (its frame was time-stamped late).
    const bool told = numbered > 0 && counted > 0 && got[i].discontinuity;
    const bool lostSome = !(got[i - 1].sensorFrame && got[i].sensorFrame == got[i - 1].sensorFrame + 1);
    if (lostSome && !told) ++unseen;
    // Where the frames between the two went, frame by frame.
    std::string where;
    const uint32_t a = got[i - 1].sensorFrame, b = got[i].sensorFrame;
    if (a && b && b > a + 1) {
      for (uint32_t f = a + 1; f < b; ++f) {
        const char* cause = !starts.count(f) ? "not started by the sensor"
                            : wasWritten(f)  ? "written, lost by the stack"
                                             : "not written by the VFE";
        ++causes[cause];
        where += " " + std::to_string(f) + ": " + cause + ";";
      }
    } else if (a && b == a + 1) {
      const bool late = starts.count(a) && starts.count(b) && (starts[b] - starts[a]) * 2 > period * 3;
      where = late ? " sensor frames consecutive, their starts " : " sensor frames consecutive, on time (starts ";
      if (starts.count(a) && starts.count(b)) where += std::to_string((starts[b] - starts[a]) / 1000000) + " ms apart";
      where += late ? ": the sensor ran late" : "): the start-of-frame interrupt (the frame's time stamp) came late";
      ++causes[late ? "the sensor late" : "time-stamped late (the start of frame raised or serviced late)"];
    }
    printf("  step %.1f ms after picture %lld: %lld numbered, %lld counted, flag %s (sensor %u -> %u)%s\n", step / 1e6,
           (long long)got[i - 1].picture, (long long)numbered, (long long)counted,
           got[i].discontinuity ? "set" : "clear", a, b, where.c_str());
  }
  // Frames that never reached the client, however short the step they left.
  uint32_t missing = 0, missingTold = 0;
  for (size_t i = 1; i < got.size(); ++i)
    if (got[i - 1].sensorFrame && got[i].sensorFrame > got[i - 1].sensorFrame + 1) {
      missing += got[i].sensorFrame - got[i - 1].sensorFrame - 1;
      missingTold += got[i].discontinuity && got[i].drops > got[i - 1].drops ? 1 : 0;
    }
  printf("previewsteps: %u sensor frames between delivered ones never reached the client (%u gaps flagged)\n", missing,
         missingTold);
  printf(
      "previewsteps: largest step %.1f ms = %.2f frame periods; %u steps over 1.5 periods, %u of them with frames "
      "lost and not told to the client\n",
      most / 1e6, double(most) / double(period), gaps, unseen);
  for (const auto& [cause, n] : causes) printf("  frames %s: %u\n", cause.c_str(), n);
  printf(
      "  VFE model: %u sensor frames missed, %u overflows, %u dropped by pattern on the preview path; drop count "
      "%lld at the end\n",
      after.framesMissed - before.framesMissed, after.overflows - before.overflows,
      after.framesDropped[kVfeOutput1] - before.framesDropped[kVfeOutput1],
      got.empty() ? 0LL : (long long)(got.back().drops - got.front().drops));
  const bool met = most * 2 <= period * 3 && unseen == 0;
  printf("previewsteps: aim (no step over 1.5 periods, every gap told): %s\n", met ? "met" : "MISSED");
  return 0;
}
