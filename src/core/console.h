#pragma once

namespace tarvex {

// Makes standard output and error reach the console the program was started from, for the
// answers to --version and --help. A Windows program without a console of its own (the tray
// program's kind) has none unless it attaches to its parent's; on Linux there is nothing to do.
void SaidaNoConsoleDoPai();

}  // namespace tarvex
