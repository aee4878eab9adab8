// Typed values of the wire protocol on the client's side: the shared FieldKind
// and wire value (velmoradb/protocol/wire_value.h, which links nothing of the
// engine) with the client's own ValueError for a field that does not belong to
// a value.
#pragma once

#include "clients/errors.h"
#include "velmoradb/protocol/wire_value.h"

namespace velmora::client {

using velmora::FieldKind;
using velmora::formatFloat32;
using velmora::formatFloat64;
using velmora::maxFieldKindCode;
using velmora::toString;
using velmora::wireValueToString;

using WireValue = BasicWireValue<ValueError>;
using WireArray = WireValue::Array;
using WireObject = WireValue::Object;

}  // namespace velmora::client
