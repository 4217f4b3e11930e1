/*
 * Builds a small internet out of five Linux network namespaces in a row (home, router, two
 * operator hops, internet host), joined by veth pairs, with dnsmasq answering names at the far
 * end. Cria first clears labs left by dead processes, then monta runs the ip commands in order;
 * the destructor stops dnsmasq and removes the namespaces, also after a failed build. Aplica
 * breaks one thing and Desfaz, given the same fault, puts it back. Code that must run inside a
 * namespace goes through a short-lived thread, so the caller's own thread stays in the machine's
 * network. Failures come back as an Erro, empty on success.
 */
#include "lab/lab.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "monitor/ip6.h"
#include "monitor/processo_linux.h"
#include "monitor/sondas.h"

namespace tarvex::lab {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The process id and a serial number follow this prefix in a namespace's name; limpaAbandonados
// reads the pid back from there, so the three must keep this order.
constexpr const char* kPrefixo = "tvxlab-";

// Before main: the probe addresses of the whole test binary are the lab's, so that no test can
// ever aim at the public defaults.
const bool alvosDoLab = [] {
  // The 1 overwrites values already in the environment. If either call fails the flag stays false
  // and Cria refuses to build a lab.
  return ::setenv("TARVEX_ALVOS", kAlvosLab, 1) == 0 &&
         ::setenv("TARVEX_ALVOS6", kAlvos6Lab, 1) == 0;
}();

// Tells apart the labs of one process, whose names share the same pid; atomic, so labs made on
// different threads still get different numbers.
std::atomic<int> contador{0};

// Runs a command to its end, with a 10 s limit and stderr joined to the output. The output reaches
// saida on failure too, and a bad status returns the command line, the status and what the command
// printed.
Erro comando(const std::vector<std::string>& argv, std::string* saida,
             const std::string& entrada = "") {
  OpcoesProcesso o;
  o.juntaErro = true;
  o.entrada = entrada;
  Processo p = executaComLimite(argv, 10s, o);
  if (saida) *saida = p.saida;
  std::string linha;
  for (const std::string& a : argv)
    linha += (linha.empty() ? "" : " ") + a;
  // The status is looked at last because it means something only for a command that started and
  // ended by itself.
  if (!p.iniciou) return "não iniciou: " + linha;
  if (p.estourou) return "passou do limite: " + linha;
  if (p.status != 0) return linha + " (status " + std::to_string(p.status) + "): " + p.saida;
  return std::nullopt;
}

// A namespace has no path of its own: /run/netns/NAME and /proc/PID/ns/net lead to the same one
// exactly when device and inode both match.
bool mesmoArquivo(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Kills, by pid, every process living in the namespace (processes a lab started), then
// removes the namespace and its /etc/netns folder.
void removeNamespace(const std::string& nome) {
  struct stat ns {};
  // With no such name there is nothing to kill or delete, but the /etc/netns folder is still
  // removed: a build cut short may have left just that.
  if (::stat(("/run/netns/" + nome).c_str(), &ns) == 0) {
    // A process may fork between the scan and the kill, so the scan is repeated, up to three
    // times, until it finds nobody. The pause gives the killed ones time to go.
    for (int volta = 0; volta < 3; ++volta) {
      std::vector<pid_t> dentro;
      if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
          char* fim = nullptr;
          long pid = std::strtol(e->d_name, &fim, 10);
          // Keeps the entries that are wholly a number: "1234" passes, while "self" stops strtol
          // at its first letter. Init and this process are skipped, whatever namespace they are
          // in.
          if (*fim != '\0' || pid <= 1 || pid == ::getpid()) continue;
          struct stat dele {};
          std::string caminho = std::string("/proc/") + e->d_name + "/ns/net";
          // A process that ended since readdir fails the stat and is left out. The link shows the
          // namespace of the process's main thread, so a helper thread inside the lab does not
          // make its process a target.
          if (::stat(caminho.c_str(), &dele) == 0 && mesmoArquivo(dele, ns))
            dentro.push_back(static_cast<pid_t>(pid));
        }
        ::closedir(d);
      }
      if (dentro.empty()) break;
      for (pid_t p : dentro)
        ::kill(p, SIGKILL);
      std::this_thread::sleep_for(50ms);
    }
    // The result is ignored, as cleanup goes on regardless. Once nothing holds the namespace, the
    // kernel frees it with its interfaces, routes and nft tables.
    comando({"ip", "netns", "delete", nome}, nullptr);
  }
  // The error_code form does not throw when the folder is missing or cannot be removed, which
  // matters because the destructor comes through here.
  std::error_code erro;
  fs::remove_all(fs::path("/etc/netns") / nome, erro);
}

