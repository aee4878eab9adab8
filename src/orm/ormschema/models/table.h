// The ORM schema builder's table record: a name, shared columns in order and a
// comment.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orm/ormschema/models/column.h"

namespace velmora::orm {

// One schema table. Shared by reference; releasing the last reference releases
// the table's references to its columns. Not thread-safe.
struct Table {
  std::string name;
  std::vector<ColumnRef> columns;  // in the order given to `table`
  std::string comment;
};

using TableRef = std::shared_ptr<Table>;

// A fresh table holding `columns` in order. Raises std::invalid_argument when
// one of the columns is null.
TableRef table(std::string name, std::vector<ColumnRef> columns, std::string comment);

}  // namespace velmora::orm
