// Video: the sensor and the VFE started and stopped for the streams, the frames
// and statistics of a running preview, and the sensor's loss and return.
#include "ccameraengineinternal.h"

// ---- Sensor, video, still ----

PvlResult CCameraEngine::StartSensor() {
  ENGINE_REQUIRE(m_sensor && m_vfe);
  CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "Starting Camera Sensor");
  PvlResult r = m_sensor->Start();
  if (r != PVL_OK) return r;
  r = m_elfs->Configure();
  if (r == PVL_OK) {
    CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "Reset VFE Service");
    r = m_vfe->Reset();
  }
  if (r != PVL_OK) {
    m_sensor->Stop();
    return r;
  }
  m_sensorStarted = true;
  return PVL_OK;
}

PvlResult CCameraEngine::StopSensor() {
  ENGINE_REQUIRE(m_sensor);
  CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "Stopping Camera Sensor");
  // Uninitialize stops the sensor with the rest, and Ready's way down stops it
  // again afterwards: a sensor that is not running is stopped already (the
  // service itself would refuse with 13 and keep the engine from going down).
  if (!m_sensorStarted) return PVL_OK;
  m_sensorStarted = false;
  return m_sensor->Stop();
}

PvlResult CCameraEngine::OnStartVideo() {
  bool refused = false;
  return StartVideoOnGoodTuning(&refused);
}

// A start that fails on tuning values the tool wrote since the last good start
// goes back to those values and starts again: the client keeps its stream. The
// exposure that the 3A plug-ins derived from the refused values during the failed
// attempt (a line count no sensor takes) goes back with them, or the sensor's
// configuration would refuse it again; whether a plug-in got to derive it before
// the failure depends on how far the attempt came.
PvlResult CCameraEngine::StartVideoOnGoodTuning(bool* refused) {
  *refused = false;
  uint32_t lines = 0;
  CFixedPoint gain;
  const bool exposureKnown =
      m_settings.GetExposureLineCount(&lines) == PVL_OK && m_settings.GetExposureGain(&gain) == PVL_OK;
  PvlResult r = StartVideoOnce();
  if (r != PVL_OK && RestoreRefusedTuning(r)) {
    *refused = true;
    OnStopVideo();
    if (exposureKnown) {
      m_settings.SetExposureLineCount(lines);
      m_settings.SetExposureGain(gain);
    }
    r = StartVideoOnce();
  }
  if (r == PVL_OK && m_tuningServer) m_tuningServer->KeepValues();
  return r;
}

bool CCameraEngine::RestoreRefusedTuning(PvlResult why) {
  if (!m_tuningServer) return false;
  uint32_t restored = 0;
  m_tuningServer->RestoreValues(&restored);
  if (restored == 0) return false;
  CAMERA_DEBUG_LOG(CAMERA_LOG_ERROR, "Tuning values refused (error %d): %u back to the last good ones",
                   static_cast<int>(why), static_cast<unsigned>(restored));
  return true;
}

PvlResult CCameraEngine::StartVideoOnce() {
  ENGINE_REQUIRE(m_sensor && m_vfe && m_portManager);
  m_streamStarting = true;
  PvlResult r = ApplyBestShotMode();
  m_streamStarting = false;
  if (r != PVL_OK) return r;
  CPvlPtr<IConfigCommand> sensorVideo;
  CPvlPtr<IConfigCommand> vfeVideo;
  r = m_sensor->GetConfigurer(ZUEUID_CONFIG_VIDEO, &sensorVideo);
  if (r == PVL_OK) r = m_vfe->GetConfigurer(ZUEUID_CONFIG_VIDEO, &vfeVideo);
  if (r == PVL_OK) r = RunConfigurer(sensorVideo.Get());
  if (r != PVL_OK) return r;
  CameraPortFormat preview{};
  uint32_t output = 0;
  r = m_portManager->GetMainVideoOutput(&output, &preview);
  if (r != PVL_OK) return r;
  m_firstOutput = output;
  m_flashMetered = false;  // a pre-flash meters for the still right after its preview
  r = m_elfs->Configure();
  if (r == PVL_OK) r = m_elfs->OnStartVideo(&preview);
  if (r == PVL_OK && !m_proxy.IsYuvSensor()) r = RunSensorConfigurer(ZUEUID_CONFIG_EXPOSURE);
  if (r == PVL_OK) r = RunConfigurer(vfeVideo.Get());
  if (r == PVL_OK) r = m_vfe->Start();
  if (r == PVL_OK) {
    m_videoRunning = true;
    m_sensorLost = false;
    StartWatchdog();
  }
  return r;
}

PvlResult CCameraEngine::OnStopVideo() {
  ENGINE_REQUIRE(m_sensor && m_vfe && m_portManager);
  CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "Enter OnStopVideo");
  m_videoRunning = false;
  StopWatchdog();
  PvlResult stopped = m_vfe->Stop();
  CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "VFE service stopped with result %d", static_cast<int>(stopped));
  // A pre-flash that lit the LED and ended metered the flash of the still that follows.
  uint32_t state = 0;
  m_flashMetered = m_preFlashLit && m_settings.GetPreSnapshotState(&state) == PVL_OK && state == kPreSnapshotDone;
  m_preFlashLit = false;
  PvlResult r = m_settings.SetPreSnapshotState(0);
  if (r == PVL_OK) r = m_elfs->OnStopVideo();
  return r;
}

// ---- Frames and statistics ----

void CCameraEngine::FramePath(CPvlPtr<CCameraPortManager>& ports, std::shared_ptr<CCameraELFSManager>& elfs,
                              uint32_t& firstOutput) {
  std::lock_guard<std::mutex> hold(m_frameGuard);
  ports = m_portManager;
  elfs = m_elfs;
  firstOutput = m_firstOutput;
}

