// One aggregate call computed row by row: COUNT, SUM, AVG, MIN, MAX,
// ARRAY_AGG and STRING_AGG with FILTER and DISTINCT, fed one row at a time
// so that grouping needs no copies of the group's rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "velmoradb/exec/context.h"
#include "velmoradb/plan/ir.h"

namespace velmora {

// Results are texts: COUNT in decimal (0 for no rows); SUM of integers an
// integer (exact in 64 bits, raising ValueError "over- or underflow" as +
// does), of any other numbers a float text; AVG a float text; MIN and MAX a
// value's own text; ARRAY_AGG "[a, b]"; STRING_AGG the texts joined by its
// separator. SUM, AVG, MIN and MAX of no value (no row,
// only NULLs, or a call without its argument) are NULL. Every aggregate but
// ARRAY_AGG leaves NULL values out. A bare column argument reads its stored
// text, so MIN, MAX and the collecting aggregates give back what is stored.
class AggregateAccumulator {
 public:
  // The STRING_AGG separator (a constant second argument) is evaluated here.
  AggregateAccumulator(const IRExpr& agg, const ExecutionContextPtr& ctx);

  void add(const ValueRow& row);
  std::string result() const;

 private:
  bool firstSeen(const std::string& text);

  const IRExpr* agg_;
  ExecutionContextPtr ctx_;
  const IRExpr* arg_ = nullptr;
  bool everyRow_ = false;  // COUNT(*) or COUNT()
  int64_t count_ = 0;
  double total_ = 0;
  int64_t intTotal_ = 0;  // SUM while every value was an integer
  bool integers_ = true;
  bool any_ = false;
  bool first_ = true;
  std::string text_;  // MIN/MAX best text, or the collected texts
  std::string separator_;
  std::unique_ptr<std::unordered_set<std::string>> seen_;
};

}  // namespace velmora
