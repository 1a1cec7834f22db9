// A small module image for the loader tests, built in several variants (see
// CMakeLists.txt): it binds its host-symbol table, makes its module object through
// the environment and creates probe objects by class.
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hostsymbols.h"
#include "ienv.h"
#include "probe.h"

// Gives the two entry points C linkage and default visibility, so the loader can look them up by
// their plain names even when the rest of the image is hidden.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Filled by ModImage_SymbolFixup in the order of g_names; being static, every slot is null until
// then, which the global-constructor variant and IMod_New both test.
void* g_slots[PVL_HOST_SYMBOL_COUNT];
#ifdef FAKE_BAD_SYMBOL
// Same table shape as the regular names, but index 2 carries a name the host does not know, so
// binding stops there and the loader test expects "unknown name atomic_atomic_Bogus" in the log.
const char* const g_names[PVL_HOST_SYMBOL_COUNT] = {
    // clang-format off
    "tls_tls_GetContext", "tls_tls_SetContext", "atomic_atomic_Bogus", "atomic_atomic_Exchange",
    "atomic_atomic_CompareAndExchange", "atomic_atomic_CompareOrAdd", "dbg_dbg_Message", "dbg_dbg_Event",
    "dbg_dbg_Break", "pls_pls_GetContext", "pls_pls_SetContext", "env_env_GetCurrent",
    "env_env_CreateInstance", "env_env_Init"};
#else
const char* const g_names[PVL_HOST_SYMBOL_COUNT] = PVL_HOST_SYMBOL_NAMES;
#endif
// Set by IMod_New to 1 only if every slot was non-null when it ran, and reported by every Probe
// through BoundBeforeNew.
int32_t g_boundBeforeNew = 0;

#ifdef FAKE_GLOBAL_CTOR
// Globals with constructors that run when the image is mapped, before the host is bound: a real
// module's allocation there reaches the unbound framework heap and aborts the process.
struct HeapBeforeBinding {
  // Runs while the image is mapped, before ModImage_SymbolFixup can fill g_slots, so slot 0 is
  // still null and the process aborts; the loader must therefore refuse this image before mapping
  // it.
  HeapBeforeBinding() {
    if (!g_slots[0]) std::abort();
  }
  // clang-format on
};
HeapBeforeBinding g_heapUser;
// A second global whose initialisation allocates, so the image carries a static-constructor
// section whose name the loader test expects in its log.
std::vector<std::string> g_modeNames = {"preview", "still"};
#endif

// Routes every reference-count change through the host function bound at slot 2 and uses its
// return value as the new count, so it must not be called before binding.
int32_t Add(volatile int32_t* p, int32_t d) {
  return reinterpret_cast<int32_t (*)(volatile int32_t*, int32_t)>(g_slots[2])(p, d);
}

// A probe object handed out by ClassSwitch; it answers only the base and probe interfaces and
// reports which module made it and with what argument.
class Probe final : public IFakeProbe {
 public:
  // Takes over the caller's reference on inner, which may be null, and gives it back in Release.
  Probe(void* argument, IPvlBase* inner) : m_argument(argument), m_inner(inner) {}
  int32_t AddRef() override { return Add(&m_count, 1); }
  // The object deletes itself when the count reaches zero and releases the inner object first, so
  // the caller must not touch it after a zero return.
  int32_t Release() override {
    int32_t n = Add(&m_count, -1);
    if (n == 0) {
      if (m_inner) m_inner->Release();
      delete this;
    }
    return n;
  }
  // Each success adds a reference the caller must release; for unknown identifiers the output is
  // cleared rather than left as it was.
  PvlResult QueryInterface(ZUEUID iid, void** out) override {
    if (!out) return PVL_E_NULLPTR;
    if (iid == ZUEUID_IFACE_BASE || iid == FAKE_IFACE_PROBE) {
      AddRef();
      *out = static_cast<IFakeProbe*>(this);
      return PVL_OK;
    }
    *out = nullptr;
    return PVL_E_NOTSUPPORTED;
  }
  const char* ModuleName() override { return FAKE_MODULE_NAME; }
  int32_t BoundBeforeNew() override { return g_boundBeforeNew; }
  void* CreationArgument() override { return m_argument; }
  IPvlBase* Inner() override { return m_inner; }

 private:
  // Starts at 1, the reference the creator receives.
  volatile int32_t m_count = 1;
  void* m_argument;
  IPvlBase* m_inner;
};

