// A scriptable server for the client's tests: listens on 127.0.0.1 (an
// ephemeral port), serves one connection at a time on its own thread, records
// every frame it receives and answers each query with the bytes a handler
// gives, well-formed or not.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/wire.h"
#include "clients/wire_value.h"

namespace velmora::testing {

using client::Bytes;
using client::FieldKind;
using client::WireValue;

// What the server does after it receives one query.
struct FakeReply {
  Bytes bytes;              // sent as they stand
  bool closeAfter = false;  // then drop the connection
};

// One received frame.
struct ReceivedFrame {
  uint32_t kind = 0;
  uint32_t requestId = 0;
  Bytes payload;
  std::string queryText;  // the statement of a query frame
};

class FakeServer {
 public:
  using Handler = std::function<FakeReply(const std::string& statement)>;

  // Port 0 picks a free ephemeral port; a fixed port that is taken throws.
  explicit FakeServer(Handler handler, uint16_t port = 0);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  uint16_t port() const { return port_; }
  std::vector<ReceivedFrame> frames() const;
  std::vector<std::string> queries() const;
  // Every byte received, over all connections, in order.
  Bytes receivedBytes() const;
  // Waits (briefly) until `n` frames have arrived or the peer has gone.
  void waitForFrames(size_t n) const;
  int connectionsAccepted() const { return accepted_.load(); }

 private:
  void serve();
  void serveConnection(int fd);

  Handler handler_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex mu_;
  std::vector<ReceivedFrame> frames_;
  Bytes received_;
  std::thread thread_;
};

// Frame and value encoders, as a server writes them.
Bytes encodeValue(const WireValue& v);
Bytes frame(uint32_t kind, const Bytes& payload, uint32_t requestId = 0);
Bytes readyFrame();
Bytes completeFrame(uint32_t affected);
Bytes errorFrame(uint32_t code, const std::string& message);
struct Column {
  std::string name;
  FieldKind kind;
};
Bytes dataPayload(const std::vector<Column>& columns,
                  const std::vector<std::vector<WireValue>>& rows);
Bytes dataFrame(const std::vector<Column>& columns,
                const std::vector<std::vector<WireValue>>& rows);
// A full answer to a SELECT: data frame then complete frame with count 0.
Bytes rowsAnswer(const std::vector<Column>& columns,
                 const std::vector<std::vector<WireValue>>& rows);

}  // namespace velmora::testing
