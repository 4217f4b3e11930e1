/*
 * Opens shared libraries with dlopen, from a list of names or from bytes copied into a memory
 * file, and looks up their symbols. Failures leave alca_ null or return nullptr, with the reason
 * in erro_.
 */
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/biblioteca.h"
#include "base/descritor_linux.h"

namespace tarvex {

Biblioteca::Biblioteca(std::initializer_list<const char*> nomes) {
  for (const char* nome : nomes) {
    alca_ = dlopen(nome, RTLD_NOW | RTLD_LOCAL);
    if (alca_) return;
    // The next failure overwrites this text, so the last name's error remains.
    const char* e = dlerror();
    erro_ = e ? e : nome;
  }
}

std::unique_ptr<Biblioteca> Biblioteca::DeBytes(std::string_view bytes, const char* nome) {
  std::unique_ptr<Biblioteca> b(new Biblioteca());
  // Closed on the way out: the mapping keeps what it needs.
  Descritor fd(::memfd_create(nome, MFD_CLOEXEC));
  if (!fd.valido()) {
    b->erro_ = "memfd_create falhou";
    return b;
  }
  size_t feitos = 0;
  while (feitos < bytes.size()) {
    ssize_t r = ::write(fd.fd(), bytes.data() + feitos, bytes.size() - feitos);
    if (r <= 0) break;
    feitos += static_cast<size_t>(r);
  }
  if (feitos == bytes.size()) {
    // dlopen wants a path, and this one names the open descriptor, so fd must stay open until
    // dlopen returns.
    std::string caminho = "/proc/self/fd/" + std::to_string(fd.fd());
    b->alca_ = dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!b->alca_) {
      const char* e = dlerror();
      b->erro_ = e ? e : nome;
    }
  } else {
    b->erro_ = "não consegui copiar a biblioteca para a memória";
  }
  return b;
}

Biblioteca::~Biblioteca() {
  if (alca_) dlclose(alca_);
}

void* Biblioteca::Simbolo(const char* nome) {
  if (!alca_) return nullptr;
  // Clears any older error, so the text read below belongs to this dlsym.
  dlerror();
  void* p = dlsym(alca_, nome);
  if (!p) {
    const char* e = dlerror();
    erro_ = e ? e : nome;
  }
  return p;
}

}  // namespace tarvex
