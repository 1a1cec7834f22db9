/*
 * Creates the per-environment tuning server only when a flag file can be opened, and shares it
 * through the environment's singleton registry. Tunvex_New checks the flag, fetches the registry
 * and asks it for the one instance, with Creator building it on first use. The reference count
 * lives in m_refs but is always changed through the registry's AdjustRefCount. Client calls other
 * than Start and the refcount/query calls are forwarded to the catalog; Start launches the
 * protocol thread. Through callbacks set in the constructor, the catalog can reach back into
 * ApplyChanges, which drives the camera engine, and into Log.
 */
#include "tunvexserver.h"

#include <cstring>
#include <new>

#include "icameratuning.h"
#include "ifilesystem.h"
#include "wince.h"

// IsEnabled treats the server as enabled when this path opens for reading; the file's contents are
// never read.
const char kTunvexFlagFile[] = "fs:/~0x0106fa8a/_TunvexEnabled.flg";
const char kTunvexLogFile[] = "fs:/~0x0106fa8a/tunvex_log.txt";

namespace {

// Creator is called back with a single void* context, so this bundles both pointers it needs; it
// lives on Tunvex_New's stack only for the GetOrCreate call.
struct CreatorContext {
  IEnv* env;
  ISingletonRegistry* registry;
};

// A PVL_OK result with a null object is turned into PVL_E_FAIL, so a null return always comes with
// a failure code in *result.
IFileSystem* CreateFileSystem(IEnv* env, PvlResult* result) {
  void* obj = nullptr;
  *result = env->CreateInstance(ZUEUID_CLASS_FILESYSTEM, &obj);
  if (*result != PVL_OK || !obj) {
    if (*result == PVL_OK) *result = PVL_E_FAIL;
    return nullptr;
  }
  IPvlBase* base = static_cast<IPvlBase*>(obj);
  void* fs = nullptr;
  *result = base->QueryInterface(ZUEUID_IFACE_FILESYSTEM, &fs);
  // The base reference is dropped on both outcomes; on success only the queried file-system
  // interface is left for the caller to Release, as IsEnabled does.
  base->Release();
  return *result == PVL_OK ? static_cast<IFileSystem*>(fs) : nullptr;
}

}  // namespace

// A null environment, a file system that cannot be created or a flag file that fails to open all
// read as disabled and are logged, except the null case.
bool Tunvex::IsEnabled(IEnv* env) {
  if (!env) return false;
  PvlResult r = PVL_OK;
  IFileSystem* fs = CreateFileSystem(env, &r);
  if (!fs) {
    RETAILMSG(1, (u"IsEnabled: Create file system returned %i\n", int(r)));
    return false;
  }
  IFile* file = nullptr;
  r = fs->Open(kTunvexFlagFile, PVL_FILE_READ, &file);
  bool enabled = r == PVL_OK && file;
  if (!enabled) RETAILMSG(1, (u"IsEnabled: File open returned %i\n", int(r)));
  if (file) file->Release();
  fs->Release();
  return enabled;
}

// m_catalog is declared before m_protocol, so the catalog already exists when the protocol is
// handed its address. The callbacks carry this as context, and both held interfaces get a
// reference that the destructor balances. m_refs starts at 0; Creator adds the first reference.
Tunvex::Tunvex(ISingletonRegistry* registry, IEnv* env) : m_registry(registry), m_env(env), m_protocol(&m_catalog) {
  m_env->AddRef();
  m_catalog.SetApply(&Tunvex::ApplyChanges, this);
  m_catalog.SetLog(&Tunvex::LogSink, this);
  m_registry->AddRef();
}

// Callbacks are cleared and references dropped only after the thread has stopped, so no request
// can reach ApplyChanges or Log on a half-destroyed object.
Tunvex::~Tunvex() {
  RETAILMSG(1, (u"Tunvex destructor called\n"));
  // The protocol thread has ended before anything it uses goes away.
  m_protocol.EndProtocolThread();
  m_catalog.SetLog(nullptr, nullptr);
  m_catalog.SetApply(nullptr, nullptr);
  m_registry->Release();
  m_env->Release();
}

// The counter is adjusted by the registry, keyed by the server's class id and the counter's
// address; the new count is returned.
int32_t Tunvex::AddRef() { return m_registry->AdjustRefCount(ZUEUID_CLASS_TUNINGSERVER, &m_refs, +1); }

// When the count reaches zero, the object is deleted at once, or handed to the protocol thread for
// deletion if this call runs on that thread. Either way the zero count is returned.
int32_t Tunvex::Release() {
  int32_t n = m_registry->AdjustRefCount(ZUEUID_CLASS_TUNINGSERVER, &m_refs, -1);
  if (n != 0) return n;
  if (m_protocol.OnProtocolThread()) {
    // The last reference went inside a request (the engine let go of the
    // server during Apply): the thread cannot wait for itself, so it deletes
    // the server once its step is done.
    m_protocol.DeleteOwnerOnExit(&Tunvex::DeleteSelf, this);
  } else {
    delete this;
  }
  return n;
}

// A static trampoline with the plain callback signature DeleteOwnerOnExit takes.
void Tunvex::DeleteSelf(void* self) { delete static_cast<Tunvex*>(self); }

