// Linked into every tool and bench: the stack's debug lines (on the phone they go to the
// debugger) are held from the program's start, before any library's process attach, until
// the tool has read its command line: then CeSimDebugForTool shows them (--debug or
// CAMERA_DEBUG=1) or drops them.
extern "C" {
__attribute__((visibility("default"))) extern const int CeSimToolProgram;
const int CeSimToolProgram = 1;
}
