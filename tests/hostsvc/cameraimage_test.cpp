// A device image a newcomer left a part out of, or damaged: camcapture says on the first
// line of stderr which file is missing or damaged, and exits 1. A library or a text file
// the loaders or the host open that is a FIFO, a directory, a device or a loop of links is
// refused at once, named: a run that waited on one would be ended by the watchdog and
// fail. A board settings file that cannot be read is said in one line, and the board runs
// on its defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image_copy.h"
#include "jpegcheck.h"
#include "private_windows.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
  int status;
  std::string out, err;
};

// A program of bin/ as a user runs it on the test's private image; killed (and so failed)
// if it has not ended within a generous minute.
Ran RunTool(const std::string& tool, const std::string& args) {
  const std::string errPath = hostsvc::test::TempPath(".err");
  Ran ran;
  ran.status =
      hostsvc::test::Run("env -u CAMERA_DEBUG -u CAMERA_DEBUG_QUIET timeout -s KILL 60 '" + std::string(TOOL_DIR) +
                             "/" + tool + "' " + args + " 2>'" + errPath + "' </dev/null",
                         &ran.out);
  std::vector<uint8_t> err;
  hostsvc::test::ReadFile(errPath, err);
  std::remove(errPath.c_str());
  ran.err.assign(err.begin(), err.end());
  return ran;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

enum class Damage { Missing, Fifo, Directory, LinkLoop, Device };
const char* DamageName(Damage d) {
  // clang-format off
  switch (d) {
    case Damage::Missing: return "missing";
    case Damage::Fifo: return "a FIFO";
    case Damage::Directory: return "a directory";
    case Damage::LinkLoop: return "a loop of links";
    case Damage::Device: return "a device";
  }
  // clang-format on
  return "?";
}

// One file of the private image put aside and replaced by the damage for the scope of
// the object; put back afterwards.
class DamagedFile {
 public:
  DamagedFile(const std::string& relative, Damage damage) : path_(camera::test::ImagePath(relative)) {
    aside_ = path_ + ".aside";
    std::error_code ec;
    fs::rename(path_, aside_, ec);
    made_ = !ec;
    // clang-format off
    switch (damage) {
      case Damage::Missing: break;
      case Damage::Fifo: made_ &= ::mkfifo(path_.c_str(), 0644) == 0; break;
      case Damage::Directory: made_ &= fs::create_directory(path_, ec); break;
      case Damage::LinkLoop: made_ &= ::symlink(fs::path(path_).filename().c_str(), path_.c_str()) == 0; break;
      case Damage::Device: made_ &= ::symlink("/dev/zero", path_.c_str()) == 0; break;
    }
    // clang-format on
  }
  ~DamagedFile() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::rename(aside_, path_, ec);
  }
  DamagedFile(const DamagedFile&) = delete;
  DamagedFile& operator=(const DamagedFile&) = delete;
  bool Made() const { return made_; }

 private:
  std::string path_, aside_;
  bool made_ = false;
};

struct Part {
  const char* file;    // relative to the image's root
  const char* named;   // what the first line of stderr must hold
  bool opens = false;  // the camera opens without it (the tuning server's module)
};
// Every part of the image a camera needs that a newcomer can leave out.
const Part kParts[] = {
    {"Windows/Corvane.dll", "the module Corvane"},
    {"Windows/Corvane.mif", "the module Corvane"},
    {"Windows/Senvar.dll", "the module Senvar"},
    {"Windows/Senvar.mif", "the module Senvar"},
    {"Windows/Bayrox.dll", "the module Bayrox"},
    {"Windows/Bayrox.mif", "the module Bayrox"},
    {"Windows/Calbrook.dll", "the module Calbrook", true},
    {"Windows/Calbrook.mif", "the module Calbrook", true},
    {"Windows/Plindor.dll", "Plindor.dll"},
    {"Windows/Orbhost.dll", "the framework host Orbhost.dll"},
    {"device.cs", "start-up script device.cs"},
    {"Windows/Ostrel.dll", "the camera driver Ostrel.dll"},
    {"registry.d/40-ostrel.reg", "HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Camera"},
    {"fs/~0x01061a6f/CameraEngineConfig.xml", "the camera engine's configuration"},
};

// What a run on an image without a part (or with it damaged) must show: exit 1 and the
// reason first, or, for a part the camera opens without, exit 0 and the part named first.
void ExpectNamed(const Ran& ran, bool opens, const std::string& named) {
  const std::string first = FirstLine(ran.err);
  if (opens) {
    EXPECT_EQ(0, ran.status) << ran.err;
    EXPECT_NE(std::string::npos, first.find("(the camera opened without it)")) << ran.err;
  } else {
    EXPECT_EQ(1, ran.status) << ran.err;
    EXPECT_EQ(0u, first.rfind("camcapture: the camera CAM1: did not open (error ", 0)) << ran.err;
  }
  EXPECT_NE(std::string::npos, first.find(named)) << ran.err;
}

class CameraImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { camera::test::UsePrivateWindowsCopy(); }
};

