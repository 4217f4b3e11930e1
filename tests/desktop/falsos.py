"""Stand-ins for the desktop's services on private buses: a tray host's StatusNotifierWatcher
and a notification server on the session bus, logind on the system bus. Each records what the
program asked of it; the test reads the records and makes logind speak."""

import os
import threading

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.threads_init()
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)

IF_VIGIA = "org.kde.StatusNotifierWatcher"
IF_NOTIFICACOES = "org.freedesktop.Notifications"
IF_LOGIND = "org.freedesktop.login1.Manager"
SESSAO = "/org/freedesktop/login1/session/_31"


class Laco:
    """The GLib loop that serves every fake, on a thread of its own."""

    def __init__(self):
        self.laco = GLib.MainLoop()
        self.thread = threading.Thread(target=self.laco.run, daemon=True)
        self.thread.start()

    def no_laco(self, fn):
        """Runs fn on the loop's thread and gives back its value."""
        pronto = threading.Event()
        caixa = {}

        def roda():
            try:
                caixa["r"] = fn()
            except Exception as e:  # handed to the caller
                caixa["e"] = e
            pronto.set()
            return False

        GLib.idle_add(roda)
        if not pronto.wait(10):
            raise TimeoutError("o laço do D-Bus não respondeu")
        if "e" in caixa:
            raise caixa["e"]
        return caixa.get("r")

    def para(self):
        self.laco.quit()


class Vigia(dbus.service.Object):
    """org.kde.StatusNotifierWatcher: the tray host's registry of icons."""

    def __init__(self, bus):
        self.itens = []  # (bus name, object path)
        self.nome = dbus.service.BusName(IF_VIGIA, bus)
        super().__init__(bus, "/StatusNotifierWatcher")

    @dbus.service.method(IF_VIGIA, in_signature="s", sender_keyword="remetente")
    def RegisterStatusNotifierItem(self, servico, remetente=None):
        if servico.startswith("/"):
            item = (str(remetente), str(servico))
        else:
            item = (str(servico), "/StatusNotifierItem")
        self.itens.append(item)
        self.StatusNotifierItemRegistered(item[0] + item[1])

    @dbus.service.method(IF_VIGIA, in_signature="s")
    def RegisterStatusNotifierHost(self, servico):
        pass

    @dbus.service.signal(IF_VIGIA, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(IF_VIGIA, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(IF_VIGIA, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, nome):
        return self.GetAll(interface)[nome]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(
                [a + b for a, b in self.itens], signature="s"),
            "IsStatusNotifierHostRegistered": True,
            "ProtocolVersion": dbus.Int32(0),
        }


class Notificacoes(dbus.service.Object):
    """org.freedesktop.Notifications: keeps every notification it is given."""

    def __init__(self, bus):
        self.recebidas = []
        self.trava = threading.Lock()
        self.proximo = 1
        self.nome = dbus.service.BusName(IF_NOTIFICACOES, bus)
        super().__init__(bus, "/org/freedesktop/Notifications")

    @dbus.service.method(IF_NOTIFICACOES, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, substitui, icone, titulo, corpo, acoes, dicas, expira):
        with self.trava:
            numero = int(substitui) or self.proximo
            self.proximo += 1
            self.recebidas.append({
                "app": str(app), "substitui": int(substitui), "icone": str(icone),
                "titulo": str(titulo), "corpo": str(corpo), "acoes": [str(a) for a in acoes],
                "urgencia": int(dicas.get("urgency", 1)),
                "entrada": str(dicas.get("desktop-entry", "")),
                "sem_som": bool(dicas.get("suppress-sound", False)),
            })
        return dbus.UInt32(numero)

    @dbus.service.method(IF_NOTIFICACOES, out_signature="as")
    def GetCapabilities(self):
        return ["body", "actions"]

    @dbus.service.method(IF_NOTIFICACOES, out_signature="ssss")
    def GetServerInformation(self):
        return ("falso", "tarvex-testes", "1", "1.2")

    @dbus.service.method(IF_NOTIFICACOES, in_signature="u")
    def CloseNotification(self, numero):
        self.NotificationClosed(numero, dbus.UInt32(3))

    @dbus.service.signal(IF_NOTIFICACOES, signature="uu")
    def NotificationClosed(self, numero, motivo):
        pass

    @dbus.service.signal(IF_NOTIFICACOES, signature="us")
    def ActionInvoked(self, numero, acao):
        pass

    def todas(self):
        with self.trava:
            return list(self.recebidas)


class Logind(dbus.service.Object):
    """org.freedesktop.login1's manager: sleep and shutdown signals, and delay locks."""

    def __init__(self, bus):
        self.travas = []  # (what, who, why, mode)
        self.nome = dbus.service.BusName("org.freedesktop.login1", bus)
        super().__init__(bus, "/org/freedesktop/login1")

    @dbus.service.method(IF_LOGIND, in_signature="ssss", out_signature="h")
    def Inhibit(self, oque, quem, porque, modo):
        self.travas.append((str(oque), str(quem), str(porque), str(modo)))
        leitura, escrita = os.pipe()
        fd = dbus.types.UnixFd(escrita)  # keeps a copy of its own
        os.close(escrita)
        os.close(leitura)
        return fd

    @dbus.service.method(IF_LOGIND, in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid):
        return dbus.ObjectPath(SESSAO)

    @dbus.service.signal(IF_LOGIND, signature="b")
    def PrepareForSleep(self, antes):
        pass

    @dbus.service.signal(IF_LOGIND, signature="b")
    def PrepareForShutdown(self, antes):
        pass

    @dbus.service.signal(IF_LOGIND, signature="so")
    def SessionRemoved(self, numero, caminho):
        pass
