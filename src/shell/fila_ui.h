#pragma once

#include <functional>

namespace tarvex::filaUI {

// The UI thread's work queue. Any thread adds; the running loop takes everything and runs it in
// the order given. Functions added before a loop exists wait for it.
void Adiciona(std::function<void()> fn);
// Who to wake when something is added: the running loop. Wakes it once at once, for what was
// queued before it.
void DefineDespertar(std::function<void()> despertar);
// UI thread: takes the whole queue and runs it; what those functions queue runs at the next call.
void Executa();

}  // namespace tarvex::filaUI
