// The blocking wire-protocol client: one TCP connection to the server, one
// statement at a time, each answer read whole on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::client {

// Connection settings. database, user and password are kept with the settings
// and never sent: the protocol has no login.
struct ClientConfig {
  std::string host;
  int64_t port = 0;
  std::string database;
  std::string user;
  std::string password;
};

// host "127.0.0.1", port 9472, database "default", user "admin", no password.
ClientConfig defaultConfig();

// One answer; every cell in its text form.
struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::string> columnTypes;
  std::vector<std::vector<std::string>> rows;
  int64_t rowCount = 0;
  int64_t affectedRows = 0;
};

// Owns one IPv4 TCP socket. Thread-safe: `lock` is held for one whole exchange
// (the query frame and its complete answer), and connect and close take it as
// well. The mutex lives as long as the object, so a closed client still
// answers every call, with "Not connected".
//
// States: created (not connected) -> connected -> closed. A failure while
// reading an answer drops the connection (socket closed, not connected), so a
// later query never reads the leftovers of an earlier one. There is no
// reconnection; closed is final.
class SyncClient {
 public:
  explicit SyncClient(ClientConfig config);
  ~SyncClient();
  SyncClient(const SyncClient&) = delete;
  SyncClient& operator=(const SyncClient&) = delete;

  const ClientConfig& config() const { return config_; }
  bool connected() const;

  // Resolves the host for IPv4 and connects to the first address that
  // accepts. Raises OSError on failure, ValueError for a port outside
  // 0..65535, IOError "Not connected" after close.
  void connect();

  // Sends one query frame and reads its answer.
  QueryResult query(std::string_view statement);

  // Sends the close frame (errors ignored) and closes the socket. A second
  // close does nothing.
  void close();

 private:
  void sendAll(std::string_view frame);
  std::string recvExact(size_t n);
  std::string readFrame(uint32_t& kind);
  QueryResult readQueryResponseBlocking();
  void dropConnection();

  ClientConfig config_;
  int socket_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string recvBuffer_;  // bytes received but not yet handed out
  mutable std::mutex lock_;
};

std::shared_ptr<SyncClient> newSyncClient(const ClientConfig& config);

}  // namespace velmora::client
