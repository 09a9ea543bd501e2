"""Many cheap connections to a D-Bus bus, as a busy desktop session has: one process opens them
all, authenticates each and says Hello, so that every one holds a unique name that ListNames
lists. Closed by close(), or when the process ends."""
import os
import socket
import struct


def _pad(buf, boundary):
    buf.extend(b"\0" * (-len(buf) % boundary))


def hello_message():
    """The marshalled Hello call to the bus daemon (little-endian, serial 1, no body)."""
    buf = bytearray(b"l\x01\x00\x01") + struct.pack("<II", 0, 1) + b"\0\0\0\0"
    fields = [(1, "o", "/org/freedesktop/DBus"), (2, "s", "org.freedesktop.DBus"),
              (3, "s", "Hello"), (6, "s", "org.freedesktop.DBus")]
    for code, signature, text in fields:
        _pad(buf, 8)
        buf += bytes([code, 1]) + signature.encode() + b"\0"
        _pad(buf, 4)
        buf += struct.pack("<I", len(text)) + text.encode() + b"\0"
    struct.pack_into("<I", buf, 12, len(buf) - 16)
    _pad(buf, 8)
    return bytes(buf)


class BusCrowd:
    def __init__(self, address, count, timeout=5.0):
        keys = dict(part.split("=", 1) for part in address.split(":", 1)[1].split(","))
        path = keys["path"]  # the tests' buses listen on a socket file
        uid = str(os.getuid()).encode().hex()
        hello = hello_message()
        self.sockets = []
        try:
            for _ in range(count):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sockets.append(s)
                s.settimeout(timeout)
                s.connect(path)
                s.sendall(b"\0AUTH EXTERNAL " + uid.encode() + b"\r\n")
                if not s.recv(256).startswith(b"OK "):
                    raise RuntimeError("the bus refused a connection")
                s.sendall(b"BEGIN\r\n" + hello)
        except BaseException:
            self.close()
            raise

    def close(self):
        for s in self.sockets:
            s.close()
        self.sockets = []
