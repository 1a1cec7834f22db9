/*
 * Fakes for the port and engine tests. FakeVideoOutput keeps two modes, 0 and 1, each with a
 * format, a derived buffer request, an enabled flag and a buffer manager; SetFormat checks a
 * format against the one the output was built with and derives that mode's request, and Produce
 * takes a buffer from the mode's manager, fills it and counts it in frameCounter, which
 * QueryStatus reports. Enable, SetFormat and SetBufferManager append a line to calls so tests can
 * check what the code under test asked for. FakeVfeService hands out its outputs, BayerFormat
 * builds a raw format and DrawBars paints NV21 colour bars.
 */
#include "enginefakes.h"

#include <cstring>

namespace enginetest {

// One byte per pixel, so the stride equals the width, and the clipping rectangle covers the whole
// frame.
CameraPortFormat BayerFormat(uint32_t width, uint32_t height) {
  CameraPortFormat f{};
  f.idColorSpace = ZUEUID_COLORSPACE_RAW;
  f.FourCC = CAMERA_FOURCC('G', 'R', 'B', 'G');
  f.Depth = 8;
  f.Width = width;
  f.Height = height;
  f.HorizontalSampling = 1;
  f.VerticalSampling = 1;
  f.Stride = width;
  f.ClipRight = int32_t(width);
  f.ClipBottom = int32_t(height);
  return f;
}

FakeVideoOutput::FakeVideoOutput(uint32_t id, const CameraPortFormat& supported, bool scalable)
    : id(id), supported(supported), scalable(scalable) {
  // Both modes start at the supported format so each has a buffer request; calls is then cleared
  // so the set-up leaves no record.
  for (uint32_t m = 0; m < 2; ++m) SetFormat(m, &supported);
  calls.clear();
}

PvlResult FakeVideoOutput::QueryInterface(ZUEUID iid, void** out) {
  // *out is nulled before the interface check, so a refused query leaves null; only the video
  // output interface is answered, and it gets a reference added.
  if (!out) return PVL_E_BADARG;
  *out = nullptr;
  if (iid != ZUEUID_IFACE_VIDEO_OUTPUT) return PVL_E_NOTSUPPORTED;
  AddRef();
  *out = static_cast<IVideoOutput*>(this);
  return PVL_OK;
}

PvlResult FakeVideoOutput::GetFormats(CameraPortFormat* formats, int32_t capacity, int32_t* count) {
  // A null array is allowed only with capacity 0, to ask for the count; the count is always 1, and
  // formatsResult lets a test make the call fail.
  if (!count || (!formats && capacity != 0) || capacity < 0) return PVL_E_BADARG;
  if (formatsResult != PVL_OK) return formatsResult;
  *count = 1;
  if (formats && capacity > 0) formats[0] = supported;
  return PVL_OK;
}

PvlResult FakeVideoOutput::GetOutputId(uint32_t* out) {
  if (!out) return PVL_E_NULLPTR;
  *out = id;
  return PVL_OK;
}

PvlResult FakeVideoOutput::IsEnabled(uint32_t mode, uint8_t* enabled) {
  if (mode > 1 || !enabled) return PVL_E_BADARG;
  *enabled = modes[mode].enabled;
  return PVL_OK;
}

PvlResult FakeVideoOutput::Enable(uint32_t mode, uint8_t on) {
  if (mode > 1) return PVL_E_BADARG;
  modes[mode].enabled = on != 0;
  // Recorded as, for example, "Enable(1,0)" when mode 1 is switched off.
  calls.push_back("Enable(" + std::to_string(mode) + "," + std::to_string(on != 0) + ")");
  return PVL_OK;
}

PvlResult FakeVideoOutput::IsFormatScalable(uint8_t* out, uint32_t) {
  if (!out) return PVL_E_BADARG;
  *out = scalable;
  return PVL_OK;
}

PvlResult FakeVideoOutput::GetBufferInfo(uint32_t mode, BufferRequest* records, int32_t capacity, uint32_t* count) {
  // A null records array is allowed only with capacity 0; the count is always 1.
  if (mode > 1 || !count || (!records && capacity != 0)) return PVL_E_BADARG;
  *count = 1;
  if (capacity > 0) records[0] = modes[mode].request;
  return PVL_OK;
}

PvlResult FakeVideoOutput::GetBufferAllocator(uint32_t mode, ICameraBufferManager** allocator) {
  if (mode > 1 || !allocator) return PVL_E_BADARG;
  *allocator = modes[mode].manager.Get();
  if (*allocator) (*allocator)->AddRef();
  return PVL_OK;
}

PvlResult FakeVideoOutput::SetBufferManager(uint32_t mode, ICameraBufferManager* manager) {
  if (mode > 1) return PVL_E_BADARG;
  modes[mode].manager = manager;
  calls.push_back("SetBufferManager(" + std::to_string(mode) + "," + (manager ? "set" : "null") + ")");
  return PVL_OK;
}

PvlResult FakeVideoOutput::GetFormat(uint32_t mode, CameraPortFormat* format) {
  if (mode > 1 || !format) return PVL_E_BADARG;
  *format = modes[mode].format;
  return PVL_OK;
}

// Like the VFE's outputs: the supported FourCC, colour space and sampling, a
// size within the supported one, and a clipping rectangle inside the frame.
PvlResult FakeVideoOutput::SetFormat(uint32_t mode, const CameraPortFormat* f) {
  if (mode > 1 || !f) return PVL_E_BADARG;
  if (f->FourCC != supported.FourCC || f->idColorSpace != supported.idColorSpace || f->Width < 1 ||
      f->Width > supported.Width || f->Height < 1 || f->Height > supported.Height ||
      f->HorizontalSampling != supported.HorizontalSampling || f->VerticalSampling != supported.VerticalSampling ||
      f->ClipLeft < 0 || f->ClipTop < 0 || f->ClipRight > int32_t(f->Width) || f->ClipBottom > int32_t(f->Height))
    return PVL_E_BADARG;
  modes[mode].format = *f;
  // Example for YUV 320x240: luma 76800 plus chroma 38400 gives 115200, already a multiple of 8;
  // any other colour space counts one byte per pixel, so raw 640x480 gives 307200.
  const uint32_t luma = f->idColorSpace == ZUEUID_COLORSPACE_YUV ? f->Width * f->Height : 0;
  const uint32_t chroma = f->idColorSpace == ZUEUID_COLORSPACE_YUV ? f->Width * f->Height / 2 : f->Width * f->Height;
  BufferRequest r{};
  // Mode 0 takes stillCount buffers, mode 1 always 4.
  r.count = mode == 0 ? stillCount : 4;
  // Adding 7 and clearing the low three bits rounds up to a multiple of 8, so 15 becomes 16.
  r.size = (luma + chroma + 7) & ~7u;
  r.source = ZUEUID_BUFFER_SOURCE_CONTIGUOUS;
  r.alignment = 8;
  modes[mode].request = r;
  calls.push_back("SetFormat(" + std::to_string(mode) + ")");
  return PVL_OK;
}

PvlResult FakeVideoOutput::QueryStatus(uint32_t* first, uint32_t* second) {
  if (!first || !second) return PVL_E_BADARG;
  *first = frameCounter;
  *second = status2;
  return PVL_OK;
}

PvlResult FakeVideoOutput::GetReadySignal(ISignalControl** signal) {
  if (!signal) return PVL_E_BADARG;
  *signal = nullptr;
  return PVL_OK;
}

IPvlMediaBuffer* FakeVideoOutput::Produce(uint32_t mode,
                                          const std::function<void(uint8_t*, uint32_t, uint32_t)>& fill) {
  Mode& m = modes[mode];
  // Returns null when the mode has no manager or the manager has no buffer to give.
  if (!m.manager) return nullptr;
  IPvlMediaBuffer* b = nullptr;
  if (m.manager->GetBuffer(1, &b) != PVL_OK) return nullptr;
  uint64_t va = 0;
  b->GetVirtualAddress(&va);
  uint8_t* luma = reinterpret_cast<uint8_t*>(uintptr_t(va));
  const uint32_t w = m.format.Width, h = m.format.Height;
  if (fill) {
    fill(luma, w, h);
  } else {
    // Without a fill function the whole request size is set to 0x80; either way the actual size is
    // the request size.
    std::memset(luma, 0x80, m.request.size);
  }
  b->SetActualSize(m.request.size);
  ++frameCounter;
  return b;
}

PvlResult FakeVfeService::GetOutputs(IVideoOutput** out, int32_t capacity, uint32_t* count) {
  if (!count) return PVL_E_BADARG;
  *count = uint32_t(outputs.size());
  // The count is always the number of outputs; a null array only asks for it, and otherwise at
  // most capacity outputs are copied, each with a reference added.
  if (!out) return PVL_OK;
  for (int32_t i = 0; i < capacity && size_t(i) < outputs.size(); ++i) {
    outputs[i]->AddRef();
    out[i] = outputs[i];
  }
  return PVL_OK;
}

void DrawBars(uint8_t* luma, uint32_t width, uint32_t height) {
  // Eight vertical bars: white, yellow, cyan, green, magenta, red, blue, black.
  static const uint8_t Y[8] = {235, 210, 170, 145, 106, 81, 41, 16};
  static const uint8_t U[8] = {128, 16, 166, 54, 202, 90, 240, 128};
  static const uint8_t V[8] = {128, 146, 16, 34, 222, 240, 110, 128};
  // NV21: the luma plane of width*height bytes is followed by one interleaved VU plane at half the
  // height.
  uint8_t* vu = luma + size_t(width) * height;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Bar index 0 to 7; for width 640 it is x/80.
      const uint32_t bar = x * 8 / width;
      luma[size_t(y) * width + x] = Y[bar];
      // One chroma pair per 2x2 block, taken at even x and y: V at the even byte, U at the odd one
      // after it.
      if ((y & 1) == 0 && (x & 1) == 0) {
        uint8_t* p = vu + size_t(y / 2) * width + x;
        p[0] = V[bar];
        p[1] = U[bar];
      }
    }
}

}  // namespace enginetest
