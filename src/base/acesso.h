#pragma once

#include <optional>
#include <vector>

namespace tarvex {

// Who an entry of a file's or folder's access list (Windows) names, as far as privacy goes. The
// system and the administrators read anything on the computer anyway, and "the creator" is this
// user for what this user makes.
enum class QuemAcessa { EsteUsuario, Sistema, Administradores, Criador, Outro };

struct EntradaAcesso {
  QuemAcessa Quem = QuemAcessa::Outro;
  bool Permite = true;  // an allowing entry (a denying one takes nothing away from privacy)
  bool Le = false;      // it lets its holder read the content or list the folder
};

// Whether nobody but this user may read under an access list; no list at all lets everybody in.
// An entry that children only inherit still counts: the folder's files would carry it.
bool SoEsteUsuarioLe(const std::optional<std::vector<EntradaAcesso>>& lista);

}  // namespace tarvex
