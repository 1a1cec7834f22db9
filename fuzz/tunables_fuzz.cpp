// Tunable values as a tuning tool writes them: through the tuning server's socket into
// the engine's tuning registry ("TuningData" and the 3A plug-ins' groups), then applied
// while the preview streams, so that the VFE block configurers re-run and the exposure,
// white-balance and focus plug-ins take the values on the next frames. Any listed item,
// any element (and one past the end), any text: numbers at the types' edges, in other
// notations, not numbers at all. The values written are put back and applied again
// after each input; the camera must then still answer and the preview bring frames.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boardcamera.h"
#include "fuzzinput.h"
#include "rawtcp.h"
#include "tunvexclient.h"
#include "tunvexprotocol.h"
#include "wince_sim.h"

namespace {

TunvexClient* g_tool = nullptr;
std::vector<tunvex::ListEntry> g_items;
uint16_t g_port = 0;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "tunables: %s\n", what.c_str());
  std::abort();
}

void EnableServer(const std::string& root) {
  ::mkdir((root + "/fs/~0x0106fa8a").c_str(), 0755);
  camera::fuzz::WriteImageFile(root, "fs/~0x0106fa8a/_TunvexEnabled.flg", "");
  // A port of its own, so that runs side by side do not meet.
  g_port = camera::fuzz::FreeLoopbackPort();
  ::setenv("TUNVEX_PORT", std::to_string(g_port).c_str(), 1);
}

const char* const kEdges[] = {"0",
                              "-1",
                              "1",
                              "127",
                              "-128",
                              "255",
                              "256",
                              "32767",
                              "-32768",
                              "65535",
                              "65536",
                              "2147483647",
                              "-2147483648",
                              "2147483648",
                              "4294967295",
                              "4294967296",
                              "9223372036854775807",
                              "-9223372036854775808",
                              "18446744073709551615",
                              "nan",
                              "-nan",
                              "inf",
                              "-inf",
                              "1e308",
                              "-1e308",
                              "1e-45",
                              "3.4028236e38",
                              "0.5",
                              "-0.0",
                              "0x10",
                              "1,5",
                              " 7",
                              "7 ",
                              "",
                              "+",
                              "-",
                              "1e",
                              "0.000001"};

std::string AText(camera::fuzz::Input& in) {
  uint8_t pick = in.Take<uint8_t>();
  char b[64];
  switch (pick % 4) {
    case 0:
      return kEdges[(pick >> 2) % (sizeof kEdges / sizeof kEdges[0])];
    case 1:
      std::snprintf(b, sizeof b, "%lld", static_cast<long long>(in.Take<int64_t>() >> (pick >> 2) % 64));
      return b;
    case 2:
      std::snprintf(b, sizeof b, "%.9g", static_cast<double>(in.Take<float>()));
      return b;
    default: {
      // Any text the request can carry (no NUL), of up to the longest element text.
      std::string text(in.Bytes(in.Take<uint8_t>() % (tunvex::kMaxValueText + 1)));
      for (char& c : text)
        if (!c) c = '0';
      return text;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CeSimDebugSetQuiet(getenv("TUNABLES_VERBOSE") ? FALSE : TRUE);
  camera::fuzz::BoardCamera::Up(&EnableServer);
  g_tool = new TunvexClient;
  g_tool->SetTimeout(30000);
  if (!g_tool->Connect("127.0.0.1", g_port)) Fail("the tuning server does not answer: " + g_tool->Error());
  if (!g_tool->ListAll(&g_items) || g_items.empty()) Fail("the tuning server lists nothing: " + g_tool->Error());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  camera::fuzz::BoardCamera& board = camera::fuzz::BoardCamera::Up();
  camera::fuzz::Input in(data, size);
  std::vector<tunvex::ParmWrite> writes;
  std::vector<tunvex::ParmRef> refs;
  for (int n = 0; n < 6 && in.Left(); ++n) {
    const tunvex::ListEntry& item = g_items[in.Take<uint16_t>() % g_items.size()];
    uint16_t element = in.Take<uint16_t>() % (item.count + 1u);  // now and then one past the end
    refs.push_back({item.id, element});
    writes.push_back({item.id, element, AText(in)});
  }
  if (writes.empty()) return 0;
  // What the elements held, to put back.
  std::vector<std::optional<std::string>> before;
  bool pending = false;
  if (!g_tool->Get(refs, &before, &pending)) Fail("reading values failed: " + g_tool->Error());

  // Text an element cannot hold is refused and leaves it as it was; the request's
  // other entries are written all the same, so the values are applied either way.
  if (!g_tool->Set(writes, &pending) && !g_tool->Refused()) Fail("the tool's write failed: " + g_tool->Error());
  if (!g_tool->Apply(&pending)) Fail("the tool's apply failed: " + g_tool->Error());
  // A few frames on the new values: the 3A plug-ins take them per frame.
  board.FramesFlow(500);
  board.FramesFlow(500);

  std::vector<tunvex::ParmWrite> restore;
  for (size_t i = 0; i < refs.size(); ++i)
    if (before[i]) restore.push_back({refs[i].id, refs[i].index, *before[i]});
  // Put back in the reverse order, so that an element written twice ends as it was.
  std::vector<tunvex::ParmWrite> reversed(restore.rbegin(), restore.rend());
  if (!reversed.empty() && (!g_tool->Set(reversed, &pending) || !g_tool->Apply(&pending)))
    Fail("putting values back failed: " + g_tool->Error());
  if (!board.Answers()) Fail("the camera no longer answers");
  if (!board.FramesFlow(20000)) Fail("the preview stopped");
  return 0;
}
