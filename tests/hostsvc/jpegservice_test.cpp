// The JPEG encoder service as the engine's JPEG manager drives it: settings from the
// property store, frames in either order, output through the listener, one event per
// image, one abort event per Abort.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "cameraportformat.h"
#include "cpvlmediabuffer.h"
#include "hostsession.h"
#include "ijpegservice.h"
#include "image_copy.h"
#include "ipropertystore.h"
#include "jpegcheck.h"
#include "nv21frame.h"
#include "orbhost_test.h"
#include "propertydesc.h"
#include "wince_sim.h"

namespace {

using namespace hostsvc::test;
using namespace camera::test;

// Store ids of the settings and EXIF data the service reads.
constexpr uint32_t kMainQuality = ZUEUID_PROPERTY_JPEG_QUALITY;
constexpr uint32_t kThumbQuality = ZUEUID_PROPERTY_JPEG_THUMBNAIL_QUALITY;
constexpr uint32_t kMainCrop = ZUEUID_PROPERTY_JPEG_MAIN_CROP;
constexpr uint32_t kThumbCrop = ZUEUID_PROPERTY_JPEG_THUMBNAIL_CROP;
constexpr uint32_t kGroupExif = ZUEUID_PROPERTY_GROUP_EXIF;
constexpr uint32_t kTuningData = ZUEUID_PROPERTY_EXIF_TUNING_DATA;
// Upper bound for every wait: if an event never arrives the wait returns after 30 s and the
// comparison that follows fails instead of hanging.
constexpr auto kWait = std::chrono::seconds(30);

// A frame or output buffer in plain memory.
class TestBuffer final : public IPvlMediaBuffer {
 public:
  // Starts with one reference, the test's own, and Release never frees, so Refs() == 1 after an
  // image shows the service gave back each reference it took; withMemory false makes
  // GetVirtualAddress fail as for a buffer with no mapped memory.
  explicit TestBuffer(size_t capacity, bool withMemory = true) : mem_(capacity) { hasMemory_ = withMemory; }
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override { return --refs_; }  // owned by the test
  // Hands out itself for the base and media-buffer interfaces, adding a reference as the caller
  // expects.
  PvlResult QueryInterface(ZUEUID iid, void** out) override {
    if (!out) return PVL_E_NULLPTR;
    if (iid == ZUEUID_IFACE_BASE || iid == ZUEUID_IFACE_MEDIA_BUFFER) {
      AddRef();
      *out = this;
      return PVL_OK;
    }
    *out = nullptr;
    return PVL_E_NOTSUPPORTED;
  }
  PvlResult GetVirtualAddress(uint64_t* a) override {
    if (!hasMemory_) return PVL_E_VALUENOTPRESENT;
    *a = reinterpret_cast<uintptr_t>(mem_.data());
    return PVL_OK;
  }
  PvlResult GetPhysicalAddress(uint64_t*) override { return PVL_E_VALUENOTPRESENT; }
  PvlResult GetCapacity(uint32_t* c) override {
    *c = static_cast<uint32_t>(mem_.size());
    return PVL_OK;
  }
  PvlResult GetActualSize(uint32_t* s) override {
    *s = actual_;
    return PVL_OK;
  }
  // The service records the encoded size here; it may not exceed the capacity, and Content returns
  // that many bytes.
  PvlResult SetActualSize(uint32_t s) override {
    if (s > mem_.size()) return PVL_E_BADARG;
    actual_ = s;
    return PVL_OK;
  }
  PvlResult GetOffset(uint32_t* o) override {
    *o = 0;
    return PVL_OK;
  }
  // The buffer has no offsets; only 0 is accepted.
  PvlResult SetOffset(uint32_t o) override { return o == 0 ? PVL_OK : PVL_E_BADARG; }
  PvlResult GetTime1(uint64_t*) override { return PVL_E_VALUENOTPRESENT; }
  PvlResult SetTime1(uint64_t) override { return PVL_OK; }
  PvlResult GetTime2(uint64_t*) override { return PVL_E_VALUENOTPRESENT; }
  PvlResult SetTime2(uint64_t) override { return PVL_OK; }
  PvlResult GetTime3(uint64_t*) override { return PVL_E_VALUENOTPRESENT; }
  PvlResult SetTime3(uint64_t) override { return PVL_OK; }
  PvlResult GetFlags(uint32_t* f) override {
    *f = 0;
    return PVL_OK;
  }
  PvlResult SetFlags(uint32_t) override { return PVL_OK; }
  PvlResult GetInfo(CPvlMediaBufferInfo*) override { return PVL_E_UNSUPPORTED; }
  PvlResult SetInfo(const CPvlMediaBufferInfo*) override { return PVL_E_UNSUPPORTED; }
  PvlResult ClearTimes() override { return PVL_OK; }

  std::vector<uint8_t>& Memory() { return mem_; }
  std::vector<uint8_t> Content() const { return {mem_.begin(), mem_.begin() + actual_}; }
  int32_t Refs() const { return refs_; }

