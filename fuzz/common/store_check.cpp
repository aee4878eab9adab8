/*
 * Turns opening, scanning and closing a store directory into one step whose VelmoraError becomes
 * an empty optional, and builds the reopen check on it. Two opens in a row are compared, then a
 * probe entry is written and flushed, and a third open must show the first contents plus the
 * probe. Only the directory on disk carries state from one open to the next, so every store is
 * closed before the next one is made.
 */
#include "store_check.h"

#include <algorithm>
#include <mutex>

#include "fuzz_support.h"
#include "velmoradb/core/errors.h"

namespace velmora::fuzz {

namespace {

std::string describe(const std::vector<KeyValue>& kvs) {
  std::string s = std::to_string(kvs.size()) + " entries:";
  for (size_t i = 0; i < kvs.size() && i < 8; ++i) s += " [" + kvs[i].first + "]";
  return s;
}

}  // namespace

std::optional<std::vector<KeyValue>> openAndScan(const std::string& dir, int64_t memtableMaxSize) {
  LSMTreePtr store;
  try {
    store = newLSMTree(dir, memtableMaxSize);
    std::vector<KeyValue> all = store->scanAll();
    store->close();
    return all;
  } catch (const VelmoraError&) {
    // store is still null when newLSMTree itself threw; after a failed scan it is open and has to
    // be closed here.
    if (store && !store->isClosed()) {
      try {
        store->close();
      } catch (const VelmoraError&) {
      }
    }
    return std::nullopt;
  }
}

void checkStableReopen(const std::string& dir, int64_t memtableMaxSize) {
  std::optional<std::vector<KeyValue>> first = openAndScan(dir, memtableMaxSize);
  std::optional<std::vector<KeyValue>> second = openAndScan(dir, memtableMaxSize);
  if (!first) return;
  // The comparison after this dereferences second, so it relies on check not returning when its
  // condition is false.
  check(second.has_value(), "a directory that opened once fails to open again");
  check(*first == *second, "a second open sees other contents: " + describe(*first) + " / " + describe(*second));
  // The repaired directory takes new writes and keeps the old ones through a flush.
  try {
    LSMTreePtr store = newLSMTree(dir, memtableMaxSize);
    store->put("~fuzz-probe", "v");
    {
      std::lock_guard<std::mutex> hold(store->treeLock());
      store->flushUnsafe();
    }
    store->close();
  } catch (const VelmoraError&) {
    return;  // a refused write or flush (e.g. an entry over budget) is a clean failure
  }
  std::optional<std::vector<KeyValue>> third = openAndScan(dir, memtableMaxSize);
  check(third.has_value(), "a directory fails to open after a write and a flush");
  std::vector<KeyValue> want = *first;
  // The input may already hold the probe key, and the put replaced its value, so the old pair is
  // dropped before the new one is expected.
  std::erase_if(want, [](const KeyValue& kv) { return kv.first == "~fuzz-probe"; });
  want.emplace_back("~fuzz-probe", "v");
  std::sort(want.begin(), want.end());
  std::vector<KeyValue> got = *third;
  std::sort(got.begin(), got.end());
  check(got == want, "a write and a flush changed earlier contents: " + describe(want) + " / " + describe(got));
}

}  // namespace velmora::fuzz