#ifndef FAKE_NO_NEW
// Chooses the probe classes per build variant: the alpha build makes the two alpha classes and the
// beta build makes the beta class and the shared class. Any other identifier, including the shared
// class in the alpha build, falls to the default and is declined, so the host can try the next
// module.
int32_t ClassSwitch(IEnv* env, ZUEUID clsid, void* argument, void** out) {
  IPvlBase* inner = nullptr;
  switch (clsid) {
#ifdef FAKE_ALPHA
    case FAKE_CLASS_ALPHA_PROBE:
      break;
    case FAKE_CLASS_ALPHA_NESTED: {
      // A creation inside a creation, reaching another module through the host.
      auto create = reinterpret_cast<int32_t (*)(ZUEUID, void**)>(g_slots[12]);
      // Asks the host, through the creation function bound at slot 12, for a beta probe; if that
      // fails its result is passed up and no alpha probe is made.
      int32_t r = create(FAKE_CLASS_BETA_PROBE, reinterpret_cast<void**>(&inner));
      if (r != PVL_OK) return r;
      break;
    }
#endif
#ifdef FAKE_BETA
    case FAKE_CLASS_BETA_PROBE:
    case FAKE_CLASS_SHARED:
      break;
#endif
    default:
      (void)env;
      return PVL_E_NOTSUPPORTED;
  }
  *out = static_cast<IFakeProbe*>(new Probe(argument, inner));
  return PVL_OK;
}

int32_t ModAddRef(PvlModule* self) { return Add(&self->count, 1); }
// At zero the module block is given back through the same environment that allocated it, by asking
// Realloc for size 0, so self must not be used afterwards.
int32_t ModRelease(PvlModule* self) {
  int32_t n = Add(&self->count, -1);
  if (n == 0) {
    void* block = self;
    self->env->Realloc(0, &block);
  }
  return n;
}
// Answers the base and module identifiers with itself plus one reference; this path does not check
// out for null.
int32_t ModQueryInterface(PvlModule* self, ZUEUID iid, void** out) {
  if (iid == ZUEUID_IFACE_BASE || iid == ZUEUID_CLASS_MODULE) {
    ModAddRef(self);
    *out = self;
    return PVL_OK;
  }
  *out = nullptr;
  return PVL_E_NOTSUPPORTED;
}
// Fills an operations-table entry that only has to succeed.
int32_t ModReturnSuccess(PvlModule*) { return PVL_OK; }
// Forwards to the factory and environment that IMod_New stored in the block, which makes
// ClassSwitch the module's only source of instances.
int32_t ModCreateInstance(PvlModule* self, ZUEUID clsid, void* argument, void** out) {
  return self->factory(self->env, clsid, argument, out);
}
int32_t ModReturnArgument(PvlModule*, int32_t value) { return value; }
#endif

}  // namespace

// Asks the callback to resolve each name into its slot, in index order, and stops at the first
// nonzero answer with result 1, leaving the later slots unbound; returns 0 only when all names
// were resolved.
EXPORT int32_t ModImage_SymbolFixup(PvlSymbolResolver callback, void* context) {
  for (int i = 0; i < PVL_HOST_SYMBOL_COUNT; ++i)
    if (callback(context, g_names[i], &g_slots[i]) != 0) return 1;
  return 0;
}

#ifndef FAKE_NO_NEW
// Makes the module object and nothing else. It first records whether binding finished before it
// was called; the fail variant then returns out of memory with a null output, and the slow variant
// sleeps 100 ms before allocating.
EXPORT int32_t IMod_New(IEnv* env, ZUEUID clsid, void** out) {
  if (clsid != ZUEUID_CLASS_MODULE) return PVL_E_NOTSUPPORTED;
  g_boundBeforeNew = 1;
  for (void* slot : g_slots)
    if (!slot) g_boundBeforeNew = 0;
#ifdef FAKE_FAIL_NEW
  *out = nullptr;
  return PVL_E_OUTOFMEMORY;
#endif
#ifdef FAKE_SLOW_NEW
  // Widens the window in which other threads ask for the module being mapped.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
#endif
  void* block = nullptr;
  // One environment allocation holds the whole module. On failure the output is cleared and the
  // environment's result is returned unchanged.
  int32_t r = env->Realloc(sizeof(PvlModule), &block);
  if (r != PVL_OK) {
    *out = nullptr;
    return r;
  }
  auto* m = static_cast<PvlModule*>(block);
  // The operations pointer targets the table inside the same block, so the single free in
  // ModRelease gives back both.
  m->ops = &m->table;
  m->table =
      PvlModuleOps{ModAddRef, ModRelease, ModQueryInterface, ModReturnSuccess, ModCreateInstance, ModReturnArgument};
  m->count = 1;
  m->env = env;
  m->factory = ClassSwitch;
  *out = m;
  return PVL_OK;
}
#endif
