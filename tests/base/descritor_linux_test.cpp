#include "base/descritor_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace tarvex {
namespace {

bool aberto(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// The descriptor is closed exactly once, by whoever holds it last, and never after Solta.
TEST(Descritor, FechaUmaVezPeloUltimoDono) {
  int par[2];
  ASSERT_EQ(::pipe2(par, O_CLOEXEC), 0);
  const int leitura = par[0], escrita = par[1];
  {
    Descritor a(leitura);
    Descritor b(std::move(a));
    EXPECT_FALSE(a.valido());
    EXPECT_TRUE(a.Fecha());  // nothing left to close: no error
    EXPECT_TRUE(aberto(leitura));
    Descritor c;
    c = std::move(b);
    EXPECT_EQ(c.fd(), leitura);
    EXPECT_TRUE(aberto(leitura));
  }
  EXPECT_FALSE(aberto(leitura));

  {
    Descritor d(escrita);
    EXPECT_EQ(d.Solta(), escrita);
  }
  EXPECT_TRUE(aberto(escrita));
  Descritor e(escrita);
  Descritor f(::dup(escrita));
  e = std::move(f);  // the old one is closed on assignment
  EXPECT_FALSE(aberto(escrita));
  EXPECT_TRUE(e.Fecha());
}

}  // namespace
}  // namespace tarvex
