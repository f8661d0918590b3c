// The library's result codes: their texts, and the mapping of S7 and item error codes.
#include "errors.hpp"

namespace quabrel {
namespace {

struct Entry {
    Code code;
    const char* text;
};

// The one table of texts; tests walk it, the reference page lists it.
constexpr Entry kTexts[] = {
    {Code::kTcpInvalidAddress, "TCP : Invalid address"},
    {Code::kTcpHostNotFound, "TCP : Host not found"},
    {Code::kTcpConnectionRefused, "TCP : Connection refused"},
    {Code::kTcpConnectTimeout, "TCP : Connection timed out"},
    {Code::kTcpUnreachable, "TCP : Network unreachable"},
    {Code::kTcpSocketError, "TCP : Socket error"},
    {Code::kTcpSendTimeout, "TCP : Send timed out"},
    {Code::kTcpSendFailed, "TCP : Send failed"},
    {Code::kTcpReceiveTimeout, "TCP : Receive timed out"},
    {Code::kTcpConnectionReset, "TCP : Connection reset by peer"},
    {Code::kTcpConnectionClosed, "TCP : Connection closed by peer"},
    {Code::kTcpReceiveFailed, "TCP : Receive failed"},

    {Code::kIsoConnectRejected, "ISO : Connection rejected"},
    {Code::kIsoInvalidTpkt, "ISO : Invalid TPKT header"},
    {Code::kIsoTpktLength, "ISO : Invalid TPKT length"},
    {Code::kIsoInvalidTpdu, "ISO : Invalid TPDU"},
    {Code::kIsoInvalidConfirm, "ISO : Invalid connection confirm"},
    {Code::kIsoDisconnected, "ISO : Disconnected by peer"},
    {Code::kIsoAnswerTooLong, "ISO : Answer longer than PDU"},

    {Code::kS7InvalidPdu, "S7 : Invalid PDU length negotiated"},
    {Code::kS7InvalidHeader, "S7 : Invalid header"},
    {Code::kS7WrongReference, "S7 : Wrong PDU reference"},
    {Code::kS7InvalidLength, "S7 : Invalid parameter or data length"},
    {Code::kS7WrongFunction, "S7 : Wrong function in answer"},
    {Code::kS7WrongItemCount, "S7 : Wrong item count"},
    {Code::kS7WrongDataLength, "S7 : Wrong data length"},
    {Code::kS7InvalidTransportSize, "S7 : Invalid transport size"},
    {Code::kS7InvalidClock, "S7 : Invalid clock value"},

    {Code::kCpuHardwareFault, "CPU : Hardware fault"},
    {Code::kCpuAccessDenied, "CPU : Access denied"},
    {Code::kCpuAddressOutOfRange, "CPU : Address out of range"},
    {Code::kCpuDataTypeNotSupported, "CPU : Data type not supported"},
    {Code::kCpuDataTypeInconsistent, "CPU : Data type inconsistent"},
    {Code::kCpuItemNotAvailable, "CPU : Item not available"},
    {Code::kCpuItemError, "CPU : Item error"},
    {Code::kCpuApplicationRelationship, "CPU : Application relationship error"},
    {Code::kCpuObjectDefinition, "CPU : Object definition error"},
    {Code::kCpuNoResources, "CPU : No resources available"},
    {Code::kCpuServiceProcessing, "CPU : Service processing error"},
    {Code::kCpuSupplies, "CPU : Supplies error"},
    {Code::kCpuAccessError, "CPU : Access error"},
    {Code::kCpuFunctionNotAvailable, "CPU : Function not available"},
    {Code::kCpuError, "CPU : Error"},

    {Code::kCliInvalidHandle, "CLI : Invalid handle"},
    {Code::kCliInvalidParameter, "CLI : Invalid parameter"},
    {Code::kCliNotConnected, "CLI : Not connected"},
    {Code::kCliOutOfMemory, "CLI : Out of memory"},
    {Code::kCliInternalError, "CLI : Internal error"},
    {Code::kCliUnknownCode, "CLI : Unknown error code"},
    {Code::kCliTooManyItems, "CLI : Too many items"},
    {Code::kCliSizeOverPdu, "CLI : Size over PDU"},
    {Code::kCliTimeLimit, "CLI : Time limit, not sent"},
};

}  // namespace

const char* error_text(int code) {
    for (const Entry& e : kTexts) {
        if (static_cast<int>(e.code) == code) {
            return e.text;
        }
    }
    return nullptr;
}

Code item_error(std::uint8_t return_code) {
    // Return codes of an S7 data item (read var answer).
    switch (return_code) {
        case 0x01:
            return Code::kCpuHardwareFault;
        case 0x03:
            return Code::kCpuAccessDenied;
        case 0x05:
            return Code::kCpuAddressOutOfRange;
        case 0x06:
            return Code::kCpuDataTypeNotSupported;
        case 0x07:
            return Code::kCpuDataTypeInconsistent;
        case 0x0A:
            return Code::kCpuItemNotAvailable;
        default:
            return Code::kCpuItemError;
    }
}

Code header_error(std::uint8_t error_class, std::uint8_t error_code) {
    // 0x81 04: the controller does not know the service (context not supported).
    if (error_class == 0x81 && error_code == 0x04) {
        return Code::kCpuFunctionNotAvailable;
    }
    // Error classes of the S7 acknowledge header.
    switch (error_class) {
        case 0x81:
            return Code::kCpuApplicationRelationship;
        case 0x82:
            return Code::kCpuObjectDefinition;
        case 0x83:
            return Code::kCpuNoResources;
        case 0x84:
            return Code::kCpuServiceProcessing;
        case 0x85:
            return Code::kCpuSupplies;
        case 0x87:
            return Code::kCpuAccessError;
        default:
            return Code::kCpuError;
    }
}

Code userdata_error(std::uint16_t error_code) {
    // The user data parameter repeats the class in its high byte.
    return header_error(static_cast<std::uint8_t>(error_code >> 8),
                        static_cast<std::uint8_t>(error_code & 0xFF));
}

bool breaks_connection(Code code) {
    const int c = static_cast<int>(code);
    if (c >= 100 && c < 400) {
        return code != Code::kS7InvalidClock;
    }
    return code == Code::kCliOutOfMemory || code == Code::kCliInternalError;
}

}  // namespace quabrel
