#!/usr/bin/env python3
"""Draws the Velmora icon and writes the packaging icons into icons/.

The picture: a mint tile with rounded, transparent corners, a dark four-pointed sparkle left of
the centre and two small dark squares, one at the upper right of the sparkle and one at its
lower left. Coordinates are in a 32-unit square; every size is drawn from them with 4x4
supersampling. Run it again after changing the artwork and commit the files.

    python3 tools/make_icons.py [OUTPUT_DIR]
"""
import struct
import sys
import zlib
from pathlib import Path

MINT = (133, 245, 213)
DARK = (16, 22, 30)
CORNER_RADIUS = 7.0
SPARK_CENTRE = (13.0, 17.0)
SPARK_RADIUS = 9.5
SQUARES = [(21.0, 5.0, 25.0, 9.0), (4.5, 24.0, 7.5, 27.0)]  # x0, y0, x1, y1
SAMPLES = 4


def in_tile(x, y):
    r = CORNER_RADIUS
    cx = min(max(x, r), 32 - r)
    cy = min(max(y, r), 32 - r)
    return 0 <= x <= 32 and 0 <= y <= 32 and (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_spark(x, y):
    # A concave four-pointed star: sqrt|dx| + sqrt|dy| <= sqrt(r).
    dx = abs(x - SPARK_CENTRE[0]) / SPARK_RADIUS
    dy = abs(y - SPARK_CENTRE[1]) / SPARK_RADIUS
    return dx ** 0.5 + dy ** 0.5 <= 1.0


def in_square(x, y):
    return any(x0 <= x <= x1 and y0 <= y <= y1 for x0, y0, x1, y1 in SQUARES)


def draw(size):
    """RGBA bytes, not premultiplied, rows top to bottom."""
    scale = 32.0 / size
    out = bytearray()
    for py in range(size):
        for px in range(size):
            tile = dark = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    if in_tile(x, y):
                        tile += 1
                        if in_spark(x, y) or in_square(x, y):
                            dark += 1
            if tile == 0:
                out += bytes(4)
                continue
            t = dark / tile
            rgb = [round(m * (1 - t) + d * t) for m, d in zip(MINT, DARK)]
            out += bytes(rgb + [round(255 * tile / SAMPLES ** 2)])
    return bytes(out)


def png(size):
    rgba = draw(size)
    rows = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An .ico holding PNG images, {size: png bytes}."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images.items():
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return head + entries + data


def icns(images):
    """An .icns holding PNG images, [(type, png bytes)]."""
    body = b"".join(kind + struct.pack(">I", 8 + len(blob)) + blob for kind, blob in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "icons")
    out.mkdir(parents=True, exist_ok=True)
    p32, p128, p256 = png(32), png(128), png(256)
    (out / "32x32.png").write_bytes(p32)
    (out / "128x128.png").write_bytes(p128)
    (out / "128x128@2x.png").write_bytes(p256)
    (out / "icon.ico").write_bytes(ico({32: p32, 128: p128, 256: p256}))
    (out / "icon.icns").write_bytes(icns([(b"ic11", p32), (b"ic07", p128), (b"ic08", p256)]))


if __name__ == "__main__":
    main()
