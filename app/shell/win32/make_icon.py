#!/usr/bin/env python3
"""Draws kvitor's program icon (a till receipt over a dark blue tile) and
writes kvitor.ico with 16, 24, 32 and 48 pixel images, 32 bits per pixel.
Run it again only when the drawing changes: python3 make_icon.py kvitor.ico"""
import struct
import sys


def coverage(x, y, inside, samples=4):
    hit = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hit += 1
    return hit / (samples * samples)


def draw(size):
    s = size / 48.0
    px = [[(0, 0, 0, 0) for _ in range(size)] for _ in range(size)]

    def blend(x, y, rgb, a):
        if a <= 0:
            return
        r0, g0, b0, a0 = px[y][x]
        a_out = a + a0 * (1 - a)
        if a_out == 0:
            return
        mix = [(c * a + c0 * a0 * (1 - a)) / a_out for c, c0 in zip(rgb, (r0, g0, b0))]
        px[y][x] = (mix[0], mix[1], mix[2], a_out)

    def tile(u, v):
        r = 9 * s
        x0, y0, x1, y1 = 1 * s, 1 * s, 47 * s, 47 * s
        cx = min(max(u, x0 + r), x1 - r)
        cy = min(max(v, y0 + r), y1 - r)
        return (u - cx) ** 2 + (v - cy) ** 2 <= r * r and x0 <= u <= x1 and y0 <= v <= y1

    def paper(u, v):
        if not (12 * s <= u <= 36 * s and 6 * s <= v <= 42 * s):
            return False
        # Torn edge at the bottom: a zigzag of period 6.
        t = ((u - 12 * s) / s) % 6.0
        edge = 42 - (3 - abs(t - 3))
        return v / s <= edge

    def line(v0, u0, u1):
        return lambda u, v: u0 * s <= u <= u1 * s and v0 * s <= v <= (v0 + 2.2) * s

    lines = [line(11, 15, 33), line(16, 15, 28), line(21, 15, 31), line(26, 15, 25)]

    def total(u, v):
        return 15 * s <= u <= 33 * s and 31.5 * s <= v <= 35 * s

    for y in range(size):
        for x in range(size):
            blend(x, y, (20, 60, 140), coverage(x, y, tile))
            blend(x, y, (250, 250, 245), coverage(x, y, paper))
            for ln in lines:
                blend(x, y, (120, 130, 150), coverage(x, y, ln))
            blend(x, y, (200, 40, 40), coverage(x, y, total))
    return px


def ico_entry(size):
    px = draw(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):
        row = b''.join(struct.pack('BBBB', round(b), round(g), round(r), round(a * 255))
                       for (r, g, b, a) in px[y])
        rows.append(row)
    mask_row = ((size + 31) // 32) * 4
    mask = b''.join(bytes(mask_row) for _ in range(size))
    return header + b''.join(rows) + mask


def main():
    sizes = [16, 24, 32, 48]
    images = [ico_entry(n) for n in sizes]
    out = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, img in zip(sizes, images):
        out += struct.pack('<BBBBHHII', n, n, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(sys.argv[1] if len(sys.argv) > 1 else 'kvitor.ico', 'wb') as f:
        f.write(out + b''.join(images))


if __name__ == '__main__':
    main()