// The whole image opens: the rows below fail because of their part alone.
TEST_F(CameraImage, TheWholeImageOpens) {
  const Ran ran = RunTool("camcapture", "--list");
  EXPECT_EQ(0, ran.status) << ran.err;
  EXPECT_EQ("", ran.err);
}

TEST_F(CameraImage, AMissingPartIsNamedOnTheFirstLine) {
  for (const Part& part : kParts) {
    SCOPED_TRACE(part.file);
    DamagedFile missing(part.file, Damage::Missing);
    ASSERT_TRUE(missing.Made());
    const Ran ran = RunTool("camcapture", "--list");
    ExpectNamed(ran, part.opens, part.named);
    const std::string file = fs::path(part.file).filename().string();
    if (part.file[0] != 'r') {
      EXPECT_NE(std::string::npos, FirstLine(ran.err).find(file + " is missing")) << ran.err;
    }
  }
}

// A library the driver, the host or a module needs, or a text file the host reads, that is
// no regular file is refused at once and named: the run ends (the watchdog would fail it).
TEST_F(CameraImage, ALibraryThatIsNoFileIsRefusedAtOnceAndNamed) {
  struct Case {
    const char* file;
    Damage damage;
  };
  std::vector<Case> cases;
  for (const char* module : {"Corvane", "Senvar", "Bayrox", "Calbrook"}) {
    for (Damage d : {Damage::Fifo, Damage::Directory, Damage::LinkLoop, Damage::Device}) cases.push_back({module, d});
  }
  for (const char* library : {"Orbhost", "Plindor", "Ostrel"})
    for (Damage d : {Damage::Fifo, Damage::Directory}) cases.push_back({library, d});
  for (Case& c : cases) {
    const std::string file = "Windows/" + std::string(c.file) + ".dll";
    SCOPED_TRACE(file + " as " + DamageName(c.damage));
    DamagedFile damaged(file, c.damage);
    ASSERT_TRUE(damaged.Made());
    const Ran ran = RunTool("camcapture", "--list");
    ExpectNamed(ran, std::string(c.file) == "Calbrook", std::string(c.file) + ".dll");
    EXPECT_NE(std::string::npos, FirstLine(ran.err).find("damaged")) << ran.err;
  }
  for (const char* file : {"Windows/Corvane.mif", "device.cs"}) {
    SCOPED_TRACE(std::string(file) + " as a FIFO");
    DamagedFile fifo(file, Damage::Fifo);
    ASSERT_TRUE(fifo.Made());
    const Ran ran = RunTool("camcapture", "--list");
    EXPECT_EQ(1, ran.status) << ran.err;
    EXPECT_NE(std::string::npos, FirstLine(ran.err).find(fs::path(file).filename().string() + " is not a regular file"))
        << ran.err;
  }
}

// A module's .mif that is there but damaged: one the host's reader refuses, and one whose
// layout holds but lists a class its module does not serve (the engine then fails to be
// made, far from the file). Either is named, with what is wrong with it.
TEST_F(CameraImage, ADamagedModuleFileIsNamedWithWhatIsWrong) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>*);
    const char* said;
  };
  const Case cases[] = {
      {"cut in half", [](std::vector<uint8_t>* b) { b->resize(b->size() / 2); },
       ".mif is not a module information file the host takes (section"},
      {"a changed signature", [](std::vector<uint8_t>* b) { (*b)[0] ^= 0x40; },
       ".mif is not a module information file the host takes (wrong signature)"},
      {"its first class changed",
       [](std::vector<uint8_t>* b) {
         auto u32 = [&](size_t at) {
           return uint32_t((*b)[at] | (*b)[at + 1] << 8 | (*b)[at + 2] << 16 | (*b)[at + 3] << 24);
         };
         (*b)[u32(u32(16) + 4)] ^= 0x40;  // the section table's second entry: the class list
       },
       ".mif lists class 0x"},
  };
  for (const char* module : {"Corvane", "Senvar", "Bayrox", "Calbrook"}) {
    const std::string file = "Windows/" + std::string(module) + ".mif";
    std::vector<uint8_t> whole;
    ASSERT_TRUE(hostsvc::test::ReadFile(camera::test::ImagePath(file), whole));
    ASSERT_GT(whole.size(), 64u);
    for (const Case& c : cases) {
      SCOPED_TRACE(file + " " + c.name);
      DamagedFile aside(file, Damage::Missing);
      ASSERT_TRUE(aside.Made());
      std::vector<uint8_t> bytes = whole;
      c.damage(&bytes);
      camera::test::WriteImageFile(file, std::string(bytes.begin(), bytes.end()));
      const Ran ran = RunTool("camcapture", "--list");
      ExpectNamed(ran, std::string(module) == "Calbrook", "the module " + std::string(module) + " is damaged: ");
      EXPECT_NE(std::string::npos, FirstLine(ran.err).find(module + std::string(c.said))) << ran.err;
    }
  }
}

