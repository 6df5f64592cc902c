#!/usr/bin/python3
"""An independent writer and reader of sealed files, made from the byte layout alone.

It shares no code with Lockwarden's C++: Argon2id, XChaCha20-Poly1305 and the secretstream come
from PyNaCl (Debian's python3-nacl), the header and the chunking are written out here.

    sealed_peer.py make
        Writes tests/vectors/sealed/*.lwd and tests/vectors/sealed.txt: sealed files of the
        pattern plaintext at the chunk boundaries, and the ways a file can be changed, each with
        the answer a reader must give.
    sealed_peer.py open PASSWORD_HEX IN OUT
        Decrypts IN into OUT. Exit 0 when done; exit 1 with "wrong password" or "damaged" on
        standard error, and no OUT, when the file is refused.

The salts, nonces and stream headers are random (the secretstream makes its own header), so a
new `make` gives other bytes with the same answers.
"""

import hashlib
import os
import struct
import sys

import nacl.bindings as b

MAGIC = b"LWSEAL01"
ARGON2ID13 = 2
HEADER = 129
CHUNK = 65536
TAG_MESSAGE = b.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE
TAG_PUSH = b.crypto_secretstream_xchacha20poly1305_TAG_PUSH
TAG_FINAL = b.crypto_secretstream_xchacha20poly1305_TAG_FINAL
ABYTES = b.crypto_secretstream_xchacha20poly1305_ABYTES

# Cheap costs keep the tests fast; one file is made with the defaults a writer uses.
CHEAP = (1, 8192)
DEFAULTS = (3, 262144)
PASSWORD = "Sealed päss 1".encode("utf-8")

OUT_DIR = os.path.dirname(os.path.abspath(__file__))


class Refused(Exception):
    pass


def pattern(size):
    return bytes((i * 131 + 17) % 256 for i in range(size))


def kek(password, salt, ops, mem_kib):
    return b.crypto_pwhash_alg(32, password, salt, ops, mem_kib * 1024, ARGON2ID13)


def header_fields(ops, mem_kib, salt, nonce, algorithm=ARGON2ID13, magic=MAGIC):
    return magic + bytes([algorithm]) + struct.pack("<II", ops, mem_kib) + salt + nonce


