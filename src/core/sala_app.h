#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/instante.h"
#include "records/queda.h"

namespace tarvex {

// The most computers in a room, as the application tells it.
inline constexpr int kMaximoSala = 4;

// A room member as the application shows it.
struct membroSala {
  std::string Id;
  std::string Nome;
  std::string Estado;
  std::string UltimaQueda;
  std::string Versao;
  bool AoVivo = false;
  Instante Desde;
};

// What the application uses of the room connection; the real one is a thin layer over
// Conexao, tests put a fake in its place.
class SalaApp {
 public:
  virtual ~SalaApp() = default;
  virtual void Iniciar() = 0;
  virtual void EntrarNaSala(const std::string& codigo, bool quieto) = 0;
  virtual void MudarNome(const std::string& nome) = 0;
  // The relay's origin changed (the room dialog's "Servidor da sala").
  virtual void MudarServidor(const std::string& origem) = 0;
  virtual void Remover(const std::string& id) = 0;
  virtual void Sair(const std::string& motivo) = 0;
  virtual void Acordar() = 0;
  virtual void AvisaQueda(const Queda& q) = 0;
  virtual void AvisaDormiu(const Instante& antes, const Instante& depois) = 0;
  virtual void TentarAgora() = 0;
  virtual bool Conectado() = 0;
  virtual bool Entrando() = 0;
  // Refused as full on a quiet rejoin: the code stays saved and the room shows as full.
  virtual bool Cheia() = 0;
  virtual std::string Codigo() = 0;
  virtual std::vector<membroSala> Pessoas() = 0;
};

// The application's side of the room's events.
struct EventosSala {
  std::function<void(const std::string& id, const std::string& titulo, const std::string& texto,
                     bool caiu)>
      AoAlerta;
  std::function<void(const std::string& id, const std::string& nome)> AoCaiu;
  std::function<void()> AoSalaCheia;
};

// The program's room connection for member id and name, with the events installed; not yet
// started.
std::shared_ptr<SalaApp> NovaSalaApp(const std::string& id, const std::string& nome,
                                     const std::string& versao, EventosSala eventos);

}  // namespace tarvex
