// Threads, events, waits, mutexes and critical sections.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "queueoptions.h"
#include "wince.h"
#include "wince_sim.h"

namespace {

constexpr DWORD kLong = 10000;  // generous: a wait that should succeed at once

// Treated as a handle never issued; the BadHandles cases expect each call on it to fail with
// ERROR_INVALID_HANDLE.
HANDLE const kBogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7000));

TEST(Events, AutoResetReleasesOneWaitAndManualResetStaysSet) {
  HANDLE autoEv = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(autoEv, nullptr);
  ASSERT_NE(manual, nullptr);
  // The initial state passed is FALSE, so the new auto-reset event starts unsignalled.
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(autoEv));
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);  // consumed

  // EventModify with EVENT_SET and EVENT_RESET acts on the event like SetEvent and ResetEvent; a
  // manual-reset event stays signalled across any number of satisfied waits.
  EXPECT_TRUE(EventModify(manual, EVENT_SET));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(EventModify(manual, EVENT_RESET));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(autoEv));
  EXPECT_TRUE(CloseHandle(manual));
}

TEST(Events, SameNameIsTheSameEvent) {
  HANDLE a = CreateEventW(nullptr, FALSE, FALSE, u"ShutterSoundNotifyEvent");
  ASSERT_NE(a, nullptr);
  // ERROR_SUCCESS after a first creation lets a caller tell a new object from an existing one.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The name differs only in case and still finds the first event; this call's manual-reset and
  // initial-state arguments do not take effect.
  HANDLE b = CreateEventW(nullptr, TRUE, TRUE, u"shuttersoundnotifyevent");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Two distinct handles refer to one object.
  EXPECT_NE(a, b);
  // The first creation's settings hold: not signalled, auto-reset.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  // The object is auto-reset, so the wait through b consumed the signal for both handles.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(b);
  // With every handle closed the name is free again.
  HANDLE c = CreateEventW(nullptr, TRUE, TRUE, u"ShutterSoundNotifyEvent");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
  CloseHandle(c);
}

