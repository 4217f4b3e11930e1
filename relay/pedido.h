#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvex::relay {

// What a valid upgrade request names: /v1/sala/<room id>?membro=<member id>&perfil=<profile>,
// or the same under /v2/ for rooms of the second protocol, which the relay keeps apart.
struct PedidoSala {
  std::string Sala;    // 32 lower-case hex characters; "v2:" before them for a /v2/ room
  std::string Membro;  // 16 to 64 URL-safe characters
  std::string Perfil;  // base64url, at most kLimitePerfil characters
};

// The request target parsed and checked; nullopt for anything else (the caller refuses it
// without saying why).
std::optional<PedidoSala> LePedidoSala(std::string_view alvo);

bool SalaValida(std::string_view id);
bool MembroValido(std::string_view id);
bool PerfilValido(std::string_view perfil);

}  // namespace tarvex::relay
