#include "imagecheck.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ccameraengineconfig.h"
#include "mif.h"
#include "xmldocument.h"
#include "wince.h"
#include "wince_imagefile.h"
#include "wince_regularfile.h"
#include "wince_sim.h"

namespace {

// The name of `file` in `dir` as it is spelled there (the loaders find names without
// regard to case), or "".
std::string FindNoCase(const std::string& dir, const std::string& file) {
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, file.c_str()) == 0) {
        found = e->d_name;
        break;
      }
    }
    closedir(d);
  }
  return found;
}

bool EndsWith(const std::string& name, const char* end) {
  const size_t n = std::char_traits<char>::length(end);
  return name.size() > n && strcasecmp(name.c_str() + name.size() - n, end) == 0;
}

// Why the library `file` of `dir` (`what` is it, "the framework host Orbhost.dll") or an
// image library it needs cannot be loaded from there; "" when it can.
std::string LibraryFault(const std::string& dir, const std::string& file, const std::string& what,
                         std::set<std::string>* seen) {
  const std::string found = FindNoCase(dir, file);
  if (found.empty()) return what + " is not in the device image: " + dir + "/" + file + " is missing";
  if (!seen->insert(found).second) return "";
  std::vector<std::string> needed;
  const std::string fault = CeSimImageFault(dir + "/" + found, &needed);
  if (!fault.empty()) return what + " is damaged: " + dir + "/" + found + ": " + fault;
  for (const std::string& dependency : needed) {
    if (!EndsWith(dependency, ".dll")) continue;  // the host system's own libraries
    const std::string why = LibraryFault(dir, dependency, what + " needs " + dependency + ", which", seen);
    if (!why.empty()) return why;
  }
  return "";
}

std::string Library(const std::string& dir, const std::string& file, const std::string& what) {
  std::set<std::string> seen;
  return LibraryFault(dir, file, what, &seen);
}

// Why a text file of the image (`what` is it) cannot be read; "" when it can.
std::string TextFault(const std::string& path, const std::string& what) {
  const CeSimRegularFile file(path);
  if (file.Missing()) return what + " is not in the device image: " + path + " is missing";
  if (!file.Ok()) return what + " is damaged: " + path + " " + file.Why();
  if (file.Size() == 0) return what + " is damaged: " + path + " is empty";
  return "";
}

// The classes the build wrote into `module`'s .mif; empty for a module it does not know.
std::vector<ZUEUID> BuiltClasses(const std::string& module) {
  std::vector<ZUEUID> classes;
  std::istringstream modules(CAMERA_IMAGE_MODULE_CLASSES);
  for (std::string entry; std::getline(modules, entry, ',');) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos || strcasecmp(entry.substr(0, colon).c_str(), module.c_str()) != 0) continue;
    std::istringstream ids(entry.substr(colon + 1));
    for (std::string id; ids >> id;) classes.push_back(ZUEUID(std::strtoul(id.c_str(), nullptr, 0)));
  }
  return classes;
}

// How the classes a .mif lists differ from those its module serves; "" when they agree. A
// class changed in the file makes the engine's creation fail far from the file.
std::string ClassesFault(const std::string& module, const std::vector<ZUEUID>& listed) {
  const std::vector<ZUEUID> built = BuiltClasses(module);
  if (built.empty()) return "";
  char text[96];
  for (ZUEUID id : listed)
    if (std::find(built.begin(), built.end(), id) == built.end()) {
      snprintf(text, sizeof text, "lists class 0x%08x, which its module does not serve", unsigned(id));
      return text;
    }
  for (ZUEUID id : built)
    if (std::find(listed.begin(), listed.end(), id) == listed.end()) {
      snprintf(text, sizeof text, "does not list the module's class 0x%08x", unsigned(id));
      return text;
    }
  return "";
}

// Why the module information file `path` of `module` (`what` is the module) is refused by
// the host, as the host's own reader says it, or lists other classes than the module
// serves; "" when it is whole.
std::string MifFault(const std::string& path, const std::string& module, const std::string& what) {
  std::string why = TextFault(path, what);
  if (!why.empty()) return why;
  CeSimRegularFile file(path);
  std::string bytes;
  if (file.Size() > static_cast<off_t>(orbhost::kMifMaxSize))
    why = "is too large for a module information file";
  else if (!file.ReadAll(&bytes, orbhost::kMifMaxSize))
    why = "cannot be read";
  orbhost::MifInfo info;
  if (why.empty() && !orbhost::ParseMif(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info, &why))
    why = "is not a module information file the host takes (" + why + ")";
  if (why.empty()) why = ClassesFault(module, info.classes);
  return why.empty() ? "" : what + " is damaged: " + path + " " + why;
}

