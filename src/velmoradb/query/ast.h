// The VelmoraQL syntax tree: `Node`, a tagged record of 100 kinds with one
// payload per kind, and the small enumerations stored in nodes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora {

// Declared ahead because payload fields hold NodePtr and Node in turn holds the payloads. A
// shared_ptr to a type not yet complete is allowed here.
struct Node;
using NodePtr = std::shared_ptr<Node>;
using Nodes = std::vector<NodePtr>;
using Texts = std::vector<std::string>;
using NodeSets = std::vector<Nodes>;                 // one sequence per grouping set
using NodePair = std::pair<NodePtr, NodePtr>;        // (condition, result) of a CASE branch
using NodePairs = std::vector<NodePair>;

// One binding of a WITH clause.
struct WithBinding {
  std::string name;
  // A child slot like those in the payloads: forEachChild passes it to its callback, and teardown
  // takes it from here.
  NodePtr query;  // the bound SELECT or set operation
  bool recursive = false;
};
using WithBindings = std::vector<WithBinding>;

// Binary operators; they print as their SQL text.
enum class BinOpKind : uint8_t {
  // The ordinals index the table of operator texts in ast.cpp, so a new operator must go at the
  // same position in both. bkAdd, the first member, is what a fresh nkBinOp holds until its
  // operator is set.
  bkAdd, bkSub, bkMul, bkDiv, bkMod, bkPow, bkFloorDiv, bkEq, bkNotEq, bkLt, bkLtEq, bkGt,
  bkGtEq, bkAnd, bkOr, bkIn, bkNotIn, bkLike, bkILike, bkConcat, bkCoalesce, bkAssign, bkArrow,
  bkArrowR, bkArrowRR, bkFtsMatch, bkDistance, bkJsonContains, bkJsonContainedBy, bkJsonHasAny,
  bkJsonHasAll
};

// Unary operators; they print as their SQL text.
enum class UnaryOpKind : uint8_t { ukNeg, ukNot, ukIsNull, ukIsNotNull };

// A fresh nkJoin starts as jkInner, the first member. The names are looked up by ordinal, so the
// order here and in the name table must match.
enum class JoinKind : uint8_t { jkInner, jkLeft, jkRight, jkFull, jkCross };
// soUnion comes first and is therefore the operation of a fresh nkSetOp.
enum class SetOpKind : uint8_t { soUnion, soIntersect, soExcept };
// gskNone must stay first: it is what a fresh SELECT holds before any grouping kind is set.
enum class GroupingSetsKind : uint8_t { gskNone, gskGroupingSets, gskRollup, gskCube };
// 1, 2 and 3 are reserved: no construct produces them.
enum class IndexKind : uint8_t { ikBTree = 0, ikHnsw = 4, ikIvfPq = 5, ikFullText = 6 };

// Payload fields per node kind, as X(arg, type, name). A field belongs to
// exactly one kind; fresh nodes hold value-initialised fields (empty, 0, false,
// the first enumeration member, no node).
#define VELMORA_NO_FIELDS(X, a)
// The order of the fields is the order in which children are visited. A SELECT with one item, a
// FROM and a WHERE has six slots: the item and five single nodes, of which HAVING, LIMIT and
// OFFSET are empty. The WHERE, HAVING, LIMIT and OFFSET slots hold wrapper nodes with the
// expression inside, and selOrderBy holds nkOrderBy nodes, while selGroupBy lists its expressions
// directly.
#define VELMORA_FIELDS_nkSelect(X, a)                                                     \
  X(a, bool, selDistinct) X(a, WithBindings, selWith) X(a, Nodes, selResult)              \
  X(a, NodePtr, selFrom) X(a, Nodes, selJoins) X(a, NodePtr, selWhere)                    \
  X(a, Nodes, selGroupBy) X(a, GroupingSetsKind, selGroupingSetsKind)                     \
  X(a, NodeSets, selGroupingSets) X(a, NodePtr, selHaving) X(a, Nodes, selOrderBy)        \
  X(a, NodePtr, selLimit) X(a, NodePtr, selOffset)
// insConflict holds the conflict target; insConflictAction is "" (no ON
// CONFLICT clause), "NOTHING" or "UPDATE", and insConflictSet the assignments
// of DO UPDATE SET. The VALUES rows are in insValues, one nkArrayLit each,
// except a long list whose values are all literals: its rows are in
// insLiteralRows, insValues then being empty.
#define VELMORA_FIELDS_nkInsert(X, a)                                                             \
  X(a, std::string, insTarget)                                                                    \
  X(a, Nodes, insFields) X(a, Nodes, insValues) X(a, Nodes, insReturning)                         \
      X(a, NodePtr, insConflict) X(a, std::string, insConflictAction) X(a, Nodes, insConflictSet) \
          X(a, LiteralRows, insLiteralRows)
