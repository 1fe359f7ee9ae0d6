#!/usr/bin/env python3
"""Draws the browser panel's animated logo into resources/ui/browser/ (standard library only).

logo_0.png ... logo_9.png   19x19 frames: a ring with one bright dot turning once
                            round it; frame 0 is also the logo at rest

Run again after changing a drawing; the outputs are committed.
"""
import math
import os

from make_dialog_images import Canvas, png

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser")

RING = ((70, 120, 200, 255), (30, 70, 140, 255))
DOT = ((250, 200, 40, 255), (170, 120, 10, 255))
HOLE = ((255, 255, 255, 255), (200, 210, 225, 255))


def frame(n):
    cv = Canvas(19, 19)
    cv.disc(9, 9, 8.5, *RING)
    cv.disc(9, 9, 4.5, *HOLE)
    a = 2 * math.pi * n / 10 - math.pi / 2
    cv.disc(9 + 6.2 * math.cos(a), 9 + 6.2 * math.sin(a), 2.2, *DOT)
    return cv


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for n in range(10):
        png(os.path.join(OUT, "logo_%d.png" % n), frame(n))
