// The advanced camera control set: focus grid and rectangles, still count,
// stop-before-still and video restart.
#include "camerapropertysetsinternal.h"

using namespace propsetimpl;

namespace {

// The engine's array value of `count` focus rectangles, each typed; rects is null
// when memory runs out.
struct FocusRectArray {
  // Record storage for the engine's array value; each slot is typed as a rectangle.
  std::unique_ptr<PvlValueRecord[]> rects;
  PvlValueRecord value{};
  // Always allocates at least one record, so a count of 0 still gives a non-null pointer and is
  // not mistaken for running out of memory.
  explicit FocusRectArray(uint32_t count) : rects(new (std::nothrow) PvlValueRecord[count ? count : 1]()) {
    if (!rects) return;
    for (uint32_t i = 0; i < count; ++i) rects[i].type = PVL_VT_RECT;
    value.type = PVL_VT_ARRAY;
    // The array value points at the records and carries count in both size fields.
    value.payload.array = {rects.get(), int32_t(count), int32_t(count), 0};
  }
};

// A block the engine's heap handed out for the driver to own: its header names
// the environment that frees it (the driver carries no framework heap of its own).
void FreeEngineBlock(void* user) {
  if (!user) return;
  // The block's header sits just before the pointer the engine gave out.
  auto* header = static_cast<pvlheap_BlockHeaderRecord*>(user) - 1;
  IEnv* env = header->env;
  // The environment and reference flag are read before the free, because the header is gone
  // afterwards.
  const bool holdsRef = header->holdsRef != 0;
  if (!env) return;
  void* block = header;
  // A Realloc to size 0 frees the block. The environment's reference is released only when the
  // free succeeded and the header says one was held.
  if (env->Realloc(0, &block) == PVL_OK && holdsRef) env->Release();
}

}  // namespace

