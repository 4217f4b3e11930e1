#!/usr/bin/env python3
"""Edge cases of the relay's WebSocket, seen from an outside client (Debian's python3-websockets).

Usage: bordas_relay.py PORT. Prints one line per case, "ok NAME" or "falha NAME: why", then
"fim". Each case uses its own room; every wait has a deadline.
"""

import asyncio
import json
import sys

import websockets
from websockets.frames import OP_BINARY, OP_CONT, OP_TEXT

PORTA = int(sys.argv[1])
ESPERA = 5


def endereco(sala, membro, perfil="AAAA"):
    return f"ws://127.0.0.1:{PORTA}/v1/sala/{sala:032x}?membro=membro-bordas-{membro:04d}&perfil={perfil}"


async def entra(sala, membro, **opcoes):
    ws = await websockets.connect(endereco(sala, membro), max_size=None, **opcoes)
    boas = json.loads(await asyncio.wait_for(ws.recv(), ESPERA))
    assert boas["t"] == "sala", boas
    return ws


async def proxima(ws, tipo):
    while True:
        m = await asyncio.wait_for(ws.recv(), ESPERA)
        if isinstance(m, str) and m != "q" and json.loads(m).get("t") == tipo:
            return json.loads(m)


async def fechou_com(ws):
    try:
        while True:
            await asyncio.wait_for(ws.recv(), ESPERA)
    except websockets.ConnectionClosed:
        return ws.close_code


async def fragmentos():
    a, b = await entra(1, 1), await entra(1, 2)
    texto = json.dumps({"t": "evento", "d": "em-tres-partes"}).encode()
    await a.write_frame(False, OP_TEXT, texto[:5])
    await a.write_frame(False, OP_CONT, texto[5:12])
    await a.write_frame(True, OP_CONT, texto[12:])
    m = await proxima(b, "evento")
    assert m["d"] == "em-tres-partes", m


async def binario_ignorado():
    a, b = await entra(2, 1), await entra(2, 2)
    await a.send(json.dumps({"t": "evento", "d": "binario"}).encode())
    await a.send(json.dumps({"t": "evento", "d": "texto"}))
    m = await proxima(b, "evento")
    assert m["d"] == "texto", m


async def ping_do_cliente():
    a = await entra(3, 1)
    pong = await a.ping(b"xyz")
    await asyncio.wait_for(pong, ESPERA)


async def utf8_invalido():
    a = await entra(4, 1)
    await a.write_frame(True, OP_TEXT, b'{"t":"evento","d":"\xff\xfe"}')
    codigo = await fechou_com(a)
    assert codigo == 1007, codigo


async def grande_demais():
    a = await entra(5, 1)
    await a.send("x" * 4097)
    codigo = await fechou_com(a)
    assert codigo == 1009, codigo


async def grande_em_fragmentos():
    a = await entra(6, 1)
    casca = '{"t":"outro","d":""}'
    texto = ('{"t":"outro","d":"' + "y" * (4096 - len(casca)) + '"}').encode()
    for i in range(0, len(texto), 1000):
        fim = i + 1000 >= len(texto)
        await a.write_frame(fim, OP_TEXT if i == 0 else OP_CONT, texto[i : i + 1000])
    # Taken whole (a type the relay does not know, so ignored): the connection stays.
    await a.send("p")
    assert await asyncio.wait_for(a.recv(), ESPERA) == "q"
    # One byte more, spread over fragments, is still too much.
    await a.write_frame(False, OP_TEXT, texto)
    await a.write_frame(True, OP_CONT, b"z")
    codigo = await fechou_com(a)
    assert codigo == 1009, codigo


async def sem_compressao():
    a = await entra(7, 1, compression="deflate")
    assert not a.extensions, a.extensions


async def fechamento_educado():
    a, b = await entra(8, 1), await entra(8, 2)
    await a.close(1000)
    assert a.close_code == 1000, a.close_code
    m = await proxima(b, "membro")
    assert m["estado"] == "offline", m


async def http_sem_upgrade():
    leitor, escritor = await asyncio.open_connection("127.0.0.1", PORTA)
    escritor.write(f"GET /v1/sala/{9:032x}?membro=membro-bordas-0001&perfil=AAAA HTTP/1.1\r\n"
                   "Host: x\r\n\r\n".encode())
    resposta = await asyncio.wait_for(leitor.read(), ESPERA)
    escritor.close()
    assert resposta.startswith(b"HTTP/1.1 400 "), resposta[:40]


async def recusa_antes_do_upgrade():
    try:
        await websockets.connect(f"ws://127.0.0.1:{PORTA}/v1/sala/abc?membro=x&perfil=y")
    except websockets.InvalidStatusCode as e:
        assert e.status_code == 400, e.status_code
        return
    raise AssertionError("aceito")


async def principal():
    casos = [fragmentos, binario_ignorado, ping_do_cliente, utf8_invalido, grande_demais,
             grande_em_fragmentos, sem_compressao, fechamento_educado, http_sem_upgrade,
             recusa_antes_do_upgrade]
    for caso in casos:
        try:
            await asyncio.wait_for(caso(), 20)
            print(f"ok {caso.__name__}", flush=True)
        except Exception as e:  # noqa: BLE001 - every failure is reported, not raised
            print(f"falha {caso.__name__}: {type(e).__name__} {e}", flush=True)
    print("fim", flush=True)


asyncio.run(principal())
