// The updater as the application runs it: the periodic check, the check on demand and the
// installation, with their outcome in atu for the pages.
#include <filesystem>

#include "base/arquivos.h"
#include "core/app.h"
#include "core/sistema.h"
#include "update/assinatura.h"

namespace tarvex {

void App::procuraAtualizacao() {
  if (!atualizacaoDesligada().empty()) return;  // nothing to ask, nothing to show as a failure
  auto ficha = BuscaFicha(baseAtualizacao(), ChavesP256(chavesAtualizacao()));
  std::lock_guard trava(mu);
  atu.Conferido = agora();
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
  pacoteVersao p;
  {
    std::lock_guard trava(mu);
    if (atu.Baixando || atu.Disponivel.empty()) return;
    atu.Baixando = true;
    atu.Progresso = 0;
    atu.Erro.clear();
    p = atu.pacote;  // a check during the download may change the offer, not this one
  }
  Erro e = instalarAtualizacao(*this, p.Arquivo, p.Sha256, p.Tamanho);
  std::lock_guard trava(mu);
  atu.Baixando = false;
  if (e) atu.Erro = "A atualização não deu certo: " + *e;
}

Erro App::baixa(const std::string& arquivo, const std::string& sha256, int64_t tamanho,
                const std::string& destino) {
  return BaixaPacote(baseAtualizacao(), arquivo, sha256, tamanho, destino, [this](int feito) {
    std::lock_guard trava(mu);
    atu.Progresso = feito;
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
