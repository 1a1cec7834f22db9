// A tuning-data service double for the block computations' golden tables:
// the values a case sets, by identifier, behind both faces the blocks reach
// (the primary one and the tuning-parameter face); every identifier not set
// answers 14, like the real service's unknown ones. Put in place of the
// service through the host's class doubles.
#pragma once

#include <cstring>
#include <map>

#include "orbhost_test.h"
#include "tuningdata.h"

namespace vfeconfigtest {

// Each map holds one record type by identifier. A case fills only what its block reads, and any
// identifier left out makes the getter fail instead of returning zeros.
class BlockTuningDouble final : public ITuningData {
 public:
  std::map<TuningParamId, int32_t> ints;
  std::map<TuningParamId, uint32_t> words;
  std::map<TuningParamId, uint32_t> enables;
  std::map<TuningParamId, TuningTrigger> triggers;
  std::map<TuningParamId, TuningAbfFilterData> abf;
  std::map<TuningParamId, TuningBpcThresholds> bpc;
  std::map<TuningParamId, TuningAsf5x5Setting> asfSettings;
  std::map<TuningParamId, TuningAsf5x5Filter> asfFilters;
  std::map<TuningParamId, TuningRolloffMesh> meshes;
  std::map<TuningParamId, TuningAfHpf> hpf;
  std::map<TuningParamId, TuningAfWindow> afWindows;
  std::map<TuningParamId, TuningAwbStatConfig> awbStats;
  // Counts every lookup through Find, hits and misses alike. Getters that never reach Find, such
  // as the fixed-answer record getters, are not counted.
  std::map<TuningParamId, int> reads;  // per identifier, every getter

  // memcpy copies the float's 32 bits without breaking aliasing rules, so GetWordParam returns a
  // word the block can reinterpret as that float.
  void SetFloatWord(TuningParamId id, float f) {
    uint32_t w;
    memcpy(&w, &f, sizeof w);
    words[id] = w;
  }

  // The one instance the host hands out while Install holds.
  static BlockTuningDouble*& Current() {
    // A function-local static, so the static Factory and every instance share one pointer.
    static BlockTuningDouble* current = nullptr;
    return current;
  }
  // From here the host's creations of the tuning-data class get this instance. Current keeps a raw
  // pointer, so Uninstall has to run before this object goes away.
  void Install() {
    Current() = this;
    OrbhostTest_RegisterClass(ZUEUID_CLASS_TUNING_DATA, &Factory);
  }
  void Uninstall() {
    // Unregisters before clearing the pointer, so no creation can reach the factory once Current
    // is null.
    OrbhostTest_UnregisterClass(ZUEUID_CLASS_TUNING_DATA);
    Current() = nullptr;
  }

  // Counts are fixed at 1 because the double is a fixture member whose lifetime the blocks never
  // control.
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 1; }
  PvlResult QueryInterface(ZUEUID iid, void** out) override {
    // A null out is rejected before anything is written. An unknown interface clears *out and
    // answers PVL_E_NOTSUPPORTED.
    if (!out) return PVL_E_BADARG;
    if (iid == ZUEUID_IFACE_TUNING_PARAMS) {
      *out = static_cast<ITuningParams*>(&params_);
      return PVL_OK;
    }
    if (iid == ZUEUID_IFACE_BASE || iid == ZUEUID_IFACE_TUNING_DATA) {
      *out = static_cast<ITuningData*>(this);
      return PVL_OK;
    }
    *out = nullptr;
    return PVL_E_NOTSUPPORTED;
  }
  PvlResult GetVersion(uint32_t*) override { return PVL_E_UNSUPPORTED; }
  PvlResult SelectTuningData(ZUEUID) override { return PVL_OK; }
  PvlResult GetIntParam(TuningParamId id, int32_t* out) override { return Find(ints, id, out); }
  PvlResult GetWordParam(TuningParamId id, uint32_t* out) override { return Find(words, id, out); }
  // Bool getters always fail, since no map holds bools.
  PvlResult GetBoolParam(TuningParamId, uint8_t*) override { return PVL_E_BADARG; }
  PvlResult CalibrateWhiteBalance(float, float, float, float) override { return PVL_E_UNSUPPORTED; }
// Expands to a getter that ignores the identifier and always answers PVL_E_BADARG, touching
// neither *out nor the read count.
#define NO_RECORD(Name, Type) \
  PvlResult Name(TuningParamId, Type*) override { return PVL_E_BADARG; }
  NO_RECORD(GetAwbRefPoint, TuningAwbRefPoint)
  NO_RECORD(GetAwbExtGains, TuningGainTriple)
  NO_RECORD(GetAwbExtSampleInfluence, TuningSampleInfluence)
  NO_RECORD(GetAwbExtWeightVector, TuningWeightVector)
  NO_RECORD(GetBrightRegion, TuningBrightRegion)
  NO_RECORD(GetDarkRegion, TuningDarkRegion)
  NO_RECORD(GetExposureStretch, TuningExposureStretch)
  NO_RECORD(GetAfdParams, TuningAfdParams)
  NO_RECORD(GetHjrKTable, TuningHjrKTable)
  PvlResult GetExposureTable(TuningParamId, TuningExposureEntry*, int32_t, uint32_t*) override { return PVL_E_BADARG; }
  PvlResult GetAfrTable(TuningParamId, TuningAfrEntry*, int32_t, uint32_t*) override { return PVL_E_BADARG; }

