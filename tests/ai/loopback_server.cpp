// The loopback HTTP server of the AI client tests.
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace velmora::ai::testing {

namespace {

// Runs a one-thread HTTP server for tests. The constructor binds, listens and starts the thread;
// serve() accepts one connection at a time, and handle() reads one request, records it, looks up
// the scripted answer and sends it. The test thread shares the script and the request log with the
// server under mutex_, while a second mutex and a condition variable let the destructor interrupt
// a delayed answer. Waits on sockets are short polls, so the stop flag is noticed soon.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Binds a TCP socket to 127.0.0.1 on an ephemeral port; returns fd and port.
std::pair<int, uint16_t> bindLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return {fd, ntohs(addr.sin_port)};
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

void sendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a client
    // that has hung up into an error return; otherwise SIGPIPE could end the test process.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // With repeated headers the first one sent is returned.
    if (lower(key) == lower(name)) return value;
  }
  return std::nullopt;
}

LoopbackServer::LoopbackServer() {
  std::tie(listenFd_, port_) = bindLoopback();
  if (::listen(listenFd_, 16) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("listen failed");
  }
  // Started last, when the socket is already listening: a client may connect as soon as the
  // constructor returns, and waits in the backlog until accepted.
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  {
    // Setting the flag under the lock keeps handle() from missing the wake-up between testing the
    // flag and going to sleep.
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  // The thread polls listenFd_, so it has to end before the socket is closed.
  thread_.join();
  ::close(listenFd_);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::respond(const std::string& path, ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  // A second call for the same path replaces the first answer, which lets a test loop over
  // replies.
  script_.insert_or_assign(path, std::move(response));
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::serve() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void LoopbackServer::handle(int fd) {
  // Read the head up to the blank line, then Content-Length bytes of body.
  std::string data;
  size_t headEnd = std::string::npos;
  size_t contentLength = 0;
  char buf[4096];
  while (!stopping_) {
    // The 4 is the length of the blank line's \r\n\r\n: with headEnd at 100 and a 20-byte body,
    // reading stops at 124 bytes.
    if (headEnd != std::string::npos && data.size() >= headEnd + 4 + contentLength) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<size_t>(n));
    // Anything but a request line (a TLS handshake, say) is dropped at once.
    if (!std::isupper(static_cast<unsigned char>(data[0]))) return;
    if (headEnd == std::string::npos) {
      headEnd = data.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      std::string head = lower(data.substr(0, headEnd));
      if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of "\r\ncontent-length:". The leading line break ties the match to the
        // start of a header line, and stoul skips the space before the number.
        contentLength = std::stoul(head.substr(at + 17));
      }
    }
  }
  if (stopping_) return;

  RecordedRequest request;
  size_t lineEnd = data.find("\r\n");
  std::string requestLine = data.substr(0, lineEnd);
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = requestLine.find(' ', sp1 + 1);
  request.method = requestLine.substr(0, sp1);
  // For "POST /embed HTTP/1.1" the spaces are at 4 and 11, so 6 characters from position 5 give
  // "/embed".
  request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  for (size_t at = lineEnd + 2; at < headEnd;) {
    size_t end = data.find("\r\n", at);
    if (end > headEnd) end = headEnd;
    std::string line = data.substr(at, end - at);
    size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
    at = end + 2;
  }
  request.body = data.substr(headEnd + 4, contentLength);

  ScriptedResponse response{404, "not found"};
  {
    std::lock_guard lock(mutex_);
    // Recorded before the answer goes out, so a client that has its reply will find the request in
    // the log. The response is copied, which frees the lock before any delay.
    requests_.push_back(request);
    if (auto it = script_.find(request.target); it != script_.end()) response = it->second;
  }
  if (response.delay.count() > 0) {
    // Waits on stopMutex_ and not mutex_, so respond() and requests() are not blocked during a
    // delay.
    std::unique_lock lock(stopMutex_);
    stopSignal_.wait_for(lock, response.delay, [this] { return stopping_.load(); });
    if (stopping_) return;
  }

  std::string reply =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) reply += name + ": " + value + "\r\n";
  reply += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  reply += "Connection: close\r\n\r\n";
  reply += response.body;
  sendAll(fd, reply);
}

RefusingPort::RefusingPort() { std::tie(fd_, port_) = bindLoopback(); }

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace velmora::ai::testing
