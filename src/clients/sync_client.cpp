// Connection handling, frame exchange and answer decoding of the blocking
// client.
#include "clients/sync_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "clients/errors.h"
#include "clients/wire.h"

namespace velmora::client {

namespace {

constexpr int maxSendRetries = 100;
constexpr size_t recvChunk = 64 * 1024;
// Rows without columns take no bytes on the wire, so their count is the one
// count that nothing received bounds; past this many the answer is refused.
constexpr uint32_t maxRowsWithoutColumns = 65536;

bool peerGone(int err) { return err == EPIPE || err == ECONNRESET || err == ENETRESET; }

std::string systemMessage(int err) { return std::strerror(err); }

// connect, carried through signals: an interrupted connect goes on setting up
// the connection in the background, so wait until the socket is writable and
// read its outcome instead of failing with EINTR. Answers 0 or the errno.
int connectThroughSignals(int fd, const sockaddr* addr, socklen_t len) {
  if (::connect(fd, addr, len) == 0) return 0;
  if (errno != EINTR) return errno;
  while (true) {
    pollfd p{fd, POLLOUT, 0};
    int rc = ::poll(&p, 1, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    int err = 0;
    socklen_t errLen = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) return errno;
    return err;
  }
}

}  // namespace

ClientConfig defaultConfig() {
  ClientConfig c;
  c.host = "127.0.0.1";
  c.port = 9472;
  c.database = "default";
  c.user = "admin";
  c.password = "";
  return c;
}

std::shared_ptr<SyncClient> newSyncClient(const ClientConfig& config) {
  return std::make_shared<SyncClient>(config);
}

SyncClient::SyncClient(ClientConfig config) : config_(std::move(config)) {}

SyncClient::~SyncClient() {
  // Releasing a client frees its socket but says nothing to the server; only
  // close sends the close frame.
  if (socket_ >= 0) ::close(socket_);
}

bool SyncClient::connected() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connected_;
}

void SyncClient::connect() {
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_) throw IOError("Not connected");
  if (connected_) throw IOError("Already connected");
  if (config_.port < 0 || config_.port > 65535) {
    throw ValueError("port " + std::to_string(config_.port) + " out of range 0 .. 65535");
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  std::string service = std::to_string(config_.port);
  int rc = ::getaddrinfo(config_.host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    int err = rc == EAI_SYSTEM ? errno : 0;
    throw OSError(rc == EAI_SYSTEM ? systemMessage(err) : ::gai_strerror(rc), err);
  }
  int lastErr = ECONNREFUSED;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    int err = connectThroughSignals(fd, a->ai_addr, a->ai_addrlen);
    if (err == 0) {
      socket_ = fd;
      connected_ = true;
      break;
    }
    lastErr = err;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (!connected_) throw OSError(systemMessage(lastErr), lastErr);
}

QueryResult SyncClient::query(std::string_view statement) {
  Bytes frame = makeQueryMessage(0, statement);
  std::lock_guard<std::mutex> guard(lock_);
  if (!connected_) throw IOError("Not connected");
  try {
    sendAll(frame);
    return readQueryResponseBlocking();
  } catch (const ServerError&) {
    throw;  // an error frame was read whole; the stream is still in step
  } catch (...) {
    dropConnection();
    throw;
  }
}

void SyncClient::close() {
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_) return;
  closed_ = true;
  if (!connected_) return;
  try {
    sendAll(buildMessage(MessageKind::mkClose, 0, ""));
  } catch (...) {
    // The connection ends either way; the server sends no answer to wait for.
  }
  dropConnection();
}

void SyncClient::dropConnection() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  connected_ = false;
  recvBuffer_.clear();
}

void SyncClient::sendAll(std::string_view frame) {
  size_t sent = 0;
  int retries = 0;
  while (sent < frame.size()) {
    ssize_t n = ::send(socket_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    int err = n < 0 ? errno : EAGAIN;
    // A vanished peer shows up when the answer is read, as "Connection closed".
    if (peerGone(err)) return;
    if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) {
      if (++retries > maxSendRetries) throw OSError("Could not send all data.", err);
      continue;
    }
    throw OSError(systemMessage(err), err);
  }
}

std::string SyncClient::recvExact(size_t n) {
  std::string out;
  // The buffer only ever grows by what has arrived, so a huge length read off
  // the wire costs nothing until its bytes are really there.
  while (out.size() < n) {
    if (recvBuffer_.empty()) {
      char chunk[recvChunk];
      ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
      if (got == 0) throw IOError("Connection closed");
      if (got < 0) {
        int err = errno;
        if (err == EINTR) continue;
        if (peerGone(err)) throw IOError("Connection closed");
        throw OSError(systemMessage(err), err);
      }
      recvBuffer_.assign(chunk, static_cast<size_t>(got));
    }
    size_t take = std::min(n - out.size(), recvBuffer_.size());
    out.append(recvBuffer_, 0, take);
    recvBuffer_.erase(0, take);
  }
  return out;
}

std::string SyncClient::readFrame(uint32_t& kind) {
  std::string header = recvExact(frameHeaderSize);
  size_t pos = 0;
  kind = readUint32(header, pos);
  uint32_t length = readUint32(header, pos);
  readUint32(header, pos);  // request id: answers are matched by order alone
  checkFrameKind(kind);
  return recvExact(length);
}

QueryResult SyncClient::readQueryResponseBlocking() {
  QueryResult result;
  uint32_t kind = 0;
  std::string payload = readFrame(kind);
  size_t pos = 0;
  switch (static_cast<MessageKind>(kind)) {
    case MessageKind::mkReady:
      return result;
    case MessageKind::mkError:
      if (payload.size() >= 8) {
        uint32_t code = readUint32(payload, pos);
        std::string message = readString(payload, pos);
        throw ServerError(code, message);
      }
      return result;  // too short to be an error; carries no meaning
    case MessageKind::mkComplete:
      result.affectedRows = readUint32(payload, pos);
      return result;
    case MessageKind::mkData:
      break;
    default:
      return result;
  }
  uint32_t columnCount = readUint32(payload, pos);
  for (uint32_t i = 0; i < columnCount; ++i) result.columns.push_back(readString(payload, pos));
  for (uint32_t i = 0; i < columnCount; ++i) {
    FieldKind k = fieldKindFromCode(readByte(payload, pos));
    result.columnTypes.emplace_back(toString(k));
  }
  uint32_t rowCount = readUint32(payload, pos);
  if (columnCount == 0 && rowCount > maxRowsWithoutColumns) {
    throw RangeError("row count " + std::to_string(rowCount) +
                     " without columns out of range 0 .. " + std::to_string(maxRowsWithoutColumns));
  }
  for (uint32_t r = 0; r < rowCount; ++r) {
    std::vector<std::string> row;
    for (uint32_t c = 0; c < columnCount; ++c) {
      row.push_back(wireValueToString(deserializeValue(payload, pos)));
    }
    result.rows.push_back(std::move(row));
  }
  result.rowCount = rowCount;

  // A data frame is always followed by exactly one more frame; only a
  // complete frame carries something the result keeps.
  std::string tail = readFrame(kind);
  if (static_cast<MessageKind>(kind) == MessageKind::mkComplete) {
    size_t tailPos = 0;
    result.affectedRows = readUint32(tail, tailPos);
  }
  return result;
}

}  // namespace velmora::client
