// The VFE hardware model's frame path as the frame engine calls it: one sensor
// frame in, the output images and statistics records of that frame out, all
// from a copy of the active registers.
#ifndef VFE_PIPELINE_H
#define VFE_PIPELINE_H

#include <stdint.h>

#include <time.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "vfe_model.h"

namespace board::vfe {

// The frame work's large buffers: fresh memory is what a first frame waits for
// most (each small page faulted in on its own), so a buffer of a megabyte or
// more is aligned to and backed by large pages where the system gives them.
void* AllocateFrameMemory(size_t bytes);
void FreeFrameMemory(void* p);
template <typename T>
struct FrameAllocator {
  using value_type = T;
  FrameAllocator() = default;
  template <typename U>
  FrameAllocator(const FrameAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateFrameMemory(n * sizeof(T))); }
  void deallocate(T* p, size_t) { FreeFrameMemory(p); }
  template <typename U>
  bool operator==(const FrameAllocator<U>&) const {
    return true;
  }
};
template <typename T>
using FrameVector = std::vector<T, FrameAllocator<T>>;

using RegisterImage = std::array<uint32_t, kRegWords>;

struct OutputImage {
  bool present = false;
  bool raw = false;
  uint32_t width = 0, height = 0;  // luma (raw: Bayer) plane
  std::vector<uint8_t> y;          // width x height
  std::vector<uint8_t> cbcr;       // width x height / 2, Cr first (empty for raw)
};

struct FrameRequest {
  const RegisterImage* regs = nullptr;
  const std::array<std::vector<uint32_t>, kTableCount>* tables = nullptr;
  BoardFrameInfo info;
  bool wantPath[2] = {};  // BoardVfePath
  bool wantAf = false, wantWb = false;
  uint32_t serial = 0;
};

struct FrameProducts {
  OutputImage out[2];
  std::vector<uint32_t> af, wb;
  bool unsupported = false;
  bool refused[2] = {};                   // per path: a block's payload the hardware cannot run
  uint64_t stageNs[kVfeStageCount] = {};  // this frame's time in each stage, summed over the threads
  uint64_t workerCpuNs = 0;               // CPU time the worker threads spent on this frame
  uint64_t renderCpuNs = 0;               // of this frame's CPU time, the sensor's render (all threads)
};

// CPU time of the calling thread: the model's cost, whatever else the machine runs.
int64_t ThreadCpuNs();

// Time spent in each stage of a frame (the model thread's wall clock): Lap()
// starts a lap, Lap(stage) adds the lap to the stage and starts the next.
// Laps come ten to a row, so they read the time-stamp counter (a few cycles)
// rather than the system clock, and turn its ticks into nanoseconds.
class StageClock {
 public:
  explicit StageClock(uint64_t* ns) : ns_(ns), nsPerTick_(NsPerTick()), t_(Ticks()) {}
  void Lap() { t_ = Ticks(); }
  void Lap(BoardVfeStage stage) {
    uint64_t now = Ticks();
    ns_[stage] += uint64_t(double(now - t_) * nsPerTick_);
    t_ = now;
  }
  // `ticks` of the lap under way (measured by the caller) go to `stage`
  // instead of the stage the lap ends in.
  void Move(uint64_t ticks, BoardVfeStage stage) {
    t_ += ticks;
    ns_[stage] += uint64_t(double(ticks) * nsPerTick_);
  }
  static uint64_t Ticks();

 private:
  static double NsPerTick();
  uint64_t* ns_;
  double nsPerTick_;
  uint64_t t_;
};

// Whether the frame path's loops run their AVX2 builds: where the processor
// has it, unless turned off (so that a test can compare the baseline builds).
bool Avx2Loops();
void AllowAvx2Loops(bool allowed);
// Whether the few loops built for AVX-512 VBMI run that build: where the
// processor has it and the AVX2 loops run, unless turned off.
bool VbmiLoops();
void AllowVbmiLoops(bool allowed);

// Renders the sensor frame and runs it through the pipeline (pipeline.cpp).
void RunFrame(const FrameRequest& request, FrameProducts* products);
// The same from a given sensor frame of request.info's size, nothing rendered.
void RunFrameFrom(const FrameRequest& request, const uint16_t* raw, FrameProducts* products);
// Whether the tables a frame with registers `regs` reads (roll-off, and the
// gamma and luma-adaptation banks in force) are the same in `a` and `b`: a
// bank being filled for a later frame changes nothing in this one.
bool SameTablesInUse(const RegisterImage& regs, const std::array<std::vector<uint32_t>, kTableCount>& a,
                     const std::array<std::vector<uint32_t>, kTableCount>& b);
