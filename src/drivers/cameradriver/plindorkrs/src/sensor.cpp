// The sensor side: I2C bus, camera GPIO signals, master clock, power, waits
// and the clock device manager client.
#include <cstring>

#include "plindor_internal.h"
#include "tlmm_gpio.h"

using namespace plindor;

namespace {

constexpr DWORD kIoctlMultiWrite = CAMERA_I2C_IOCTL_MULTI_WRITE;
constexpr uint32_t kMaxBatch = 8;
const char kDevmanClient[] = "CAMERA";

HANDLE gI2c = INVALID_HANDLE_VALUE;
bool gI2cOpened = false;
uint16_t gI2cRefs = 0;

// The value is passed by address inside a command record, so it only has to live for the duration
// of this call.
bool SetBusParameter(DWORD code, uint32_t value) {
  CameraSensorI2C_Command cmd{};
  cmd.data = &value;
  cmd.length = sizeof value;
  DWORD returned = 0;
  return DeviceIoControl(gI2c, code, &cmd, sizeof cmd, nullptr, 0, &returned, nullptr) != FALSE;
}

// The signal the board description names: 684 when it names none, or names a
// GPIO number the chipset does not have.
uint32_t BoardSignal() {
  if (!gBoardWindow) return GPIO_NO_MAPPING;
  // Reads the aligned 32-bit word that holds the offset, because the window is read a word at a
  // time.
  uint32_t word = chip_reg_read32(gBoardWindow + (kBoardSelectedGpioOffset & ~3u));
  // Picks the halfword: when bit 1 of the offset is set, the shift is 16 and the upper half is
  // taken, otherwise the lower half.
  uint16_t gpio = uint16_t(word >> ((kBoardSelectedGpioOffset & 2) * 8));
  // Both 255 and any number past the chipset's GPIO count mean no mapping.
  if (gpio == 255 || gpio >= GPIO_NUMBER_COUNT) return GPIO_NO_MAPPING;
  return gpio_default_signal(gpio);
}

}  // namespace

extern "C" PLINDOR_API void CameraSensorI2C_CopyCommand(CameraSensorI2C_Command* destination,
                                                        const CameraSensorI2C_Command* source) {
  // Builds the result in a local and assigns it once, so the copy also works when destination and
  // source are the same record.
  if (!destination || !source) return;
  CameraSensorI2C_Command out{};
  // Any bus mode above 2 becomes 3.
  out.busMode = source->busMode <= 2 ? source->busMode : 3;
  out.slaveAddress = source->slaveAddress;
  // Only the nine flag bits from 0x1 to 0x100 are copied; all others are cleared.
  for (uint32_t bit = 0x1; bit <= 0x100; bit <<= 1) out.flags |= source->flags & bit;
  // Any direction other than read becomes write.
  out.direction =
      source->direction == CAMERA_I2C_DIRECTION_READ ? CAMERA_I2C_DIRECTION_READ : CAMERA_I2C_DIRECTION_WRITE;
  // Only the pointer is copied, so the buffer it points to stays the caller's.
  out.data = source->data;
  out.registerAddress = source->registerAddress;
  out.length = source->length;
  std::memcpy(out.reserved, source->reserved, sizeof out.reserved);
  *destination = out;
}

namespace {

// One record to the bus device: a file write, or a file read that fills the
// caller's data buffer.
int Transfer(const CameraSensorI2C_Command* command, uint32_t direction) {
  if (!gI2cOpened || !command) return 0;
  CameraSensorI2C_Command local;
  // The device gets the filtered copy, never the caller's record as it is.
  CameraSensorI2C_CopyCommand(&local, command);
  local.direction = direction;
  DWORD done = 0;
  BOOL ok = direction == CAMERA_I2C_DIRECTION_READ ? ReadFile(gI2c, &local, sizeof local, &done, nullptr)
                                                   : WriteFile(gI2c, &local, sizeof local, &done, nullptr);
  // The call succeeds only when the whole record was transferred.
  return ok && done == sizeof local ? 1 : 0;
}

}  // namespace

