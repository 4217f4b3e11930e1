#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "room/tls.h"

namespace tarvex::rede {
namespace {

// What the BIO below needs: the socket, and the text of its last failure, so that a TLS error
// caused by the transport reports the transport's reason.
struct Transporte {
  Tcp* tcp = nullptr;
  std::string erro;
};

int leBio(BIO* b, char* destino, size_t n, size_t* lidos) {
  auto* t = static_cast<Transporte*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  auto r = t->tcp->LeAgora(destino, n);
  if (!r) {
    t->erro = r.erro();
    return 0;
  }
  if (!r.valor()) {
    BIO_set_retry_read(b);
    return 0;
  }
  if (*r.valor() == 0) {
    t->erro = kFimDaConexao;
    return 0;
  }
  *lidos = *r.valor();
  return 1;
}

int escreveBio(BIO* b, const char* dados, size_t n, size_t* escritos) {
  auto* t = static_cast<Transporte*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  auto r = t->tcp->EscreveAgora(std::string_view(dados, n));
  if (!r) {
    t->erro = r.erro();
    return 0;
  }
  if (!r.valor()) {
    BIO_set_retry_write(b);
    return 0;
  }
  *escritos = *r.valor();
  return 1;
}

long ctrlBio(BIO*, int cmd, long, void*) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int criaBio(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

// A BIO over our own socket rather than OpenSSL's: our socket has the deadlines, the close that
// wakes waiters, and writes that never raise SIGPIPE.
BIO_METHOD* metodoBio() {
  static BIO_METHOD* metodo = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarvex-tcp");
    if (m != nullptr) {
      BIO_meth_set_read_ex(m, leBio);
      BIO_meth_set_write_ex(m, escreveBio);
      BIO_meth_set_ctrl(m, ctrlBio);
      BIO_meth_set_create(m, criaBio);
    }
    return m;
  }();
  return metodo;
}

std::string textoOpenssl() {
  unsigned long codigo = ERR_get_error();
  if (codigo == 0) return "falha de TLS";
  char texto[256];
  ERR_error_string_n(codigo, texto, sizeof texto);
  return texto;
}

class TlsOpenssl final : public Fluxo {
 public:
  TlsOpenssl(std::unique_ptr<Tcp> tcp, SSL_CTX* ctx, SSL* ssl)
      : tcp_(std::move(tcp)), ctx_(ctx), ssl_(ssl) {
    transporte_.tcp = tcp_.get();
  }
  ~TlsOpenssl() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  TlsOpenssl(const TlsOpenssl&) = delete;
  TlsOpenssl& operator=(const TlsOpenssl&) = delete;

  Transporte* transporte() { return &transporte_; }

  Erro Aperta(Prazo prazo) {
    tcp_->PrazoLeitura(prazo);
    tcp_->PrazoEscrita(prazo);
    Erro e = opera([&] { return SSL_connect(ssl_); }, true);
    tcp_->PrazoLeitura(kSemPrazo);
    tcp_->PrazoEscrita(kSemPrazo);
    return e;
  }

  Resultado<size_t> Le(char* destino, size_t n) override {
    size_t lidos = 0;
    // The lock is let go while waiting for bytes, so writers are not held up by a quiet peer.
    Erro e = opera([&] { return SSL_read_ex(ssl_, destino, n, &lidos); }, false);
    if (e) return Resultado<size_t>::Falha(*e);
    return lidos;
  }

  Erro Escreve(std::string_view dados) override {
    if (dados.empty()) return std::nullopt;
    size_t escritos = 0;
    // A write that has to be repeated must be repeated alone, so it keeps the lock throughout;
    // the write deadline bounds how long.
    return opera([&] { return SSL_write_ex(ssl_, dados.data(), dados.size(), &escritos); }, true);
  }

  void PrazoLeitura(Prazo p) override { tcp_->PrazoLeitura(p); }
  void PrazoEscrita(Prazo p) override { tcp_->PrazoEscrita(p); }
  // Without the lock: a writer waiting under it must be woken, not waited for.
  void Fecha() override { tcp_->Fecha(); }

 private:
  // Runs one OpenSSL call until it completes, waiting on the socket when it asks to. One SSL
  // object is not safe for concurrent use, hence the lock around every call.
  template <class F>
  Erro opera(F chamada, bool segurarNaEspera) {
    std::unique_lock trava(mu_);
    for (;;) {
      ERR_clear_error();
      transporte_.erro.clear();
      int r = chamada();
      if (r == 1) return std::nullopt;
      int codigo = SSL_get_error(ssl_, r);
      if (codigo == SSL_ERROR_WANT_READ || codigo == SSL_ERROR_WANT_WRITE) {
        if (!segurarNaEspera) trava.unlock();
        Erro e = codigo == SSL_ERROR_WANT_READ ? tcp_->EsperaLeitura() : tcp_->EsperaEscrita();
        if (e) return e;
        if (!trava.owns_lock()) trava.lock();
        continue;
      }
      if (codigo == SSL_ERROR_ZERO_RETURN) return std::string(kFimDaConexao);
      long verificacao = SSL_get_verify_result(ssl_);
      if (verificacao != X509_V_OK) {
        return std::string(kCertificadoRecusado) + X509_verify_cert_error_string(verificacao);
      }
      if (!transporte_.erro.empty()) return transporte_.erro;
      return textoOpenssl();
    }
  }

  std::unique_ptr<Tcp> tcp_;
  SSL_CTX* ctx_;
  SSL* ssl_;
  std::mutex mu_;
  Transporte transporte_;
};

bool ehEnderecoIp(const std::string& host) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
  if (ip == nullptr) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

}  // namespace

Resultado<std::unique_ptr<Fluxo>> AbreTls(std::unique_ptr<Tcp> tcp, const std::string& host,
                                          Prazo prazo) {
  using R = Resultado<std::unique_ptr<Fluxo>>;
  ERR_clear_error();
  BIO_METHOD* metodo = metodoBio();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (metodo == nullptr || ctx == nullptr) {
    SSL_CTX_free(ctx);
    return R::Falha(textoOpenssl());
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Read per connection, so the trust store follows SSL_CERT_FILE / SSL_CERT_DIR as they are now.
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    std::string e = textoOpenssl();
    SSL_CTX_free(ctx);
    return R::Falha(e);
  }
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    std::string e = textoOpenssl();
    SSL_CTX_free(ctx);
    return R::Falha(e);
  }
  auto fluxo = std::make_unique<TlsOpenssl>(std::move(tcp), ctx, ssl);

  bool nomeOk;
  if (ehEnderecoIp(host)) {
    // Server name indication carries host names only; an address is checked against the
    // certificate's IP entries.
    nomeOk = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    nomeOk =
        SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
  }
  if (!nomeOk) return R::Falha("nome de servidor inválido: " + host);

  BIO* bio = BIO_new(metodo);
  if (bio == nullptr) return R::Falha(textoOpenssl());
  BIO_set_data(bio, fluxo->transporte());
  SSL_set_bio(ssl, bio, bio);

  if (auto e = fluxo->Aperta(prazo)) return R::Falha(*e);
  return R(std::move(fluxo));
}

}  // namespace tarvex::rede
