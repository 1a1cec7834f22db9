/*
 * Provides the factories and shared state that tuning tests plug in. ProviderFactory creates a
 * provider double bound to one of two process-wide tables, chosen by class id, and ServerFactory
 * creates a self-deleting server whose Register and Unregister calls edit one shared group list.
 * Atomic counters record creations, live objects and unregistrations so tests can check lifetimes.
 * The live provider counter is handed to each provider double to maintain.
 */
#include "tuningdoubles.h"

#include <algorithm>

#include "tuningproviderdouble.h"

namespace tuningtest {
namespace {

std::atomic<int> g_providerCreations{0};
std::atomic<int> g_liveProviders{0};
std::atomic<int> g_liveServers{0};
std::atomic<int> g_unregistrations{0};

// Starts with one reference for its creator and deletes itself when Release brings the count to
// zero. The destructor is private, so Release is the only way to destroy it, and destruction
// decrements the live-server count.
class ServerDouble final : public ITunvex {
 public:
  ServerDouble() { ++g_liveServers; }
  int32_t AddRef() override { return ++m_refs; }
  int32_t Release() override {
    int32_t n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  PvlResult QueryInterface(ZUEUID iid, void** out) override {
    if (!out) return PVL_E_NULLPTR;
    *out = nullptr;
    // Only the server interface and the base interface are granted; a granted interface adds a
    // reference the caller must release.
    if (iid != ZUEUID_ITUNVEX && iid != ZUEUID_IFACE_BASE) return PVL_E_NOTSUPPORTED;
    *out = static_cast<ITunvex*>(this);
    AddRef();
    return PVL_OK;
  }
  PvlResult Register(IRuntimeTuning* provider, const char* name) override {
    if (!provider || !name) return PVL_E_BADARG;
    // No duplicate check: registering the same provider twice adds two entries, and both are
    // removed by one Unregister.
    ServerGroups().push_back({provider, name});
    return PVL_OK;
  }
  PvlResult Start() override { return PVL_OK; }
  PvlResult SendDataToJPEG(char*, uint32_t, uint32_t* needed, uint32_t* written) override {
    if (needed) *needed = 0;
    if (written) *written = 0;
    return PVL_OK;
  }
  PvlResult Unregister(IRuntimeTuning* provider) override {
    auto& g = ServerGroups();
    // remove_if moves every entry of this provider to the tail. An unknown provider leaves the
    // list unchanged, returns a bad-argument result and is not counted.
    auto it = std::remove_if(g.begin(), g.end(), [&](const ServerGroup& s) { return s.provider == provider; });
    if (it == g.end()) return PVL_E_BADARG;
    g.erase(it, g.end());
    ++g_unregistrations;
    return PVL_OK;
  }
  PvlResult KeepValues() override { return PVL_OK; }
  PvlResult RestoreValues(uint32_t* restored) override {
    if (restored) *restored = 0;
    return PVL_OK;
  }

 private:
  ~ServerDouble() { --g_liveServers; }
  std::atomic<int32_t> m_refs{1};
};

}  // namespace

TuningDataTable& ProviderTable() {
  // Allocated once and never freed, so the reference stays valid for the whole run, including
  // during static destruction.
  static TuningDataTable* t = new TuningDataTable{};
  return *t;
}
TuningDataTable& OtherProviderTable() {
  static TuningDataTable* t = new TuningDataTable{};
  return *t;
}
int ProviderCreations() { return g_providerCreations; }
int LiveProviders() { return g_liveProviders; }

int32_t ProviderFactory(IEnv*, ZUEUID clsid, void*, void** out) {
  if (!out) return PVL_E_NULLPTR;
  // Counted before the class is checked, so an unknown class id still counts as a creation.
  ++g_providerCreations;
  // Any class id other than the two known ones gives the provider a null table, and creation still
  // succeeds.
  const void* table = clsid == kProviderClass        ? static_cast<const void*>(&ProviderTable())
                      : clsid == kOtherProviderClass ? static_cast<const void*>(&OtherProviderTable())
                                                     : nullptr;
  *out = static_cast<ITuningDataProvider*>(new camera::test::TuningProviderDouble(table, &g_liveProviders));
  // Ownership of the new provider passes to the caller through out.
  return PVL_OK;
}

std::vector<ServerGroup>& ServerGroups() {
  static std::vector<ServerGroup> groups;
  return groups;
}
int ServerUnregistrations() { return g_unregistrations; }
int LiveServers() { return g_liveServers; }

int32_t ServerFactory(IEnv*, ZUEUID, void*, void** out) {
  if (!out) return PVL_E_NULLPTR;
  *out = static_cast<ITunvex*>(new ServerDouble());
  return PVL_OK;
}

int32_t RefusingServerFactory(IEnv*, ZUEUID, void*, void** out) {
  // Always fails and clears a non-null output, for tests of a server that cannot be created.
  if (out) *out = nullptr;
  return PVL_E_FAIL;
}

}  // namespace tuningtest
