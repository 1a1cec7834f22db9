// The port manager (see the header).
#include "ccameraportmanager.h"

#include <string.h>

#include <new>
#include <vector>

#include "plindor.h"
#include "pvllog.h"

namespace {

// Reported by GetEnabledSnapshotFormats as the main image's width and height, in place of the
// main-image port's own size.
constexpr uint32_t kSensorFullWidth = 2592;
constexpr uint32_t kSensorFullHeight = 1944;

// Throws instead of returning, so a failure deep inside Construct unwinds to Create's catch. A
// successful query that yields no format counts as PVL_E_FAIL. Callers outside Create must catch
// it themselves, as GetMainVideoOutput does.
CameraPortFormat FirstFormat(IVideoOutput* output) {
  if (!output) throw Camera::CZUEException(PVL_E_NULLPTR);
  CameraPortFormat f{};
  int32_t n = 0;
  PvlResult r = output->GetFormats(&f, 1, &n);
  if (r == PVL_OK && n < 1) r = PVL_E_FAIL;
  if (r != PVL_OK) throw Camera::CZUEException(r);
  return f;
}

// ITU-R BT.601 studio-range conversion with coefficients scaled by 256; the +128 rounds before the
// shift. White (255, 255, 255) gives Y = ((220 x 255 + 128) >> 8) + 16 = 235. It gives Cb = Cr =
// 128, because each chroma row's coefficients sum to zero.
inline int32_t Y601(int r, int g, int b) { return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16; }
inline int32_t Cb601(int r, int g, int b) { return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128; }
inline int32_t Cr601(int r, int g, int b) { return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128; }

}  // namespace

PvlResult CCameraPortManager::Create(IEnv* env, ICameraStateMachine* machine, IVfeService* vfe,
                                     ICameraSensorService* sensor, CCameraPortManager** manager) {
  if (!env || !vfe || !manager) return PVL_E_NULLPTR;
  *manager = nullptr;
  // Allocates without throwing, so running out of memory becomes a return code and not an
  // exception.
  CCameraPortManager* self = new (std::nothrow) CCameraPortManager(env, machine, vfe, sensor);
  if (!self) return PVL_E_OUTOFMEMORY;
  // This is the caller's one reference. On any construction failure, Release drops it and destroys
  // the partly built object together with the records and ports it already holds.
  self->AddRef();
  PvlResult r;
  try {
    r = self->Construct();
  } catch (const Camera::CZUEException& e) {
    r = e.GetResult();
  } catch (const std::bad_alloc&) {
    r = PVL_E_OUTOFMEMORY;
  }
  if (r != PVL_OK) {
    self->Release();
    return r;
  }
  *manager = self;
  return PVL_OK;
}

CCameraPortManager::CCameraPortManager(IEnv* env, ICameraStateMachine* machine, IVfeService* vfe,
                                       ICameraSensorService* sensor)
    : CPvlObject(env),
      m_machine(machine),
      m_vfe(vfe),
      m_sensor(sensor),
      m_mainOutputId(0),
      m_thumbnailOutputId(0),
      m_snapshotCount(0),
      m_mainDelivered(0),
      m_thumbnailDelivered(0) {}

CCameraPortManager::~CCameraPortManager() {
  CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "CCameraPortManager Destructor!");
  m_ports.clear();
  m_thumbnailPort.Reset();
  m_mainImagePort.Reset();
}

uint64_t CCameraPortManager::Area(IVideoOutput* output) {
  CameraPortFormat f = FirstFormat(output);
  return uint64_t(f.Width) * f.Height;
}

