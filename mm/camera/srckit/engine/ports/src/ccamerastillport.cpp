// The still, main-image and thumbnail ports (see the header).
#include "ccamerastillport.h"

#include <string.h>

#include <new>
#include <vector>

#include "cmcamerabuffermanager.h"
#include "ienv.h"
#include "pvlheap.h"
#include "pvllog.h"

namespace {

// The mode value passed on each call this file makes to a video output, whether still, raw or
// thumbnail.
constexpr uint32_t kStill = VIDEO_OUTPUT_MODE_STILL;


// Builds a 4:2:0 NV21 format at 12 bits per pixel whose clip rectangle covers the whole image;
// being constexpr, it can initialise the constinit formats below.
constexpr CameraPortFormat MakeThumbnail(uint32_t width, uint32_t height) {
  CameraPortFormat f{};
  f.idColorSpace = ZUEUID_COLORSPACE_YUV;
  f.FourCC = CAMERA_FOURCC_NV21;  // the still outputs deliver NV21 only
  f.Depth = 12;
  f.Width = width;
  f.Height = height;
  f.HorizontalSampling = 2;
  f.VerticalSampling = 2;
  f.Stride = 480;
  f.ClipRight = int32_t(width);
  f.ClipBottom = int32_t(height);
  return f;
}

// The luma plane of a frame and whether width x height (4:2:0) fits in it.
PvlResult FramePlanes(IPvlMediaBuffer* frame, uint32_t width, uint32_t height, uint8_t** luma) {
  // These stay zero if a getter fails, but the function then returns that getter's error before
  // they are read.
  uint64_t va = 0;
  uint32_t offset = 0, capacity = 0;
  PvlResult r = frame->GetVirtualAddress(&va);
  if (r == PVL_OK) r = frame->GetOffset(&offset);
  if (r == PVL_OK) r = frame->GetCapacity(&capacity);
  if (r != PVL_OK) return r;
  // An NV21 frame needs 1.5 bytes per pixel, so 320x240 needs 115200 bytes; 64-bit arithmetic
  // keeps large sizes from wrapping.
  const uint64_t needed = uint64_t(width) * height * 3 / 2;
  // Checking offset against capacity first keeps the subtraction capacity - offset from wrapping
  // below zero.
  if (va == 0 || offset > capacity || needed > capacity - offset) return PVL_E_BADARG;
  *luma = reinterpret_cast<uint8_t*>(uintptr_t(va)) + offset;
  return PVL_OK;
}

}  // namespace

// ---- Still port ----

CCameraStillPort::CCameraStillPort(IEnv* env, uint32_t type, PvlResult* result) : CCameraPort(env, type, result) {}

CCameraStillPort::~CCameraStillPort() { CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "CCameraStillPort Destructor!"); }

// Formats live on the attached output, so a port with no output reports PVL_E_NOTREADY rather than
// a format.
PvlResult CCameraStillPort::GetFormat(CameraPortFormat* format) {
  if (!format) return PVL_E_NULLPTR;
  if (!Output()) return PVL_E_NOTREADY;
  return Output()->GetFormat(kStill, format);
}

PvlResult CCameraStillPort::SetFormat(const CameraPortFormat* format) {
  if (!format) return PVL_E_NULLPTR;
  if (!Output()) return PVL_E_NOTREADY;
  return Output()->SetFormat(kStill, format);
}

PvlResult CCameraStillPort::GetBufferRequirements(BufferRequest* records, uint32_t capacity, uint32_t* count) {
  // A null records pointer is allowed only with capacity 0, which is a query that just fills
  // count.
  if (!count || (!records && capacity != 0)) return PVL_E_NULLPTR;
  if (!Output()) return PVL_E_NOTREADY;
  return Output()->GetBufferInfo(kStill, records, int32_t(capacity), count);
}

PvlResult CCameraStillPort::GetBufferAllocator(ICameraBufferManager** allocator) {
  if (!allocator) return PVL_E_NULLPTR;
  if (!Output()) return PVL_E_NOTREADY;
  return Output()->GetBufferAllocator(kStill, allocator);
}

PvlResult CCameraStillPort::SetBufferManager(ICameraBufferManager* manager) {
  if (!manager) return PVL_E_NULLPTR;
  if (!Output()) return PVL_E_NOTREADY;
  return Output()->SetBufferManager(kStill, manager);
}

// Both steps run even if enabling fails, and any failure is reported as PVL_E_FAIL, losing the
// specific code.
PvlResult CCameraStillPort::Start() {
  PvlResult enabled = Output() ? Output()->Enable(kStill, 1) : PVL_E_NOTREADY;
  PvlResult base = CCameraPort::Start();
  return enabled == PVL_OK && base == PVL_OK ? PVL_OK : PVL_E_FAIL;
}

