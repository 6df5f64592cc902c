#!/usr/bin/python3
"""Generate known answers for the RSA key files, signatures and hybrid files.

Keys, OAEP and PKCS #1 v1.5 signatures come from PyCryptodome; the symmetric
layer is the one make_vectors.py already checks against PyCryptodome and
Botan. Randomness is seeded, so a rerun reproduces the files byte for byte.

    /usr/bin/python3 tests/vectors/make_pubkey_vectors.py
"""

import random

from Cryptodome.Cipher import AES, PKCS1_OAEP
from Cryptodome.Hash import SHA1
from Cryptodome.PublicKey import RSA
from Cryptodome.Signature import pkcs1_15

import make_vectors as mv

SEED = 20261213
KEY_PASSWORD = b"owner's key password"
HYBRID_SIZES = (0, 1, 33)
LARGE_SIZE = 70001
SESSION_CHARS = mv.PREFIX_CHARS


def kpriv_bytes(clear_text, password):
    # The private key file: its hex text encrypted like a file with AES-256.
    key, iv = mv.key_iv("aes", password, 1)
    return AES.new(key, AES.MODE_CBC, iv=iv).encrypt(mv.pkcs7(clear_text, 16))


def make_key(rng, bits):
    key = RSA.generate(bits, randfunc=rng.randbytes, e=17)
    public_text = key.publickey().export_key(format="DER").hex().upper()
    private_text = key.export_key(format="DER", pkcs=8).hex().upper()
    return key, public_text, private_text


def hybrid(rng, key, alg, double, plaintext):
    session = "".join(rng.choice(SESSION_CHARS) for _ in range(50)).encode("ascii")
    seed = rng.randbytes(20)
    block = PKCS1_OAEP.new(key.publickey(), hashAlgo=SHA1, randfunc=lambda n: seed[:n]).encrypt(
        session)
    assert PKCS1_OAEP.new(key, hashAlgo=SHA1).decrypt(block) == session
    if alg == "3des":
        _, body = mv.tripledes_with_fresh_salt(rng, session, plaintext)
    else:
        k, iv = mv.key_iv(alg, session, double)
        body = mv.encrypt(alg, k, iv, plaintext)
    return session, seed, block + body


def main():
    mv.self_check()
    rng = random.Random(SEED)
    keys = {}
    rows = []
    for name, bits in (("Alice_1024", 1024), ("Bob_2048", 2048)):
        key, public_text, private_text = make_key(rng, bits)
        keys[name] = key
        kpriv = kpriv_bytes(private_text.encode("ascii"), KEY_PASSWORD)
        rows.append((name, bits, mv.hx(KEY_PASSWORD), public_text, private_text, kpriv.hex()))
    mv.write("pubkey_keys.txt", ("name", "bits", "password_hex", "kpub_text", "clear_kpriv_text",
                                 "kpriv_hex"), rows)

    rows = []
    for name, key in keys.items():
        for size in (0, 1, 1000):
            data = mv.pattern(size)
            signature = pkcs1_15.new(key).sign(SHA1.new(data))
            rows.append((name, size, signature.hex().upper()))
    mv.write("pubkey_signatures.txt", ("key", "size", "sig_text"), rows)

    rows = []
    cases = [("Alice_1024", alg, double, size)
             for alg in mv.ALGS for double in (0, 1) for size in HYBRID_SIZES]
    cases += [("Alice_1024", "3des", 0, size) for size in HYBRID_SIZES]
    cases += [("Bob_2048", "aes", 0, 1), ("Bob_2048", "3des", 0, 1),
              ("Bob_2048", "aes", 1, LARGE_SIZE), ("Bob_2048", "twofish", 0, LARGE_SIZE)]
    for name, alg, double, size in cases:
        data = mv.pattern(size)
        session, seed, out = hybrid(rng, keys[name], alg, double, data)
        rows.append((name, alg, double, size, session.decode("ascii"), seed.hex(), len(out),
                     mv.sha256(out), mv.hx(out) if size <= mv.INLINE_LIMIT else "-"))
    mv.write("pubkey_hybrid.txt", ("key", "alg", "double", "size", "session_password",
                                   "oaep_seed_hex", "output_size", "output_sha256_hex",
                                   "output_hex_or_dash"), rows)


if __name__ == "__main__":
    main()
