// The ORM schema builder's column record, the constructors of the column kinds
// the migrations table needs, and the `index` modifier.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace velmora::orm {

// The column's type. The numbers are the schema builder's own and must stay;
// kinds in the gaps exist in that numbering but nothing here makes them.
enum class ColumnKind : uint8_t {
  ckIncrements = 0,  // auto-incrementing integer key
  ckString = 10,     // text with a maximum length, held in the options
  ckText = 11,       // text without a length limit
  ckDatetime = 15,
  ckBoolean = 21,
};

std::string toString(ColumnKind kind);
std::ostream& operator<<(std::ostream& os, ColumnKind kind);

// One column of a schema table. Shared by reference: modifiers change the
// record in place and hand back the same reference, and a table shares its
// columns with whoever else holds them. Not thread-safe.
struct Column {
  std::string name;
  ColumnKind kind = ColumnKind::ckIncrements;
  bool isIndex = false;         // the column is to get an index of its own
  bool isUnique = false;        // a unique column is indexed already, so `index` leaves it alone
  nlohmann::json defaultValue;  // JSON null: no default
  nlohmann::json options;       // JSON null, or kind-specific settings such as "maxLength"
};

using ColumnRef = std::shared_ptr<Column>;

// A fresh column: empty name, kind 0, both flags false, both JSON values null.
ColumnRef newColumn();

ColumnRef increments(std::string name);
// Text of at most `length` characters; options become {"maxLength": length}.
ColumnRef string(std::string name, int64_t length);
ColumnRef text(std::string name);
ColumnRef datetime(std::string name);
ColumnRef boolean(std::string name);

// Marks the column for indexing unless it is unique; answers the same column so
// that it chains behind a constructor. Raises std::invalid_argument for null.
ColumnRef index(ColumnRef column);

}  // namespace velmora::orm
