// Wire value bytes through the client's decoder: values decode one after
// another until the bytes end or a ClientError refuses them; each decoded
// value, encoded as a server writes it, decodes to the same encoding again.
#include <string>

#include "clients/errors.h"
#include "clients/wire.h"
#include "clients/fake_server.h"
#include "fuzz_support.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string_view bytes = fuzz::asText(data, size);
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t start = pos;
    client::WireValue v;
    try {
      v = client::deserializeValue(bytes, pos);
    } catch (const client::ClientError&) {
      break;
    }
    fuzz::check(pos > start && pos <= bytes.size(), "decoder did not advance inside the input");
    client::wireValueToString(v);
    client::Bytes encoded = testing::encodeValue(v);
    size_t again = 0;
    client::WireValue back;
    try {
      back = client::deserializeValue(encoded, again);
    } catch (const client::ClientError& e) {
      fuzz::fail(std::string("an encoded value does not decode: ") + e.what());
    }
    fuzz::check(again == encoded.size(), "decoding an encoded value left bytes over");
    fuzz::check(testing::encodeValue(back) == encoded, "an encoded value decodes to another value");
  }
  return 0;
}
