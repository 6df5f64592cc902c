#!/usr/bin/python3
"""Pictures with hidden files in Lockwarden's pixel layout, made and read without its code.

Hiding and finding are written here from the layout alone, over Pillow (pixels) and
PyCryptodome (AES-256-CBC) and hashlib (PBKDF2-HMAC-SHA512, SHA-256), so the tests compare
the C++ engine against an outside reading of the format.

    /usr/bin/python3 tests/vectors/make_stego.py            # write stego/*.png and stego.txt
    /usr/bin/python3 tests/vectors/make_stego.py find IMAGE PASSWORD_FILE

`find` prints "name_hex size sha256 bits scattering row" of the hidden file, or "none".
The vectors are deterministic (fixed seeds): a rerun must leave `git diff` empty.
"""

import hashlib
import os
import random
import sys

from Cryptodome.Cipher import AES
from Cryptodome.Util.Padding import pad, unpad
from PIL import Image

OUT_DIR = os.path.dirname(os.path.abspath(__file__))
SEED = 20261213
HEADER_LEN = 112
ALPHABET = ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890" * 4) + "abcdefgh"
SEARCH_ORDER = [(1, False), (2, False), (4, False), (1, True), (2, True), (4, True)]


def derive(password):
    d = hashlib.pbkdf2_hmac("sha512", password, b"", 8000, 64)
    return d[:32], d[32:48]


def scatter_seed(password):
    d = hashlib.sha256(password).digest()
    return ((d[0] + 1) * (d[1] + 1) * (d[2] + 1)) & 0xFFFFFFFF


