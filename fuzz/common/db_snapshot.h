// What a database holds, as plain text lines for comparison: the catalog
// (tables with their triggers, views, users, policies, indexes, graphs,
// counters), every table's rows as SELECT * answers them, and the raw store.
#pragma once

#include <string>
#include <vector>

#include "velmoradb/exec/context.h"

namespace velmora::fuzz {

struct DbSnapshot {
  std::vector<std::string> catalog;
  std::vector<std::string> rows;
  std::vector<std::string> store;
};

// Reads the snapshot as a superuser outside any transaction; reading never
// changes what the database holds.
DbSnapshot takeSnapshot(const ExecutionContextPtr& ctx);

// The first difference between two snapshots, or "" when they are the same.
std::string firstDifference(const DbSnapshot& before, const DbSnapshot& after);

}  // namespace velmora::fuzz
