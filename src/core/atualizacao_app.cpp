// The updater as the application runs it: the periodic check, the check on demand and the
// installation, with their outcome in atu for the pages.
#include <filesystem>
#include <optional>

#include "base/arquivos.h"
#include "base/memoria.h"
#include "core/app.h"
#include "core/sistema.h"
#include "update/assinatura.h"

namespace tarvex {

namespace {

// A check or a download runs every few hours: the TLS and crypto code it ran and its heap are
// not carried in between (a room that runs them maps what it needs again).
void devolveMemoriaDaAtualizacao() {
  DevolveMemoria({"libcrypto.so", "libssl.so"});
}

// What one check of the service leaves for the pages.
void anotaFicha(estadoAtualizacao& atu, const Instante& quando, const Resultado<fichaVersao>& ficha,
                const std::string& versaoMaxima) {
  atu.Conferido = quando;
  if (!ficha) {
    // An earlier offer stays: the service may only be out for a moment, and an earlier offer
    // was signed.
    atu.Erro = ficha.tipo() == TipoErro::Recusada
                   ? ficha.erro()
                   : "Não consegui procurar atualização agora (" + ficha.erro() + ").";
    return;
  }
  const avaliacaoFicha a = AvaliaFicha(ficha.valor(), kVersao, versaoMaxima);
  if (!a.recusa.empty()) {
    atu.Disponivel.clear();
    atu.Erro = a.recusa;
    return;
  }
  if (a.oferta) {
    atu.Disponivel = ficha->Versao;
    atu.Notas = ficha->Notas;
    atu.pacote = PacoteDaPlataforma(ficha.valor());
  } else {
    atu.Disponivel.clear();
  }
  atu.Erro.clear();
}

}  // namespace

void App::procuraAtualizacao() {
  if (!atualizacaoDesligada().empty()) return;  // nothing to ask, nothing to show as a failure
  auto ficha = BuscaFicha(baseAtualizacao(), ChavesP256(chavesAtualizacao()));
  devolveMemoriaDaAtualizacao();
  const Instante t = agora();
  vivo.com([&](vivoApp& v) { anotaFicha(v.atu, t, ficha, versaoMaxima); });
}

void App::procuraDeTemposEmTempos() {
  if (!atualizacaoDesligada().empty()) {
    for (;;)
      dormir(std::chrono::hours(24 * 365));
  }
  dormir(std::chrono::seconds(20));
  for (;;) {
    procuraAtualizacao();
    dormir(std::chrono::hours(6));
  }
}

void App::atualizar() {
  if (!atualizacaoDesligada().empty()) return;
  // A check during the download may change the offer, not this one.
  const std::optional<pacoteVersao> p = vivo.com([](vivoApp& v) -> std::optional<pacoteVersao> {
    if (v.atu.Baixando || v.atu.Disponivel.empty()) return std::nullopt;
    v.atu.Baixando = true;
    v.atu.Progresso = 0;
    v.atu.Erro.clear();
    return v.atu.pacote;
  });
  if (!p) return;
  Erro e = instalarAtualizacao(*this, p->Arquivo, p->Sha256, p->Tamanho);
  devolveMemoriaDaAtualizacao();
  vivo.com([&](vivoApp& v) {
    v.atu.Baixando = false;
    if (e) v.atu.Erro = "A atualização não deu certo: " + *e;
  });
}

Erro App::baixa(const std::string& arquivo, const std::string& sha256, int64_t tamanho,
                const std::string& destino) {
  return BaixaPacote(baseAtualizacao(), arquivo, sha256, tamanho, destino, [this](int feito) {
    vivo.com([feito](vivoApp& v) { v.atu.Progresso = feito; });
  });
}

Erro instalarAtualizacao(App& app, const std::string& arquivo, const std::string& sha256,
                         int64_t tamanho) {
  std::string achado = app.arquivoPrograma();
  if (achado.empty()) return "não encontrei o arquivo do programa";
  std::error_code ec;
  std::filesystem::path resolvido = std::filesystem::canonical(CaminhoUtf8(achado), ec);
  const std::string programa = ec ? achado : resolvido.string();

  if (Erro e = app.baixa(arquivo, sha256, tamanho, programa + ".novo")) return e;
  Erro e = TrocaPrograma(programa, [&] {
    return app.iniciarProcesso(programa, {"--esperar", std::to_string(idDoProcesso())});
  });
  if (e) return e;
  app.encerrar("saiu");
  return std::nullopt;
}

}  // namespace tarvex
