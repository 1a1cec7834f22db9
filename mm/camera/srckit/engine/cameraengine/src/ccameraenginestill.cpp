// Stills: the snapshot's start and stop, the metering a still does on its own
// frames (exposure, white balance and the flash) when no preview metered it, the
// frame kept and its EXIF.
#include "ccameraengineinternal.h"

namespace {

// The most frames a still meters on when they do not (its sensor's settling
// frames first): enough for a clipped start and the dark frame after its step
// to be measured again, with statistics a few frames late. The VFE drops a few
// more before it keeps one by itself: that backstop only serves when the
// statistics stop coming, for the engine's own keep brings the image blocks.
constexpr uint32_t kStillMeteringFrames = 12;
constexpr uint32_t kStillBackstopFrames = 16;
// An exposure step this small lands on the target and leaves white balance's
// judgement as it was: the next frame is kept without measuring it again. A
// larger one (the sensor is linear, so exposure alone would land too) showed
// white balance another picture: brighter, its whites clipped and not voting;
// darker, its shade below the floor. The step's frame is measured first.
constexpr double kTrustedStepUp = 1.25;
constexpr double kTrustedStepDown = 0.8;
constexpr uint32_t kSnapshotFlashOn = 1;
constexpr uint32_t kSnapshotFlashAuto = 2;
// A still that may meter its flash has the VFE wait longer: the scene first,
// then the LED lit, white balance's turn and the LED out. The statistics of the
// last few of those frames may come too late to be used.
constexpr uint32_t kStillFlashBackstopFrames = 28;
constexpr uint32_t kStillLateFrames = 4;

}  // namespace

// Every still meters its own frames, beginning with the sensor's settling frame:
// without a preview just before it, it starts from exposure and white-balance
// gains that suit some other light, and the light may have changed since the
// preview's last statistics (the still's frames then see a light no preview
// frame saw). At rest the settling frame's statistics confirm the exposure and
// the next frame is kept, as without metering. A still with the flash on is
// metered by its pre-flash, and so is an automatic flash that a pre-flash found
// needed (the strobe lights the still's frames: metered as ambient light they
// would undo the flash's exposure and its "needed"). One with a shutter speed
// set meters too: the gain that gives the rest of the exposure and the white
// balance are the scene's (without a preview the start's gains would stay, a
// daylight grey coming out blue); the shutter is fixed again once it has
// decided. Only a Bayer sensor's exposure is the engine's to meter.
bool CCameraEngine::StillNeedsMetering() {
  if (m_proxy.IsYuvSensor()) return false;
  uint32_t flash = 0;
  if (m_userData.GetSnapshotFlashMode(&flash) != PVL_OK) return true;
  if (flash == kSnapshotFlashOn) return false;
  uint8_t needed = 0;
  return !(flash == kSnapshotFlashAuto && m_flashMetered && m_settings.GetFlashNeeded(&needed) == PVL_OK && needed);
}

// Whether the still meters the flash (kMetering), or will when the scene it
// meters first needs the flash (kIfNeeded): a Bayer sensor's still with a flash
// device that fires, exposed by the engine, which no pre-flash metered.
CCameraEngine::StillFlash CCameraEngine::StillFlashToMeter(bool ambient) {
  if (m_flashMetered || m_proxy.IsYuvSensor()) return StillFlash::kNone;
  uint32_t shutter = 0, mode = 0, devices = 0;
  if (m_userData.GetSnapshotShutterSpeed(&shutter) == PVL_OK && shutter != 0) return StillFlash::kNone;
  if (GetFlashDevices(nullptr, 0, &devices) != PVL_OK || devices == 0) return StillFlash::kNone;
  if (m_userData.GetSnapshotFlashMode(&mode) != PVL_OK) return StillFlash::kNone;
  if (mode == kSnapshotFlashOn) return StillFlash::kMetering;
  if (mode != kSnapshotFlashAuto) return StillFlash::kNone;
  // A scene the preview found too dark meters the flash at once; else the
  // still's own frames tell whether it needs it.
  uint8_t needed = 0;
  if (m_settings.GetFlashNeeded(&needed) == PVL_OK && needed) return StillFlash::kMetering;
  return ambient ? StillFlash::kIfNeeded : StillFlash::kNone;
}

// A strobe the still's start lit goes out. The flash plug-in fires it, in
// automatic mode, for what the preview last told the user; exposure decides on
// the light seen since, and frames it meters must not show the strobe.
void CCameraEngine::PutOutStrobe() {
  CPvlPtr<ICameraFlashService> flash;
  if (m_flash && m_flash->QueryInterface(ZUEUID_IFACE_FLASH_SERVICE, flash.Out()) == PVL_OK) flash->Stop();
}