PvlResult CCameraStillPort::Stop() {
  // With no output there is nothing to disable, so that step counts as a success.
  PvlResult disabled = Output() ? Output()->Enable(kStill, 0) : PVL_OK;
  PvlResult base = CCameraPort::Stop();
  return disabled == PVL_OK && base == PVL_OK ? PVL_OK : PVL_E_FAIL;
}

// Uses two calls: the first asks only for the count, the second fills a vector of that size.
PvlResult CCameraStillPort::GetBufferRequirement(BufferRequest* record, uint32_t kind) {
  if (!record) return PVL_E_NULLPTR;
  if (!Output()) return PVL_E_FAIL;
  uint32_t count = 0;
  if (Output()->GetBufferInfo(kStill, nullptr, 0, &count) != PVL_OK || count == 0) return PVL_E_FAIL;
  std::vector<BufferRequest> records;
  try {
    records.resize(count);
  } catch (const std::bad_alloc&) {
    return PVL_E_OUTOFMEMORY;
  }
  if (Output()->GetBufferInfo(kStill, records.data(), int32_t(count), &count) != PVL_OK || count == 0)
    return PVL_E_FAIL;
  // The output may report more records than were allocated, so count is clamped before the loop
  // reads them.
  if (count > records.size()) count = uint32_t(records.size());
  *record = records[0];
  if (kind != 0)
    for (uint32_t i = 0; i < count; ++i)
      if (records[i].source == kind) *record = records[i];
  return PVL_OK;
}

// ---- Thumbnail port ----

PvlResult CCameraThumbnailPort::Create(IEnv* env, CCameraThumbnailPort** port) {
  if (!env || !port) return PVL_E_NULLPTR;
  *port = nullptr;
  PvlResult r = PVL_OK;
  CCameraThumbnailPort* self = new (std::nothrow) CCameraThumbnailPort(env, &r);
  if (!self) return PVL_E_OUTOFMEMORY;
  // The reference is taken before r is checked, so on a constructor failure Release drops this
  // only reference.
  self->AddRef();
  if (r != PVL_OK) {
    self->Release();
    return r;
  }
  *port = self;
  return PVL_OK;
}

// Both flags start cleared, so until a client Start or a SetActive(1) call, SetActive(0) stops the
// output.
CCameraThumbnailPort::CCameraThumbnailPort(IEnv* env, PvlResult* result)
    : CCameraStillPort(env, ZUEUID_CAMERA_PORT_THUMBNAIL, result), m_mainNeedsOutput(0), m_clientStarted(0) {}

CCameraThumbnailPort::~CCameraThumbnailPort() { CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "CCameraThumbnailPort Destructor!"); }

PvlResult CCameraThumbnailPort::Start() {
  // Recorded before starting so that Stop and SetActive can tell whether the client still wants
  // frames.
  m_clientStarted = 1;
  return CCameraStillPort::Start();
}

// Clearing the client flag first lets a later SetActive(0) from the main-image port disable the
// output.
PvlResult CCameraThumbnailPort::Stop() {
  m_clientStarted = 0;
  // A JPEG still being made keeps the output running; the client's queue goes.
  if (m_mainNeedsOutput) return CCameraPort::Stop();
  return CCameraStillPort::Stop();
}

// Called by the main-image port. The output is stopped only when neither the JPEG path nor the
// client needs it; otherwise the still port's Start runs.
PvlResult CCameraThumbnailPort::SetActive(uint8_t needed) {
  m_mainNeedsOutput = needed;
  if (!m_mainNeedsOutput && !m_clientStarted) return CCameraStillPort::Stop();
  return CCameraStillPort::Start();
}

// ---- Main-image port ----

constinit const CameraPortFormat CCameraMainImagePort::kWideThumbnail = MakeThumbnail(320, 192);
// The 320x192 thumbnail is used for main images with a width/height ratio of at least 1.66, and
// 320x240 for the rest.
constinit const CameraPortFormat CCameraMainImagePort::kNormalThumbnail = MakeThumbnail(320, 240);


// Unlike the thumbnail port, creation also runs Construct, and a Construct failure releases the
// port as well.
PvlResult CCameraMainImagePort::Create(IEnv* env, CCameraMainImagePort** port) {
  if (!env || !port) return PVL_E_NULLPTR;
  *port = nullptr;
  PvlResult r = PVL_OK;
  CCameraMainImagePort* self = new (std::nothrow) CCameraMainImagePort(env, &r);
  if (!self) return PVL_E_OUTOFMEMORY;
  self->AddRef();
  if (r == PVL_OK) r = self->Construct();
  if (r != PVL_OK) {
    self->Release();
    return r;
  }
  *port = self;
  return PVL_OK;
}

// m_jpegAvailable starts at 1 and is cleared by Construct when no JPEG manager can be created;
// m_captureCount is 1 until StartCapture sets it.
CCameraMainImagePort::CCameraMainImagePort(IEnv* env, PvlResult* result)
    : CCameraStillPort(env, ZUEUID_CAMERA_PORT_MAIN_IMAGE, result),
      m_currentFormat{},
      m_jpegThumbnailFormat{},
      m_thumbnailInJpeg(0),
      m_thumbnailResize(0),
      m_captureCount(1),
      m_secondCounter(0),
      m_jpegAvailable(1) {}

