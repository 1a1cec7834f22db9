// The environment's allocator: tagged blocks, live counts by tag, fault injection.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "internal.h"
#include "orbhost_test.h"
#include "pvlheap.h"

namespace orbhost {
namespace {

// Requests above this fail with 2: nothing on the phone asks for a gigabyte, and a
// wrapped size must not reach the C library.
constexpr uint32_t kMaxBlock = 0x40000000u;
const char kUntagged[] = "untagged";

struct TagEntry {
  std::string name;
  uint32_t live = 0;
};

struct Block {
  uint32_t size;
  TagEntry* tag;
};

class Allocator {
 public:
  // One entry point for allocate, resize and free: size 0 frees *block, a null *block allocates,
  // anything else resizes. Every block is recorded in m_blocks with its size and tag, under one
  // mutex.
  PvlResult Realloc(uint32_t size, void** block, const char* tag) {
    if (!block) return PVL_E_NULLPTR;
    if (!tag) tag = kUntagged;
    std::lock_guard<std::mutex> lock(m_mutex);
    void* old = *block;
    // Freeing null succeeds and does nothing.
    if (size == 0) {
      if (!old) return PVL_OK;
      auto it = m_blocks.find(old);
      if (it == m_blocks.end()) {
        Log("free of a block this allocator does not know: %p (%s)", old, tag);
        return PVL_E_BADARG;
      }
      // The tag's live count goes down before the record is erased, so LiveByTag stays in step.
      it->second.tag->live--;
      m_blocks.erase(it);
      std::free(old);
      *block = nullptr;
      return PVL_OK;
    }
    // An unknown block is refused before any fault injection or size check, so a bad resize never
    // touches the C library.
    if (old && m_blocks.find(old) == m_blocks.end()) {
      Log("resize of a block this allocator does not know: %p (%s)", old, tag);
      return PVL_E_BADARG;
    }
    // Frees never use up an injected failure; allocations and resizes do.
    if (size > kMaxBlock || InjectedFailure()) return PVL_E_OUTOFMEMORY;
    if (!old) {
      void* p = std::malloc(size);
      if (!p) return PVL_E_OUTOFMEMORY;
      TagEntry* t = Tag(tag);
      t->live++;
      m_blocks.emplace(p, Block{size, t});
      *block = p;
      return PVL_OK;
    }
    // The record is taken out of the map so that the same node can be put back under the block's
    // new address.
    auto node = m_blocks.extract(old);
    void* p = std::realloc(old, size);
    if (!p) {
      // realloc leaves the old block intact when it fails, so its record goes back unchanged.
      m_blocks.insert(std::move(node));  // the old block stays
      return PVL_E_OUTOFMEMORY;
    }
    node.key() = p;
    // The block keeps the tag it was allocated with; the tag passed for a resize is not used.
    node.mapped().size = size;
    m_blocks.insert(std::move(node));
    *block = p;
    return PVL_OK;
  }

  uint32_t Live(const char* tag) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null tag asks for every live block, whatever its tag.
    if (!tag) return static_cast<uint32_t>(m_blocks.size());
    auto it = m_tags.find(tag);
    return it == m_tags.end() ? 0 : it->second->live;
  }

  std::vector<std::pair<std::string, uint32_t>> LiveByTag() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<std::string, uint32_t>> out;
    for (auto& [name, entry] : m_tags)
      if (entry->live) out.emplace_back(name, entry->live);
    return out;
  }

  void FailAllocation(uint32_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failCountdown = n;
  }

 private:
  bool InjectedFailure() {
    // Counts down on each allocation or resize; with n = 3 the third such request fails, after
    // which the countdown is 0 and no more failures are injected.
    if (m_failCountdown == 0) return false;
    return --m_failCountdown == 0;
  }

  // Tags are mostly string literals of the modules, which stay mapped; the text is
  // compared anyway, since a tag may also be a buffer that is re-used.
  TagEntry* Tag(const char* tag) {
    // The cache is keyed by address; the text is checked too, because a re-used buffer at the same
    // address may hold another tag.
    auto hit = m_tagByAddress.find(tag);
    if (hit != m_tagByAddress.end() && hit->second->name == tag) return hit->second;
    auto& slot = m_tags[tag];
    if (!slot) {
      slot = std::make_unique<TagEntry>();
      slot->name = tag;
    }
    // m_tags owns each entry by its text; the address cache only points into it, so two addresses
    // with the same text share one count.
    m_tagByAddress[tag] = slot.get();
    return slot.get();
  }

  std::mutex m_mutex;
  std::unordered_map<void*, Block> m_blocks;
  std::unordered_map<std::string, std::unique_ptr<TagEntry>> m_tags;
  std::unordered_map<const char*, TagEntry*> m_tagByAddress;
  uint32_t m_failCountdown = 0;
};

Allocator& TheAllocator() {
  static Allocator* allocator = new Allocator;  // lives as long as the process
  return *allocator;
}

}  // namespace

PvlResult AllocatorRealloc(uint32_t size, void** block, const char* tag) {
  return TheAllocator().Realloc(size, block, tag);
}

void* AllocatorHeapBlock(uint32_t size, const char* tag) {
  // Checked before the header is added so that size + header cannot wrap in 32 bits.
  if (size > kMaxBlock) return nullptr;
  void* block = nullptr;
  // The header sits in front of the caller's bytes; the returned pointer is just past it.
  if (TheAllocator().Realloc(size + sizeof(pvlheap_BlockHeaderRecord), &block, tag) != PVL_OK) return nullptr;
  auto* header = static_cast<pvlheap_BlockHeaderRecord*>(block);
  header->env = ProcessEnv();
  header->holdsRef = 0;
  return header + 1;
}

void AllocatorHeapFree(void* user) {
  if (!user) return;
  // Steps back over the header to the address the allocator recorded; frees with a null tag, which
  // Realloc replaces with "untagged".
  void* block = static_cast<pvlheap_BlockHeaderRecord*>(user) - 1;
  TheAllocator().Realloc(0, &block, nullptr);
}

}  // namespace orbhost

extern "C" uint32_t OrbhostTest_LiveBlocks(const char* tag) { return orbhost::TheAllocator().Live(tag); }

extern "C" void OrbhostTest_FailAllocation(uint32_t n) { orbhost::TheAllocator().FailAllocation(n); }

std::vector<std::pair<std::string, uint32_t>> OrbhostTest_LiveBlocksByTag() {
  return orbhost::TheAllocator().LiveByTag();
}
