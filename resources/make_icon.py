#!/usr/bin/env python3
"""Draws Kalvora's icon, a clock face at ten past ten, as a 32x32 16-colour .ico file.

Usage: make_icon.py OUTPUT.ico

The output is deterministic; kalvora.ico beside this script is its committed result.
Layout: ICONDIR, one ICONDIRENTRY, then a DIB (BITMAPINFOHEADER with doubled height,
16-entry palette, 4-bit XOR image bottom-up, 1-bit AND mask bottom-up).
"""
import math
import struct
import sys

SIZE = 32

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, GREY, SILVER, RED, WHITE, TEAL = 0, 4, 8, 7, 9, 15, 6


def draw():
    """Returns (pixels, opaque): rows top-down of palette indices and of booleans."""
    c = (SIZE - 1) / 2.0
    pixels = [[BLACK] * SIZE for _ in range(SIZE)]
    opaque = [[False] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            r = math.hypot(x - c, y - c)
            if r <= 15.5:
                opaque[y][x] = True
                if r > 13.6:
                    pixels[y][x] = TEAL      # rim
                elif r > 12.8:
                    pixels[y][x] = NAVY      # inner edge of the rim
                else:
                    pixels[y][x] = WHITE     # face

    def plot(x, y, colour):
        xi, yi = int(round(x)), int(round(y))
        if 0 <= xi < SIZE and 0 <= yi < SIZE:
            pixels[yi][xi] = colour

    def line(angle_deg, r0, r1, colour, width=0.0):
        # Angle 0 is twelve o'clock, growing clockwise.
        a = math.radians(angle_deg)
        dx, dy = math.sin(a), -math.cos(a)
        steps = int((r1 - r0) * 4) + 1
        for i in range(steps + 1):
            r = r0 + (r1 - r0) * i / steps
            px, py = c + dx * r, c + dy * r
            plot(px, py, colour)
            if width:
                plot(px - dy * width, py + dx * width, colour)

    for hour in range(12):
        long_tick = hour % 3 == 0
        line(hour * 30, 9.5 if long_tick else 11.0, 12.3, GREY if not long_tick else BLACK)
    line(300, 0, 7.0, BLACK, 0.6)    # hour hand towards ten
    line(60, 0, 10.5, NAVY, 0.4)     # minute hand towards two
    line(180, 0, 11.0, RED)          # second hand
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            plot(c + dx * 0.6, c + dy * 0.6, RED)
    return pixels, opaque


def encode(pixels, opaque):
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):
        row = pixels[y]
        for x in range(0, SIZE, 2):
            xor.append((row[x] << 4) | row[x + 1])
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (0 if opaque[y][x] else 1)
        mask += struct.pack('>I', bits)  # 32 pixels is exactly one DWORD per row
    image = header + palette + bytes(xor) + bytes(mask)
    icondir = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return icondir + entry + image


def main():
    if len(sys.argv) != 2:
        sys.stderr.write('usage: make_icon.py OUTPUT.ico\n')
        return 2
    pixels, opaque = draw()
    with open(sys.argv[1], 'wb') as f:
        f.write(encode(pixels, opaque))
    return 0


if __name__ == '__main__':
    sys.exit(main())
