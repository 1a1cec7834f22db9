// The capture client over the device manager's file calls and message queues.
#include "camclient.h"

#include <cstdlib>
#include <cstring>

#include "chipset.h"

namespace camclient {

// Any handle already held is closed first, so reopening does not leak it. Share mode 0 opens the
// device exclusively. Both INVALID_HANDLE_VALUE and null count as failure, and a zero last-error
// becomes ERROR_OPEN_FAILED, so a failed open never returns ERROR_SUCCESS.
DWORD DeviceHandle::Open(const WCHAR* name) {
  Close();
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    DWORD error = GetLastError();
    return error ? error : ERROR_OPEN_FAILED;
  }
  handle_ = h;
  return ERROR_SUCCESS;
}

// Closing with no handle succeeds, so repeated calls are harmless.
DWORD DeviceHandle::Close() {
  if (!handle_) return ERROR_SUCCESS;
  HANDLE h = handle_;
  // The member is cleared before CloseHandle, so a failed close still leaves the object closed and
  // never retries the old handle.
  handle_ = nullptr;
  return CloseHandle(h) ? ERROR_SUCCESS : GetLastError();
}

// Every device request in this file goes through here and gets a Win32 error code back instead of
// a BOOL.
DWORD DeviceHandle::IoControl(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
                              DWORD* returned) const {
  DWORD bytes = 0;
  // The last error is reset so a stale code from an earlier call is not reported for this one.
  SetLastError(ERROR_SUCCESS);
  BOOL ok = DeviceIoControl(handle_, code, const_cast<void*>(in), inLength, out, outLength, &bytes, nullptr);
  // The byte count is passed back even when the call fails. ReadName and PinDataRanges need it
  // from their ERROR_MORE_DATA size probes.
  if (returned) *returned = bytes;
  if (ok) return ERROR_SUCCESS;
  DWORD error = GetLastError();
  // A failure with no error code is turned into ERROR_GEN_FAILURE, so callers can test for
  // ERROR_SUCCESS alone.
  return error ? error : ERROR_GEN_FAILURE;
}

DWORD Camera::Property(const CsGuid& set, uint32_t id, uint32_t flags, void* record, DWORD recordSize, void* out,
                       DWORD outLength, DWORD* returned) const {
  // The record must have room for the CSPROPERTY header, which is written over its first bytes.
  // The whole record is then sent as the input buffer.
  if (recordSize < sizeof(CSPROPERTY)) return ERROR_INVALID_PARAMETER;
  CSPROPERTY header{set, id, flags};
  std::memcpy(record, &header, sizeof header);
  return IoControl(IOCTL_CS_PROPERTY, record, recordSize, out, outLength, returned);
}

DWORD Camera::Get(const CsGuid& set, uint32_t id, void* record, DWORD size, DWORD* returned) const {
  // The driver gets a copy as input while replying into the caller's record, so the input and
  // output buffers are never the same memory.
  std::vector<uint8_t> in(static_cast<uint8_t*>(record), static_cast<uint8_t*>(record) + size);
  if (size < sizeof(CSPROPERTY)) return ERROR_INVALID_PARAMETER;
  return Property(set, id, CSPROPERTY_TYPE_GET, in.data(), size, record, size, returned);
}

DWORD Camera::Set(const CsGuid& set, uint32_t id, void* record, DWORD size) const {
  return Property(set, id, CSPROPERTY_TYPE_SET, record, size, nullptr, 0, nullptr);
}

DWORD Camera::Version(uint32_t* version) const {
  CSPROPERTY header{};
  return Property(CSPROPSETID_VERSION, 0, CSPROPERTY_TYPE_GET, &header, sizeof header, version, sizeof *version);
}

DWORD Camera::PinTypeCount(uint32_t* count) const {
  CSPROPERTY header{};
  return Property(CSPROPSETID_Pin, CSPROPERTY_PIN_CTYPES, CSPROPERTY_TYPE_GET, &header, sizeof header, count,
                  sizeof *count);
}

DWORD Camera::PinInstances(uint32_t pin, CSPIN_CINSTANCES* instances) const {
  CSP_PIN request{};
  request.PinId = pin;
  return Property(CSPROPSETID_Pin, CSPROPERTY_PIN_CINSTANCES, CSPROPERTY_TYPE_GET, &request, sizeof request, instances,
                  sizeof *instances);
}