// A missing JPEG manager is not an error: the port still serves other formats, and SetFormat
// refuses IJPG while m_jpegAvailable is 0.
PvlResult CCameraMainImagePort::Construct() {
  CJpegManager* manager = nullptr;
  if (CJpegManager::Create(GetEnv(), this, &manager) != PVL_OK) {
    CAMERA_DEBUG_LOG(CAMERA_LOG_ERROR, "JPEG Service Not installed. IJPG out not supported!");
    m_jpegAvailable = 0;
    return PVL_OK;
  }
  m_jpegManager = manager;
  manager->Release();
  CPvlPtr<IPropertyStore> store;
  // Exposes the JPEG manager's property store through the proxy, so the JPEG properties can be
  // reached through the proxy as well.
  if (m_jpegManager->GetProperties(&store) == PVL_OK) Proxy().SetStore(store.Get());
  return PVL_OK;
}

CCameraMainImagePort::~CCameraMainImagePort() {
  CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "CCameraMainImagePort Destructor!");
  // The JPEG manager calls back into this port until its encoder has stopped.
  m_jpegManager.Reset();
}

// Returns the cached client format rather than asking the output, so an IJPG format reads back as
// IJPG while the output runs NV21.
PvlResult CCameraMainImagePort::GetFormat(CameraPortFormat* format) {
  if (!format) return PVL_E_NULLPTR;
  *format = m_currentFormat;
  return PVL_OK;
}

bool CCameraMainImagePort::IsJpegOutput() { return m_currentFormat.FourCC == CAMERA_FOURCC_IJPG; }

// Both parts are needed: an attached raw output and a client format in the raw colour space.
bool CCameraMainImagePort::IsRawPath() { return m_rawOutput && m_currentFormat.idColorSpace == ZUEUID_COLORSPACE_RAW; }

PvlResult CCameraMainImagePort::SetRawOutput(IVideoOutput* output) {
  if (!output) return PVL_E_NULLPTR;
  m_rawOutput = output;
  return PVL_OK;
}

void CCameraMainImagePort::SetThumbnailPort(CCameraThumbnailPort* port) { m_thumbnailPort = port; }

PvlResult CCameraMainImagePort::GetJpegProperties(IPropertyStore** store) {
  if (!store) return PVL_E_NULLPTR;
  *store = nullptr;
  if (!m_jpegManager) return PVL_E_NOTREADY;
  return m_jpegManager->GetProperties(store);
}

