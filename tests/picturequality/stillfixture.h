// A still through the still chain with the shipped tuning, on the real VFE
// driver and the VFE hardware model, as R, G, B bytes: the fixture of the
// picture tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "board_sensor.h"
#include "board_vfe.h"
#include "chartcolour.h"
#include "vfeconfigdoubles.h"
#include "vfeconfigurerids.h"
#include "vfedriver_fixture.h"
#include "vfetuningfixture.h"

namespace picturetest {

using vfeconfigtest::VfeServiceDouble;
using vfeconfigtest::VfeSettingsDouble;

inline bool SavePng(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb) {
  return camera::test::WriteRgbPng(path, rgb, w, h);
}

// ---- The still --------------------------------------------------------------------------------

// The full read-out and the demosaic area the still covers.
constexpr uint32_t kFullW = kSensorArrayWidth, kFullH = kSensorArrayHeight;
constexpr uint32_t kStillW = kFullW - 12, kStillH = kFullH - 6;
// The preview's read-out: the middle of the 2:1 binned array.
constexpr uint32_t kBinnedW = 1296, kBinnedH = 972;

// A still as R, G, B bytes (full-range BT.601 back from its NV21), and the
// NV21 planes themselves.
struct Still {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> y, crcb;  // the still's own planes; crcb: w x h / 2, Cr first
  // Mean R, G, B over a square of the still around (x, y).
  void Mean(int x, int y, int half, double out[3]) const {
    double s[3] = {};
    int n = 0;
    for (int yy = y - half; yy <= y + half; ++yy)
      for (int xx = x - half; xx <= x + half; ++xx) {
        const uint8_t* p = &rgb[(size_t(yy) * w + xx) * 3];
        for (int k = 0; k < 3; ++k) s[k] += p[k];
        ++n;
      }
    for (int k = 0; k < 3; ++k) out[k] = s[k] / n;
  }
};

class PictureQuality : public vfedrivertest::VfeDriverTest, public vfeconfigtest::VfeTuningFixture {
 protected:
  void SetUp() override {
    VfeDriverTest::SetUp();
    ASSERT_NE(drv_, nullptr);
    BoardSceneSetIlluminant(kDefaultIlluminant);
    SetUpTuning();
    service_ = new VfeServiceDouble(env_);
    service_->settings = &settings_;
    service_->driver = drv_;
    ASSERT_EQ(PVL_OK, service_->CreateBlocks());
  }
  void TearDown() override {
    delete service_;
    TearDownTuning();
    VfeDriverTest::TearDown();
  }

  // The sensor's full read-out (2608 x 1960, no binning) at the preview's line
  // time, exposed `lines` lines at the gain code (32 is 1x).
  void FullReadOut(uint16_t lines, uint16_t gainCode = 32) {
    auto write16 = [](uint16_t reg, uint16_t v) {
      return SensorWrite(reg, uint8_t(v >> 8)) && SensorWrite(reg + 1, uint8_t(v));
    };
    ASSERT_TRUE(write16(0x034C, kFullW));
    ASSERT_TRUE(write16(0x034E, kFullH));
    ASSERT_TRUE(SensorWrite(0x3014, 0x00));
    ASSERT_TRUE(SensorWrite(0x0387, 0x01));
    ASSERT_TRUE(write16(0x0340, 1974));
    ASSERT_TRUE(write16(0x0202, lines));
    ASSERT_TRUE(write16(0x0204, gainCode));  // 32: 1x
  }

  // The preview's read-out (1296 x 972, 2:1 binned, the middle of the
  // binned array), exposed `lines` lines at the gain code.
  void BinnedReadOut(uint16_t lines, uint16_t gainCode = 32) {
    auto write16 = [](uint16_t reg, uint16_t v) {
      return SensorWrite(reg, uint8_t(v >> 8)) && SensorWrite(reg + 1, uint8_t(v));
    };
    ASSERT_TRUE(write16(0x034C, kBinnedW));
    ASSERT_TRUE(write16(0x034E, kBinnedH));
    ASSERT_TRUE(SensorWrite(0x3014, 0x06));
    ASSERT_TRUE(SensorWrite(0x0387, 0x03));
    ASSERT_TRUE(write16(0x0340, 994));
    ASSERT_TRUE(write16(0x0202, lines));
    ASSERT_TRUE(write16(0x0204, gainCode));
  }

