// A hidden child process with its output captured and a time limit: the process and its own
// children live in a job that is killed at the limit, so a hung tool never holds the caller.
#include <windows.h>
// objbase's macro of that name would rename a field of Rota.
#undef interface

#include <algorithm>
#include <vector>

#include "base/alca_windows.h"
#include "monitor/sondas_windows.h"

namespace tarvex {

std::wstring pastaDoSistema() {
  wchar_t pasta[MAX_PATH];
  UINT n = GetSystemDirectoryW(pasta, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(pasta, n) : std::wstring();
}

// How often a child that has written nothing yet is looked at again.
constexpr DWORD kPassoMs = 5;

ProcessoEscondido executaEscondido(const std::wstring& linha, std::chrono::milliseconds limite,
                                   size_t limiteSaida) {
  ProcessoEscondido p;
  AlcaHandle leitura, escrita, trabalho;
  SECURITY_ATTRIBUTES herdavel{sizeof herdavel, nullptr, TRUE};
  if (!CreatePipe(leitura.Preenche(), escrita.Preenche(), &herdavel, 0)) return p;
  SetHandleInformation(leitura.h(), HANDLE_FLAG_INHERIT, 0);
  trabalho = AlcaHandle(CreateJobObjectW(nullptr, nullptr));
  if (!trabalho.valida()) return p;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION fim{};
  fim.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(trabalho.h(), JobObjectExtendedLimitInformation, &fim, sizeof fim);

  // Only the pipe's end is inherited, whatever other threads leave inheritable.
  SIZE_T tamanho = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &tamanho);
  std::vector<unsigned char> atributos(tamanho);
  auto* lista = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(atributos.data());
  if (!InitializeProcThreadAttributeList(lista, 1, 0, &tamanho)) return p;
  HANDLE herdados[] = {escrita.h()};
  UpdateProcThreadAttribute(lista, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, herdados, sizeof herdados,
                            nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nullptr;
  si.StartupInfo.hStdOutput = escrita.h();
  si.StartupInfo.hStdError = escrita.h();
  si.lpAttributeList = lista;
  PROCESS_INFORMATION pi{};
  std::wstring comando = linha;  // CreateProcessW may write into it
  // Started in the system's folder: a tool named without a path is not looked for where we are.
  const std::wstring sistema = pastaDoSistema();
  const BOOL criou =
      CreateProcessW(nullptr, comando.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                     sistema.empty() ? nullptr : sistema.c_str(), &si.StartupInfo, &pi);
  DeleteProcThreadAttributeList(lista);
  if (!criou) return p;
  AlcaHandle processo(pi.hProcess), linhaPrincipal(pi.hThread);
  AssignProcessToJobObject(trabalho.h(), pi.hProcess);  // before it runs: its children join too
  ResumeThread(pi.hThread);
  escrita.Fecha();
  p.iniciou = true;

  // Read as it comes, never blocked on the pipe, so that the limit holds whatever it writes.
  const auto prazo = std::chrono::steady_clock::now() + limite;
  bool terminou = false;
  for (;;) {
    if (std::chrono::steady_clock::now() >= prazo) {
      p.estourou = !terminou;
      break;
    }
    DWORD disponivel = 0;
    const bool aberto = PeekNamedPipe(leitura.h(), nullptr, 0, nullptr, &disponivel, nullptr);
    if (aberto && disponivel > 0) {
      char bloco[4096];
      DWORD lidos = 0;
      if (!ReadFile(leitura.h(), bloco, std::min<DWORD>(disponivel, sizeof bloco), &lidos, nullptr))
        break;
      if (p.saida.size() < limiteSaida)
        p.saida.append(bloco, std::min<size_t>(lidos, limiteSaida - p.saida.size()));
      continue;
    }
    if (terminou || !aberto) break;  // everything it wrote has been read
    terminou = WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
    if (!terminou) Sleep(kPassoMs);  // else one more look at the pipe
  }
  if (!terminou && !p.estourou) {  // its output closed: the end is near, within the limit
    auto resta =
        std::chrono::ceil<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
    terminou = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(std::max<long long>(
                                                    resta.count(), 0))) == WAIT_OBJECT_0;
    p.estourou = !terminou;
  }
  TerminateJobObject(trabalho.h(), 1);  // whatever it left behind
  DWORD status = 0;
  if (terminou && !p.estourou && GetExitCodeProcess(pi.hProcess, &status))
    p.status = static_cast<int>(status);
  return p;
}

}  // namespace tarvex
