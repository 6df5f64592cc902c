#!/usr/bin/python3
"""Generate known-answer vectors for Lockwarden's cipher formats.

Everything here is computed with libraries that share no code with the C++
implementation (hashlib/hmac, PyCryptodome, Botan's Python binding), so the
unit tests compare our code against an outside opinion rather than itself.

Output is deterministic: rerunning must reproduce the committed files byte
for byte, otherwise a diff in review means something actually changed.

Run with the distribution interpreter (that is where the Debian packages
python3-pycryptodome and python3-botan live):

    /usr/bin/python3 tests/vectors/make_vectors.py
"""

import hashlib
import hmac
import os
import random

import botan2
from Cryptodome.Cipher import AES, DES3, Blowfish
from Cryptodome.Util.Padding import pad as cryptodome_pad

OUT_DIR = os.path.dirname(os.path.abspath(__file__))

SEED = 20240611
KDF_ITERATIONS = 8000

ALGS = ("aes", "serpent", "twofish", "blowfish")
FILE_SIZES = (0, 1, 15, 16, 17, 1048579)
# Files streamed in several 1 MiB pieces: exactly one piece, one byte past it, one byte short
# of two, and more pieces than the reader keeps in flight.
CHUNKED_FILE_SIZES = (1048576, 1048577, 2097151, 5242893)
# Larger outputs only get size + SHA-256, keeping the vector files small.
INLINE_LIMIT = 64

FILE_PASSWORD = b"Lockwarden test 1"
PW_SHORT = b"abcde"
PW_LONG = b"The quick brown fox jumps over the lazy dog 0123456789!"
PW_UTF8 = "Pässwörd€".encode("utf-8")
assert len(PW_LONG) == 55

PREFIX_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"


def hx(data):
    return data.hex() if data else "-"


def pattern(size):
    # Non-repeating within 256 bytes and never all-zero, so offset bugs show.
    return bytes((i * 131 + 17) % 256 for i in range(size))


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def write(name, header, rows):
    with open(os.path.join(OUT_DIR, name), "w", encoding="ascii", newline="\n") as f:
        f.write("# " + " ".join(header) + "\n")
        for row in rows:
            f.write(" ".join(str(t) for t in row) + "\n")


# --- key derivation -------------------------------------------------------

def derive(password):
    # hashlib, not botan2.pbkdf: that binding passes len(str) as the byte
    # count, which silently truncates non-ASCII passwords.
    return hashlib.pbkdf2_hmac("sha512", password, b"", KDF_ITERATIONS, 64)


def key_iv(alg, password, double):
    d = derive(password)
    if alg == "blowfish":
        return (d[0:56] if double else d[0:16]), d[56:64]
    return (d[0:32] if double else d[0:16]), d[32:48]


# --- CBC with PKCS#7 ------------------------------------------------------

def pkcs7(data, block):
    # Always pads, so an aligned input still gains a full block.
    n = block - len(data) % block
    return data + bytes([n]) * n


def unpkcs7(data, block):
    n = data[-1]
    assert 1 <= n <= block and data[-n:] == bytes([n]) * n
    return data[:-n]


def botan_cbc_encrypt(name, key, iv, data):
    # Botan's Python binding only exposes raw block encryption, so the
    # chaining is done here; the AES cross-check below keeps it honest.
    cipher = botan2.BlockCipher(name)
    cipher.set_key(key)
    bs = cipher.block_size()
    data = pkcs7(data, bs)
    out = bytearray()
    prev = iv
    for off in range(0, len(data), bs):
        block = bytes(a ^ b for a, b in zip(data[off:off + bs], prev))
        prev = cipher.encrypt(block).raw
        out += prev
    return bytes(out)


def botan_cbc_decrypt(name, key, iv, data):
    cipher = botan2.BlockCipher(name)
    cipher.set_key(key)
    bs = cipher.block_size()
    out = bytearray()
    prev = iv
    for off in range(0, len(data), bs):
        block = data[off:off + bs]
        out += bytes(a ^ b for a, b in zip(cipher.decrypt(block).raw, prev))
        prev = block
    return unpkcs7(bytes(out), bs)


