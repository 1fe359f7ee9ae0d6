#!/usr/bin/env python3
"""Draws the main window's images into resources/ui/main/ (standard library only).

<Action>.png       24x24 toolbar icons, named by the action they belong to
tab_0 ... tab_2    16x16 tab images of a project's download state (ready,
                   downloading, stopping)
mirravane.png      32x32 program and tray icon

Run again after changing a drawing; the outputs are committed.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_dialog_images import Canvas, png  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "main")

WHITE = (255, 255, 255, 255)
DARK = (40, 40, 40, 255)
PAPER = (250, 250, 245, 255)
BLUE = (45, 110, 200, 255)
DEEP = (20, 60, 130, 255)
GREEN = (46, 160, 67, 255)
RED = (205, 45, 45, 255)
YELLOW = (240, 200, 80, 255)
BROWN = (150, 110, 30, 255)
GREY = (150, 150, 155, 255)


def sheet(cv, x0=5, y0=2, x1=18, y1=21):
    cv.rect(x0, y0, x1, y1, PAPER)
    cv.frame(x0, y0, x1, y1, (90, 90, 90, 255))


def lines(cv, x0, x1, ys, c=BLUE):
    for y in ys:
        cv.rect(x0, y, x1, y, c)


def folder(cv):
    cv.rect(2, 7, 21, 20, YELLOW)
    cv.frame(2, 7, 21, 20, BROWN)
    cv.rect(2, 5, 9, 6, BROWN)


def play(cv, x0, y0, h, c):
    for i in range(h):
        half = min(i, h - 1 - i)
        cv.rect(x0, y0 + i, x0 + half, y0 + i, c)


def pause(cv, x0, y0, h, c):
    cv.rect(x0, y0, x0 + 2, y0 + h, c)
    cv.rect(x0 + 5, y0, x0 + 7, y0 + h, c)


def icons():
    out = {}

    cv = Canvas(24, 24)  # New: a sheet with a star
    sheet(cv)
    cv.disc(17, 6, 4.5, YELLOW, BROWN)
    out["FileNewProjectOther"] = cv

    cv = Canvas(24, 24)  # Open: a folder
    folder(cv)
    cv.line(8, 13, 15, 13, BROWN, 1)
    out["FileOpenProject"] = cv

    cv = Canvas(24, 24)  # Save: a disk
    cv.rect(3, 3, 20, 20, BLUE)
    cv.frame(3, 3, 20, 20, DEEP)
    cv.rect(7, 3, 16, 9, PAPER)
    cv.rect(6, 13, 17, 20, (220, 220, 220, 255))
    out["FileSave"] = cv

    cv = Canvas(24, 24)  # Close: a sheet with a cross
    sheet(cv)
    cv.line(8, 7, 15, 14, RED, 2)
    cv.line(15, 7, 8, 14, RED, 2)
    out["FileClose"] = cv

    cv = Canvas(24, 24)  # Delete: a cross
    cv.line(4, 4, 18, 18, RED, 3)
    cv.line(18, 4, 4, 18, RED, 3)
    out["EditDelete"] = cv

    cv = Canvas(24, 24)  # Cut: scissors
    cv.line(7, 3, 14, 14, DARK, 2)
    cv.line(16, 3, 9, 14, DARK, 2)
    cv.disc(7, 18, 3.5, WHITE, DARK)
    cv.disc(16, 18, 3.5, WHITE, DARK)
    out["EditCut"] = cv

    cv = Canvas(24, 24)  # Copy: two sheets
    sheet(cv, 2, 2, 13, 16)
    sheet(cv, 9, 7, 21, 21)
    lines(cv, 11, 19, (11, 14, 17))
    out["EditCopy"] = cv

    cv = Canvas(24, 24)  # Paste: a board with a sheet
    cv.rect(3, 4, 16, 21, (200, 160, 90, 255))
    cv.frame(3, 4, 16, 21, BROWN)
    cv.rect(7, 2, 12, 5, GREY)
    sheet(cv, 10, 9, 21, 22)
    lines(cv, 12, 19, (13, 16, 19))
    out["EditPaste"] = cv

    cv = Canvas(24, 24)  # Find: a magnifier
    cv.disc(10, 10, 7, (210, 230, 250, 255), DARK)
    cv.line(15, 15, 21, 21, DARK, 3)
    out["EditFindContent"] = cv

    cv = Canvas(24, 24)  # Wizard: a wand with a spark
    cv.line(4, 20, 15, 9, BROWN, 2)
    cv.disc(17, 7, 4, YELLOW, BROWN)
    out["ViewWizard"] = cv

    cv = Canvas(24, 24)  # Settings: a cog
    cv.disc(12, 12, 9, GREY, DARK)
    for x, y in ((12, 2), (12, 22), (2, 12), (22, 12)):
        cv.rect(x - 2, y - 1, x + 1, y, DARK)
    cv.disc(12, 12, 3.5, WHITE, DARK)
    out["ToolsOptions"] = cv

    cv = Canvas(24, 24)  # Properties: a sheet with ticks
    sheet(cv)
    for y in (6, 11, 16):
        cv.rect(7, y, 9, y + 2, GREEN)
        cv.rect(11, y + 1, 16, y + 1, BLUE)
    out["ViewProperties"] = cv

    cv = Canvas(24, 24)  # Statistics: bars
    for n, (x, h) in enumerate(((3, 8), (9, 14), (15, 18))):
        cv.rect(x, 21 - h, x + 4, 21, (BLUE, GREEN, RED)[n])
    cv.rect(2, 21, 21, 21, DARK)
    out["ViewStatus"] = cv

    cv = Canvas(24, 24)  # Pause
    pause(cv, 7, 4, 16, BLUE)
    out["DownloadPause"] = cv

    cv = Canvas(24, 24)  # Resume
    play(cv, 7, 3, 18, GREEN)
    out["DownloadResume"] = cv

    cv = Canvas(24, 24)  # Update: two turning arrows
    cv.line(5, 8, 17, 8, GREEN, 2)
    cv.line(14, 4, 18, 8, GREEN, 2)
    cv.line(18, 16, 6, 16, BLUE, 2)
    cv.line(9, 20, 5, 16, BLUE, 2)
    out["DownloadUpdate"] = cv

    cv = Canvas(24, 24)  # Pause All
    pause(cv, 2, 4, 16, BLUE)
    pause(cv, 13, 4, 16, DEEP)
    out["DownloadPauseAll"] = cv

    cv = Canvas(24, 24)  # Resume All
    play(cv, 2, 3, 18, GREEN)
    play(cv, 12, 3, 18, (20, 110, 40, 255))
    out["DownloadStartAll"] = cv

    cv = Canvas(24, 24)  # Export: a box with an arrow out
    folder(cv)
    cv.line(9, 14, 20, 3, GREEN, 2)
    cv.rect(15, 2, 21, 3, GREEN)
    cv.rect(20, 2, 21, 8, GREEN)
    out["ToolsExport"] = cv

    cv = Canvas(24, 24)  # Help: a question mark
    cv.disc(12, 12, 10, BLUE, DEEP)
    cv.line(8, 8, 12, 5, WHITE, 2)
    cv.line(12, 5, 16, 8, WHITE, 2)
    cv.line(16, 8, 12, 12, WHITE, 2)
    cv.rect(11, 12, 12, 14, WHITE)
    cv.rect(11, 17, 12, 18, WHITE)
    out["HelpHelp"] = cv

    for name, cv in out.items():
        png(os.path.join(OUT, name + ".png"), cv)


def tab_images():
    for n, c in enumerate((GREEN, BLUE, RED)):
        cv = Canvas(16, 16)
        cv.disc(8, 8, 7.5, c, DARK)
        if n == 0:
            cv.line(4, 8, 6.5, 10.5, WHITE)
            cv.line(6.5, 10.5, 11, 4.5, WHITE)
        elif n == 1:
            cv.rect(7, 3, 8, 9, WHITE)
            cv.line(4.5, 8, 7.5, 11.5, WHITE)
            cv.line(11, 8, 8, 11.5, WHITE)
        else:
            cv.rect(5, 5, 10, 10, WHITE)
        png(os.path.join(OUT, "tab_%d.png" % n), cv)


def program_icon():
    cv = Canvas(32, 32)
    cv.disc(16, 16, 15, BLUE, DEEP)
    for y in (10, 16, 22):
        cv.rect(6, y, 25, y, (150, 190, 240, 255))
    cv.line(16, 2, 16, 30, (150, 190, 240, 255), 1)
    cv.rect(18, 17, 29, 29, PAPER)
    cv.frame(18, 17, 29, 29, DARK)
    cv.line(23, 19, 23, 26, GREEN, 2)
    cv.line(20, 23, 23, 26, GREEN, 2)
    cv.line(26, 23, 23, 26, GREEN, 2)
    png(os.path.join(OUT, "mirravane.png"), cv)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    icons()
    tab_images()
    program_icon()
