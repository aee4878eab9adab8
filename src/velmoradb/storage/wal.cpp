/*
 * Keeps a write-ahead log as an eight-byte header followed by back-to-back records, and reads it
 * back up to the last whole one. Writers go through append, which encodes into buffer_, and
 * flushBuffer moves those bytes to the file; fd_, buffer_ and fileEnd_ must agree, because a
 * failed write is undone by cutting the file at fileEnd_. Opening a log scans it with scanWal,
 * cuts off an unfinished tail and only then opens it for appending. Rotation builds the next live
 * file under a temporary name before the old one is archived or replaced.
 */
#include "velmoradb/storage/wal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

#include "velmoradb/core/errors.h"
#include "velmoradb/storage/fileops.h"

namespace velmora {

namespace {

// Read only by the constructor, so a change affects logs opened afterwards; zero or a negative
// value leaves maxSize_ as it is.
int64_t rotationSizeOverride = 0;

// Least significant byte first on any host: 0x01020304 is stored as 04 03 02 01. getU32 relies on
// this order.
void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
}
void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += char(v >> (8 * i));
}
uint32_t getU32(const uint8_t* p) {
  // Each byte is widened before shifting; a plain uint8_t would become a signed int, and a high
  // byte of 0x80 or more shifted by 24 would reach its sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t getU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Magic at offset 0, version at offset 4. markVersion overwrites the second field in place, so the
// order and widths are fixed.
std::string walHeader() {
  std::string h;
  putU32(h, kWalMagic);
  putU32(h, kWalVersion);
  return h;
}

// Sequential reader over a file descriptor with a byte limit.
class LimitedReader {
 public:
  // The buffer is no larger than what may be read: most logs are short, and a
  // zeroed 1 MiB for each would cost more than reading them.
  LimitedReader(int fd, int64_t limit)
      : fd_(fd), remaining_(limit), buf_(size_t(std::clamp<int64_t>(limit, 1, kBufferSize))) {}
  // Counts the bytes not yet fetched plus those buffered but unread.
  int64_t remaining() const { return remaining_ + int64_t(end_ - pos_); }
  // Reads exactly n bytes into out; false when fewer are left.
  bool read(void* out, size_t n) {
    // On false, out may be partly filled and the position has moved, so the caller has to stop
    // reading there.
    char* dst = static_cast<char*>(out);
    while (n > 0) {
      if (pos_ == end_ && !fill()) return false;
      size_t take = std::min(n, end_ - pos_);
      std::copy(buf_.data() + pos_, buf_.data() + pos_ + take, dst);
      pos_ += take;
      dst += take;
      n -= take;
    }
    return true;
  }
  // True when every byte left is 0; consumes them.
  bool restIsZero() {
    for (;;) {
      // The data may have ended or a read may have failed; after a failure the unseen bytes cannot
      // be called zero.
      if (pos_ == end_ && !fill()) return error_ == 0;
      for (; pos_ < end_; ++pos_) {
        if (buf_[pos_] != 0) return false;
      }
    }
  }
  bool readString(std::string& out, size_t n) {
    // Checked before resizing, so that a damaged length field near 4 GiB ends the scan instead of
    // causing a huge allocation.
    if (int64_t(n) > remaining()) return false;
    out.resize(n);
    return n == 0 || read(out.data(), n);
  }

 private:
  // Called only once the buffer is used up, since it overwrites the buffer from the start.
  bool fill() {
    if (remaining_ <= 0) return false;
    size_t want = size_t(std::min<int64_t>(remaining_, int64_t(buf_.size())));
    ssize_t got;
    do {
      got = fileOps().read(fd_, buf_.data(), want);
    } while (got < 0 && errno == EINTR);
    // A result of 0 means the file is shorter than the limit promised. Clearing remaining_ makes
    // later reads fail at once, while error_ still tells a failed read from a plain end.
    if (got <= 0) {
      if (got < 0) error_ = errno;
      remaining_ = 0;
      return false;
    }
    remaining_ -= got;
    pos_ = 0;
    end_ = size_t(got);
    return true;
  }

 public:
  // errno of a failed read, 0 when every read succeeded.
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
  int64_t remaining_;
  static constexpr int64_t kBufferSize = 1 << 20;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
};

}  // namespace

