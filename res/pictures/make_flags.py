#!/usr/bin/env python3
"""Draws the flag pictures of the language dialog as 60 x 40 XPM files, and
the same drawings at four times the size as PNG files (bitmapN@4x.png), from
which the dialog takes its pictures on screens that scale the desktop.

Each flag is a simple geometric drawing: a function that gives the colour of
a point (x, y) in flag coordinates 0..1 (x to the right, y downward). Every
pixel takes the colour that most of its 4 x 4 sample points get, so edges stay
crisp and the palette stays small.

Run from anywhere: python3 make_flags.py [output folder]
"""

import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 60, 40
SAMPLES = 4

RED = "#D52B1E"
WHITE = "#FFFFFF"
BLACK = "#000000"
GOLD = "#FFCE00"
YELLOW = "#FFDE00"
BLUE = "#0055A4"
NAVY = "#1A2B6D"
GREEN = "#009246"
DARKGREEN = "#006600"
SKY = "#006AA7"


def star(cx, cy, r, x, y, rot=-math.pi / 2, aspect=1.5):
    """Inside a five-pointed star centred at (cx, cy) with outer radius r
    (in units of the flag's height)."""
    px, py = (x - cx) * aspect, (y - cy)
    pts = []
    for i in range(10):
        rad = r if i % 2 == 0 else r * 0.382
        a = rot + i * math.pi / 5
        pts.append((rad * math.cos(a), rad * math.sin(a)))
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def disc(cx, cy, r, x, y, aspect=1.5):
    """Inside a circle of radius r (in units of the height) at (cx, cy)."""
    return ((x - cx) * aspect) ** 2 + (y - cy) ** 2 <= r * r


def horizontal(*colours):
    def f(x, y):
        return colours[min(int(y * len(colours)), len(colours) - 1)]
    return f


def vertical(*colours):
    def f(x, y):
        return colours[min(int(x * len(colours)), len(colours) - 1)]
    return f


def china(x, y):
    if star(0.17, 0.25, 0.15, x, y):
        return YELLOW
    for cx, cy in ((0.33, 0.1), (0.4, 0.2), (0.4, 0.35), (0.33, 0.45)):
        if star(cx, cy, 0.05, x, y):
            return YELLOW
    return RED


def japan(x, y):
    return RED if disc(0.5, 0.5, 0.3, x, y) else WHITE


def korea(x, y):
    ax, ay = (x - 0.5) * 1.5, y - 0.5
    r = 0.25
    if ax * ax + ay * ay <= r * r:
        # The circle splits along an S: red above, blue below.
        upper = ay < 0
        if ax * ax + ay * ay > 0:
            if (ax + r / 2) ** 2 + ay * ay <= (r / 2) ** 2:
                upper = True
            elif (ax - r / 2) ** 2 + ay * ay <= (r / 2) ** 2:
                upper = False
        return RED if upper else "#0047A0"
    # Four groups of three black bars, across the diagonals.
    for sx, sy in ((-1, -1), (1, -1), (-1, 1), (1, 1)):
        cx, cy = 0.5 + sx * 0.3, 0.5 + sy * 0.3
        ux, uy = (x - cx) * 1.5, y - cy
        # Rotate so that the bars lie across the diagonal.
        ang = math.atan2(sy, sx * 1.5)
        along = ux * math.cos(ang) + uy * math.sin(ang)
        across = -ux * math.sin(ang) + uy * math.cos(ang)
        if abs(across) <= 0.11 and abs(along) <= 0.09:
            band = int((along + 0.09) / 0.06)
            if (along + 0.09) % 0.06 < 0.04 and band <= 2:
                return BLACK
    return WHITE


def portugal(x, y):
    if disc(0.4, 0.5, 0.2, x, y) and not disc(0.4, 0.5, 0.15, x, y):
        return YELLOW
    if abs((x - 0.4) * 1.5) <= 0.09 and 0.38 <= y <= 0.64:
        return WHITE if abs((x - 0.4) * 1.5) <= 0.06 and 0.41 <= y <= 0.6 else RED
    return DARKGREEN if x < 0.4 else RED


def spain(x, y):
    if 0.25 <= y < 0.75:
        if 0.22 <= x <= 0.34 and 0.36 <= y <= 0.62:
            return RED if (y < 0.49) == (x < 0.28) else "#AD1519" if y < 0.49 else GOLD
        return "#FABD00"
    return "#AD1519"


def turkey(x, y):
    if star(0.52, 0.5, 0.13, x, y, rot=math.pi):
        return WHITE
    if disc(0.33, 0.5, 0.25, x, y) and not disc(0.38, 0.5, 0.2, x, y):
        return WHITE
    return "#E30A17"


