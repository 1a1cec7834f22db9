// The device manager stand-in: stream-interface drivers from registry keys,
// their active keys, and the routing of client file calls to their entry
// points.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devmgr.h"

#include "wince_sim.h"

namespace {

// A driver's contexts are pointers of its own: pointer-wide, so that a 64-bit build keeps them.
typedef DWORD_PTR (*InitFn)(LPCWSTR activeKey, LPCVOID busContext);
typedef BOOL (*DeinitFn)(DWORD_PTR context);
typedef DWORD_PTR (*OpenFn)(DWORD_PTR context, DWORD access, DWORD share);
typedef BOOL (*CloseFn)(DWORD_PTR openContext);
typedef BOOL (*IoControlFn)(DWORD_PTR openContext, DWORD code, PBYTE in, DWORD inLen, PBYTE out, DWORD outLen,
                            PDWORD returned);
typedef DWORD (*ReadFn)(DWORD_PTR openContext, LPVOID buffer, DWORD length);
typedef DWORD (*WriteFn)(DWORD_PTR openContext, LPCVOID buffer, DWORD length);
typedef void (*PreDeinitFn)(DWORD_PTR context);

// Device handles are this base plus the device id; ids start at 1, so no handle equals the base
// itself, and Lookup rejects any value at or below it (id 3 gives 0x44000003).
constexpr uintptr_t kHandleBase = 0x44000000;
// A fixed handle value that DevMgrPowerIoControl sets as the caller process for the duration of
// its call, and that DevMgrPowerManagerProcess returns.
const HANDLE kPowerManagerProcess = reinterpret_cast<HANDLE>(uintptr_t(0x50000042));

// One activated driver, shared through shared_ptr by the table and by every open handle, so its
// entry points and context stay reachable after it leaves the table.
struct Device {
  DWORD id = 0;
  std::u16string key;
  std::u16string prefix;
  std::u16string name;        // "CAM1:", empty without a prefix
  std::u16string activePath;  // "Drivers\Active\NN"
  HMODULE module = nullptr;
  InitFn init = nullptr;
  DeinitFn deinit = nullptr;
  PreDeinitFn preDeinit = nullptr;
  OpenFn open = nullptr;
  CloseFn close = nullptr;
  IoControlFn ioctl = nullptr;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  // The value Init returned; 0 means Init failed, so a live device always has a nonzero context.
  DWORD_PTR context = 0;
  // Set only when a prefix was given and its name was claimed; only named devices are registered
  // for client calls and searched by NameTaken and DevMgrFindDevice.
  bool named = false;
  // Client calls running in the driver; Deinit waits for them to leave.
  std::mutex callLock;
  std::condition_variable idle;
  // Number of client calls currently inside the driver, guarded by callLock.
  int calls = 0;
  // Once set by DrainCalls it never clears, so every later CallGuard on this device refuses entry.
  bool closing = false;
};

// The devices whose entry points the current thread is inside (a driver call
// may deactivate a device, even its own, without waiting for itself).
thread_local std::vector<const Device*> tInside;

// One client call into a driver: refused once the device is being
// deactivated, so that no call starts after its Deinit.
class CallGuard {
 public:
  // Entry is checked and counted under callLock, so a call either starts before DrainCalls sets
  // closing and is counted, or sees closing and never reaches the driver.
  explicit CallGuard(Device& d) : d_(d) {
    std::lock_guard<std::mutex> g(d.callLock);
    entered_ = !d.closing;
    if (entered_) {
      ++d.calls;
      tInside.push_back(&d);
    }
  }
  // The thread-local list is updated without the lock; the notify wakes DrainCalls both at zero
  // and, while closing, on every exit, because the waiter may be waiting for a nonzero count of
  // its own calls.
  ~CallGuard() {
    if (!entered_) return;
    tInside.erase(std::find(tInside.begin(), tInside.end(), &d_));
    std::lock_guard<std::mutex> g(d_.callLock);
    if (--d_.calls == 0 || d_.closing) d_.idle.notify_all();
  }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  Device& d_;
  bool entered_;
};

// Stops new calls and waits until only the current thread's own are left.
void DrainCalls(Device& d) {
  // Counts this thread's own calls into the device, so a driver that deactivates its own device
  // from inside an entry point (own 1, calls 1) does not wait forever on itself.
  const int own = int(std::count(tInside.begin(), tInside.end(), &d));
  std::unique_lock<std::mutex> g(d.callLock);
  d.closing = true;
  d.idle.wait(g, [&] { return d.calls <= own; });
}

// Pairs the driver's open context with the device; the shared_ptr keeps the Device alive until
// DevClose deletes this record.
struct OpenHandle {
  std::shared_ptr<Device> device;
  DWORD_PTR context;
};

struct Manager {
  std::mutex lock;  // guards the tables only; never held while a driver runs
  std::map<DWORD, std::shared_ptr<Device>> devices;
  // Ids are never reused, so a stale handle cannot reach a later device.
  DWORD nextId = 1;
  // A separate counter for active key names, also never reused; a failed activation still consumes
  // one.
  DWORD nextActive = 1;
};

Manager& M() {
  // Allocated once and never deleted, so the table is never destroyed, even while other statics
  // are torn down.
  static Manager* m = new Manager;
  return *m;
}

// Turns a handle back into an id and returns the device under the table lock; the returned
// shared_ptr keeps it alive after the lock is released.
std::shared_ptr<Device> Lookup(HANDLE h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v <= kHandleBase) return nullptr;
  std::lock_guard<std::mutex> g(M().lock);
  auto it = M().devices.find(DWORD(v - kHandleBase));
  return it == M().devices.end() ? nullptr : it->second;
}