void setWalRotationSizeForTesting(int64_t bytes) { rotationSizeOverride = bytes; }

// Layout: kind (1), id (8), key length (4), key, value length (4), value. That is 17 bytes plus
// the data, so key "ab" with value "xyz" takes 22. append writes and scanWal reads the same
// layout, so the three change together.
std::string encodeWalRecord(const WalEntry& e) {
  // A longer size would be cut by the cast to uint32_t, and a reader would then look for the next
  // record in the middle of this one.
  if (e.key.size() > 0xFFFFFFFFull || e.value.size() > 0xFFFFFFFFull) {
    throw ValueError("WAL record key or value exceeds uint32 length limit");
  }
  std::string out;
  out.reserve(17 + e.key.size() + e.value.size());
  out += char(uint8_t(e.kind));
  putU64(out, e.id);
  putU32(out, uint32_t(e.key.size()));
  out += e.key;
  putU32(out, uint32_t(e.value.size()));
  out += e.value;
  return out;
}

// Packs the operations into the value of one record. Each takes 9 bytes plus its data and carries
// no id: putting "a" = "1" takes 11 bytes, deleting "b" takes 10. An empty batch gives an empty
// string.
std::string encodeWalBatch(const WriteBatch& ops) {
  std::string out;
  for (const auto& [key, value] : ops) {
    if (key.size() > 0xFFFFFFFFull || (value && value->size() > 0xFFFFFFFFull)) {
      throw ValueError("WAL record key or value exceeds uint32 length limit");
    }
    out += char(uint8_t(value ? WalEntryKind::walPut : WalEntryKind::walDelete));
    putU32(out, uint32_t(key.size()));
    out += key;
    // A delete and a put of an empty value both store length 0; only the kind byte tells them
    // apart.
    putU32(out, value ? uint32_t(value->size()) : 0u);
    if (value) out += *value;
  }
  return out;
}

// Reverses encodeWalBatch, keeping the order and any repeated keys. An empty value is an empty
// batch; a partial operation makes the whole batch fail.
WriteBatch decodeWalBatch(std::string_view value, const std::string& path) {
  WriteBatch ops;
  const auto* p = reinterpret_cast<const uint8_t*>(value.data());
  size_t pos = 0, n = value.size();
  auto malformed = [&] { return ValueError("Malformed WAL batch record in " + path); };
  while (pos < n) {
    // Nine bytes is the smallest operation, a kind and two lengths, so the key length below can be
    // read without a further check.
    if (n - pos < 9) throw malformed();
    uint8_t kind = p[pos];
    if (kind != uint8_t(WalEntryKind::walPut) && kind != uint8_t(WalEntryKind::walDelete)) {
      throw malformed();
    }
    size_t keyLen = getU32(p + pos + 1);
    pos += 5;
    // The extra 4 covers the value length that follows the key and is read next.
    if (n - pos < keyLen + 4) throw malformed();
    std::string key(value.substr(pos, keyLen));
    pos += keyLen;
    size_t valueLen = getU32(p + pos);
    pos += 4;
    if (n - pos < valueLen) throw malformed();
    if (kind == uint8_t(WalEntryKind::walDelete)) {
      if (valueLen != 0) throw malformed();
      ops.emplace_back(std::move(key), std::nullopt);
    } else {
      ops.emplace_back(std::move(key), std::string(value.substr(pos, valueLen)));
    }
    pos += valueLen;
  }
  return ops;
}

