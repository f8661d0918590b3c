// The frames a controller sends and the requests it reads.
#include "frames.hpp"

#include <algorithm>

namespace support {
namespace {

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

Bytes tpkt(const Bytes& tpdu) {
    Bytes b = {0x03, 0x00};  // RFC 1006 version 3, reserved
    put16(b, static_cast<unsigned>(tpdu.size() + 4));
    b.insert(b.end(), tpdu.begin(), tpdu.end());
    return b;
}

Bytes ack_header(std::uint8_t rosctr, std::uint16_t reference, std::size_t param,
                 std::size_t data) {
    Bytes b = {0x32, rosctr, 0x00, 0x00};  // S7 protocol id, ROSCTR, redundancy id
    put16(b, reference);
    put16(b, static_cast<unsigned>(param));
    put16(b, static_cast<unsigned>(data));
    return b;
}

}  // namespace

Bytes dt(const Bytes& s7_pdu, bool last) {
    Bytes tpdu = {0x02, 0xF0, static_cast<std::uint8_t>(last ? 0x80 : 0x00)};
    tpdu.insert(tpdu.end(), s7_pdu.begin(), s7_pdu.end());
    return tpkt(tpdu);
}

std::vector<Bytes> split(const Bytes& bytes, std::size_t size) {
    std::vector<Bytes> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        const std::size_t end = std::min(at + size, bytes.size());
        pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return pieces;
}

std::vector<Bytes> dt_pieces(const Bytes& s7_pdu, std::size_t payload) {
    std::vector<Bytes> pieces = split(s7_pdu, payload);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        pieces[i] = dt(pieces[i], i + 1 == pieces.size());
    }
    return pieces;
}

Bytes connect_confirm() {
    // CC, destination reference 1 (the client's), source reference 0x4242, class 0, TPDU size.
    return tpkt({0x09, 0xD0, 0x00, 0x01, 0x42, 0x42, 0x00, 0xC0, 0x01, 0x0A});
}

Bytes disconnect_request() {
    // DR, references, reason 0x80 (normal disconnect initiated by the session entity).
    return tpkt({0x06, 0x80, 0x00, 0x01, 0x42, 0x42, 0x80});
}

Bytes setup_ack(std::uint16_t reference, std::uint16_t pdu, std::uint16_t jobs) {
    Bytes b = ack_header(0x03, reference, 8, 0);
    b.insert(b.end(), {0x00, 0x00, 0xF0, 0x00});  // no error, setup communication, reserved
    put16(b, jobs);                               // max AmQ calling
    put16(b, jobs);                               // max AmQ called
    put16(b, pdu);
    return b;
}

Bytes read_items_ack(std::uint16_t reference, const std::vector<Bytes>& data) {
    Bytes items;
    for (std::size_t i = 0; i < data.size(); ++i) {
        items.insert(items.end(), {0xFF, 0x04});  // success, transport size BYTE
        put16(items, static_cast<unsigned>(data[i].size() * 8));
        items.insert(items.end(), data[i].begin(), data[i].end());
        if (data[i].size() % 2 == 1 && i + 1 < data.size()) {
            items.push_back(0x00);  // fill byte
        }
    }
    Bytes b = ack_header(0x03, reference, 2, items.size());
    b.insert(b.end(), {0x00, 0x00, 0x04, static_cast<std::uint8_t>(data.size())});
    b.insert(b.end(), items.begin(), items.end());
    return b;
}

Bytes read_ack(std::uint16_t reference, const Bytes& data) {
    return read_items_ack(reference, {data});
}

Bytes header_error_ack(std::uint16_t reference, std::uint8_t error_class, std::uint8_t error_code) {
    Bytes b = ack_header(0x03, reference, 0, 0);
    b.insert(b.end(), {error_class, error_code});
    return b;
}

Bytes clock_ack(std::uint16_t reference, const Bytes& stamp) {
    Bytes b = ack_header(0x07, reference, 12, 4 + stamp.size());
    b.insert(b.end(),
             {0x00, 0x01, 0x12, 0x08, 0x12, 0x87, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x09});
    put16(b, static_cast<unsigned>(stamp.size()));
    b.insert(b.end(), stamp.begin(), stamp.end());
    return b;
}

