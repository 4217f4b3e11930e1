#pragma once

#include <unistd.h>

#include <utility>

namespace tarvex {

// The one owner of a file descriptor: closes it when it goes, hands it over when moved.
class Descritor {
 public:
  Descritor() = default;
  explicit Descritor(int fd) noexcept : fd_(fd) {}
  Descritor(Descritor&& outro) noexcept : fd_(std::exchange(outro.fd_, -1)) {}
  Descritor& operator=(Descritor&& outro) noexcept {
    if (this != &outro) {
      Fecha();
      fd_ = std::exchange(outro.fd_, -1);
    }
    return *this;
  }
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;
  ~Descritor() { Fecha(); }

  int fd() const { return fd_; }
  bool valido() const { return fd_ >= 0; }
  // Gives the descriptor up to an owner of another kind.
  int Solta() { return std::exchange(fd_, -1); }
  // False when close itself failed (errno tells why): for a file just written, its data may
  // not have reached the disk.
  bool Fecha() {
    if (fd_ < 0) return true;
    return ::close(std::exchange(fd_, -1)) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace tarvex