// The engine's configuration cut short: the engine is not built without it whole, and the
// first line names it with where its XML breaks off.
TEST_F(CameraImage, AnEngineConfigurationCutShortIsNamed) {
  const std::string file = "fs/~0x01061a6f/CameraEngineConfig.xml";
  std::vector<uint8_t> whole;
  ASSERT_TRUE(hostsvc::test::ReadFile(camera::test::ImagePath(file), whole));
  DamagedFile aside(file, Damage::Missing);
  ASSERT_TRUE(aside.Made());
  camera::test::WriteImageFile(file, std::string(whole.begin(), whole.begin() + whole.size() / 2));
  const Ran ran = RunTool("camcapture", "--list");
  ExpectNamed(ran, false, "the camera engine's configuration fs:/~0x01061a6f/CameraEngineConfig.xml is damaged: ");
  EXPECT_NE(std::string::npos, FirstLine(ran.err).find("CameraEngineConfig.xml is not well-formed XML (line "))
      << ran.err;
}

// The start-up script read as the host reads it: without a key the host's default
// directory holds (nothing to say), and the engine's configuration is looked for under the
// file-space root the script names.
TEST_F(CameraImage, TheStartUpScriptIsReadAsTheHostReadsIt) {
  struct Case {
    const char* name;
    const char* script;
    const char* said;  // on the first line of stderr; "" for a camera that opens in silence
  };
  const Case cases[] = {
      {"no module directory", "FileSpaceRoot=\\fs\n", ""},
      {"no file-space root", "ModuleDirectory=\\Windows\n", ""},
      {"keys in another case, the last counting", "moduledirectory=\\nowhere\nMODULEDIRECTORY = \\Windows \n", ""},
      {"a file-space root without the configuration", "ModuleDirectory=\\Windows\nFileSpaceRoot=\\f\n",
       "/f/~0x01061a6f/CameraEngineConfig.xml is missing (the file-space root that "},
      {"an empty module directory", "ModuleDirectory=\n", "names an empty module directory (ModuleDirectory=)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamagedFile aside("device.cs", Damage::Missing);
    ASSERT_TRUE(aside.Made());
    camera::test::WriteImageFile("device.cs", c.script);
    const Ran ran = RunTool("camcapture", "--list");
    if (*c.said) {
      EXPECT_EQ(1, ran.status) << ran.err;
      EXPECT_NE(std::string::npos, FirstLine(ran.err).find(c.said)) << ran.err;
    } else {
      EXPECT_EQ(0, ran.status) << ran.err;
      EXPECT_EQ("", ran.err);
    }
  }
}

// board.cfg, or the scene picture it names, as a FIFO or a directory: one line says which
// file was not read and why, and that the board uses its defaults; the run goes on.
TEST_F(CameraImage, ABoardSettingsFileThatCannotBeReadIsSaidInOneLine) {
  struct Case {
    const char* file;
    Damage damage;
    const char* said;
  };
  const Case cases[] = {
      {"board.cfg", Damage::Fifo,
       "board.cfg was not read (it is not a regular file but a FIFO): the board uses its defaults"},
      {"board.cfg", Damage::Directory,
       "board.cfg was not read (it is not a regular file but a directory): the board uses its defaults"},
      {"scene.ppm", Damage::Fifo, "scene.ppm that "},
      {"scene.ppm", Damage::Directory, "scene.ppm that "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as " + DamageName(c.damage));
    camera::test::RemoveImageFile("board.cfg");
    if (std::string(c.file) != "board.cfg") {
      camera::test::WriteImageFile("board.cfg", "Scene=\\scene.ppm\n");
      camera::test::WriteImageFile("scene.ppm", "P6\n1 1\n255\nabc");
    } else {
      camera::test::WriteImageFile("board.cfg", "Illuminant=neutral\n");
    }
    {
      DamagedFile damaged(c.file, c.damage);
      ASSERT_TRUE(damaged.Made());
      for (const char* args : {"--list", "--debug --list"}) {
        SCOPED_TRACE(args);
        const Ran ran = RunTool("camcapture", args);
        EXPECT_EQ(0, ran.status) << ran.err;
        std::vector<std::string> lines;
        for (size_t at = 0; at < ran.err.size();) {
          const size_t end = ran.err.find('\n', at);
          const std::string line = ran.err.substr(at, end - at);
          if (line.find(c.file) != std::string::npos && line.rfind("camcapture: ", 0) == 0) lines.push_back(line);
          at = end == std::string::npos ? ran.err.size() : end + 1;
        }
        ASSERT_EQ(1u, lines.size()) << ran.err;
        EXPECT_NE(std::string::npos, lines[0].find(c.said)) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find("the board uses its default")) << lines[0];
      }
    }
    camera::test::RemoveImageFile("board.cfg");
    camera::test::RemoveImageFile("scene.ppm");
  }
  // --help says nothing of it: the command line is answered before anything else.
  camera::test::WriteImageFile("board.cfg", "Illuminant=neutral\n");
  DamagedFile fifo("board.cfg", Damage::Fifo);
  ASSERT_TRUE(fifo.Made());
  const Ran help = RunTool("camcapture", "--help");
  EXPECT_EQ(0, help.status);
  EXPECT_EQ("", help.err);
}

}  // namespace
