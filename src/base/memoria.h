#pragma once

#include <initializer_list>
#include <string_view>

namespace tarvex {

// At start: large blocks (a state reply is hundreds of kilobytes) come straight from the system
// and go back to it when freed, instead of staying in the heap for good after the first one.
void AjustaMemoria();

// After a rare task (an update check): the heap's free pages go back to the system, and so do
// the code pages of the libraries named (the start of their file names) that the task ran, which
// would otherwise stay counted in this process until the next one. The system keeps them in its
// cache; what runs them again maps them again.
void DevolveMemoria(std::initializer_list<std::string_view> bibliotecas);

}  // namespace tarvex
