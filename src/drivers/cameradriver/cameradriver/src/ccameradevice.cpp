// The camera device: engine ownership and preparation, the pin table, power.
#include "ccameradevice.h"

#include <cstring>
#include <limits>
#include <memory>

#include "cpindevice.h"
#include "cpvlvariant.h"
#include "devmgr.h"
#include "formattranslation.h"
#include "plindor.h"
#include "scopeexit.h"

namespace {

// Releases an interface and clears the pointer.
template <typename T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  // The pointer is cleared even when it was null, so a second call on it does nothing.
  p = nullptr;
}

// Creates the key when it is missing, then writes the value; nothing is reported to the caller
// either way.
void WriteDword(HKEY root, LPCWSTR path, LPCWSTR name, DWORD value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS) return;
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// Defaults for the first three entries of m_videoControlCaps; BuildPins leaves any later entry at
// 0.
const DWORD kDefaultVideoControlCaps[3] = {4, 12, 0};

}  // namespace

// Reads a DWORD under OSTREL_PIN_KEY in HKEY_LOCAL_MACHINE. A missing key or value, another type,
// or a size other than four bytes gives `defaultValue`. `present` becomes true only when the
// stored value is returned.
DWORD ReadPinSetting(LPCWSTR name, DWORD defaultValue, bool* present) {
  if (present) *present = false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, OSTREL_PIN_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return defaultValue;
  DWORD value = 0, type = 0, size = sizeof value;
  LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return defaultValue;
  if (present) *present = true;
  return value;
}

namespace {
// Kept per thread, so nested LockForRequest calls on one thread take no second ticket.
thread_local int t_requestDepth = 0;  // device locks this thread holds for requests
}  // namespace

// The outermost call on a thread takes a ticket from m_nextTurn and waits until m_turn reaches it,
// so threads get the device in the order they asked. With tickets 5, 6 and 7 taken, the holder of
// 7 waits through two unlocks. Nested calls skip the ticket and only re-enter the critical
// section.
void CCameraDevice::LockForRequest() {
  if (t_requestDepth++ == 0) {
    std::unique_lock<std::mutex> hold(m_turnLock);
    const uint64_t mine = m_nextTurn++;
    m_turnChanged.wait(hold, [&] { return m_turn == mine; });
  }
  EnterCriticalSection(&m_lock);
}

void CCameraDevice::UnlockForRequest() {
  // The critical section is left first; only the outermost unlock passes the turn on.
  LeaveCriticalSection(&m_lock);
  if (--t_requestDepth == 0) {
    {
      std::lock_guard<std::mutex> hold(m_turnLock);
      // Advancing m_turn under m_turnLock and waking every waiter lets the thread whose ticket now
      // matches proceed, while the others go back to waiting. Each unlock must pair with a
      // LockForRequest on the same thread, since the depth is per thread.
      ++m_turn;
    }
    m_turnChanged.notify_all();
  }
}

// Each device gets its own copy of the three property tables, so marking a row unsupported or
// rewriting the zoom range changes only this device.
CCameraDevice::CCameraDevice() {
  InitializeCriticalSection(&m_lock);
  InitializeCriticalSection(&m_focusLock);
  for (size_t i = 0; i < kCameraControlRows; ++i) m_cameraControl[i] = g_CameraControlPropMap[i];
  for (size_t i = 0; i < kVideoProcAmpRows; ++i) m_videoProcAmp[i] = g_VideoProcAmpPropMap[i];
  for (size_t i = 0; i < kVideoCompressionRows; ++i) m_videoCompression[i] = g_VideoCompressionPropMap[i];
  // A new camera starts unzoomed: the still crop a camera before it left goes.
  OstrelPinGlobals().zoomCropFactor = 1.0;
  OstrelPinGlobals().cropSet = false;
}

CCameraDevice::~CCameraDevice() {
  NKDbgPrintfW(u"~CCameraDevice()\r\n");
  // Unprepare comes first because it stops the notifier threads, which use m_focusLock and the
  // async queue, before those are deleted below.
  UnPrepareDevice();
  // Ends the pin device that Initialize activated.
  if (m_pinDeviceHandle) DeactivateDevice(m_pinDeviceHandle);
  delete m_asyncQueue;
  DeleteCriticalSection(&m_focusLock);
  DeleteCriticalSection(&m_lock);
}

// Reads Index from the active key. A value of 1 or 2 chooses the PIN1 or PIN2 registry path and
// camera 0 or 1 for CreateEngine; any other value fails.
bool CCameraDevice::Initialize(LPCWSTR activeKey) {
  NKDbgPrintfW(u"CCameraDevice::Initialize(), pContext: %s\r\n", activeKey);
  HKEY key = OpenDeviceKey(activeKey);
  if (!key) {
    NKDbgPrintfW(u"Failed to open the registry key for camera device context: %s\r\n", activeKey);
    return false;
  }
  DWORD index = 0, type = 0, size = sizeof index;
  LONG r = RegQueryValueExW(key, u"Index", nullptr, &type, reinterpret_cast<LPBYTE>(&index), &size);
  RegCloseKey(key);
  // The value must be a REG_DWORD of exactly four bytes.
  if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof index) {
    NKDbgPrintfW(u"Failed to read the Index registry value for camera device context: %s\r\n", activeKey);
    return false;
  }
  NKDbgPrintfW(u"Activating PIN %d\r\n", index);
  LPCWSTR pinKey = nullptr;
  if (index == 1) pinKey = u"Software\\Microsoft\\DirectX\\DirectShow\\Capture\\PIN1";
  if (index == 2) pinKey = u"Software\\Microsoft\\DirectX\\DirectShow\\Capture\\PIN2";
  if (!pinKey) {
    NKDbgPrintfW(u"Invalid camera device ID\r\n");
    return false;
  }
  // The device itself is the pin driver's context. If a later step here fails, m_pinDeviceHandle
  // stays set and the destructor deactivates it.
  HANDLE pin = ActivateDeviceEx(pinKey, nullptr, 0, this);
  if (pin == INVALID_HANDLE_VALUE) {
    NKDbgPrintfW(u"ActivateDeviceEx() on Pin failed with error code: %d\r\n", GetLastError());
    return false;
  }
  m_pinDeviceHandle = pin;
  m_cameraIndex = index - 1;
  m_asyncQueue = new (std::nothrow) CAsyncMsgQueue;
  // The queue object belongs to the device and is deleted in the destructor, also when
  // CreateAsyncMSGQueue failed.
  if (!m_asyncQueue || !m_asyncQueue->CreateAsyncMSGQueue()) return false;
  InitFlashLight();
  return true;
}