// The pre-flash's sequence on the still's own frames; its end is nobody's notice.
PvlResult CCameraEngine::StartStillFlashMetering() {
  CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "The flash fires for the still and no pre-flash metered it: the still meters it");
  m_stillFlash = StillFlash::kMetering;
  m_stillMetering = m_stillBudget;
  // The sequence meters under the torch.
  PutOutStrobe();
  m_settings.SetPreSnapshotListener(nullptr);
  return m_settings.SetPreSnapshotState(kPreSnapshotLedOn);
}

PvlResult CCameraEngine::CollectStillExif() {
  if (!m_portManager->IsJpegOutput()) return PVL_OK;
  CPvlPtr<IPropertyStore> jpeg;
  PvlResult r = m_portManager->GetJpegProperties(&jpeg);
  if (r != PVL_OK) return r;
  CExifData exif(m_env.Get(), &m_userData, &m_settings, &m_proxy);
  return exif.CollectCaptureExif(jpeg.Get());
}

PvlResult CCameraEngine::OnStartSnapshot() {
  ENGINE_REQUIRE(m_sensor && m_vfe && m_portManager);
  m_stillMetering = 0;
  m_stillFlash = StillFlash::kNone;
  CameraPortFormat main{};
  CameraPortFormat thumbnail{};
  uint32_t mainOutput = 0;
  uint32_t thumbnailOutput = 0;
  PvlResult r = m_portManager->GetSnapshotMainFormat(&mainOutput, &main);
  if (r == PVL_OK) r = m_portManager->GetSnapshotThumbnailFormat(&thumbnailOutput, &thumbnail);
  if (r != PVL_OK) return r;
  m_firstOutput = mainOutput;
  m_secondOutput = thumbnailOutput;
  m_stillMain = main;
  m_stillThumbnail = thumbnail;
  r = m_elfs->OnStartSnapshot(&main, &thumbnail);
  if (r != PVL_OK) return r;
  uint32_t shutter = 0;
  m_stillShutter = m_userData.GetSnapshotShutterSpeed(&shutter) == PVL_OK && shutter != 0;
  m_stillFlashNeeded = 0;
  if (m_stillShutter) m_settings.GetFlashNeeded(&m_stillFlashNeeded);

  uint32_t hjr = 0;
  if (m_userData.GetSnapshotHJRMode(&hjr) == PVL_OK && hjr == 1) {
    uint32_t frames = 0;
    if (m_settings.GetHJRFrameCount(&frames) != PVL_OK || frames == 0) frames = 1;
    r = m_portManager->SetSnapshotCount(m_portManager->GetSnapshotCount() * frames);
    if (r != PVL_OK) return r;
  }
  r = m_portManager->StartSnapshot();
  if (r == PVL_OK) r = RunSensorConfigurer(ZUEUID_CONFIG_SNAPSHOT);
  if (r != PVL_OK) return r;

  CPvlPtr<IConfigCommand> vfeSnapshot;
  r = m_vfe->GetConfigurer(ZUEUID_CONFIG_SNAPSHOT, &vfeSnapshot);
  if (r != PVL_OK) return r;
  if (!vfeSnapshot) return PVL_E_FAIL;
  CPvlPtr<ISnapshotConfigCommand> counted;
  if (vfeSnapshot->QueryInterface(ZUEUID_IFACE_SNAPSHOT_CONFIG_COMMAND, counted.Out()) == PVL_OK && counted) {
    r = counted->SetCaptureCount(static_cast<int32_t>(m_portManager->GetSnapshotCount()));
    const bool ambient = r == PVL_OK && StillNeedsMetering();
    const StillFlash flash = r == PVL_OK ? StillFlashToMeter(ambient) : StillFlash::kNone;
    if (ambient || flash != StillFlash::kNone) {
      const uint32_t backstop = flash != StillFlash::kNone ? kStillFlashBackstopFrames : kStillBackstopFrames;
      r = counted->SetMeteringFrames(backstop);
      if (r == PVL_OK) {
        if (ambient)
          CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "The still meters on its own frames first, on up to %d",
                           int(kStillMeteringFrames));
        m_stillMetering = ambient ? kStillMeteringFrames : 0;
        m_stillBudget = backstop - kStillLateFrames;
        m_stillStaleUpTo = 0;
        m_stillConfigurer = counted;
        m_stillFlash = flash;
        if (flash == StillFlash::kMetering) {
          r = StartStillFlashMetering();
        } else if (ambient && !m_stillShutter) {
          // Metered as the scene's own light: a strobe lit for a scene the
          // preview found dark would be taken for it (the light may have come
          // up since). It fires again once the still's frames find it needed.
          PutOutStrobe();
        }
      }
    }
    if (r != PVL_OK) return r;
  }
  r = vfeSnapshot->Configure();
  // The still, like the stream, falls back to the last good tuning values.
  if (r != PVL_OK && RestoreRefusedTuning(r)) r = vfeSnapshot->Configure();
  if (r != PVL_OK) return r;

  // A still that meters names its exposure again once it knows the frame it keeps.
  r = CollectStillExif();
  if (r == PVL_OK && m_portManager->IsJpegOutput()) {
    CPvlPtr<IPropertyStore> jpeg;
    r = m_portManager->GetJpegProperties(&jpeg);
    if (r == PVL_OK)
      r = CExifData(m_env.Get(), &m_userData, &m_settings, &m_proxy).AddTuningData(jpeg.Get(), m_tuningServer.Get());
  }
  if (r != PVL_OK) return r;
  return m_vfe->Start();
}

