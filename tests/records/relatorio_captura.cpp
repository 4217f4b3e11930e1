// Writes a sample outage report into the folder given as the first argument and prints its path,
// so the page can be looked at (or captured) in a browser. The folder's outage log is replaced.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "records/dados.h"
#include "records/relatorio.h"

namespace {

struct Amostra {
  const char* inicio;
  int segundos;
  const char* causa;
  const char* rede;
  const char* sinal;
  const char* obs;
};

constexpr const char* kCasa = "Casa Silva 5G";
constexpr const char* kEstranha = "Ana & Léo <5G>";

const Amostra kAmostras[] = {
    {"2025-05-12 07:41:12", 184, "Operadora", kCasa, "78", ""},
    {"2025-05-12 09:03:55", 2, "VPN", kCasa, "80", "Reconexão da VPN"},
    {"2025-05-12 13:20:01", 47, "Wi-Fi/roteador", kCasa, "64", ""},
    {"2025-05-12 22:10:40", 1260, "Operadora", kCasa, "77",
     "Roteador e modem respondiam; sem resposta de 1.1.1.1 e 8.8.8.8"},
    {"2025-05-13 06:58:09", 35, "Sinal Wi-Fi fraco", kCasa, "31", "Sinal caiu de 58% para 31%"},
    {"2025-05-13 11:45:30", 3, "VPN", kCasa, "79", ""},
    {"2025-05-13 14:02:18", 612, "Operadora", kCasa, "76", ""},
    {"2025-05-13 19:37:44", 95, "Repetidor", kCasa, "52",
     "Repetidor 192.168.0.2 sem resposta; modem respondia"},
    {"2025-05-13 23:58:10", 420, "Operadora", kCasa, "75", "Atravessou a meia-noite"},
    {"2025-05-14 08:15:00", 12, "DNS", kCasa, "73", "Ping respondia, nomes não resolviam"},
    {"2025-05-14 10:22:37", 4021, "Operadora", kCasa, "74",
     "Queda longa: a operadora confirmou manutenção no bairro"},
    {"2025-05-14 16:48:05", 28, "Wi-Fi desconectado", kCasa, "", "Placa Wi-Fi desassociada"},
    {"2025-05-14 21:05:51", 66, "Troca de rede Wi-Fi", kEstranha, "45",
     "Saiu de Casa Silva 5G e voltou em Ana & Léo <5G>"},
    {"2025-05-15 07:30:27", 140, "Operadora", kCasa, "79", ""},
    {"2025-05-15 09:12:03", 2, "VPN", kCasa, "78", ""},
    {"2025-05-15 12:00:45", 301, "Modem principal", kCasa, "72", "Modem 192.168.1.1 parou"},
    {"2025-05-15 18:26:19", 54, "Wi-Fi/roteador", kEstranha, "38", ""},
    {"2025-05-15 20:44:02", 890, "Operadora", kCasa, "77", "Fechada pela suspensão"},
    {"2025-05-16 06:05:13", 9, "DNS", kCasa, "", ""},
    {"2025-05-16 08:40:56", 233, "Modem ou repetidor", kCasa, "49",
     "Conectado pelo repetidor; informe o endereço do repetidor para separar os dois casos"},
    {"2025-05-16 13:13:13", 77, "Operadora", kCasa, "80", ""},
    {"2025-05-16 17:55:29", 1805, "Operadora", kCasa, "76", ""},
    {"2025-05-16 22:31:07", 41, "Sinal Wi-Fi fraco", kEstranha, "22", ""},
    {"2025-05-17 10:02:44", 15, "Wi-Fi desconectado", "", "", "Cabo ou rede indisponível"},
    {"2025-05-17 15:19:38", 510, "Operadora", kCasa, "78", ""},
    {"2025-05-17 19:08:21", 3, "VPN", kCasa, "81", ""},
    {"2025-05-18 09:27:50", 120, "Wi-Fi/roteador", kCasa, "61",
     "Outras causas vistas durante a queda: Sinal Wi-Fi fraco, Repetidor"},
    {"2025-05-18 11:50:12", 2450, "Operadora", kCasa, "75", "Encerrada ao fechar o programa"},
    {"2025-05-18 16:33:03", 58, "Repetidor", kCasa, "55", ""},
    {"2025-05-18 21:14:40", 205, "Operadora", kCasa, "77", ""},
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvex;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(argv[1]) / "quedas.csv", ec);
  if (Erro e = PrepararPasta(argv[1])) {
    std::fprintf(stderr, "%s\n", e->c_str());
    return 1;
  }
  for (const Amostra& a : kAmostras) {
    Instante inicio = *LeLocal(a.inicio);
    GravaQueda(Queda{inicio, inicio.Mais(std::chrono::seconds(a.segundos)), a.causa, a.rede,
                     a.sinal, a.obs});
  }
  // Generated the morning after the last sample, as a user would have seen it then.
  Resultado<std::filesystem::path> r = GerarRelatorio(*LeLocal("2025-05-19 08:00:00"));
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.erro().c_str());
    return 1;
  }
  std::printf("%s\n", r->c_str());
  return 0;
}
