#pragma once

namespace tarvex {

// The system's requests to end the program (SIGTERM, SIGINT and SIGHUP on Linux; the console's
// close, Ctrl+C and log-off events on Windows). Called once, early: from then on they are kept.
void pegaPedidosDeFim();
// A request from inside: one of the program's hidden windows was told to close or to quit.
void pedeSaida();
// Returns once a request came, whenever it came, with the shutdown's reason: "saiu" for
// pedeSaida, "desligou" for the system's. The first request's reason holds.
const char* esperaPedidoDeFim();

}  // namespace tarvex
