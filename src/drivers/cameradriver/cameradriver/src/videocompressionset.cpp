// Video compression: the still port's JPEG quality.
#include "camerapropertysetsinternal.h"

using namespace propsetimpl;

// Serves one video compression request. The information id is built from the quality row, other
// ids in range answer only basic support, and quality answers descriptions, reads from the still
// port or writes to it. Every engine access goes through the still pin's port properties.
DWORD AdapterHandleVideoCompressionRequests(CCameraDevice* device, void* in, DWORD inLength, void* out, DWORD outLength,
                                            DWORD* returned) {
  CSPROPERTY header;
  DWORD answer;
  if (!AdapterOpenTableRequest(in, inLength, out, outLength, returned, &header,
                               u"Invalid parameter for AdapterHandleVideoCompressionRequests()\r\n",
                               u"AdapterHandleVideoCompressionRequests(): Id=%d, Flags=%d\r\n", &answer))
    return answer;
  const uint32_t id = header.Id;
  // Ids are checked against the map's row count before any row is looked up; ids above it never
  // reach the device's rows.
  if (id > kVideoCompressionRows) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid Property: Id=%d\r\n", device, id);
    return ERROR_INVALID_PARAMETER;
  }
  // The information reply describes the quality row, so its range and default come from this
  // device's copy of that row.
  const DevicePropertyRecord& quality =
      device->m_videoCompression[VideoCompressionRow(CSPROPERTY_VIDEOCOMPRESSION_QUALITY)];
  // Only the still pin is accepted. A wrong or invalid pin gives ERROR_INVALID_PARAMETER, while a
  // still pin whose pin object or port properties are not yet there gives ERROR_INVALID_STATE, so
  // a caller can tell a bad request from a port not ready.
  auto stillPort = [&](uint32_t pin, IProperties** props) -> DWORD {
    if (!device->IsValidPin(pin) || pin != CS_PIN_STILL) {
      NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid Pin: Id=%d\r\n", device, pin);
      return ERROR_INVALID_PARAMETER;
    }
    const PinEntry& entry = device->Pin(pin);
    if (!entry.pin || !entry.portProperties) {
      NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid state for AdapterHandleVideoCompressionRequests()\r\n", device);
      return ERROR_INVALID_STATE;
    }
    *props = entry.portProperties;
    return ERROR_SUCCESS;
  };
  DWORD error = 0;
  if (id == CSPROPERTY_VIDEOCOMPRESSION_GETINFO) {
    // Basic support of the information: its one fixed range, the quality settings.
    if (header.Flags == CSPROPERTY_TYPE_BASICSUPPORT)
      return AdapterReplyBasicSupport(out, outLength, returned, quality);
    if (header.Flags != CSPROPERTY_TYPE_GET && header.Flags != CSPROPERTY_TYPE_DEFAULTVALUES) {
      NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid VideoCompression property request\r\n", device);
      return ERROR_INVALID_PARAMETER;
    }
    CSPROPERTY_VIDEOCOMPRESSION_GETINFO_S info;
    // An input shorter than the information record answers ERROR_MORE_DATA, not
    // ERROR_INVALID_PARAMETER.
    if (inLength < sizeof info || !CopyIn(&info, in, sizeof info)) return ERROR_MORE_DATA;
    IProperties* props = nullptr;
    DWORD r = stillPort(info.StreamIndex, &props);
    if (r != ERROR_SUCCESS) return r;
    *returned = sizeof info;
    // The output is mapped only after the pin checks pass, so a request for a bad pin never
    // touches the caller's buffer.
    void* mapped = MapCallerBuffer(out, outLength, sizeof info, &error);
    if (!mapped) return ERROR_MORE_DATA;
    info.Property = header;
    info.DefaultKeyFrameRate = 1;
    info.DefaultPFrameRate = 1;
    info.DefaultQuality = quality.defaultValue;
    // The count includes both ends of the range: a minimum of 1 and a maximum of 100 give 100
    // settings.
    info.NumberOfQualitySettings = quality.maximum - quality.minimum + 1;
    info.Capabilities = 1;
    return CopyOut(mapped, &info, sizeof info) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  }
  const DevicePropertyRecord& row = device->m_videoCompression[VideoCompressionRow(id)];
  // Ids other than quality and the information are published but not served: only basic support
  // answers, and every other request gets ERROR_NOT_SUPPORTED.
  if (id != CSPROPERTY_VIDEOCOMPRESSION_QUALITY) {
    if (header.Flags == CSPROPERTY_TYPE_BASICSUPPORT) return AdapterReplyBasicSupport(out, outLength, returned, row);
    NKDbgPrintfW(u"CAM_IOControl(%08x): Unsupported VideoCompression property: Id=%d\r\n", device, id);
    return ERROR_NOT_SUPPORTED;
  }
  // Basic support and default values are answered from the row before any pin or engine is
  // involved.
  if (AdapterReplyDescription(header.Flags, out, outLength, returned, row, &answer)) return answer;
  if (header.Flags != CSPROPERTY_TYPE_GET && header.Flags != CSPROPERTY_TYPE_SET) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid VideoCompression property request\r\n", device);
    return ERROR_INVALID_PARAMETER;
  }
  CSPROPERTY_VIDEOCOMPRESSION_S request;
  if (inLength < sizeof request || !CopyIn(&request, in, sizeof request)) return ERROR_MORE_DATA;
  if (!device->IsValidPin(request.StreamIndex) || request.StreamIndex != CS_PIN_STILL) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid pin: Id=%d\r\n", device, request.StreamIndex);
    return ERROR_INVALID_PARAMETER;
  }
  IProperties* props = nullptr;
  DWORD r = stillPort(request.StreamIndex, &props);
  if (r != ERROR_SUCCESS) return r;
  // The output is mapped before the engine is asked, so a too-short buffer fails without a read.
  // The value's type comes from the row so the engine fills the matching variant.
  if (header.Flags == CSPROPERTY_TYPE_GET) {
    void* mapped = MapCallerBuffer(out, outLength, sizeof request, &error);
    if (!mapped) return ERROR_MORE_DATA;
    PvlValueRecord v{};
    v.type = row.type;
    PvlResult pr = props->GetProperty(row.engineId, &v);
    if (pr != PVL_OK) {
      NKDbgPrintfW(u"Could not retrieve property from Camera Port: PVLID=%x, result=%d\r\n", row.engineId, pr);
      return ERROR_INVALID_PARAMETER;
    }
    CSPROPERTY_VIDEOCOMPRESSION_S reply{};
    pr = TranslatePVLToVideoCompression(&reply, row.engineId, v, row, CS_PIN_STILL);
    if (pr != PVL_OK) {
      NKDbgPrintfW(u"Translation from PVL to DS property failed: PVLID=%x, result=%d\r\n", row.engineId, pr);
      return ERROR_FUNCTION_FAILED;
    }
    reply.Property = header;
    if (!CopyOut(mapped, &reply, sizeof reply)) return ERROR_INVALID_PARAMETER;
    *returned = sizeof reply;
    NKDbgPrintfW(u"Property successfully retrieved from Camera Port: PVLID=%x, result=%d\r\n", row.engineId, pr);
    return ERROR_SUCCESS;
  }
  // The range is inclusive and uses the published minimum and maximum, so the translator only ever
  // sees values the client was told are valid.
  if (request.Value < row.minimum || request.Value > row.maximum) {
    NKDbgPrintfW(u"Value outside VideoCompression property range: Id=%d, Value=%d\r\n", id, request.Value);
    return ERROR_INVALID_PARAMETER;
  }
  PvlValueRecord v;
  PvlResult pr = TranslateVideoCompressionToPVL(&v, request, row);
  if (pr != PVL_OK) {
    NKDbgPrintfW(u"Translation from DS to PVL property failed: PVLID=%x, result=%d\r\n", row.engineId, pr);
    return ERROR_INVALID_PARAMETER;
  }
  // The same translated value goes to the JPEG quality and then the thumbnail quality. A failure
  // on the second leaves the first already set, and the loop stops at the first failure.
  for (uint32_t target : {ZUEUID_PROPERTY_JPEG_QUALITY, ZUEUID_PROPERTY_JPEG_THUMBNAIL_QUALITY}) {
    pr = props->SetProperty(target, &v);
    if (pr != PVL_OK) {
      NKDbgPrintfW(u"Could not set property on Camera Port: PVLID=%x, result=%d\r\n", target, pr);
      return ERROR_INVALID_PARAMETER;
    }
  }
  NKDbgPrintfW(u"Property successfully set on Camera Port: PVLID=%x, result=%d\r\n", row.engineId, pr);
  return ERROR_SUCCESS;
}
