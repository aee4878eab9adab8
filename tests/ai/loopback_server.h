// A small HTTP/1.1 server on 127.0.0.1 for the AI client tests: it records every
// request and answers each path with a scripted response, one connection at a
// time, closing the connection after each answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::ai::testing {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // the request path as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The value of the header with this name (any case), if present.
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedResponse {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  ScriptedResponse(int status, std::string body, Headers headers = {},
                   std::chrono::milliseconds delay = {})
      : status(status), body(std::move(body)), headers(std::move(headers)), delay(delay) {}

  int status;
  std::string body;
  Headers headers;
  std::chrono::milliseconds delay;  // wait before answering
};

class LoopbackServer {
 public:
  LoopbackServer();  // listens on an ephemeral port and starts serving
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path) const;

  // Answers requests for path with response; unscripted paths get 404.
  void respond(const std::string& path, ScriptedResponse response);
  std::vector<RecordedRequest> requests() const;

 private:
  void serve();
  void handle(int fd);

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // guards script_ and requests_
  std::mutex stopMutex_;      // with stopSignal_, cuts scripted delays short
  std::condition_variable stopSignal_;
  std::map<std::string, ScriptedResponse> script_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, held
// for the lifetime of the object so nobody else takes it.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace velmora::ai::testing
