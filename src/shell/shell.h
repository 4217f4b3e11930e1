#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tarvex {

// The desktop shell: the UI thread, tray, windows, notifications, sounds and the system's
// "open". Every function may be called from any task unless it says otherwise. A build with the
// desktop libraries shows the tray and windows when a display answers, and falls back to the
// headless shell (standard error, the browser) when none does.

// What the shell asks of the application, given before rodarInterface.
struct ligacoesShell {
  // The tray's "Sair": runs on a task of its own.
  std::function<void()> Sair;
  // Whether the user prefers the browser to the program's own window.
  std::function<bool()> PreferirNavegador;
  // The web view's own data folder; empty leaves the choice to the web engine.
  std::string PastaWeb;
};
void ligaShell(ligacoesShell ligacoes);

// The maker of one-time tickets for the page (App::novaFicha), set once at start-up before any
// address is opened. Without one addresses leave as they are.
void defineFichas(std::function<std::string()> nova);
const std::function<std::string()>& fichasDefinidas();
// What leaves the process for a browser or a window: the address with its "#k=" key replaced by
// "#t=" and a fresh ticket, which the page trades for the key once, within a minute.
std::string EnderecoDeEntrada(const std::string& endereco);

// Hands fn to the UI thread; functions run there in the order given.
void naUI(std::function<void()> fn);
// A balloon notification; when urgent, with the warning icon and the alarm sound.
void notificar(const std::string& titulo, const std::string& texto, bool urgente);
// UI thread: the balloon itself, without sound.
void balaoBandeja(const std::string& titulo, const std::string& texto, bool urgente);
// Plays the alarm sound without waiting; a new one replaces one still playing.
void tocarAlarme();
// Opens an address, folder or file with the desktop's default handler; silent when none.
void abrir(const std::string& alvo);
// Opens the interface address in the browser through a private redirect page (mode 0600 in
// the user's runtime folder), so that its key never appears on a command line.
void abrirEndereco(const std::string& endereco);
// Writes that page; its path, or empty when it could not be written.
std::string escreveRedirecionamento(const std::string& endereco);
// Main thread: a message for the user that must be seen; returns when it was shown.
void caixaMensagem(const std::string& titulo, const std::string& texto);
// Runs the UI loop on the calling (main) thread until pararInterface: the tray, the main window
// (shown with mostrar) and the hidden alert window, all showing the interface at endereco.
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
// The last step before the process ends: removes the tray icon. Waits for the UI thread to do
// it, up to kEsperaUI: a UI thread that does not answer must not keep the process alive.
inline constexpr std::chrono::seconds kEsperaUI{1};
void antesDeSair();
// Queues mostrarAvisoAgora when mostrar is set.
void chamarAtencao(bool mostrar);

}  // namespace tarvex