 private:
  std::vector<uint8_t> mem_;
  bool hasMemory_;
  uint32_t actual_ = 0;
  std::atomic<int32_t> refs_{1};
};

// Records what the service does; hands out output buffers from a list.
class Listener final : public IJpegServiceListener {
 public:
  // The listener lives in the fixture, so reference counting is a no-op with fixed values.
  int32_t AddRef() override { return 2; }
  int32_t Release() override { return 1; }
  PvlResult QueryInterface(ZUEUID, void** out) override {
    *out = nullptr;
    return PVL_E_NOTSUPPORTED;
  }
  // The request and its flag are counted and waiters woken before the answer is chosen, so
  // WaitBufferRequest sees the request even when no buffer is free; buffers go out oldest first,
  // each with a reference the service must drop, and 516 is returned when the list is empty.
  PvlResult GetDeliveryBuffer(void*, uint32_t flag, IPvlMediaBuffer** buffer) override {
    std::lock_guard<std::mutex> lock(m_);
    ++bufferRequests_;
    lastFlag_ = flag;
    cv_.notify_all();
    if (deliveryResult_ != PVL_OK) return deliveryResult_;
    if (free_.empty()) return 516;  // none free now
    TestBuffer* b = free_.front();
    free_.pop_front();
    b->AddRef();
    *buffer = b;
    return PVL_OK;
  }
  PvlResult OnEvent(void*, uint32_t event) override {
    // The hook runs before m_ is taken: std::mutex is not recursive, so a hook whose calls led
    // back into this listener on the same thread would otherwise deadlock.
    if (hook_) hook_(event);  // as the JPEG manager starts its next image from here
    std::lock_guard<std::mutex> lock(m_);
    events_.push_back(event);
    cv_.notify_all();
    return PVL_OK;
  }
  std::function<void(uint32_t)> hook_;
  // Copies the bytes at handover, since the test reuses or destroys the buffer afterwards.
  PvlResult OutputProducedHandler(void*, IPvlMediaBuffer* buffer) override {
    std::lock_guard<std::mutex> lock(m_);
    auto* b = static_cast<TestBuffer*>(buffer);
    produced_.push_back(b->Content());
    eventsAtOutput_ = events_.size();
    return PVL_OK;
  }

  // Queues a buffer for a later GetDeliveryBuffer call.
  void Give(TestBuffer* b) {
    std::lock_guard<std::mutex> lock(m_);
    free_.push_back(b);
  }
  // Drops buffers the service did not take, so none is left over for the next case.
  void Drain() {
    std::lock_guard<std::mutex> lock(m_);
    free_.clear();
  }
  // A non-OK value makes each buffer request fail with it until PVL_OK is set again.
  void FailDelivery(PvlResult r) {
    std::lock_guard<std::mutex> lock(m_);
    deliveryResult_ = r;
  }
  // Waits until `n` events arrived; returns them.
  std::vector<uint32_t> WaitEvents(size_t n) {
    // After the timeout it returns whatever arrived; callers compare the list.
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, kWait, [&] { return events_.size() >= n; });
    return events_;
  }
  // Returns once the service has asked for an output buffer at least once, or after the timeout.
  void WaitBufferRequest() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, kWait, [&] { return bufferRequests_ > 0; });
  }
  std::vector<std::vector<uint8_t>> Produced() {
    std::lock_guard<std::mutex> lock(m_);
    return produced_;
  }
  uint32_t LastFlag() {
    std::lock_guard<std::mutex> lock(m_);
    return lastFlag_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<TestBuffer*> free_;
  std::vector<uint32_t> events_;
  std::vector<std::vector<uint8_t>> produced_;
  size_t eventsAtOutput_ = 0;
  PvlResult deliveryResult_ = PVL_OK;
  int bufferRequests_ = 0;
  uint32_t lastFlag_ = 0;
};

using Format = CameraPortFormat;

Format Nv21(uint32_t w, uint32_t h) { return Nv21Format(w, h); }
// Returns the argument's address; for a temporary it stays valid until the end of the full
// expression, so it suits only direct calls such as SetMainFormat(AsFormat(Nv21(w, h))).
const CameraPortFormat* AsFormat(const Format& f) { return &f; }

class JpegServiceTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Counted before the service and store exist, so TearDown shows that both, and all they
    // created, were freed.
    liveBefore_ = OrbhostTest_LiveHostObjects();
    service_ = Create<IJpegService>(ZUEUID_CLASS_JPEGSERVICE);
    store_ = Create<IPropertyStore>(ZUEUID_CLASS_PROPERTY_STORE);
    ASSERT_NE(nullptr, service_);
    ASSERT_NE(nullptr, store_);
    // The listener is attached before the store, so it is in place before any image can start.
    ASSERT_EQ(PVL_OK, service_->SetListener(&listener_));
    ASSERT_EQ(PVL_OK, service_->SetProperties(store_));
  }
  void TearDown() override {
    // Both are released before the count is compared.
    if (service_) service_->Release();
    if (store_) store_->Release();
    EXPECT_EQ(liveBefore_, OrbhostTest_LiveHostObjects());
    HostTest::TearDown();
  }

  // An ASSERT failing in this helper ends only the helper; the test itself goes on.
  void SetUInt(uint32_t id, uint32_t v) {
    PvlValueRecord r{};
    r.type = PVL_VT_UINT32;
    r.payload.u32 = v;
    ASSERT_EQ(PVL_OK, store_->SetProperty(id, &r));
  }
  void SetRect(uint32_t id, CPvlRect rect) {
    PvlValueRecord r{};
    r.type = PVL_VT_RECT;
    r.payload.rect = rect;
    ASSERT_EQ(PVL_OK, store_->SetProperty(id, &r));
  }
  // An EXIF tag as the engine adds it: a property in the EXIF group.
  void AddExif(uint32_t id, const PvlValueRecord& v) {
    // The descriptor is built from the tag id, the name "tag" and the value, and added to the EXIF
    // group.
    const PropertyDescImage d = Describe(id, "tag", v);
    ASSERT_EQ(PVL_OK, store_->AddProperty(d.Ptr(), kGroupExif, 1));
  }
  void AddExifText(uint32_t id, const char* text, uint32_t type = PVL_VT_STRING) { AddExif(id, TextValue(text, type)); }
  void AddExifShort(uint32_t id, uint16_t value) {
    PvlValueRecord v{};
    v.type = PVL_VT_UINT16;
    v.payload.u16 = value;
    AddExif(id, v);
  }
  void AddExifRational(uint32_t id, uint32_t n, uint32_t d) {
    PvlValueRecord v{};
    v.type = PVL_VT_URATIONAL;
    v.payload.rational = {n, d};
    AddExif(id, v);
  }

  // Main (and thumbnail) frames filled with test pictures.
  void MakeFrames(uint32_t w, uint32_t h, uint32_t tw = 0, uint32_t th = 0) {
    // Each frame buffer holds exactly one packed NV21 picture; without a thumbnail size an empty
    // thumbnail format is set, and the service then finishes an image after the main frame alone.
    mainPic_ = Nv21Picture(w, h, 3);
    main_ = std::make_unique<TestBuffer>(mainPic_.size());
    std::copy(mainPic_.begin(), mainPic_.end(), main_->Memory().begin());
    ASSERT_EQ(PVL_OK, service_->SetMainFormat(AsFormat(Nv21(w, h))));
    Format none{};
    if (tw) {
      thumbPic_ = Nv21Picture(tw, th, 3);
      thumb_ = std::make_unique<TestBuffer>(thumbPic_.size());
      std::copy(thumbPic_.begin(), thumbPic_.end(), thumb_->Memory().begin());
      ASSERT_EQ(PVL_OK, service_->SetThumbnailFormat(AsFormat(Nv21(tw, th))));
    } else {
      ASSERT_EQ(PVL_OK, service_->SetThumbnailFormat(AsFormat(none)));
    }
  }

  int32_t liveBefore_ = 0;
  IJpegService* service_ = nullptr;
  IPropertyStore* store_ = nullptr;
  Listener listener_;
  std::vector<uint8_t> mainPic_, thumbPic_;
  std::unique_ptr<TestBuffer> main_, thumb_;
  // 2 MiB of output space, enough for any image these tests encode.
  TestBuffer out_{2 * 1024 * 1024};
};