// Signal 0 delivers nothing and just tests that the pid exists. EPERM also means alive: the
// process is there but belongs to another user.
bool vivo(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Labs left behind by test processes that are gone. Runs before this process makes its first
// lab, so a lab bearing our own pid is one of a dead process whose pid came back.
void limpaAbandonados() {
  // Names are gathered first, so the folders do not change while they are being walked. A name
  // found in both is listed twice, and its second removal finds nothing to do.
  std::vector<std::string> abandonados;
  for (const char* pasta : {"/run/netns", "/etc/netns"}) {
    std::error_code erro;
    for (fs::directory_iterator it(pasta, erro), fim; !erro && it != fim; it.increment(erro)) {
      std::string nome = it->path().filename().string();
      if (nome.rfind(kPrefixo, 0) != 0) continue;
      // strtol stops at the next dash: "tvxlab-4321-0-casa" gives 4321. A name with no number
      // there gives 0 and counts as abandoned.
      long pid = std::strtol(nome.c_str() + std::strlen(kPrefixo), nullptr, 10);
      if (pid > 0 && pid != ::getpid() && vivo(static_cast<pid_t>(pid))) continue;
      abandonados.push_back(nome);
    }
  }
  for (const std::string& nome : abandonados)
    removeNamespace(nome);
}

// Enters the namespace on this thread: network, then a mount namespace of its own (slave, so
// nothing mounted here reaches the machine) with the namespace's resolv.conf over the real one.
Erro entra(const std::string& ns) {
  // Nothing here is undone, not even after an error halfway, so it must run on a thread that is
  // thrown away afterwards, as numaTarefa provides.
  int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "namespace " + ns + " não existe";
  struct stat alvo {};
  ::fstat(fd, &alvo);
  // Moves the calling thread alone; the rest of the process keeps its network.
  int r = ::setns(fd, CLONE_NEWNET);
  ::close(fd);
  if (r != 0) return "setns " + ns + ": " + std::strerror(errno);
  struct stat atual {};
  // Compares where the thread really is with the namespace that was opened. It has to be
  // thread-self: /proc/self would show the main thread, which has not moved.
  if (::stat("/proc/thread-self/ns/net", &atual) != 0 || !mesmoArquivo(atual, alvo))
    return "a tarefa não está em " + ns;
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  // Has to come before the bind mount below: a new mount namespace starts with the propagation of
  // the old one, and on a shared root the lab's resolv.conf would land on the machine's.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
    return std::string("mount slave: ") + std::strerror(errno);
  // Every lab namespace has its resolv.conf: without it the machine's would be used.
  std::string resolv = "/etc/netns/" + ns + "/resolv.conf";
  if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return "resolv.conf de " + ns + ": " + std::strerror(errno);
  return std::nullopt;
}

// Runs entrar and then fn on a new thread and waits for it, so both may use the caller's locals by
// reference. If entrar fails, fn does not run and the error is returned. Processes that fn starts
// inherit the thread's namespaces and stay in them after it ends. An exception leaving fn would
// end the whole program.
Erro numaTarefa(const std::function<Erro()>& entrar, const std::function<void()>& fn) {
  Erro erro;
  std::thread t([&] {
    erro = entrar();
    if (!erro) fn();
  });
  t.join();
  return erro;
}

// Adds the answers for the chosen mode. In dnsmasq the most specific domain wins, "#" matches any
// name, and an empty address means the name does not exist.
void argumentoDns(ModoDns modo, std::vector<std::string>& args) {
  switch (modo) {
    case ModoDns::Normal:
      args.insert(args.end(), {"--address=/nip.io/10.200.3.9", "--address=/sslip.io/10.200.3.9",
                               "--address=/#/"});
      break;
    case ModoDns::NadaExiste:
      args.push_back("--address=/#/");
      break;
    case ModoDns::Recusa:  // no answers configured and no upstream: dnsmasq refuses
      break;
    case ModoDns::SoNipIo:  // sslip.io goes to an upstream that is not there
      args.insert(args.end(), {"--address=/nip.io/10.200.3.9", "--server=/sslip.io/127.0.0.1#5353",
                               "--address=/#/"});
      break;
  }
}

}  // namespace

