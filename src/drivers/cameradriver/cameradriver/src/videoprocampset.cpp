// Video proc amp: the picture controls, three of them bent around their
// defaults before they reach the engine.
#include "camerapropertysetsinternal.h"

using namespace propsetimpl;

namespace {

// The proc-amp re-map table (brightness, contrast, saturation): each bent
// around its default; contrast and saturation only below it.
struct RemapEntry {
  // Nonzero sends the row's values through RemapVideoProcAmpValue; zero leaves the client's value
  // as sent.
  uint32_t enabled;
  // Engine value that the row's maximum maps to; only row 0 uses it, since the other rows pass
  // unchanged above their default.
  int32_t upper;
  // Engine value that the row's minimum maps to.
  int32_t lower;
  // The client's last value before re-mapping, kept for test-mode reads.
  int32_t lastClientValue;
};
// Indexed by the row from VideoProcAmpRow; row 2 is disabled, so its values pass through
// unchanged.
RemapEntry g_remap[kVideoProcAmpRows] = {{1, 3000, -3000, 0}, {1, 140, 60, 0}, {0, 0, 0, 0}, {1, 200, 1, 0}};

}  // namespace

// Maps a client value in minimum..maximum to an engine value, linearly on each side of the row's
// default, so the default itself maps to itself.
int32_t RemapVideoProcAmpValue(const CCameraDevice* device, uint32_t row, int32_t value, int32_t minimum,
                               int32_t maximum) {
  if (row >= kVideoProcAmpRows || !g_remap[row].enabled) return value;
  const int32_t d = device->VideoProcAmpRecord(int(row)).defaultValue;
  const int32_t U = g_remap[row].upper, L = g_remap[row].lower;
  // A default at either end of the range would make one of the divisors below zero, so such rows
  // pass unchanged.
  if (value == d || d == minimum || d == maximum) return value;
  // Below the default, minimum..d maps onto L..d: with minimum 0 and default 100, contrast's 50
  // becomes 60 + 50*40/100 = 80. The products use 64 bits so wide ranges do not overflow.
  int32_t r;
  // Only row 0 is scaled above its default, mapping d..maximum onto d..U.
  if (value > d && row != 0) {
    // Contrast and saturation above their defaults are the engine's own
    // percent: bent onto d..U, the published 100..10000 lost every setting a
    // user makes (200 arrived as 100 or 101). They pass unchanged.
    r = value;
  } else if (value > d)
    r = int32_t(d + (int64_t(value - d) * (U - d)) / (maximum - d));
  else
    r = int32_t(L + (int64_t(value - minimum) * (d - L)) / (d - minimum));
  NKDbgPrintfW(u"Vantor re-mapping value = %d\r\n", r);
  return r;
}

DWORD AdapterHandleVideoProcAmpRequests(CCameraDevice* device, void* in, DWORD inLength, void* out, DWORD outLength,
                                        DWORD* returned) {
  CSPROPERTY header;
  DWORD answer;
  // When this returns false, the helper has already stored the status to return in answer.
  if (!AdapterOpenTableRequest(in, inLength, out, outLength, returned, &header,
                               u"Invalid parameter for AdapterHandleVideoProcAmpRequests()\r\n",
                               u"AdapterHandleVideoProcAmpRequests(): Id=%d, Flags=%d\r\n", &answer))
    return answer;
  const uint32_t id = header.Id;
  const int index = VideoProcAmpRow(id);
  // Null when this device does not serve the property; answer then holds the error.
  const DevicePropertyRecord* served =
      ServedRow(device, device->m_videoProcAmp.data(), index, id,
                u"CAM_IOControl(%08x): Unsupported VideoProcAmp property: Id=%d\r\n", &answer);
  if (!served) return answer;
  const DevicePropertyRecord& row = *served;
  // Description and default requests are answered here from the row alone.
  if (AdapterReplyDescription(header.Flags, out, outLength, returned, row, &answer)) return answer;
  DWORD error = 0;
  if (header.Flags == CSPROPERTY_TYPE_GET) {
    void* mapped = MapCallerBuffer(out, outLength, sizeof(CSPROPERTY_VIDEOPROCAMP_S), &error);
    if (!mapped) return ERROR_MORE_DATA;
    PVLPropertyRecord engine;
    PvlResult pr = FetchEngineRecord(device, row, &engine, kFetchFailed);
    if (pr != PVL_OK) return ERROR_INVALID_PARAMETER;
    CSPROPERTY_VIDEOPROCAMP_S reply{};
    pr = TranslatePVLToVideoProcAmp(&reply, engine, row);
    if (pr != PVL_OK) {
      NKDbgPrintfW(u"Translation from PVL to DS property failed: PVLID=%x, result=%d\r\n", row.engineId, pr);
      return ERROR_FUNCTION_FAILED;
    }
    // The reply carries the caller's own property header.
    reply.Property = header;
    // A test tool reads back what it wrote, not the re-mapped value.
    if (VantorIsCameraLTKRunning() == 1 && g_remap[index].enabled) reply.Value = g_remap[index].lastClientValue;
    if (!CopyOut(mapped, &reply, sizeof reply)) return ERROR_INVALID_PARAMETER;
    *returned = sizeof reply;
    NKDbgPrintfW(u"Property successfully retrieved from Camera Engine: PVLID=%x, result=%d\r\n", row.engineId, pr);
    return ERROR_SUCCESS;
  }
  if (header.Flags != CSPROPERTY_TYPE_SET) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid VideoProcAmp property request\r\n", device);
    return ERROR_INVALID_PARAMETER;
  }
  CSPROPERTY_VIDEOPROCAMP_S request;
  // A buffer shorter than the structure answers ERROR_MORE_DATA.
  if (inLength < sizeof request || !CopyIn(&request, in, sizeof request)) return ERROR_MORE_DATA;
  if (!ValidFlags(request.Flags)) return ERROR_INVALID_PARAMETER;
  // Only manual and selector requests are range-checked and re-mapped; other valid flags reach the
  // engine with the value as sent.
  if (request.Flags == CSPROPERTY_FLAGS_MANUAL || request.Flags == CSPROPERTY_FLAGS_SELECTOR8) {
    if (request.Value < row.minimum || request.Value > row.maximum) {
      NKDbgPrintfW(u"Value outside VideoProcAmp property range: Id=%d, Value=%d\r\n", id, request.Value);
      return ERROR_INVALID_PARAMETER;
    }
    if (g_remap[index].enabled) {
      // Stored before re-mapping, so a test-mode GET returns exactly what was written.
      g_remap[index].lastClientValue = request.Value;
      request.Value = RemapVideoProcAmpValue(device, index, request.Value, row.minimum, row.maximum);
    }
  }
  return SetEngineRow(device, row, request, TranslateVideoProcAmpToPVL);
}
