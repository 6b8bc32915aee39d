#!/usr/bin/env python3
"""Draws the desktop icon of the package in the hicolor sizes, and as SVG, from the shapes of the
program's window icon (app/views/pictures/make_pictures.py).

Standard library only:
    python3 make_icons.py
"""
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "app" / "views" / "pictures"))
import make_pictures as pictures  # noqa: E402

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def colour(rgb):
    return "#%02x%02x%02x" % rgb


def svg():
    fill, (x0, y0, x1, y1), radius = pictures.ICON_PANEL
    size = pictures.ICON_SIZE
    shapes = ['  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>'
              % (x0, y0, x1 - x0, y1 - y0, radius, colour(fill))]
    for led, (lx0, ly0, lx1, ly1) in pictures.ICON_LEDS:
        shapes.append('  <rect x="%g" y="%g" width="%g" height="%g" fill="%s"/>'
                      % (lx0, ly0, lx1 - lx0, ly1 - ly0, colour(led)))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
            % (size, size, size, size) + "\n".join(shapes) + "\n</svg>\n")


def main():
    (HERE / "kestrine.svg").write_text(svg())
    for size in SIZES:
        layers = pictures.icon_layers(size / pictures.ICON_SIZE)
        pictures.write_png(HERE / ("kestrine-%d.png" % size), size, size,
                           pictures.render(size, size, layers))


if __name__ == "__main__":
    main()
