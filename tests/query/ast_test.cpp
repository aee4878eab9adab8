// Syntax-tree nodes: kind names and operator texts, fresh payloads, the
// wrong-kind check, shared subtrees and teardown of very long chains.
#include "velmoradb/query/ast.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "tree_printer.h"

#include "velmoradb/core/errors.h"
#include "velmoradb/query/lexer.h"

namespace velmora {
namespace {

// Checks the syntax-tree nodes from the outside: enum texts and ordinals, what a new node holds,
// which fields a kind admits, and how nodes share and release children. Nodes come from newNode
// and are held by NodePtr, a shared owner, so one subtree may hang in two trees at once. Field
// accessors return references, which is how the tests both read a node and link children into it.
// Later tests build trees by hand or through testing::parseFirst, then look at them with
// testing::printTree, weak pointers or plain destruction. The tests share no state, so their order
// does not matter.
TEST(AstTest, KindAndOperatorTexts) {
  EXPECT_EQ(toString(NodeKind::nkSelect), "nkSelect");
  EXPECT_EQ(toString(NodeKind::nkRecoverToTimestamp), "nkRecoverToTimestamp");
  EXPECT_EQ(toString(NodeKind::nkShowDatabases), "nkShowDatabases");
  EXPECT_EQ(toString(NodeKind::nkReturning), "nkReturning");
  EXPECT_EQ(toString(NodeKind::nkStatementList), "nkStatementList");
  // The numbers pin a few members spread over the enum, so inserting or removing a kind in the
  // middle shifts at least one of them and shows roughly where.
  EXPECT_EQ(static_cast<int>(NodeKind::nkFrom), 43);
  EXPECT_EQ(static_cast<int>(NodeKind::nkBinOp), 52);
  EXPECT_EQ(static_cast<int>(NodeKind::nkGraphTraversal), 79);
  EXPECT_EQ(static_cast<int>(NodeKind::nkColumnDef), 93);
  EXPECT_EQ(static_cast<int>(NodeKind::nkStatementList), 99);

  EXPECT_EQ(toString(BinOpKind::bkAdd), "+");
  EXPECT_EQ(toString(BinOpKind::bkFloorDiv), "//");
  EXPECT_EQ(toString(BinOpKind::bkNotIn), "NOT IN");
  EXPECT_EQ(toString(BinOpKind::bkAssign), ":=");
  EXPECT_EQ(static_cast<int>(BinOpKind::bkAssign), 21);
  EXPECT_EQ(toString(BinOpKind::bkJsonHasAny), "?|");
  EXPECT_EQ(static_cast<int>(BinOpKind::bkJsonHasAny), 29);
  EXPECT_EQ(toString(BinOpKind::bkJsonHasAll), "?&");
  EXPECT_EQ(toString(UnaryOpKind::ukIsNotNull), "IS NOT NULL");
  EXPECT_EQ(static_cast<int>(IndexKind::ikFullText), 6);

  // Streaming follows toString: operators come out as their SQL text ("<->", "-"), while the other
  // enums come out as their member names.
  std::ostringstream os;
  os << NodeKind::nkJoin << ' ' << BinOpKind::bkDistance << ' ' << UnaryOpKind::ukNeg << ' '
     << JoinKind::jkFull << ' ' << SetOpKind::soExcept << ' ' << GroupingSetsKind::gskCube << ' '
     << IndexKind::ikHnsw;
  EXPECT_EQ(os.str(), "nkJoin <-> - jkFull soExcept gskCube ikHnsw");
}

// Ordinals are part of the contract (stored and compared by later stages):
// each member sits at its listed place with its listed name.
TEST(AstTest, EveryKindAtItsOrdinal) {
  // The position of a name in this string is its expected ordinal: nkSelect is 0, nkFrom 43,
  // nkStatementList 99. The adjacent literals are joined into one string, so the blank at the end
  // of each piece is needed; without it two names would run together and shift those after them.
  const std::string nodeKinds =
      "nkSelect nkInsert nkUpdate nkDelete nkMerge nkCreateType nkDropType nkAlterType "
      "nkCreateTable nkDropTable nkAlterTable nkCreateIndex nkDropIndex nkBeginTxn nkCommitTxn "
      "nkRollbackTxn nkExplainStmt nkRecoverToTimestamp nkCreateView nkDropView nkCreateTrigger "
      "nkDropTrigger nkCreateMigration nkApplyMigration nkMigrationStatus nkMigrationUp "
      "nkMigrationDown nkMigrationDryRun nkCreateUser nkDropUser nkCreatePolicy nkDropPolicy "
      "nkEnableRLS nkDisableRLS nkGrant nkRevoke nkSetVar nkCreateGraph nkDropGraph "
      "nkCreateDatabase nkDropDatabase nkUseDatabase nkShowDatabases nkFrom nkWhere nkOrderBy "
      "nkGroupBy nkHaving nkLimit nkOffset nkReturning nkWith nkBinOp nkUnaryOp nkJsonPath "
      "nkFuncCall nkTypeCast nkPath nkIdent nkIntLit nkFloatLit nkStringLit nkBoolLit nkNullLit "
      "nkArrayLit nkVectorLit nkObjectLit nkIfElse nkCase nkSubquery nkExists nkInExpr "
      "nkBetweenExpr nkLikeExpr nkIsExpr nkStar nkPlaceholder nkCurrentUser nkCurrentRole "
      "nkGraphTraversal nkBfsQuery nkDfsQuery nkShortestPath nkPatternMatch nkVectorSimilar "
      "nkVectorNearest nkPivot nkUnpivot nkSetOp nkJoin nkPropertyDef nkLinkDef nkIndexDef "
      "nkColumnDef nkConstraintDef nkWindowExpr nkOverClause nkFrameSpec nkFrameBoundary "
      "nkStatementList ";
  std::istringstream nodes(nodeKinds);
  std::string name;
  int i = 0;
  while (nodes >> name) EXPECT_EQ(toString(static_cast<NodeKind>(i++)), name);
  // The loop stops when the list runs out, so this count guards the list itself: 100 names cover
  // ordinals 0 to 99.
  EXPECT_EQ(i, 100);

  const std::string tokenKinds =
      "tkIntLit tkFloatLit tkStringLit tkBoolLit tkIdent tkSelect tkInsert tkUpdate tkDelete "
      "tkFrom tkWhere tkAnd tkOr tkNot tkIn tkIs tkAs tkOn tkJoin tkLeft tkRight tkInner "
      "tkOuter tkFull tkCross tkLateral tkOrder tkBy tkAsc tkDesc tkGroup tkHaving tkLimit "
      "tkOffset tkSet tkInto tkValues tkCreate tkDrop tkAlter tkTable tkIndex tkType tkLink "
      "tkProperty tkRequired tkMulti tkSingle tkTrue tkFalse tkNull tkIf tkThen tkElse tkEnd "
      "tkCase tkWhen tkWith tkRecursive tkDistinct tkUnion tkIntersect tkExcept tkAll tkExists "
      "tkBetween tkLike tkILike tkFilter tkReturning tkPrimary tkKey tkForeign tkReferences "
      "tkCascade tkRestrict tkUnique tkCheck tkDefault tkAdd tkColumn tkRename tkBegin tkCommit "
      "tkRollback tkExplain tkView tkTrigger tkBefore tkAfter tkInstead tkOf tkMigration "
      "tkApply tkStatus tkUp tkDown tkDryRun tkUser tkPolicy tkEnable tkDisable tkRecover "
      "tkTimestamp tkFor tkUsing tkGrant tkRevoke tkCount tkSum tkAvg tkMin tkMax tkArrayAgg "
      "tkStringAgg tkGrouping tkSets tkRollup tkCube tkPivot tkUnpivot tkVertex tkEdge tkLabels "
      "tkGraphTable tkCreateGraph tkDropGraph tkMatch tkColumns tkSrc tkDst tkMerge tkMatched "
      "tkArray tkVector tkGraph tkDocument tkArrowR tkArrowRR tkFtsMatch tkJsonContains "
      "tkJsonContainedBy tkJsonHasAny tkJsonHasAll tkSimilar tkNearest tkTo tkBfs tkDfs tkPath "
      "tkDatabase tkDatabases tkUse tkShow tkAutoIncrement tkSequence tkNextval tkCurrval "
      "tkUuid tkOver tkPartition tkRow tkRows tkRange tkUnbounded tkPreceding tkFollowing "
      "tkCurrent tkCurrentUser tkCurrentRole tkRowNumber tkRank tkDenseRank tkLead tkLag "
      "tkFirstValue tkLastValue tkNtile tkPlus tkMinus tkStar tkSlash tkPercent tkPower tkEq "
      "tkNotEq tkLt tkLtEq tkGt tkGtEq tkAssign tkArrow tkDoubleColon tkColon tkDot tkComma "
      "tkSemicolon tkLParen tkRParen tkLBrace tkRbrace tkLBracket tkRBracket tkAmp tkPipe "
      "tkTilde tkConcat tkCoalesce tkFloorDiv tkDistanceOp tkPlaceholder tkEof tkNewline "
      "tkInvalid ";
  std::istringstream tokens(tokenKinds);
  // The counter and the name buffer are shared with the loop above, so the counter has to start
  // again at 0 before the token kinds are read.
  i = 0;
  while (tokens >> name) EXPECT_EQ(toString(static_cast<TokenKind>(i++)), name);
  // 214 names put the last one, tkInvalid, at ordinal 213.
  EXPECT_EQ(i, 214);
}

TEST(AstTest, FreshNodesHoldDefaults) {
  // The two numbers after the kind are line and column, in that order.
  NodePtr sel = newNode(NodeKind::nkSelect, 3, 7);
  EXPECT_EQ(sel->line, 3);
  EXPECT_EQ(sel->col, 7);
  EXPECT_TRUE(sel->alias.empty());
  // A child that was not set is an empty pointer and a child list is empty, so readers have to
  // test selFrom before following it.
  EXPECT_FALSE(sel->selFrom());
  EXPECT_TRUE(sel->selResult().empty());
  EXPECT_EQ(sel->selGroupingSetsKind(), GroupingSetsKind::gskNone);
  EXPECT_FALSE(sel->selDistinct());

  NodePtr call = newNode(NodeKind::nkFuncCall);
  EXPECT_FALSE(call->funcDistinct());
  NodePtr index = newNode(NodeKind::nkCreateIndex);
  EXPECT_FALSE(index->ciUnique());
  EXPECT_EQ(index->ciKind(), IndexKind::ikBTree);
  EXPECT_EQ(newNode(NodeKind::nkGraphTraversal)->gtMaxDepth(), 0);
}

// Each payload field belongs to particular node kinds. Reading it on another kind throws instead
// of returning a default, so code has to look at the kind first.
TEST(AstTest, ReadingAFieldOfAnotherKindThrows) {
  NodePtr lit = newNode(NodeKind::nkIntLit);
  try {
    (void)lit->selWhere();
    FAIL() << "no error";
  } catch (const VelmoraError& e) {
    // The message names the field, its owner and the actual kind, which is why this case catches
    // the exception by hand; the checks below look at its type alone.
    EXPECT_STREQ(e.what(), "Node field selWhere belongs to nkSelect, not to nkIntLit");
  }
  // Access through a const node has to make the same kind check as access through a mutable one.
  const Node& constLit = *lit;
  EXPECT_THROW((void)constLit.identName(), VelmoraError);
  // Kinds without a payload have no fields at all.
  EXPECT_THROW((void)newNode(NodeKind::nkStar)->intVal(), VelmoraError);
  EXPECT_THROW((void)newNode(NodeKind::nkDropType)->ctName(), VelmoraError);
}

TEST(AstTest, SharedSubtreeOutlivesItsStatementList) {
  // Weak pointers watch the nodes without owning them, so expired() tells whether the last real
  // owner has gone.
  std::weak_ptr<Node> listWatch;
  std::weak_ptr<Node> leafWatch;
  NodePtr kept;
  {
    // The inner block ends the life of these local owners. If they stayed in scope, the list could
    // not expire before the checks below.
    NodePtr list = newNode(NodeKind::nkStatementList);
    NodePtr view = newNode(NodeKind::nkCreateView);
    NodePtr query = newNode(NodeKind::nkSelect);
    NodePtr leaf = newNode(NodeKind::nkIntLit);
    query->selResult().push_back(leaf);
    view->cvQuery() = query;
    list->stmts().push_back(view);
    // From here the select has an owner outside the list; the list and the view do not.
    kept = query;
    listWatch = list;
    leafWatch = leaf;
  }
  // Leaving the block frees the list and the view, but the leaf survives through kept, which still
  // owns the select that holds it.
  EXPECT_TRUE(listWatch.expired());
  EXPECT_FALSE(leafWatch.expired());
  // Teardown of the list must not empty a node that somebody else still owns, so the select has to
  // keep its one result.
  ASSERT_EQ(kept->selResult().size(), 1u);
  kept.reset();
  EXPECT_TRUE(leafWatch.expired());
}

// Rebuilding a tree with its placeholders replaced, as parameter binding
// does, through the generic child slots and shallow copies: the original
// tree stays unchanged.
TEST(AstTest, ChildSlotsAndCopies) {
  // The four placeholders sit in different kinds of slot: a WITH binding, a CASE branch, a nested
  // grouping-set list and the LIMIT node.
  const std::string text =
      "WITH w AS (SELECT ?) SELECT CASE WHEN ? THEN 2 END AS c FROM t "
      "GROUP BY GROUPING SETS ((?)) LIMIT ?";
  NodePtr sel = testing::parseFirst(text);
  // A printed snapshot taken before the rebuild, since the tree is compared by its text
  // afterwards.
  const std::string before = testing::printTree(sel);
  int replaced = 0;
  // A std::function with a name lets the lambda call itself. It captures by reference, so it must
  // not outlive this test's locals.
  std::function<NodePtr(const NodePtr&)> rebuild = [&](const NodePtr& n) -> NodePtr {
    // An empty pointer comes back as it is; reading its kind would dereference null.
    if (!n) return n;
    if (n->kind == NodeKind::nkPlaceholder) {
      // The literal takes over the placeholder's position, so it still points at the "?" in the
      // text.
      NodePtr lit = newNode(NodeKind::nkIntLit, n->line, n->col);
      lit->intVal() = ++replaced;
      return lit;
    }
    // The copy is shallow and at first shares its children with the original. Copying before
    // touching any slot is what keeps the original intact.
    NodePtr c = n->copy();
    // The slot is a reference into the copy, so assigning to it relinks the copy alone.
    c->forEachChild([&](NodePtr& slot) { slot = rebuild(slot); });
    return c;
  };
  NodePtr bound = rebuild(sel);
  EXPECT_EQ(replaced, 4);
  // The literals show the visiting order: 1 in WITH, 2 in WHEN, 3 in the grouping set, 4 in LIMIT.
  // In "(2 2)" the first 2 is the bound value and the second is the THEN value from the text.
  EXPECT_EQ(testing::printTree(bound),
            "(nkSelect selWith=[(w (nkSelect selResult=[1]))] selResult=[(as (nkCase "
            "caseWhens=[(2 2)]) c)] selFrom=(nkFrom fromTable=t) "
            "selGroupingSetsKind=gskGroupingSets selGroupingSets=[[3]] "
            "selLimit=(nkLimit limitExpr=4))");
  EXPECT_EQ(testing::printTree(sel), before);
  // A copied node keeps its own position and alias along with its payload.
  EXPECT_EQ(bound->col, sel->col);
  EXPECT_EQ(bound->selResult()[0]->alias, "c");
}

TEST(AstTest, LongChainsAreDestroyedWithoutDeepRecursion) {
  // A million nested operators through every kind of child slot; destroying
  // them recursively would overflow the stack.
  NodePtr root = newNode(NodeKind::nkIntLit);
  // The remainder of i picks the slot kind, so each of the four wraps the chain 250,000 times and
  // a neighbouring link always uses a different kind.
  for (int i = 0; i < 1000000; ++i) {
    NodePtr n;
    switch (i % 4) {
      case 0:
        n = newNode(NodeKind::nkBinOp);
        // Moving root in leaves the new node as sole owner of the chain. A second owner would keep
        // the rest alive and the teardown would stop there.
        n->binLeft() = std::move(root);
        break;
      case 1:
        n = newNode(NodeKind::nkArrayLit);
        n->arrayElems().push_back(std::move(root));
        break;
      case 2:
        n = newNode(NodeKind::nkCase);
        // The second half of the branch stays null, so teardown also meets empty child pointers.
        n->caseWhens().emplace_back(std::move(root), nullptr);
        break;
      default:
        n = newNode(NodeKind::nkSelect);
        n->selWith().push_back(WithBinding{"w", std::move(root), false});
        break;
    }
    root = std::move(n);
  }
  // Dropping the single owner here releases the whole chain inside the test body.
  root.reset();
  // There is no value to compare: a stack overflow would end the process, so getting here is the
  // result.
  SUCCEED();
}

}  // namespace
}  // namespace velmora
