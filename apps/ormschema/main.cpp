// ormschema: loads the working directory's ".env" file, then builds the ORM's
// column and table models with the migrations-table definition and shows them.
#include <iomanip>
#include <iostream>
#include <sstream>

#include "orm/env.h"
#include "orm/ormschema/usecases/sub/migration_table_def.h"

namespace {

using velmora::orm::Table;

void printTable(const Table& tbl) {
  std::cout << "table " << tbl.name << " (comment \"" << tbl.comment
            << "\"): " << tbl.columns.size() << " columns\n";
  for (const auto& col : tbl.columns) {
    std::ostringstream kind;
    kind << col->kind << " (" << static_cast<int>(col->kind) << ")";
    std::cout << "  " << std::left << std::setw(12) << col->name << std::setw(20) << kind.str()
              << "index=" << (col->isIndex ? "yes" : "no ") << "  options=" << col->options.dump()
              << "\n";
  }
}

}  // namespace

int main() {
  // The environment comes first: nothing else may run before the loader.
  std::cout << velmora::orm::formatEnvReport(velmora::orm::loadEnvFileWithReport());

  velmora::orm::migrationTable = velmora::orm::newMigrationTable();
  std::cout << "built migrationTable\n";
  printTable(*velmora::orm::migrationTable);

  velmora::orm::migrationTable.reset();
  std::cout << "released migrationTable\n";
  return 0;
}