// The target is plain text and no node, so a visitor of children sees the assignments, the
// condition and the returned expressions, but not the table.
#define VELMORA_FIELDS_nkUpdate(X, a)                                                     \
  X(a, std::string, updTarget) X(a, std::string, updAlias) X(a, Nodes, updSet)            \
  X(a, NodePtr, updWhere) X(a, Nodes, updReturning)
// Three of the four fields mirror those of nkUpdate under their own prefix, because an accessor
// name can belong to one kind only.
#define VELMORA_FIELDS_nkDelete(X, a)                                                     \
  X(a, std::string, delTarget) X(a, std::string, delAlias) X(a, NodePtr, delWhere)        \
  X(a, Nodes, delReturning)
// Target and source differ in form: the target is a name, the source a node that child visitors
// reach. The three sequences at the end are separate slots lists, each empty in a fresh node.
#define VELMORA_FIELDS_nkMerge(X, a)                                                      \
  X(a, std::string, mergeTarget) X(a, std::string, mergeTargetAlias)                      \
  X(a, NodePtr, mergeSource) X(a, std::string, mergeSourceAlias) X(a, NodePtr, mergeOn)   \
  X(a, Nodes, mergeMatchedUpdate) X(a, Nodes, mergeNotMatchedInsert)                      \
  X(a, Nodes, mergeNotMatchedValues)
#define VELMORA_FIELDS_nkCreateType(X, a)                                                 \
  X(a, std::string, ctName) X(a, Texts, ctBases) X(a, Nodes, ctProperties) X(a, Nodes, ctLinks)
// Columns and table constraints are kept in two sequences, so their relative order in the
// statement is not held here; columns are visited first.
#define VELMORA_FIELDS_nkCreateTable(X, a)                                                \
  X(a, std::string, crtName) X(a, Nodes, crtColumns) X(a, Nodes, crtConstraints)          \
  X(a, bool, crtIfNotExists)
// The flag starts as false, so code that builds this node must set it for the IF EXISTS form.
#define VELMORA_FIELDS_nkDropTable(X, a) X(a, std::string, drtName) X(a, bool, drtIfExists)
#define VELMORA_FIELDS_nkAlterTable(X, a) X(a, std::string, altName) X(a, Nodes, altOps)
// ciUnique is set by CREATE UNIQUE INDEX.
#define VELMORA_FIELDS_nkCreateIndex(X, a)                                                \
  X(a, std::string, ciTarget) X(a, std::string, ciName) X(a, Texts, ciColumns)            \
  X(a, IndexKind, ciKind) X(a, bool, ciUnique)
#define VELMORA_FIELDS_nkDropIndex(X, a) X(a, std::string, diName)
#define VELMORA_FIELDS_nkBeginTxn(X, a) X(a, std::string, btxnMode)
// The explained statement is an ordinary child, so a walk over the tree goes on into it.
#define VELMORA_FIELDS_nkExplainStmt(X, a) X(a, NodePtr, expStmt) X(a, bool, expAnalyze)
#define VELMORA_FIELDS_nkRecoverToTimestamp(X, a) X(a, std::string, rttTimestamp)
// The query is held as a tree and not as text; copy() of this node shares it with the original.
#define VELMORA_FIELDS_nkCreateView(X, a) X(a, std::string, cvName) X(a, NodePtr, cvQuery)
#define VELMORA_FIELDS_nkDropView(X, a) X(a, std::string, dvName)
// Timing and event are free text rather than enumerations, so the compiler does not check the
// values compared against them. The action is the one child.
#define VELMORA_FIELDS_nkCreateTrigger(X, a)                                              \
  X(a, std::string, trigName) X(a, std::string, trigTable) X(a, std::string, trigTiming)  \
  X(a, std::string, trigEvent) X(a, NodePtr, trigAction)
// Named apart from trigName, which nkCreateTrigger already owns: all accessors are members of the
// one Node type, and a second trigName() would not compile.
#define VELMORA_FIELDS_nkDropTrigger(X, a) X(a, std::string, trigDropName)
// Both bodies are text, not trees, so child visitors find nothing in this node.
#define VELMORA_FIELDS_nkCreateMigration(X, a)                                            \
  X(a, std::string, cmName) X(a, std::string, cmBody) X(a, std::string, cmDownBody)