// Returns a lab that is up, with its DNS answering, or nullptr with the reason in erro.
std::unique_ptr<Lab> Lab::Cria(std::string& erro) {
  static std::once_flag limpeza;
  std::call_once(limpeza, limpaAbandonados);
  // Compares the targets the probes report with the lab's own, instead of relying on the variables
  // having been set: a mismatch would send test traffic to the real internet.
  if (!alvosDoLab || alvosInternet().internet != std::vector<std::string>{kAlvo1, kAlvo2} ||
      alvosInternet().confirmacao != kAlvo3 ||
      alvosInternet6() != std::vector<std::string>{kAlvo6a, kAlvo6b}) {
    erro = "os alvos da internet não são os do laboratório";
    return nullptr;
  }
  std::unique_ptr<Lab> lab(new Lab);
  std::string base = kPrefixo + std::to_string(::getpid()) + "-" + std::to_string(contador++);
  // monta and the accessors depend on this order. For pid 4321 the first lab's home is
  // "tvxlab-4321-0-casa". The names are stored before anything is built, so the destructor can
  // remove a partial lab.
  lab->nomes_ = {base + "-casa", base + "-rot", base + "-net", base + "-op1", base + "-op2"};
  if (Erro e = lab->monta()) {
    erro = *e;
    return nullptr;  // the destructor removes what was made
  }
  return lab;
}

Lab::~Lab() {
  // dnsmasq is a child of this process and goes first, so that it is ended and reaped here;
  // removeNamespace would kill it without waiting for it.
  paraDns();
  for (const std::string& ns : nomes_)
    removeNamespace(ns);
}

