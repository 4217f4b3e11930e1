"""Start-up to the first "/ping" answer: spawns the program and times it until "/ping" answers.

Run by bench/inicio_ping.sh inside its network namespace; prints one time in milliseconds.
    inicio_ping.py <data folder> <output file> <command...>   (the environment is passed on)
"""
import os
import socket
import subprocess
import sys
import time


def pinga(porta):
    try:
        with socket.create_connection(("127.0.0.1", porta), timeout=1) as s:
            s.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
                      % porta)
            resposta = b""
            while True:
                parte = s.recv(4096)
                if not parte:
                    break
                resposta += parte
        return resposta.startswith(b"HTTP/1.1 200") and resposta.endswith(b"\r\n\r\ntarvex")
    except OSError:
        return False


def main():
    pasta, arq_saida, comando = sys.argv[1], sys.argv[2], sys.argv[3:]
    arq_porta = os.path.join(pasta, "porta.txt")
    saida = open(arq_saida, "ab")
    inicio = time.monotonic()
    proc = subprocess.Popen(comando, stdin=subprocess.DEVNULL, stdout=saida, stderr=saida)
    limite = inicio + 30
    while time.monotonic() < limite and proc.poll() is None:
        try:
            with open(arq_porta) as f:
                porta = int(f.read().strip() or 0)
        except (OSError, ValueError):
            porta = 0
        if porta and pinga(porta):
            print("%.1f" % ((time.monotonic() - inicio) * 1000))
            proc.terminate()
            proc.wait()
            return 0
        time.sleep(0.001)
    proc.kill()
    proc.wait()
    print("no answer", file=sys.stderr)
    return 1


sys.exit(main())
