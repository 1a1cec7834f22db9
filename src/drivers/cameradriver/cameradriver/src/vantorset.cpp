// The maker's set: simple coded values (flash, focus zones, zoom steps, effects,
// the EXIF block) turned into requests of the other sets.
#include "camerapropertysetsinternal.h"

using namespace propsetimpl;

namespace {

DWORD FocusZones(CCameraDevice* device, uint32_t mask) {
  const uint32_t z = (mask >> 8) & 0xFFu;
  const int32_t c = int32_t(z % 16), row = int32_t(z / 16);
  if (c == 7 && row == 8) {
    CPvlRect rects[16];
    int n = 0;
    for (int32_t left : {4, 6, 8, 10})
      for (int32_t top : {4, 6, 8, 10}) rects[n++] = {left, top, left + 1, top + 1};
    return SendFocusRects(device, rects, 16);
  }
  CPvlRect one{c, row, c + 1, row + 1};
  return SendFocusRects(device, &one, 1);
}

// A focus started in an auto-flash mode reports status 3 when it completes. The flag
// is raised before the request, so that a focus quicker than this thread still sees it.
DWORD StartAutoFlashFocus(CCameraDevice* device) {
  g_autoFlashFocus = 1;
  DWORD r = SendCameraControl(device, CSPROPERTY_CAMERACONTROL_FOCUS_CONTROL, CS_FOCUS_CONTROL_SINGLE, 2);
  if (r != ERROR_SUCCESS) g_autoFlashFocus = 0;
  return r;
}

DWORD AutoFocus(CCameraDevice* device, uint32_t v) {
  switch (v) {
    case VANTOR_AUTO_FOCUS_DISABLE:
      NKDbgPrintfW(u"AUTO_FOCUS_DISABLE\r\n");
      return SendCameraControl(device, CSPROPERTY_CAMERACONTROL_FOCUS_CONTROL, CS_FOCUS_CONTROL_STOP, 2);
    case VANTOR_AUTO_FOCUS_ENABLE:
      NKDbgPrintfW(u"AUTO_FOCUS_ENABLE\r\n");
      return SendCameraControl(device, CSPROPERTY_CAMERACONTROL_FOCUS_CONTROL, CS_FOCUS_CONTROL_SINGLE, 2);
    case 2:
      return ERROR_SUCCESS;
    case VANTOR_AUTO_FOCUS_AUTO_FLASH: {
      NKDbgPrintfW(u"AUTO_FOCUS_AUTO_FLASH\r\n");
      DWORD r = SendCameraControl(device, CSPROPERTY_CAMERACONTROL_LAMP_MODE, 0, 8);
      if (r != ERROR_SUCCESS) {
        NKDbgPrintfW(u"AUTO_FOCUS_AUTO_FLASH failed = %d\r\n", r);
      } else {
        FocusZones(device, device->m_autoFocusZones);
      }
      return StartAutoFlashFocus(device);
    }
    case VANTOR_AUTO_FOCUS_AUTO_FLASH_NO_TOUCH: {
      NKDbgPrintfW(u"AUTO_FOCUS_AUTO_FLASH_NO_TOUCH\r\n");
      DWORD r = SendCameraControl(device, CSPROPERTY_CAMERACONTROL_LAMP_MODE, 0, 8);
      if (r != ERROR_SUCCESS) NKDbgPrintfW(u"AUTO_FOCUS_AUTO_FLASH_NO_TOUCH failed = %d\r\n", r);
      NKDbgPrintfW(u"AUTO_FOCUS_ENABLE\r\n");
      return StartAutoFlashFocus(device);
    }
  }
  device->m_autoFocusZones = v;
  NKDbgPrintfW(u"AUTO_FOCUS_ZONES_MASK = %x\r\n", v);
  FocusZones(device, v);
  return SendCameraControl(device, CSPROPERTY_CAMERACONTROL_FOCUS_CONTROL, CS_FOCUS_CONTROL_SINGLE, 2);
}

// The most this VFE zooms a still of the given size: the sensor's full
// read-out (the largest still, 2592 x 1944) over the still's size, in the
// direction that fills first. The maker's table names the full size and
// 2048-wide stills; every other size has its own limit, so that the still
// pin's crop adds only what the VFE could not.
double StillZoomLimit(uint32_t width, uint32_t height) {
  constexpr double kFullWidth = 2592.0, kFullHeight = 1944.0;
  if (width == 2592) return 1.0;
  if (width == 2048) return 1.26;
  if (width == 0 || height == 0) return 1.6;  // no still size yet: the maker's value
  return std::max(1.0, std::min(kFullWidth / width, kFullHeight / height));
}

DWORD Zoom(CCameraDevice* device, uint32_t step) {
  CSPROPERTY_VIDEOPROCAMP_S request = MakeRecord(
      PROPSETID_VIDCAP_CAMERACONTROL, CSPROPERTY_CAMERACONTROL_ZOOM_MAGNIFICATION, CSPROPERTY_TYPE_BASICSUPPORT, 0, 0);
  CSPROPERTY_BASICSUPPORT_REPLY limits{};
  DWORD returned = 0;
  DWORD r = AdapterHandleCameraControlRequests(device, &request, sizeof request, &limits, sizeof limits, &returned);
  if (r != ERROR_SUCCESS) return r;
  const double minF = limits.Stepping.SignedMinimum / 100.0, maxF = limits.Stepping.SignedMaximum / 100.0;
  // The total is kept across closes, and the limits move with the preview's
  // size: a total from wider limits is brought within these before it is
  // stepped, or no step would reach the engine within them.
  device->m_totalZoom = std::min(std::max(device->m_totalZoom, minF), maxF);
  // Bounded: a step far away moves no further than the limits.
  uint32_t n = step > device->m_zoomStep ? step - device->m_zoomStep : device->m_zoomStep - step;
  if (n > 1000) n = 1000;
  for (uint32_t i = 0; i < n; ++i) {
    if (step <= device->m_zoomStep) {
      device->m_totalZoom /= 1.023;
      if (device->m_totalZoom < minF) device->m_totalZoom = minF;
    } else {
      device->m_totalZoom *= 1.023;
      if (device->m_totalZoom > maxF) device->m_totalZoom = maxF;
    }
  }
  NKDbgPrintfW(u"g_dTotalZoomFactor = %d.%03d\r\n", int(device->m_totalZoom),
               int(std::fmod(device->m_totalZoom, 1.0) * 1000));
  const double sensorLimit = StillZoomLimit(OstrelPinGlobals().stillWidth, OstrelPinGlobals().stillHeight);
  double extra = device->m_totalZoom >= sensorLimit ? device->m_totalZoom / sensorLimit : 1.0;
  SendJpeg(device, VANTOR_JPEG_CROP_FACTOR, &extra, sizeof extra);  // no still stream yet: the crop waits for one
  device->m_zoomStep = step;
  return SendCameraControl(device, CSPROPERTY_CAMERACONTROL_ZOOM_MAGNIFICATION, int32_t(device->m_totalZoom * 100.0),
                           2);
}

void ReadRegistryString(const WCHAR* path, const WCHAR* name, char* out, size_t size) {
  out[0] = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  WCHAR text[64] = {};
  DWORD type = 0, bytes = sizeof text - sizeof(WCHAR);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &bytes) == ERROR_SUCCESS &&
      type == REG_SZ) {
    size_t i = 0;
    for (; i + 1 < size && text[i]; ++i) out[i] = char(text[i] < 128 ? text[i] : '?');
    out[i] = 0;
  }
  RegCloseKey(key);
}