// Sizes the frame work's buffers for frames of up to width x height and
// touches them, so that a first frame does not wait for fresh memory (a frame
// in the works finishes first).
void PrepareFrameMemory(uint32_t width, uint32_t height);
// Grows `v` to at least n elements, touched once.
template <typename V>
void PrepareMemory(V* v, size_t n) {
  if (v->size() < n) v->resize(n);
}

// The Bayer window the camera interface passes on (after skip patterns).
struct BayerView {
  const uint16_t* data = nullptr;
  size_t stride = 0;  // samples
  uint32_t width = 0, height = 0;
  uint32_t order = 1;  // code of the first sample (0 RGGB, 1 GRBG, 2 BGGR, 3 GBRG)
};
// Colour (0 R, 1 G, 2 B) of the window sample at (x, y).
inline int BayerColour(uint32_t order, uint32_t x, uint32_t y) {
  static const int kOrders[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {2, 1, 1, 0}, {1, 2, 0, 1}};
  return kOrders[order & 3][((y & 1) << 1) | (x & 1)];
}

// Per-site linearisation of the Bayer samples: black level and channel gain
// folded into one table per 2x2 phase, output 0..1023 on the black-subtracted
// scale stretched back to full range.
struct BayerLut {
  uint16_t phase[4][1024];
  // The tables as arithmetic, where that gives every entry (checked when
  // built), so that rows are linearised in vector lanes: for a sample v of
  // phase p, x = int(min(max(v - black, 0) x scale + 0.5, 1023)) (single
  // precision), then min(1023, (x x gain + 64) >> 7).
  bool arithmetic = false;
  int32_t black[4] = {};
  float scale[4] = {};
  int32_t gain[4] = {};
};
void BuildBayerLut(const RegisterImage& regs, BayerLut* lut);
// Whether every table gives each sample back unchanged (after the spatial stages).
bool IsIdentity(const BayerLut& lut);
// The tables that give each sample back unchanged.
const BayerLut& IdentityLut();

// The field-of-view crop in demosaic-area coordinates (bayer.cpp); an
// unprogrammed crop is the whole area.
struct Crop {
  uint32_t x, y, width, height;
};
Crop FovCrop(const RegisterImage& regs, const BayerView& window);

// ---- Bayer stages (bayer.cpp) -----------------------------------------------------------
// The camera interface's window over a frame of `rawWidth` samples a line; the
// samples its skip patterns keep are gathered into `*skipped` (else the window
// points into `raw`); `*samples` is the window's first sample, writable.
BayerView CamifWindow(const RegisterImage& regs, FrameVector<uint16_t>* raw, uint32_t rawWidth,
                      FrameVector<uint16_t>* skipped, uint16_t** samples);
// The white-balance block's gains (R, G, B) as the demosaic weighs its colour
// differences: unity with the block off, and a zero gain taken as unity.
void DemosaicGains(const RegisterImage& regs, float gains[3]);
// The crop's rows of 10-bit linear R, G, B, demosaiced or (module bit 4 off) not.
class CropRows {
 public:
  CropRows(const BayerView& win, const BayerLut& lut, const Crop& crop, bool demosaic, const float gains[3]);
  ~CropRows();
  CropRows(const CropRows&) = delete;
  CropRows& operator=(const CropRows&) = delete;
  // Crop row y into three rows of crop.width samples.
  void Row(uint32_t y, uint16_t* r, uint16_t* g, uint16_t* b);
  // Whether it can give a row as its even and odd samples apart (the
  // demosaic makes them so)...
  bool GivesHalves() const;
  // ...and then crop row y's R, G and B as their even samples (even[c],
  // (crop.width + 1) / 2) and their odd ones (odd[c], crop.width / 2).
  void Halves(uint32_t y, uint16_t* const even[3], uint16_t* const odd[3]);

 private:
  struct Source;
  std::unique_ptr<Source> source_;
};

// ---- Colour stages (colour.cpp) ---------------------------------------------------------
// A row of 10-bit linear R, G, B, worked on in place.
struct RgbRow {
  uint16_t* r;
  uint16_t* g;
  uint16_t* b;
  uint32_t n;
};
// The main image: Y at full resolution, Cb and Cr of 2x2 blocks.
struct MainImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> y, cb, cr;  // cb, cr: (width / 2) x (height / 2)
};
// A row of n samples through a gamma table of 1024 entries (readable three
// bytes beyond), by the samples' low 10 bits, on the frame path's loops.
void GammaLookup(const uint8_t* lut, const uint16_t* in, uint8_t* out, uint32_t n);
// The colour stages' settings of a frame, read from its registers and tables
// once for all its stripes.
class ColourSetup {
 public:
  ColourSetup(const RegisterImage& regs, const std::array<std::vector<uint32_t>, kTableCount>& tables);
  ~ColourSetup();
  ColourSetup(const ColourSetup&) = delete;
  ColourSetup& operator=(const ColourSetup&) = delete;
  struct Settings;  // colour.cpp's