// A flush mark is a commit record with an empty key and an eight-byte value; a plain commit has no
// value and gives -1. Offsets above the int64_t range also give -1, so a negative result always
// means no mark.
int64_t flushMarkOffset(const WalEntry& e) {
  if (e.kind != WalEntryKind::walCommit || !e.key.empty() || e.value.size() != 8) return -1;
  uint64_t v = getU64(reinterpret_cast<const uint8_t*>(e.value.data()));
  return v > uint64_t(std::numeric_limits<int64_t>::max()) ? -1 : int64_t(v);
}

// Hands each whole record to onRecord in file order and leaves endOffset just behind the last one.
// A maxId of 0 and a negative limit mean no bound. An incomplete record ends the scan quietly,
// whereas a whole record with an invalid kind throws.
WalScanResult scanWal(const std::string& path, uint64_t maxId, int64_t limit,
                      const std::function<void(WalEntry&&)>& onRecord, bool zeroTailIsTorn) {
  WalScanResult res;
  if (!isRegularFile(path)) return res;
  int fd = fileOps().open(path, O_RDONLY, 0);
  if (fd < 0) {
    res.readError = errnoText(errno);
    return res;
  }
  // Closes the descriptor on every way out, including an exception from onRecord or from the kind
  // check.
  struct Closer {
    int fd;
    ~Closer() { fileOps().close(fd); }
  } closer{fd};
  // Seeking to the end yields the size; the second seek goes back because the reader starts at the
  // current position.
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
    res.readError = errnoText(errno);
    return res;
  }
  res.fileSize = size;
  int64_t end = limit < 0 ? int64_t(size) : std::min<int64_t>(limit, size);
  LimitedReader in(fd, end);
  uint8_t head[8];
  res.headerOk = in.read(head, 8) && getU32(head) == kWalMagic;
  if (res.headerOk) {
    res.endOffset = kWalHeaderSize;
    res.version = getU32(head + 4);
  }
  // The highest kind accepted depends on the version in the header, which is why writeBatchEncoded
  // raises the version before it writes a part record.
  const uint8_t maxKind = res.version >= kWalFirstPartVersion ? 6 : 5;
  while (res.headerOk) {
    uint8_t fixed[13];
    // Kind and id come first, so a scan bounded by maxId stops before loading the key and value.
    if (!in.read(fixed, 9)) break;
    WalEntry e;
    uint8_t kind = fixed[0];
    e.id = getU64(fixed + 1);
    // The first id above maxId ends the scan; records behind it are not looked at, whatever their
    // ids.
    if (maxId != 0 && e.id > maxId) break;
    if (!in.read(fixed + 9, 4)) break;
    uint32_t keyLen = getU32(fixed + 9);
    if (!in.readString(e.key, keyLen)) break;
    uint8_t vl[4];
    if (!in.read(vl, 4)) break;
    if (!in.readString(e.value, getU32(vl))) break;
    // Checked only after the whole record was read, so a record cut short counts as torn even when
    // its kind byte is invalid.
    if (kind == 0 || kind > maxKind) {
      // A file system may leave the end of a file that grew just before a
      // crash filled with zeros: no record was written there.
      if (zeroTailIsTorn && kind == 0 && e.id == 0 && e.key.empty() && e.value.empty() &&
          in.restIsZero()) {
        // endOffset still lies before the zeros, so the constructor can cut there. A zero tail
        // under 17 bytes never gets here: ten zeros, for instance, already fail at the key length.
        break;
      }
      throw ValueError("Invalid WAL entry kind " + std::to_string(kind) + " (allowed range 1 to " +
                       std::to_string(maxKind) + ") in " + path);
    }
    e.kind = WalEntryKind(kind);
    // The sizes are taken before the record is moved into onRecord, which may leave its strings
    // empty.
    res.endOffset += 17 + int64_t(e.key.size()) + int64_t(e.value.size());
    ++res.count;
    onRecord(std::move(e));
  }
  // Inside the loop a failed read looks like the end of the data; only this field tells the caller
  // that more records may follow.
  if (in.error() != 0) res.readError = errnoText(in.error());
  return res;
}