// The client's 32 bytes: orientation (u16), flash (u16), then the date and time as
// year, month, day, hour, minute, second (u16 each), the position as latitude and
// longitude in 1/10,000,000 degree (i32 each; north and east positive), then 8
// bytes kept for later.
struct ExifInfoBlock {
  uint16_t orientation;
  uint16_t flash;
  uint16_t year, month, day, hour, minute, second;
  int32_t latitude, longitude;
  uint8_t reserved[8];
};
static_assert(sizeof(ExifInfoBlock) == 32);

constexpr int32_t kGpsUnit = 10000000;  // steps of the client's position per degree

// Degrees, minutes and seconds (to 1/10,000 s) of a position's magnitude in client steps.
struct GpsAngle {
  uint32_t rationals[6];
  explicit GpsAngle(int32_t steps) {
    const uint64_t v = steps < 0 ? uint64_t(-int64_t(steps)) : uint64_t(steps);
    const uint64_t minutes = v % kGpsUnit * 60;  // in client steps of a minute
    const uint64_t seconds = minutes % kGpsUnit * 60;
    const uint32_t r[6] = {
        uint32_t(v / kGpsUnit), 1, uint32_t(minutes / kGpsUnit), 1, uint32_t(seconds / (kGpsUnit / 10000)), 10000};
    std::memcpy(rationals, r, sizeof r);
  }
};