 private:
  friend class ColourSink;
  std::unique_ptr<Settings> settings_;
};
// Runs the colour stages over rows of R, G, B and collects the main image
// (rows of one stripe: a chroma block's two rows come to the same sink).
class ColourSink {
 public:
  ColourSink(const ColourSetup& setup, uint32_t width, MainImage* out, StageClock* clock);
  ~ColourSink();
  ColourSink(const ColourSink&) = delete;
  ColourSink& operator=(const ColourSink&) = delete;
  void Row(uint32_t y, const RgbRow& row);

 private:
  class Stages;
  std::unique_ptr<Stages> stages_;
};

// ---- Scalers and outputs (outputs.cpp) --------------------------------------------------
// Area resampling of a plane (uint8_t or uint16_t samples): each output sample
// is the mean of the input it covers. Output rows [j0, j1) only (all by
// default), so that stripes may share the work.
template <typename T>
void AreaScale(const T* src, uint32_t sw, uint32_t sh, T* dst, uint32_t dw, uint32_t dh, uint32_t j0 = 0,
               uint32_t j1 = ~0u);
// The same one output row at a time, from the input rows it covers (so that
// they may come straight from an earlier stage).
template <typename T>
class AreaRows {
 public:
  AreaRows(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh);
  ~AreaRows();
  AreaRows(const AreaRows&) = delete;
  AreaRows& operator=(const AreaRows&) = delete;
  // Output row j covers input rows First(j) .. First(j) + Count(j) - 1.
  uint32_t First(uint32_t j) const;
  uint32_t Count(uint32_t j) const;
  uint32_t MostRows() const;  // the largest Count
  // Output row j (dw samples) from rows[k], input row First(j) + k.
  void Row(uint32_t j, const T* const* rows, T* out);
  // Whether it can take its input rows as their even and odd samples apart
  // (it works on them so when it shrinks by two to three)...
  bool TakesHalves() const;
  // ...and then output row j from evenRows[k] and oddRows[k], the even and
  // the odd samples of input row First(j) + k: the same as Row.
  void RowFromHalves(uint32_t j, const T* const* evenRows, const T* const* oddRows, T* out);

 private:
  void RunsFromHalves(T* out);
  struct State;
  std::unique_ptr<State> state_;
};
// The size a scaler (main: module bit 7; OUTPUT1 Y and CbCr: bits 18 and 19)
// gives an input of inW x inH, or its refusal of the programmed payload.
struct ScalerResult {
  uint32_t width, height;
  bool refused;
};
ScalerResult Scaler(const RegisterImage& regs, uint32_t base, uint32_t hWord, uint32_t vWord, bool module, uint32_t inW,
                    uint32_t inH);
void SizeMain(MainImage* m, uint32_t width, uint32_t height);
// NV21 of an output of width x height from the main image: its planes sized
// first, then the luma (rows [j0, j1)) and the chroma made apart (so that they
// may run at once).
void SizeNv21(uint32_t width, uint32_t height, OutputImage* out);
void Nv21Luma(const MainImage& main, OutputImage* out, uint32_t j0 = 0, uint32_t j1 = ~0u);
void Nv21Chroma(const MainImage& main, OutputImage* out);
// The raw path: the window's top 8 of 10 bits.
void RawOutput(const BayerView& win, OutputImage* out);

// Statistics (statistics.cpp). The demosaic area starts 6 samples right of and
// 3 lines below the window origin.
void ComputeWbExpStats(const RegisterImage& regs, const BayerView& window, const BayerLut& lut, uint32_t serial,
                       std::vector<uint32_t>* words);
// The same in parts: the sums of the regions of the 16 x 16 grid, whose rows can
// be summed apart and at once ([firstRow, endRow) each), then written as the payload.
struct WbExpSums {
  struct Region {
    uint64_t y = 0, cb = 0, cr = 0, count = 0, yAll = 0, r = 0, g = 0, b = 0;
  };
  static constexpr uint32_t kGrid = 16;
  std::array<Region, kGrid * kGrid> regions{};
  void Add(const WbExpSums& other);  // region by region
};
// The white balance / exposure sums a line of quads at a time: quad row qy
// (window rows 3 + 2 qy and the one below) added into its regions. The window
// and the tables are read as they are when Line runs.
class WbExpLines {
 public:
  WbExpLines(const RegisterImage& regs, const BayerView& window, const BayerLut& lut);
  ~WbExpLines();
  WbExpLines(const WbExpLines&) = delete;
  WbExpLines& operator=(const WbExpLines&) = delete;
  uint32_t QuadRows() const;  // 0: the area is too small for the grid
  // `scratch` is the caller's, kept from line to line.
  void Line(uint32_t qy, std::vector<int32_t>* scratch, WbExpSums* sums) const;