// Why the registry key HKEY_LOCAL_MACHINE\`key` does not register the device `prefix`1:
// (the camera opens CAM1:, and the driver its pins as PIN1:); "" when it does. Without an
// "Index" the device manager gives the first free one, 1, but the camera driver reads its
// own (`indexNeeded`).
std::string DeviceKeyFault(const WCHAR* key, const std::string& prefix, bool indexNeeded, const std::string& root) {
  HKEY handle = nullptr;
  WCHAR text[MAX_PATH] = {};
  DWORD size = sizeof text - sizeof(WCHAR), type = 0, index = 0;
  std::string wrong;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    wrong = "is not there";
  } else {
    if (RegQueryValueExW(handle, u"Dll", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ || !text[0])
      wrong = "names no \"Dll\"";
    size = sizeof text - sizeof(WCHAR);
    std::fill(std::begin(text), std::end(text), 0);
    if (wrong.empty() &&
        (RegQueryValueExW(handle, u"Prefix", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
         type != REG_SZ || strcasecmp(CeSimNarrow(text).c_str(), prefix.c_str()) != 0))
      wrong = "has no \"Prefix\"=\"" + prefix + "\"";
    size = sizeof index;
    const bool indexed =
        RegQueryValueExW(handle, u"Index", nullptr, &type, reinterpret_cast<BYTE*>(&index), &size) == ERROR_SUCCESS;
    if (wrong.empty() && (indexed ? type != REG_DWORD || index != 1 : indexNeeded))
      wrong = "has no \"Index\"=dword:00000001";
    RegCloseKey(handle);
  }
  if (wrong.empty()) return "";
  return "the device " + prefix + "1: is not registered in the device image " + root +
         ": the registry key HKEY_LOCAL_MACHINE\\" + CeSimNarrow(key) + " " + wrong + " (the registry is seeded from " +
         root + "/registry.d/*.reg)";
}

std::string Driver(const std::string& root, const std::string& windows) {
  const WCHAR kKey[] = u"Drivers\\BuiltIn\\Camera";
  HKEY key = nullptr;
  WCHAR dll[MAX_PATH] = {};
  DWORD size = sizeof dll - sizeof(WCHAR), type = 0;
  const bool registered =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS &&
      RegQueryValueExW(key, u"Dll", nullptr, &type, reinterpret_cast<BYTE*>(dll), &size) == ERROR_SUCCESS &&
      type == REG_SZ && dll[0];
  if (key) RegCloseKey(key);
  if (!registered)
    return "no camera driver is registered in the device image " + root +
           ": the registry key HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Camera names no \"Dll\" (the registry is "
           "seeded from " +
           root + "/registry.d/*.reg)";
  std::string why = DeviceKeyFault(kKey, "CAM", true, root);
  if (why.empty()) why = DeviceKeyFault(u"Software\\Microsoft\\DirectX\\DirectShow\\Capture\\PIN1", "PIN", false, root);
  if (!why.empty()) return why;
  const std::string name = CeSimNarrow(dll);
  return Library(windows, name, "the camera driver " + name);
}

// The start-up script's directories, as device paths: the host's defaults where it names
// none.
struct StartupScript {
  std::string moduleDirectory = "\\Windows";
  std::string fileSpaceRoot = "\\fs";
};

// The start-up script as the host reads it ("Key=Value" lines, keys without regard to case,
// the last of a key counting); false with *why when it cannot be read.
bool ReadStartupScript(const std::string& root, StartupScript* script, std::string* why) {
  const std::string path = root + "/device.cs";
  *why = TextFault(path, "the framework host's start-up script device.cs");
  if (!why->empty()) return false;
  CeSimRegularFile file(path);
  std::string text;
  file.ReadAll(&text);
  std::istringstream in(text);
  auto trim = [](const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  for (std::string line; std::getline(in, line);) {
    const std::string t = trim(line);
    const size_t eq = t.find('=');
    if (t.empty() || t[0] == '#' || eq == std::string::npos) continue;
    const std::string key = trim(t.substr(0, eq)), value = trim(t.substr(eq + 1));
    if (strcasecmp(key.c_str(), "ModuleDirectory") == 0) script->moduleDirectory = value;
    if (strcasecmp(key.c_str(), "FileSpaceRoot") == 0) script->fileSpaceRoot = value;
  }
  return true;
}

// The start-up script's module directory, as a host path; "" with *why when there is none.
std::string ModuleDirectory(const std::string& root, const StartupScript& script, std::string* why) {
  const std::string path = root + "/device.cs";
  const std::string dir = CeSimHostPath(CeSimWiden(script.moduleDirectory));
  struct stat st {};
  if (script.moduleDirectory.empty()) {
    *why = "the framework host's start-up script " + path + " names an empty module directory (ModuleDirectory=)";
    return "";
  }
  if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "the module directory " + script.moduleDirectory + " that " + path +
           " names is not a directory of the device image";
    return "";
  }
  return dir;
}

// Why the engine's configuration file cannot be read as XML; "" when it can. What the
// engine then finds in it is its own to say (--debug).
std::string EngineConfigFault(const std::string& root, const StartupScript& script) {
  const std::string what = "the camera engine's configuration " + std::string(CAMERA_ENGINE_CONFIG_PATH);
  std::string why;
  // "fs:/..." is found under the script's file-space root, as the host finds it.
  std::string rest = CAMERA_ENGINE_CONFIG_PATH + 3;
  rest.erase(0, rest.find_first_not_of("/\\"));
  const std::string path = CeSimHostPath(CeSimWiden(script.fileSpaceRoot + "\\" + rest));
  if (path.empty())
    return what + " is not in the device image: the file-space root " + script.fileSpaceRoot + " that " + root +
           "/device.cs names does not map into it";
  why = TextFault(path, what);
  if (!why.empty() && script.fileSpaceRoot != StartupScript().fileSpaceRoot)
    why += " (the file-space root that " + root + "/device.cs names is " + script.fileSpaceRoot + ")";
  if (!why.empty()) return why;
  orbhost::services::XmlError error;
  if (orbhost::services::XmlDocument::LoadFile(path, error)) return "";
  std::string message = error.message;
  if (message.rfind(path + ": ", 0) == 0) message.erase(0, path.size() + 2);
  return what + " is damaged: " + path + " is not well-formed XML (" + message + ")";
}

// The modules the installer carries: each deliverable .mif names one.
std::vector<std::string> Modules() {
  std::vector<std::string> modules;
  std::istringstream in(CAMERA_IMAGE_DELIVERABLES);
  for (std::string file; std::getline(in, file, ',');)
    if (EndsWith(file, ".mif")) modules.push_back(file.substr(0, file.size() - 4));
  return modules;
}

}  // namespace

