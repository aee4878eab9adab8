// Catalog records: fresh column definitions and the password-hash text.
#include "velmoradb/exec/catalog/catalog_records.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Empty text stands for absence here: applyDefaultValues, for one, adds no default for a column
// whose default_ is empty.
TEST(CatalogRecords, FreshColumnHasNoDefaultNoReferenceAndNoFlags) {
  ColumnDef c;
  EXPECT_TRUE(c.default_.empty());
  EXPECT_TRUE(c.refTable.empty());
  EXPECT_TRUE(c.refColumn.empty());
  EXPECT_TRUE(c.onDelete.empty());
  EXPECT_TRUE(c.onUpdate.empty());
  EXPECT_FALSE(c.isPrimaryKey || c.notNull || c.unique || c.autoIncrement);
}

TEST(CatalogRecords, PasswordHashesAreSaltedAndRecognised) {
  std::string a = derivePasswordHash("s3cret");
  std::string b = derivePasswordHash("s3cret");
  // Equal passwords give different texts, so comparing two derived hashes cannot tell whether the
  // passwords match.
  EXPECT_NE(a, b);
  for (const auto& h : {a, b}) {
    EXPECT_TRUE(isPasswordHashText(h)) << h;
    EXPECT_EQ(h.find("s3cret"), std::string::npos);
  }
}

TEST(CatalogRecords, OrdinaryPasswordsAreNotHashTexts) {
  std::string good = derivePasswordHash("x");
  // The salt is the 32 characters after the second '$'; with the prefix "pbkdf2sha256$100000$" the
  // signs sit at 12 and 19, so it starts at 20.
  std::string salt = good.substr(good.find('$', good.find('$') + 1) + 1, 32);
  // The right prefix is not enough: a three-character digest, a count of "x" or one character too
  // many is refused.
  for (const std::string& text : {std::string(""), std::string("password"), std::string("12345"),
                                  std::string("a$b$c$d"), "pbkdf2sha256$100000$" + salt + "$abc",
                                  "pbkdf2sha256$x$" + salt + "$" + std::string(64, 'a'),
                                  "pbkdf2sha256$1$" + std::string(32, 'A') + "$" + std::string(64, 'a'),
                                  good + "0"})
    EXPECT_FALSE(isPasswordHashText(text)) << text;
}

}  // namespace
}  // namespace velmora
