// Expression grammar and primary expressions: precedence, the comparison
// forms, JSON access, literals, names, calls, aggregates, windows, CASE,
// subqueries and their exact error messages.
#include <gtest/gtest.h>

#include <string>

#include "tree_printer.h"
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"

namespace velmora {
namespace {

using testing::printTree;

// One expression parsed with parseExpr; a token left over is named after " | ".
std::string expr(std::string_view text, bool asDefault = false) {
  // Tokenizing and parsing both sit inside the try, so an error from either stage comes back as
  // text. That lets failing inputs share one table with inputs that parse.
  try {
    Parser p(tokenize(text));
    // Either entry point returns after one expression and does not insist on the end of the text:
    // "a ** 2" parses to a and leaves the power token unread.
    NodePtr n = asDefault ? p.parseDefaultExpr() : p.parseExpr();
    std::string out = printTree(n);
    // Only the kind of the first unread token is appended, not its text or what follows it. "f(x)
    // FILTER (WHERE x)" therefore ends in " | tkFilter", and the rest of that input is not
    // checked.
    if (!p.atKind(TokenKind::tkEof)) out += " | " + std::string(toString(p.peek().kind));
    return out;
  } catch (const VelmoraError& e) {
    // Any other exception type passes through this helper, so it cannot be mistaken for an
    // expected syntax error.
    return std::string("error: ") + e.what();
  }
}

// The tree string is compared whole. It holds the printed tree, the tree plus a leftover token
// kind, or "error: " and the message, so a change in message wording, line or column breaks the
// matching rows.
struct Case {
  std::string text;
  std::string tree;
};

// The pointer pair lets tables of different lengths share one loop. EXPECT_EQ keeps going after a
// mismatch, so one run reports every bad row, and the input is streamed because the trees alone do
// not show it.
void check(const Case* begin, const Case* end, bool asDefault = false) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(expr(c->text, asDefault), c->tree) << c->text;
}

TEST(ParserExprTest, PrecedenceAndAssociativity) {
  // Operators of equal strength group to the left: 10 - 4 - 3 is (10 - 4) - 3 = 3, not 10 - (4 -
  // 3) = 9. NOT depends on where it stands. At the start it covers a whole comparison, as in NOT a
  // = 1; as the right operand of = it takes only the next operand; after an operand it wraps what
  // is on its left. Spellings of one operator share a node, so <> prints as != and == as =.
  const Case cases[] = {
      {"1 + 2 * 3", "(+ 1 (* 2 3))"},
      {"10 - 4 - 3", "(- (- 10 4) 3)"},
      {"a / b % c ++ d", "(++ (% (/ a b) c) d)"},
      {"a OR b AND c", "(OR a (AND b c))"},
      {"NOT a = 1 AND b", "(AND (NOT (= a 1)) b)"},
      {"NOT NOT x", "(NOT (NOT x))"},
      {"x = NOT a = b", "(= (= x (NOT a)) b)"},
      {"a = b = c", "(= (= a b) c)"},
      {"x NOT = 1", "(= (NOT x) 1)"},
      {"x NOT", "(NOT x)"},
      {"-5", "(- 5)"},
      {"-x->'k'", "(nkJsonPath jpLeft=(- x) jpKey=k)"},
      {"a @@ b OR a <-> b < 1", "(OR (@@ a b) (< (<-> a b) 1))"},
      {"a @> b AND a <@ b AND a ?| b AND a ?& b",
       "(AND (AND (AND (@> a b) (<@ a b)) (?| a b)) (?& a b))"},
      {"a != b AND a <> b AND a == b", "(AND (AND (!= a b) (!= a b)) (= a b))"},
      {"a <= b AND a >= b AND a > b", "(AND (AND (<= a b) (>= a b)) (> a b))"},
      // Tokens no level handles end the expression and stay for the caller.
      {"a ** 2", "a | tkPower"},
      {"a::text", "a | tkDoubleColon"},
      {"a ?? b", "a | tkCoalesce"},
      {"a || b", "a | tkPipe"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(ParserExprTest, ComparisonForms) {
  const Case cases[] = {
      {"x NOT BETWEEN 1 AND 5",
       "(nkBetweenExpr betweenExpr=x betweenLow=1 betweenHigh=5 betweenNegated)"},
      {"x BETWEEN 1 AND 5 AND y", "(AND (nkBetweenExpr betweenExpr=x betweenLow=1 betweenHigh=5) y)"},
      {"x BETWEEN a + 1 AND b * 2",
       "(nkBetweenExpr betweenExpr=x betweenLow=(+ a 1) betweenHigh=(* b 2))"},
      {"x IN (1, 2, 3)", "(nkInExpr inLeft=x inRight=(nkArrayLit arrayElems=[1 2 3]))"},
      {"x NOT IN (SELECT id FROM t)",
       "(nkInExpr inLeft=x inRight=(nkSubquery subQuery=(nkSelect selResult=[id] "
       "selFrom=(nkFrom fromTable=t))) inNegated)"},
      {"name ILIKE 'a%'", "(nkLikeExpr likeExpr=name likePattern='a%' likeCaseInsensitive)"},
      {"name NOT LIKE 'a' ++ b", "(nkLikeExpr likeExpr=name likePattern=(++ 'a' b) likeNegated)"},
      {"x IS NOT NULL", "(nkIsExpr isExpr=x isNegated)"},
      {"x NOT IS NULL", "(nkIsExpr isExpr=(NOT x))"},
      {"a IS NULL AND b IS NULL", "(AND (nkIsExpr isExpr=a) (nkIsExpr isExpr=b))"},
      {"a IS NULL = TRUE", "(nkIsExpr isExpr=a) | tkEq"},
      {"x BETWEEN 1 AND 2 = 3", "(nkBetweenExpr betweenExpr=x betweenLow=1 betweenHigh=2) | tkEq"},
      {"doc->'a'->>'b'", "(nkJsonPath jpLeft=(nkJsonPath jpLeft=doc jpKey=a) jpKey=b jpAsText)"},
      // Errors.
      {"x BETWEEN 1 OR 5", "error: Expected tkAnd but got tkOr at line 1"},
      {"x IN 1", "error: Expected tkLParen but got tkIntLit at line 1"},
      {"x IN ()", "error: Unexpected token tkRParen at line 1, col 7"},
      {"x IN (1,)", "error: Unexpected token tkRParen at line 1, col 9"},
      {"x IN (1\n", "error: Expected tkRParen but got tkEof at line 2"},
      {"x IN (SELECT 1", "error: Expected tkRParen but got tkEof at line 1"},
      {"x IS 5", "error: Expected NULL after IS at line 1"},
      {"\nx IS NOT 5", "error: Expected NULL after IS NOT at line 2"},
      {"doc->1", "error: Expected tkStringLit but got tkIntLit at line 1"},
      {"a +", "error: Unexpected token tkEof at line 1, col 4"},
      {"a AND SELECT", "error: A subquery must be written in parentheses: (SELECT ...) at line 1, col 7"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(ParserExprTest, OperatorPositions) {
  // This parses to a OR ((x IN (1) AND doc->'k') AND (NOT y) = 2). The newline restarts the column
  // count, so the columns checked below are counted on the second line, including its two leading
  // spaces.
  Parser p(tokenize("a\n  OR x IN (1) AND doc->'k' AND y NOT = 2"));
  NodePtr orNode = p.parseExpr();
  EXPECT_EQ(orNode->line, 2);
  EXPECT_EQ(orNode->col, 3);
  // AND groups to the left, so the last AND is the outer node and the first two conditions hang
  // under its left side.
  NodePtr andOuter = orNode->binRight();
  NodePtr andInner = andOuter->binLeft();
  NodePtr in = andInner->binLeft();
  // Column 8 is the IN keyword; the operand x before it is at column 6.
  EXPECT_EQ(in->col, 8);
  EXPECT_EQ(in->inRight()->col, 8);  // the list takes the IN keyword's position
  NodePtr json = andInner->binRight();
  EXPECT_EQ(json->kind, NodeKind::nkJsonPath);
  // The arrow starts at column 22 and the key at 24, yet the node reports 28, where the next AND
  // begins. The position is read once the key has been consumed.
  EXPECT_EQ(json->col, 28);  // the token after the key
  NodePtr eq = andOuter->binRight();
  // Column 38 is the = sign; the NOT that wraps y stands at 34.
  EXPECT_EQ(eq->col, 38);
  EXPECT_EQ(eq->binLeft()->line, 0);  // the wrapping NOT has no token of its own
  EXPECT_EQ(eq->binLeft()->col, 0);

  // With nothing after the key, the next token is the end token. The text has eight characters, so
  // the node lands on column 9.
  Parser last(tokenize("doc->'k'"));
  NodePtr atEnd = last.parseExpr();
  EXPECT_EQ(atEnd->line, 1);
  EXPECT_EQ(atEnd->col, 9);  // the end token stands just after the text
}

TEST(ParserExprTest, Literals) {
  // Integers go up to 2^63 - 1, which is 9223372036854775807; one more is an error and does not
  // become a float. A digit string with a trailing dot is a float, so "1." prints as 1.0. Single
  // and double quotes both make string literals. A comma in an array must be followed by an
  // element, so [1, 2,] fails at the bracket in column 7. There is no unary plus, although unary
  // minus exists.
  const Case cases[] = {
      {"42", "42"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "error: Parsed integer outside of valid range"},
      {"1.", "1.0"},
      {"0.25", "0.25"},
      {"True", "true"},
      {"FALSE", "false"},
      {"'it\\'s' = \"dq\"", "(= 'it's' 'dq')"},
      {"NULL", "NULL"},
      {"?", "?"},
      {"*", "*"},
      {"CURRENT_USER = current_role", "(= (nkCurrentUser) (nkCurrentRole))"},
      {"[]", "(nkArrayLit)"},
      {"[1, [2]]", "(nkArrayLit arrayElems=[1 (nkArrayLit arrayElems=[2])])"},
      {"[1, 2,]", "error: Unexpected token tkRBracket at line 1, col 7"},
      {"+1", "error: Unexpected token tkPlus at line 1, col 1"},
      {"ARRAY[1]", "error: Unexpected token tkArray at line 1, col 1"},
      {"{}", "error: Unexpected token tkLBrace at line 1, col 1"},
      {"", "error: Unexpected token tkEof at line 1, col 1"},
  };
  check(std::begin(cases), std::end(cases));
  // Two leading blanks put the literal at column 3, so columns start at 1 and blanks are counted.
  Parser p(tokenize("  42"));
  NodePtr n = p.parseExpr();
  EXPECT_EQ(n->col, 3);
}

TEST(ParserExprTest, NamesAndCalls) {
  // Keywords are rejected as name parts unless backquoted, which is why t.key fails and `select`.x
  // works. Ordinary calls keep the name as written, and words such as ntile and Rank are plain
  // names here. CAST is read as a call too, so its AS is where parsing stops. DISTINCT and FILTER
  // are not part of an ordinary call: the first is an error, the second stays unread.
  const Case cases[] = {
      {"a", "a"},
      {"a.b.c", "a.b.c"},
      {"`select`.x", "select.x"},
      {"t.*", "error: Expected tkIdent but got tkStar at line 1"},
      {"t.key", "error: Expected tkIdent but got tkKey at line 1"},
      {"upper(name)", "(nkFuncCall funcName=upper funcArgs=[name])"},
      {"Upper(x, 1)", "(nkFuncCall funcName=Upper funcArgs=[x 1])"},
      {"f()", "(nkFuncCall funcName=f)"},
      {"nextval('s')", "(nkFuncCall funcName=nextval funcArgs=['s'])"},
      {"CAST(x AS INT)", "error: Expected tkRParen but got tkAs at line 1"},
      {"LEFT(s, 2)", "error: Unexpected token tkLeft at line 1, col 1"},
      {"f(DISTINCT x)", "error: Unexpected token tkDistinct at line 1, col 3"},
      {"f(x) FILTER (WHERE x)", "(nkFuncCall funcName=f funcArgs=[x]) | tkFilter"},
      {"ntile", "ntile"},
      {"Rank(x)", "(nkFuncCall funcName=Rank funcArgs=[x])"},
  };
  check(std::begin(cases), std::end(cases));
}

// DISTINCT inside an aggregate call sets funcDistinct instead of vanishing.
TEST(ParserExprTest, Aggregates) {
  // Unlike ordinary calls, aggregates print in lower case however they are typed, and need a
  // parenthesis: COUNT alone is an error where ntile alone is a name. FILTER is read as part of
  // the call and must hold WHERE in parentheses. OVER after an aggregate is left as the next
  // token.
  const Case cases[] = {
      {"COUNT(*)", "(nkFuncCall funcName=count funcArgs=[*])"},
      {"COUNT()", "(nkFuncCall funcName=count)"},
      {"Sum(x) FILTER (WHERE x > 0)", "(nkFuncCall funcName=sum funcArgs=[x] funcFilter=(> x 0))"},
      {"count(DISTINCT x)", "(nkFuncCall funcName=count funcArgs=[x] funcDistinct)"},
      {"STRING_AGG(DISTINCT a, ',')", "(nkFuncCall funcName=string_agg funcArgs=[a ','] funcDistinct)"},
      {"Array_Agg(x)", "(nkFuncCall funcName=array_agg funcArgs=[x])"},
      {"AVG(x) + MIN(y) - MAX(z)",
       "(- (+ (nkFuncCall funcName=avg funcArgs=[x]) (nkFuncCall funcName=min funcArgs=[y])) "
       "(nkFuncCall funcName=max funcArgs=[z]))"},
      {"SUM(x) OVER (ORDER BY y)", "(nkFuncCall funcName=sum funcArgs=[x]) | tkOver"},
      {"COUNT", "error: Expected tkLParen but got tkEof at line 1"},
      {"COUNT(x) FILTER WHERE x", "error: Expected tkLParen but got tkWhere at line 1"},
      {"COUNT(x) FILTER (x)", "error: Expected tkWhere but got tkIdent at line 1"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(ParserExprTest, WindowCalls) {
  // OVER turns an ordinary call into a window node that holds the name and arguments itself. Its
  // parts must come in the order PARTITION BY, ORDER BY, frame. ASC prints the same as no
  // direction; DESC sets orderByDir. A frame without BETWEEN ends at CURRENT ROW. Frame offsets
  // are read as expressions and then checked by kind, so -1 is refused as nkUnaryOp and 1.5 as
  // nkFloatLit, while 007 is stored as the number 7.
  const Case cases[] = {
      {"ROW_NUMBER() OVER (PARTITION BY dept ORDER BY salary DESC)",
       "(nkWindowExpr winFunc=ROW_NUMBER winOver=(nkOverClause overPartition=[dept] "
       "overOrderBy=[(nkOrderBy orderByExpr=salary orderByDir)]))"},
      {"lag(x, 1) OVER (ORDER BY t ASC, u ROWS BETWEEN 2 PRECEDING AND CURRENT ROW)",
       "(nkWindowExpr winFunc=lag winArgs=[x 1] winOver=(nkOverClause overOrderBy=[(nkOrderBy "
       "orderByExpr=t) (nkOrderBy orderByExpr=u)] overFrame=(nkFrameSpec frameMode=ROWS "
       "frameStartType=2 PRECEDING frameEndType=CURRENT ROW)))"},
      {"f() OVER (range unbounded preceding)",
       "(nkWindowExpr winFunc=f winOver=(nkOverClause overFrame=(nkFrameSpec frameMode=range "
       "frameStartType=UNBOUNDED PRECEDING frameEndType=CURRENT ROW)))"},
      {"f() OVER (ROWS BETWEEN n PRECEDING AND 007 FOLLOWING)",
       "(nkWindowExpr winFunc=f winOver=(nkOverClause overFrame=(nkFrameSpec frameMode=ROWS "
       "frameStartType=n PRECEDING frameEndType=7 FOLLOWING)))"},
      {"f() OVER (ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING)",
       "(nkWindowExpr winFunc=f winOver=(nkOverClause overFrame=(nkFrameSpec frameMode=ROWS "
       "frameStartType=CURRENT ROW frameEndType=UNBOUNDED FOLLOWING)))"},
      {"f() OVER ()", "(nkWindowExpr winFunc=f winOver=(nkOverClause))"},
      {"f() OVER (PARTITION BY a, b)",
       "(nkWindowExpr winFunc=f winOver=(nkOverClause overPartition=[a b]))"},
      {"f() OVER (ROWS 1.5 PRECEDING)",
       "error: Expected integer literal or identifier in frame boundary, got nkFloatLit"},
      {"f() OVER (ROWS -1 PRECEDING)",
       "error: Expected integer literal or identifier in frame boundary, got nkUnaryOp"},
      {"f() OVER (ROWS UNBOUNDED)", "error: Expected PRECEDING or FOLLOWING after UNBOUNDED"},
      {"f() OVER (ROWS 3)", "error: Expected PRECEDING or FOLLOWING after frame offset"},
      {"f() OVER (ROWS CURRENT x)", "error: Expected tkRow but got tkIdent at line 1"},
      {"f() OVER (ROWS BETWEEN 1 PRECEDING 2)", "error: Expected tkAnd but got tkIntLit at line 1"},
      {"f() OVER (ORDER BY a PARTITION BY b)", "error: Expected tkRParen but got tkPartition at line 1"},
      {"f() OVER (PARTITION a)", "error: Expected tkBy but got tkIdent at line 1"},
      {"f() OVER w", "error: Expected tkLParen but got tkIdent at line 1"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(ParserExprTest, CaseSubqueriesAndExists) {
  // Whatever follows CASE other than WHEN is read as the operand, so CASE END fails on END at
  // column 6 as a bad expression. A CASE with no WHEN branch is accepted. After an opening
  // parenthesis, SELECT makes a subquery node; otherwise exactly one expression is allowed, so (1,
  // 2) fails at the comma.
  const Case cases[] = {
      {"CASE WHEN a THEN 1 END", "(nkCase caseWhens=[(a 1)])"},
      {"CASE x ELSE 0 END", "(nkCase caseOperand=x caseElse=0)"},
      {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END",
       "(nkCase caseOperand=x caseWhens=[(1 'a') (2 'b')] caseElse='c')"},
      {"CASE END", "error: Unexpected token tkEnd at line 1, col 6"},
      {"CASE WHEN a 1 END", "error: Expected tkThen but got tkIntLit at line 1"},
      {"CASE WHEN a THEN 1", "error: Expected tkEnd but got tkEof at line 1"},
      {"(SELECT 1)", "(nkSubquery subQuery=(nkSelect selResult=[1]))"},
      {"((1))", "1"},
      {"(1, 2)", "error: Expected tkRParen but got tkComma at line 1"},
      {"EXISTS (SELECT 1)", "(nkExists existsQuery=(nkSelect selResult=[1]))"},
      {"EXISTS SELECT 1", "error: Expected tkLParen but got tkSelect at line 1"},
      // A bare query would take the operators after it into its select list.
      {"x = SELECT 1", "error: A subquery must be written in parentheses: (SELECT ...) at line 1, col 5"},
      {"SELECT 1 AS l * 2", "error: A subquery must be written in parentheses: (SELECT ...) at line 1, col 1"},
  };
  check(std::begin(cases), std::end(cases));
  // The parentheses take columns 3 and 4, so column 5 is the position of a itself.
  Parser p(tokenize("  ((a))"));
  EXPECT_EQ(p.parseExpr()->col, 5);  // parentheses leave no node and no position
}

// In a column's DEFAULT, NOT directly followed by NULL ends the expression,
// so the not-null constraint after it is kept.
TEST(ParserExprTest, DefaultExpressionStopsBeforeNotNull) {
  // The stop needs both words: in a NOT IN (1) NOT NULL the first NOT is followed by IN and is
  // still an operator. A call's arguments are parsed by the ordinary rule, so f(a NOT NULL) reads
  // a NOT and then trips over NULL. The DEFAULT rule applies again once the parentheses close. NOT
  // NULL with nothing before it is an error, since the expression would be empty.
  const Case cases[] = {
      {"0 NOT NULL", "0 | tkNot"},
      {"a + 1 NOT NULL", "(+ a 1) | tkNot"},
      {"-1 NOT NULL", "(- 1) | tkNot"},
      {"'x' = y NOT NULL", "(= 'x' y) | tkNot"},
      {"a NOT IN (1) NOT NULL", "(nkInExpr inLeft=a inRight=(nkArrayLit arrayElems=[1]) inNegated) | tkNot"},
      {"f(a NOT NULL)", "error: Expected tkRParen but got tkNull at line 1"},
      {"(a IS NOT NULL) NOT NULL", "(nkIsExpr isExpr=a isNegated) | tkNot"},
      {"NOT x NOT NULL", "(NOT x) | tkNot"},
      // Inside the parentheses of IN the rule does not reach: NOT NULL is an
      // operand there, as in a call or any other parenthesised expression.
      {"x IN (NOT NULL, 1) NOT NULL",
       "(nkInExpr inLeft=x inRight=(nkArrayLit arrayElems=[(NOT NULL) 1])) | tkNot"},
      {"x IN (SELECT a FROM t WHERE NOT NULL) NOT NULL",
       "(nkInExpr inLeft=x inRight=(nkSubquery subQuery=(nkSelect selResult=[a] selFrom=(nkFrom "
       "fromTable=t) selWhere=(nkWhere whereExpr=(NOT NULL))))) | tkNot"},
      {"NOT NULL", "error: Unexpected token tkNot at line 1, col 1"},
  };
  // The final true selects parseDefaultExpr; without it these rows would run through parseExpr,
  // where the stop does not apply.
  check(std::begin(cases), std::end(cases), true);
  // Outside a DEFAULT the same text is the ordinary NOT.
  EXPECT_EQ(expr("0 NOT NULL"), "(NOT 0) | tkNull");
}

}  // namespace
}  // namespace velmora