// Holds all records in memory at once. A missing file gives an empty list, and a torn tail just
// ends it.
std::vector<WalEntry> readEntries(const std::string& path, uint64_t maxId) {
  std::vector<WalEntry> out;
  scanWal(path, maxId, -1, [&](WalEntry&& e) { out.push_back(std::move(e)); });
  return out;
}

// Pads to six digits and never shortens: 7 gives "wal.000007.log", 1234567 gives
// "wal.1234567.log".
std::string walArchiveName(int64_t seq) {
  std::string digits = std::to_string(seq);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return "wal." + digits + ".log";
}

// Returns 0 for a name that does not fit, so "wal.000012.log" gives 12 and "wal.x.log" gives 0. A
// sign is accepted, and callers have to sort out negative results.
int64_t parseWalSequence(std::string_view name) {
  if (name.size() < 4 || name.substr(0, 4) != "wal." || name.size() < 4 ||
      name.substr(name.size() - 4) != ".log") {
    return 0;
  }
  // "wal.log" passes both tests above because prefix and suffix share its dot; at 7 characters,
  // the subtraction below would wrap around.
  if (name.size() <= 8) return 0;
  std::string_view mid = name.substr(4, name.size() - 8);
  bool neg = false;
  if (mid[0] == '+' || mid[0] == '-') {
    neg = mid[0] == '-';
    mid.remove_prefix(1);
  }
  if (mid.empty()) return 0;
  uint64_t v = 0;
  // The negative range of int64_t reaches one further than the positive one.
  const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                             : uint64_t(std::numeric_limits<int64_t>::max());
  for (char c : mid) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = uint64_t(c - '0');
    // Tests v * 10 + d against the limit without computing it, since the product could overflow.
    // With v = 922337203685477580 and the positive limit, digit 7 still fits and digit 8 is
    // refused.
    if (v > (limit - d) / 10) return 0;
    v = v * 10 + d;
  }
  // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude has no
  // positive counterpart.
  return neg ? int64_t(0 - v) : int64_t(v);
}

std::vector<WalArchiveEntry> listWalArchive(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<WalArchiveEntry> out;
  std::string archive = joinPath(dir, "wal_archive");
  std::error_code ec;
  if (!fs::is_directory(archive, ec)) return out;
  for (fs::directory_iterator it(archive, ec), end; !ec && it != end; it.increment(ec)) {
    // is_regular_file follows links, so symbolic links need their own test to be left out.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::string name = it->path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    int64_t seq = parseWalSequence(name);
    if (seq <= 0) continue;
    int64_t size = fileSizeOf(it->path().string());
    out.push_back({seq, joinPath(archive, name), size < 0 ? 0 : size});
  }
  // Sorts by number because text order would put "wal.1000000.log" before "wal.999999.log".
  // nextWalSequence relies on the highest number being last.
  std::stable_sort(out.begin(), out.end(),
                   [](const WalArchiveEntry& a, const WalArchiveEntry& b) { return a.seq < b.seq; });
  return out;
}

// Continues after the highest number and leaves gaps alone: archives 1, 2 and 5 give 6.
int64_t nextWalSequence(const std::string& dir) {
  auto list = listWalArchive(dir);
  if (list.empty()) return 1;
  if (list.back().seq == std::numeric_limits<int64_t>::max()) {
    throw IOError("WAL archive has no next sequence number: " + joinPath(dir, "wal_archive"));
  }
  return list.back().seq + 1;
}