def encrypt(alg, key, iv, data):
    if alg == "aes":
        return AES.new(key, AES.MODE_CBC, iv=iv).encrypt(pkcs7(data, 16))
    if alg == "blowfish":
        return Blowfish.new(key, Blowfish.MODE_CBC, iv=iv).encrypt(pkcs7(data, 8))
    if alg == "serpent":
        return botan_cbc_encrypt("Serpent", key, iv, data)
    if alg == "twofish":
        return botan_cbc_encrypt("Twofish", key, iv, data)
    raise ValueError(alg)


def decrypt(alg, key, iv, data):
    if alg == "aes":
        return unpkcs7(AES.new(key, AES.MODE_CBC, iv=iv).decrypt(data), 16)
    if alg == "blowfish":
        return unpkcs7(Blowfish.new(key, Blowfish.MODE_CBC, iv=iv).decrypt(data), 8)
    if alg == "serpent":
        return botan_cbc_decrypt("Serpent", key, iv, data)
    if alg == "twofish":
        return botan_cbc_decrypt("Twofish", key, iv, data)
    raise ValueError(alg)


def self_check():
    # Published single-block answers: the Twofish paper's all-zero 128-bit key
    # and NESSIE Serpent set 1 vector 0. Serpent in particular has two byte
    # orders in circulation; this pins down which one the vectors use.
    tf = botan2.BlockCipher("Twofish")
    tf.set_key(bytes(16))
    assert tf.encrypt(bytes(16)).raw.hex() == "9f589f5cf6122c32b6bfec2f2ae8c35a"
    sp = botan2.BlockCipher("Serpent")
    sp.set_key(bytes.fromhex("80" + "00" * 15))
    assert sp.encrypt(bytes(16)).raw.hex() == "264e5481eff42a4606abda06c0bfda3d"

    # Hand-rolled CBC/padding must agree with PyCryptodome's for AES, which
    # vouches for the Serpent and Twofish outputs built the same way.
    for klen, name in ((16, "AES-128"), (32, "AES-256")):
        key = pattern(klen + 3)[3:]
        iv = pattern(16)[::-1]
        for size in (0, 1, 15, 16, 17, 100):
            pt = pattern(size)
            assert pkcs7(pt, 16) == cryptodome_pad(pt, 16, style="pkcs7")
            ours = botan_cbc_encrypt(name, key, iv, pt)
            ref = AES.new(key, AES.MODE_CBC, iv=iv).encrypt(cryptodome_pad(pt, 16))
            assert ours == ref, (name, size)
            assert botan_cbc_decrypt(name, key, iv, ours) == pt


# --- Triple DES password container ----------------------------------------

def sha1(data):
    return hashlib.sha1(data).digest()


