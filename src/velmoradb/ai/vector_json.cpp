// JSON array text of vectors with the system's shortest 32-bit float text.
#include "velmoradb/ai/embed.h"
#include "velmoradb/protocol/float_text.h"

namespace velmora::ai {

std::string vectorToJson(const std::vector<float>& vector) {
  std::string out = "[";
  for (size_t i = 0; i < vector.size(); ++i) {
    if (i > 0) out += ',';
    out += formatFloat32(vector[i]);
  }
  out += ']';
  return out;
}

}  // namespace velmora::ai
