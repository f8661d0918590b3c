// The query of the server's scan: `profile=NAME&request=REQUEST[&kind=KIND]` taken apart,
// decoded and judged before anything touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/setup.h"

namespace pelorin {

enum class QueryProblem {
    kNone,
    // The profile is no plain file name of the installation directory: answered as missing,
    // without a look at the file system.
    kProfileNotPlain,
    // A malformed or repeated parameter, an unknown one, a missing request or an unknown kind:
    // answered as an invalid request.
    kRequestInvalid,
};

struct ScanQuery {
    std::string profile;
    std::string request;
    std::optional<InstallKind> kind;  // none: the installation's
    QueryProblem problem = QueryProblem::kNone;
};

// The query part of a target, after its "?"; `+` is a blank and %XX a byte, as forms send them.
ScanQuery parse_scan_query(std::string_view query);

// `text` with %XX decoded and `+` as a blank; none when a % is not followed by two hex digits.
std::optional<std::string> decode_query_part(std::string_view text);

}  // namespace pelorin