def mash(data, out_len, iterations):
    rounded = -(-out_len // 20) * 20
    out = bytearray(rounded)
    i = 0
    while i < out_len:
        out[i:i + 20] = sha1(bytes([i >> 8, i & 255]) + data)
        i += 20
    for _ in range(iterations - 1):
        buf = bytes(out[0:rounded])
        i = 0
        while i < rounded:
            out[i:i + 20] = sha1(bytes([i >> 8, i & 255]) + buf)
            i += 20
    return bytes(out[0:out_len])


def tripledes_encrypt(password, salt, plaintext):
    check = sha1(password + salt)[0:8]
    k = mash(password + salt, 32, 200)
    key, iv = k[0:24], k[24:32]
    tag = hmac.new(mash(password, 16, 1), plaintext, hashlib.sha1).digest()
    # DES3 refuses keys that collapse to single DES; the caller redraws the salt.
    body = DES3.new(key, DES3.MODE_CBC, iv=iv).encrypt(pkcs7(check + plaintext + tag, 8))
    container = salt + body
    # Round trip, so a broken writer can't slip into the vectors.
    dec = unpkcs7(DES3.new(key, DES3.MODE_CBC, iv=iv).decrypt(body), 8)
    assert dec[0:8] == check and dec[8:-20] == plaintext and dec[-20:] == tag
    assert len(container) == 8 + 8 * ((len(plaintext) + 28) // 8 + 1)
    return container


def tripledes_with_fresh_salt(rng, password, plaintext):
    while True:
        salt = bytes(rng.randrange(256) for _ in range(8))
        try:
            return salt, tripledes_encrypt(password, salt, plaintext)
        except ValueError as e:
            print("note: salt %s gave an unusable 3DES key (%s), redrawing" % (salt.hex(), e))


# --- generators -----------------------------------------------------------

def make_kdf():
    rows = []
    for pw in (b"", PW_SHORT, PW_LONG, PW_UTF8, b"correct horse battery staple"):
        rows.append((hx(pw), derive(pw).hex()))
    write("kdf.txt", ("password_hex", "derived_hex"), rows)


def make_files():
    rows = []
    for alg in ALGS:
        for double in (0, 1):
            key, iv = key_iv(alg, FILE_PASSWORD, double)
            for size in FILE_SIZES:
                pt = pattern(size)
                ct = encrypt(alg, key, iv, pt)
                assert decrypt(alg, key, iv, ct) == pt
                rows.append((alg, double, size, hx(FILE_PASSWORD), len(ct), sha256(ct),
                             hx(ct) if size <= INLINE_LIMIT else "-"))
    write("files.txt", ("alg", "double", "size", "password_hex", "ciphertext_size",
                        "ciphertext_sha256_hex", "ciphertext_hex_or_dash"), rows)


def make_files_chunked():
    rows = []
    for alg in ALGS:
        key, iv = key_iv(alg, FILE_PASSWORD, 1)
        for size in CHUNKED_FILE_SIZES:
            pt = pattern(size)
            ct = encrypt(alg, key, iv, pt)
            rows.append((alg, 1, size, hx(FILE_PASSWORD), len(ct), sha256(ct)))
    write("files_chunked.txt", ("alg", "double", "size", "password_hex", "ciphertext_size",
                                "ciphertext_sha256_hex"), rows)


def long_message():
    text = "Grüße aus Zürich – naïve café €5\r\nSecond line, ASCII only.\r\n".encode("utf-8")
    text += b"x" * (100 - len(text))
    assert len(text) == 100 and b"\r\n" in text and max(text) > 127
    return text


def make_messages(rng):
    messages = (b"", b"Hello", b"fifteen bytes!!", b"sixteen bytes!!!", long_message())
    assert len(messages[2]) == 15 and len(messages[3]) == 16
    passwords = (PW_SHORT, PW_LONG)
    rows = []
    n = 0
    for alg in ALGS:
        for double in (0, 1):
            for msg in messages:
                pw = passwords[n % len(passwords)]
                n += 1
                key, iv = key_iv(alg, pw, double)
                prefix = "".join(rng.choice(PREFIX_CHARS) for _ in range(16)).encode("ascii")
                ct = encrypt(alg, key, iv, prefix + msg)
                assert decrypt(alg, key, iv, ct)[16:] == msg
                rows.append((alg, double, hx(pw), hx(msg), ct.hex().upper()))
    write("messages.txt", ("alg", "double", "password_hex", "message_hex", "ciphertext_text"), rows)


def make_tripledes(rng):
    rows = []
    cases = [(FILE_PASSWORD, size, None) for size in FILE_SIZES]
    short_text = b"Meet me at the usual place.\n"
    cases += [(PW_SHORT, None, short_text), (PW_LONG, None, short_text)]
    for pw, size, msg in cases:
        pt = pattern(size) if msg is None else msg
        salt, out = tripledes_with_fresh_salt(rng, pw, pt)
        rows.append((hx(pw), "-" if size is None else size, "-" if msg is None else hx(msg),
                     salt.hex(), len(out), sha256(out),
                     hx(out) if len(pt) <= INLINE_LIMIT else "-"))
    write("tripledes.txt", ("password_hex", "size_or_dash", "plaintext_hex_or_dash", "salt_hex",
                            "container_size", "container_sha256_hex", "container_hex_or_dash"),
          rows)

    rows = []
    msgs = (b"", b"Hello", b"Line one of three\r\nLine two of three\r\n\r\n")
    assert len(msgs[2]) == 40
    for pw, msg in zip((FILE_PASSWORD, PW_SHORT, PW_LONG), msgs):
        _, out = tripledes_with_fresh_salt(rng, pw, msg)
        rows.append((hx(pw), hx(msg), out.hex().upper()))
    write("tripledes_messages.txt", ("password_hex", "message_hex", "text"), rows)


def main():
    self_check()
    rng = random.Random(SEED)
    make_kdf()
    make_files()
    make_files_chunked()
    make_messages(rng)
    make_tripledes(rng)


if __name__ == "__main__":
    main()