WriteAheadLog::WriteAheadLog(const std::string& dir, bool syncEachWrite, bool autoRotate)
    : dir_(dir), path_(joinPath(dir, "wal.log")), syncEachWrite_(syncEachWrite),
      autoRotate_(autoRotate) {
  makeDirs(dir_);
  if (rotationSizeOverride > 0) maxSize_ = rotationSizeOverride;
  nextSeq_ = nextWalSequence(dir_);
  // A rotation that stopped between its two renames left the new live file
  // complete under its temporary name; one that stopped earlier left a stale one.
  std::string pending = path_ + ".new";
  if (isRegularFile(pending)) {
    if (isRegularFile(path_)) {
      fileOps().unlink(pending);
    } else if (fileOps().rename(pending, path_) != 0) {
      throw IOError("Cannot open WAL: " + path_ + ": " + errnoText(errno));
    }
  }
  int64_t size = isRegularFile(path_) ? fileSizeOf(path_) : 0;
  // A missing log and an empty one are treated alike: both get a new header below.
  bool fresh = size <= 0;
  if (!fresh) {
    // Records lie back to back from the header on; a flush mark covers at most
    // the records before itself.
    int64_t at = kWalHeaderSize, covered = kWalHeaderSize;
    // Part records that no batch record closes yet: where the first begins.
    int64_t openParts = -1, countBeforeParts = 0, count = 0;
    WalScanResult scan = scanWal(path_, 0, -1, [&](WalEntry&& e) {
      int64_t mark = flushMarkOffset(e);
      // A mark cannot cover its own record or later ones: a mark of 500 in a record starting at
      // 300 counts as 300. An older, lower mark never lowers the result.
      if (mark >= 0) covered = std::max(covered, std::min(mark, at));
      // Only the first open part sets the cut position. For a put followed by two parts and the
      // end of the file, everything from the first part on goes and one record stays.
      if (e.kind == WalEntryKind::walBatchPart && openParts < 0) {
        openParts = at;
        countBeforeParts = count;
      } else if (e.kind == WalEntryKind::walBatch) {
        openParts = -1;
      }
      at += 17 + int64_t(e.key.size()) + int64_t(e.value.size());
      ++count;
    }, true);
    // A file that cannot be read is neither damaged nor torn: moving it aside
    // or cutting it would drop records, so the open fails instead.
    if (!scan.readError.empty()) {
      throw IOError("Cannot read WAL: " + path_ + ": " + scan.readError);
    }
    if (!scan.headerOk) {
      // The unreadable file is kept under the next archive number instead of being overwritten,
      // and that number is then used up.
      std::string aside = joinPath(joinPath(dir_, "wal_archive"), walArchiveName(nextSeq_));
      makeDirs(joinPath(dir_, "wal_archive"));
      if (fileOps().rename(path_, aside) != 0) {
        throw IOError("Cannot move damaged WAL aside: " + path_ + ": " + errnoText(errno));
      }
      ++nextSeq_;
      storageNote("[WARN] WAL has a short or foreign header; moved " + path_ + " to " + aside +
                  " and started a new log");
      fresh = true;
    } else {
      // The writes of a group whose last record never reached the file were
      // not acknowledged: they go like a torn tail, so that no later record
      // lands behind them.
      const int64_t keep = openParts >= 0 ? openParts : scan.endOffset;
      entryCount_ = openParts >= 0 ? countBeforeParts : scan.count;
      replayEnd_ = keep;
      // A mark lying behind an open part may point past the cut, so the covered range is capped at
      // what is kept.
      coveredEnd_ = std::min(covered, keep);
      version_ = scan.version;
      if (keep < scan.fileSize) {
        int fd = fileOps().open(path_, O_WRONLY, 0);
        if (fd < 0) throw IOError("Cannot open WAL: " + path_ + ": " + errnoText(errno));
        // The cut is forced to disk before anything is appended behind it.
        bool ok = fileOps().ftruncate(fd, keep) == 0 && fileOps().fsync(fd) == 0;
        // Saved first because closing the descriptor may change errno.
        int err = errno;
        fileOps().close(fd);
        if (!ok) throw IOError("Cannot truncate torn WAL tail: " + path_ + ": " + errnoText(err));
        storageNote(
            std::string(
                openParts >= 0
                    ? "[WARN] WAL ends in batch part records without their last batch record; "
                      "truncated "
                    : "[WARN] WAL ends in an incomplete or zero-filled record; truncated ") +
            path_ + " from " + std::to_string(scan.fileSize) + " to " + std::to_string(keep) +
            " bytes");
      }
    }
  }
  // Comes after any move or truncation, because it takes fileEnd_ from the file as it is now.
  openForAppend();
  if (fresh) {
    std::string h = walHeader();
    try {
      writeAll(fd_, h.data(), h.size(), "cannot write to stream", path_);
    } catch (...) {
      // The destructor does not run when a constructor throws, so the descriptor is closed here.
      fileOps().close(fd_);
      fd_ = -1;
      throw;
    }
    fileEnd_ = kWalHeaderSize;
    replayEnd_ = kWalHeaderSize;
    entryCount_ = 0;
    version_ = kWalVersion;
  }
}

