#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tarvex {

// A SHA-256 digest fed piece by piece (OpenSSL on Linux).
class ResumoSha256 {
 public:
  ResumoSha256();
  ~ResumoSha256();
  ResumoSha256(const ResumoSha256&) = delete;
  ResumoSha256& operator=(const ResumoSha256&) = delete;

  void Adiciona(std::string_view dados);
  // The digest as 64 lowercase hexadecimal digits; the object is spent afterwards.
  std::string Hex();

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

}  // namespace tarvex
