// The board's devices as a driver reaches them: the I2C bus, the GPIO device,
// the board description, the flash counter, the GPIO bank registers and the
// interrupt line.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board_sensor.h"
#include "board_sim.h"
#include "camera_module_power.h"
#include "chipset_sim.h"
#include "plindor.h"
#include "wince_sim.h"

namespace {

// The bus device's transfer record, as the platform library declares it.
using I2cRecord = CameraSensorI2C_Command;

class BoardTest : public ::testing::Test {
 protected:
  // Each test starts from a reset board with the camera module powered. The power-up must succeed
  // before any device is opened.
  void SetUp() override {
    BoardSimReset();
    ASSERT_TRUE(camera::test::PowerUpCameraModule());
  }
  // Only handles this test opened are closed. The board is then reset again, so injected faults,
  // attached models and logs do not carry into the next test.
  void TearDown() override {
    if (i2c_ != INVALID_HANDLE_VALUE) CloseHandle(i2c_);
    if (gpio_ != INVALID_HANDLE_VALUE) CloseHandle(gpio_);
    BoardSimReset();
  }
  // The handle is kept in the fixture so that TearDown closes it even when an assertion ends the
  // test early. The bus is opened shared for reading and writing.
  HANDLE OpenI2c() {
    i2c_ = CreateFileW(u"CI2C1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    return i2c_;
  }
  HANDLE OpenGpio() {
    // Unlike the bus, the GPIO device is opened with no sharing.
    gpio_ = CreateFileW(u"CGIO1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return gpio_;
  }
  // Builds one bus transfer record. Every record from this helper carries the same flags value,
  // and the first test finds that value again in the transfer log.
  static I2cRecord Record(uint8_t slave, uint16_t reg, uint8_t* data, uint16_t len, uint32_t direction) {
    I2cRecord r{};
    r.slaveAddress = slave;
    r.flags = 0x22;
    r.direction = direction;
    r.data = data;
    r.registerAddress = reg;
    r.length = len;
    return r;
  }
  // Direction 2 marks the record as a read. The call counts as a success only when the device
  // reports the whole record as transferred, not just part of it.
  bool Read(uint8_t slave, uint16_t reg, uint8_t* data, uint16_t len) {
    I2cRecord r = Record(slave, reg, data, len, 2);
    DWORD got = 0;
    return ReadFile(i2c_, &r, sizeof r, &got, nullptr) && got == sizeof r;
  }
  // Direction 1 marks a write, and the data buffer supplies the register bytes. As with Read,
  // success needs the whole record reported as written.
  bool Write(uint8_t slave, uint16_t reg, uint8_t* data, uint16_t len) {
    I2cRecord r = Record(slave, reg, data, len, 1);
    DWORD put = 0;
    return WriteFile(i2c_, &r, sizeof r, &put, nullptr) && put == sizeof r;
  }
  // Sends the words as the input of one control code, 4 bytes each, so {159, 0x9000} is an 8-byte
  // request. No output buffer is given.
  BOOL Gpio(DWORD code, std::vector<uint32_t> in) {
    DWORD ret = 0;
    return DeviceIoControl(gpio_, code, in.data(), DWORD(in.size() * 4), nullptr, 0, &ret, nullptr);
  }

  // INVALID_HANDLE_VALUE means the device was not opened in this test.
  HANDLE i2c_ = INVALID_HANDLE_VALUE;
  HANDLE gpio_ = INVALID_HANDLE_VALUE;
};

TEST_F(BoardTest, SensorAnswersItsChipIdentifierHighByteFirst) {
  ASSERT_NE(OpenI2c(), INVALID_HANDLE_VALUE);
  uint8_t id[2] = {};
  // Register 0 holds the chip identifier, answered as two bytes.
  ASSERT_TRUE(Read(kSensorSlave, 0, id, 2));
  EXPECT_EQ(id[0], 0x3E);
  EXPECT_EQ(id[1], 0x2F);
  // Registers store what is written; the identifier does not change.
  uint8_t v[2] = {0x12, 0x34};
  // This write to register 0 must leave the identifier unchanged, as the later read of register 0
  // checks.
  ASSERT_TRUE(Write(kSensorSlave, 0x0000, v, 2));
  ASSERT_TRUE(Write(kSensorSlave, 0x0340, v, 2));
  uint8_t back[2] = {};
  ASSERT_TRUE(Read(kSensorSlave, 0x0340, back, 2));
  EXPECT_EQ(back[1], 0x34);
  ASSERT_TRUE(Read(kSensorSlave, 0, id, 2));
  EXPECT_EQ(id[0], 0x3E);
  // The last logged transfer is the read of register 0, so it names the sensor and the helper's
  // flags value.
  auto t = BoardI2cTransfers();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().slave, kSensorSlave);
  EXPECT_EQ(t.back().flags, 0x22u);
}

// The transfer record keeps the latest transfers, oldest first, however long
// the run: a full record costs no more per transfer than an empty one.
TEST_F(BoardTest, TheTransferRecordKeepsTheLatestTransfersInOrder) {
  ASSERT_NE(OpenI2c(), INVALID_HANDLE_VALUE);
  // The log is cleared first so that its content comes only from this test's writes.
  BoardI2cClearRecords();
  const size_t extra = 3;
  for (size_t i = 0; i < kBoardI2cLogCapacity + extra; ++i) {
    // Each write carries its own index as a 16-bit number, high byte first, so the kept order can
    // be checked.
    uint8_t v[2] = {uint8_t(i >> 8), uint8_t(i)};
    ASSERT_TRUE(Write(kSensorSlave, 0x0340, v, 2));
  }
  auto t = BoardI2cTransfers();
  ASSERT_EQ(t.size(), kBoardI2cLogCapacity);
  // Rebuilds the 16-bit index from the two data bytes of a logged transfer.
  auto number = [](const BoardI2cTransfer& x) { return size_t(x.data.at(0)) << 8 | x.data.at(1); };
  // After capacity + 3 writes, indices 0, 1 and 2 are gone, so the oldest kept is index 3. For a
  // capacity of 1000 the newest would be 1002. The mask matches the 16 bits written.
  EXPECT_EQ(number(t.front()), extra & 0xFFFF);
  EXPECT_EQ(number(t.back()), (kBoardI2cLogCapacity + extra - 1) & 0xFFFF);
  // Each kept transfer carries the index right after the one before it, wrapping at 16 bits.
  for (size_t i = 1; i < t.size(); ++i) ASSERT_EQ(number(t[i]), (number(t[i - 1]) + 1) & 0xFFFF) << i;
  BoardI2cClearRecords();
  EXPECT_TRUE(BoardI2cTransfers().empty());
}

TEST_F(BoardTest, BusFaultsAreSeenByTheDriver) {
  uint8_t id[2] = {};
  // No device at another address.
  ASSERT_NE(OpenI2c(), INVALID_HANDLE_VALUE);
  // Address 0x21 has no device behind it, so the read is refused.
  EXPECT_FALSE(Read(0x21, 0, id, 2));
  // Wrong identifier.
  BoardSensorSetChipId(0x1234);
  // A changed identifier is still acknowledged. Only the value read differs.
  ASSERT_TRUE(Read(kSensorSlave, 0, id, 2));
  EXPECT_EQ(id[0], 0x12);
  // No answer at all, then the next two transfers only.
  BoardI2cSetNoAnswer(true);
  EXPECT_FALSE(Read(kSensorSlave, 0, id, 2));
  BoardI2cSetNoAnswer(false);
  // The next two transfers are refused, and the third goes through again.
  BoardI2cNackNext(2);
  EXPECT_FALSE(Read(kSensorSlave, 0, id, 2));
  EXPECT_FALSE(Read(kSensorSlave, 0, id, 2));
  EXPECT_TRUE(Read(kSensorSlave, 0, id, 2));
  int refused = 0;
  for (const BoardI2cTransfer& t : BoardI2cTransfers()) refused += t.ack ? 0 : 1;
  // The four refusals are the read at 0x21, the read with no answer, and the two refused reads.
  // The read with the changed identifier was acknowledged.
  EXPECT_EQ(refused, 4);
  // The bus itself missing.
  BoardI2cSetPresent(false);
  HANDLE h = CreateFileW(u"CI2C1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Either failure value of CreateFileW is accepted.
  EXPECT_TRUE(h == INVALID_HANDLE_VALUE || h == nullptr);
}

TEST_F(BoardTest, MalformedTransfersAreRefused) {
  ASSERT_NE(OpenI2c(), INVALID_HANDLE_VALUE);
  uint8_t data[2] = {};
  I2cRecord r = Record(kSensorSlave, 0, data, 2, 2);
  DWORD got = 0;
  // 35 bytes is shorter than a record, so the read is refused.
  EXPECT_FALSE(ReadFile(i2c_, &r, 35, &got, nullptr));  // short record
  r.direction = 1;
  EXPECT_FALSE(ReadFile(i2c_, &r, sizeof r, &got, nullptr));  // a write record read
  r.direction = 2;
  r.data = nullptr;
  EXPECT_FALSE(ReadFile(i2c_, &r, sizeof r, &got, nullptr));  // no buffer
  DWORD ret = 0;
  // An unknown control code fails and sets ERROR_NOT_SUPPORTED as the last error.
  EXPECT_FALSE(DeviceIoControl(i2c_, 0x123, nullptr, 0, nullptr, 0, &ret, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
}

TEST_F(BoardTest, BusParametersAndMultiWritesAreApplied) {
  ASSERT_NE(OpenI2c(), INVALID_HANDLE_VALUE);
  uint32_t value = 100;
  // A direction-0 record whose data is the 4-byte value 100. The control log shows it as the first
  // entry's value.
  I2cRecord p = Record(0, 0, reinterpret_cast<uint8_t*>(&value), 4, 0);
  DWORD ret = 0;
  ASSERT_TRUE(DeviceIoControl(i2c_, CAMERA_I2C_IOCTL_SET_PARAM1, &p, sizeof p, nullptr, 0, &ret, nullptr));
  uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  I2cRecord batch[9];
  // Nine one-byte writes to registers 0x100 to 0x108, carrying the values 1 to 9.
  for (int i = 0; i < 9; ++i) batch[i] = Record(kSensorSlave, uint16_t(0x100 + i), &bytes[i], 1, 1);
  EXPECT_TRUE(
      DeviceIoControl(i2c_, CAMERA_I2C_IOCTL_MULTI_WRITE, batch, 8 * sizeof(I2cRecord), nullptr, 0, &ret, nullptr));
  EXPECT_FALSE(
      DeviceIoControl(i2c_, CAMERA_I2C_IOCTL_MULTI_WRITE, batch, 9 * sizeof(I2cRecord), nullptr, 0, &ret, nullptr));
  EXPECT_FALSE(
      DeviceIoControl(i2c_, CAMERA_I2C_IOCTL_MULTI_WRITE, batch, sizeof(I2cRecord) + 4, nullptr, 0, &ret, nullptr));
  uint8_t back = 0;
  ASSERT_TRUE(Read(kSensorSlave, 0x107, &back, 1));
  // Register 0x107 was written by the eighth record, whose byte is 8. This shows the accepted
  // batch was applied.
  EXPECT_EQ(back, 8);
  auto c = BoardI2cControls();
  // Every control call is logged, refused ones included: the parameter, the 8-record batch, the
  // 9-record batch and the odd size. The fourth entry is not checked.
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].value, 100u);
  EXPECT_EQ(c[1].records, 8u);
  EXPECT_TRUE(c[1].ok);
  EXPECT_FALSE(c[2].ok);
}

TEST_F(BoardTest, ASlaveModelCanReplaceTheSensorModel) {
  // A slave model that answers every read with 0x5A and remembers the register of the last write.
  struct Echo : BoardI2cDevice {
    bool Write(uint16_t reg, const uint8_t*, uint16_t) override {
      last = reg;
      return true;
    }
    bool Read(uint16_t, uint8_t* data, uint16_t length) override {
      std::memset(data, 0x5A, length);
      return true;
    }
    uint16_t last = 0;
  };
  auto echo = std::make_shared<Echo>();
  // Attaching at the sensor's address replaces the sensor model there.
  BoardI2cAttach(kSensorSlave, echo);
  ASSERT_NE(OpenI2c(), INVALID_HANDLE_VALUE);
  uint8_t b[2] = {};
  ASSERT_TRUE(Read(kSensorSlave, 0, b, 2));
  EXPECT_EQ(b[0], 0x5A);
  ASSERT_TRUE(Write(kSensorSlave, 0x3130, b, 1));
  EXPECT_EQ(echo->last, 0x3130);
  BoardI2cDetach(kSensorSlave);
  // Once detached, nothing answers at that address, so the read fails.
  EXPECT_FALSE(Read(kSensorSlave, 0, b, 2));
}

TEST_F(BoardTest, GpioDeviceRecordsLevelsAndPulses) {
  ASSERT_NE(OpenGpio(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Gpio(0x220C10, {159, 0x9000}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Gpio(0x220C04, {159}));
    // The line starts low, so the first low drive is no fall. The sequence low, high, low, high,
    // low, high gives 3 rises and 2 falls.
    EXPECT_TRUE(Gpio(0x220C00, {159}));
  }
  // A drive of a line never configured still takes effect and is counted as an unconfigured drive.
  EXPECT_TRUE(Gpio(0x220C00, {143}));  // never configured
  BoardGpioLine torch = BoardGpioLineState(159);
  EXPECT_TRUE(torch.configured);
  EXPECT_EQ(torch.config, 0x9000u);
  EXPECT_EQ(torch.level, 1);
  EXPECT_EQ(torch.rises, 3u);
  EXPECT_EQ(torch.falls, 2u);  // it started low
  BoardGpioLine flash = BoardGpioLineState(143);
  EXPECT_EQ(flash.level, 1);
  EXPECT_EQ(flash.unconfiguredDrives, 1u);
  EXPECT_EQ(BoardGpioEvents().size(), 7u);
}

// The drive log keeps the latest 100,000 drives in order, and a real-time
// writer (the torch's pulse writer) logs its drives into memory already written,
// so it never pays for a fresh page between two pulses.
TEST_F(BoardTest, GpioDriveLogKeepsTheLatestInOrderAndSparesRealTimeWritersFreshMemory) {
  ASSERT_NE(OpenGpio(), INVALID_HANDLE_VALUE);
  constexpr uint32_t kLine = 30;  // no LED behind it
  const auto drive = [this](uint32_t line, bool high) {
    DWORD ret = 0;
    // Code 0x220C00 drives the line high and 0x220C04 drives it low, as in the GPIO test above.
    return DeviceIoControl(gpio_, high ? 0x220C00 : 0x220C04, &line, sizeof line, nullptr, 0, &ret, nullptr) != FALSE;
  };
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(drive(kLine, i % 2 == 0));
  // Clearing drops the five earlier drives, so only the two after it remain, in order.
  BoardGpioClearRecords();
  ASSERT_TRUE(drive(kLine, true));
  ASSERT_TRUE(drive(kLine, false));
  auto events = BoardGpioEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, 1);
  EXPECT_EQ(events[1].level, 0);

  bool realTime = false;
  long faults = -1;
  std::thread writer([&] {
    // The first drive runs before the priority change, so the drive path's code and stack are
    // already in memory.
    drive(kLine, true);  // code and stack in place, as the driver's thread has them
    sched_param p{};
    p.sched_priority = 1;
    // Raising the priority can fail without the right privilege. In that case the thread returns,
    // and the fault check below is not made.
    realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    if (!realTime) return;
    // A second drive at real-time priority warms the real-time path itself before the measurement
    // starts.
    drive(kLine, false);  // the real-time path's own code in place
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    // Page faults are measured only around these 96 drives: minor plus major, taken before and
    // after for this thread alone.
    for (int i = 0; i < 96; ++i) drive(kLine, i % 2 == 0);  // a torch program's edges
    getrusage(RUSAGE_THREAD, &after);
    p.sched_priority = 0;
    // The thread returns to normal scheduling before it ends.
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &p);
    faults = (after.ru_minflt + after.ru_majflt) - (before.ru_minflt + before.ru_majflt);
  });
  writer.join();
  if (realTime) {
    EXPECT_EQ(faults, 0);
  }
  // Past the capacity the oldest go, and the rest stay in order.
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(drive(kLine, i % 2 != 0));
  events = BoardGpioEvents();
  ASSERT_EQ(events.size(), 100000u);
  // Before this loop the log held 2 events, or 100 if the writer ran in real time. The 100,000 new
  // drives push those out, so the oldest kept is drive 0.
  EXPECT_EQ(events.front().level, 0);
  EXPECT_EQ(events.back().level, 1);
  // Timestamps never decrease along the kept log.
  for (size_t i = 1; i < events.size(); ++i) ASSERT_LE(events[i - 1].timeNs, events[i].timeNs) << i;
}

TEST_F(BoardTest, GpioDeviceRefusesBadRequestsAndCanFail) {
  ASSERT_NE(OpenGpio(), INVALID_HANDLE_VALUE);
  // A configuration request needs the line and the config word. The line alone fails with
  // ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(Gpio(0x220C10, {159}));  // short configuration
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // Code 0x220C08 is not a supported request.
  EXPECT_FALSE(Gpio(0x220C08, {159}));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
  BoardGpioSetFailing(true);
  EXPECT_FALSE(Gpio(0x220C00, {159}));
  // A failing device refuses the drive, and the line stays at its starting low level.
  EXPECT_EQ(BoardGpioLineState(159).level, 0);
  BoardGpioSetPresent(false);
  HANDLE h = CreateFileW(u"CGIO1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(h == INVALID_HANDLE_VALUE || h == nullptr);
}

TEST_F(BoardTest, BoardDescriptionNamesNoSignalUntilSet) {
  auto* board = static_cast<volatile uint8_t*>(get_virtual_address(kBoardDescriptionPhys, 4096));
  ASSERT_NE(board, nullptr);
  // Only the low 16 bits of the selected-GPIO word are checked. They read 255 until a signal is
  // set.
  EXPECT_EQ(chip_reg_read32(board + kBoardSelectedGpioOffset) & 0xFFFF, 255u);
  BoardSetSelectedGpio(144);
  EXPECT_EQ(chip_reg_read32(board + kBoardSelectedGpioOffset) & 0xFFFF, 144u);
}

TEST_F(BoardTest, FlashCounterRunsAtOneMegahertz) {
  auto* flash = static_cast<volatile uint8_t*>(get_virtual_address(kFlashWindowPhys, 4096));
  ASSERT_NE(flash, nullptr);
  uint32_t a = chip_reg_read32(flash + kFlashCounterOffset);
  Sleep(3);
  uint32_t b = chip_reg_read32(flash + kFlashCounterOffset);
  // Unsigned subtraction keeps the difference right across a counter wrap. At 1 MHz, 3 ms would be
  // about 3000 ticks. The bounds allow from 2000 ticks up to 5 seconds' worth, to cover the
  // sleep's granularity and scheduling delays.
  EXPECT_GE(b - a, 2000u);
  EXPECT_LT(b - a, 5000000u);
}

TEST_F(BoardTest, GpioBankRegistersKeepValidBitsAndReadThePads) {
  auto* w2 = static_cast<volatile uint8_t*>(get_virtual_address(kTlmmWindowPhys[2], kTlmmWindowSize));
  auto* w3 = static_cast<volatile uint8_t*>(get_virtual_address(kTlmmWindowPhys[3], kTlmmWindowSize));
  ASSERT_NE(w2, nullptr);
  ASSERT_NE(w3, nullptr);
  struct Seen {
    int bank = -1;
    uint32_t newOut = 0;
  } seen;
  // The observer records only the bank and the new output value of each register change. The other
  // arguments are ignored.
  int id = BoardTlmmAddObserver(
      [](void* ctx, int bank, uint32_t, uint32_t newOut, uint32_t) {
        static_cast<Seen*>(ctx)->bank = bank;
        static_cast<Seen*>(ctx)->newOut = newOut;
      },
      &seen);
  // The write lands in bank 6's output register, which keeps only 31 bits, so 0xFFFFFFFF is stored
  // as 0x7FFFFFFF.
  chip_reg_write32(w2 + 20, 0xFFFFFFFF);  // bank 6 output: 31 valid bits
  EXPECT_EQ(BoardTlmmRead(6, kTlmmOut), 0x7FFFFFFFu);
  EXPECT_EQ(seen.bank, 6);
  EXPECT_EQ(seen.newOut, 0x7FFFFFFFu);
  // The observer is removed before the bank 1 writes, and before the stack object it points at
  // goes away.
  BoardTlmmRemoveObserver(id);
  // Bank 1 lives in its own window: pads read the test's levels unless driven.
  BoardTlmmSetInput(1, 0x2);
  // With nothing driven, the input register reads the level the test set.
  EXPECT_EQ(chip_reg_read32(w3 + 32), 0x2u);
  chip_reg_write32(w3 + 8, 0x4);  // output enable of bit 2
  chip_reg_write32(w3 + 0, 0x4);
  // Bit 2 is now both enabled and driven high, so the pads read 0x2 | 0x4 = 0x6.
  EXPECT_EQ(chip_reg_read32(w3 + 32), 0x6u);
  chip_reg_write32(w3 + 32, 0);  // the input register is read-only
  EXPECT_EQ(chip_reg_read32(w3 + 32), 0x6u);
}

TEST_F(BoardTest, InterruptLineSetsTheBoundEventAndCanBeLost) {
  // An auto-reset event, so each wait consumes one signal.
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  ASSERT_TRUE(InterruptInitialize(kVfeInterrupt, ev, nullptr, 0));
  EXPECT_TRUE(BoardRaiseInterrupt(kVfeInterrupt));
  EXPECT_EQ(WaitForSingleObject(ev, 10000), WAIT_OBJECT_0);
  // Each raise is acknowledged with InterruptDone before the next raise.
  InterruptDone(kVfeInterrupt);
  BoardLoseInterrupts(kVfeInterrupt, 1);
  // The one lost interrupt reports failure and leaves the event unset, as the zero-timeout wait
  // shows.
  EXPECT_FALSE(BoardRaiseInterrupt(kVfeInterrupt));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  // Only one interrupt was set to be lost, so the next raise reaches the event again.
  EXPECT_TRUE(BoardRaiseInterrupt(kVfeInterrupt));
  EXPECT_EQ(WaitForSingleObject(ev, 10000), WAIT_OBJECT_0);
  InterruptDone(kVfeInterrupt);
  InterruptDisable(kVfeInterrupt);
  CloseHandle(ev);
}

}  // namespace
