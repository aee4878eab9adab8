// Cypher MATCH text to GRAPH_TABLE SELECT text.
#include "velmoradb/graph/cypher.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "velmoradb/graph/names.h"

namespace velmora::graph {

namespace {

using Pos = int64_t;  // a byte position in the text, -1 when absent

// Cuts the query into clause slices at keyword positions, reduces the pattern to variable names
// and joins the pieces into one SELECT text. cypherToSql drives this: the find helpers give byte
// offsets into the text after MATCH, slice and trim turn them into views of the caller's query,
// and scanPattern copies the names out. Nothing is copied for the clauses until the final text is
// built, so the query's storage has to stay valid for the whole call.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\r' || c == '\n' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Tests the ASCII range directly, so the locale has no effect and bytes of multi-byte characters
// pass through unchanged.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// First position of word in text, ASCII case ignored; -1 when absent.
Pos findIgnoreCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return -1;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (equalsIgnoreCase(text.substr(i, word.size()), word)) return static_cast<Pos>(i);
  }
  return -1;
}

// The smallest of the positions that is above floor, or fallback.
Pos firstAbove(std::initializer_list<Pos> positions, Pos floor, Pos fallback) {
  Pos best = -1;
  for (Pos p : positions) {
    // An absent keyword is -1 and drops out because callers pass a floor of 0 or more. Positions
    // -1, 30 and 12 with floor 12 give 30.
    if (p > floor && (best < 0 || p < best)) best = p;
  }
  return best < 0 ? fallback : best;
}

// from must lie within the text, or substr throws std::out_of_range, and to must not be below
// from.
std::string_view slice(std::string_view text, Pos from, Pos to) {
  return text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// Names in text order, empty for an unnamed node or relation. The two lists are matched by index,
// so an unnamed entry still has to be pushed.
struct Pattern {
  std::vector<std::string> nodes;
  std::vector<std::string> relations;
};

// Reads a variable name up to close or ":" (blanks dropped), skips a label or
// type after ":" up to close or a blank, and consumes close when it is reached.
std::string readVariable(std::string_view p, size_t& i, char close) {
  std::string name;
  while (i < p.size() && p[i] != close && p[i] != ':') {
    if (p[i] != ' ') name += p[i];
    ++i;
  }
  if (i < p.size() && p[i] == ':') {
    ++i;
    while (i < p.size() && p[i] != close && p[i] != ' ') ++i;
  }
  // On "p:Person)" the name is "p" and i ends past the ")". If a blank ended the label, close is
  // still ahead and the caller's scan steps over what remains.
  if (i < p.size() && p[i] == close) ++i;
  return name;
}

// Turns "(a)-[r:KNOWS]->(b)" into nodes a, b and relation r. Each branch moves i forward by at
// least one, so the loop ends even when a bracket is never closed.
Pattern scanPattern(std::string_view p) {
  Pattern out;
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '(') {
      ++i;
      out.nodes.push_back(readVariable(p, i, ')'));
    } else if (p[i] == '[') {
      ++i;
      std::string name = readVariable(p, i, ']');
      // Skip the rest of the arrow so that nothing before the next node is read.
      if (i < p.size() && (p[i] == '-' || p[i] == '<')) {
        while (i < p.size() && p[i] != '(') ++i;
      }
      out.relations.push_back(std::move(name));
    } else {
      ++i;
    }
  }
  return out;
}

std::string joinColumns(const std::vector<std::string>& columns) {
  std::string out;
  for (size_t k = 0; k < columns.size(); ++k) {
    if (k > 0) out += ", ";
    out += columns[k];
  }
  return out;
}

}  // namespace

std::string cypherToSql(std::string_view query, std::string_view graphName) {
  // Runs before the MATCH test, so a bad name throws even for text that would come back unchanged.
  checkGraphName(graphName);
  std::string_view trimmed = trim(query);
  if (trimmed.size() < 5 || !equalsIgnoreCase(trimmed.substr(0, 5), "MATCH")) {
    return std::string(query);
  }
  const std::string_view rest = trimmed.substr(5);
  const Pos end = static_cast<Pos>(rest.size());
  const Pos w = findIgnoreCase(rest, "WHERE");
  const Pos r = findIgnoreCase(rest, "RETURN");
  const Pos o = findIgnoreCase(rest, "ORDER");
  const Pos l = findIgnoreCase(rest, "LIMIT");

  // Floor 0 rules out both an absent keyword and one directly after MATCH. For "MATCH (a) RETURN a
  // LIMIT 5", r is 5 and l is 14, so the pattern is "(a)".
  std::string_view pattern = trim(slice(rest, 0, firstAbove({w, r, o, l}, 0, end)));

  std::string_view returnClause;
  // Skips the six letters of RETURN; in the same example the slice from 11 to 14 trims to "a".
  if (r > 0) returnClause = trim(slice(rest, r + 6, firstAbove({o, l}, r + 6, end)));

  // A WHERE after RETURN stays inside the RETURN clause.
  std::string_view whereClause;
  if (w > 0 && (w < r || r == -1)) {
    whereClause = trim(slice(rest, w + 5, firstAbove({r, o, l}, w + 5, end)));
  }

  std::string_view orderClause;
  if (o > 0) {
    Pos start = o + 5;
    // "BY" would fill offsets o + 6 and o + 7, so both have to exist; the clause then starts at o
    // + 8, which is at most end.
    if (o + 7 < end && equalsIgnoreCase(rest.substr(static_cast<size_t>(o + 6), 2), "BY")) {
      start = o + 8;
    }
    // A LIMIT found before the ORDER text cannot end it, so the clause then runs to the end.
    Pos stop = (l > start && l < end) ? l : end;
    orderClause = trim(slice(rest, start, stop));
  }

  std::string_view limitClause;
  if (l > 0) {
    limitClause = trim(slice(rest, l + 5, end));
    // Without a blank, find gives npos and substr keeps the whole text.
    limitClause = limitClause.substr(0, limitClause.find(' '));
  }

  Pattern scanned = scanPattern(pattern);

  std::vector<std::string> columns;
  if (!returnClause.empty()) {
    size_t from = 0;
    while (true) {
      size_t comma = returnClause.find(',', from);
      std::string_view piece =
          trim(returnClause.substr(from, comma == std::string_view::npos ? comma : comma - from));
      if (piece != "*") columns.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
  }

  std::string match;
  for (size_t k = 0; k < scanned.nodes.size(); ++k) {
    match += "(" + scanned.nodes[k] + ")";
    // Nodes a, b with relation r give "(a)-[r]->(b)"; with no relation they give "(a)-(b)".
    if (k < scanned.relations.size()) {
      match += "-[" + scanned.relations[k] + "]->";
    } else if (k + 1 < scanned.nodes.size()) {
      match += "-";
    }
  }

  std::string cols = joinColumns(columns);
  // With no columns, SELECT falls back to "*" while cols stays empty.
  std::string sql = "SELECT " + (columns.empty() ? std::string("*") : cols);
  sql += " FROM GRAPH_TABLE(" + std::string(graphName) + " MATCH " + match;
  sql += " COLUMNS (" + cols + "))";
  if (!whereClause.empty()) sql += " WHERE " + std::string(whereClause);
  if (!orderClause.empty()) sql += " ORDER BY " + std::string(orderClause);
  if (!limitClause.empty()) sql += " LIMIT " + std::string(limitClause);
  return sql;
}

}  // namespace velmora::graph
