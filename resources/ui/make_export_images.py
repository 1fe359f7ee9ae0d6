#!/usr/bin/env python3
"""Draws the export wizard's images into resources/ui/export/ (standard library only).

welcome.png                   96x96 picture of the wizard's first page
working.gif                   64x32 looping animation of the working pages
tree_0.png ... tree_8.png     16x16 icons of the default page picker's tree, by
                              image index: 0 page, 1 working, 2 queued, 3 failed,
                              4 ignored, 5 site, 6 folder, 7 open folder, 8 start page

Run again after changing a drawing; the outputs are committed.
"""
import os

from make_dialog_images import Canvas, png, gif, flying_sheet, DARK

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "export")

BLUE = (45, 110, 200, 255)
PAPER = (250, 250, 250, 255)
EDGE = (90, 90, 90, 255)
FOLDER = (240, 200, 80, 255)
FOLDER_EDGE = (150, 110, 20, 255)


def sheet(cv, x0, y0, x1, y1, lines=True):
    cv.rect(x0, y0, x1, y1, PAPER)
    cv.frame(x0, y0, x1, y1, EDGE)
    if lines:
        for y in range(y0 + 3, y1 - 1, 3):
            cv.rect(x0 + 2, y, x1 - 2, y, BLUE)


def welcome():
    cv = Canvas(96, 96)
    # A stack of pages leaving for a folder.
    sheet(cv, 8, 10, 40, 52)
    sheet(cv, 14, 16, 46, 58)
    sheet(cv, 20, 22, 52, 64)
    cv.rect(50, 58, 90, 88, FOLDER)
    cv.rect(50, 52, 66, 57, FOLDER)
    cv.frame(50, 58, 90, 88, FOLDER_EDGE)
    cv.line(56, 30, 74, 46, DARK, 3)
    cv.line(74, 46, 74, 36, DARK, 3)
    cv.line(74, 46, 64, 46, DARK, 3)
    png(os.path.join(OUT, "welcome.png"), cv)


def working_animation():
    palette = [(255, 255, 255), (40, 40, 40), (240, 200, 80), (70, 70, 75), (250, 250, 250), (45, 110, 200)]

    def background(box):
        box(2, 8, 15, 28, 5)  # the project
        box(4, 10, 13, 26, 4)
        box(46, 14, 61, 28, 2)  # the target folder
        box(46, 11, 52, 13, 2)

    # A page goes from the project into the target folder.
    gif(os.path.join(OUT, "working.gif"), 64, 32, palette, flying_sheet(64, 32, 8, background, (10, 12), 48, 10))


def tree_icons():
    def page(mark):
        cv = Canvas(16, 16)
        sheet(cv, 3, 1, 12, 14)
        if mark:
            cv.disc(11, 11, 4.5, mark, DARK)
        return cv

    icons = [
        page(None),                      # 0 page
        page((240, 150, 30, 255)),       # 1 working
        page((45, 110, 200, 255)),       # 2 queued
        page((205, 45, 45, 255)),        # 3 failed
        page((150, 150, 150, 255)),      # 4 ignored
    ]
    cv = Canvas(16, 16)                  # 5 site: a globe
    cv.disc(8, 8, 7.5, (120, 170, 230, 255), (30, 70, 140, 255))
    cv.line(1, 8, 15, 8, (30, 70, 140, 255), 1)
    cv.line(8, 1, 8, 15, (30, 70, 140, 255), 1)
    icons.append(cv)
    cv = Canvas(16, 16)                  # 6 folder
    cv.rect(1, 4, 14, 13, FOLDER)
    cv.rect(1, 2, 6, 3, FOLDER)
    cv.frame(1, 4, 14, 13, FOLDER_EDGE)
    icons.append(cv)
    cv = Canvas(16, 16)                  # 7 open folder
    cv.rect(1, 4, 13, 13, FOLDER_EDGE)
    cv.rect(1, 2, 6, 3, FOLDER_EDGE)
    cv.rect(3, 7, 15, 13, FOLDER)
    icons.append(cv)
    cv = Canvas(16, 16)                  # 8 start page: a page with a house
    sheet(cv, 3, 1, 12, 14, lines=False)
    for i in range(5):
        cv.rect(7 - i, 3 + i, 8 + i, 3 + i, (46, 160, 67, 255))
    cv.rect(5, 8, 10, 12, (46, 160, 67, 255))
    cv.rect(7, 10, 8, 12, PAPER)
    icons.append(cv)
    for n, cv in enumerate(icons):
        png(os.path.join(OUT, "tree_%d.png" % n), cv)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    welcome()
    working_animation()
    tree_icons()