DWORD Camera::PinCategory(uint32_t pin, CsGuid* category) const {
  CSP_PIN request{};
  request.PinId = pin;
  return Property(CSPROPSETID_Pin, CSPROPERTY_PIN_CATEGORY, CSPROPERTY_TYPE_GET, &request, sizeof request, category,
                  sizeof *category);
}

namespace {

// A name reply: ask for the size, then the name.
DWORD ReadName(const Camera& camera, uint32_t id, uint32_t pin, std::u16string* name) {
  CSP_PIN request{};
  request.PinId = pin;
  DWORD needed = 0;
  // This is a size probe with no output buffer. The driver is expected to answer ERROR_MORE_DATA
  // with the needed byte count, and a plain success here is reported as ERROR_INVALID_DATA.
  DWORD r = camera.Property(CSPROPSETID_Pin, id, CSPROPERTY_TYPE_GET, &request, sizeof request, nullptr, 0, &needed);
  if (r != ERROR_MORE_DATA) return r == ERROR_SUCCESS ? ERROR_INVALID_DATA : r;
  // The byte count becomes a count of 16-bit units. For example, needed = 12 gives 6 units, and a
  // reply of "Pin 1" plus its terminator leaves "Pin 1" once trailing nulls are popped.
  std::u16string buffer(needed / sizeof(WCHAR), u'\0');
  r = camera.Property(CSPROPSETID_Pin, id, CSPROPERTY_TYPE_GET, &request, sizeof request, buffer.data(), needed);
  if (r != ERROR_SUCCESS) return r;
  while (!buffer.empty() && buffer.back() == u'\0') buffer.pop_back();
  *name = buffer;
  return ERROR_SUCCESS;
}

}  // namespace

DWORD Camera::PinName(uint32_t pin, std::u16string* name) const {
  return ReadName(*this, CSPROPERTY_PIN_NAME, pin, name);
}

// Device names are asked for with pin id 0.
DWORD Camera::PinDeviceName(std::u16string* name) const { return ReadName(*this, CSPROPERTY_PIN_DEVICENAME, 0, name); }

DWORD Camera::PinDataRanges(uint32_t pin, std::vector<CS_DATARANGE_VIDEO>* ranges) const {
  CSP_PIN request{};
  request.PinId = pin;
  DWORD needed = 0;
  // The first call probes the reply size, just as ReadName does.
  DWORD r = Property(CSPROPSETID_Pin, CSPROPERTY_PIN_DATARANGES, CSPROPERTY_TYPE_GET, &request, sizeof request, nullptr,
                     0, &needed);
  if (r != ERROR_MORE_DATA) return r == ERROR_SUCCESS ? ERROR_INVALID_DATA : r;
  if (needed < sizeof(CSMULTIPLE_ITEM)) return ERROR_INVALID_DATA;
  std::vector<uint8_t> buffer(needed);
  r = Property(CSPROPSETID_Pin, CSPROPERTY_PIN_DATARANGES, CSPROPERTY_TYPE_GET, &request, sizeof request, buffer.data(),
               needed);
  if (r != ERROR_SUCCESS) return r;
  CSMULTIPLE_ITEM item;
  std::memcpy(&item, buffer.data(), sizeof item);
  // The reply must be a CSMULTIPLE_ITEM whose Size equals the whole reply, followed by exactly
  // Count video ranges. For Count = 2, needed must equal sizeof(CSMULTIPLE_ITEM) + 2 *
  // sizeof(CS_DATARANGE_VIDEO). The product is taken in 64 bits so a huge Count cannot wrap around
  // and pass the check.
  if (item.Size != needed || uint64_t(item.Count) * sizeof(CS_DATARANGE_VIDEO) + sizeof item != needed)
    return ERROR_INVALID_DATA;
  ranges->resize(item.Count);
  if (item.Count) std::memcpy(ranges->data(), buffer.data() + sizeof item, needed - sizeof item);
  return ERROR_SUCCESS;
}

