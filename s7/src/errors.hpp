// Result codes of the library, grouped by the layer that failed.
#ifndef QUABREL_ERRORS_HPP
#define QUABREL_ERRORS_HPP

#include <cstdint>

namespace quabrel {

// The numbers are part of the binary interface: never renumber, only add.
// 1xx TCP, 2xx ISO (RFC 1006 / ISO 8073), 3xx S7 protocol, 4xx controller, 5xx client use.
enum class Code : int {
    kOk = 0,

    kTcpInvalidAddress = 101,
    kTcpHostNotFound = 102,
    kTcpConnectionRefused = 103,
    kTcpConnectTimeout = 104,
    kTcpUnreachable = 105,
    kTcpSocketError = 106,
    kTcpSendTimeout = 107,
    kTcpSendFailed = 108,
    kTcpReceiveTimeout = 109,
    kTcpConnectionReset = 110,
    kTcpConnectionClosed = 111,
    kTcpReceiveFailed = 112,

    kIsoConnectRejected = 201,
    kIsoInvalidTpkt = 202,
    kIsoTpktLength = 203,
    kIsoInvalidTpdu = 204,
    kIsoInvalidConfirm = 205,
    kIsoDisconnected = 206,
    kIsoAnswerTooLong = 207,

    kS7InvalidPdu = 301,
    kS7InvalidHeader = 302,
    kS7WrongReference = 303,
    kS7InvalidLength = 304,
    kS7WrongFunction = 305,
    kS7WrongItemCount = 306,
    kS7WrongDataLength = 307,
    kS7InvalidTransportSize = 308,
    kS7InvalidClock = 309,

    kCpuHardwareFault = 401,
    kCpuAccessDenied = 402,
    kCpuAddressOutOfRange = 403,
    kCpuDataTypeNotSupported = 404,
    kCpuDataTypeInconsistent = 405,
    kCpuItemNotAvailable = 406,
    kCpuItemError = 407,
    kCpuApplicationRelationship = 410,
    kCpuObjectDefinition = 411,
    kCpuNoResources = 412,
    kCpuServiceProcessing = 413,
    kCpuSupplies = 414,
    kCpuAccessError = 415,
    kCpuFunctionNotAvailable = 416,
    kCpuError = 417,

    kCliInvalidHandle = 501,
    kCliInvalidParameter = 502,
    kCliNotConnected = 503,
    kCliOutOfMemory = 504,
    kCliInternalError = 505,
    kCliUnknownCode = 506,
    kCliTooManyItems = 507,
    kCliSizeOverPdu = 508,
    kCliTimeLimit = 509,
};

// The short English text of a code, or nullptr for a code the library does not know.
const char* error_text(int code);

// Maps an item return code of a read answer (S7 data item, 0xFF = success).
Code item_error(std::uint8_t return_code);

// Maps the error class and code of an S7 acknowledge header (both non-zero-checked by the caller).
Code header_error(std::uint8_t error_class, std::uint8_t error_code);

// Maps the error code of an S7 user data parameter (non-zero).
Code userdata_error(std::uint16_t error_code);

// True for a failure after which the byte stream can no longer be trusted: the connection goes.
bool breaks_connection(Code code);

}  // namespace quabrel

#endif
