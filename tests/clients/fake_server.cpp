// The scriptable test server and its encoders.
#include "clients/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace velmora::testing {

namespace {

// Plays the server side of the binary client protocol for tests. A background thread accepts one
// connection at a time, reads frames of a fixed header plus payload, logs them, and answers query
// frames with whatever bytes the test's handler returns. The encoders in the second half build
// those bytes: values go into data payloads, payloads into frames, and frames are joined into a
// full answer. The log is shared with the test thread under a mutex, and short polls let the stop
// flag end the thread.
constexpr int pollMs = 10;

void putBigEndian(Bytes& out, uint64_t v, int width) {
  // The highest byte goes first: 0x1234 with width 2 gives 12 then 34. The shift must be signed,
  // because the loop ends when it drops below zero.
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<char>(v >> shift));
}

template <typename U, typename F>
void putLittleEndianFloat(Bytes& out, F f) {
  // U must be as wide as F. Copying the bits and shifting out the lowest byte first gives the same
  // order on any host: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
  U bits;
  std::memcpy(&bits, &f, sizeof bits);
  for (size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
}

// Reads exactly n bytes unless the peer goes or the server stops.
bool readExact(int fd, Bytes& out, size_t n, const std::atomic<bool>& stop) {
  // With n = 0 this succeeds without touching the socket, which is how a frame with an empty
  // payload gets through.
  out.clear();
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, pollMs);
    if (stop.load()) return false;
    if (r <= 0) continue;
    char buf[4096];
    // Asks for no more than is still missing, so bytes of the next frame stay in the socket for
    // the next call.
    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) return false;
    out.append(buf, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

FakeServer::FakeServer(Handler handler, uint16_t port) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // Allows binding a fixed port again while old connections on it are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 8) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // Read back from the socket, since a requested port of 0 means the system chose one.
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
  // The order matters: the flag ends the loops, join waits for the thread, and only then may the
  // socket it polls be closed.
  stop_.store(true);
  thread_.join();
  ::close(listenFd_);
}

void FakeServer::serve() {
  while (!stop_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, pollMs) <= 0) continue;
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    ++accepted_;
    serveConnection(fd);
    ::close(fd);
  }
}

void FakeServer::serveConnection(int fd) {
  Bytes header, payload;
  while (readExact(fd, header, client::frameHeaderSize, stop_)) {
    // The three header fields are read in order through the same position: kind, payload length,
    // request id.
    size_t pos = 0;
    ReceivedFrame f;
    f.kind = client::readUint32(header, pos);
    uint32_t length = client::readUint32(header, pos);
    f.requestId = client::readUint32(header, pos);
    if (!readExact(fd, payload, length, stop_)) return;
    f.payload = payload;
    // Other kinds are logged too, but with an empty query text.
    if (f.kind == static_cast<uint32_t>(client::MessageKind::mkQuery)) {
      size_t p = 0;
      f.queryText = client::readString(payload, p);
    }
    {
      // Logged before the handler runs, so a handler that looks at the log finds its own query
      // there. The lock ends before the handler is called, as those accessors take it themselves.
      std::lock_guard<std::mutex> g(mu_);
      received_ += header + payload;
      frames_.push_back(f);
    }
    // Only queries are answered; other frames are just recorded and reading goes on.
    if (f.kind != static_cast<uint32_t>(client::MessageKind::mkQuery)) continue;
    FakeReply reply = handler_(f.queryText);
    size_t sent = 0;
    while (sent < reply.bytes.size()) {
      ssize_t n = ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    // With empty bytes and this flag set, the client sees the connection close without any answer.
    if (reply.closeAfter) return;
  }
}

std::vector<ReceivedFrame> FakeServer::frames() const {
  std::lock_guard<std::mutex> g(mu_);
  return frames_;
}

std::vector<std::string> FakeServer::queries() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::string> out;
  for (const auto& f : frames_) {
    if (f.kind == static_cast<uint32_t>(client::MessageKind::mkQuery)) out.push_back(f.queryText);
  }
  return out;
}

Bytes FakeServer::receivedBytes() const {
  std::lock_guard<std::mutex> g(mu_);
  return received_;
}