TEST(Events, WaitWakesWhenAnotherThreadSets) {
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE th = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return SetEvent(static_cast<HANDLE>(p)) ? 0 : 1; }, ev, 0, nullptr);
  ASSERT_NE(th, nullptr);
  EXPECT_EQ(WaitForSingleObject(ev, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
  CloseHandle(th);
  CloseHandle(ev);
}

// Waits up to kLong for `count` threads to block on `h`.
bool WaitersReach(HANDLE h, DWORD count) {
  // Polls once a millisecond; subtracting unsigned tick counts keeps the elapsed time right across
  // a wrap of the tick count.
  for (DWORD start = GetTickCount(); GetTickCount() - start < kLong; Sleep(1))
    if (CeSimWaitingThreads(h) == count) return true;
  return false;
}

// The thread's exit code is the wait result, so the test can tell a release (WAIT_OBJECT_0) from a
// time-out.
DWORD WaitOnEvent(LPVOID p) { return WaitForSingleObject(static_cast<HANDLE>(p), kLong); }

TEST(Events, PulseReleasesTheThreadsWaitingAtThatMoment) {
  struct Case {
    const char* what;
    BOOL manualReset;
    DWORD released;  // of the two waiters
  } cases[] = {{"manual reset: every waiter", TRUE, 2}, {"auto reset: one waiter", FALSE, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE ev = CreateEventW(nullptr, c.manualReset, FALSE, nullptr);
    EXPECT_TRUE(PulseEvent(ev));  // nobody waits: nothing is kept
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    HANDLE th[2];
    for (auto& t : th) t = CreateThread(nullptr, 0, WaitOnEvent, ev, 0, nullptr);
    // Both threads must already block, or a thread arriving after the pulse would wait until kLong
    // instead of being released.
    ASSERT_TRUE(WaitersReach(ev, 2));
    EXPECT_TRUE(PulseEvent(ev));
    if (c.released == 2) {
      // Manual reset: the pulse releases both, so a wait for all returns.
      ASSERT_EQ(WaitForMultipleObjects(2, th, TRUE, kLong), WAIT_OBJECT_0);
    } else {
      // Auto reset: exactly one is released; w is its index, 0 or 1, so 1 - w names the other.
      DWORD w = WaitForMultipleObjects(2, th, FALSE, kLong);
      ASSERT_LT(w, 2u);
      // The other thread stays blocked until the event is set.
      EXPECT_TRUE(WaitersReach(ev, 1));
      EXPECT_EQ(WaitForSingleObject(th[1 - w], 0), WAIT_TIMEOUT);
    }
    // The pulse leaves the event reset.
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    // Releases the thread still waiting; in the manual-reset case both have already ended.
    SetEvent(ev);
    EXPECT_EQ(WaitForMultipleObjects(2, th, TRUE, kLong), WAIT_OBJECT_0);
    for (HANDLE t : th) {
      DWORD code = 1;
      EXPECT_TRUE(GetExitCodeThread(t, &code));
      EXPECT_EQ(code, WAIT_OBJECT_0);  // no waiter timed out
    }
    for (HANDLE t : th) CloseHandle(t);
    CloseHandle(ev);
  }
}

TEST(Waits, TimeOutAfterTheGivenTime) {
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD before = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(ev, 50), WAIT_TIMEOUT);
  // The check allows 45 rather than 50 ms, for the coarseness of the tick count.
  EXPECT_GE(GetTickCount() - before, 45u);
  CloseHandle(ev);
}

// A system clock that stands when told, as a paced board's does while it waits for the system.
std::atomic<bool> g_standing{false};
// g_stoodAt is the clock reading when the current stand began; g_stood is the total nanoseconds
// spent standing, subtracted from every reading.
std::atomic<int64_t> g_stoodAt{0}, g_stood{0};
int64_t MonoNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// While standing it returns the reading frozen at the stand's start, otherwise real time minus all
// past stands; with a 200 ns stand begun at 1000, a real 1300 reads 1100.
int64_t StandingClock() { return (g_standing ? g_stoodAt.load() : MonoNow()) - g_stood; }
void Stand(bool stand) {
  if (stand) {
    g_stoodAt = MonoNow();
    g_standing = true;
  } else {
    // Adds this stand's length to the total, so later readings go on from the frozen value instead
    // of jumping ahead.
    g_stood += MonoNow() - g_stoodAt;
    g_standing = false;
  }
}

// The tick count and every time-out count the system's clock, while Sleep keeps real
// time (the stand below lasts a real Sleep). A time-out started during a stand counts
// only the time the clock ran, and the clock goes on from where it stood.
TEST(SystemClock, AStandHoldsTheTickCountAndTimeOutsButNotSleep) {
  // Handed to the thread by pointer; it lives until the end of the loop iteration, after the
  // thread has ended.
  struct Waiter {
    HANDLE object;   // what the wait is on: never signalled
    bool queueRead;  // a message-queue read, else an object wait
  };
  const struct {
    const char* what;
    bool queueRead;
  } kCases[] = {{"object wait", false}, {"message-queue read", true}};
  constexpr DWORD kTimeOutMs = 50;
  // The stand lasts four times the time-out, so a time-out counting real time would run out during
  // it.
  constexpr DWORD kStandMs = 200;
  // Returns the previously installed clock, which is put back at the end; the final check shows
  // StandingClock was still installed then.
  const CeSimClockFn before = CeSimSetSystemClock(StandingClock);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Writer and reader options for the same named queue.
    MSGQUEUEOPTIONS writes = QueueOptions(FALSE, 2, 16), reads = QueueOptions(TRUE, 2, 16);
    // A read needs a writer at the other end, or it ends at once.
    HANDLE writer = c.queueRead ? CreateMsgQueue(u"StandingClockQueue", &writes) : nullptr;
    Waiter w{c.queueRead ? CreateMsgQueue(u"StandingClockQueue", &reads) : CreateEventW(nullptr, TRUE, FALSE, nullptr),
             c.queueRead};
    ASSERT_NE(w.object, nullptr);
    // The stand begins before the thread starts, so its time-out starts while the clock stands.
    Stand(true);
    const DWORD stoodAt = GetTickCount();
    const auto realStart = std::chrono::steady_clock::now();
    HANDLE th = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          const Waiter& w = *static_cast<const Waiter*>(p);
          if (!w.queueRead) return WaitForSingleObject(w.object, kTimeOutMs);
          char buffer[16];
          DWORD bytes = 0, flags = 0;
          return ReadMsgQueue(w.object, buffer, sizeof buffer, &bytes, kTimeOutMs, &flags) ? 0 : GetLastError();
        },
        &w, 0, nullptr);
    ASSERT_NE(th, nullptr);
    Sleep(kStandMs);
    // GetTickCount reads the installed clock, so it has not moved during the real 200 ms Sleep.
    EXPECT_EQ(GetTickCount(), stoodAt) << "the tick count ran while the clock stood";
    EXPECT_EQ(WaitForSingleObject(th, 0), WAIT_TIMEOUT) << "a time-out ran out while the clock stood";
    Stand(false);
    // Once the clock runs again, the 50 ms time-out counts from where it stood and the thread
    // ends.
    ASSERT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(th, &code));
    // An object wait returns WAIT_TIMEOUT itself; a queue read returns FALSE and leaves
    // ERROR_TIMEOUT as the last error.
    EXPECT_EQ(code, c.queueRead ? DWORD(ERROR_TIMEOUT) : WAIT_TIMEOUT);
    // The clock went on from where it stood: it lags real time by the stand.
    const DWORD ticked = GetTickCount() - stoodAt;
    const auto real =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart);
    EXPECT_GE(ticked, kTimeOutMs);
    // Real time exceeds clock time by at least the 200 ms stand; the minus 1 allows for
    // millisecond rounding.
    EXPECT_GE(DWORD(real.count()) - ticked, kStandMs - 1);
    CloseHandle(th);
    if (c.queueRead) {
      CloseMsgQueue(w.object);
      CloseMsgQueue(writer);
    } else {
      CloseHandle(w.object);
    }
  }
  EXPECT_EQ(CeSimSetSystemClock(before), StandingClock);
}

