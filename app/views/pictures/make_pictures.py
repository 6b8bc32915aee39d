#!/usr/bin/env python3
"""Draws the start and stop button pictures (enabled and disabled look, without their words,
which the program writes on them in Japanese) and the window icon.

Standard library only, so the PNG files can be made again on any machine:
    python3 make_pictures.py
"""
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
SUPER = 4  # samples per pixel and axis, for smooth edges

def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                     chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def render(width, height, layers):
    """layers: (colour, inside(x, y)) pairs painted in order; x, y in pixels (floats)."""
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUPER):
                for sx in range(SUPER):
                    x = px + (sx + 0.5) / SUPER
                    y = py + (sy + 0.5) / SUPER
                    colour = None
                    for layer_colour, inside in layers:
                        if inside(x, y):
                            colour = layer_colour
                    if colour is not None:
                        for i in range(3):
                            acc[i] += colour[i]
                        acc[3] += 255
            n = SUPER * SUPER
            alpha = acc[3] / n
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(acc[i] * 255 / acc[3]) for i in range(3)) +
                           (round(alpha),))
        rows.append(row)
    return rows


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def triangle(x0, y0, x1, y1):
    mid = (y0 + y1) / 2

    def inside(x, y):
        if not (x0 <= x <= x1):
            return False
        half = (y1 - y0) / 2 * (x1 - x) / (x1 - x0)
        return abs(y - mid) <= half
    return inside


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


# Window icon: a dark panel with a lit and an unlit LED row, on a 32 x 32 grid. The desktop icons
# of the package are drawn from the same shapes (packaging/icons/make_icons.py).
ICON_SIZE = 32
ICON_PANEL = ((64, 64, 64), (0.5, 0.5, 31.5, 31.5), 5)
ICON_LEDS = [(colour, (4 + 6.5 * m, top, 8 + 6.5 * m, top + 4))
             for m in range(4) for colour, top in (((0, 255, 0), 8), ((30, 30, 30), 19))]


def icon_layers(scale=1.0):
    """The icon's layers for a picture of ICON_SIZE * scale pixels."""
    def scaled(inside):
        return lambda x, y: inside(x / scale, y / scale)
    colour, (x0, y0, x1, y1), radius = ICON_PANEL
    layers = [(colour, scaled(rounded_rect(x0, y0, x1, y1, radius)))]
    layers += [(colour, scaled(box(*rect))) for colour, rect in ICON_LEDS]
    return layers


def button(name, symbol, face, ink):
    width, height = 58, 27
    edge = tuple(max(0, c - 60) for c in face)
    layers = [
        (edge, rounded_rect(0.5, 0.5, width - 0.5, height - 0.5, 6)),
        (face, rounded_rect(2, 2, width - 2, height - 2, 5)),
        (ink, symbol),
    ]
    write_png(HERE / name, width, height, render(width, height, layers))


def main():
    play = triangle(7, 7, 17, 20)
    square = box(7, 8, 17, 19)
    green, red, grey = (46, 160, 67), (200, 48, 48), (96, 96, 96)
    button("bt_on_e.png", play, green, (255, 255, 255))
    button("bt_on_d.png", play, grey, (150, 150, 150))
    button("bt_off_e.png", square, red, (255, 255, 255))
    button("bt_off_d.png", square, grey, (150, 150, 150))

    write_png(HERE / "kestrine.png", ICON_SIZE, ICON_SIZE,
              render(ICON_SIZE, ICON_SIZE, icon_layers()))


if __name__ == "__main__":
    main()
