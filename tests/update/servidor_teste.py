#!/usr/bin/python3
"""HTTP and HTTPS servers on 127.0.0.1 for the HTTP client's tests on both builds and the Windows
build's updater tests (that build has no server library of its own that speaks TLS). The test
program starts this (under Wine too), reads one file with the ports from the folder it names (the
authorities' files are there too), and leaves the file "fim" there to stop it; it also stops by
itself after five minutes.

Servers: "claro" (HTTP), "seguro" (HTTPS, 127.0.0.1, signed by the authority "ca" the test
trusts), "estranho" (HTTPS signed by another authority), "nome" (HTTPS by "ca" for localhost
only)."""
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PEDACO = 65536
GATE_LIMITE = 10  # seconds a handler waits at most for the test


def carga(n):
    return bytes(((i * 131 + i // 251) & 0xFF) for i in range(n))


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def autoridade(pasta, nome):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=Tarvex Teste " + nome,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", f"{pasta}/{nome}.key", "-out", f"{pasta}/{nome}.pem")
    openssl("x509", "-in", f"{pasta}/{nome}.pem", "-outform", "DER", "-out", f"{pasta}/{nome}.der")


def servidor(pasta, nome, autoridade_, alternativo):
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-subj", "/CN=" + nome, "-keyout", f"{pasta}/{nome}.key", "-out", f"{pasta}/{nome}.csr")
    with open(f"{pasta}/{nome}.ext", "w") as f:
        f.write(f"subjectAltName={alternativo}\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", f"{pasta}/{nome}.csr", "-CA", f"{pasta}/{autoridade_}.pem",
            "-CAkey", f"{pasta}/{autoridade_}.key", "-CAcreateserial", "-days", "2",
            "-extfile", f"{pasta}/{nome}.ext", "-out", f"{pasta}/{nome}.pem")


def assina(pasta, dados):
    """The detached signature the publisher's script makes (DER, ECDSA P-256 over SHA-256)."""
    return subprocess.run(["openssl", "dgst", "-sha256", "-sign", f"{pasta}/editor.key"],
                          input=dados, check=True, capture_output=True).stdout


class Estado:
    def __init__(self):
        self.trava = threading.Lock()
        self.pedidos = {}
        self.portoes = {}
        self.bases = {}
        self.pasta = ""

    def portao(self, nome):
        with self.trava:
            return self.portoes.setdefault(nome, threading.Event())

    def conta(self, servidor):
        with self.trava:
            self.pedidos[servidor] = self.pedidos.get(servidor, 0) + 1


ESTADO = Estado()
GRANDE = carga(3 * PEDACO + 12345)
CORPO = carga(200000)
LONGO = carga(8 << 20)
PACOTE = carga(300000)
MILHAO = carga(1000000)
FICHA = b'{"versao": "1.12"}'
LONGA = b'{"notas": "' + b"n" * 65536 + b'", "versao": "1.12"}'
JUSTA = b'{"notas": "' + b"n" * (65536 - 31) + b'", "versao": "1.12"}'
MANIFESTO = (b'{"versao": "1.12", "notas": "n", "windows": {"arquivo": "baixar/t", '
             b'"sha256": "ab", "tamanho": 7}}')


class Pedido(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def corpo(self, dados, status=200, tipo="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", tipo)
        self.send_header("Content-Length", str(len(dados)))
        self.end_headers()
        self.wfile.write(dados)

    def redireciona(self, destino, status=302):
        self.send_response(status)
        self.send_header("Location", destino)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        nome = self.server.nome
        base = ESTADO.bases[nome]
        caminho = self.path
        if caminho == "/contagem":
            with ESTADO.trava:
                return self.corpo(json.dumps(ESTADO.pedidos).encode(), tipo="application/json")
        if caminho.startswith("/abre/"):
            ESTADO.portao(caminho[6:]).set()
            return self.corpo(b"ok")
        ESTADO.conta(nome)
        try:
            self.rota(nome, base, caminho)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def rota(self, nome, base, caminho):
        if caminho == "/grande":
            return self.corpo(GRANDE)
        if caminho == "/aos-poucos":
            # Chunked, one chunk larger than a piece.
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"%x\r\n" % len(GRANDE) + GRANDE + b"\r\n0\r\n\r\n")
            return
        if caminho == "/corpo":
            return self.corpo(CORPO)
        if caminho == "/c":
            eco = {"teste": self.headers.get("X-Teste", ""),
                   "agente": self.headers.get("User-Agent", "")}
            return self.corpo(json.dumps(eco).encode(), tipo="application/json")
        if caminho.startswith("/status/"):
            return self.corpo("corpo de erro".encode(), status=int(caminho[8:]), tipo="text/plain")
        if caminho == "/vazio":
            self.send_response(204)
            self.end_headers()
            return
        if caminho.startswith("/salto/"):
            n = int(caminho[7:])
            if n == 0:
                return self.corpo(b"chegou", tipo="text/plain")
            if n % 2:
                return self.redireciona(f"{base}salto/{n - 1}")
            return self.redireciona(f"/salto/{n - 1}", 307)
        if caminho == "/relativo/a/b":
            return self.redireciona("../c?x=1")
        if caminho == "/relativo/c?x=1":
            return self.corpo(b"relativo", tipo="text/plain")
        if caminho == "/longo":
            self.send_response(200)
            self.send_header("Content-Length", str(len(LONGO)))
            self.end_headers()
            for i in range(0, len(LONGO), 16384):
                self.wfile.write(LONGO[i:i + 16384])
            return
        if caminho == "/calado":
            ESTADO.portao("limite").wait(GATE_LIMITE)
            ESTADO.conta("limite-respondido")
            return self.corpo(b"tarde", tipo="text/plain")
        if caminho == "/pela-metade":
            self.send_response(200)
            self.send_header("Content-Length", "2000")
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            ESTADO.portao("limite").wait(GATE_LIMITE)
            ESTADO.conta("limite-respondido")
            self.wfile.write(b"x" * 1000)
            return
        if caminho == "/ola":
            texto = "olá por TLS" if nome != "claro" else "olá sem TLS"
            return self.corpo(texto.encode(), tipo="text/plain; charset=utf-8")
        if caminho == "/para-http":
            return self.redireciona(ESTADO.bases["claro"] + "ola")
        if caminho == "/para-https":
            destino = "ola" if nome != "claro" else "para-http"
            return self.redireciona(ESTADO.bases["seguro"] + destino)
        # The updater's files, each manifest signed beside it except under /sem-assinatura/.
        fichas = {"/atualiza/versao.json": MANIFESTO, "/sem-assinatura/versao.json": MANIFESTO,
                  "/curta/versao.json": FICHA + b" " * (65536 + 100000),
                  "/longa/versao.json": LONGA, "/justa/versao.json": JUSTA}
        if caminho.endswith(".sig") and caminho[:-4] in fichas and "sem-assinatura" not in caminho:
            return self.corpo(assina(ESTADO.pasta, fichas[caminho[:-4]]))
        if caminho == "/sem-assinatura/versao.json":
            return self.corpo(MANIFESTO, tipo="application/json")
        if caminho == "/atualiza/versao.json":
            if self.headers.get("Cache-Control") != "no-cache":
                return self.corpo(b"sem no-cache", status=400, tipo="text/plain")
            return self.corpo(MANIFESTO, tipo="application/json")
        if caminho in ("/404/versao.json", "/500/versao.json"):
            return self.corpo(b'{"versao": "9.9"}', status=int(caminho[1:4]))
        if caminho == "/curta/versao.json":
            return self.corpo(FICHA + b" " * (65536 + 100000), tipo="application/json")
        if caminho == "/longa/versao.json":
            return self.corpo(LONGA, tipo="application/json")
        if caminho == "/justa/versao.json":
            return self.corpo(JUSTA, tipo="application/json")
        if caminho == "/sub/baixar/tarvex-1.12":
            return self.corpo(PACOTE)
        if caminho in ("/sub/baixar/abc", "/baixar/abc"):
            return self.corpo(b"abc")
        if caminho == "/sub/baixar/vazio":
            return self.corpo(b"")
        if caminho == "/baixar/p":
            return self.corpo(CORPO)
        if caminho == "/baixar/proibido":
            return self.corpo("não".encode(), status=403, tipo="text/plain")
        if caminho == "/baixar/cortado":
            self.send_response(200)
            self.send_header("Content-Length", str(len(CORPO)))
            self.end_headers()
            self.wfile.write(CORPO[:len(CORPO) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if caminho == "/baixar/lento":
            self.send_response(200)
            self.send_header("Content-Length", str(len(MILHAO)))
            self.end_headers()
            self.wfile.write(MILHAO[:250000])
            self.wfile.flush()
            ESTADO.portao("lento").wait(GATE_LIMITE)
            self.wfile.write(MILHAO[250000:])
            return
        if caminho == "/baixar/semtamanho":
            return self.corpo(MILHAO)
        return self.corpo(b"nada aqui", status=404, tipo="text/plain")


class Servidor(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that close kept-alive connections are no news


def main():
    pasta = sys.argv[1]
    os.makedirs(pasta)
    try:
        ESTADO.pasta = pasta
        openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", f"{pasta}/editor.key")
        openssl("ec", "-in", f"{pasta}/editor.key", "-pubout", "-out", f"{pasta}/editor.pem")
        autoridade(pasta, "ca")
        autoridade(pasta, "outra")
        # Wine 8 does not match IP entries of the alternative names: the address as a DNS entry too.
        servidor(pasta, "srv", "ca", "IP:127.0.0.1,DNS:127.0.0.1")
        servidor(pasta, "srv-outra", "outra", "IP:127.0.0.1,DNS:127.0.0.1")
        servidor(pasta, "srv-nome", "ca", "DNS:localhost")
        certificados = {"seguro": "srv", "estranho": "srv-outra", "nome": "srv-nome"}
        servidores = {}
        for nome in ("claro", "seguro", "estranho", "nome"):
            s = Servidor(("127.0.0.1", 0), Pedido)
            s.nome = nome
            esquema = "http"
            if nome in certificados:
                contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                cert = certificados[nome]
                contexto.load_cert_chain(f"{pasta}/{cert}.pem", f"{pasta}/{cert}.key")
                s.socket = contexto.wrap_socket(s.socket, server_side=True)
                esquema = "https"
            ESTADO.bases[nome] = f"{esquema}://127.0.0.1:{s.server_address[1]}/"
            servidores[nome] = s
            threading.Thread(target=s.serve_forever, daemon=True).start()
        saida = {n: s.server_address[1] for n, s in servidores.items()}
        with open(f"{pasta}/portas.tmp", "w") as f:
            json.dump(saida, f)
        os.rename(f"{pasta}/portas.tmp", f"{pasta}/portas.json")
        # Until the test leaves the file "fim", five minutes at most.
        limite = time.monotonic() + 300
        while time.monotonic() < limite and not os.path.exists(f"{pasta}/fim"):
            time.sleep(0.1)
    except Exception as e:  # the test sees no ports and says so
        with open(f"{pasta}/erro.txt", "w") as f:
            f.write(repr(e))
        time.sleep(30)
    finally:
        shutil.rmtree(pasta, ignore_errors=True)
        os._exit(0)


if __name__ == "__main__":
    main()
