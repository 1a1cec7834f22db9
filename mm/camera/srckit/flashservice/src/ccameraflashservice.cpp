/*
 * Detects flash drivers from a fixed list of candidate classes, records each one's class and
 * device type, and then drives the selected device through a table-driven life cycle handed to the
 * driver-service base. CreateInstance builds the service, runs detection (which leaves Detecting
 * on the first recorded device) and returns the flash-service interface. OpenDriver creates a
 * driver for the selected slot and builds its configuration set and command registry on it.
 * Property reads and SetDeviceState each go through one driver Command call whose reported length
 * is checked against the buffer. The device table, count and selection index are shared by
 * detection, selection, listing and opening.
 */
#include "ccameraflashservice.h"

#include <string.h>

#include "cameraflashserviceconfigurations.h"
#include "pvllog.h"

namespace {

// Flash driver classes looked for; only the white LED exists in this system.
const uint32_t kFlashCandidates[] = {
    ZUEUID_CLASS_WHITE_LED_FLASH_DRIVER, 0x0106c440u, 0x0106c441u, 0x0106c442u, 0x0106c443u, 0x0106c444u, 0x0106c2cau};

// Each expansion gets its own static record, built once, holding the file and the line passed in,
// so the logged line is the argument, not __LINE__; the level is always notable.
#define FLASH_LOG_AT(line, ...)                                                              \
  do {                                                                                       \
    static const CameraLogRecord flash_log_record_ = {CAMERA_LOG_NOTABLE, __FILE__, (line)}; \
    CameraDebugLog(&flash_log_record_, __VA_ARGS__);                                         \
  } while (0)

// No input; the reply goes straight into *out. The driver's error is passed on, and a reported
// length above the 4-byte word fails: 8 gives PVL_E_FAIL, while 4 or 0 give PVL_OK.
PvlResult ReadFlashProperty(ICameraDriver* driver, uint32_t property, uint32_t* out) {
  if (!driver || !out) return PVL_E_NULLPTR;
  uint32_t length = 0;
  PvlResult r = driver->Command(property, nullptr, 0, out, sizeof *out, &length);
  if (r != PVL_OK) return r;
  return length > sizeof *out ? PVL_E_FAIL : PVL_OK;
}

// The flash's life cycle: an operation asked for in the state it leads to
// answers 0, and Stop leaves Started only once the driver has stopped.
using namespace lifecycle;
using A = ServiceAction;
using S = ServiceState;
// Row is the current state, column the operation. Start is refused in Detected and Suspended, so a
// client must Initialize (Open, to Initialized) before Start; Suspend is refused in Started, so a
// running flash must Stop first.
constexpr ServiceLifeCycle kFlashLifeCycle = {
    // Detecting: nobody holds the service yet.
    {kRefuse, kRefuse, kRefuse, kRefuse, kRefuse, kRefuse, kRefuse},
    // Detected
    {
        /* Initialize   */ Then(A::Open, S::Initialized),
        /* Uninitialize */ kAccept,
        /* Start        */ kRefuse,
        /* Stop         */ kRefuse,
        /* Reset        */ kRefuse,  // no driver to reset
        /* Suspend      */ kRefuse,
        /* Resume       */ kRefuse,
    },
    // Suspended
    {
        /* Initialize   */ kRefuse,
        /* Uninitialize */ kRefuse,
        /* Start        */ kRefuse,
        /* Stop         */ kRefuse,
        /* Reset        */ kRefuse,  // no driver to reset
        /* Suspend      */ kAccept,
        /* Resume       */ Then(A::Wake, S::Initialized),
    },
    // Initialized
    {
        /* Initialize   */ kAccept,
        /* Uninitialize */ MoveThen(S::Detected, A::Close),
        /* Start        */ Then(A::StartDriver, S::Started),
        /* Stop         */ kAccept,
        /* Reset        */ Only(A::ResetDriver),
        /* Suspend      */ Then(A::Sleep, S::Suspended),
        /* Resume       */ kAccept,
    },
    // Started
    {
        /* Initialize   */ kRefuse,
        /* Uninitialize */ AfterStop(MoveThen(S::Detected, A::Close)),
        /* Start        */ kAccept,
        /* Stop         */ Then(A::StopDriver, S::Initialized),
        /* Reset        */ AfterStopAnyway(Only(A::ResetDriver)),
        /* Suspend      */ kRefuse,  // stop first
        /* Resume       */ kRefuse,
    },
};

// Passed to the base at construction: the life cycle, the settings ID and the driver commands for
// power up, power down, start, stop and reset, in that order.
constexpr DriverServiceProfile kFlashProfile{
    &kFlashLifeCycle,       ZUEUID_FLASH_SETTINGS, ZUEUID_FLASH_CMD_POWER_UP, ZUEUID_FLASH_CMD_POWER_DOWN,
    ZUEUID_FLASH_CMD_START, ZUEUID_FLASH_CMD_STOP, ZUEUID_FLASH_CMD_RESET};

}  // namespace

