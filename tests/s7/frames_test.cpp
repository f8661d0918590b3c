// Framing and parsing of the S7 library over byte tables; no network involved.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "address.hpp"
#include "errors.hpp"
#include "iso.hpp"
#include "s7pdu.hpp"

namespace quabrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Table rows print as their name in failure messages.
template <typename Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(os << c.name) {
    return os << c.name;
}

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// The byte tables below keep one protocol field per line or comment; the formatter would
// reflow them.
// clang-format off

// ---------------------------------------------------------------------------------------------
// Requests: the exact bytes on the wire.

TEST(Requests, ConnectRequestCarriesTpduSizeAndBothTsaps) {
    const Bytes expected = {
        0x03, 0x00, 0x00, 0x16,  // TPKT: version 3, reserved, length 22
        0x11,                    // COTP length indicator: 17 bytes follow
        0xE0,                    // CR
        0x00, 0x00,              // destination reference
        0x00, 0x01,              // source reference
        0x00,                    // class 0
        0xC0, 0x01, 0x0A,        // TPDU size 1024
        0xC1, 0x02, 0x01, 0x00,  // calling TSAP 0x0100
        0xC2, 0x02, 0x03, 0x02,  // called TSAP: type 3, rack 0, slot 2
    };
    EXPECT_EQ(iso::connect_request(0x0100, 0x0302), expected);
}

TEST(Requests, SetupAsksFor480AndTheJobs) {
    const Bytes one_job = {
        0x03, 0x00, 0x00, 0x19,  // TPKT, length 25
        0x02, 0xF0, 0x80,        // COTP DT, end of TSDU
        0x32, 0x01,              // S7 protocol id, job
        0x00, 0x00,              // redundancy identification
        0x00, 0x07,              // PDU reference
        0x00, 0x08, 0x00, 0x00,  // parameter length 8, data length 0
        0xF0, 0x00,              // setup communication, reserved
        0x00, 0x01, 0x00, 0x01,  // max AmQ calling, called
        0x01, 0xE0,              // PDU length 480
    };
    EXPECT_EQ(iso::data_frame(s7::setup_request(7, 480, 1)), one_job);
    Bytes eight_jobs = one_job;
    eight_jobs[20] = 0x08;  // max AmQ calling
    eight_jobs[22] = 0x08;  // max AmQ called
    EXPECT_EQ(iso::data_frame(s7::setup_request(7, 480, s7::kJobs)), eight_jobs);
}

TEST(Requests, ReadVarAddressesBitsOfTheStartByte) {
    const Bytes expected = {
        0x32, 0x01, 0x00, 0x00,  // S7 job
        0x12, 0x34,              // PDU reference
        0x00, 0x0E, 0x00, 0x00,  // parameter length 14, no data
        0x04, 0x01,              // read var, one item
        0x12, 0x0A, 0x10,        // variable addressing, 10 bytes follow, S7ANY
        0x02,                    // transport size BYTE
        0x01, 0x2C,              // 300 bytes
        0x00, 0x2A,              // data block 42
        0x84,                    // area: data blocks
        0x08, 0x00, 0x08,        // bit address 65537 * 8
    };
    EXPECT_EQ(s7::read_request(0x1234, s7::Area::kDataBlock, 42, 65537, 300), expected);
}

TEST(Requests, ReadVarOutsideDataBlocksSendsBlockZero) {
    const Bytes request = s7::read_request(1, s7::Area::kMerkers, 42, 3, 1);
    ASSERT_EQ(request.size(), 24u);
    EXPECT_EQ(request[18], 0x00);  // data block number, high
    EXPECT_EQ(request[19], 0x00);  // data block number, low
    EXPECT_EQ(request[20], 0x83);  // area: merkers
    EXPECT_EQ(request[23], 0x18);  // bit address 3 * 8
}

TEST(Requests, ReadVarOfThreeItemsKeepsTheirOrder) {
    const Bytes expected = {
        0x32, 0x01, 0x00, 0x00,  // S7 job
        0x00, 0x09,              // PDU reference
        0x00, 0x26, 0x00, 0x00,  // parameter length 2 + 3 * 12 = 38, no data
        0x04, 0x03,              // read var, three items
        0x12, 0x0A, 0x10, 0x02,  // item 1: variable addressing, 10 bytes, S7ANY, BYTE
        0x00, 0x05,              //   5 bytes
        0x01, 0x2C,              //   data block 300
        0x84,                    //   area: data blocks
        0x00, 0x00, 0x50,        //   bit address 10 * 8
        0x12, 0x0A, 0x10, 0x02,  // item 2
        0x00, 0x01,              //   1 byte
        0x00, 0x00,              //   no data block outside data blocks
        0x83,                    //   area: merkers
        0x00, 0x00, 0x08,        //   bit address 1 * 8
        0x12, 0x0A, 0x10, 0x02,  // item 3
        0x00, 0x02,              //   2 bytes
        0x00, 0x00,              //   no data block
        0x81,                    //   area: inputs
        0x10, 0x00, 0x00,        //   bit address 131072 * 8
    };
    const Bytes request = s7::read_request(9, {{s7::Area::kDataBlock, 300, 10, 5},
                                               {s7::Area::kMerkers, 300, 1, 1},
                                               {s7::Area::kInputs, 0, 131072, 2}});
    EXPECT_EQ(request, expected);
    EXPECT_EQ(request.size(), s7::read_request_size(3));
}

TEST(Requests, ReadVarOfOneItemIsTheSingleRead) {
    EXPECT_EQ(s7::read_request(3, {{s7::Area::kOutputs, 0, 7, 9}}),
              s7::read_request(3, s7::Area::kOutputs, 0, 7, 9));
    EXPECT_EQ(s7::read_request_size(1), 24u);
}

// Twenty items are the most one request takes; under a PDU of 240 only nineteen fit.
TEST(Requests, ReadVarOfTwentyItemsSizes) {
    const std::vector<s7::ReadItem> items(20, s7::ReadItem{s7::Area::kMerkers, 0, 0, 1});
    EXPECT_EQ(s7::read_request(1, items).size(), 252u);
    EXPECT_EQ(s7::read_request_size(20), 252u);
    EXPECT_EQ(s7::read_request_size(19), 240u);
}

struct AnswerSizeCase {
    const char* name;
    std::vector<std::size_t> counts;
    std::size_t size;
};

class AnswerSize : public testing::TestWithParam<AnswerSizeCase> {};

TEST_P(AnswerSize, CountsHeadersDataAndFillBytes) {
    EXPECT_EQ(s7::read_answer_size(GetParam().counts), GetParam().size);
}

// Header and parameter (14), then per item 4 bytes of header, its data, and a fill byte after
// odd data unless it is the last item.
INSTANTIATE_TEST_SUITE_P(
    Counts, AnswerSize,
    testing::Values(
        AnswerSizeCase{"OneByte", {1}, 14 + 4 + 1},
        AnswerSizeCase{"FullSingleReadAt480", {462}, 480},
        AnswerSizeCase{"OddThenEven", {1, 2}, 14 + 4 + 1 + 1 + 4 + 2},
        AnswerSizeCase{"EvenThenOdd", {2, 1}, 14 + 4 + 2 + 4 + 1},
        AnswerSizeCase{"ThreeOdd", {3, 5, 7}, 14 + 4 + 3 + 1 + 4 + 5 + 1 + 4 + 7},
        AnswerSizeCase{"TwentyBytes", std::vector<std::size_t>(20, 1), 14 + 19 * 6 + 5}),
    case_name<AnswerSizeCase>);

