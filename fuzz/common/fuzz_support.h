// Shared helpers of the fuzz targets: failing a run with a readable message,
// a per-process scratch directory on a memory file system, and splitting one
// input into several byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fuzz {

// Prints "fuzz finding: <what>" to stderr and aborts, so the fuzzer keeps the
// input that led here.
[[noreturn]] void fail(const std::string& what);

// Fails with `what` unless `cond` holds.
inline void check(bool cond, const std::string& what) {
  if (!cond) fail(what);
}

// An empty directory private to this process (under /dev/shm when it exists,
// so that forced writes cost little), emptied again on every call with the
// same tag.
std::string freshScratchDir(std::string_view tag);

// Writes the bytes to the file, replacing it; a failure is a finding, since
// the scratch directory is ours.
void writeFileBytes(const std::string& path, std::string_view bytes);

// The whole file; a failure is a finding.
std::string readFileBytes(const std::string& path);

// The input as text.
inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at each occurrence of `separator` into at most `maxParts`
// parts (the last part keeps the rest, separators included).
std::vector<std::string_view> splitInput(std::string_view input, std::string_view separator,
                                         size_t maxParts);

}  // namespace velmora::fuzz