HANDLE HandleOf(const Device& d) { return reinterpret_cast<HANDLE>(kHandleBase + d.id); }

// The first query only learns type and byte size; the buffer gets one extra WCHAR so the string
// ends in a terminator even if the stored value lacks one (10 bytes gives 6 WCHARs and a size of
// 12).
bool QueryString(HKEY key, const WCHAR* name, std::u16string& out) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
  std::vector<WCHAR> buf(size / 2 + 1, 0);
  size = DWORD(buf.size() * 2);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &size) != ERROR_SUCCESS)
    return false;
  out.assign(buf.data());
  return true;
}

// Fails unless the value is a REG_DWORD of exactly four bytes; out is left untouched on failure.
bool QueryDword(HKEY key, const WCHAR* name, DWORD& out) {
  DWORD type = 0, size = sizeof(DWORD), v = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(DWORD))
    return false;
  out = v;
  return true;
}

template <typename T>
T Entry(HMODULE module, const std::u16string& prefix, const char16_t* name) {
  // With prefix "CAM" the Init entry is looked up as "CAM_Init"; with no prefix, as plain "Init".
  std::u16string full = prefix.empty() ? std::u16string(name) : prefix + u"_" + name;
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddressW(module, full.c_str())));
}

// Case-insensitive search over named devices; callers hold M().lock.
bool NameTaken(const std::u16string& name) {
  for (auto& [id, d] : M().devices)
    if (d->named && _wcsicmp(d->name.c_str(), name.c_str()) == 0) return true;
  return false;
}

// ---- Client side: the device's operations under its name --------------------------

void* DevOpen(void* devCtx, DWORD access, DWORD share) {
  // The device is named by its id: a name found just before the device went
  // away must not reach freed memory.
  std::shared_ptr<Device> d = Lookup(reinterpret_cast<HANDLE>(kHandleBase + reinterpret_cast<uintptr_t>(devCtx)));
  // The device context handed to the registration is the id, so a device removed meanwhile simply
  // fails the Lookup here.
  if (!d) {
    SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
    return nullptr;
  }
  if (!d->open) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  CallGuard call(*d);
  if (!call) {
    SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
    return nullptr;
  }
  // Cleared first so that a driver returning 0 without setting an error is reported as
  // ERROR_OPEN_FAILED rather than a stale code.
  SetLastError(ERROR_SUCCESS);
  DWORD_PTR ctx = d->open(d->context, access, share);
  if (ctx == 0) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_OPEN_FAILED);
    return nullptr;
  }
  // The caller owns this record; DevClose deletes it.
  return new OpenHandle{d, ctx};
}

BOOL DevClose(void* openCtx) {
  // Takes ownership at once, so the OpenHandle is freed on every path, including when the driver
  // has no Close or is being deactivated.
  std::unique_ptr<OpenHandle> h(static_cast<OpenHandle*>(openCtx));
  if (!h->device->close) return TRUE;
  // A device deactivated meanwhile has no driver left to tell.
  CallGuard call(*h->device);
  if (!call) return TRUE;
  return h->device->close(h->context);
}

