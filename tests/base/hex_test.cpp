/*
 * Checks hex encoding and decoding both ways, and the texts that decoding refuses.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

namespace tarvex {
namespace {

TEST(Hex, IdaEVoltaEMaiusculas) {
  // The length is explicit because the leading NUL would otherwise end the string.
  EXPECT_EQ(Hex(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
  EXPECT_EQ(DeHex("007F80ff"), std::string("\x00\x7f\x80\xff", 4));
  EXPECT_EQ(DeHex(""), "");
}

TEST(Hex, RecusaTamanhoImparENaoHex) {
  EXPECT_FALSE(DeHex("abc"));
  EXPECT_FALSE(DeHex("0g"));
  EXPECT_FALSE(DeHex("  "));
}

}  // namespace
}  // namespace tarvex