DWORD Camera::PinDataIntersection(uint32_t pin, const std::vector<CS_DATARANGE_VIDEO>& offered,
                                  CS_DATAFORMAT_VIDEOINFOHEADER* format) const {
  // The input is laid out as the pin request, then a CSMULTIPLE_ITEM giving the per-entry size and
  // the entry count, then the offered ranges. Property fills in the header at the front.
  std::vector<uint8_t> in(sizeof(CSP_PIN) + sizeof(CSMULTIPLE_ITEM) + offered.size() * sizeof(CS_DATARANGE_VIDEO));
  CSP_PIN request{};
  request.PinId = pin;
  std::memcpy(in.data(), &request, sizeof request);
  CSMULTIPLE_ITEM item{DWORD(sizeof(CS_DATARANGE_VIDEO)), DWORD(offered.size())};
  std::memcpy(in.data() + sizeof request, &item, sizeof item);
  if (!offered.empty())
    std::memcpy(in.data() + sizeof request + sizeof item, offered.data(), offered.size() * sizeof(CS_DATARANGE_VIDEO));
  return Property(CSPROPSETID_Pin, CSPROPERTY_PIN_DATAINTERSECTION, CSPROPERTY_TYPE_GET, in.data(), DWORD(in.size()),
                  format, sizeof *format);
}

// One VIDEOPROCAMP-shaped record is used for whatever set is passed. Any of the output pointers
// may be null to skip that field.
DWORD Camera::GetValue(const CsGuid& set, uint32_t id, int32_t* value, uint32_t* flags, uint32_t* capabilities) const {
  CSPROPERTY_VIDEOPROCAMP_S record{};
  DWORD r = Get(set, id, &record, sizeof record);
  if (r != ERROR_SUCCESS) return r;
  if (value) *value = record.Value;
  if (flags) *flags = record.Flags;
  if (capabilities) *capabilities = record.Capabilities;
  return ERROR_SUCCESS;
}

DWORD Camera::SetValue(const CsGuid& set, uint32_t id, int32_t value, uint32_t flags) const {
  // Capabilities stays zero; only Value and Flags are sent.
  CSPROPERTY_VIDEOPROCAMP_S record{};
  record.Value = value;
  record.Flags = flags;
  return Set(set, id, &record, sizeof record);
}

// Two queries are made: basic support gives the signed minimum and maximum, and the default-values
// query gives the default. Nothing is written out unless both succeed.
DWORD Camera::Range(const CsGuid& set, uint32_t id, int32_t* minimum, int32_t* maximum, int32_t* defaultValue) const {
  CSPROPERTY header{};
  CSPROPERTY_BASICSUPPORT_REPLY basic{};
  DWORD r = Property(set, id, CSPROPERTY_TYPE_BASICSUPPORT, &header, sizeof header, &basic, sizeof basic);
  if (r != ERROR_SUCCESS) return r;
  CSPROPERTY_DEFAULTVALUES_REPLY def{};
  r = Property(set, id, CSPROPERTY_TYPE_DEFAULTVALUES, &header, sizeof header, &def, sizeof def);
  if (r != ERROR_SUCCESS) return r;
  if (minimum) *minimum = basic.Stepping.SignedMinimum;
  if (maximum) *maximum = basic.Stepping.SignedMaximum;
  if (defaultValue) *defaultValue = def.Default;
  return ERROR_SUCCESS;
}

DWORD Camera::MakerSet(uint32_t id, uint32_t value) const {
  CSPROPERTY header{};
  // The value travels in the output buffer of a SET, with only the header as input.
  return Property(VANTOR_PROPSETID_CAMERA, id, CSPROPERTY_TYPE_SET, &header, sizeof header, &value, sizeof value);
}

DWORD Camera::Trigger(uint32_t pin) const {
  CSPROPERTY_VIDEOCONTROL_S request{};
  // StreamIndex picks which pin the trigger applies to.
  request.StreamIndex = pin;
  request.Value = CS_VIDEOCONTROL_FLAG_TRIGGER;
  return Property(PROPSETID_VIDCAP_VIDEOCONTROL, CSPROPERTY_VIDEOCONTROL_MODE, CSPROPERTY_TYPE_SET, &request,
                  sizeof request, nullptr, 0);
}

CS_DATAFORMAT_VIDEOINFOHEADER FormatOfRange(const CS_DATARANGE_VIDEO& range) {
  CS_DATAFORMAT_VIDEOINFOHEADER f{};
  f.DataFormat = range.DataRange;
  // The copied DataRange header carries the range's own size, so FormatSize is overwritten with
  // the size of the format structure.
  f.DataFormat.FormatSize = sizeof f;
  f.VideoInfoHeader = range.VideoInfoHeader;
  return f;
}

uint32_t RangeFourcc(const CS_DATARANGE_VIDEO& range) {
  // Bit 0x8000 is cleared, so two compressions that differ only in that bit compare equal.
  return range.VideoInfoHeader.bmiHeader.biCompression & ~0x8000u;
}