 private:
  struct Setup;
  std::unique_ptr<Setup> setup_;
};
void SumWbExpRegions(const RegisterImage& regs, const BayerView& window, const BayerLut& lut, uint32_t firstRow,
                     uint32_t endRow, WbExpSums* sums);
void WriteWbExpStats(const WbExpSums& sums, uint32_t serial, std::vector<uint32_t>* words);
// The AF window lies in demosaic-area coordinates, as the crop does.
void ComputeAfStats(const RegisterImage& regs, const BayerView& window, const BayerLut& lut, uint32_t sensorHeight,
                    uint32_t serial, std::vector<uint32_t>* words);

constexpr uint32_t kDemosaicMarginX = 6;
constexpr uint32_t kDemosaicMarginY = 3;

// ---- Spatial stages (spatial.cpp) ------------------------------------------------------
using TableImage = std::array<std::vector<uint32_t>, kTableCount>;

// Called as a stripe of the Bayer stages has written window row y (on the
// stripe's thread; rows of one stripe in order).
using BayerRowDone = std::function<void(uint32_t stripe, uint32_t y)>;
// Called before a stripe reads window row y, for a window whose rows are
// rendered as they are first read; answers the CPU time that took (the
// sensor's, not the stages').
using BayerRowRead = std::function<uint64_t(uint32_t y)>;
// Roll-off, bad-pixel correction and the adaptive Bayer filter, in that order,
// over the whole window. When any of them is on, the window's own samples
// (`samples`: window->data, writable) are linearised through `*lut` and
// corrected in place, and `*lut` is pointed at the identity table (true); else
// nothing changes (false).
// The stages run in StripeCount() stripes of rows, split below rows 3 + 2m so
// that each 2x2 quad of the demosaic area lies in one stripe; the workers' CPU
// time is added to *workerCpuNs. `rowDone` (may be null) hears of each row
// written, and *rowDoneShare (may be null) is set to the part of the stripes'
// time it took (in 2^-32). `rowRead` (may be null; then on one stripe only)
// hears of each row about to be read.
bool BayerSpatialStages(const RegisterImage& regs, const TableImage& tables, uint16_t* samples, BayerView* window,
                        const BayerLut** lut, uint64_t* workerCpuNs, const BayerRowDone* rowDone = nullptr,
                        uint64_t* rowDoneShare = nullptr, const BayerRowRead* rowRead = nullptr);
// Module bit 4: with the demosaic off every colour of a pixel is its own sample.
bool DemosaicEnabled(const RegisterImage& regs);
// The adaptive spatial filter on the main image's luma (module bit 15): whether
// it runs on an image of this size.
bool AdaptiveSpatialFilterOn(const RegisterImage& regs, uint32_t width, uint32_t height);
// The filter over `luma`, written over it, in `stripes` stripes of rows
// (StripeRows, aligned to 1): Run(i) works stripe i, on any thread, once every
// stripe's input has been taken (the constructor). Does nothing when the
// filter is off.
class AsfPass {
 public:
  AsfPass(const RegisterImage& regs, uint8_t* luma, uint32_t width, uint32_t height, uint32_t stripes);
  ~AsfPass();
  AsfPass(const AsfPass&) = delete;
  AsfPass& operator=(const AsfPass&) = delete;
  bool On() const { return state_ != nullptr; }
  void Run(uint32_t stripe) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Stage costs ------------------------------------------------------------------------
// CPU time per stage over the threads that ran it, for the benchmark
// (board_vfe.h). The sensor's render is the board's work, not the VFE's: it is
// timed so that the benchmark can tell the two apart.
enum Stage : int {
  kStageBayerLinear,
  kStageRolloff,
  kStageBadPixel,
  kStageAbf,
  kStageAsf,
  kStageSensorRender,
  kStageCount
};
// A stage split into stripes counts one run, from its first stripe.
void AddStageTime(Stage stage, int64_t ns, bool countsRun = true);
class StageTimer {
 public:
  explicit StageTimer(Stage stage, bool countsRun = true);
  ~StageTimer();
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  Stage stage_;
  int64_t start_;
  bool countsRun_;
};

}  // namespace board::vfe

#endif  // VFE_PIPELINE_H
