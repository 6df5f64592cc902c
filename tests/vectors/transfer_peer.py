#!/usr/bin/python3
"""An independent peer of the file transfer, written from the wire description alone.

It shares no code with Lockwarden's C++: the key comes from hashlib's PBKDF2-HMAC-SHA-512
(empty salt, 8000 rounds, bytes 0-31 the key, 32-47 the IV) and the file from PyCryptodome's
AES-CBC with PKCS #7 padding. The tests run it against our receiver and our sender.

    transfer_peer.py send HOST PORT PASSWORD_HEX FILE
    transfer_peer.py receive PASSWORD_HEX OUTDIR     (prints the port, serves one connection)

Every item is one send and every reply one read of at most 32 bytes, as the peers do.
Exit code 0 when the exchange went as designed; the reason on standard error otherwise.
"""

import hashlib
import os
import socket
import sys

from Cryptodome.Cipher import AES
from Cryptodome.Util.Padding import pad, unpad

TIMEOUT = 30


def key_iv(password):
    derived = hashlib.pbkdf2_hmac("sha512", password, b"", 8000, 64)
    return derived[0:32], derived[32:48]


def expect_ok(sock):
    reply = sock.recv(32)
    if reply != b"OK":
        raise SystemExit("reply was %r, not b'OK'" % reply)


def send(host, port, password, path):
    key, iv = key_iv(password)
    with open(path, "rb") as f:
        data = AES.new(key, AES.MODE_CBC, iv=iv).encrypt(pad(f.read(), 16))
    name = os.path.basename(path).encode() + b".lwf"
    sock = socket.create_connection((host, port), timeout=TIMEOUT)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for item in (b"File_send", name, str(len(data)).encode()):
        sock.sendall(item)
        expect_ok(sock)
    for offset in range(0, len(data), 1024):
        sock.sendall(data[offset:offset + 1024])
        expect_ok(sock)
    sock.sendall(b"End_connection")
    expect_ok(sock)
    sock.close()


def read_exactly(sock, length):
    parts = []
    while length > 0:
        part = sock.recv(length)
        if not part:
            raise SystemExit("connection closed inside a block")
        parts.append(part)
        length -= len(part)
    return b"".join(parts)


def receive(password, outdir):
    key, iv = key_iv(password)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(TIMEOUT)
    print(listener.getsockname()[1], flush=True)
    sock, _ = listener.accept()
    sock.settimeout(TIMEOUT)
    tokens = []
    while True:
        token = sock.recv(32)
        if not token:
            raise SystemExit("connection closed before End_connection")
        sock.sendall(b"OK")
        tokens.append(token)
        if token == b"End_connection":
            break
        if token != b"File_send":
            continue
        name = sock.recv(32)
        sock.sendall(b"OK")
        size = int(sock.recv(32))
        sock.sendall(b"OK")
        data = b""
        while len(data) < size:
            data += read_exactly(sock, min(1024, size - len(data)))
            sock.sendall(b"OK")
        plain = unpad(AES.new(key, AES.MODE_CBC, iv=iv).decrypt(data), 16)
        if not name.endswith(b".lwf") or b"/" in name:
            raise SystemExit("bad name %r" % name)
        with open(os.path.join(outdir, name[:-4].decode()), "wb") as f:
            f.write(plain)
    sock.close()
    if tokens != [b"File_send", b"End_connection"]:
        raise SystemExit("tokens were %r" % tokens)


def main():
    if sys.argv[1] == "send":
        send(sys.argv[2], int(sys.argv[3]), bytes.fromhex(sys.argv[4]), sys.argv[5])
    elif sys.argv[1] == "receive":
        receive(bytes.fromhex(sys.argv[2]), sys.argv[3])
    else:
        raise SystemExit("unknown mode")


if __name__ == "__main__":
    main()