// Stops at the first step that fails and leaves what was already made to the destructor.
Erro Lab::monta() {
  const std::string& casa = nomes_[0];
  const std::string& rot = nomes_[1];
  const std::string& net = nomes_[2];
  for (const std::string& ns : nomes_) {
    if (Erro e = Comando({"ip", "netns", "add", ns})) return e;
    std::error_code erro;
    // An error here is not checked by itself: without the folder the file cannot be opened, and
    // the test after close catches it.
    fs::create_directories(fs::path("/etc/netns") / ns, erro);
    std::ofstream resolv(fs::path("/etc/netns") / ns / "resolv.conf");
    resolv << "nameserver " << kDns << "\n";
    resolv.close();
    // Tested after close, because a buffered write may fail only when it is flushed.
    if (!resolv) return "não escrevi /etc/netns/" + ns + "/resolv.conf";
    if (Erro e = Comando({"ip", "-n", ns, "link", "set", "lo", "up"})) return e;
  }
  const std::string& op1 = nomes_[3];
  const std::string& op2 = nomes_[4];
  const std::vector<std::vector<std::string>> passos = {
      // the veth pairs are made inside the namespaces: no end ever exists out here
      {"ip", "-n", casa, "link", "add", "c0", "type", "veth", "peer", "name", "r0", "netns", rot},
      {"ip", "-n", rot, "link", "add", "r1", "type", "veth", "peer", "name", "o0", "netns", op1},
      {"ip", "-n", op1, "link", "add", "o1", "type", "veth", "peer", "name", "p0", "netns", op2},
      {"ip", "-n", op2, "link", "add", "p1", "type", "veth", "peer", "name", "i0", "netns", net},
      {"ip", "-n", casa, "addr", "add", "10.200.1.2/24", "dev", "c0"},
      {"ip", "-n", rot, "addr", "add", "10.200.1.1/24", "dev", "r0"},
      {"ip", "-n", rot, "addr", "add", "100.64.0.2/24", "dev", "r1"},
      {"ip", "-n", op1, "addr", "add", "100.64.0.1/24", "dev", "o0"},
      {"ip", "-n", op1, "addr", "add", "100.64.1.1/24", "dev", "o1"},
      {"ip", "-n", op2, "addr", "add", "100.64.1.2/24", "dev", "p0"},
      {"ip", "-n", op2, "addr", "add", "10.200.2.1/24", "dev", "p1"},
      {"ip", "-n", net, "addr", "add", "10.200.2.2/24", "dev", "i0"},
      {"ip", "-n", net, "addr", "add", "10.200.3.1/32", "dev", "lo"},
      {"ip", "-n", net, "addr", "add", "10.200.3.2/32", "dev", "lo"},
      {"ip", "-n", net, "addr", "add", "10.200.3.3/32", "dev", "lo"},
      {"ip", "-n", net, "addr", "add", "10.200.3.53/32", "dev", "lo"},
      {"ip", "-n", casa, "link", "set", "c0", "up"},
      {"ip", "-n", rot, "link", "set", "r0", "up"},
      {"ip", "-n", rot, "link", "set", "r1", "up"},
      {"ip", "-n", op1, "link", "set", "o0", "up"},
      {"ip", "-n", op1, "link", "set", "o1", "up"},
      {"ip", "-n", op2, "link", "set", "p0", "up"},
      {"ip", "-n", op2, "link", "set", "p1", "up"},
      {"ip", "-n", net, "link", "set", "i0", "up"},
      {"ip", "-n", casa, "route", "add", "default", "via", kGateway},
      {"ip", "-n", rot, "route", "add", "default", "via", kOperadora1},
      {"ip", "-n", op1, "route", "add", "10.200.1.0/24", "via", "100.64.0.2"},
      // and the home's tunnel address (lab/tunel.cpp), which a VPN server would answer
      {"ip", "-n", op1, "route", "add", "10.200.8.0/24", "via", "100.64.0.2"},
      {"ip", "-n", op2, "route", "add", "10.200.8.0/24", "via", "100.64.1.1"},
      {"ip", "-n", op1, "route", "add", "default", "via", kOperadora2},
      {"ip", "-n", op2, "route", "add", "10.200.1.0/24", "via", "100.64.1.1"},
      {"ip", "-n", op2, "route", "add", "100.64.0.0/24", "via", "100.64.1.1"},
      {"ip", "-n", op2, "route", "add", "default", "via", "10.200.2.2"},
      {"ip", "-n", net, "route", "add", "10.200.1.0/24", "via", "10.200.2.1"},
  };
  for (const auto& p : passos) {
    if (Erro e = Comando(p)) return e;
  }
  // Forwarding is set per namespace, and without it the three middle hops would drop packets
  // addressed to others. The internet host needs none here, as its addresses are its own.
  for (const std::string& roteador : {rot, op1, op2}) {
    if (Erro e = Sysctl(roteador, "net/ipv4/ip_forward", "1")) return e;
  }
  // Last, because dnsmasq binds to an address that the steps above put on the internet host.
  return iniciaDns(ModoDns::Normal);
}

Erro Lab::Comando(const std::vector<std::string>& argv, std::string* saida,
                  const std::string& entrada) {
  return comando(argv, saida, entrada);
}

Erro Lab::Sysctl(const std::string& ns, const std::string& chave, const std::string& valor) {
  Erro escrita;
  // The net entries under /proc/sys belong to the namespace of the thread that opens them, so the
  // file is written from inside. The key is a path with slashes: "net/ipv4/ip_forward".
  Erro e = Em(ns, [&] {
    std::ofstream f("/proc/sys/" + chave);
    f << valor << "\n";
    f.close();
    if (!f) escrita = "sysctl " + chave + " em " + ns;
  });
  // Failing to enter comes first, since then nothing was written; otherwise the outcome of the
  // write.
  return e ? e : escrita;
}

// Waits for fn to end. On error fn has not run, so results it was to fill in keep their initial
// values.
Erro Lab::Em(const std::string& ns, const std::function<void()>& fn) const {
  return numaTarefa([&] { return entra(ns); }, fn);
}

