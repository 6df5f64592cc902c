#!/usr/bin/python3
"""Pictures whose headers claim far more pixels than their few bytes hold, and a small honest
GIF, written byte by byte after the PNG and GIF format definitions (zlib for the CRC and the empty
deflate stream, Pillow for the honest GIF).

    /usr/bin/python3 tests/vectors/make_lying_pictures.py    # writes stego/lying_* and stego/honest.gif

A decoder that believes the header allocates gigabytes before it finds the data missing; the
program must refuse these from the header alone. A rerun must leave `git diff` empty.
"""

import os
import struct
import zlib

from PIL import Image

OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stego")


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def lying_png(width, height):
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(b"")) + png_chunk(b"IEND", b""))


def lying_gif(width, height):
    screen = b"GIF89a" + struct.pack("<HHBBB", width, height, 0, 0, 0)  # no colour table
    comment = b"\x21\xfe" + b"\x05lying" + b"\x00"
    descriptor = b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    data = b"\x02" + b"\x02\x4c\x01" + b"\x00"
    return screen + comment + descriptor + data + b"\x3b"


def main():
    png = lying_png(30000, 30000)
    assert len(png) == 65
    with open(os.path.join(OUT_DIR, "lying_30000.png"), "wb") as f:
        f.write(png)
    with open(os.path.join(OUT_DIR, "lying_65535.gif"), "wb") as f:
        f.write(lying_gif(65535, 65535))
    honest = Image.new("P", (7, 5))
    honest.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0] + [0] * (253 * 3))
    for x in range(7):
        honest.putpixel((x, x % 5), 1 + x % 2)
    honest.save(os.path.join(OUT_DIR, "honest.gif"), comment=b"an extension before the image")


if __name__ == "__main__":
    main()