std::string CameraImageFault(unsigned parts) {
  const std::string root = CeSimImageRoot();
  const char* env = std::getenv("CAMERA_IMAGE_ROOT");
  struct stat st {};
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "the device image " + root + (stat(root.c_str(), &st) != 0 ? " does not exist (" : " is not a directory (") +
           (env && *env ? "CAMERA_IMAGE_ROOT" : "the build's image; CAMERA_IMAGE_ROOT names another") + ")";
  const std::string windows = root + "/Windows";
  std::string why;
  if (parts & kImageDriver) why = Driver(root, windows);
  if (why.empty() && (parts & kImagePlatform))
    why = Library(windows, "Plindor.dll", "the platform library Plindor.dll");
  if (why.empty() && (parts & kImageHost)) why = Library(windows, "Orbhost.dll", "the framework host Orbhost.dll");
  // The modules and the engine's configuration are found through the start-up script.
  StartupScript script;
  if (why.empty() && (parts & (kImageModules | kImageEngineConfig))) ReadStartupScript(root, &script, &why);
  std::string modules;
  if (why.empty() && (parts & kImageModules)) modules = ModuleDirectory(root, script, &why);
  if (why.empty() && (parts & kImageModules)) {
    for (const std::string& module : Modules()) {
      const std::string what = "the module " + module;
      const std::string mif = FindNoCase(modules, module + ".mif");
      why = MifFault(modules + "/" + (mif.empty() ? module + ".mif" : mif), module, what);
      if (why.empty()) why = Library(modules, module + ".dll", what);
      if (!why.empty()) break;
    }
  }
  if (why.empty() && (parts & kImageEngineConfig)) why = EngineConfigFault(root, script);
  return why;
}

std::string CameraOpenFault(unsigned long error) {
  if (error == ERROR_ALREADY_INITIALIZED) return "another program has it open";
  std::string why = CameraImageFault(kImageDriver);
  if (!why.empty()) return why;
  HKEY key = nullptr;
  DWORD sensor = 1, size = sizeof sensor, type = 0;
  const bool probed =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\Camera", 0, KEY_READ, &key) == ERROR_SUCCESS &&
      RegQueryValueExW(key, u"SensorType", nullptr, &type, reinterpret_cast<BYTE*>(&sensor), &size) == ERROR_SUCCESS &&
      type == REG_DWORD;
  if (key) RegCloseKey(key);
  if (probed && sensor == 0) return "the camera driver found no sensor: none answered its probe on the sensor bus";
  why = CameraImageFault(kImageCamera);
  if (!why.empty()) return why;
  if (!probed) return "the camera driver did not load or start (--debug shows its lines)";
  return "the camera driver is loaded but could not bring the camera up (--debug shows its lines)";
}