// The candidate count comes from the array size (7); the device table starts empty with slot 0
// selected.
CCameraFlashService::CCameraFlashService(IEnv* env)
    : CCameraDriverService(env, kFlashProfile, kFlashCandidates, sizeof kFlashCandidates / sizeof kFlashCandidates[0]),
      m_devices(),
      m_deviceCount(0),
      m_selected(0) {}

// argument must be non-null even though nothing here reads it. On a detection failure the service
// is deleted directly, before any reference exists. On success a temporary reference keeps it
// alive while QueryInterface adds the caller's reference, and the Release then drops the temporary
// one.
PvlResult CCameraFlashService::CreateInstance(IEnv* env, ZUEUID clsid, void* argument, void** out) {
  if (!env || !argument || !out) return PVL_E_NULLPTR;
  if (clsid != ZUEUID_CLASS_FLASH_SERVICE) return PVL_E_NOTSUPPORTED;
  CCameraFlashService* service = new CCameraFlashService(env);
  PvlResult r = service->DetectFlashDevices();
  if (r != PVL_OK) {
    delete service;
    return r;
  }
  service->CPvlObject::AddRef();
  r = service->QueryInterface(ZUEUID_IFACE_FLASH_SERVICE, out);
  service->CPvlObject::Release();
  return r;
}

// All three IDs give the same ICameraFlashService pointer, with one reference added.
PvlResult CCameraFlashService::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_NULLPTR;
  if (iid == ZUEUID_IFACE_FLASH_SERVICE || iid == ZUEUID_IFACE_CAMERA_SERVICE || iid == ZUEUID_IFACE_CAMERA_COMPONENT) {
    AddRef();
    *out = static_cast<ICameraFlashService*>(this);
    return PVL_OK;
  }
  return CPvlObject::QueryInterface(iid, out);
}

// Runs only from Detecting. A candidate that fails to create is skipped. A failed type read
// returns that error at once, leaving the slot uncounted and the later candidates untried.
PvlResult CCameraFlashService::DetectFlashDevices() {
  if (m_state != State::Detecting) return PVL_E_NOTREADY;
  for (uint32_t i = 0; i < m_candidateCount; ++i) {
    CPvlPtr<ICameraDriver> driver;
    if (GetEnv()->CreateInstance(m_candidates[i], driver.Out()) != PVL_OK || !driver) continue;
    if (m_deviceCount >= kMaxDevices) continue;  // created and released, not recorded
    CameraFlashDevice& slot = m_devices[m_deviceCount];
    slot.driverClass = m_candidates[i];
    uint32_t type = 0;
    PvlResult r = ReadFlashProperty(driver.Get(), ZUEUID_FLASH_PROPERTY_DEVICE_TYPE, &type);
    if (r != PVL_OK) return r;
    slot.deviceType = type;
    ++m_deviceCount;
    // The first recorded device moves the state; later devices repeat the same move.
    MoveTo(State::Detected);
    FLASH_LOG_AT(540, "Detected flash device: Type=%d, ID=0x%08x", static_cast<int>(type), m_candidates[i]);
  }
  FLASH_LOG_AT(545, "Number of flash devices detected: %d", static_cast<int>(m_deviceCount));
  // With no device recorded the state stays Detecting and CreateInstance deletes the service.
  return m_deviceCount == 0 ? PVL_E_NODEVICE : PVL_OK;
}

