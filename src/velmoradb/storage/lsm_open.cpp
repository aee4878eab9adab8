// Opening a store: loading its SSTables, opening its log and replaying it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "velmoradb/core/errors.h"
#include "velmoradb/storage/fileops.h"
#include "velmoradb/storage/lsm.h"
#include "velmoradb/storage/manifest.h"

namespace velmora {

namespace {

// The id an SSTable file name stands for: the decimal stem of "<id>.sst".
bool parseTableId(const std::string& name, int64_t& id) {
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".sst") != 0) return false;
  std::string stem = name.substr(0, name.size() - 4);
  size_t i = stem[0] == '-' || stem[0] == '+' ? 1 : 0;
  if (i == stem.size() || stem.size() - i > 18) return false;
  for (size_t j = i; j < stem.size(); ++j) {
    if (stem[j] < '0' || stem[j] > '9') return false;
  }
  id = std::stoll(stem);
  return true;
}

// The greater of next and id + 1. Ids come from files; the largest one has no
// successor and leaves next there, where the flush refuses to go further.
int64_t idAfter(int64_t next, int64_t id) {
  return std::max(next, id == std::numeric_limits<int64_t>::max() ? id : id + 1);
}

struct DirEntry {
  std::string name;
  std::string path;
  bool plainFile;  // neither a directory nor a symbolic link, type known
};

// The entries of dir in listing order. A directory that cannot be listed
// raises IOError: without its names the next table id could take the name of
// a table that exists, and the rename of the new table would replace it.
std::vector<DirEntry> listDir(const std::string& dir) {
  std::vector<DirEntry> out;
  int fd = fileOps().open(dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) throw IOError("Cannot list SSTable directory: " + dir + ": " + errnoText(errno));
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int err = errno;
    fileOps().close(fd);
    throw IOError("Cannot list SSTable directory: " + dir + ": " + errnoText(err));
  }
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (!ent) break;
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    // Links are not followed; an entry whose type cannot be determined is left out.
    struct stat st;
    bool plain = ::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
    out.push_back({name, joinPath(dir, name), plain});
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) throw IOError("Cannot list SSTable directory: " + dir + ": " + errnoText(err));
  return out;
}

std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Whether one of the loaded tables was read from the file called name.
bool loadedFrom(const std::vector<SSTable>& tables, const std::string& name) {
  return std::any_of(tables.begin(), tables.end(),
                     [&](const SSTable& t) { return baseName(t.path) == name; });
}

// Whether every listing of the MANIFEST loaded, each from the file its id
// names ("<id>.sst"), as in every MANIFEST the store writes. A damaged or
// foreign one (a listing without its file, a file under another id) is no
// evidence that an unlisted table is a finished merge's input.
bool manifestMatchesTables(const std::vector<int64_t>& listed, const std::vector<SSTable>& tables) {
  if (tables.size() != listed.size()) return false;
  for (const SSTable& t : tables) {
    int64_t fileId;
    if (!parseTableId(baseName(t.path), fileId) || fileId != t.id) return false;
  }
  return true;
}

