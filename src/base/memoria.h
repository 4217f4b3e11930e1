#pragma once

namespace tarvex {

// At start: large blocks (a state reply is hundreds of kilobytes) come straight from the system
// and go back to it when freed, instead of staying in the heap for good after the first one.
void AjustaMemoria();

}  // namespace tarvex
