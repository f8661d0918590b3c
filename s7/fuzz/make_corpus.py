#!/usr/bin/env python3
"""Writes fuzz/corpus/s7_answer/: real controller answers built field by field.

Each file: parser selector (0 confirm, 1 setup, 2 read, 3 clock, 4 address, 5 multi-item read,
6 status list, 7 list of requests in flight),
read size - 1 (2 bytes), then the bytes as they arrive on the connection. For a multi-item read
the first of those two bytes is the item count - 1, and the stream begins with one byte of
size - 1 per item. Answers carry PDU reference 1, except in a list: there the two bytes are the
jobs granted - 1 and the request count - 1, the stream begins with one byte per request (kind in
the low two bits: 0 area read of 1 + 16 * size bytes, 1 multi-item read of 1 + size % 4 items of
1, 2, ... bytes, 2 clock, 3 status; size above), and the requests carry references 1, 2, ... in
order, pieces of an area read each their own.
"""
import os
import sys


def u16(v):
    return bytes([(v >> 8) & 0xFF, v & 0xFF])


def tpkt(tpdu):
    return b"\x03\x00" + u16(len(tpdu) + 4) + tpdu  # RFC 1006 version 3, reserved, length


def dt(pdu, last=True):
    return tpkt(b"\x02\xF0" + (b"\x80" if last else b"\x00") + pdu)  # ISO 8073 DT, EOT


def ack(rosctr, param, data, err=b"\x00\x00", ref=1):
    # S7 header: protocol id, ROSCTR, redundancy id, reference, lengths, error class/code
    return b"\x32" + bytes([rosctr]) + b"\x00\x00" + u16(ref) + u16(len(param)) + u16(len(data)) + err + param + data


def userdata(param, data, ref=1):
    return b"\x32\x07\x00\x00" + u16(ref) + u16(len(param)) + u16(len(data)) + param + data


def read_ack(data, ts=0x04, ref=1):
    length = len(data) * 8 if ts in (0x03, 0x04, 0x05) else len(data)
    return ack(0x03, b"\x04\x01", b"\xFF" + bytes([ts]) + u16(length) + data, ref=ref)


def data_item(data, last):
    # return code success, transport size BYTE, length in bits, data, fill byte after odd data
    fill = b"\x00" if len(data) % 2 == 1 and not last else b""
    return b"\xFF\x04" + u16(len(data) * 8) + data + fill


def multi_read(items):
    """Mode 5: the sizes asked, then the answer; an item of None is refused (object missing)."""
    sizes = bytes([(len(d) if d is not None else 2) - 1 for d in items])
    data = b"".join(b"\x0A\x00\x00\x04" if d is None else data_item(d, i == len(items) - 1)
                    for i, d in enumerate(items))
    return (5, (len(items) - 1) << 8, sizes + dt(ack(0x03, b"\x04" + bytes([len(items)]), data)))


CLOCK = bytes([0x00, 0x20, 0x24, 0x02, 0x29, 0x13, 0x45, 0x07, 0x12, 0x35])
CLOCK_PARAM = b"\x00\x01\x12\x08\x12\x87\x01\x01\x00\x00\x00\x00"
# user data parameter of a read SZL answer: response, CPU functions, read SZL, no error
SZL_PARAM = b"\x00\x01\x12\x08\x12\x84\x01\x00\x00\x00\x00\x00"


def request_list(jobs, kinds, answers):
    """Mode 7: (kind, size) per request, then the answers as they arrive."""
    head = bytes([k | (size << 2) for k, size in kinds])
    return (7, ((jobs - 1) << 8) | (len(kinds) - 1), head + b"".join(answers))


def items_ack(sizes, ref):
    data = b"".join(data_item(bytes([0x42]) * n, i == len(sizes) - 1) for i, n in enumerate(sizes))
    return ack(0x03, b"\x04" + bytes([len(sizes)]), data, ref=ref)


def status(bzu_id, ref=1):
    # SZL 0x0424 index 0, one record of 20 bytes: ereig, ae, bzu-id, reserved, anlinfo, time
    record = b"\x51\x44\xFF" + bytes([bzu_id]) + bytes(8) + b"\x26\x12\x16\x14\x09\x25\x00\x03"
    szl = u16(0x0424) + u16(0) + u16(len(record)) + u16(1) + record
    return dt(userdata(SZL_PARAM, b"\xFF\x09" + u16(len(szl)) + szl, ref=ref))


