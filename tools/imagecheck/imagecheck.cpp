#include "imagecheck.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
  const std::string name = CeSimNarrow(dll);
  return Library(windows, name, "the camera driver " + name);
}

// The start-up script's module directory, as a host path; "" with *why when there is none.
std::string ModuleDirectory(const std::string& root, std::string* why) {
  const std::string path = root + "/device.cs";
  *why = TextFault(path, "the framework host's start-up script device.cs");
  if (!why->empty()) return "";
  CeSimRegularFile file(path);
  std::string text;
  file.ReadAll(&text);
  std::istringstream in(text);
  std::string value;
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(first, eq - first);
    k.erase(k.find_last_not_of(" \t") + 1);
    if (strcasecmp(k.c_str(), "ModuleDirectory") != 0) continue;
    value = line.substr(eq + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
  }
  if (value.empty()) {
    *why = "the framework host's start-up script " + path + " names no module directory (ModuleDirectory=)";
    return "";
  }
  const std::string dir = CeSimHostPath(CeSimWiden(value));
  struct stat st {};
  if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "the module directory " + value + " that " + path + " names is not a directory of the device image";
    return "";
  }
  return dir;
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
  std::string modules;
  if (why.empty() && (parts & kImageModules)) modules = ModuleDirectory(root, &why);
  if (why.empty() && (parts & kImageModules)) {
    for (const std::string& module : Modules()) {
      const std::string what = "the module " + module;
      const std::string mif = FindNoCase(modules, module + ".mif");
      why = TextFault(modules + "/" + (mif.empty() ? module + ".mif" : mif), what);
      if (why.empty()) why = Library(modules, module + ".dll", what);
      if (!why.empty()) break;
    }
  }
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