TEST(Requests, ReadClockIsUserDataOfTheTimeGroup) {
    const Bytes expected = {
        0x32, 0x07, 0x00, 0x00,  // S7 user data
        0x00, 0x05,              // PDU reference
        0x00, 0x08, 0x00, 0x04,  // parameter length 8, data length 4
        0x00, 0x01, 0x12,        // user data parameter head
        0x04,                    // 4 bytes follow
        0x11,                    // method: request
        0x47,                    // type request, group time functions
        0x01,                    // read clock
        0x00,                    // sequence number
        0x0A, 0x00, 0x00, 0x00,  // data: no data in a request
    };
    EXPECT_EQ(s7::clock_request(5), expected);
}

TEST(Requests, ReadSzlAsksForTheModeTransitionList) {
    const Bytes expected = {
        0x32, 0x07, 0x00, 0x00,  // S7 user data
        0x00, 0x06,              // PDU reference
        0x00, 0x08, 0x00, 0x08,  // parameter length 8, data length 8
        0x00, 0x01, 0x12,        // user data parameter head
        0x04,                    // 4 bytes follow
        0x11,                    // method: request
        0x44,                    // type request, group CPU functions
        0x01,                    // read SZL
        0x00,                    // sequence number
        0xFF, 0x09, 0x00, 0x04,  // data item: octet string of 4 bytes
        0x04, 0x24,              // SZL-ID 0x0424: current mode transition
        0x00, 0x00,              // index 0
    };
    EXPECT_EQ(s7::plc_status_request(6), expected);
}

// ---------------------------------------------------------------------------------------------
// TPKT header (RFC 1006) and connection confirm (ISO 8073).

struct TpktCase {
    const char* name;
    Bytes header;
    std::size_t cap;
    Code code;
    std::size_t tpdu_size;
};

class Tpkt : public testing::TestWithParam<TpktCase> {};

