// What hotfix_setup's command line takes when it runs by hand: the phone's shell passes
// "/silent" or nothing.
#include "wince_app_sim.h"

namespace {

// Help text printed for -h or --help; the switch it lists matches the single entry in kSwitches.
const char kUsage[] =
    "usage: hotfix_setup [/silent]\n"
    "Installs the camera stack into the device image (CAMERA_IMAGE_ROOT, else the build's\n"
    "image) as the phone's installer does: checks the device, writes \\Install.cab, has\n"
    "\\Windows\\wceload.exe install it and asks for a restart.\n"
    "  /silent     no window, no questions, no restart\n"
    "  -h, --help  this text\n"
    "Without /silent the console plays the user: type Setup or Cancel at the menu bar,\n"
    "Enter for a message box. The program's log goes to stderr.\n"
    "exit codes: 0 installed (or cancelled), 1 the device is not compatible or a step\n"
    "failed, 2 not started (another instance runs, the window could not be made, or a\n"
    "wrong command line)\n";

// Accepted switches, ended by a null entry so that the list needs no separate count.
const char* const kSwitches[] = {"/silent", nullptr};

}  // namespace

// The rules the simulator reads when it parses the command line: the usage text first, then the
// accepted switches.
const CeSimCommandLineRules kCeSimCommandLineRules = {kUsage, kSwitches};
