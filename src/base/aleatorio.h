#pragma once

#include <cstddef>
#include <string>

namespace tarvex {

// `n` bytes from the operating system's cryptographic generator. Ends the program if it has
// none: predictable keys or codes would be worse than stopping.
std::string BytesAleatorios(size_t n);

}  // namespace tarvex
