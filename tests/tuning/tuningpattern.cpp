/*
 * Fills a tuning data table with a fixed byte pattern and looks up tuning key definitions by name.
 */
#include "tuningpattern.h"

#include <stdexcept>

namespace tuningtest {

std::unique_ptr<TuningDataTable> MakePatternedTable() {
  auto t = std::make_unique<TuningDataTable>();
  uint8_t* b = Bytes(t.get());
  // Each byte depends only on its offset and is masked to 0..127, so every table made here is
  // identical.
  for (uint32_t i = 0; i < sizeof(TuningDataTable); ++i)
    b[i] = static_cast<uint8_t>((i * 131u + (i >> 8) * 7u + 5u) & 0x7F);
  return t;
}

const TuningKeyDef& Key(const std::string& name) {
  for (const TuningKeyDef& k : g_TuningDataKeys)
    if (name == k.name) return k;
  // An unknown name throws rather than returning a default key.
  throw std::runtime_error("no tuning key " + name);
}

}  // namespace tuningtest
