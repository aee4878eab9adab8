// The engine's wire values, in which statement parameters arrive for binding:
// the shared BasicWireValue with the engine's ValueError for a field that does
// not belong to a value.
#pragma once

#include "velmoradb/core/errors.h"
#include "velmoradb/protocol/wire_value.h"

namespace velmora {

using WireValue = BasicWireValue<ValueError>;
using WireArray = WireValue::Array;
using WireObject = WireValue::Object;

}  // namespace velmora
