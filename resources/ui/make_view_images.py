#!/usr/bin/env python3
"""Draws the project window views' icons into resources/ui/views/ (standard library only).

list_0.png, list_3.png    16x16 row icons of the link lists (a link; a starting URL)
slot_0.png ... slot_2.png 16x16 transfer slots (connecting, reading, idle)
tree_0.png ... tree_8.png 16x16 site-tree images (ready, downloading, queued, failed,
                          ignored, host, folder, open folder, starting URL)
menu_0.png ... menu_4.png 16x16 site-tree menu items (browse, delete, cut, copy, paste)

Run again after changing a drawing; the outputs are committed.
"""
import os

from make_dialog_images import Canvas, png, WHITE, DARK

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "views")


def badge(fill, edge):
    cv = Canvas(16, 16)
    cv.disc(8, 8, 7.5, fill, edge)
    return cv


def page(fill=WHITE, edge=(90, 90, 90, 255)):
    cv = Canvas(16, 16)
    cv.rect(3, 1, 12, 14, fill)
    cv.frame(3, 1, 12, 14, edge)
    for y in (4, 7, 10):
        cv.rect(5, y, 10, y, (150, 150, 150, 255))
    return cv


def folder(open_):
    cv = Canvas(16, 16)
    body, edge = (240, 200, 80, 255), (150, 110, 20, 255)
    cv.rect(1, 3, 6, 4, body)
    cv.rect(1, 5, 14, 13, body)
    cv.frame(1, 5, 14, 13, edge)
    if open_:
        cv.rect(3, 8, 15, 13, (250, 225, 130, 255))
        cv.frame(3, 8, 15, 13, edge)
    return cv


def globe():
    cv = badge((120, 180, 235, 255), (30, 80, 150, 255))
    cv.rect(2, 7, 13, 7, (30, 80, 150, 255))
    cv.rect(7, 2, 7, 13, (30, 80, 150, 255))
    return cv


def marked(cv, fill):
    cv.disc(12, 12, 4, fill, DARK)
    return cv


def main():
    os.makedirs(OUT, exist_ok=True)
    blue, red = (45, 110, 200, 255), (205, 45, 45, 255)
    green, grey, orange = (46, 160, 67, 255), (150, 150, 150, 255), (240, 150, 30, 255)
    icons = {
        "list_0": page(),
        "list_3": marked(page(), (250, 210, 40, 255)),
        "slot_0": marked(page(), orange),
        "slot_1": marked(page(), green),
        "slot_2": page((235, 235, 235, 255), (160, 160, 160, 255)),
        "tree_0": marked(page(), green),
        "tree_1": marked(page(), orange),
        "tree_2": marked(page(), blue),
        "tree_3": marked(page(), red),
        "tree_4": marked(page(), grey),
        "tree_5": globe(),
        "tree_6": folder(False),
        "tree_7": folder(True),
        "tree_8": marked(page(), (250, 210, 40, 255)),
    }
    cv = badge(blue, (20, 60, 130, 255))  # browse: an arrow
    cv.rect(3, 7, 9, 8, WHITE)
    cv.line(8, 4, 11.5, 7.5, WHITE)
    cv.line(11.5, 7.5, 8, 11, WHITE)
    icons["menu_0"] = cv
    cv = Canvas(16, 16)  # delete: a cross
    cv.line(3, 3, 12, 12, red, 3)
    cv.line(12, 3, 3, 12, red, 3)
    icons["menu_1"] = cv
    cv = Canvas(16, 16)  # cut: scissors
    cv.line(4, 1, 10, 10, DARK, 1)
    cv.line(11, 1, 5, 10, DARK, 1)
    cv.disc(4, 12, 3, WHITE, DARK)
    cv.disc(11, 12, 3, WHITE, DARK)
    icons["menu_2"] = cv
    cv = Canvas(16, 16)  # copy: two sheets
    cv.rect(1, 1, 9, 10, WHITE)
    cv.frame(1, 1, 9, 10, DARK)
    cv.rect(6, 5, 14, 14, WHITE)
    cv.frame(6, 5, 14, 14, DARK)
    icons["menu_3"] = cv
    cv = Canvas(16, 16)  # paste: a board with a sheet
    cv.rect(2, 2, 12, 14, (200, 150, 90, 255))
    cv.frame(2, 2, 12, 14, DARK)
    cv.rect(6, 6, 14, 15, WHITE)
    cv.frame(6, 6, 14, 15, DARK)
    icons["menu_4"] = cv
    for name, cv in icons.items():
        png(os.path.join(OUT, name + ".png"), cv)


if __name__ == "__main__":
    main()
