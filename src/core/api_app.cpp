// The local API wired to the application: each of its narrow views served by App's parts.
#include <memory>

#include "core/app.h"
#include "core/sistema.h"
#include "records/dados.h"
#include "records/extrato.h"
#include "records/relatorio.h"
#include "shell/shell.h"
#include "web/api.h"

namespace tarvex {
namespace {

// One object behind six interfaces, holding nothing but a reference to App, which must outlive it.
// Settings calls only store and save; the room calls below act on the live connection.
class ApiDoApp final : public EstadoApi,
                       public AjustesApi,
                       public SalaApi,
                       public ConchaApi,
                       public RegistrosApi,
                       public AtualizadorApi {
 public:
  explicit ApiDoApp(App& app) : app_(app) {}

  // ---- The live state.
  fotoEstado Foto() override { return app_.foto(); }
  fotoQualidade Qualidade() override { return app_.fotoDaQualidade(); }
  void FechaAlertasVoltados() override {
    app_.vivo.com([](vivoApp& v) {
      std::vector<alerta> abertos;
      for (const auto& al : v.alertas) {
        // A zero Voltou, as aoCaiu sets it, marks an alert still open; the others are dropped.
        if (al.Voltou.EZero()) abertos.push_back(al);
      }
      v.alertas = std::move(abertos);
    });
  }
  // A ficha works once: App::trocaFicha erases the match even when it has expired, and then
  // returns false.
  bool TrocaFicha(const std::string& t) override { return app_.trocaFicha(t); }

  // ---- The settings: changed under the lock (maps replaced, never changed in place), then
  // saved without it.
  void Liga(Chave qual, bool ligado) override {
    muda([&](Config& c) {
      switch (qual) {
        case Chave::Som:
          c.Som = ligado;
          break;
        case Chave::Janela:
          c.Janela = ligado;
          break;
        case Chave::Navegador:
          c.Navegador = ligado;
          break;
      }
    });
  }
  void MudaNome(const std::string& nome) override {
    muda([&](Config& c) { c.Nome = nome; });
  }
  void MudaMudo(const std::string& id, bool mudo) override {
    muda([&](Config& c) {
      // Unmuting erases the entry instead of storing false, because aoAlerta and aoCaiu test
      // whether the id is present, not its value.
      auto mudos = c.Mudos;
      if (mudo)
        mudos[id] = true;
      else
        mudos.erase(id);
      c.Mudos = std::move(mudos);
    });
  }
  void MudaSala(const std::string& codigo) override {
    muda([&](Config& c) { c.Sala = codigo; });
  }
  bool MudaServidor(const std::string& origem) override {
    // An unchanged origin returns false and skips the write to disk.
    const bool mudou = app_.vivo.com([&](vivoApp& v) {
      if (v.cfg.Servidor == origem) return false;
      v.cfg.Servidor = origem;
      return true;
    });
    if (mudou) app_.salvaConfig();
    return mudou;
  }
  void MudaAparelho(const std::string& rede, const std::string& papel,
                    const std::string& ip) override {
    muda([&](Config& c) {
      // An unknown network gets a new entry here; for a known one the Gateway that aoRede recorded
      // is kept, since only these two fields are written.
      auto redes = c.Redes;
      RedeCfg& rc = redes[rede];
      rc.Papel = papel;
      rc.IPRep = ip;
      c.Redes = std::move(redes);
    });
  }
  Erro MudaLogin(bool ligado) override { return defineLogin(ligado); }

  // ---- The room.
  void EntrarNaSala(const std::string& codigo) override {
    // conexao() hands out a shared pointer, so the connection stays alive through the call even if
    // App's own is replaced meanwhile. Before there is a connection, the request does nothing.
    if (auto s = app_.conexao()) s->EntrarNaSala(codigo, false);
  }
  void MudarNome(const std::string& nome) override {
    if (auto s = app_.conexao()) s->MudarNome(nome);
  }
  void MudarServidor(const std::string& origem) override {
    if (auto s = app_.conexao()) s->MudarServidor(origem);
  }
  void Remover(const std::string& id) override {
    if (auto s = app_.conexao()) s->Remover(id);
  }

  // ---- The shell.
  void Abrir(const std::string& caminho) override { app_.abrir(caminho); }
  void AbrirNoNavegador() override { app_.abrirInterface(enderecoJanela(app_.porta, app_.token)); }
  void MostrarJanela() override {
    app_.naUI([] { mostrarJanela(); });
  }
  void EsconderAviso() override {
    app_.naUI([] { esconderAviso(); });
  }

  // ---- The records.
  Resultado<std::filesystem::path> Relatorio() override { return GerarRelatorio(app_.agora()); }
  Resultado<std::filesystem::path> Extrato(int ano, int mes) override {
    // One instant serves the date check, today's summary and the statement, so they agree even if
    // midnight passes during the call. On 10 May 2024 only ano 2024 with mes 5 gets the extra day.
    const Instante t = app_.agora();
    // The month in progress: today so far is not in the summaries yet.
    std::vector<resumoDia> extras;
    if (diaLocal hoje = diaDe(t); hoje.ano == ano && hoje.mes == mes) {
      extras.push_back(app_.resumoDeHoje(t));
    }
    return GerarExtrato(ano, mes, "", extras, t);
  }
  std::filesystem::path Pasta() override { return pasta(); }

  // ---- The updater and the end.
  void Procura() override { app_.procuraAtualizacao(); }
  situacaoAtualizacao Situacao() override { return app_.situacaoDaAtualizacao(); }
  void Atualiza() override {
    // The task captures App and not this object, so it does not depend on the handler's lifetime.
    app_.tarefa([&app = app_] { app.atualizar(); });
  }
  void Encerra() override {
    // encerrar waits for the room's goodbye and the monitor and then ends the process, so it runs
    // as a task and not inside the request.
    app_.tarefa([&app = app_] { app.encerrar("saiu"); });
  }

 private:
  // fn edits the Config inside vivo.com; salvaConfig then enters vivo again for its own reading of
  // the settings, which is why it comes after. Every call writes the file, even when the value is
  // the same.
  template <class F>
  void muda(F&& fn) {
    app_.vivo.com([&](vivoApp& v) { fn(v.cfg); });
    app_.salvaConfig();
  }

  App& app_;
};

}  // namespace

// Reads porta, token and hist as the routes are built, so App needs them set before this is
// called.
Manipulador App::rotas() {
  auto api = std::make_shared<ApiDoApp>(*this);
  ServicosApi s;
  s.porta = porta;
  s.token = token;
  // These are plain pointers into the single ApiDoApp and own nothing; the api captured by the
  // returned handler is what keeps them valid.
  s.estado = api.get();
  s.ajustes = api.get();
  s.sala = api.get();
  s.concha = api.get();
  s.registros = api.get();
  s.atualizador = api.get();
  s.hist = hist;
  // Goes through App's replaceable clock at each call, so padroes must have filled it and App must
  // outlive the handler.
  s.agora = [this] { return agora(); };
  // The handler keeps its wiring alive.
  return [api, h = RotasApi(s)](const Pedido& p) { return h(p); };
}

}  // namespace tarvex