PvlResult CCameraMainImagePort::SetFormat(const CameraPortFormat* format) {
  if (!format) return PVL_E_NULLPTR;
  const bool jpeg = format->FourCC == CAMERA_FOURCC_IJPG;
  if (jpeg && !m_jpegAvailable) return PVL_E_UNSUPPORTED;
  // A refused format leaves the port as it was.
  const CameraPortFormat previous = m_currentFormat;
  const uint8_t previousInJpeg = m_thumbnailInJpeg;
  // The new format is cached before the outputs are touched because IsRawPath, used below, reads
  // m_currentFormat.
  m_currentFormat = *format;
  // What the output delivers for a JPEG: the same image in NV21.
  CameraPortFormat frames = *format;
  if (jpeg) frames.FourCC = CAMERA_FOURCC_NV21;

  PvlResult r = PVL_OK;
  if (jpeg) {
    // With no thumbnail port, the JPEG manager keeps this default thumbnail format and
    // m_thumbnailInJpeg stays 0.
    static const CameraPortFormat none{};
    r = m_jpegManager->SetMainFormat(&frames);
    if (r == PVL_OK) r = m_jpegManager->SetThumbnailFormat(&none);
    m_thumbnailInJpeg = 0;
    if (r == PVL_OK && m_thumbnailPort) {
      // Marks the thumbnail output as needed by the JPEG, so a client Stop on the thumbnail port
      // leaves it running.
      r = m_thumbnailPort->SetActive(1);
      CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "Setting Format for Thumbnail Port as Predefined s_thumbnailFormat.");
      // For example, 1920x1080 (ratio 1.78) is wide, while 1600x1200 (1.33) is not; a zero height
      // skips the division.
      const bool wide = format->Height != 0 && double(format->Width) / double(format->Height) >= 1.66;
      const CameraPortFormat& predefined = wide ? kWideThumbnail : kNormalThumbnail;
      // The predefined size is used only when the main image is at least that large; otherwise the
      // thumbnail takes the main frame format, so a 320x180 main image gives a 320x180 thumbnail.
      if (format->Width >= predefined.Width && format->Height >= predefined.Height) {
        m_jpegThumbnailFormat = predefined;
        m_jpegThumbnailFormat.FrameInterval = format->FrameInterval;
        m_jpegThumbnailFormat.AutoFrameRate = format->AutoFrameRate;
      } else {
        m_jpegThumbnailFormat = frames;
      }
      // The thumbnail output scales the main image's whole view: at the
      // thumbnail's own aspect that view would be stretched. It runs at the
      // main image's aspect, just covering the thumbnail, whose centre is cut
      // out for the JPEG.
      CameraPortFormat cover = m_jpegThumbnailFormat;
      // Compares the aspect ratios by cross-multiplying. For a 1920x1080 main image with a 320x192
      // thumbnail, 368640 > 345600, so the main image is wider: width = ceil(368640/1080) = 342
      // (already even), giving a cover of 342x192. For 1600x1200 with 320x240, both products are
      // 384000, so nothing changes.
      const uint64_t wide64 = uint64_t(format->Width) * m_jpegThumbnailFormat.Height;
      const uint64_t high64 = uint64_t(format->Height) * m_jpegThumbnailFormat.Width;
      // When the thumbnail already has the main width (the fallback above), no cover is computed.
      if (m_jpegThumbnailFormat.Width != format->Width && wide64 > high64) {
        const uint64_t w = (wide64 + format->Height - 1) / format->Height;
        cover.Width = uint32_t((w + 1) & ~uint64_t(1));
      } else if (m_jpegThumbnailFormat.Width != format->Width && wide64 < high64) {
        const uint64_t h = (high64 + format->Width - 1) / format->Width;
        cover.Height = uint32_t((h + 1) & ~uint64_t(1));
      }
      // The rounding up to even could pass the main image's size, so the cover is clamped to it.
      if (cover.Width > format->Width) cover.Width = format->Width;
      if (cover.Height > format->Height) cover.Height = format->Height;
      cover.ClipRight = int32_t(cover.Width);
      cover.ClipBottom = int32_t(cover.Height);
      // Read by StartJpegCapture, which adds a pool for the cut thumbnail, and by
      // OnThumbnailFrame, which resizes through that pool.
      m_thumbnailCut = cover.Width != m_jpegThumbnailFormat.Width || cover.Height != m_jpegThumbnailFormat.Height;
      // Without a cut, copying back restores the thumbnail format's own clip fields, overwriting
      // those set just above.
      if (!m_thumbnailCut) cover = m_jpegThumbnailFormat;
      if (r == PVL_OK) r = m_thumbnailPort->SetFormat(&cover);
      // The thumbnail output gets the cover size, while the JPEG manager gets the final thumbnail
      // size.
      if (r == PVL_OK) r = m_jpegManager->SetThumbnailFormat(&m_jpegThumbnailFormat);
      if (r == PVL_OK) {
        m_thumbnailInJpeg = 1;
        // m_thumbnailInJpeg must be set first, because ComputeThumbnailCrop does nothing while it
        // is 0.
        r = ComputeThumbnailCrop();
      }
    }
  } else if (m_thumbnailPort) {
    // For non-JPEG formats the thumbnail output stays on only if its client has started it.
    r = m_thumbnailPort->SetActive(0);
  }

  if (r == PVL_OK) {
    if (IsRawPath()) {
      CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "Setting  RAW format for MainImage Port");
      // The raw output takes the client format unchanged. Otherwise it is disabled, and the still
      // output gets the NV21 frame format.
      r = m_rawOutput->Enable(kStill, 1);
      if (r == PVL_OK) r = m_rawOutput->SetFormat(kStill, format);
    } else {
      CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "Setting format for MainImage Port");
      if (m_rawOutput) r = m_rawOutput->Enable(kStill, 0);
      if (r == PVL_OK) r = CCameraStillPort::SetFormat(&frames);
    }
  }
  // Restores only the cached format and thumbnail flag.
  if (r != PVL_OK) {
    m_currentFormat = previous;
    m_thumbnailInJpeg = previousInJpeg;
  }
  return r;
}

