// Catalog persistence: the keys and statement texts of catalog entries under
// "_schema:" in the database's store, and the restore that rebuilds the
// in-memory catalog from them when a context is created.
#pragma once

#include <string>
#include <string_view>

#include "velmoradb/exec/context.h"

namespace velmora {

inline constexpr std::string_view kTableEntryPrefix = "_schema:migrations:";
inline constexpr std::string_view kViewEntryPrefix = "_schema:views:";
inline constexpr std::string_view kTriggerEntryPrefix = "_schema:triggers:";
inline constexpr std::string_view kUserEntryPrefix = "_schema:users:";
inline constexpr std::string_view kPolicyEntryPrefix = "_schema:policies:";

// Rebuilds tables, views, triggers, users and policies from the store's
// catalog entries and fills the primary-key and UNIQUE indexes it creates.
void restoreSchema(ExecutionContext& ctx);

}  // namespace velmora