  // One still through the still chain, its OUTPUT1 the whole demosaic area
  // scaled to `width` x `height` (by default not scaled at all).
  Still TakeStill(uint32_t width = kStillW, uint32_t height = kStillH) {
    return Take(ZUEUID_CONFIG_SNAPSHOT, kFullW, kFullH, width, height);
  }
  // One frame of the preview chain (its own tuning) over the binned read-out.
  Still TakePreview(uint32_t width = kBinnedW - 12, uint32_t height = kBinnedH - 6) {
    return Take(ZUEUID_CONFIG_VIDEO, kBinnedW, kBinnedH, width, height);
  }

  Still Take(uint32_t chain, uint32_t readW, uint32_t readH, uint32_t width, uint32_t height) {
    Still s;
    if (stills_++ > 0) {
      // Another still: the last one's run stopped, its buffers handed back.
      EXPECT_EQ(PVL_OK, Cmd(VFE_CMD_STOP));
      EXPECT_TRUE(SensorWrite(0x0100, 0));
      service_->out1.pool = 4;
      service_->wbExpOutput.queued = service_->afOutput.queued = 0;
      frames_.clear();
      seen_.clear();
    }
    settings_.SetActive(0, 0, readW, readH);
    settings_.settleFrames = 0;
    service_->out1.enabled = true;
    service_->out1.size = service_->out1.mode1 = service_->out1.mode0 = {width, height};
    service_->out1.onAck = [this, width, height] {
      Frame f;
      f.y = Allocate(width * height);
      f.c = Allocate(width * (height / 2));
      f.entry.luma[0] = f.y.phys;
      f.entry.chroma[0] = f.c.phys;
      frames_.push_back(f);
      return Queue(0, f);
    };
    service_->wbExpOutput.nextAddress = service_->afOutput.nextAddress = [this] { return Allocate(16384).phys; };

    IConfigCommand* configurer = nullptr;
    EXPECT_EQ(PVL_OK, VfeConfigurer_Create(service_, chain, &configurer));
    if (!configurer) return s;
    ISnapshotConfigCommand* still = nullptr;
    if (configurer->QueryInterface(ZUEUID_IFACE_SNAPSHOT_CONFIG_COMMAND, reinterpret_cast<void**>(&still)) == PVL_OK) {
      still->SetCaptureCount(1);
      still->Release();
    }
    EXPECT_EQ(PVL_OK, configurer->Configure());
    configurer->Release();
    EXPECT_EQ(PVL_OK, Cmd(VFE_CMD_START, service_->operationMode));
    EXPECT_TRUE(SensorWrite(0x0100, 1));
    if (!WaitFor(MSG_VFE_OUTPUT1, 60000)) {
      ADD_FAILURE() << "no still";
      return s;
    }
    uint32_t luma = seen_.back().payload.frame.luma;
    for (const Frame& f : frames_) {
      if (f.y.phys != luma) continue;
      const auto* y = static_cast<const uint8_t*>(f.y.virt);
      const auto* c = static_cast<const uint8_t*>(f.c.virt);
      s.w = width;
      s.h = height;
      s.y.assign(y, y + size_t(s.w) * s.h);
      s.crcb.assign(c, c + size_t(s.w) * (s.h / 2));
      s.rgb.resize(size_t(s.w) * s.h * 3);
      for (uint32_t yy = 0; yy < s.h; ++yy)
        for (uint32_t x = 0; x < s.w; ++x) {
          size_t ci = size_t(std::min(yy / 2, s.h / 2 - 1)) * s.w + (x & ~1u);
          double Y = y[size_t(yy) * s.w + x], V = c[ci] - 128.0, U = c[ci + 1] - 128.0;
          double rgb[3] = {Y + 1.402 * V, Y - 0.344136 * U - 0.714136 * V, Y + 1.772 * U};
          for (int k = 0; k < 3; ++k)
            s.rgb[(size_t(yy) * s.w + x) * 3 + k] = uint8_t(std::lround(std::clamp(rgb[k], 0.0, 255.0)));
        }
    }
    EXPECT_FALSE(s.rgb.empty()) << "the still is in none of our buffers";
    return s;
  }

  VfeSettingsDouble settings_;
  VfeServiceDouble* service_ = nullptr;
  std::vector<Frame> frames_;
  int stills_ = 0;
};

}  // namespace picturetest