// A zero width, height or fourcc matches anything. Height is compared by absolute value, so
// top-down (negative) heights match too. With largest false the first match is returned; otherwise
// the match with most pixels wins.
const CS_DATARANGE_VIDEO* FindRange(const std::vector<CS_DATARANGE_VIDEO>& ranges, uint32_t width, uint32_t height,
                                    uint32_t fourcc, bool largest) {
  const CS_DATARANGE_VIDEO* best = nullptr;
  uint64_t bestPixels = 0;
  for (const CS_DATARANGE_VIDEO& r : ranges) {
    const CS_BITMAPINFOHEADER& b = r.VideoInfoHeader.bmiHeader;
    uint32_t h = uint32_t(b.biHeight < 0 ? -b.biHeight : b.biHeight);
    if ((width && uint32_t(b.biWidth) != width) || (height && h != height)) continue;
    if (fourcc && RangeFourcc(r) != (fourcc & ~0x8000u)) continue;
    if (!largest) return &r;
    uint64_t pixels = uint64_t(uint32_t(b.biWidth)) * h;
    // The strict comparison keeps the earlier entry on ties. For example, with 640x480 and
    // 1280x720 both matching, 921600 beats 307200, so the 1280x720 range is returned.
    if (!best || pixels > bestPixels) best = &r, bestPixels = pixels;
  }
  return best;
}

Pin::~Pin() {
  // Stopped first: the driver refuses to give back a buffer it still holds, and the
  // memory is freed all the same.
  if (IsOpen()) SetState(CSSTATE_STOP);
  // Buffers are released while the handle is still open, because DeallocateBuffers sends
  // CS_DEALLOCATE only when IsOpen() is true.
  DeallocateBuffers();
  Close();
  CloseQueue();
}

void Pin::CloseQueue() {
  if (queue_) CloseMsgQueue(queue_);
  // The member is cleared so a later CloseQueue or Instantiate does not reuse a closed handle.
  queue_ = nullptr;
}

DWORD Pin::Instantiate(uint32_t pinId, uint32_t maxMessages) {
  // The unnamed read queue is created once and kept for later calls. Its handle goes to the driver
  // in the request, and NextBuffer reads buffer completions from it.
  if (!queue_) {
    MSGQUEUEOPTIONS options{};
    options.dwSize = sizeof options;
    options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    options.dwMaxMessages = maxMessages;
    options.cbMaxMessage = sizeof(CS_MSGQUEUE_BUFFER_MESSAGE);
    options.bReadAccess = TRUE;
    queue_ = CreateMsgQueue(nullptr, &options);
    if (!queue_) {
      DWORD error = GetLastError();
      return error ? error : ERROR_OPEN_FAILED;
    }
  }
  CSPROPERTY_STREAMEX_S request{};
  request.CsPin = {CSPROPSETID_StreamEx, 0, CSPROPERTY_TYPE_SET};
  request.PinId = pinId;
  request.hMsgQueue = reinterpret_cast<uintptr_t>(queue_);
  DWORD returned = 0;
  return IoControl(IOCTL_STREAM_INSTANTIATE, &request, sizeof request, nullptr, 0, &returned);
}

// Unlike Camera::Property, the header alone is the input, and value is the output buffer even for
// a SET. That is why SetFormat and SetState pass their data there.
DWORD Pin::Property(const CsGuid& set, uint32_t id, uint32_t flags, void* value, DWORD valueSize,
                    DWORD* returned) const {
  CSPROPERTY header{set, id, flags};
  DWORD bytes = 0;
  DWORD r = IoControl(IOCTL_CS_PROPERTY, &header, sizeof header, value, valueSize, &bytes);
  if (returned) *returned = bytes;
  return r;
}

DWORD Pin::SetFormat(const CS_DATAFORMAT_VIDEOINFOHEADER& format) const {
  // A copy is made because the output buffer has to be writable.
  CS_DATAFORMAT_VIDEOINFOHEADER copy = format;
  return Property(CSPROPSETID_Connection, CSPROPERTY_CONNECTION_DATAFORMAT, CSPROPERTY_TYPE_SET, &copy, sizeof copy);
}

DWORD Pin::Framing(CSALLOCATOR_FRAMING* framing) const {
  return Property(CSPROPSETID_Connection, CSPROPERTY_CONNECTION_ALLOCATORFRAMING, CSPROPERTY_TYPE_GET, framing,
                  sizeof *framing);
}

DWORD Pin::SetState(uint32_t state) const {
  return Property(CSPROPSETID_Connection, CSPROPERTY_CONNECTION_STATE, CSPROPERTY_TYPE_SET, &state, sizeof state);
}