PvlResult CCameraEngine::OnStopSnapshot() {
  ENGINE_REQUIRE(m_sensor && m_vfe && m_portManager);
  PvlResult last = PVL_OK;
  PvlResult r = m_vfe->Stop();
  if (r != PVL_OK) last = r;
  r = m_portManager->StopSnapshot();
  if (r != PVL_OK) last = r;
  r = m_elfs->OnStopSnapshot();
  if (r != PVL_OK) last = r;
  m_stillMetering = 0;
  m_stillConfigurer.Reset();
  m_flashMetered = false;
  if (m_stillFlash == StillFlash::kMetering) m_settings.SetPreSnapshotState(0);  // cut short: no sequence runs on
  m_stillFlash = StillFlash::kNone;
  return last;
}

PvlResult CCameraEngine::SetSnapshotCount(uint32_t count) {
  ENGINE_REQUIRE(m_portManager);
  m_userData.SetSnapshotCount(count);
  return m_portManager->SetSnapshotCount(count);
}

PvlResult CCameraEngine::SetCameraId(uint32_t cameraId) {
  m_cameraId = cameraId;
  return PVL_OK;
}

PvlResult CCameraEngine::OnSnapshotFrameAvailable(uint32_t outputId, IPvlMediaBuffer* buffer) {
  ENGINE_REQUIRE(m_portManager);
  uint8_t deliver = 1;
  PvlResult r = PVL_OK;
  if (outputId == m_firstOutput) {
    r = m_elfs->OnSnapshotMainFrame(buffer, &deliver);
  } else if (outputId == m_secondOutput) {
    r = m_elfs->OnSnapshotSecondFrame(buffer, &deliver);
  }
  if (r != PVL_OK || !deliver) return r;
  return m_portManager->QueueSnapshotFrame(outputId, buffer);
}

double CCameraEngine::ExposureNow() {
  uint32_t lines = 0;
  CFixedPoint gain;
  double g = 0.0;
  if (m_settings.GetExposureLineCount(&lines) != PVL_OK || m_settings.GetExposureGain(&gain) != PVL_OK) return 0.0;
  gain.GetDouble(&g);
  return double(lines) * g;
}