TEST(Waits, MultipleObjectsAnyAndAll) {
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE both[] = {a, b};
  // Waiting for any: a is clear and b is set, so the result is WAIT_OBJECT_0 + 1, b's index.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  // Waiting for all fails while a is clear; once a is set it returns WAIT_OBJECT_0.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

// Each of two waiters on one object; it tells `got` once its wait is granted and, for a
// mutex, holds it until `proceed`.
struct OneOfTwo {
  // Either a mutex or an auto-reset event, the one both threads wait on.
  HANDLE object;
  bool mutex;
  // Manual-reset event the mutex holder waits on before releasing.
  HANDLE proceed;
  // One manual-reset event per waiter, set once that waiter's wait is granted.
  HANDLE got[2];
};

// kIndex picks which got event an instance sets, so one routine serves both threads.
template <int kIndex>
DWORD WaitAsOneOfTwo(LPVOID p) {
  auto* o = static_cast<OneOfTwo*>(p);
  DWORD w = WaitForSingleObject(o->object, kLong);
  if (w != WAIT_OBJECT_0) return w;
  SetEvent(o->got[kIndex]);
  if (o->mutex) {
    WaitForSingleObject(o->proceed, kLong);
    // Exit code 100 marks a failed release, distinct from any wait result.
    if (!ReleaseMutex(o->object)) return 100;
  }
  return w;
}

TEST(Waits, OneSignalReleasesExactlyOneOfTwoWaiters) {
  struct Case {
    const char* what;
    bool mutex;
  } cases[] = {{"auto-reset event set once", false}, {"mutex released by its owner", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The mutex is created owned by this thread, so both waiters block until it is released.
    OneOfTwo o{c.mutex ? CreateMutexW(nullptr, TRUE, nullptr) : CreateEventW(nullptr, FALSE, FALSE, nullptr),
               c.mutex,
               CreateEventW(nullptr, TRUE, FALSE, nullptr),
               {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)}};
    HANDLE th[2] = {CreateThread(nullptr, 0, WaitAsOneOfTwo<0>, &o, 0, nullptr),
                    CreateThread(nullptr, 0, WaitAsOneOfTwo<1>, &o, 0, nullptr)};
    ASSERT_TRUE(WaitersReach(o.object, 2));
    // Releasing the mutex or setting the auto-reset event hands the object to one waiter only.
    if (c.mutex)
      EXPECT_TRUE(ReleaseMutex(o.object));
    else
      EXPECT_TRUE(SetEvent(o.object));
    // first is the index of the waiter granted; 1 - first is the one still blocked.
    DWORD first = WaitForMultipleObjects(2, o.got, FALSE, kLong);
    ASSERT_LT(first, 2u);
    // The other stays blocked: the signal was taken.
    EXPECT_TRUE(WaitersReach(o.object, 1));
    EXPECT_EQ(WaitForSingleObject(o.got[1 - first], 0), WAIT_TIMEOUT);
    if (c.mutex)
      SetEvent(o.proceed);  // the first releases it to the second
    else
      SetEvent(o.object);
    EXPECT_EQ(WaitForMultipleObjects(2, th, TRUE, kLong), WAIT_OBJECT_0);
    for (HANDLE t : th) {
      DWORD code = 1;
      EXPECT_TRUE(GetExitCodeThread(t, &code));
      EXPECT_EQ(code, WAIT_OBJECT_0);
    }
    if (c.mutex) {
      // Both waiters have released it, so the mutex is free; this thread takes it and must release
      // it again.
      EXPECT_EQ(WaitForSingleObject(o.object, 0), WAIT_OBJECT_0) << "free again";
      EXPECT_TRUE(ReleaseMutex(o.object));
    } else {
      EXPECT_EQ(WaitForSingleObject(o.object, 0), WAIT_TIMEOUT) << "nothing kept";
    }
    for (HANDLE h : {th[0], th[1], o.object, o.proceed, o.got[0], o.got[1]}) CloseHandle(h);
  }
}

// A wait for all objects takes none of them until every one is signalled at once, however
// their signals come.
TEST(Waits, WaitAllTakesNothingUntilEveryObjectIsSignalled) {
  // Static so the capture-free lambda, which converts to a thread routine, can reach the handles.
  static HANDLE both[2];
  for (auto& h : both) h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE th = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return WaitForMultipleObjects(2, both, TRUE, kLong); }, nullptr, 0, nullptr);
  // The thread is counted on both[1], so its wait for all has begun.
  ASSERT_TRUE(WaitersReach(both[1], 1));
  SetEvent(both[0]);
  // Still there for anyone else: the waiting thread may not take it alone.
  EXPECT_EQ(WaitForSingleObject(both[0], 0), WAIT_OBJECT_0);
  SetEvent(both[1]);
  // both[0]'s signal went to this thread's own wait, so although both were set in turn, they were
  // never set together and the wait for all goes on.
  EXPECT_EQ(WaitForSingleObject(th, 0), WAIT_TIMEOUT);
  EXPECT_EQ(CeSimWaitingThreads(both[0]), 1u);
  // Now both are signalled together, and the wait for all takes both.
  SetEvent(both[0]);
  ASSERT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeThread(th, &code));
  EXPECT_EQ(code, WAIT_OBJECT_0);
  for (HANDLE h : both) {
    // Both auto-reset events were consumed by the wait for all.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT) << "both taken";
    EXPECT_EQ(CeSimWaitingThreads(h), 0u);
  }
  CloseHandle(th);
  for (HANDLE h : both) CloseHandle(h);
}