TEST_P(Tpkt, Parses) {
    const TpktCase& c = GetParam();
    std::size_t size = 12345;
    EXPECT_EQ(iso::parse_tpkt_header(ByteView(c.header), c.cap, size), c.code);
    if (c.code == Code::kOk) {
        EXPECT_EQ(size, c.tpdu_size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Tpkt,
    testing::Values(
        TpktCase{"Smallest", {0x03, 0x00, 0x00, 0x07}, 487, Code::kOk, 3},
        TpktCase{"AtCap", {0x03, 0x00, 0x01, 0xE7}, 487, Code::kOk, 483},
        TpktCase{"OneBeyondCap", {0x03, 0x00, 0x01, 0xE8}, 487, Code::kIsoTpktLength, 0},
        TpktCase{"Largest", {0x03, 0x00, 0xFF, 0xFF}, 487, Code::kIsoTpktLength, 0},
        TpktCase{"ShorterThanDataHeader", {0x03, 0x00, 0x00, 0x06}, 487, Code::kIsoTpktLength, 0},
        TpktCase{"Zero", {0x03, 0x00, 0x00, 0x00}, 487, Code::kIsoTpktLength, 0},
        TpktCase{"Version2", {0x02, 0x00, 0x00, 0x16}, 487, Code::kIsoInvalidTpkt, 0},
        TpktCase{"ReservedSet", {0x03, 0x01, 0x00, 0x16}, 487, Code::kIsoInvalidTpkt, 0},
        TpktCase{"HttpAnswer", {'H', 'T', 'T', 'P'}, 487, Code::kIsoInvalidTpkt, 0},
        TpktCase{"Truncated", {0x03, 0x00, 0x00}, 487, Code::kIsoInvalidTpkt, 0}),
    case_name<TpktCase>);

struct ConfirmCase {
    const char* name;
    Bytes tpdu;
    Code code;
};

class Confirm : public testing::TestWithParam<ConfirmCase> {};

TEST_P(Confirm, Parses) {
    EXPECT_EQ(iso::parse_connect_confirm(ByteView(GetParam().tpdu)), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Tpdus, Confirm,
    testing::Values(
        ConfirmCase{"WithParameters",
                    {0x11, 0xD0,              // LI 17, CC
                     0x00, 0x01, 0x00, 0x02,  // destination, source reference
                     0x00,                    // class 0
                     0xC0, 0x01, 0x0A,        // TPDU size 1024
                     0xC1, 0x02, 0x01, 0x00,  // calling TSAP
                     0xC2, 0x02, 0x01, 0x02},  // called TSAP
                    Code::kOk},
        ConfirmCase{"WithoutParameters", {0x06, 0xD0, 0x00, 0x01, 0x00, 0x02, 0x00}, Code::kOk},
        ConfirmCase{"DisconnectRequest",
                    {0x06, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00},  // DR, reason 0
                    Code::kIsoConnectRejected},
        ConfirmCase{"ErrorTpdu", {0x04, 0x70, 0x00, 0x01, 0x00}, Code::kIsoConnectRejected},
        ConfirmCase{"DataInsteadOfConfirm", {0x02, 0xF0, 0x80}, Code::kIsoInvalidConfirm},
        ConfirmCase{"LengthIndicatorTooLong",
                    {0x07, 0xD0, 0x00, 0x01, 0x00, 0x02, 0x00}, Code::kIsoInvalidConfirm},
        ConfirmCase{"LengthIndicatorTooShort",
                    {0x05, 0xD0, 0x00, 0x01, 0x00, 0x02, 0x00}, Code::kIsoInvalidConfirm},
        ConfirmCase{"Class4", {0x06, 0xD0, 0x00, 0x01, 0x00, 0x02, 0x40},
                    Code::kIsoInvalidConfirm},
        ConfirmCase{"ParameterRunsPastEnd",
                    {0x09, 0xD0, 0x00, 0x01, 0x00, 0x02, 0x00,  // fixed part
                     0xC1, 0x04, 0x01},                         // calling TSAP claims 4 bytes
                    Code::kIsoInvalidConfirm},
        ConfirmCase{"TpduSizeOutOfRange",
                    {0x09, 0xD0, 0x00, 0x01, 0x00, 0x02, 0x00,  // fixed part
                     0xC0, 0x01, 0x0E},                         // TPDU size 2^14
                    Code::kIsoInvalidConfirm},
        ConfirmCase{"Empty", {}, Code::kIsoInvalidConfirm}),
    case_name<ConfirmCase>);

// ---------------------------------------------------------------------------------------------
// Data TPDUs joined into one answer.

struct StreamCase {
    const char* name;
    std::size_t max_tsdu;
    Bytes stream;  // TPKTs as they arrive
    Code code;     // of the first failing step, or kOk
    Bytes tsdu;    // the joined answer when kOk
};

class Assembler : public testing::TestWithParam<StreamCase> {};

TEST_P(Assembler, JoinsOrRejects) {
    const StreamCase& c = GetParam();
    iso::TsduAssembler a(c.max_tsdu);
    std::size_t pos = 0;
    bool done = false;
    Code code = Code::kOk;
    while (!done && code == Code::kOk) {
        ASSERT_LE(pos + a.wanted(), c.stream.size()) << "stream ends before the answer";
        const std::size_t wanted = a.wanted();
        code = a.push(ByteView(c.stream.data() + pos, wanted), done);
        pos += wanted;
    }
    EXPECT_EQ(code, c.code);
    if (c.code == Code::kOk) {
        EXPECT_EQ(a.tsdu(), c.tsdu);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Assembler,
    testing::Values(
        StreamCase{"OneTpdu",
                   480,
                   {0x03, 0x00, 0x00, 0x09,  // TPKT, length 9
                    0x02, 0xF0, 0x80,        // DT, end of TSDU
                    0xAA, 0xBB},             // user data
                   Code::kOk,
                   {0xAA, 0xBB}},
        StreamCase{"ThreeTpdusJoined",
                   480,
                   {0x03, 0x00, 0x00, 0x09, 0x02, 0xF0, 0x00, 0x01, 0x02,  // DT, more follows
                    0x03, 0x00, 0x00, 0x08, 0x02, 0xF0, 0x01, 0x03,        // DT nr 1, more
                    0x03, 0x00, 0x00, 0x0A, 0x02, 0xF0, 0x82, 0x04, 0x05, 0x06},  // DT, EOT
                   Code::kOk,
                   {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
        StreamCase{"EmptyLastTpdu",
                   480,
                   {0x03, 0x00, 0x00, 0x08, 0x02, 0xF0, 0x00, 0x01,  // DT with one byte
                    0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x80},       // DT, EOT, nothing
                   Code::kOk,
                   {0x01}},
        StreamCase{"EmptyMiddleTpdu",
                   480,
                   {0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x00},  // DT without data or EOT
                   Code::kIsoInvalidTpdu,
                   {}},
        StreamCase{"JoinedBeyondPdu",
                   4,
                   {0x03, 0x00, 0x00, 0x0A, 0x02, 0xF0, 0x00, 0x01, 0x02, 0x03,  // 3 bytes
                    0x03, 0x00, 0x00, 0x09, 0x02, 0xF0, 0x80, 0x04, 0x05},  // 2 more: 5 > 4
                   Code::kIsoAnswerTooLong,
                   {}},
        StreamCase{"TpktBeyondPdu",
                   4,
                   {0x03, 0x00, 0x00, 0x0C,  // 12 = 4 + 3 + 5 data bytes, PDU is 4
                    0x02, 0xF0, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05},
                   Code::kIsoTpktLength,
                   {}},
        StreamCase{"DisconnectRequest",
                   480,
                   {0x03, 0x00, 0x00, 0x0B,                           // TPKT, length 11
                    0x06, 0x80, 0x00, 0x01, 0x00, 0x02, 0x00},  // DR
                   Code::kIsoDisconnected,
                   {}},
        StreamCase{"ConfirmInData",
                   480,
                   {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x00, 0x01, 0x00, 0x02, 0x00},
                   Code::kIsoInvalidTpdu,
                   {}},
        StreamCase{"DataLengthIndicator3",
                   480,
                   {0x03, 0x00, 0x00, 0x08, 0x03, 0xF0, 0x80, 0x00},  // LI 3 in a DT
                   Code::kIsoInvalidTpdu,
                   {}}),
    case_name<StreamCase>);

// ---------------------------------------------------------------------------------------------
// S7 answers. Each table row is one whole answer PDU (the joined TSDU).

struct SetupCase {
    const char* name;
    Bytes pdu;
    Code code;
    std::uint16_t granted;
    std::uint16_t jobs = 1;  // granted to an ask for 4
};

class Setup : public testing::TestWithParam<SetupCase> {};

TEST_P(Setup, Parses) {
    const SetupCase& c = GetParam();
    std::uint16_t granted = 0;
    std::uint16_t jobs = 0;
    EXPECT_EQ(s7::parse_setup_answer(ByteView(c.pdu), 1, 480, 4, granted, jobs), c.code);
    if (c.code == Code::kOk) {
        EXPECT_EQ(granted, c.granted);
        EXPECT_EQ(jobs, c.jobs);
    }
}

// Setup answer with the given header error and granted length.
Bytes setup_answer(std::uint8_t rosctr, std::uint16_t ref, std::uint8_t error_class,
                   std::uint8_t error_code, std::uint16_t pdu, std::uint8_t calling = 1,
                   std::uint8_t called = 1) {
    return {0x32, rosctr,                       // protocol id, ROSCTR
            0x00, 0x00,                         // redundancy identification
            static_cast<std::uint8_t>(ref >> 8), static_cast<std::uint8_t>(ref),
            0x00, 0x08, 0x00, 0x00,             // parameter length 8, data length 0
            error_class, error_code,            // error class, error code
            0xF0, 0x00,                         // setup communication, reserved
            0x00, calling, 0x00, called,        // max AmQ calling, called
            static_cast<std::uint8_t>(pdu >> 8), static_cast<std::uint8_t>(pdu)};
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Setup,
    testing::Values(
        SetupCase{"Grants480", setup_answer(0x03, 1, 0, 0, 480), Code::kOk, 480},
        SetupCase{"Grants240", setup_answer(0x03, 1, 0, 0, 240), Code::kOk, 240},
        SetupCase{"GrantsThreeJobs", setup_answer(0x03, 1, 0, 0, 480, 3, 3), Code::kOk, 480, 3},
        SetupCase{"JobsTheFewerWay", setup_answer(0x03, 1, 0, 0, 480, 3, 2), Code::kOk, 480, 2},
        SetupCase{"JobsCalledFewer", setup_answer(0x03, 1, 0, 0, 480, 2, 3), Code::kOk, 480, 2},
        SetupCase{"JobsNeverAboveTheAsk", setup_answer(0x03, 1, 0, 0, 480, 9, 9), Code::kOk, 480,
                  4},
        SetupCase{"NoJobsIsOne", setup_answer(0x03, 1, 0, 0, 480, 0, 0), Code::kOk, 480, 1},
        SetupCase{"OneWayNoJobsIsOne", setup_answer(0x03, 1, 0, 0, 480, 5, 0), Code::kOk, 480, 1},
        SetupCase{"GrantsZero", setup_answer(0x03, 1, 0, 0, 0), Code::kS7InvalidPdu, 0},
        SetupCase{"GrantsBelowMinimum", setup_answer(0x03, 1, 0, 0, 35), Code::kS7InvalidPdu, 0},
        SetupCase{"GrantsMoreThanAsked", setup_answer(0x03, 1, 0, 0, 960), Code::kS7InvalidPdu,
                  0},
        SetupCase{"WrongReference", setup_answer(0x03, 2, 0, 0, 480), Code::kS7WrongReference,
                  0},
        SetupCase{"Job", setup_answer(0x01, 1, 0, 0, 480), Code::kS7InvalidHeader, 0},
        SetupCase{"ErrorClassNoResources", setup_answer(0x02, 1, 0x83, 0x04, 480),
                  Code::kCpuNoResources, 0},
        SetupCase{"AckWithoutDataOrError", setup_answer(0x02, 1, 0, 0, 480),
                  Code::kS7InvalidHeader, 0},
        SetupCase{"NotS7",
                  {0x72, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
                   0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0xE0},  // protocol id 0x72
                  Code::kS7InvalidHeader, 0},
        SetupCase{"ParameterLengthBeyondPdu",
                  {0x32, 0x03, 0x00, 0x00, 0x00, 0x01,
                   0x00, 0x10, 0x00, 0x00,  // parameter length 16, only 8 follow
                   0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0xE0},
                  Code::kS7InvalidLength, 0},
        SetupCase{"ShortParameter",
                  {0x32, 0x03, 0x00, 0x00, 0x00, 0x01,
                   0x00, 0x02, 0x00, 0x00,  // parameter length 2
                   0x00, 0x00, 0xF0, 0x00},
                  Code::kS7InvalidLength, 0},
        SetupCase{"WrongFunction",
                  {0x32, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
                   0x04, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0xE0},  // read var function
                  Code::kS7WrongFunction, 0},
        SetupCase{"HeaderOnly", {0x32, 0x03, 0x00, 0x00, 0x00, 0x01}, Code::kS7InvalidHeader, 0},
        SetupCase{"Empty", {}, Code::kS7InvalidHeader, 0}),
    case_name<SetupCase>);

struct ReadCase {
    const char* name;
    Bytes pdu;
    std::size_t count;
    Code code;
    Bytes data;
};

class Read : public testing::TestWithParam<ReadCase> {};

TEST_P(Read, Parses) {
    const ReadCase& c = GetParam();
    Bytes out(c.count + 8, 0xEE);  // guard bytes beyond the asked count
    EXPECT_EQ(s7::parse_read_answer(ByteView(c.pdu), 0x0102, c.count, out.data()), c.code);
    Bytes expected = c.code == Code::kOk ? c.data : Bytes(c.count, 0xEE);
    expected.resize(c.count + 8, 0xEE);
    EXPECT_EQ(out, expected) << "written only on success and only count bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Read,
    testing::Values(
        ReadCase{"ThreeBytes",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02,  // ack data, reference 0x0102
                  0x00, 0x02, 0x00, 0x07,              // parameter length 2, data length 7
                  0x00, 0x00,                          // no error
                  0x04, 0x01,                          // read var, one item
                  0xFF, 0x04, 0x00, 0x18,              // success, BYTE, 24 bits
                  0x11, 0x22, 0x33},
                 3, Code::kOk, {0x11, 0x22, 0x33}},
        ReadCase{"OctetStringCountsBytes",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x06, 0x00, 0x00,
                  0x04, 0x01,
                  0xFF, 0x09, 0x00, 0x02,  // success, octet string, 2 bytes
                  0xAB, 0xCD},
                 2, Code::kOk, {0xAB, 0xCD}},
        ReadCase{"OddDataWithFillByte",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x06, 0x00, 0x00,
                  0x04, 0x01, 0xFF, 0x04, 0x00, 0x08,
                  0x7F, 0x00},  // one data byte, one fill byte
                 1, Code::kOk, {0x7F}},
        ReadCase{"FewerBytesThanAsked",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x06, 0x00, 0x00,
                  0x04, 0x01, 0xFF, 0x04, 0x00, 0x10,  // 16 bits
                  0x11, 0x22},
                 3, Code::kS7WrongDataLength, {}},
        ReadCase{"MoreBytesThanAsked",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00,
                  0x04, 0x01, 0xFF, 0x04, 0x00, 0x20,  // 32 bits
                  0x11, 0x22, 0x33, 0x44},
                 3, Code::kS7WrongDataLength, {}},
        ReadCase{"ItemLengthBeyondData",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x05, 0x00, 0x00,
                  0x04, 0x01, 0xFF, 0x04, 0x00, 0x18,  // 24 bits announced
                  0x11},                               // one byte present
                 3, Code::kS7WrongDataLength, {}},
        ReadCase{"TrailingBytes",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00,
                  0x04, 0x01, 0xFF, 0x04, 0x00, 0x10, 0x11, 0x22,
                  0x00, 0x00},  // nothing may follow even data
                 2, Code::kS7WrongDataLength, {}},
        ReadCase{"BitLengthNotWholeBytes",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x05, 0x00, 0x00,
                  0x04, 0x01, 0xFF, 0x04, 0x00, 0x07, 0x11},  // 7 bits
                 1, Code::kS7WrongDataLength, {}},
        ReadCase{"UnknownTransportSize",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x05, 0x00, 0x00,
                  0x04, 0x01, 0xFF, 0x0F, 0x00, 0x01, 0x11},
                 1, Code::kS7InvalidTransportSize, {}},
        ReadCase{"ObjectDoesNotExist",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00,
                  0x04, 0x01, 0x0A, 0x00, 0x00, 0x00},  // return code 0x0A
                 1, Code::kCpuItemNotAvailable, {}},
        ReadCase{"AddressOutOfRange",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00,
                  0x04, 0x01, 0x05, 0x00, 0x00, 0x00},  // return code 0x05
                 1, Code::kCpuAddressOutOfRange, {}},
        ReadCase{"TwoItems",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0A, 0x00, 0x00,
                  0x04, 0x02,                          // read var, two items
                  0xFF, 0x04, 0x00, 0x08, 0x11, 0x00,  // item 1 and fill byte
                  0xFF, 0x04, 0x00, 0x08},             // item 2 cut short
                 1, Code::kS7WrongItemCount, {}},
        ReadCase{"NoItems",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                  0x04, 0x00},
                 1, Code::kS7WrongItemCount, {}},
        ReadCase{"WrongReference",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x03,  // reference 0x0103
                  0x00, 0x02, 0x00, 0x05, 0x00, 0x00, 0x04, 0x01, 0xFF, 0x04, 0x00, 0x08, 0x11},
                 1, Code::kS7WrongReference, {}},
        ReadCase{"AccessErrorClass",
                 {0x32, 0x02, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00,
                  0x87, 0x01},  // ack, error class: access error
                 1, Code::kCpuAccessError, {}},
        ReadCase{"FunctionNotAvailable",
                 {0x32, 0x02, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00,
                  0x81, 0x04},  // context not supported
                 1, Code::kCpuFunctionNotAvailable, {}},
        ReadCase{"SetupFunction",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x05, 0x00, 0x00,
                  0xF0, 0x01, 0xFF, 0x04, 0x00, 0x08, 0x11},
                 1, Code::kS7WrongFunction, {}},
        ReadCase{"DataHeaderCut",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00,
                  0x04, 0x01, 0xFF, 0x04},  // item header stops after two bytes
                 1, Code::kS7InvalidLength, {}},
        ReadCase{"DataLengthBeyondPdu",
                 {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0xFF, 0xFF, 0x00, 0x00,
                  0x04, 0x01, 0xFF, 0x04, 0x00, 0x08, 0x11},
                 1, Code::kS7InvalidLength, {}}),
    case_name<ReadCase>);