// Writes out buffered records but does not force them to disk, and drops errors because a
// destructor must not throw. Callers that need to learn of a failure use close().
WriteAheadLog::~WriteAheadLog() {
  if (fd_ >= 0) {
    try {
      flushBuffer();
    } catch (...) {
    }
    fileOps().close(fd_);
  }
}

void WriteAheadLog::openForAppend() {
  // With O_APPEND each write lands at the current end, so writing resumes at the right place after
  // a truncation without a seek.
  fd_ = fileOps().open(path_, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd_ < 0) throw IOError("Cannot open WAL: " + path_ + ": " + errnoText(errno));
  off_t end = ::lseek(fd_, 0, SEEK_END);
  fileEnd_ = end < 0 ? 0 : end;
}

// A log also counts as closed after a failed flush whose partial bytes could not be cut off.
void WriteAheadLog::requireOpen() const {
  if (fd_ < 0) throw IOError("WAL is closed: " + path_);
}

// keep is the number of buffered bytes to hold on to if the write fails. With 300 bytes waiting
// and a new record of 50, append passes 300, so only the new record is lost.
void WriteAheadLog::flushBuffer(size_t keep) {
  if (buffer_.empty()) return;
  try {
    writeAll(fd_, buffer_.data(), buffer_.size(), "cannot write to stream", path_);
  } catch (...) {
    // Cut a partly written record off again so that no later record lands
    // behind bytes a replay cannot get past; without that the log is unusable.
    // The records accepted before stay buffered for the next flush.
    buffer_.resize(std::min(keep, buffer_.size()));
    if (fileOps().ftruncate(fd_, fileEnd_) != 0) {
      fileOps().close(fd_);
      fd_ = -1;
    }
    throw;
  }
  // Advanced only after the whole buffer was written; until then it marks the cut position for a
  // failed write.
  fileEnd_ += int64_t(buffer_.size());
  buffer_.clear();
}

void WriteAheadLog::append(WalEntryKind kind, uint64_t id, std::string_view key,
                           std::string_view value) {
  requireOpen();
  if (key.size() > 0xFFFFFFFFull || value.size() > 0xFFFFFFFFull) {
    throw ValueError("WAL record key or value exceeds uint32 length limit");
  }
  const size_t before = buffer_.size();
  buffer_ += char(uint8_t(kind));
  putU64(buffer_, id);
  putU32(buffer_, uint32_t(key.size()));
  buffer_.append(key);
  putU32(buffer_, uint32_t(value.size()));
  buffer_.append(value);
  // Without syncEachWrite_, records gather in memory until 64 KiB are waiting or another method
  // flushes them.
  if (syncEachWrite_ || buffer_.size() >= (1u << 16)) flushBuffer(before);
  // Counted after the flush, so a record refused by a failed write is not included.
  ++entryCount_;
  // Looking up the file size for every record would be costly, so it happens once per
  // kWalRotationCheckEvery records. Without autoRotate_ only a flag is set and the log is not
  // rotated here.
  if (entryCount_ % kWalRotationCheckEvery == 0) {
    if (autoRotate_) {
      maybeRotate();
    } else {
      rotationCheckPending_ = true;
    }
  }
}