// Whether the table at path loads with every checksum right: a merge input
// always does, so only such a file is removed as one.
bool loadsSoundly(const std::string& path) {
  try {
    SSTable t = loadSSTable(path);
    close(t);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

LSMTreePtr newLSMTree(const std::string& dir, int64_t memtableMaxSize) {
  std::string sstDir = joinPath(dir, "sstables");
  makeDirs(dir);
  // Before anything in the directory is read or written: two stores on one
  // directory would append to one log and write tables over each other.
  DirLock dirLock = DirLock::acquire(dir);
  makeDirs(sstDir);

  std::vector<SSTable> tables;
  int64_t nextId = 1;
  int64_t seq = 0;
  std::vector<int64_t> listed;
  bool manifestRead = false;
  if (isRegularFile(joinPath(dir, "MANIFEST"))) {
    try {
      auto [loaded, storedSeq] = readManifest(dir, &listed);
      // Listed ids count even when their file failed to load, so a new table
      // never takes the name of one the MANIFEST still names.
      for (int64_t id : listed) nextId = idAfter(nextId, id);
      for (const auto& t : loaded) nextId = idAfter(nextId, t.id);
      if (!loaded.empty()) {
        storageNote("[INFO] Loaded " + std::to_string(loaded.size()) +
                    " SSTable(s) from MANIFEST (seq=" + std::to_string(storedSeq) + ")");
      }
      seq = storedSeq;
      tables = std::move(loaded);
      manifestRead = true;
    } catch (const SSTableUnavailable&) {
      throw;  // a listed table could not be mapped: no fallback that would drop it
    } catch (const std::exception& e) {
      storageNote(std::string("[WARN] Failed to read MANIFEST: ") + e.what() +
                  " \u2014 falling back to directory scan");
      tables.clear();
      listed.clear();
    }
  }

  std::vector<DirEntry> entries = listDir(sstDir);
  // A table that the MANIFEST no longer lists although it lists a newer one
  // is an input of a finished merge whose removal a crash cut short (a
  // flushed table is listed by every MANIFEST written after it): no MANIFEST
  // will list it again. That holds only for a MANIFEST this store wrote and
  // whose tables are all there; from any other one nothing is removed.
  const bool manifestWhole = manifestRead && manifestMatchesTables(listed, tables);
  int64_t newestListed = 0;
  for (int64_t id : listed) newestListed = std::max(newestListed, id);
  std::vector<DirEntry> kept;
  for (auto& e : entries) {
    int64_t id;
    if (parseTableId(e.name, id)) {
      nextId = idAfter(nextId, id);
      bool orphan = manifestRead && e.plainFile && id < newestListed &&
                    std::find(listed.begin(), listed.end(), id) == listed.end() &&
                    !loadedFrom(tables, e.name);
      if (orphan && !manifestWhole) {
        storageNote("[WARN] Keeping SSTable that the MANIFEST does not list: " + e.path);
      } else if (orphan && !loadsSoundly(e.path)) {
        // A damaged table drops out of the MANIFEST written after it was
        // skipped; what it still holds is not the store's to delete.
        storageNote("[WARN] Keeping damaged SSTable that the MANIFEST does not list: " + e.path);
      } else if (orphan && fileOps().unlink(e.path) == 0) {
        continue;
      }
    }
    // Leftovers of a flush that stopped before its rename.
    if (e.plainFile && e.name.size() > 8 && e.name.compare(e.name.size() - 8, 8, ".sst.tmp") == 0) {
      fileOps().unlink(e.path);
    }
    kept.push_back(std::move(e));
  }
  entries = std::move(kept);
  if (tables.empty()) {
    // Candidates in listing order; their checksums are computed in one batch,
    // the notes printed in the same order afterwards.
    std::vector<std::string> loadable;
    std::vector<int64_t> ids;
    std::vector<std::string> badNames;  // per candidate: the id error, or empty
    for (const auto& e : entries) {
      if (!e.plainFile || e.name.size() < 4 || e.name.compare(e.name.size() - 4, 4, ".sst") != 0) {
        continue;
      }
      int64_t id = 0;
      bool named = parseTableId(e.name, id);
      if (named) loadable.push_back(e.path);
      ids.push_back(id);
      badNames.push_back(named ? "" : "SSTable file name is not a decimal id: " + e.name);
    }
    std::vector<SSTableLoad> loads = loadSSTables(loadable);
    size_t found = 0, next = 0, candidate = 0;
    for (const auto& e : entries) {
      if (!e.plainFile || e.name.size() < 4 || e.name.compare(e.name.size() - 4, 4, ".sst") != 0) {
        continue;
      }
      size_t c = candidate++;
      if (!badNames[c].empty()) {
        storageNote("[WARN] Skipping corrupt SSTable: " + e.path + " \u2014 " + badNames[c]);
        continue;
      }
      SSTableLoad& load = loads[next++];
      if (load.unavailable) throw SSTableUnavailable(load.error);
      if (!load.table) {
        storageNote("[WARN] Skipping corrupt SSTable: " + e.path + " \u2014 " + load.error);
        continue;
      }
      load.table->id = ids[c];
      tables.push_back(std::move(*load.table));
      ++found;
    }
    std::stable_sort(tables.begin(), tables.end(),
                     [](const SSTable& a, const SSTable& b) { return a.id < b.id; });
    if (found > 0) {
      storageNote("[INFO] Loaded " + std::to_string(found) + " SSTable(s) from directory scan");
    }
  }

  auto tree = std::make_shared<LSMTree>(LSMTree::Private{});
  tree->dirLock_ = std::move(dirLock);
  tree->dir_ = dir;
  tree->memtable_ = newMemTable(memtableMaxSize);
  tree->immutable_ = newMemTable(0);
  tree->sstables_ = std::move(tables);
  tree->memtableMaxSize_ = memtableMaxSize;
  tree->nextSstId_ = nextId;
  tree->manifestSeq_ = seq;
  tree->wal_ = std::make_unique<WriteAheadLog>(joinPath(dir, "wal"), true, false);
  tree->recoverUnsafe();
  return tree;
}

void LSMTree::recoverUnsafe() {
  // Nobody else can reach the tree yet; the flushes below take the log lock
  // like every flush. Replay reads exactly the records the log counted.
  replaying_ = true;
  // Records before the furthest flush mark are in listed tables already.
  const int64_t covered = wal_->coveredEnd();
  int64_t next = kWalHeaderSize;
  // Writes of part records, held back until the batch record of their group;
  // partsStart is where the first of them begins.
  std::vector<std::pair<int64_t, WriteBatch>> parts;
  int64_t partsStart = -1;
  WalScanResult scan = scanWal(wal_->path(), 0, wal_->replayEnd(), [&](WalEntry&& r) {
    // A flush claims no record of a group whose writes it does not hold.
    replayPos_ = partsStart >= 0 ? partsStart : next;
    const int64_t at = next;
    next += 17 + int64_t(r.key.size()) + int64_t(r.value.size());
    if (at < covered) return;
    int64_t ts = int64_t(r.id);
    if (r.kind == WalEntryKind::walBatchPart) {
      if (partsStart < 0) partsStart = at;
      parts.emplace_back(ts, decodeWalBatch(r.value, wal_->path()));
      return;
    }
    if (r.kind == WalEntryKind::walBatch) {
      parts.emplace_back(ts, decodeWalBatch(r.value, wal_->path()));
      // The group lands in one memtable, as it did when it was written.
      int64_t need = 0;
      for (const auto& part : parts) {
        for (const auto& [k, v] : part.second) need += accountedSize(k.size(), v ? v->size() : 0);
      }
      if (!memtable_.empty() && memtable_.size() + need > memtableMaxSize_) flushUnsafe();
      for (auto& [partTs, ops] : parts) {
        for (const auto& [k, v] : ops) {
          memtable_.putAlways(k, v ? std::string_view(*v) : std::string_view(), partTs, !v);
        }
        WriteBatch().swap(ops);
      }
      parts.clear();
      partsStart = -1;
      return;
    }
    bool del = r.kind == WalEntryKind::walDelete;
    if (!del && r.kind != WalEntryKind::walPut) return;
    std::string_view value = del ? std::string_view() : std::string_view(r.value);
    if (memtable_.put(r.key, value, ts, del)) return;
    flushUnsafe();
    if (!memtable_.put(r.key, value, ts, del)) {
      throw IOError(del ? "WAL recovery: failed to insert delete tombstone into memtable"
                        : "WAL recovery: failed to insert key into memtable");
    }
  });
  // Stopping short of the counted records (a failed open or read) would open
  // the store without them.
  if (!scan.readError.empty() || scan.endOffset != wal_->replayEnd()) {
    throw IOError("Cannot read WAL: " + wal_->path() + ": " +
                  (scan.readError.empty() ? "replay ended early" : scan.readError));
  }
  replaying_ = false;
  try {
    maybeRotateUnsafe();
  } catch (const std::exception& e) {
    storageNote(std::string("[WARN] WAL rotation failed: ") + e.what());
  }
}

}  // namespace velmora
