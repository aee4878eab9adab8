// Temporary definitions of the statement routines not written yet; each one
// is removed from here when its statement family gets its own file.
#include "velmoradb/core/errors.h"
#include "velmoradb/query/parser.h"

namespace velmora {

namespace {
// The noreturn mark is what lets the routines below have a NodePtr result without a return
// statement. This function must therefore throw on every path; coming back from it would be
// undefined behaviour.
[[noreturn]] void notYet(const char* statement) {
  // The first operand is made a std::string because two character pointers cannot be added. For
  // "DROP TABLE" the message reads "DROP TABLE is not supported yet".
  throw ValueError(std::string(statement) + " is not supported yet");
}
}  // namespace

// Each routine throws before it touches a token, so the parser's position is unchanged and no node
// is built. The argument serves only as the start of the error message.
NodePtr Parser::parseInsert() { notYet("INSERT"); }
NodePtr Parser::parseUpdate() { notYet("UPDATE"); }
NodePtr Parser::parseDelete() { notYet("DELETE"); }
NodePtr Parser::parseMerge() { notYet("MERGE"); }
NodePtr Parser::parseCreateTable() { notYet("CREATE TABLE"); }
NodePtr Parser::parseDropTable() { notYet("DROP TABLE"); }
NodePtr Parser::parseAlterTable() { notYet("ALTER TABLE"); }
NodePtr Parser::parseCreateIndex() { notYet("CREATE INDEX"); }
NodePtr Parser::parseDropIndex() { notYet("DROP INDEX"); }
NodePtr Parser::parseCreateView() { notYet("CREATE VIEW"); }
NodePtr Parser::parseDropView() { notYet("DROP VIEW"); }
NodePtr Parser::parseCreateTrigger() { notYet("CREATE TRIGGER"); }
NodePtr Parser::parseDropTrigger() { notYet("DROP TRIGGER"); }
NodePtr Parser::parseCreateMigration() { notYet("CREATE MIGRATION"); }
NodePtr Parser::parseApplyMigration() { notYet("APPLY MIGRATION"); }
NodePtr Parser::parseMigrationStatus() { notYet("MIGRATION STATUS"); }
NodePtr Parser::parseMigrationUp() { notYet("MIGRATION UP"); }
NodePtr Parser::parseMigrationDown() { notYet("MIGRATION DOWN"); }
NodePtr Parser::parseMigrationDryRun() { notYet("MIGRATION DRYRUN"); }
NodePtr Parser::parseCreateUser() { notYet("CREATE USER"); }
NodePtr Parser::parseDropUser() { notYet("DROP USER"); }
NodePtr Parser::parseCreatePolicy() { notYet("CREATE POLICY"); }
NodePtr Parser::parseDropPolicy() { notYet("DROP POLICY"); }
NodePtr Parser::parseGrant() { notYet("GRANT"); }
NodePtr Parser::parseRevoke() { notYet("REVOKE"); }
NodePtr Parser::parseCreateGraph() { notYet("CREATE GRAPH"); }
NodePtr Parser::parseDropGraph() { notYet("DROP GRAPH"); }
NodePtr Parser::parseCreateDatabase() { notYet("CREATE DATABASE"); }
NodePtr Parser::parseDropDatabase() { notYet("DROP DATABASE"); }
// The message names the statement by its leading keyword alone here, as it does for SET, BEGIN,
// COMMIT, ROLLBACK and EXPLAIN below.
NodePtr Parser::parseUseDatabase() { notYet("USE"); }
NodePtr Parser::parseShowDatabases() { notYet("SHOW DATABASES"); }
NodePtr Parser::parseCreateType() { notYet("CREATE TYPE"); }
NodePtr Parser::parseSetVar() { notYet("SET"); }
NodePtr Parser::parseBeginTxn() { notYet("BEGIN"); }
NodePtr Parser::parseCommitTxn() { notYet("COMMIT"); }
NodePtr Parser::parseRollbackTxn() { notYet("ROLLBACK"); }
NodePtr Parser::parseExplain() { notYet("EXPLAIN"); }

}  // namespace velmora