DWORD ExifInformation(CCameraDevice* device, void* out, DWORD outLength) {
  ExifInfoBlock block;
  if (outLength < sizeof block || !CopyIn(&block, out, sizeof block)) return ERROR_INVALID_PARAMETER;
  // A position off the globe is refused whole: no still carries half of it.
  if (block.latitude < -90 * kGpsUnit || block.latitude > 90 * kGpsUnit || block.longitude < -180 * kGpsUnit ||
      block.longitude > 180 * kGpsUnit)
    return ERROR_INVALID_PARAMETER;
  CPinDevice* still = device->IsValidPin(CS_PIN_STILL) ? device->Pin(CS_PIN_STILL).pin : nullptr;
  if (!still) return ERROR_INVALID_STATE;
  char make[64], model[64], when[20];
  ReadRegistryString(u"Software\\Vantor\\Camera\\Captparam\\ExifInfo", u"Make", make, sizeof make);
  ReadRegistryString(u"Software\\Vantor\\Camera\\Captparam\\ExifInfo", u"Model", model, sizeof model);
  static const char kSoftware[] = "Ostrel";
  snprintf(when, sizeof when, "%04u:%02u:%02u %02u:%02u:%02u", block.year % 10000u, block.month % 100u,
           block.day % 100u, block.hour % 100u, block.minute % 100u, block.second % 100u);
  static const uint8_t kGpsVersion[4] = {2, 2, 0, 0};
  static const char kMapDatum[] = "WGS-84";
  // The positioning method after its character code: the phone's receiver.
  static const char kMethod[11] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'G', 'P', 'S'};
  const char* latitudeRef = block.latitude < 0 ? "S" : "N";
  const char* longitudeRef = block.longitude < 0 ? "W" : "E";
  const GpsAngle latitude(block.latitude), longitude(block.longitude);
  struct Tag {
    uint32_t tag;
    uint16_t type;
    const void* value;
    uint32_t length;
  } tags[] = {
      {271, 2, make, uint32_t(strlen(make) + 1)},
      {272, 2, model, uint32_t(strlen(model) + 1)},
      {305, 2, kSoftware, sizeof kSoftware},
      {306, 2, when, sizeof when},
      {36867, 2, when, sizeof when},
      {36868, 2, when, sizeof when},
      {274, 3, &block.orientation, 2},
      {37385, 3, &block.flash, 2},
      {0x00, 1, kGpsVersion, sizeof kGpsVersion},
      {0x01, 2, latitudeRef, 2},
      {0x02, 5, latitude.rationals, 24},
      {0x03, 2, longitudeRef, 2},
      {0x04, 5, longitude.rationals, 24},
      {0x12, 2, kMapDatum, sizeof kMapDatum},
      {0x1B, 7, kMethod, sizeof kMethod},
  };
  DWORD result = ERROR_SUCCESS;
  for (const Tag& t : tags) {
    if (t.length <= 1 && t.type == 2) continue;  // no such registry value
    PropertyItem item{t.tag, t.length, uint16_t(t.type), 0, reinterpret_cast<uintptr_t>(t.value)};
    CSPROPERTY header{VANTOR_PROPSETID_EXIF, VANTOR_EXIF_TAG, CSPROPERTY_TYPE_SET};
    DWORD returned = 0;
    DWORD r = still->HandleExifRequest(&header, sizeof header, &item, sizeof item, &returned);
    if (r != ERROR_SUCCESS) result = r;
  }
  return result;
}

}  // namespace

