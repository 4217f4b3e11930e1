#pragma once

#include <chrono>
#include <string>

#include "base/resultado.h"

namespace tarvex {

// The data folder's full path, chosen once per process; empty when none can be determined.
std::string pastaDados();
// The folder for this computer's own state, where no sync reaches (the local application data on
// Windows), chosen once per process; empty when the platform keeps that state in the data folder
// or none can be written.
std::string pastaLocal();
// The data folder as the user is shown it ("Documentos/Tarvex" under the Documents folder).
std::string pastaCurta();
// The embedded browser's own data folder; empty when it cannot be determined.
std::string pastaWebView();
// The default display name: the account name with its first letter in upper case, or "Eu".
std::string nomePadrao();
// The same rule for a given account name (which may carry a "DOMAIN\" part).
std::string nomePadraoDe(const std::string& conta);

// Whether the program starts with the user's session.
bool loginAtivo();
// Turns the start with the session on or off. On names the running program; on Windows, the
// installed copy instead while there is one.
Erro defineLogin(bool ligar);
// The Exec line of the autostart entry for a program path: the path quoted, then --login.
std::string linhaExec(const std::string& programa);

// The running program's file, without " (deleted)"; empty when it cannot be read.
std::string caminhoPrograma();
// Whether the running program is a passing copy the autostart entry must not be pointed at: on
// Windows, one under the temporary folder (a program opened from inside a zip runs from there).
bool programaDePassagem();

// This process's id.
long idDoProcesso();

// Another copy holds the single-instance mark (an older copy, or one that does not answer).
// When nobody holds it, this call takes it, so the mark cannot be lost between test and mark.
bool versaoAntigaAberta();
// Takes the single-instance mark and holds it for the life of the process.
void marcaInstancia();

// The mark that one copy runs for this user: a named mutex on Windows, a locked file's name in
// the runtime folder on Linux.
inline constexpr char kMarcaUnica[] = "Tarvex_unico";

// After an update: the program replaced is given this long to end...
inline constexpr std::chrono::seconds kEsperaAnterior{20};
// ...and its file, which stays locked for a moment after its process ends, is tried this many
// times this far apart (6 s in all).
inline constexpr int kTentativasAntigo = 20;
inline constexpr std::chrono::milliseconds kPausaAntigo{300};

// Waits up to kEsperaAnterior for process pid to end, then deletes the running program's
// ".antigo" file.
void esperarAnterior(long pid);

}  // namespace tarvex
