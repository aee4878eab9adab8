// Compact JSON text of the AI clients' request bodies.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmora::ai {

// The value written without white space, members in insertion order; nothing
// when a string in it is not valid UTF-8 (no request is sent then).
inline std::optional<std::string> compactJson(const nlohmann::ordered_json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace velmora::ai