#define VELMORA_FIELDS_nkApplyMigration(X, a) X(a, std::string, amName)
// The count is 0 in a fresh node, so a reader cannot tell an unset count from a given 0.
#define VELMORA_FIELDS_nkMigrationUp(X, a) X(a, int64_t, muCount)
#define VELMORA_FIELDS_nkMigrationDown(X, a) X(a, int64_t, mdCount)
#define VELMORA_FIELDS_nkMigrationDryRun(X, a) X(a, std::string, mdrName)
#define VELMORA_FIELDS_nkCreateUser(X, a)                                                 \
  X(a, std::string, cuName) X(a, std::string, cuPassword) X(a, bool, cuSuperuser)
#define VELMORA_FIELDS_nkDropUser(X, a) X(a, std::string, duName)
// The two expressions are separate slots and each can be empty without the other.
#define VELMORA_FIELDS_nkCreatePolicy(X, a)                                               \
  X(a, std::string, cpName) X(a, std::string, cpTable) X(a, std::string, cpCommand)       \
  X(a, NodePtr, cpUsing) X(a, NodePtr, cpWithCheck)
// Carries the table beside the policy's name, as nkCreatePolicy does.
#define VELMORA_FIELDS_nkDropPolicy(X, a) X(a, std::string, dpName) X(a, std::string, dpTable)
#define VELMORA_FIELDS_nkEnableRLS(X, a) X(a, std::string, erlsTable)
#define VELMORA_FIELDS_nkDisableRLS(X, a) X(a, std::string, drlsTable)
#define VELMORA_FIELDS_nkGrant(X, a)                                                      \
  X(a, std::string, grPrivilege) X(a, std::string, grTable) X(a, std::string, grGrantee)
#define VELMORA_FIELDS_nkRevoke(X, a)                                                     \
  X(a, std::string, rvPrivilege) X(a, std::string, rvTable) X(a, std::string, rvGrantee)
#define VELMORA_FIELDS_nkSetVar(X, a) X(a, std::string, svName) X(a, std::string, svValue)
#define VELMORA_FIELDS_nkCreateGraph(X, a) X(a, std::string, cgName) X(a, bool, cgIfNotExists)
#define VELMORA_FIELDS_nkDropGraph(X, a) X(a, std::string, dgName) X(a, bool, dgIfExists)
// The longer cdDbName avoids a clash with cdName of nkColumnDef, which has the same prefix.
#define VELMORA_FIELDS_nkCreateDatabase(X, a)                                             \
  X(a, std::string, cdDbName) X(a, bool, cdIfNotExists)
#define VELMORA_FIELDS_nkDropDatabase(X, a) X(a, std::string, ddDbName) X(a, bool, ddIfExists)
#define VELMORA_FIELDS_nkUseDatabase(X, a) X(a, std::string, udDbName)
// A table name and a subquery have a field each; the kind alone does not tell which is in use, so
// readers must test the fields.
#define VELMORA_FIELDS_nkFrom(X, a)                                                       \
  X(a, std::string, fromTable) X(a, std::string, fromAlias) X(a, NodePtr, fromSubquery)
#define VELMORA_FIELDS_nkWhere(X, a) X(a, NodePtr, whereExpr)
// True means descending, which selectToSql writes as DESC. The default false is ascending order.
#define VELMORA_FIELDS_nkOrderBy(X, a) X(a, NodePtr, orderByExpr) X(a, bool, orderByDir)
#define VELMORA_FIELDS_nkHaving(X, a) X(a, NodePtr, havingExpr)
// An expression and not a number, so a reader must check for nkIntLit before it calls intVal(),
// which throws on other kinds.
#define VELMORA_FIELDS_nkLimit(X, a) X(a, NodePtr, limitExpr)
#define VELMORA_FIELDS_nkOffset(X, a) X(a, NodePtr, offsetExpr)
#define VELMORA_FIELDS_nkReturning(X, a) X(a, Nodes, retExprs)
#define VELMORA_FIELDS_nkWith(X, a) X(a, WithBindings, withBindings)
// Operators of one chain nest: each further OR puts another nkBinOp above or below the last, so
// depth grows with the length of the condition. Recursive walkers such as exprToSql go one call
// deeper per level.
#define VELMORA_FIELDS_nkBinOp(X, a)                                                      \
  X(a, BinOpKind, binOp) X(a, NodePtr, binLeft) X(a, NodePtr, binRight)