def seal(password, plaintext, ops, mem_kib, chunking=None, tags=None):
    """A sealed file. `chunking` (list of chunk lengths) and `tags` (one per chunk) let the
    tampering cases write streams that no honest writer makes."""
    salt = os.urandom(16)
    nonce = os.urandom(24)
    file_key = os.urandom(32)
    head = header_fields(ops, mem_kib, salt, nonce)
    wrapped = b.crypto_aead_xchacha20poly1305_ietf_encrypt(file_key, head[:33], nonce,
                                                           kek(password, salt, ops, mem_kib))
    state = b.crypto_secretstream_xchacha20poly1305_state()
    stream_header = b.crypto_secretstream_xchacha20poly1305_init_push(state, file_key)
    head = head + wrapped + stream_header
    assert len(head) == HEADER
    if chunking is None:
        chunking = [CHUNK] * (len(plaintext) // CHUNK)
        if len(plaintext) % CHUNK or not plaintext:
            chunking.append(len(plaintext) % CHUNK)
    if tags is None:
        tags = [TAG_MESSAGE] * (len(chunking) - 1) + [TAG_FINAL]
    out = bytearray(head)
    at = 0
    for i, (length, tag) in enumerate(zip(chunking, tags)):
        out += b.crypto_secretstream_xchacha20poly1305_push(
            state, plaintext[at:at + length], head if i == 0 else None, tag)
        at += length
    assert at == len(plaintext)
    return bytes(out)


def open_sealed(password, data):
    """The plaintext, or Refused("wrong password") / Refused("damaged")."""
    if len(data) < HEADER or data[:8] != MAGIC or data[8] != ARGON2ID13:
        raise Refused("damaged")
    ops, mem_kib = struct.unpack("<II", data[9:17])
    if not (1 <= ops <= 32 and 8192 <= mem_kib <= 1048576):
        raise Refused("damaged")
    head = data[:HEADER]
    try:
        file_key = b.crypto_aead_xchacha20poly1305_ietf_decrypt(
            head[57:105], head[:33], head[33:57], kek(password, head[17:33], ops, mem_kib))
    except Exception:
        raise Refused("wrong password")
    state = b.crypto_secretstream_xchacha20poly1305_state()
    b.crypto_secretstream_xchacha20poly1305_init_pull(state, head[105:129], file_key)
    plain = bytearray()
    at = HEADER
    first = True
    while True:
        piece = data[at:at + CHUNK + ABYTES]
        at += len(piece)
        if len(piece) < ABYTES:
            raise Refused("damaged")
        try:
            message, tag = b.crypto_secretstream_xchacha20poly1305_pull(
                state, piece, head if first else None)
        except Exception:
            raise Refused("damaged")
        if tag == TAG_FINAL:
            # The last chunk holds 1 to 65,536 bytes, or 0 when it is the only one.
            if at != len(data) or (not message and not first):
                raise Refused("damaged")
            return bytes(plain + message)
        if tag != TAG_MESSAGE or len(message) != CHUNK:
            raise Refused("damaged")
        plain += message
        first = False


def make():
    folder = os.path.join(OUT_DIR, "sealed")
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    records = []

    def add(name, data, expect, plaintext=None, password=PASSWORD):
        with open(os.path.join(folder, name + ".lwd"), "wb") as f:
            f.write(data)
        # Each case is checked against this reader too, so the answers are its own.
        try:
            got = open_sealed(password, data)
            answer = "ok"
        except Refused as refused:
            got, answer = None, str(refused).replace(" ", "-")
        assert answer == expect, (name, answer, expect)
        assert got == plaintext, name
        size, digest = ("-", "-") if got is None else (str(len(got)), hashlib.sha256(got).hexdigest())
        records.append((name, password.hex(), expect, size, digest))

    for size in (0, 1, 65535, 65536, 65537, 140000):
        plain = pattern(size)
        add("size-%d" % size, seal(PASSWORD, plain, *CHEAP), "ok", plain)
    add("defaults-1000", seal(PASSWORD, pattern(1000), *DEFAULTS), "ok", pattern(1000))
    utf8 = "Ünïcødé pass €".encode("utf-8")
    add("utf8-password", seal(utf8, pattern(100), *CHEAP), "ok", pattern(100), utf8)

    # Most cases change a one-chunk file; those about the order and the end of the chunks need
    # two or three (the first ones whole).
    small = pattern(1000)
    one = seal(PASSWORD, small, *CHEAP)
    two = seal(PASSWORD, pattern(CHUNK + 1), *CHEAP)
    three = seal(PASSWORD, pattern(2 * CHUNK + 1), *CHEAP)
    second = HEADER + CHUNK + ABYTES
    third = second + CHUNK + ABYTES

    def flipped(data, at):
        return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]

    def with_u32(data, at, value):
        return data[:at] + struct.pack("<I", value) + data[at + 4:]

    add("wrong-password", one, "wrong-password", None, b"not the password")
    add("flip-salt", flipped(one, 20), "wrong-password")
    add("flip-wrapped-key", flipped(one, 60), "wrong-password")
    add("flip-stream-header", flipped(one, 110), "damaged")
    add("flip-only-chunk", flipped(one, HEADER + 100), "damaged")
    add("flip-first-of-two", flipped(two, HEADER + 100), "damaged")
    add("flip-tag-of-last", flipped(two, len(two) - 1), "damaged")
    add("cut-last-chunk", two[:second], "damaged")
    add("cut-five-bytes", one[:-5], "damaged")
    add("header-only", one[:HEADER], "damaged")
    add("short-header", one[:100], "damaged")
    add("byte-after-final", one + b"\x00", "damaged")
    add("chunk-after-final", one + one[HEADER:], "damaged")
    add("chunks-swapped", three[:HEADER] + three[second:third] + three[HEADER:second] + three[third:],
        "damaged")
    add("final-before-end",
        seal(PASSWORD, pattern(CHUNK + 1), *CHEAP, tags=[TAG_FINAL, TAG_FINAL]), "damaged")
    add("no-final", seal(PASSWORD, small, *CHEAP, tags=[TAG_MESSAGE]), "damaged")
    add("no-final-whole-chunk",
        seal(PASSWORD, pattern(CHUNK), *CHEAP, tags=[TAG_MESSAGE]), "damaged")
    add("push-tag", seal(PASSWORD, small, *CHEAP, tags=[TAG_PUSH]), "damaged")
    add("empty-final-after-whole",
        seal(PASSWORD, pattern(CHUNK), *CHEAP, chunking=[CHUNK, 0]), "damaged")
    add("short-message-chunk", seal(PASSWORD, small, *CHEAP, chunking=[500, 500]), "damaged")
    add("ops-0", with_u32(one, 9, 0), "damaged")
    add("ops-33", with_u32(one, 9, 33), "damaged")
    add("memory-8191", with_u32(one, 13, 8191), "damaged")
    add("memory-1048577", with_u32(one, 13, 1048577), "damaged")
    add("memory-4GiB", with_u32(one, 13, 0xFFFFFFFF), "damaged")
    add("algorithm-1", one[:8] + b"\x01" + one[9:], "damaged")
    add("algorithm-3", one[:8] + b"\x03" + one[9:], "damaged")
    add("version-02", b"LWSEAL02" + one[8:], "damaged")

    with open(os.path.join(OUT_DIR, "sealed.txt"), "w") as f:
        f.write("# name password_hex expect plaintext_size plaintext_sha256\n")
        f.write("# made by sealed_peer.py make (PyNaCl); plaintexts are the pattern bytes\n")
        for record in records:
            f.write(" ".join(record) + "\n")


def main(argv):
    if argv[1:] == ["make"]:
        make()
        return 0
    if len(argv) == 5 and argv[1] == "open":
        password = bytes.fromhex(argv[2])
        with open(argv[3], "rb") as f:
            data = f.read()
        try:
            plain = open_sealed(password, data)
        except Refused as refused:
            print(refused, file=sys.stderr)
            return 1
        with open(argv[4], "wb") as f:
            f.write(plain)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
