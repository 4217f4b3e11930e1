#pragma once

#include <string>

namespace tarvex::teste {

// A TCP connection to 127.0.0.1:porta, for what an HTTP client library would hide (idle and
// half-sent connections, keep-alive held open); -1 when it cannot connect.
int ConectaLoopback(int porta);

// One request on an open connection, which stays open: the reply's status, 0 when none came
// whole within 5 s.
int PedidoNa(int s, const std::string& pedido);

}  // namespace tarvex::teste
