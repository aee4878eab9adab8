// Byte codecs of the wire protocol: the 12-byte frame header (kind, payload
// length, request id, all big-endian 32-bit), message kinds, strings and the
// decoding of typed values. Pure functions; no I/O and no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clients/wire_value.h"

namespace velmora::client {

enum class MessageKind : uint32_t {
  mkQuery = 0x02,
  mkClose = 0x07,
  mkReady = 0x81,
  mkData = 0x82,
  mkComplete = 0x83,
  mkError = 0x84,
};

inline constexpr size_t frameHeaderSize = 12;
inline constexpr uint32_t minFrameKind = 1;
inline constexpr uint32_t maxFrameKind = 137;
// Arrays and objects nested deeper than this are refused, so a hostile
// answer cannot exhaust the stack.
inline constexpr size_t maxValueDepth = 1000;

// Byte sequences are held in std::string; these copy between text and bytes.
using Bytes = std::string;
inline Bytes toBytes(std::string_view text) { return Bytes(text); }
inline std::string toString(const Bytes& bytes) { return bytes; }

void writeUint32(Bytes& buf, uint32_t value);
// Raises ValueError for a text longer than a 32-bit length can express.
void writeString(Bytes& buf, std::string_view text);
Bytes buildMessage(MessageKind kind, uint32_t requestId, std::string_view payload);
Bytes makeQueryMessage(uint32_t requestId, std::string_view statement);

// Readers advance `pos`; a read past the end raises IndexError naming the
// offending position and the last valid index.
uint32_t readUint32(std::string_view bytes, size_t& pos);
uint64_t readUint64(std::string_view bytes, size_t& pos);
std::string readString(std::string_view bytes, size_t& pos);
uint8_t readByte(std::string_view bytes, size_t& pos);

// A kind byte above 13 raises RangeError.
FieldKind fieldKindFromCode(uint8_t code);
// A frame kind outside 1..137 raises RangeError.
void checkFrameKind(uint32_t kind);

// Decodes one value. Counts are trusted as they stand and fail at the first
// read past the end; nothing is reserved from a count before its bytes are
// read. Nesting deeper than maxValueDepth raises RangeError.
WireValue deserializeValue(std::string_view bytes, size_t& pos);

}  // namespace velmora::client
