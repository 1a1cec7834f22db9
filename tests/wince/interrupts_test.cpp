// Interrupt lines: raise, mask until done, pending raises.
#include <gtest/gtest.h>

#include "wince.h"
#include "wince_sim.h"

namespace {

// The line the fixture binds; the error tests use 71 and lines from 201 up, so their bindings do
// not meet this one.
constexpr DWORD kVfeIrq = 70;

class Interrupts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Auto-reset, so each delivery shows as exactly one successful zero time-out wait.
    ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(InterruptInitialize(kVfeIrq, ev, nullptr, 0));
  }
  void TearDown() override {
    // Disabling unbinds the line, so the next test's InterruptInitialize on the same line
    // succeeds; binding a bound line fails, as BadEventsAndDoubleBinding shows.
    InterruptDisable(kVfeIrq);
    CloseHandle(ev);
  }
  HANDLE ev = nullptr;
};

TEST_F(Interrupts, RaiseSetsTheEventAndMasksUntilDone) {
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  // A raise sets the bound event and masks the line until InterruptDone.
  EXPECT_TRUE(CeSimRaiseInterrupt(kVfeIrq));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CeSimInterruptMasked(kVfeIrq));
  // Raised again while masked: held back, not lost.
  EXPECT_TRUE(CeSimRaiseInterrupt(kVfeIrq));
  EXPECT_TRUE(CeSimRaiseInterrupt(kVfeIrq));  // two raises while masked are one interrupt
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CeSimInterruptPending(kVfeIrq));
  // InterruptDone delivers the held raise at once, so the line is masked again and nothing is
  // pending.
  InterruptDone(kVfeIrq);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CeSimInterruptMasked(kVfeIrq));
  EXPECT_FALSE(CeSimInterruptPending(kVfeIrq));
  // With nothing pending, this InterruptDone leaves the line unmasked and the event clear.
  InterruptDone(kVfeIrq);
  EXPECT_FALSE(CeSimInterruptMasked(kVfeIrq));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
}

TEST_F(Interrupts, AnInterruptThreadServesEachRaise) {
  struct Ctx {
    HANDLE ev;
    HANDLE served;
    HANDLE stop;
  } ctx{ev, CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD id = 0;
  // The routine waits on stop and the interrupt event together; any result but the interrupt
  // event's ends it, otherwise it acknowledges the line and reports the service.
  HANDLE th = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* c = static_cast<Ctx*>(p);
        HANDLE both[] = {c->stop, c->ev};
        for (;;) {
          DWORD w = WaitForMultipleObjects(2, both, FALSE, INFINITE);
          if (w != WAIT_OBJECT_0 + 1) return 0;
          InterruptDone(kVfeIrq);
          SetEvent(c->served);
        }
      },
      &ctx, 0, &id);
  // Each raise waits for its service before the next, so none of the five arrives while the line
  // is masked and merges with another.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(CeSimRaiseInterrupt(kVfeIrq));
    EXPECT_EQ(WaitForSingleObject(ctx.served, 10000), WAIT_OBJECT_0);
  }
  EXPECT_EQ(CeSimInterruptThread(kVfeIrq), id);  // a benchmark tells the thread apart by it
  SetEvent(ctx.stop);
  EXPECT_EQ(WaitForSingleObject(th, 10000), WAIT_OBJECT_0);
  CloseHandle(th);
  CloseHandle(ctx.served);
  CloseHandle(ctx.stop);
}

TEST_F(Interrupts, DisabledLineDropsRaisesAndCanBeInitialisedAgain) {
  InterruptDisable(kVfeIrq);
  // A raise on a disabled line returns FALSE, and the event stays clear.
  EXPECT_FALSE(CeSimRaiseInterrupt(kVfeIrq));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  // Binding again after InterruptDisable succeeds, and raises are delivered again.
  EXPECT_TRUE(InterruptInitialize(kVfeIrq, ev, nullptr, 0));
  EXPECT_TRUE(CeSimRaiseInterrupt(kVfeIrq));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
}

TEST(InterruptErrors, BadEventsAndDoubleBinding) {
  SetLastError(0);
  // A null event is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(InterruptInitialize(71, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(InterruptInitialize(71, ev, nullptr, 0));
  EXPECT_FALSE(InterruptInitialize(71, ev, nullptr, 0));
  InterruptDone(99);  // a line nobody set up: no effect
  InterruptDisable(71);
  CloseHandle(ev);
}

TEST(InterruptErrors, RaiseBeforeInitialiseIsDeliveredAtInitialise) {
  static DWORD line = 200;  // a line never used before, also when the test repeats
  ++line;
  // The raise returns TRUE although no event is bound yet; it is kept, and InterruptInitialize
  // delivers it, so the event is set at once.
  EXPECT_TRUE(CeSimRaiseInterrupt(line));
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(InterruptInitialize(line, ev, nullptr, 0));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  InterruptDisable(line);
  CloseHandle(ev);
}

}  // namespace
