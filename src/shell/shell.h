#pragma once

#include <functional>
#include <string>

namespace tarvex {

// The desktop shell: the UI thread, notifications, sounds and the system's "open". Every
// function may be called from any task unless it says otherwise.

// Hands fn to the UI thread; functions run there in the order given.
void naUI(std::function<void()> fn);
// A balloon notification; when urgent, with the warning icon and the alarm sound.
void notificar(const std::string& titulo, const std::string& texto, bool urgente);
// Plays the alarm sound without waiting.
void tocarAlarme();
// Opens an address, folder or file with the desktop's default handler; silent when none.
void abrir(const std::string& alvo);
// Opens the interface address in the browser through a private redirect page (mode 0600 in
// the user's runtime folder), so that its key never appears on a command line.
void abrirEndereco(const std::string& endereco);
// A message for the user that must be seen; returns when it was shown.
void caixaMensagem(const std::string& titulo, const std::string& texto);
// Runs the UI loop on the calling (main) thread until pararInterface. With mostrar, the
// interface at endereco is brought to the user first.
void rodarInterface(const std::string& endereco, bool mostrar);
// Ends the UI loop; rodarInterface returns after the functions already queued.
void pararInterface();
// UI thread: bring the interface to the user.
void mostrarJanela();
// UI thread: hide the alert window.
void esconderAviso();
// UI thread: show the alert window without taking the focus.
void mostrarAvisoAgora();
// UI thread: the tray icon for the online state, with its tooltip.
void estadoBandeja(bool online, const std::string& dica);
// The last step before the process ends: removes the tray icon.
void antesDeSair();
// Queues mostrarAvisoAgora when mostrar is set.
void chamarAtencao(bool mostrar);

}  // namespace tarvex
