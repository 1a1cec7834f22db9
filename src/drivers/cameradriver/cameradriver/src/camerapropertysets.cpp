// The camera's control sets, one file each: camera control (cameracontrolset.cpp),
// the advanced set (cameracontroladvset.cpp), video proc amp (videoprocampset.cpp),
// video compression (videocompressionset.cpp) and the maker's set (vantorset.cpp),
// which turns simple coded values into requests of the other sets. Here: what they
// share.
//
// Every value crosses the engine through the property translators; a refused engine
// call is reported to the client, never answered as success.
#include "camerapropertysetsinternal.h"

namespace propsetimpl {

bool CopyIn(void* dst, const void* src, DWORD length) { return src && CeSafeCopyMemory(dst, src, length); }
bool CopyOut(void* dst, const void* src, DWORD length) { return dst && CeSafeCopyMemory(dst, src, length); }

bool ValidFlags(uint32_t flags) { return flags == 1 || flags == 2 || flags == 4 || flags == 8; }

// The engine's record of a row, fetched; a refusal is logged with `failure` (the
// engine id and the result its arguments).
PvlResult FetchEngineRecord(CCameraDevice* device, const DevicePropertyRecord& row, PVLPropertyRecord* record,
                            const WCHAR* failure) {
  InitPVLPropertyRecord(record, row.engineId, row.type);
  IProperties* props = device->EngineProperties();
  PvlResult result = PVL_OK;
  PvlResult pr = props ? props->GetProperties(PvlPropertyDescOf(&record->head), 1, &result) : PVL_E_NOTREADY;
  if (pr != PVL_OK) NKDbgPrintfW(failure, row.engineId, pr);
  return pr;
}

static PvlResult WriteEngineRecord(CCameraDevice* device, const PVLPropertyRecord& record) {
  PVLPropertyValue value;
  MakePVLPropertyValue(record, &value);
  return device->EngineProperties()->SetProperties(&value, 1);
}

// A client's SET of an engine row (camera control or proc amp): the engine's record
// fetched for its current range, the client's value translated into it, written back.
DWORD SetEngineRow(CCameraDevice* device, const DevicePropertyRecord& row, const CSPROPERTY_VIDEOPROCAMP_S& request,
                   PvlResult (*translate)(PVLPropertyRecord*, const CSPROPERTY_VIDEOPROCAMP_S&,
                                          const DevicePropertyRecord&)) {
  PVLPropertyRecord engine;
  PvlResult pr = FetchEngineRecord(device, row, &engine, kFetchFailed);
  if (pr != PVL_OK) return ERROR_INVALID_PARAMETER;
  pr = translate(&engine, request, row);
  if (pr != PVL_OK) {
    NKDbgPrintfW(u"Translation from DS to PVL property failed: PVLID=%x, result=%d\r\n", row.engineId, pr);
    return ERROR_INVALID_PARAMETER;
  }
  pr = WriteEngineRecord(device, engine);
  if (pr != PVL_OK) {
    // A refused value is the client's to know.
    NKDbgPrintfW(u"Could not set property on Camera Engine: PVLID=%x, result=%d\r\n", row.engineId, pr);
    return ERROR_INVALID_PARAMETER;
  }
  NKDbgPrintfW(u"Property successfully set on Camera Engine: PVLID=%x, result=%d\r\n", row.engineId, pr);
  return ERROR_SUCCESS;
}

// The device's row of a client id (`index` in the set's table, -1 for none), or null
// with the code to answer.
DevicePropertyRecord* ServedRow(CCameraDevice* device, DevicePropertyRecord* rows, int index, uint32_t id,
                                const WCHAR* unsupported, DWORD* answer) {
  if (index < 0) {
    NKDbgPrintfW(u"CAM_IOControl(%08x): Invalid Property: Id=%d\r\n", device, id);
    *answer = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  DevicePropertyRecord* row = &rows[index];
  if (!row->supported) {
    NKDbgPrintfW(unsupported, device, id);
    *answer = ERROR_NOT_SUPPORTED;
    return nullptr;
  }
  return row;
}

// A request the maker's set builds for another set: a 40-byte record whose header
// names that set.
CSPROPERTY_VIDEOPROCAMP_S MakeRecord(const CsGuid& set, uint32_t id, uint32_t type, int32_t value, uint32_t flags) {
  CSPROPERTY_VIDEOPROCAMP_S r{};
  r.Property = {set, id, type};
  r.Value = value;
  r.Flags = flags;
  return r;
}

DWORD SendCameraControl(CCameraDevice* device, uint32_t id, int32_t value, uint32_t flags) {
  CSPROPERTY_VIDEOPROCAMP_S r = MakeRecord(PROPSETID_VIDCAP_CAMERACONTROL, id, CSPROPERTY_TYPE_SET, value, flags);
  DWORD returned = 0;
  return AdapterHandleCameraControlRequests(device, &r, sizeof r, &r, sizeof r, &returned);
}

DWORD SendProcAmp(CCameraDevice* device, uint32_t id, int32_t value, uint32_t flags) {
  CSPROPERTY_VIDEOPROCAMP_S r = MakeRecord(PROPSETID_VIDCAP_VIDEOPROCAMP, id, CSPROPERTY_TYPE_SET, value, flags);
  DWORD returned = 0;
  return AdapterHandleVideoProcAmpRequests(device, &r, sizeof r, &r, sizeof r, &returned);
}

// The still pin's JPEG set; refused while the still pin has no stream.
DWORD SendJpeg(CCameraDevice* device, uint32_t id, const void* value, DWORD valueSize) {
  CPinDevice* still = device->IsValidPin(CS_PIN_STILL) ? device->Pin(CS_PIN_STILL).pin : nullptr;
  if (!still) return ERROR_INVALID_STATE;
  CSPROPERTY header{VANTOR_PROPSETID_JPEG, id, CSPROPERTY_TYPE_SET};
  uint8_t record[40] = {};
  std::memcpy(record, &header, sizeof header);
  std::memcpy(record + 24, value, valueSize < 16 ? valueSize : 16);
  DWORD returned = 0;
  return still->HandleJpegRequest(&header, sizeof header, record, sizeof record, &returned);
}

DWORD SendJpegValue(CCameraDevice* device, uint32_t id, int32_t value) {
  int32_t v[2] = {value, CSPROPERTY_FLAGS_MANUAL};
  return SendJpeg(device, id, v, sizeof v);
}

DWORD SendFocusRects(CCameraDevice* device, const CPvlRect* rects, uint32_t count) {
  uint8_t buffer[8 + 16 * 16];
  uint32_t total = 8 + 16 * count;
  std::memcpy(buffer, &total, 4);
  std::memcpy(buffer + 4, &count, 4);
  std::memcpy(buffer + 8, rects, 16 * count);
  CSPROPERTY header{KORCSPROPSETID_EX_CAMERACONTROL_ADV, CSPROPERTY_CAMERACONTROL_ADV_FOCUS_RECTS, CSPROPERTY_TYPE_SET};
  DWORD returned = 0;
  return AdapterHandleCameraControlAdvRequests(device, &header, sizeof header, buffer, total, &returned);
}

}  // namespace propsetimpl
