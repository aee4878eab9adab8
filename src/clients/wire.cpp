// Frame building and value decoding of the wire protocol.
#include "clients/wire.h"

#include <cstring>
#include <limits>

#include "clients/errors.h"

namespace velmora::client {

namespace {

// Every read takes `n` bytes at `pos` only after checking that they all lie
// inside the payload.
void need(std::string_view bytes, size_t pos, size_t n) {
  // Subtracting from the size cannot wrap, because the first test has already ruled out n above
  // it; testing pos + n instead could wrap for a huge pos and pass. Reading 4 bytes at pos 2 of a
  // 5-byte payload fails since 2 > 1.
  if (n > bytes.size() || pos > bytes.size() - n) {
    // Names the first byte that is absent: the case above reports index 5 not in 0 .. 4. A pos
    // already beyond the end is reported itself.
    size_t offending = pos > bytes.size() ? pos : bytes.size();
    // An empty payload has no valid index; its range reads "0 .. -1".
    long long last = static_cast<long long>(bytes.size()) - 1;
    throw IndexError("index " + std::to_string(offending) + " not in 0 .. " + std::to_string(last));
  }
}

// Shifts earlier bytes up as each new one arrives, so 01 02 becomes 1, then 258. The result holds
// at most 8 bytes, so width must not exceed 8. A failed check throws before pos moves.
uint64_t readBigEndian(std::string_view bytes, size_t& pos, size_t width) {
  need(bytes, pos, width);
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[pos + i]);
  pos += width;
  return v;
}

// IEEE 754 values travel least significant byte first.
template <typename F, typename U>
F readLittleEndianFloat(std::string_view bytes, size_t& pos) {
  need(bytes, pos, sizeof(U));
  U bits = 0;
  for (size_t i = 0; i < sizeof(U); ++i) {
    // The inner cast stops a negative char from sign-extending over higher bits; the outer one
    // widens before the shift, which reaches 56 for a double. Bytes 00 00 80 3F give 0x3F800000,
    // which is 1.0f.
    bits |= static_cast<U>(static_cast<uint8_t>(bytes[pos + i])) << (8 * i);
  }
  pos += sizeof(U);
  F f;
  // Copies the bit pattern; a plain cast would convert the integer's numeric value instead.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

WireValue decode(std::string_view bytes, size_t& pos, size_t depth);

WireArray decodeArray(std::string_view bytes, size_t& pos, size_t depth) {
  uint32_t n = readUint32(bytes, pos);
  WireArray items;
  // Each element uses up at least its kind byte, so an inflated count stops at the end of the
  // payload.
  for (uint32_t i = 0; i < n; ++i) items.push_back(decode(bytes, pos, depth + 1));
  return items;
}

WireObject decodeObject(std::string_view bytes, size_t& pos, size_t depth) {
  uint32_t n = readUint32(bytes, pos);
  WireObject pairs;
  // Names carry no kind byte. Pairs stay in wire order and repeated names are all kept.
  for (uint32_t i = 0; i < n; ++i) {
    // Name and value are read in separate statements because the evaluation order of call
    // arguments is not fixed, and both reads move pos.
    std::string name = readString(bytes, pos);
    WireValue value = decode(bytes, pos, depth + 1);
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

WireValue decode(std::string_view bytes, size_t& pos, size_t depth) {
  // The outermost value has depth 0, so depth 1000 is accepted and 1001 refused. Checking before
  // the kind byte is read makes the reported index that of the refused value.
  if (depth > maxValueDepth) {
    throw RangeError("value nesting deeper than " + std::to_string(maxValueDepth) + " at index " +
                     std::to_string(pos));
  }
  FieldKind kind = fieldKindFromCode(readByte(bytes, pos));
  switch (kind) {
    case FieldKind::fkNull:
      return WireValue::null();
    case FieldKind::fkBool:
      return WireValue::ofBool(readByte(bytes, pos) != 0);
    case FieldKind::fkInt8:
      return WireValue::ofInt8(static_cast<int8_t>(readByte(bytes, pos)));
    case FieldKind::fkInt16:
      // The reader returns an unsigned number; narrowing to the exact width restores the sign. FF
      // FE reads as 65534 and becomes -2. The wider integers work the same way.
      return WireValue::ofInt16(static_cast<int16_t>(readBigEndian(bytes, pos, 2)));
    case FieldKind::fkInt32:
      return WireValue::ofInt32(static_cast<int32_t>(readBigEndian(bytes, pos, 4)));
    case FieldKind::fkInt64:
      return WireValue::ofInt64(static_cast<int64_t>(readBigEndian(bytes, pos, 8)));
    case FieldKind::fkFloat32:
      return WireValue::ofFloat32(readLittleEndianFloat<float, uint32_t>(bytes, pos));
    case FieldKind::fkFloat64:
      return WireValue::ofFloat64(readLittleEndianFloat<double, uint64_t>(bytes, pos));
    case FieldKind::fkString:
      return WireValue::ofString(readString(bytes, pos));
    case FieldKind::fkJson:
      return WireValue::ofJson(readString(bytes, pos));
    // Bytes share the string layout, a 32-bit length and then raw content, so zero bytes inside
    // are kept.
    case FieldKind::fkBytes: {
      std::string raw = readString(bytes, pos);
      return WireValue::ofBytes(std::vector<uint8_t>(raw.begin(), raw.end()));
    }
    case FieldKind::fkArray:
      // Passes depth unchanged, since the helper adds one for its elements; adding it here too
      // would halve the permitted nesting.
      return WireValue::ofArray(decodeArray(bytes, pos, depth));
    case FieldKind::fkObject:
      return WireValue::ofObject(decodeObject(bytes, pos, depth));
    case FieldKind::fkVector: {
      uint32_t n = readUint32(bytes, pos);
      std::vector<float> elems;
      // Elements are bare 4-byte floats without kind bytes, so they bypass decode and its depth
      // count.
      for (uint32_t i = 0; i < n; ++i) {
        elems.push_back(readLittleEndianFloat<float, uint32_t>(bytes, pos));
      }
      return WireValue::ofVector(std::move(elems));
    }
  }
  return WireValue::null();
}

}  // namespace

void writeUint32(Bytes& buf, uint32_t value) {
  // Sends the top byte first; the cast keeps the low 8 bits of each shifted value. 258 is written
  // as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) buf.push_back(static_cast<char>(value >> shift));
}

void writeString(Bytes& buf, std::string_view text) {
  // Must precede the narrowing cast, which would write a wrapped length and make a reader lose its
  // place. Throwing here also leaves buf untouched.
  if (text.size() > std::numeric_limits<uint32_t>::max()) {
    throw ValueError("text of " + std::to_string(text.size()) +
                     " bytes is longer than a wire string can hold");
  }
  writeUint32(buf, static_cast<uint32_t>(text.size()));
  buf.append(text);
}

Bytes buildMessage(MessageKind kind, uint32_t requestId, std::string_view payload) {
  if (payload.size() > std::numeric_limits<uint32_t>::max()) {
    throw ValueError("payload of " + std::to_string(payload.size()) +
                     " bytes is longer than a frame can hold");
  }
  Bytes out;
  out.reserve(frameHeaderSize + payload.size());
  writeUint32(out, static_cast<uint32_t>(kind));
  // The length counts the payload alone, without the 12 header bytes.
  writeUint32(out, static_cast<uint32_t>(payload.size()));
  writeUint32(out, requestId);
  out.append(payload);
  return out;
}

Bytes makeQueryMessage(uint32_t requestId, std::string_view statement) {
  Bytes payload;
  writeString(payload, statement);
  // This byte lies outside the statement's own length but inside the payload's: an 8-byte
  // statement gives a payload of 4 + 8 + 1 = 13 and a frame of 25.
  payload.push_back('\0');
  return buildMessage(MessageKind::mkQuery, requestId, payload);
}

uint32_t readUint32(std::string_view bytes, size_t& pos) {
  return static_cast<uint32_t>(readBigEndian(bytes, pos, 4));
}

uint64_t readUint64(std::string_view bytes, size_t& pos) { return readBigEndian(bytes, pos, 8); }

uint8_t readByte(std::string_view bytes, size_t& pos) {
  need(bytes, pos, 1);
  return static_cast<uint8_t>(bytes[pos++]);
}

std::string readString(std::string_view bytes, size_t& pos) {
  uint32_t n = readUint32(bytes, pos);
  // Without this check substr would quietly return a shorter text. When it throws, pos has already
  // passed the length field.
  need(bytes, pos, n);
  std::string text(bytes.substr(pos, n));
  pos += n;
  return text;
}

FieldKind fieldKindFromCode(uint8_t code) {
  // Runs before the cast so that decode switches only on codes within the range.
  if (code > maxFieldKindCode) {
    throw RangeError("value " + std::to_string(code) + " out of range 0 .. " +
                     std::to_string(maxFieldKindCode));
  }
  return static_cast<FieldKind>(code);
}

void checkFrameKind(uint32_t kind) {
  // Tests the range only, not membership in MessageKind: 5 passes although no enumerator has that
  // value.
  if (kind < minFrameKind || kind > maxFrameKind) {
    throw RangeError("value " + std::to_string(kind) + " out of range " +
                     std::to_string(minFrameKind) + " .. " + std::to_string(maxFrameKind));
  }
}

// Leaves pos just after the value, so repeated calls decode consecutive values; bytes left over
// are not an error here.
WireValue deserializeValue(std::string_view bytes, size_t& pos) { return decode(bytes, pos, 0); }

}  // namespace velmora::client
