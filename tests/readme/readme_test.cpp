// The README's examples, run as written. Every command it shows, on an indented line
// or inline (`build/bin/...`, `bash ...`, `ctest ...`, with any VAR=VALUE before),
// stands in the table below, with what it answers or why it does not run here; a
// command added to the README, changed or taken out fails the test until the table
// follows. A command runs in a directory of its own where `build`
// is this tree, on the test's private copy of the device image: once without its
// optional [parts], and once with all of them where they hold no placeholder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "private_windows.h"

namespace {

// `text` with runs of blanks made one and none at either end.
std::string Tidy(const std::string& text) {
  std::string tidy;
  for (char c : text)
    if (c != ' ' || (!tidy.empty() && tidy.back() != ' ')) tidy += c;
  while (!tidy.empty() && tidy.back() == ' ') tidy.pop_back();
  return tidy;
}

// Whether `span` (the text between backquotes) is a command line: after any VAR=VALUE
// words, a program of the tree or a command that runs one.
bool IsCommand(const std::string& span) {
  std::istringstream words(span);
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0 || word[0] == '-' ||
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789") < equals)
      break;
  }
  for (const char* start : {"build/bin/", "build-fuzz/bin/"})
    if (word.rfind(start, 0) == 0) return true;
  return (word == "bash" || word == "ctest") && words >> word;
}

// The commands written inline, between backquotes (a line break inside is a blank).
std::vector<std::string> InlineCommands(const std::string& text) {
  std::vector<std::string> commands;
  for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
    const size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    std::string span = text.substr(open + 1, close - open - 1);
    for (char& c : span)
      if (c == '\n') c = ' ';
    span = Tidy(span);
    if (IsCommand(span)) commands.push_back(span);
    open = close;
  }
  return commands;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The indented command lines, with continued lines joined, a comment after the command
// dropped and runs of blanks made one; then the commands written inline.
std::vector<std::string> ReadmeCommands(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> commands;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("    ", 0) != 0 || lines[i].size() < 5 || lines[i][4] == ' ') continue;
    std::string command = lines[i];
    while (!command.empty() && command.back() == '\\' && i + 1 < lines.size())
      command.pop_back(), command += lines[++i];
    const size_t comment = command.find("  #");
    if (comment != std::string::npos) command.erase(comment);
    commands.push_back(Tidy(command));
  }
  for (const std::string& command : InlineCommands(text)) commands.push_back(command);
  return commands;
}

// A word that stands for a value the reader chooses: N, DIR, WxH, "...".
bool Placeholder(const std::string& word) {
  if (word.find("...") != std::string::npos || word == "WxH") return true;
  for (char c : word)
    if (!std::isupper(static_cast<unsigned char>(c))) return false;
  return !word.empty();
}

// The command without its optional parts, and with all of them when none is a placeholder.
std::vector<std::string> Variants(const std::string& command) {
  std::string bare, full;
  bool placeholders = false;
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '[') {
      bare += command[i];
      full += command[i];
      continue;
    }
    const size_t end = command.find(']', i);
    const std::string part = command.substr(i + 1, end - i - 1);
    std::istringstream words(part);
    for (std::string w; words >> w;) placeholders |= Placeholder(w);
    full += part;
    i = end;
  }
  std::vector<std::string> out{Tidy(bare)};
  if (!placeholders && Tidy(full) != out[0]) out.push_back(Tidy(full));
  return out;
}

enum class Kind {
  kRun,     // runs to its end
  kServer,  // serves in the background for the examples after it, until interrupted
  kSkip,    // not run here
};

struct Example {
  const char* command;  // as the README writes it
  Kind kind;
  const char* answer;  // a text its standard output holds; for a skipped one, why
  const char* input = "";
};

constexpr const char* kBench = "a benchmark: it measures the machine in real time, by hand";
constexpr const char* kFuzz = "builds the fuzz tree with clang and fuzzes for minutes; CI runs it";

