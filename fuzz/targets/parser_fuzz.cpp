// Statement text through the lexer and parser. Every input parses or fails
// with a VelmoraError; a parsed SELECT lowers or fails cleanly; its catalog
// text parses back to the same tree; rendered tokens render the same again,
// and those of plain ASCII text parse back to the same statements.
#include <string>

#include "fuzz_support.h"
#include "tree_printer.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/plan/catalog_sql.h"
#include "velmoradb/plan/lower_select.h"
#include "velmoradb/query/parser.h"
#include "velmoradb/query/parser_family.h"

using namespace velmora;

namespace {

void checkCatalogRoundTrip(const NodePtr& query) {
  std::string sql;
  try {
    sql = selectToCatalogSql(query);
  } catch (const VelmoraError&) {
    return;  // a tree without a text form is refused, not mis-rendered
  }
  NodePtr back;
  try {
    back = parse(sql);
  } catch (const VelmoraError& e) {
    fuzz::fail("catalog text does not parse (" + std::string(e.what()) + "): " + sql);
  }
  fuzz::check(back->stmts().size() == 1, "catalog text is not one statement: " + sql);
  std::string want = testing::printTree(query);
  std::string got = testing::printTree(back->stmts()[0]);
  fuzz::check(got == want, "catalog text parses to another tree: " + sql + "\n  want " + want + "\n  got  " + got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::string_view text = fuzz::asText(data, size);
  std::vector<Token> tokens;
  NodePtr list;
  try {
    tokens = tokenize(text);
    list = parse(tokens);
  } catch (const VelmoraError&) {
    return 0;
  }
  fuzz::check(list && list->kind == NodeKind::nkStatementList, "parse gave no statement list");
  std::string tree = testing::printTree(list);
  for (const NodePtr& stmt : list->stmts()) {
    if (stmt->kind != NodeKind::nkSelect && stmt->kind != NodeKind::nkSetOp) continue;
    try {
      lowerSelect(stmt);
      getSelectColumns(stmt);
    } catch (const VelmoraError&) {
    }
    checkCatalogRoundTrip(stmt);
  }
  // Trigger actions are stored as rendered tokens and rendered again at every
  // restore, so rendering must reach a fixed point after one step.
  std::string once = renderTokens(tokens, 0, tokens.size());
  std::vector<Token> again = tokenize(once);
  fuzz::check(renderTokens(again, 0, again.size()) == once, "rendered tokens render differently: " + once);
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string reparsed;
    try {
      reparsed = testing::printTree(parse(once));
    } catch (const VelmoraError& e) {
      fuzz::fail("rendered tokens do not parse (" + std::string(e.what()) + "): " + once);
    }
    fuzz::check(reparsed == tree, "rendered tokens parse to another tree: " + once);
  }
  return 0;
}
