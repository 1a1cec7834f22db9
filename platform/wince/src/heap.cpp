// The process heap. Every program loads this library first, so its settings hold for
// the whole process before any module allocates.
#include <malloc.h>

namespace {

// A camera process lives all day, starts short-lived threads by the thousand
// (capture, focus, JPEG work) and frees frame-sized blocks with every still. Left
// to itself the allocator gives threads that meet in it arenas of their own, which
// stay with the process and fill with fragments; and it raises its threshold for
// mapping a block after each large block freed, so that later frame-sized blocks
// come from the arenas too. Both make resident memory climb with the machine's
// load. The phone's process has one heap: two arenas, and a fixed threshold that
// maps each large block on its own and gives it back whole when freed (the trim
// threshold is fixed with it, so the top of an arena is given back too).
constexpr int kArenas = 2;
constexpr int kMapBlocksFrom = 128 * 1024;
constexpr int kTrimFrom = 128 * 1024;

__attribute__((constructor(101))) void SetUpProcessHeap() {
  mallopt(M_ARENA_MAX, kArenas);
  mallopt(M_MMAP_THRESHOLD, kMapBlocksFrom);
  mallopt(M_TRIM_THRESHOLD, kTrimFrom);
}

}  // namespace
