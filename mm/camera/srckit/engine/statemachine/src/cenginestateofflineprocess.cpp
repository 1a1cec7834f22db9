/*
 * Offline-processing state of the engine state machine: entering it asks the engine for
 * OnReserved, leaving only logs, and Stop or CaptureComplete ask the machine to move on, failing
 * with PVL_E_FAIL when no machine is attached.
 */
#include "cenginestateofflineprocess.h"

#include "cenginestatemachine.h"
#include "enginetransitionreason.h"
#include "icameraengineinternal.h"
#include "pvllog.h"

PvlResult CEngineStateOfflineProcess::Stop() {
  if (!Machine()) return PVL_E_FAIL;
  // Stop always targets Ready with no fallback, unlike CaptureComplete, whose target comes from
  // CompletedState().
  return Machine()->Transition(ENGINE_STATE_READY, ENGINE_REASON_STOP_CAPTURE);
}

// As for a capture: a stream that cannot resume leaves the engine in Ready.
PvlResult CEngineStateOfflineProcess::CaptureComplete() {
  if (!Machine()) return PVL_E_FAIL;
  return Machine()->Transition(CompletedState(), ENGINE_REASON_CAPTURE_COMPLETE, ENGINE_STATE_READY);
}

PvlResult CEngineStateOfflineProcess::Enter(uint32_t) {
  CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "Entering State: Offline Process");
  ICameraEngineInternal* engine = Engine();
  if (!engine) return PVL_E_FAIL;
  // Without an engine Enter fails; otherwise its result is whatever OnReserved returns.
  return engine->OnReserved();
}

PvlResult CEngineStateOfflineProcess::Leave(uint32_t) {
  CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "Leaving State: Offline Process");
  return PVL_OK;
}
