// Every tool and bench that takes options answers its command line the same way:
// --help prints the usage on stdout and exits 0, before anything is loaded; a
// bad option is named on the first line of stderr and the exit code is 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "casename.h"
#include "jpegcheck.h"

namespace {

struct Tool {
  const char* name;
  // A bench built on the driver's or the engine's code links the platform
  // library, whose process attach and detach lines come before main and after it;
  // a tool loads the library by name once it has read its command line, so
  // nothing precedes its answer.
  bool bench = false;
};

const Tool kTools[] = {
    // tools/
    {"camcapture"},
    {"camdemo"},
    {"nv21jpeg"},
    {"tunclient"},
    {"tunserve"},
    {"boardframe"},
    {"mifwriter"},
    // hotfix/
    {"hotfix_setup"},
    // bench/
    {"boardrender", true},
    {"camopen", true},
    {"driverframe", true},
    {"enginestart", true},
    {"jpegbench", true},
    {"previewsteps", true},
    {"propertyset", true},
    {"stilljpeg", true},
    {"tunbench", true},
    {"vfebench", true},
    {"vfemodelbench"},  // loads the platform library by name, as the tools do
    {"vfeservicebench", true},
    {"yv12convert", true},
};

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

// The program as a user runs it, with `environment` (VAR=VALUE ...) added; by
// default with the debug lines switched on, as a user asks for them: a driver's
// line before the answer would show.
Ran RunProgram(const Tool& tool, const std::string& args, const std::string& environment = "CAMERA_DEBUG=1") {
  const char* name = tool.name;
  const std::string errPath = hostsvc::test::TempPath(".err");
  Ran ran;
  ran.status = hostsvc::test::Run(std::string("env -u CAMERA_DEBUG_QUIET -u CAMERA_DEBUG ") + environment + " '" +
                                      TOOL_DIR + "/" + name + "' " + args + " 2>'" + errPath + "' </dev/null",
                                  &ran.out);
  std::vector<uint8_t> err;
  hostsvc::test::ReadFile(errPath, err);
  std::remove(errPath.c_str());
  ran.err = std::string(err.begin(), err.end());
  if (tool.bench) ran.err = WithoutProcessLines(ran.err);
  return ran;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class ToolCommandLine : public ::testing::TestWithParam<Tool> {};

TEST_P(ToolCommandLine, HelpIsTheUsageOnStdoutAndNothingElse) {
  const Ran ran = RunProgram(GetParam(), "--help");
  EXPECT_EQ(0, ran.status) << ran.err;
  EXPECT_EQ(std::string("usage: ") + GetParam().name, ran.out.substr(0, ran.out.find(' ', 7))) << ran.out;
  EXPECT_EQ("", ran.err);
}

TEST_P(ToolCommandLine, ABadOptionIsNamedOnTheFirstLineAndExitsTwo) {
  const Ran ran = RunProgram(GetParam(), "--no-such-option");
  EXPECT_EQ(2, ran.status) << ran.err;
  EXPECT_EQ(std::string(GetParam().name) + ": unknown option --no-such-option", FirstLine(ran.err)) << ran.err;
  EXPECT_EQ("", ran.out);
}

INSTANTIATE_TEST_SUITE_P(Programs, ToolCommandLine, ::testing::ValuesIn(kTools), camera::test::CaseName<Tool>);

// A tool's stderr carries its own lines; the stack's debug lines (on the phone they go
// to the debugger) join them only when asked, by --debug or CAMERA_DEBUG=1.
struct StackRun {
  const char* name;
  const char* args;
};
const StackRun kStackRuns[] = {
    {"camcapture", "--list"},
    {"camdemo", ""},
};

TEST(ToolDebugLines, OnlyWhenAsked) {
  for (const StackRun& run : kStackRuns) {
    const Tool tool{run.name};
    const Ran quiet = RunProgram(tool, run.args, "");
    EXPECT_EQ(0, quiet.status) << run.name << "\n" << quiet.err;
    EXPECT_EQ("", quiet.err) << run.name;
    for (const auto& [args, environment] : {std::pair{std::string("--debug ") + run.args, std::string()},
                                            std::pair{std::string(run.args), std::string("CAMERA_DEBUG=1")}}) {
      const Ran asked = RunProgram(tool, args, environment);
      EXPECT_EQ(0, asked.status) << run.name << " " << args << "\n" << asked.err;
      EXPECT_NE("", asked.err) << run.name << " " << args << " " << environment;
      EXPECT_EQ(quiet.out, asked.out) << run.name << ": the debug lines stay off stdout";
    }
  }
}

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
  for (const char* state : {"PRESNAPSHOT_STATE_LED_ON_AEC_STATS_RECEIVED", "PRESNAPSHOT_STATE_LED_ON_AWB_DECISION_RECEIVED",
                            "PRESNAPSHOT_STATE_LED_OFF_AEC_STATS_RECEIVED"})
    EXPECT_NE(std::string::npos, asked.err.find(state)) << state;
}

}  // namespace
