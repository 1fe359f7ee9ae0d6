#!/usr/bin/env python3
"""Draws prevthumb.gif, the sample picture of the thumbnail previews: a 120x90
landscape (sky, sun, hills, a lake). Standard library only; the GIF encoder is
the one of ../ui/make_dialog_images.py.

Run again after changing the drawing; the output is committed.
"""
import math
import os
import struct
import sys

sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ui"))
from make_dialog_images import lzw  # noqa: E402

W, H = 120, 90
PALETTE = [
    (70, 120, 200), (95, 145, 215), (125, 170, 230), (160, 195, 240),  # sky, top to horizon
    (255, 215, 70), (250, 240, 170),  # sun, its rim
    (60, 120, 60), (85, 150, 70), (120, 175, 90),  # hills, far to near
    (40, 90, 160), (70, 125, 190),  # lake, its light
    (110, 80, 50), (245, 245, 245), (30, 60, 30), (200, 200, 200), (0, 0, 0),
]


def pixel(x, y):
    sun = math.hypot(x - 88, y - 22)
    if sun < 10:
        return 4
    far = 52 + 8 * math.sin(x / 14.0)
    near = 62 + 6 * math.sin(x / 9.0 + 2)
    if y >= 72:
        return 10 if (x + 2 * y) % 17 == 0 else 9
    if y >= near:
        return 8
    if y >= far:
        return 7 if x % 23 else 13
    if sun < 12:
        return 5
    return min(3, y * 4 // 56)


def main():
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", W, H, 0x80 | 0x03, 0, 0)  # 16-colour global table
    for c in PALETTE:
        data += bytes(c)
    data += b"\x2C" + struct.pack("<HHHHB", 0, 0, W, H, 0)
    data += b"\x04"  # minimum code size
    body = lzw([pixel(x, y) for y in range(H) for x in range(W)], 4)
    for i in range(0, len(body), 255):
        part = body[i:i + 255]
        data += bytes([len(part)]) + part
    data += b"\x00\x3B"
    with open(os.path.join(HERE, "prevthumb.gif"), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
