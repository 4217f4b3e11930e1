#include "base/memoria.h"

namespace tarvex {

// The Windows heap already gives large blocks back to the system when they are freed.
void AjustaMemoria() {}

// The system's own HTTP and TLS (WinHTTP, Schannel) serve the check: nothing of ours stays.
void DevolveMemoria(std::initializer_list<std::string_view>) {}

}  // namespace tarvex
