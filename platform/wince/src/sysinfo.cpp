// The device's identity: system parameters, version, language, and the OEM kernel I/O
// controls and registry values that describe the phone. A test sets the identity it
// needs; a program run by hand gets the simulated phone's.
#include <algorithm>
#include <cstring>
#include <map>

#include "internal.h"
#include "wince_app_sim.h"

namespace {

// One lock guards the text parameters, the version record and the language, so the setters below
// can change them while a program is reading them.
std::mutex g_lock;
std::map<UINT, std::u16string> g_texts;  // SPI text parameters that are set
// The size field is already filled in, so GetVersionExW can copy the whole record out as it
// stands. The build number matches the osBuild of CeSimDefaultDeviceIdentity.
OSVERSIONINFOW g_version{sizeof(OSVERSIONINFOW), 5, 2, 465, 3, {}};
LANGID g_language = 0x0404;

// Writes the version as a REG_SZ value named ROMVersion under HKLM\Software\OEM, creating the key
// if needed. An empty version deletes the value, so a reader finds none. If the key cannot be
// opened or created, nothing changes and no error is reported.
void SetRomVersion(const std::u16string& version) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\OEM", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  if (version.empty()) {
    RegDeleteValueW(key, u"ROMVersion");
  } else {
    // The byte count includes the terminating zero. With two-byte WCHAR, an 8-unit version is
    // written as (8 + 1) * 2 = 18 bytes.
    RegSetValueExW(key, u"ROMVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                   static_cast<DWORD>((version.size() + 1) * sizeof(WCHAR)));
  }
  RegCloseKey(key);
}

}  // namespace

extern "C" {

// Only actions given text through CeSimSetSystemParameterText answer; every other action fails
// with ERROR_NOT_SUPPORTED. `size` is the caller's buffer in bytes, and the last argument is
// ignored.
BOOL SystemParametersInfoW(UINT action, UINT size, PVOID param, UINT) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_texts.find(action);
  if (it == g_texts.end()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The text needs room for its terminating zero. For example, an 8-character text needs 18 bytes,
  // so a 16-byte buffer fails with ERROR_INSUFFICIENT_BUFFER and nothing is written.
  size_t bytes = (it->second.size() + 1) * sizeof(WCHAR);
  if (param == nullptr || size < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(param, it->second.c_str(), bytes);
  return TRUE;
}

// The caller must set dwOSVersionInfoSize to at least the record's size. The whole record, size
// field included, is then overwritten with the current version.
BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(g_lock);
  *info = g_version;
  return TRUE;
}

LANGID GetSystemDefaultLangID(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_language;
}

// The simulated phone has one language, so the user default is always the system default.
LANGID GetUserDefaultLangID(void) { return GetSystemDefaultLangID(); }

}  // extern "C"

// A null text removes the action, and SystemParametersInfoW then fails for it. Otherwise the text
// is copied, so the caller's buffer need not outlive the call.
void CeSimSetSystemParameterText(UINT action, const WCHAR* text) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (text == nullptr) {
    g_texts.erase(action);
  } else {
    g_texts[action] = text;
  }
}

void CeSimSetOsVersion(DWORD major, DWORD minor, DWORD build) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_version.dwMajorVersion = major;
  g_version.dwMinorVersion = minor;
  g_version.dwBuildNumber = build;
}

void CeSimSetLanguage(LANGID language) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_language = language;
}

// Gives the simulated phone's identity. A test can start from it and change single fields before
// passing it to CeSimSetDeviceIdentity.
CeSimDeviceIdentity CeSimDefaultDeviceIdentity() {
  CeSimDeviceIdentity id;
  id.modelId = "VQ40V0100";
  id.cid = "11111111";
  id.deviceString = u"VQ40";
  id.platformType = u"PocketPC";
  id.oemInfo = u"VQ40 Vantor";
  id.romVersion = u"1.52.0.0";
  id.osBuild = 465;
  id.language = 0x0404;
  id.rebootSucceeds = true;
  return id;
}

// Pushes each part of the identity into the kernel I/O control answers, the SPI texts, the
// version, the language and the registry. An empty field makes the matching query fail or find
// nothing, instead of answering with an empty value.
void CeSimSetDeviceIdentity(const CeSimDeviceIdentity& id) {
  if (id.modelId.empty()) {
    CeSimSetKernelIoControlAnswer(CE_SIM_IOCTL_DEVICE_INFO, FALSE, nullptr, 0, ERROR_NOT_SUPPORTED);
  } else {
    // The buffer is zero-filled, so a short model id or CID leaves zeros after it. The model id is
    // cut to 9 bytes at the start, and the CID to 8 bytes at byte offset 192, so
    // CE_SIM_DEVICE_INFO_SIZE must be at least 200.
    std::vector<BYTE> info(CE_SIM_DEVICE_INFO_SIZE, 0);
    std::memcpy(info.data(), id.modelId.data(), std::min<size_t>(id.modelId.size(), 9));
    std::memcpy(info.data() + 192, id.cid.data(), std::min<size_t>(id.cid.size(), 8));
    CeSimSetKernelIoControlAnswer(CE_SIM_IOCTL_DEVICE_INFO, TRUE, info.data(), CE_SIM_DEVICE_INFO_SIZE, 0);
  }
  std::vector<BYTE> cid(128, 0);
  std::memcpy(cid.data(), id.cid.data(), std::min<size_t>(id.cid.size(), 8));
  // An empty CID makes this control fail with ERROR_NOT_SUPPORTED and no data. Otherwise it
  // returns 128 bytes with the CID, cut to 8 bytes, at the start.
  CeSimSetKernelIoControlAnswer(CE_SIM_IOCTL_CID, !id.cid.empty(), cid.data(), id.cid.empty() ? 0 : 128,
                                ERROR_NOT_SUPPORTED);
  if (id.deviceString.empty()) {
    CeSimSetKernelIoControlAnswer(CE_SIM_IOCTL_DEVICE_STRING, FALSE, nullptr, 0, ERROR_NOT_SUPPORTED);
  } else {
    std::vector<BYTE> text(128, 0);
    // At most 63 UTF-16 units go into 128 bytes (64 units), so at least one zero unit always ends
    // the string.
    std::memcpy(text.data(), id.deviceString.data(), std::min<size_t>(id.deviceString.size(), 63) * sizeof(WCHAR));
    CeSimSetKernelIoControlAnswer(CE_SIM_IOCTL_DEVICE_STRING, TRUE, text.data(), 128, 0);
  }
  CeSimSetKernelIoControlAnswer(CE_SIM_IOCTL_REBOOT, id.rebootSucceeds ? TRUE : FALSE, nullptr, 0, ERROR_NOT_SUPPORTED);
  CeSimSetSystemParameterText(SPI_GETPLATFORMTYPE, id.platformType.empty() ? nullptr : id.platformType.c_str());
  CeSimSetSystemParameterText(SPI_GETOEMINFO, id.oemInfo.empty() ? nullptr : id.oemInfo.c_str());
  // Only the build number comes from the identity; major and minor are always 5 and 2.
  CeSimSetOsVersion(5, 2, id.osBuild);
  CeSimSetLanguage(id.language);
  SetRomVersion(id.romVersion);
}