// A multi-item read var answer: the item results as a single read of each would give them.
struct ItemOutcome {
    Code code;
    Bytes data;
};

struct MultiReadCase {
    const char* name;
    Bytes pdu;
    std::vector<std::size_t> counts;
    Code code;
    std::vector<ItemOutcome> items;  // when code is kOk
};

class MultiRead : public testing::TestWithParam<MultiReadCase> {};

TEST_P(MultiRead, Parses) {
    const MultiReadCase& c = GetParam();
    std::vector<s7::ItemResult> results(1);  // anything there is replaced or cleared
    EXPECT_EQ(s7::parse_read_answer(ByteView(c.pdu), 0x0102, c.counts, results), c.code);
    if (c.code != Code::kOk) {
        EXPECT_TRUE(results.empty()) << "no item result for a request that failed";
        return;
    }
    ASSERT_EQ(results.size(), c.items.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].code, c.items[i].code) << "item " << i;
        const Bytes data(results[i].data.data, results[i].data.data + results[i].data.size);
        EXPECT_EQ(data, c.items[i].data) << "item " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MultiRead,
    testing::Values(
        MultiReadCase{"MixedResults",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02,  // ack data, reference 0x0102
                       0x00, 0x02, 0x00, 0x11,              // parameter length 2, data 17
                       0x00, 0x00,                          // no error
                       0x04, 0x03,                          // read var, three items
                       0xFF, 0x04, 0x00, 0x10, 0xAA, 0xBB,  // success, BYTE, 16 bits
                       0x0A, 0x00, 0x00, 0x00,              // object does not exist
                       0xFF, 0x04, 0x00, 0x18, 0x11, 0x22, 0x33},  // 24 bits, last: no fill
                      {2, 1, 3}, Code::kOk,
                      {{Code::kOk, {0xAA, 0xBB}},
                       {Code::kCpuItemNotAvailable, {}},
                       {Code::kOk, {0x11, 0x22, 0x33}}}},
        MultiReadCase{"PastTheEndAmongGoodOnes",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00,
                       0x04, 0x03,
                       0xFF, 0x04, 0x00, 0x08, 0x01, 0x00,  // 8 bits and the fill byte
                       0x05, 0x00, 0x00, 0x00,              // address out of range
                       0xFF, 0x04, 0x00, 0x10, 0x02, 0x03}, // 16 bits
                      {1, 4, 2}, Code::kOk,
                      {{Code::kOk, {0x01}},
                       {Code::kCpuAddressOutOfRange, {}},
                       {Code::kOk, {0x02, 0x03}}}},
        MultiReadCase{"OddLengthsAndTheirFillBytes",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x13, 0x00, 0x00,
                       0x04, 0x03,
                       0xFF, 0x04, 0x00, 0x08, 0x7F, 0x00,        // 1 byte, fill
                       0xFF, 0x04, 0x00, 0x18, 0x01, 0x02, 0x03,  // 3 bytes,
                       0x00,                                      //   fill
                       0xFF, 0x04, 0x00, 0x08, 0x09},             // 1 byte, last: no fill
                      {1, 3, 1}, Code::kOk,
                      {{Code::kOk, {0x7F}}, {Code::kOk, {0x01, 0x02, 0x03}}, {Code::kOk, {0x09}}}},
        MultiReadCase{"FillByteAfterTheLastOddItem",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0C, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x04, 0x00, 0x10, 0x01, 0x02,
                       0xFF, 0x04, 0x00, 0x08, 0x05, 0x00},  // 1 byte and a fill byte
                      {2, 1}, Code::kOk,
                      {{Code::kOk, {0x01, 0x02}}, {Code::kOk, {0x05}}}},
        MultiReadCase{"RefusedItemsWithALengthButNoData",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00,
                       0x04, 0x03,
                       0x05, 0x00, 0x00, 0x04,                    // out of range, "length 4"
                       0xFF, 0x04, 0x00, 0x18, 0x03, 0x04, 0x05,  // 3 bytes,
                       0x01,                                      //   fill byte (any value)
                       0x0A, 0x00, 0x00, 0x04},                   // not available, "length 4"
                      {4, 3, 2}, Code::kOk,
                      {{Code::kCpuAddressOutOfRange, {}},
                       {Code::kOk, {0x03, 0x04, 0x05}},
                       {Code::kCpuItemNotAvailable, {}}}},
        MultiReadCase{"OctetStringCountsBytes",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0C, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x09, 0x00, 0x01, 0xAB, 0x00,  // octet string, 1 byte, fill
                       0xFF, 0x04, 0x00, 0x10, 0xCD, 0xEF},
                      {1, 2}, Code::kOk,
                      {{Code::kOk, {0xAB}}, {Code::kOk, {0xCD, 0xEF}}}},
        MultiReadCase{"EveryItemRefused",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00,
                       0x04, 0x02,
                       0x03, 0x00, 0x00, 0x00,   // access denied
                       0x0A, 0x00, 0x00, 0x00},  // object does not exist
                      {2, 2}, Code::kOk,
                      {{Code::kCpuAccessDenied, {}}, {Code::kCpuItemNotAvailable, {}}}},
        MultiReadCase{"FewerItemsThanAsked",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x06, 0x00, 0x00,
                       0x04, 0x01,                           // one item
                       0xFF, 0x04, 0x00, 0x10, 0x01, 0x02},  // the first one's data
                      {2, 2}, Code::kS7WrongItemCount, {}},
        MultiReadCase{"MoreItemsThanAsked",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0C, 0x00, 0x00,
                       0x04, 0x02,                           // two items
                       0xFF, 0x04, 0x00, 0x10, 0x01, 0x02,
                       0xFF, 0x04, 0x00, 0x10, 0x03, 0x04},
                      {2}, Code::kS7WrongItemCount, {}},
        MultiReadCase{"ItemLengthOtherThanItsAmount",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0B, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x04, 0x00, 0x08, 0x01, 0x00,  // 1 byte where 2 were asked
                       0xFF, 0x04, 0x00, 0x08, 0x03},
                      {2, 1}, Code::kS7WrongDataLength, {}},
        MultiReadCase{"MoreBytesThanAsked",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0D, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x04, 0x00, 0x10, 0x01, 0x02,        // as asked
                       0xFF, 0x04, 0x00, 0x18, 0x03, 0x04, 0x05}, // 3 bytes where 2 were asked
                      {2, 2}, Code::kS7WrongDataLength, {}},
        MultiReadCase{"ClaimsMoreThanTheAnswerHolds",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0C, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x04, 0x7F, 0xF8, 0x01, 0x02,  // 4095 bytes claimed
                       0xFF, 0x04, 0x00, 0x10, 0x03, 0x04},
                      {2, 2}, Code::kS7WrongDataLength, {}},
        MultiReadCase{"OctetStringLongerThanAsked",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0A, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x09, 0x00, 0x02, 0x01, 0x02,  // 2 bytes where 1 was asked
                       0x0A, 0x00, 0x00, 0x00},
                      {1, 2}, Code::kS7WrongDataLength, {}},
        MultiReadCase{"LastItemDataCut",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0B, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x04, 0x00, 0x10, 0x01, 0x02,
                       0xFF, 0x04, 0x00, 0x10, 0x03},  // 16 bits announced, 8 present
                      {2, 2}, Code::kS7WrongDataLength, {}},
        MultiReadCase{"SecondItemHeaderCut",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x04, 0x00, 0x10, 0x01, 0x02,
                       0xFF, 0x04},  // item header stops after two bytes
                      {2, 2}, Code::kS7InvalidLength, {}},
        MultiReadCase{"SecondItemMissing",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x06, 0x00, 0x00,
                       0x04, 0x02,                           // two items announced
                       0xFF, 0x04, 0x00, 0x10, 0x01, 0x02},  // one present
                      {2, 2}, Code::kS7InvalidLength, {}},
        MultiReadCase{"FillByteMissingBetweenItems",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0B, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x04, 0x00, 0x08, 0x01,        // odd, no fill byte after it: the
                       0xFF, 0x04, 0x00, 0x10, 0x02, 0x03}, // next header is read one byte on
                      {1, 2}, Code::kS7WrongDataLength, {}},  // and a byte is left over
        MultiReadCase{"TrailingBytes",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0E, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x04, 0x00, 0x10, 0x01, 0x02,
                       0xFF, 0x04, 0x00, 0x10, 0x03, 0x04,
                       0x00, 0x00},  // nothing may follow the last item
                      {2, 2}, Code::kS7WrongDataLength, {}},
        MultiReadCase{"TwoBytesAfterTheLastOddItem",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0D, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x04, 0x00, 0x10, 0x01, 0x02,
                       0xFF, 0x04, 0x00, 0x08, 0x03, 0x00, 0x00},  // fill byte and one more
                      {2, 1}, Code::kS7WrongDataLength, {}},
        MultiReadCase{"RefusedItemCarriesData",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0C, 0x00, 0x00,
                       0x04, 0x02,
                       0x05, 0x04, 0x00, 0x10, 0x01, 0x02,  // out of range, yet 16 bits:
                       0xFF, 0x04, 0x00, 0x10, 0x03, 0x04},  // read as the next item's
                      {2, 2}, Code::kS7WrongDataLength, {}},  // header, 4 bytes are left over
        MultiReadCase{"BitLengthNotWholeBytes",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0B, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x04, 0x00, 0x08, 0x01, 0x00,
                       0xFF, 0x04, 0x00, 0x07, 0x02},  // 7 bits
                      {1, 1}, Code::kS7WrongDataLength, {}},
        MultiReadCase{"UnknownTransportSize",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x0B, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x04, 0x00, 0x08, 0x01, 0x00,
                       0xFF, 0x0F, 0x00, 0x01, 0x02},  // transport size 0x0F
                      {1, 1}, Code::kS7InvalidTransportSize, {}},
        MultiReadCase{"WrongReference",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x03,  // reference 0x0103
                       0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x04, 0x02,
                       0x0A, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00},
                      {1, 1}, Code::kS7WrongReference, {}},
        MultiReadCase{"WrongFunction",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00,
                       0x05, 0x02,  // write var
                       0xFF, 0x04, 0x00, 0x08, 0x01, 0x00, 0xFF, 0x04},
                      {1, 1}, Code::kS7WrongFunction, {}},
        MultiReadCase{"RequestRefusedAsAWhole",
                      {0x32, 0x02, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00,
                       0x84, 0x04},  // ack, error class: service processing
                      {1, 1}, Code::kCpuServiceProcessing, {}},
        MultiReadCase{"DataLengthBeyondPdu",
                      {0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x00, 0x20, 0x00, 0x00,
                       0x04, 0x02,
                       0xFF, 0x04, 0x00, 0x08, 0x01, 0x00, 0xFF, 0x04, 0x00, 0x08, 0x02},
                      {1, 1}, Code::kS7InvalidLength, {}}),
    case_name<MultiReadCase>);