// Defaults after registration: both qualities 75, rotation 0 and zero crops.
TEST_F(JpegServiceTest, RegistersItsSettingsInTheStore) {
  struct Case {
    const char* name;
    uint32_t id;
    uint32_t type;
    int32_t value;
  } cases[] = {
      {"main quality", kMainQuality, PVL_VT_UINT32, 75},
      {"thumbnail quality", kThumbQuality, PVL_VT_UINT32, 75},
      {"rotation", ZUEUID_PROPERTY_JPEG_ROTATION, PVL_VT_INT32, 0},
      {"main crop", kMainCrop, PVL_VT_RECT, 0},
      {"thumbnail crop", kThumbCrop, PVL_VT_RECT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PvlValueRecord r{};
    r.type = c.type;
    ASSERT_EQ(PVL_OK, store_->GetProperty(c.id, &r));
    // Every setting is read back through payload.i32 whatever its type.
    EXPECT_EQ(c.value, r.payload.i32);
  }
  // A second store keeps values already set there.
  SetUInt(kMainQuality, 90);
  // Handing over a store that already holds quality 90 keeps that value rather than writing the
  // default of 75 again.
  ASSERT_EQ(PVL_OK, service_->SetProperties(store_));
  PvlValueRecord r{};
  r.type = PVL_VT_UINT32;
  ASSERT_EQ(PVL_OK, store_->GetProperty(kMainQuality, &r));
  EXPECT_EQ(90u, r.payload.u32);
  EXPECT_EQ(PVL_E_NULLPTR, service_->SetProperties(nullptr));
}

TEST_F(JpegServiceTest, EncodesMainFrameWithThumbnailAndExifFromTheStore) {
  // One output buffer is given, and the main frame comes before the thumbnail.
  MakeFrames(640, 480, 320, 240);
  SetUInt(kMainQuality, 92);
  // The ids are EXIF tag numbers; the checks below find them as Make, Model, Flash, WhiteBalance,
  // ExposureTime, the maker note and SubjectLocation.
  AddExifText(0x010F, "Samsung");
  AddExifText(0x0110, "S5K3E2FX");
  AddExifShort(0x9209, 0x19);
  AddExifShort(0xA403, 0);
  // 26/1024 = 0.025390625 s, the value checked below.
  AddExifRational(0x829A, 26, 1024);
  AddExifText(kTuningData, "3A=AEC:5\nGain=1.5,\n", PVL_VT_BLOCK);
  {  // SubjectLocation as an array of two 16-bit values
    PvlValueRecord e[2] = {};
    e[0].type = e[1].type = PVL_VT_UINT16;
    e[0].payload.u16 = 320;
    e[1].payload.u16 = 240;
    PvlValueRecord v{};
    v.type = PVL_VT_ARRAY;
    v.payload.array.data = e;
    v.payload.array.capacity = v.payload.array.filled = 2;
    AddExif(0xA214, v);
  }
  listener_.Give(&out_);

  ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
  ASSERT_EQ(PVL_OK, service_->DeliverMainFrame(main_.get()));
  ASSERT_EQ(PVL_OK, service_->DeliverThumbnailFrame(thumb_.get()));
  std::vector<uint32_t> events = listener_.WaitEvents(1);
  ASSERT_EQ(std::vector<uint32_t>{EVENT_ENCODE_DONE}, events);
  auto produced = listener_.Produced();
  ASSERT_EQ(1u, produced.size());
  const std::vector<uint8_t>& jpeg = produced[0];
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(0xFF, jpeg[0]);
  EXPECT_EQ(0xD8, jpeg[1]);
  EXPECT_EQ(0xFF, jpeg[jpeg.size() - 2]);
  EXPECT_EQ(0xD9, jpeg[jpeg.size() - 1]);
  // Each frame is back to the test's single reference once the image is done.
  EXPECT_EQ(1, main_->Refs());  // frames handed back
  EXPECT_EQ(1, thumb_->Refs());
  EXPECT_EQ(1, out_.Refs());  // the service dropped its reference after handing over
  // The flag passed with the last buffer request.
  EXPECT_EQ(1u, listener_.LastFlag());

  Decoded gray = DecodeWithDjpeg(jpeg, true);
  ASSERT_TRUE(gray.ok) << gray.error;
  EXPECT_EQ(640u, gray.width);
  EXPECT_GT(LumaPsnr(gray, mainPic_, 640, 0, 0), 38.0);
  std::string warnings;
  auto tags = ReadExif(jpeg, &warnings);
  // No warning lines and a verdict of "OK" mean exiftool found nothing wrong in the metadata.
  EXPECT_EQ("", warnings);
  EXPECT_EQ("OK", ValidateExif(jpeg));
  EXPECT_EQ("Samsung", tags["IFD0:Make"]);
  EXPECT_EQ("S5K3E2FX", tags["IFD0:Model"]);
  // 0x19 is 25.
  EXPECT_EQ("25", tags["ExifIFD:Flash"]);
  EXPECT_EQ("0", tags["ExifIFD:WhiteBalance"]);
  EXPECT_EQ("0.025390625", tags["ExifIFD:ExposureTime"]);
  EXPECT_EQ("320 240", tags["ExifIFD:SubjectLocation"]);
  // The test adds no DateTimeOriginal; the service writes one in the 19-character "YYYY:MM:DD
  // HH:MM:SS" form.
  EXPECT_EQ(19u, tags["ExifIFD:DateTimeOriginal"].size());
  EXPECT_EQ("3A=AEC:5\nGain=1.5,\n", std::string([&] {
              auto b = ExtractBinary(jpeg, "MakerNoteUnknownText");
              return std::string(b.begin(), b.end());
            }()));
  // The embedded thumbnail is extracted and decoded as a JPEG of its own.
  Decoded t = DecodeWithDjpeg(ExtractThumbnail(jpeg), true);
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(320u, t.width);
  EXPECT_GT(LumaPsnr(t, thumbPic_, 320, 0, 0), 34.0);
}

// Each variant type the engine's EXIF data and the still pin's clients use lands in the
// file as its EXIF type and value, long arrays included.
TEST_F(JpegServiceTest, EveryExifVariantTypeLandsAsItsExifType) {
  MakeFrames(64, 48);
  // Two 16-bit big-endian repeat sizes, 2 and 2, then four colour codes 1, 0, 2, 1; exiftool
  // prints them as "2 2 1 0 2 1".
  const uint8_t cfa[8] = {0x00, 0x02, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01};
  std::vector<PvlValueRecord> area(3000);  // more value records than 64 KB hold
  std::string areaText;
  // The expected text is built alongside: values 0 to 999 repeating, separated by spaces.
  for (size_t i = 0; i < area.size(); ++i) {
    area[i].type = PVL_VT_UINT16;
    area[i].payload.u16 = static_cast<uint16_t>(i % 1000);
    areaText += (i ? " " : "") + std::to_string(i % 1000);
  }
  // The string record's four bytes include the terminating zero; 2867/1024 = 2.7998046875 prints
  // to ten digits; the pair {-1536, 1024} becomes the signed rational -1.5.
  struct Case {
    uint32_t tag;
    PvlValueRecord value;
    const char* key;
    std::string expected;
  } cases[] = {
      // clang-format off
      {0x0110, [] { PvlValueRecord v{}; v.type = PVL_VT_STRING; v.payload.array = {const_cast<char*>("S5K"), 4, 4, 0}; return v; }(),
       "IFD0:Model", "S5K"},
      {0x9209, [] { PvlValueRecord v{}; v.type = PVL_VT_UINT16; v.payload.u16 = 0x10; return v; }(), "ExifIFD:Flash", "16"},
      {0x829D, [] { PvlValueRecord v{}; v.type = PVL_VT_URATIONAL; v.payload.rational = {2867, 1024}; return v; }(),
       "ExifIFD:FNumber", "2.799804688"},
      {0x9203, [] { PvlValueRecord v{}; v.type = PVL_VT_PAIR; v.payload.pair = {-1536, 1024}; return v; }(),
       "ExifIFD:BrightnessValue", "-1.5"},
      {0xA302, [&] { PvlValueRecord v{}; v.type = PVL_VT_BLOCK; v.payload.array = {const_cast<uint8_t*>(cfa), 8, 8, 0}; return v; }(),
       "ExifIFD:CFAPattern", "2 2 1 0 2 1"},
      {0x9214, [&] { PvlValueRecord v{}; v.type = PVL_VT_ARRAY; v.payload.array = {area.data(), 3000, 3000, 0}; return v; }(),
       "ExifIFD:SubjectArea", areaText},
      // clang-format on
  };
  // All tags go into one image, and one read of its metadata checks all of them.
  for (const Case& c : cases) AddExif(c.tag, c.value);
  listener_.Give(&out_);
  ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
  ASSERT_EQ(PVL_OK, service_->DeliverMainFrame(main_.get()));
  ASSERT_EQ(std::vector<uint32_t>{EVENT_ENCODE_DONE}, listener_.WaitEvents(1));
  auto tags = ReadExif(listener_.Produced().at(0));
  for (const Case& c : cases) EXPECT_EQ(c.expected, tags[c.key]) << c.key;
}

TEST_F(JpegServiceTest, ThumbnailFirstAndCropsFromTheStore) {
  MakeFrames(640, 480, 320, 240);
  // Inclusive edges: the main crop is 320 x 240 from (160, 120), the thumbnail crop 160 x 120 from
  // (80, 60).
  SetRect(kMainCrop, {160, 120, 479, 359});
  SetRect(kThumbCrop, {80, 60, 239, 179});
  listener_.Give(&out_);
  ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
  // The thumbnail arrives before the main frame.
  ASSERT_EQ(PVL_OK, service_->DeliverThumbnailFrame(thumb_.get()));
  ASSERT_EQ(PVL_OK, service_->DeliverMainFrame(main_.get()));
  ASSERT_EQ(std::vector<uint32_t>{EVENT_ENCODE_DONE}, listener_.WaitEvents(1));
  auto jpeg = listener_.Produced().at(0);
  Decoded gray = DecodeWithDjpeg(jpeg, true);
  ASSERT_TRUE(gray.ok) << gray.error;
  EXPECT_EQ(320u, gray.width);
  EXPECT_EQ(240u, gray.height);
  // The decode is compared with the source region the main crop selected.
  EXPECT_GT(LumaPsnr(gray, mainPic_, 640, 160, 120), 36.0);
  Decoded t = DecodeWithDjpeg(ExtractThumbnail(jpeg), true);
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(160u, t.width);
  EXPECT_EQ(120u, t.height);
}

TEST_F(JpegServiceTest, ThumbnailCropOutsideTheThumbnailIsLoggedAndTheThumbnailTakenWhole) {
  camera::test::DebugCapture capture;
  MakeFrames(320, 240, 160, 120);
  // Column 239 and row 179 lie outside a 160 x 120 thumbnail.
  SetRect(kThumbCrop, {80, 60, 239, 179});  // meant for a 320x240 thumbnail
  listener_.Give(&out_);
  ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
  // The crop is judged when the image starts, before any frame arrives.
  EXPECT_TRUE(CeSimDebugCapturedContains("thumbnail crop (80,60,239,179) outside the 160x120 thumbnail"));
  ASSERT_EQ(PVL_OK, service_->DeliverMainFrame(main_.get()));
  ASSERT_EQ(PVL_OK, service_->DeliverThumbnailFrame(thumb_.get()));
  ASSERT_EQ(std::vector<uint32_t>{EVENT_ENCODE_DONE}, listener_.WaitEvents(1));
  Decoded t = DecodeWithDjpeg(ExtractThumbnail(listener_.Produced().at(0)), true);
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(160u, t.width);
  EXPECT_EQ(120u, t.height);
}

// The still port's predefined thumbnail format is NV12 (U before V): the embedded
// thumbnail keeps its colours.
TEST_F(JpegServiceTest, Nv12ThumbnailKeepsItsColours) {
  MakeFrames(640, 480, 320, 240);
  // Same size as the NV21 thumbnail, with only the FourCC changed.
  Format nv12 = Nv21(320, 240);
  nv12.FourCC = CAMERA_FOURCC_NV12;
  ASSERT_EQ(PVL_OK, service_->SetThumbnailFormat(AsFormat(nv12)));
  std::vector<uint8_t>& mem = thumb_->Memory();
  // Swaps each chroma pair after the 76,800 luma bytes, so the frame really is in U-before-V
  // order.
  for (size_t i = 320 * 240; i + 1 < mem.size(); i += 2) std::swap(mem[i], mem[i + 1]);  // VU -> UV
  listener_.Give(&out_);
  ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
  ASSERT_EQ(PVL_OK, service_->DeliverThumbnailFrame(thumb_.get()));
  ASSERT_EQ(PVL_OK, service_->DeliverMainFrame(main_.get()));
  ASSERT_EQ(std::vector<uint32_t>{EVENT_ENCODE_DONE}, listener_.WaitEvents(1));
  Decoded rgb = DecodeWithDjpeg(ExtractThumbnail(listener_.Produced().at(0)), false);
  ASSERT_TRUE(rgb.ok) << rgb.error;
  EXPECT_GT(RgbPsnr(rgb, thumbPic_, 320, 240, 0, 0), 30.0);  // thumbPic_ is the NV21 original
}

// A main image smaller than the predefined thumbnails: the still port hands the service a
// copy of its own "IJPG" format as the thumbnail format; the thumbnail frames are NV21.
TEST_F(JpegServiceTest, SmallMainImageTakesACopyOfItsIjpgFormatAsThumbnailFormat) {
  // Main frame and thumbnail are both 160 x 120.
  MakeFrames(160, 120, 160, 120);
  Format copy = Nv21(160, 120);
  copy.FourCC = CAMERA_FOURCC_IJPG;
  ASSERT_EQ(PVL_OK, service_->SetThumbnailFormat(AsFormat(copy)));
  listener_.Give(&out_);
  ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
  ASSERT_EQ(PVL_OK, service_->DeliverMainFrame(main_.get()));
  ASSERT_EQ(PVL_OK, service_->DeliverThumbnailFrame(thumb_.get()));
  ASSERT_EQ(std::vector<uint32_t>{EVENT_ENCODE_DONE}, listener_.WaitEvents(1));
  Decoded t = DecodeWithDjpeg(ExtractThumbnail(listener_.Produced().at(0)), true);
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(160u, t.width);
  EXPECT_GT(LumaPsnr(t, thumbPic_, 160, 0, 0), 34.0);
}

TEST_F(JpegServiceTest, AbortAnswersExactlyOneAbortEventInEveryState) {
  // Events pile up over the four stages, so the waits ask for 1, 2, 3 and then 4.
  MakeFrames(320, 240, 160, 120);
  // Idle.
  ASSERT_EQ(PVL_OK, service_->Abort());
  ASSERT_EQ(std::vector<uint32_t>{EVENT_ENCODE_ABORT}, listener_.WaitEvents(1));
  // Waiting for the thumbnail: the image ends with the abort, its frame goes back.
  ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
  ASSERT_EQ(PVL_OK, service_->DeliverMainFrame(main_.get()));
  // The service holds the main frame while it waits for the thumbnail; the abort must give that
  // reference back.
  ASSERT_EQ(PVL_OK, service_->Abort());
  listener_.WaitEvents(2);
  EXPECT_EQ(1, main_->Refs());
  // Waiting for an output buffer that never comes free.
  ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
  ASSERT_EQ(PVL_OK, service_->DeliverMainFrame(main_.get()));
  ASSERT_EQ(PVL_OK, service_->DeliverThumbnailFrame(thumb_.get()));
  // No buffer has been given, so the listener answers "none free" and the service waits; waiting
  // for its request makes sure the abort lands in that state.
  listener_.WaitBufferRequest();
  ASSERT_EQ(PVL_OK, service_->Abort());
  listener_.WaitEvents(3);
  // A full image afterwards: its one event comes after the three aborts, nothing else.
  listener_.Give(&out_);
  ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
  ASSERT_EQ(PVL_OK, service_->DeliverMainFrame(main_.get()));
  ASSERT_EQ(PVL_OK, service_->DeliverThumbnailFrame(thumb_.get()));
  std::vector<uint32_t> expected{EVENT_ENCODE_ABORT, EVENT_ENCODE_ABORT, EVENT_ENCODE_ABORT, EVENT_ENCODE_DONE};
  EXPECT_EQ(expected, listener_.WaitEvents(4));
  // The aborted images produced nothing.
  EXPECT_EQ(1u, listener_.Produced().size());
  EXPECT_EQ(1, main_->Refs());
  EXPECT_EQ(1, thumb_->Refs());
}

TEST_F(JpegServiceTest, NextImageStartsFromTheDoneEventOnTheServicesThread) {
  MakeFrames(320, 240);
  TestBuffer second(320 * 240 * 3 / 2);
  std::copy(mainPic_.begin(), mainPic_.end(), second.Memory().begin());
  TestBuffer out2(1 << 20);
  int done = 0;
  // OnEvent is called from the service's own thread, so the first done starts the second image
  // from there; the counter keeps the second done from starting a third.
  listener_.hook_ = [&](uint32_t event) {
    if (event == EVENT_ENCODE_DONE && ++done == 1) {
      EXPECT_EQ(PVL_OK, service_->StartEncode(store_));
      EXPECT_EQ(PVL_OK, service_->DeliverMainFrame(&second));
    }
  };
  listener_.Give(&out_);
  listener_.Give(&out2);
  ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
  ASSERT_EQ(PVL_OK, service_->DeliverMainFrame(main_.get()));
  std::vector<uint32_t> expected{EVENT_ENCODE_DONE, EVENT_ENCODE_DONE};
  EXPECT_EQ(expected, listener_.WaitEvents(2));
  EXPECT_EQ(2u, listener_.Produced().size());
  EXPECT_EQ(1, second.Refs());
  // Cleared because the hook holds references to locals of this test.
  listener_.hook_ = nullptr;
}

TEST_F(JpegServiceTest, AbortRacingAFinishingImageStillGivesOneEventEach) {
  MakeFrames(64, 48);
  // Each round's buffer is kept to the end of the test, so one the service took in an earlier
  // round stays valid.
  std::vector<std::unique_ptr<TestBuffer>> outs;
  size_t seen = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    outs.push_back(std::make_unique<TestBuffer>(64 * 1024));
    listener_.Give(outs.back().get());
    ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
    ASSERT_EQ(PVL_OK, service_->DeliverMainFrame(main_.get()));
    // Two rounds in three yield before the abort, so it lands at different points of the work.
    if (round % 3) std::this_thread::yield();  // vary where the abort lands
    ASSERT_EQ(PVL_OK, service_->Abort());
    // The abort event is the round's last: the worker sends it after it let the image go.
    std::vector<uint32_t> events;
    // Waits for one more event at a time until the newest one is the abort.
    for (size_t want = seen + 1;; ++want) {
      events = listener_.WaitEvents(want);
      ASSERT_GE(events.size(), want);
      if (events.back() == EVENT_ENCODE_ABORT) break;
    }
    std::vector<uint32_t> round_(events.begin() + static_cast<std::ptrdiff_t>(seen), events.end());
    seen = events.size();
    // A round gives the abort alone, or a done followed by the abort.
    bool finished = round_.size() == 2 && round_[0] == EVENT_ENCODE_DONE;
    EXPECT_TRUE(round_.size() == 1 || finished) << round_.size();
    EXPECT_EQ(1, main_->Refs());
    // The buffer the service did not take is dropped, so each round starts with only its own.
    listener_.Drain();
  }
}

