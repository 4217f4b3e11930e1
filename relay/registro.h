#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvex::relay {

// The relay's log. Room and member ids never appear in it as they are: only as a short keyed
// hash whose key is drawn at start and never leaves the process, so lines about the same id
// can be followed within one run and nothing can be matched against an id from outside.
class Registro {
 public:
  // `saida` takes whole lines without the line feed, one at a time; empty means stderr.
  explicit Registro(std::function<void(std::string_view)> saida);
  void Linha(std::string_view texto) const;
  // 8 hex characters of HMAC-SHA-256(key of this run, id).
  std::string Apelido(std::string_view id) const;

 private:
  std::function<void(std::string_view)> saida_;
  mutable std::mutex mu_;  // the network threads log at once
  std::string chave_;
};

}  // namespace tarvex::relay
