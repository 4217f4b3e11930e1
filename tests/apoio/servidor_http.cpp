#include "apoio/servidor_http.h"

namespace tarvex::teste {

ServidorHttp::ServidorHttp() : servidor_(std::make_unique<httplib::Server>()) {}

ServidorHttp::ServidorHttp(const std::string& certificado, const std::string& chave)
    : servidor_(std::make_unique<httplib::SSLServer>(certificado.c_str(), chave.c_str())),
      seguro_(true) {}

ServidorHttp::~ServidorHttp() {
  servidor_->stop();
  if (tarefa_.joinable()) tarefa_.join();
}

bool ServidorHttp::Inicia() {
  porta_ = servidor_->bind_to_any_port("127.0.0.1");
  if (porta_ <= 0) return false;
  tarefa_ = std::thread([this] { servidor_->listen_after_bind(); });
  return servidor_->is_valid();
}

std::string ServidorHttp::Base() const {
  return std::string(seguro_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(porta_) + "/";
}

}  // namespace tarvex::teste
