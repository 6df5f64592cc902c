#!/usr/bin/python3
"""Generate the password-database known answers.

The database is the clear text of six CR LF lines per entry ("voidfld" for an
empty field, "retfld" for a line break in the notes), encrypted with
AES-256-CBC and PKCS#7 padding under the key and IV that PBKDF2-HMAC-SHA512
(empty salt, 8000 iterations) derives from the master password: key = bytes
0..32, IV = bytes 32..48. Everything here is hashlib and PyCryptodome, so the
unit tests compare our C++ against an outside implementation of the format.

It also searches for a wrong master password whose decryption of the database
happens to end in valid padding: about one password in 256 does, and the
manager must still refuse it.

Output is deterministic; rerunning must leave `git diff` empty.

    /usr/bin/python3 tests/vectors/make_password_database.py
"""

import hashlib
import os

from Cryptodome.Cipher import AES
from Cryptodome.Util.Padding import pad, unpad

OUT_DIR = os.path.dirname(os.path.abspath(__file__))

MASTER = "Master passwörd 7".encode("utf-8")

ENTRIES = [
    ("alice", "S3cr3t!pw", "alice@example.org", "https://example.org/login", "Web",
     "first line\r\nsecond line\r\nthird line"),
    ("", "", "", "", "", ""),
    ("Jürgen", "päss wörd €", "", "", "Bank", ""),
    ("", "", "", "", "Only a category", ""),
    ("bob", "x" * 56, "b@example.net", "ftp://files.example.net/", "Web",
     "ends with a break\r\n"),
]


def derive(password):
    d = hashlib.pbkdf2_hmac("sha512", password, b"", 8000, 64)
    return d[:32], d[32:48]


def plaintext(entries):
    lines = []
    for entry in entries:
        for index, field in enumerate(entry):
            if not field:
                lines.append("voidfld")
            elif index == 5:
                lines.append(field.replace("\r\n", "retfld"))
            else:
                lines.append(field)
    return "".join(line + "\r\n" for line in lines).encode("utf-8")


def encrypt(password, data):
    key, iv = derive(password)
    return AES.new(key, AES.MODE_CBC, iv).encrypt(pad(data, 16))


def padding_passes(password, ciphertext):
    key, iv = derive(password)
    clear = AES.new(key, AES.MODE_CBC, iv).decrypt(ciphertext)
    try:
        return unpad(clear, 16)
    except ValueError:
        return None


def well_formed(text):
    # The manager's test: CR LF line ends only, no other byte below 0x20, whole entries.
    lines = text.split(b"\r\n")
    if lines[-1] != b"":
        return False
    if any(b < 0x20 for line in lines for b in line):
        return False
    return sum(1 for line in lines if line) % 6 == 0


def main():
    clear = plaintext(ENTRIES)
    assert well_formed(clear)
    ciphertext = encrypt(MASTER, clear)

    wrong = None
    for n in range(100000):
        candidate = ("wrong password %d" % n).encode("ascii")
        garbage = padding_passes(candidate, ciphertext)
        if garbage is not None:
            assert not well_formed(garbage)
            wrong = candidate
            break
    assert wrong is not None

    with open(os.path.join(OUT_DIR, "password_database.txt"), "w", encoding="ascii",
              newline="\n") as f:
        f.write("# entry username_hex password_hex email_hex url_hex category_hex notes_hex\n")
        f.write("# database master_hex plaintext_hex ciphertext_hex\n")
        f.write("# wrong password_hex (its decryption passes the padding check)\n")
        for entry in ENTRIES:
            f.write("entry " + " ".join(x.encode("utf-8").hex() or "-" for x in entry) + "\n")
        f.write("database %s %s %s\n" % (MASTER.hex(), clear.hex(), ciphertext.hex()))
        f.write("wrong %s\n" % wrong.hex())
    with open(os.path.join(OUT_DIR, "password_database.lwd"), "wb") as f:
        f.write(ciphertext)


if __name__ == "__main__":
    main()
