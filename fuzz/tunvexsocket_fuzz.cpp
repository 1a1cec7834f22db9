// The tuning server's socket framing as a hostile tool meets it: one loopback
// connection per input, the input's bytes sent in pieces of the sizes it names (headers
// and payloads split anywhere, lengths that lie, codes out of range, several requests
// back to back), then an orderly close or a reset. The server must survive and serve
// the next tool: every input starts with a new connection that has to get its ack.
// What comes back is read to the end and handed to the tool's reply decoders.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ctunvexcatalog.h"
#include "ctunvexprotocolthread.h"
#include "fakeregistry.h"
#include "fuzzinput.h"
#include "rawtcp.h"
#include "tunvexprotocol.h"
#include "wince_sim.h"

namespace {

// A server's catalog with values of every kind, one hidden, one summary item.
struct Tables {
  int8_t s8 = -5;
  uint16_t u16 = 60000;
  int32_t s32[4] = {1, -2, 3, -4};
  uint32_t u32 = 33;
  float f32 = 0.5f;
  double f64 = 0.25;
  int32_t q10 = 1536;
  uint16_t curve[40] = {};
  FakeRegistry tuning;
  FakeRegistry aec;
  Tables() {
    tuning.Add("T-S8", &s8, TUNING_TYPE_S8, 1);
    tuning.Add("T-U16", &u16, TUNING_TYPE_U16, 1);
    tuning.Add("T-S32", s32, TUNING_TYPE_S32, 4);
    tuning.Add("T-Float", &f32, TUNING_TYPE_FLOAT, 1);
    tuning.Add("T-Curve", curve, TUNING_TYPE_U16, 40);
    tuning.Add("T-Hidden", &u32, TUNING_TYPE_U32, 1, tunvex::kFlagHidden);
    aec.Add("AEC-Q10", &q10, TUNING_TYPE_Q10, 1, tunvex::kFlagSummary);
    aec.Add("AEC-Exposure", &f64, TUNING_TYPE_DOUBLE, 1, tunvex::kFlagNoJpeg);
  }
};

Tables* g_tables = nullptr;
CTunvexCatalog* g_catalog = nullptr;
CTunvexProtocolThread* g_server = nullptr;
uint16_t g_port = 0;

// Long enough for a loaded machine; a server that takes longer is wedged.
constexpr int kWedgedMs = 20000;

[[noreturn]] void Wedged(const char* what) {
  std::fprintf(stderr, "tunvexsocket: the server %s\n", what);
  std::abort();
}

// Hands every reply block the stream holds to the decoder of its code.
void DecodeReplies(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& got) {
  size_t in = 0, out = 0;
  while (in + tunvex::kHeaderSize <= sent.size() && out < got.size()) {
    uint16_t code = tunvex::GetU16(sent.data() + in);
    uint32_t length = tunvex::GetU32(sent.data() + in + 2);
    // A length past what was sent ends the requests (and keeps the sum from wrapping).
    if (length > sent.size() - in - tunvex::kHeaderSize) break;
    in += tunvex::kHeaderSize + size_t(length) + tunvex::kTrailerSize;
    size_t reply = tunvex::ReplySize(code);
    size_t have = got.size() - out < reply ? got.size() - out : reply;
    if (have < 1) break;
    const uint8_t* block = got.data() + out + 1;  // past the success byte
    size_t size = have - 1;
    tunvex::ListPage page;
    tunvex::ParmsAnswer answer;
    bool pending = false;
    std::string version;
    switch (code) {
      case tunvex::kCodeGetList:
        tunvex::DecodeGetList(block, size, &page);
        break;
      case tunvex::kCodeGetParms:
        tunvex::DecodeGetParms(block, size, &answer);
        break;
      case tunvex::kCodeSetParms:
        tunvex::DecodePendingFlag(block, size, &pending);
        break;
      default:
        tunvex::DecodeVersion(block, size, &version);
        break;
    }
    out += reply;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CeSimDebugSetQuiet(getenv("TUNVEXSOCKET_VERBOSE") ? FALSE : TRUE);
  setenv("TUNVEX_PORT", "0", 1);  // any free loopback port
  g_tables = new Tables;
  g_catalog = new CTunvexCatalog;
  if (getenv("TUNVEXSOCKET_VERBOSE"))
    g_catalog->SetLog([](void*, const char* line) { std::fprintf(stderr, "%s", line); }, nullptr);
  else
    g_catalog->SetLog([](void*, const char*) {}, nullptr);
  g_catalog->SetApply([](void*) -> PvlResult { return PVL_OK; }, nullptr);
  g_catalog->Register(&g_tables->tuning, "TuningData");
  g_catalog->Register(&g_tables->aec, "AEC");
  g_server = new CTunvexProtocolThread(g_catalog);
  // Short limits, so that a stalled request or an idle tool costs little; the
  // server's own checks of them are what is fuzzed.
  g_server->SetRequestDeadline(200);
  g_server->SetIdleHandover(200);
  if (g_server->CreateProtocolThread() != 0 || !g_server->WaitListening(30000)) Wedged("does not listen");
  g_port = g_server->Port();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  camera::fuzz::Input in(data, size);
  uint8_t shape = in.Take<uint8_t>();
  uint8_t piece = in.Take<uint8_t>();
  std::string_view stream = in.Rest();
  std::vector<uint8_t> sent(stream.begin(), stream.end());

  int fd = camera::fuzz::RawConnect(g_port);
  if (fd < 0) Wedged("refuses a connection");
  std::vector<uint8_t> ack = camera::fuzz::RawReceive(fd, tunvex::kAckSize, kWedgedMs);
  if (!tunvex::IsAck(ack.data(), ack.size())) {
    std::fprintf(stderr, "tunvexsocket: %zu bytes came instead of the ack\n", ack.size());
    Wedged("did not acknowledge a new tool");
  }

  // Pieces of 1..256 bytes, or the whole stream at once.
  size_t step = piece ? piece : sent.size();
  for (size_t at = 0; at < sent.size(); at += step) {
    size_t n = sent.size() - at < step ? sent.size() - at : step;
    camera::fuzz::RawSend(fd, sent.data() + at, n);
  }
  if (shape & 1) {
    // A reset: the tool vanishes mid-conversation.
    camera::fuzz::RawReset(fd);
    return 0;
  }
  camera::fuzz::RawShutdown(fd);
  std::vector<uint8_t> got = camera::fuzz::RawReceive(fd, SIZE_MAX, kWedgedMs);
  camera::fuzz::RawClose(fd);
  DecodeReplies(sent, got);
  return 0;
}
