#pragma once

// What the page tests against the real program share: a user's home for it and for the
// browser, the wait for its port and key, and the browser test's environment.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apoio/casa.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/relogio_fixo.h"

namespace tarvex::teste {

// A home with its runtime folder, the browser's own home beside it and the data folder's path.
// What runs from it (the program, the browser test) reads the clock given.
struct CasaDoTeste {
  explicit CasaDoTeste(const RelogioFixo& relogio);
  PastaTemporaria raiz;
  std::filesystem::path dados;  // where the program keeps its files
  std::vector<std::string> ambiente;
};

struct Endereco {
  std::string porta, chave;
};
// The port and key the program wrote, within 15 s; nothing (and its output on stderr) when it
// did not get there.
std::optional<Endereco> EsperaEndereco(const CasaDoTeste& casa, const std::filesystem::path& saida);

// The browser test's environment: the home's, with the browser's HOME, the address, the key and
// the artefacts folder.
std::vector<std::string> AmbienteDoNavegador(const CasaDoTeste& casa, const Endereco& e,
                                             const std::string& artefatos);

}  // namespace tarvex::teste