// Marks the current test as failed but lets it continue.
void Lab::falhaSe(const Erro& e) {
  if (e) ADD_FAILURE() << "laboratório: " << *e;
}

int Lab::indice(const std::string& ns, const std::string& interface) const {
  // Asked inside the namespace: ip's listing may start with a warning about a veth's peer
  // namespace (on stderr, with status 0), which left no number to read.
  int r = -1;
  // if_nametoindex gives 0 for a name that does not exist; that and a failure to enter both come
  // out as -1. The index has meaning only inside that namespace.
  if (Em(ns, [&] { r = static_cast<int>(::if_nametoindex(interface.c_str())); })) return -1;
  return r > 0 ? r : -1;
}

int Lab::InterfaceCasa() const {
  return indice(Casa(), "c0");
}
// Gives -1 while the home has no tvpn, the device that the Vpn faults create.
int Lab::InterfaceTun() const {
  return indice(Casa(), "tvpn");
}

// Replaces the running server, which has to stop first because both would bind the same address.
// Returns once the new one is listening, or with an error after about 5 s (250 tries, 20 ms
// apart).
Erro Lab::iniciaDns(ModoDns modo) {
  paraDns();
  std::vector<std::string> args = {"ip",
                                   "netns",
                                   "exec",
                                   Internet(),
                                   "dnsmasq",
                                   "--keep-in-foreground",
                                   "--conf-file=/dev/null",
                                   "--no-hosts",
                                   "--no-resolv",
                                   "--listen-address=" + std::string(kDns),
                                   "--bind-interfaces",
                                   "--pid-file=",
                                   "--log-facility=/dev/null",
                                   "--cache-size=0",
                                   "--user=root",
                                   "--group=root"};
  // Added only with IPv6 on: under --bind-interfaces dnsmasq does not start if an address it must
  // listen on is absent.
  if (ipv6_) args.push_back("--listen-address=" + std::string(kDns6));
  argumentoDns(modo, args);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change from here until the spawn.
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int r = ::posix_spawnp(&pid, "ip", &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  if (r != 0) return "dnsmasq não iniciou";
  // ip netns exec replaces itself with dnsmasq, which stays in the foreground, so this pid is the
  // server's own and can be signalled and waited for.
  pidDns_ = pid;

  // Ready when its socket on 10.200.3.53:53 shows in its own namespace's UDP table.
  const std::string procurado = " 3503C80A:0035 ";
  for (int i = 0; i < 250; ++i) {
    int estado;
    if (::waitpid(pid, &estado, WNOHANG) == pid) {
      // Already reaped by waitpid: keeping the number could make paraDns signal another process
      // that received the same pid.
      pidDns_ = -1;
      return "dnsmasq terminou ao iniciar";
    }
    std::ifstream udp("/proc/" + std::to_string(pid) + "/net/udp");
    std::stringstream conteudo;
    conteudo << udp.rdbuf();
    if (conteudo.str().find(procurado) != std::string::npos) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  // pidDns_ stays set, so the next paraDns still ends this server.
  return "dnsmasq não ficou pronto";
}

// Does nothing when no server runs. Otherwise asks with SIGTERM, waits up to about 2 s (100 tries,
// 20 ms apart), then kills. It returns with the child reaped, so its port is free for the next
// one.
void Lab::paraDns() {
  if (pidDns_ <= 0) return;
  ::kill(pidDns_, SIGTERM);
  int estado;
  bool terminou = false;
  for (int i = 0; i < 100 && !terminou; ++i) {
    if (::waitpid(pidDns_, &estado, WNOHANG) == pidDns_) {
      terminou = true;
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  if (!terminou) {
    ::kill(pidDns_, SIGKILL);
    ::waitpid(pidDns_, &estado, 0);
  }
  pidDns_ = -1;
}

Erro Lab::Dns(ModoDns modo) {
  return iniciaDns(modo);
}

// A fault made of several commands stops at the first that fails, and those already done stay in
// effect.
Erro Lab::Aplica(Falha f) {
  const std::string& casa = Casa();
  const std::string& rot = Roteador();
  auto todos = [this](const std::vector<std::vector<std::string>>& cmds) -> Erro {
    for (const auto& c : cmds) {
      if (Erro e = Comando(c)) return e;
    }
    return std::nullopt;
  };
  // Creates the tunnel device with its address and brings it up before adding the routes, which
  // the kernel refuses on a device that is down.
  auto tun = [&](const std::vector<std::vector<std::string>>& rotas) {
    std::vector<std::vector<std::string>> cmds = {
        {"ip", "-n", casa, "tuntap", "add", "dev", "tvpn", "mode", "tun"},
        {"ip", "-n", casa, "addr", "add", "10.200.8.2/24", "dev", "tvpn"},
        {"ip", "-n", casa, "link", "set", "tvpn", "up"}};
    cmds.insert(cmds.end(), rotas.begin(), rotas.end());
    return todos(cmds);
  };
  switch (f) {
    // Takes down the router's end, so the home's c0 stays up and just loses its carrier;
    // InterfaceCasa takes down c0 itself, and its routes go with it.
    case Falha::EnlaceCasaRoteador:
      return Comando({"ip", "-n", rot, "link", "set", "r0", "down"});
    case Falha::InterfaceCasa:
      return Comando({"ip", "-n", casa, "link", "set", "c0", "down"});
    case Falha::EnlaceRoteadorInternet:
      return Comando({"ip", "-n", rot, "link", "set", "r1", "down"});
    // The same cable as EnlaceRoteadorInternet, cut at the far end: the router's r1 stays up
    // without a carrier.
    case Falha::LinhaOperadora:
      return Comando({"ip", "-n", Operadora1(), "link", "set", "o0", "down"});
    case Falha::DentroDaOperadora:
      return Comando({"ip", "-n", Operadora1(), "link", "set", "o1", "down"});
    // The input hook sees packets meant for the router itself, so its pings go unanswered while
    // traffic passing through is untouched.
    case Falha::RoteadorIgnoraPing:
      return Comando({"ip", "netns", "exec", rot, "nft", "-f", "-"}, nullptr,
                     "table ip tarvex_lab {\n"
                     "  chain entrada {\n"
                     "    type filter hook input priority 0; policy accept;\n"
                     "    icmp type echo-request drop\n"
                     "  }\n"
                     "}\n");
    // With no server the port is closed and the host can reject queries at once; in DnsBloqueado
    // the server runs but queries are dropped, so clients wait until they time out.
    case Falha::DnsParado:
      paraDns();
      return std::nullopt;
    case Falha::DnsBloqueado:
      return Comando({"ip", "netns", "exec", Internet(), "nft", "-f", "-"}, nullptr,
                     "table ip tarvex_lab {\n"
                     "  chain entrada {\n"
                     "    type filter hook input priority 0; policy accept;\n"
                     "    ip daddr 10.200.3.53 udp dport 53 drop\n"
                     "    ip daddr 10.200.3.53 tcp dport 53 drop\n"
                     "  }\n"
                     "}\n");
    case Falha::SemRotaPadrao:
      return Comando({"ip", "-n", casa, "route", "del", "default"});
    case Falha::SegundaRotaPadrao:
      return todos(
          {{"ip", "-n", casa, "route", "del", "default"},
           {"ip", "-n", casa, "route", "add", "default", "via", kGateway, "metric", "50"},
           {"ip", "-n", casa, "route", "add", "default", "via", "10.200.1.3", "metric", "25"}});
    case Falha::VpnTun:
      return tun({{"ip", "-n", casa, "route", "add", "0.0.0.0/1", "dev", "tvpn"},
                  {"ip", "-n", casa, "route", "add", "128.0.0.0/1", "dev", "tvpn"}});
    case Falha::VpnTunComGateway:
      return tun({{"ip", "-n", casa, "route", "add", "0.0.0.0/1", "via", "10.200.8.1", "dev",
                   "tvpn", "onlink"},
                  {"ip", "-n", casa, "route", "add", "128.0.0.0/1", "via", "10.200.8.1", "dev",
                   "tvpn", "onlink"}});
    // Only the internet host's 10.200.3.x addresses, the DNS server among them, go into the
    // tunnel; the rest keeps the default route.
    case Falha::VpnDividida:
      return tun({{"ip", "-n", casa, "route", "add", "10.200.3.0/24", "dev", "tvpn"}});
    case Falha::Ipv6Bloqueado:
    case Falha::OperadoraParada:
    case Falha::SemRotaPadraoIpv6:
      return aplicaIpv6(f, false);
    case Falha::VpnTabela51820:
      return tun(
          {{"ip", "-n", casa, "route", "add", "default", "dev", "tvpn", "table", "51820"},
           {"ip", "-n", casa, "rule", "add", "not", "fwmark", "51820", "table", "51820"},
           {"ip", "-n", casa, "rule", "add", "table", "main", "suppress_prefixlength", "0"}});
  }
  return "falha desconhecida";
}

// Taking an interface down removes the routes through it, and bringing it up restores just those
// of its own subnets, so the others are added again after the link is up. "replace" works whether
// or not the route is still there.
Erro Lab::Desfaz(Falha f) {
  const std::string& casa = Casa();
  const std::string& rot = Roteador();
  switch (f) {
    case Falha::EnlaceCasaRoteador:
      return Comando({"ip", "-n", rot, "link", "set", "r0", "up"});
    case Falha::InterfaceCasa:
      if (Erro e = Comando({"ip", "-n", casa, "link", "set", "c0", "up"})) return e;
      return Comando({"ip", "-n", casa, "route", "replace", "default", "via", kGateway});
    case Falha::EnlaceRoteadorInternet:
      if (Erro e = Comando({"ip", "-n", rot, "link", "set", "r1", "up"})) return e;
      return Comando({"ip", "-n", rot, "route", "replace", "default", "via", kOperadora1});
    case Falha::LinhaOperadora:
      // The link's routes went with it.
      if (Erro e = Comando({"ip", "-n", Operadora1(), "link", "set", "o0", "up"})) return e;
      for (const char* rede : {"10.200.1.0/24", "10.200.8.0/24"}) {
        if (Erro e =
                Comando({"ip", "-n", Operadora1(), "route", "replace", rede, "via", "100.64.0.2"}))
          return e;
      }
      return Comando({"ip", "-n", rot, "route", "replace", "default", "via", kOperadora1});
    case Falha::DentroDaOperadora:
      if (Erro e = Comando({"ip", "-n", Operadora1(), "link", "set", "o1", "up"})) return e;
      if (Erro e = Comando(
              {"ip", "-n", Operadora1(), "route", "replace", "default", "via", kOperadora2}))
        return e;
      return Comando(
          {"ip", "-n", Operadora2(), "route", "replace", "10.200.1.0/24", "via", "100.64.1.1"});
    case Falha::RoteadorIgnoraPing:
      return Comando({"ip", "netns", "exec", rot, "nft", "delete", "table", "ip", "tarvex_lab"});
    case Falha::DnsBloqueado:
      return Comando(
          {"ip", "netns", "exec", Internet(), "nft", "delete", "table", "ip", "tarvex_lab"});
    case Falha::DnsParado:
      return iniciaDns(ModoDns::Normal);
    case Falha::SemRotaPadrao:
      return Comando({"ip", "-n", casa, "route", "replace", "default", "via", kGateway});
    // Both metric routes must go before the original one, without a metric, returns.
    case Falha::SegundaRotaPadrao:
      if (Erro e = Comando(
              {"ip", "-n", casa, "route", "del", "default", "via", "10.200.1.3", "metric", "25"}))
        return e;
      if (Erro e = Comando({"ip", "-n", casa, "route", "del", "default", "metric", "50"})) return e;
      return Comando({"ip", "-n", casa, "route", "add", "default", "via", kGateway});
    case Falha::VpnTabela51820:
      // Rules are not tied to the device and would outlive it, so they are deleted here before
      // falling through to the removal of tvpn.
      if (Erro e = Comando(
              {"ip", "-n", casa, "rule", "del", "table", "main", "suppress_prefixlength", "0"}))
        return e;
      if (Erro e = Comando(
              {"ip", "-n", casa, "rule", "del", "not", "fwmark", "51820", "table", "51820"}))
        return e;
      [[fallthrough]];
    case Falha::VpnTun:
    case Falha::VpnTunComGateway:
    case Falha::VpnDividida:
      // The device takes its address and its routes with it, those in table 51820 included.
      return Comando({"ip", "-n", casa, "link", "del", "tvpn"});
    case Falha::Ipv6Bloqueado:
    case Falha::OperadoraParada:
    case Falha::SemRotaPadraoIpv6:
      return aplicaIpv6(f, true);
  }
  return "falha desconhecida";
}

// Runs fn on a thread in a new network namespace, which has nothing but a loopback that is down.
// If the thread cannot be shown to have left the machine's network, fn does not run.
Erro EmRedeIsolada(const std::function<void()>& fn) {
  return numaTarefa(
      []() -> Erro {
        struct stat antes {
        }, depois{};
        if (::stat("/proc/thread-self/ns/net", &antes) != 0) return "ns/net ilegível";
        if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare -n: ") + std::strerror(errno);
        if (::stat("/proc/thread-self/ns/net", &depois) != 0 || mesmoArquivo(antes, depois))
          return "a tarefa não saiu da rede da máquina";
        return std::nullopt;
      },
      fn);
}

// Goes up two levels from the running program: /b/tests/x gives /b/src/monitor/tarvex-ping.
// Whether the file exists is not checked.
std::string AjudanteConstruido() {
  std::error_code erro;
  fs::path eu = fs::read_symlink("/proc/self/exe", erro);
  return (eu.parent_path().parent_path() / "src" / "monitor" / "tarvex-ping").string();
}

// Serves one request per line, in order, until the other side closes its end. A parent that
// spawned the writer must close its own copy of that end, or the read would not see the end of the
// file. An unfinished last line is dropped.
void AtendePedidos(Lab& lab, int pedidos, int respostas,
                   const std::function<Erro(const std::string&)>& outro) {
  std::string linha;
  char c;
  while (::read(pedidos, &c, 1) == 1) {
    if (c != '\n') {
      linha += c;
      continue;
    }
    Erro e;
    if (linha == "falha") {
      e = lab.Aplica(Falha::EnlaceRoteadorInternet);
    } else if (linha == "repara") {
      e = lab.Desfaz(Falha::EnlaceRoteadorInternet);
    } else if (outro) {
      e = outro(linha);
    } else {
      e = "pedido desconhecido: " + linha;
    }
    std::string resposta = e ? "erro " + *e + "\n" : "ok\n";
    if (::write(respostas, resposta.data(), resposta.size()) < 0) return;
    linha.clear();
  }
}

// Lets both labs reach one relay address, which lives on b's internet host; a's internet host gets
// a route to it over a new veth pair. The pair disappears with either namespace.
Erro LigaInternets(Lab& a, Lab& b, const std::string& relay) {
  const std::string iB = b.Internet(), iA = a.Internet();
  const std::vector<std::vector<std::string>> passos = {
      {"ip", "-n", iB, "link", "add", "tvxsala", "type", "veth", "peer", "name", "tvxsala", "netns",
       iA},
      {"ip", "-n", iB, "addr", "add", relay + "/32", "dev", "lo"},
      {"ip", "-n", iB, "addr", "add", "10.251.0.1/30", "dev", "tvxsala"},
      {"ip", "-n", iB, "link", "set", "tvxsala", "up"},
      {"ip", "-n", iA, "addr", "add", "10.251.0.2/30", "dev", "tvxsala"},
      {"ip", "-n", iA, "link", "set", "tvxsala", "up"},
      {"ip", "-n", iA, "route", "add", relay + "/32", "via", "10.251.0.1"},
  };
  for (const auto& p : passos) {
    if (Erro e = b.Comando(p)) return e;
  }
  // Packets from a's home now pass through its internet host, which until here was the end of the
  // line.
  if (Erro e = a.Sysctl(iA, "net/ipv4/ip_forward", "1")) return e;
  return a.Comando({"ip", "netns", "exec", iA, "nft", "-f", "-"}, nullptr,
                   "table ip sala {\n chain pos {\n"
                   "  type nat hook postrouting priority 100;\n"
                   "  oifname \"tvxsala\" masquerade\n }\n}\n");
}

}  // namespace tarvex::lab