const Example kExamples[] = {
    {"bash scripts/demo.sh", Kind::kSkip, "builds the tree; its main job is the camcapture examples below"},
    {"bash scripts/test.sh", Kind::kSkip, "builds the trees and runs this suite"},
    {"JOBS=4 bash scripts/demo.sh", Kind::kSkip, "builds the tree; its main job is the camcapture examples below"},
    {"ctest --test-dir build -L long", Kind::kSkip, "the long cases (the driver's soak): many minutes of board time"},
    {"bash scripts/format.sh --check", Kind::kSkip, "reads the whole tree through clang-format: not this tree's copy"},
    {"bash scripts/format.sh [FILE...]", Kind::kSkip, "formats the tree's files in place"},
    {"bash scripts/fuzz.sh 300", Kind::kSkip, kFuzz},
    {"FUZZ_JOBS=4 bash scripts/fuzz.sh 60 xmlreader jpegargs", Kind::kSkip, kFuzz},
    {"ASAN_OPTIONS=verify_asan_link_order=0 build-fuzz/bin/fuzz_<target> <file>", Kind::kSkip,
     "re-runs a fuzz finding: needs the fuzz tree and a finding"},
    {"build/bin/camcapture --list", Kind::kRun, "pin 2 Preview:"},
    {"build/bin/camcapture --set saturation=120 --set whitebalance=auto --set flash=off --list", Kind::kRun,
     "saturation      120  range"},
    {"build/bin/camcapture --stream 30 out.y4m --size 640x480 [--pin capture] [--memory heap] [--focus]", Kind::kRun,
     "stream: 30 frames of 640x480 to out.y4m"},
    {"build/bin/camcapture --still out.jpg [--still-size 2592x1944] [--quality 90] [--exif 0x010F=Vantor]", Kind::kRun,
     "of JPEG to out.jpg"},
    {"build/bin/nv21jpeg --size 1296x972 --quality 90 --thumbnail 160x120 --exif 0x010F=ascii:Vantor in.nv21 "
     "out.jpg",
     Kind::kRun, "out.jpg: 1296x972"},
    {"build/bin/jpegbench [--seconds S] [--rounds N] [--all-paths]", Kind::kSkip, kBench},
    {"build/bin/framehandover", Kind::kSkip, kBench},
    {"build/bin/boardframe [--full] [--illuminant neutral] [--lens 400] [--raw] chart.png", Kind::kRun,
     " in chart.png\n"},
    {"build/bin/boardrender", Kind::kSkip, kBench},
    {"build/bin/vfemodelbench [--seconds S] [--threads N]", Kind::kSkip, kBench},
    {"build/bin/camopen [rounds]", Kind::kSkip, kBench},
    {"build/bin/enginestart [frames]", Kind::kSkip, kBench},
    {"build/bin/driverframe [--size 640x480] [--frames N] [--speed-up F]", Kind::kSkip, kBench},
    {"build/bin/yv12convert [WxH ...]", Kind::kSkip, kBench},
    {"build/bin/stilljpeg [--stills N] [--size WxH]", Kind::kSkip, kBench},
    {"build/bin/picturebench [--keep DIR]", Kind::kSkip, kBench},
    {"build/bin/hotfix_setup /silent", Kind::kRun, ""},
    // The console plays the user: Setup at the menu bar, then Enter for each box.
    {"build/bin/hotfix_setup", Kind::kRun, "screen: Installation Complete", "Setup\n\n\n"},
    // Last: the installer would rewrite the libraries a running server has mapped.
    {"build/bin/tunserve [--port N] [--image DIR]", Kind::kServer, "listening on port"},
    {"build/bin/tunclient list", Kind::kRun, "MWB-Sunny-RGain\n"},
    {"build/bin/tunclient get MWB-Sunny-RGain", Kind::kRun, "MWB-Sunny-RGain=1.666667\n"},
    {"build/bin/tunclient set MWB-Sunny-RGain 0 1.7", Kind::kRun, "MWB-Sunny-RGain[0]=1.700000\n"},
    {"build/bin/tunclient apply", Kind::kRun, "applied\n"},
    {"build/bin/tunclient version", Kind::kRun, "2.1.0\n"},
};

// Each file of a directory with its size and time of last change.
std::map<std::string, std::pair<uintmax_t, int64_t>> Files(const std::string& directory) {
  namespace fs = std::filesystem;
  std::map<std::string, std::pair<uintmax_t, int64_t>> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    const auto changed = fs::last_write_time(entry.path(), ec).time_since_epoch().count();
    files[entry.path().filename().string()] = {entry.file_size(ec), int64_t(changed)};
  }
  return files;
}