DWORD Pin::State(uint32_t* state) const {
  return Property(CSPROPSETID_Connection, CSPROPERTY_CONNECTION_STATE, CSPROPERTY_TYPE_GET, state, sizeof *state);
}

DWORD Pin::BufferCommand(uint32_t command, CS_STREAM_DESCRIPTOR* descriptor) const {
  uint32_t in[2] = {command, uint32_t(reinterpret_cast<uintptr_t>(descriptor))};  // the driver reads the command only
  DWORD returned = 0;
  // The descriptor goes as the output buffer, so the driver can fill it in.
  return IoControl(IOCTL_CS_BUFFERS, in, sizeof in, descriptor, sizeof *descriptor, &returned);
}

DWORD Pin::Enqueue(CS_STREAM_DESCRIPTOR* descriptor) const { return BufferCommand(CS_ENQUEUE, descriptor); }

void Pin::FreeMemory(Buffer& b) {
  // Memory of the Driver kind is never freed here. Clearing the pointer makes a second call do
  // nothing.
  if (b.kind == BufferMemory::Contiguous && b.memory) pmem_free(b.memory);
  if (b.kind == BufferMemory::Heap) std::free(b.memory);
  b.memory = nullptr;
}

DWORD Pin::AllocateBuffers(BufferMemory memory) {
  CSALLOCATOR_FRAMING framing{};
  DWORD r = Framing(&framing);
  if (r != ERROR_SUCCESS) return r;
  // The pin says whose buffers it takes: the driver's (mode 1) or the client's.
  if (framing.RequirementsFlags == 1)
    memory = BufferMemory::Driver;
  else if (memory == BufferMemory::Driver)
    memory = BufferMemory::Contiguous;
  // If a buffer fails partway through, the buffers already built stay in buffers_ for
  // DeallocateBuffers to release; AllocateInto has already freed the failing one's memory.
  for (uint32_t i = 0; i < framing.Frames; ++i) {
    auto b = std::make_unique<Buffer>();
    b->kind = memory;
    r = AllocateInto(*b, framing.FrameSize);
    if (r != ERROR_SUCCESS) return r;
    buffers_.push_back(std::move(b));
  }
  return ERROR_SUCCESS;
}

DWORD Pin::AllocateInto(Buffer& b, uint32_t frameSize) {
  // The descriptor is reset so a buffer reused after DeallocateBuffer starts clean. For the Driver
  // kind, memory stays null, so Data is zero.
  b.descriptor = CS_STREAM_DESCRIPTOR{};
  CSSTREAM_HEADER& h = b.descriptor.CsStreamHeader;
  h.Size = sizeof(CSSTREAM_HEADER);
  h.FrameExtent = frameSize;
  b.descriptor.CsFrameInfo.ExtendedHeaderSize = sizeof(CS_FRAME_INFO);
  if (b.kind == BufferMemory::Contiguous) b.memory = pmem_malloc(frameSize, 0);
  if (b.kind == BufferMemory::Heap) b.memory = std::calloc(1, frameSize);
  if (b.kind != BufferMemory::Driver && !b.memory) return ERROR_OUTOFMEMORY;
  h.Data = reinterpret_cast<uintptr_t>(b.memory);
  DWORD r = BufferCommand(CS_ALLOCATE, &b.descriptor);
  // This flag records whether a CS_DEALLOCATE is owed for this buffer.
  b.allocated = r == ERROR_SUCCESS;
  if (r != ERROR_SUCCESS) FreeMemory(b);
  return r;
}

DWORD Pin::DeallocateBuffer(size_t i) {
  if (i >= buffers_.size()) return ERROR_INVALID_PARAMETER;
  DWORD r = BufferCommand(CS_DEALLOCATE, &buffers_[i]->descriptor);
  // The memory is freed only once the driver has given the buffer back. On failure the buffer
  // keeps its memory and allocated flag.
  if (r == ERROR_SUCCESS) {
    buffers_[i]->allocated = false;
    FreeMemory(*buffers_[i]);
  }
  return r;
}

DWORD Pin::AllocateBuffer(size_t i) {
  if (i >= buffers_.size()) return ERROR_INVALID_PARAMETER;
  CSALLOCATOR_FRAMING framing{};
  // The framing is read again so a buffer given back by DeallocateBuffer is refilled at the
  // current frame size.
  DWORD r = Framing(&framing);
  if (r != ERROR_SUCCESS) return r;
  return AllocateInto(*buffers_[i], framing.FrameSize);
}

