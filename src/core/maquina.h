#pragma once

// This computer's own state, kept apart from the data folder that a sync client may carry to
// other computers: where each of its files lives, the one move of the files an older release
// left in the data folder, and whether the member id read from the settings is this computer's.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"

namespace tarvex {

// The running copy's port and access key, read by a later copy to find it.
std::filesystem::path arqPorta();
std::filesystem::path arqChave();
// The highest version run on this computer: another computer's must not hold this one back.
std::filesystem::path arqVersaoMaxima();
// This computer's member id and mark.
std::filesystem::path arqMaquina();

// What the machine folder keeps: the member id this computer uses, and a random mark of this
// computer, also written into the settings beside the id. A computer that reads an id from the
// settings under another computer's mark knows the id is not its own.
struct RegistroMaquina {
  std::string Id;
  std::string Marca;
};
// Nothing when the text is not a record with an id of 16 characters or more and a mark.
std::optional<RegistroMaquina> LeRegistroMaquina(std::string_view texto);
std::string EscreveRegistroMaquina(const RegistroMaquina& r);

struct Vinculo {
  RegistroMaquina Registro;  // the id and mark this computer uses from now on
  bool Gravar = false;       // the record differs from the one on disk
  bool Migrar = false;       // the data folder's machine files are this computer's to move over
};

// Given this computer's record (none at its first start with a machine folder) and the settings
// just read: the settings' id is taken only when no computer has marked it; a marked id without a
// record here, or this computer's own id under another computer's mark, gets a fresh one.
Vinculo DecideVinculo(const std::optional<RegistroMaquina>& local, const Config& cfg,
                      const std::function<std::string()>& sorteia);

// Moves the in-progress file and the ping history that an older release kept in the data folder
// into the machine folder. Each file is moved whole or stays where it was, so a start cut short
// is finished by the next one; a file already moved is not copied twice. True when nothing is
// left to move.
bool MigraMaquina();

// At start-up, once the settings are read and before the monitor or the ping history touch their
// files: settles the member id (cfg.Id, and cfg.Maquina when this computer's record is on disk),
// moving the older files over the first time. Nothing without a machine folder of its own.
void AssumeMaquina(Config& cfg);

}  // namespace tarvex
