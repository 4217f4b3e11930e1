/*
 * Names the cause of an outage and turns a finished one into its record. causaDoTeste gives the
 * cause that one probe test points to. fechamento starts from the first cause the outage holds,
 * may replace it with what is known at the end, and only then asks detalheQueda for the sentence,
 * so that the wording follows the final cause. The functions share no state: what they decide on
 * comes in through their arguments.
 */
#include "monitor/causas.h"

#include <initializer_list>
#include <string_view>

#include "monitor/sondas.h"
#include "monitor/trilha.h"
#include "records/textos.h"

namespace tarvex {

namespace {

constexpr int kLimiteSinal = 40;  // percent; below it a local fault is blamed on the signal

// The separator goes before each item except the first, so an empty range gives an empty string.
std::string junta(auto inicio, auto fim, std::string_view sep) {
  std::string saida;
  for (auto it = inicio; it != fim; ++it) {
    if (it != inicio) saida += sep;
    saida += *it;
  }
  return saida;
}

// Each "%s" takes the next value; "%%" is one percent sign.
std::string preenche(std::string_view modelo, std::initializer_list<std::string_view> valores) {
  std::string saida;
  auto valor = valores.begin();
  for (size_t i = 0; i < modelo.size(); ++i) {
    if (modelo[i] == '%' && i + 1 < modelo.size()) {
      if (modelo[i + 1] == 's') {
        // Once the values run out, a "%s" simply vanishes. Inserted values are not scanned again,
        // so a network name containing "%s" stays as it is.
        if (valor != valores.end()) saida += *valor++;
        ++i;
        continue;
      }
      if (modelo[i + 1] == '%') {
        saida += '%';
        ++i;
        continue;
      }
    }
    saida += modelo[i];
  }
  return saida;
}

// The causes a weak signal could explain. Behind a repeater the main modem is left out, because
// the computer's own Wi-Fi link ends at the repeater.
bool falhaLocal(const std::string& causa, const aparelhos& ap) {
  return causa == kWifiRoteador || causa == kRepetidor || causa == kModemOuRepetidor ||
         (causa == kModemPrincipal && ap.Papel != kPapelRepetidor);
}

}  // namespace

// Checks the nearest device first, and blames the operator only when no device checked for that
// role was silent. A ping result of -1 means silence: in a repeater's network, repetidor 12 with
// modem -1 gives kModemPrincipal.
std::string causaDoTeste(const std::string& papel, const VistoNoTeste& v) {
  if (papel == kPapelPrincipal) return v.roteadorCaiu ? kModemPrincipal : kOperadora;
  if (papel == kPapelRepetidor) {
    if (v.temRepetidor) {
      if (v.repetidor == -1) return kRepetidor;
      if (v.roteadorCaiu || (v.temModem && v.modem == -1)) return kModemPrincipal;
      return kOperadora;
    }
    if (v.temModem) {
      // The router of a repeater's network is the repeater itself.
      if (v.roteadorCaiu) return kRepetidor;
      if (v.modem == -1) return kModemPrincipal;
      return kOperadora;
    }
    // With neither address known, a silent gateway could be either device.
    return v.roteadorCaiu ? kModemOuRepetidor : kOperadora;
  }
  return v.roteadorCaiu ? kWifiRoteador : kOperadora;
}

Queda fechamento(const aberta& o, const Instante& fim, MotivoFecho motivo,
                 const std::string& redeAtual, bool vpn) {
  std::vector<std::string> notas;
  if (o.causas.size() > 1)
    notas.push_back("também: " + junta(o.causas.begin() + 1, o.causas.end(), ", "));
  if (motivo != MotivoFecho::Volta) notas.emplace_back(TextoMotivo(motivo));
  const std::string obs = junta(notas.begin(), notas.end(), "; ");

  // If the clock was set back during the outage, the end is moved to the start, so the record
  // never ends before it begins.
  Queda q{o.inicio,
          fim.Antes(o.inicio) ? o.inicio : fim,
          o.causas.empty() ? std::string() : o.causas.front(),
          o.rede,
          o.sinal,
          obs};
  const int64_t segundos = q.Segundos();

  if (o.foraDaVpn) {
    // Outside the tunnel the internet answered: the VPN failed, however long it took.
    q.Obs = obs + "; " + kNotaForaDaVpn + "; parecia: " + q.Causa;
    // Without earlier notes the text begins with the separator, which is cut here.
    if (q.Obs.starts_with("; ")) q.Obs.erase(0, 2);
    // Replaced only after the notes took the old cause.
    q.Causa = kVPN;
  } else if (vpn && motivo == MotivoFecho::Volta && segundos <= 3) {
    // A drop this short under a VPN is the tunnel reconnecting.
    q.Obs = obs + "; parecia: " + q.Causa;
    if (q.Obs.starts_with("; ")) q.Obs.erase(0, 2);
    q.Causa = kVPN;
  } else if (q.Causa == kWifiDesconectado && !redeAtual.empty() && !o.rede.empty() &&
             redeAtual != o.rede) {
    // Both names must be known and differ: returning to the same network keeps kWifiDesconectado.
    q.Causa = kTrocaDeRede;
  } else if (falhaLocal(q.Causa, o.ap)) {
    int sinal = sinalNum(o.sinal);
    // At 35 the cause becomes kSinalFraco, at 40 it stays; a negative value means no reading.
    if (sinal >= 0 && sinal < kLimiteSinal) q.Causa = kSinalFraco;
  }

  std::string frase = detalheQueda(q.Causa, o, redeAtual, segundos);
  if (!frase.empty()) {
    q.Obs = frase + "; " + q.Obs;
    // Without notes the joined text would end in a dangling separator.
    if (q.Obs.ends_with("; ")) q.Obs.resize(q.Obs.size() - 2);
  }
  return q;
}

std::string detalheQueda(const std::string& c, const aberta& o, const std::string& redeAtual,
                         int64_t segundos) {
  const std::string n = o.rede.empty() ? std::string("rede sem nome") : o.rede;
  // Without a readable signal the whole clause is dropped.
  const std::string s = sinalNum(o.sinal) >= 0 ? " (sinal " + o.sinal + "%)" : std::string();
  const std::string d = FmtDur(static_cast<double>(segundos));

  if (c == kDNS) {
    return preenche(
        "A internet respondia, mas os nomes dos sites não eram encontrados (DNS) por %s: as "
        "páginas não abriam.",
        {d});
  }
  if (c == kVPN) return preenche("Queda de %s enquanto a VPN se reconectava.", {d});
  if (c == kOperadora) {
    // Where it broke, when the operator's first hop was known: on the line or deeper in.
    const std::string trecho = trechoDaAberta(o);
    const std::string fim = trecho.empty() ? std::string(".") : ": " + trecho + ".";
    if (!o.ap.IPModem.empty()) {
      return preenche(
          "O repetidor e o modem principal respondiam, mas a internet não chegava por %s. "
          "Problema da operadora%s",
          {d, fim});
    }
    return preenche(
        "O roteador respondia em %s%s, mas a internet não chegava por %s. Problema da operadora%s",
        {n, s, d, fim});
  }
  if (c == kRepetidor) {
    return preenche(
        "Conectado ao repetidor %s%s, que parou de responder por %s. O problema é no repetidor "
        "ou no sinal entre ele e o modem.",
        {n, s, d});
  }
  if (c == kWifiRoteador) {
    return preenche("Wi-Fi conectado em %s%s, mas o roteador parou de responder por %s.",
                    {n, s, d});
  }
  if (c == kModemPrincipal) {
    if (o.ap.Papel == kPapelRepetidor) {
      return preenche(
          "Conectado ao repetidor %s, que respondia; o modem principal parou de responder por %s "
          "(travou ou reiniciou).",
          {n, d});
    }
    return preenche(
        "Wi-Fi conectado em %s%s, mas o modem principal parou de responder por %s (travou ou "
        "reiniciou).",
        {n, s, d});
  }
  if (c == kSinalFraco) {
    return preenche(
        "O sinal do Wi-Fi em %s estava fraco (%s%%) e o roteador parou de responder por %s. "
        "Aproxime o computador ou o repetidor.",
        {n, o.sinal, d});
  }
  if (c == kModemOuRepetidor) {
    return preenche(
        "Conectado ao repetidor %s%s; o modem não respondia por %s. Pode ser o repetidor ou o "
        "modem (informe o IP do repetidor em \"Seus aparelhos\" para separar).",
        {n, s, d});
  }
  if (c == kWifiDesconectado) {
    // Values are matched by position alone, and this sentence takes the duration before the
    // network name.
    return preenche("O computador ficou sem rede Wi-Fi por %s (estava em %s%s).", {d, n, s});
  }
  if (c == kTrocaDeRede)
    return preenche("Saiu de %s e voltou em %s depois de %s.", {n, redeAtual, d});
  // An unknown cause yields no sentence, and fechamento then leaves the notes as they are.
  return {};
}

}  // namespace tarvex
