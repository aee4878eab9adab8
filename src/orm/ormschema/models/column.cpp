// Column constructors and the `index` modifier of the ORM schema builder.
#include "orm/ormschema/models/column.h"

#include <ostream>
#include <stdexcept>
#include <utility>

namespace velmora::orm {

namespace {

// Builds heap-allocated column records and adjusts them in place. The constructors of the kinds go
// through makeColumn, which takes a blank record from newColumn and sets its name and kind, so
// whatever is not touched afterwards keeps its default. The shared reference they return can go
// straight into index.
ColumnRef makeColumn(std::string name, ColumnKind kind) {
  ColumnRef col = newColumn();
  col->name = std::move(name);
  col->kind = kind;
  return col;
}

}  // namespace

std::string toString(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::ckIncrements:
      return "ckIncrements";
    case ColumnKind::ckString:
      return "ckString";
    case ColumnKind::ckText:
      return "ckText";
    case ColumnKind::ckDatetime:
      return "ckDatetime";
    case ColumnKind::ckBoolean:
      return "ckBoolean";
  }
  // Reached only for a number outside the listed kinds, such as one cast from an integer: 12 gives
  // "ColumnKind(12)".
  return "ColumnKind(" + std::to_string(static_cast<int>(kind)) + ")";
}

std::ostream& operator<<(std::ostream& os, ColumnKind kind) { return os << toString(kind); }

ColumnRef newColumn() { return std::make_shared<Column>(); }

ColumnRef increments(std::string name) {
  return makeColumn(std::move(name), ColumnKind::ckIncrements);
}

ColumnRef string(std::string name, int64_t length) {
  ColumnRef col = makeColumn(std::move(name), ColumnKind::ckString);
  col->options = nlohmann::json::object({{"maxLength", length}});
  return col;
}

ColumnRef text(std::string name) { return makeColumn(std::move(name), ColumnKind::ckText); }

ColumnRef datetime(std::string name) { return makeColumn(std::move(name), ColumnKind::ckDatetime); }

ColumnRef boolean(std::string name) { return makeColumn(std::move(name), ColumnKind::ckBoolean); }

ColumnRef index(ColumnRef column) {
  if (!column) throw std::invalid_argument("index: no column given");
  // The flag is tested only at this moment: setting isUnique later does not clear isIndex.
  if (!column->isUnique) column->isIndex = true;
  return column;
}

}  // namespace velmora::orm
