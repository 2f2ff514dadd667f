#!/usr/bin/env python3
"""Draws Ombrin's icon and writes every file that carries it.

The design: a near-black square with rounded corners filling the canvas and a
light square at its centre. Pixels are either fully opaque or fully
transparent, so the image stays crisp when a tray host scales it.

Only the standard library is used, and the output is byte-for-byte
deterministic, so running this again must leave the committed files unchanged.

    python3 tools/icons/make_icons.py            # rewrite the files
    python3 tools/icons/make_icons.py --check    # fail when a file is stale
"""

import argparse
import pathlib
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]

DARK = (0x0D, 0x0F, 0x11)
LIGHT = (0xF7, 0xF8, 0xF9)

# Proportions taken from the 128-pixel tray image: corner radius 24, and the
# centre square spans pixels 44..84 inclusive (41 pixels).
CORNER_RADIUS = 24 / 128
CENTRE_FIRST = 44 / 128
CENTRE_SIZE = 41 / 128


def draw(size):
    """Answers the image as rows of (r, g, b, a) tuples."""
    radius = CORNER_RADIUS * size
    first = round(CENTRE_FIRST * size)
    last = first + max(1, round(CENTRE_SIZE * size)) - 1
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            if not inside_rounded_square(x + 0.5, y + 0.5, size, radius):
                row.append((0, 0, 0, 0))
            elif first <= x <= last and first <= y <= last:
                row.append(LIGHT + (0xFF,))
            else:
                row.append(DARK + (0xFF,))
        rows.append(row)
    return rows


def inside_rounded_square(px, py, size, radius):
    # Distance from the nearest corner circle's centre, when the point lies in a corner box.
    cx = min(max(px, radius), size - radius)
    cy = min(max(py, radius), size - radius)
    return (px - cx) ** 2 + (py - cy) ** 2 <= radius**2


def png(rows):
    """Encodes rows of RGBA pixels as an 8-bit RGBA PNG."""
    height = len(rows)
    width = len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for pixel in row:
            raw.extend(pixel)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + chunk(b"IEND", b"")
    )


def ico(sizes):
    """A Windows icon holding one PNG-compressed 32-bit image per size."""
    images = [png(draw(size)) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        dim = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


# Apple icon types that hold PNG data, with their pixel sizes.
ICNS_TYPES = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512)]


def icns():
    body = b""
    for kind, size in ICNS_TYPES:
        data = png(draw(size))
        body += kind + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def outputs():
    tray = png(draw(128))
    return {
        "src/app/tray_icon.png": tray,
        "icons/32x32.png": png(draw(32)),
        "icons/128x128.png": tray,
        "icons/icon.png": png(draw(512)),
        "icons/icon.ico": ico([16, 24, 32, 48, 64, 256]),
        "icons/icon.icns": icns(),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="report stale files instead of writing")
    args = parser.parse_args()
    stale = []
    for name, data in outputs().items():
        path = ROOT / name
        if args.check:
            if not path.exists() or path.read_bytes() != data:
                stale.append(name)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        print(f"{name}: {len(data)} bytes")
    if stale:
        print("stale: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
