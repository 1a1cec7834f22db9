// A small table of tunable values behind IRuntimeTuning, for tests of the
// tuning server's side. Reference counting is not needed by the server.
#pragma once

#include <cstring>
#include <vector>

#include "cruntimetuning.h"

// The server side can be tested against this class without a real registry. Items are added
// straight into a vector. The failure fields below make chosen calls fail.
class FakeRegistry final : public IRuntimeTuning {
 public:
  int32_t AddRef() override { return ++refs; }
  int32_t Release() override { return --refs; }
  PvlResult QueryInterface(ZUEUID, void** out) override {
    if (out) *out = nullptr;
    return PVL_E_NOTSUPPORTED;
  }
  PvlResult GetNumItems(uint16_t* count) override {
    // A nonzero failNumItems is returned as is, before the argument check, so tests can inject any
    // code.
    if (failNumItems) return failNumItems;
    if (!count) return PVL_E_BADARG;
    *count = uint16_t(items.size());
    return PVL_OK;
  }
  PvlResult GetItemInfo(uint16_t item, char* name, uint32_t size, uint32_t* nameLength, uint16_t* count,
                        uint32_t* flags) override {
    if (item >= items.size()) return PVL_E_BADARG;
    // failInfo names the one item whose info call fails with PVL_E_FAIL; the default of -1 matches
    // none.
    if (failInfo == int(item)) return PVL_E_FAIL;
    // With no name buffer the size passed on is 0, so the copy writes nothing but still gives the
    // name's length.
    uint32_t len = RuntimeTuningCopyText(name, name ? size : 0, items[item].name);
    if (nameLength) *nameLength = len + 1;
    if (count) *count = items[item].count;
    if (flags) *flags = items[item].flags;
    return PVL_OK;
  }
  PvlResult GetValue(uint16_t item, uint16_t element, char* text, uint32_t size, uint32_t* length) override {
    if (item >= items.size()) return PVL_E_BADARG;
    // The converter gets a pointer into the vector, which is valid only during the call, since
    // adding items can move the vector's storage.
    return items[item].toText(&items[item], element, text, size, length);
  }
  PvlResult SetValue(uint16_t item, uint16_t element, const char* text) override {
    if (item >= items.size()) return PVL_E_BADARG;
    return items[item].fromText(&items[item], element, text);
  }
  PvlResult KeepValues() override { return PVL_OK; }
  // Nothing is ever saved, so the restore count is always 0.
  PvlResult RestoreValues(uint32_t* restored) override {
    if (restored) *restored = 0;
    return PVL_OK;
  }

  void Add(const char* name, void* value, TuningValueType type, uint16_t count, uint32_t flags = 0) {
    RuntimeTuningItem it{};
    // Longer names are cut to fit the item's name field.
    RuntimeTuningCopyText(it.name, sizeof it.name, name);
    it.value = value;
    it.type = type;
    it.count = count;
    it.flags = flags;
    // Every added item uses the default converters, so reads and writes behave like those of an
    // item registered without its own converters.
    it.toText = DefaultValueToText;
    it.fromText = DefaultTextToValue;
    items.push_back(it);
  }

  std::vector<RuntimeTuningItem> items;
  int refs = 0;
  PvlResult failNumItems = 0;
  int failInfo = -1;
};