def brazil(x, y):
    ax, ay = abs(x - 0.5), abs(y - 0.5)
    if disc(0.5, 0.5, 0.22, x, y):
        dx, dy = (x - 0.5) * 1.5, y - 0.5
        # A gently curved white band across the blue disc.
        band = dy - 0.25 * dx + 0.8 * dx * dx
        if abs(band) <= 0.035:
            return WHITE
        return "#002776"
    if ax / 0.42 + ay / 0.4 <= 1.0:
        return "#FEDF00"
    return "#009C3B"


def usa(x, y):
    if x < 0.4 and y < 7 / 13:
        # Canton with a grid of white dots standing in for the stars.
        gx, gy = x / 0.4 * 6, y / (7 / 13) * 5
        if abs(gx - math.floor(gx) - 0.5) < 0.22 and abs(gy - math.floor(gy) - 0.5) < 0.22:
            return WHITE
        return "#3C3B6E"
    return "#B22234" if int(y * 13) % 2 == 0 else WHITE


def uk(x, y):
    ux, uy = (x - 0.5) * 2, (y - 0.5) * 2  # -1..1
    if abs(uy) <= 0.12 or abs(ux) <= 0.08:
        return "#C8102E"
    if abs(uy) <= 0.22 or abs(ux) <= 0.15:
        return WHITE
    d1, d2 = abs(uy - ux * 1.0) / math.sqrt(2), abs(uy + ux * 1.0) / math.sqrt(2)
    if d1 <= 0.06 or d2 <= 0.06:
        return "#C8102E"
    if d1 <= 0.14 or d2 <= 0.14:
        return WHITE
    return "#012169"


def us_uk(x, y):
    # Upper left the one flag, lower right the other, along the diagonal.
    return usa(x, y) if x + y < 1.0 else uk(x, y)


def sweden(x, y):
    if 0.3 <= x <= 0.45 or 0.4 <= y <= 0.6:
        return "#FECC02"
    return SKY


def taiwan(x, y):
    if x < 0.5 and y < 0.5:
        dx, dy = (x - 0.25) * 1.5, y - 0.25
        r = math.hypot(dx, dy)
        if r <= 0.09:
            return WHITE if r <= 0.065 or r > 0.08 else "#000095"
        if r <= 0.19:
            # Twelve rays around the sun.
            a = (math.atan2(dy, dx) / (2 * math.pi) * 12) % 1.0
            width = 0.5 * (1 - (r - 0.09) / 0.1)
            if abs(a - 0.5) < width:
                return WHITE
        return "#000095"
    return "#FE0000"


FLAGS = {
    147: china,
    148: horizontal(BLACK, "#DD0000", GOLD),
    150: vertical(BLUE, WHITE, "#EF4135"),
    151: vertical(GREEN, WHITE, "#CE2B37"),
    152: japan,
    153: korea,
    154: portugal,
    155: spain,
    156: turkey,
    157: brazil,
    162: us_uk,
    163: sweden,
    164: taiwan,
}


def render(draw, width=WIDTH, height=HEIGHT, samples=SAMPLES):
    pixels = []
    for py in range(height):
        row = []
        for px in range(width):
            counts = {}
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / width
                    y = (py + (sy + 0.5) / samples) / height
                    c = draw(x, y)
                    counts[c] = counts.get(c, 0) + 1
            row.append(max(sorted(counts), key=lambda c: counts[c]))
        pixels.append(row)
    return pixels


def to_xpm(name, pixels):
    colours = sorted({c for row in pixels for c in row})
    keys = "abcdefghijklmnopqrstuvwxyz"
    assert len(colours) <= len(keys)
    key = {c: keys[i] for i, c in enumerate(colours)}
    lines = ["/* XPM */", "static const char *%s[] = {" % name,
             '"%d %d %d 1",' % (WIDTH, HEIGHT, len(colours))]
    lines += ['"%s c %s",' % (key[c], c) for c in colours]
    rows = ['"%s"' % "".join(key[c] for c in row) for row in pixels]
    lines.append(",\n".join(rows))
    lines.append("};")
    return "\n".join(lines) + "\n"


def to_png(pixels):
    """An 8-bit RGB PNG of the pixels ("#RRGGBB" each)."""
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\0" + b"".join(bytes.fromhex(c[1:]) for c in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for number, draw in FLAGS.items():
        name = "bitmap%d" % number
        with open(os.path.join(out, name + ".xpm"), "w") as f:
            f.write(to_xpm(name, render(draw)))
        with open(os.path.join(out, name + "@4x.png"), "wb") as f:
            f.write(to_png(render(draw, WIDTH * 4, HEIGHT * 4, 2)))


if __name__ == "__main__":
    main()