// Prefix and postfix operators share this kind, and the operator alone tells them apart. A fresh
// node holds ukNeg.
#define VELMORA_FIELDS_nkUnaryOp(X, a) X(a, UnaryOpKind, unOp) X(a, NodePtr, unOperand)
// The left side is a node, the key plain text, so a longer path can be built by nesting one
// nkJsonPath as the left side of the next.
#define VELMORA_FIELDS_nkJsonPath(X, a)                                                   \
  X(a, NodePtr, jpLeft) X(a, std::string, jpKey) X(a, bool, jpAsText)
// funcDistinct is set by DISTINCT inside an aggregate call (COUNT(DISTINCT x)).
#define VELMORA_FIELDS_nkFuncCall(X, a)                                                   \
  X(a, std::string, funcName) X(a, Nodes, funcArgs) X(a, NodePtr, funcFilter)             \
  X(a, bool, funcDistinct)
// One text per part: a.b is held as two entries, and exprToSql joins them with a dot again.
#define VELMORA_FIELDS_nkPath(X, a) X(a, Texts, pathParts)
#define VELMORA_FIELDS_nkIdent(X, a) X(a, std::string, identName)
// Signed 64-bit, so values run up to 9223372036854775807.
#define VELMORA_FIELDS_nkIntLit(X, a) X(a, int64_t, intVal)
#define VELMORA_FIELDS_nkFloatLit(X, a) X(a, double, floatVal)
// Holds the content without quotes; exprToSql adds them and doubles those inside when it writes
// the literal.
#define VELMORA_FIELDS_nkStringLit(X, a) X(a, std::string, strVal)
#define VELMORA_FIELDS_nkBoolLit(X, a) X(a, bool, boolVal)
#define VELMORA_FIELDS_nkArrayLit(X, a) X(a, Nodes, arrayElems)
// Children come as operand, then condition and result of each branch, then the ELSE part. Two
// branches make 1 + 2 * 2 + 1 = 6 slots, with absent parts visited as empty ones.
#define VELMORA_FIELDS_nkCase(X, a)                                                       \
  X(a, NodePtr, caseOperand) X(a, NodePairs, caseWhens) X(a, NodePtr, caseElse)
#define VELMORA_FIELDS_nkSubquery(X, a) X(a, NodePtr, subQuery)
#define VELMORA_FIELDS_nkExists(X, a) X(a, NodePtr, existsQuery)
// The negated form has the same kind and differs in the flag, so code that matches on the kind
// must also look at inNegated.
#define VELMORA_FIELDS_nkInExpr(X, a)                                                     \
  X(a, NodePtr, inLeft) X(a, NodePtr, inRight) X(a, bool, inNegated)
#define VELMORA_FIELDS_nkBetweenExpr(X, a)                                                \
  X(a, NodePtr, betweenExpr) X(a, NodePtr, betweenLow) X(a, NodePtr, betweenHigh)         \
  X(a, bool, betweenNegated)
// Two independent flags give four forms of one kind; both are false in a fresh node.
#define VELMORA_FIELDS_nkLikeExpr(X, a)                                                   \
  X(a, NodePtr, likeExpr) X(a, NodePtr, likePattern) X(a, bool, likeCaseInsensitive)      \
  X(a, bool, likeNegated)
#define VELMORA_FIELDS_nkIsExpr(X, a) X(a, NodePtr, isExpr) X(a, bool, isNegated)
// The start and end nodes are the only child slots; the edge, the returned columns and the
// algorithm are text. The depth is 0 until set.
#define VELMORA_FIELDS_nkGraphTraversal(X, a)                                             \
  X(a, std::string, gtGraphName) X(a, NodePtr, gtStart) X(a, std::string, gtEdge)         \
  X(a, NodePtr, gtEnd) X(a, int64_t, gtMaxDepth) X(a, Texts, gtReturnCols)                \
  X(a, std::string, gtAlgo)
// The listed values are texts, so unlike the source and the aggregate they are not visited as
// children.
#define VELMORA_FIELDS_nkPivot(X, a)                                                      \
  X(a, NodePtr, pivotSource) X(a, NodePtr, pivotAgg) X(a, std::string, pivotForCol)       \
  X(a, Texts, pivotInValues)
#define VELMORA_FIELDS_nkUnpivot(X, a)                                                    \
  X(a, NodePtr, unpivotSource) X(a, std::string, unpivotValueCol)                         \
  X(a, std::string, unpivotForCol) X(a, Texts, unpivotInCols)