// Changes of other objects, with threads waiting on them, neither end a wait nor keep it
// from running out.
TEST(Waits, ATimeOutRunsOutWhileOtherObjectsChange) {
  // Static so the capture-free thread lambdas can reach them.
  static HANDLE quiet, busy, never;
  quiet = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  busy = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Waits for busy and never together with no time-out; never is set only at the end, so this
  // thread keeps waiting while busy flickers.
  HANDLE busyWaiter = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        HANDLE h[] = {busy, never};
        return WaitForMultipleObjects(2, h, TRUE, INFINITE);
      },
      nullptr, 0, nullptr);
  ASSERT_TRUE(WaitersReach(busy, 1));
  HANDLE quietWaiter = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return WaitForSingleObject(quiet, 50); }, nullptr, 0, nullptr);
  DWORD changes = 0;
  // Sets and resets busy until the quiet thread's 50 ms time-out ends or kLong passes; the changes
  // must neither wake nor prolong the quiet wait.
  for (DWORD start = GetTickCount();
       WaitForSingleObject(quietWaiter, 0) == WAIT_TIMEOUT && GetTickCount() - start < kLong; ++changes) {
    SetEvent(busy);
    ResetEvent(busy);
  }
  ASSERT_EQ(WaitForSingleObject(quietWaiter, 0), WAIT_OBJECT_0) << "the time-out never ran out";
  EXPECT_GT(changes, 0u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(quietWaiter, &code));
  EXPECT_EQ(code, static_cast<DWORD>(WAIT_TIMEOUT));
  // The timed-out waiter is no longer counted on quiet.
  EXPECT_EQ(CeSimWaitingThreads(quiet), 0u);
  // Busy's flickers never completed the wait for all, because never was clear every time.
  EXPECT_EQ(WaitForSingleObject(busyWaiter, 0), WAIT_TIMEOUT);
  // Both are manual-reset, so setting never then busy leaves them signalled together and the wait
  // for all ends.
  SetEvent(never);
  SetEvent(busy);
  ASSERT_EQ(WaitForSingleObject(busyWaiter, kLong), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(busyWaiter, &code));
  EXPECT_EQ(code, WAIT_OBJECT_0);
  for (HANDLE h : {busyWaiter, quietWaiter, quiet, busy, never}) CloseHandle(h);
}

