// Focus and the pre-snapshot flash: both run over preview frames and end with a
// notice to the client's listener.
#include "ccameraengineinternal.h"

// ---- Focus ----

PvlResult CCameraEngine::OnStartFocus(uint8_t continuous, ICameraSettingsListener* listener) {
  uint8_t fixed = 1;
  PvlResult r = m_proxy.IsFixedFocus(&fixed);
  if (r != PVL_OK) return r;
  if (fixed) return PVL_E_UNSUPPORTED;
  uint32_t rectangles = 0;
  r = m_userData.GetFocusRectangleMode(&rectangles);
  if (r != PVL_OK) return r;
  if (rectangles == 1) {
    r = ReconfigureVfeVideo();
    if (r != PVL_OK) return r;
  }
  m_proxy.SetFocusListener(listener);
  return m_proxy.SetFocusState(continuous ? 2 : 1);
}

PvlResult CCameraEngine::ReconfigureVfeVideo() {
  ENGINE_REQUIRE(m_vfe);
  PvlResult stopped = m_vfe->Stop();
  CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "VFE service stopped with result %d", static_cast<int>(stopped));
  if (stopped != PVL_OK) return stopped;
  PvlResult r = RunVfeConfigurer(ZUEUID_CONFIG_VIDEO);
  if (r == PVL_OK) r = m_vfe->Start();
  return r;
}

PvlResult CCameraEngine::OnStopFocus() { return m_proxy.SetFocusState(0); }

PvlResult CCameraEngine::StartPreSnapshotFlash(ICameraSettingsListener* listener) {
  CPvlPtr<IFlashSettings> view;
  PvlResult r = m_aggregate->QueryInterface(ZUEUID_FLASH_SETTINGS, view.Out());
  if (r != PVL_OK) return r;
  uint32_t state = 0;
  r = m_settings.GetPreSnapshotState(&state);
  if (r != PVL_OK) return r;
  // A sequence that runs tells its listener when it ends; one that has ended
  // (10) gives way to the new request, which else would never be told.
  if (state != 0 && state != kPreSnapshotDone) return PVL_OK;
  uint32_t mode = 0;
  uint8_t needed = 0;
  r = view->GetSnapshotFlashMode(&mode);
  if (r == PVL_OK) r = view->GetFlashNeeded(&needed);
  if (r != PVL_OK) return r;
  m_settings.SetPreSnapshotListener(listener);
  m_preFlashLit = mode == 1 || (mode == 2 && needed);
  if (m_preFlashLit) return m_settings.SetPreSnapshotState(kPreSnapshotLedOn);
  r = m_settings.SetPreSnapshotState(1);
  if (r == PVL_OK) r = m_proxy.SetFocusState(1);
  return r;
}

PvlResult CCameraEngine::StopPreSnapshotFlash() { return m_settings.SetPreSnapshotState(0); }