// Either side may be a set operation again, which makes long chains deep. Their teardown goes
// through the work list of the destructor, like that of other nodes.
#define VELMORA_FIELDS_nkSetOp(X, a)                                                      \
  X(a, SetOpKind, setOpKind) X(a, bool, setOpAll) X(a, NodePtr, setOpLeft)                \
  X(a, NodePtr, setOpRight)
// For a LATERAL join selectToSql does not look into joinTarget and writes a fixed text. Otherwise
// it writes the table name when the target is an nkFrom node. An absent joinOn leaves out the ON
// part.
#define VELMORA_FIELDS_nkJoin(X, a)                                                       \
  X(a, JoinKind, joinKind) X(a, NodePtr, joinTarget) X(a, NodePtr, joinOn)                \
  X(a, std::string, joinAlias) X(a, bool, joinLateral)
#define VELMORA_FIELDS_nkPropertyDef(X, a)                                                \
  X(a, std::string, propName) X(a, std::string, propType) X(a, bool, propRequired)
#define VELMORA_FIELDS_nkLinkDef(X, a)                                                    \
  X(a, std::string, linkName) X(a, std::string, linkTarget) X(a, bool, linkMulti)         \
  X(a, bool, linkRequired)
// Constraints written on the column hang here as children, apart from those of the whole table in
// crtConstraints.
#define VELMORA_FIELDS_nkColumnDef(X, a)                                                  \
  X(a, std::string, cdName) X(a, std::string, cdType) X(a, Nodes, cdConstraints)          \
  X(a, bool, cdAutoIncrement)
// One record serves different constraints, told apart by the text in cstType; fields that do not
// apply stay empty. The check and default expressions are the only child slots.
#define VELMORA_FIELDS_nkConstraintDef(X, a)                                              \
  X(a, std::string, cstType) X(a, Texts, cstColumns) X(a, std::string, cstRefTable)       \
  X(a, Texts, cstRefColumns) X(a, std::string, cstOnDelete) X(a, std::string, cstOnUpdate) \
  X(a, NodePtr, cstCheck) X(a, NodePtr, cstDefault)
// The function is held by name with its arguments, separate from nkFuncCall, so code that looks
// for calls by kind must handle both.
#define VELMORA_FIELDS_nkWindowExpr(X, a)                                                 \
  X(a, std::string, winFunc) X(a, Nodes, winArgs) X(a, NodePtr, winOver)
// Partition expressions are visited first, then the ordering, then the frame, which may be absent.
#define VELMORA_FIELDS_nkOverClause(X, a)                                                 \
  X(a, Nodes, overPartition) X(a, Nodes, overOrderBy) X(a, NodePtr, overFrame)
// Text fields alone, so a frame is a leaf for child visitors.
#define VELMORA_FIELDS_nkFrameSpec(X, a)                                                  \
  X(a, std::string, frameMode) X(a, std::string, frameStartType)                          \
  X(a, std::string, frameEndType)
// Statements keep their order in the sequence, and each one is visited as a child.
#define VELMORA_FIELDS_nkStatementList(X, a) X(a, Nodes, stmts)

