// The fake camera engine: one object per install with an engine face, a property
// face and four ports, counting the references others hold.
#include "fakecameraengine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>

#include "chipset_sim.h"
#include "cpvlmediabuffer.h"
#include "cpvlvariant.h"
#include "ijpegservice.h"
#include "isignalqueue.h"
#include "orbhost_test.h"

namespace camera::test {
namespace {

// Builds a record that is zeroed first, so payload bytes beyond the 32-bit value are 0. Float does
// the same with a float payload.
PvlValueRecord Int(uint32_t type, int32_t v) {
  PvlValueRecord r{};
  r.type = type;
  r.payload.i32 = v;
  return r;
}
PvlValueRecord Float(float v) {
  PvlValueRecord r{};
  r.type = PVL_VT_FLOAT;
  r.payload.f = v;
  return r;
}

// Declared ahead because FakePort and PropertiesFace keep an Engine pointer and forward their
// reference counts to it once Engine is complete.
class Engine;

// A port: its format, the pool the driver hands it, and a queue of frames that a
// producer fills from that pool (video ports: one frame per interval while the
// engine runs video; the main-image port: one JPEG per still). Its property face
// carries the two frame counters and, for the main-image port, the JPEG settings
// and the EXIF tags a client declares.
class FakePort final : public ICameraPort, public IProperties {
 public:
  // The port starts in its first listed format. The two counters are seeded so GetProperty finds
  // them, and SetProperty refuses them, so only DeliverLocked changes them.
  FakePort(Engine* engine, FakePortSpec spec) : engine_(engine), spec_(std::move(spec)) {
    if (!spec_.formats.empty()) format_ = spec_.formats[0];
    values_[ZUEUID_PROPERTY_PORT_FRAME_COUNT] = Int(PVL_VT_UINT32, 0);
    values_[ZUEUID_PROPERTY_PORT_STATUS_2] = Int(PVL_VT_UINT32, 0);
  }
  // Sets stopping_ and wakes the producer so that its loop leaves at the next wait.
  ~FakePort() {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
    wake_.notify_all();
    if (producer_.joinable()) producer_.detach();
  }
  int32_t AddRef() override;
  int32_t Release() override;
  PvlResult QueryInterface(ZUEUID iid, void** out) override;
  PvlResult GetPortType(uint32_t* type) override {
    if (!type) return PVL_E_NULLPTR;
    *type = spec_.type;
    return PVL_OK;
  }
  PvlResult GetFormat(CameraPortFormat* format) override {
    std::lock_guard<std::mutex> g(lock_);
    if (!format) return PVL_E_NULLPTR;
    *format = format_;
    return PVL_OK;
  }
  // A zero width or height is refused. Each accepted format, repeats included, is appended to
  // formatsSet_, so a test sees every format a client set, in order.
  PvlResult SetFormat(const CameraPortFormat* format) override {
    if (!format) return PVL_E_NULLPTR;
    std::lock_guard<std::mutex> g(lock_);
    if (format->Width == 0 || format->Height == 0) return PVL_E_BADARG;
    format_ = *format;
    formatsSet_.push_back(*format);
    return PVL_OK;
  }
  // Always reports exactly one requirement, and writes count even when records is null, so a
  // caller can ask for the count first. The still port asks for one buffer and video ports ask for
  // four. The size comes from FrameBytes of the current format.
  PvlResult GetBufferRequirements(BufferRequest* records, uint32_t capacity, uint32_t* count) override {
    if (!count || (!records && capacity)) return PVL_E_NULLPTR;
    *count = 1;
    if (records && capacity) {
      std::lock_guard<std::mutex> g(lock_);
      BufferRequest r{};
      bool still = spec_.type == ZUEUID_CAMERA_PORT_MAIN_IMAGE;
      r.count = still ? 1 : 4;
      r.size = FrameBytes();
      r.source = still ? ZUEUID_BUFFER_SOURCE_CONTIGUOUS : 0x0106E42Au;
      r.alignment = 5;
      records[0] = r;
    }
    return PVL_OK;
  }
  PvlResult GetBufferAllocator(ICameraBufferManager**) override { return PVL_E_UNSUPPORTED; }
  // AddRef comes before the old Release, so setting the same manager again never drops its count
  // to zero in between. The port keeps this one reference until Stop or the next set.
  PvlResult SetBufferManager(ICameraBufferManager* manager) override {
    if (!manager) return PVL_E_NULLPTR;
    std::lock_guard<std::mutex> g(lock_);
    manager->AddRef();
    if (manager_) manager_->Release();
    manager_ = manager;
    return PVL_OK;
  }
  // count is the full number of formats even when capacity is smaller; at most capacity entries
  // are copied.
  PvlResult GetSupportedFormats(CameraPortFormat* formats, uint32_t capacity, uint32_t* count) override {
    if (!count) return PVL_E_BADARG;
    *count = uint32_t(spec_.formats.size());
    for (uint32_t i = 0; formats && i < capacity && i < spec_.formats.size(); ++i) formats[i] = spec_.formats[i];
    return PVL_OK;
  }
  // starts_ counts every call, repeats included. Only the first call while stopped starts a
  // producer. Because Stop moves producer_ out, a later Start creates a fresh thread.
  PvlResult Start() override {
    std::unique_lock<std::mutex> g(lock_);
    ++starts_;
    if (started_) return PVL_OK;
    started_ = true;
    stopping_ = false;
    if (!producer_.joinable()) producer_ = std::thread([this] { Produce(); });
    return PVL_OK;
  }
  // Queued frames lose their references and the manager is dropped. The thread is moved out under
  // the lock and joined only after unlocking, because the producer must take lock_ to see
  // stopping_ and return; joining while holding lock_ would never finish.
  PvlResult Stop() override {
    std::thread producer;
    {
      std::lock_guard<std::mutex> g(lock_);
      ++stops_;
      started_ = false;
      stopping_ = true;
      for (IPvlMediaBuffer* f : queue_) f->Release();
      queue_.clear();
      producer.swap(producer_);
      if (manager_) manager_->Release();
      manager_ = nullptr;
    }
    wake_.notify_all();
    if (producer.joinable()) producer.join();
    return PVL_OK;
  }
  // Blocks until there is a frame, a pending failure or a stop. Not being started on entry gives
  // NOTREADY, and being woken by Stop with nothing queued gives STOPPED. A returned frame carries
  // the queue's reference to the caller.
  PvlResult GetNextFrame(IPvlMediaBuffer** buffer) override {
    if (!buffer) return PVL_E_NULLPTR;
    std::unique_lock<std::mutex> g(lock_);
    if (!started_) return PVL_E_NOTREADY;
    wake_.wait(g, [&] { return !queue_.empty() || failedCaptures_ > 0 || !started_; });
    // Pending failures are answered before queued frames, but only while the port runs; after Stop
    // the call falls through to the queue check.
    if (failedCaptures_ > 0 && started_) {
      --failedCaptures_;
      return PVL_E_CAPTURE_FAILED;
    }
    if (queue_.empty()) return PVL_E_STOPPED;
    *buffer = queue_.front();
    queue_.erase(queue_.begin());
    return PVL_OK;
  }
  PvlResult Attach(IVideoOutput*, ICameraSensorService*) override { return PVL_E_UNSUPPORTED; }
  PvlResult SetMode(uint8_t) override { return PVL_OK; }
  uint8_t IsStarted() override { return started_ ? 1 : 0; }
  PvlResult GetOutput(IVideoOutput**) override { return PVL_E_UNSUPPORTED; }
  PvlResult QueueFrame(IPvlMediaBuffer*) override { return PVL_E_UNSUPPORTED; }
  ICameraPort* GetProxy() override { return nullptr; }
  IPvlBase* SetProxyOuter(IPvlBase*) override { return nullptr; }
  PvlResult Reserved3(uint32_t, uint32_t) override { return PVL_E_UNSUPPORTED; }
  // Only ids seeded by the constructor, InitStillProperties or AddProperty exist; any other id
  // gives BADARG.
  PvlResult GetProperty(uint32_t id, PvlValueRecord* value) override {
    std::lock_guard<std::mutex> g(lock_);
    auto it = values_.find(id);
    if (!value) return PVL_E_NULLPTR;
    if (it == values_.end()) return PVL_E_BADARG;
    *value = it->second;
    return PVL_OK;
  }
  // Only existing ids can be written, and the two counters are read-only. If the id was declared
  // as an EXIF tag, its text form is refreshed for ExifTags.
  PvlResult SetProperty(uint32_t id, const PvlValueRecord* value) override {
    std::lock_guard<std::mutex> g(lock_);
    if (!value) return PVL_E_NULLPTR;
    if (!values_.count(id) || id == ZUEUID_PROPERTY_PORT_FRAME_COUNT || id == ZUEUID_PROPERTY_PORT_STATUS_2)
      return PVL_E_BADARG;
    values_[id] = *value;
    if (exifTags_.count(id)) exifTags_[id] = Describe(*value);
    return PVL_OK;
  }
  // Only the main-image port takes declarations. The descriptor's first value becomes the stored
  // value. An EXIF-group id gets an empty text entry that stays empty until SetProperty writes it.
  PvlResult AddProperty(const CPvlPropertyDesc* desc, uint32_t group, uint32_t) override {
    if (!desc || spec_.type != ZUEUID_CAMERA_PORT_MAIN_IMAGE) return PVL_E_UNSUPPORTED;
    auto* head = reinterpret_cast<const PvlPropertyDescHead*>(desc);
    std::lock_guard<std::mutex> g(lock_);
    if (group == ZUEUID_PROPERTY_GROUP_EXIF) exifTags_[head->id] = "";
    values_[head->id] = head->values[0];
    return PVL_OK;
  }
  PvlResult Reserved7(uint32_t, uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult Reserved8(uint32_t, uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetProperties(CPvlPropertyDesc*, uint32_t, PvlResult*) override { return PVL_E_UNSUPPORTED; }
  PvlResult SetProperties(const PvlPropertyValueRecord*, uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult SetRanges(const PvlPropertyRangeRecord*, uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult RegisterGroup(CPvlPropertyDesc* const*, uint32_t, uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult Reserved13(uint32_t, uint32_t, uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult Reserved14(uint32_t, uint32_t) override { return PVL_E_UNSUPPORTED; }

  bool Value(uint32_t id, PvlValueRecord* v) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = values_.find(id);
    if (it == values_.end()) return false;
    *v = it->second;
    return true;
  }
  // Called only from the Engine constructor, before any client can reach the port and before any
  // producer exists, so it takes no lock.
  void InitStillProperties() {
    values_[ZUEUID_PROPERTY_JPEG_QUALITY] = Int(PVL_VT_UINT32, 90);
    values_[ZUEUID_PROPERTY_JPEG_THUMBNAIL_QUALITY] = Int(PVL_VT_UINT32, 90);
    values_[ZUEUID_PROPERTY_JPEG_ROTATION] = Int(PVL_VT_INT32, 0);
    values_[ZUEUID_PROPERTY_JPEG_OPTION] = Int(PVL_VT_UINT8, 0);
    PvlValueRecord crop{};
    crop.type = PVL_VT_RECT;
    values_[ZUEUID_PROPERTY_JPEG_MAIN_CROP] = crop;
  }
  // One still (the main-image port) or one frame with these times (manual mode).
  bool Deliver(uint64_t t1, uint64_t t2) {
    std::lock_guard<std::mutex> g(lock_);
    return DeliverLocked(t1, t2);
  }
  // Each call makes exactly one later GetNextFrame, while running, return CAPTURE_FAILED.
  void FailCapture() {
    std::lock_guard<std::mutex> g(lock_);
    ++failedCaptures_;
    wake_.notify_all();
  }
  // The still producer consumes one request per successful delivery.
  void RequestStill() {
    std::lock_guard<std::mutex> g(lock_);
    ++stillsWanted_;
    wake_.notify_all();
  }
  // Video producers skip their ticks while this is false. Still ports ignore it.
  void SetVideoRunning(bool running) {
    std::lock_guard<std::mutex> g(lock_);
    videoRunning_ = running;
    wake_.notify_all();
  }
  std::map<uint32_t, std::string> ExifTags() {
    std::lock_guard<std::mutex> g(lock_);
    return exifTags_;
  }
  std::vector<CameraPortFormat> FormatsSet() {
    std::lock_guard<std::mutex> g(lock_);
    return formatsSet_;
  }
  int Starts() {
    std::lock_guard<std::mutex> g(lock_);
    return starts_;
  }
  bool Running() {
    std::lock_guard<std::mutex> g(lock_);
    return started_;
  }
  bool HasManager() {
    std::lock_guard<std::mutex> g(lock_);
    return manager_ != nullptr;
  }
  size_t Queued() {
    std::lock_guard<std::mutex> g(lock_);
    return queue_.size();
  }

  // When manual is set, the producer delivers nothing, and frames come only from Deliver. periodMs
  // is the video producer's tick.
  bool manual = false;
  uint32_t periodMs = 5;

 private:
  // JPEG budget: a quarter byte per pixel plus 4096, so 2592x1944 gives 1259712+4096=1263808. NV21
  // is 1.5 bytes per pixel, so 640x480 gives 460800.
  uint32_t FrameBytes() const {
    if (format_.FourCC == CAMERA_FOURCC_IJPG) return format_.Width * format_.Height / 4 + 4096;
    return format_.Width * format_.Height * 3 / 2;
  }
  // A value as the test reads it back: text for strings, numbers otherwise.
  static std::string Describe(const PvlValueRecord& v) {
    // Text stops at the first NUL within the filled bytes. Arrays become comma-joined u16 values,
    // so {1,2,3} gives "1,2,3". UINT16 values use the u16 payload, and every other type uses u32.
    if (v.type == PVL_VT_STRING || v.type == PVL_VT_BLOCK) {
      const char* p = static_cast<const char*>(v.payload.array.data);
      return p ? std::string(p, strnlen(p, size_t(v.payload.array.filled))) : std::string();
    }
    if (v.type == PVL_VT_ARRAY) {
      std::string s;
      auto* e = static_cast<const PvlValueRecord*>(v.payload.array.data);
      for (int32_t i = 0; e && i < v.payload.array.filled; ++i) s += (i ? "," : "") + std::to_string(e[i].payload.u16);
      return s;
    }
    return std::to_string(v.type == PVL_VT_UINT16 ? v.payload.u16 : v.payload.u32);
  }
  // Fills a buffer of the driver's pool: an NV21 ramp that moves with the frame
  // number, or a small JPEG (SOI, a comment naming the frame, EOI).
  bool DeliverLocked(uint64_t t1, uint64_t t2) {
    // No manager, or a refused GetBuffer, returns false with nothing queued. A refused buffer also
    // bumps STATUS_2.
    if (!manager_) return false;
    IPvlMediaBuffer* buffer = nullptr;
    if (manager_->GetBuffer(1, &buffer) != PVL_OK || !buffer) {
      ++values_[ZUEUID_PROPERTY_PORT_STATUS_2].payload.u32;
      return false;
    }
    uint64_t address = 0;
    uint32_t capacity = 0;
    buffer->GetVirtualAddress(&address);
    buffer->GetCapacity(&capacity);
    auto* p = reinterpret_cast<uint8_t*>(uintptr_t(address));
    // As the board's VFE does, the frame goes to the buffer's physical memory: a
    // contiguous block a client gave back while the driver still held it is no
    // longer there, and the frame comes out empty instead of written into it.
    std::lock_guard<std::mutex> writing(FakeCameraEngine::FrameWriteLock());
    // A buffer is live only if all of [p, p+capacity) lies inside a single simulator block. A dead
    // buffer is still queued, but empty and counted in STATUS_2. FRAME_COUNT is not advanced, so
    // the next live frame continues the numbering.
    bool live = false;
    for (const ChipSimPmemBlock& block : ChipSimPmemBlocks()) {
      const auto* start = static_cast<const uint8_t*>(block.virtualAddress);
      if (p >= start && p + capacity <= start + block.size) live = true;
    }
    if (!live) {
      ++values_[ZUEUID_PROPERTY_PORT_STATUS_2].payload.u32;
      buffer->SetActualSize(0);
      buffer->SetTime1(t1);
      buffer->SetTime2(t2);
      queue_.push_back(buffer);
      wake_.notify_all();
      return true;
    }
    // n counts live frames from 1. It shifts the ramp and names the still.
    const uint32_t n = ++values_[ZUEUID_PROPERTY_PORT_FRAME_COUNT].payload.u32;
    uint32_t size = 0;
    if (format_.FourCC == CAMERA_FOURCC_IJPG) {
      std::string comment = "fake still " + std::to_string(n);
      // The comment segment's two-byte length counts the length bytes themselves, hence +2. The
      // high byte is fixed at 0.
      const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xFE, 0, uint8_t(comment.size() + 2)};
      std::memcpy(p, head, sizeof head);
      std::memcpy(p + sizeof head, comment.data(), comment.size());
      size = uint32_t(sizeof head + comment.size());
      p[size++] = 0xFF;
      p[size++] = 0xD9;
    } else {
      const uint32_t w = format_.Width, h = format_.Height;
      // size is capped at capacity. Luma rows are written only while a whole row fits, so a short
      // buffer gets a partial picture. For 640x480, pixel (x,y) gets (x+y+n) mod 256.
      size = w * h * 3 / 2;
      if (size > capacity) size = capacity;
      for (uint32_t y = 0; y < h && (y + 1) * w <= size; ++y)
        for (uint32_t x = 0; x < w; ++x) p[y * w + x] = uint8_t(x + y + n);
      // Since w*h is even, chroma bytes at even indices are V and bytes at odd indices are U,
      // matching the NV21 order Nv21MeanRgb reads.
      for (uint32_t i = w * h; i < size; ++i) p[i] = (i & 1) ? 0x40 : 0xC0;  // V, U
    }
    buffer->SetActualSize(size);
    buffer->SetTime1(t1);
    buffer->SetTime2(t2);
    queue_.push_back(buffer);
    wake_.notify_all();
    return true;
  }
  // The loop holds lock_ except inside its waits, so Deliver and the test accessors interleave
  // with it only there. t starts at 1000000 and advances only for video frames; stills are stamped
  // (t, t+1).
  void Produce() {
    std::unique_lock<std::mutex> g(lock_);
    uint64_t t = 1000000;
    while (!stopping_) {
      if (manual) {
        // A manual port's producer just sleeps until Stop or destruction.
        wake_.wait(g, [&] { return stopping_; });
        break;
      }
      // The still ports deliver per still: the main image, and the review image on a
      // thumbnail port its client started.
      if (spec_.type == ZUEUID_CAMERA_PORT_MAIN_IMAGE || spec_.type == ZUEUID_CAMERA_PORT_THUMBNAIL) {
        wake_.wait(g, [&] { return stopping_ || stillsWanted_ > 0; });
        if (stopping_) break;
        // A failed delivery, such as no manager yet, keeps the request pending and retries after 2
        // ms instead of spinning.
        if (DeliverLocked(t, t + 1))
          --stillsWanted_;
        else
          wake_.wait_for(g, std::chrono::milliseconds(2));
        continue;
      }
      wake_.wait_for(g, std::chrono::milliseconds(periodMs), [&] { return stopping_; });
      if (stopping_) break;
      if (!videoRunning_) continue;
      // A zero FrameInterval falls back to 33333. Times are FrameInterval*10, so 33333 gives
      // 333330, which is both the gap between time1 and time2 and the step of t.
      const uint64_t interval = uint64_t(format_.FrameInterval ? format_.FrameInterval : 33333) * 10;
      DeliverLocked(t, t + interval);
      t += interval;
    }
  }

  Engine* engine_;
  FakePortSpec spec_;
  std::mutex lock_;
  std::condition_variable wake_;
  // The port's property table. The engine's table is separate.
  std::map<uint32_t, PvlValueRecord> values_;
  std::map<uint32_t, std::string> exifTags_;
  std::vector<CameraPortFormat> formatsSet_;
  CameraPortFormat format_{};
  // The port holds one reference, released by Stop or replaced by SetBufferManager.
  ICameraBufferManager* manager_ = nullptr;
  // Each entry holds the reference GetBuffer gave until GetNextFrame hands it out or Stop releases
  // it.
  std::vector<IPvlMediaBuffer*> queue_;
  uint32_t failedCaptures_ = 0;  // answered before any frame queued
  std::thread producer_;
  bool started_ = false;
  bool stopping_ = false;
  bool videoRunning_ = false;
  // Still requests not yet delivered. StartStill adds them and successful deliveries remove them.
  int stillsWanted_ = 0;
  int starts_ = 0;
  int stops_ = 0;
};

// The engine's property interface, kept as its own object. Its reference count and QueryInterface
// go to the engine, and its state is Engine's table under Engine's lock_.
class PropertiesFace final : public IProperties {
 public:
  explicit PropertiesFace(Engine* e) : engine_(e) {}
  int32_t AddRef() override;
  int32_t Release() override;
  PvlResult QueryInterface(ZUEUID iid, void** out) override;
  PvlResult Reserved3(uint32_t, uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetProperty(uint32_t id, PvlValueRecord* value) override;
  PvlResult SetProperty(uint32_t id, const PvlValueRecord* value) override;
  PvlResult AddProperty(const CPvlPropertyDesc*, uint32_t, uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult Reserved7(uint32_t, uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult Reserved8(uint32_t, uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult GetProperties(CPvlPropertyDesc* descs, uint32_t count, PvlResult* results) override;
  PvlResult SetProperties(const PvlPropertyValueRecord* records, uint32_t count) override;
  PvlResult SetRanges(const PvlPropertyRangeRecord*, uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult RegisterGroup(CPvlPropertyDesc* const*, uint32_t, uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult Reserved13(uint32_t, uint32_t, uint32_t) override { return PVL_E_UNSUPPORTED; }
  PvlResult Reserved14(uint32_t, uint32_t) override { return PVL_E_UNSUPPORTED; }

 private:
  Engine* engine_;
};

// All faces and ports of one install share refs_, which counts the references given out. Release
// never deletes, because lifetime belongs to g_engine and g_retired.
class Engine final : public ICameraEngine {
 public:
  // An empty port list means DefaultPorts. Each port copies the manual and period settings at
  // construction.
  explicit Engine(const FakeEngineConfig& config) : config_(config), properties_(this) {
    if (config_.ports.empty()) config_.ports = DefaultPorts();
    for (const FakePortSpec& spec : config_.ports) {
      ports_.push_back(std::make_unique<FakePort>(this, spec));
      ports_.back()->manual = config_.manualFrames;
      ports_.back()->periodMs = config_.framePeriodMs;
      if (spec.type == ZUEUID_CAMERA_PORT_MAIN_IMAGE) ports_.back()->InitStillProperties();
    }
    InitProperties();
  }
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override { return --refs_; }
  // Two ids each answer as the engine or its property face, and every successful answer adds one
  // reference.
  PvlResult QueryInterface(ZUEUID iid, void** out) override {
    if (!out) return PVL_E_NULLPTR;
    if (iid == ZUEUID_IFACE_CAMERAENGINE || iid == ZUEUID_IFACE_CAMERAENGINE_CONTROL) {
      AddRef();
      *out = static_cast<ICameraEngine*>(this);
      return PVL_OK;
    }
    if (iid == ZUEUID_IFACE_PROPERTIES || iid == ZUEUID_IFACE_PROPERTIES_ALT) {
      AddRef();
      *out = static_cast<IProperties*>(&properties_);
      return PVL_OK;
    }
    return PVL_E_UNSUPPORTED;
  }
  // count is written even with a null array. Camera i reports sensorClass+i, so sensorClass 7 with
  // three cameras gives 7, 8 and 9.
  PvlResult GetCameras(CameraSensorDescriptor* cameras, uint32_t capacity, uint32_t* count) override {
    Record("GetCameras");
    if (!count) return PVL_E_BADARG;
    *count = config_.cameras;
    for (uint32_t i = 0; cameras && i < capacity && i < config_.cameras; ++i) {
      cameras[i] = CameraSensorDescriptor{};
      cameras[i].DriverClass = config_.sensorClass + i;
      cameras[i].FullWidth = 2592;
      cameras[i].FullHeight = 1944;
    }
    return PVL_OK;
  }
  PvlResult GetFlashDevices(CameraFlashDevice* devices, uint32_t capacity, uint32_t* count) override {
    Record("GetFlashDevices");
    if (!count) return PVL_E_BADARG;
    *count = config_.flashDevices;
    for (uint32_t i = 0; devices && i < capacity && i < config_.flashDevices; ++i)
      devices[i] = {2, config_.flashClass};  // a white LED
    return PVL_OK;
  }
  // A configured result wins before the state check, so a failing Initialize leaves initialized_
  // false. A second Initialize while initialized is refused.
  PvlResult Initialize(uint32_t sensorClass) override {
    Record("Initialize");
    if (config_.initializeResult) return config_.initializeResult;
    if (initialized_) return PVL_E_NOTREADY;  // the engine's Ready state refuses it
    initialized_ = true;
    initializedWith_ = sensorClass;
    return PVL_OK;
  }
  PvlResult Uninitialize() override {
    Record("Uninitialize");
    if (!initialized_) return PVL_E_NOTREADY;
    initialized_ = false;
    return PVL_OK;
  }
  // A configured failure wins over argument checks. Each port handed out takes one AddRef, which
  // lands on the engine's counter.
  PvlResult GetPorts(ICameraPort** ports, uint32_t capacity, uint32_t* count) override {
    Record("GetPorts");
    if (config_.getPortsResult) return config_.getPortsResult;
    if (!count || (!ports && capacity)) return PVL_E_BADARG;
    *count = uint32_t(ports_.size());
    for (uint32_t i = 0; ports && i < capacity && i < ports_.size(); ++i) {
      ports_[i]->AddRef();
      ports[i] = ports_[i].get();
    }
    return PVL_OK;
  }
  // The control is kept even if the answer fails. With focusEndsAtOnce set, the signal fires
  // synchronously, before StartFocus returns.
  PvlResult StartFocus(uint8_t mode, uintptr_t control) override {
    Record(mode ? "StartFocus(continuous)" : "StartFocus");
    focusControl_ = control;
    PvlResult r = Answer("StartFocus");
    if (r == PVL_OK && control && config_.focusEndsAtOnce) reinterpret_cast<ISignalControl*>(control)->Fire();
    return r;
  }
  PvlResult StopFocus() override { return Record("StopFocus"), Answer("StopFocus"); }
  // A call with no configured answer succeeds.
  PvlResult Answer(const std::string& call) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = answers_.find(call);
    return it == answers_.end() ? PVL_OK : it->second;
  }
  // Only video producers read this flag; still ports wait for StartStill.
  PvlResult StartVideo() override {
    Record("StartVideo");
    for (auto& p : ports_) p->SetVideoRunning(true);
    return PVL_OK;
  }
  // The main-image port always gets a still request. The thumbnail port gets one only if a client
  // has started it.
  PvlResult StartStill(uint32_t) override {
    Record("StartStill");
    for (auto& p : ports_) {
      uint32_t type = 0;
      p->GetPortType(&type);
      if (type == ZUEUID_CAMERA_PORT_MAIN_IMAGE || (type == ZUEUID_CAMERA_PORT_THUMBNAIL && p->Running()))
        p->RequestStill();
    }
    return PVL_OK;
  }
  PvlResult Stop() override {
    Record("Stop");
    // A configured failure leaves video running.
    if (config_.stopResult) return config_.stopResult;
    for (auto& p : ports_) p->SetVideoRunning(false);
    return PVL_OK;
  }
  PvlResult StartPreSnapshotFlash(uintptr_t control) override {
    Record("StartPreSnapshotFlash");
    PvlResult r = Answer("StartPreSnapshotFlash");
    if (r == PVL_OK && control && config_.preFlashEndsAtOnce) reinterpret_cast<ISignalControl*>(control)->Fire();
    return r;
  }
  PvlResult StopPreSnapshotFlash() override { return Record("StopPreSnapshotFlash"), PVL_OK; }
  PvlResult Suspend() override { return Record("Suspend"), PVL_OK; }
  PvlResult Resume() override { return Record("Resume"), PVL_OK; }

  void Record(const char* call) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(call);
  }
  void InitProperties() {
    // Each entry holds value, minimum, maximum, a mode (2 unless given) and a set result of 0.
    // GetProperties returns the mode as the attribute.
    auto add = [&](uint32_t id, PvlValueRecord v, PvlValueRecord lo, PvlValueRecord hi, uint32_t mode = 2) {
      props_[id] = FakeProperty{v, lo, hi, mode, 0};
    };
    auto i = [](int32_t v) { return Int(PVL_VT_SINT32, v); };
    add(ZUEUID_PROPERTY_BRIGHTNESS, i(50), i(0), i(100));
    add(ZUEUID_PROPERTY_CONTRAST, i(50), i(0), i(100));
    add(ZUEUID_PROPERTY_HUE_ANGLE, Float(0), Float(-180), Float(180));
    add(ZUEUID_PROPERTY_SATURATION, i(50), i(0), i(100));
    add(ZUEUID_PROPERTY_SHARPNESS, i(50), i(0), i(100));
    add(ZUEUID_PROPERTY_GAMMA_CURVE, Float(1), Float(0.5f), Float(4));
    add(ZUEUID_PROPERTY_WHITE_BALANCE_MODE, i(0), i(0), i(10000), 3);
    add(ZUEUID_PROPERTY_ISO_MODE, i(0), i(0), i(12800), 3);
    add(ZUEUID_PROPERTY_BEST_SHOT_MODE, i(0), i(0), i(10), 0);
    add(ZUEUID_PROPERTY_FIXED_CB_OFFSET, i(0), i(-128), i(127));
    add(ZUEUID_PROPERTY_FIXED_CR_OFFSET, i(0), i(-128), i(127));
    add(ZUEUID_PROPERTY_IMAGE_EFFECT_MODE, i(0), i(0), i(4), 0);
    add(ZUEUID_PROPERTY_LUMA_ADAPTATION_MODE, i(0), i(0), i(0), 0);
    // The engine's shutter speed starts at 0 (nothing set yet).
    add(ZUEUID_PROPERTY_SNAPSHOT_SHUTTER_SPEED, i(0), i(0), i(16000000), 3);
    add(ZUEUID_PROPERTY_APERTURE, Float(2.8f), Float(0), Float(128), 3);
    add(ZUEUID_PROPERTY_ANTIBANDING_MODE, i(60), i(0), i(240), 0);
    add(ZUEUID_PROPERTY_EXPOSURE_COMPENSATION, Int(PVL_VT_PAIR, 0), Int(PVL_VT_PAIR, -12), Int(PVL_VT_PAIR, 12));
    add(ZUEUID_PROPERTY_EXPOSURE_METERING_MODE, i(0), i(0), i(12), 3);
    add(ZUEUID_PROPERTY_CURRENT_FLASH_DEVICE_ID, Int(PVL_VT_UINT32, 0), Int(PVL_VT_UINT32, 0), Int(PVL_VT_UINT32, -1));
    add(ZUEUID_PROPERTY_SNAPSHOT_FLASH_INTENSITY, i(0), i(0), i(10000), 3);
    add(ZUEUID_PROPERTY_SNAPSHOT_FLASH_MODE, i(0), i(0), i(0), 3);
    add(ZUEUID_PROPERTY_FOCUS_MODE, i(0), i(0), i(1));
    add(ZUEUID_PROPERTY_FOCUS_RECT_MODE, i(0), i(0), i(2));
    add(ZUEUID_PROPERTY_FOCUS_STEP, i(0), i(0), i(10000));
    add(ZUEUID_PROPERTY_HIGH_DYNAMIC_RANGE_MODE, i(0), i(0), i(0), 0);
    add(ZUEUID_PROPERTY_SNAPSHOT_HAND_JITTER_REDUCTION_MODE, i(0), i(0), i(0), 0);
    add(ZUEUID_PROPERTY_LAMP_INTENSITY, i(0), i(0), i(10000));
    add(ZUEUID_PROPERTY_LAMP_MODE, i(0), i(0), i(0), 0);
    add(ZUEUID_PROPERTY_SNAPSHOT_FLASH_MODE2, i(0), i(0), i(2));
    add(ZUEUID_PROPERTY_SNAPSHOT_FLASH_STATE, i(0), i(0), i(12));
    add(ZUEUID_PROPERTY_ZOOM_MAGNIFICATION, Float(1), Float(1), Float(4));
  }

  FakeEngineConfig config_;
  PropertiesFace properties_;
  std::vector<std::unique_ptr<FakePort>> ports_;
  // Atomic because faces and ports change it from client threads without lock_.
  std::atomic<int32_t> refs_{0};
  std::mutex lock_;
  std::vector<std::string> calls_;
  std::map<uint32_t, FakeProperty> props_;
  // Each successful set appends its id, repeats included. ClearCalls empties it.
  std::vector<uint32_t> propertiesSet_;
  std::map<std::string, PvlResult> answers_;
  std::vector<CPvlRect> focusRects_;
  bool initialized_ = false;
  uint32_t initializedWith_ = 0;
  uintptr_t focusControl_ = 0;
};

// Port references land on the engine's counter, so OutsideReferences also covers references to
// ports.
int32_t FakePort::AddRef() { return engine_->AddRef(); }
int32_t FakePort::Release() { return engine_->Release(); }
PvlResult FakePort::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_NULLPTR;
  if (iid == ZUEUID_IFACE_CAMERA_PORT || iid == ZUEUID_IFACE_BASE) {
    AddRef();
    *out = static_cast<ICameraPort*>(this);
    return PVL_OK;
  }
  if (iid == ZUEUID_IFACE_PROPERTIES_ALT || iid == ZUEUID_IFACE_PROPERTIES) {
    AddRef();
    *out = static_cast<IProperties*>(this);
    return PVL_OK;
  }
  return PVL_E_UNSUPPORTED;
}

int32_t PropertiesFace::AddRef() { return engine_->AddRef(); }
int32_t PropertiesFace::Release() { return engine_->Release(); }
// Goes through the engine, so asking the face for a property id returns the face again.
PvlResult PropertiesFace::QueryInterface(ZUEUID iid, void** out) { return engine_->QueryInterface(iid, out); }

PvlResult PropertiesFace::GetProperty(uint32_t id, PvlValueRecord* value) {
  std::lock_guard<std::mutex> g(engine_->lock_);
  // The grid is an 8-byte value: 16 in the first 32 bits and 16 in byte 4.
  if (id == ZUEUID_PROPERTY_FOCUS_RECT_GRID && value) {
    value->type = PVL_VT_8BYTES;
    value->payload.u32 = 16;  // a 16 x 16 grid
    value->payload.bytes[4] = 16;
    return PVL_OK;
  }
  if (id == ZUEUID_PROPERTY_FOCUS_RECTS && value) {
    // An empty array asks for the count; a sized one is filled.
    auto* out = static_cast<PvlValueRecord*>(value->payload.array.data);
    int32_t n = int32_t(engine_->focusRects_.size());
    // filled always reports the full count, even when truncated: 5 rectangles with capacity 3 copy
    // 3 and report 5.
    if (value->payload.array.capacity == 0 || !out) {
      value->payload.array.filled = n;
      return PVL_OK;
    }
    for (int32_t i = 0; i < n && i < value->payload.array.capacity; ++i) out[i].payload.rect = engine_->focusRects_[i];
    value->payload.array.filled = n;
    return PVL_OK;
  }
  auto it = engine_->props_.find(id);
  if (!value) return PVL_E_NULLPTR;
  if (it == engine_->props_.end()) return PVL_E_BADARG;
  *value = it->second.value;
  return PVL_OK;
}

PvlResult PropertiesFace::SetProperty(uint32_t id, const PvlValueRecord* value) {
  std::lock_guard<std::mutex> g(engine_->lock_);
  // Setting the focus rectangles replaces the whole list, and only array values are taken this
  // way. setResult is not consulted here; only SetProperties uses it.
  if (id == ZUEUID_PROPERTY_FOCUS_RECTS && value && value->type == PVL_VT_ARRAY) {
    engine_->focusRects_.clear();
    auto* in = static_cast<const PvlValueRecord*>(value->payload.array.data);
    for (int32_t i = 0; in && i < value->payload.array.filled; ++i) engine_->focusRects_.push_back(in[i].payload.rect);
    engine_->propertiesSet_.push_back(id);
    return PVL_OK;
  }
  auto it = engine_->props_.find(id);
  if (!value) return PVL_E_NULLPTR;
  if (it == engine_->props_.end()) return PVL_E_BADARG;
  it->second.value = *value;
  engine_->propertiesSet_.push_back(id);
  return PVL_OK;
}

// Descriptors are walked at a stride of sizeof(CPvlPropertyDesc). Each known id gets value,
// minimum, maximum and mode. Unknown ids leave their entry untouched, and the first failure is
// returned only after every entry is processed.
PvlResult PropertiesFace::GetProperties(CPvlPropertyDesc* descs, uint32_t count, PvlResult* results) {
  if (!descs && count) return PVL_E_NULLPTR;
  std::lock_guard<std::mutex> g(engine_->lock_);
  PvlResult first = PVL_OK;
  for (uint32_t n = 0; n < count; ++n) {
    // One driver record at a time: the descriptor's head.
    auto* head =
        reinterpret_cast<PvlPropertyDescHead*>(reinterpret_cast<uint8_t*>(descs) + n * sizeof(CPvlPropertyDesc));
    auto it = engine_->props_.find(head->id);
    PvlResult r = it == engine_->props_.end() ? PVL_E_BADARG : PVL_OK;
    if (r == PVL_OK) {
      head->values[0] = it->second.value;
      head->values[1] = it->second.minimum;
      head->values[2] = it->second.maximum;
      head->attribute = it->second.mode;
    }
    if (results) results[n] = r;
    if (r != PVL_OK && first == PVL_OK) first = r;
  }
  return first;
}

// The first pass checks every record before the second writes any, so one unknown id or a
// configured set failure leaves all properties unchanged. Records also set the mode.
PvlResult PropertiesFace::SetProperties(const PvlPropertyValueRecord* records, uint32_t count) {
  if (!records && count) return PVL_E_NULLPTR;
  std::lock_guard<std::mutex> g(engine_->lock_);
  for (uint32_t n = 0; n < count; ++n) {
    auto it = engine_->props_.find(records[n].id);
    if (it == engine_->props_.end()) return PVL_E_BADARG;
    if (it->second.setResult) return it->second.setResult;
  }
  for (uint32_t n = 0; n < count; ++n) {
    FakeProperty& p = engine_->props_[records[n].id];
    p.value = records[n].value;
    p.mode = records[n].mode;
    engine_->propertiesSet_.push_back(records[n].id);
  }
  return PVL_OK;
}

// Guards g_engine and g_retired.
std::mutex g_installLock;
std::unique_ptr<Engine> g_engine;
std::vector<std::unique_ptr<Engine>> g_retired;  // kept: a leaked reference must not crash the test

// Each creation hands out the current engine with one reference. With none installed it fails.
int32_t Factory(IEnv*, ZUEUID, void*, void** out) {
  std::lock_guard<std::mutex> g(g_installLock);
  if (!out || !g_engine) return PVL_E_NOTSUPPORTED;
  g_engine->AddRef();
  *out = static_cast<ICameraEngine*>(g_engine.get());
  return PVL_OK;
}

// The raw pointer stays valid after unlocking because engines are retired, never freed.
Engine* Current() {
  std::lock_guard<std::mutex> g(g_installLock);
  return g_engine.get();
}

}  // namespace

// PortForPin maps pins over this order: pin 0 is the second video port, pin 1 the main image, pin
// 2 the first video port, pin 3 the thumbnail. The raw still format is the JPEG size with FourCC 0
// and depth 10.
std::vector<FakePortSpec> DefaultPorts() {
  CameraPortFormat jpeg = Nv21Format(2592, 1944, 200000);
  jpeg.FourCC = CAMERA_FOURCC_IJPG;
  jpeg.Depth = 8;
  jpeg.Stride = jpeg.Width;  // the still formats' stride as the fake has always given it
  CameraPortFormat raw = jpeg;
  raw.FourCC = 0;
  raw.Depth = 10;
  return {
      {ZUEUID_CAMERA_PORT_VIDEO,
       {Nv21Format(1280, 960, kFakeFrameIntervalUs), Nv21Format(640, 480, kFakeFrameIntervalUs),
        Nv21Format(320, 240, kFakeFrameIntervalUs)}},
      {ZUEUID_CAMERA_PORT_VIDEO, {Nv21Format(640, 480, kFakeFrameIntervalUs)}},
      {ZUEUID_CAMERA_PORT_MAIN_IMAGE, {jpeg, raw}},
      // The thumbnail port shares the preview's output: the same sizes.
      {ZUEUID_CAMERA_PORT_THUMBNAIL,
       {Nv21Format(1280, 960, kFakeFrameIntervalUs), Nv21Format(640, 480, kFakeFrameIntervalUs),
        Nv21Format(320, 240, kFakeFrameIntervalUs)}},
  };
}

// Allocated and never destroyed, so it stays usable during static destruction.
std::mutex& FakeCameraEngine::FrameWriteLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The previous engine is retired, not deleted. Registration happens after the lock is released.
void FakeCameraEngine::Install(const FakeEngineConfig& config) {
  {
    std::lock_guard<std::mutex> g(g_installLock);
    if (g_engine) g_retired.push_back(std::move(g_engine));
    g_engine = std::make_unique<Engine>(config);
  }
  OrbhostTest_RegisterClass(ZUEUID_CLASS_CAMERAENGINE, &Factory);
}

// Unregistering first stops new creations before the engine is retired.
void FakeCameraEngine::Uninstall() {
  OrbhostTest_UnregisterClass(ZUEUID_CLASS_CAMERAENGINE);
  std::lock_guard<std::mutex> g(g_installLock);
  if (g_engine) g_retired.push_back(std::move(g_engine));
}

std::vector<std::string> FakeCameraEngine::Calls() {
  Engine* e = Current();
  if (!e) return {};
  std::lock_guard<std::mutex> g(e->lock_);
  return e->calls_;
}

// Only exact names count: "StartFocus(continuous)" is not counted as "StartFocus".
int FakeCameraEngine::CallCount(const std::string& name) {
  int n = 0;
  for (const std::string& c : Calls()) n += c == name;
  return n;
}

// Clears both logs, but keeps answers and property values.
void FakeCameraEngine::ClearCalls() {
  Engine* e = Current();
  if (!e) return;
  std::lock_guard<std::mutex> g(e->lock_);
  e->calls_.clear();
  e->propertiesSet_.clear();
}

int32_t FakeCameraEngine::OutsideReferences() {
  Engine* e = Current();
  return e ? e->refs_.load() : 0;
}

bool FakeCameraEngine::PropertyValue(uint32_t id, PvlValueRecord* value, uint32_t* mode) {
  Engine* e = Current();
  if (!e) return false;
  std::lock_guard<std::mutex> g(e->lock_);
  auto it = e->props_.find(id);
  if (it == e->props_.end()) return false;
  *value = it->second.value;
  if (mode) *mode = it->second.mode;
  return true;
}

std::vector<uint32_t> FakeCameraEngine::PropertiesSet() {
  Engine* e = Current();
  if (!e) return {};
  std::lock_guard<std::mutex> g(e->lock_);
  return e->propertiesSet_;
}

// Only SetProperties consults this result. An id not yet in the table gets a default entry.
void FakeCameraEngine::SetPropertyResult(uint32_t id, PvlResult result) {
  Engine* e = Current();
  if (!e) return;
  std::lock_guard<std::mutex> g(e->lock_);
  e->props_[id].setResult = result;
}

namespace {
// nth counts only ports of the given type, in config order, because the decrement happens only
// after a type match. In the default set, VIDEO with nth 1 is the 640x480-only port.
FakePort* PortOf(Engine* e, uint32_t type, uint32_t nth = 0) {
  if (!e) return nullptr;
  for (auto& p : e->ports_) {
    uint32_t t = 0;
    p->GetPortType(&t);
    if (t == type && nth-- == 0) return p.get();
  }
  return nullptr;
}
FakePort* PortForPin(uint32_t pin) {
  Engine* e = Current();
  switch (pin) {
    case 0:
      return PortOf(e, ZUEUID_CAMERA_PORT_VIDEO, 1);
    case 1:
      return PortOf(e, ZUEUID_CAMERA_PORT_MAIN_IMAGE);
    case 2:
      return PortOf(e, ZUEUID_CAMERA_PORT_VIDEO, 0);
    case 3:
      return PortOf(e, ZUEUID_CAMERA_PORT_THUMBNAIL);
  }
  return nullptr;
}
}  // namespace

// Reads the u32 payload whatever the stored type.
bool FakeCameraEngine::StillPortValue(uint32_t id, uint32_t* value) {
  PvlValueRecord v{};
  if (!StillPortValue(id, &v)) return false;
  *value = v.payload.u32;
  return true;
}

bool FakeCameraEngine::StillPortValue(uint32_t id, PvlValueRecord* value) {
  FakePort* p = PortForPin(1);
  return p && p->Value(id, value);
}

std::map<uint32_t, std::string> FakeCameraEngine::ExifTags() {
  FakePort* p = PortForPin(1);
  return p ? p->ExifTags() : std::map<uint32_t, std::string>{};
}

// False for an unmapped pin, or when the port has no manager or buffer.
bool FakeCameraEngine::DeliverFrame(uint32_t pin, uint64_t time1, uint64_t time2) {
  FakePort* p = PortForPin(pin);
  return p && p->Deliver(time1, time2);
}

// True whenever the pin maps to a port.
bool FakeCameraEngine::DeliverFailedCapture(uint32_t pin) {
  FakePort* p = PortForPin(pin);
  if (p) p->FailCapture();
  return p != nullptr;
}

std::vector<CameraPortFormat> FakeCameraEngine::FormatsSet(uint32_t pin) {
  FakePort* p = PortForPin(pin);
  return p ? p->FormatsSet() : std::vector<CameraPortFormat>{};
}

int FakeCameraEngine::PortStarts(uint32_t pin) {
  FakePort* p = PortForPin(pin);
  return p ? p->Starts() : 0;
}

bool FakeCameraEngine::PortHasBufferManager(uint32_t pin) {
  FakePort* p = PortForPin(pin);
  return p && p->HasManager();
}

void FakeCameraEngine::SetControlResult(const std::string& call, PvlResult result) {
  Engine* e = Current();
  if (!e) return;
  std::lock_guard<std::mutex> g(e->lock_);
  e->answers_[call] = result;
}

std::vector<CPvlRect> FakeCameraEngine::FocusRects() {
  Engine* e = Current();
  if (!e) return {};
  std::lock_guard<std::mutex> g(e->lock_);
  return e->focusRects_;
}

// Later GetPorts calls return this; 0 restores normal behaviour. SetInitializeResult works the
// same way for Initialize.
void FakeCameraEngine::SetGetPortsResult(PvlResult result) {
  if (Engine* e = Current()) e->config_.getPortsResult = result;
}

void FakeCameraEngine::SetInitializeResult(PvlResult result) {
  if (Engine* e = Current()) e->config_.initializeResult = result;
}

bool FakeCameraEngine::Initialized() {
  Engine* e = Current();
  return e && e->initialized_;
}

// The control from the latest StartFocus, or 0 when none.
uintptr_t FakeCameraEngine::LastFocusSignalControl() {
  Engine* e = Current();
  return e ? e->focusControl_ : 0;
}

}  // namespace camera::test
