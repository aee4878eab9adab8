/*
 * Evaluates JSON operators over documents held as text: each operand is parsed, examined as a
 * tree, and answered as text again. Parsing never throws; a text that does not parse becomes NULL
 * for a path and "false" for the operators and the key test. compactJson is both the output format
 * and the measure of equality, since containment compares the written texts of values.
 */
#include "velmoradb/exec/eval/json_ops.h"

#include <vector>

#include "velmoradb/protocol/float_text.h"
#include "velmoradb/exec/rows/number_text.h"
#include "velmoradb/exec/eval/eval_text.h"
#include "velmoradb/exec/rows/row_values.h"

namespace velmora {

namespace {

void writeJson(const OrderedJson& v, std::string& out) {
  switch (v.type()) {
    case OrderedJson::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        out += OrderedJson(it.key()).dump();
        out += ':';
        writeJson(it.value(), out);
      }
      out += '}';
      break;
    }
    case OrderedJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& el : v) {
        if (!first) out += ',';
        first = false;
        writeJson(el, out);
      }
      out += ']';
      break;
    }
    // Floats take the engine's own text and not the library's, so a float inside a document reads
    // like one in a plain cell.
    case OrderedJson::value_t::number_float: out += formatFloat64(v.get<double>()); break;
    // The replace handler writes a substitute character for invalid UTF-8 in a string value, where
    // the library's default would throw.
    default: out += v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); break;
  }
}

// The NULL marker is turned away before parsing; false covers both NULL and malformed text, so a
// caller that must tell them apart tests for NULL first.
bool parseJson(const std::string& text, OrderedJson& out) {
  if (text == kNullText) return false;
  out = OrderedJson::parse(text, nullptr, false);
  return !out.is_discarded();
}

// One step of a path: a member of an object, or an element of an array by
// an integer key (negative counts from the end). Null when there is none.
const OrderedJson* step(const OrderedJson& doc, const std::string& key) {
  if (doc.is_object()) {
    auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
  }
  if (doc.is_array()) {
    int64_t i;
    if (!parseIntegerText(key, i)) return nullptr;
    const auto n = static_cast<int64_t>(doc.size());
    // In an array of 3, key -1 becomes 2, the last element, while -4 becomes -1 and is rejected by
    // the range test.
    if (i < 0) i += n;
    if (i < 0 || i >= n) return nullptr;
    return &doc[static_cast<size_t>(i)];
  }
  return nullptr;
}

// Looks one level deep: a member or element must match as a whole. {"a":1,"b":2} contains {"a":1},
// but {"a":{"b":1,"c":2}} does not contain {"a":{"b":1}}.
bool contains(const OrderedJson& container, const OrderedJson& item) {
  if (container.is_object() && item.is_object()) {
    for (auto it = item.begin(); it != item.end(); ++it) {
      auto found = container.find(it.key());
      if (found == container.end() || compactJson(*found) != compactJson(it.value())) return false;
    }
    return true;
  }
  if (container.is_array() && item.is_array()) {
    // The container's elements are written out once and reused for each wanted element. Repeats
    // are not counted, so [1] contains [1,1].
    std::vector<std::string> have;
    have.reserve(container.size());
    for (const auto& el : container) have.push_back(compactJson(el));
    for (const auto& el : item) {
      std::string want = compactJson(el);
      bool found = false;
      for (const auto& h : have) found = found || h == want;
      if (!found) return false;
    }
    return true;
  }
  // Scalars, and pairs of unlike kinds, contain each other only when their compact texts are
  // equal.
  return compactJson(container) == compactJson(item);
}

}  // namespace

std::string compactJson(const OrderedJson& v) {
  std::string out;
  writeJson(v, out);
  return out;
}

std::string evalJsonPath(const IRExpr& e, const ExecutionContextPtr& ctx, const EvalRow& row) {
  // The steps from the document outwards; the innermost expression is the
  // document itself, evaluated and parsed once.
  std::vector<const IRExpr*> steps;
  const IRExpr* doc = &e;
  while (doc && doc->kind == IRExprKind::irekJsonPath) {
    // Steps are gathered from the outermost inwards, so for doc -> 'a' -> 'b' the list holds b, a
    // and is walked in reverse below.
    steps.push_back(doc);
    doc = doc->jpExpr.get();
  }
  OrderedJson parsed;
  if (!parseJson(evalTextExpr(doc, ctx, row), parsed)) return std::string(kNullText);
  // Points into parsed and moves down without copying, so parsed must stay alive and unchanged
  // until the answer is written.
  const OrderedJson* at = &parsed;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    at = step(*at, (*it)->jpKey);
    if (!at) return std::string(kNullText);
  }
  // Only the outermost step decides between text and JSON; an inner ->> walks on exactly as ->
  // does.
  if (e.jpAsText && at->is_string()) return at->get<std::string>();
  return compactJson(*at);
}

std::string evalJsonOperator(IRBinOp op, const std::string& left, const std::string& right) {
  // NULL is tested before parsing, so a NULL side gives NULL even when the other side is not valid
  // JSON.
  if (left == kNullText || right == kNullText) return std::string(kNullText);
  OrderedJson l, r;
  if (!parseJson(left, l) || !parseJson(right, r)) return "false";
  switch (op) {
    case IRBinOp::irJsonContains: return contains(l, r) ? "true" : "false";
    // The same test with the sides exchanged.
    case IRBinOp::irJsonContainedBy: return contains(r, l) ? "true" : "false";
    case IRBinOp::irJsonHasAnyKey:
    case IRBinOp::irJsonHasAllKeys: {
      if (!l.is_object() || !r.is_array()) return "false";
      const bool any = op == IRBinOp::irJsonHasAnyKey;
      // For {"a":1} and ["a","b"], the any form answers "true" at a, and the all form answers
      // "false" at b. Elements that are not strings are passed over, and an empty list gives
      // "false" for any and "true" for all.
      for (const auto& k : r) {
        if (!k.is_string()) continue;
        bool has = l.contains(k.get<std::string>());
        if (any && has) return "true";
        if (!any && !has) return "false";
      }
      return any ? "false" : "true";
    }
    default: return "false";
  }
}

std::string jsonHasKey(const std::string& doc, const std::string& key) {
  OrderedJson parsed;
  if (!parseJson(doc, parsed)) return "false";
  if (parsed.is_object()) return parsed.contains(key) ? "true" : "false";
  if (parsed.is_array()) {
    int64_t i;
    if (!parseIntegerText(key, i)) return "false";
    // Negative indexes do not count from the end here, unlike in a path step: for [10,20] the key
    // 1 gives "true" and -1 gives "false".
    return i >= 0 && i < static_cast<int64_t>(parsed.size()) ? "true" : "false";
  }
  return "false";
}

}  // namespace velmora
