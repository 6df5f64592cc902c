#!/usr/bin/python3
"""A chat participant written from the wire description alone, sharing no code with the
program: every text is one unit ended by a NUL byte; lines are the upper-case hex of
AES-256-CBC (PKCS #7) over 16 random characters followed by "[nick] text", with key and IV
from PBKDF2-HMAC-SHA512 (empty salt, 8000 iterations): key = bytes 0-31, IV = bytes 32-47.

usage: chat_wire_peer.py PORT PASSWORD NICK WAIT_FOR_LINE

Joins, waits for WAIT_FOR_LINE from someone else, answers "[NICK] hello from python", asks for
the address list and prints the reply, then leaves. Every wait is bounded by the socket timeout.
"""

import hashlib
import secrets
import socket
import string
import sys

from Cryptodome.Cipher import AES

JOIN = "*** Joins the chat ***"
LEAVE = "*** Leaves the chat ***"
GET_IPS = "*** Get IPs ***"
PREFIX_CHARS = string.ascii_letters + string.digits


def key_iv(password):
    d = hashlib.pbkdf2_hmac("sha512", password.encode(), b"", 8000, 64)
    return d[0:32], d[32:48]


def encrypt(text, password):
    key, iv = key_iv(password)
    data = ("".join(secrets.choice(PREFIX_CHARS) for _ in range(16)) + text).encode()
    n = 16 - len(data) % 16
    return AES.new(key, AES.MODE_CBC, iv=iv).encrypt(data + bytes([n]) * n).hex().upper()


def decrypt(unit, password):
    try:
        raw = bytes.fromhex(unit)
    except ValueError:
        return None
    if not raw or len(raw) % 16:
        return None
    key, iv = key_iv(password)
    data = AES.new(key, AES.MODE_CBC, iv=iv).decrypt(raw)
    n = data[-1]
    if not 1 <= n <= 16 or data[-n:] != bytes([n]) * n or len(data) - n < 16:
        return None
    return data[16:-n].decode(errors="replace")


class Peer:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buffer = b""

    def send(self, text):
        self.sock.sendall(text.encode() + b"\0")

    def unit(self):
        while b"\0" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise SystemExit("server closed the connection")
            self.buffer += chunk
        unit, _, self.buffer = self.buffer.partition(b"\0")
        return unit.decode()


def main():
    port, password, nick, wait_for = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    peer = Peer(port)
    peer.send(encrypt(f"[{nick}] {JOIN}", password))
    for _ in range(100):
        if decrypt(peer.unit(), password) == wait_for:
            break
    else:
        raise SystemExit("line never arrived")
    peer.send(encrypt(f"[{nick}] hello from python", password))
    peer.send(GET_IPS)
    for _ in range(100):
        unit = peer.unit()
        if unit.startswith("All users IPs:"):
            sys.stdout.write(unit)
            break
    else:
        raise SystemExit("no address reply")
    peer.send(encrypt(f"[{nick}] {LEAVE}", password))
    peer.sock.close()


if __name__ == "__main__":
    main()
