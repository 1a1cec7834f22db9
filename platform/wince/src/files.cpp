// CreateFileW and friends: registered named devices, and plain files of the image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <vector>

#include "internal.h"

namespace cesim {
namespace {

// A registered device: its name as given, a copy of the caller's operation table and the context
// handed to `open`. `registered` is cleared under the kernel lock when the device is unregistered,
// so handles that still hold the shared pointer can see that the device is gone.
struct Device {
  std::u16string name;
  CeSimDeviceOps ops;
  void* devCtx;
  bool registered = true;
};

// Handle object for one open of a device. It holds the Device by shared pointer, so the entry
// outlives its removal from the registry. `openCtx` is the value `ops.open` returned, and every
// read, write, ioctl and close of this handle receives it.
struct DeviceHandle : KObject {
  DeviceHandle(std::shared_ptr<Device> d, void* ctx) : KObject(Kind::Device), dev(std::move(d)), openCtx(ctx) {}
  std::shared_ptr<Device> dev;
  void* openCtx;
};

// Owns one host descriptor. The destructor closes it, so the descriptor lives until the last
// shared pointer to the handle is dropped, not merely until the handle is removed from the table.
struct FileHandle : KObject {
  explicit FileHandle(int f) : KObject(Kind::File), fd(f) {}
  ~FileHandle() override {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// Guards the map returned by Devices(); every lookup, insert and erase takes it.
std::mutex g_devLock;
// The registry is keyed by the case-folded name. It is allocated on the first call and never
// deleted, so no destruction order applies to it.
std::map<std::u16string, std::shared_ptr<Device>>& Devices() {
  static auto* d = new std::map<std::u16string, std::shared_ptr<Device>>;
  return *d;
}

// The name is folded with LowerCase, matching the keys CeSimRegisterDevice stores, so "COM1:" and
// "com1:" find the same entry. The shared pointer returned keeps the device alive after the lock
// is released, even if it is unregistered meanwhile.
std::shared_ptr<Device> FindDevice(const std::u16string& name) {
  std::lock_guard<std::mutex> lk(g_devLock);
  auto it = Devices().find(LowerCase(name));
  return it == Devices().end() ? nullptr : it->second;
}

// Host errno values that are not listed all become ERROR_GEN_FAILURE. EISDIR and ENOTEMPTY are
// both reported as access denied.
DWORD ErrnoToError(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
      return 112;  // ERROR_DISK_FULL
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// A name of the form "XXXn:" (three letters, an index, a colon) names a device.
bool LooksLikeDevice(const std::u16string& n) { return n.size() == 5 && n[4] == u':' && n[3] >= u'0' && n[3] <= u'9'; }

// A guest name that CeSimHostPath cannot map comes back empty. If the translator set no error,
// ERROR_PATH_NOT_FOUND is supplied, so a false return always leaves a nonzero last error.
bool HostPath(LPCWSTR name, std::string* out) {
  *out = CeSimHostPath(name);
  if (out->empty()) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

// Only plain file handles pass. Device handles and unknown handles both fail with
// ERROR_INVALID_HANDLE, so size, seek, truncate and flush reject devices.
std::shared_ptr<FileHandle> FileOf(HANDLE h) {
  auto f = FindAs<FileHandle>(h, Kind::File);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

// The file or device behind `h`; null with ERROR_INVALID_HANDLE for any other handle
// and for a device unregistered since it was opened.
std::shared_ptr<KObject> IoObject(HANDLE h) {
  // The lookup and the `registered` test run under the kernel lock, the same lock
  // CeSimUnregisterDevice holds while clearing the flag, so each call sees the device as either
  // fully registered or gone.
  std::lock_guard<std::mutex> lk(KernelLock());
  auto obj = FindHandleLocked(h);
  bool usable = obj && (obj->kind == Kind::File ||
                        (obj->kind == Kind::Device && static_cast<DeviceHandle&>(*obj).dev->registered));
  if (!usable) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return obj;
}

// ReadFile and WriteFile: a device's read or write operation, or the whole transfer on
// a file (a read stops early only at the end of the file).
BOOL Transfer(HANDLE h, void* buffer, DWORD length, LPDWORD done, bool write) {
  auto obj = IoObject(h);
  if (!obj) return FALSE;
  // `*done` is zeroed after the handle check but before the parameter check. An invalid-parameter
  // failure therefore still reports zero bytes, while an invalid handle leaves `*done` untouched.
  if (done) *done = 0;
  if (buffer == nullptr && length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (obj->kind == Kind::Device) {
    auto d = std::static_pointer_cast<DeviceHandle>(obj);
    if (write ? d->dev->ops.write == nullptr : d->dev->ops.read == nullptr) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    DWORD n = write ? d->dev->ops.write(d->openCtx, buffer, length) : d->dev->ops.read(d->openCtx, buffer, length);
    // A device signals failure with (DWORD)-1. The last error is left as the device set it, and
    // `*done` stays 0.
    if (n == static_cast<DWORD>(-1)) return FALSE;
    if (done) *done = n;
    return TRUE;
  }
  int fd = std::static_pointer_cast<FileHandle>(obj)->fd;
  char* p = static_cast<char*>(buffer);
  DWORD total = 0;
  // Host read and write may move fewer bytes than asked, so the loop runs until the whole length
  // is done. For example, a 10000-byte write that the host takes as 4096 and then 5904 bytes ends
  // with total 10000.
  while (total < length) {
    ssize_t n = write ? ::write(fd, p + total, length - total) : ::read(fd, p + total, length - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EBADF on an open descriptor means it lacks that direction, such as writing a handle opened
      // with only GENERIC_READ, which got O_RDONLY. It is reported as access denied, and `*done`
      // keeps the bytes already moved.
      SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : ErrnoToError(errno));
      if (done) *done = total;
      return FALSE;
    }
    // A zero-byte read is end of file, so ReadFile returns TRUE with fewer bytes than requested.
    if (n == 0 && !write) break;
    total += static_cast<DWORD>(n);
  }
  if (done) *done = total;
  return TRUE;
}

}  // namespace

// The handle leaves the table under the kernel lock first, so a second close of the same handle
// fails there. The device's close callback runs after the lock is released, with the per-open
// context, and its result is returned. This happens even if the device has been unregistered since
// it was opened.
BOOL CloseFileLike(HANDLE h, const std::shared_ptr<KObject>& obj) {
  {
    std::lock_guard<std::mutex> lk(KernelLock());
    if (!RemoveHandleLocked(h)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  if (obj->kind == Kind::Device) {
    auto d = std::static_pointer_cast<DeviceHandle>(obj);
    if (d->dev->ops.close != nullptr) return d->dev->ops.close(d->openCtx);
  }
  return TRUE;  // a file closes when its last reference goes
}

}  // namespace cesim

using namespace cesim;

extern "C" {

// The Device is built before the lock is taken. Its key is the folded name, so two names that
// differ only in case collide and the second gets ERROR_ALREADY_EXISTS. Empty names are rejected.
BOOL CeSimRegisterDevice(const WCHAR* name, const CeSimDeviceOps* ops, void* devCtx) {
  if (name == nullptr || name[0] == 0 || ops == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto d = std::make_shared<Device>();
  d->name = name;
  d->ops = *ops;
  d->devCtx = devCtx;
  std::lock_guard<std::mutex> lk(g_devLock);
  auto key = LowerCase(name);
  if (Devices().count(key)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  Devices()[key] = d;
  return TRUE;
}

// The device lock is held, then the kernel lock is taken inside it to clear `registered`, and then
// the entry is erased. Open handles keep the Device alive, but IoObject refuses them from then on.
// A later CreateFileW of the name falls through to the device-shaped-name check.
BOOL CeSimUnregisterDevice(const WCHAR* name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(g_devLock);
  auto it = Devices().find(LowerCase(name));
  if (it == Devices().end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> klk(KernelLock());
    it->second->registered = false;
  }
  Devices().erase(it);
  return TRUE;
}

// Registered devices take precedence over files. A device-shaped name that is not registered fails
// with ERROR_FILE_NOT_FOUND and never reaches the host file system. `flags`, security attributes
// and the template handle are ignored.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD flags,
                   HANDLE) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string n(name);
  if (auto dev = FindDevice(n)) {
    void* ctx = nullptr;
    if (dev->ops.open == nullptr) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return INVALID_HANDLE_VALUE;
    }
    // The last error is cleared before `open`, so that a null context can be told apart as either
    // carrying the callback's own error or needing ERROR_GEN_FAILURE.
    SetLastError(ERROR_SUCCESS);
    ctx = dev->ops.open(dev->devCtx, access, share);
    if (ctx == nullptr) {
      if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_GEN_FAILURE);
      return INVALID_HANDLE_VALUE;
    }
    return AddHandle(std::make_shared<DeviceHandle>(dev, ctx));
  }
  if (LooksLikeDevice(n)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string path;
  if (!HostPath(name, &path)) return INVALID_HANDLE_VALUE;
  int oflags = O_CLOEXEC;
  // GENERIC_ALL counts as both read and write. An access mask with none of these bits, such as 0,
  // opens O_RDONLY.
  bool rd = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
  bool wr = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  oflags |= (rd && wr) ? O_RDWR : (wr ? O_WRONLY : O_RDONLY);
  // Existence is sampled before opening, because O_CREAT hides whether the file was created. The
  // result is used only for the ERROR_ALREADY_EXISTS report below.
  bool existed = ::access(path.c_str(), F_OK) == 0;
  switch (creation) {
    case CREATE_NEW:
      oflags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      oflags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      oflags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      // TRUNCATE_EXISTING needs write access. Like OPEN_EXISTING it adds no O_CREAT, so a missing
      // file fails with ENOENT, which becomes ERROR_FILE_NOT_FOUND.
      if (!wr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      oflags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  (void)flags;
  struct stat st;
  // Directories are refused here, so a directory never becomes a FileHandle. A plain O_RDONLY open
  // of a directory would otherwise succeed.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // New files get mode 0644, before the process umask is applied.
  int fd = ::open(path.c_str(), oflags, 0644);
  if (fd < 0) {
    SetLastError(ErrnoToError(errno));
    return INVALID_HANDLE_VALUE;
  }
  // The last error is set after AddHandle, so the code reported is this one whatever AddHandle
  // left.
  HANDLE h = AddHandle(std::make_shared<FileHandle>(fd));
  // CE reports an existing file on the "always" creations.
  SetLastError((existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS)) ? ERROR_ALREADY_EXISTS
                                                                                   : ERROR_SUCCESS);
  return h;
}

// File handles get ERROR_INVALID_FUNCTION, and the overlapped argument is ignored. A null
// `returned` is replaced by a local, so the callback always receives a writable pointer. The
// callback's result is returned as is.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inLen, LPVOID out, DWORD outLen, LPDWORD returned,
                     LPOVERLAPPED) {
  auto obj = IoObject(device);
  if (!obj) return FALSE;
  if (obj->kind == Kind::File) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  auto d = std::static_pointer_cast<DeviceHandle>(obj);
  if (d->dev->ops.ioctl == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  DWORD dummy = 0;
  return d->dev->ops.ioctl(d->openCtx, code, in, inLen, out, outLen, returned ? returned : &dummy);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
  return Transfer(file, buffer, toRead, read, false);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
  return Transfer(file, const_cast<void*>(buffer), toWrite, written, true);
}

// The low 32 bits are returned and the high 32 bits go to `*sizeHigh` when it is given. For
// example, a size of 0x100000010 returns 0x10 with a high part of 1. The last error is cleared so
// a caller can tell a real low half of INVALID_FILE_SIZE from failure.
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  auto f = FileOf(file);
  if (!f) return INVALID_FILE_SIZE;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) {
    SetLastError(ErrnoToError(errno));
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  auto f = FileOf(file);
  if (!f) return INVALID_SET_FILE_POINTER;
  // With a high part, the two halves combine into one 64-bit distance: high 0 and low 0xFFFFFFF0
  // give +4294967280. Without one, `distance` is sign-extended, so -16 moves back 16 bytes.
  int64_t dist = distanceHigh ? ((static_cast<int64_t>(*distanceHigh) << 32) | static_cast<uint32_t>(distance))
                              : static_cast<int64_t>(distance);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off64_t pos = ::lseek64(f->fd, dist, whence);
  if (pos < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);  // ERROR_NEGATIVE_SEEK on the phone
    return INVALID_SET_FILE_POINTER;
  }
  // The new position is split the same way as the input. The last error is cleared so that a
  // position whose low half equals INVALID_SET_FILE_POINTER is not mistaken for failure.
  if (distanceHigh) *distanceHigh = static_cast<LONG>(pos >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

BOOL SetEndOfFile(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  // The file is cut or extended to the current position, which lseek64 with offset 0 reports.
  off64_t pos = ::lseek64(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate64(f->fd, pos) != 0) {
    SetLastError(ErrnoToError(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  ::fsync(f->fd);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR name) {
  std::string path;
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!HostPath(name, &path)) return FALSE;
  struct stat st;
  // Directories are refused with access denied before unlink is tried.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(path.c_str()) != 0) {
    SetLastError(ErrnoToError(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
  std::string path;
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!HostPath(name, &path)) return FALSE;
  if (::mkdir(path.c_str(), 0755) != 0) {
    // An existing path reports ERROR_ALREADY_EXISTS here rather than the ERROR_FILE_EXISTS that
    // ErrnoToError gives.
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoToError(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR name) {
  std::string path;
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!HostPath(name, &path)) return FALSE;
  // A non-empty directory gives ENOTEMPTY, reported as access denied.
  if (::rmdir(path.c_str()) != 0) {
    SetLastError(ErrnoToError(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR name) {
  std::string path;
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!HostPath(name, &path)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    SetLastError(ErrnoToError(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  // Only three values are produced: directory, normal, or read-only when the owner-write bit is
  // clear. Read-only replaces normal rather than combining with it.
  DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (!S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0) a = FILE_ATTRIBUTE_READONLY;
  return a;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
  std::string a, b;
  if (from == nullptr || to == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!HostPath(from, &a) || !HostPath(to, &b)) return FALSE;
  // An existing target is refused before rename, because rename would replace it.
  if (::access(b.c_str(), F_OK) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (::rename(a.c_str(), b.c_str()) != 0) {
    SetLastError(ErrnoToError(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  std::string a, b;
  if (from == nullptr || to == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!HostPath(from, &a) || !HostPath(to, &b)) return FALSE;
  int in = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetLastError(ErrnoToError(errno));
    return FALSE;
  }
  // With `failIfExists`, O_EXCL makes an existing target fail with EEXIST, reported as
  // ERROR_FILE_EXISTS. Otherwise O_TRUNC overwrites it.
  int out = ::open(b.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), 0644);
  if (out < 0) {
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ErrnoToError(errno));
    ::close(in);
    return FALSE;
  }
  // The copy runs in 64 KiB chunks, with an inner loop for short writes. Both descriptors are
  // closed on every path after the target opens.
  char buf[65536];
  BOOL ok = TRUE;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrnoToError(errno));
      ok = FALSE;
      break;
    }
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        SetLastError(ErrnoToError(errno));
        ok = FALSE;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  ::close(out);
  return ok;
}

}  // extern "C"
