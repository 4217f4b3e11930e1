#pragma once

// The local API's view of the program: what its handlers read and what they drive, each a
// narrow interface that the application wires to its own parts.

#include <filesystem>
#include <functional>
#include <string>

#include "base/instante.h"
#include "base/resultado.h"
#include "records/historico.h"
#include "web/estado.h"
#include "web/pedido.h"
#include "web/qualidade.h"

namespace tarvex {

// The live state: snapshots to render, and the two changes the pages make to it.
class EstadoApi {
 public:
  virtual ~EstadoApi() = default;
  // Reading it hands out the pending message and brings the alerts up to date with the room.
  virtual fotoEstado Foto() = 0;
  virtual fotoQualidade Qualidade() = 0;
  // Drops the alerts of members who came back; those still out stay.
  virtual void FechaAlertasVoltados() = 0;
  // Whether t is a live one-time ticket of the page; it is spent either way.
  virtual bool TrocaFicha(const std::string& t) = 0;
};

// The settings the pages change; each change is saved.
class AjustesApi {
 public:
  enum class Chave { Som, Janela, Navegador };
  virtual ~AjustesApi() = default;
  virtual void Liga(Chave qual, bool ligado) = 0;
  virtual void MudaNome(const std::string& nome) = 0;
  virtual void MudaMudo(const std::string& id, bool mudo) = 0;
  virtual void MudaSala(const std::string& codigo) = 0;
  // The relay's origin, empty for the default; false when it was already the one saved.
  virtual bool MudaServidor(const std::string& origem) = 0;
  virtual void MudaAparelho(const std::string& rede, const std::string& papel,
                            const std::string& ip) = 0;
  // Starting with the user's logon lives with the system, not in the settings file.
  virtual Erro MudaLogin(bool ligado) = 0;
};

// The room connection; each call does nothing while there is none yet.
class SalaApi {
 public:
  virtual ~SalaApi() = default;
  virtual void EntrarNaSala(const std::string& codigo) = 0;
  virtual void MudarNome(const std::string& nome) = 0;
  virtual void MudarServidor(const std::string& origem) = 0;
  virtual void Remover(const std::string& id) = 0;
};

// The desktop: windows are the UI thread's, so these only queue work for it.
class ConchaApi {
 public:
  virtual ~ConchaApi() = default;
  virtual void Abrir(const std::string& caminho) = 0;
  // The interface in the default browser.
  virtual void AbrirNoNavegador() = 0;
  virtual void MostrarJanela() = 0;
  virtual void EsconderAviso() = 0;
};

// The files the pages ask the records for.
class RegistrosApi {
 public:
  virtual ~RegistrosApi() = default;
  // The report's path; empty when there is no outage to report.
  virtual Resultado<std::filesystem::path> Relatorio() = 0;
  // The statement of one month; empty when nothing was recorded in it.
  virtual Resultado<std::filesystem::path> Extrato(int ano, int mes) = 0;
  virtual std::filesystem::path Pasta() = 0;
};

// The updater and the program's end.
class AtualizadorApi {
 public:
  virtual ~AtualizadorApi() = default;
  // Asks the update service; returns when it answered or failed.
  virtual void Procura() = 0;
  virtual situacaoAtualizacao Situacao() = 0;
  // These two start on a task of their own: the reply goes out first.
  virtual void Atualiza() = 0;
  virtual void Encerra() = 0;
};

// Everything the routes need, fixed before the server starts.
struct ServicosApi {
  int porta = 0;
  std::string token;  // the access key
  EstadoApi* estado = nullptr;
  AjustesApi* ajustes = nullptr;
  SalaApi* sala = nullptr;
  ConchaApi* concha = nullptr;
  RegistrosApi* registros = nullptr;
  AtualizadorApi* atualizador = nullptr;
  historicoPing* hist = nullptr;
  std::function<Instante()> agora;
};

// The whole local API: the host check around the route table.
Manipulador RotasApi(const ServicosApi& s);
// h behind the access-key check.
Manipulador Protegido(const std::string& token, Manipulador h);
// "/api/acao".
Resposta RespondeAcao(const Pedido& p, const ServicosApi& s);

// What the copy serving on porta with this key answers to "/ping?n=" + nonce, proving it holds
// the key of chave.txt: an HMAC-SHA-256 of the port and the nonce, in hexadecimal.
std::string provaDeInstancia(const std::string& chave, int porta, std::string_view nonce);

}  // namespace tarvex
