// S7 PDUs: the setup, read-variable, clock and status list requests, and the checks of their
// answers.
#include "s7pdu.hpp"

#include <cstring>
#include <utility>

namespace quabrel {
namespace s7 {
namespace {

constexpr std::uint8_t kProtocolId = 0x32;  // S7 header: protocol id
constexpr std::uint8_t kJob = 0x01;         // S7 header ROSCTR: job request
constexpr std::uint8_t kAck = 0x02;         // S7 header ROSCTR: acknowledge without data
constexpr std::uint8_t kAckData = 0x03;     // S7 header ROSCTR: acknowledge with data
constexpr std::uint8_t kUserData = 0x07;    // S7 header ROSCTR: user data
constexpr std::size_t kJobHeaderSize = 10;  // S7 header of job and user data PDUs
constexpr std::size_t kAckHeaderSize = 12;  // S7 header of acknowledges: + error class, code

constexpr std::uint8_t kFunctionSetup = 0xF0;    // S7 parameter: setup communication
constexpr std::uint8_t kFunctionReadVar = 0x04;  // S7 parameter: read var

constexpr std::uint8_t kVariableAddressing = 0x12;  // S7 item: variable addressing follows
constexpr std::uint8_t kItemLength = 0x0A;          // S7 item: length of the rest of the item
constexpr std::uint8_t kSyntaxS7Any = 0x10;         // S7 item: syntax id S7ANY
constexpr std::uint8_t kTransportByte = 0x02;       // S7 item: transport size BYTE

constexpr std::uint8_t kItemSuccess = 0xFF;  // S7 data item: return code success
// S7 data item transport sizes; the first group counts its length in bits.
constexpr std::uint8_t kDataBit = 0x03;
constexpr std::uint8_t kDataByteWordDword = 0x04;
constexpr std::uint8_t kDataInteger = 0x05;
constexpr std::uint8_t kDataReal = 0x07;
constexpr std::uint8_t kDataOctetString = 0x09;

// S7 user data parameter head, the groups we use and their subfunctions.
constexpr std::uint8_t kUserDataHead[] = {0x00, 0x01, 0x12};
constexpr std::uint8_t kUserDataRequest = 0x11;       // method: request
constexpr std::uint8_t kUserDataResponse = 0x12;      // method: response
constexpr std::uint8_t kTypeRequest = 0x40;           // type nibble 4: request
constexpr std::uint8_t kTypeResponse = 0x80;          // type nibble 8: response
constexpr std::uint8_t kGroupTime = 0x07;             // function group: time functions
constexpr std::uint8_t kSubReadClock = 0x01;          // subfunction: read clock
constexpr std::uint8_t kGroupCpu = 0x04;              // function group: CPU functions
constexpr std::uint8_t kSubReadSzl = 0x01;            // subfunction: read SZL
constexpr std::size_t kClockStampSize = 10;           // reserved, century, 8-byte DATE_AND_TIME
constexpr std::size_t kUserDataAnswerParamSize = 12;  // head (3), length, method, type/group,
                                                      // sub, seq, unit ref, last unit, error (2)
constexpr std::uint8_t kNoDataReturnCode = 0x0A;      // S7 data item of a request that carries none

// System status list (SZL) 0x0424, current mode transition: index 0 gives one record of 20
// bytes (ereig, ae, bzu-id, reserved, anlinfo1-4, time stamp).
constexpr std::uint16_t kSzlModeTransition = 0x0424;
constexpr std::uint16_t kSzlIndex = 0x0000;
constexpr std::size_t kSzlModeOffset = 3;  // bzu-id in the record
// SZL parameter errors come in the group 0xD4xx: a list or index the controller does not offer.
constexpr std::uint16_t kSzlErrorGroup = 0xD400;
// The modes of bzu-id's low nibble.
constexpr std::uint8_t kModeStopFirst = 0x01;  // STOP: update, reset memory, self init, internal
constexpr std::uint8_t kModeStopLast = 0x04;
constexpr std::uint8_t kModeRun = 0x08;
constexpr std::uint8_t kModeRunRedundant = 0x09;

void put_header(std::vector<std::uint8_t>& out, std::uint8_t rosctr, std::uint16_t reference,
                std::size_t param_size, std::size_t data_size) {
    put_u8(out, kProtocolId);
    put_u8(out, rosctr);
    put_u16(out, 0);  // redundancy identification
    put_u16(out, reference);
    put_u16(out, static_cast<unsigned>(param_size));
    put_u16(out, static_cast<unsigned>(data_size));
}

// An answer whose S7 header has been checked, and the parts the header announces.
struct Answer {
    std::uint8_t rosctr = 0;
    std::uint8_t error_class = 0;  // acknowledges only
    std::uint8_t error_code = 0;
    ByteView param;
    ByteView data;
};

// What the request was, and so which kind of answer may come back.
enum class Expected { kAcknowledge, kUserDataAnswer };

// Reads the S7 header of every answer: the protocol id, the kind of PDU, the reference it
// repeats, and that the lengths add up to what arrived. Structural faults end the connection.
Code parse_header(ByteView pdu, std::uint16_t reference, Expected expected, Answer& out) {
    Reader r(pdu);
    std::uint8_t id = 0;
    std::uint8_t rosctr = 0;
    std::uint16_t redundancy = 0;
    std::uint16_t ref = 0;
    std::uint16_t param_size = 0;
    std::uint16_t data_size = 0;
    if (!r.u8(id) || !r.u8(rosctr) || id != kProtocolId) {
        return Code::kS7InvalidHeader;
    }
    const bool acknowledge = rosctr == kAck || rosctr == kAckData;
    if (expected == Expected::kAcknowledge ? !acknowledge : rosctr != kUserData) {
        return Code::kS7InvalidHeader;
    }
    if (!r.u16(redundancy) || !r.u16(ref) || !r.u16(param_size) || !r.u16(data_size)) {
        return Code::kS7InvalidHeader;
    }
    if (acknowledge && (!r.u8(out.error_class) || !r.u8(out.error_code))) {
        return Code::kS7InvalidHeader;
    }
    if (ref != reference) {
        return Code::kS7WrongReference;
    }
    const std::size_t header = acknowledge ? kAckHeaderSize : kJobHeaderSize;
    if (header + param_size + data_size != pdu.size) {
        return Code::kS7InvalidLength;
    }
    out.rosctr = rosctr;
    r.take(param_size, out.param);
    r.take(data_size, out.data);
    return Code::kOk;
}

// Checks an answer to a job: its header, then the error class, then that it carries data.
Code parse_job_answer(ByteView pdu, std::uint16_t reference, Answer& out) {
    const Code c = parse_header(pdu, reference, Expected::kAcknowledge, out);
    if (c != Code::kOk) {
        return c;
    }
    if (out.error_class != 0 || out.error_code != 0) {
        return header_error(out.error_class, out.error_code);
    }
    if (out.rosctr != kAckData) {
        return Code::kS7InvalidHeader;
    }
    return Code::kOk;
}

bool bcd(std::uint8_t byte, int& value) {
    const int high = byte >> 4;
    const int low = byte & 0x0F;
    value = high * 10 + low;
    return high <= 9 && low <= 9;
}

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The byte count a data item's length gives under its transport size.
// The four bytes in front of an item's data in an answer.
struct ItemHead {
    std::uint8_t result = 0;
    std::uint8_t transport = 0;
    std::uint16_t length = 0;
};

bool take_item_head(Reader& d, ItemHead& head) {
    return d.u8(head.result) && d.u8(head.transport) && d.u16(head.length);
}

Code data_bytes(std::uint8_t transport, std::uint16_t length, std::size_t& bytes) {
    switch (transport) {
        case kDataBit:
        case kDataByteWordDword:
        case kDataInteger:
            if (length % 8 != 0) {
                return Code::kS7WrongDataLength;
            }
            bytes = length / 8u;
            return Code::kOk;
        case kDataReal:
        case kDataOctetString:
            bytes = length;
            return Code::kOk;
        default:
            return Code::kS7InvalidTransportSize;
    }
}

int days_in_month(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::vector<std::uint8_t> setup_request(std::uint16_t reference, std::uint16_t pdu_length,
                                        std::uint16_t jobs) {
    std::vector<std::uint8_t> out;
    put_header(out, kJob, reference, 8, 0);
    put_u8(out, kFunctionSetup);
    put_u8(out, 0);      // reserved
    put_u16(out, jobs);  // max AmQ calling: parallel jobs we send
    put_u16(out, jobs);  // max AmQ called: parallel jobs we accept
    put_u16(out, pdu_length);
    return out;
}

Code parse_setup_answer(ByteView pdu, std::uint16_t reference, std::uint16_t requested,
                        std::uint16_t jobs_requested, std::uint16_t& granted,
                        std::uint16_t& jobs_granted) {
    Answer a;
    const Code c = parse_job_answer(pdu, reference, a);
    if (c != Code::kOk) {
        return c;
    }
    Reader r(a.param);
    std::uint8_t function = 0;
    std::uint16_t calling = 0;
    std::uint16_t called = 0;
    std::uint16_t length = 0;
    if (a.param.size != 8 || a.data.size != 0) {
        return Code::kS7InvalidLength;
    }
    if (!r.u8(function) || function != kFunctionSetup) {
        return Code::kS7WrongFunction;
    }
    r.skip(1);  // reserved
    r.u16(calling);
    r.u16(called);
    r.u16(length);
    if (length < kMinPdu || length > requested) {
        return Code::kS7InvalidPdu;
    }
    granted = length;
    // Jobs in flight at once: the fewer of the two ways, never none and never above our ask.
    std::uint16_t jobs = calling < called ? calling : called;
    if (jobs == 0) {
        jobs = 1;
    }
    jobs_granted = jobs < jobs_requested ? jobs : jobs_requested;
    return Code::kOk;
}

std::size_t read_answer_size(const std::vector<std::size_t>& counts) {
    std::size_t size = kReadAnswerHeader;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const bool fill = counts[i] % 2 == 1 && i + 1 < counts.size();
        size += kDataItemHeader + counts[i] + (fill ? 1 : 0);
    }
    return size;
}

std::vector<std::uint8_t> read_request(std::uint16_t reference,
                                       const std::vector<ReadItem>& items) {
    std::vector<std::uint8_t> out;
    put_header(out, kJob, reference, read_request_size(items.size()) - kJobHeaderSize, 0);
    put_u8(out, kFunctionReadVar);
    put_u8(out, static_cast<unsigned>(items.size()));
    for (const ReadItem& item : items) {
        put_u8(out, kVariableAddressing);
        put_u8(out, kItemLength);
        put_u8(out, kSyntaxS7Any);
        put_u8(out, kTransportByte);
        put_u16(out, item.count);
        put_u16(out, item.area == Area::kDataBlock ? item.db : 0);
        put_u8(out, static_cast<unsigned>(item.area));
        put_u24(out, static_cast<unsigned long>(item.start) << 3);  // bit address: byte * 8 + 0
    }
    return out;
}

std::vector<std::uint8_t> read_request(std::uint16_t reference, Area area, std::uint16_t db,
                                       long start, std::uint16_t count) {
    return read_request(reference, std::vector<ReadItem>{ReadItem{area, db, start, count}});
}

namespace {

// Checks the header and parameter of an answer to a read var job of `items` items; gives its
// data part.
Code parse_read_head(ByteView pdu, std::uint16_t reference, std::size_t items, ByteView& data) {
    Answer a;
    const Code c = parse_job_answer(pdu, reference, a);
    if (c != Code::kOk) {
        return c;
    }
    Reader p(a.param);
    std::uint8_t function = 0;
    std::uint8_t count = 0;
    if (a.param.size != 2) {
        return Code::kS7InvalidLength;
    }
    p.u8(function);
    p.u8(count);
    if (function != kFunctionReadVar) {
        return Code::kS7WrongFunction;
    }
    if (count != items) {
        return Code::kS7WrongItemCount;
    }
    data = a.data;
    return Code::kOk;
}

}  // namespace

Code parse_read_answer(ByteView pdu, std::uint16_t reference, std::size_t count,
                       std::uint8_t* out) {
    ByteView data;
    const Code c = parse_read_head(pdu, reference, 1, data);
    if (c != Code::kOk) {
        return c;
    }
    Reader d(data);
    ItemHead head;
    if (!take_item_head(d, head)) {
        return Code::kS7InvalidLength;
    }
    if (head.result != kItemSuccess) {
        return item_error(head.result);
    }
    std::size_t bytes = 0;
    const Code size_code = data_bytes(head.transport, head.length, bytes);
    if (size_code != Code::kOk) {
        return size_code;
    }
    ByteView values;
    if (bytes != count || !d.take(bytes, values)) {
        return Code::kS7WrongDataLength;
    }
    // A fill byte after odd data is tolerated; anything more is not.
    if (d.remaining() > (bytes % 2 == 1 ? 1u : 0u)) {
        return Code::kS7WrongDataLength;
    }
    if (bytes > 0) {
        std::memcpy(out, values.data, bytes);
    }
    return Code::kOk;
}

Code parse_read_answer(ByteView pdu, std::uint16_t reference,
                       const std::vector<std::size_t>& counts, std::vector<ItemResult>& results) {
    results.clear();
    ByteView data;
    Code c = parse_read_head(pdu, reference, counts.size(), data);
    if (c != Code::kOk) {
        return c;
    }
    // Every item is checked before any result is given: a fault anywhere is the request's.
    std::vector<ItemResult> found(counts.size());
    Reader d(data);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        ItemHead head;
        if (!take_item_head(d, head)) {
            return Code::kS7InvalidLength;
        }
        if (head.result != kItemSuccess) {
            // A refused item is its header alone, whatever its length says (Snap7 says 4).
            found[i].code = item_error(head.result);
            continue;
        }
        std::size_t bytes = 0;
        c = data_bytes(head.transport, head.length, bytes);
        if (c != Code::kOk) {
            return c;
        }
        if (bytes != counts[i] || !d.take(bytes, found[i].data)) {
            return Code::kS7WrongDataLength;
        }
        // The fill byte keeps the next item at an even offset; after the last item it may come
        // or not, as in a one-item answer.
        const bool last = i + 1 == counts.size();
        if (bytes % 2 == 1 && (!last || d.remaining() == 1) && !d.skip(1)) {
            return Code::kS7WrongDataLength;
        }
    }
    if (d.remaining() != 0) {
        return Code::kS7WrongDataLength;
    }
    results = std::move(found);
    return Code::kOk;
}

namespace {

// One user data request of the group and subfunction, with the data part given.
std::vector<std::uint8_t> userdata_request(std::uint16_t reference, std::uint8_t group,
                                           std::uint8_t subfunction,
                                           const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    put_header(out, kUserData, reference, 8, data.size());
    for (std::uint8_t b : kUserDataHead) {
        put_u8(out, b);
    }
    put_u8(out, 4);  // parameter length after this byte
    put_u8(out, kUserDataRequest);
    put_u8(out, kTypeRequest | group);
    put_u8(out, subfunction);
    put_u8(out, 0);  // sequence number
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Checks an answer to a user data request of the group and subfunction: its header and its
// parameter. Gives the error code the parameter carries, and the data part.
Code parse_userdata_answer(ByteView pdu, std::uint16_t reference, std::uint8_t group,
                           std::uint8_t subfunction, std::uint16_t& error, ByteView& data) {
    Answer a;
    const Code c = parse_header(pdu, reference, Expected::kUserDataAnswer, a);
    if (c != Code::kOk) {
        return c;
    }
    if (a.param.size != kUserDataAnswerParamSize) {
        return Code::kS7InvalidLength;
    }
    Reader p(a.param);
    std::uint8_t head[3] = {};
    std::uint8_t rest = 0;
    std::uint8_t method = 0;
    std::uint8_t type_group = 0;
    std::uint8_t sub = 0;
    p.u8(head[0]);
    p.u8(head[1]);
    p.u8(head[2]);
    p.u8(rest);
    p.u8(method);
    p.u8(type_group);
    p.u8(sub);
    p.skip(3);  // sequence number, data unit reference, last data unit
    p.u16(error);
    if (std::memcmp(head, kUserDataHead, sizeof head) != 0 || rest != a.param.size - 4u ||
        method != kUserDataResponse) {
        return Code::kS7InvalidHeader;
    }
    if ((type_group & 0xF0) != kTypeResponse || (type_group & 0x0F) != group ||
        sub != subfunction) {
        return Code::kS7WrongFunction;
    }
    data = a.data;
    return Code::kOk;
}

// The head of a user data answer's one item, which must carry an octet string.
Code take_octet_item(Reader& d, ItemHead& item) {
    if (!take_item_head(d, item)) {
        return Code::kS7InvalidLength;
    }
    if (item.result != kItemSuccess) {
        return item_error(item.result);
    }
    if (item.transport != kDataOctetString) {
        return Code::kS7InvalidTransportSize;
    }
    return Code::kOk;
}

}  // namespace

std::vector<std::uint8_t> clock_request(std::uint16_t reference) {
    std::vector<std::uint8_t> data;
    put_u8(data, kNoDataReturnCode);
    put_u8(data, 0x00);  // transport size: none
    put_u16(data, 0);    // data length
    return userdata_request(reference, kGroupTime, kSubReadClock, data);
}

Code parse_clock_answer(ByteView pdu, std::uint16_t reference, S7ClockRecord& out) {
    std::uint16_t error = 0;
    ByteView data;
    const Code c = parse_userdata_answer(pdu, reference, kGroupTime, kSubReadClock, error, data);
    if (c != Code::kOk) {
        return c;
    }
    if (error != 0) {
        return userdata_error(error);
    }

    Reader d(data);
    ItemHead item;
    if (const Code head = take_octet_item(d, item); head != Code::kOk) {
        return head;
    }
    ByteView stamp;
    if (item.length != kClockStampSize || d.remaining() != kClockStampSize ||
        !d.take(kClockStampSize, stamp)) {
        return Code::kS7WrongDataLength;
    }
    return decode_clock(stamp, out);
}

Code decode_clock(ByteView stamp, S7ClockRecord& out) {
    if (stamp.size != kClockStampSize) {
        return Code::kS7WrongDataLength;
    }
    const std::uint8_t* b = stamp.data;
    // b[0] reserved; b[1] century (BCD, may be 0); b[2..7] year, month, day, hour, minute,
    // second; b[8], b[9] milliseconds and weekday, not needed.
    int fields[7] = {};
    for (int i = 0; i < 7; ++i) {
        if (!bcd(b[i + 1], fields[i])) {
            return Code::kS7InvalidClock;
        }
    }
    const int century = fields[0];
    const int yy = fields[1];
    int year = 0;
    if (century == 19 || century == 20) {
        year = century * 100 + yy;
    } else {
        year = yy < 90 ? 2000 + yy : 1900 + yy;  // DATE_AND_TIME covers 1990 to 2089
    }
    const int month = fields[2];
    const int day = fields[3];
    const int hour = fields[4];
    const int minute = fields[5];
    const int second = fields[6];
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return Code::kS7InvalidClock;
    }
    int yday = day - 1;
    for (int m = 1; m < month; ++m) {
        yday += days_in_month(year, m);
    }
    // Weekday from the date itself (Sakamoto): the stamp's own weekday nibble is not trusted.
    static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    const int y = month < 3 ? year - 1 : year;
    const int wday = (y + y / 4 - y / 100 + y / 400 + kOffsets[month - 1] + day) % 7;