// Runs one client call in the driver: `failed` when the driver lacks the
// entry point or the device is being deactivated.
template <typename Fn, typename Result, typename... Args>
Result CallDriver(void* openCtx, Fn Device::*entry, Result failed, Args... args) {
  auto* h = static_cast<OpenHandle*>(openCtx);
  // Picks the entry point through a pointer to member, letting one template serve IOControl, Read
  // and Write with their own failure values.
  Fn fn = (*h->device).*entry;
  if (!fn) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return failed;
  }
  CallGuard call(*h->device);
  if (!call) {
    // A handle whose device is being deactivated reports ERROR_INVALID_HANDLE, unlike DevOpen's
    // ERROR_DEVICE_NOT_AVAILABLE.
    SetLastError(ERROR_INVALID_HANDLE);
    return failed;
  }
  return fn(h->context, args...);
}

BOOL DevIoctl(void* openCtx, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen, DWORD* returned) {
  return CallDriver(openCtx, &Device::ioctl, BOOL(FALSE), code, static_cast<PBYTE>(in), inLen, static_cast<PBYTE>(out),
                    outLen, returned);
}

// Read and Write return DWORD(-1) when the driver lacks the entry point or the device is closing.
DWORD DevRead(void* openCtx, void* buf, DWORD len) { return CallDriver(openCtx, &Device::read, DWORD(-1), buf, len); }

DWORD DevWrite(void* openCtx, const void* buf, DWORD len) {
  return CallDriver(openCtx, &Device::write, DWORD(-1), buf, len);
}

// The single operations table for every registered name; each device differs only by the id passed
// as its context.
const CeSimDeviceOps kOps{DevOpen, DevClose, DevIoctl, DevRead, DevWrite};

void RemoveActiveKey(const std::u16string& path) {
  // Paths are empty only before activation assigns one, so removal is skipped then.
  if (!path.empty()) RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
}

}  // namespace