DWORD Pin::EnqueueAll() {
  for (auto& b : buffers_) {
    DWORD r = Enqueue(&b->descriptor);
    // The loop stops at the first failure. Buffers enqueued before it stay with the driver.
    if (r != ERROR_SUCCESS) return r;
  }
  return ERROR_SUCCESS;
}

DWORD Pin::DeallocateBuffers() {
  DWORD result = ERROR_SUCCESS;
  for (auto& b : buffers_) {
    if (IsOpen() && b->allocated) {
      DWORD r = BufferCommand(CS_DEALLOCATE, &b->descriptor);
      // Only the first error is kept, and the loop goes on so every buffer's memory is still freed
      // and buffers_ is emptied.
      if (r != ERROR_SUCCESS && result == ERROR_SUCCESS) result = r;
    }
    FreeMemory(*b);
  }
  buffers_.clear();
  return result;
}

DWORD Pin::NextBuffer(CS_STREAM_DESCRIPTOR** descriptor, DWORD timeoutMs) const {
  // The queue exists only after Instantiate.
  if (!queue_) return ERROR_INVALID_HANDLE;
  CS_MSGQUEUE_BUFFER_MESSAGE message{};
  DWORD bytes = 0, flags = 0;
  if (!ReadMsgQueue(queue_, &message, sizeof message, &bytes, timeoutMs, &flags)) {
    DWORD error = GetLastError();
    return error ? error : ERROR_GEN_FAILURE;
  }
  // The message must be complete, carry the expected size and flag values, and hold a non-null
  // descriptor. The descriptor returned belongs to the driver's completion, and the caller gives
  // it back with Enqueue.
  if (bytes != sizeof message || message.Size != 12 || message.Flags != 1 || !message.pStreamDescriptor)
    return ERROR_INVALID_DATA;
  *descriptor = reinterpret_cast<CS_STREAM_DESCRIPTOR*>(uintptr_t(message.pStreamDescriptor));
  return ERROR_SUCCESS;
}

// This waits up to timeoutMs for one frame, then drains the queue without waiting and keeps only
// the newest. For example, with A, B and C queued, A and B are re-enqueued and C is returned.
DWORD Pin::ReviewFrame(CS_STREAM_DESCRIPTOR** descriptor, DWORD timeoutMs) const {
  CS_STREAM_DESCRIPTOR* newest = nullptr;
  DWORD r = NextBuffer(&newest, timeoutMs);
  if (r != ERROR_SUCCESS) return r;
  CS_STREAM_DESCRIPTOR* next = nullptr;
  // Any read error, including the zero-timeout wait finding the queue empty, ends the drain.
  while (NextBuffer(&next, 0) == ERROR_SUCCESS) {
    // An older preview frame: back to the driver.
    if ((r = Enqueue(newest)) != ERROR_SUCCESS) return r;
    newest = next;
  }
  *descriptor = newest;
  return ERROR_SUCCESS;
}

DWORD AsyncQueueReader::Open() {
  // Any earlier queue is closed first.
  Close();
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  options.dwMaxMessages = CAM_ASYNC_QUEUE_MAX_MESSAGES;
  options.cbMaxMessage = sizeof(AsyncCameraMessage);
  options.bReadAccess = TRUE;
  // The queue is named, so another process can open the same queue by CAM_ASYNC_QUEUE_NAME and
  // write to it.
  queue_ = CreateMsgQueue(CAM_ASYNC_QUEUE_NAME, &options);
  if (!queue_) {
    DWORD error = GetLastError();
    return error ? error : ERROR_OPEN_FAILED;
  }
  return ERROR_SUCCESS;
}

void AsyncQueueReader::Close() {
  if (queue_) CloseMsgQueue(queue_);
  queue_ = nullptr;
}

DWORD AsyncQueueReader::Read(AsyncCameraMessage* message, DWORD timeoutMs) const {
  if (!queue_) return ERROR_INVALID_HANDLE;
  DWORD bytes = 0, flags = 0;
  if (!ReadMsgQueue(queue_, message, sizeof *message, &bytes, timeoutMs, &flags)) {
    DWORD error = GetLastError();
    return error ? error : ERROR_GEN_FAILURE;
  }
  // A message shorter than AsyncCameraMessage is reported as ERROR_INVALID_DATA.
  return bytes == sizeof *message ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

}  // namespace camclient
