// Every program of bin/ but the tests (every tool and bench) answers its command line the
// same way: --help prints the usage on stdout and exits 0, before anything is loaded; a
// bad option is named on the first line of stderr and the exit code is 2. Nothing of the
// stack's debug lines comes before the answer unless they are asked for.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "jpegcheck.h"

namespace {

struct Tool {
  std::string name;
};
void PrintTo(const Tool& tool, std::ostream* os) { *os << tool.name; }

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The programs of bin/ that are not test programs: a tool or bench added later is
// checked without being listed here.
std::vector<Tool> Programs() {
  std::vector<Tool> tools;
  DIR* dir = opendir(TOOL_DIR);
  if (!dir) return tools;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    struct stat st {};
    if (name[0] == '.' || EndsWith(name, "_test") || EndsWith(name, "_tests")) continue;
    if (stat((std::string(TOOL_DIR) + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
      continue;
    tools.push_back({name});
  }
  closedir(dir);
  std::sort(tools.begin(), tools.end(), [](const Tool& a, const Tool& b) { return a.name < b.name; });
  return tools;
}

struct Ran {
  int status;
  std::string out, err;
};

// What a program says on stderr but for the platform library's process attach and
// detach lines.
std::string WithoutProcessLines(const std::string& text) {
  std::string kept;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    if (line.rfind("Plindor DLL_PROCESS_", 0) != 0) kept += line;
    at = end;
  }
  return kept;
}

// The program as a user runs it, with `environment` (VAR=VALUE ...) added.
Ran RunProgram(const Tool& tool, const std::string& args, const std::string& environment) {
  const std::string errPath = hostsvc::test::TempPath(".err");
  Ran ran;
  ran.status = hostsvc::test::Run("env -u CAMERA_DEBUG_QUIET -u CAMERA_DEBUG " + environment + " '" + TOOL_DIR + "/" +
                                      tool.name + "' " + args + " 2>'" + errPath + "' </dev/null",
                                  &ran.out);
  std::vector<uint8_t> err;
  hostsvc::test::ReadFile(errPath, err);
  std::remove(errPath.c_str());
  ran.err = std::string(err.begin(), err.end());
  return ran;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Quiet, as a user runs it; with the debug lines asked for (then a bench that links the
// platform library says its process attach first, and nothing else comes before the
// answer); and with settings the program would refuse when it runs: the command line
// is answered before any of them is read.
struct Mode {
  const char* name;
  const char* environment;
  bool debug = false;
};
const Mode kModes[] = {{"Quiet", ""},
                       {"DebugAsked", "CAMERA_DEBUG=1", true},
                       {"UnusableSettings", "TUNVEX_PORT=0 CAMERA_IMAGE_ROOT=/nonexistent JOBS=0"}};

class ToolCommandLine : public ::testing::TestWithParam<Tool> {};

TEST(ToolPrograms, AreFound) {
  const std::vector<Tool> tools = Programs();
  EXPECT_TRUE(std::any_of(tools.begin(), tools.end(), [](const Tool& t) { return t.name == "camcapture"; }))
      << "no tools in " << TOOL_DIR;
}

TEST_P(ToolCommandLine, HelpIsTheUsageOnStdoutAndNothingElse) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Ran ran = RunProgram(GetParam(), "--help", mode.environment);
    if (mode.debug) ran.err = WithoutProcessLines(ran.err);
    EXPECT_EQ(0, ran.status) << ran.err;
    EXPECT_EQ("usage: " + GetParam().name, ran.out.substr(0, ran.out.find(' ', 7))) << ran.out;
    EXPECT_EQ("", ran.err);
    // Each option the usage explains (a line that starts with it) is explained once.
    std::map<std::string, int> explained;
    for (size_t at = 0; at < ran.out.size();) {
      size_t end = ran.out.find('\n', at);
      if (end == std::string::npos) end = ran.out.size();
      const std::string line = ran.out.substr(at, end - at);
      const size_t first = line.find_first_not_of(' ');
      if (first != std::string::npos && first > 0 && line.compare(first, 2, "--") == 0)
        ++explained[line.substr(first, line.find_first_of(" ,=", first) - first)];
      at = end + 1;
    }
    for (const auto& [option, times] : explained) EXPECT_EQ(1, times) << option << " explained " << times << " times";
  }
}

TEST_P(ToolCommandLine, ABadOptionIsNamedOnTheFirstLineAndExitsTwo) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Ran ran = RunProgram(GetParam(), "--no-such-option", mode.environment);
    if (mode.debug) ran.err = WithoutProcessLines(ran.err);
    EXPECT_EQ(2, ran.status) << ran.err;
    EXPECT_EQ(GetParam().name + ": unknown option --no-such-option", FirstLine(ran.err)) << ran.err;
    EXPECT_EQ("", ran.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ToolCommandLine, ::testing::ValuesIn(Programs()),
                         [](const ::testing::TestParamInfo<Tool>& i) {
                           std::string name = i.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// A tool's stderr carries its own lines; the stack's debug lines (on the phone they go
// to the debugger) join them only when asked, by --debug or CAMERA_DEBUG=1.
struct StackRun {
  const char* name;
  const char* args;
  // A bench measures in real time and may say it failed on a loaded machine; its
  // lines are its own all the same.
  bool mustSucceed = true;
};
const StackRun kStackRuns[] = {
    {"camcapture", "--list"},
    {"camdemo", ""},
    // Through the driver, and with the platform library linked (its process attach
    // comes before main).
    {"previewsteps", "--frames 10", false},
    {"enginestart", "5 --runs 1", false},
};

// Whether every line of `err` is the program's own ("name: ...").
bool OnlyOwnLines(const std::string& err, const std::string& name) {
  size_t at = 0;
  while (at < err.size()) {
    if (err.compare(at, name.size() + 2, name + ": ") != 0) return false;
    const size_t end = err.find('\n', at);
    at = end == std::string::npos ? err.size() : end + 1;
  }
  return true;
}

TEST(ToolDebugLines, OnlyWhenAsked) {
  for (const StackRun& run : kStackRuns) {
    const Tool tool{run.name};
    const Ran quiet = RunProgram(tool, run.args, "");
    if (run.mustSucceed) {
      EXPECT_EQ(0, quiet.status) << run.name << "\n" << quiet.err;
    }
    EXPECT_TRUE(OnlyOwnLines(quiet.err, run.name)) << run.name << ":\n" << quiet.err;
    for (const auto& [args, environment] : {std::pair{std::string("--debug ") + run.args, std::string()},
                                            std::pair{std::string(run.args), std::string("CAMERA_DEBUG=1")}}) {
      const Ran asked = RunProgram(tool, args, environment);
      if (run.mustSucceed) {
        EXPECT_EQ(0, asked.status) << run.name << " " << args << "\n" << asked.err;
        EXPECT_EQ(quiet.out, asked.out) << run.name << ": the debug lines stay off stdout";
      }
      // More than the platform library's process attach: the stack's lines of the run.
      EXPECT_FALSE(OnlyOwnLines(WithoutProcessLines(asked.err), run.name))
          << run.name << " " << args << " " << environment;
    }
  }
}

// The benches' one rule: a run that measures exits 0 with its aims' lines on stdout, met
// or missed (a missed aim is a result); a run that cannot bring up what it measures exits 1
// with the reason on the first line of stderr. Each bench runs briefly once on an empty
// device image: one that uses the image names the part it lacks as camcapture names it
// (the driver's registry key, or the file and where it was looked for); one that does not
// measures as usual. Those that use it measure once more on the whole image.
struct BenchRun {
  const char* name;
  const char* args;  // a short run
  bool usesImage;
  bool aims;             // prints "aim" lines
  bool measured = true;  // its short run is measured here too (not for one of half a minute)
};
const BenchRun kBenchRuns[] = {
    {"boardrender", "--seconds 0.2", false, true},
    {"camopen", "2", true, true},
    {"driverframe", "--frames 20 --speed-up 4", true, true},
    {"enginestart", "10 --runs 1", true, true},
    {"framehandover", "", false, false},
    {"jpegbench", "--seconds 0.1 --rounds 1 --no-tjbench", false, false},  // its aim is against tjbench
    {"picturebench", "--speed-up 8", true, true, false},
    {"previewsteps", "--frames 10", true, true},
    {"propertyset", "--sets 20 --window-ms 200 --speed-up 4", true, true},
    {"stilljpeg", "--stills 1 --speed-up 4", true, true},
    {"stilllight", "--stills 1", true, true, false},  // 60 stills after changes of light
    {"tunbench", "--seconds 0.1", true, false},
    {"vfebench", "2000", false, true},
    {"vfemodelbench", "--seconds 0.2", true, true},
    {"vfeservicebench", "30", false, false},
    {"yv12convert", "640x480", false, true},
};

// Whether `out` has an aim's line: one that holds "aim" and its verdict, "met" or "MISSED"
// (or "not judged" in a build the aim is not for).
bool HasAimLine(const std::string& out) {
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    const bool verdict = (line.size() >= 3 && line.compare(line.size() - 3, 3, "met") == 0) ||
                         line.find(": MISSED") != std::string::npos || line.find(": met") != std::string::npos ||
                         line.find(": not judged") != std::string::npos;
    if (line.find("aim") != std::string::npos && verdict) return true;
    at = end + 1;
  }
  return false;
}

// The rule for one run: 0 with its aims' lines, or 1 with its reason first on stderr.
void ExpectTheRule(const BenchRun& bench, const Ran& ran) {
  ASSERT_TRUE(ran.status == 0 || ran.status == 1) << ran.status << "\n" << ran.err;
  if (ran.status == 0) {
    if (bench.aims) {
      EXPECT_TRUE(HasAimLine(ran.out)) << ran.out;
    }
  } else {
    EXPECT_EQ(0u, ran.err.rfind(std::string(bench.name) + ": ", 0)) << "no reason first on stderr:\n" << ran.err;
  }
}

// Every bench has its row, and its usage tells the rule.
TEST(BenchRows, EveryBenchHasARowAndItsHelpTellsTheRule) {
  for (const Tool& tool : Programs()) {
    struct stat st {};
    if (stat((std::string(BENCH_SOURCE_DIR) + "/" + tool.name).c_str(), &st) != 0) continue;  // a tool
    bool listed = false;
    for (const BenchRun& b : kBenchRuns) listed |= tool.name == b.name;
    EXPECT_TRUE(listed) << tool.name << " has no row";
    const Ran help = RunProgram(tool, "--help", "");
    EXPECT_NE(std::string::npos, help.out.find("exit codes: 0 measured (a missed aim is a result), 1 could not run"))
        << tool.name << ":\n"
        << help.out;
  }
}

void PrintTo(const BenchRun& bench, std::ostream* os) { *os << bench.name; }

class BenchRule : public ::testing::TestWithParam<BenchRun> {};

TEST_P(BenchRule, AnEmptyImageAndAMeasuredRun) {
  const BenchRun& bench = GetParam();
  const std::string empty = hostsvc::test::TempPath(".image");
  ASSERT_EQ(0, mkdir(empty.c_str(), 0755));
  const Ran bare = RunProgram({bench.name}, bench.args, "CAMERA_IMAGE_ROOT='" + empty + "'");
  rmdir(empty.c_str());
  if (bench.usesImage) {
    EXPECT_EQ(1, bare.status) << bare.out << bare.err;
    const std::string first = FirstLine(bare.err);
    EXPECT_EQ(0u, first.rfind(std::string(bench.name) + ": ", 0)) << bare.err;
    EXPECT_TRUE(first.find(empty) != std::string::npos &&
                (first.find(" is missing") != std::string::npos ||
                 first.find("HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Camera") != std::string::npos))
        << "the part the empty image lacks, and where: " << bare.err;
    if (bench.measured) ExpectTheRule(bench, RunProgram({bench.name}, bench.args, ""));
  } else {
    ExpectTheRule(bench, bare);
  }
}

INSTANTIATE_TEST_SUITE_P(Benches, BenchRule, ::testing::ValuesIn(kBenchRuns),
                         [](const ::testing::TestParamInfo<BenchRun>& i) { return std::string(i.param.name); });

// A still with the flash on passes the pre-flash states, which the engine prints with
// the runtime's console print: on the phone those lines reach the device's debug
// console, so the tool's stdout holds its own lines only, quiet or asked, and the
// states show among the debug lines when asked.
TEST(ToolDebugLines, TheRuntimesConsolePrintStaysOffTheToolsStdout) {
  const Tool tool{"camcapture"};
  const std::string still = hostsvc::test::TempPath(".jpg");
  const std::string args = "--set flash=on --still '" + still + "'";
  const Ran quiet = RunProgram(tool, args, "");
  const Ran asked = RunProgram(tool, args, "CAMERA_DEBUG=1");
  std::remove(still.c_str());
  // The tool runs the board in real time: a still a loaded machine spoils fails the
  // run, but the pre-flash before it has passed its states all the same.
  for (const Ran* ran : {&quiet, &asked}) {
    EXPECT_TRUE(ran->status == 0 || ran->status == 1) << ran->err;
    ASSERT_NE(std::string::npos, ran->out.find("pre-flash: done")) << ran->out << ran->err;
  }
  for (const Ran* ran : {&quiet, &asked}) {
    size_t at = 0;
    while (at < ran->out.size()) {
      size_t end = ran->out.find('\n', at);
      if (end == std::string::npos) end = ran->out.size();
      const std::string line = ran->out.substr(at, end - at);
      EXPECT_TRUE(line.rfind("set ", 0) == 0 || line.rfind("pre-flash: ", 0) == 0 || line.rfind("still: ", 0) == 0)
          << "not the tool's own line on stdout: " << line;
      at = end + 1;
    }
  }
  EXPECT_EQ(std::string::npos, quiet.err.find("PRESNAPSHOT")) << "a debug line while quiet";
  for (const char* state :
       {"PRESNAPSHOT_STATE_LED_ON_AEC_STATS_RECEIVED", "PRESNAPSHOT_STATE_LED_ON_AWB_DECISION_RECEIVED",
        "PRESNAPSHOT_STATE_LED_OFF_AEC_STATS_RECEIVED"})
    EXPECT_NE(std::string::npos, asked.err.find(state)) << state;
}

}  // namespace
