// The wire protocol's typed values, defined once for the engine and the
// client: the kind enumeration FieldKind and the tagged value BasicWireValue,
// with their text forms. This header depends on nothing of the engine, so the
// client includes it as it is; each side names its own error kind for reading
// a field that does not belong to a value (velmora::WireValue in
// protocol/wire.h, velmora::client::WireValue in clients/wire_value.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmoradb/protocol/float_text.h"

namespace velmora {

// One byte on the wire; ordinals are the wire codes.
enum class FieldKind : uint8_t {
  fkNull,
  fkBool,
  fkInt8,
  fkInt16,
  fkInt32,
  fkInt64,
  fkFloat32,
  fkFloat64,
  fkString,
  fkBytes,
  fkArray,
  fkObject,
  fkVector,
  fkJson,
};

inline constexpr uint8_t maxFieldKindCode = 13;

// The member's name, "fkNull" .. "fkJson".
std::string_view toString(FieldKind kind);
std::ostream& operator<<(std::ostream& os, FieldKind kind);

namespace wire_detail {
// Floats compare bitwise, so a NaN read off the wire equals itself.
template <typename F>
bool sameBits(F a, F b) {
  return std::memcmp(&a, &b, sizeof(F)) == 0;
}
bool sameFloats(const std::vector<float>& a, const std::vector<float>& b);
std::string wrongFieldMessage(const char* field, FieldKind kind);
}  // namespace wire_detail

// A plain copyable value tagged by its kind. Reading a payload field that does
// not belong to the kind raises FieldError. The variant's alternative index is
// the kind's ordinal, so the kind is never stored twice.
template <typename FieldError>
class BasicWireValue {
 public:
  using Array = std::vector<BasicWireValue>;
  using Object = std::vector<std::pair<std::string, BasicWireValue>>;

  BasicWireValue() = default;  // fkNull

  static BasicWireValue null() { return BasicWireValue(); }
  static BasicWireValue ofBool(bool v) { return make<FieldKind::fkBool>(v); }
  static BasicWireValue ofInt8(int8_t v) { return make<FieldKind::fkInt8>(v); }
  static BasicWireValue ofInt16(int16_t v) { return make<FieldKind::fkInt16>(v); }
  static BasicWireValue ofInt32(int32_t v) { return make<FieldKind::fkInt32>(v); }
  static BasicWireValue ofInt64(int64_t v) { return make<FieldKind::fkInt64>(v); }
  static BasicWireValue ofFloat32(float v) { return make<FieldKind::fkFloat32>(v); }
  static BasicWireValue ofFloat64(double v) { return make<FieldKind::fkFloat64>(v); }
  static BasicWireValue ofString(std::string v) {
    return make<FieldKind::fkString>(std::move(v));
  }
  static BasicWireValue ofBytes(std::vector<uint8_t> v) {
    return make<FieldKind::fkBytes>(std::move(v));
  }
  static BasicWireValue ofArray(Array v) { return make<FieldKind::fkArray>(std::move(v)); }
  static BasicWireValue ofObject(Object v) { return make<FieldKind::fkObject>(std::move(v)); }
  static BasicWireValue ofVector(std::vector<float> v) {
    return make<FieldKind::fkVector>(std::move(v));
  }
  static BasicWireValue ofJson(std::string v) { return make<FieldKind::fkJson>(std::move(v)); }

  FieldKind kind() const { return static_cast<FieldKind>(data_.index()); }

  bool boolVal() const { return get<FieldKind::fkBool>("boolVal"); }
  int8_t int8Val() const { return get<FieldKind::fkInt8>("int8Val"); }
  int16_t int16Val() const { return get<FieldKind::fkInt16>("int16Val"); }
  int32_t int32Val() const { return get<FieldKind::fkInt32>("int32Val"); }
  int64_t int64Val() const { return get<FieldKind::fkInt64>("int64Val"); }
  float float32Val() const { return get<FieldKind::fkFloat32>("float32Val"); }
  double float64Val() const { return get<FieldKind::fkFloat64>("float64Val"); }
  const std::string& strVal() const { return get<FieldKind::fkString>("strVal"); }
  const std::vector<uint8_t>& bytesVal() const { return get<FieldKind::fkBytes>("bytesVal"); }
  const Array& arrayVal() const { return get<FieldKind::fkArray>("arrayVal"); }
  const Object& objVal() const { return get<FieldKind::fkObject>("objVal"); }
  const std::vector<float>& vecVal() const { return get<FieldKind::fkVector>("vecVal"); }
  const std::string& jsonVal() const { return get<FieldKind::fkJson>("jsonVal"); }

  // Same kind and same payload; floats compare bitwise.
  friend bool operator==(const BasicWireValue& a, const BasicWireValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
      case FieldKind::fkFloat32:
        return wire_detail::sameBits(a.float32Val(), b.float32Val());
      case FieldKind::fkFloat64:
        return wire_detail::sameBits(a.float64Val(), b.float64Val());
      case FieldKind::fkVector:
        return wire_detail::sameFloats(a.vecVal(), b.vecVal());
      default:
        return a.data_ == b.data_;
    }
  }

 private:
  using Data = std::variant<std::monostate, bool, int8_t, int16_t, int32_t, int64_t, float, double,
                            std::string, std::vector<uint8_t>, Array, Object, std::vector<float>,
                            std::string>;

  template <FieldKind K>
  const std::variant_alternative_t<static_cast<size_t>(K), Data>& get(const char* field) const {
    if (kind() != K) throw FieldError(wire_detail::wrongFieldMessage(field, kind()));
    return std::get<static_cast<size_t>(K)>(data_);
  }

  template <FieldKind K, typename T>
  static BasicWireValue make(T&& v) {
    BasicWireValue w;
    w.data_.template emplace<static_cast<size_t>(K)>(std::forward<T>(v));
    return w;
  }

  Data data_;
};

// The text form of a value: "" for NULL, "true"/"false", decimal integers,
// the shortest round-trip float text, strings and JSON unchanged, and
// "<bytes:N>", "<array:N>", "<object:N>", "<vector:N>" for the rest.
template <typename FieldError>
std::string wireValueToString(const BasicWireValue<FieldError>& v) {
  switch (v.kind()) {
    case FieldKind::fkNull:
      return "";
    case FieldKind::fkBool:
      return v.boolVal() ? "true" : "false";
    case FieldKind::fkInt8:
      return std::to_string(v.int8Val());
    case FieldKind::fkInt16:
      return std::to_string(v.int16Val());
    case FieldKind::fkInt32:
      return std::to_string(v.int32Val());
    case FieldKind::fkInt64:
      return std::to_string(v.int64Val());
    case FieldKind::fkFloat32:
      return formatFloat32(v.float32Val());
    case FieldKind::fkFloat64:
      return formatFloat64(v.float64Val());
    case FieldKind::fkString:
      return v.strVal();
    case FieldKind::fkJson:
      return v.jsonVal();
    case FieldKind::fkBytes:
      return "<bytes:" + std::to_string(v.bytesVal().size()) + ">";
    case FieldKind::fkArray:
      return "<array:" + std::to_string(v.arrayVal().size()) + ">";
    case FieldKind::fkObject:
      return "<object:" + std::to_string(v.objVal().size()) + ">";
    case FieldKind::fkVector:
      return "<vector:" + std::to_string(v.vecVal().size()) + ">";
  }
  return "";
}

}  // namespace velmora
