// The sample report and statement, byte for byte, against copies kept in the tree: a change in
// how the pages are put together must not change what an outage log without the path's clauses
// gives. An intended change rewrites the copies with TARVEX_REGRAVA_PAGINAS=1 (look at the diff).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "apoio/pasta_temporaria.h"
#include "base/versao.h"
#include "exemplos_paginas.h"

namespace tarvex {
namespace {

// The program's version stands as a mark in the kept copy, so a release does not touch it.
const std::string kComVersao = std::string("Tarvex ") + kVersao;
constexpr std::string_view kMarcaVersao = "Tarvex {{VERSAO}}";

std::filesystem::path guardada(const std::string& nome) {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "paginas" /
         nome;
}

std::string trocaTodos(std::string s, std::string_view de, std::string_view para) {
  for (size_t p = s.find(de); p != std::string::npos; p = s.find(de, p + para.size()))
    s.replace(p, de.size(), para);
  return s;
}

// Where two texts part, with a little of each from there.
std::string ondeDiferem(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i])
    ++i;
  const size_t de = i < 60 ? 0 : i - 60;
  return "byte " + std::to_string(i) + "\nesperado: " + a.substr(de, 160) +
         "\nobtido:   " + b.substr(de, 160);
}

void comparaComAGuardada(const Resultado<std::filesystem::path>& r, const std::string& nome) {
  ASSERT_TRUE(r.ok()) << r.erro();
  const std::string pagina = trocaTodos(teste::LeArquivo(r.valor()), kComVersao, kMarcaVersao);
  ASSERT_FALSE(pagina.empty());
  if (std::getenv("TARVEX_REGRAVA_PAGINAS")) teste::EscreveArquivo(guardada(nome), pagina);
  const std::string esperada = teste::LeArquivo(guardada(nome));
  ASSERT_FALSE(esperada.empty()) << guardada(nome);
  EXPECT_TRUE(pagina == esperada) << ondeDiferem(esperada, pagina);
}

TEST(PaginasGuardadas, RelatorioDeExemplo) {
  teste::PastaTemporaria pasta;
  comparaComAGuardada(teste::EscreveRelatorioDeExemplo(pasta.caminho(), false), "relatorio.html");
}

TEST(PaginasGuardadas, ExtratoDeExemplo) {
  teste::PastaTemporaria pasta;
  comparaComAGuardada(teste::EscreveExtratoDeExemplo(pasta.caminho(), false),
                      "extrato-2026-11.html");
}

}  // namespace
}  // namespace tarvex
