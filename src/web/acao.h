#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvex {

// The action request's two texts.
struct pedidoAcao {
  std::string Acao;
  std::string Valor;
};

// The body of "/api/acao": the first JSON value within its first 4096 bytes, an object (or
// null) whose keys match "acao" and "valor" without regard to case and whose values are texts
// (or null). nullopt for anything else.
std::optional<pedidoAcao> LePedidoAcao(std::string_view corpo);

// The inner record of the action "aparelho"; the whole text must be one JSON value.
struct pedidoAparelho {
  std::string Rede;
  std::string Papel;
  std::string Ip;
};
std::optional<pedidoAparelho> LePedidoAparelho(std::string_view texto);

// White space trimmed at both ends (ASCII and Unicode spaces).
std::string aparaEspacos(std::string_view texto);
// How many characters (code points) a UTF-8 text holds; a stray byte counts as one.
size_t contaCaracteres(std::string_view texto);
// A private IPv4 address (10/8, 172.16/12, 192.168/16), also in its IPv6-mapped form.
bool ipPrivado(std::string_view texto);

}  // namespace tarvex