// Every node kind in ordinal order with its payload field list.
#define VELMORA_NODE_KINDS(K)                                                             \
  K(nkSelect, VELMORA_FIELDS_nkSelect) K(nkInsert, VELMORA_FIELDS_nkInsert)               \
  K(nkUpdate, VELMORA_FIELDS_nkUpdate) K(nkDelete, VELMORA_FIELDS_nkDelete)               \
  K(nkMerge, VELMORA_FIELDS_nkMerge) K(nkCreateType, VELMORA_FIELDS_nkCreateType)         \
  K(nkDropType, VELMORA_NO_FIELDS) K(nkAlterType, VELMORA_NO_FIELDS)                      \
  K(nkCreateTable, VELMORA_FIELDS_nkCreateTable) K(nkDropTable, VELMORA_FIELDS_nkDropTable) \
  K(nkAlterTable, VELMORA_FIELDS_nkAlterTable) K(nkCreateIndex, VELMORA_FIELDS_nkCreateIndex) \
  K(nkDropIndex, VELMORA_FIELDS_nkDropIndex) K(nkBeginTxn, VELMORA_FIELDS_nkBeginTxn)     \
  K(nkCommitTxn, VELMORA_NO_FIELDS) K(nkRollbackTxn, VELMORA_NO_FIELDS)                   \
  K(nkExplainStmt, VELMORA_FIELDS_nkExplainStmt)                                          \
  K(nkRecoverToTimestamp, VELMORA_FIELDS_nkRecoverToTimestamp)                            \
  K(nkCreateView, VELMORA_FIELDS_nkCreateView) K(nkDropView, VELMORA_FIELDS_nkDropView)   \
  K(nkCreateTrigger, VELMORA_FIELDS_nkCreateTrigger)                                      \
  K(nkDropTrigger, VELMORA_FIELDS_nkDropTrigger)                                          \
  K(nkCreateMigration, VELMORA_FIELDS_nkCreateMigration)                                  \
  K(nkApplyMigration, VELMORA_FIELDS_nkApplyMigration) K(nkMigrationStatus, VELMORA_NO_FIELDS) \
  K(nkMigrationUp, VELMORA_FIELDS_nkMigrationUp) K(nkMigrationDown, VELMORA_FIELDS_nkMigrationDown) \
  K(nkMigrationDryRun, VELMORA_FIELDS_nkMigrationDryRun)                                  \
  K(nkCreateUser, VELMORA_FIELDS_nkCreateUser) K(nkDropUser, VELMORA_FIELDS_nkDropUser)   \
  K(nkCreatePolicy, VELMORA_FIELDS_nkCreatePolicy) K(nkDropPolicy, VELMORA_FIELDS_nkDropPolicy) \
  K(nkEnableRLS, VELMORA_FIELDS_nkEnableRLS) K(nkDisableRLS, VELMORA_FIELDS_nkDisableRLS) \
  K(nkGrant, VELMORA_FIELDS_nkGrant) K(nkRevoke, VELMORA_FIELDS_nkRevoke)                 \
  K(nkSetVar, VELMORA_FIELDS_nkSetVar) K(nkCreateGraph, VELMORA_FIELDS_nkCreateGraph)     \
  K(nkDropGraph, VELMORA_FIELDS_nkDropGraph) K(nkCreateDatabase, VELMORA_FIELDS_nkCreateDatabase) \
  K(nkDropDatabase, VELMORA_FIELDS_nkDropDatabase)                                        \
  K(nkUseDatabase, VELMORA_FIELDS_nkUseDatabase) K(nkShowDatabases, VELMORA_NO_FIELDS)    \
  K(nkFrom, VELMORA_FIELDS_nkFrom) K(nkWhere, VELMORA_FIELDS_nkWhere)                     \
  K(nkOrderBy, VELMORA_FIELDS_nkOrderBy) K(nkGroupBy, VELMORA_NO_FIELDS)                  \
  K(nkHaving, VELMORA_FIELDS_nkHaving) K(nkLimit, VELMORA_FIELDS_nkLimit)                 \
  K(nkOffset, VELMORA_FIELDS_nkOffset) K(nkReturning, VELMORA_FIELDS_nkReturning)         \
  K(nkWith, VELMORA_FIELDS_nkWith) K(nkBinOp, VELMORA_FIELDS_nkBinOp)                     \
  K(nkUnaryOp, VELMORA_FIELDS_nkUnaryOp) K(nkJsonPath, VELMORA_FIELDS_nkJsonPath)         \
  K(nkFuncCall, VELMORA_FIELDS_nkFuncCall) K(nkTypeCast, VELMORA_NO_FIELDS)               \
  K(nkPath, VELMORA_FIELDS_nkPath) K(nkIdent, VELMORA_FIELDS_nkIdent)                     \
  K(nkIntLit, VELMORA_FIELDS_nkIntLit) K(nkFloatLit, VELMORA_FIELDS_nkFloatLit)           \
  K(nkStringLit, VELMORA_FIELDS_nkStringLit) K(nkBoolLit, VELMORA_FIELDS_nkBoolLit)       \
  K(nkNullLit, VELMORA_NO_FIELDS) K(nkArrayLit, VELMORA_FIELDS_nkArrayLit)                \
  K(nkVectorLit, VELMORA_NO_FIELDS) K(nkObjectLit, VELMORA_NO_FIELDS)                     \
  K(nkIfElse, VELMORA_NO_FIELDS) K(nkCase, VELMORA_FIELDS_nkCase)                         \
  K(nkSubquery, VELMORA_FIELDS_nkSubquery) K(nkExists, VELMORA_FIELDS_nkExists)           \
  K(nkInExpr, VELMORA_FIELDS_nkInExpr) K(nkBetweenExpr, VELMORA_FIELDS_nkBetweenExpr)     \
  K(nkLikeExpr, VELMORA_FIELDS_nkLikeExpr) K(nkIsExpr, VELMORA_FIELDS_nkIsExpr)           \
  K(nkStar, VELMORA_NO_FIELDS) K(nkPlaceholder, VELMORA_NO_FIELDS)                        \
  K(nkCurrentUser, VELMORA_NO_FIELDS) K(nkCurrentRole, VELMORA_NO_FIELDS)                 \
  K(nkGraphTraversal, VELMORA_FIELDS_nkGraphTraversal) K(nkBfsQuery, VELMORA_NO_FIELDS)   \
  K(nkDfsQuery, VELMORA_NO_FIELDS) K(nkShortestPath, VELMORA_NO_FIELDS)                   \
  K(nkPatternMatch, VELMORA_NO_FIELDS) K(nkVectorSimilar, VELMORA_NO_FIELDS)              \
  K(nkVectorNearest, VELMORA_NO_FIELDS) K(nkPivot, VELMORA_FIELDS_nkPivot)                \
  K(nkUnpivot, VELMORA_FIELDS_nkUnpivot) K(nkSetOp, VELMORA_FIELDS_nkSetOp)               \
  K(nkJoin, VELMORA_FIELDS_nkJoin) K(nkPropertyDef, VELMORA_FIELDS_nkPropertyDef)         \
  K(nkLinkDef, VELMORA_FIELDS_nkLinkDef) K(nkIndexDef, VELMORA_NO_FIELDS)                 \
  K(nkColumnDef, VELMORA_FIELDS_nkColumnDef) K(nkConstraintDef, VELMORA_FIELDS_nkConstraintDef) \
  K(nkWindowExpr, VELMORA_FIELDS_nkWindowExpr) K(nkOverClause, VELMORA_FIELDS_nkOverClause) \
  K(nkFrameSpec, VELMORA_FIELDS_nkFrameSpec) K(nkFrameBoundary, VELMORA_NO_FIELDS)        \
  K(nkStatementList, VELMORA_FIELDS_nkStatementList)