PvlResult CCameraPortManager::Construct() {
  uint32_t count = 0;
  // The first call asks only for the count and the second fills the vector. The clamp below keeps
  // a larger second count from reading past the vector.
  PvlResult r = m_vfe->GetOutputs(nullptr, 0, &count);
  if (r != PVL_OK) return r;
  std::vector<IVideoOutput*> outputs(count, nullptr);
  r = m_vfe->GetOutputs(outputs.data(), int32_t(count), &count);
  if (count > outputs.size()) count = uint32_t(outputs.size());
  // Every handed-out output is held by a record or released here.
  struct Holder {
    std::vector<IVideoOutput*>& v;
    ~Holder() {
      for (IVideoOutput* o : v)
        if (o) o->Release();
    }
  } holder{outputs};
  if (r != PVL_OK) return r;

  // These pointers into the map stay valid while later outputs are inserted, because std::map
  // never moves its nodes.
  Record* best = nullptr;
  Record* second = nullptr;
  Record* raw = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    IVideoOutput* output = outputs[i];
    if (!output) return PVL_E_NULLPTR;
    uint32_t id = 0;
    r = output->GetOutputId(&id);
    if (r != PVL_OK) return r;
    // operator[] inserts a default record for an identifier not seen before.
    Record& record = m_ports[id];
    record.output = output;
    // The first format's colour space decides the record's role. YUV gets a video port, RAW is
    // remembered for the main-image port, and anything else aborts construction.
    const CameraPortFormat first = FirstFormat(output);
    if (first.idColorSpace == ZUEUID_COLORSPACE_YUV) {
      r = CCameraVideoPort::Create(GetEnv(), &record.video);
      if (r == PVL_OK) r = record.video->Attach(output, m_sensor);
      if (r != PVL_OK) return r;
      // The first YUV output becomes main. A later one with an equal or larger area takes over
      // main and pushes the old main to thumbnail. A smaller one becomes thumbnail in place of any
      // earlier thumbnail. For example, 1280x720 then 1920x1080 gives main 1920x1080 and thumbnail
      // 1280x720.
      if (!best) {
        best = &record;
        m_mainOutputId = id;
      } else if (Area(output) >= Area(best->output)) {
        second = best;
        m_thumbnailOutputId = m_mainOutputId;
        best = &record;
        m_mainOutputId = id;
      } else {
        second = &record;
        m_thumbnailOutputId = id;
      }
    } else if (first.idColorSpace == ZUEUID_COLORSPACE_RAW) {
      raw = &record;
    } else {
      return PVL_E_FAIL;
    }
  }

  // Without any YUV output neither still port is created, and a raw output, if present, feeds
  // nothing.
  if (best) {
    r = CCameraMainImagePort::Create(GetEnv(), &m_mainImagePort);
    if (r == PVL_OK) r = m_mainImagePort->Attach(best->output, m_sensor);
    // The raw record's still pointer names the main-image port, so outside JPEG mode raw frames
    // are routed there.
    if (r == PVL_OK && raw) {
      r = m_mainImagePort->SetRawOutput(raw->output);
      raw->still = m_mainImagePort.Get();
    }
    if (r != PVL_OK) return r;
    best->still = m_mainImagePort.Get();
  }
  if (second) {
    r = CCameraThumbnailPort::Create(GetEnv(), &m_thumbnailPort);
    if (r == PVL_OK) r = m_thumbnailPort->Attach(second->output, m_sensor);
    if (r != PVL_OK) return r;
    second->still = m_thumbnailPort.Get();
    // The main-image port is linked to the thumbnail port only when both exist.
    if (m_mainImagePort) m_mainImagePort->SetThumbnailPort(m_thumbnailPort);
  }
  return PVL_OK;
}

PvlResult CCameraPortManager::GetPorts(ICameraPort** ports, uint32_t capacity, uint32_t* count) {
  if (!ports || !count) return PVL_E_NULLPTR;
  *count = 0;
  // The count grows for every port, even past capacity, so a small array still learns the full
  // number. With three video ports and a capacity of 2, two ports are stored, each AddRef'd for
  // the caller to release, and the count comes back as 5.
  auto add = [&](ICameraPort* port) {
    if (*count < capacity) {
      port->AddRef();
      ports[*count] = port;
    }
    ++*count;
  };
  for (auto& entry : m_ports)
    if (entry.second.video) add(entry.second.video);
  if (m_mainImagePort) add(m_mainImagePort.Get());
  if (m_thumbnailPort) add(m_thumbnailPort.Get());
  return PVL_OK;
}

