#include "relay/pedido.h"

#include "relay/config.h"

namespace tarvex::relay {

namespace {

bool base64url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The unreserved characters of URLs: nothing in them needs escaping anywhere.
bool seguro(char c) {
  return base64url(c) || c == '.' || c == '~';
}

constexpr std::string_view kPrefixo = "/v1/sala/";
constexpr std::string_view kPrefixoV2 = "/v2/sala/";

}  // namespace

bool SalaValida(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool MembroValido(std::string_view id) {
  if (id.size() < 16 || id.size() > 64) return false;
  for (char c : id) {
    if (!seguro(c)) return false;
  }
  return true;
}

bool PerfilValido(std::string_view perfil) {
  if (perfil.empty() || perfil.size() > kLimitePerfil) return false;
  for (char c : perfil) {
    if (!base64url(c)) return false;
  }
  return true;
}

std::optional<PedidoSala> LePedidoSala(std::string_view alvo) {
  const bool v2 = alvo.starts_with(kPrefixoV2);
  if (!v2 && !alvo.starts_with(kPrefixo)) return std::nullopt;
  alvo.remove_prefix(kPrefixo.size());
  size_t q = alvo.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  PedidoSala p;
  p.Sala = std::string(alvo.substr(0, q));
  if (!SalaValida(p.Sala)) return std::nullopt;
  // The two versions' ids come from different derivations; kept apart all the same, so that a
  // copy of one version never lands among members that cannot read it.
  if (v2) p.Sala.insert(0, "v2:");
  std::string_view consulta = alvo.substr(q + 1);
  bool temMembro = false, temPerfil = false;
  // Each of the two keys exactly once, nothing else: a fragment, an escape or a stray key is
  // not something the client sends.
  while (true) {
    size_t e = consulta.find('&');
    std::string_view par = consulta.substr(0, e);
    size_t igual = par.find('=');
    if (igual == std::string_view::npos) return std::nullopt;
    std::string_view chave = par.substr(0, igual), valor = par.substr(igual + 1);
    if (chave == "membro" && !temMembro) {
      temMembro = true;
      p.Membro = std::string(valor);
    } else if (chave == "perfil" && !temPerfil) {
      temPerfil = true;
      p.Perfil = std::string(valor);
    } else {
      return std::nullopt;
    }
    if (e == std::string_view::npos) break;
    consulta.remove_prefix(e + 1);
  }
  if (!temMembro || !temPerfil || !MembroValido(p.Membro) || !PerfilValido(p.Perfil)) {
    return std::nullopt;
  }
  return p;
}

}  // namespace tarvex::relay
