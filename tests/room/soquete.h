#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvex::teste {

// The few socket calls the room tests' own servers make, the same on Linux and Windows.
using Soquete = intptr_t;
inline constexpr Soquete kSemSoquete = -1;

// A TCP listener on 127.0.0.1 with a free port (given in `porta`) and a queue of `fila`.
Soquete EscutaLocal(int fila, uint16_t& porta);
// The next connection within `ms` milliseconds, or kSemSoquete.
Soquete Aceita(Soquete escuta, int ms);
// Whether there is something to read within `ms` milliseconds.
bool Pronto(Soquete s, int ms);
// Blocking calls bounded by `segundos` each from now on.
void LimiteDeEspera(Soquete s, int segundos);
// As recv and send (no signal for a peer that went away): bytes, 0 at the end, < 0 on error.
long Recebe(Soquete s, char* destino, size_t n);
long Envia(Soquete s, std::string_view dados);
// Shuts both directions down; the peer sees the end of the stream.
void Desliga(Soquete s);
void Fecha(Soquete s);
// A connect to 127.0.0.1:porta that does not wait for its answer.
Soquete ConectaSemEsperar(uint16_t porta);
// A port of 127.0.0.1 on which nobody listens (bound a moment and let go).
uint16_t PortaSemEscuta();
// The text of the last socket error of this task.
std::string_view UltimoErro();

}  // namespace tarvex::teste