// Reads the main-image crop from the JPEG property store and writes a matching thumbnail crop,
// centred in the thumbnail.
PvlResult CCameraMainImagePort::ComputeThumbnailCrop() {
  CPvlPtr<IPropertyStore> store;
  if (!m_jpegManager || m_jpegManager->GetProperties(&store) != PVL_OK) return PVL_E_FAIL;
  PvlValueRecord main{};
  main.type = PVL_VT_RECT;
  PvlResult r = store->GetProperty(ZUEUID_PROPERTY_JPEG_MAIN_CROP, &main);
  if (r != PVL_OK) return r;
  const CPvlRect c = main.payload.rect;
  PvlValueRecord thumb{};
  thumb.type = PVL_VT_RECT;
  // An all-zero main crop produces a zero thumbnail crop.
  if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0)
    return store->SetProperty(ZUEUID_PROPERTY_JPEG_THUMBNAIL_CROP, &thumb);
  const uint32_t tw0 = m_jpegThumbnailFormat.Width, th0 = m_jpegThumbnailFormat.Height;
  // With no thumbnail size, or no thumbnail in the JPEG, nothing is written and the call succeeds.
  if (tw0 == 0 || th0 == 0 || !m_thumbnailInJpeg) return PVL_OK;
  // The crop is client-written: an inverted or negative rectangle has no thumbnail part.
  if (c.right < c.left || c.bottom < c.top || c.left < 0 || c.top < 0) return PVL_E_BADARG;
  // The rectangles are inclusive, so a crop from 0 to 959 is 960 pixels wide.
  const double cropWidth = double(c.right) - c.left + 1, cropHeight = double(c.bottom) - c.top + 1;
  // For a 1920x1080 main image with crop 0,0,959,539, sx = sy = 2. A 320x192 thumbnail then gets
  // tw = 160 and th = 96, centred at 80,48 to 239,143, whatever the main crop's position.
  const double sx = m_currentFormat.Width / cropWidth, sy = m_currentFormat.Height / cropHeight;
  // A zero main width or height gives a zero scale, which is refused here.
  if (sx <= 0 || sy <= 0) return PVL_E_BADARG;
  const double tw = tw0 / sx, th = th0 / sy;
  const double left = (tw0 - tw) / 2, top = (th0 - th) / 2;
  thumb.payload.rect = CPvlRect{int32_t(left), int32_t(top), int32_t(tw + left - 1), int32_t(th + top - 1)};
  return store->SetProperty(ZUEUID_PROPERTY_JPEG_THUMBNAIL_CROP, &thumb);
}

PvlResult CCameraMainImagePort::GetBufferRequirements(BufferRequest* records, uint32_t capacity, uint32_t* count) {
  if (!count || (!records && capacity != 0)) return PVL_E_NULLPTR;
  // A JPEG is delivered as one contiguous buffer, so one record is reported.
  if (IsJpegOutput()) {
    *count = 1;
    // A capacity of 0 is a count-only query.
    if (capacity < 1) return PVL_OK;
    BufferRequest r{};
    PvlResult q = m_jpegManager->GetOutputBufferRequirements(&r);
    // The thumbnail pixels are added only when there is a thumbnail port and the JPEG manager's
    // query succeeded.
    const uint64_t thumb =
        m_thumbnailPort && q == PVL_OK ? uint64_t(m_jpegThumbnailFormat.Width) * m_jpegThumbnailFormat.Height : 0;
    // For a 1920x1080 main image at depth 12 with a 320x192 thumbnail: (2073600 + 61440) * 12 / 8
    // = 3202560, plus 65535 = 3268095 bytes. Fields other than count, size and source keep the
    // JPEG manager's values.
    const uint64_t size =
        ((uint64_t(m_currentFormat.Width) * m_currentFormat.Height + thumb) * m_currentFormat.Depth >> 3) + 65535;
    if (size > UINT32_MAX) return PVL_E_BADARG;
    r.count = 1;
    r.size = uint32_t(size);
    r.source = ZUEUID_BUFFER_SOURCE_CONTIGUOUS;
    records[0] = r;
    return PVL_OK;
  }
  if (IsRawPath()) return m_rawOutput->GetBufferInfo(kStill, records, int32_t(capacity), count);
  return CCameraStillPort::GetBufferRequirements(records, capacity, count);
}

// Returns the client's manager with a reference added, or null with PVL_OK when none has been set.
PvlResult CCameraMainImagePort::GetBufferAllocator(ICameraBufferManager** allocator) {
  if (!allocator) return PVL_E_NULLPTR;
  *allocator = m_clientBufferManager.Get();
  if (*allocator) (*allocator)->AddRef();
  return PVL_OK;
}

// Only stored here. StartCapture attaches it to an output, or, for JPEG, it is used for delivery
// buffers.
PvlResult CCameraMainImagePort::SetBufferManager(ICameraBufferManager* manager) {
  if (!manager) return PVL_E_NULLPTR;
  m_clientBufferManager = manager;
  return PVL_OK;
}

// Appends an IJPG copy of each base format, then one raw format. If the base returns 3 with
// capacity 8, the copies go in slots 3 to 5 and the raw format in slot 6, giving a count of 7.
// Entries past capacity are skipped, but count still grows, so a caller learns the size it needs.
PvlResult CCameraMainImagePort::GetSupportedFormats(CameraPortFormat* formats, uint32_t capacity, uint32_t* count) {
  PvlResult r = CCameraPort::GetSupportedFormats(formats, capacity, count);
  if (r != PVL_OK) return r;
  const uint32_t n = *count;
  if (m_jpegAvailable) {
    for (uint32_t i = 0; i < n; ++i) {
      if (formats && n + i < capacity) {
        formats[n + i] = formats[i];
        formats[n + i].FourCC = CAMERA_FOURCC_IJPG;
      }
    }
    *count += n;
  }
  if (m_rawOutput) {
    int32_t rawCount = 0;
    CameraPortFormat raw{};
    if (m_rawOutput->GetFormats(&raw, 1, &rawCount) == PVL_OK && rawCount > 0) {
      SensorTiming timing{};
      // When the sensor answers, the raw entry's frame interval is replaced by a value from the
      // sensor timing.
      if (Sensor() && Sensor()->GetTiming(&timing, 0) == PVL_OK) raw.FrameInterval = timing.Words[1];
      if (formats && *count + 1 <= capacity) formats[*count] = raw;
      *count += 1;
    }
  }
  return PVL_OK;
}

