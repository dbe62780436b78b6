#!/usr/bin/env python3
"""Writes the client's built-in banner (src/resources/banners/banner.gif).

A 468 x 60 GIF drawn here from a small pixel font, so that the picture is our
own, written by the reference service's GIF writer. Run it again after
changing the drawing; the output is committed.

    python3 tools/bannergif/make_banner_gif.py [OUT]
"""

import os
import sys

W, H = 468, 60
COLOURS = [
    (0x14, 0x2B, 0x5C),  # 0 night blue
    (0x1F, 0x4E, 0x9A),  # 1 blue
    (0xFF, 0xFF, 0xFF),  # 2 white
    (0xFF, 0xB3, 0x1A),  # 3 amber
    (0x9D, 0xB9, 0xE8),  # 4 pale blue
    (0x0B, 0x18, 0x33),  # 5 shadow
    (0x2E, 0x68, 0xC4),  # 6 light blue
    (0x00, 0x00, 0x00),  # 7 unused
]

# 5 x 7 capitals and a few signs, one string of five bits per row.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    " ": ["00000"] * 7,
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
}


def text_width(text, scale):
    return len(text) * 6 * scale - scale


def draw_text(pixels, text, x0, y0, scale, colour, shadow=None):
    for offset, col in ([(1, shadow)] if shadow is not None else []) + [(0, colour)]:
        x = x0
        for ch in text:
            for row, bits in enumerate(FONT[ch]):
                for c, bit in enumerate(bits):
                    if bit != "1":
                        continue
                    for dy in range(scale):
                        for dx in range(scale):
                            px = x + c * scale + dx + offset * scale // 2
                            py = y0 + row * scale + dy + offset * scale // 2
                            if 0 <= px < W and 0 <= py < H:
                                pixels[py * W + px] = col
            x += 6 * scale


def picture():
    pixels = []
    for y in range(H):
        for x in range(W):
            # Night blue, a lighter band through the middle, a stripe pattern on the right.
            band = 1 if 14 <= y < 46 else 0
            if x > 330 and (x - y) // 6 % 4 == 0:
                band = 6
            pixels.append(band)
    for x in range(W):
        pixels[x] = 4
        pixels[(H - 1) * W + x] = 4
    for y in range(H):
        pixels[y * W] = 4
        pixels[y * W + W - 1] = 4
    draw_text(pixels, "OMBRIX", 18, 9, 6, 2, shadow=5)
    draw_text(pixels, "BANNER", 18 + text_width("OMBRIX", 6) + 24, 16, 3, 3, shadow=5)
    draw_text(pixels, "INSTANT MESSAGING", 18 + text_width("OMBRIX", 6) + 24, 42, 1, 4)
    return pixels


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, "..", "refserver"))
    import gifwriter
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "..", "src", "resources", "banners", "banner.gif")
    with open(target, "wb") as f:
        f.write(gifwriter.gif(W, H, COLOURS, [picture()], packed=True))


if __name__ == "__main__":
    main()