// Opening writes ThumbnailPinSupport 0, NumberOfPins 3 and the backlight values. Closing writes 1
// and 4 back and leaves the backlight values as opening wrote them.
void CCameraDevice::WriteTestModeValues(bool opening) {
  WriteDword(HKEY_LOCAL_MACHINE, OSTREL_PIN_KEY, u"ThumbnailPinSupport", opening ? 0 : 1);
  WriteDword(HKEY_LOCAL_MACHINE, OSTREL_PIN_KEY, u"NumberOfPins", opening ? 3 : 4);
  if (opening) {
    WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"ACTimeout", 0);
    WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"ACBrightness", 10);
    WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"LightDetectOn", 0);
  }
  VantorSetIsCamOpen(opening ? 1 : 0);
}

bool CCameraDevice::PrepareDevice(IEnv* env) {
  NKDbgPrintfW(u"PrepareDevice(): got piEnv: 0x%x\r\n", env);
  // Written before ThumbnailPinSupport is read below and before BuildPins reads NumberOfPins, so
  // in this mode the thumbnail pin is off and at most three pins are built.
  if (VantorIsCameraLTKRunning() == 1) WriteTestModeValues(true);
  // The still counters are reset on each open; m_stopBeforeStill set to 1 makes StartStill stop
  // the engine before each still.
  m_stillCount = 0;
  m_stillRemaining = 0;
  m_stopBeforeStill = 1;
  m_thumbnailPinSupport = ReadPinSetting(u"ThumbnailPinSupport", 0) ? 1 : 0;
  if (!env) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Only a closed device can be prepared; a second prepare without an unprepare fails with
  // ERROR_DEVICE_IN_USE.
  if (m_state != CameraState::Closed) {
    SetLastError(ERROR_DEVICE_IN_USE);
    return false;
  }
  // On any early return or exception, Teardown releases whatever was set up; only success
  // dismisses it. Teardown's releases accept null pointers, so a step that never ran adds nothing
  // to undo.
  ScopeExit rollback([this] { Teardown(); });
  try {
    // The reference taken here is the one Teardown releases.
    env->AddRef();
    m_env = env;
    m_fixedFrameRate = 0;
    m_powerControl = 1;
    m_focusState = FocusState::Idle;
    m_pinStopped = 0;
    // The order matters: the defaults need the engine's properties interface, the flash device and
    // pins need the engine's lists, and the notifier threads need the environment stored above.
    if (!CreateEngine(env)) return false;
    if (!PushPropertyDefaults()) return false;
    if (!SelectFlashDevice()) return false;
    if (!BuildPins()) return false;

    // The new client starts with an empty queue: the close before this open told
    // its client the focus ended, and notices nobody read may still wait.
    if (m_asyncQueue) m_asyncQueue->Discard();
    // A flag left by the last session would otherwise mark this session's first focus notice as
    // auto-flash.
    g_autoFlashFocus = 0;
    // Manual reset: once StopNotifiers sets the event it stays set, and it ends every pending send
    // of both threads.
    m_threadStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_threadStopEvent) return false;
    if (!StartNotifier(m_focus, FocusThread, true)) return false;
    if (!StartNotifier(m_preFlash, PreFlashThread, false)) return false;
  } catch (...) {
    NKDbgPrintfW(u"Unknown exception!\r\n");
    return false;
  }
  // Open is set only after every step has succeeded. Until then Teardown sees the state
  // CreateEngine left, and it stops and uninitializes the engine only if the engine reached
  // EngineReady.
  m_state = CameraState::Open;
  rollback.Dismiss();
  return true;
}

