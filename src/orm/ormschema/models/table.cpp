// The table constructor of the ORM schema builder.
#include "orm/ormschema/models/table.h"

#include <stdexcept>
#include <utility>

namespace velmora::orm {

TableRef table(std::string name, std::vector<ColumnRef> columns, std::string comment) {
  for (const ColumnRef& col : columns) {
    if (!col) throw std::invalid_argument("table " + name + ": null column");
  }
  auto tbl = std::make_shared<Table>();
  tbl->name = std::move(name);
  tbl->columns = std::move(columns);
  tbl->comment = std::move(comment);
  return tbl;
}

}  // namespace velmora::orm
