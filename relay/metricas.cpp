/*
 * Adds up the threads' counts and writes them, with the rooms' figures, as Prometheus text. serie
 * opens a metric with its HELP and TYPE lines and valor appends one sample, so a serie call must
 * come right before the samples of the same name: the format wants a metric's lines together.
 * TextoMetricas writes the one set it is given, so figures for the whole relay need the threads'
 * sets joined by Soma first.
 */
#include "relay/metricas.h"

namespace tarvex::relay {
namespace {

void serie(std::string& t, const char* nome, const char* tipo, const char* ajuda) {
  t += std::string("# HELP ") + nome + " " + ajuda + "\n# TYPE " + nome + " " + tipo + "\n";
}

void valor(std::string& t, const char* nome, uint64_t v, const char* rotulos = nullptr) {
  t += nome;
  // Labels are written as given, without escaping, so the caller supplies the quotes: the value 3
  // with estado="ausente" ends the line as {estado="ausente"} 3.
  if (rotulos) t += std::string("{") + rotulos + "}";
  t += " " + std::to_string(v) + "\n";
}

}  // namespace

// Goes field by field: a counter added to Metricas needs its line here, or other threads' counts
// of it are left out. The set added to must have no other writer meanwhile, since Contador adds
// with a separate load and store. The other set may still be counting, so the sum is not a
// snapshot of one instant.
void Metricas::Soma(const Metricas& o) {
  ConexoesAceitas += o.ConexoesAceitas;
  PedidosInvalidos += o.PedidosInvalidos;
  SemLugarParaSala += o.SemLugarParaSala;
  LimiteConexoes += o.LimiteConexoes;
  SalasCheias += o.SalasCheias;
  SemVaga += o.SemVaga;
  LeitoresLentos += o.LeitoresLentos;
  ForaDoOrcamento += o.ForaDoOrcamento;
  MensagensGrandes += o.MensagensGrandes;
  ConexoesPorFonte += o.ConexoesPorFonte;
  PedidosPorFonte += o.PedidosPorFonte;
  SalasPorFonte += o.SalasPorFonte;
  ConexoesContidas += o.ConexoesContidas;
  BytesRecebidos += o.BytesRecebidos;
  BytesEnviados += o.BytesEnviados;
}

std::string TextoMetricas(const Metricas& m, const Contagens& c, size_t conexoes) {
  std::string t;
  serie(t, "tarvex_relay_conexoes", "gauge", "Conexoes abertas agora.");
  valor(t, "tarvex_relay_conexoes", conexoes);
  serie(t, "tarvex_relay_conexoes_aceitas_total", "counter", "Conexoes aceitas desde o inicio.");
  valor(t, "tarvex_relay_conexoes_aceitas_total", m.ConexoesAceitas);
  serie(t, "tarvex_relay_salas", "gauge", "Salas lembradas agora.");
  valor(t, "tarvex_relay_salas", c.Salas);
  serie(t, "tarvex_relay_membros", "gauge", "Membros das salas, conectados ou ausentes.");
  valor(t, "tarvex_relay_membros", c.Conectados, "estado=\"conectado\"");
  // Relies on Conectados being no more than Membros: a difference below zero would reach valor as
  // a huge unsigned number. Five members with three connected give 3 and 2.
  valor(t, "tarvex_relay_membros", c.Membros - c.Conectados, "estado=\"ausente\"");
  serie(t, "tarvex_relay_eventos_repassados_total", "counter",
        "Eventos de um membro repassados aos outros da sala.");
  valor(t, "tarvex_relay_eventos_repassados_total", c.EventosRepassados);
  serie(t, "tarvex_relay_recusas_total", "counter",
        "Conexoes recusadas ou derrubadas, por motivo.");
  // The reasons share one metric and differ by label, so a query can add them up or split them. A
  // new reason goes in this group, before the next serie.
  valor(t, "tarvex_relay_recusas_total", m.PedidosInvalidos, "motivo=\"pedido_invalido\"");
  valor(t, "tarvex_relay_recusas_total", m.SemLugarParaSala, "motivo=\"sem_lugar_para_sala\"");
  valor(t, "tarvex_relay_recusas_total", m.LimiteConexoes, "motivo=\"limite_de_conexoes\"");
  valor(t, "tarvex_relay_recusas_total", m.SalasCheias, "motivo=\"sala_cheia\"");
  valor(t, "tarvex_relay_recusas_total", m.SemVaga, "motivo=\"sem_vaga\"");
  valor(t, "tarvex_relay_recusas_total", m.LeitoresLentos, "motivo=\"leitor_lento\"");
  valor(t, "tarvex_relay_recusas_total", m.ForaDoOrcamento, "motivo=\"orcamento_de_filas\"");
  valor(t, "tarvex_relay_recusas_total", m.MensagensGrandes, "motivo=\"mensagem_grande\"");
  valor(t, "tarvex_relay_recusas_total", m.ConexoesPorFonte, "motivo=\"conexoes_por_fonte\"");
  valor(t, "tarvex_relay_recusas_total", m.PedidosPorFonte, "motivo=\"pedidos_por_fonte\"");
  valor(t, "tarvex_relay_recusas_total", m.SalasPorFonte, "motivo=\"salas_por_fonte\"");
  serie(t, "tarvex_relay_salas_cedidas_total", "counter",
        "Salas onde ninguem se encontrou esquecidas para dar lugar a uma nova.");
  valor(t, "tarvex_relay_salas_cedidas_total", c.Cedidas);
  serie(t, "tarvex_relay_bytes_na_fila", "gauge", "Bytes a espera dos leitores agora.");
  valor(t, "tarvex_relay_bytes_na_fila", c.BytesNaFila);
  serie(t, "tarvex_relay_conexoes_contidas_total", "counter",
        "Conexoes freadas ao menos uma vez pelo limite de mensagens.");
  valor(t, "tarvex_relay_conexoes_contidas_total", m.ConexoesContidas);
  serie(t, "tarvex_relay_bytes_recebidos_total", "counter", "Bytes das mensagens recebidas.");
  valor(t, "tarvex_relay_bytes_recebidos_total", m.BytesRecebidos);
  serie(t, "tarvex_relay_bytes_enviados_total", "counter", "Bytes das mensagens enviadas.");
  valor(t, "tarvex_relay_bytes_enviados_total", m.BytesEnviados);
  // The text already ends in the newline the format requires, as valor closes its line with one.
  return t;
}

}  // namespace tarvex::relay
