// Runs the same workloads on this store and on LevelDB (sync off, 4 MiB write
// buffer, no compression) and prints both throughputs and their ratio per line.
//
//   storage_bench [--quick] [--n N] [--dir DIR]
//
// --quick uses 20000 operations instead of 1000000 (a seconds-long smoke run).
// The last line reads n random keys after 10 x n overwrites of n keys, so the
// read cost after many flushes shows. After fillrandom, the table files per
// level of both stores.
#include <leveldb/db.h>
#include <leveldb/options.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <algorithm>
#include <string>
#include <vector>

#include "velmoradb/storage/lsm.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr size_t kValueSize = 100;

// Zero padding to 16 digits makes byte order equal to numeric order: 9 and 10 become
// "0000000000000009" and "0000000000000010", whereas unpadded "10" would sort before "9".
std::string keyOf(uint64_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llu", static_cast<unsigned long long>(i));
  return buf;
}

// Puts the number's digits over the start of the filler, so the length stays kValueSize: 42 gives
// "42" and then 98 times 'v'. A 64-bit number has at most 20 digits and fits.
std::string valueOf(uint64_t i) {
  std::string v(kValueSize, 'v');
  std::string n = std::to_string(i);
  v.replace(0, n.size(), n);
  return v;
}

double seconds(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One engine behind a uniform face.
class Store {
 public:
  // Stores are deleted through pointers to this base class, which requires a virtual destructor.
  virtual ~Store() = default;
  // Has to come before put, get and scanAll. A store can be opened again after close, and the
  // workloads rely on this to time reopening and to read from a freshly opened store.
  virtual void open() = 0;
  virtual void close() = 0;
  virtual void put(const std::string& k, const std::string& v) = 0;
  virtual bool get(const std::string& k, std::string* v) = 0;
  // Returns the number of pairs seen, which main compares with the number of distinct keys
  // written.
  virtual size_t scanAll() = 0;
  // Table files per level, as "L0 n, L1 n, ..." up to the deepest level used.
  virtual std::string filesPerLevel() = 0;
};

// {2, 0, 5} becomes "L0 2, L1 0, L2 5", and an empty list becomes "none".
std::string levelText(const std::vector<int>& perLevel) {
  std::string out;
  for (size_t l = 0; l < perLevel.size(); ++l) {
    out += (l ? ", L" : "L") + std::to_string(l) + " " + std::to_string(perLevel[l]);
  }
  return out.empty() ? "none" : out;
}

// Holds a tree only between open and close; put, get and scanAll use tree_ without testing it.
class VelmoraStore : public Store {
 public:
  explicit VelmoraStore(std::string dir) : dir_(std::move(dir)) {}
  // The second argument is 4194304, the same figure as LevelDB's write_buffer_size below; change
  // both together to keep the comparison even.
  void open() override { tree_ = velmora::newLSMTree(dir_, 4 << 20); }
  void close() override {
    if (tree_) tree_->close();
    tree_.reset();
  }
  void put(const std::string& k, const std::string& v) override { tree_->put(k, v); }
  // Leaves *v as it was when the key is not found.
  bool get(const std::string& k, std::string* v) override {
    auto [found, value] = tree_->get(k);
    if (found) *v = std::move(value);
    return found;
  }
  // Streams the pairs in key order as the LevelDB side's iterator does (the
  // executor's table scans take the same road), copying each key and value
  // once.
  size_t scanAll() override {
    size_t n = 0;
    tree_->visitPrefixInOrder({}, [&n](std::string_view key, std::string_view value) {
      std::string k(key), v(value);
      // Testing the copies gives them a use. A pair counts unless key and value are both empty,
      // which keyOf and valueOf do not produce.
      n += !k.empty() || !v.empty();
      return true;
    });
    return n;
  }
  // Reads the level field of each table file's header.
  std::string filesPerLevel() override {
    std::vector<int> perLevel;
    for (const auto& e : fs::directory_iterator(fs::path(dir_) / "sstables")) {
      if (e.path().extension() != ".sst") continue;
      std::FILE* f = std::fopen(e.path().c_str(), "rb");
      unsigned char h[16] = {};
      size_t got = f ? std::fread(h, 1, sizeof h, f) : 0;
      if (f) std::fclose(f);
      // Skips files that could not be opened, for which got is 0, and files shorter than the 16
      // bytes read here.
      if (got < 16) continue;
      // The level is stored in bytes 12 to 15, lowest byte first: 02 00 00 00 is level 2.
      size_t level = size_t(h[12]) | size_t(h[13]) << 8 | size_t(h[14]) << 16 | size_t(h[15]) << 24;
      // Files come in no particular order, so the list grows to the deepest level seen so far and
      // the gaps are zero. A level 2 file seen first gives {0, 0, 1}.
      if (perLevel.size() <= level) perLevel.resize(level + 1);
      ++perLevel[level];
    }
    return levelText(perLevel);
  }

 private:
  std::string dir_;
  velmora::LSMTreePtr tree_;
};

class LevelStore : public Store {
 public:
  explicit LevelStore(std::string dir) : dir_(std::move(dir)) {}
  void open() override {
    leveldb::Options o;
    // LevelDB does not create a missing database by default, and the directories from make do not
    // exist yet.
    o.create_if_missing = true;
    o.write_buffer_size = 4 << 20;
    o.compression = leveldb::kNoCompression;
    leveldb::DB* db = nullptr;
    leveldb::Status s = leveldb::DB::Open(o, dir_, &db);
    if (!s.ok()) {
      std::fprintf(stderr, "leveldb open failed: %s\n", s.ToString().c_str());
      std::exit(1);
    }
    db_.reset(db);
  }
  // Deleting the DB object closes the database and releases its lock on the directory, so a later
  // store can open the same path.
  void close() override { db_.reset(); }
  void put(const std::string& k, const std::string& v) override {
    leveldb::WriteOptions w;
    w.sync = false;
    db_->Put(w, k, v);
  }
  bool get(const std::string& k, std::string* v) override {
    // A missing key and a read error both come back as false.
    return db_->Get(leveldb::ReadOptions(), k, v).ok();
  }
  size_t scanAll() override {
    // LevelDB iterators must be gone before their DB is deleted; this one ends with the call.
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    size_t n = 0;
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      std::string k = it->key().ToString(), v = it->value().ToString();
      n += !k.empty() || !v.empty();
    }
    return n;
  }
  std::string filesPerLevel() override {
    std::vector<int> perLevel;
    // LevelDB has seven levels, 0 to 6. Empty ones at the end are dropped below, so 1, 4, 0, 0, 0,
    // 0, 0 prints as "L0 1, L1 4".
    for (int l = 0; l < 7; ++l) {
      std::string v;
      db_->GetProperty("leveldb.num-files-at-level" + std::to_string(l), &v);
      perLevel.push_back(std::atoi(v.c_str()));
    }
    while (!perLevel.empty() && perLevel.back() == 0) perLevel.pop_back();
    return levelText(perLevel);
  }

 private:
  std::string dir_;
  std::unique_ptr<leveldb::DB> db_;
};