DWORD AdapterHandleCameraControlAdvRequests(CCameraDevice* device, void* in, DWORD inLength, void* out, DWORD outLength,
                                            DWORD* returned) {
  CSPROPERTY header;
  DWORD answer;
  // Checks and reads the property header. On failure it has already chosen the code to return in
  // `answer`.
  if (!AdapterOpenTableRequest(in, inLength, out, outLength, returned, &header,
                               u"Invalid parameter for AdapterHandleCameraControlAdvRequests()\r\n",
                               u"AdapterHandleCameraControlAdvRequests(): Id=%u, Flags=%u\r\n", &answer))
    return answer;
  const uint32_t id = header.Id;
  if (id > CSPROPERTY_CAMERACONTROL_ADV_RESTART_VIDEO) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid CameraControl Advanced property\r\n", device);
    return ERROR_INVALID_PARAMETER;
  }
  // Flags must equal exactly GET or SET. Any other flag value is refused by the table check below.
  const bool get = header.Flags == CSPROPERTY_TYPE_GET, set = header.Flags == CSPROPERTY_TYPE_SET;
  // One row per property id up to RESTART_VIDEO, each holding whether get and then set is served.
  // A request the row does not allow fails with ERROR_INVALID_PARAMETER.
  static const uint8_t kServes[6][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}};  // get, set
  if (!((get && kServes[id][0]) || (set && kServes[id][1]))) {
    NKDbgPrintfW(id <= CSPROPERTY_CAMERACONTROL_ADV_STILL_COUNT
                     ? u"CAM_IOControl(%08x): Invalid CameraControl Advanced property request\r\n"
                     : u"CAM_IOControl(%08x): Invalid property request\r\n",
                 device);
    return ERROR_INVALID_PARAMETER;
  }
  IProperties* props = device->EngineProperties();
  if (!props) return ERROR_INVALID_STATE;
  DWORD error = 0;
  switch (id) {
    case CSPROPERTY_CAMERACONTROL_ADV_FOCUS_RECT_GRID: {
      void* mapped = MapCallerBuffer(out, outLength, 8, &error);
      // The grid is always 8 bytes, copied as the raw 8-byte engine value.
      if (!mapped) return ERROR_MORE_DATA;
      *returned = 8;
      PvlValueRecord v{};
      v.type = PVL_VT_8BYTES;
      PvlResult pr = props->GetProperty(ZUEUID_PROPERTY_FOCUS_RECT_GRID, &v);
      if (pr != PVL_OK) {
        NKDbgPrintfW(u"Could not retrieve ZUEUID_PROPERTY_FOCUS_RECT_GRID from Camera Engine: result=%d\r\n", pr);
        return ERROR_INVALID_PARAMETER;
      }
      if (!CopyOut(mapped, &v.payload, 8)) return ERROR_INVALID_PARAMETER;
      NKDbgPrintfW(u"ZUEUID_PROPERTY_FOCUS_RECT_GRID successfully retrieved from Camera Engine:result=%d\r\n", pr);
      return ERROR_SUCCESS;
    }
    case CSPROPERTY_CAMERACONTROL_ADV_FOCUS_RECTS: {
      if (get) {
        PvlValueRecord v{};
        v.type = PVL_VT_ARRAY;
        PvlResult pr = props->GetProperty(ZUEUID_PROPERTY_FOCUS_RECTS, &v);
        // This first query only learns how many rectangles the engine holds. The second query
        // below fills a buffer of that size.
        uint32_t count = pr == PVL_OK ? uint32_t(v.payload.array.filled) : 0;
        // Asked without a buffer, the engine hands out a copy from its heap that is
        // ours to free (its rectangles own nothing); only the count was wanted.
        if (pr == PVL_OK) FreeEngineBlock(v.payload.array.data);
        // The cap of 4096 keeps count * 16 + 8 well inside 32 bits.
        if (pr != PVL_OK || count > 4096) {
          NKDbgPrintfW(u"Could not retrieve ZUEUID_PROPERTY_FOCUS_RECTS from Camera Engine: result=%d\r\n", pr);
          return ERROR_INVALID_PARAMETER;
        }
        // The reply is two uint32 values (total bytes, count) followed by 16 bytes per rectangle,
        // so 3 rectangles take 56 bytes.
        const uint32_t bytes = count * 16 + 8;
        *returned = bytes;
        void* mapped = MapCallerBuffer(out, outLength, bytes, &error);
        if (!mapped) return ERROR_MORE_DATA;
        FocusRectArray rects(count);
        if (!rects.rects) return ERROR_OUTOFMEMORY;
        pr = props->GetProperty(ZUEUID_PROPERTY_FOCUS_RECTS, &rects.value);
        if (pr != PVL_OK) {
          NKDbgPrintfW(u"Could not retrieve ZUEUID_PROPERTY_FOCUS_RECTS from Camera Engine: result=%d\r\n", pr);
          return ERROR_INVALID_PARAMETER;
        }
        uint32_t head[2] = {bytes, count};
        if (!CopyOut(mapped, head, sizeof head)) return ERROR_INVALID_PARAMETER;
        for (uint32_t i = 0; i < count; ++i)
          if (!CopyOut(static_cast<uint8_t*>(mapped) + 8 + 16 * i, &rects.rects[i].payload.rect, 16))
            return ERROR_INVALID_PARAMETER;
        return ERROR_SUCCESS;
      }
      // A set request reads the same layout: first the 8-byte header, then as many rectangles as
      // it names.
      void* mapped = MapCallerBuffer(out, outLength, 8, &error);
      uint32_t head[2];
      if (!mapped || !CopyIn(head, mapped, sizeof head)) return ERROR_MORE_DATA;
      // The rectangles the count names must all be in the buffer.
      if (uint64_t(head[1]) * 16 + 8 > outLength) return ERROR_MORE_DATA;
      *returned = head[0];
      const uint32_t count = head[1];
      FocusRectArray rects(count);
      if (!rects.rects) return ERROR_OUTOFMEMORY;
      for (uint32_t i = 0; i < count; ++i)
        if (!CopyIn(&rects.rects[i].payload.rect, static_cast<uint8_t*>(mapped) + 8 + 16 * i, 16))
          return ERROR_INVALID_PARAMETER;
      PvlResult pr = props->SetProperty(ZUEUID_PROPERTY_FOCUS_RECTS, &rects.value);
      if (pr != PVL_OK) {
        NKDbgPrintfW(u"Could not set ZUEUID_PROPERTY_FOCUS_RECTS on Camera Engine: result=%d\r\n", pr);
        return ERROR_INVALID_PARAMETER;
      }
      NKDbgPrintfW(u"ZUEUID_PROPERTY_FOCUS_RECTS successfully set on Camera Engine: result=%d\r\n", pr);
      return ERROR_SUCCESS;
    }
    case CSPROPERTY_CAMERACONTROL_ADV_STILL_COUNT: {
      void* mapped = MapCallerBuffer(out, outLength, 4, &error);
      uint32_t count = 0;
      if (!mapped || !CopyIn(&count, mapped, sizeof count)) return ERROR_MORE_DATA;
      *returned = 4;
      // Only stored here. ARM_STILL_COUNT copies it into the remaining count.
      device->m_stillCount = count;
      return ERROR_SUCCESS;
    }
    case CSPROPERTY_CAMERACONTROL_ADV_ARM_STILL_COUNT:
      // Needs no buffer. Arming again restarts the countdown from the stored count.
      device->m_stillRemaining = device->m_stillCount;
      return ERROR_SUCCESS;
    case CSPROPERTY_CAMERACONTROL_ADV_STOP_BEFORE_STILL: {
      void* mapped = MapCallerBuffer(out, outLength, 1, &error);
      if (!mapped) return ERROR_MORE_DATA;
      *returned = 1;
      uint8_t b = 0;
      if (get) {
        // Stored as a bool but exchanged as a single byte, 0 or 1. On set, any nonzero byte turns
        // it on.
        b = device->m_stopBeforeStill ? 1 : 0;
        return CopyOut(mapped, &b, 1) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
      }
      if (!CopyIn(&b, mapped, 1)) return ERROR_INVALID_PARAMETER;
      device->m_stopBeforeStill = b != 0;
      return ERROR_SUCCESS;
    }
    case CSPROPERTY_CAMERACONTROL_ADV_RESTART_VIDEO: {
      // A device with no engine is treated as not ready and fails the same way as a failed start.
      PvlResult pr = device->Engine() ? device->Engine()->StartVideo() : PVL_E_NOTREADY;
      if (pr != PVL_OK) {
        NKDbgPrintfW(u"CAM_IOControl(%08x): Failed to resue video with result %d\r\n", device, pr);
        return ERROR_INVALID_PARAMETER;
      }
      return ERROR_SUCCESS;
    }
  }
  return ERROR_INVALID_PARAMETER;
}