// Frames: the machine hands them over on the receive thread without its lock,
// so that a frame never waits in the machine for a client event; the state
// that takes frames (Video) calls this pass under the machine's lock, because
// the plug-ins' OnFrame is not free of the events (the flash plug-in switches
// its LED here). That lock also keeps what the pass reads in place: the port
// manager, the plug-in list and the preview output change only in events
// (Initialize, Uninitialize, the stream starts), which hold it, so the pass
// reads them as they are, without copies or counts of its own. The rest it
// reaches is safe without that lock: the ports' queues (each port has its own
// lock), the pending configurations (their own guard) and the proxy's
// focus-state word.
PvlResult CCameraEngine::OnFrameAvailable(uint32_t outputId, IPvlMediaBuffer* buffer) {
  CCameraPortManager* ports = m_portManager.Get();
  if (!ports) return PVL_E_NOTREADY;
  const uint32_t preview = m_firstOutput;
  if (m_sensorLost && m_videoRunning) SensorBackOnFrame();
  PvlResult r = PVL_OK;
  if (outputId == preview && m_elfs) r = m_elfs->OnFrame(buffer);
  if (r == PVL_OK) r = ports->QueueVideoFrame(outputId, buffer);
  if (outputId == preview) ApplyPendingClientConfiguration();

  uint8_t onSensor = 0;
  uint8_t fixed = 1;
  uint32_t state = 0;
  if (m_proxy.IsOnSensorAutoFocus(&onSensor) == PVL_OK && onSensor && m_proxy.IsFixedFocus(&fixed) == PVL_OK &&
      !fixed && m_proxy.GetFocusState(&state) == PVL_OK && (state == 1 || state == 2)) {
    uint32_t result = 0;
    r = m_proxy.GetOnSensorFocusResult(&result);
    if (r == PVL_OK && result == 2) {
      CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "On-sensor auto-focus failed");
      r = m_proxy.SetFocusState(4);
    } else if (r == PVL_OK && result == 1) {
      CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "On-sensor auto-focus completed successfully");
      r = m_proxy.SetFocusState(3);
    }
  }
  return r;
}

PvlResult CCameraEngine::OnVideoStatsAvailable(uint32_t kind, IPvlBase* statistics) {
  PvlResult r = m_elfs->OnStatsAF(statistics);
  if (r != PVL_OK) return r;
  r = m_elfs->OnStatsAEC(statistics);
  if (r != PVL_OK) return r;
  if (m_settings.IsExposureChanged()) {
    // A refused write is the first sign of a sensor gone mid-stream.
    if (RunSensorConfigurer(ZUEUID_CONFIG_EXPOSURE) != PVL_OK) SensorStillThere();
    m_settings.ClearExposureChanged();
  }
  r = m_elfs->OnStatsAWB(statistics);
  if (r == PVL_OK) r = m_elfs->OnStatsOthers(statistics);
  if (r != PVL_OK || kind != 0) return r;
  r = RunVfeConfigurer(ZUEUID_CONFIG_UPDATE_ALL);
  m_settings.ClearVfeChanged();
  return r;
}

bool CCameraEngine::SensorStillThere() {
  if (m_sensorLost) return false;
  if (!m_sensor || m_sensor->CheckPresence() != PVL_E_DEVICE_LOST) return true;
  CAMERA_DEBUG_LOG(CAMERA_LOG_ERROR, "Camera sensor lost while streaming: the video streams end");
  m_sensorLost = true;
  m_framesWhileLost = 0;
  if (m_portManager) m_portManager->VideoDeviceLost();
  return false;
}

void CCameraEngine::SensorBackOnFrame() {
  if (m_framesWhileLost++ % kFramesBetweenPresenceChecks != 0) return;
  if (!m_sensor || m_sensor->CheckPresence() != PVL_OK) return;
  CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "Camera sensor answers again: the video streams go on");
  m_sensorLost = false;
  if (m_portManager) m_portManager->VideoDeviceBack();
  // The watch ended with the loss; a check still on its way gives up first.
  StopWatchdog();
  StartWatchdog();
}

bool CCameraEngine::CheckSilentSensor() {
  CPvlPtr<CEngineStateMachine> machine = m_machine;
  auto stopping = [](void* watchdog) { return static_cast<CSensorWatchdog*>(watchdog)->Stopping(); };
  if (!machine || !machine->LockForDeliveryUnless(stopping, &m_watchdog)) return false;
  struct Unlock {
    CEngineStateMachine* machine;
    ~Unlock() { machine->Unlock(); }
  } unlock{machine.Get()};
  if (machine->CurrentStateIdHeld() != ENGINE_STATE_VIDEO) return true;
  CAMERA_DEBUG_LOG(CAMERA_LOG_NOTABLE, "No frame from the sensor for a while: is it still there?");
  return SensorStillThere();
}

// The silence that asks for a check is counted in the sensor's frame periods.
void CCameraEngine::StartWatchdog() {
  SensorTiming timing{};
  const uint32_t period = m_sensor && m_sensor->GetTiming(&timing, 0) == PVL_OK ? timing.Words[0] : 0;
  if (!m_watchdog.Start(m_env.Get(), period, [this] { return CheckSilentSensor(); }))
    CAMERA_DEBUG_LOG(CAMERA_LOG_ERROR, "No frame watchdog: a sensor lost in a steady stream goes unreported");
}

// From an event that holds the machine's lock: a check waiting for it gives up.
void CCameraEngine::StopWatchdog() {
  m_watchdog.RequestStop();
  if (m_machine) m_machine->DeliveriesChanged();
  m_watchdog.Stop();
}
