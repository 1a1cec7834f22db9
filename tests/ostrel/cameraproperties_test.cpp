// The camera's standard property sets through the client: the pin set (types,
// categories, names, data ranges, intersection), version, video control, and the
// defaults the driver pushed to the engine when the camera opened.
#include <cmath>
#include <cstring>

#include "formattranslation.h"
#include "ostrel_fixture.h"

namespace ostrel_test {
namespace {

// Exercises the camera's standard property sets through the client and checks what the driver
// handed to FakeCameraEngine. Each test starts with camera_ already opened by the fixture. The
// sets covered are version, the pin set (types, categories, names, instance counts, data ranges,
// intersection), video control, and the defaults pushed at open. Registry values are read only
// when the camera opens, so a test that needs other values closes the camera, writes the keys, and
// opens it again. Requests are either built by hand through Property, to reach malformed and short
// buffers, or made through the client's typed helpers.
class PropertiesTest : public DriverTest {
 protected:
  // The base setup runs first; LoadAndOpen then leaves every test with an open camera and no pin
  // instantiated.
  void SetUp() override {
    DriverTest::SetUp();
    LoadAndOpen();
  }
};

TEST_F(PropertiesTest, VersionNeedsFourBytes) {
  CSPROPERTY header{};
  uint8_t out[4] = {};
  DWORD returned = 99;
  // The output buffer is 3 bytes, one short of the 4-byte version, so the call must fail before
  // writing.
  EXPECT_EQ(camera_.Property(CSPROPSETID_VERSION, 0, CSPROPERTY_TYPE_GET, &header, sizeof header, out, 3, &returned),
            DWORD(ERROR_INSUFFICIENT_BUFFER));
  uint32_t version = 0;
  // The typed helper passes a full buffer and reads back version 1.
  EXPECT_EQ(camera_.Version(&version), ERROR_SUCCESS);
  EXPECT_EQ(version, 1u);
}

TEST_F(PropertiesTest, PinsAreTheEnginesPortsInTheirFixedPlaces) {
  uint32_t types = 0;
  // Three pin types are counted although four pin ids are named elsewhere.
  ASSERT_EQ(camera_.PinTypeCount(&types), ERROR_SUCCESS);
  EXPECT_EQ(types, 3u) << "the thumbnail pin is never offered";
  // Each row pairs a pin id with the category GUID and display name the driver must report for it.
  struct Expect {
    uint32_t pin;
    const CsGuid* category;
    const char16_t* name;
  } pins[] = {{CS_PIN_CAPTURE, &PINNAME_VIDEO_CAPTURE, u"Capture"},
              {CS_PIN_STILL, &PINNAME_VIDEO_STILL, u"Still"},
              {CS_PIN_PREVIEW, &PINNAME_VIDEO_PREVIEW, u"Preview"}};
  for (const Expect& e : pins) {
    CsGuid category{};
    ASSERT_EQ(camera_.PinCategory(e.pin, &category), ERROR_SUCCESS) << e.pin;
    EXPECT_TRUE(CsGuidEqual(category, *e.category)) << e.pin;
    std::u16string name;
    ASSERT_EQ(camera_.PinName(e.pin, &name), ERROR_SUCCESS);
    EXPECT_EQ(name, e.name);
    CSPIN_CINSTANCES instances{};
    ASSERT_EQ(camera_.PinInstances(e.pin, &instances), ERROR_SUCCESS);
    // No pin has been instantiated yet, so each pin allows one instance and has none.
    EXPECT_EQ(instances.PossibleCount, 1u);
    EXPECT_EQ(instances.CurrentCount, 0u);
  }
  std::u16string device;
  ASSERT_EQ(camera_.PinDeviceName(&device), ERROR_SUCCESS);
  EXPECT_EQ(device, u"PIN1:") << "the pin device this camera activated";
  CSPIN_CINSTANCES instances{};
  // CS_PIN_NONE is not a served pin, so the instance query is refused rather than answered with
  // zeros.
  EXPECT_EQ(camera_.PinInstances(CS_PIN_NONE, &instances), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(PropertiesTest, PinRequestsOtherThanGetAreRefused) {
  CSP_PIN request{};
  uint32_t out = 0;
  DWORD returned = 0;
  // The pin set answers GET only; a SET on a valid id is refused.
  EXPECT_EQ(camera_.Property(CSPROPSETID_Pin, CSPROPERTY_PIN_CTYPES, CSPROPERTY_TYPE_SET, &request, sizeof request,
                             &out, sizeof out, &returned),
            DWORD(ERROR_INVALID_PARAMETER));
  // Id 7 lies outside the pin property ids the driver serves.
  EXPECT_EQ(
      camera_.Property(CSPROPSETID_Pin, 7, CSPROPERTY_TYPE_GET, &request, sizeof request, &out, sizeof out, &returned),
      DWORD(ERROR_INVALID_PARAMETER));
  // A pin request one word short of naming its pin.
  EXPECT_EQ(camera_.Property(CSPROPSETID_Pin, CSPROPERTY_PIN_CATEGORY, CSPROPERTY_TYPE_GET, &request,
                             sizeof request - 8, &out, sizeof out, &returned),
            DWORD(ERROR_MORE_DATA));
}

TEST_F(PropertiesTest, PreviewRangesStopAtTheMaximumVideoSize) {
  std::vector<CS_DATARANGE_VIDEO> ranges;
  ASSERT_EQ(camera_.PinDataRanges(CS_PIN_PREVIEW, &ranges), ERROR_SUCCESS);
  ASSERT_EQ(ranges.size(), 2u) << "1280x960 is above 800x480";
  EXPECT_EQ(ranges[0].VideoInfoHeader.bmiHeader.biWidth, 640);
  EXPECT_EQ(ranges[0].VideoInfoHeader.bmiHeader.biHeight, 480);
  EXPECT_EQ(ranges[0].VideoInfoHeader.bmiHeader.biCompression, kFourccYV12);
  // YV12 stores 12 bits per pixel, so 640 x 480 x 1.5 gives 460800 bytes.
  EXPECT_EQ(ranges[0].DataRange.SampleSize, 460800u);
  EXPECT_TRUE(CsGuidEqual(ranges[0].DataRange.SubFormat, CsSubtypeOfFourcc(kFourccYV12)));
  EXPECT_EQ(ranges[1].VideoInfoHeader.bmiHeader.biWidth, 320);

  std::vector<CS_DATARANGE_VIDEO> still;
  ASSERT_EQ(camera_.PinDataRanges(CS_PIN_STILL, &still), ERROR_SUCCESS);
  // With the registry defaults, only the JPEG range is offered on the still pin.
  ASSERT_EQ(still.size(), 1u) << "RAW is offered only with StillPinRAWSupport";
  EXPECT_EQ(still[0].VideoInfoHeader.bmiHeader.biWidth, 2592) << "the still port is not bound by the video maximum";
  EXPECT_EQ(still[0].VideoInfoHeader.bmiHeader.biCompression, kFourccIJPG);

  // One byte short: the size needed comes back with ERROR_MORE_DATA.
  CSP_PIN request{};
  request.PinId = CS_PIN_PREVIEW;
  // The 8 bytes are the list header (size and count) ahead of the two ranges; one byte is taken
  // off the total.
  std::vector<uint8_t> out(8 + 2 * sizeof(CS_DATARANGE_VIDEO) - 1);
  DWORD returned = 0;
  EXPECT_EQ(camera_.Property(CSPROPSETID_Pin, CSPROPERTY_PIN_DATARANGES, CSPROPERTY_TYPE_GET, &request, sizeof request,
                             out.data(), DWORD(out.size()), &returned),
            DWORD(ERROR_MORE_DATA));
  // The driver reports the full size it needs, one byte more than the buffer given.
  EXPECT_EQ(returned, out.size() + 1);
}

TEST_F(PropertiesTest, RawAndLargerVideoAppearWhenTheRegistryAllowsThem) {
  // Closing first matters: the new registry values take effect only at the next Open.
  camera_.Close();
  WriteDword(OSTREL_PIN_KEY, u"StillPinRAWSupport", 1);
  WriteDword(OSTREL_PIN_KEY, u"MaximumCaptureAndPreviewWidth", 1280);
  WriteDword(OSTREL_PIN_KEY, u"MaximumCaptureAndPreviewHeight", 960);
  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS);
  std::vector<CS_DATARANGE_VIDEO> preview, still;
  ASSERT_EQ(camera_.PinDataRanges(CS_PIN_PREVIEW, &preview), ERROR_SUCCESS);
  ASSERT_EQ(camera_.PinDataRanges(CS_PIN_STILL, &still), ERROR_SUCCESS);
  // Raising the maximum to 1280x960 adds the 1280x960 preview range to the two default ones.
  EXPECT_EQ(preview.size(), 3u);
  // RAW support adds a second still range beside JPEG.
  EXPECT_EQ(still.size(), 2u);
}

TEST_F(PropertiesTest, IntersectionAnswersTheMatchingFormat) {
  std::vector<CS_DATARANGE_VIDEO> ranges;
  ASSERT_EQ(camera_.PinDataRanges(CS_PIN_PREVIEW, &ranges), ERROR_SUCCESS);
  ASSERT_EQ(ranges.size(), 2u);
  CS_DATAFORMAT_VIDEOINFOHEADER format{};
  // Offering the second preview range alone must yield a full format for that range.
  ASSERT_EQ(camera_.PinDataIntersection(CS_PIN_PREVIEW, {ranges[1]}, &format), ERROR_SUCCESS);
  EXPECT_EQ(format.DataFormat.FormatSize, sizeof format);
  // 40 is the size of a BITMAPINFOHEADER.
  EXPECT_EQ(format.VideoInfoHeader.bmiHeader.biSize, 40u);
  EXPECT_EQ(format.VideoInfoHeader.bmiHeader.biWidth, 320);

  CS_DATARANGE_VIDEO foreign = ranges[0];
  // A copy of the first range with a width no offered range has, so nothing can match.
  foreign.VideoInfoHeader.bmiHeader.biWidth = 176;
  DWORD returned = 0;
  CSP_PIN request{};
  request.PinId = CS_PIN_PREVIEW;
  // Hand-built input: the pin request, then the CSMULTIPLE_ITEM header (item size, count), then
  // the one range.
  std::vector<uint8_t> in(sizeof request + 8 + sizeof foreign);
  CSMULTIPLE_ITEM item{sizeof foreign, 1};
  std::memcpy(in.data(), &request, sizeof request);
  std::memcpy(in.data() + sizeof request, &item, sizeof item);
  std::memcpy(in.data() + sizeof request + sizeof item, &foreign, sizeof foreign);
  EXPECT_EQ(camera_.Property(CSPROPSETID_Pin, CSPROPERTY_PIN_DATAINTERSECTION, CSPROPERTY_TYPE_GET, in.data(),
                             DWORD(in.size()), &format, sizeof format, &returned),
            DWORD(ERROR_INVALID_PARAMETER));
  // Even on no match, returned carries the size a matching answer would need.
  EXPECT_EQ(returned, sizeof format) << "the answer's size even when nothing matched";
}

// Offered lists the driver must not walk: short items, counts past the input.
TEST_F(PropertiesTest, IntersectionNeverReadsPastTheOfferedList) {
  // Each case gives the header's item size and count, the bytes of range data actually sent, and
  // the result the driver must return.
  struct Case {
    const char* name;
    uint32_t itemSize;
    uint32_t count;
    size_t bytes;  // offered bytes actually sent
    DWORD result;
  } cases[] = {
      {"ItemsShorterThanARange", 64, 1, 64, ERROR_INVALID_PARAMETER},
      {"CountBeyondTheInput", sizeof(CS_DATARANGE_VIDEO), 2, sizeof(CS_DATARANGE_VIDEO), ERROR_MORE_DATA},
      {"CountThatWrapsAround", sizeof(CS_DATARANGE_VIDEO), 0x80000000u / 1336 * 4, sizeof(CS_DATARANGE_VIDEO),
       ERROR_MORE_DATA},
      {"NoListHeader", 0, 0, 0, ERROR_MORE_DATA},
  };
  for (const Case& c : cases) {
    CSP_PIN request{};
    request.PinId = CS_PIN_PREVIEW;
    // The range bytes stay zero; with itemSize 0 only 4 bytes follow the request, half a list
    // header, and nothing is written into them.
    std::vector<uint8_t> in(sizeof request + (c.itemSize ? 8 : 4) + c.bytes);
    std::memcpy(in.data(), &request, sizeof request);
    // The header is written only when the case has one; the NoListHeader case leaves those 4 bytes
    // as zeros.
    if (c.itemSize) {
      CSMULTIPLE_ITEM item{c.itemSize, c.count};
      std::memcpy(in.data() + sizeof request, &item, sizeof item);
    }
    CS_DATAFORMAT_VIDEOINFOHEADER format{};
    DWORD returned = 0;
    EXPECT_EQ(camera_.Property(CSPROPSETID_Pin, CSPROPERTY_PIN_DATAINTERSECTION, CSPROPERTY_TYPE_GET, in.data(),
                               DWORD(in.size()), &format, sizeof format, &returned),
              c.result)
        << c.name;
  }
}

TEST_F(PropertiesTest, VideoControlCapabilitiesAndTheTrigger) {
  // Builds a video control record for the given pin and value, sends it with the given flags,
  // stores the status in result and returns the Value the driver wrote back.
  auto caps = [&](uint32_t pin, uint32_t flags, uint32_t value, DWORD* result) {
    CSPROPERTY_VIDEOCONTROL_S record{};
    record.StreamIndex = pin;
    record.Value = value;
    CSPROPERTY_VIDEOCONTROL_S out{};
    DWORD returned = 0;
    *result = camera_.Property(PROPSETID_VIDCAP_VIDEOCONTROL, CSPROPERTY_VIDEOCONTROL_CAPS, flags, &record,
                               sizeof record, &out, sizeof out, &returned);
    return out.Value;
  };
  DWORD r = 0;
  // Capabilities start at 4 for capture, 12 for still and 0 for preview.
  EXPECT_EQ(caps(CS_PIN_CAPTURE, CSPROPERTY_TYPE_GET, 0, &r), 4u);
  EXPECT_EQ(caps(CS_PIN_STILL, CSPROPERTY_TYPE_GET, 0, &r), 12u);
  EXPECT_EQ(caps(CS_PIN_PREVIEW, CSPROPERTY_TYPE_GET, 0, &r), 0u);
  // 0x10 is outside the bits a set may carry and is refused.
  caps(CS_PIN_PREVIEW, CSPROPERTY_TYPE_SET, 0x10, &r);
  EXPECT_EQ(r, DWORD(ERROR_INVALID_PARAMETER));
  caps(CS_PIN_PREVIEW, CSPROPERTY_TYPE_SET, 0xF, &r);
  EXPECT_EQ(r, DWORD(ERROR_SUCCESS));
  // The accepted 0xF is stored and read back on the next GET.
  EXPECT_EQ(caps(CS_PIN_PREVIEW, CSPROPERTY_TYPE_GET, 0, &r), 0xFu);
  // Pin 9 names no pin at all.
  caps(9, CSPROPERTY_TYPE_GET, 0, &r);
  EXPECT_EQ(r, DWORD(ERROR_INVALID_PARAMETER)) << "no such pin";

  // Trigger: only an instantiated capture or still pin.
  CSPROPERTY_VIDEOCONTROL_S mode{};
  mode.Value = CS_VIDEOCONTROL_FLAG_TRIGGER;
  // Neither pin is instantiated here, and preview never takes the trigger, so both requests fail.
  for (uint32_t pin : {uint32_t(CS_PIN_PREVIEW), uint32_t(CS_PIN_STILL)}) {
    mode.StreamIndex = pin;
    EXPECT_EQ(camera_.Set(PROPSETID_VIDCAP_VIDEOCONTROL, CSPROPERTY_VIDEOCONTROL_MODE, &mode, sizeof mode),
              DWORD(ERROR_INVALID_PARAMETER))
        << pin;
  }
  // Neither refusal reached the engine's still start.
  EXPECT_EQ(FakeCameraEngine::CallCount("StartStill"), 0);

  // Set-support leaves the output as it was.
  CSPROPERTY_VIDEOCONTROL_S record{}, out{};
  // Filling the output with 0x5A makes any write by the driver visible.
  std::memset(&out, 0x5A, sizeof out);
  DWORD returned = 0;
  EXPECT_EQ(camera_.Property(PROPSETID_VIDCAP_VIDEOCONTROL, 0, CSPROPERTY_TYPE_SETSUPPORT, &record, sizeof record, &out,
                             sizeof out, &returned),
            ERROR_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&out)[0], 0x5A);
}

// Reads an engine property as a 32-bit integer, and its control mode when mode is given; a failed
// lookup is reported with the id in hex.
int32_t EngineInt(uint32_t id, uint32_t* mode = nullptr) {
  PvlValueRecord v{};
  EXPECT_TRUE(FakeCameraEngine::PropertyValue(id, &v, mode)) << std::hex << id;
  return v.payload.i32;
}

// Float counterpart of EngineInt, for properties such as zoom and aperture; no mode is read.
float EngineFloat(uint32_t id) {
  PvlValueRecord v{};
  EXPECT_TRUE(FakeCameraEngine::PropertyValue(id, &v)) << std::hex << id;
  return v.payload.f;
}

TEST_F(PropertiesTest, OpeningPushesThePublishedDefaultsToTheEngine) {
  uint32_t mode = 0;
  // Brightness 0 sits midway in -10000..10000, and (0 + 10000) / 20000 x 100 gives 50.
  EXPECT_EQ(EngineInt(ZUEUID_PROPERTY_BRIGHTNESS, &mode), 50) << "0 on -10000..10000 is 50 on 0..100";
  EXPECT_EQ(mode, 2u) << "manual";
  // 100 of 10000 is one percent, so the engine receives 1.
  EXPECT_EQ(EngineInt(ZUEUID_PROPERTY_CONTRAST), 1) << "100 on 0..10000";
  EXPECT_EQ(EngineInt(ZUEUID_PROPERTY_SHARPNESS), 50) << "equal ranges pass unchanged";
  // 2^-4 s is 1/16 s, which is 62500 microseconds.
  EXPECT_EQ(EngineInt(ZUEUID_PROPERTY_SNAPSHOT_SHUTTER_SPEED, &mode), 62500) << "2^-4 s";
  EXPECT_EQ(mode, 3u) << "automatic";
  EXPECT_FLOAT_EQ(EngineFloat(ZUEUID_PROPERTY_ZOOM_MAGNIFICATION), 1.0f);
  EXPECT_FLOAT_EQ(EngineFloat(ZUEUID_PROPERTY_APERTURE), 2.0f);
  EXPECT_EQ(EngineInt(ZUEUID_PROPERTY_ANTIBANDING_MODE, &mode), 60);
  // The antibanding default uses selector 4, which the engine sees as control mode 0.
  EXPECT_EQ(mode, 0u) << "selector 4";
  EXPECT_EQ(uint32_t(EngineInt(ZUEUID_PROPERTY_CURRENT_FLASH_DEVICE_ID)), FakeEngineConfig().flashClass)
      << "the engine's first flash device is selected";
  uint32_t quality = 0;
  ASSERT_TRUE(FakeCameraEngine::StillPortValue(ZUEUID_PROPERTY_JPEG_QUALITY, &quality));
  // 1 + 7475 x 99 / 10000 is about 75.0, so the engine gets 75.
  EXPECT_EQ(quality, 75u) << "7475 of 10000 on 1..100";
  ASSERT_TRUE(FakeCameraEngine::StillPortValue(ZUEUID_PROPERTY_JPEG_THUMBNAIL_QUALITY, &quality));
  EXPECT_EQ(quality, 75u) << "the thumbnail quality follows";
}

TEST_F(PropertiesTest, ADefaultTheEngineCannotTakeMarksThePropertyUnsupported) {
  camera_.Close();
  // The engine refuses HDR defaults only from the next open on, so the camera is closed first.
  FakeCameraEngine::SetPropertyResult(ZUEUID_PROPERTY_HIGH_DYNAMIC_RANGE_MODE, PVL_E_UNSUPPORTED);
  ASSERT_EQ(camera_.Open(), ERROR_SUCCESS);
  // Only the HDR row's supported flag drops to 0; the hand-jitter row beside it stays supported.
  EXPECT_EQ(Device()->CameraControlRecord(CSPROPERTY_CAMERACONTROL_HIGH_DYNAMIC_RANGE - 248).supported, 0u);
  EXPECT_EQ(Device()->CameraControlRecord(CSPROPERTY_CAMERACONTROL_HAND_JITTER_REDUCTION - 248).supported, 1u)
      << "only the refused row";
}

}  // namespace
}  // namespace ostrel_test