PvlResult CCameraPortManager::GetMainVideoOutput(uint32_t* outputId, CameraPortFormat* format) {
  if (!outputId || !format) return PVL_E_NULLPTR;
  const Record* chosen = nullptr;
  uint32_t chosenId = 0;
  uint64_t largest = 0;
  // Only started video ports compete. The largest first-format area wins, and because of >= a
  // later, higher-identifier port wins a tie. The format returned is the video-mode one, not the
  // first format used for ranking.
  for (auto& entry : m_ports) {
    const Record& record = entry.second;
    if (!record.video || !record.video->IsStarted()) continue;
    uint64_t area = 0;
    // Area throws, and this call does not run under Create's catch, so the exception's result
    // becomes the return value here.
    try {
      area = Area(record.output);
    } catch (const Camera::CZUEException& e) {
      return e.GetResult();
    }
    if (!chosen || area >= largest) {
      chosen = &record;
      chosenId = entry.first;
      largest = area;
    }
  }
  if (!chosen) return PVL_E_FAIL;
  *outputId = chosenId;
  return chosen->output->GetFormat(VIDEO_OUTPUT_MODE_VIDEO, format);
}

PvlResult CCameraPortManager::GetSnapshotMainFormat(uint32_t* outputId, CameraPortFormat* format) {
  if (!outputId || !format) return PVL_E_NULLPTR;
  if (!m_mainImagePort) return PVL_E_FAIL;
  // With a main-image port present, m_mainOutputId names a record that Construct created, so
  // operator[] adds nothing here.
  IVideoOutput* output = m_ports[m_mainOutputId].output;
  if (!output) return PVL_E_FAIL;
  *outputId = m_mainOutputId;
  return output->GetFormat(VIDEO_OUTPUT_MODE_STILL, format);
}

PvlResult CCameraPortManager::GetSnapshotThumbnailFormat(uint32_t* outputId, CameraPortFormat* format) {
  if (!outputId || !format) return PVL_E_NULLPTR;
  if (!m_thumbnailPort) return PVL_E_FAIL;
  *outputId = m_thumbnailOutputId;
  // The thumbnail format comes from the port, whereas the main format above comes from the output
  // in still mode.
  return m_thumbnailPort->GetFormat(format);
}

PvlResult CCameraPortManager::SetSnapshotCount(uint32_t count) {
  if (!m_mainImagePort) return PVL_E_NULLPTR;
  // Resets both delivered counters, so each new count starts a fresh quota for QueueSnapshotFrame.
  m_snapshotCount = count;
  m_mainDelivered = 0;
  m_thumbnailDelivered = 0;
  return PVL_OK;
}

PvlResult CCameraPortManager::GetJpegProperties(IPropertyStore** store) {
  if (!store) return PVL_E_NULLPTR;
  *store = nullptr;
  // Without JPEG support the result is PVL_E_UNSUPPORTED, and *store stays null.
  if (!m_mainImagePort || !m_mainImagePort->IsJpegAvailable()) return PVL_E_UNSUPPORTED;
  return m_mainImagePort->GetJpegProperties(store);
}

bool CCameraPortManager::IsJpegOutput() { return m_mainImagePort && m_mainImagePort->IsJpegOutput(); }

PvlResult CCameraPortManager::SetPortMode(uint8_t mode) {
  for (auto& entry : m_ports)
    if (entry.second.video) entry.second.video->SetMode(mode);
  if (m_thumbnailPort) m_thumbnailPort->SetMode(mode);
  // The returned result is the main-image port's. With no main-image port the call succeeds once
  // the other ports are set.
  return m_mainImagePort ? m_mainImagePort->SetMode(mode) : PVL_OK;
}