TEST_F(JpegServiceTest, RefusesBadFormatsCropsAndCallsOutOfOrder) {
  camera::test::DebugCapture capture;
  TestBuffer frame(100);
  // The main format is required before an image can start.
  EXPECT_EQ(PVL_E_NOTREADY, service_->StartEncode(store_));  // no main format yet
  EXPECT_TRUE(CeSimDebugCapturedContains("StartEncode without a main format"));
  EXPECT_EQ(PVL_E_NOTREADY, service_->DeliverMainFrame(&frame));  // no image started
  // The refused frame was not kept: its count is still the test's single reference.
  EXPECT_EQ(1, frame.Refs());

  struct Case {
    const char* name;
    Format format;
    const char* log;
  } bad[] = {
      {"empty", Nv21(0, 0), "main format refused"},
      {"odd width", Nv21(641, 480), "main format refused"},
      {"odd height", Nv21(640, 481), "main format refused"},
      {"over 2 GB", Nv21(65534, 43694), "at most 2 GB"},  // a size whose byte count overflows 32 bits
      {"YUY2",
       [] {
         Format f = Nv21(64, 48);
         f.FourCC = CAMERA_FOURCC('Y', 'U', 'Y', '2');
         return f;
       }(),
       "neither NV21 nor NV12"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PVL_E_BADARG, service_->SetMainFormat(AsFormat(c.format)));
    EXPECT_TRUE(CeSimDebugCapturedContains(c.log)) << c.log;
  }
  // Width 3 is odd.
  EXPECT_EQ(PVL_E_BADARG, service_->SetThumbnailFormat(AsFormat(Nv21(3, 2))));
  EXPECT_TRUE(CeSimDebugCapturedContains("thumbnail format refused"));
  EXPECT_EQ(PVL_E_NULLPTR, service_->SetMainFormat(nullptr));
  EXPECT_EQ(PVL_E_NULLPTR, service_->SetThumbnailFormat(nullptr));
  EXPECT_EQ(PVL_E_NULLPTR, service_->QueryBufferInfo(nullptr));
  EXPECT_EQ(PVL_E_NULLPTR, service_->GetOutputBufferRequirements(nullptr));
  EXPECT_EQ(PVL_E_UNSUPPORTED, service_->Reserved3());

  MakeFrames(640, 480);
  uint32_t req[8] = {};
  ASSERT_EQ(PVL_OK, service_->GetOutputBufferRequirements(req));
  EXPECT_EQ(1u, req[0]);
  // 640 x 480 x 3 / 2 = 460,800 bytes of frame plus 65,535, i.e. 526,335.
  EXPECT_EQ(640u * 480 * 3 / 2 + 65535, req[1]);
  EXPECT_EQ(0x0106E429u, req[2]);

  // Column 640 lies outside a frame whose columns run 0 to 639.
  SetRect(kMainCrop, {0, 0, 640, 479});
  EXPECT_EQ(PVL_E_BADARG, service_->StartEncode(store_));
  EXPECT_TRUE(CeSimDebugCapturedContains("main crop (0,0,640,479) outside the 640x480 frame"));
  // The all-zero crop is the empty crop, meaning the whole frame.
  SetRect(kMainCrop, {0, 0, 0, 0});
  ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
  // A second start is refused while the first image is open.
  EXPECT_EQ(PVL_E_NOTREADY, service_->StartEncode(store_));  // one image at a time
  EXPECT_EQ(PVL_E_NULLPTR, service_->DeliverMainFrame(nullptr));
  EXPECT_TRUE(CeSimDebugCapturedContains("no main frame given"));
  // The abort ends the open image; waiting for its event keeps it out of TearDown.
  ASSERT_EQ(PVL_OK, service_->Abort());
  listener_.WaitEvents(1);
}

