// The "_orm_migrations" table definition, built column by column in its fixed order.
#include "orm/ormschema/usecases/sub/migration_table_def.h"

#include <string>

namespace velmora::orm {

TableRef migrationTable;

TableRef newMigrationTable() {
  return table(std::string(kMigrationTableName),
               {increments("index"), string("name", 256), text("query"),
                index(string("checksum", 256)), index(datetime("created_at")), boolean("status")},
               "");
}

}  // namespace velmora::orm
