#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex {

struct RespostaLocal {
  int status = 0;
  std::string corpo;
  std::vector<std::pair<std::string, std::string>> cabecalhos;

  // The first value of a header (names of any case), empty when absent.
  std::string cabecalho(std::string_view nome) const;
};

// One request to a copy of the program on this machine's loopback (a second copy asking the
// first), the whole exchange within `limite`; nothing when it does not answer in time.
std::optional<RespostaLocal> PedeLocal(
    int porta, std::string_view metodo, std::string_view alvo,
    const std::vector<std::pair<std::string, std::string>>& cabecalhos, std::string_view corpo,
    std::chrono::milliseconds limite);

}  // namespace tarvex
