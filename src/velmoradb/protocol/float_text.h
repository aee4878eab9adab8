// The system's own text form of floating-point numbers: shortest round-trip
// digits, plain notation inside a window around the decimal point, else
// scientific notation ("0.1", "100.0", "1e+17", "-0.0", "nan", "-inf").
#pragma once

#include <string>

namespace velmora {

// Double precision: plain notation while the decimal point lies at position
// -6 to 17 relative to the first digit.
std::string formatFloat64(double x);

// Single precision, formatted from the single-precision digits (never widened
// to double): plain notation for positions -4 to 9.
std::string formatFloat32(float x);

}  // namespace velmora
