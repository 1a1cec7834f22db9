// Waits that count the system's clock (GetTickCount) instead of real time. The clock
// stands while a paced board waits for the system, so a limit given in it is used up
// only by time the system had, never by a loaded machine's slowness.
#ifndef SYSTEMCLOCKWAIT_H
#define SYSTEMCLOCKWAIT_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "wince.h"

namespace camera::test {

// Waits on `cv` (with `lock` held) until `done()` or `limitMs` of the system's clock
// have passed; answers `done()`. The clock moves without telling `cv`: a wait looks
// at it again every few milliseconds.
template <typename Pred>
bool WaitOnSystemClock(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD limitMs, Pred done) {
  const DWORD start = GetTickCount();
  while (!done()) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= limitMs) return done();
    cv.wait_for(lock, std::chrono::milliseconds(std::min<DWORD>(limitMs - spent, 10)));
  }
  return true;
}

}  // namespace camera::test

#endif  // SYSTEMCLOCKWAIT_H