    out.sec = second;
    out.min = minute;
    out.hour = hour;
    out.mday = day;
    out.mon = month - 1;
    out.year = year - 1900;
    out.wday = wday;
    out.yday = yday;
    out.isdst = 0;
    return Code::kOk;
}

std::vector<std::uint8_t> plc_status_request(std::uint16_t reference) {
    std::vector<std::uint8_t> data;
    put_u8(data, kItemSuccess);  // a request's data item carrying data
    put_u8(data, kDataOctetString);
    put_u16(data, 4);  // SZL-ID and index follow
    put_u16(data, kSzlModeTransition);
    put_u16(data, kSzlIndex);
    return userdata_request(reference, kGroupCpu, kSubReadSzl, data);
}

Code parse_plc_status_answer(ByteView pdu, std::uint16_t reference, int& status) {
    std::uint16_t error = 0;
    ByteView data;
    const Code c = parse_userdata_answer(pdu, reference, kGroupCpu, kSubReadSzl, error, data);
    if (c != Code::kOk) {
        return c;
    }
    if (error != 0) {
        // A refusal: the controller keeps no such list. The Snap7 server says 0xD402.
        return (error & 0xFF00) == kSzlErrorGroup ? Code::kCpuItemNotAvailable
                                                  : userdata_error(error);
    }
    Reader d(data);
    ItemHead item;
    if (const Code head = take_octet_item(d, item); head != Code::kOk) {
        return head;
    }
    if (item.length != d.remaining()) {
        return Code::kS7WrongDataLength;
    }
    // SZL header: the list and index asked for, the size of one record and their count.
    std::uint16_t id = 0;
    std::uint16_t index = 0;
    std::uint16_t record_size = 0;
    std::uint16_t records = 0;
    if (!d.u16(id) || !d.u16(index) || !d.u16(record_size) || !d.u16(records)) {
        return Code::kS7WrongDataLength;
    }
    if (id != kSzlModeTransition || index != kSzlIndex) {
        return Code::kS7WrongFunction;
    }
    // Each factor is below 2^16, so the product fits even a 32-bit size_t.
    ByteView record;
    if (record_size <= kSzlModeOffset || std::size_t{record_size} * records != d.remaining() ||
        !d.take(record_size, record)) {
        return Code::kS7WrongDataLength;
    }
    status = plc_status_of_mode(record.data[kSzlModeOffset]);
    return Code::kOk;
}

int plc_status_of_mode(std::uint8_t bzu_id) {
    // The low nibble is the mode now; the high one may hold the mode before it.
    const std::uint8_t mode = bzu_id & 0x0F;
    if (mode == kModeRun || mode == kModeRunRedundant) {
        return kPlcStatusRun;
    }
    if (mode >= kModeStopFirst && mode <= kModeStopLast) {
        return kPlcStatusStop;
    }
    return kPlcStatusUnknown;  // start-up, HOLD, defect, or a mode not defined
}

}  // namespace s7
}  // namespace quabrel
