#include "filebase/crc.h"

#include <gtest/gtest.h>

#include <random>

#include "filebase_fixture.h"

namespace kv {
namespace {

// Bit-by-bit CRC-32, independent of any table or library.
uint32_t ReferenceCrc(const std::string& data) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

TEST(CrcTest, AreaKeyIsTheComplementOfTheCrc) {
  EXPECT_EQ(AreaKey("abc", 3), 0xCADBBE3Du);
  EXPECT_EQ(Crc32("abc"), 0x352441C2u);
  EXPECT_EQ(AreaKey("abc"), 0xCADBBE3Du);
  EXPECT_EQ(AreaKey("BAD_FILES"), ~ReferenceCrc("BAD_FILES"));
  EXPECT_EQ(AreaKey("abcdef", 3), 0xCADBBE3Du);  // only the first length bytes
  // A fixed length past the text counts NUL bytes, as a zeroed field holds.
  EXPECT_EQ(AreaKey("ab", 31), ~ReferenceCrc(test::Padded("ab", 31)));
  EXPECT_EQ(AreaKey(""), 0xFFFFFFFFu);
}

TEST(CrcTest, Crc32FileAgreesWithStandardCrc) {
  test::TempDir dir;
  std::mt19937 rng(7);
  std::string big(3 * 1024 * 1024 + 17, '\0');  // several read chunks and a partial one
  for (char& c : big) c = static_cast<char>(rng());
  const std::pair<const char*, std::string> cases[] = {
      {"EMPTY", ""},
      {"CHECK", "123456789"},
      {"SMALL", std::string("\x00\xFF\r\n\x1A", 5)},
      {"BIG", big},
  };
  for (const auto& [name, data] : cases) {
    test::WriteRaw(dir / name, data);
    uint32_t crc = 1;
    ASSERT_TRUE(Crc32File(Env::Default(), dir / name, &crc).ok()) << name;
    EXPECT_EQ(crc, ReferenceCrc(data)) << name;
    EXPECT_EQ(Crc32(data), crc) << name;
  }
  uint32_t crc = 0;
  ASSERT_TRUE(Crc32File(Env::Default(), dir / "CHECK", &crc).ok());
  EXPECT_EQ(crc, 0xCBF43926u);
  ASSERT_TRUE(Crc32File(Env::Default(), dir / "EMPTY", &crc).ok());
  EXPECT_EQ(crc, 0u);
}

TEST(CrcTest, AFileWithoutACrcIsAnError) {
  test::TempDir dir;
  uint32_t crc = 0;
  EXPECT_FALSE(Crc32File(Env::Default(), dir / "MISSING.ZIP", &crc).ok());
  // A directory cannot be read as a file.
  EXPECT_FALSE(Crc32File(Env::Default(), dir.path(), &crc).ok());
  FaultEnv env;
  test::WriteRaw(dir / "LOCKED.ZIP", "data");
  env.FailOpen(dir / "LOCKED.ZIP");
  EXPECT_FALSE(Crc32File(&env, dir / "LOCKED.ZIP", &crc).ok());
}

}  // namespace
}  // namespace kv
