// Triggers: running the stored statement bodies of a table's triggers for one
// timing and one event, around the row writes of INSERT, UPDATE and DELETE.
#pragma once

#include <string_view>

#include "velmoradb/exec/context.h"

namespace velmora {

// Runs, in creation order, the body of every trigger of `table` whose timing
// and event equal `timing` ("before", "after") and `event` ("insert",
// "update", "delete"), ignoring letter case. Each body is parsed and its first
// statement run through executeQueryImpl on the same context (same user, same
// transaction); its result record is dropped, so a body that fails quietly
// changes nothing. Lexing, parsing and execution errors of a body propagate at
// once; the nesting bound of executeQueryImpl stops triggers that fire
// themselves without end. INSTEAD OF triggers never run here.
void fireTriggers(const ExecutionContextPtr& ctx, std::string_view table, std::string_view timing,
                  std::string_view event);

}  // namespace velmora
