#!/usr/bin/env python3
"""Draws Tarvex's tray icons and application icon (PNG at every size, plus SVG, plus the ICO
files of the Windows build).

Usage: desenha.py [folder]   (default: this script's folder)

The outputs are checked in, so a build never needs Python; run this again only after changing
the drawing. Standard library only; with the same zlib it writes the same bytes again.
"""

import math
import os
import struct
import sys
import zlib

# Samples per pixel along each axis; 8 keeps the 16 px icon's edges smooth.
AMOSTRAS = 8

VERDE_BANDEJA = (0x16, 0xA3, 0x4A)
VERMELHO_BANDEJA = (0xDC, 0x26, 0x26)
BRANCO = (0xFF, 0xFF, 0xFF)
# A thin rim so the white disc still has an edge on a light panel.
BORDA_BANDEJA = (0xC4, 0xC9, 0xD2)
MARINHO = (0x0F, 0x1E, 0x3D)
VERDE_PULSO = (0x22, 0xC5, 0x5E)

TAMANHOS_APP = (16, 24, 32, 48, 64, 128, 256)
# The tray's small icon at 100%, 125%, 150%, 200% and 300% scale.
TAMANHOS_BANDEJA = (16, 20, 24, 32, 48)
# Larger images go into an ICO as PNG; smaller ones as bitmaps, which every reader takes.
MAIOR_BITMAP = 64

# Application icon, in units of its side (y grows downwards).
MARGEM = 0.04
RAIO_CANTO = 0.22  # of the square's own side
ESPESSURA = 0.07
ESPESSURA_MINIMA = 1.75  # pixels; thinner lines blur into the background at 16 and 24 px
# Flat, a small bump, a tall spike, a dip below the line, flat again.
PULSO = (
    (0.14, 0.54),
    (0.29, 0.54),
    (0.34, 0.45),
    (0.39, 0.54),
    (0.45, 0.54),
    (0.52, 0.20),
    (0.60, 0.77),
    (0.66, 0.54),
    (0.86, 0.54),
)
# At 16 px the bump is a smudge and the spike and dip merge into a cross: drop the one and
# spread the others.
PULSO_SIMPLES = (
    (0.13, 0.54),
    (0.36, 0.54),
    (0.47, 0.18),
    (0.60, 0.82),
    (0.68, 0.54),
    (0.87, 0.54),
)


def distancia_disco(cx, cy, raio):
    return lambda x, y: math.hypot(x - cx, y - cy) - raio


def distancia_quadrado_arredondado(inicio, lado, raio):
    meio = inicio + lado / 2
    interno = lado / 2 - raio

    def distancia(x, y):
        qx = abs(x - meio) - interno
        qy = abs(y - meio) - interno
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - raio

    return distancia


def distancia_linha(pontos, espessura):
    # Distance to the nearest segment: round caps and joins come for free.
    segmentos = [
        (ax, ay, bx - ax, by - ay, (bx - ax) ** 2 + (by - ay) ** 2)
        for (ax, ay), (bx, by) in zip(pontos, pontos[1:])
    ]
    meia = espessura / 2

    def distancia(x, y):
        menor = math.inf
        for ax, ay, dx, dy, comprimento2 in segmentos:
            t = ((x - ax) * dx + (y - ay) * dy) / comprimento2
            t = min(1.0, max(0.0, t))
            menor = min(menor, math.hypot(x - ax - t * dx, y - ay - t * dy))
        return menor - meia

    return distancia


