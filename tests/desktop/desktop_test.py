"""The desktop shell of the real tarvex under Xvfb and openbox, in the lab's home, with private
session and system buses served by fakes (falsos.py): the windows, the tray, the notifications
and their sound, and logind's sleep and shutdown as another member of the room sees them.
Run by lab_desktop, which gives the environment and the lab's faults on fds 3 and 4."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbus  # noqa: E402
import dbus.mainloop  # noqa: E402

import falsos  # noqa: E402

PROGRAMA = os.environ["TARVEX_PROGRAMA"]
ARTEFATOS = os.environ.get("TARVEX_ARTEFATOS", "")
SALA = "K7QD-M2PX-9TZA"
LARGURA, ALTURA = 1600, 1000


def ate(condicao, limite=20.0, passo=0.1):
    """condicao's first true value within limite seconds, else its last one."""
    fim = time.monotonic() + limite
    while True:
        r = condicao()
        if r or time.monotonic() > fim:
            return r
        time.sleep(passo)


def pede_ao_lab(pedido):
    os.write(3, (pedido + "\n").encode())
    resposta = b""
    while not resposta.endswith(b"\n"):
        resposta += os.read(4, 1)
    if resposta != b"ok\n":
        raise RuntimeError("lab: " + resposta.decode())


def x(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=20).stdout


def janelas(nome, visiveis=True):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visiveis else []) + ["--name", nome]
    return [int(i) for i in x(*args).split()]


def info(janela):
    r = {}
    for linha in x("xwininfo", "-id", str(janela)).splitlines():
        if ":" in linha:
            k, _, v = linha.strip().partition(":")
            r[k.strip()] = v.strip()
    return r


def propriedade(janela, nome):
    return x("xprop", "-id", str(janela), nome)


def janela_ativa():
    saida = x("xprop", "-root", "_NET_ACTIVE_WINDOW")
    return int(saida.rsplit(" ", 1)[-1], 16) if "#" in saida else 0


def captura(janela, nome):
    """A screenshot of the window into the artefacts; how many colours it has."""
    pasta = ARTEFATOS or tempfile.gettempdir()
    os.makedirs(pasta, exist_ok=True)
    arq = os.path.join(pasta, nome)
    subprocess.run(["import", "-window", str(janela), arq], capture_output=True, timeout=30)
    if not os.path.exists(arq):
        return 0
    return int(x("identify", "-format", "%k", arq) or 0)


