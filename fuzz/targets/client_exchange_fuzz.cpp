// A client exchange against the test server: the server answers a query
// with the input's bytes and closes the connection; the client either gives
// a result or raises a ClientError, and never reads past what it was sent.
#include <memory>
#include <mutex>
#include <string>

#include "clients/errors.h"
#include "clients/sync_client.h"
#include "clients/fake_server.h"
#include "fuzz_support.h"

using namespace velmora;

namespace {

std::mutex replyLock;
std::string replyBytes;

// The server keeps every frame it receives, so it is replaced now and then.
testing::FakeServer& server() {
  static std::unique_ptr<testing::FakeServer> current;
  static int uses = 0;
  if (!current || ++uses % 500 == 0) {
    current.reset();
    current = std::make_unique<testing::FakeServer>([](const std::string&) {
      std::lock_guard<std::mutex> hold(replyLock);
      return testing::FakeReply{replyBytes, true};
    });
  }
  return *current;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  {
    std::lock_guard<std::mutex> hold(replyLock);
    replyBytes.assign(fuzz::asText(data, size));
  }
  client::ClientConfig config = client::defaultConfig();
  config.port = server().port();
  client::SyncClient c(config);
  try {
    c.connect();
  } catch (const client::ClientError& e) {
    fuzz::fail(std::string("cannot reach the test server: ") + e.what());
  }
  try {
    client::QueryResult r = c.query("SELECT 1");
    for (const auto& row : r.rows)
      fuzz::check(row.size() == r.columns.size(), "a row has another width than the columns");
  } catch (const client::ClientError&) {
  }
  c.close();
  return 0;
}
