#!/usr/bin/env python3
"""Controllers that misbehave, for the cases the simulator cannot play.

    python3 controllers.py HOST

Each listens on HOST at a port chosen at run time:
  silent           accepts and never answers
  reset            reads the first request, then resets the connection
  full             never accepts and its queue is past its limit, so a connect times out
  trickle-read     answers the connect and the clock at once, but sends each read answer in
                   pieces: every gap short, the whole answer late
  trickle-connect  sends the connection confirm in the same kind of pieces
  slow             answers every request, the connect's two included, after 2.9 s
Prints "ready NAME=HOST:PORT ..." once all listen; runs until its standard input ends or
it is sent SIGTERM. Each connection of the last three logs a line when it ends.
"""
import socket
import struct
import sys
import threading
import time

# Pieces of two bytes 0.8 s apart: no gap near the 3 s a client waits for an answer, the whole
# answer (a connection confirm or a one-word read answer) well past it.
PIECE = 2
GAP = 0.8
SLOW_DELAY = 2.9
PDU_SIZE = 480


def listener(host, backlog):
    s = socket.socket()
    s.bind((host, 0))
    s.listen(backlog)
    return s


def log(text):
    print(text, flush=True)


# --- ISO on TCP (RFC 1006 TPKT around ISO 8073 class 0 TPDUs) --------------------------------

def tpkt(tpdu):
    return struct.pack(">BBH", 3, 0, len(tpdu) + 4) + tpdu


def recv_exact(connection, size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            raise ConnectionError("closed by the client")
        data += chunk
    return data


def read_tpdu(connection):
    version, _, length = struct.unpack(">BBH", recv_exact(connection, 4))
    if version != 3 or length < 7:
        raise ConnectionError("no TPKT")
    return recv_exact(connection, length - 4)


def connect_confirm(request):
    """The CC to a CR: its source reference becomes ours as destination; TPDU size 1024."""
    if len(request) < 7 or request[1] != 0xE0:
        raise ConnectionError("no connection request")
    return tpkt(bytes([9, 0xD0]) + request[4:6] + b"\x42\x42\x00" + b"\xC0\x01\x0A")


def data_tpdu(s7_pdu, last=True):
    return tpkt(bytes([0x02, 0xF0, 0x80 if last else 0x00]) + s7_pdu)


def read_s7(connection):
    """One S7 PDU, however many data TPDUs carry it."""
    pdu = b""
    while True:
        tpdu = read_tpdu(connection)
        if len(tpdu) < 3 or tpdu[1] != 0xF0:
            raise ConnectionError("no data TPDU")
        pdu += tpdu[3:]
        if tpdu[2] & 0x80:
            return pdu


# --- S7 ----------------------------------------------------------------------------------------

def s7_header(rosctr, reference, param, data):
    return struct.pack(">BBHHHH", 0x32, rosctr, 0, reference, len(param), len(data))


def bcd(value):
    return (value // 10) << 4 | value % 10


def clock_stamp():
    now = time.localtime()
    # Reserved, century, year, month, day, time of day, milliseconds and the day of the week
    # (1 for Sunday) sharing the last byte.
    return bytes([0, 0x20, bcd(now.tm_year % 100), bcd(now.tm_mon), bcd(now.tm_mday),
                  bcd(now.tm_hour), bcd(now.tm_min), bcd(now.tm_sec), 0,
                  (now.tm_wday + 1) % 7 + 1])


def answer(request):
    """The S7 PDU answering a setup, a one-item read or a clock query; None for anything else."""
    if len(request) < 10 or request[0] != 0x32:
        return None
    rosctr = request[1]
    reference = struct.unpack(">H", request[4:6])[0]
    param = request[10:]
    if rosctr == 0x01 and param[:1] == b"\xF0" and len(param) >= 8:
        # Setup communication: the caller's parallel jobs granted, the PDU size ours.
        ack = b"\xF0\x00" + param[2:6] + struct.pack(">H", PDU_SIZE)
        return s7_header(0x03, reference, ack, b"") + b"\x00\x00" + ack
    if rosctr == 0x01 and param[:2] == b"\x04\x01" and len(param) == 14 and param[2] == 0x12:
        count = struct.unpack(">H", param[6:8])[0]
        data = b"\xFF\x04" + struct.pack(">H", count * 8) + bytes([0x11]) * count
        return s7_header(0x03, reference, b"\x04\x01", data) + b"\x00\x00" + b"\x04\x01" + data
    if rosctr == 0x07 and len(param) >= 8 and param[5] & 0x0F == 0x07 and param[6] == 0x01:
        # Userdata response, time functions, read clock; sequence 1, one data unit, no error.
        ack = b"\x00\x01\x12\x08\x12\x87\x01\x01\x00\x00\x00\x00"
        stamp = clock_stamp()
        data = b"\xFF\x09" + struct.pack(">H", len(stamp)) + stamp
        return s7_header(0x07, reference, ack, data) + ack + data
    return None


def is_read_answer(reply):
    return reply[1] == 0x03 and reply[12:14] == b"\x04\x01"


def data_pieces(s7_pdu):
    """The PDU in data TPDUs of PIECE bytes each, the last one marked."""
    return [data_tpdu(s7_pdu[at:at + PIECE], at + PIECE >= len(s7_pdu))
            for at in range(0, len(s7_pdu), PIECE)]


def byte_pieces(frame):
    return [frame[at:at + PIECE] for at in range(0, len(frame), PIECE)]


def send_spread(connection, pieces):
    """Sends each piece after a gap; False when the client left before the last."""
    for piece in pieces:
        time.sleep(GAP)
        try:
            connection.sendall(piece)
        except OSError:
            return False
    return True


# --- the controllers ---------------------------------------------------------------------------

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


def serve_s7(connection, name, send_confirm, send_answer):
    """Speaks S7 on one connection; the two senders say how confirm and answers go out."""
    outcome = "client closed"
    try:
        with connection:
            if not send_confirm(connection, connect_confirm(read_tpdu(connection))):
                outcome = "client left during the connection confirm"
                return
            while True:
                reply = answer(read_s7(connection))
                if reply is None:
                    outcome = "unknown request"
                    return
                if not send_answer(connection, reply):
                    outcome = "client left during an answer"
                    return
    except (ConnectionError, OSError):
        pass
    finally:
        log("%s: %s" % (name, outcome))


def accept_each(s, name, send_confirm, send_answer):
    while True:
        connection = s.accept()[0]
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # a piece a segment
        threading.Thread(target=serve_s7, args=(connection, name, send_confirm, send_answer),
                         daemon=True).start()


def at_once(connection, frame):
    connection.sendall(frame)
    return True


def confirm_trickled(connection, frame):
    return send_spread(connection, byte_pieces(frame))


def answer_at_once(connection, reply):
    return at_once(connection, data_tpdu(reply))


def read_trickled(connection, reply):
    if is_read_answer(reply):
        return send_spread(connection, data_pieces(reply))
    return answer_at_once(connection, reply)


def late(send):
    def send_late(connection, frame):
        time.sleep(SLOW_DELAY)
        return send(connection, frame)
    return send_late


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
    speaking = {
        "trickle-read": (at_once, read_trickled),
        "trickle-connect": (confirm_trickled, answer_at_once),
        "slow": (late(at_once), late(answer_at_once)),
    }
    for name, senders in speaking.items():
        names[name] = listener(host, 8)
        threading.Thread(target=accept_each, args=(names[name], name) + senders,
                         daemon=True).start()
    endpoints = ["%s=%s:%d" % ((name,) + s.getsockname()) for name, s in names.items()]
    print("ready " + " ".join(endpoints), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