// Both the base id and ITunvex yield the same ITunvex pointer with one added reference; any other
// id leaves *out untouched.
PvlResult Tunvex::QueryInterface(ZUEUID iid, void** out) {
  if (!out) return PVL_E_NULLPTR;
  if (iid == ZUEUID_IFACE_BASE || iid == ZUEUID_ITUNVEX) {
    AddRef();
    *out = static_cast<ITunvex*>(this);
    return PVL_OK;
  }
  return PVL_E_UNSUPPORTED;
}

PvlResult Tunvex::Register(IRuntimeTuning* provider, const char* name) { return m_catalog.Register(provider, name); }

PvlResult Tunvex::Unregister(IRuntimeTuning* provider) { return m_catalog.Unregister(provider); }

PvlResult Tunvex::KeepValues() { return m_catalog.KeepValues(); }

PvlResult Tunvex::RestoreValues(uint32_t* restored) { return m_catalog.RestoreValues(restored); }

// Returns PVL_OK whatever CreateProtocolThread does.
PvlResult Tunvex::Start() {
  m_protocol.CreateProtocolThread();
  return PVL_OK;
}

PvlResult Tunvex::SendDataToJPEG(char* buffer, uint32_t size, uint32_t* needed, uint32_t* written) {
  return m_catalog.SendDataToJPEG(buffer, size, needed, written);
}

void Tunvex::Log(const char* text) {
  // The switch stays off (no file is ever opened), so messages are dropped.
  if (!m_logOn || !text) return;
  RETAILMSG(1, (u"Log msg: %hs\n", text));
}

// A static adaptor that lets the catalog's log callback reach the member Log.
void Tunvex::LogSink(void* self, const char* text) { static_cast<Tunvex*>(self)->Log(text); }

// Each apply creates a fresh camera-engine instance, queries it for ICameraTuning and returns
// ApplyRuntimeTuningChanges' result. Both interfaces are released before returning, and creation
// or query failures are written to the catalog's log.
PvlResult Tunvex::ApplyChanges(void* context) {
  Tunvex* self = static_cast<Tunvex*>(context);
  void* obj = nullptr;
  PvlResult r = self->m_env->CreateInstance(ZUEUID_CLASS_CAMERAENGINE, &obj);
  if (r != PVL_OK || !obj) {
    if (r == PVL_OK) r = PVL_E_FAIL;
    self->m_catalog.Log("Apply couldn't instantiate camera engine: error %i\r\n", int(r));
    return r;
  }
  IPvlBase* engine = static_cast<IPvlBase*>(obj);
  void* face = nullptr;
  r = engine->QueryInterface(ZUEUID_IFACE_CAMERATUNING, &face);
  if (r != PVL_OK || !face) {
    if (r == PVL_OK) r = PVL_E_FAIL;
    self->m_catalog.Log("Apply Couldn't get camera settings: error %i\r\n", int(r));
    engine->Release();
    return r;
  }
  ICameraTuning* tuning = static_cast<ICameraTuning*>(face);
  r = tuning->ApplyRuntimeTuningChanges();
  tuning->Release();
  engine->Release();
  return r;
}

// The class check comes before the pointer checks, so a foreign class gets PVL_E_UNSUPPORTED even
// with null arguments. AddRef takes the count to 1 and QueryInterface to 2, writing *out; Release
// brings it back to 1, the reference the caller ends up holding.
PvlResult Tunvex::Creator(void* context, ZUEUID clsid, void** out) {
  if (clsid != ZUEUID_CLASS_TUNINGSERVER) return PVL_E_UNSUPPORTED;
  if (!context || !out) return PVL_E_NULLPTR;
  CreatorContext* ctx = static_cast<CreatorContext*>(context);
  Tunvex* self = new (std::nothrow) Tunvex(ctx->registry, ctx->env);
  if (!self) return PVL_E_OUTOFMEMORY;
  self->AddRef();
  PvlResult r = self->QueryInterface(ZUEUID_ITUNVEX, out);
  self->Release();
  return r;
}

// *out is cleared before the flag check, so every failure after the argument checks leaves it
// null.
PvlResult Tunvex_New(ZUEUID clsid, IEnv* env, void* /*argument*/, void** out) {
  if (clsid != ZUEUID_CLASS_TUNINGSERVER) return PVL_E_UNSUPPORTED;
  if (!env || !out) return PVL_E_NULLPTR;
  *out = nullptr;
  if (!Tunvex::IsEnabled(env)) return PVL_E_FAIL;
  void* reg = nullptr;
  PvlResult r = env->QueryInterface(ZUEUID_IFACE_SINGLETON_REGISTRY, &reg);
  // A PVL_OK result with no registry becomes PVL_E_FAIL.
  if (r != PVL_OK || !reg) return r != PVL_OK ? r : PVL_E_FAIL;
  ISingletonRegistry* registry = static_cast<ISingletonRegistry*>(reg);
  CreatorContext ctx{env, registry};
  r = registry->GetOrCreate(ZUEUID_CLASS_TUNINGSERVER, out, &Tunvex::Creator, &ctx);
  // The registry reference from QueryInterface is dropped once GetOrCreate returns; ctx is needed
  // only during that call.
  registry->Release();
  return r;
}
