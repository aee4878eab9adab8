#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <typeinfo>

namespace velmora::fuzz {

namespace fs = std::filesystem;

void fail(const std::string& what) {
  // Control bytes are shown as \xNN so that a NUL does not cut the message short.
  std::string shown;
  for (unsigned char c : what) {
    if ((c < 0x20 && c != '\n') || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    } else {
      shown.push_back(static_cast<char>(c));
    }
  }
  std::fprintf(stderr, "fuzz finding: %s\n", shown.c_str());
  std::fflush(stderr);
  // In libFuzzer's fork mode the child's output is dropped; keep the message.
  if (const char* log = std::getenv("VELMORA_FUZZ_FINDINGS_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "fuzz finding: %s\n", shown.c_str());
      std::fclose(f);
    }
  }
  std::abort();
}

namespace {

// An exception that escapes a target ends the process through std::terminate;
// in fork mode its message would be lost with the child's output, so it is
// reported as a finding, which also goes to the findings log.
[[noreturn]] void reportUncaught() {
  std::string what = "an exception escaped the target";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what += std::string(": ") + typeid(x).name() + ": " + x.what();
    } catch (...) {
    }
  }
  fail(what);
}

[[maybe_unused]] const bool terminateHandlerSet = [] {
  std::set_terminate(reportUncaught);
  return true;
}();

fs::path scratchRoot;

// The scratch folders go with the process, so that runs leave nothing behind.
void removeScratchRoot() {
  std::error_code ec;
  if (!scratchRoot.empty()) fs::remove_all(scratchRoot, ec);
}

}  // namespace

std::string freshScratchDir(std::string_view tag) {
  static const fs::path root = [] {
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::atexit([] { removeScratchRoot(); });
    return base / ("velmora-fuzz-" + std::to_string(::getpid()));
  }();
  scratchRoot = root;
  fs::path dir = root / std::string(tag);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  check(!ec, "cannot make scratch directory " + dir.string() + ": " + ec.message());
  return dir.string();
}

void writeFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  check(static_cast<bool>(out), "cannot write scratch file " + path);
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  check(static_cast<bool>(in), "cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string_view> splitInput(std::string_view input, std::string_view separator,
                                         size_t maxParts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < maxParts) {
    size_t at = input.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + separator.size());
  }
  parts.push_back(input);
  return parts;
}

}  // namespace velmora::fuzz
