// Password hashing of catalog users and small lookups on table definitions.
#include "velmoradb/exec/catalog/catalog_records.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>

#include "velmoradb/core/errors.h"

namespace velmora {

namespace {

constexpr std::string_view kHashScheme = "pbkdf2sha256";
// Written into each hash text beside the salt, so a text carries the count it was derived with.
// isPasswordHashText checks the form of that field, not that it equals this number.
constexpr int kHashIterations = 100000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;

std::string toHex(const unsigned char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  // High half of the byte first: 0x3f becomes "3f", so n bytes give exactly 2n digits.
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0f]);
  }
  return out;
}

bool isLowerHex(std::string_view s, size_t len) {
  if (s.size() != len) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

// The pointer goes into `columns`, so adding or removing columns can leave it dangling.
const ColumnDef* TableDef::findColumn(std::string_view colName) const {
  for (const auto& c : columns)
    if (c.name == colName) return &c;
  return nullptr;
}

std::string IndexDef::catalogKey() const {
  std::string key = table;
  for (const auto& c : columns) key += "." + c;
  return key;
}

std::string derivePasswordHash(std::string_view password) {
  unsigned char salt[kSaltBytes];
  // A new salt per call makes two hashes of one password differ, so texts cannot be compared to
  // test a password.
  if (RAND_bytes(salt, static_cast<int>(kSaltBytes)) != 1)
    throw VelmoraError("Password hashing failed: no random salt available");
  unsigned char key[kKeyBytes];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                        static_cast<int>(kSaltBytes), kHashIterations, EVP_sha256(),
                        static_cast<int>(kKeyBytes), key) != 1)
    throw VelmoraError("Password hashing failed");
  // With these constants the text has 12 + 1 + 6 + 1 + 32 + 1 + 64 = 117 characters.
  return std::string(kHashScheme) + "$" + std::to_string(kHashIterations) + "$" +
         toHex(salt, kSaltBytes) + "$" + toHex(key, kKeyBytes);
}

bool isPasswordHashText(std::string_view text) {
  size_t a = text.find('$');
  if (a == std::string_view::npos) return false;
  size_t b = text.find('$', a + 1);
  if (b == std::string_view::npos) return false;
  size_t c = text.find('$', b + 1);
  if (c == std::string_view::npos) return false;
  std::string_view scheme = text.substr(0, a);
  std::string_view count = text.substr(a + 1, b - a - 1);
  // Nine digits at most keep the count within a 32-bit int (999999999).
  if (scheme.empty() || count.empty() || count.size() > 9) return false;
  for (char ch : scheme)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) return false;
  for (char ch : count)
    if (ch < '0' || ch > '9') return false;
  // The last field runs to the end of the text, so a fourth '$' or trailing characters fail the
  // hex check.
  return isLowerHex(text.substr(b + 1, c - b - 1), kSaltBytes * 2) &&
         isLowerHex(text.substr(c + 1), kKeyBytes * 2);
}

}  // namespace velmora