  template <class T>
  PvlResult Find(const std::map<TuningParamId, T>& values, TuningParamId id, T* out) {
    ++reads[id];
    auto v = values.find(id);
    if (v == values.end()) return PVL_E_BADARG;
    *out = v->second;
    return PVL_OK;
  }

 private:
  // Hands out the installed instance through its data face. With none installed, creation fails
  // with PVL_E_NOTREADY and *out is left unwritten.
  static int32_t Factory(IEnv*, ZUEUID, void*, void** out) {
    if (!Current()) return PVL_E_NOTREADY;
    *out = static_cast<ITuningData*>(Current());
    return PVL_OK;
  }

  // The tuning-parameter face. Its getters with maps forward to the owner's Find, so both faces
  // see and count the same values.
  class Params final : public ITuningParams {
   public:
    explicit Params(BlockTuningDouble* owner) : o_(owner) {}
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    // Forwarding lets a block holding this face reach the data face or the base interface.
    PvlResult QueryInterface(ZUEUID iid, void** out) override { return o_->QueryInterface(iid, out); }
    PvlResult GetVersion(uint32_t*) override { return PVL_E_UNSUPPORTED; }
    PvlResult SelectTuningData(ZUEUID) override { return PVL_OK; }
    PvlResult GetIntParam(TuningParamId id, int32_t* out) override { return o_->Find(o_->ints, id, out); }
    PvlResult GetWordParam(TuningParamId id, uint32_t* out) override { return o_->Find(o_->words, id, out); }
    PvlResult GetBoolParam(TuningParamId, uint8_t*) override { return PVL_E_BADARG; }
    PvlResult CalibrateWhiteBalance(float, float, float, float) override { return PVL_E_UNSUPPORTED; }
    PvlResult GetModuleEnable(TuningParamId id, uint32_t* out) override { return o_->Find(o_->enables, id, out); }
    PvlResult GetTrigger(TuningParamId id, TuningTrigger* out) override { return o_->Find(o_->triggers, id, out); }
    NO_RECORD(GetColorCorrMatrix, TuningColorCorrMatrix)
    NO_RECORD(GetColorConvMatrix, TuningColorConvMatrix)
    NO_RECORD(GetMwbGains, TuningMwbGains)
    NO_RECORD(GetChannelGains, TuningChannelGains)
    PvlResult GetAwbStatConfig(TuningParamId id, TuningAwbStatConfig* out) override {
      return o_->Find(o_->awbStats, id, out);
    }
    PvlResult GetAfWindow(TuningParamId id, TuningAfWindow* out) override { return o_->Find(o_->afWindows, id, out); }
    PvlResult GetAfHpf(TuningParamId id, TuningAfHpf* out) override { return o_->Find(o_->hpf, id, out); }
    NO_RECORD(GetGammaTable, TuningGammaTable)
    NO_RECORD(GetBlackLevelOffsets, TuningBlackLevelOffsets)
    NO_RECORD(GetBlackLevel4Channel, TuningBlackLevel4Channel)
    NO_RECORD(GetRolloffTable, TuningRolloffTable)
    PvlResult GetRolloffMesh(TuningParamId id, TuningRolloffMesh* out) override {
      return o_->Find(o_->meshes, id, out);
    }
    NO_RECORD(GetAsf3x3Filter, TuningAsf3x3Filter)
    PvlResult GetAsf5x5Filter(TuningParamId id, TuningAsf5x5Filter* out) override {
      return o_->Find(o_->asfFilters, id, out);
    }
    PvlResult GetAsf5x5Setting(TuningParamId id, TuningAsf5x5Setting* out) override {
      return o_->Find(o_->asfSettings, id, out);
    }
    PvlResult GetAbfFilterData(TuningParamId id, TuningAbfFilterData* out) override {
      return o_->Find(o_->abf, id, out);
    }
    PvlResult GetBpcThresholds(TuningParamId id, TuningBpcThresholds* out) override {
      return o_->Find(o_->bpc, id, out);
    }
    NO_RECORD(GetChromaSupp, TuningChromaSupp)

   private:
    BlockTuningDouble* o_;
  };
#undef NO_RECORD
  // Built with this, so the nested face reads the maps of the object that contains it and lives
  // exactly as long as that object.
  Params params_{this};
};

}  // namespace vfeconfigtest