// The frames a still meters on run exposure and white balance as a preview
// would, each on the statistics of a frame exposed with the settings of the
// last decision (the VFE's frame count after a sensor write tells which frames
// came before it). Once exposure holds, or has taken a step that lands on the
// target, the still's image blocks go to the VFE with the order to keep the
// frames from that update on: the first frame kept shows the last exposure,
// however late the statistics came. After the bound it keeps what it has.
PvlResult CCameraEngine::MeterStill(uint32_t kind, IPvlBase* statistics) {
  if (kind != 0 || !m_stillConfigurer) return PVL_OK;
  if (m_stillBudget > 0) --m_stillBudget;
  if (m_stillFlash == StillFlash::kMetering) return MeterStillFlash(statistics);
  CPvlPtr<IWBExpStats> stats;
  uint32_t frame = 0;
  const bool numbered = statistics && statistics->QueryInterface(ZUEUID_IFACE_WB_EXP_STATS, stats.Out()) == PVL_OK &&
                        stats->GetFrameId(&frame) == PVL_OK;
  --m_stillMetering;
  bool decided = false, stepped = false;
  PvlResult r = PVL_OK;
  if (!numbered || frame > m_stillStaleUpTo) {
    const double before = ExposureNow();
    r = m_elfs->OnStatsAEC(statistics);
    uint8_t flag = 0;
    if (r == PVL_OK) r = m_settings.GetAecFlagA(&flag);
    if (r == PVL_OK && m_settings.IsExposureChanged()) {
      r = RunSensorConfigurer(ZUEUID_CONFIG_EXPOSURE);
      m_settings.ClearExposureChanged();
      if (r == PVL_OK) r = m_stillConfigurer->GetFramesStarted(&m_stillStaleUpTo);
      const double step = before > 0 ? ExposureNow() / before : 0.0;
      decided = step >= kTrustedStepDown && step <= kTrustedStepUp;
      stepped = true;
    } else {
      decided = flag == kBayroxExposureSteady;
    }
    if (r == PVL_OK) r = m_elfs->OnStatsAWB(statistics);
  }
  if (r != PVL_OK) return r;
  if (!decided && m_stillMetering > 0) return PVL_OK;
  if (!decided) CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "The still's exposure did not settle: it keeps the next frame");
  // Dark even at the most exposure: the exposure plug-in's "flash needed".
  uint8_t needed = 0;
  const bool dark = m_settings.GetFlashNeeded(&needed) == PVL_OK && needed;
  if (m_stillFlash == StillFlash::kIfNeeded && m_stillBudget > 0 && dark) return StartStillFlashMetering();
  // A step to the most exposure that still leaves the scene dark came from a
  // frame darker yet, too dark for white balance to find its greys: the
  // step's frame is measured before the next is kept.
  if (stepped && m_stillMetering > 0 && dark) return PVL_OK;
  return KeepStillFrame();
}

// The LED follows the sequence as it does on a preview's frames; exposure and
// white balance meter it. Once it has ended (or the frames are spent) the
// still is set up again for the flash, as after a pre-flash.
PvlResult CCameraEngine::MeterStillFlash(IPvlBase* statistics) {
  --m_stillMetering;
  PvlResult r = m_elfs->OnFrame(nullptr);
  if (r == PVL_OK) r = m_elfs->OnStatsAEC(statistics);
  if (r == PVL_OK) r = WriteChangedExposure();
  if (r == PVL_OK) r = m_elfs->OnStatsAWB(statistics);
  if (r != PVL_OK) return r;
  uint32_t state = 0;
  r = m_settings.GetPreSnapshotState(&state);
  if (r != PVL_OK) return r;
  if (state != kPreSnapshotDone && m_stillMetering > 0) return PVL_OK;
  if (state != kPreSnapshotDone)
    CAMERA_DEBUG_LOG(CAMERA_LOG_INFO, "The still's flash metering did not end: it keeps the next frame");
  m_stillFlash = StillFlash::kNone;
  r = m_settings.SetPreSnapshotState(0);
  if (r == PVL_OK) r = m_elfs->OnStartSnapshot(&m_stillMain, &m_stillThumbnail);
  if (r == PVL_OK) r = WriteChangedExposure();
  if (r != PVL_OK) return r;
  return KeepStillFrame();
}

PvlResult CCameraEngine::KeepStillFrame() {
  m_stillMetering = 0;
  m_stillFlash = StillFlash::kNone;
  PvlResult r = PVL_OK;
  // A shutter speed set by hand: the exposure plug-in fixes its lines again, the gain
  // giving the rest of what the frames metered. The flash is not metered for such a
  // still: it fired at the start or not at all, whatever these frames found.
  if (m_stillShutter) {
    m_stillShutter = false;
    r = m_elfs->OnStartSnapshotAEC(&m_stillMain, &m_stillThumbnail);
    if (r == PVL_OK) r = WriteChangedExposure();
    if (r == PVL_OK) r = m_settings.SetFlashNeeded(m_stillFlashNeeded);
    if (r != PVL_OK) return r;
  }
  r = CollectStillExif();
  if (r == PVL_OK) r = m_stillConfigurer->UpdateImageBlocks(true);
  m_settings.ClearVfeChanged();
  return r;
}

PvlResult CCameraEngine::OnSnapshotStatsAvailable(uint32_t kind, IPvlBase* statistics) {
  if (m_stillMetering > 0) return MeterStill(kind, statistics);
  PvlResult r = m_elfs->OnSnapshotStats(statistics);
  if (r != PVL_OK) return r;
  return WriteChangedExposure();
}

// An exposure the plug-ins changed goes to the sensor.
PvlResult CCameraEngine::WriteChangedExposure() {
  if (!m_settings.IsExposureChanged()) return PVL_OK;
  const PvlResult r = RunSensorConfigurer(ZUEUID_CONFIG_EXPOSURE);
  m_settings.ClearExposureChanged();
  return r;
}