// Creates a pool and sets its requirements without allocating, so callers call Allocate. On
// failure the pointer is left empty.
PvlResult CCameraMainImagePort::MakeBufferManager(const BufferRequest& request,
                                                  CPvlPtr<ICameraBufferManager>& manager) {
  manager.Reset();
  PvlResult r = CMCameraBufferManager::CreateInstance(GetEnv(), ZUEUID_CLASS_BUFFER_MANAGER, nullptr, manager.Out());
  if (r == PVL_OK) r = manager->SetRequirements(&request);
  if (r != PVL_OK) manager.Reset();
  return r;
}

// Requires SetBufferManager to have been called first. For non-JPEG output the client's pool is
// attached directly to the active output.
PvlResult CCameraMainImagePort::StartCapture(uint32_t count) {
  m_captureCount = count;
  if (!m_clientBufferManager) return PVL_E_FAIL;
  if (IsJpegOutput()) return StartJpegCapture();
  if (IsRawPath()) return m_rawOutput->SetBufferManager(kStill, m_clientBufferManager);
  return CCameraStillPort::SetBufferManager(m_clientBufferManager);
}

// The JPEG manager's request is then replaced by the still output's contiguous record. Only the
// count comes from the capture count.
PvlResult CCameraMainImagePort::StartJpegCapture() {
  BufferRequest request{};
  PvlResult r = m_jpegManager->QueryBufferInfo(&request);
  if (r == PVL_OK) r = GetBufferRequirement(&request, ZUEUID_BUFFER_SOURCE_CONTIGUOUS);
  request.count = m_captureCount;
  if (r == PVL_OK) r = MakeBufferManager(request, m_jpegBufferManager);
  if (r == PVL_OK) r = CCameraStillPort::SetBufferManager(m_jpegBufferManager);
  if (r != PVL_OK) return r;

  // Three cases. If the client has not started the thumbnail port, its output feeds only the JPEG
  // through internal pools. A burst with the client started drops the thumbnail from the JPEG. A
  // single capture with the client started uses the client's frames, resized when they are large
  // enough.
  if (m_thumbnailPort && !m_thumbnailPort->IsClientStarted()) {
    BufferRequest thumb{};
    r = m_thumbnailPort->GetBufferRequirement(&thumb, ZUEUID_BUFFER_SOURCE_CONTIGUOUS);
    thumb.count = m_captureCount;
    if (r == PVL_OK) r = MakeBufferManager(thumb, m_thumbnailBufferManager);
    if (r == PVL_OK) r = m_thumbnailPort->SetBufferManager(m_thumbnailBufferManager);
    if (r == PVL_OK) r = m_thumbnailBufferManager->Allocate();
    if (r == PVL_OK && m_thumbnailCut) {
      BufferRequest cut{};
      cut.count = m_captureCount;
      // NV21 at the JPEG thumbnail size: 320x192 gives 92160 bytes.
      cut.size = m_jpegThumbnailFormat.Width * m_jpegThumbnailFormat.Height * 3 / 2;
      cut.source = ZUEUID_BUFFER_SOURCE_CONTIGUOUS;
      r = MakeBufferManager(cut, m_thumbnailCutManager);
      if (r == PVL_OK) r = m_thumbnailCutManager->Allocate();
    }
    m_thumbnailInJpeg = 1;
    m_thumbnailResize = 0;
  } else if (m_thumbnailPort && m_captureCount != 1) {
    static const CameraPortFormat none{};
    r = m_jpegManager->SetThumbnailFormat(&none);
    m_thumbnailInJpeg = 0;
  } else if (m_thumbnailPort) {
    CameraPortFormat client{};
    r = m_thumbnailPort->GetFormat(&client);
    if (r == PVL_OK) {
      // If the client frames are at least the thumbnail size, they are scaled down. Smaller ones
      // make the JPEG thumbnail adopt the client format as it is.
      if (client.Width >= m_jpegThumbnailFormat.Width && client.Height >= m_jpegThumbnailFormat.Height) {
        m_thumbnailResize = 1;
      } else {
        m_jpegThumbnailFormat = client;
        m_thumbnailResize = 0;
      }
      r = m_jpegManager->SetThumbnailFormat(&m_jpegThumbnailFormat);
    }
    if (r == PVL_OK) {
      m_thumbnailInJpeg = 1;
      r = ComputeThumbnailCrop();
    }
    if (r == PVL_OK && m_thumbnailResize) {
      BufferRequest thumb{};
      thumb.count = m_captureCount;
      // At depth 12, a 320x240 thumbnail gives 115200 bytes.
      thumb.size = m_jpegThumbnailFormat.Width * m_jpegThumbnailFormat.Height * m_jpegThumbnailFormat.Depth >> 3;
      thumb.source = ZUEUID_BUFFER_SOURCE_CONTIGUOUS;
      r = MakeBufferManager(thumb, m_thumbnailBufferManager);
      if (r == PVL_OK) r = m_thumbnailBufferManager->Allocate();
    }
  }
  if (r != PVL_OK) return r;
  // The main JPEG pool is allocated last, so its failure frees the thumbnail pools allocated
  // above. Those managers are kept until StopCapture.
  r = m_jpegBufferManager->Allocate();
  if (r != PVL_OK && m_thumbnailBufferManager) m_thumbnailBufferManager->Free();
  if (r != PVL_OK && m_thumbnailCutManager) m_thumbnailCutManager->Free();
  return r;
}

