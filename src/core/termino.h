#pragma once

namespace tarvex {

// The system's requests to end the program (SIGTERM, SIGINT and SIGHUP on Linux; the console's
// close, Ctrl+C and log-off events on Windows). Called once, early: from then on they are kept.
void pegaPedidosDeFim();
// Returns once such a request came, whenever it came.
void esperaPedidoDeFim();

}  // namespace tarvex
