// What the engine makes of its configuration file, past the XML reader: sensor entries
// (any class, their default tuning data, best-shot sets with any index, name length and
// tuning class), plug-in entries (any class, any role text, any offline flag), in any
// number, and now and then the input's own bytes as the file. The engine is built in
// debug mode over its service doubles, initialised for a sensor (Bayer or YUV, exposure,
// white balance and focus on the sensor or not), takes best-shot modes, and is let go:
// it must refuse what it cannot use, and keep neither a framework block nor a
// reference to a service.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ccameraengine.h"
#include "ccameraenginefrontend.h"
#include "camerapropertyids.h"
#include "enginedoubles.h"
#include "fuzzinput.h"
#include "ielfs.h"
#include "orbhost_test.h"
#include "wince_sim.h"

namespace {

std::string g_root;
CPvlPtr<IEnv>* g_env = nullptr;

const char kName[] = "Fuzz.xml";

// Classes the doubles answer, and ones nobody does.
const uint32_t kClasses[] = {enginetest::kSensorClass,
                             enginetest::kDefaultTuning,
                             0x0108aecfu,
                             0x0108aed1u,
                             ZUEUID_CLASS_FLASH_ELFS,
                             0x01046293u,
                             0x010460c4u,
                             0x01045ccfu,
                             0x01045cd0u,
                             0u,
                             0xffffffffu};
const char* const kRoles[] = {"Flash", "AEC", "AWB", "AF", "Other", "aec", "", "AWBAWB"};
const char* const kFlags[] = {"FALSE", "TRUE", "false", "1", "", "MAYBE"};

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

uint32_t AClass(camera::fuzz::Input& in) {
  uint8_t pick = in.Take<uint8_t>();
  if (pick < 0xF0) return kClasses[pick % (sizeof kClasses / sizeof kClasses[0])];
  return in.Take<uint32_t>();
}

// A name of 0..255 characters: the reader keeps 49 and refuses what is longer than it takes.
std::string AName(camera::fuzz::Input& in) { return std::string(in.Take<uint8_t>(), 'N'); }

std::string Attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + value + "\"";
}

std::string MakeConfig(camera::fuzz::Input& in) {
  std::string xml = "<?xml version=\"1.0\"?>\n<CameraEngineConfig>\n";
  uint8_t sensors = in.Take<uint8_t>() % 4;
  for (uint8_t s = 0; s < sensors; ++s) {
    xml += "<SensorConfig" + Attribute("ClassID", Hex(AClass(in))) + ">\n";
    uint8_t shape = in.Take<uint8_t>();
    if (shape & 1) xml += "<DefaultTuningData" + Attribute("ClassID", Hex(AClass(in))) + "/>\n";
    uint8_t sets = (shape >> 1) % 16;
    for (uint8_t b = 0; b < sets; ++b) {
      uint8_t kind = in.Take<uint8_t>();
      std::string index = kind & 1 ? std::to_string(in.Take<uint32_t>()) : std::to_string(kind % 12);
      xml += "<BestShotConfig" + Attribute("Name", AName(in)) + Attribute("Index", index) +
             Attribute("ClassID", Hex(AClass(in))) + "/>\n";
    }
    xml += "</SensorConfig>\n";
  }
  uint8_t plugins = in.Take<uint8_t>() % 8;
  xml += "<ELFS>\n";
  for (uint8_t p = 0; p < plugins; ++p) {
    uint8_t role = in.Take<uint8_t>();
    xml += "<Plugin" + Attribute("ClassID", Hex(AClass(in))) +
           Attribute("Role", kRoles[role % (sizeof kRoles / sizeof kRoles[0])]) +
           Attribute("OfflineProc", kFlags[(role >> 3) % (sizeof kFlags / sizeof kFlags[0])]) + "/>\n";
  }
  xml += "</ELFS>\n</CameraEngineConfig>\n";
  return xml;
}

}  // namespace

// The doubles write their own configurations through this; here the image is the fuzzer's.
namespace camera::test {
void WriteImageFile(std::string_view relative, std::string_view contents) {
  camera::fuzz::WriteImageFile(g_root, std::string(relative), contents);
}
}  // namespace camera::test

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = camera::fuzz::MakeFuzzImage();
  CeSimDebugSetQuiet(getenv("ENGINECONFIG_VERBOSE") ? FALSE : TRUE);
  ::mkdir((g_root + "/fs/~0x01061a6f").c_str(), 0755);
  g_env = new CPvlPtr<IEnv>;
  if (env_env_CreateInstance(ZUEUID_CLASS_ENV, g_env->Out()) != PVL_OK) {
    std::fprintf(stderr, "engineconfig: no environment\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  camera::fuzz::Input in(data, size);
  uint8_t shape = in.Take<uint8_t>();
  uint8_t sensorKind = in.Take<uint8_t>();
  uint32_t cameraId = shape & 0x10 ? in.Take<uint32_t>() : enginetest::kSensorClass;
  std::string xml;
  if ((shape & 0x0F) == 0) {
    xml = std::string(in.Rest());
  } else {
    xml = MakeConfig(in);
  }
  camera::fuzz::WriteImageFile(g_root, std::string("fs/~0x01061a6f/") + kName, xml);

  uint32_t blocks = OrbhostTest_LiveBlocks(nullptr);
  {
    enginetest::EngineDoubles doubles;
    doubles.sensor.SetYuv(sensorKind & 1);
    doubles.sensor.capabilities.Words[0] = (sensorKind >> 1) & 1;  // exposure on the sensor
    doubles.sensor.capabilities.Words[4] = (sensorKind >> 2) & 7;  // focus: 2 on the sensor, 4 by algorithm
    doubles.sensor.capabilities.Words[6] = (sensorKind >> 5) & 1;  // white balance on the sensor
    CCameraEngine* engine = nullptr;
    if (CCameraEngine::CreateUnregistered(g_env->Get(), true, (std::string("fs:/~0x01061a6f/") + kName).c_str(),
                                          &engine) == PVL_OK) {
      engine->SetCameraId(cameraId);
      if (engine->Initialize() == PVL_OK) {
        // Best-shot modes by the property's index, on and off, as a client sets them.
        CPvlPtr<IProperties> store;
        if (engine->FrontEnd()->GetPropertyStore(&store) == PVL_OK) {
          for (int i = 0; i < 3 && in.Left(); ++i) {
            PvlPropertyValueRecord record{};
            record.id = ZUEUID_PROPERTY_BEST_SHOT_MODE;
            record.value.type = PVL_VT_SINT32;
            record.value.payload.i32 = in.Take<uint8_t>() % 16;
            record.mode = in.Take<uint8_t>() & 1;
            if (store->SetProperties(&record, 1) == PVL_OK) engine->OnApplyProperty(ZUEUID_PROPERTY_BEST_SHOT_MODE);
          }
        }
        engine->Uninitialize();
      }
      engine->Release();
    }
    if (doubles.HeldReferences() != 0) {
      std::fprintf(stderr, "engineconfig: the engine kept %d references to its services\n",
                   static_cast<int>(doubles.HeldReferences()));
      std::abort();
    }
  }
  if (OrbhostTest_LiveBlocks(nullptr) != blocks) {
    std::fprintf(stderr, "engineconfig: %u framework blocks left behind\n",
                 static_cast<unsigned>(OrbhostTest_LiveBlocks(nullptr) - blocks));
    std::abort();
  }
  return 0;
}
