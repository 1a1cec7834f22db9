// Every still format the Still pin publishes can be taken, into the client's
// contiguous memory and into plain memory (where the driver's own contiguous block
// holds the still until it is copied out): the buffers are allocated and a press
// gives a whole still of that format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ostrelboardfixture.h"

namespace {

using camclient::BufferMemory;
using camclient::Pin;
using ostrel_board::kWait;

// Runs one parameterized test twice, once with contiguous and once with heap buffer memory. For
// each video data range the Still pin reports, the test opens a new pin, sets that format, pauses
// it, allocates buffers, runs it, queues them and triggers one still. It then waits for a buffer
// larger than 1000 bytes, stops the pin, drains it and deallocates before moving to the next
// range. The camera stays open across all ranges.
class EveryStillFormat : public ostrel_board::QuietOstrelBoardTest,
                         public ::testing::WithParamInterface<BufferMemory> {};

TEST_P(EveryStillFormat, IsTaken) {
  camclient::Camera camera;
  ASSERT_EQ(camera.Open(), ERROR_SUCCESS);
  std::vector<CS_DATARANGE_VIDEO> ranges;
  ASSERT_EQ(camera.PinDataRanges(CS_PIN_STILL, &ranges), ERROR_SUCCESS);
  ASSERT_FALSE(ranges.empty());
  for (const CS_DATARANGE_VIDEO& range : ranges) {
    const CS_BITMAPINFOHEADER& b = range.VideoInfoHeader.bmiHeader;
    const uint32_t fourcc = camclient::RangeFourcc(range);
    // Trace label, e.g. width 640 and biHeight -480 give "640x480 fourcc 0x…"; abs() drops the
    // sign that marks a top-down bitmap.
    const std::string which =
        std::to_string(b.biWidth) + "x" + std::to_string(std::abs(b.biHeight)) + " fourcc 0x" + [&] {
          char s[16];
          std::snprintf(s, sizeof s, "%x", fourcc);
          return std::string(s);
        }();
    SCOPED_TRACE(which);
    Pin still;
    ASSERT_EQ(still.Open(), ERROR_SUCCESS);
    ASSERT_EQ(still.Instantiate(CS_PIN_STILL), ERROR_SUCCESS);
    ASSERT_EQ(still.SetFormat(camclient::FormatOfRange(range)), ERROR_SUCCESS);
    ASSERT_EQ(still.SetState(CSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(still.AllocateBuffers(GetParam()), ERROR_SUCCESS) << "allocate";
    ASSERT_EQ(still.SetState(CSSTATE_RUN), ERROR_SUCCESS);
    ASSERT_EQ(still.EnqueueAll(), ERROR_SUCCESS);
    ASSERT_EQ(camera.Trigger(CS_PIN_STILL), ERROR_SUCCESS) << "trigger";
    CS_STREAM_DESCRIPTOR* d = nullptr;
    ASSERT_EQ(still.NextBuffer(&d, kWait), ERROR_SUCCESS) << "no still";
    const uint32_t used = d->CsStreamHeader.DataUsed;
    ASSERT_GT(used, 1000u);
    // Only these JPEG ranges get the marker check; other formats pass on size alone.
    if (fourcc == (CAMERA_FOURCC_IJPG & ~0x8000u)) {
      const uint8_t* p = Pin::Data(*d);
      // A whole JPEG starts with SOI (FF D8) and ends with EOI (FF D9) at used-2 and used-1.
      EXPECT_TRUE(p[0] == 0xFF && p[1] == 0xD8 && p[used - 2] == 0xFF && p[used - 1] == 0xD9) << "a whole JPEG";
    }
    ASSERT_EQ(still.SetState(CSSTATE_STOP), ERROR_SUCCESS);
    // Takes back every buffer still returned with no wait, so none is outstanding when buffers are
    // deallocated.
    while (still.NextBuffer(&d, 0) == ERROR_SUCCESS) {
    }
    EXPECT_EQ(still.DeallocateBuffers(), ERROR_SUCCESS);
  }
  EXPECT_EQ(camera.Close(), ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Board, EveryStillFormat, ::testing::Values(BufferMemory::Contiguous, BufferMemory::Heap),
                         [](const ::testing::TestParamInfo<BufferMemory>& info) {
                           // Gives test names such as Board/EveryStillFormat.IsTaken/Plain.
                           return std::string(info.param == BufferMemory::Heap ? "Plain" : "Contiguous");
                         });

}  // namespace