DWORD AdapterHandleVantorPropertyRequests(CCameraDevice* device, void* in, DWORD inLength, void* out, DWORD outLength,
                                          DWORD* returned) {
  if (!in || inLength < sizeof(CSPROPERTY) || (!out && outLength)) {
    NKDbgPrintfW(u"Invalid parameter for AdapterHandleVantorPropertyRequests()\r\n");
    return ERROR_INVALID_PARAMETER;
  }
  CSPROPERTY header;
  if (!CopyIn(&header, in, sizeof header)) return ERROR_INVALID_PARAMETER;
  NKDbgPrintfW(u"AdapterHandleVantorPropertyRequests(): Id=%u, Flags=%u\r\n", header.Id, header.Flags);
  if (header.Flags == CSPROPERTY_TYPE_SETSUPPORT) return ERROR_SUCCESS;
  if (!out || outLength < sizeof(uint32_t)) {
    NKDbgPrintfW(u"pOutBuf is NULL\r\n");
    return ERROR_INVALID_PARAMETER;
  }
  if (returned) *returned = 0;
  if (header.Flags == CSPROPERTY_TYPE_GET) {
    if (header.Id != VANTOR_PROPERTY_FLASH_MODE) return ERROR_INVALID_PARAMETER;
    SetSnapshotStatus(1);
    uint32_t required = GetAutoFlashRequired();
    if (!CopyOut(out, &required, sizeof required)) return ERROR_INVALID_PARAMETER;
    if (returned) *returned = sizeof required;
    return ERROR_SUCCESS;  // served: the client has its answer
  }
  if (header.Flags != CSPROPERTY_TYPE_SET) return ERROR_INVALID_PARAMETER;
  uint32_t v = 0;
  if (!CopyIn(&v, out, sizeof v)) return ERROR_INVALID_PARAMETER;
  switch (header.Id) {
    case VANTOR_PROPERTY_ANTIBANDING:
      if (v == 1 || v == 4) return SendCameraControl(device, CSPROPERTY_CAMERACONTROL_ANTIBANDING, 60, 2);
      if (v == 2) return SendCameraControl(device, CSPROPERTY_CAMERACONTROL_ANTIBANDING, 50, 2);
      return ERROR_INVALID_PARAMETER;
    case VANTOR_PROPERTY_IMAGE_EFFECT: {
      struct Effect {
        uint32_t code;
        int32_t value;
        uint32_t flags;
      } static const kEffects[] = {{1, 0, 4}, {2, 1, 8}, {4, 3, 8}, {8, 0, 4}, {16, 2, 8}, {128, 4, 8}, {256, 0, 4}};
      for (const Effect& e : kEffects)
        if (e.code == v) return SendProcAmp(device, CSPROPERTY_VIDEOPROCAMP_IMAGE_EFFECT, e.value, e.flags);
      return ERROR_INVALID_PARAMETER;
    }
    case VANTOR_PROPERTY_METERING:
      if (v == 1 || v == 2) return SendCameraControl(device, CSPROPERTY_CAMERACONTROL_METERING, v == 1 ? 1 : 0, 2);
      return ERROR_INVALID_PARAMETER;
    case VANTOR_PROPERTY_AUTO_FOCUS:
      return AutoFocus(device, v);
    case VANTOR_PROPERTY_FLASH_MODE: {
      uint32_t flags = v == VANTOR_FLASH_MODE_OFF    ? 4
                       : v == VANTOR_FLASH_MODE_ON   ? 8
                       : v == VANTOR_FLASH_MODE_AUTO ? 1
                                                     : 0;
      if (!flags) return ERROR_INVALID_PARAMETER;
      NKDbgPrintfW(v == VANTOR_FLASH_MODE_OFF  ? u"MODE_CAMERA_FLASH_OFF\r\n"
                   : v == VANTOR_FLASH_MODE_ON ? u"MODE_CAMERA_FLASH_ON\r\n"
                                               : u"MODE_CAMERA_FLASH_AUTO\r\n");
      SendCameraControl(device, CSPROPERTY_CAMERACONTROL_SNAPSHOT_FLASH_MODE, 0, flags);
      return SendCameraControl(device, CSPROPERTY_CAMERACONTROL_LAMP_MODE, 0, flags);
    }
    case VANTOR_PROPERTY_JPEG_ROTATION:
      return SendJpegValue(device, VANTOR_JPEG_ROTATION, int32_t(v));
    case VANTOR_PROPERTY_ZOOM:
      return Zoom(device, v);
    case VANTOR_PROPERTY_TIME_STAMP: {
      CameraTimeStampInfo info;
      if (outLength < sizeof info || !CopyIn(&info, out, sizeof info) || !VantorUpdateTimeStamp(&info)) {
        NKDbgPrintfW(u"CVantorUpdateTimeStamp failed for incoming buffer.\r\n");
        return ERROR_INVALID_PARAMETER;
      }
      return ERROR_SUCCESS;
    }
    case VANTOR_PROPERTY_EXIF_INFORMATION:
      return ExifInformation(device, out, outLength);
    case VANTOR_PROPERTY_JPEG_QUALITY: {
      DWORD r = SendJpegValue(device, VANTOR_JPEG_QUALITY, int32_t(v));
      if (r != ERROR_SUCCESS) return r;
      return SendJpegValue(device, VANTOR_JPEG_THUMBNAIL_QUALITY, int32_t(v));
    }
    case VANTOR_PROPERTY_FLASH_INTENSITY:
      if (v <= 1) return SendCameraControl(device, CSPROPERTY_CAMERACONTROL_SNAPSHOT_FLASH_INTENSITY, int32_t(v), 2);
      return ERROR_INVALID_PARAMETER;
    case VANTOR_PROPERTY_TOUCH_EXPOSURE: {
      if (v <= 1) return ERROR_SUCCESS;
      NKDbgPrintfW(u"TOUCH_AEC_ZONE_MASK = %x\r\n", v);
      const uint32_t z = (v >> 8) & 0xFFu, c = z % 16, row = z / 16;
      const int32_t rowBand = row <= 4 ? 0 : row <= 10 ? 1 : 2;
      const int32_t colBand = c <= 3 ? 0 : c <= 8 ? 1 : 2;  // columns 13-15 with the right band
      return SendCameraControl(device, CSPROPERTY_CAMERACONTROL_METERING, 3 + 3 * rowBand + colBand, 2);
    }
    case VANTOR_PROPERTY_PRE_FLASH: {
      // The pre-flash meters preview frames: a request the engine refuses
      // (no video runs) gets no notice, so the client hears the refusal.
      ICameraEngine* control = device->EngineControl();
      const PvlResult pr =
          control ? control->StartPreSnapshotFlash(reinterpret_cast<uintptr_t>(device->PreFlashSignalControl()))
                  : PvlResult(PVL_E_NOTREADY);
      if (pr == PVL_OK) return ERROR_SUCCESS;
      NKDbgPrintfW(u"PreFlash not started: %d\r\n", int(pr));
      return pr == PVL_E_NOTREADY ? ERROR_NOT_READY : ERROR_FUNCTION_FAILED;
    }
  }
  return ERROR_SUCCESS;
}