void WriteAheadLog::writeEntry(const WalEntry& entry) {
  append(entry.kind, entry.id, entry.key, entry.value);
}

void WriteAheadLog::writePut(std::string_view key, std::string_view value, uint64_t id) {
  append(WalEntryKind::walPut, id, key, value);
}

void WriteAheadLog::writeDelete(std::string_view key, uint64_t id) {
  append(WalEntryKind::walDelete, id, key, {});
}

void WriteAheadLog::writeCommit(uint64_t id) { append(WalEntryKind::walCommit, id, {}, {}); }

// Stores the covered file offset as the eight-byte value of a commit record, the form
// flushMarkOffset recognises.
void WriteAheadLog::writeFlushMark(int64_t covered, uint64_t id) {
  std::string mark;
  putU64(mark, uint64_t(covered));
  append(WalEntryKind::walCommit, id, {}, mark);
}

// The whole batch is one record, so a torn write loses all of its operations or none.
void WriteAheadLog::writeBatch(const WriteBatch& ops, uint64_t id) {
  append(WalEntryKind::walBatch, id, {}, encodeWalBatch(ops));
}

// Writes one piece of a group. Every piece but the final one must pass last = false; if the final
// one never reaches the file, the next open drops the group's pieces.
void WriteAheadLog::writeBatchEncoded(std::string_view encodedOps, uint64_t id, bool last) {
  requireOpen();
  if (!last && version_ < kWalFirstPartVersion) markVersion(kWalVersion);
  append(last ? WalEntryKind::walBatch : WalEntryKind::walBatchPart, id, {}, encodedOps);
}

void WriteAheadLog::markVersion(uint32_t version) {
  // Flushed first, so that records buffered so far are in the file before its version changes.
  flushBuffer();
  std::string field;
  putU32(field, version);
  // A second descriptor is needed because fd_ was opened with O_APPEND, whose writes go to the end
  // of the file whatever the seek position.
  int fd = fileOps().open(path_, O_WRONLY, 0);
  if (fd < 0) throw IOError("Cannot open WAL: " + path_ + ": " + errnoText(errno));
  struct Closer {
    int fd;
    ~Closer() { fileOps().close(fd); }
  } closer{fd};
  if (::lseek(fd, 4, SEEK_SET) != 4)
    throw IOError("Cannot write WAL header: " + path_ + ": " + errnoText(errno));
  writeAll(fd, field.data(), field.size(), "Cannot write WAL header", path_);
  // The new version reaches the disk before the caller appends a record that older versions do not
  // allow.
  syncFd(fd, "WAL fsync failed", path_);
  version_ = version;
}

void WriteAheadLog::reset() {
  requireOpen();
  // Empties the buffer, so that no earlier record is written behind the header after the cut.
  flushBuffer();
  if (fileOps().ftruncate(fd_, kWalHeaderSize) != 0) {
    throw IOError("Cannot truncate WAL: " + path_ + ": " + errnoText(errno));
  }
  syncFd(fd_, "WAL fsync failed", path_);
  // The header stays in place, so version_ remains valid and only the offsets and the count go
  // back.
  fileEnd_ = kWalHeaderSize;
  replayEnd_ = kWalHeaderSize;
  coveredEnd_ = kWalHeaderSize;
  entryCount_ = 0;
}

void WriteAheadLog::sync() {
  requireOpen();
  flushBuffer();
  syncFd(fd_, "WAL fsync failed", path_);
}

void WriteAheadLog::close() {
  requireOpen();
  std::string error;
  try {
    flushBuffer();
    syncFd(fd_, "WAL fsync failed", path_);
  } catch (const IOError& e) {
    // Held back until the descriptor is closed, so a failed flush or sync does not leave it open.
    error = e.what();
  }
  // A failed flush may have closed the descriptor already.
  if (fd_ >= 0) fileOps().close(fd_);
  fd_ = -1;
  if (!error.empty()) throw IOError(error);
}