PvlResult CCameraPortManager::GetEnabledVideoFormats(CameraPortFormat* formats, uint32_t capacity, uint32_t* count) {
  if (!count) return PVL_E_NULLPTR;
  *count = 0;
  for (auto& entry : m_ports) {
    ICameraPort* port = entry.second.video;
    if (!port || !port->IsStarted()) continue;
    // As in GetPorts, the count covers every started port even when formats is null or full, so a
    // first call with null formats can size the array.
    if (formats && *count < capacity) {
      PvlResult r = port->GetFormat(&formats[*count]);
      if (r != PVL_OK) return r;
    }
    ++*count;
  }
  return PVL_OK;
}

PvlResult CCameraPortManager::GetEnabledSnapshotFormats(CameraPortFormat* formats, uint32_t capacity, uint32_t* count) {
  if (!count) return PVL_E_NULLPTR;
  *count = 0;
  if (m_mainImagePort && m_mainImagePort->IsStarted()) {
    if (formats && *count < capacity) {
      PvlResult r = m_mainImagePort->GetFormat(&formats[*count]);
      if (r != PVL_OK) return r;
      // The sensor's full size: the main image is taken from the whole frame.
      formats[*count].Width = kSensorFullWidth;
      formats[*count].Height = kSensorFullHeight;
    }
    ++*count;
  }
  if (m_thumbnailPort && m_thumbnailPort->IsStarted()) {
    if (formats && *count < capacity) {
      PvlResult r = m_thumbnailPort->GetFormat(&formats[*count]);
      if (r != PVL_OK) return r;
    }
    ++*count;
  }
  return PVL_OK;
}

PvlResult CCameraPortManager::QueueVideoFrame(uint32_t outputId, IPvlMediaBuffer* buffer) {
  auto it = m_ports.find(outputId);
  PvlResult r;
  if (it == m_ports.end() || !it->second.video) {
    // No video port here (unknown output, or the raw output).
    r = PVL_E_NOTFOUND;
    CAMERA_DEBUG_LOG(CAMERA_LOG_ERROR, "ERROR queing frame to invalid camera port %d", int(outputId));
  } else {
    r = it->second.video->QueueFrame(buffer);
  }
  // An unknown output is logged twice: once with its identifier and once here.
  if (r != PVL_OK) CAMERA_DEBUG_LOG(CAMERA_LOG_ERROR, "ERROR queing frame to camera port");
  return r;
}

PvlResult CCameraPortManager::VideoFrameLost(uint32_t outputId) {
  auto it = m_ports.find(outputId);
  if (it == m_ports.end() || !it->second.video) return PVL_E_NOTFOUND;
  // The manager's video ports are its own CCameraVideoPort objects.
  static_cast<CCameraPort*>(it->second.video.Get())->NoteLostFrame();
  return PVL_OK;
}

void CCameraPortManager::VideoDeviceLost() {
  // Forwards to every video port, started or not; the still ports are not told.
  for (auto& [output, record] : m_ports)
    if (record.video) static_cast<CCameraPort*>(record.video.Get())->NoteDeviceLost();
}

void CCameraPortManager::VideoDeviceBack() {
  for (auto& [output, record] : m_ports)
    if (record.video) static_cast<CCameraPort*>(record.video.Get())->NoteDeviceBack();
}