// Linear search over recorded devices by driver class; the first match wins, and on no match the
// selection is unchanged.
PvlResult CCameraFlashService::SelectDevice(uint32_t flashClass) {
  uint32_t index = 0;
  while (index < m_deviceCount && m_devices[index].driverClass != flashClass) ++index;
  if (index == m_deviceCount) return PVL_E_NODEVICE;
  m_selected = index;
  return PVL_OK;
}

// Creates a fresh driver for the selected class, then the configuration set on it, then the
// registry on the set and m_view. The first failure returns, and members already set stay as they
// are.
PvlResult CCameraFlashService::OpenDriver() {
  PvlResult r = GetEnv()->CreateInstance(m_devices[m_selected].driverClass, m_driver.Out());
  if (r != PVL_OK) return r;
  if (!m_driver) return PVL_E_FAIL;
  r = CFlashConfigurationSet::Create(GetEnv(), m_driver.Get(), &m_set);
  if (r != PVL_OK) return r;
  r = CFlashConfigCommandRegistry::Create(GetEnv(), m_set.Get(), m_view.Get(), &m_registry);
  if (r != PVL_OK) return r;
  return m_registry->CreateConfigurers();
}

// The count, then up to `capacity` of the two slots (an empty slot as zeros).
PvlResult CCameraFlashService::GetFlashDevices(CameraFlashDevice* devices, int32_t capacity, uint32_t* count) {
  // devices may be null only when capacity is 0.
  if (!count || (!devices && capacity != 0)) return PVL_E_NULLPTR;
  if (m_state == State::Detecting) return PVL_E_NOTREADY;
  *count = m_deviceCount;
  // A negative or zero capacity copies nothing, 1 copies one slot, and anything at or above
  // kMaxDevices copies kMaxDevices; *count still reports every recorded device.
  const uint32_t n = capacity <= 0 ? 0 : static_cast<uint32_t>(capacity) < kMaxDevices ? capacity : kMaxDevices;
  if (n) memcpy(devices, m_devices, n * sizeof *devices);
  return PVL_OK;
}

PvlResult CCameraFlashService::ReadDeviceProperty(uint32_t property, uint32_t* out) {
  if (!out) return PVL_E_NULLPTR;
  // Only Initialized is accepted; reads in Started give PVL_E_NOTREADY.
  if (m_state != State::Initialized) return PVL_E_NOTREADY;
  return ReadFlashProperty(m_driver.Get(), property, out);
}
PvlResult CCameraFlashService::GetDeviceType(uint32_t* out) {
  return ReadDeviceProperty(ZUEUID_FLASH_PROPERTY_DEVICE_TYPE, out);
}
PvlResult CCameraFlashService::GetDeviceFlags(uint32_t* out) {
  return ReadDeviceProperty(ZUEUID_FLASH_PROPERTY_DEVICE_FLAGS, out);
}
PvlResult CCameraFlashService::GetDeviceExtra(uint32_t* out) {
  return ReadDeviceProperty(ZUEUID_FLASH_PROPERTY_DEVICE_EXTRA, out);
}

PvlResult CCameraFlashService::SetDeviceState(uint32_t deviceState, uint32_t signal) {
  // A zero signal is refused with the null-pointer code.
  if (signal == 0) return PVL_E_NULLPTR;
  if (!IsOpen()) return PVL_E_NOTREADY;
  // The device state is carried as a signed word.
  FlashDeviceStateRecord record{static_cast<int32_t>(deviceState), signal};
  uint32_t length = 0;
  PvlResult r = m_driver->Command(ZUEUID_FLASH_CMD_DEVICE_STATE, &record, sizeof record, nullptr, 0, &length);
  if (r != PVL_OK) return r;
  // Same length rule as ReadFlashProperty: a reply length above the record's size fails, even
  // though no reply buffer is given.
  return length > sizeof record ? PVL_E_FAIL : PVL_OK;
}
