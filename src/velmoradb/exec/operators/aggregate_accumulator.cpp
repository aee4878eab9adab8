#include "velmoradb/exec/operators/aggregate_accumulator.h"

#include "velmoradb/core/errors.h"
#include "velmoradb/protocol/float_text.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/eval/eval_typed.h"
#include "velmoradb/exec/eval/value_keys.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/exec/operators/sort_compare.h"

namespace velmora {

namespace {

// An aggregate argument over one row; a bare column keeps its stored text.
Value argValue(const IRExpr& arg, const ExecutionContextPtr& ctx, const ValueRow& row) {
  EvalRow view(row);
  if (arg.kind == IRExprKind::irekField) return evalColumnForOutput(arg, ctx.get(), view);
  return evalExpr(&arg, ctx, view);
}

}  // namespace

AggregateAccumulator::AggregateAccumulator(const IRExpr& agg, const ExecutionContextPtr& ctx)
    : agg_(&agg), ctx_(ctx) {
  if (!agg.aggArgs.empty()) arg_ = agg.aggArgs[0].get();
  everyRow_ = agg.aggOp == AggregateOp::irCount &&
              (!arg_ || (arg_->kind == IRExprKind::irekStar && !agg.aggDistinct));
  if (agg.aggDistinct) seen_ = std::make_unique<std::unordered_set<std::string>>();
  if (agg.aggOp == AggregateOp::irArrayAgg) {
    separator_ = ", ";
  } else if (agg.aggOp == AggregateOp::irStringAgg) {
    separator_ = ",";
    if (agg.aggArgs.size() >= 2) {
      ValueRow empty;
      separator_ = valueToString(evalExpr(agg.aggArgs[1], ctx, empty));
    }
  }
}

bool AggregateAccumulator::firstSeen(const std::string& text) {
  return !seen_ || seen_->insert(numberAwareKey(text)).second;
}

void AggregateAccumulator::add(const ValueRow& row) {
  if (agg_->aggFilter && valueToString(evalExpr(agg_->aggFilter, ctx_, row)) != "true") return;
  if (everyRow_) {
    ++count_;
    return;
  }
  if (!arg_) return;
  Value v = argValue(*arg_, ctx_, row);
  switch (agg_->aggOp) {
    case AggregateOp::irCount:
      // NULLs are not counted; the empty text is a value and is.
      if (!isNullValue(v) && firstSeen(valueToString(v))) ++count_;
      return;
    case AggregateOp::irSum:
    case AggregateOp::irAvg: {
      std::string t = valueToString(v);
      double d;
      if (!parseNumberText(t, d) || !firstSeen(t)) return;
      ++count_;
      total_ += d;
      // SUM of integers adds exactly, as + does, until a value that is not
      // an integer turns the sum into a float sum.
      if (agg_->aggOp == AggregateOp::irSum && integers_) {
        int64_t i;
        if (!parseIntegerText(t, i)) {
          integers_ = false;
          total_ = static_cast<double>(intTotal_) + d;
        } else if (__builtin_add_overflow(intTotal_, i, &intTotal_)) {
          throw ValueError(kOverflowMessage);
        }
      }
      return;
    }
    case AggregateOp::irMin:
    case AggregateOp::irMax: {
      if (isNullValue(v)) return;
      std::string t = valueToString(v);
      const bool better = agg_->aggOp == AggregateOp::irMin ? cmpMin(t, text_) : cmpMax(t, text_);
      // The empty text is a value like any other: it stays the best text
      // unless a value that compares before (after) it arrives.
      if (!any_ || better) text_ = std::move(t);
      any_ = true;
      return;
    }
    case AggregateOp::irArrayAgg:
    case AggregateOp::irStringAgg: {
      // STRING_AGG leaves NULLs out; an array keeps them as elements.
      if (agg_->aggOp == AggregateOp::irStringAgg && isNullValue(v)) return;
      std::string t = valueToString(v);
      if (!firstSeen(t)) return;
      if (!first_) text_ += separator_;
      text_ += t;
      first_ = false;
      return;
    }
  }
}

std::string AggregateAccumulator::result() const {
  switch (agg_->aggOp) {
    case AggregateOp::irCount:
      return std::to_string(count_);
    case AggregateOp::irSum:
      if (count_ == 0) return std::string(kNullText);
      return integers_ ? std::to_string(intTotal_) : formatFloat64(total_);
    case AggregateOp::irAvg:
      return count_ == 0 ? std::string(kNullText) : formatFloat64(total_ / static_cast<double>(count_));
    case AggregateOp::irMin:
    case AggregateOp::irMax:
      return any_ ? text_ : std::string(kNullText);
    case AggregateOp::irArrayAgg:
      return "[" + text_ + "]";
    case AggregateOp::irStringAgg:
      return text_;
  }
  return std::string();
}

}  // namespace velmora
