#include "base/alca_windows.h"

#include <gtest/gtest.h>

#include <utility>

namespace tarvex {
namespace {

bool aberta(HANDLE h) {
  DWORD marcas = 0;
  return GetHandleInformation(h, &marcas) != 0;
}

// A handle is closed exactly once, by whoever holds it last, never after Solta, and what a
// call writes through Preenche replaces (and closes) what was held.
TEST(Alca, FechaUmaVezPeloUltimoDono) {
  const HANDLE evento = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(evento, nullptr);
  {
    AlcaHandle a(evento);
    AlcaHandle b(std::move(a));
    EXPECT_FALSE(a.valida());
    AlcaHandle c;
    c = std::move(b);
    EXPECT_EQ(c.h(), evento);
    EXPECT_TRUE(aberta(evento));
  }
  EXPECT_FALSE(aberta(evento));

  const HANDLE outro = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    AlcaHandle d(outro);
    EXPECT_EQ(d.Solta(), outro);
  }
  EXPECT_TRUE(aberta(outro));
  AlcaHandle e(outro);
  HANDLE* destino = e.Preenche();
  EXPECT_FALSE(aberta(outro));
  EXPECT_FALSE(e.valida());
  AlcaHandle origem(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), origem.h(), GetCurrentProcess(), destino, 0,
                              FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_TRUE(e.valida());
  EXPECT_TRUE(aberta(e.h()));
  // INVALID_HANDLE_VALUE, what CreateFileW gives on failure, holds nothing.
  EXPECT_FALSE(AlcaHandle(INVALID_HANDLE_VALUE).valida());
}

}  // namespace
}  // namespace tarvex
