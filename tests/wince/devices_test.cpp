// CreateFileW and device I/O routed to registered named devices.
#include <gtest/gtest.h>

#include <cstring>

#include "wince.h"
#include "wince_sim.h"

namespace {

// Per-device counters and state, reached by every operation through the device context given to
// CeSimRegisterDevice; the fixture holds one as a member, so the counts start at zero in each
// test.
struct FakeDevice {
  int opens = 0;
  int closes = 0;
  // Control code of the latest DeviceIoControl that reached the device.
  DWORD lastCode = 0;
  // The one byte that ReadFile returns and WriteFile replaces; it starts non-zero, so a read shows
  // a value that a zeroed buffer would not.
  BYTE reg = 0x5A;
  // When non-null, each control call sets it, showing that SetEvent can be called from inside a
  // routed DeviceIoControl.
  HANDLE event = nullptr;
};

// Per-open context: the open operation allocates one for each CreateFileW and the close operation
// deletes it, so opens and closes pair one to one.
struct Open {
  FakeDevice* dev;
};

// Initialised by position; the first operation returns the per-open context that each later
// operation receives as openCtx.
const CeSimDeviceOps kOps = {
    [](void* devCtx, DWORD, DWORD) -> void* {
      auto* d = static_cast<FakeDevice*>(devCtx);
      ++d->opens;
      return new Open{d};
    },
    [](void* openCtx) -> BOOL {
      auto* o = static_cast<Open*>(openCtx);
      ++o->dev->closes;
      delete o;
      return TRUE;
    },
    [](void* openCtx, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen, DWORD* returned) -> BOOL {
      auto* d = static_cast<Open*>(openCtx)->dev;
      d->lastCode = code;
      // Device operations may call back into the stand-in.
      if (d->event) SetEvent(d->event);
      // An echo needs room for the whole input: with inLen 4 and outLen 2 the call fails with
      // ERROR_INSUFFICIENT_BUFFER, as the second control call in CallsRouteToTheDevice expects.
      if (outLen < inLen) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      if (inLen) std::memcpy(out, in, inLen);
      *returned = inLen;
      return TRUE;
    },
    [](void* openCtx, void* buf, DWORD len) -> DWORD {
      // A zero-length read returns (DWORD)-1 without setting a last error; otherwise exactly one
      // byte is read, whatever len is.
      if (len < 1) return static_cast<DWORD>(-1);
      *static_cast<BYTE*>(buf) = static_cast<Open*>(openCtx)->dev->reg;
      return 1;
    },
    [](void* openCtx, const void* buf, DWORD len) -> DWORD {
      // A zero-length write fails with ERROR_INVALID_PARAMETER; a longer write stores only the
      // first byte but reports all len bytes as written.
      if (len < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<DWORD>(-1);
      }
      static_cast<Open*>(openCtx)->dev->reg = *static_cast<const BYTE*>(buf);
      return len;
    },
};

class Devices : public ::testing::Test {
 protected:
  // Registered under an upper-case name, while the tests also open it as "ci2c1:".
  void SetUp() override { ASSERT_TRUE(CeSimRegisterDevice(u"CI2C1:", &kOps, &dev)); }
  // Unregistering here lets each test register the same name afresh; the result is ignored because
  // HandleOfAnUnregisteredDeviceFailsButCloses has already unregistered it.
  void TearDown() override { CeSimUnregisterDevice(u"CI2C1:"); }
  FakeDevice dev;
};

TEST_F(Devices, CallsRouteToTheDevice) {
  // The lower-case name reaches the device registered as "CI2C1:", so lookup ignores case.
  HANDLE h = CreateFileW(u"ci2c1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(dev.opens, 1);
  dev.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD in = 0x1234, out = 0, got = 0;
  EXPECT_TRUE(DeviceIoControl(h, 0x80002000, &in, 4, &out, 4, &got, nullptr));
  EXPECT_EQ(out, 0x1234u);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(dev.lastCode, 0x80002000u);
  // A zero time-out wait succeeds only because the ioctl handler already set the event during the
  // call.
  EXPECT_EQ(WaitForSingleObject(dev.event, 0), WAIT_OBJECT_0);
  SetLastError(0);
  // outLen 2 is less than inLen 4, so the device refuses, and its last error reaches the caller.
  EXPECT_FALSE(DeviceIoControl(h, 1, &in, 4, &out, 2, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  BYTE b = 0;
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(h, &b, 1, &n, nullptr));
  EXPECT_EQ(b, 0x5A);
  EXPECT_EQ(n, 1u);
  b = 0x77;
  EXPECT_TRUE(WriteFile(h, &b, 1, &n, nullptr));
  EXPECT_EQ(dev.reg, 0x77);
  // A zero-byte write fails with ERROR_INVALID_PARAMETER, the code the write operation sets for
  // len 0.
  EXPECT_FALSE(WriteFile(h, &b, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dev.closes, 1);
  // Once closed, the handle routes nowhere: the call fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(dev.event);
}

TEST_F(Devices, MissingOperationsAreNotSupported) {
  // Value-initialised, so every operation but open is null; open hands the device context itself
  // back as the per-open context.
  CeSimDeviceOps openOnly{};
  openOnly.open = [](void* devCtx, DWORD, DWORD) -> void* { return devCtx; };
  ASSERT_TRUE(CeSimRegisterDevice(u"CGIO1:", &openOnly, &dev));
  HANDLE h = CreateFileW(u"CGIO1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE b;
  DWORD n;
  // Read and control calls with no operation registered fail with ERROR_NOT_SUPPORTED.
  EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(CloseHandle(h));  // no close operation: the handle still goes
  CeSimUnregisterDevice(u"CGIO1:");
}

TEST_F(Devices, RegistrationErrorsAndUnknownDevices) {
  SetLastError(0);
  // The fixture already registered "CI2C1:", so a second registration fails with
  // ERROR_ALREADY_EXISTS; a null name is refused as well.
  EXPECT_FALSE(CeSimRegisterDevice(u"CI2C1:", &kOps, &dev));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CeSimRegisterDevice(nullptr, &kOps, &dev));
  EXPECT_EQ(CreateFileW(u"CAM9:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A null path is a parameter error, unlike an unknown device name, which gives
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(CreateFileW(nullptr, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Unregistering a name that was never registered returns FALSE.
  EXPECT_FALSE(CeSimUnregisterDevice(u"CAM9:"));
}

TEST_F(Devices, OpenFailureKeepsTheDevicesError) {
  // Copies kOps and replaces only open, which sets its own error and returns null.
  CeSimDeviceOps refusing = kOps;
  refusing.open = [](void*, DWORD, DWORD) -> void* {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  };
  ASSERT_TRUE(CeSimRegisterDevice(u"PIN1:", &refusing, &dev));
  EXPECT_EQ(CreateFileW(u"PIN1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  // The device's ERROR_ACCESS_DENIED survives CreateFileW's failure.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CeSimUnregisterDevice(u"PIN1:");
}

TEST_F(Devices, HandleOfAnUnregisteredDeviceFailsButCloses) {
  HANDLE h = CreateFileW(u"CI2C1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Unregistering succeeds while a handle is still open; later calls through that handle fail with
  // ERROR_INVALID_HANDLE.
  ASSERT_TRUE(CeSimUnregisterDevice(u"CI2C1:"));
  DWORD n = 0;
  EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Closing still runs the device's close operation, which frees the per-open context and brings
  // closes to 1.
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(dev.closes, 1);
}

}  // namespace