extern "C" PLINDOR_API int CameraSensorI2C_Init(void) {
  // The device is opened only by the first call; later calls only raise the count.
  if (!gI2cOpened) {
    HANDLE h = CreateFileW(u"CI2C1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // No global state is set when the open fails.
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return 0;
    gI2c = h;
    gI2cOpened = true;
    gI2cRefs = 0;
    // The second parameter is set only if the first one took, and a failure of either still lets
    // Init succeed.
    if (SetBusParameter(CAMERA_I2C_IOCTL_SET_PARAM0, 0)) SetBusParameter(CAMERA_I2C_IOCTL_SET_PARAM1, 100);
  }
  // At the limit the device stays open, but this call returns 0 without counting.
  if (gI2cRefs == 0xFFFF) return 0;  // the count cannot go higher
  ++gI2cRefs;
  return 1;
}

extern "C" PLINDOR_API int CameraSensorI2C_DeInit(void) {
  // Every caller except the last only lowers the count; a count of 1 or 0 reaches the close.
  if (gI2cRefs > 1) {
    --gI2cRefs;
    return 1;
  }
  if (!gI2cOpened) return 0;
  // When the close fails, the state is kept, so a later DeInit tries again.
  BOOL closed = CloseHandle(gI2c);
  if (closed) {
    // No stale handle is left for a later Write or Read.
    gI2c = INVALID_HANDLE_VALUE;
    gI2cOpened = false;
    gI2cRefs = 0;
  }
  return closed ? 1 : 0;
}

extern "C" PLINDOR_API int CameraSensorI2C_Write(const CameraSensorI2C_Command* command) {
  return Transfer(command, CAMERA_I2C_DIRECTION_WRITE);
}

extern "C" PLINDOR_API int CameraSensorI2C_Read(const CameraSensorI2C_Command* command) {
  return Transfer(command, CAMERA_I2C_DIRECTION_READ);
}

extern "C" PLINDOR_API int CameraSensorI2C_Write_MultiCommands(const CameraSensorI2C_Command* commands,
                                                               uint32_t count) {
  uint16_t remaining = uint16_t(count);
  // Returns 0 for an empty list before anything is sent.
  if (!gI2cOpened || !commands || remaining == 0) return 0;
  CameraSensorI2C_Command batch[kMaxBatch];
  while (remaining > 0) {
    // Commands go out in batches of at most kMaxBatch: for example, 20 commands are sent as 8, 8
    // and 4.
    uint32_t n = remaining < kMaxBatch ? remaining : kMaxBatch;
    for (uint32_t i = 0; i < n; ++i) CameraSensorI2C_CopyCommand(&batch[i], &commands[i]);
    DWORD returned = 0;
    // A failing batch ends the call with 0, and the batches before it have already been sent.
    if (!DeviceIoControl(gI2c, kIoctlMultiWrite, batch, DWORD(n * sizeof(CameraSensorI2C_Command)), nullptr, 0,
                         &returned, nullptr))
      return 0;
    commands += n;
    remaining = uint16_t(remaining - n);
  }
  return 1;
}

extern "C" PLINDOR_API int CameraSensorGPIO_ConfigParallelCamera(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  gpio_camera_config(a, b, c, d);
  return 1;
}

extern "C" PLINDOR_API int CameraSensorGPIO_ConfigDefault(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  gpio_camera_un_config(a, b, c, d);
  return 1;
}

extern "C" PLINDOR_API int CameraSensorGPIO_Out(uint32_t kind, uint32_t value) {
  uint32_t signal;
  // clang-format off
  switch (kind) {
    case CAMERA_GPIO_KIND_RESET: signal = GPIO_SIGNAL_CAM_RESET; break;
    case CAMERA_GPIO_KIND_BOARD: signal = BoardSignal(); break;
    case CAMERA_GPIO_KIND_2: signal = GPIO_SIGNAL_CAM_101; break;
    // No pin is touched for this kind, yet the call reports success.
    case CAMERA_GPIO_KIND_NONE: return 1;
    case CAMERA_GPIO_KIND_4: signal = GPIO_SIGNAL_CAM_588; break;
    case CAMERA_GPIO_KIND_5: signal = GPIO_SIGNAL_CAM_594; break;
    // An unknown kind returns 0 without writing.
    default: return 0;
  }
  // clang-format on
  gpio_out(signal, value);
  return 1;
}

extern "C" PLINDOR_API int CameraSensorGPIO_In(uint32_t kind, uint8_t* value) {
  uint32_t signal;
  // clang-format off
  switch (kind) {
    case CAMERA_GPIO_KIND_RESET:
    // The reset kind and kind 2 both read the same signal.
    case CAMERA_GPIO_KIND_2: signal = GPIO_SIGNAL_CAM_101; break;
    case CAMERA_GPIO_KIND_BOARD: signal = BoardSignal(); break;
    case CAMERA_GPIO_KIND_NONE: return 1;
    default: return 0;
  }
  // clang-format on
  if (!value) return 0;
  *value = uint8_t(gpio_in(signal));
  return 1;
}

extern "C" PLINDOR_API int CameraSensorCLK_ConfigMclk(uint32_t frequency, uint32_t b) {
  clk_regime_krs_sel_camclk(frequency, b);
  return 1;
}

extern "C" PLINDOR_API int CameraSensorCLK_UnConfigMclk(void) {
  gpio_tlmm_config(GPIO_SIGNAL_CAM_MCLK);
  return 1;
}

extern "C" PLINDOR_API int CameraSensor_PowerOn(void) { return 1; }

extern "C" PLINDOR_API int CameraSensor_PowerOff(void) { return 1; }

extern "C" PLINDOR_API int Plindor_WaitMicroSeconds(uint32_t microseconds) {
  // Waits in whole milliseconds: 2500 sleeps 2 ms, and anything below 1000 returns at once.
  if (microseconds >= 1000) Sleep(microseconds / 1000);
  return 1;
}

extern "C" PLINDOR_API int CameraDevmanRegister(void) { return clk_regime_devman_register(kDevmanClient) ? 1 : 0; }

extern "C" PLINDOR_API int CameraDevmanDeregister(void) { return clk_regime_devman_deregister(kDevmanClient) ? 1 : 0; }

extern "C" PLINDOR_API int CameraDevmanSetPerfLevel(uint32_t level) {
  // A nonzero level sets every flag bit, and zero clears them all.
  uint32_t flags = level ? 0xFFFFFFFFu : 0;
  int ok = clk_regime_devman_request(kDevmanClient, 0, flags);
  // The request is on the left of the &&, so it runs even when the first request failed.
  ok = clk_regime_devman_request(kDevmanClient, 4, flags) && ok;
  // The message is sent whether or not the requests succeeded.
  DiagMessageSend("sensor.cpp", __LINE__, 4, "clk_regime_devman_request done", 0);
  return ok ? 1 : 0;
}
