#!/usr/bin/env python3
"""Draws the images of the image browser and the welcome page (standard library only).

images/it_small.png   21 type icons of 16x16 in a row, icon k for image kind k
images/it_large.png   the same at 32x32
welcome/*.gif         the welcome page's buttons and rules

Run again after changing a drawing; the outputs are committed.
"""
import colorsys
import os
import struct

from make_dialog_images import Canvas, lzw, png

HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = 21
EDGE = (90, 90, 100, 255)
PAPER = (252, 252, 252, 255)


def kind_colour(k):
    r, g, b = colorsys.hsv_to_rgb(k / KINDS, 0.65, 0.85)
    return (int(r * 255), int(g * 255), int(b * 255), 255)


def page(cv, ox, size, k):
    """A sheet with a folded corner, a picture band in the kind's colour and k's bars."""
    s = size / 16.0
    x0, y0, x1, y1 = ox + int(2 * s), int(1 * s), ox + int(13 * s), int(14 * s)
    cv.rect(x0, y0, x1, y1, PAPER)
    cv.frame(x0, y0, x1, y1, EDGE)
    fold = int(3 * s)
    for i in range(fold):
        for j in range(fold - i):
            cv.set(x1 - j, y0 + i, (0, 0, 0, 0))
        cv.set(x1 - (fold - i), y0 + i, EDGE)
    colour = kind_colour(k)
    cv.rect(x0 + 2, y0 + int(5 * s), x1 - 2, y1 - int(3 * s), colour)
    # The kind's number in binary as dots along the bottom edge, so no two icons match.
    for bit in range(5):
        c = EDGE if (k >> bit) & 1 else (200, 200, 205, 255)
        cv.set(x0 + 2 + bit * 2, y1 - 1, c)
        if size > 16:
            cv.set(x0 + 2 + bit * 2, y1 - 2, c)


def type_strips():
    for size, name in ((16, "it_small.png"), (32, "it_large.png")):
        cv = Canvas(size * KINDS, size)
        for k in range(KINDS):
            page(cv, k * size, size, k)
        png(os.path.join(HERE, "images", name), cv)


def gif(path, w, h, palette, px):
    palette = list(palette) + [(0, 0, 0)] * (8 - len(palette))
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", w, h, 0x80 | 0x02, 0, 0)
    for c in palette:
        data += bytes(c)
    data += b"\x21\xF9\x04\x01\x00\x00\x00\x00"  # colour 0 transparent
    data += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x03"
    body = lzw([c for row in px for c in row], 3)
    for i in range(0, len(body), 255):
        part = body[i:i + 255]
        data += bytes([len(part)]) + part
    data += b"\x00\x3B"
    with open(path, "wb") as f:
        f.write(data)


def welcome_images():
    out = os.path.join(HERE, "welcome")
    pal = [(255, 255, 255), (60, 60, 70), (250, 250, 250), (45, 110, 200), (240, 200, 80), (90, 170, 90), (200, 200, 205)]

    def blank(w, h):
        return [[0] * w for _ in range(h)]

    def box(px, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                px[y][x] = c

    def sheet(px):
        box(px, 6, 3, 23, 28, 2)
        for x in range(6, 24):
            px[3][x] = px[28][x] = 1
        for y in range(3, 29):
            px[y][6] = px[y][23] = 1

    # New blank, wizard, template and open buttons, 32x32.
    px = blank(32, 32)
    sheet(px)
    box(px, 20, 20, 29, 29, 5)
    box(px, 24, 21, 25, 28, 0)
    box(px, 21, 24, 28, 25, 0)
    gif(os.path.join(out, "new_b_project.gif"), 32, 32, pal, px)
    px = blank(32, 32)
    sheet(px)
    for i in range(10):
        px[27 - i][18 + i] = 1
        px[26 - i][18 + i] = 1
    box(px, 26, 4, 30, 8, 4)
    gif(os.path.join(out, "new_w_project.gif"), 32, 32, pal, px)
    px = blank(32, 32)
    sheet(px)
    for y in (9, 13, 17, 21):
        box(px, 9, y, 20, y + 1, 3)
    gif(os.path.join(out, "new_t_project.gif"), 32, 32, pal, px)
    px = blank(32, 32)
    box(px, 2, 10, 29, 27, 4)
    box(px, 2, 7, 12, 10, 4)
    for x in range(2, 30):
        px[27][x] = 1
    box(px, 6, 14, 31, 27, 4)
    for x in range(6, 32):
        px[14][x] = 1
    gif(os.path.join(out, "open_project.gif"), 32, 32, pal, px)
    # The launch arrow of a recent project, 16x16.
    px = blank(16, 16)
    for y in range(3, 13):
        half = 5 - abs(y - 8)
        box(px, 5, y, 5 + half * 2 if half > 0 else 5, y, 5)
    gif(os.path.join(out, "launch.gif"), 16, 16, pal, px)
    # A transparent spacer and a grey rule.
    gif(os.path.join(out, "spacer.gif"), 1, 1, pal, blank(1, 1))
    px = blank(200, 1)
    box(px, 0, 0, 199, 0, 6)
    gif(os.path.join(out, "gray_line.gif"), 200, 1, pal, px)


if __name__ == "__main__":
    type_strips()
    welcome_images()