class Lcg:
    """The program's shared generator, restarted with one draw thrown away."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF
        self.next()

    def next(self):
        self.state = (self.state * 214013 + 2531011) & 0xFFFFFFFF
        return (self.state >> 16) & 0x7FFF


def pixels_per_byte(bits, scattering):
    chunks = 8 // bits
    return chunks if scattering else (chunks + 2) // 3


class Pixels:
    """(column, row) with row 0 the bottom line, over a Pillow RGB image."""

    def __init__(self, image):
        self.image = image
        self.width, self.height = image.size
        self.data = image.load()

    def at(self, index):
        column, row = index % self.width, index // self.width
        return column, self.height - 1 - row

    def get(self, index):
        return list(self.data[self.at(index)])

    def put(self, index, rgb):
        self.data[self.at(index)] = tuple(rgb)


def slots(channel):
    return [0, 1, 2] if channel == 0 else [channel - 1]


def write_bytes(pixels, index, data, bits, scattering, seed):
    lcg = Lcg(seed) if scattering else None
    mask = (1 << bits) - 1
    for value in data:
        shift = 0
        while shift < 8:
            rgb = pixels.get(index)
            channel = lcg.next() % 3 + 1 if scattering else 0
            for s in slots(channel):
                if shift >= 8:
                    break
                rgb[s] = (rgb[s] & ~mask) | ((value >> shift) & mask)
                shift += bits
            pixels.put(index, rgb)
            index += 1
    return index


def read_bytes(pixels, index, count, bits, scattering, seed):
    lcg = Lcg(seed) if scattering else None
    mask = (1 << bits) - 1
    out = bytearray()
    total = pixels.width * pixels.height
    for _ in range(count):
        value, shift = 0, 0
        while shift < 8:
            if index >= total:
                return bytes(out)
            rgb = pixels.get(index)
            channel = lcg.next() % 3 + 1 if scattering else 0
            for s in slots(channel):
                if shift >= 8:
                    break
                value |= (rgb[s] & mask) << shift
                shift += bits
            index += 1
        out.append(value)
    return bytes(out)


def random_text(rng, length):
    return "".join(ALPHABET[rng.randrange(256)] for _ in range(length)).encode()


def hide(image, password, name, content, bits, scattering, row, rng):
    key, iv = derive(password)
    payload = AES.new(key, AES.MODE_CBC, iv).encrypt(pad(random_text(rng, 16) + content, 16))
    header_text = (random_text(rng, 16) + b"%02d%07d" % (len(name), len(payload)) + name
                   + random_text(rng, 80 - len(name)))
    assert len(header_text) == 105
    # The header chains on from the payload's last block.
    header = AES.new(key, AES.MODE_CBC, payload[-16:]).encrypt(pad(header_text, 16))
    assert len(header) == HEADER_LEN
    pixels = Pixels(image)
    seed = scatter_seed(password)
    index = write_bytes(pixels, row * pixels.width, header, bits, scattering, seed)
    write_bytes(pixels, index, payload, bits, scattering, seed)


def find(image, password):
    key, iv = derive(password)
    pixels = Pixels(image.convert("RGB"))
    seed = scatter_seed(password)
    for row in range(pixels.height - 1):
        for bits, scattering in SEARCH_ORDER:
            start = row * pixels.width
            header = read_bytes(pixels, start, HEADER_LEN, bits, scattering, seed)
            if len(header) != HEADER_LEN:
                continue
            try:
                text = unpad(AES.new(key, AES.MODE_CBC, iv).decrypt(header), 16)
            except ValueError:
                continue
            if len(text) != 105:
                continue
            name_len, size = int(text[16:18]), int(text[18:25])
            name = text[25:25 + name_len]
            offset = start + pixels_per_byte(bits, scattering) * HEADER_LEN
            payload = read_bytes(pixels, offset, size, bits, scattering, seed)
            try:
                plain = unpad(AES.new(key, AES.MODE_CBC, header[-16:]).decrypt(payload), 16)
            except ValueError:
                return None
            return name, plain[16:], bits, scattering, row
    return None


def noise_image(rng, width, height):
    image = Image.new("RGB", (width, height))
    image.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256))
                   for _ in range(width * height)])
    return image


def pattern(size):
    return bytes((i * 131 + 17) % 256 for i in range(size))


# file, width, height, password, name, content size, bits, scattering, start row
CASES = [
    ("bits1.png", 40, 30, b"hidden one", b"note.txt", 100, 1, False, 0),
    ("bits2_row3.png", 40, 30, b"hidden two", b"x" * 60 + b".bin", 1, 2, False, 3),
    ("bits4_row5.png", 33, 20, b"hidden four", b"four.dat", 200, 4, False, 5),
    ("scatter1.png", 48, 48, b"scattered one", b"s1.txt", 20, 1, True, 0),
    ("scatter2_row2.png", 40, 40, b"scattered two", b"s2.txt", 77, 2, True, 2),
    ("scatter4_row7.png", 37, 29, "pässwörd 4".encode(), "résumé 2024.pdf".encode(), 150, 4,
     True, 7),
    ("hostile_name.png", 32, 32, b"hostile name", b"../escape.txt", 10, 2, False, 1),
]


def make():
    rng = random.Random(SEED)
    folder = os.path.join(OUT_DIR, "stego")
    os.makedirs(folder, exist_ok=True)
    lines = ["# image password_hex name_hex size sha256 bits scattering row"]
    for file, width, height, password, name, size, bits, scattering, row in CASES:
        image = noise_image(rng, width, height)
        content = pattern(size)
        hide(image, password, name, content, bits, scattering, row, rng)
        image.save(os.path.join(folder, file))
        # Our own reader must agree before the vector is written down.
        found = find(Image.open(os.path.join(folder, file)), password)
        assert found == (name, content, bits, scattering, row), file
        lines.append(" ".join([file, password.hex(), name.hex(), str(size),
                               hashlib.sha256(content).hexdigest(), str(bits),
                               "on" if scattering else "off", str(row)]))
    noise_image(rng, 30, 20).save(os.path.join(folder, "plain.png"))
    with open(os.path.join(OUT_DIR, "stego.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "find":
        with open(sys.argv[3], "rb") as f:
            password = f.read().split(b"\n")[0]
        found = find(Image.open(sys.argv[2]), password)
        if found is None:
            print("none")
        else:
            name, content, bits, scattering, row = found
            print(name.hex(), len(content), hashlib.sha256(content).hexdigest(), bits,
                  "on" if scattering else "off", row)
        return
    make()


if __name__ == "__main__":
    main()
