#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "base/instante.h"

namespace tarvex {

// How often the room may make this computer speak up: a bound per member and one for the whole
// room, each over the last minute. A relay inventing joins and falls, or a member whose line
// flaps, gets no more out of the user's screen and speakers than this.
class LimiteAvisos {
 public:
  static constexpr Duracao kJanela = std::chrono::minutes(1);

  LimiteAvisos(size_t porMembro, size_t total) : porMembro_(porMembro), total_(total) {}

  // True, and counted, when one more for member `id` fits at `agora`.
  bool Permite(const std::string& id, const Instante& agora);

 private:
  void esquece(std::deque<Instante>& vezes, const Instante& agora) const;

  size_t porMembro_, total_;
  std::map<std::string, std::deque<Instante>> porId_;  // never more than total_ ids
  std::deque<Instante> todas_;
};

}  // namespace tarvex
