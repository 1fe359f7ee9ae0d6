#!/usr/bin/env python3
"""Draws the update-check window's icons into resources/ui/update/ (standard library only).

check_0.png ... check_5.png   16x16 states of a link being checked: waiting, being
                              checked, unchanged, failed, not found, changed
change_0.png ... change_2.png 16x16 results: modified, moved or deleted, error

Run again after changing a drawing; the outputs are committed.
"""
import os

from make_dialog_images import Canvas, png, WHITE

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "update")

GREY = ((160, 160, 165, 255), (90, 90, 95, 255))
BLUE = ((45, 110, 200, 255), (20, 60, 130, 255))
GREEN = ((46, 160, 67, 255), (20, 100, 35, 255))
RED = ((205, 45, 45, 255), (130, 20, 20, 255))
ORANGE = ((240, 150, 30, 255), (160, 90, 10, 255))
PURPLE = ((140, 70, 190, 255), (80, 30, 120, 255))


def badge(colours):
    cv = Canvas(16, 16)
    cv.disc(8, 8, 7.5, *colours)
    return cv


def dots(cv):
    for x in (4, 7, 10):
        cv.rect(x, 7, x + 1, 8, WHITE)


def arrows(cv):
    cv.line(4, 6, 11, 6, WHITE, 1)
    cv.line(9, 4, 11, 6, WHITE, 1)
    cv.line(11, 10, 4, 10, WHITE, 1)
    cv.line(6, 12, 4, 10, WHITE, 1)


def tick(cv):
    cv.line(4, 8, 6.5, 10.5, WHITE)
    cv.line(6.5, 10.5, 11, 4.5, WHITE)


def cross(cv):
    cv.line(4.5, 4.5, 10.5, 10.5, WHITE)
    cv.line(10.5, 4.5, 4.5, 10.5, WHITE)


def question(cv):
    cv.line(5, 5, 7, 3.5, WHITE, 1)
    cv.line(7, 3.5, 10, 4.5, WHITE, 1)
    cv.line(10, 4.5, 8, 8, WHITE, 1)
    cv.rect(7, 8, 8, 9, WHITE)
    cv.rect(7, 11, 8, 12, WHITE)


def pencil(cv):
    cv.line(4, 11, 10.5, 4.5, WHITE)
    cv.rect(3, 11, 4, 12, WHITE)


def draw(colours, mark):
    cv = badge(colours)
    mark(cv)
    return cv


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    states = [draw(GREY, dots), draw(BLUE, arrows), draw(GREEN, tick), draw(RED, cross),
              draw(PURPLE, question), draw(ORANGE, pencil)]
    for n, cv in enumerate(states):
        png(os.path.join(OUT, "check_%d.png" % n), cv)
    for n, cv in enumerate([draw(ORANGE, pencil), draw(PURPLE, question), draw(RED, cross)]):
        png(os.path.join(OUT, "change_%d.png" % n), cv)