TEST_F(JpegServiceTest, BadFramesAndBuffersEndTheImageWithAnErrorEvent) {
  MakeFrames(320, 240);
  struct Case {
    const char* what;
    size_t frameBytes;
    bool frameMemory;
    size_t outBytes;
    PvlResult delivery;
    uint32_t event;
    const char* log;
  } cases[] = {
      {"short frame", 1000, true, 1 << 20, PVL_OK, EVENT_ENCODE_ERROR, "main frame holds 1000 bytes"},
      {"frame without memory", 320 * 240 * 3 / 2, false, 1 << 20, PVL_OK, EVENT_ENCODE_ERROR,
       "main frame has no memory"},
      {"no delivery buffer", 320 * 240 * 3 / 2, true, 1 << 20, 2, EVENT_ENCODE_ERROR, "no delivery buffer (2)"},
      {"tiny output buffer", 320 * 240 * 3 / 2, true, 600, PVL_OK, EVENT_ENCODE_ERROR, "does not fit the 600-byte"},
      {"small output buffer", 320 * 240 * 3 / 2, true, 6000, PVL_OK, EVENT_ENCODE_DONE, "re-encoded at quality"},
  };
  // Events pile up over the cases, so n is the running total to wait for.
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A capture per case, so each log check sees only that case's messages.
    camera::test::DebugCapture capture;
    TestBuffer frame(c.frameBytes, c.frameMemory);
    // Copies as much of the picture as the frame holds, e.g. 1000 bytes for the short frame.
    std::copy_n(mainPic_.begin(), std::min(c.frameBytes, mainPic_.size()), frame.Memory().begin());
    TestBuffer out(c.outBytes);
    // Delivery result 2 makes the buffer request fail; the other cases succeed.
    listener_.FailDelivery(c.delivery);
    listener_.Give(&out);
    // Quality 100 for every case: at that setting 6000 bytes is too small and the service
    // re-encodes at a lower quality, while 600 bytes fails even so.
    SetUInt(kMainQuality, 100);
    ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
    ASSERT_EQ(PVL_OK, service_->DeliverMainFrame(&frame));
    std::vector<uint32_t> events = listener_.WaitEvents(++n);
    ASSERT_EQ(n, events.size());
    EXPECT_EQ(c.event, events.back());
    EXPECT_TRUE(CeSimDebugCapturedContains(c.log)) << c.log;
    // Both buffers must be back to the test's reference before they go out of scope.
    EXPECT_EQ(1, frame.Refs());
    EXPECT_EQ(1, out.Refs());
    listener_.FailDelivery(PVL_OK);
    listener_.Drain();  // a buffer the service did not take goes with this case
  }
}

TEST_F(JpegServiceTest, ReleasingTheServiceWhileAnImageWaitsEndsCleanly) {
  MakeFrames(320, 240, 160, 120);
  ASSERT_EQ(PVL_OK, service_->StartEncode(store_));
  ASSERT_EQ(PVL_OK, service_->DeliverMainFrame(main_.get()));
  // Two references: the service keeps the main frame while it waits for the thumbnail.
  EXPECT_EQ(2, main_->Refs());
  service_->Release();
  // Cleared so TearDown does not release the service a second time.
  service_ = nullptr;
  EXPECT_EQ(1, main_->Refs());
}

}  // namespace
