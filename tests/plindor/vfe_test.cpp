// VFE clocks, input selection and the interrupt thread.
#include <atomic>

#include "plindor_fixture.h"

namespace {

// Adds nothing to PlindorTest; it only groups the clock tests under one name.
class VfeClockTest : public PlindorTest {};

TEST_F(VfeClockTest, CommonSetUpSelectsTheClockByType) {
  // Clock each type selects: types 0 to 3 select 1 to 4, and every type from 4 to 7 selects 5.
  const uint32_t expected[] = {1, 2, 3, 4, 5, 5, 5, 5};
  for (uint32_t type = 0; type < 8; ++type) {
    // Cleared for each type so that calls holds just the five made for this type, indexed 0 to 4.
    ChipSimClearCalls();
    EXPECT_EQ(vfe_config_clks_common(type), 1);
    auto calls = ChipSimCalls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(CallNames(),
              (std::vector<std::string>{"clk_regime_krs_enable", "clk_regime_krs_enable", "clk_regime_sel_vfe_clk",
                                        "clk_regime_krs_enable", "clk_regime_krs_enable"}));
    // The selection sits between two pairs of enables: 24 and 41 come before it, 40 and 53 after
    // it.
    EXPECT_EQ(calls[0].args[0], 24u);
    EXPECT_EQ(calls[1].args[0], 41u);
    EXPECT_EQ(calls[2].args[0], expected[type]) << type;
    EXPECT_EQ(calls[3].args[0], 40u);
    EXPECT_EQ(calls[4].args[0], 53u);
  }
}

TEST_F(VfeClockTest, UnconfigureUndoesInReverseAndRestoresTheCameraClock) {
  vfe_config_clks_common(4);
  ChipSimClearCalls();
  EXPECT_EQ(vfe_unconfig_clks(), 1);
  auto calls = ChipSimCalls();
  ASSERT_EQ(calls.size(), 6u);
  // The four enables come back as disables in reverse order, 53, 40, 41, 24, before the source
  // goes to 0 and the camera clock to 19200000.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(calls[i].name, "clk_regime_krs_disable");
  EXPECT_EQ(calls[0].args[0], 53u);
  EXPECT_EQ(calls[1].args[0], 40u);
  EXPECT_EQ(calls[2].args[0], 41u);
  EXPECT_EQ(calls[3].args[0], 24u);
  EXPECT_EQ(calls[4].name, "clk_regime_sel_vfe_src");
  EXPECT_EQ(calls[4].args[0], 0u);
  EXPECT_EQ(calls[5].name, "clk_regime_krs_sel_camclk");
  EXPECT_EQ(calls[5].args[0], 19200000u);
  EXPECT_TRUE(ChipSimClocks().enabledRegimes.empty());
}

TEST_F(VfeClockTest, SensorInputPulsesTheResetBitAroundTheSelection) {
  // Maps the same 4096-byte window the driver writes, so the test can preload the register and
  // trace the driver's writes through it.
  auto* input = static_cast<volatile uint8_t*>(get_virtual_address(0xaa500000, 4096));
  ASSERT_NE(input, nullptr);
  struct Case {
    const char* name;
    int (*select)();
    uint32_t inputBits;
    uint32_t source;
  } cases[] = {{"sensor", vfe_config_clks_sensor, 0x60002, 1}, {"test generator", vfe_config_clks_testgen, 0x60080, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preloaded with all ones, then tracing is turned on and the old trace drained, so only the
    // driver's writes are collected; with the register full, the expected values show which bits
    // the driver clears.
    chip_reg_write32(input, 0xFFFFFFFF);
    ChipSimTraceWindow(0xaa500000, true);
    ChipSimTakeTrace();
    ChipSimClearCalls();
    EXPECT_EQ(c.select(), 1);
    ChipSimTraceWindow(0xaa500000, false);
    std::vector<uint32_t> writes;
    for (const ChipSimRegAccess& a : ChipSimTakeTrace())
      if (a.write) writes.push_back(a.value);
    // Worked for the sensor: 0xFFFFF & 0x107f7d is 0x07f7d, and or-ing 0x60002 gives 0x67f7f; for
    // the test generator, or-ing 0x60080 gives 0x67ffd.
    const uint32_t configured = (0xFFFFF & 0x107f7d) | c.inputBits;
    // Bit 20 is set together with the low 20 bits, cleared, left off while the selection is
    // written, then set and cleared once more around it.
    EXPECT_EQ(writes, (std::vector<uint32_t>{0x1FFFFF, 0xFFFFF, configured, configured | (1u << 20), configured}));
    auto src = CallsNamed("clk_regime_sel_vfe_src");
    ASSERT_EQ(src.size(), 1u);
    EXPECT_EQ(src[0].args[0], c.source);
    // The lock taken for the read-modify-write is released before the select call returns.
    EXPECT_FALSE(ChipSimIntLockHeldByCaller());
  }
}

TEST_F(VfeClockTest, TheRegisterWindowIsTheVfeBlock) {
  // Two mappings of the same physical window give the same address, so the driver's window can be
  // compared by pointer.
  EXPECT_EQ(vfe_get_virtual_address(), get_virtual_address(0xa0f00000, 4096));
  EXPECT_NE(vfe_get_virtual_address(), nullptr);
}

// ---- The interrupt thread ---------------------------------------------------------

struct IstProbe {
  // Every field is atomic because the callback writes it on the interrupt thread while the test
  // thread reads it; the initial values differ from what a call stores, so an uncalled probe
  // shows.
  std::atomic<int> calls{0};
  std::atomic<DWORD> thread{0};
  std::atomic<int> priority{-1};
  std::atomic<bool> maskedDuringCall{false};
  std::atomic<uint32_t> argument{0xFFFFFFFF};
  HANDLE done = nullptr;
};
// The callback takes only a uint32_t, so the probe is reached through this global, set in SetUp
// and cleared in TearDown.
IstProbe* gProbe = nullptr;

void Callback(uint32_t argument) {
  gProbe->argument = argument;
  gProbe->thread = GetCurrentThreadId();
  gProbe->priority = CeGetThreadPriority(GetCurrentThread());
  gProbe->maskedDuringCall = CeSimInterruptMasked(kVfeInterrupt) != FALSE;
  ++gProbe->calls;
  // Signalled last, after every field is stored, so a waiter that wakes reads a complete record.
  SetEvent(gProbe->done);
}

class VfeInterruptTest : public PlindorTest {
 protected:
  void SetUp() override {
    PlindorTest::SetUp();
    // An auto-reset event: each wait consumes one signal, and two SetEvent calls made before a
    // wait leave only one.
    probe_.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    gProbe = &probe_;
  }
  void TearDown() override {
    // vfe_stop runs before the event is closed, so a callback still running cannot signal it after
    // CloseHandle.
    vfe_stop();
    CloseHandle(probe_.done);
    gProbe = nullptr;
    PlindorTest::TearDown();
  }
  // Raises the line and waits until the callback has run for it.
  bool RaiseAndWait() {
    // BoardRaiseInterrupt reports false when the line is off, as after vfe_stop; the wait gives up
    // after 10 seconds.
    if (!BoardRaiseInterrupt(kVfeInterrupt)) return false;
    return WaitForSingleObject(probe_.done, 10000) == WAIT_OBJECT_0;
  }
  IstProbe probe_;
};

TEST_F(VfeInterruptTest, EachInterruptCallsTheCallbackOnTheInterruptThread) {
  ASSERT_EQ(vfe_init(Callback, nullptr), 0);
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(RaiseAndWait());
    EXPECT_EQ(probe_.calls.load(), i);
  }
  EXPECT_NE(probe_.thread.load(), GetCurrentThreadId());
  // The callback runs on a thread of its own at priority 80; with a null second argument to
  // vfe_init it receives 0.
  EXPECT_EQ(probe_.priority.load(), 80);
  EXPECT_EQ(probe_.argument.load(), 0u);
  // The line stays masked while the callback runs and is completed after it.
  EXPECT_TRUE(probe_.maskedDuringCall.load());
  EXPECT_TRUE(CeSimDebugCapturedContains("InterruptInitialize for VFE success."));
}

// 1 once the first call raised the line again successfully, 0 if that raise failed.
std::atomic<int> gRaisedInside{0};

void RaisingCallback(uint32_t argument) {
  // The first call raises the line again while it is being serviced.
  if (gProbe->calls.load() == 0) gRaisedInside = BoardRaiseInterrupt(kVfeInterrupt) ? 1 : 0;
  // The check above runs before Callback increments calls, so only the first call raises.
  Callback(argument);
}

TEST_F(VfeInterruptTest, AnInterruptDuringTheCallbackComesAfterIt) {
  ASSERT_EQ(vfe_init(RaisingCallback, nullptr), 0);
  ASSERT_TRUE(BoardRaiseInterrupt(kVfeInterrupt));
  // Both calls may have run before this thread wakes (the event then fired once).
  while (probe_.calls.load() < 2 && WaitForSingleObject(probe_.done, 10000) == WAIT_OBJECT_0) {
  }
  // The raise made inside the callback was accepted and delivered as a second call once the first
  // returned.
  EXPECT_EQ(gRaisedInside.load(), 1);
  EXPECT_EQ(probe_.calls.load(), 2);
}

TEST_F(VfeInterruptTest, ASecondInitIsRefusedAndTheFirstThreadRuns) {
  ASSERT_EQ(vfe_init(Callback, nullptr), 0);
  // The second init returns 1 and does not replace the first thread, which still delivers the next
  // interrupt exactly once.
  EXPECT_EQ(vfe_init(Callback, nullptr), 1);
  EXPECT_TRUE(CeSimDebugCapturedContains("VFE driver thread already exists."));
  ASSERT_TRUE(RaiseAndWait());
  EXPECT_EQ(probe_.calls.load(), 1);
}

TEST_F(VfeInterruptTest, StopEndsTheThreadWithoutACallbackAndAllowsARestart) {
  ASSERT_EQ(vfe_init(Callback, nullptr), 0);
  ASSERT_TRUE(RaiseAndWait());
  EXPECT_EQ(vfe_stop(), 0);
  EXPECT_TRUE(CeSimDebugCapturedContains("VFE driver exiting the thread."));
  EXPECT_TRUE(CeSimDebugCapturedContains("wait for vfe driver ist to exit."));
  EXPECT_EQ(probe_.calls.load(), 1);
  // The line is off: nothing is delivered.
  EXPECT_FALSE(BoardRaiseInterrupt(kVfeInterrupt));
  ASSERT_EQ(vfe_init(Callback, nullptr), 0);
  ASSERT_TRUE(RaiseAndWait());
  // The probe is not reset across the restart, so the count goes on from 1 to 2.
  EXPECT_EQ(probe_.calls.load(), 2);
}

TEST_F(VfeInterruptTest, StopWithoutAThreadDoesNothing) {
  // Capture begins here so the check below covers only these two stops, both of which return 0
  // with no thread running.
  CeSimDebugCaptureBegin();
  EXPECT_EQ(vfe_stop(), 0);
  EXPECT_EQ(vfe_stop(), 0);
  EXPECT_FALSE(CeSimDebugCapturedContains("VFE Driver to stop the winmobile thread!"));
}

TEST_F(VfeInterruptTest, WithoutACallbackInterruptsAreStillCompleted) {
  ASSERT_EQ(vfe_init(nullptr, nullptr), 0);
  // A null callback is accepted; the loop below polls the captured log every 1 ms for up to about
  // 10 seconds.
  ASSERT_TRUE(BoardRaiseInterrupt(kVfeInterrupt));
  // The thread logs and completes the interrupt; wait for the line to open again.
  for (int i = 0; i < 10000 && !CeSimDebugCapturedContains("vfe_control.istCB is NULL."); ++i) Sleep(1);
  EXPECT_TRUE(CeSimDebugCapturedContains("vfe_control.istCB is NULL."));
  // The line is logged before the completion: wait for the line to be unmasked.
  for (int i = 0; i < 10000 && CeSimInterruptMasked(kVfeInterrupt); ++i) Sleep(1);
  EXPECT_FALSE(CeSimInterruptMasked(kVfeInterrupt));
}

TEST_F(VfeInterruptTest, AFailedInitLeavesNothingBehind) {
  // Another object holds the event's name, so the event cannot be made.
  HANDLE squatter = CreateMutexW(nullptr, FALSE, u"vfe_driver_ist_event");
  // A named mutex holding the event's name makes the event creation inside vfe_init fail.
  ASSERT_NE(squatter, nullptr);
  EXPECT_EQ(vfe_init(Callback, nullptr), 1);
  EXPECT_TRUE(CeSimDebugCapturedContains("VFE Driver Event Creation Failed!"));
  CloseHandle(squatter);
  // Once the name is free the init succeeds and interrupts arrive, so the failed init left no
  // thread or state that would refuse it.
  ASSERT_EQ(vfe_init(Callback, nullptr), 0);
  ASSERT_TRUE(RaiseAndWait());
}

}  // namespace
