#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <wincrypt.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/utf16_windows.h"
#include "room/tls.h"

namespace tarvex::rede {
namespace {

std::string textoErro(long codigo) {
  return TextoErroWindows(static_cast<unsigned long>(codigo));
}

bool ehEnderecoIp(const std::string& host) {
  in6_addr v6;
  in_addr v4;
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// A chain engine of our own for each check: the default one keeps the root store as it was when
// it was made (so under Wine a root added since would not count). The configuration grew over
// the versions; the sizes are tried newest first. nullptr (the default engine) if none is taken.
HCERTCHAINENGINE novoMotor() {
  const DWORD tamanhos[] = {sizeof(CERT_CHAIN_ENGINE_CONFIG),
                            offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags),
                            offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot)};
  for (DWORD tamanho : tamanhos) {
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = tamanho;
    HCERTCHAINENGINE motor = nullptr;
    if (CertCreateCertificateChainEngine(&config, &motor)) return motor;
  }
  return nullptr;
}

std::string textoErroCertificado(DWORD codigo) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(codigo));
  return std::string(kCertificadoRecusado) + textoErro(static_cast<long>(codigo)) + " (" + hex +
         ")";
}

// Schannel under Wine checks no certificate at all, and Windows' own check would differ from
// it: the chain and the name are checked here, the same way on both, before any byte is sent.
Erro verificaCertificado(CtxtHandle& ctx, const std::string& host) {
  PCCERT_CONTEXT cert = nullptr;
  if (QueryContextAttributesW(&ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK ||
      cert == nullptr) {
    return std::string(kCertificadoRecusado) + "o servidor não apresentou certificado";
  }
  LPSTR usos[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usos;
  PCCERT_CHAIN_CONTEXT cadeia = nullptr;
  HCERTCHAINENGINE motor = novoMotor();
  BOOL montou =
      CertGetCertificateChain(motor, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &cadeia);
  DWORD erro = montou ? 0 : GetLastError();
  if (montou) {
    std::wstring nome = ParaUtf16(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = nome.data();
    CERT_CHAIN_POLICY_PARA politica{};
    politica.cbSize = sizeof politica;
    politica.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS estado{};
    estado.cbSize = sizeof estado;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, cadeia, &politica, &estado)) {
      erro = GetLastError();
    } else if (estado.dwError != 0) {
      erro = estado.dwError;
    } else if (cadeia->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) {
      // The policy should have said so already; a chain with any flaw is refused regardless.
      erro = static_cast<DWORD>((cadeia->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT)
                                    ? CERT_E_UNTRUSTEDROOT
                                    : CERT_E_CHAINING);
    }
    CertFreeCertificateChain(cadeia);
  }
  if (motor != nullptr) CertFreeCertificateChainEngine(motor);
  CertFreeCertificateContext(cert);
  if (erro != 0) return textoErroCertificado(erro);
  return std::nullopt;
}

class TlsWindows final : public Fluxo {
 public:
  explicit TlsWindows(std::unique_ptr<Tcp> tcp) : tcp_(std::move(tcp)) {}
  ~TlsWindows() override {
    if (temContexto_) DeleteSecurityContext(&ctx_);
    if (temCredencial_) FreeCredentialsHandle(&cred_);
  }
  TlsWindows(const TlsWindows&) = delete;
  TlsWindows& operator=(const TlsWindows&) = delete;

  Erro Aperta(const std::string& host, Prazo prazo) {
    tcp_->PrazoLeitura(prazo);
    tcp_->PrazoEscrita(prazo);
    Erro e = aperta(host);
    if (!e) e = verificaCertificado(ctx_, host);
    tcp_->PrazoLeitura(kSemPrazo);
    tcp_->PrazoEscrita(kSemPrazo);
    if (e) tcp_->Fecha();
    return e;
  }

  Resultado<size_t> Le(char* destino, size_t n) override {
    std::lock_guard trava(rmu_);
    for (;;) {
      if (claroPos_ < claro_.size()) {
        size_t k = std::min(n, claro_.size() - claroPos_);
        std::memcpy(destino, claro_.data() + claroPos_, k);
        claroPos_ += k;
        return k;
      }
      if (fim_) return FalhaDe<size_t>(TipoErro::FimDaConexao);
      if (!cifrado_.empty()) {
        Erro e = decifra();
        if (e) return Resultado<size_t>::Falha(*e);
        if (claroPos_ < claro_.size() || fim_) continue;
        if (!incompleto_) continue;
      }
      if (Erro e = leMais()) return Resultado<size_t>::Falha(*e);
    }
  }

  Erro Escreve(std::string_view dados) override {
    // Records go out in the order they were sealed: one writer at a time from sealing to wire.
    std::lock_guard trava(wmu_);
    while (!dados.empty()) {
      size_t n = std::min<size_t>(dados.size(), tamanhos_.cbMaximumMessage);
      std::string registro(tamanhos_.cbHeader + n + tamanhos_.cbTrailer, '\0');
      char* p = registro.data();
      std::memcpy(p + tamanhos_.cbHeader, dados.data(), n);
      SecBuffer b[4] = {
          {tamanhos_.cbHeader, SECBUFFER_STREAM_HEADER, p},
          {static_cast<unsigned long>(n), SECBUFFER_DATA, p + tamanhos_.cbHeader},
          {tamanhos_.cbTrailer, SECBUFFER_STREAM_TRAILER, p + tamanhos_.cbHeader + n},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
      SECURITY_STATUS st;
      {
        std::lock_guard contexto(ctxMu_);
        st = EncryptMessage(&ctx_, 0, &desc, 0);
      }
      if (st != SEC_E_OK) return "TLS: " + textoErro(st);
      registro.resize(b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
      if (Erro e = tcp_->Escreve(registro)) return e;
      dados.remove_prefix(n);
    }
    return std::nullopt;
  }

  void PrazoLeitura(Prazo p) override { tcp_->PrazoLeitura(p); }
  void PrazoEscrita(Prazo p) override { tcp_->PrazoEscrita(p); }
  void Fecha() override { tcp_->Fecha(); }

 private:
  // Appends what the socket has (waiting for it) to the undecrypted bytes.
  Erro leMais() {
    // A record is at most 16 KiB plus its overhead; more than that pending means nonsense.
    if (cifrado_.size() > 64 * 1024) return std::string("TLS: registro grande demais");
    char b[16 * 1024];
    auto r = tcp_->Le(b, sizeof b);
    if (!r) return r.erro();
    cifrado_.append(b, r.valor());
    return std::nullopt;
  }

  Erro aperta(const std::string& host) {
    SCHANNEL_CRED c{};
    c.dwVersion = SCHANNEL_CRED_VERSION;
    c.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    c.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    SECURITY_STATUS st =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &c, nullptr, nullptr, &cred_, nullptr);
    if (st != SEC_E_OK) return "TLS: " + textoErro(st);
    temCredencial_ = true;

    // Server name indication carries host names only.
    std::wstring alvo = ParaUtf16(host);
    wchar_t* nome = ehEnderecoIp(host) ? nullptr : alvo.data();
    const ULONG pedidos = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                          ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                          ISC_REQ_MANUAL_CRED_VALIDATION;
    for (;;) {
      SecBuffer entrada[2] = {
          {static_cast<unsigned long>(cifrado_.size()), SECBUFFER_TOKEN, cifrado_.data()},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc descEntrada{SECBUFFER_VERSION, 2, entrada};
      SecBuffer saida[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc descSaida{SECBUFFER_VERSION, 1, saida};
      ULONG obtidos = 0;
      st =
          InitializeSecurityContextW(&cred_, temContexto_ ? &ctx_ : nullptr, nome, pedidos, 0, 0,
                                     temContexto_ ? &descEntrada : nullptr, 0,
                                     temContexto_ ? nullptr : &ctx_, &descSaida, &obtidos, nullptr);
      if (!temContexto_ && (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED)) temContexto_ = true;
      if (saida[0].pvBuffer != nullptr) {
        std::string token(static_cast<char*>(saida[0].pvBuffer), saida[0].cbBuffer);
        FreeContextBuffer(saida[0].pvBuffer);
        if (!token.empty() && (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED)) {
          if (Erro e = tcp_->Escreve(token)) return e;
        }
      }
      if (st == SEC_E_INCOMPLETE_MESSAGE) {
        if (Erro e = leMais()) return e;
        continue;
      }
      if (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED || st == SEC_I_INCOMPLETE_CREDENTIALS) {
        // What the step did not use starts the next message (or the first application data).
        if (entrada[1].BufferType == SECBUFFER_EXTRA && entrada[1].cbBuffer > 0 &&
            entrada[1].cbBuffer <= cifrado_.size()) {
          cifrado_.erase(0, cifrado_.size() - entrada[1].cbBuffer);
        } else if (st != SEC_I_INCOMPLETE_CREDENTIALS) {
          cifrado_.clear();
        }
      }
      if (st == SEC_E_OK) break;
      if (st == SEC_I_INCOMPLETE_CREDENTIALS) continue;  // asked for a client certificate: none
      if (st != SEC_I_CONTINUE_NEEDED) return "TLS: " + textoErro(st);
      if (cifrado_.empty()) {
        if (Erro e = leMais()) return e;
      }
    }
    st = QueryContextAttributesW(&ctx_, SECPKG_ATTR_STREAM_SIZES, &tamanhos_);
    if (st != SEC_E_OK) return "TLS: " + textoErro(st);
    return std::nullopt;
  }

  // Opens the records at the front of cifrado_; incompleto_ says whether more bytes are needed.
  Erro decifra() {
    incompleto_ = false;
    SecBuffer b[4] = {
        {static_cast<unsigned long>(cifrado_.size()), SECBUFFER_DATA, cifrado_.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
    SECURITY_STATUS st;
    {
      std::lock_guard contexto(ctxMu_);
      st = DecryptMessage(&ctx_, &desc, 0, nullptr);
    }
    if (st == SEC_E_INCOMPLETE_MESSAGE) {
      incompleto_ = true;
      return std::nullopt;
    }
    if (st == SEC_I_CONTEXT_EXPIRED) {
      fim_ = true;  // the peer's close_notify
      return std::nullopt;
    }
    // A renegotiation would run a new handshake under the reader's feet: refused, as on Linux.
    if (st == SEC_I_RENEGOTIATE) return std::string("TLS: renegociação recusada");
    if (st != SEC_E_OK) return "TLS: " + textoErro(st);
    std::string sobra;
    for (const SecBuffer& x : b) {
      if (x.BufferType == SECBUFFER_DATA && x.pvBuffer != nullptr) {
        claro_.assign(static_cast<char*>(x.pvBuffer), x.cbBuffer);
        claroPos_ = 0;
      } else if (x.BufferType == SECBUFFER_EXTRA && x.pvBuffer != nullptr) {
        sobra.assign(static_cast<char*>(x.pvBuffer), x.cbBuffer);
      }
    }
    cifrado_ = std::move(sobra);
    return std::nullopt;
  }

  std::unique_ptr<Tcp> tcp_;
  CredHandle cred_{};
  CtxtHandle ctx_{};
  bool temCredencial_ = false;
  bool temContexto_ = false;
  SecPkgContext_StreamSizes tamanhos_{};
  std::mutex ctxMu_;  // one Schannel call at a time on the context
  std::mutex wmu_;    // writers
  std::mutex rmu_;    // the reader's state below
  std::string cifrado_;
  std::string claro_;
  size_t claroPos_ = 0;
  bool incompleto_ = false;
  bool fim_ = false;
};

}  // namespace

Resultado<std::unique_ptr<Fluxo>> AbreTls(std::unique_ptr<Tcp> tcp, const std::string& host,
                                          Prazo prazo) {
  using R = Resultado<std::unique_ptr<Fluxo>>;
  auto fluxo = std::make_unique<TlsWindows>(std::move(tcp));
  if (auto e = fluxo->Aperta(host, prazo)) return R::Falha(*e);
  return R(std::move(fluxo));
}

}  // namespace tarvex::rede
