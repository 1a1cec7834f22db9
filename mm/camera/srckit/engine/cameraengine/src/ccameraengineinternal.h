// What the engine's source files share: the includes, the engine's constants and
// its precondition check. Private to the engine's sources.
#pragma once

#include "ccameraengine.h"

#include <chrono>
#include <new>
#include <thread>

#include "ccamerabestshot.h"
#include "ccameraelfsmanager.h"
#include "ccameraengineconfig.h"
#include "ccameraenginefrontend.h"
#include "ccameraportmanager.h"
#include "cenginesettings.h"
#include "cenginestatemachine.h"
#include "cexifdata.h"
#include "csensorinfoproxy.h"
#include "cuserdata.h"
#include "cuserdataaggregate.h"
#include "ienv.h"
#include "ivfestats.h"
#include "plindor.h"
#include "pvllog.h"
#include "vfeconfigurerids.h"

namespace {

constexpr uint32_t kMaxPorts = 5;
constexpr uint32_t kDevmanPerfLevel = 10;
// The pre-snapshot state of a pre-flash whose end the listener has been told.
constexpr uint32_t kPreSnapshotDone = 10;
// The pre-snapshot state of the LED lit for metering.
constexpr uint32_t kPreSnapshotLedOn = 6;
// A violated precondition is the caller's bug: it stops in the debugger and,
// where the break returns, the operation refuses with 13.
#define ENGINE_REQUIRE(condition) \
  do {                            \
    if (!(condition)) {           \
      PvlAssertBreak(__LINE__);   \
      return PVL_E_NOTREADY;      \
    }                             \
  } while (0)

// Runs a clean-up when it goes out of scope unless dismissed.
template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F f) : m_f(f) {}
  ~ScopeGuard() {
    if (m_armed) m_f();
  }
  void Dismiss() { m_armed = false; }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  F m_f;
  bool m_armed = true;
};

}  // namespace
