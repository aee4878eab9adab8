// Ends a search benchmark on a failed SQLite call, naming what failed.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace velmora::bench {

inline void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

}  // namespace velmora::bench