class Membro:
    """One tarvex in a home of its own, made anew or kept from an earlier run (raiz); with the
    session's display and buses when sessao is given."""

    def __init__(self, nome, sessao=None, args=(), raiz=None):
        self.guarda = raiz is not None
        self.raiz = raiz or tempfile.mkdtemp(prefix="tarvex-" + nome.lower() + "-")
        self.dados = os.path.join(self.raiz, ".local/share/Tarvex")
        if not os.path.exists(self.dados):
            os.makedirs(self.dados)
            os.makedirs(os.path.join(self.raiz, "run"), mode=0o700)
            with open(os.path.join(self.dados, "config.json"), "w") as f:
                json.dump({"nome": nome, "sala": SALA}, f)
        self.som = os.path.join(self.raiz, "som.raw")
        if os.path.exists(self.som):
            os.remove(self.som)
        # The sound goes to a file through ALSA's file plugin: a sink the test can read.
        with open(os.path.join(self.raiz, ".asoundrc"), "w") as f:
            f.write('pcm.!default { type file slave.pcm "null" file "%s" format "raw" }\n'
                    % self.som)
        amb = {
            "HOME": self.raiz, "XDG_RUNTIME_DIR": os.path.join(self.raiz, "run"),
            "XDG_CONFIG_HOME": os.path.join(self.raiz, ".config"),
            "XDG_DATA_HOME": os.path.join(self.raiz, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.raiz, ".cache"),
            "PATH": os.environ["PATH"], "TZ": os.environ.get("TZ", "America/Sao_Paulo"),
            "TARVEX_ALVOS": os.environ["TARVEX_ALVOS"],
            "TARVEX_SERVIDOR": os.environ["TARVEX_SERVIDOR"],
            "TARVEX_ATUALIZAR": "http://127.0.0.1:9/",
            "PULSE_SERVER": "unix:/nenhum", "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory",
            "GIO_USE_VFS": "local", "LANG": "C.UTF-8",
        }
        if sessao:
            amb.update(sessao.ambiente())
        self.saida = open(os.path.join(self.raiz, "saida.txt"), "w")
        self.processo = subprocess.Popen([PROGRAMA, *args], env=amb, stdin=subprocess.DEVNULL,
                                         stdout=self.saida, stderr=subprocess.STDOUT)
        if not ate(lambda: self.porta(), 20):
            raise RuntimeError(nome + " não abriu a porta:\n" + self.texto_saida())

    def porta(self):
        try:
            with open(os.path.join(self.dados, "porta.txt")) as f:
                return int(f.read().strip() or 0)
        except (OSError, ValueError):
            return 0

    def chave(self):
        with open(os.path.join(self.dados, "chave.txt")) as f:
            return f.read().strip()

    def pedido(self, caminho, corpo=None):
        req = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.porta(), caminho),
            data=json.dumps(corpo).encode() if corpo is not None else None,
            headers={"X-Token": self.chave(), "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=5) as r:
            return json.load(r)

    def estado_de(self, nome):
        """The state this member sees of another one in the room, or None."""
        try:
            for p in self.pedido("/api/estado")["sala"]["pessoas"] or []:
                if p["Nome"] == nome:
                    return p["Estado"]
        except OSError:
            pass
        return None

    def texto_saida(self):
        if not self.saida.closed:
            self.saida.flush()
        with open(os.path.join(self.raiz, "saida.txt")) as f:
            return f.read()

    def espera_fim(self, limite):
        try:
            return self.processo.wait(limite)
        except subprocess.TimeoutExpired:
            return None

    def encerra(self):
        if self.processo.poll() is None:
            self.processo.kill()
            self.processo.wait()
        self.saida.close()
        if not self.guarda:
            shutil.rmtree(self.raiz, ignore_errors=True)


class Sessao:
    """A desktop session: Xvfb, openbox, session and system buses with the fakes on them."""

    def __init__(self):
        self.pasta = tempfile.mkdtemp(prefix="tarvex-sessao-")
        self.processos = []
        leitura, escrita = os.pipe()
        self.processos.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(escrita), "-screen", "0", "%dx%dx24" % (LARGURA, ALTURA),
             "-nolisten", "tcp"], pass_fds=[escrita], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        os.close(escrita)
        numero = b""
        while not numero.endswith(b"\n"):
            c = os.read(leitura, 1)
            if not c:
                raise RuntimeError("Xvfb não iniciou")
            numero += c
        os.close(leitura)
        self.display = ":" + numero.decode().strip()
        self.sessao = self._bus("sessao")
        self.sistema = self._bus("sistema")
        os.environ["DISPLAY"] = self.display
        self.processos.append(subprocess.Popen(
            ["openbox", "--sm-disable"], env={**os.environ, "HOME": self.pasta},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        ate(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in x("xprop", "-root"), 10)
        self.laco = falsos.Laco()

        def servicos():
            bs = dbus.bus.BusConnection(self.sessao)
            bsis = dbus.bus.BusConnection(self.sistema)
            return (bs, bsis, falsos.Vigia(bs), falsos.Notificacoes(bs), falsos.Logind(bsis))

        self.bus, self.bus_sistema, self.vigia, self.notificacoes, self.logind = \
            self.laco.no_laco(servicos)
        # The test's own calls block: on a connection of their own, outside the fakes' loop,
        # which must stay free to answer the program meanwhile.
        self.cliente = dbus.bus.BusConnection(self.sessao, mainloop=dbus.mainloop.NULL_MAIN_LOOP)

    def _bus(self, nome):
        endereco = "unix:path=" + os.path.join(self.pasta, nome)
        p = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=" + endereco,
                              "--print-address=1"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        self.processos.append(p)
        p.stdout.readline()
        return endereco

    def ambiente(self):
        return {"DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.sessao,
                "DBUS_SYSTEM_BUS_ADDRESS": self.sistema}

    def encerra(self):
        self.cliente.close()
        self.laco.para()
        for p in reversed(self.processos):
            p.terminate()
        for p in self.processos:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.pasta, ignore_errors=True)

    # ---- The tray, as a host sees it: the item's properties and its menu over dbusmenu.

    def item(self):
        return self.vigia.itens[-1] if self.vigia.itens else None

    def prop_item(self, nome):
        dono, caminho = self.item()
        return self.cliente.get_object(dono, caminho).Get(
            "org.kde.StatusNotifierItem", nome, dbus_interface=dbus.PROPERTIES_IFACE)

    def menu(self):
        """The menu's items: (id, label, type)."""
        dono, _ = self.item()
        caminho = self.prop_item("Menu")

        _, raiz = self.cliente.get_object(dono, caminho).GetLayout(
            0, -1, dbus.Array([], signature="s"), dbus_interface="com.canonical.dbusmenu")
        return [(int(f[0]), str(f[1].get("label", "")), str(f[1].get("type", "standard")))
                for f in raiz[2]]

    def clica(self, rotulo):
        dono, _ = self.item()
        caminho = self.prop_item("Menu")
        numero = next(i for i, r, _ in self.menu() if r == rotulo)
        self.cliente.get_object(dono, caminho).Event(
            numero, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
            dbus_interface="com.canonical.dbusmenu")

    def notificacoes_com(self, titulo):
        return [n for n in self.notificacoes.todas() if n["titulo"].startswith(titulo)]

    def fala_logind(self, sinal, *args):
        self.laco.no_laco(lambda: getattr(self.logind, sinal)(*args))


class Desktop(unittest.TestCase):
    """One session and one observer in the room (Bia) for every case; Ana is the program under
    test, started anew in the same home (the same member of the room) by each case."""

    @classmethod
    def setUpClass(cls):
        cls.s = Sessao()
        cls.bia = Membro("Bia")
        cls.casa_ana = tempfile.mkdtemp(prefix="tarvex-ana-")

    @classmethod
    def tearDownClass(cls):
        cls.bia.encerra()
        cls.s.encerra()
        shutil.rmtree(cls.casa_ana, ignore_errors=True)

    def setUp(self):
        self.membros = []

    def tearDown(self):
        for m in self.membros:
            if self.id_falhou():
                print("\nsaída de %s:\n%s" % (m.raiz, m.texto_saida()), file=sys.stderr)
            m.encerra()

    def id_falhou(self):
        r = self._outcome.result
        return any(t is self for t, _ in r.failures + r.errors)

    def ana(self, *args):
        antes = len(self.s.vigia.itens)
        m = Membro("Ana", self.s, args, self.casa_ana)
        self.membros.append(m)
        self.assertTrue(ate(lambda: len(self.s.vigia.itens) > antes, 20),
                        "o ícone não se registrou na bandeja")
        return m

    def test_janela_principal_abre_no_tamanho_e_fechar_esconde_com_um_aviso(self):
        ana = self.ana()
        principal = ate(lambda: janelas("^Tarvex$"), 30)
        self.assertEqual(len(principal), 1, "a janela principal não apareceu")
        j = principal[0]
        i = info(j)
        self.assertEqual((i["Width"], i["Height"]), ("1000", "780"))
        x0, y0 = int(i["Absolute upper-left X"]), int(i["Absolute upper-left Y"])
        self.assertLess(abs(x0 + 500 - LARGURA // 2), 40, "não está no centro")
        self.assertLess(abs(y0 + 390 - ALTURA // 2), 40, "não está no centro")
        self.assertIn("minimum size: 720 by 560", propriedade(j, "WM_NORMAL_HINTS"))
        self.assertIn('"Tarvex"', propriedade(j, "WM_CLASS"))
        # The page is there when the screenshot is more than a blank window; it is kept once
        # the page has had the program's state for a while.
        self.assertTrue(ate(lambda: captura(j, "desktop-janela-principal.png") > 200, 30),
                        "a página não apareceu na janela")
        self.assertTrue(ate(lambda: not ana.pedido("/api/estado")["verificando"], 30))
        time.sleep(3)
        captura(j, "desktop-janela-principal.png")

        fechar = lambda: x("xdotool", "windowactivate", "--sync", str(j), "key", "alt+F4")
        fechar()
        self.assertTrue(ate(lambda: not janelas("^Tarvex$"), 10), "fechar não escondeu")
        self.assertTrue(ate(lambda: self.s.notificacoes_com("O monitor continua rodando"), 10))
        self.assertEqual(ana.processo.poll(), None, "fechar a janela encerrou o programa")

        self.s.clica("Abrir o Monitor")
        self.assertTrue(ate(lambda: janelas("^Tarvex$"), 10), "o menu não abriu a janela")
        fechar()
        self.assertTrue(ate(lambda: not janelas("^Tarvex$"), 10))
        time.sleep(1)
        self.assertEqual(len(self.s.notificacoes_com("O monitor continua rodando")), 1)

    def test_bandeja_tem_o_menu_e_troca_de_icone_com_avisos_e_som_na_queda(self):
        ana = self.ana("--login")  # as at login: no window, the tray and the sound all the same
        self.assertEqual([r for _, r, t in self.s.menu()],
                         ["Abrir o Monitor", "Abrir no navegador", "", "Sair"])
        self.assertEqual(self.s.menu()[2][2], "separator")
        self.assertEqual(self.s.prop_item("IconName"), "tarvex-online")
        tema = str(self.s.prop_item("IconThemePath"))
        self.assertTrue(os.path.exists(os.path.join(tema, "tarvex-offline.png")))
        self.assertEqual(janelas("Tarvex"), [], "uma janela apareceu no início pelo login")
        no_ar = lambda: (lambda e: e["online"] and not e["verificando"])(ana.pedido("/api/estado"))
        self.assertTrue(ate(no_ar, 30), "o lab não ficou online")

        pede_ao_lab("falha")
        try:
            self.assertTrue(ate(lambda: self.s.prop_item("IconName") == "tarvex-offline", 30))
            self.assertEqual(self.s.prop_item("Title"), "Tarvex: SEM INTERNET")
            caiu = ate(lambda: self.s.notificacoes_com("A internet caiu às "), 15)
            self.assertTrue(caiu, "a queda não foi notificada")
            self.assertEqual(caiu[0]["urgencia"], 2)
            self.assertTrue(caiu[0]["sem_som"])
            self.assertEqual(caiu[0]["entrada"], "tarvex")
            self.assertIn("default", caiu[0]["acoes"])
            # The alarm reached the audio sink: 0.55 s of 16-bit mono at 44100 Hz.
            self.assertTrue(ate(lambda: os.path.exists(ana.som)
                                and os.path.getsize(ana.som) >= 24255 * 2, 10),
                            "o alarme não tocou")
        finally:
            pede_ao_lab("repara")
        self.assertTrue(ate(lambda: self.s.prop_item("IconName") == "tarvex-online", 30))
        self.assertEqual(self.s.prop_item("Title"), "Tarvex: online")
        voltou = ate(lambda: self.s.notificacoes_com("A internet voltou"), 15)
        self.assertTrue(voltou)
        self.assertEqual(voltou[0]["urgencia"], 1)
        self.assertNotEqual(voltou[0]["substitui"], 0, "o aviso novo não tomou o lugar do antigo")

    def test_aviso_aparece_no_canto_sem_tomar_o_foco_e_fecha_pela_acao(self):
        ana = self.ana()
        principal = ate(lambda: janelas("^Tarvex$"), 30)
        self.assertTrue(principal)
        x("xdotool", "windowactivate", "--sync", str(principal[0]))
        caio = Membro("Caio")
        self.membros.append(caio)
        self.assertTrue(ate(lambda: ana.estado_de("Caio") == "online", 30))
        caio.processo.kill()  # his internet falls: the relay loses him at once
        aviso = ate(lambda: janelas("^Alerta · Tarvex$"), 20)
        self.assertTrue(aviso, "o alerta não apareceu")
        a = aviso[0]
        i = info(a)
        self.assertEqual((i["Width"], i["Height"]), ("480", "280"))
        self.assertEqual((int(i["Absolute upper-left X"]), int(i["Absolute upper-left Y"])),
                         (LARGURA - 480 - 16, 16))
        estado = propriedade(a, "_NET_WM_STATE")
        self.assertIn("_NET_WM_STATE_ABOVE", estado)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", estado)
        self.assertIn("Client accepts input or input focus: False", propriedade(a, "WM_HINTS"))
        self.assertIn("0x2, 0x0", propriedade(a, "_MOTIF_WM_HINTS"), "tem moldura")
        time.sleep(0.5)
        self.assertEqual(janela_ativa(), principal[0], "o alerta tomou o foco")
        self.assertTrue(ate(lambda: self.s.notificacoes_com("A internet de Caio caiu"), 10))
        time.sleep(2)  # the page asks for the state every second
        self.assertGreater(captura(a, "desktop-alerta.png"), 100, "a página do alerta está vazia")

        ana.pedido("/api/acao", {"acao": "fecharAviso"})
        self.assertTrue(ate(lambda: not janelas("^Alerta · Tarvex$"), 10), "o alerta não fechou")

    def test_dormir_sai_da_sala_e_acordar_volta(self):
        ana = self.ana("--login")
        self.assertTrue(ate(lambda: self.bia.estado_de("Ana") == "online", 30))
        self.assertTrue(any(t[3] == "delay" and "sleep" in t[0] for t in self.s.logind.travas),
                        "nenhuma trava de atraso foi pedida ao logind")
        self.s.fala_logind("PrepareForSleep", True)
        self.assertTrue(ate(lambda: self.bia.estado_de("Ana") == "dormindo", 15))
        self.s.fala_logind("PrepareForSleep", False)
        self.assertTrue(ate(lambda: self.bia.estado_de("Ana") == "online", 30),
                        "não voltou para a sala ao acordar")
        self.assertEqual(ana.processo.poll(), None)

    def test_desligar_e_fim_da_sessao_encerram_com_desligou(self):
        for sinal, args in (("PrepareForShutdown", (True,)),
                            ("SessionRemoved", ("31", dbus.ObjectPath(falsos.SESSAO)))):
            with self.subTest(sinal=sinal):
                ana = self.ana("--login")
                self.assertTrue(ate(lambda: self.bia.estado_de("Ana") == "online", 30))
                self.s.fala_logind(sinal, *args)
                self.assertEqual(ana.espera_fim(15), 0)
                self.assertTrue(ate(lambda: self.bia.estado_de("Ana") == "desligou", 15))
                self.assertFalse(os.path.exists(os.path.join(ana.dados, "porta.txt")))

    def test_preferindo_o_navegador_a_janela_fica_escondida_e_o_navegador_abre(self):
        # A stand-in browser, the home's default for web pages, notes what it was asked to open.
        pedidos = os.path.join(self.casa_ana, "navegador.txt")
        aplicacoes = os.path.join(self.casa_ana, ".local/share/applications")
        os.makedirs(aplicacoes, exist_ok=True)
        script = os.path.join(self.casa_ana, "navegador.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % pedidos)
        os.chmod(script, 0o755)
        with open(os.path.join(aplicacoes, "navegador-falso.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Navegador\nExec=%s %%u\n"
                    "MimeType=text/html;x-scheme-handler/http;\n" % script)
        os.makedirs(os.path.join(self.casa_ana, ".config"), exist_ok=True)
        with open(os.path.join(self.casa_ana, ".config/mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ntext/html=navegador-falso.desktop\n"
                    "x-scheme-handler/http=navegador-falso.desktop\n")
        config = os.path.join(self.casa_ana, ".local/share/Tarvex/config.json")
        self.ana("--login").encerra()  # the home and its settings exist from here on
        with open(config) as f:
            c = json.load(f)
        c["navegador"] = True
        with open(config, "w") as f:
            json.dump(c, f)
        try:
            ana = self.ana()
            def lidos():
                if not os.path.exists(pedidos):
                    return []
                with open(pedidos) as f:
                    return f.read().split()
            self.assertTrue(ate(lambda: len(lidos()) == 1, 15), "o navegador não abriu")
            self.assertEqual(janelas("^Tarvex$"), [], "a janela apareceu mesmo assim")
            # What the browser gets is a private page that sends it on; the key is not there.
            aberto = lidos()[0]
            self.assertNotIn(ana.chave(), aberto)
            pagina = urllib.request.url2pathname(aberto.removeprefix("file://"))
            self.assertEqual(os.stat(pagina).st_mode & 0o777, 0o600)
            # Nor in the page: a one-time ticket the page trades for it.
            with open(pagina) as f:
                conteudo = f.read()
            self.assertNotIn(ana.chave(), conteudo)
            self.assertRegex(conteudo, r"/#t=[0-9a-f]{32}\"")
            for item in ("Abrir o Monitor", "Abrir no navegador"):
                self.s.clica(item)
            self.assertTrue(ate(lambda: len(lidos()) == 3, 15), "o menu não abriu o navegador")
            self.assertEqual(janelas("^Tarvex$"), [])
        finally:
            c["navegador"] = False
            with open(config, "w") as f:
                json.dump(c, f)

    def test_problema_no_inicio_aparece_numa_caixa_de_mensagem(self):
        casa = tempfile.mkdtemp(prefix="tarvex-sem-pasta-")
        try:
            # The data folder's place is taken by a file: the program cannot start.
            os.makedirs(os.path.join(casa, ".local/share"))
            open(os.path.join(casa, ".local/share/Tarvex"), "w").close()
            amb = {**os.environ, **self.s.ambiente(), "HOME": casa,
                   "XDG_DATA_HOME": os.path.join(casa, ".local/share"),
                   "XDG_CONFIG_HOME": os.path.join(casa, ".config"),
                   "XDG_RUNTIME_DIR": casa, "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory"}
            p = subprocess.Popen([PROGRAMA], env=amb, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            try:
                caixa = ate(lambda: janelas("^Tarvex$"), 20)
                self.assertTrue(caixa, "a caixa de mensagem não apareceu")
                self.assertGreater(captura(caixa[0], "desktop-caixa-mensagem.png"), 20)
                self.assertIsNone(p.poll(), "saiu sem esperar o usuário")
                x("xdotool", "windowactivate", "--sync", str(caixa[0]), "key", "Return")
                self.assertEqual(p.wait(10), 0)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        finally:
            shutil.rmtree(casa, ignore_errors=True)

    def test_sair_pelo_menu_encerra_limpo(self):
        ana = self.ana("--login")
        self.assertTrue(ate(lambda: self.bia.estado_de("Ana") == "online", 30))
        self.s.clica("Sair")
        self.assertEqual(ana.espera_fim(15), 0)
        self.assertTrue(ate(lambda: self.bia.estado_de("Ana") == "saiu", 15))
        self.assertFalse(os.path.exists(os.path.join(ana.dados, "porta.txt")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