// Takes just the name from each entry and ignores the field list. The position gives the ordinal:
// nkSelect is 0 and nkInsert 1.
#define VELMORA_KIND_MEMBER(kind, fields) kind,
// The 100 kinds have ordinals 0 to 99 and fit one byte. The same list also generates names,
// payloads and accessors, so a new kind is added there, with the length of the name table in
// ast.cpp raised to match.
enum class NodeKind : uint8_t { VELMORA_NODE_KINDS(VELMORA_KIND_MEMBER) };
#undef VELMORA_KIND_MEMBER

// A literal value of an INSERT's VALUES row held without a node of its own:
// the kind its node would have (nkIntLit, nkFloatLit, nkStringLit, nkBoolLit
// or nkNullLit) and the value in that kind's field (a boolean as 0 or 1).
struct RowLiteral {
  // A default-constructed literal is therefore NULL.
  NodeKind kind = NodeKind::nkNullLit;
  // Serves integers and booleans alike, so the kind has to be read before the number: 1 under
  // nkBoolLit means true.
  int64_t intVal = 0;
  double floatVal = 0;
  std::string strVal;
  // Compares every field, also those the kind does not use. Two equal literals must therefore
  // leave the unused fields at their defaults. Doubles compare by value: a NaN literal is unequal
  // to itself, and 0.0 equals -0.0.
  bool operator==(const RowLiteral&) const = default;
};
using LiteralRows = std::vector<std::vector<RowLiteral>>;

// The returned view points at string literals, so it stays valid for the whole run. In each of
// these overloads a value outside the enumeration gives "?" instead of failing.
std::string_view toString(NodeKind kind);
std::string_view toString(BinOpKind op);    // the operator text, "+" .. "?&"
std::string_view toString(UnaryOpKind op);  // "-", "NOT", "IS NULL", "IS NOT NULL"
std::string_view toString(JoinKind kind);
std::string_view toString(SetOpKind kind);
std::string_view toString(GroupingSetsKind kind);
std::string_view toString(IndexKind kind);
// The stream operators write the same text as toString; without them an enumeration class could
// not be streamed directly.
std::ostream& operator<<(std::ostream& os, NodeKind kind);
std::ostream& operator<<(std::ostream& os, BinOpKind op);
std::ostream& operator<<(std::ostream& os, UnaryOpKind op);
std::ostream& operator<<(std::ostream& os, JoinKind kind);
std::ostream& operator<<(std::ostream& os, SetOpKind kind);
std::ostream& operator<<(std::ostream& os, GroupingSetsKind kind);
std::ostream& operator<<(std::ostream& os, IndexKind kind);