// A read clock answer around the given 10-byte stamp.
Bytes clock_answer(const Bytes& stamp, std::uint16_t error = 0, std::uint8_t result = 0xFF) {
    Bytes pdu = {
        0x32, 0x07, 0x00, 0x00,  // S7 user data
        0x00, 0x09,              // PDU reference
        0x00, 0x0C, 0x00, 0x0E,  // parameter length 12, data length 14
        0x00, 0x01, 0x12,        // parameter head
        0x08,                    // 8 bytes follow
        0x12,                    // method: response
        0x87,                    // type response, group time functions
        0x01,                    // read clock
        0x01, 0x00, 0x00,        // sequence number, data unit reference, last data unit
        static_cast<std::uint8_t>(error >> 8), static_cast<std::uint8_t>(error),
        result, 0x09, 0x00, 0x0A,  // return code, octet string, 10 bytes
    };
    pdu.insert(pdu.end(), stamp.begin(), stamp.end());
    return pdu;
}

struct ClockCase {
    const char* name;
    Bytes pdu;
    Code code;
    S7ClockRecord clock;  // sec, min, hour, mday, mon, year, wday, yday, isdst
};

class ClockAnswer : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockAnswer, Parses) {
    const ClockCase& c = GetParam();
    S7ClockRecord got{-1, -1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(s7::parse_clock_answer(ByteView(c.pdu), 9, got), c.code);
    if (c.code == Code::kOk) {
        EXPECT_EQ(std::memcmp(&got, &c.clock, sizeof got), 0)
            << got.year << "-" << got.mon << "-" << got.mday << " " << got.hour << ":" << got.min
            << ":" << got.sec << " wday " << got.wday << " yday " << got.yday;
    }
}

// Stamp: reserved, century, year, month, day, hour, minute, second, ms (2 digits), ms + weekday.
INSTANTIATE_TEST_SUITE_P(
    Answers, ClockAnswer,
    testing::Values(
        ClockCase{"NewYearsEve2021",
                  clock_answer({0x00, 0x20, 0x21, 0x12, 0x31, 0x23, 0x59, 0x59, 0x99, 0x96}),
                  Code::kOk, S7ClockRecord{59, 59, 23, 31, 11, 121, 5, 364, 0}},
        ClockCase{"LeapDay2024",
                  clock_answer({0x00, 0x20, 0x24, 0x02, 0x29, 0x08, 0x05, 0x00, 0x00, 0x05}),
                  Code::kOk, S7ClockRecord{0, 5, 8, 29, 1, 124, 4, 59, 0}},
        ClockCase{"NoCenturyByte1995",
                  clock_answer({0x00, 0x00, 0x95, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}),
                  Code::kOk, S7ClockRecord{0, 0, 0, 1, 0, 95, 0, 0, 0}},
        ClockCase{"NoCenturyByte2089",
                  clock_answer({0x00, 0x00, 0x89, 0x03, 0x01, 0x12, 0x00, 0x00, 0x00, 0x01}),
                  Code::kOk, S7ClockRecord{0, 0, 12, 1, 2, 189, 2, 59, 0}},
        ClockCase{"Feb29In2023",
                  clock_answer({0x00, 0x20, 0x23, 0x02, 0x29, 0x00, 0x00, 0x00, 0x00, 0x01}),
                  Code::kS7InvalidClock, {}},
        ClockCase{"Month13",
                  clock_answer({0x00, 0x20, 0x23, 0x13, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}),
                  Code::kS7InvalidClock, {}},
        ClockCase{"Hour24",
                  clock_answer({0x00, 0x20, 0x23, 0x01, 0x01, 0x24, 0x00, 0x00, 0x00, 0x01}),
                  Code::kS7InvalidClock, {}},
        ClockCase{"NotBcd",
                  clock_answer({0x00, 0x20, 0x23, 0x01, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x01}),
                  Code::kS7InvalidClock, {}},
        ClockCase{"ParameterError",
                  clock_answer({0x00, 0x20, 0x23, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01},
                               0x8104),
                  Code::kCpuFunctionNotAvailable, {}},
        ClockCase{"ItemError",
                  clock_answer({0x00, 0x20, 0x23, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, 0,
                               0x0A),
                  Code::kCpuItemNotAvailable, {}},
        ClockCase{"StampCut",
                  [] {
                      Bytes b = clock_answer({0x00, 0x20, 0x23, 0x01, 0x01, 0x00, 0x00, 0x00});
                      b[9] = 0x0C;  // data length 12 to match what is there
                      return b;
                  }(),
                  Code::kS7WrongDataLength, {}},
        ClockCase{"WrongGroup",
                  [] {
                      Bytes b = clock_answer(Bytes(10, 0));
                      b[15] = 0x84;  // type response, group CPU functions
                      return b;
                  }(),
                  Code::kS7WrongFunction, {}},
        ClockCase{"WrongReference",
                  [] {
                      Bytes b = clock_answer(Bytes(10, 0));
                      b[5] = 0x0A;
                      return b;
                  }(),
                  Code::kS7WrongReference, {}},
        ClockCase{"AckDataInsteadOfUserData",
                  [] {
                      Bytes b = clock_answer(Bytes(10, 0));
                      b[1] = 0x03;
                      return b;
                  }(),
                  Code::kS7InvalidHeader, {}},
        ClockCase{"DataLengthBeyondPdu",
                  [] {
                      Bytes b = clock_answer(Bytes(10, 0));
                      b[9] = 0x20;
                      return b;
                  }(),
                  Code::kS7InvalidLength, {}}),
    case_name<ClockCase>);

// A read SZL answer of list 0x0424 with one record whose mode byte (bzu-id) is given.
Bytes status_answer(std::uint8_t bzu_id) {
    return {
        0x32, 0x07, 0x00, 0x00,  //  0 S7 user data
        0x00, 0x09,              //  4 PDU reference
        0x00, 0x0C, 0x00, 0x20,  //  6 parameter length 12, data length 32
        0x00, 0x01, 0x12,        // 10 parameter head
        0x08,                    // 13 8 bytes follow
        0x12,                    // 14 method: response
        0x84,                    // 15 type response, group CPU functions
        0x01,                    // 16 read SZL
        0x00, 0x00, 0x00,        // 17 sequence number, data unit reference, last data unit
        0x00, 0x00,              // 20 no error
        0xFF, 0x09, 0x00, 0x1C,  // 22 success, octet string, 28 bytes
        0x04, 0x24, 0x00, 0x00,  // 26 SZL-ID 0x0424, index 0
        0x00, 0x14, 0x00, 0x01,  // 30 one record of 20 bytes
        0x51, 0x44, 0xFF,        // 34 record: ereig, ae
        bzu_id,                  // 37   bzu-id: previous mode, mode
        0x00, 0x00, 0x00, 0x00,  // 38   reserved
        0x00, 0x00, 0x00, 0x00,  // 42   anlinfo1 to 4
        0x26, 0x12, 0x16, 0x14, 0x09, 0x25, 0x00, 0x03,  // 46 time stamp
    };
}

// The pdu with bytes written from at on.
Bytes patched(Bytes pdu, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        pdu.at(at++) = b;
    }
    return pdu;
}

// The answer cut or grown to size, with the header's data length and the item's length set to
// match, so that the fault is found past them.
Bytes resized(Bytes pdu, std::size_t size) {
    pdu.resize(size, 0x00);
    const std::size_t data = size - 22;
    pdu[8] = static_cast<std::uint8_t>(data >> 8);
    pdu[9] = static_cast<std::uint8_t>(data);
    if (data >= 4) {
        pdu[24] = static_cast<std::uint8_t>((data - 4) >> 8);
        pdu[25] = static_cast<std::uint8_t>(data - 4);
    }
    return pdu;
}

// What the Snap7 server answers for a list it does not keep: parameter error 0xD402, and a
// data item with return code 0x0A and nothing in it.
const Bytes kSzlRefused = {
    0x32, 0x07, 0x00, 0x00, 0x00, 0x09, 0x00, 0x0C, 0x00, 0x04,  // user data, data length 4
    0x00, 0x01, 0x12, 0x08, 0x12, 0x84, 0x01, 0x00, 0x00, 0x00,
    0xD4, 0x02,                                                  // error: SZL group
    0x0A, 0x00, 0x00, 0x00,                                      // item not available
};

struct StatusCase {
    const char* name;
    Bytes pdu;
    Code code;
    int status;  // when kOk
};

class PlcStatusAnswer : public testing::TestWithParam<StatusCase> {};

TEST_P(PlcStatusAnswer, Parses) {
    const StatusCase& c = GetParam();
    int status = -1;
    EXPECT_EQ(s7::parse_plc_status_answer(ByteView(c.pdu), 9, status), c.code);
    EXPECT_EQ(status, c.code == Code::kOk ? c.status : -1) << "written only on success";
}

constexpr int kRun = 0x08;
constexpr int kStop = 0x04;
constexpr int kUnknown = 0x00;

INSTANTIATE_TEST_SUITE_P(
    Modes, PlcStatusAnswer,
    testing::Values(
        StatusCase{"Run", status_answer(0x08), Code::kOk, kRun},
        StatusCase{"RunRedundant", status_answer(0x09), Code::kOk, kRun},
        StatusCase{"StopUpdate", status_answer(0x01), Code::kOk, kStop},
        StatusCase{"StopResetMemory", status_answer(0x02), Code::kOk, kStop},
        StatusCase{"StopInternal", status_answer(0x04), Code::kOk, kStop},
        StatusCase{"RunAfterStartUp", status_answer(0x58), Code::kOk, kRun},
        StatusCase{"StopSelfInitAfterStopInternal", status_answer(0x43), Code::kOk, kStop},
        // The mode before, RUN, in the high nibble does not make the mode now RUN.
        StatusCase{"StopAfterRun", status_answer(0x84), Code::kOk, kStop},
        StatusCase{"NoModeAfterRun", status_answer(0x80), Code::kOk, kUnknown},
        StatusCase{"NoMode", status_answer(0x00), Code::kOk, kUnknown},
        StatusCase{"StartUpCompleteRestart", status_answer(0x05), Code::kOk, kUnknown},
        StatusCase{"StartUpRestart", status_answer(0x07), Code::kOk, kUnknown},
        StatusCase{"Hold", status_answer(0x0A), Code::kOk, kUnknown},
        StatusCase{"Defect", status_answer(0x0D), Code::kOk, kUnknown},
        StatusCase{"FirstOfTwoRecords",
                   patched(resized(status_answer(0x08), 54 + 20),
                           32, {0x00, 0x02}),  // two records: RUN, then one of zeros
                   Code::kOk, kRun}),
    case_name<StatusCase>);

INSTANTIATE_TEST_SUITE_P(
    Refusals, PlcStatusAnswer,
    testing::Values(
        StatusCase{"ListNotKept", kSzlRefused, Code::kCpuItemNotAvailable, 0},
        StatusCase{"ServiceNotOffered", patched(kSzlRefused, 20, {0x81, 0x04}),
                   Code::kCpuFunctionNotAvailable, 0},
        StatusCase{"ItemNotAvailableWithoutParameterError", patched(kSzlRefused, 20, {0, 0}),
                   Code::kCpuItemNotAvailable, 0}),
    case_name<StatusCase>);

INSTANTIATE_TEST_SUITE_P(
    Malformed, PlcStatusAnswer,
    testing::Values(
        StatusCase{"WrongReference", patched(status_answer(0x08), 5, {0x0A}),
                   Code::kS7WrongReference, 0},
        StatusCase{"AckDataInsteadOfUserData", patched(status_answer(0x08), 1, {0x03}),
                   Code::kS7InvalidHeader, 0},
        StatusCase{"CutInsideTheHeader", Bytes{0x32, 0x07, 0x00, 0x00, 0x00, 0x09, 0x00},
                   Code::kS7InvalidHeader, 0},
        StatusCase{"DataLengthBeyondPdu", patched(status_answer(0x08), 8, {0x00, 0x40}),
                   Code::kS7InvalidLength, 0},
        StatusCase{"ParameterOfEightBytes",
                   patched(resized(status_answer(0x08), 54), 6, {0x00, 0x08, 0x00, 0x24}),
                   Code::kS7InvalidLength, 0},
        StatusCase{"ResponseMethodMissing", patched(status_answer(0x08), 14, {0x11}),
                   Code::kS7InvalidHeader, 0},
        StatusCase{"TimeGroup", patched(status_answer(0x08), 15, {0x87}),
                   Code::kS7WrongFunction, 0},
        StatusCase{"RequestType", patched(status_answer(0x08), 15, {0x44}),
                   Code::kS7WrongFunction, 0},
        StatusCase{"OtherSubfunction", patched(status_answer(0x08), 16, {0x02}),
                   Code::kS7WrongFunction, 0},
        StatusCase{"OtherList", patched(status_answer(0x08), 26, {0x01, 0x24}),
                   Code::kS7WrongFunction, 0},
        StatusCase{"OtherIndex", patched(status_answer(0x08), 28, {0x00, 0x01}),
                   Code::kS7WrongFunction, 0},
        StatusCase{"NoData", resized(status_answer(0x08), 22), Code::kS7InvalidLength, 0},
        StatusCase{"ItemHeadOnly", resized(status_answer(0x08), 26),
                   Code::kS7WrongDataLength, 0},
        StatusCase{"TransportSizeInBits", patched(status_answer(0x08), 23, {0x04}),
                   Code::kS7InvalidTransportSize, 0},
        StatusCase{"ItemLongerThanData", patched(status_answer(0x08), 24, {0x00, 0x1D}),
                   Code::kS7WrongDataLength, 0},
        StatusCase{"ItemShorterThanData", patched(status_answer(0x08), 24, {0x00, 0x1B}),
                   Code::kS7WrongDataLength, 0},
        StatusCase{"NoRecord", patched(resized(status_answer(0x08), 34), 32, {0x00, 0x00}),
                   Code::kS7WrongDataLength, 0},
        StatusCase{"MoreRecordsThanSent", patched(status_answer(0x08), 32, {0x00, 0x02}),
                   Code::kS7WrongDataLength, 0},
        StatusCase{"RecordShorterThanSent", patched(status_answer(0x08), 30, {0x00, 0x13}),
                   Code::kS7WrongDataLength, 0},
        StatusCase{"RecordEndsBeforeItsModeByte",
                   patched(resized(status_answer(0x08), 37),  // SZL header, 3 bytes
                           30, {0x00, 0x03, 0x00, 0x01}),   // one record of 3 bytes
                   Code::kS7WrongDataLength, 0},
        // 0x4001 records of 20 bytes: 20 bytes in all when counted in 16 bits.
        StatusCase{"RecordCountWrapsIn16Bits", patched(status_answer(0x08), 32, {0x40, 0x01}),
                   Code::kS7WrongDataLength, 0}),
    case_name<StatusCase>);

// Every shorter cut of a good answer, its lengths made to agree, is an error: none passes for a
// status (and, under the sanitizers, none is read past its end).
TEST(PlcStatusAnswerCut, EveryCutIsAnError) {
    const Bytes good = status_answer(0x08);
    for (std::size_t size = 22; size < good.size(); ++size) {
        const Bytes cut = resized(good, size);
        const Bytes exact(cut.begin(), cut.end());  // no spare capacity to read into
        int status = -1;
        EXPECT_NE(s7::parse_plc_status_answer(ByteView(exact), 9, status), Code::kOk) << size;
        EXPECT_EQ(status, -1) << size;
    }
}

// clang-format on

// ---------------------------------------------------------------------------------------------
// Addresses.

struct AddressCase {
    const char* name;
    const char* text;
    Code code;
    const char* host;
    std::uint16_t port;
};

class Address : public testing::TestWithParam<AddressCase> {};

TEST_P(Address, Parses) {
    const AddressCase& c = GetParam();
    Endpoint e;
    EXPECT_EQ(parse_address(c.text, e), c.code);
    if (c.code == Code::kOk) {
        EXPECT_EQ(e.host, c.host);
        EXPECT_EQ(e.port, c.port);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Address,
    testing::Values(AddressCase{"Ipv4", "192.168.0.1", Code::kOk, "192.168.0.1", 102},
                    AddressCase{"Ipv4WithPort", "127.0.0.1:1102", Code::kOk, "127.0.0.1", 1102},
                    AddressCase{"HostName", "plc-7.example", Code::kOk, "plc-7.example", 102},
                    AddressCase{"HostNameWithPort", "localhost:65535", Code::kOk, "localhost",
                                65535},
                    AddressCase{"BracketedIpv6", "[::1]", Code::kOk, "::1", 102},
                    AddressCase{"BracketedIpv6WithPort", "[fe80::1%eth0]:2000", Code::kOk,
                                "fe80::1%eth0", 2000},
                    AddressCase{"BareIpv6", "2001:db8::5", Code::kOk, "2001:db8::5", 102},
                    AddressCase{"Empty", "", Code::kTcpInvalidAddress, "", 0},
                    AddressCase{"Null", nullptr, Code::kTcpInvalidAddress, "", 0},
                    AddressCase{"PortZero", "10.0.0.1:0", Code::kTcpInvalidAddress, "", 0},
                    AddressCase{"PortTooBig", "10.0.0.1:65536", Code::kTcpInvalidAddress, "", 0},
                    AddressCase{"PortNotDecimal", "10.0.0.1:0x66", Code::kTcpInvalidAddress, "", 0},
                    AddressCase{"EmptyPort", "10.0.0.1:", Code::kTcpInvalidAddress, "", 0},
                    AddressCase{"EmptyHost", ":102", Code::kTcpInvalidAddress, "", 0},
                    AddressCase{"UnclosedBracket", "[::1", Code::kTcpInvalidAddress, "", 0},
                    AddressCase{"JunkAfterBracket", "[::1]102", Code::kTcpInvalidAddress, "", 0},
                    AddressCase{"BracketedIpv4", "[10.0.0.1]", Code::kTcpInvalidAddress, "", 0},
                    AddressCase{"Blank", "10.0.0.1 ", Code::kTcpInvalidAddress, "", 0}),
    case_name<AddressCase>);

TEST(Address, OverlongTextIsRejected) {
    const std::string text(300, 'a');
    Endpoint e;
    EXPECT_EQ(parse_address(text.c_str(), e), Code::kTcpInvalidAddress);
}

// ---------------------------------------------------------------------------------------------
// Codes and their texts.

TEST(ErrorTable, EveryTextNamesTheLayerOfItsCode) {
    int known = 0;
    for (int code = 1; code < 1000; ++code) {
        const char* text = error_text(code);
        if (text == nullptr) {
            continue;
        }
        ++known;
        const char* prefix = code < 200   ? "TCP : "
                             : code < 300 ? "ISO : "
                             : code < 400 ? "S7 : "
                             : code < 500 ? "CPU : "
                                          : "CLI : ";
        EXPECT_EQ(std::string(text).rfind(prefix, 0), 0u) << code << " " << text;
        EXPECT_LT(std::strlen(text), 64u) << code;
    }
    EXPECT_GE(known, 40);
    EXPECT_EQ(error_text(0), nullptr);
    EXPECT_EQ(error_text(-1), nullptr);
}

TEST(ErrorTable, ReferencePageListsEveryCodeWithItsText) {
    std::ifstream page(QUABREL_REFERENCE_PAGE);
    ASSERT_TRUE(page) << QUABREL_REFERENCE_PAGE;
    // Rows of the code table: "| 103 | TCP : Connection refused | ... |"
    std::map<int, std::string> documented;
    std::string line;
    while (std::getline(page, line)) {
        int code = 0;
        char text[80] = {};
        if (std::sscanf(line.c_str(), "| %d | %79[^|]|", &code, text) == 2) {
            std::string t(text);
            t.erase(t.find_last_not_of(' ') + 1);
            documented[code] = t;
        }
    }
    for (int code = 1; code < 1000; ++code) {
        const char* text = error_text(code);
        if (text != nullptr) {
            EXPECT_EQ(documented[code], text) << code;
            documented.erase(code);
        }
    }
    for (const auto& extra : documented) {
        ADD_FAILURE() << "documented but unknown: " << extra.first << " " << extra.second;
    }
}

TEST(ErrorTable, ItemReturnCodes) {
    const struct {
        std::uint8_t return_code;
        const char* text;
    } cases[] = {
        {0x01, "CPU : Hardware fault"},
        {0x03, "CPU : Access denied"},
        {0x05, "CPU : Address out of range"},
        {0x06, "CPU : Data type not supported"},
        {0x07, "CPU : Data type inconsistent"},
        {0x0A, "CPU : Item not available"},
        {0x00, "CPU : Item error"},
        {0x42, "CPU : Item error"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(error_text(static_cast<int>(item_error(c.return_code))), c.text)
            << int{c.return_code};
    }
}

TEST(ErrorTable, OnlyTransportAndProtocolFaultsBreakTheConnection) {
    EXPECT_TRUE(breaks_connection(Code::kTcpReceiveTimeout));
    EXPECT_TRUE(breaks_connection(Code::kIsoTpktLength));
    EXPECT_TRUE(breaks_connection(Code::kS7WrongReference));
    EXPECT_TRUE(breaks_connection(Code::kS7WrongDataLength));
    EXPECT_FALSE(breaks_connection(Code::kCpuItemNotAvailable));
    EXPECT_FALSE(breaks_connection(Code::kCpuAccessError));
    EXPECT_FALSE(breaks_connection(Code::kS7InvalidClock));
    EXPECT_FALSE(breaks_connection(Code::kCliInvalidParameter));
}

}  // namespace
}  // namespace quabrel
