// The engine's declaration of the wire protocol's typed values: FieldKind and
// WireValue, in which statement parameters arrive for binding, with their text
// forms. The client declares the same types on its side.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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

class WireValue;
using WireArray = std::vector<WireValue>;
using WireObject = std::vector<std::pair<std::string, WireValue>>;

// A plain copyable value tagged by its kind. Reading a payload field that does
// not belong to the kind raises ValueError. The variant's alternative index is
// the kind's ordinal, so the kind is never stored twice.
class WireValue {
 public:
  WireValue() = default;  // fkNull

  static WireValue null() { return WireValue(); }
  static WireValue ofBool(bool v) { return make<FieldKind::fkBool>(v); }
  static WireValue ofInt8(int8_t v) { return make<FieldKind::fkInt8>(v); }
  static WireValue ofInt16(int16_t v) { return make<FieldKind::fkInt16>(v); }
  static WireValue ofInt32(int32_t v) { return make<FieldKind::fkInt32>(v); }
  static WireValue ofInt64(int64_t v) { return make<FieldKind::fkInt64>(v); }
  static WireValue ofFloat32(float v) { return make<FieldKind::fkFloat32>(v); }
  static WireValue ofFloat64(double v) { return make<FieldKind::fkFloat64>(v); }
  static WireValue ofString(std::string v) { return make<FieldKind::fkString>(std::move(v)); }
  static WireValue ofBytes(std::vector<uint8_t> v) {
    return make<FieldKind::fkBytes>(std::move(v));
  }
  static WireValue ofArray(WireArray v) { return make<FieldKind::fkArray>(std::move(v)); }
  static WireValue ofObject(WireObject v) { return make<FieldKind::fkObject>(std::move(v)); }
  static WireValue ofVector(std::vector<float> v) {
    return make<FieldKind::fkVector>(std::move(v));
  }
  static WireValue ofJson(std::string v) { return make<FieldKind::fkJson>(std::move(v)); }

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
  const WireArray& arrayVal() const { return get<FieldKind::fkArray>("arrayVal"); }
  const WireObject& objVal() const { return get<FieldKind::fkObject>("objVal"); }
  const std::vector<float>& vecVal() const { return get<FieldKind::fkVector>("vecVal"); }
  const std::string& jsonVal() const { return get<FieldKind::fkJson>("jsonVal"); }

  // Same kind and same payload; floats compare bitwise, so a NaN read off the
  // wire equals itself.
  friend bool operator==(const WireValue& a, const WireValue& b);

 private:
  using Data = std::variant<std::monostate, bool, int8_t, int16_t, int32_t, int64_t, float, double,
                            std::string, std::vector<uint8_t>, WireArray, WireObject,
                            std::vector<float>, std::string>;

  template <FieldKind K>
  const std::variant_alternative_t<static_cast<size_t>(K), Data>& get(const char* field) const {
    if (kind() != K) wrongField(field);
    return std::get<static_cast<size_t>(K)>(data_);
  }

  template <FieldKind K, typename T>
  static WireValue make(T&& v) {
    WireValue w;
    w.data_.template emplace<static_cast<size_t>(K)>(std::forward<T>(v));
    return w;
  }

  [[noreturn]] void wrongField(const char* field) const;

  Data data_;
};

// The text form of a value: "" for NULL, "true"/"false", decimal integers,
// the shortest round-trip float text, strings and JSON unchanged, and
// "<bytes:N>", "<array:N>", "<object:N>", "<vector:N>" for the rest.
std::string wireValueToString(const WireValue& v);

}  // namespace velmora