namespace ast_detail {
// The braces give each field its empty, zero or false value, which is what makes a fresh node
// readable before its fields are set. The first argument is not needed here.
#define VELMORA_PAYLOAD_FIELD(a, type, name) type name{};
#define VELMORA_PAYLOAD_STRUCT(kind, fields) \
  struct kind##Payload {                     \
    fields(VELMORA_PAYLOAD_FIELD, _)         \
  };
// Each kind gets its own struct, even one without fields: nkWhere becomes nkWherePayload with the
// one member whereExpr. Distinct types let the variant below be read by type, although many
// payloads hold the same field types. Its monostate comes first, so the alternative for a kind
// lies one past the kind's ordinal.
VELMORA_NODE_KINDS(VELMORA_PAYLOAD_STRUCT)
#undef VELMORA_PAYLOAD_STRUCT
#undef VELMORA_PAYLOAD_FIELD

#define VELMORA_PAYLOAD_ALT(kind, fields) , kind##Payload
using Payload = std::variant<std::monostate VELMORA_NODE_KINDS(VELMORA_PAYLOAD_ALT)>;
#undef VELMORA_PAYLOAD_ALT

// Raises VelmoraError: a field of one kind was read on a node of another.
[[noreturn]] void wrongKind(NodeKind actual, NodeKind owner, const char* field);
}  // namespace ast_detail

// One syntax-tree node, shared by reference (NodePtr). The payload depends on
// `kind`, which never changes after newNode. Each payload field is reached
// through an accessor of its name (node->selWhere()); reading a field of
// another kind raises VelmoraError naming the field and both kinds. Trees
// carry no lock; nothing changes a tree after the parser has returned it.
// Destroying a tree releases long chains iteratively, without deep recursion.
struct Node {
  // Source position; 0 stands in both fields when newNode is called without one.
  int64_t line = 0;
  int64_t col = 0;
  // Lies outside the payload, so a node of any kind can carry it without a kind check. selectToSql
  // writes it after AS for the items of a SELECT.
  std::string alias;
  // Constant, because the accessors trust it to name the payload in place. Turning a node into
  // another kind means making a new one and putting it into the parent's slot, which forEachChild
  // allows.
  const NodeKind kind;

  // Gives the node the default payload of its kind, so no accessor of that kind meets the
  // variant's empty state.
  Node(NodeKind kind, int64_t line, int64_t col);
  ~Node();
  // Nodes are shared by reference, and the explicit copy() is the way to duplicate one. An
  // accidental copy by value does not compile.
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

// Each field yields two accessors, one for changing and one for reading, with the same check. The
// kind is compared first so that the error can name the field: selWhere() on an nkFrom node throws
// before the variant is touched.
#define VELMORA_ACCESSOR(owner, type, name)                                          \
  type& name() {                                                                     \
    if (kind != NodeKind::owner) ast_detail::wrongKind(kind, NodeKind::owner, #name); \
    return std::get<ast_detail::owner##Payload>(payload_).name;                      \
  }                                                                                  \
  const type& name() const {                                                         \
    if (kind != NodeKind::owner) ast_detail::wrongKind(kind, NodeKind::owner, #name); \
    return std::get<ast_detail::owner##Payload>(payload_).name;                      \
  }
// Passes the owning kind through the field list's free argument, which the accessor macro receives
// as owner. The struct macro ignores that argument, and the visitor in ast.cpp uses it for the
// payload variable.
#define VELMORA_KIND_ACCESSORS(kind, fields) fields(VELMORA_ACCESSOR, kind)
  // All accessors land in this one struct, so a field name must be unique across all kinds.
  VELMORA_NODE_KINDS(VELMORA_KIND_ACCESSORS)
#undef VELMORA_KIND_ACCESSORS
#undef VELMORA_ACCESSOR

  // Calls fn on every child slot of the payload (single nodes, sequences,
  // CASE pairs, grouping sets, WITH bindings) in field order; empty slots
  // are visited too, so fn may fill or replace them.
  void forEachChild(const std::function<void(NodePtr&)>& fn);

  // Moves every child reference of this node into `out` (used for teardown).
  void takeChildren(std::vector<NodePtr>& out);

  // A new node of the same kind, position, alias and payload; the children
  // are shared with this node, not copied.
  NodePtr copy() const;

 private:
  // Private, so outside code reaches the fields through the checked accessors. The constructor
  // picks the alternative, and copy() assigns one of the same kind, which keeps it in step with
  // the kind.
  ast_detail::Payload payload_;
};

// A fresh node of the kind with every payload field at its default.
NodePtr newNode(NodeKind kind, int64_t line = 0, int64_t col = 0);

}  // namespace velmora