answers = {
    "confirm_with_parameters": (0, 0, tpkt(b"\x11\xD0\x00\x01\x44\x31\x00\xC0\x01\x0A"
                                           b"\xC1\x02\x01\x00\xC2\x02\x01\x02")),
    "confirm_plain": (0, 0, tpkt(b"\x06\xD0\x00\x01\x00\x02\x00")),
    "disconnect_request": (0, 0, tpkt(b"\x06\x80\x00\x01\x00\x02\x80")),
    "setup_480": (1, 0, dt(ack(0x03, b"\xF0\x00\x00\x01\x00\x01" + u16(480), b""))),
    "setup_240": (1, 0, dt(ack(0x03, b"\xF0\x00\x00\x03\x00\x03" + u16(240), b""))),
    "setup_error": (1, 0, dt(ack(0x02, b"", b"", b"\x83\x04"))),
    "read_4_bytes": (2, 3, dt(read_ack(b"\x11\x22\x33\x44"))),
    "read_1_byte_fill": (2, 0, dt(read_ack(b"\x7F") + b"\x00")),
    "read_octet_string": (2, 1, dt(read_ack(b"\xAB\xCD", ts=0x09))),
    "read_split_tpdus": (2, 5, dt(read_ack(b"\x01\x02\x03\x04\x05\x06")[:9], last=False)
                         + dt(read_ack(b"\x01\x02\x03\x04\x05\x06")[9:], last=True)),
    "read_462_bytes": (2, 461, dt(read_ack(bytes(range(256)) + bytes(range(206))))),
    "read_item_not_available": (2, 3, dt(ack(0x03, b"\x04\x01", b"\x0A\x00\x00\x00"))),
    "read_access_error": (2, 3, dt(ack(0x02, b"", b"", b"\x87\x04"))),
    "clock": (3, 0, dt(userdata(CLOCK_PARAM, b"\xFF\x09" + u16(10) + CLOCK))),
    "clock_not_available": (3, 0, dt(userdata(CLOCK_PARAM[:10] + b"\x81\x04", b"\x0A\x00\x00\x00"))),
    "status_run": (6, 0, status(0x08)),
    "status_stop_after_run": (6, 0, status(0x84)),
    "status_list_refused": (6, 0, dt(userdata(SZL_PARAM[:10] + b"\xD4\x02", b"\x0A\x00\x00\x00"))),
    "multi_read_mixed": multi_read([b"\x01\x02", None, b"\x03\x04\x05", b"\x06"]),
    "multi_read_20": multi_read([bytes([i]) * (1 + i % 5) for i in range(20)]),
    "multi_read_one": multi_read([b"\x11\x22\x33\x44"]),
    "list_reads_reversed": request_list(4, [(0, 0), (0, 1), (0, 0)], [
        dt(read_ack(b"\x03", ref=3)), dt(read_ack(bytes(17), ref=2)), dt(read_ack(b"\x01", ref=1))]),
    "list_split_read_reversed": request_list(8, [(0, 20)], [
        dt(read_ack(bytes(range(99)), ref=2)), dt(read_ack(bytes(222), ref=1))]),
    "list_every_kind": request_list(8, [(0, 0), (1, 1), (2, 0), (3, 0)], [
        status(0x08, ref=4),
        dt(userdata(CLOCK_PARAM, b"\xFF\x09" + u16(10) + CLOCK, ref=3)),
        dt(items_ack([1, 2], ref=2)),
        dt(read_ack(b"\x01", ref=1))]),
    "list_item_error_then_duplicate": request_list(2, [(0, 0), (0, 0), (0, 0)], [
        dt(ack(0x03, b"\x04\x01", b"\x0A\x00\x00\x00", ref=1)),
        dt(read_ack(b"\x02", ref=2)), dt(read_ack(b"\x02", ref=2))]),
    "list_unknown_reference": request_list(2, [(0, 0), (0, 0)], [dt(read_ack(b"\x01", ref=9))]),
    "address_ipv6": (4, 0, b"[::1]:102"),
    "address_ipv4": (4, 0, b"192.168.0.1"),
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "fuzz", "corpus", "s7_answer")
os.makedirs(out, exist_ok=True)
for name, (mode, count_minus_one, stream) in answers.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([mode]) + u16(count_minus_one) + stream)
