#!/usr/bin/python3
"""Generate known-answer vectors for the digest report and the Bitcoin brainwallet.

The digests come from Python's hashlib and PyCryptodome (MD4, which OpenSSL 3 no longer
offers), CRC-32 from a table computed here, the brainwallet keys from python3-ecdsa's
secp256k1 and python3-base58: none of it shares code with the C++ side.

Output is deterministic; a rerun must leave `git diff` empty.

    /usr/bin/python3 tests/vectors/make_digest_vectors.py
"""

import hashlib
import os

import base58
import ecdsa
from Cryptodome.Hash import MD4

OUT_DIR = os.path.dirname(os.path.abspath(__file__))

# The report's chunk is 256 KiB: sizes around it and around several of it.
CHUNK = 256 * 1024
FILE_SIZES = (0, 1, 63, 64, 65, CHUNK - 1, CHUNK, CHUNK + 1, 8 * CHUNK + 12345)

MESSAGES = (
    b"",
    b"abc",
    b"123456789",
    b"first line\r\nsecond line",
    b"\r\n",
    "Grüße, €uro".encode("utf-8"),
    b"The quick brown fox jumps over the lazy dog",
)

PASS_PHRASES = (
    b"correct horse battery staple",
    b"a",
    b" ",
    b"correct horse battery staple ",
    b"correct horse battery staple\r\n",
    "Bitcoin für alle".encode("utf-8"),
    b"x" * 8191,
)


def crc32_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


TABLE = crc32_table()


def crc32(data):
    c = 0xFFFFFFFF
    for b in data:
        c = TABLE[(c ^ b) & 0xFF] ^ (c >> 8)
    return c ^ 0xFFFFFFFF


def pattern(size):
    return bytes((i * 131 + 17) % 256 for i in range(size))


def digests(data):
    """The seven report digests as the report shows them: upper-case hex, CRC low byte first."""
    md4 = MD4.new()
    md4.update(data)
    return [
        hashlib.sha256(data).hexdigest(),
        hashlib.sha512(data).hexdigest(),
        hashlib.sha1(data).hexdigest(),
        hashlib.new("ripemd160", data).hexdigest(),
        hashlib.md5(data).hexdigest(),
        md4.hexdigest(),
        crc32(data).to_bytes(4, "little").hex(),
    ]


def hash160(data):
    return hashlib.new("ripemd160", hashlib.sha256(data).digest()).digest()


def base58check(payload):
    checksum = hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4]
    return base58.b58encode(payload + checksum).decode()


def bitcoin_keys(key):
    signing = ecdsa.SigningKey.from_string(key, curve=ecdsa.SECP256k1)
    public = b"\x04" + signing.get_verifying_key().to_string()
    return base58check(b"\x80" + key), base58check(b"\x00" + hash160(public)), hash160(public)


def variant(key):
    key = bytearray(key)
    for a, b in ((2, 29), (5, 26), (8, 23), (11, 20), (14, 17)):
        key[a], key[b] = key[b], key[a]
    return bytes(key)


def hexbytes(data):
    return data.hex() if data else "-"


def write(name, header, rows):
    with open(os.path.join(OUT_DIR, name), "w") as out:
        out.write("# " + header + "\n")
        for row in rows:
            out.write(" ".join(row) + "\n")


def main():
    assert crc32(b"123456789") == 0xCBF43926
    assert hashlib.sha256(b"abc").hexdigest().startswith("ba7816bf")

    write("digest_messages.txt",
          "message_hex sha256 sha512 sha1 ripemd160 md5 md4 crc32_low_byte_first",
          ([hexbytes(m)] + digests(m) for m in MESSAGES))
    write("digest_files.txt",
          "size sha256 sha512 sha1 ripemd160 md5 md4 crc32_low_byte_first (pattern plaintext)",
          ([str(s)] + digests(pattern(s)) for s in FILE_SIZES))

    rows = []
    phrases = list(PASS_PHRASES)
    # A pass phrase whose key hash begins with a zero byte, for an address starting "11".
    n = 0
    while True:
        phrase = b"eleven %d" % n
        if bitcoin_keys(hashlib.sha256(phrase).digest())[2][0] == 0:
            phrases.append(phrase)
            break
        n += 1
    for phrase in phrases:
        key = hashlib.sha256(phrase).digest()
        for mode, k in (("deterministic", key), ("variant", variant(key))):
            wif, address, _ = bitcoin_keys(k)
            rows.append([mode, hexbytes(phrase), wif, address])
    write("brainwallet.txt", "mode passphrase_hex wif address", rows)


if __name__ == "__main__":
    main()
