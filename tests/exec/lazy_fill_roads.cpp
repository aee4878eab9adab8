// The lazy and eager roads over two copies of one database (lazy_fill_roads.h).
#include "lazy_fill_roads.h"

#include <filesystem>

namespace velmora::testing {

// A failing statement does not end the list: its message becomes part of the answer, so two roads
// match only if they also fail alike.
std::vector<std::string> answers(ScriptDatabase& db, const std::vector<std::string>& statements) {
  std::vector<std::string> out;
  for (const std::string& q : statements) {
    ExecResult r = db.run(q);
    out.push_back(q + " -> " + (r.success ? "ok" : "error: " + r.message));
    for (const auto& line : resultLines(r, false)) out.push_back("  " + line);
  }
  return out;
}

void LazyFillRoads::SetUp() {
  lazyDir_ = freshTempDir("lazy_fill");
  eagerDir_ = freshTempDir("eager_fill");
}

void LazyFillRoads::TearDown() {
  std::filesystem::remove_all(lazyDir_);
  std::filesystem::remove_all(eagerDir_);
}

void LazyFillRoads::build(const std::function<void(ExecutionContext&)>& spoil, bool lazyOnly) {
  for (const auto& dir : {lazyDir_, eagerDir_}) {
    // Closed at the end of each pass, so a road later opens the directory anew and finds its fills
    // waiting.
    ScriptDatabase db(dir);
    for (const std::string& s : schema_) {
      ExecResult r = db.run(s);
      ASSERT_TRUE(r.success) << s << ": " << r.message;
    }
    // Runs after the whole schema, so what it puts straight into the store is first met by the
    // fills of a later open.
    if (spoil && (dir == lazyDir_ || !lazyOnly)) spoil(db.ctx());
  }
}

std::vector<std::string> LazyFillRoads::road(const std::string& dir, bool eager,
                                             const std::vector<std::string>& writes) {
  ScriptDatabase db(dir);
  // Has to precede the writes, or the eager fill would read rows they had already changed.
  if (eager) fillAll_(db.ctx());
  std::vector<std::string> out = answers(db, writes);
  for (auto& line : queryAnswers(db)) out.push_back(std::move(line));
  // fillAll_ is not called again, so from here the eager directory too is read with whatever its
  // open left waiting.
  db.reopen();  // and what both leave behind reads the same again
  for (auto& line : queryAnswers(db)) out.push_back(std::move(line));
  return out;
}

void LazyFillRoads::expectSameOnBothRoads(
    const std::function<std::vector<std::string>(ScriptDatabase& db, bool eager)>& run) {
  std::vector<std::vector<std::string>> roads;
  for (const auto& dir : {lazyDir_, eagerDir_}) {
    const bool eager = dir == eagerDir_;
    ScriptDatabase db(dir);
    if (eager) fillAll_(db.ctx());
    roads.push_back(run(db, eager));
  }
  EXPECT_EQ(roads[0], roads[1]);
}

void LazyFillRoads::expectSameRoads(const std::vector<std::string>& writes) {
  // The writes stay in the directory, so a test with several write lists must rebuild both before
  // each call.
  std::vector<std::string> lazy = road(lazyDir_, false, writes);
  std::vector<std::string> eager = road(eagerDir_, true, writes);
  EXPECT_EQ(lazy, eager);
}

}  // namespace velmora::testing