extern "C" HANDLE ActivateDeviceEx(LPCWSTR deviceKey, LPCVOID, DWORD, LPVOID busContext) {
  // Steps run in a fixed order: read the device key, claim a name and an active key under the
  // lock, write the active key, load the DLL, resolve entry points, run Init, then register the
  // name; any failure after the claim goes through fail to undo it.
  if (!deviceKey || !*deviceKey) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto d = std::make_shared<Device>();
  d->key = deviceKey;
  std::u16string dll;
  DWORD index = 0;
  bool haveIndex;
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, deviceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    // Dll is required and must be non-empty; Prefix and Index are optional, and a missing Prefix
    // leaves the device unnamed.
    bool haveDll = QueryString(key, u"Dll", dll) && !dll.empty();
    QueryString(key, u"Prefix", d->prefix);
    haveIndex = QueryDword(key, u"Index", index);
    RegCloseKey(key);
    if (!haveDll) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
  }
  // Prefixes longer than three characters are rejected before anything is claimed.
  if (d->prefix.size() > 3) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  // Claim the name and the active key before the driver runs, so that a
  // device activated from inside this Init gets its own.
  {
    std::lock_guard<std::mutex> g(M().lock);
    if (!d->prefix.empty()) {
      if (!haveIndex) {
        // Without a fixed Index the first free digit is taken: with "CAM1:" taken, the loop stops
        // at 2 and names the device "CAM2:"; if 1 to 9 are all taken, index ends at 10.
        for (index = 1; index <= 9; ++index) {
          std::u16string n = d->prefix + char16_t(u'0' + index) + u":";
          if (!NameTaken(n)) break;
        }
      }
      if (index > 9) {  // names carry one digit: a fixed index beyond it is bad, no free one is taken
        SetLastError(haveIndex ? ERROR_INVALID_PARAMETER : ERROR_ALREADY_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      d->name = d->prefix + char16_t(u'0' + index) + u":";
      if (NameTaken(d->name)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      d->named = true;
    }
    // The device enters the table here, before Init runs, so Lookup and DevMgrFindDevice can
    // already see it while activation continues.
    d->id = M().nextId++;
    WCHAR path[64];
    // Counter 1 gives "Drivers\Active\01"; from 100 on the path has three digits.
    swprintf(path, 64, u"Drivers\\Active\\%02u", unsigned(M().nextActive++));
    d->activePath = path;
    M().devices[d->id] = d;
  }
  // Undoes the claim: drops the table entry, deletes the active key and unloads the DLL if loaded,
  // then reports the given error.
  auto fail = [&](DWORD error) -> HANDLE {
    {
      std::lock_guard<std::mutex> g(M().lock);
      M().devices.erase(d->id);
    }
    RemoveActiveKey(d->activePath);
    if (d->module) FreeLibrary(d->module);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  };

  HKEY active = nullptr;
  DWORD disposition = 0;
  // Created volatile, so the active key does not survive a restart of the registry.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, d->activePath.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &active, &disposition) != ERROR_SUCCESS)
    return fail(ERROR_GEN_FAILURE);
  RegSetValueExW(active, u"Key", 0, REG_SZ, reinterpret_cast<const BYTE*>(d->key.c_str()),
                 DWORD((d->key.size() + 1) * 2));
  if (d->named)
    RegSetValueExW(active, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(d->name.c_str()),
                   DWORD((d->name.size() + 1) * 2));
  // The handle value fits in a DWORD because it is the base plus a 32-bit id.
  DWORD hnd = DWORD(reinterpret_cast<uintptr_t>(HandleOf(*d)));
  RegSetValueExW(active, u"Hnd", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&hnd), sizeof hnd);
  RegCloseKey(active);

  d->module = LoadLibraryW(dll.c_str());
  // Falls back to ERROR_MOD_NOT_FOUND when the loader left no error.
  if (!d->module) return fail(GetLastError() ? GetLastError() : DWORD(ERROR_MOD_NOT_FOUND));
  d->init = Entry<InitFn>(d->module, d->prefix, u"Init");
  d->deinit = Entry<DeinitFn>(d->module, d->prefix, u"Deinit");
  d->preDeinit = Entry<PreDeinitFn>(d->module, d->prefix, u"PreDeinit");
  d->open = Entry<OpenFn>(d->module, d->prefix, u"Open");
  d->close = Entry<CloseFn>(d->module, d->prefix, u"Close");
  d->ioctl = Entry<IoControlFn>(d->module, d->prefix, u"IOControl");
  d->read = Entry<ReadFn>(d->module, d->prefix, u"Read");
  d->write = Entry<WriteFn>(d->module, d->prefix, u"Write");
  // Only Init is mandatory; each other entry point may be null, and every caller checks before
  // use.
  if (!d->init) return fail(ERROR_PROC_NOT_FOUND);

  SetLastError(ERROR_SUCCESS);
  // Init receives the active key path, which OpenDeviceKey can turn back into the device key.
  d->context = d->init(d->activePath.c_str(), busContext);
  if (d->context == 0) {
    DWORD error = GetLastError();
    return fail(error ? error : DWORD(ERROR_OPEN_FAILED));
  }
  // The name becomes reachable by clients only after Init succeeded, so no DevOpen can reach a
  // device without a context.
  if (d->named && !CeSimRegisterDevice(d->name.c_str(), &kOps, reinterpret_cast<void*>(uintptr_t(d->id)))) {
    DWORD error = GetLastError();
    // Init already ran, so the driver is deinitialised before fail unloads it.
    if (d->deinit) d->deinit(d->context);
    return fail(error);
  }
  SetLastError(ERROR_SUCCESS);
  return HandleOf(*d);
}

extern "C" HANDLE ActivateDevice(LPCWSTR deviceKey, DWORD clientInfo) {
  return ActivateDeviceEx(deviceKey, nullptr, 0, reinterpret_cast<LPVOID>(uintptr_t(clientInfo)));
}

// Erasing from the table under the lock makes exactly one of two concurrent callers proceed; the
// other gets ERROR_INVALID_HANDLE.
extern "C" BOOL DeactivateDevice(HANDLE device) {
  std::shared_ptr<Device> d = Lookup(device);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(M().lock);
    if (!M().devices.erase(d->id)) {  // another thread got there first
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  // Unregistering first stops new opens by name before the driver is torn down.
  if (d->named) CeSimUnregisterDevice(d->name.c_str());
  // PreDeinit lets the driver release calls that wait inside it; Deinit and
  // the unloading come only after every client call has left.
  if (d->preDeinit) d->preDeinit(d->context);
  // After this, no client call is left in the driver except the current thread's own, so Deinit
  // and FreeLibrary do not run under another thread's call.
  DrainCalls(*d);
  if (d->deinit) d->deinit(d->context);
  RemoveActiveKey(d->activePath);
  FreeLibrary(d->module);
  return TRUE;
}

// Follows the active key's "Key" value back to the device's own key; the caller owns and closes
// the returned HKEY.
extern "C" HKEY OpenDeviceKey(LPCWSTR activeKey) {
  if (!activeKey) return nullptr;
  HKEY active = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, activeKey, 0, KEY_READ, &active) != ERROR_SUCCESS) return nullptr;
  std::u16string key;
  bool ok = QueryString(active, u"Key", key);
  RegCloseKey(active);
  if (!ok) return nullptr;
  HKEY result = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &result) != ERROR_SUCCESS) return nullptr;
  return result;
}