struct Result {
  double velmora = 0, leveldb = 0;  // operations per second, or seconds for open
};

}  // namespace

// The workloads build on each other: overwrite, both random reads and the scan reopen the stores
// that fillrandom left, while fillseq and the last workload make their own. Moving or removing
// fillrandom therefore changes what the others measure.
int main(int argc, char** argv) {
  uint64_t n = 1000000;
  std::string base = (fs::temp_directory_path() / "velmora-storage-bench").string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      // Arguments are handled from left to right, so the last of --quick and --n decides n.
      n = 20000;
    } else if (a == "--n" && i + 1 < argc) {
      n = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--n N] [--dir DIR]\n", argv[0]);
      return 2;
    }
  }
  // The base directory is deleted with all its contents here and again at the end, including one
  // given with --dir.
  fs::remove_all(base);
  fs::create_directories(base);
  // The store prints recovery notes on standard output; the table goes to a
  // copy of the original descriptor and the notes to /dev/null.
  std::FILE* table = fdopen(dup(1), "w");
  if (!table || !std::freopen("/dev/null", "w", stdout)) return 1;

  // A shuffled list of 0 to n - 1 holds each number once, so fillrandom writes exactly n distinct
  // keys.
  std::vector<uint64_t> order(n);
  for (uint64_t i = 0; i < n; ++i) order[i] = i;
  std::mt19937_64 rng(42);
  std::shuffle(order.begin(), order.end(), rng);

  // Gives an unopened store on a path that has just been cleared. Workloads that need earlier data
  // construct their store directly instead.
  auto make = [&](bool velmoraSide, const std::string& name) -> std::unique_ptr<Store> {
    std::string dir = base + "/" + (velmoraSide ? "velmora-" : "leveldb-") + name;
    fs::remove_all(dir);
    if (velmoraSide) return std::make_unique<VelmoraStore>(dir);
    return std::make_unique<LevelStore>(dir);
  };

  std::vector<std::string> lines;
  // Runs the whole workload on this store first and then on LevelDB, so the two never compete for
  // the machine at the same time.
  auto run = [&](auto&& body) {
    Result r;
    r.velmora = body(true);
    r.leveldb = body(false);
    return r;
  };
  // For rates the ratio is velmora over leveldb, for times it is turned round, so above 1 means
  // this store is faster in both. Times of 1 s for velmora and 2 s for leveldb print 2.00.
  auto emit = [&](const char* name, const Result& r, bool rate) {
    char buf[256];
    if (rate) {
      std::snprintf(buf, sizeof buf, "%-22s velmora %12.0f ops/s  leveldb %12.0f ops/s  ratio %.2f\n",
                    name, r.velmora, r.leveldb, r.velmora / r.leveldb);
    } else {
      std::snprintf(buf, sizeof buf, "%-22s velmora %12.3f s      leveldb %12.3f s      ratio %.2f\n",
                    name, r.velmora, r.leveldb, r.leveldb / r.velmora);
    }
    std::fputs(buf, table);
    std::fflush(table);
  };
  std::fprintf(table, "storage benchmark: %llu operations, 16-byte keys, %zu-byte values "
                       "(ratio > 1: this store is faster)\n",
               static_cast<unsigned long long>(n), kValueSize);

  // fillseq, then reopen time of that store.
  Result openTime;
  Result fillseq = run([&](bool v) {
    auto s = make(v, "seq");
    s->open();
    double t = seconds([&] {
      for (uint64_t i = 0; i < n; ++i) s->put(keyOf(i), valueOf(i));
    });
    // Closing lies outside the timed part, so work done at close does not count towards the write
    // rate.
    s->close();
    double o = seconds([&] { s->open(); });
    (v ? openTime.velmora : openTime.leveldb) = o;
    s->close();
    return double(n) / t;
  });
  emit("fillseq", fillseq, true);

  std::string levels[2];
  Result fillrandom = run([&](bool v) {
    auto s = make(v, "random");
    s->open();
    double t = seconds([&] {
      // Doubling leaves only even keys in the store. The odd ones in between are the misses of the
      // later read test, within the same key range as the hits.
      for (uint64_t i = 0; i < n; ++i) s->put(keyOf(order[i] * 2), valueOf(i));
    });
    s->close();
    s->open();
    levels[v ? 0 : 1] = s->filesPerLevel();
    s->close();
    return double(n) / t;
  });
  emit("fillrandom", fillrandom, true);
  std::fprintf(table, "%-22s velmora %s;  leveldb %s\n", "files after fillrandom", levels[0].c_str(),
               levels[1].c_str());

  Result overwrite = run([&](bool v) {
    // Opens the directory from fillrandom; make would delete it.
    std::unique_ptr<Store> s = v ? std::unique_ptr<Store>(new VelmoraStore(base + "/velmora-random"))
                                 : std::unique_ptr<Store>(new LevelStore(base + "/leveldb-random"));
    s->open();
    // Seeded inside the body, so both stores get the same sequence of keys.
    std::mt19937_64 r(7);
    double t = seconds([&] {
      // Draws existing even keys, some of them repeatedly, so values are replaced and the number
      // of distinct keys stays n. Adding n to i makes these values differ from those of
      // fillrandom.
      for (uint64_t i = 0; i < n; ++i) s->put(keyOf((r() % n) * 2), valueOf(i + n));
    });
    s->close();
    return double(n) / t;
  });
  emit("overwrite", overwrite, true);

  // Returns a body for run. The inner lambda copies hit because the parameter is gone by the time
  // run calls it.
  auto reader = [&](bool hit) {
    return [&, hit](bool v) {
      std::unique_ptr<Store> s = v ? std::unique_ptr<Store>(new VelmoraStore(base + "/velmora-random"))
                                   : std::unique_ptr<Store>(new LevelStore(base + "/leveldb-random"));
      s->open();
      std::mt19937_64 r(hit ? 11 : 13);
      std::string value;
      size_t found = 0;
      double t = seconds([&] {
        for (uint64_t i = 0; i < n; ++i) {
          // With n = 1000, a draw of 1234 gives 234 and then key 468 for a hit or 469 for a miss.
          uint64_t k = (r() % n) * 2 + (hit ? 0 : 1);
          found += s->get(keyOf(k), &value);
        }
      });
      // Each read must succeed in the hit test and none in the miss test. A different count is
      // reported on stderr, and the benchmark goes on.
      if (found != (hit ? n : 0)) std::fprintf(stderr, "unexpected hit count %zu\n", found);
      s->close();
      return double(n) / t;
    };
  };
  emit("readrandom (hit)", run(reader(true)), true);
  emit("readrandom (miss)", run(reader(false)), true);

  Result scan = run([&](bool v) {
    std::unique_ptr<Store> s = v ? std::unique_ptr<Store>(new VelmoraStore(base + "/velmora-random"))
                                 : std::unique_ptr<Store>(new LevelStore(base + "/leveldb-random"));
    s->open();
    size_t count = 0;
    double t = seconds([&] { count = s->scanAll(); });
    // The overwrites added no keys, so the scan should see the n keys of fillrandom.
    if (count != n) std::fprintf(stderr, "unexpected scan count %zu\n", count);
    s->close();
    return double(count) / t;
  });
  emit("full scan", scan, true);

  Result readAfterOverwrites = run([&](bool v) {
    auto s = make(v, "overwritten");
    s->open();
    std::mt19937_64 w(17);
    // These keys are not doubled. Drawing 10 n times from n keys leaves each unwritten with a
    // chance of about e^-10, roughly 45 keys in a million, so some reads may miss and the check
    // below only rejects finding nothing at all.
    for (uint64_t i = 0; i < 10 * n; ++i) s->put(keyOf(w() % n), valueOf(i));
    s->close();
    s->open();
    std::mt19937_64 r(19);
    std::string value;
    size_t found = 0;
    double t = seconds([&] {
      for (uint64_t i = 0; i < n; ++i) found += s->get(keyOf(r() % n), &value);
    });
    if (found == 0) std::fprintf(stderr, "no key found after overwrites\n");
    s->close();
    return double(n) / t;
  });
  emit("readrandom after 10x", readAfterOverwrites, true);
  // Measured during fillseq, printed last, and in seconds rather than as a rate.
  emit("open after fillseq", openTime, false);

  fs::remove_all(base);
  return 0;
}