PvlResult CCameraPortManager::QueueSnapshotFrame(uint32_t outputId, IPvlMediaBuffer* buffer) {
  // Main and thumbnail each pass at most m_snapshotCount frames. The counter rises before routing,
  // so a frame that fails still uses up its place. With a count of 2, the third main frame returns
  // PVL_OK without reaching any port. Frames of other outputs, such as raw, are not counted.
  if (m_mainImagePort && outputId == m_mainOutputId) {
    if (m_mainDelivered == m_snapshotCount) return PVL_OK;
    ++m_mainDelivered;
  } else if (m_thumbnailPort && outputId == m_thumbnailOutputId) {
    if (m_thumbnailDelivered == m_snapshotCount) return PVL_OK;
    ++m_thumbnailDelivered;
  }
  PvlResult r = RouteSnapshotFrame(outputId, buffer);
  if (r != PVL_OK) {
    CAMERA_DEBUG_LOG(CAMERA_LOG_ERROR, "ERROR queing frame to camera port");
    // A routing failure ends the capture through the state machine, when one was given.
    if (m_machine) m_machine->RaiseStop();
  }
  return r;
}

PvlResult CCameraPortManager::RouteSnapshotFrame(uint32_t outputId, IPvlMediaBuffer* buffer) {
  if (!buffer) return PVL_E_NULLPTR;
  // Outside JPEG mode each frame goes to its record's still port, the raw output's included.
  if (!IsJpegOutput()) {
    auto it = m_ports.find(outputId);
    if (it == m_ports.end() || !it->second.still) {
      CAMERA_DEBUG_LOG(CAMERA_LOG_ERROR, "ERROR queing frame to invalid camera port %d", int(outputId));
      return PVL_E_NOTFOUND;
    }
    return it->second.still->QueueFrame(buffer);
  }
  // In JPEG mode the main image gets the date/time overlay before encoding. Any output other than
  // main or thumbnail, the raw one included, gets PVL_E_FAIL.
  if (outputId == m_mainOutputId) {
    StampMainFrame(buffer);
    return m_mainImagePort->OnMainFrame(buffer);
  }
  if (m_thumbnailPort && outputId == m_thumbnailOutputId) return m_mainImagePort->OnThumbnailFrame(buffer);
  return PVL_E_FAIL;
}

void CCameraPortManager::StampMainFrame(IPvlMediaBuffer* buffer) {
  uint64_t va = 0;
  // Any failure to get the address, stamp, format or buffer bounds skips the stamp silently, and
  // the frame is still encoded.
  if (buffer->GetVirtualAddress(&va) != PVL_OK) return;
  CameraTimeStampInfo stamp{};
  if (!VantorGetTimeStamp(&stamp)) {
    CAMERA_DEBUG_LOG(CAMERA_LOG_DETAIL, "call VantorGetTimeStamp failed \n");
    return;
  }
  // The main image is treated as luma followed by one interleaved chroma plane. crFirst below
  // picks the NV21 order within each chroma pair.
  stamp.dwFormat = CAMERA_STAMP_SEMIPLANAR_420;
  // The frame's own size and layout, never the mailbox's (a client writes that).
  CameraPortFormat format{};
  uint32_t offset = 0, capacity = 0;
  IVideoOutput* output = m_ports[m_mainOutputId].output;
  if (!output || output->GetFormat(VIDEO_OUTPUT_MODE_STILL, &format) != PVL_OK) return;
  // An offset beyond the capacity is rejected, so capacity - offset below cannot wrap round.
  if (buffer->GetOffset(&offset) != PVL_OK || buffer->GetCapacity(&capacity) != PVL_OK || offset > capacity) return;
  uint8_t* frame = reinterpret_cast<uint8_t*>(uintptr_t(va)) + offset;
  CAMERA_DEBUG_LOG(
      CAMERA_LOG_DETAIL,
      "VantorGetTimeStamp: pbsrc=0x%x, pbdst=0x%x, ampW=%d, ampH=%d, ImgW=%d, ImgH=%d, cx=%d, cy=%d, dwFormat=%x\n",
      unsigned(uintptr_t(stamp.pb)), unsigned(uintptr_t(frame)), int(stamp.aW), int(stamp.aH), int(format.Width),
      int(format.Height), int(stamp.cx), int(stamp.cy), unsigned(stamp.dwFormat));
  OverlayTimeStamp(static_cast<const uint8_t*>(stamp.pb), frame, capacity - offset, stamp.aW, stamp.aH, format.Width,
                   format.Height, stamp.cx, stamp.cy, stamp.dwFormat, format.FourCC == CAMERA_FOURCC_NV21);
}