void FakeServer::waitForFrames(size_t n) const {
  // Gives up after 5 seconds without an error, so the caller still has to check the count. The
  // lock is released before each sleep to let the server thread add frames.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (frames_.size() >= n) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Bytes encodeValue(const WireValue& v) {
  Bytes out;
  // A value starts with its kind byte, and for null that is all there is.
  out.push_back(static_cast<char>(v.kind()));
  switch (v.kind()) {
    case FieldKind::fkNull:
      break;
    case FieldKind::fkBool:
      out.push_back(v.boolVal() ? 1 : 0);
      break;
    case FieldKind::fkInt8:
      out.push_back(static_cast<char>(v.int8Val()));
      break;
    case FieldKind::fkInt16:
      // The cast to unsigned keeps the two's complement bits: -2 becomes FF FE. Integers are
      // big-endian, while floats below are little-endian.
      putBigEndian(out, static_cast<uint16_t>(v.int16Val()), 2);
      break;
    case FieldKind::fkInt32:
      putBigEndian(out, static_cast<uint32_t>(v.int32Val()), 4);
      break;
    case FieldKind::fkInt64:
      putBigEndian(out, static_cast<uint64_t>(v.int64Val()), 8);
      break;
    case FieldKind::fkFloat32:
      putLittleEndianFloat<uint32_t>(out, v.float32Val());
      break;
    case FieldKind::fkFloat64:
      putLittleEndianFloat<uint64_t>(out, v.float64Val());
      break;
    case FieldKind::fkString:
      client::writeString(out, v.strVal());
      break;
    case FieldKind::fkJson:
      client::writeString(out, v.jsonVal());
      break;
    case FieldKind::fkBytes:
      client::writeString(out, std::string(v.bytesVal().begin(), v.bytesVal().end()));
      break;
    case FieldKind::fkArray:
      client::writeUint32(out, static_cast<uint32_t>(v.arrayVal().size()));
      // Elements are complete values with their own kind byte, so arrays can nest and mix kinds.
      for (const auto& e : v.arrayVal()) out += encodeValue(e);
      break;
    case FieldKind::fkObject:
      client::writeUint32(out, static_cast<uint32_t>(v.objVal().size()));
      for (const auto& [name, e] : v.objVal()) {
        client::writeString(out, name);
        out += encodeValue(e);
      }
      break;
    case FieldKind::fkVector:
      client::writeUint32(out, static_cast<uint32_t>(v.vecVal().size()));
      // Unlike array elements, vector floats follow the count as bare 4-byte numbers with no kind
      // byte.
      for (float f : v.vecVal()) putLittleEndianFloat<uint32_t>(out, f);
      break;
  }
  return out;
}

Bytes frame(uint32_t kind, const Bytes& payload, uint32_t requestId) {
  Bytes out;
  client::writeUint32(out, kind);
  // The length counts the payload alone, without the header.
  client::writeUint32(out, static_cast<uint32_t>(payload.size()));
  client::writeUint32(out, requestId);
  return out + payload;
}

Bytes readyFrame() { return frame(0x81, ""); }

Bytes completeFrame(uint32_t affected) {
  Bytes p;
  client::writeUint32(p, affected);
  return frame(0x83, p);
}

Bytes errorFrame(uint32_t code, const std::string& message) {
  Bytes p;
  client::writeUint32(p, code);
  client::writeString(p, message);
  return frame(0x84, p);
}

Bytes dataPayload(const std::vector<Column>& columns,
                  const std::vector<std::vector<WireValue>>& rows) {
  Bytes p;
  client::writeUint32(p, static_cast<uint32_t>(columns.size()));
  // All the names come first, then all the kinds as one byte each, then the row count and the
  // cells row by row.
  for (const auto& c : columns) client::writeString(p, c.name);
  for (const auto& c : columns) p.push_back(static_cast<char>(c.kind));
  client::writeUint32(p, static_cast<uint32_t>(rows.size()));
  for (const auto& row : rows) {
    // Cells repeat their kind although the columns state it, so a null can stand in a column of
    // any kind. The row width is not checked here; a test that wants a well-formed payload must
    // give each row one value per column.
    for (const auto& v : row) p += encodeValue(v);
  }
  return p;
}

Bytes dataFrame(const std::vector<Column>& columns,
                const std::vector<std::vector<WireValue>>& rows) {
  return frame(0x82, dataPayload(columns, rows));
}

Bytes rowsAnswer(const std::vector<Column>& columns,
                 const std::vector<std::vector<WireValue>>& rows) {
  // The rows and the closing frame go out as one block of bytes, with 0 as the affected count.
  return dataFrame(columns, rows) + completeFrame(0);
}

}  // namespace velmora::testing