def rasteriza(tamanho, camadas):
    """camadas: (distance in pixels, colour), bottom first. Returns RGBA rows, straight alpha."""
    # A pixel whose centre lies farther than half its diagonal from every edge is wholly in or
    # out, so only pixels on an edge pay for the samples.
    folga = 0.75
    passos = [(i + 0.5) / AMOSTRAS for i in range(AMOSTRAS)]
    total = AMOSTRAS * AMOSTRAS
    linhas = []
    for py in range(tamanho):
        linha = bytearray()
        for px in range(tamanho):
            cx, cy = px + 0.5, py + 0.5
            certeza = None
            for distancia, cor in reversed(camadas):
                d = distancia(cx, cy)
                if d < -folga:
                    certeza = cor
                    break
                if d <= folga:
                    break
            else:
                certeza = ()
            if certeza is not None:
                linha += bytes((*certeza, 255)) if certeza else bytes(4)
                continue
            soma = [0, 0, 0]
            cobertos = 0
            for sy in passos:
                for sx in passos:
                    for distancia, cor in reversed(camadas):
                        if distancia(px + sx, py + sy) < 0:
                            soma[0] += cor[0]
                            soma[1] += cor[1]
                            soma[2] += cor[2]
                            cobertos += 1
                            break
            if cobertos == 0:
                linha += bytes(4)
            else:
                cor = [round(c / cobertos) for c in soma]
                linha += bytes((*cor, round(255 * cobertos / total)))
        linhas.append(bytes(linha))
    return linhas


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtra(linha, anterior):
    # Picks, per row, the filter whose output looks smallest (sum of signed bytes), as libpng does.
    n = len(linha)
    esquerda = bytes(4) + linha[:-4]
    canto = bytes(4) + anterior[:-4]
    candidatos = [
        linha,
        bytes((linha[i] - esquerda[i]) & 255 for i in range(n)),
        bytes((linha[i] - anterior[i]) & 255 for i in range(n)),
        bytes((linha[i] - (esquerda[i] + anterior[i]) // 2) & 255 for i in range(n)),
        bytes((linha[i] - paeth(esquerda[i], anterior[i], canto[i])) & 255 for i in range(n)),
    ]
    custo = [sum(b if b < 128 else 256 - b for b in c) for c in candidatos]
    tipo = custo.index(min(custo))
    return bytes((tipo,)) + candidatos[tipo]


def png(linhas):
    def bloco(tipo, dados):
        corpo = tipo + dados
        return struct.pack(">I", len(dados)) + corpo + struct.pack(">I", zlib.crc32(corpo))

    anterior = bytes(len(linhas[0]))
    cru = bytearray()
    for linha in linhas:
        cru += filtra(linha, anterior)
        anterior = linha
    cabecalho = struct.pack(">IIBBBBB", len(linhas[0]) // 4, len(linhas), 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + bloco(b"IHDR", cabecalho)
        + bloco(b"IDAT", zlib.compress(bytes(cru), 9))
        + bloco(b"IEND", b"")
    )


def bandeja(cor, tamanho=32):
    e = tamanho / 32
    c = tamanho / 2
    return rasteriza(
        tamanho,
        [
            (distancia_disco(c, c, 15 * e), BORDA_BANDEJA),
            (distancia_disco(c, c, 14 * e), BRANCO),
            (distancia_disco(c, c, 11 * e), cor),
        ],
    )


def bitmap_ico(linhas):
    """A 32-bit bottom-up BGRA bitmap with its AND mask, as an ICO entry holds it."""
    tamanho = len(linhas)
    cabecalho = struct.pack("<IiiHHIIiiII", 40, tamanho, 2 * tamanho, 1, 32, 0, 0, 0, 0, 0, 0)
    cores = bytearray()
    mascara = bytearray()
    largura_mascara = (tamanho + 31) // 32 * 4
    for linha in reversed(linhas):
        bits = bytearray(largura_mascara)
        for x in range(tamanho):
            r, g, b, a = linha[4 * x : 4 * x + 4]
            cores += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mascara += bits
    return cabecalho + bytes(cores) + bytes(mascara)


def ico(imagens):
    """imagens: RGBA rows per size. Windows picks the size it needs from the file."""
    dados = [png(i) if len(i) > MAIOR_BITMAP else bitmap_ico(i) for i in imagens]
    saida = struct.pack("<HHH", 0, 1, len(imagens))
    posicao = 6 + 16 * len(imagens)
    for imagem, bytes_ in zip(imagens, dados):
        lado = len(imagem) % 256  # 0 means 256
        saida += struct.pack("<BBBBHHII", lado, lado, 0, 0, 1, 32, len(bytes_), posicao)
        posicao += len(bytes_)
    return saida + b"".join(dados)


def aplicativo(tamanho):
    # The square and the flat stretches of the line sit on whole pixels, so small sizes stay
    # sharp instead of smearing over two rows.
    margem = round(MARGEM * tamanho)
    lado = tamanho - 2 * margem
    fundo = distancia_quadrado_arredondado(margem, lado, RAIO_CANTO * lado)
    espessura = max(ESPESSURA * tamanho, ESPESSURA_MINIMA)
    pontos = PULSO_SIMPLES if tamanho <= 16 else PULSO
    base = pontos[0][1]
    base_px = round(base * tamanho - espessura / 2) + espessura / 2
    pulso = distancia_linha(
        [(x * tamanho, base_px if y == base else y * tamanho) for x, y in pontos], espessura
    )
    return rasteriza(tamanho, [(fundo, MARINHO), (pulso, VERDE_PULSO)])


def svg():
    def hexa(cor):
        return "#%02X%02X%02X" % cor

    def n(valor):
        return ("%.2f" % (valor * 100)).rstrip("0").rstrip(".")

    lado = 1 - 2 * MARGEM
    pontos = " ".join(f"{n(x)},{n(y)}" for x, y in PULSO)
    return f"""<svg xmlns="http://www.w3.org/2000/svg"
     width="256" height="256" viewBox="0 0 100 100">
  <rect x="{n(MARGEM)}" y="{n(MARGEM)}" width="{n(lado)}" height="{n(lado)}"
        rx="{n(RAIO_CANTO * lado)}" fill="{hexa(MARINHO)}"/>
  <polyline points="{pontos}"
            fill="none" stroke="{hexa(VERDE_PULSO)}" stroke-width="{n(ESPESSURA)}"
            stroke-linecap="round" stroke-linejoin="round"/>
</svg>
"""


def main():
    pasta = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(pasta, exist_ok=True)
    saidas = {
        "bandeja-online.png": png(bandeja(VERDE_BANDEJA)),
        "bandeja-offline.png": png(bandeja(VERMELHO_BANDEJA)),
    }
    app = [aplicativo(tamanho) for tamanho in TAMANHOS_APP]
    for tamanho, linhas in zip(TAMANHOS_APP, app):
        saidas[f"tarvex-{tamanho}.png"] = png(linhas)
    saidas["tarvex.ico"] = ico(app)
    saidas["bandeja-online.ico"] = ico([bandeja(VERDE_BANDEJA, t) for t in TAMANHOS_BANDEJA])
    saidas["bandeja-offline.ico"] = ico([bandeja(VERMELHO_BANDEJA, t) for t in TAMANHOS_BANDEJA])
    saidas["tarvex.svg"] = svg().encode()
    for nome, dados in saidas.items():
        with open(os.path.join(pasta, nome), "wb") as arquivo:
            arquivo.write(dados)


if __name__ == "__main__":
    main()