uint32_t CCameraPortManager::OverlayTimeStamp(const uint8_t* source, uint8_t* destination, uint32_t frameSize,
                                              uint32_t stampWidth, uint32_t stampHeight, uint32_t imageWidth,
                                              uint32_t imageHeight, uint32_t x, uint32_t y, uint32_t format,
                                              bool crFirst) {
  // Returns 0 without touching the frame for null pointers, empty sizes, an unknown layout, a
  // frame too small for its size, odd frame sizes or a position outside the frame.
  if (!source || !destination || !stampWidth || !stampHeight || !imageWidth || !imageHeight) return 0;
  const bool packed = format == CAMERA_STAMP_PACKED_422;
  if (!packed && format != CAMERA_STAMP_SEMIPLANAR_420 && format != CAMERA_STAMP_PLANAR_420 &&
      format != CAMERA_STAMP_PLANAR_420_CRCB)
    return 0;
  const uint64_t pixels = uint64_t(imageWidth) * imageHeight;
  // 4:2:0 needs 1.5 bytes per pixel and 4:2:2 needs 2, so a 640 x 480 frame needs 460800 or 614400
  // bytes. The 64-bit product keeps the check from wrapping.
  if ((packed ? pixels * 2 : pixels * 3 / 2) > frameSize) return 0;
  // Chroma covers pixel pairs (4:2:2) or 2 x 2 blocks (4:2:0): the frame has
  // even sizes and the stamp sits on even coordinates.
  if ((imageWidth & 1) || (!packed && (imageHeight & 1))) return 0;
  // Rounded down to even: x = 101 draws from column 100.
  x &= ~1u;
  if (!packed) y &= ~1u;
  if (x >= imageWidth || y >= imageHeight) return 0;
  // Clip the stamp to the frame.
  const uint32_t width = stampWidth < imageWidth - x ? stampWidth : imageWidth - x;
  const uint32_t height = stampHeight < imageHeight - y ? stampHeight : imageHeight - y;
  auto pixel = [&](uint32_t row, uint32_t col) { return source + (size_t(row) * stampWidth + col) * 3; };

  if (packed) {
    for (uint32_t row = 0; row < height; ++row) {
      // Frame rows are imageWidth x 2 bytes and stamp columns step in pairs. A clipped width that
      // is odd leaves the last pair with one pixel and p1 null.
      uint8_t* line = destination + size_t(y + row) * imageWidth * 2;
      for (uint32_t col = 0; col < width; col += 2) {
        uint8_t* pair = line + size_t(x + col) * 2;  // Y0 Cr Y1 Cb
        const uint8_t* p0 = pixel(row, col);
        const uint8_t* p1 = col + 1 < width ? pixel(row, col + 1) : nullptr;
        // In this layout a pixel is opaque only if R, G and B are all nonzero; the 4:2:0 path
        // below tests R alone.
        const bool o0 = p0[0] && p0[1] && p0[2];
        const bool o1 = p1 && p1[0] && p1[1] && p1[2];
        if (o0) pair[0] = uint8_t(Y601(p0[0], p0[1], p0[2]));
        if (o1) pair[2] = uint8_t(Y601(p1[0], p1[1], p1[2]));
        // The pair's chroma becomes the mean of both pixels' Cr and Cb, written only when both
        // pixels are opaque.
        if (o0 && o1) {
          pair[1] = uint8_t((Cr601(p0[0], p0[1], p0[2]) + Cr601(p1[0], p1[1], p1[2])) >> 1);
          pair[3] = uint8_t((Cb601(p0[0], p0[1], p0[2]) + Cb601(p1[0], p1[1], p1[2])) >> 1);
        }
        // One opaque pixel of a pair: the pair keeps the frame's chroma.
      }
    }
    return 1;
  }

  // Chroma starts right after the imageWidth x imageHeight luma plane in every 4:2:0 layout.
  uint8_t* chroma = destination + pixels;
  for (uint32_t by = 0; by < height; by += 2) {
    for (uint32_t bx = 0; bx < width; bx += 2) {
      const uint32_t fy = y + by, fx = x + bx;
      uint8_t *cb = nullptr, *cr = nullptr;
      if (format == CAMERA_STAMP_SEMIPLANAR_420) {
        // Semiplanar chroma rows are imageWidth bytes, with one Cb/Cr pair per two columns, so the
        // even fx lands on the pair's first byte.
        uint8_t* pair = chroma + size_t(fy / 2) * imageWidth + fx;
        cb = crFirst ? pair + 1 : pair;
        cr = crFirst ? pair : pair + 1;
      } else {
        // Each planar chroma plane is a quarter of the luma size, with rows of imageWidth / 2.
        // PLANAR_420 puts Cb first and PLANAR_420_CRCB puts Cr first.
        const size_t quarter = pixels / 4;
        const size_t at = size_t(fy / 2) * (imageWidth / 2) + fx / 2;
        uint8_t* first = chroma + at;
        uint8_t* second = chroma + quarter + at;
        cb = format == CAMERA_STAMP_PLANAR_420 ? first : second;
        cr = format == CAMERA_STAMP_PLANAR_420 ? second : first;
      }
      // Each of the block's four pixels adds its own chroma if opaque, or else the frame's current
      // chroma; the sum shifted by 2 is their mean. Two opaque pixels thus give half stamp and
      // half frame. Pixels beyond the clipped stamp count as transparent.
      int sumCb = 0, sumCr = 0;
      for (uint32_t i = 0; i < 2; ++i) {
        for (uint32_t j = 0; j < 2; ++j) {
          const uint32_t row = by + i, col = bx + j;
          const uint8_t* p = row < height && col < width ? pixel(row, col) : nullptr;
          if (p && p[0]) {
            destination[size_t(fy + i) * imageWidth + fx + j] = uint8_t(Y601(p[0], p[1], p[2]));
            sumCb += Cb601(p[0], p[1], p[2]);
            sumCr += Cr601(p[0], p[1], p[2]);
          } else {
            sumCb += *cb;
            sumCr += *cr;
          }
        }
      }
      *cb = uint8_t(sumCb >> 2);
      *cr = uint8_t(sumCr >> 2);
    }
  }
  return 1;
}

PvlResult CCameraPortManager::StartSnapshot() {
  if (!m_mainImagePort) return PVL_E_FAIL;
  // Frames are held only once the capture has started; a failed start leaves holding as it was.
  PvlResult r = m_mainImagePort->StartCapture(m_snapshotCount);
  if (r != PVL_OK) return r;
  m_mainImagePort->HoldFrames(true);
  if (m_thumbnailPort) m_thumbnailPort->HoldFrames(true);
  return PVL_OK;
}

PvlResult CCameraPortManager::StopSnapshot() {
  if (!m_mainImagePort) return PVL_E_FAIL;
  // Images the hardware lost (the capture ended without them) reach the reader as
  // failures, so that a trigger is never answered by silence.
  for (uint32_t i = m_mainDelivered; i < m_snapshotCount; ++i) m_mainImagePort->QueueFailedCapture();
  m_mainDelivered = m_snapshotCount;
  // So do the main images whose JPEG still waits for a thumbnail the hardware lost.
  if (IsJpegOutput()) m_mainImagePort->EndJpegCapture();
  m_mainImagePort->HoldFrames(false);
  if (m_thumbnailPort) m_thumbnailPort->HoldFrames(false);
  return m_mainImagePort->StopCapture();
}
