#include "velmoradb/exec/eval/like_match.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "velmoradb/core/errors.h"
#include "velmoradb/exec/eval/prepared_state.h"
#include "velmoradb/exec/eval/eval_text.h"
#include "velmoradb/exec/rows/row_values.h"
#include "velmoradb/query/lexer.h"

namespace velmora {

namespace {

// Bounds the backtracking of one match (patterns such as %a%a%a%b over long
// texts); far above what any ordinary pattern needs.
constexpr uint32_t kMatchLimit = 10'000'000;

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* m) const { pcre2_match_context_free(m); }
};

// The compiled form of the last pattern text seen by one node; a pattern
// that changes from row to row (a column) is compiled again on change.
struct LikeState {
  std::string patternText;
  bool compiled = false;
  std::unique_ptr<pcre2_code, CodeFree> code;
  std::unique_ptr<pcre2_match_data, MatchDataFree> matchData;
  std::unique_ptr<pcre2_match_context, MatchContextFree> matchContext;
};

void compile(LikeState& s, const std::string& pattern) {
  s.patternText = pattern;
  s.compiled = true;
  s.code.reset();
  std::string re = likePatternToRegex(pattern);
  int err = 0;
  PCRE2_SIZE offset = 0;
  // DOTALL: "%" and "_" match line breaks too; UTF with invalid-UTF
  // tolerance: "_" is one character, and texts that are not UTF-8 still match
  // byte-wise instead of failing; ENDANCHORED: the whole text must match.
  const uint32_t options = PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_DOTALL | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(re.data()), re.size(), options, &err, &offset, nullptr);
  if (!code) throw ValueError("LIKE pattern cannot be compiled: " + pattern);
  s.code.reset(code);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // a speed-up only; the interpreter serves without it
  s.matchData.reset(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!s.matchContext) {
    s.matchContext.reset(pcre2_match_context_create(nullptr));
    pcre2_set_match_limit(s.matchContext.get(), kMatchLimit);
  }
}

bool matches(LikeState& s, const std::string& subject) {
  int rc = pcre2_match(s.code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                       s.matchData.get(), s.matchContext.get());
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc == PCRE2_ERROR_MATCHLIMIT) throw ValueError("LIKE pattern too complex: match limit exceeded");
  throw ValueError("LIKE match failed (PCRE2 error " + std::to_string(rc) + ")");
}

}  // namespace

std::string likePatternToRegex(std::string_view pattern) {
  std::string re;
  re.reserve(pattern.size() * 2);
  for (char c : pattern) {
    switch (c) {
      case '%': re += ".*"; break;
      case '_': re += '.'; break;
      case '$': case '(': case ')': case '*': case '+': case '.': case '?':
      case '[': case '\\': case ']': case '^': case '{': case '|': case '}':
        re += '\\';
        re += c;
        break;
      default: re += c; break;
    }
  }
  return re;
}

std::string evalLikeOperator(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  std::string subject = evalTextExpr(e.binLeft.get(), ctx, row);
  std::string pattern = evalTextExpr(e.binRight.get(), ctx, row);
  if (subject == kNullText || pattern == kNullText) return std::string(kNullText);
  const bool caseless = e.binOp == IRBinOp::irILike;
  if (caseless) {
    subject = lowerUnicode(subject);
    pattern = lowerUnicode(pattern);
  }
  auto& state = nodeState<LikeState>(e);
  if (!state.compiled || state.patternText != pattern) compile(state, pattern);
  return matches(state, subject) ? "true" : "false";
}

}  // namespace velmora
