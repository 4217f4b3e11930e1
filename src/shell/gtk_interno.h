#pragma once

#include <string>

#include "shell/shell.h"

// The desktop shell's parts on GTK; everything here runs on the UI thread.
namespace tarvex::gtk {

// The tray: an indicator with the online and offline icons and the menu.
void criaBandeja(const std::string& endereco);
void estadoBandeja(bool online, const std::string& dica);
void removeIcone();
// Notifications: one at a time, a new one taking the place of the last.
void balaoBandeja(const std::string& titulo, const std::string& texto, bool urgente);

// The main window and the alert window, each a web view of the interface.
void criaJanelas(const std::string& endereco, bool mostrar);
void mostrarJanela();
void esconderAviso();
void mostrarAvisoAgora();

// What start-up gave ligaShell.
const ligacoesShell& ligacoes();
// The folder with the icons written out from the program, for those who need a file.
const std::string& pastaIcones();

}  // namespace tarvex::gtk
