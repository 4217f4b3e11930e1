#include "web/cliente_local.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/minusculas.h"

namespace tarvex {

std::string RespostaLocal::cabecalho(std::string_view nome) const {
  for (const auto& [k, v] : cabecalhos) {
    if (IguaisSemCaixaAscii(k, nome)) return v;
  }
  return "";
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<RespostaLocal> PedeLocal(
    int porta, std::string_view metodo, std::string_view alvo,
    const std::vector<std::pair<std::string, std::string>>& cabecalhos, std::string_view corpo,
    std::chrono::milliseconds limite) {
  asio::io_context io;
  beast::tcp_stream fluxo(io);
  http::request<http::string_body> pedido(http::string_to_verb({metodo.data(), metodo.size()}),
                                          {alvo.data(), alvo.size()}, 11);
  pedido.set(http::field::host, "127.0.0.1:" + std::to_string(porta));
  // set() replaces a field of the same name, so a Host given by the caller wins over the one
  // above.
  for (const auto& [nome, valor] : cabecalhos)
    pedido.set(nome, valor);
  if (!corpo.empty()) {
    pedido.set(http::field::content_type, "application/json");
    pedido.body() = std::string(corpo);
  }
  pedido.prepare_payload();
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> leitor;
  // A body above 1 MiB ends the read with an error, so the caller gets nullopt, not a cut text.
  leitor.body_limit(1024 * 1024);
  bool lida = false;

  // Set once for the whole chain: with a limit of 500 ms, 400 spent connecting leave 100 for write
  // and read.
  fluxo.expires_after(limite);
  tcp::endpoint destino(asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(porta));
  fluxo.async_connect(destino, [&](beast::error_code e) {
    if (e) return;
    http::async_write(fluxo, pedido, [&](beast::error_code e, size_t) {
      if (e) return;
      http::async_read(fluxo, buffer, leitor, [&](beast::error_code e, size_t) { lida = !e; });
    });
  });
  // Returns when no handler is pending, so the references they hold to these locals stay valid; a
  // failed step starts no next one and lida stays false.
  io.run();
  if (!lida) return std::nullopt;
  RespostaLocal r{static_cast<int>(leitor.get().result_int()), leitor.get().body(), {}};
  for (const auto& campo : leitor.get()) {
    r.cabecalhos.emplace_back(std::string(campo.name_string()), std::string(campo.value()));
  }
  return r;
}

}  // namespace tarvex