// Each pool is detached from its output before being freed. A Free failure sets PVL_E_FAIL, but
// the remaining pools are still released.
PvlResult CCameraMainImagePort::StopCapture() {
  PvlResult r = PVL_OK;
  if (m_jpegBufferManager) {
    // The output lets go of the pool too; a frame still held comes home later.
    if (Output()) Output()->SetBufferManager(kStill, nullptr);
    if (m_jpegBufferManager->Free() != PVL_OK) r = PVL_E_FAIL;
    m_jpegBufferManager.Reset();
  }
  if (m_thumbnailBufferManager) {
    IVideoOutput* thumbOutput = nullptr;
    // This mirrors the condition under which StartJpegCapture attached the pool to the thumbnail
    // output. The reference from GetOutput is released right after use.
    if (m_thumbnailPort && !m_thumbnailPort->IsClientStarted() && m_thumbnailPort->GetOutput(&thumbOutput) == PVL_OK &&
        thumbOutput) {
      thumbOutput->SetBufferManager(kStill, nullptr);
      thumbOutput->Release();
    }
    if (m_thumbnailBufferManager->Free() != PVL_OK) r = PVL_E_FAIL;
    m_thumbnailBufferManager.Reset();
  }
  if (m_thumbnailCutManager) {
    if (m_thumbnailCutManager->Free() != PVL_OK) r = PVL_E_FAIL;
    m_thumbnailCutManager.Reset();
  }
  return r;
}

void CCameraMainImagePort::EndJpegCapture() {
  // Tells the JPEG manager whether a thumbnail was part of this capture.
  if (m_jpegManager) m_jpegManager->EndCapture(m_thumbnailInJpeg != 0);
}

PvlResult CCameraMainImagePort::OnMainFrame(IPvlMediaBuffer* frame) {
  if (!m_jpegManager) return PVL_E_FAIL;
  return m_jpegManager->OnMainFrame(frame);
}

// Routes thumbnail frames. If the client has not started, the frame goes only to the JPEG, through
// the cut pool when a cut is set. Otherwise the JPEG receives it (resized if needed), and then the
// frame is queued to the client's port.
PvlResult CCameraMainImagePort::OnThumbnailFrame(IPvlMediaBuffer* frame) {
  if (!frame) return PVL_E_NULLPTR;
  const bool clientStarted = m_thumbnailPort && m_thumbnailPort->IsClientStarted();
  PvlResult r = PVL_OK;
  if (m_thumbnailInJpeg && m_jpegManager) {
    if (!clientStarted) {
      return m_thumbnailCut && m_thumbnailCutManager ? ResizeIntoThumbnail(frame, m_thumbnailCutManager.Get())
                                                     : m_jpegManager->OnThumbnailFrame(frame);
    }
    r = m_thumbnailResize ? ResizeIntoThumbnail(frame, m_thumbnailBufferManager.Get())
                          : m_jpegManager->OnThumbnailFrame(frame);
  }
  if (r == PVL_OK && m_thumbnailPort) r = m_thumbnailPort->QueueFrame(frame);
  return r;
}