// Each failed query clears its pointer, so Teardown releases only what was obtained. The cameras
// are listed twice, first for a count and then filled; the count must exceed m_cameraIndex, so
// camera 1 needs at least two cameras.
bool CCameraDevice::CreateEngine(IEnv* env) {
  NKDbgPrintfW(u"Creating Camera Engine\r\n");
  PvlResult r = env->CreateInstance(ZUEUID_CLASS_CAMERAENGINE, reinterpret_cast<void**>(&m_engine));
  if (r != PVL_OK || !m_engine) {
    m_engine = nullptr;
    NKDbgPrintfW(u"Creating Camera Engine failed with result=%d\r\n", r);
    return false;
  }
  if (m_engine->QueryInterface(ZUEUID_IFACE_PROPERTIES, reinterpret_cast<void**>(&m_properties)) != PVL_OK ||
      !m_properties) {
    m_properties = nullptr;
    return false;
  }
  if (m_engine->QueryInterface(ZUEUID_IFACE_CAMERAENGINE_CONTROL, reinterpret_cast<void**>(&m_engineControl)) !=
          PVL_OK ||
      !m_engineControl) {
    m_engineControl = nullptr;
    return false;
  }
  uint32_t n = 0;
  if (m_engine->GetCameras(nullptr, 0, &n) != PVL_OK || n < 1 || n <= m_cameraIndex) return false;
  std::unique_ptr<CameraSensorDescriptor[]> cameras(new (std::nothrow) CameraSensorDescriptor[n]());
  if (!cameras) {
    SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
  uint32_t filled = n;
  // The fill may return fewer cameras than counted; the chosen camera must still be among them.
  if (m_engine->GetCameras(cameras.get(), n, &filled) != PVL_OK || filled <= m_cameraIndex) return false;
  NKDbgPrintfW(u"Initializing the Camera Engine\r\n");
  // The chosen sensor's driver class starts the engine, and its descriptor is kept in
  // m_selectedCamera.
  if (m_engine->Initialize(cameras[m_cameraIndex].DriverClass) != PVL_OK) return false;
  m_state = CameraState::EngineReady;
  m_selectedCamera = cameras[m_cameraIndex];
  return true;
}

bool CCameraDevice::PushPropertyDefaults() {
  // Camera control first, then proc amp; each supported row's default goes to the
  // engine, and a row the engine cannot take is marked unsupported.
  struct Map {
    DevicePropertyRecord* rows;
    size_t count;
    bool cameraControl;
  } maps[2] = {{m_cameraControl.data(), m_cameraControl.size(), true},
               {m_videoProcAmp.data(), m_videoProcAmp.size(), false}};
  // Camera control rows go first, then proc amp. BADARG on a read or write skips a row and keeps
  // it supported, and kTranslateUnsupported also skips it. PVL_E_UNSUPPORTED on the write marks
  // the row unsupported, so later requests for it get ERROR_NOT_SUPPORTED. Any other failure fails
  // the prepare.
  for (const Map& map : maps) {
    for (size_t i = 0; i < map.count; ++i) {
      DevicePropertyRecord& row = map.rows[i];
      if (!row.supported) continue;
      CSPROPERTY_CAMERACONTROL_S client{};
      CreateDSPropertyFromDefaults(row, &client);
      PVLPropertyRecord engine;
      InitPVLPropertyRecord(&engine, row.engineId, row.type);
      PvlResult result = PVL_OK;
      PvlResult r = m_properties->GetProperties(reinterpret_cast<CPvlPropertyDesc*>(&engine), 1, &result);
      if (r == PVL_E_BADARG) continue;
      if (r != PVL_OK) {
        NKDbgPrintfW(u"Could not retrieve property from Camera Engine: PVLID=%x, result=%d\r\n", row.engineId, r);
        return false;
      }
      r = map.cameraControl ? TranslateCameraControlToPVL(&engine, client, row)
                            : TranslateVideoProcAmpToPVL(&engine, client, row);
      if (r == kTranslateUnsupported) continue;
      if (r != PVL_OK) {
        NKDbgPrintfW(u"Translation from DS to PVL property failed: PVLID=%x, result=%d\r\n", row.engineId, r);
        return false;
      }
      PVLPropertyValue value;
      MakePVLPropertyValue(engine, &value);
      r = m_properties->SetProperties(&value, 1);
      if (r == PVL_E_BADARG) continue;
      if (r == PVL_E_UNSUPPORTED) {
        row.supported = 0;
        continue;
      }
      if (r != PVL_OK) {
        NKDbgPrintfW(map.cameraControl ? u"Could not set property in Camera Engine: PVLID=%x, result=%d\r\n"
                                       : u"Could not set property on Camera Engine: PVLID=%x, result=%d\r\n",
                     row.engineId, r);
        return false;
      }
    }
  }
  return true;
}

// Having no flash device is not an error. Otherwise the first device listed becomes the engine's
// current flash device and is kept in m_flashDevice; a fill that returns none fails.
bool CCameraDevice::SelectFlashDevice() {
  uint32_t n = 0;
  if (m_engine->GetFlashDevices(nullptr, 0, &n) != PVL_OK) return false;
  if (n == 0) return true;
  std::unique_ptr<CameraFlashDevice[]> devices(new (std::nothrow) CameraFlashDevice[n]());
  if (!devices) {
    SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
  uint32_t filled = n;
  if (m_engine->GetFlashDevices(devices.get(), n, &filled) != PVL_OK || filled == 0) return false;
  PvlValueRecord v{};
  v.type = PVL_VT_UINT32;
  v.payload.u32 = devices[0].driverClass;
  if (m_properties->SetProperty(ZUEUID_PROPERTY_CURRENT_FLASH_DEVICE_ID, &v) != PVL_OK) return false;
  m_flashDevice = devices[0];
  return true;
}

bool CCameraDevice::BuildPins() {
  // NumberOfPins defaults to 4. m_pinCount is the smaller of it and the engine's port count, so 2
  // ports and a setting of 3 give 2 pins.
  DWORD wantedPins = ReadPinSetting(u"NumberOfPins", 4);
  NKDbgPrintfW(u"Getting the available camera ports\r\n");
  uint32_t ports = 0;
  if (m_engine->GetPorts(nullptr, 0, &ports) != PVL_OK) return false;
  m_portCount = ports;
  m_pinCount = wantedPins < ports ? wantedPins : ports;
  // The port-to-pin mapping writes the fixed entries 0..3: the table always has them.
  m_pins.assign(ports > CS_PIN_NONE ? ports : CS_PIN_NONE, PinEntry{});
  if (ports > 0) {
    std::vector<ICameraPort*> list(ports, nullptr);
    uint32_t filled = ports;
    // On a failed fill every listed port is released.
    if (m_engine->GetPorts(list.data(), ports, &filled) != PVL_OK) {
      for (ICameraPort* p : list) ReleaseAndClear(p);
      return false;
    }
    // Only the ports actually filled are walked; m_portCount keeps the first count.
    if (filled < ports) ports = filled;
    bool present = false;
    m_maxWidth = ReadPinSetting(u"MaximumCaptureAndPreviewWidth", 800, &present);
    // The height is read only when the width was present; without a stored width the limit is 800
    // by 480, whatever height is stored.
    m_maxHeight = present ? ReadPinSetting(u"MaximumCaptureAndPreviewHeight", 480) : 480;
    m_rawSupport = ReadPinSetting(u"StillPinRAWSupport", 0) ? 1 : 0;
    uint32_t videoPorts = 0;
    bool ok = true;
    for (uint32_t i = 0; i < ports; ++i) {
      ICameraPort* port = list[i];
      // Ownership moves from the list to `port`, and each path below either stores it in a pin
      // entry or releases it. After a failure the loop goes on only to release the remaining
      // ports.
      list[i] = nullptr;
      if (!ok || !port) {
        ReleaseAndClear(port);
        continue;
      }
      uint32_t count = 0;
      // A failed count query leaves the port with no formats instead of failing the build.
      if (port->GetSupportedFormats(nullptr, 0, &count) != PVL_OK) count = 0;
      // A format count whose ranges would take more than 32 bits of bytes fails the build.
      if (uint64_t(count) * sizeof(CS_DATARANGE_VIDEO) > std::numeric_limits<uint32_t>::max()) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        ReleaseAndClear(port);
        ok = false;
        continue;
      }
      std::vector<CameraPortFormat> formats(count);
      uint32_t got = count;
      uint32_t type = 0;
      if (count && port->GetSupportedFormats(formats.data(), count, &got) != PVL_OK) {
        SetLastError(ERROR_OUTOFMEMORY);
        ReleaseAndClear(port);
        ok = false;
        continue;
      }
      if (got < count) formats.resize(got);
      if (port->GetPortType(&type) != PVL_OK) {
        SetLastError(ERROR_FUNCTION_FAILED);
        ReleaseAndClear(port);
        ok = false;
        continue;
      }
      std::vector<CS_DATARANGE_VIDEO> ranges;
      for (const CameraPortFormat& f : formats) {
        // The size limit applies only to video ports; formats with FourCC 0 are kept only when
        // StillPinRAWSupport is set.
        bool sizeOk = type != ZUEUID_CAMERA_PORT_VIDEO || (f.Width <= m_maxWidth && f.Height <= m_maxHeight);
        bool fourccOk = m_rawSupport || f.FourCC != 0;
        if (!sizeOk || !fourccOk) continue;
        CS_VIDEOINFOHEADER vih;
        PortFormatToVideoInfo(f, &vih);
        ranges.emplace_back();
        VideoInfoToDataRange(vih, &ranges.back());
      }
      int pin = -1;
      CsGuid category{};
      if (type == ZUEUID_CAMERA_PORT_VIDEO) {
        // The first video port becomes Preview and the second Capture. A third or later video port
        // is dropped, though it still counts.
        if (videoPorts == 0)
          pin = CS_PIN_PREVIEW, category = PINNAME_VIDEO_PREVIEW;
        else if (videoPorts == 1)
          pin = CS_PIN_CAPTURE, category = PINNAME_VIDEO_CAPTURE;
        else
          NKDbgPrintfW(u"Too many video ports!\r\n");
        ++videoPorts;
      } else if (type == ZUEUID_CAMERA_PORT_MAIN_IMAGE) {
        pin = CS_PIN_STILL, category = PINNAME_VIDEO_STILL;
      } else if (type == ZUEUID_CAMERA_PORT_THUMBNAIL && m_thumbnailPinSupport) {
        pin = CS_PIN_THUMBNAIL, category = PINNAME_VIDEO_PREVIEW;
      }
      if (pin < 0 || m_pins[pin].port) {  // dropped, or a second port of a taken kind
        ReleaseAndClear(port);
        continue;
      }
      PinEntry& entry = m_pins[pin];
      entry.port = port;
      entry.category = category;
      entry.ranges = std::move(ranges);
      // Only the still pin asks for the port's own properties. With them, the compression defaults
      // are applied to that port; without them, the pointer is cleared.
      if (pin == CS_PIN_STILL &&
          port->QueryInterface(ZUEUID_IFACE_PROPERTIES_ALT, reinterpret_cast<void**>(&entry.portProperties)) ==
              PVL_OK &&
          entry.portProperties) {
        ApplyPortPropertyDefaults(pin);
      } else if (pin == CS_PIN_STILL) {
        entry.portProperties = nullptr;
      }
    }
    if (!ok) return false;
  }
  // One entry per pin: the first three come from kDefaultVideoControlCaps and the rest are 0, so
  // four pins give 4, 12, 0, 0.
  m_videoControlCaps.assign(m_pinCount, 0);
  for (uint32_t i = 0; i < m_pinCount && i < 3; ++i) m_videoControlCaps[i] = kDefaultVideoControlCaps[i];
  return true;
}

// Follows the same steps as PushPropertyDefaults for the compression rows, on the still port's own
// properties. The current value is read only to probe the property; BADARG skips a row and
// PVL_E_UNSUPPORTED marks it unsupported.
bool CCameraDevice::ApplyPortPropertyDefaults(uint32_t pin) {
  IProperties* props = m_pins[pin].portProperties;
  for (DevicePropertyRecord& row : m_videoCompression) {
    if (!row.supported) continue;
    CSPROPERTY_VIDEOCOMPRESSION_S client;
    CreateDSPropertyFromDefaults(row, pin, &client);
    PvlValueRecord current{};
    current.type = row.type;
    PvlResult r = props->GetProperty(row.engineId, &current);
    if (r == PVL_E_BADARG) continue;
    if (r != PVL_OK) {
      NKDbgPrintfW(u"Could not retrieve property from Camera Port: PVLID=%x, result=%d\r\n", row.engineId, r);
      return false;
    }
    PvlValueRecord value;
    r = TranslateVideoCompressionToPVL(&value, client, row);
    if (r == kTranslateUnsupported) continue;
    if (r != PVL_OK) {
      NKDbgPrintfW(u"Translation from DS to PVL property failed: PVLID=%x, result=%d\r\n", row.engineId, r);
      return false;
    }
    r = props->SetProperty(row.engineId, &value);
    if (r == PVL_E_BADARG) continue;
    if (r == PVL_E_UNSUPPORTED) {
      row.supported = 0;
      continue;
    }
    if (r != PVL_OK) {
      NKDbgPrintfW(u"Could not set property on Camera Port: PVLID=%x, result=%d\r\n", row.engineId, r);
      return false;
    }
    // The JPEG quality default is also written to the thumbnail quality, so both start equal.
    if (row.engineId == ZUEUID_PROPERTY_JPEG_QUALITY &&
        props->SetProperty(ZUEUID_PROPERTY_JPEG_THUMBNAIL_QUALITY, &value) != PVL_OK) {
      NKDbgPrintfW(u"Could not set property on Camera Port: PVLID=%x, result=%d\r\n",
                   ZUEUID_PROPERTY_JPEG_THUMBNAIL_QUALITY, r);
      return false;
    }
  }
  return true;
}

bool CCameraDevice::StartNotifier(NotifierThread& n, LPTHREAD_START_ROUTINE entry, bool focus) {
  // Cleared before the thread exists, so it cannot see the last session's exit request. The signal
  // queue gives a control end that fires and a signal end that the thread waits on and re-arms.
  // Parts created before a failure stay set for StopNotifiers to release.
  n.exit = 0;
  if (m_env->CreateInstance(ZUEUID_CLASS_SIGNAL_QUEUE, reinterpret_cast<void**>(&n.queue)) != PVL_OK || !n.queue) {
    n.queue = nullptr;
    NKDbgPrintfW(focus ? u"Focus Thread SignalQ could not be created\r\n"
                       : u"PreFlash SignalQ could not be created\r\n");
    return false;
  }
  if (n.queue->CreateSignal(nullptr, 0, &n.control, &n.signal) != PVL_OK) {
    NKDbgPrintfW(focus ? u"Could not create signal from Focus Thread SignalQ\r\n"
                       : u"Could not create signal from PreFlash SignalQ\r\n");
    return false;
  }
  n.thread = CreateThread(nullptr, 0, entry, this, 0, nullptr);
  if (!n.thread) {
    NKDbgPrintfW(focus ? u"Failed to create Focus Thread\r\n" : u"Failed to create PreFlash Thread\r\n");
    return false;
  }
  return true;
}

void CCameraDevice::StopNotifiers() {
  // Ask both threads, wake both (a wait on the queue, a send waiting for room), then
  // wait for both before their signal objects go.
  m_focus.exit = 1;
  m_preFlash.exit = 1;
  // Setting the event ends a send waiting for room, and firing each control ends the thread's wait
  // on its queue. The exit flags are set first, so a woken thread sees them.
  if (m_threadStopEvent) SetEvent(m_threadStopEvent);
  if (m_focus.control) m_focus.control->Fire();
  if (m_preFlash.control) m_preFlash.control->Fire();
  for (NotifierThread* n : {&m_focus, &m_preFlash}) {
    if (!n->thread) continue;
    // Each thread gets 1000 ms before it is terminated.
    if (WaitForSingleObject(n->thread, 1000) != WAIT_OBJECT_0) {
      NKDbgPrintfW(n == &m_focus ? u"Terminating focus thread!!!\r\n" : u"Terminating pre-flash thread!!!\r\n");
      TerminateThread(n->thread, ERROR_FUNCTION_FAILED);
    }
    CloseHandle(n->thread);
    n->thread = nullptr;
  }
  // Released only after both threads have ended, since each thread waits on its queue and re-arms
  // its signal.
  for (NotifierThread* n : {&m_focus, &m_preFlash}) {
    ReleaseAndClear(n->signal);
    ReleaseAndClear(n->control);
    ReleaseAndClear(n->queue);
  }
  if (m_threadStopEvent) CloseHandle(m_threadStopEvent);
  m_threadStopEvent = nullptr;
}

void CCameraDevice::Teardown() {
  // Pins still streaming end now, while the engine behind their ports exists; the
  // hidden Thumbnail pin (3) before the Preview pin whose buffers it fills.
  for (auto e = m_pins.rbegin(); e != m_pins.rend(); ++e)
    if (e->pin) e->pin->OnDeviceUnprepared();
  StopNotifiers();
  m_videoControlCaps.clear();
  // Stop and Uninitialize run only for an engine that reached EngineReady; a create that failed
  // earlier only releases its interfaces.
  const bool engineReady = m_state != CameraState::Closed;
  if (m_engine && engineReady && m_engine->Stop() != PVL_OK) NKDbgPrintfW(u"Cannot Stop Camera Engine!\r\n");
  // The ports are released between the engine's Stop and Uninitialize.
  for (PinEntry& e : m_pins) {
    ReleaseAndClear(e.port);
    ReleaseAndClear(e.portProperties);
  }
  m_pins.clear();
  m_pinCount = m_portCount = 0;
  if (m_engine && engineReady && m_engine->Uninitialize() != PVL_OK)
    NKDbgPrintfW(u"Cannot Uninitialize Camera Engine!\r\n");
  m_state = CameraState::Closed;
  ReleaseAndClear(m_engineControl);
  ReleaseAndClear(m_properties);
  ReleaseAndClear(m_engine);
  ReleaseAndClear(m_env);
  // Fresh copies of the tables, so rows marked unsupported and this session's zoom range do not
  // carry into the next session.
  for (size_t i = 0; i < kCameraControlRows; ++i) m_cameraControl[i] = g_CameraControlPropMap[i];
  for (size_t i = 0; i < kVideoProcAmpRows; ++i) m_videoProcAmp[i] = g_VideoProcAmpPropMap[i];
  for (size_t i = 0; i < kVideoCompressionRows; ++i) m_videoCompression[i] = g_VideoCompressionPropMap[i];
  m_powerState = CS_POWER_D0;
  // The next session's engine starts unzoomed, within limits of its own (a
  // larger preview zooms less): a still crop kept from this one would zoom its
  // stills past them. The maker's kept total is brought within them at its
  // next step.
  OstrelPinGlobals().zoomCropFactor = 1.0;
  OstrelPinGlobals().cropSet = false;
}

BOOL CCameraDevice::UnPrepareDevice() {
  NKDbgPrintfW(u"UnPrepareDevice()\r\n");
  if (!IsPrepared()) return TRUE;
  m_state = CameraState::EngineReady;
  Teardown();
  // The test-mode registry values are written back only after the engine is gone.
  if (VantorIsCameraLTKRunning() == 1) WriteTestModeValues(false);
  return TRUE;
}

BOOL CCameraDevice::TakeOwnership(HANDLE process) {
  // A second claim fails while m_owner is set.
  if (m_owner) return FALSE;
  m_owner = process;
  return TRUE;
}

BOOL CCameraDevice::GetEngine(ICameraEngine** engine) {
  if (!engine || !m_engine) return FALSE;
  // The caller gets its own reference and must release it.
  m_engine->AddRef();
  *engine = m_engine;
  return TRUE;
}

BOOL CCameraDevice::GetPort(uint32_t pin, ICameraPort** port) {
  if (!IsValidPin(pin) || !port || !m_pins[pin].port) return FALSE;
  // As with GetEngine, the caller receives its own reference to the port.
  m_pins[pin].port->AddRef();
  *port = m_pins[pin].port;
  return TRUE;
}

BOOL CCameraDevice::GetDataRange(uint32_t pin, uint32_t index, const CS_DATARANGE_VIDEO** range) {
  if (!IsValidPin(pin) || !range || index >= m_pins[pin].ranges.size()) return FALSE;
  *range = &m_pins[pin].ranges[index];
  return TRUE;
}

BOOL CCameraDevice::AddPinInstance(uint32_t pin, CPinDevice* pinObject) {
  // One instance per pin: a second add fails until RemovePinInstance runs.
  if (!IsValidPin(pin) || m_pins[pin].instances == 1) return FALSE;
  m_pins[pin].instances++;
  m_pins[pin].pin = pinObject;
  return TRUE;
}

BOOL CCameraDevice::RemovePinInstance(uint32_t pin) {
  if (!IsValidPin(pin) || m_pins[pin].instances == 0) return FALSE;
  m_pins[pin].instances--;
  m_pins[pin].pin = nullptr;
  return TRUE;
}

BOOL CCameraDevice::GetFixedFrameRate(uint32_t* value) const {
  *value = m_fixedFrameRate;
  return TRUE;
}

CCameraDevice::NotifierParts CCameraDevice::NotifierFor(Notifier which) {
  NotifierThread& n = which == Notifier::Focus ? m_focus : m_preFlash;
  // The exit pointer is the member itself, so the thread sees StopNotifiers set it.
  return {n.queue, n.signal, &n.exit};
}

void CCameraDevice::ClearFocusState() { SetFocusState(FocusState::Idle); }

FocusState CCameraDevice::GetFocusState() {
  // Both the focus thread and the request handlers use the state, each time under m_focusLock.
  EnterCriticalSection(&m_focusLock);
  FocusState s = m_focusState;
  LeaveCriticalSection(&m_focusLock);
  return s;
}

void CCameraDevice::SetFocusState(FocusState state) {
  EnterCriticalSection(&m_focusLock);
  m_focusState = state;
  LeaveCriticalSection(&m_focusLock);
}

BOOL CCameraDevice::StartVideo(uint32_t pin) {
  // Cleared even when the start fails.
  m_pinStopped = 0;
  if (IsSuspended()) {
    NKDbgPrintfW(u"CameraDevice suspended, cannot start video\r\n");
    return FALSE;
  }
  NKDbgPrintfW(u"Calling CameraEngine::StartVideo()\r\n");
  PvlResult r = m_engine ? m_engine->StartVideo() : PVL_E_NOTREADY;
  if (r != PVL_OK) {
    NKDbgPrintfW(u"CameraEngine::StartVideo() failed with result=%d\r\n", r);
    return FALSE;
  }
  NKDbgPrintfW(u"CameraEngine::StartVideo() succeeded\r\n");
  // A pin outside the table starts the engine but is not marked running, so StopVideo for that pin
  // leaves the engine as it is.
  if (pin < m_pins.size()) m_pins[pin].running = 1;
  return TRUE;
}

BOOL CCameraDevice::StartStill() {
  if (IsSuspended()) {
    NKDbgPrintfW(u"CameraDevice suspended, cannot trigger snapshot\r\n");
    return FALSE;
  }
  if (!m_engine) return FALSE;
  // The count the advanced set stored (0 means one still); the rest stay armed.
  uint32_t count = m_stillCount ? m_stillCount : 1;
  // With a count of 3, the engine takes one still now and 2 stay in m_stillRemaining.
  m_stillRemaining = count - 1;
  PvlResult r;
  // PrepareDevice sets this to 1, so each still stops the engine first.
  if (m_stopBeforeStill == 1) {
    NKDbgPrintfW(u"Calling CameraEngine::Stop()\r\n");
    if ((r = m_engine->Stop()) != PVL_OK) {
      NKDbgPrintfW(u"CameraEngine::Stop() failed with result=%d\r\n", r);
      return FALSE;
    }
    NKDbgPrintfW(u"Calling CameraEngine::Stop() succeeded\r\n");
  }
  NKDbgPrintfW(u"Calling CameraEngine::StartStill(%d)\r\n", 1);
  if ((r = m_engine->StartStill(1)) != PVL_OK) {
    NKDbgPrintfW(u"CameraEngine::StartStill(%d) failed with result=%d\r\n", 1, r);
    return FALSE;
  }
  NKDbgPrintfW(u"CameraEngine::StartStill(%d) succeeded\r\n", 1);
  // Both still and thumbnail are marked running, so StopVideo stops the engine only after both
  // have ended.
  for (uint32_t pin : {uint32_t(CS_PIN_STILL), uint32_t(CS_PIN_THUMBNAIL)})
    if (pin < m_pins.size()) m_pins[pin].running = 1;
  // With the hidden thumbnail pin the Still and Thumbnail threads take a frame only
  // when triggered: one trigger each for the one still the engine takes.
  if (OstrelPinGlobals().snapshotTriggerWait) {
    for (uint32_t pin : {uint32_t(CS_PIN_STILL), uint32_t(CS_PIN_THUMBNAIL)})
      if (pin < m_pins.size() && m_pins[pin].pin) m_pins[pin].pin->FireSnapshotTrigger();
  }
  return TRUE;
}

BOOL CCameraDevice::StopVideo(uint32_t pin) {
  // A stream that never started leaves the engine as it is.
  if (pin >= m_pins.size() || !m_pins[pin].running) return TRUE;
  m_pins[pin].running = 0;
  // The engine stops only when no pin is left running: with Preview and Capture running, stopping
  // Capture leaves it on.
  for (const PinEntry& e : m_pins)
    if (e.running) return TRUE;
  NKDbgPrintfW(u"Calling CameraEngine::Stop()\r\n");
  PvlResult r = m_engine ? m_engine->Stop() : PVL_E_NOTREADY;
  if (r != PVL_OK) {
    NKDbgPrintfW(u"CameraEngine::Stop() failed with result=%d\r\n", r);
    return FALSE;
  }
  NKDbgPrintfW(u"CameraEngine::Stop() succeeded\r\n");
  return TRUE;
}

BOOL CCameraDevice::RestartVideoWithout(uint32_t pin) {
  bool othersStream = false;
  // Only Capture and Preview count as streams here.
  for (uint32_t other : {uint32_t(CS_PIN_CAPTURE), uint32_t(CS_PIN_PREVIEW)})
    if (other != pin && other < m_pins.size() && m_pins[other].running) othersStream = true;
  // With no stream left the engine stopped already; suspended, it is down.
  if (!othersStream || IsSuspended() || !m_engine) return TRUE;
  NKDbgPrintfW(u"Restarting CameraEngine video without pin %d\r\n", pin);
  PvlResult r = m_engine->StartVideo();
  // Refused while a still is taken: the video it returns to is set up for the
  // ports that are started then.
  if (r != PVL_OK) {
    NKDbgPrintfW(u"CameraEngine::StartVideo() failed with result=%d\r\n", r);
    return FALSE;
  }
  return TRUE;
}

BOOL CCameraDevice::SetPowerState(uint32_t state) {
  // A request for the current state does nothing.
  if (state == m_powerState) return TRUE;
  if (state == CS_POWER_D4) {
    m_powerState = CS_POWER_D4;
    // Only an open camera has an engine to suspend.
    if (m_state != CameraState::Open) return TRUE;
    NKDbgPrintfW(u"Suspending Camera Engine...\r\n");
    // Resume restarts video only when a video pin ran when the camera went down.
    bool videoRunning = false;
    for (uint32_t pin : {uint32_t(CS_PIN_CAPTURE), uint32_t(CS_PIN_PREVIEW)})
      if (pin < m_pins.size() && m_pins[pin].running) videoRunning = true;
    // The state records whether video ran, for the resume below.
    m_state = videoRunning ? CameraState::SuspendedWithVideo : CameraState::Suspended;
    // Every stream stops, whatever a pin noted of its own stream: a capture pin that
    // showed its post-capture screen streams on, and its frames must stop too.
    if (m_engine) {
      PvlResult r = m_engine->Stop();
      if (r != PVL_OK) {
        NKDbgPrintfW(u"Stopping Camera Engine failed with result=%d\r\n", r);
        return FALSE;
      }
      // The still pin settles its still after the engine stops and before it is suspended.
      if (CS_PIN_STILL < m_pins.size() && m_pins[CS_PIN_STILL].pin) m_pins[CS_PIN_STILL].pin->SettleStillAfterStop();
      r = m_engineControl->Suspend();
      if (r != PVL_OK) {
        NKDbgPrintfW(u"Suspending Camera Engine failed with result=%d\r\n", r);
        return FALSE;
      }
    }
    NKDbgPrintfW(u"Suspending Camera Engine succeeded\r\n");
    return TRUE;
  }
  if (state == CS_POWER_D0) {
    m_powerState = CS_POWER_D0;
    // When the camera is not suspended, D0 is only recorded.
    if (!IsSuspended()) return TRUE;
    NKDbgPrintfW(u"Resuming Camera Engine...\r\n");
    if (m_engine) {
      PvlResult r = m_engineControl->Resume();
      if (r != PVL_OK) {
        NKDbgPrintfW(u"Resuming Camera Engine failed with result=%d\r\n", r);
        return FALSE;
      }
      // Video is restarted only when it was running at suspend.
      if (m_state == CameraState::SuspendedWithVideo && (r = m_engine->StartVideo()) != PVL_OK) {
        NKDbgPrintfW(u"StartVideo on Camera Engine failed with result=%d\r\n", r);
        return FALSE;
      }
    }
    m_state = CameraState::Open;
    NKDbgPrintfW(u"Resuming Camera Engine succeeded\r\n");
    return TRUE;
  }
  // Any other state is refused, and m_powerState is left as it was.
  NKDbgPrintfW(u"Unsupported power state\r\n");
  return FALSE;
}

namespace {

// All three format GUIDs must match.
bool SameFormatGuids(const CSDATAFORMAT& a, const CSDATAFORMAT& b) {
  return CsGuidEqual(a.MajorFormat, b.MajorFormat) && CsGuidEqual(a.SubFormat, b.SubFormat) &&
         CsGuidEqual(a.Specifier, b.Specifier);
}

// A request of 0 accepts any frame time; otherwise the request must lie within the range, ends
// included. With 100 to 200, both 150 and 200 fit and 250 does not.
bool FrameTimeFits(const CS_DATARANGE_VIDEO& offered, int64_t requested) {
  return requested == 0 ||
         (requested >= offered.ConfigCaps.MinFrameInterval && requested <= offered.ConfigCaps.MaxFrameInterval);
}

}  // namespace

// The first offered range that fits wins. Without `detailed` only the GUIDs count; with it, the
// sample, compression, stream and memory flags and the frame time must match, and the bitmap
// header must match byte for byte. `match` points into the pin's range list.
BOOL CCameraDevice::MatchDataRange(uint32_t pin, const CS_DATARANGE_VIDEO& range, const CS_DATARANGE_VIDEO** match,
                                   bool detailed) const {
  if (!IsValidPin(pin)) return FALSE;
  for (const CS_DATARANGE_VIDEO& offered : m_pins[pin].ranges) {
    if (!SameFormatGuids(offered.DataRange, range.DataRange)) continue;
    if (detailed) {
      if (offered.bFixedSizeSamples != range.bFixedSizeSamples ||
          offered.bTemporalCompression != range.bTemporalCompression ||
          offered.StreamDescriptionFlags != range.StreamDescriptionFlags ||
          offered.MemoryAllocationFlags != range.MemoryAllocationFlags)
        continue;
      if (!FrameTimeFits(offered, range.VideoInfoHeader.AvgTimePerFrame)) continue;
      if (std::memcmp(&offered.VideoInfoHeader.bmiHeader, &range.VideoInfoHeader.bmiHeader,
                      sizeof(CS_BITMAPINFOHEADER)) != 0)
        continue;
    }
    if (match) *match = &offered;
    return TRUE;
  }
  return FALSE;
}

// Works as MatchDataRange does but compares no flag fields: the GUIDs, then under `detailed` the
// frame time and the bitmap header.
BOOL CCameraDevice::MatchDataFormat(uint32_t pin, const CS_DATAFORMAT_VIDEOINFOHEADER& format,
                                    const CS_DATARANGE_VIDEO** match, bool detailed) const {
  if (!IsValidPin(pin)) return FALSE;
  for (const CS_DATARANGE_VIDEO& offered : m_pins[pin].ranges) {
    if (!SameFormatGuids(offered.DataRange, format.DataFormat)) continue;
    if (detailed) {
      if (!FrameTimeFits(offered, format.VideoInfoHeader.AvgTimePerFrame)) continue;
      if (std::memcmp(&offered.VideoInfoHeader.bmiHeader, &format.VideoInfoHeader.bmiHeader,
                      sizeof(CS_BITMAPINFOHEADER)) != 0)
        continue;
    }
    if (match) *match = &offered;
    return TRUE;
  }
  return FALSE;
}