// A working directory where `build` is this tree, and what a command left there.
class ReadmeExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installer example writes \Windows: a copy of the test's own, never the build
    // image's libraries, which every other test of the tree loads meanwhile.
    camera::test::UsePrivateWindowsCopy();
    char pattern[] = "/tmp/readme_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(symlink(BUILD_DIR, (dir_ + "/build").c_str()), 0);
    // The raw frame the encoder example reads: 1296x972 NV21, a grey ramp.
    std::ofstream frame(dir_ + "/in.nv21", std::ios::binary);
    std::vector<char> bytes(1296 * 972 * 3 / 2, char(128));
    for (size_t i = 0; i < 1296 * 972; ++i) bytes[i] = char(i % 1296 / 6);
    frame.write(bytes.data(), std::streamsize(bytes.size()));
  }
  void TearDown() override {
    StopServer();
    (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Runs `command` in the directory with `input` on its standard input.
  int Run(const std::string& command, const std::string& input, std::string* out, std::string* err) {
    const std::string in = dir_ + "/.stdin", errPath = dir_ + "/.stderr";
    std::ofstream(in, std::ios::binary) << input;
    FILE* p = popen(("cd '" + dir_ + "' && " + command + " <'" + in + "' 2>'" + errPath + "'").c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out->append(buffer, n);
    const int status = pclose(p);
    *err = ReadText(errPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Starts `command` in the background on any free port (TUNVEX_PORT=0) and waits for
  // `answer` on its output; the port it names is the one the examples after it reach.
  bool StartServer(const std::string& command, const std::string& answer, std::string* said) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    setenv("TUNVEX_PORT", "0", 1);
    const std::string line = "cd '" + dir_ + "' && exec " + command;
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawn(&server_, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      server_ = 0;
      close(fds[0]);
      return false;
    }
    serverOut_ = fdopen(fds[0], "r");
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, serverOut_)) {
      *said += buffer;
      const size_t at = said->find(answer);
      if (at == std::string::npos) continue;
      setenv("TUNVEX_PORT", std::to_string(std::atoi(said->c_str() + at + answer.size())).c_str(), 1);
      return true;
    }
    return false;
  }
  // Interrupts the server as Ctrl-C would; its exit status, -1 when none ran or it did not end well.
  int StopServer() {
    unsetenv("TUNVEX_PORT");
    if (server_ <= 0) return -1;
    kill(server_, SIGINT);
    int status = 0;
    const pid_t ended = waitpid(server_, &status, 0);
    server_ = 0;
    if (serverOut_) std::fclose(serverOut_);
    serverOut_ = nullptr;
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
  pid_t server_ = 0;
  FILE* serverOut_ = nullptr;
};

TEST_F(ReadmeExamples, EveryExampleIsInTheTable) {
  const std::vector<std::string> commands = ReadmeCommands(ReadText(README_PATH));
  ASSERT_FALSE(commands.empty());
  std::set<std::string> listed;
  for (const Example& e : kExamples) listed.insert(e.command);
  std::set<std::string> written(commands.begin(), commands.end());
  for (const std::string& c : commands) EXPECT_TRUE(listed.count(c)) << "a README example without a case: " << c;
  for (const Example& e : kExamples) EXPECT_TRUE(written.count(e.command)) << "no longer in the README: " << e.command;
}

TEST_F(ReadmeExamples, RunAsWritten) {
  const std::string buildWindows = std::string(BUILD_DIR) + "/image/Windows";
  const auto before = Files(buildWindows);
  bool serving = false;
  for (const Example& e : kExamples) {
    if (e.kind == Kind::kSkip) continue;
    for (const std::string& command : Variants(e.command)) {
      SCOPED_TRACE(command);
      if (e.kind == Kind::kServer) {
        std::string said;
        ASSERT_TRUE(StartServer(command, e.answer, &said)) << said;
        serving = true;
        break;  // one server serves the examples after it
      }
      std::string out, err;
      EXPECT_EQ(Run(command, e.input, &out, &err), 0) << out << err;
      EXPECT_NE(out.find(e.answer), std::string::npos) << out << err;
    }
  }
  ASSERT_TRUE(serving);
  EXPECT_EQ(StopServer(), 0) << "tunserve ends on Ctrl-C";
  EXPECT_TRUE(Files(buildWindows) == before) << "the examples wrote the build image's libraries";
}

// The README's table of what becomes of a control set (the engine's value, which --list
// shows): each row set through camcapture on the board, as the table says; among them
// contrast and saturation above their defaults, which reach the engine as they are. The
// usage tells the same.
TEST_F(ReadmeExamples, TheControlsTableIsWhatTheListShows) {
  struct Row {
    std::string control, set, shown;
  };
  std::vector<Row> rows;
  std::istringstream in(ReadText(README_PATH));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream cellsIn(line);
    for (std::string cell; std::getline(cellsIn, cell, '|');) cells.push_back(Tidy(cell));
    // "| control | set | shown |" splits into an empty cell, the three, nothing after.
    if (line.rfind("| ", 0) != 0 || cells.size() != 4) continue;
    if (cells[1] == "brightness" || cells[1] == "contrast" || cells[1] == "saturation")
      rows.push_back({cells[1], cells[2], cells[3]});
  }
  bool above[2] = {false, false};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control + "=" + row.set);
    if (std::atoi(row.set.c_str()) > 100 && row.control != "brightness") above[row.control == "saturation"] = true;
    std::string out, err;
    ASSERT_EQ(Run("build/bin/camcapture --set " + row.control + "=" + row.set + " --list", "", &out, &err), 0) << err;
    const size_t at = out.find("\n  " + row.control + " ");
    ASSERT_NE(at, std::string::npos) << out;
    std::istringstream listed(out.substr(at + 3 + row.control.size()));
    std::string value;
    listed >> value;
    EXPECT_EQ(value, row.shown) << out.substr(at, out.find('\n', at + 1) - at);
  }
  EXPECT_TRUE(above[0] && above[1]) << "the table shows contrast and saturation above their defaults";
  std::string help, err;
  ASSERT_EQ(Run("build/bin/camcapture --help", "", &help, &err), 0);
  for (const char* said :
       {"contrast and saturation below their defaults, are", "bent onto the engine's narrower ranges",
        "--list shows the engine's", "saturation above their defaults reach the engine as they are"}) {
    std::string flat = help;
    for (size_t at; (at = flat.find("\n")) != std::string::npos;)
      flat.replace(at, flat.find_first_not_of(' ', at + 1) - at, " ");
    EXPECT_NE(flat.find(said), std::string::npos) << said;
  }
}

}  // namespace