// A maxSize_ of zero or less turns rotation off. The size is that of the file, so bytes still in
// buffer_ do not count.
bool WriteAheadLog::rotationDue() const {
  if (maxSize_ <= 0) return false;
  int64_t size = fileSizeOf(path_);
  return size >= maxSize_;
}

void WriteAheadLog::maybeRotate() {
  requireOpen();
  if (rotationDue()) rotate();
}

// Starts a new live file holding the carry records, and archives the old one or, without keepOld,
// replaces it. A failure before the renames removes the temporary file and leaves the old log in
// use.
void WriteAheadLog::rotate(const std::vector<WalEntry>& carry, bool keepOld) {
  requireOpen();
  flushBuffer();
  std::string archiveDir = joinPath(dir_, "wal_archive");
  if (keepOld) makeDirs(archiveDir);
  std::string archivePath = joinPath(archiveDir, walArchiveName(nextSeq_));
  std::string pending = path_ + ".new";

  // The new live file is complete and on disk before the old one moves.
  int nfd = fileOps().open(pending, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (nfd < 0) {
    throw IOError("Cannot create new WAL after rotation: " + pending + ": " + errnoText(errno));
  }
  int64_t newSize = 0;
  try {
    std::string bytes = walHeader();
    for (const auto& e : carry) {
      bytes += encodeWalRecord(e);
      // Written in pieces of about 1 MiB, so a long carry list is not encoded into memory as a
      // whole.
      if (bytes.size() >= (1u << 20)) {
        writeAll(nfd, bytes.data(), bytes.size(), "Cannot create new WAL after rotation", pending);
        newSize += int64_t(bytes.size());
        bytes.clear();
      }
    }
    writeAll(nfd, bytes.data(), bytes.size(), "Cannot create new WAL after rotation", pending);
    newSize += int64_t(bytes.size());
    syncFd(nfd, "WAL fsync failed", pending);
    // The old file is synced as well, since its last records may not have been forced to disk yet.
    syncFd(fd_, "WAL fsync failed", path_);
  } catch (...) {
    fileOps().close(nfd);
    fileOps().unlink(pending);
    throw;
  }
  fileOps().close(nfd);

  if (!keepOld) {
    // One rename replaces the old file: a crash leaves either file whole.
    if (fileOps().rename(pending, path_) != 0) {
      int err = errno;
      fileOps().unlink(pending);
      throw IOError("Cannot create new WAL after rotation: " + path_ + ": " + errnoText(err));
    }
    // Closed only after the rename succeeded; had it failed, fd_ would still point at the live
    // log.
    fileOps().close(fd_);
    fd_ = -1;
  } else if (fileOps().rename(path_, archivePath) != 0) {
    int err = errno;
    fileOps().unlink(pending);
    throw IOError("WAL rotation failed: cannot move " + path_ + " to " + archivePath + ": " +
                  errnoText(err));
  } else {
    fileOps().close(fd_);
    fd_ = -1;
    // The archive name is taken from here on, so the number is not used again even if the next
    // rename fails.
    ++nextSeq_;
    if (fileOps().rename(pending, path_) != 0) {
      int err = errno;
      // Put the old file back so the log stays usable; failing that, the next
      // open finds "wal.log.new" and finishes the rotation.
      if (fileOps().rename(archivePath, path_) == 0) openForAppend();
      throw IOError("Cannot create new WAL after rotation: " + path_ + ": " + errnoText(err));
    }
  }
  openForAppend();
  version_ = kWalVersion;
  // The carried records count as existing log content: replayEnd_ lies behind them, and
  // coveredEnd_ returns to the header because no mark covers them yet.
  fileEnd_ = newSize;
  entryCount_ = int64_t(carry.size());
  replayEnd_ = newSize;
  coveredEnd_ = kWalHeaderSize;
  // Renames change directory entries, which syncing the files does not force to disk; an archived
  // file also needs its new directory synced.
  syncDir(dir_);
  if (keepOld) syncDir(archiveDir);
}

}  // namespace velmora
