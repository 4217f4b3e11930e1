#include "core/limite_avisos.h"

namespace tarvex {

void LimiteAvisos::esquece(std::deque<Instante>& vezes, const Instante& agora) const {
  // A clock set back leaves times "in the future": they go too, rather than silence the room.
  while (!vezes.empty() &&
         (agora.Menos(vezes.front()) >= kJanela || agora.Menos(vezes.front()) < Duracao::zero())) {
    vezes.pop_front();
  }
}

bool LimiteAvisos::Permite(const std::string& id, const Instante& agora) {
  esquece(todas_, agora);
  for (auto it = porId_.begin(); it != porId_.end();) {
    esquece(it->second, agora);
    it = it->second.empty() ? porId_.erase(it) : std::next(it);
  }
  if (todas_.size() >= total_) return false;
  auto& deste = porId_[id];
  if (deste.size() >= porMembro_) return false;
  deste.push_back(agora);
  todas_.push_back(agora);
  return true;
}

}  // namespace tarvex
