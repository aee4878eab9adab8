// Byte form, writing and reading of HNSW index files.
#include "velmoradb/exec/rows/vector_index_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "velmoradb/core/errors.h"
#include "velmoradb/storage/crc32.h"
#include "velmoradb/storage/fileops.h"

namespace velmora {

namespace {

// These eight bytes have no terminating zero, so every use must pass sizeof kMagic as the length.
constexpr char kMagic[8] = {'V', 'E', 'L', 'M', 'H', 'N', 'S', 'W'};
// Decoding accepts exactly this number, so raising it makes existing files read as absent. Any
// change to the layout in encodeVectorIndexFile has to raise it.
constexpr uint32_t kVersion = 1;

// Writes the lowest byte first by shifting, so the bytes come out the same whatever the host's
// byte order: 258 becomes 02 01 00 00.
void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads fixed-width little-endian fields; any read past the end sets failed
// and yields zeros, so a truncated file is refused once, at the end.
class Reader {
 public:
  // Keeps only a view, so the bytes must outlive the reader and any text it returns.
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  uint64_t u64() { return take(8); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  std::string_view text(size_t n) {
    // pos_ never passes the end, so the subtraction cannot wrap, whereas pos_ + n could for a huge
    // n.
    if (failed_ || bytes_.size() - pos_ < n) {
      failed_ = true;
      return {};
    }
    std::string_view v = bytes_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool failed() const { return failed_; }

 private:
  uint64_t take(size_t n) {
    if (failed_ || bytes_.size() - pos_ < n) {
      failed_ = true;
      return 0;
    }
    uint64_t v = 0;
    // The cast to unsigned char matters: a byte of 0x80 or more held in a signed char would
    // otherwise widen with ones and spoil all the higher bytes.
    for (size_t i = 0; i < n; ++i) v |= uint64_t(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    pos_ += n;
    return v;
  }
  std::string_view bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// The result names the file on disk, so a change to this function would leave the files already
// written unfound.
uint64_t keyHash(const std::string& key) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string indexDir(const std::string& dbDir) { return joinPath(dbDir, "indexes"); }

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = fileOps().open(path, O_RDONLY, 0);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = fileOps().read(fd, buf, sizeof buf);
    // A read interrupted by a signal has delivered nothing and is simply repeated; other errors
    // give up the whole file, so a partial text is never returned.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fileOps().close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  fileOps().close(fd);
  return out;
}

}  // namespace

std::string vectorIndexFilePath(const std::string& dbDir, const std::string& key) {
  // Sixteen hex digits, the five characters of the suffix and the closing zero take 22 bytes.
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.hnsw", static_cast<unsigned long long>(keyHash(key)));
  return joinPath(indexDir(dbDir), name);
}

// Lays out magic, version, key, settings, graph header, then the nodes, each with its links layer
// by layer, and last the checksum. The lengths of key, layers and lists precede their contents,
// because decoding has no other way to find their ends. vectorHashes and links are read at every
// position of ids, so they must be at least as long.
std::string encodeVectorIndexFile(const std::string& key, const VectorIndexShape& shape,
                                  const vec::HNSWGraph& graph) {
  std::string out(kMagic, sizeof kMagic);
  putU32(out, kVersion);
  putU32(out, static_cast<uint32_t>(key.size()));
  out += key;
  putU64(out, static_cast<uint64_t>(shape.m));
  putU64(out, static_cast<uint64_t>(shape.efConstruction));
  putU32(out, static_cast<uint32_t>(shape.metric));
  putU64(out, graph.dim);
  putU64(out, graph.ids.size());
  putU32(out, graph.entrySlot);
  putU64(out, static_cast<uint64_t>(graph.maxLevel));
  for (size_t s = 0; s < graph.ids.size(); ++s) {
    putU64(out, graph.ids[s]);
    putU64(out, graph.vectorHashes[s]);
    putU32(out, static_cast<uint32_t>(graph.links[s].size()));
    for (const auto& list : graph.links[s]) {
      putU32(out, static_cast<uint32_t>(list.size()));
      for (uint32_t slot : list) putU32(out, slot);
    }
  }
  // Has to come last, as the checksum covers every byte before it, magic and version included.
  putU32(out, crc32(out.data(), static_cast<int64_t>(out.size())));
  return out;
}

std::optional<vec::HNSWGraph> decodeVectorIndexFile(std::string_view bytes, const std::string& key,
                                                    const VectorIndexShape& shape) {
  // Twelve bytes are the least that hold magic and checksum; the test also keeps the size() - 4
  // below from wrapping.
  if (bytes.size() < sizeof kMagic + 4) return std::nullopt;
  std::string_view body = bytes.substr(0, bytes.size() - 4);
  Reader tail(bytes.substr(bytes.size() - 4));
  // Checked before any field is read, so a damaged length or count is normally refused here
  // instead of being acted on.
  if (tail.u32() != crc32(body.data(), static_cast<int64_t>(body.size()))) return std::nullopt;
  Reader r(body);
  if (r.text(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic) || r.u32() != kVersion) return std::nullopt;
  const uint32_t keyLen = r.u32();
  // A key cut short reads as empty text, which could equal an empty key; the reader's failed flag
  // still refuses it further down.
  if (r.text(keyLen) != key) return std::nullopt;
  if (r.u64() != static_cast<uint64_t>(shape.m) || r.u64() != static_cast<uint64_t>(shape.efConstruction) ||
      r.u32() != static_cast<uint32_t>(shape.metric))
    return std::nullopt;
  vec::HNSWGraph g;
  // From here the reads must follow the order and widths of encodeVectorIndexFile exactly, since
  // the fields carry no tags.
  g.dim = r.u64();
  const uint64_t n = r.u64();
  g.entrySlot = r.u32();
  g.maxLevel = static_cast<int64_t>(r.u64());
  // Each node takes at least 20 bytes, which bounds what is reserved.
  if (r.failed() || n > r.remaining() / 20 || g.maxLevel < 0 || g.maxLevel > vec::kMaxLevel) return std::nullopt;
  g.ids.resize(n);
  g.vectorHashes.resize(n);
  g.links.resize(n);
  for (uint64_t s = 0; s < n && !r.failed(); ++s) {
    g.ids[s] = r.u64();
    g.vectorHashes[s] = r.u64();
    const uint32_t layers = r.u32();
    // Levels run from 0 to kMaxLevel, hence at most kMaxLevel + 1 layers. A failed read yields 0
    // and is refused here as well.
    if (layers == 0 || layers > static_cast<uint32_t>(vec::kMaxLevel) + 1) return std::nullopt;
    g.links[s].resize(layers);
    for (auto& list : g.links[s]) {
      const uint32_t count = r.u32();
      // Each slot takes four bytes, so a list can never be sized beyond what the file holds: with
      // 40 bytes left, a count of 11 is refused.
      if (count > r.remaining() / 4) return std::nullopt;
      list.resize(count);
      for (auto& slot : list) slot = r.u32();
    }
  }
  // Bytes left over mean that the counts and the contents disagree, so they are refused just like
  // missing ones.
  if (r.failed() || r.remaining() != 0) return std::nullopt;
  return g;
}

void writeVectorIndexFile(const std::string& dbDir, const std::string& key, const VectorIndexShape& shape,
                          const vec::HNSWGraph& graph) {
  // The directory has to exist before the replacement file can be created in it.
  makeDirs(indexDir(dbDir));
  replaceFileDurably(vectorIndexFilePath(dbDir, key), encodeVectorIndexFile(key, shape, graph), "index file");
}

std::optional<vec::HNSWGraph> readVectorIndexFile(const std::string& dbDir, const std::string& key,
                                                  const VectorIndexShape& shape) {
  const std::string path = vectorIndexFilePath(dbDir, key);
  // A temporary is left only by a write that stopped before its rename.
  fileOps().unlink(path + ".tmp");
  std::optional<std::string> bytes = readWholeFile(path);
  // An absent file is an ordinary case and passes without a note; only bytes that were read but
  // refused are reported.
  if (!bytes) return std::nullopt;
  std::optional<vec::HNSWGraph> graph = decodeVectorIndexFile(*bytes, key, shape);
  if (!graph) storageNote("[WARN] Ignoring damaged or foreign index file: " + path);
  return graph;
}

void removeVectorIndexFile(const std::string& dbDir, const std::string& key) {
  fileOps().unlink(vectorIndexFilePath(dbDir, key));
}

}  // namespace velmora