extern "C" DWORD DevMgrActivateBuiltIn(void) {
  HKEY builtIn = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn", 0, KEY_READ, &builtIn) != ERROR_SUCCESS) return 0;
  struct Candidate {
    DWORD order;
    std::u16string path;
  };
  std::vector<Candidate> candidates;
  // Enumeration stops at the first failing index; subkeys that cannot be opened or have no Dll
  // value are skipped.
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD chars = 256;
    if (RegEnumKeyExW(builtIn, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::u16string path = std::u16string(u"Drivers\\BuiltIn\\") + name;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    std::u16string dll;
    // A device without Order sorts after every ordered one.
    DWORD order = 0xFFFFFFFF;
    bool hasDll = QueryString(key, u"Dll", dll);
    QueryDword(key, u"Order", order);
    RegCloseKey(key);
    if (hasDll) candidates.push_back({order, path});
  }
  RegCloseKey(builtIn);
  // Sorted by Order, ties broken by path, so the activation order does not depend on enumeration
  // order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.order != b.order ? a.order < b.order : a.path < b.path;
  });
  DWORD activated = 0;
  for (const Candidate& c : candidates)
    if (ActivateDeviceEx(c.path.c_str(), nullptr, 0, nullptr) != INVALID_HANDLE_VALUE) ++activated;
  return activated;
}

// The map is ordered by id, so rbegin is the most recently activated device and devices go down in
// reverse activation order; the lock is released before each deactivation.
extern "C" void DevMgrDeactivateAll(void) {
  for (;;) {
    HANDLE newest = nullptr;
    {
      std::lock_guard<std::mutex> g(M().lock);
      if (M().devices.empty()) return;
      newest = HandleOf(*M().devices.rbegin()->second);
    }
    // The result is ignored: if another thread removed the device first, the next round simply
    // takes the next newest.
    DeactivateDevice(newest);
  }
}

// Matches names case-insensitively; returns null, not INVALID_HANDLE_VALUE, when nothing matches.
extern "C" HANDLE DevMgrFindDevice(LPCWSTR deviceName) {
  if (!deviceName) return nullptr;
  std::lock_guard<std::mutex> g(M().lock);
  for (auto& [id, d] : M().devices)
    if (d->named && _wcsicmp(d->name.c_str(), deviceName) == 0) return HandleOf(*d);
  return nullptr;
}

// The pointer refers to the device's own string and is taken from a shared_ptr that is released on
// return.
extern "C" LPCWSTR DevMgrActiveKeyPath(HANDLE device) {
  std::shared_ptr<Device> d = Lookup(device);
  return d ? d->activePath.c_str() : nullptr;
}

extern "C" DWORD_PTR DevMgrDeviceContext(HANDLE device) {
  std::shared_ptr<Device> d = Lookup(device);
  return d ? d->context : 0;
}

extern "C" BOOL DevMgrPowerIoControl(LPCWSTR deviceName, DWORD code, LPVOID in, DWORD inLen, LPVOID out, DWORD outLen,
                                     LPDWORD returned) {
  // The caller process is swapped for the length of the call and restored afterwards, so the
  // driver sees the power manager as the caller.
  HANDLE previous = GetCallerProcess();
  CeSimSetCallerProcess(kPowerManagerProcess);
  BOOL ok = FALSE;
  HANDLE h = CreateFileW(deviceName, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE && h != nullptr) {
    ok = DeviceIoControl(h, code, in, inLen, out, outLen, returned, nullptr);
    DWORD error = GetLastError();
    CloseHandle(h);
    // Keeps DeviceIoControl's error, which CloseHandle could otherwise overwrite.
    SetLastError(error);
  }
  CeSimSetCallerProcess(previous);
  return ok;
}

extern "C" HANDLE DevMgrPowerManagerProcess(void) { return kPowerManagerProcess; }