// The source size comes from the thumbnail port's format, which for a cut is the cover, for
// example 342x192. A pool buffer receives the resized NV21 image, for example 320x192 (92160
// bytes), before it goes to the JPEG manager.
PvlResult CCameraMainImagePort::ResizeIntoThumbnail(IPvlMediaBuffer* frame, ICameraBufferManager* targets) {
  CameraPortFormat client{};
  PvlResult r = m_thumbnailPort->GetFormat(&client);
  if (r != PVL_OK) return r;
  if (!targets) return PVL_E_FAIL;
  CPvlPtr<IPvlMediaBuffer> target;
  r = targets->GetBuffer(1, &target);
  if (r != PVL_OK) {
    CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "Error getting buffer to resize image for preview result = %d", int(r));
    return r;
  }
  const uint32_t w = m_jpegThumbnailFormat.Width, h = m_jpegThumbnailFormat.Height;
  uint8_t* source = nullptr;
  uint8_t* destination = nullptr;
  r = FramePlanes(frame, client.Width, client.Height, &source);
  if (r == PVL_OK) r = FramePlanes(target, w, h, &destination);
  if (r == PVL_OK) r = Resize(source, client.Width, client.Height, destination, w, h);
  if (r == PVL_OK) r = target->SetActualSize(w * h * 3 / 2);
  if (r == PVL_OK) r = m_jpegManager->OnThumbnailFrame(target);
  return r;
}

// The flag is narrowed to 8 bits for the buffer manager.
PvlResult CCameraMainImagePort::GetDeliveryBuffer(uint32_t flag, IPvlMediaBuffer** buffer) {
  if (!buffer) return PVL_E_NULLPTR;
  *buffer = nullptr;
  if (!m_clientBufferManager) return PVL_E_NOTREADY;
  return m_clientBufferManager->GetBuffer(uint8_t(flag), buffer);
}

// Nearest-neighbour downscale of NV21, sampling the centre of the source at the target's aspect
// ratio.
PvlResult CCameraMainImagePort::Resize(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
                                       uint8_t* destination, uint32_t width, uint32_t height) {
  if (!source || !destination) return PVL_E_NULLPTR;
  if (sourceWidth < 2 || sourceHeight < 2 || width < 2 || height < 2) return PVL_E_FAIL;
  // Only down: the index tables would read past a row on the way up.
  if (width > sourceWidth || height > sourceHeight) return PVL_E_FAIL;
  std::vector<uint32_t> columns, rows;
  try {
    columns.assign(width + 1, 0);
    rows.assign(height + 1, 0);
  } catch (const std::bad_alloc&) {
    return PVL_E_OUTOFMEMORY;
  }
  // Fills entries 1 to `to` with the source index at which the accumulated step crosses `from`,
  // leaving entry 0 at 0. For from = 4 and to = 2, the table is 0,1,3, so rows 1 and 2 are
  // sampled.
  auto table = [](std::vector<uint32_t>& t, uint32_t from, uint32_t to) {
    uint32_t acc = 0, next = 1;
    for (uint32_t s = 0; s < from && next <= to; ++s) {
      acc += to;
      if (acc >= from) {
        t[next++] = s;
        acc -= from;
      }
    }
  };
  // The centre of the source at the target's aspect (even offsets keep the
  // chroma pairs whole).
  uint32_t usedWidth = sourceWidth, usedHeight = sourceHeight;
  // Going from 342x192 to 320x192, 65664 > 61440, so usedWidth = (61440 + 96) / 192 = 320, and the
  // left offset is 11, rounded down to 10.
  const uint64_t wide = uint64_t(sourceWidth) * height, high = uint64_t(sourceHeight) * width;
  if (wide > high) usedWidth = uint32_t((high + height / 2) / height);
  if (wide < high) usedHeight = uint32_t((wide + width / 2) / width);
  // Keeping the used area at least as large as the target lets the table fill an entry for each
  // target row and column.
  if (usedWidth < width) usedWidth = width;
  if (usedHeight < height) usedHeight = height;
  const uint32_t left = ((sourceWidth - usedWidth) / 2) & ~1u, top = ((sourceHeight - usedHeight) / 2) & ~1u;
  table(columns, usedWidth, width);
  table(rows, usedHeight, height);
  // The interleaved chroma plane follows the luma plane, and its rows are as wide in bytes as the
  // luma rows.
  const uint8_t* sourceChroma = source + size_t(sourceWidth) * sourceHeight;
  uint8_t* chroma = destination + size_t(width) * height;
  for (uint32_t y = 0; y < height; ++y) {
    // Samples one row past the table entry, clamped to the last used row.
    const uint32_t sy = top + (rows[y] + 1 < usedHeight ? rows[y] + 1 : usedHeight - 1);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t sx = left + (columns[x] + 1 < usedWidth ? columns[x] + 1 : usedWidth - 1);
      destination[size_t(y) * width + x] = source[size_t(sy) * sourceWidth + sx];
      // Chroma is written once per 2x2 block, taken from the source position sampled for the
      // block's top-left pixel.
      if ((y & 1) == 0 && (x & 1) == 0) {
        const uint8_t* from = sourceChroma + size_t(sy / 2) * sourceWidth + (sx / 2) * 2;
        uint8_t* to = chroma + size_t(y / 2) * width + (x / 2) * 2;
        to[0] = from[0];
        // For an odd width, the last pair has no room for its second byte.
        if ((x / 2) * 2 + 1 < width) to[1] = from[1];
      }
    }
  }
  return PVL_OK;
}
