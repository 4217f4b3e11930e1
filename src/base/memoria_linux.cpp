#include <malloc.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/memoria.h"

namespace tarvex {

void AjustaMemoria() {
  // Setting it fixes it: glibc would otherwise raise the threshold to the size of each large
  // block freed, up to 32 MiB.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

namespace {

// One mapping of /proc/self/smaps, as far as the decision needs it.
struct Mapa {
  unsigned long inicio = 0, fim = 0;
  bool candidato = false;  // read-only, of a library named
  bool limpo = true;       // nothing written: no dirty page, nothing anonymous
};

void devolve(const Mapa& m) {
  if (m.candidato && m.limpo) {
    ::madvise(reinterpret_cast<void*>(m.inicio), m.fim - m.inicio, MADV_DONTNEED);
  }
}

bool daLista(std::string_view caminho, std::initializer_list<std::string_view> bibliotecas) {
  while (!caminho.empty() && (caminho.back() == '\n' || caminho.back() == ' '))
    caminho.remove_suffix(1);
  caminho.remove_prefix(caminho.find_last_of('/') + 1);
  for (std::string_view b : bibliotecas) {
    if (caminho.starts_with(b)) return true;
  }
  return false;
}

}  // namespace

void DevolveMemoria(std::initializer_list<std::string_view> bibliotecas) {
  // Every thread's heap, not only the main one: the task ran on a thread of its own.
  malloc_trim(0);
  std::FILE* f = std::fopen("/proc/self/smaps", "re");
  if (!f) return;
  // Only pages that read back from the file as they were: code and read-only data never
  // written. Relocated data made read-only afterwards has dirty pages and stays.
  Mapa m;
  char linha[4096];
  while (std::fgets(linha, sizeof linha, f)) {
    unsigned long inicio = 0, fim = 0, kb = 0;
    char permissoes[5] = {};
    int caminho = 0;
    if (std::sscanf(linha, "%lx-%lx %4s %*s %*s %*s %n", &inicio, &fim, permissoes, &caminho) >=
        3) {
      devolve(m);
      const std::string_view p(permissoes);
      m = Mapa{inicio, fim,
               caminho > 0 && (p == "r-xp" || p == "r--p") && daLista(linha + caminho, bibliotecas),
               true};
    } else if (std::sscanf(linha, "Private_Dirty: %lu", &kb) == 1 ||
               std::sscanf(linha, "Shared_Dirty: %lu", &kb) == 1 ||
               std::sscanf(linha, "Anonymous: %lu", &kb) == 1) {
      m.limpo = m.limpo && kb == 0;
    }
  }
  devolve(m);
  std::fclose(f);
}

}  // namespace tarvex
