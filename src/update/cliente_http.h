#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.h"

namespace tarvex {

// Outbound HTTP(S) behind our own header (libcurl on Linux), so another build can put the
// platform's client behind the same names.

// The largest piece of a body handed to a reader at once.
inline constexpr size_t kPedacoHttp = 65536;
// A redirect from https to http is refused, on every platform with this error.
inline constexpr std::string_view kVoltaAHttp = "redirecionamento de https para http recusado";

struct PedidoHttp {
  std::string url;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  // The whole exchange: connection, redirects and the entire body.
  std::chrono::milliseconds limite{15000};
  // Read no more than this many bytes of the body (0: all of it); what lies beyond is not read
  // and is no error.
  size_t maximoCorpo = 0;
};

// Receives the body of a 200 reply in pieces of at most kPedacoHttp bytes. An error stops the
// transfer and becomes the request's result.
using LeitorCorpo = std::function<Erro(std::string_view pedaco)>;

// A GET. Redirects are followed as browsers do (at most 10), never from https to http. Gives the
// final status code (the body of a reply other than 200 is not read), or the error that ended
// the request: its own text, the reader's error unchanged.
Resultado<int> Obter(const PedidoHttp& pedido, const LeitorCorpo& leitor);

}  // namespace tarvex