Bytes status_ack(std::uint16_t reference, std::uint8_t bzu_id) {
    Bytes b = ack_header(0x07, reference, 12, 32);
    // parameter head, 8 bytes follow, response, CPU functions, read SZL, sequence, data unit
    // reference, last data unit, no error
    b.insert(b.end(), {0x00, 0x01, 0x12, 0x08, 0x12, 0x84, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    // data item: success, octet string, 28 bytes; SZL 0x0424 index 0, one record of 20 bytes
    b.insert(b.end(), {0xFF, 0x09, 0x00, 0x1C, 0x04, 0x24, 0x00, 0x00, 0x00, 0x14, 0x00, 0x01});
    // record: ereig, ae, bzu-id, reserved, anlinfo1 to 4, time stamp
    b.insert(b.end(), {0x51, 0x44, 0xFF, bzu_id, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x26, 0x12,   0x16, 0x14, 0x09, 0x25, 0x00, 0x03});
    return b;
}

Bytes status_refused(std::uint16_t reference) {
    Bytes b = ack_header(0x07, reference, 12, 4);
    b.insert(b.end(), {0x00, 0x01, 0x12, 0x08, 0x12, 0x84, 0x01, 0x00, 0x00, 0x00, 0xD4, 0x02});
    b.insert(b.end(), {0x0A, 0x00, 0x00, 0x00});
    return b;
}

std::uint16_t reference_of(const Bytes& s7_pdu) {
    if (s7_pdu.size() < 6) {
        return 0;
    }
    return static_cast<std::uint16_t>((s7_pdu[4] << 8) | s7_pdu[5]);
}

bool read_items_of(const Bytes& p, std::vector<ReadItem>& items) {
    // job header (10), read var, item count, then 12 bytes of variable addressing per item
    if (p.size() < 12 || p[0] != 0x32 || p[1] != 0x01 || p[10] != 0x04 ||
        p.size() != 12 + 12 * std::size_t{p[11]}) {
        return false;
    }
    items.clear();
    for (std::size_t at = 12; at < p.size(); at += 12) {
        if (p[at] != 0x12 || p[at + 1] != 0x0A || p[at + 2] != 0x10 || p[at + 3] != 0x02) {
            return false;
        }
        ReadItem item;
        item.count = static_cast<std::uint16_t>((p[at + 4] << 8) | p[at + 5]);
        item.db = static_cast<std::uint16_t>((p[at + 6] << 8) | p[at + 7]);
        item.area = p[at + 8];
        const long bits = (long{p[at + 9]} << 16) | (long{p[at + 10]} << 8) | long{p[at + 11]};
        item.start = bits >> 3;
        items.push_back(item);
    }
    return true;
}

bool is_status_request(const Bytes& p) {
    // user data header (10), parameter (8): request, CPU functions, read SZL; data (8)
    const Bytes expected_tail = {0x00, 0x01, 0x12, 0x04, 0x11, 0x44, 0x01, 0x00,
                                 0xFF, 0x09, 0x00, 0x04, 0x04, 0x24, 0x00, 0x00};
    return p.size() == 26 && p[0] == 0x32 && p[1] == 0x07 && p[6] == 0x00 && p[7] == 0x08 &&
           p[8] == 0x00 && p[9] == 0x08 && Bytes(p.begin() + 10, p.end()) == expected_tail;
}

bool read_item_of(const Bytes& s7_pdu, ReadItem& item) {
    std::vector<ReadItem> items;
    if (!read_items_of(s7_pdu, items) || items.size() != 1) {
        return false;
    }
    item = items[0];
    return true;
}

Bytes read_job(std::uint16_t reference, const std::vector<ReadItem>& items) {
    Bytes b = {0x32, 0x01, 0x00, 0x00};  // S7 protocol id, job, redundancy id
    put16(b, reference);
    put16(b, static_cast<unsigned>(2 + 12 * items.size()));
    put16(b, 0);  // no data
    b.insert(b.end(), {0x04, static_cast<std::uint8_t>(items.size())});
    for (const ReadItem& item : items) {
        b.insert(b.end(), {0x12, 0x0A, 0x10, 0x02});  // variable addressing: any address, BYTE
        put16(b, item.count);
        put16(b, item.db);
        b.push_back(item.area);
        const unsigned long bits = static_cast<unsigned long>(item.start) << 3;
        b.insert(b.end(), {static_cast<std::uint8_t>(bits >> 16),
                           static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)});
    }
    return b;
}

Bytes answer_to(const Bytes& s7_pdu) {
    static const Bytes kClockStamp = {0x00, 0x20, 0x21, 0x12, 0x31, 0x23, 0x59, 0x59, 0x00, 0x05};
    ReadItem item;
    const std::uint16_t reference = reference_of(s7_pdu);
    if (read_item_of(s7_pdu, item)) {
        return dt(read_ack(reference, Bytes(item.count, 0x11)));
    }
    if (is_status_request(s7_pdu)) {
        return dt(status_ack(reference, 0x08));
    }
    return dt(clock_ack(reference, kClockStamp));
}

}  // namespace support
