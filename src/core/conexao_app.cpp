// The application's room connection: Conexao behind the application's view of it.
#include <utility>

#include "core/sala_app.h"
#include "room/conexao.h"

namespace tarvex {
namespace {

// Passes the application's room calls to the Conexao it owns, so callers holding a SalaApp need
// not know that type. The factory below builds the connection, sets its limit and handlers, and
// only then wraps it. Calls go straight through with no state or locking added here; only the
// member list is converted.
class SalaConexao final : public SalaApp {
 public:
  explicit SalaConexao(std::unique_ptr<Conexao> c) : c_(std::move(c)) {}
  void Iniciar() override { c_->Iniciar(); }
  void EntrarNaSala(const std::string& codigo, bool quieto) override {
    c_->EntrarNaSala(codigo, quieto);
  }
  void MudarNome(const std::string& nome) override { c_->MudarNome(nome); }
  void MudarServidor(const std::string& origem) override { c_->MudarServidor(origem); }
  void Remover(const std::string& id) override { c_->Remover(id); }
  void Sair(const std::string& motivo) override { c_->Sair(motivo); }
  void Acordar() override { c_->Acordar(); }
  void AvisaQueda(const Queda& q) override { c_->AvisaQueda(q); }
  void AvisaDormiu(const Instante& a, const Instante& d) override { c_->AvisaDormiu(a, d); }
  void TentarAgora() override { c_->TentarAgora(); }
  bool Conectado() override { return c_->Conectado(); }
  bool Entrando() override { return c_->Entrando(); }
  bool Cheia() override { return c_->Cheia(); }
  std::string Codigo() override { return c_->Codigo(); }
  std::vector<membroSala> Pessoas() override {
    std::vector<membroSala> r;
    for (auto& p : c_->Pessoas()) {
      // The strings are moved out, which relies on the list being this call's own and not the
      // connection's live one.
      r.push_back(membroSala{std::move(p.Id), std::move(p.Nome), std::move(p.Estado),
                             std::move(p.UltimaQueda), std::move(p.Versao), p.AoVivo, p.Desde});
    }
    return r;
  }

 private:
  // Never null: each call dereferences it unchecked.
  std::unique_ptr<Conexao> c_;
};

}  // namespace

std::shared_ptr<SalaApp> NovaSalaApp(const std::string& id, const std::string& nome,
                                     const std::string& versao, EventosSala eventos) {
  auto c = NovaConexao(id, nome, versao);
  // The limit leaves out this member: a room of 8 would allow 7 others.
  c->maxOutros = kMaximoSala - 1;
  // Handlers go in before the caller can reach Iniciar, so no event finds them unset.
  c->AoAlerta = std::move(eventos.AoAlerta);
  c->AoCaiu = std::move(eventos.AoCaiu);
  c->AoSalaCheia = std::move(eventos.AoSalaCheia);
  return std::make_shared<SalaConexao>(std::move(c));
}

}  // namespace tarvex