// The handle a thread waits through may be closed: the wait goes on, on the object.
TEST(Handles, ClosingTheHandleAWaitUsesLeavesTheWaitOnTheObject) {
  static HANDLE through;
  // Two handles to one named event; the thread waits through the first.
  through = CreateEventW(nullptr, FALSE, FALSE, u"WaitedThroughEvent");
  HANDLE other = CreateEventW(nullptr, FALSE, FALSE, u"WaitedThroughEvent");
  HANDLE th = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return WaitForSingleObject(through, kLong); }, nullptr, 0, nullptr);
  // Counting through the other handle still sees the waiter, because the count belongs to the
  // object.
  ASSERT_TRUE(WaitersReach(other, 1));
  // Closing the handle the wait used neither ends nor fails that wait.
  EXPECT_TRUE(CloseHandle(through));
  EXPECT_EQ(WaitForSingleObject(th, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(other));
  ASSERT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeThread(th, &code));
  EXPECT_EQ(code, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT) << "taken by the waiter";
  CloseHandle(th);
  CloseHandle(other);
}

TEST(Handles, BadHandlesFailWithInvalidHandle) {
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(ev));
  struct Case {
    const char* what;
    HANDLE h;
  } cases[] = {{"null", nullptr}, {"closed", ev}, {"never issued", kBogus}, {"invalid value", INVALID_HANDLE_VALUE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(c.h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(SetEvent(c.h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(c.h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(c.h, &code));
    // ResumeThread reports the failure as 0xFFFFFFFF.
    EXPECT_EQ(ResumeThread(c.h), 0xFFFFFFFFu);
  }
  // A handle of the wrong kind.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  SetLastError(0);
  // SetEvent refuses a mutex handle, so handles are checked by kind as well as validity.
  EXPECT_FALSE(SetEvent(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(mutex);
}

TEST(LastError, IsPerThread) {
  // Set on this thread only; the new thread sees 0, and its own SetLastError(99) leaves this
  // thread's 1234 alone.
  SetLastError(1234);
  HANDLE th = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        DWORD seen = GetLastError();
        SetLastError(99);
        return seen;
      },
      nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeThread(th, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(GetLastError(), 1234u);
  CloseHandle(th);
}

struct Gate {
  HANDLE started;
  HANDLE release;
};

// Signals started on entry, then blocks until release; returns 42 so the exit code can be checked.
DWORD GatedThread(LPVOID p) {
  auto* g = static_cast<Gate*>(p);
  SetEvent(g->started);
  WaitForSingleObject(g->release, INFINITE);
  return 42;
}

TEST(Threads, SuspendedStartResumeCountsAndExitCode) {
  Gate g{CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD id = 0;
  // Created suspended, with a suspend count of 1.
  HANDLE th = CreateThread(nullptr, 0, GatedThread, &g, CREATE_SUSPENDED, &id);
  ASSERT_NE(th, nullptr);
  EXPECT_NE(id, 0u);
  // Each suspend or resume returns the count before the call: 1 here, leaving 2.
  EXPECT_EQ(SuspendThread(th), 1u);  // not yet running: counts up
  EXPECT_EQ(WaitForSingleObject(g.started, 30), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(th, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // From 2 down to 1: still suspended, so started stays clear.
  EXPECT_EQ(ResumeThread(th), 2u);
  EXPECT_EQ(WaitForSingleObject(g.started, 30), WAIT_TIMEOUT);
  // From 1 down to 0 starts the routine.
  EXPECT_EQ(ResumeThread(th), 1u);
  EXPECT_EQ(WaitForSingleObject(g.started, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(ResumeThread(th), 0u);  // running: nothing to resume
  EXPECT_EQ(WaitForSingleObject(th, 20), WAIT_TIMEOUT);
  SetEvent(g.release);
  EXPECT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(th, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(WaitForSingleObject(th, 0), WAIT_OBJECT_0);  // stays signalled
  CloseHandle(th);
  CloseHandle(g.started);
  CloseHandle(g.release);
}

TEST(Threads, PrioritiesAreRecorded) {
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE th = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), INFINITE); }, ev,
      CREATE_SUSPENDED, nullptr);
  // A new thread starts at CE_THREAD_PRIO_256_NORMAL; 100 is accepted and 256 is refused with
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(CeGetThreadPriority(th), CE_THREAD_PRIO_256_NORMAL);
  EXPECT_TRUE(CeSetThreadPriority(th, 100));
  EXPECT_EQ(CeGetThreadPriority(th), 100);
  EXPECT_FALSE(CeSetThreadPriority(th, 256));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // THREAD_PRIORITY_HIGHEST reads back through both APIs: on the 256-level scale it is 249.
  EXPECT_TRUE(SetThreadPriority(th, THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(th), THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(CeGetThreadPriority(th), 249);
  // The pseudo-handle from GetCurrentThread is accepted for the calling thread.
  EXPECT_TRUE(CeSetThreadPriority(GetCurrentThread(), 130));
  EXPECT_EQ(CeGetThreadPriority(GetCurrentThread()), 130);
  ResumeThread(th);
  SetEvent(ev);
  EXPECT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
  CloseHandle(th);
  CloseHandle(ev);
}

// A thread's own priority in the real-time band runs it with real-time scheduling,
// as the phone would not preempt it for normal work; back in the normal band it is
// scheduled normally again. Another thread's priority is only recorded.
TEST(Threads, AThreadsOwnRealTimePriorityIsScheduledAsRealTime) {
  struct Seen {
    int realTime = -1, normal = -1, afterOther = -1;
    bool permitted = true;
  } seen;
  HANDLE th = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        Seen& s = *static_cast<Seen*>(p);
        sched_param probe{};
        probe.sched_priority = 1;
        // Probes whether this process may use SCHED_FIFO; if not, the thread ends and the test is
        // skipped.
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &probe) != 0) {
          s.permitted = false;
          return 0;
        }
        probe.sched_priority = 0;
        // Back to normal scheduling, so the checks below see the effect of CeSetThreadPriority
        // alone.
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &probe);
        // 100 is in the real-time band, so this thread now runs under SCHED_FIFO.
        CeSetThreadPriority(GetCurrentThread(), 100);
        s.realTime = sched_getscheduler(0);
        CeSetThreadPriority(GetCurrentThread(), CE_THREAD_PRIO_256_NORMAL);
        s.normal = sched_getscheduler(0);
        HANDLE other = CreateThread(
            nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, CREATE_SUSPENDED, nullptr);
        // Setting another thread's priority leaves the calling thread's scheduler unchanged.
        CeSetThreadPriority(other, 100);
        s.afterOther = sched_getscheduler(0);
        ResumeThread(other);
        WaitForSingleObject(other, INFINITE);
        CloseHandle(other);
        return 0;
      },
      &seen, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
  CloseHandle(th);
  // The skip happens only after the thread has ended, so seen is complete when it is read.
  if (!seen.permitted) GTEST_SKIP() << "this process may not use real-time scheduling";
  EXPECT_EQ(seen.realTime, SCHED_FIFO);
  EXPECT_EQ(seen.normal, SCHED_OTHER);
  EXPECT_EQ(seen.afterOther, SCHED_OTHER);
}

// A thread is counted out by the time its handle is signalled, and a mark counts only
// the threads made after it.
TEST(Threads, LiveCountsAreExactOnceTheHandleIsSignalled) {
  Gate older{CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE old = CreateThread(nullptr, 0, GatedThread, &older, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(older.started, kLong), WAIT_OBJECT_0);
  // The mark counts only threads created after it, so old, already running, is left out.
  const DWORD mark = CeSimThreadMark();
  EXPECT_EQ(CeSimLiveThreadsSince(mark), 0u);
  Gate g{CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE th = CreateThread(nullptr, 0, GatedThread, &g, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(g.started, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(CeSimLiveThreadsSince(mark), 1u);
  const DWORD live = CeSimLiveThreadCount();
  SetEvent(older.release);
  ASSERT_EQ(WaitForSingleObject(old, kLong), WAIT_OBJECT_0);
  // old is counted out by the time its handle is signalled, not later.
  EXPECT_EQ(CeSimLiveThreadCount(), live - 1) << "counted out when signalled";
  EXPECT_EQ(CeSimLiveThreadsSince(mark), 1u) << "an older thread's end is not the marked ones'";
  SetEvent(g.release);
  ASSERT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(CeSimLiveThreadsSince(mark), 0u);
  for (HANDLE h : {old, th, older.started, older.release, g.started, g.release}) CloseHandle(h);
}

TEST(Threads, TerminateLogsDetachesAndReportsEnded) {
  Gate g{CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE th = CreateThread(nullptr, 0, GatedThread, &g, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(g.started, kLong), WAIT_OBJECT_0);
  // Captures debug output so the test can check that TerminateThread logged a message naming it.
  CeSimDebugCaptureBegin();
  EXPECT_TRUE(TerminateThread(th, 7));
  EXPECT_TRUE(CeSimDebugCapturedContains("TerminateThread"));
  CeSimDebugCaptureEnd();
  // The handle is signalled at once, and the exit code is the 7 passed to TerminateThread.
  EXPECT_EQ(WaitForSingleObject(th, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(th, &code));
  EXPECT_EQ(code, 7u);
  // The detached thread really ends when released; its own return does not change the code.
  const DWORD live = CeSimLiveThreadCount();
  ASSERT_GE(live, 1u);
  SetEvent(g.release);
  // The routine itself ends only when released; polls until the live count drops, for up to kLong.
  for (DWORD start = GetTickCount(); CeSimLiveThreadCount() >= live && GetTickCount() - start < kLong;) Sleep(1);
  EXPECT_EQ(CeSimLiveThreadCount(), live - 1);
  EXPECT_TRUE(GetExitCodeThread(th, &code));
  // The routine's own return of 42 does not replace the code 7.
  EXPECT_EQ(code, 7u);
  CloseHandle(th);
  CloseHandle(g.started);
  CloseHandle(g.release);
}

// A thread given up while still suspended never runs its routine, and goes.
TEST(Threads, TerminatedBeforeItRanNeverRunsAndGoes) {
  // Static so the capture-free thread lambda can set it.
  static std::atomic<bool> ran{false};
  const DWORD mark = CeSimThreadMark();
  HANDLE th = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        ran = true;
        return 0;
      },
      nullptr, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(th, nullptr);
  EXPECT_EQ(CeSimLiveThreadsSince(mark), 1u);
  CeSimDebugCaptureBegin();
  // The thread never ran, so no TerminateThread message is logged.
  EXPECT_TRUE(TerminateThread(th, 5));
  EXPECT_FALSE(CeSimDebugCapturedContains("TerminateThread")) << "nothing was left running";
  CeSimDebugCaptureEnd();
  EXPECT_EQ(WaitForSingleObject(th, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(th, &code));
  EXPECT_EQ(code, 5u);
  // Polls until the unstarted thread is counted out, for up to kLong.
  for (DWORD start = GetTickCount(); CeSimLiveThreadsSince(mark) != 0 && GetTickCount() - start < kLong;) Sleep(1);
  EXPECT_EQ(CeSimLiveThreadsSince(mark), 0u);
  EXPECT_FALSE(ran.load());
  CloseHandle(th);
}

TEST(Threads, NullStartRoutineIsRefused) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The id is asked of the kernel once per thread; a forked child's thread is another
// thread, with the child's own id.
TEST(Threads, AForkedChildKnowsItsOwnThreadId) {
  const DWORD parent = GetCurrentThreadId();
  // The id is the kernel's thread id from gettid.
  EXPECT_EQ(parent, static_cast<DWORD>(syscall(SYS_gettid)));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // In the child, its only thread's id equals the child's process id and differs from the
  // parent's; the comparison becomes the exit status.
  if (child == 0) _exit(GetCurrentThreadId() == static_cast<DWORD>(getpid()) && GetCurrentThreadId() != parent ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The fork leaves the parent's id as it was.
  EXPECT_EQ(GetCurrentThreadId(), parent);
}

TEST(CriticalSections, AreRecursiveAndExclude) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // LockCount counts nested entries: two enters give 2, owned by this thread.
  EXPECT_EQ(cs.LockCount, 2u);
  EXPECT_EQ(cs.OwnerThread, GetCurrentThreadId());
  struct Ctx {
    CRITICAL_SECTION* cs;
    HANDLE tried;
    std::atomic<int> got{0};
  } ctx{&cs, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE th = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* c = static_cast<Ctx*>(p);
        // Fails while the main thread holds the section; exit code 1 marks a try that wrongly
        // succeeded.
        if (TryEnterCriticalSection(c->cs)) {
          LeaveCriticalSection(c->cs);
          return 1;
        }
        // Set only after the try has failed, so the main thread knows the thread is about to block
        // in EnterCriticalSection.
        SetEvent(c->tried);
        EnterCriticalSection(c->cs);
        c->got = 1;
        LeaveCriticalSection(c->cs);
        return 0;
      },
      &ctx, 0, nullptr);
  // The other thread's try fails while this one holds the section, however late it runs.
  ASSERT_EQ(WaitForSingleObject(ctx.tried, kLong), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(th, 20), WAIT_TIMEOUT);
  LeaveCriticalSection(&cs);
  EXPECT_EQ(WaitForSingleObject(th, 20), WAIT_TIMEOUT);  // still held once
  // The second leave frees the section, and the thread enters, sets got and exits with 0.
  LeaveCriticalSection(&cs);
  EXPECT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
  DWORD code = 9;
  GetExitCodeThread(th, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ctx.got.load(), 1);
  CloseHandle(th);
  CloseHandle(ctx.tried);
  DeleteCriticalSection(&cs);
}

TEST(Mutexes, NamedOwnershipAndRelease) {
  HANDLE a = CreateMutexW(nullptr, TRUE, u"HelloApp");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The same name opens the first mutex; initial ownership FALSE has no effect, and a stays owned
  // by this thread.
  HANDLE b = CreateMutexW(nullptr, FALSE, u"HelloApp");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE th = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        HANDLE m = static_cast<HANDLE>(p);
        // Another thread cannot take the mutex this thread owns, and its ReleaseMutex fails with
        // ERROR_NOT_OWNER.
        if (WaitForSingleObject(m, 0) != WAIT_TIMEOUT) return 1;
        if (ReleaseMutex(m) || GetLastError() != ERROR_NOT_OWNER) return 2;
        return 0;
      },
      b, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(th, kLong), WAIT_OBJECT_0);
  DWORD code = 9;
  GetExitCodeThread(th, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(ReleaseMutex(a));
  // The single acquisition was released, so a second release fails.
  EXPECT_FALSE(ReleaseMutex(a));
  CloseHandle(th);
  CloseHandle(a);
  CloseHandle(b);
}

}  // namespace
