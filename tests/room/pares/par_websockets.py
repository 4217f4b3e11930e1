#!/usr/bin/env python3
"""An outside WebSocket peer for the client tests, on Debian's python3-websockets.

Listens on 127.0.0.1 on a free port, prints "porta N", and plays by the request path:
  /eco                      echoes every message
  /cabecalhos               sends the request headers, one "Name: value" line each
  /fragmentos               "parte1-" (not final), ping "abc", "parte2" (final); after the
                            pong, "pong " + its payload
  /enviar?n=N&partes=K      a message of N bytes in K fragments, then "fim"
  /fechar?codigo=C          closes with C and prints "fechamento " + the code answered
  /recusar                  answers the upgrade with 200 and an HTML page
With --cert and --chave it speaks TLS and prints "sni " + the server name it was given.
It exits by itself after --segundos (60).
"""

import argparse
import asyncio
import http
import ssl
import sys
import urllib.parse

import websockets
from websockets.frames import OP_CONT, OP_TEXT


def diz(linha):
    print(linha, flush=True)


def carga(n):
    return bytes(ord("a") + i % 26 for i in range(n))


def recusa(caminho, _cabecalhos):
    if urllib.parse.urlsplit(caminho).path == "/recusar":
        pagina = b"<html><body>nada de websocket aqui</body></html>"
        return http.HTTPStatus.OK, [("Content-Type", "text/html")], pagina
    return None


async def conversa(ws):
    partes = urllib.parse.urlsplit(ws.path)
    args = urllib.parse.parse_qs(partes.query)
    rota = partes.path
    try:
        if rota == "/eco":
            async for msg in ws:
                await ws.send(msg)
        elif rota == "/cabecalhos":
            linhas = [f"{k}: {v}" for k, v in ws.request_headers.raw_items()]
            await ws.send("\n".join(linhas))
            await ws.wait_closed()
        elif rota == "/fragmentos":
            await ws.write_frame(False, OP_TEXT, b"parte1-")
            pong = await ws.ping(b"abc")
            await ws.write_frame(True, OP_CONT, b"parte2")
            await asyncio.wait_for(pong, 5)
            await ws.send("pong abc")
            await ws.wait_closed()
        elif rota == "/enviar":
            n = int(args["n"][0])
            k = int(args.get("partes", ["1"])[0])
            dados = carga(n)
            passo = (n + k - 1) // k
            pedacos = [dados[i : i + passo] for i in range(0, n, passo)] or [b""]
            for i, p in enumerate(pedacos):
                await ws.write_frame(i == len(pedacos) - 1, OP_TEXT if i == 0 else OP_CONT, p)
            await ws.send("fim")
            await ws.wait_closed()
        elif rota == "/fechar":
            await ws.close(int(args["codigo"][0]))
            diz(f"fechamento {ws.close_code}")
    except (websockets.ConnectionClosed, asyncio.TimeoutError):
        pass


async def principal(opcoes):
    contexto = None
    if opcoes.cert:
        contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexto.load_cert_chain(opcoes.cert, opcoes.chave)
        contexto.sni_callback = lambda _sock, nome, _ctx: diz(f"sni {nome or '-'}")
    async with websockets.serve(
        conversa,
        "127.0.0.1",
        0,
        ssl=contexto,
        process_request=recusa,
        ping_interval=None,
        close_timeout=2,
    ) as servidor:
        diz(f"porta {servidor.sockets[0].getsockname()[1]}")
        await asyncio.sleep(opcoes.segundos)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--cert")
    p.add_argument("--chave")
    p.add_argument("--segundos", type=float, default=60)
    asyncio.run(principal(p.parse_args()))
    sys.exit(0)
