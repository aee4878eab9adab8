// The enginecheck shell's statement splitting and result printing.
#include "shell.h"

#include <algorithm>

#include "velmoradb/exec/rows/row_values.h"

namespace velmora::shell {

namespace {

// Display width in terminal columns: one per UTF-8 code point.
size_t displayWidth(std::string_view s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted. "é" is C3 A9: C3 counts, A9
  // masks to 80 and does not, so the width is 1.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Counts code points itself because a stream's setw counts bytes and would leave non-ASCII cells
// short. Text wider than the column is written whole.
void pad(std::ostream& os, const std::string& s, size_t width) {
  os << s;
  for (size_t w = displayWidth(s); w < width; ++w) os << ' ';
}

}  // namespace

std::vector<std::vector<Token>> splitStatements(const std::vector<Token>& tokens, bool includeTail) {
  std::vector<std::vector<Token>> out;
  std::vector<Token> cur;
  // Closes the current piece with its own tkEof, placed where the piece ended so that the end
  // still has a line and column in the input. An empty piece adds nothing, which is how ";;"
  // yields no statement.
  auto finish = [&](const Token& end) {
    if (!cur.empty()) {
      Token eof;
      eof.kind = TokenKind::tkEof;
      eof.line = end.line;
      eof.col = end.col;
      cur.push_back(eof);
      out.push_back(std::move(cur));
    }
    cur.clear();
  };
  int depth = 0;  // braces open: a ";" inside a migration or type body does not end the statement
  for (const auto& t : tokens) {
    if (t.kind == TokenKind::tkLBrace) ++depth;
    // A stray "}" must not take depth below zero, or no later ";" would meet the depth == 0 test
    // and split.
    if (t.kind == TokenKind::tkRbrace && depth > 0) --depth;
    if (t.kind == TokenKind::tkSemicolon && depth == 0) {
      finish(t);
    } else if (t.kind == TokenKind::tkEof) {
      // The tail is also where an unclosed brace ends up: "A; B { c; d" gives "A" and one piece
      // with all the rest.
      if (includeTail) finish(t);
      cur.clear();
    } else if (t.kind != TokenKind::tkNewline) {
      cur.push_back(t);
    }
  }
  return out;
}

// Counts braces the same way as splitStatements, so when this is true that function leaves no tail
// behind. "A; B" and "A { b;" both give false, and runInput reads on.
bool endsWithStatementEnd(const std::vector<Token>& tokens) {
  int depth = 0;
  const Token* last = nullptr;
  for (const auto& t : tokens) {
    if (t.kind == TokenKind::tkEof || t.kind == TokenKind::tkNewline) continue;
    if (t.kind == TokenKind::tkLBrace) ++depth;
    if (t.kind == TokenKind::tkRbrace && depth > 0) --depth;
    last = &t;
  }
  return last && last->kind == TokenKind::tkSemicolon && depth == 0;
}

std::string unterminatedQuote(const std::string& text, int64_t firstLine) {
  std::vector<Token> tokens = tokenize(text);
  const Token* last = nullptr;
  for (const auto& t : tokens)
    if (t.kind != TokenKind::tkEof && t.kind != TokenKind::tkNewline) last = &t;
  // Only the last token can be unclosed, because an open quote takes in everything after it.
  if (!last || (last->kind != TokenKind::tkStringLit && last->kind != TokenKind::tkIdent)) return "";
  // A closed literal leaves what follows it to tokens of their own; an open
  // one takes it in. A newline ends a line comment, so the ";" stays outside.
  std::vector<Token> probe = tokenize(text + "\n;");
  // Looks at the last real token of the probe. After 'abc' the added ";" is a token of its own, so
  // the quote is closed; after 'abc without its end quote the literal has swallowed the ";" and is
  // itself last.
  for (auto it = probe.rbegin(); it != probe.rend(); ++it) {
    if (it->kind == TokenKind::tkEof || it->kind == TokenKind::tkNewline) continue;
    if (it->kind == TokenKind::tkSemicolon) return "";
    break;
  }
  return std::string("Unterminated ") + (last->kind == TokenKind::tkStringLit ? "string literal" : "quoted name") +
         " starting at line " + std::to_string(last->line + firstLine - 1) + ", col " + std::to_string(last->col);
}

std::string cellText(const ValueRow& row, const std::string& column) {
  auto it = row.find(column);
  // A column the row has no entry for prints the same as a null value.
  if (it == row.end() || it->second.isNull()) return "NULL";
  std::string text = valueToString(it->second);
  if (text == kNullText) return "NULL";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Keeps a cell on one line and within one tab-separated field. The backslash is escaped too,
    // so a real newline and the two characters \n in the data stay distinct.
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Turns every cell into text before printing, since a column's width is known only after its last
// row. Widths start from the headers, so a result without rows still lines up.
void printTable(std::ostream& os, const ExecResult& r) {
  const auto& cols = r.columns;
  std::vector<std::vector<std::string>> cells;
  cells.reserve(r.rows.size());
  std::vector<size_t> widths;
  for (const auto& c : cols) widths.push_back(displayWidth(c));
  for (const auto& row : r.rows) {
    std::vector<std::string> line;
    for (size_t i = 0; i < cols.size(); ++i) {
      line.push_back(cellText(row, cols[i]));
      widths[i] = std::max(widths[i], displayWidth(line.back()));
    }
    cells.push_back(std::move(line));
  }
  auto printLine = [&](const std::vector<std::string>& line) {
    for (size_t i = 0; i < line.size(); ++i) {
      if (i) os << " | ";
      // The last column is not padded, which leaves no trailing spaces.
      if (i + 1 == line.size())
        os << line[i];
      else
        pad(os, line[i], widths[i]);
    }
    os << '\n';
  };
  printLine(cols);
  // "-+-" is as wide as " | ", so each "+" falls under a bar: widths 2 and 4 give "---+-----".
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) os << "-+-";
    os << std::string(widths[i], '-');
  }
  os << '\n';
  for (const auto& line : cells) printLine(line);
  os << "(" << r.rows.size() << (r.rows.size() == 1 ? " row)\n" : " rows)\n");
}

void printTsv(std::ostream& os, const ExecResult& r) {
  for (size_t i = 0; i < r.columns.size(); ++i) os << (i ? "\t" : "") << r.columns[i];
  os << '\n';
  for (const auto& row : r.rows) {
    // Cells are looked up by column name, so their order follows the header whatever order the row
    // holds them in.
    for (size_t i = 0; i < r.columns.size(); ++i) os << (i ? "\t" : "") << cellText(row, r.columns[i]);
    os << '\n';
  }
}

void printStatus(std::ostream& os, const ExecResult& r) {
  if (r.success) {
    os << "OK " << r.affectedRows;
    if (!r.message.empty()) os << ' ' << r.message;
  } else {
    os << "ERROR ";
    // Newlines become spaces so that an error stays a single status line for a program reading the
    // output.
    for (char c : r.message) os << (c == '\n' ? ' ' : c);
  }
  os << '\n';
}

}  // namespace velmora::shell
