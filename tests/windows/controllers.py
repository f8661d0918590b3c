#!/usr/bin/env python3
"""Controllers that misbehave, for the cases the simulator cannot play.

    python3 controllers.py HOST

Each listens on HOST at a port chosen at run time:
  silent  accepts and never answers
  reset   reads the first request, then resets the connection
  full    never accepts and its queue is past its limit, so a connect times out
Prints "ready silent=HOST:PORT reset=HOST:PORT full=HOST:PORT" once all three
listen; runs until its standard input ends or it is sent SIGTERM.
"""
import socket
import struct
import sys
import threading
import time


def listener(host, backlog):
    s = socket.socket()
    s.bind((host, 0))
    s.listen(backlog)
    return s


def serve_silent(s, held):
    while True:
        held.append(s.accept()[0])


def serve_reset(s):
    while True:
        connection = s.accept()[0]
        connection.recv(4096)
        # Linger with a zero timeout: close sends RST instead of FIN.
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        connection.close()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: controllers.py HOST")
    host = sys.argv[1]
    held = []
    silent = listener(host, 8)
    reset = listener(host, 8)
    full = listener(host, 0)
    # Backlog 0 still queues one connection; three fill it past its limit.
    fillers = []
    for _ in range(3):
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex(full.getsockname())
        fillers.append(filler)
    time.sleep(0.1)  # the fillers' handshakes end before anyone else connects
    threading.Thread(target=serve_silent, args=(silent, held), daemon=True).start()
    threading.Thread(target=serve_reset, args=(reset,), daemon=True).start()
    names = {"silent": silent, "reset": reset, "full": full}
    endpoints = ["%s=%s:%d" % ((name,) + s.getsockname()) for name, s in names.items()]
    print("ready " + " ".join(endpoints), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
