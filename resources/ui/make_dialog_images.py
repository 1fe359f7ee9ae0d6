#!/usr/bin/env python3
"""Draws the dialogs' images into resources/ui/dialogs/ (standard library only).

state_0.png ... state_6.png   16x16 icons of the link states, by state number
index.png                     32x32 picture of the index-building window
delete.gif                    64x32 looping animation of the delete window

Run again after changing a drawing; the outputs are committed.
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dialogs")


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c)
            self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c)
            self.set(x1, y, c)

    def disc(self, cx, cy, r, fill, edge):
        for y in range(self.h):
            for x in range(self.w):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if d <= r - 1:
                    self.set(x, y, fill)
                elif d <= r:
                    self.set(x, y, edge)

    def line(self, x0, y0, x1, y1, c, width=2):
        n = int(max(abs(x1 - x0), abs(y1 - y0)) * 4) + 1
        for i in range(n + 1):
            x = x0 + (x1 - x0) * i / n
            y = y0 + (y1 - y0) * i / n
            for dy in range(width):
                for dx in range(width):
                    self.set(int(x) + dx, int(y) + dy, c)


def png(path, cv):
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in cv.px)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", cv.w, cv.h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


WHITE = (255, 255, 255, 255)
DARK = (40, 40, 40, 255)


def state_icons():
    def badge(fill, edge):
        cv = Canvas(16, 16)
        cv.disc(8, 8, 7.5, fill, edge)
        return cv

    icons = []
    cv = badge((46, 160, 67, 255), (20, 100, 35, 255))  # Ready: a tick
    cv.line(4, 8, 6.5, 10.5, WHITE)
    cv.line(6.5, 10.5, 11, 4.5, WHITE)
    icons.append(cv)
    cv = badge((45, 110, 200, 255), (20, 60, 130, 255))  # Queue: a clock
    cv.line(7, 3.5, 7, 8, WHITE)
    cv.line(7, 8, 10.5, 8, WHITE)
    icons.append(cv)
    cv = badge((205, 45, 45, 255), (130, 20, 20, 255))  # Failed: a cross
    cv.line(4.5, 4.5, 10.5, 10.5, WHITE)
    cv.line(10.5, 4.5, 4.5, 10.5, WHITE)
    icons.append(cv)
    cv = badge((150, 150, 150, 255), (90, 90, 90, 255))  # Ignored: a bar
    cv.rect(4, 7, 11, 8, WHITE)
    icons.append(cv)
    cv = Canvas(16, 16)  # Email: an envelope
    cv.rect(1, 3, 14, 12, (250, 245, 225, 255))
    cv.frame(1, 3, 14, 12, (110, 90, 40, 255))
    cv.line(1, 3, 7.5, 8.5, (110, 90, 40, 255), 1)
    cv.line(14, 3, 7.5, 8.5, (110, 90, 40, 255), 1)
    icons.append(cv)
    cv = badge((240, 150, 30, 255), (160, 90, 10, 255))  # Working: an arrow
    cv.rect(3, 7, 9, 8, WHITE)
    cv.line(8, 4, 11.5, 7.5, WHITE)
    cv.line(11.5, 7.5, 8, 11, WHITE)
    icons.append(cv)
    cv = Canvas(16, 16)  # Deleted: a bin
    grey, edge = (170, 170, 175, 255), (70, 70, 75, 255)
    cv.rect(3, 2, 12, 3, edge)
    cv.rect(6, 1, 9, 1, edge)
    cv.rect(4, 4, 11, 14, grey)
    cv.frame(4, 4, 11, 14, edge)
    for x in (6, 9):
        cv.rect(x, 6, x, 12, edge)
    icons.append(cv)
    for n, cv in enumerate(icons):
        png(os.path.join(OUT, "state_%d.png" % n), cv)


def index_picture():
    cv = Canvas(32, 32)
    cv.rect(5, 2, 22, 28, WHITE)
    cv.frame(5, 2, 22, 28, (90, 90, 90, 255))
    for y in range(6, 26, 4):
        cv.rect(8, y, 19, y, (45, 110, 200, 255))
    cv.disc(22, 21, 6, (210, 230, 250, 255), DARK)
    cv.line(26, 25, 30, 29, DARK, 3)
    png(os.path.join(OUT, "index.png"), cv)


def lzw(indices, min_size):
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    out, acc, nbits = bytearray(), 0, 0

    def emit(code, size):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    def fresh():
        return {(i,): i for i in range(clear)}, eoi + 1, min_size + 1

    table, nxt, size = fresh()
    emit(clear, size)
    w = ()
    for k in indices:
        wk = w + (k,)
        if wk in table:
            w = wk
            continue
        emit(table[w], size)
        table[wk] = nxt
        nxt += 1
        if nxt > (1 << size) and size < 12:
            size += 1
        if nxt >= 4000:
            emit(clear, size)
            table, nxt, size = fresh()
        w = (k,)
    if w:
        emit(table[w], size)
    emit(eoi, size)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif(path, w, h, palette, frames, delay=12):
    """A looping GIF: frames are rows of palette indices (8 colours at most)."""
    palette = list(palette) + [(0, 0, 0)] * (8 - len(palette))
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", w, h, 0x80 | 0x02, 0, 0)  # 8-colour global table
    for c in palette:
        data += bytes(c)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for px in frames:
        data += b"\x21\xF9\x04\x09" + struct.pack("<H", delay) + b"\x00\x00"  # cleared after, transparent 0
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        data += b"\x03"  # minimum code size
        body = lzw([c for row in px for c in row], 3)
        for i in range(0, len(body), 255):
            part = body[i:i + 255]
            data += bytes([len(part)]) + part
        data += b"\x00"
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(data)


def flying_sheet(w, h, frames, background, start, end, rise):
    """Frames of a sheet flying on an arc over a background drawn by background(box)."""
    out = []
    for f in range(frames):
        px = [[0] * w for _ in range(h)]

        def box(x0, y0, x1, y1, c):
            for y in range(max(y0, 0), min(y1, h - 1) + 1):
                for x in range(max(x0, 0), min(x1, w - 1) + 1):
                    px[y][x] = c

        background(box)
        t = f / (frames - 1)
        sx = int(start[0] + t * (end - start[0]))
        sy = int(start[1] - math.sin(t * math.pi) * rise)
        box(sx, sy, sx + 7, sy + 9, 4)
        for y in (sy, sy + 9):
            box(sx, y, sx + 7, y, 1)
        box(sx, sy, sx, sy + 9, 1)
        box(sx + 7, sy, sx + 7, sy + 9, 1)
        box(sx + 2, sy + 3, sx + 5, sy + 3, 5)
        box(sx + 2, sy + 6, sx + 5, sy + 6, 5)
        out.append(px)
    return out


def delete_animation():
    palette = [(255, 255, 255), (40, 40, 40), (240, 200, 80), (170, 170, 175), (250, 250, 250), (45, 110, 200)]

    def background(box):
        box(2, 14, 17, 28, 2)  # the folder
        box(2, 11, 8, 13, 2)
        box(47, 12, 60, 28, 3)  # the bin
        box(45, 10, 62, 11, 1)

    # The sheet flies from the folder to the bin on an arc.
    gif(os.path.join(OUT, "delete.gif"), 64, 32, palette, flying_sheet(64, 32, 8, background, (8, 16), 50, 12))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    state_icons()
    index_picture()
    delete_animation()
