/*
 * Takes an update from the signed manifest to the swapped program file. BuscaFicha decodes the
 * manifest only after its signature holds, and AvaliaFicha weighs it against the current version
 * and the highest one run, which RegistraVersaoRodada keeps on disk. BaixaPacote then holds the
 * download to a given size and digest, so these should come from a manifest that passed both
 * steps. TrocaPrograma works by renames alone and undoes them when a step fails.
 */
#include "update/atualizacao.h"

#include <cerrno>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "base/arquivos.h"
#include "base/espacos.h"
#include "base/minusculas.h"
#include "base/numeros.h"
#include "update/assinatura.h"
#include "update/cliente_http.h"
#include "update/resumo_sha256.h"

namespace tarvex {
namespace {

using nlohmann::json;

// Reads one dotted part and moves pos past its dot, or to size + 1 after the last part, which is
// how versaoMaior knows the text is used up. For "1.2", pos goes 0, 2, 4.
int64_t parteVersao(std::string_view texto, size_t& pos) {
  size_t fim = texto.find('.', pos);
  std::string_view parte = texto.substr(pos, fim == std::string_view::npos ? fim : fim - pos);
  pos = fim == std::string_view::npos ? texto.size() + 1 : fim + 1;
  return LeInt64(parte).value_or(0);
}

// The decoder's message without the library's "[json.exception...] " tag.
std::string textoDoDecodificador(const std::exception& e) {
  // "[json.exception.parse_error.101] parse error at..." becomes "parse error at...".
  std::string t = e.what();
  if (t.rfind("[json.exception.", 0) == 0) {
    if (size_t fim = t.find("] "); fim != std::string::npos) t.erase(0, fim + 2);
  }
  return t;
}

// A field of the manifest: absent or null leaves it as it is.
Erro campoTexto(const json& objeto, const char* chave, std::string& destino) {
  auto i = objeto.find(chave);
  if (i == objeto.end() || i->is_null()) return std::nullopt;
  if (!i->is_string()) return std::string("o campo \"") + chave + "\" não é texto";
  destino = i->get<std::string>();
  return std::nullopt;
}

Erro campoInteiro(const json& objeto, const char* chave, int64_t& destino) {
  auto i = objeto.find(chave);
  if (i == objeto.end() || i->is_null()) return std::nullopt;
  // The library stores non-negative literals as unsigned and counts them as integers too, so this
  // branch takes only the negative ones. The next one takes the rest up to the int64_t maximum;
  // 9223372036854775808 and 1.0 both end in the error.
  if (i->is_number_integer() && !i->is_number_unsigned()) {
    destino = i->get<int64_t>();
    return std::nullopt;
  }
  if (i->is_number_unsigned() &&
      i->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    destino = static_cast<int64_t>(i->get<uint64_t>());
    return std::nullopt;
  }
  return std::string("o campo \"") + chave + "\" não é um número inteiro de 64 bits";
}

// An absent package leaves destino empty, which AvaliaFicha later reads as no offer. An error can
// leave destino half filled; LeFichaVersao then drops the whole manifest.
Erro campoPacote(const json& objeto, const char* chave, pacoteVersao& destino) {
  auto i = objeto.find(chave);
  if (i == objeto.end() || i->is_null()) return std::nullopt;
  if (!i->is_object()) return std::string("o campo \"") + chave + "\" não é um objeto";
  if (Erro e = campoTexto(*i, "arquivo", destino.Arquivo)) return e;
  if (Erro e = campoTexto(*i, "sha256", destino.Sha256)) return e;
  return campoInteiro(*i, "tamanho", destino.Tamanho);
}

std::string respondeu(int status) {
  return "o servidor respondeu " + std::to_string(status);
}

// "rename from to: reason" on failure, in erro when given.
bool renomeia(const std::string& de, const std::string& para, Erro* erro = nullptr) {
  Erro e = RenomeiaArquivo(de, para);
  if (!e) return true;
  if (erro) *erro = std::move(e);
  return false;
}

// Paths are UTF-8 text; errors are of no use to the callers.
void apagaArquivo(const std::string& caminho) {
  std::error_code ec;
  std::filesystem::remove(CaminhoUtf8(caminho), ec);
}

}  // namespace

// Parts are compared as numbers, so "1.10" is newer than "1.9". The shorter version is filled up
// with zeros: "1.2" and "1.2.0" are equal, and neither is newer.
bool versaoMaior(std::string_view a, std::string_view b) {
  size_t pa = 0, pb = 0;
  while (pa <= a.size() || pb <= b.size()) {
    int64_t va = pa <= a.size() ? parteVersao(a, pa) : 0;
    int64_t vb = pb <= b.size() ? parteVersao(b, pb) : 0;
    if (va != vb) return va > vb;
  }
  return false;
}

Resultado<fichaVersao> LeFichaVersao(std::string_view texto) {
  json valor;
  try {
    // Only the first value is read, as a stream decoder does.
    std::istringstream entrada{std::string(texto)};
    entrada >> valor;
  } catch (const std::exception& e) {
    return Resultado<fichaVersao>::Falha(textoDoDecodificador(e));
  }
  fichaVersao f;
  if (valor.is_null()) return f;
  if (!valor.is_object()) {
    return Resultado<fichaVersao>::Falha("a resposta não é um objeto JSON");
  }
  // All five fields are decoded, in this order, before the loop starts; the loop then reports the
  // first error in the list.
  for (Erro e : {campoTexto(valor, "versao", f.Versao), campoTexto(valor, "notas", f.Notas),
                 campoPacote(valor, "windows", f.Windows), campoPacote(valor, "mac", f.Mac),
                 campoPacote(valor, "linux", f.Linux)}) {
    if (e) return Resultado<fichaVersao>::Falha(*e);
  }
  return f;
}

bool EnderecoPermitido(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  std::string_view resto = url.substr(7);
  for (std::string_view local : {"127.", "localhost:", "localhost/", "[::1]:", "[::1]/"}) {
    if (resto.starts_with(local)) {
      // 127.0.0.0/8: digits and dots up to the port or the path.
      if (local != "127.") return true;
      size_t fim = resto.find_first_of(":/");
      std::string_view host = resto.substr(0, fim);
      return fim != std::string_view::npos &&
             host.find_first_not_of("0123456789.") == std::string_view::npos;
    }
  }
  return false;
}

avaliacaoFicha AvaliaFicha(const fichaVersao& ficha, std::string_view atual,
                           std::string_view maiorJaRodada) {
  const pacoteVersao& p = PacoteDaPlataforma(ficha);
  // This comes first so that a manifest with nothing newer stays silent, whatever its package
  // fields hold.
  if (!versaoMaior(ficha.Versao, atual)) return {};
  // Stops a return to an older version after a newer one has run: with 1.3 on record and 1.1
  // running now, an offer of 1.2 is refused.
  if (!maiorJaRodada.empty() && !versaoMaior(ficha.Versao, maiorJaRodada)) {
    return {false, std::string(kRecusada) + "a versão " + ficha.Versao + " é mais antiga que a " +
                       std::string(maiorJaRodada) +
                       ", que já rodou neste computador; não volto para versões antigas."};
  }
  // A manifest without a package for this platform is no offer, not a refusal. Only the digest's
  // length is checked here; its content is compared in BaixaPacote.
  if (p.Arquivo.empty() || p.Sha256.size() != 64) return {};
  if (p.Tamanho <= 0) {
    return {false, std::string(kRecusada) + "a lista de versões não diz o tamanho do pacote."};
  }
  if (p.Tamanho > kMaximoPacote) {
    return {false, std::string(kRecusada) + "o pacote anunciado passa de " +
                       std::to_string(kMaximoPacote >> 20) + " MiB."};
  }
  return {true, ""};
}

Resultado<fichaVersao> BuscaFicha(const std::string& base, const std::vector<std::string>& chaves) {
  if (!EnderecoPermitido(base)) {
    return Resultado<fichaVersao>::Falha("o serviço de atualização precisa de um endereço https");
  }
  // The manifest's exact bytes, then the signature over them.
  auto busca = [&](const std::string& nome, size_t maximo) -> Resultado<std::string> {
    PedidoHttp pedido;
    pedido.url = base + nome;
    pedido.cabecalhos = {{"Cache-Control", "no-cache"}};
    pedido.limite = kLimiteFicha;
    pedido.maximoCorpo = maximo;
    std::string corpo;
    auto status = Obter(pedido, [&](std::string_view pedaco) -> Erro {
      corpo.append(pedaco);
      return std::nullopt;
    });
    if (!status) return Resultado<std::string>::Falha(status.erro());
    if (status.valor() != 200) {
      // The 4xx kind lets the signature step below tell a file the service does not have (404)
      // from a passing trouble such as a 503.
      const bool recusou = status.valor() >= 400 && status.valor() < 500;
      return Resultado<std::string>::Falha(respondeu(status.valor()),
                                           recusou ? TipoErro::ServidorRecusou : TipoErro::Outro);
    }
    return corpo;
  };
  auto corpo = busca("versao.json", kMaximoFicha);
  if (!corpo) return Resultado<fichaVersao>::Falha(corpo.erro(), corpo.tipo());
  auto assinatura = busca("versao.json.sig", kMaximoAssinatura);
  const std::string semAssinatura =
      std::string(kRecusada) +
      "a lista de versões não tem uma assinatura válida do Tarvex; nada foi baixado.";
  if (!assinatura) {
    // No signature published is a refusal; a network failure is only a failed check.
    if (assinatura.tipo() == TipoErro::ServidorRecusou) {
      return Resultado<fichaVersao>::Falha(semAssinatura, TipoErro::Recusada);
    }
    return Resultado<fichaVersao>::Falha(assinatura.erro(), assinatura.tipo());
  }
  // The signature covers the bytes as received, so it is checked on the raw text before any
  // decoding; the JSON decoder never sees a manifest that failed.
  if (!AssinadoPorUma(chaves, corpo.valor(), assinatura.valor())) {
    return Resultado<fichaVersao>::Falha(semAssinatura, TipoErro::Recusada);
  }
  return LeFichaVersao(corpo.valor());
}

Erro BaixaPacote(const std::string& base, const std::string& arquivo, const std::string& sha256,
                 int64_t tamanho, const std::string& destino,
                 const std::function<void(int)>& aoProgresso) {
  // The path must stay under "baixar/": "baixar/../x" has the right beginning but is refused for
  // its dots.
  if (arquivo.find("..") != std::string::npos || arquivo.rfind("baixar/", 0) != 0) {
    return "endereço de download estranho";
  }
  if (!EnderecoPermitido(base)) return "o serviço de atualização precisa de um endereço https";
  if (tamanho <= 0 || tamanho > kMaximoPacote) return "o tamanho anunciado do pacote não serve";
  PedidoHttp pedido;
  pedido.url = base + arquivo;
  pedido.limite = kLimiteDownload;

  // Opened at the first piece of the body rather than before the request, so a connection that
  // brings nothing leaves a file already at destino alone.
  std::optional<ArquivoEscrita> saida;
  Erro erroAoAbrir;
  auto abre = [&] {
    std::string erro;
    // Executable bits: the file becomes the program. A file of ours from a failed run goes;
    // whatever then takes the name before us (a link to another file) makes the open fail.
    apagaArquivo(destino);
    saida = ArquivoEscrita::Abre(CaminhoUtf8(destino), ArquivoEscrita::Modo::Novo, 0777, &erro);
    if (!saida) erroAoAbrir = erro;
    return saida.has_value();
  };
  ResumoSha256 resumo;
  int64_t total = 0;
  auto status = Obter(pedido, [&](std::string_view pedaco) -> Erro {
    if (!saida && !abre()) return erroAoAbrir;
    total += static_cast<int64_t>(pedaco.size());
    // Counted before the write, so the piece that goes over the announced size never reaches the
    // file.
    if (total > tamanho) return "o arquivo veio maior que o esperado";
    resumo.Adiciona(pedaco);
    if (!saida->Escreve(pedaco)) return ErroDeArquivo("write", CaminhoUtf8(destino), errno);
    if (aoProgresso) {
      // total is at most tamanho here, so the percentage stays within 0 to 100: 1500 bytes of 6000
      // give 25.
      int64_t feito = total <= std::numeric_limits<int64_t>::max() / 100 ? total * 100 / tamanho
                                                                         : total / (tamanho / 100);
      aoProgresso(static_cast<int>(feito));
    }
    return std::nullopt;
  });
  auto apaga = [&] {
    // Closed before it is deleted, since Windows generally refuses to delete an open file.
    if (saida) saida->Fecha();
    apagaArquivo(destino);
  };
  if (!status) {
    // The file is only ours once it was created here.
    if (saida) apaga();
    return status.erro();
  }
  if (status.valor() != 200) return respondeu(status.valor());
  // An empty body never called the receiver, so the file is made here and the steps below have one
  // to close and check.
  if (!saida && !abre()) return erroAoAbrir;
  // Closing can still report a failed write, so the file only counts as complete after it
  // succeeds.
  if (!saida->Fecha()) {
    Erro e = ErroDeArquivo("close", CaminhoUtf8(destino), errno);
    apagaArquivo(destino);
    return e;
  }
  // A body cut short is caught here, as its digest differs from that of the whole file.
  if (!IguaisSemCaixaAscii(resumo.Hex(), sha256)) {
    apaga();
    return "o arquivo baixado não confere com a impressão digital (SHA-256); nada foi trocado";
  }
  return std::nullopt;
}

std::string RegistraVersaoRodada(const std::filesystem::path& arq, std::string_view atual) {
  const std::string lida(Apara(LeTudo(arq).value_or("")));
  // Anything but 1 to 64 digits and dots counts as no mark and is replaced by atual.
  const bool versao = !lida.empty() && lida.size() <= 64 &&
                      lida.find_first_not_of("0123456789.") == std::string::npos;
  // With "1.4.0" in the file, running "1.3.0" returns "1.4.0" and leaves the file as it is;
  // running "1.5.0" writes and returns "1.5.0".
  if (versao && !versaoMaior(atual, lida)) return lida;
  SubstituiArquivo(arq, {atual}, 0644);  // a failure only forgets the mark until next time
  return std::string(atual);
}

Erro TrocaPrograma(const std::string& programa, const std::function<Erro()>& iniciaNovo) {
  const std::string novo = programa + ".novo", antigo = programa + ".antigo";
  // The copy kept by an earlier swap goes first, to free the name; after a successful swap the new
  // copy stays on disk until the next one.
  apagaArquivo(antigo);
  Erro erro;
  // The program is moved aside rather than overwritten, because Windows lets a running executable
  // be renamed but not replaced in place.
  if (!renomeia(programa, antigo, &erro)) {
    apagaArquivo(novo);
    return "não consegui trocar o programa (" + *erro + "); tente baixar de novo pelo site";
  }
  if (!renomeia(novo, programa, &erro)) {
    renomeia(antigo, programa);
    return erro;
  }
  if (Erro e = iniciaNovo()) {
    // The new file must leave the name before the old one returns, or the second rename would
    // overwrite it. Failures while undoing are not reported; the caller gets the error that
    // started it.
    renomeia(programa, novo);
    renomeia(antigo, programa);
    return e;
  }
  return std::nullopt;
}

}  // namespace tarvex
