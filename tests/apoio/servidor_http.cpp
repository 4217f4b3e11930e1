#include "apoio/servidor_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

namespace tarvex::teste {

void OfereceAtualizacao(ServidorHttp& servico, const Assinador& editor,
                        const std::string& plataforma, const std::string& caminho,
                        const std::string& sha256, const std::string& pacote) {
  // Serialized once, so the signature covers exactly the bytes served. The sha256 is published as
  // given, while the size is taken from pacote.
  const std::string ficha =
      nlohmann::json(
          {{"versao", "1.10.2"},
           {"notas", "Uma versão nova."},
           {plataforma, {{"arquivo", caminho}, {"sha256", sha256}, {"tamanho", pacote.size()}}}})
          .dump();
  servico.rotas().Get("/versao.json", [ficha](const httplib::Request&, httplib::Response& r) {
    r.set_content(ficha, "application/json");
  });
  servico.rotas().Get("/versao.json.sig", [assinatura = editor.Assina(ficha)](
                                              const httplib::Request&, httplib::Response& r) {
    r.set_content(assinatura, "application/octet-stream");
  });
  servico.rotas().Get("/" + caminho, [pacote](const httplib::Request&, httplib::Response& r) {
    r.set_content(pacote, "application/octet-stream");
  });
}

ServidorHttp::ServidorHttp() : servidor_(std::make_unique<httplib::Server>()) {}

ServidorHttp::ServidorHttp(const std::string& certificado, const std::string& chave)
    : servidor_(std::make_unique<httplib::SSLServer>(certificado.c_str(), chave.c_str())),
      seguro_(true) {}

ServidorHttp::~ServidorHttp() {
  // Stopping makes listen_after_bind return, without which the join would not end.
  servidor_->stop();
  if (tarefa_.joinable()) tarefa_.join();
}

bool ServidorHttp::Inicia() {
  // Bound before the thread starts, so the port is known here and a failure can be returned at
  // once.
  porta_ = servidor_->bind_to_any_port("127.0.0.1");
  if (porta_ <= 0) return false;
  tarefa_ = std::thread([this] { servidor_->listen_after_bind(); });
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!servidor_->is_running() && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return servidor_->is_running();
}

std::string ServidorHttp::Base() const {
  return std::string(seguro_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(porta_) + "/";
}

// Binds to port 0 so that the system picks a free port, then closes the socket without ever
// listening on it; 0 on failure.
int PortaFechada() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    if (s >= 0) ::close(s);
    return 0;
  }
  ::close(s);
  return ntohs(a.sin_port);
}

void Portao::Abre() {
  std::lock_guard l(m_);
  // Set under the mutex, so a waiter cannot miss the change between checking aberto_ and going to
  // sleep.
  aberto_ = true;
  cv_.notify_all();
}

void Portao::Espera() {
  std::unique_lock l(m_);
  // The predicate lets a caller through at once when the gate is already open; after 10 s it
  // returns even if still closed.
  cv_.wait_for(l, std::chrono::seconds(10), [&] { return aberto_; });
}

}  // namespace tarvex::teste
