// The keyword table: each keyword kind's word is its member name without "tk",
// with "_" before every further capital, lower-cased; a few words differ.
#include "velmoradb/query/keywords.h"

namespace velmora {

namespace {

// Starting at index 2 drops the "tk", and the i > 2 test keeps the first capital from getting an
// underscore: "tkRowNumber" gives "row_number".
std::string wordOf(std::string_view member) {
  std::string out;
  for (size_t i = 2; i < member.size(); ++i) {
    char c = member[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 2) out.push_back('_');
      out.push_back(static_cast<char>(c + 32));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::unordered_map<std::string, TokenKind> buildTable() {
  std::unordered_map<std::string, TokenKind> table;
  // The loop walks the numeric values from tkSelect to tkNtile, so a new keyword kind must be
  // declared between those two to get a word. emplace keeps the first entry, so a word produced
  // twice stays with the lower-valued kind.
  auto first = static_cast<int>(TokenKind::tkSelect);
  auto last = static_cast<int>(TokenKind::tkNtile);
  for (int i = first; i <= last; ++i) {
    auto kind = static_cast<TokenKind>(i);
    // Operator kinds sit inside the keyword range and are left out by value; a keyword declared
    // between tkArrowR and tkJsonHasAll would be dropped with them.
    bool isOperator = i >= static_cast<int>(TokenKind::tkArrowR) &&
                      i <= static_cast<int>(TokenKind::tkJsonHasAll);
    // Without an entry, "nextval", "currval" and "uuid" lex as tkIdent.
    bool noWord = kind == TokenKind::tkNextval || kind == TokenKind::tkCurrval ||
                  kind == TokenKind::tkUuid;
    if (isOperator || noWord) continue;
    switch (kind) {
      // The derived word would be "i_like" here and "dry_run" in the next case, so both are
      // spelled out.
      case TokenKind::tkILike: table.emplace("ilike", kind); break;
      case TokenKind::tkDryRun: table.emplace("dryrun", kind); break;
      case TokenKind::tkVertex:
        table.emplace("vertex", kind);
        table.emplace("vertices", kind);
        break;
      case TokenKind::tkEdge:
        table.emplace("edge", kind);
        table.emplace("edges", kind);
        break;
      case TokenKind::tkLabels:
        table.emplace("label", kind);
        table.emplace("labels", kind);
        break;
      default: table.emplace(wordOf(toString(kind)), kind); break;
    }
  }
  return table;
}

}  // namespace

const std::unordered_map<std::string, TokenKind>& keywords() {
  // Built on the first call; concurrent first callers wait until the table is complete.
  static const std::unordered_map<std::string, TokenKind> table = buildTable();
  return table;
}

// The match is exact: "select" is found, but "Select" gives tkIdent, which is why readIdent lowers
// its text first.
TokenKind lookupKeyword(std::string_view lowered) {
  const auto& table = keywords();
  auto it = table.find(std::string(lowered));
  return it == table.end() ? TokenKind::tkIdent : it->second;
}

bool isWindowKeyword(TokenKind k) {
  switch (k) {
    case TokenKind::tkRowNumber:
    case TokenKind::tkRank:
    case TokenKind::tkDenseRank:
    case TokenKind::tkLead:
    case TokenKind::tkLag:
    case TokenKind::tkFirstValue:
    case TokenKind::tkLastValue:
    case TokenKind::tkNtile: return true;
    default: return false;
  }
}

bool isAggregateKeyword(TokenKind k) {
  switch (k) {
    case TokenKind::tkCount:
    case TokenKind::tkSum:
    case TokenKind::tkAvg:
    case TokenKind::tkMin:
    case TokenKind::tkMax:
    case TokenKind::tkArrayAgg:
    case TokenKind::tkStringAgg: return true;
    default: return false;
  }
}

}  // namespace velmora
