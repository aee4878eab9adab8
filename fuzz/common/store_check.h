// Opening a store directory the fuzzer filled: every open either succeeds or
// fails with a VelmoraError, and a second open sees exactly what the first
// one saw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmoradb/storage/lsm.h"

namespace velmora::fuzz {

// Every key and value of the store at dir, or nothing when the open (or the
// scan) fails cleanly. The store is closed again before this returns.
std::optional<std::vector<KeyValue>> openAndScan(const std::string& dir, int64_t memtableMaxSize);

// Opens dir twice and fails unless the second open gives what the first gave;
// when the first open succeeds, a write, a flush and a third open must keep
// every earlier key. The store may repair the directory on the first open.
void checkStableReopen(const std::string& dir, int64_t memtableMaxSize);

}  // namespace velmora::fuzz
