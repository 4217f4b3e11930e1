/*
 * Makes a temporary home for the program, polls the files the program writes there for its port
 * and key, and derives the browser test's variables from both.
 */
#include "casa_navegador.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace tarvex::teste {

namespace fs = std::filesystem;

CasaDoTeste::CasaDoTeste(const RelogioFixo& relogio)
    : dados(raiz / ".local/share/Tarvex"), ambiente(AmbienteDaCasa(raiz.caminho())) {
  const std::vector<std::string> r = relogio.Ambiente();
  ambiente.insert(ambiente.end(), r.begin(), r.end());
  fs::create_directories(raiz / "navegador");
}

std::optional<Endereco> EsperaEndereco(const CasaDoTeste& casa, const fs::path& saida) {
  Endereco e;
  // 300 tries of 50 ms make up the 15 s.
  for (int i = 0; i < 300 && e.porta.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    e.porta = LeArquivo(casa.dados / "porta.txt");
  }
  // Read once, after the port: a key not yet on disk by then counts as a failure.
  e.chave = LeArquivo(casa.dados / "chave.txt");
  if (e.porta.empty() || e.chave.empty()) {
    std::fprintf(stderr, "tarvex sem porta:\n%s\n", LeArquivo(saida).c_str());
    return std::nullopt;
  }
  return e;
}

std::vector<std::string> AmbienteDoNavegador(const CasaDoTeste& casa, const Endereco& e,
                                             const std::string& artefatos) {
  std::vector<std::string> amb = casa.ambiente;
  // Relies on HOME being the first entry of AmbienteDaCasa; the constructor appends the clock's
  // variables at the end, so it stays there.
  amb[0] = "HOME=" + (casa.raiz / "navegador").string();
  amb.push_back("TARVEX_URL=http://127.0.0.1:" + e.porta);
  amb.push_back("TARVEX_CHAVE=" + e.chave);
  amb.push_back("TARVEX_ARTEFATOS=" + artefatos);
  return amb;
}

}  // namespace tarvex::teste
