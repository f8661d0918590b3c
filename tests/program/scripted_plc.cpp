// The in-process S7 library of the program tests: scripted results and a call record.
#include "scripted_plc.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pelorin::testing {

namespace {

// Stands in for the S7 client library inside the test process: plain functions with the library's
// signatures act on the one script that g_current points to. The constructor sets that pointer and
// the destructor clears it, so a script must be alive whenever the program under test makes a
// call. The functions reach the program as pointers in an S7Api table, and the tables differ in
// which optional calls they offer. A typical call first records itself, which may run the test's
// on_call hook, then takes a scripted result, and only when that is 0 answers from the script's
// areas, clock or status.
ScriptedPlc* g_current = nullptr;
constexpr S7Object kHandle = 0x5eed;

// Throws when no script is alive, so a call made too late or too early ends in a clear error
// instead of a null dereference.
ScriptedPlc& current() {
    if (g_current == nullptr) {
        throw std::logic_error("no ScriptedPlc alive");
    }
    return *g_current;
}

// Joins the values as they appear in the call record: {"10", "2"} gives "(10,2)". A length over 1
// means that something already follows the opening bracket, so a comma is due.
std::string args(std::initializer_list<std::string> values) {
    std::string text = "(";
    for (const std::string& value : values) {
        text += (text.size() > 1 ? "," : "") + value;
    }
    return text + ")";
}

S7Object S7_API create() {
    current().record("Create");
    return kHandle;
}

void S7_API destroy(S7Object* client) {
    // The handle is recorded before it is zeroed, so destroying a client made by create() reads
    // Destroy(24301), which is 0x5eed in decimal.
    current().record("Destroy" + args({std::to_string(*client)}));
    *client = 0;
}

int S7_API set_connection_type(S7Object, uint16_t type) {
    current().record("SetConnectionType" + args({std::to_string(type)}));
    return current().next_result("SetConnectionType");
}

int S7_API connect_to(S7Object, const char* address, int rack, int slot) {
    ScriptedPlc& plc = current();
    plc.record("ConnectTo" + args({address, std::to_string(rack), std::to_string(slot)}));
    const int result = plc.next_result("ConnectTo");
    // Follows the result in both directions: a scripted failure also clears a connection that was
    // up before.
    plc.connected = result == 0;
    return result;
}

int S7_API set_connection_params(S7Object, const char* address, uint16_t local, uint16_t remote) {
    current().record("SetConnectionParams" +
                     args({address, std::to_string(local), std::to_string(remote)}));
    return current().next_result("SetConnectionParams");
}

int S7_API connect(S7Object) {
    ScriptedPlc& plc = current();
    plc.record("Connect");
    const int result = plc.next_result("Connect");
    plc.connected = result == 0;
    return result;
}

int S7_API disconnect(S7Object) {
    ScriptedPlc& plc = current();
    plc.record("Disconnect");
    // Cleared before the result is taken, so a scripted error from Disconnect still leaves the
    // script disconnected.
    plc.connected = false;
    return plc.next_result("Disconnect");
}

int S7_API get_connected(S7Object, int* flag) {
    ScriptedPlc& plc = current();
    plc.record("GetConnected");
    // Scripted flags are used up one per call and let a test report a lost connection while
    // `connected` stays true. The flag is written even when the scripted return code is an error.
    if (!plc.connected_flags.empty()) {
        *flag = plc.connected_flags.front();
        plc.connected_flags.pop_front();
    } else {
        *flag = plc.connected ? 1 : 0;
    }
    return plc.next_result("GetConnected");
}

int S7_API get_pdu_length(S7Object, int* requested, int* negotiated) {
    ScriptedPlc& plc = current();
    plc.record("GetPduLength");
    *requested = plc.pdu_requested;
    *negotiated = plc.pdu_negotiated;
    return 0;
}

// Gives null for an area the test never filled, which the callers turn into kOutOfRange.
const std::vector<uint8_t>* find_area(const ScriptedPlc& plc, char letter) {
    const auto it = plc.areas.find(letter);
    return it == plc.areas.end() ? nullptr : &it->second;
}

int S7_API db_read(S7Object, int db, int start, int size, void* buffer) {
    ScriptedPlc& plc = current();
    plc.record("DBRead" + args({std::to_string(db), std::to_string(start), std::to_string(size)}));
    // Checked before the queue, so a broken connection does not use up results scripted for later
    // reads.
    if (plc.broken != 0) {
        return plc.broken;
    }
    const auto it = plc.blocks.find(db);
    // A missing block never reaches read(), so the queue is consulted here. A scripted error wins
    // over kNoBlock, and either path takes at most one result per call.
    if (it == plc.blocks.end()) {
        const int scripted = plc.next_result("DBRead");
        return scripted != 0 ? scripted : ScriptedPlc::kNoBlock;
    }
    return plc.read(&it->second, start, size, buffer);
}

// The letter is a template argument because the library's function pointers have no room for extra
// data; each area gets its own function with the same signature.
template <char Letter>
int S7_API area_read(S7Object, int start, int size, void* buffer) {
    ScriptedPlc& plc = current();
    // Must come before read(), which takes the name of the result queue from the newest record,
    // here "MBRead" for merkers.
    plc.record(std::string(1, Letter) + "BRead" +
               args({std::to_string(start), std::to_string(size)}));
    return plc.read(find_area(plc, Letter), start, size, buffer);
}

int S7_API read_multi_vars(S7Object, TS7DataItem* items, int count) {
    ScriptedPlc& plc = current();
    std::string text;
    std::size_t answer = 14;
    for (int i = 0; i < count; ++i) {
        const TS7DataItem& item = items[i];
        const char area = item.Area == 0x81 ? 'E' : item.Area == 0x82 ? 'A' : 'M';
        // One entry per item, area and start, then the length: a block item followed by a merker
        // item reads "DB5.0+4,M10+2".
        text += (i > 0 ? "," : "") +
                (item.Area == 0x84 ? "DB" + std::to_string(item.DBNumber) + "."
                                   : std::string(1, area)) +
                std::to_string(item.Start) + "+" + std::to_string(item.Amount);
        // Adds up the size of the reply: 4 bytes and the data per item, plus a fill byte after an
        // odd length unless the item is last. Items of 1 and 2 bytes give 14 + 6 + 6 = 26.
        answer += 4 + static_cast<std::size_t>(item.Amount) +
                  (item.Amount % 2 == 1 && i + 1 < count ? 1 : 0);
    }
    plc.record("ReadMultiVars(" + text + ")");
    if (plc.broken != 0) {
        return plc.broken;
    }
    // Tested before the PDU size, so 21 items give kTooManyItems even where they would not fit
    // either. Neither refusal uses up a scripted result.
    if (count > 20) {
        return ScriptedPlc::kTooManyItems;
    }
    const auto pdu = static_cast<std::size_t>(plc.pdu_negotiated);
    // Request and reply must both fit. At the default PDU of 240 that allows 19 items (12 + 12 *
    // 19 = 240), or a single item of 222 bytes (14 + 4 + 222 = 240).
    if (12 + 12 * static_cast<std::size_t>(count) > pdu || answer > pdu) {
        return ScriptedPlc::kSizeOverPdu;
    }
    const int scripted = plc.next_result("ReadMultiVars");
    if (scripted != 0) {
        // The code is kept in `broken`, which connecting again does not reset; without this switch
        // the error concerns this one call only.
        if (plc.multi_read_breaks) {
            plc.broken = scripted;
            plc.connected = false;
        }
        return scripted;
    }
    // From here on the call itself succeeds; a failure is reported in the item's own Result, and
    // the other items are still filled.
    for (int i = 0; i < count; ++i) {
        TS7DataItem& item = items[i];
        const std::vector<uint8_t>* bytes = nullptr;
        if (item.Area == 0x84) {
            const auto it = plc.blocks.find(item.DBNumber);
            if (it == plc.blocks.end()) {
                item.Result = ScriptedPlc::kNoBlock;
                continue;
            }
            bytes = &it->second;
        } else {
            bytes = find_area(plc, item.Area == 0x81 ? 'E' : item.Area == 0x82 ? 'A' : 'M');
        }
        // The "Item" queue is handed out in item order and carries on into the next call. Items
        // whose block is missing were skipped above and take nothing from it.
        const int scripted_item = plc.next_result("Item");
        if (scripted_item != 0) {
            item.Result = scripted_item;
        } else if (bytes == nullptr ||
                   static_cast<std::size_t>(item.Start) + static_cast<std::size_t>(item.Amount) >
                       bytes->size()) {
            item.Result = ScriptedPlc::kOutOfRange;
        } else {
            std::memcpy(item.pdata, bytes->data() + item.Start,
                        static_cast<std::size_t>(item.Amount));
            item.Result = 0;
        }
    }
    return 0;
}

int S7_API get_plc_date_time(S7Object, S7ClockRecord* clock) {
    ScriptedPlc& plc = current();
    plc.record("GetPlcDateTime");
    // The exception leaves after the call is recorded but before a scripted result is taken.
    if (plc.clock_throws) {
        throw std::runtime_error("clock query blew up");
    }
    const int result = plc.next_result("GetPlcDateTime");
    if (result == 0) {
        *clock = plc.clock;
    }
    return result;
}

int S7_API get_plc_status(S7Object, int* status) {
    ScriptedPlc& plc = current();
    plc.record("GetPlcStatus");
    if (plc.broken != 0) {
        return plc.broken;
    }
    const int result = plc.next_result("GetPlcStatus");
    // The caller's variable is written on success only; after an error it keeps its old value.
    if (result == 0) {
        *status = plc.cpu_status;
    }
    return result;
}

int S7_API set_jobs(S7Object, int jobs) {
    ScriptedPlc& plc = current();
    plc.record("SetJobs" + args({std::to_string(jobs)}));
    plc.jobs_asked = jobs;
    return 0;
}

// Leaves no entry in the call record. The granted number is 0 until a connection is up, whatever
// jobs_granted says.
int S7_API get_jobs(S7Object, int* requested, int* granted) {
    ScriptedPlc& plc = current();
    *requested = plc.jobs_asked;
    *granted = plc.connected ? plc.jobs_granted : 0;
    return 0;
}

// Each request as its own call would answer it, so that a run through the list can be held
// against the same run made call by call.
int S7_API read_list(S7Object handle, TQbRequest* list, int count, int32_t time_left_ms) {
    ScriptedPlc& plc = current();
    plc.record("ReadList" + args({std::to_string(count)}));
    const int64_t deadline = plc.now_ms() + time_left_ms;
    for (int i = 0; i < count; ++i) {
        TQbRequest& request = list[i];
        // Looked at anew for each request, since on_call may move the clock during a call. With
        // 5000 ms at the start, a first call taking 2001 ms leaves 2999, and the rest get 509
        // without being made; exactly 3000 is still enough. The loop goes on so that every request
        // receives a Result.
        if (deadline - plc.now_ms() < 3000) {
            request.Result = 509;
            continue;
        }
        switch (request.Kind) {
            case QbRequestClock:
                request.Result =
                    get_plc_date_time(handle, static_cast<S7ClockRecord*>(request.pdata));
                break;
            case QbRequestStatus:
                request.Result = get_plc_status(handle, static_cast<int*>(request.pdata));
                break;
            // Amount counts items here, not bytes, and pdata points to the item array. The inner
            // call adds its own record after the ReadList entry.
            case QbRequestItems:
                request.Result = read_multi_vars(handle, static_cast<TS7DataItem*>(request.pdata),
                                                 request.Amount);
                break;
            default:
                switch (request.Area) {
                    case 0x81:
                        request.Result =
                            area_read<'E'>(handle, request.Start, request.Amount, request.pdata);
                        break;
                    case 0x82:
                        request.Result =
                            area_read<'A'>(handle, request.Start, request.Amount, request.pdata);
                        break;
                    case 0x83:
                        request.Result =
                            area_read<'M'>(handle, request.Start, request.Amount, request.pdata);
                        break;
                    // Area codes other than the three above are read as a data block.
                    default:
                        request.Result = db_read(handle, request.DBNumber, request.Start,
                                                 request.Amount, request.pdata);
                        break;
                }
        }
    }
    // Success of the list says nothing about its requests; the caller has to check each Result.
    return 0;
}

int S7_API error_text(int code, char* text, int length) {
    ScriptedPlc& plc = current();
    plc.record("ErrorText" + args({std::to_string(code)}));
    const auto it = plc.error_texts.find(code);
    // Without a text or any room the buffer stays untouched and the call fails.
    if (it == plc.error_texts.end() || length <= 0) {
        return 1;
    }
    const std::size_t room = static_cast<std::size_t>(length);
    const std::size_t n = std::min(room, it->second.size());
    std::memcpy(text, it->second.data(), n);
    // The terminator is written only if the text leaves room for it, so a text that fills the
    // buffer ends without one and the caller must go by the length.
    if (n < room) {
        text[n] = '\0';
    }
    return 0;
}

}  // namespace

ScriptedPlc::ScriptedPlc() {
    error_texts[kOutOfRange] = "CPU : Address out of range";
    error_texts[kNoBlock] = "CPU : Item not available";
    // 31 December 2021, 23:59:59
    clock.sec = 59;
    clock.min = 59;
    clock.hour = 23;
    clock.mday = 31;
    // Months count from 0 and years from 1900, as in the C library's tm: 11 is December and 121 is
    // 2021.
    clock.mon = 11;
    clock.year = 121;
    g_current = this;
}

ScriptedPlc::~ScriptedPlc() {
    // If a newer script has taken over, destroying the older one must not unseat it.
    if (g_current == this) {
        g_current = nullptr;
    }
}

const S7Api& ScriptedPlc::api() {
    // Built once and holding no script: each function looks up the current one when called, so the
    // table stays valid from test to test.
    static const S7Api table = [] {
        S7Api api;
        api.Cli_Create = create;
        api.Cli_Destroy = destroy;
        api.Cli_SetConnectionType = set_connection_type;
        api.Cli_ConnectTo = connect_to;
        api.Cli_SetConnectionParams = set_connection_params;
        api.Cli_Connect = connect;
        api.Cli_Disconnect = disconnect;
        api.Cli_GetConnected = get_connected;
        api.Cli_GetPduLength = get_pdu_length;
        api.Cli_DBRead = db_read;
        api.Cli_EBRead = area_read<'E'>;
        api.Cli_ABRead = area_read<'A'>;
        api.Cli_MBRead = area_read<'M'>;
        api.Cli_GetPlcDateTime = get_plc_date_time;
        api.Cli_ErrorText = error_text;
        return api;
    }();
    return table;
}

const S7Api& ScriptedPlc::api_for(bool multi_read, bool plc_status, bool list) {
    static const auto table = [](int index) {
        S7Api api = ScriptedPlc::api();
        api.Cli_ReadMultiVars = (index & 1) != 0 ? read_multi_vars : nullptr;
        api.Cli_GetPlcStatus = (index & 2) != 0 ? get_plc_status : nullptr;
        if ((index & 4) != 0) {
            api.Qb_SetJobs = set_jobs;
            api.Qb_GetJobs = get_jobs;
            api.Qb_ReadList = read_list;
        }
        return api;
    };
    // The position in the array must equal the index its table was built from: multi-read and list
    // without status is 1 + 4 = 5.
    static const S7Api tables[8] = {table(0), table(1), table(2), table(3),
                                    table(4), table(5), table(6), table(7)};
    return tables[(multi_read ? 1 : 0) | (plc_status ? 2 : 0) | (list ? 4 : 0)];
}

const S7Api& ScriptedPlc::api_with_multi_read() {
    static const S7Api table = [] {
        S7Api api = ScriptedPlc::api();
        api.Cli_ReadMultiVars = read_multi_vars;
        return api;
    }();
    return table;
}

void ScriptedPlc::record(std::string call) {
    calls.push_back(std::move(call));
    // The hook gets the bare name, "MBRead" for "MBRead(10,2)". It runs before the call picks its
    // result, so it can still change results, contents or the clock for this very call.
    if (on_call) {
        on_call(calls.back().substr(0, calls.back().find('(')));
    }
}

// A scripted 0 also counts as a turn: {0, 5} lets the first call behave normally and fails the
// second with 5.
int ScriptedPlc::next_result(const std::string& function) {
    auto& queue = results[function];
    if (queue.empty()) {
        return 0;
    }
    const int result = queue.front();
    queue.pop_front();
    return result;
}

// Needs the caller to have recorded its call just before, as the queue name comes from the last
// record. A break comes first, then a scripted error, then the range check.
int ScriptedPlc::read(const std::vector<uint8_t>* area, int start, int size, void* buffer) {
    if (broken != 0) {
        return broken;
    }
    const std::string function = calls.back().substr(0, calls.back().find('('));
    const int scripted = next_result(function);
    if (scripted != 0) {
        return scripted;
    }
    // Negative values are ruled out before the casts, which would turn them into huge numbers. In
    // an area of 14 bytes, start 12 with size 2 still fits and size 3 does not.
    if (area == nullptr || start < 0 || size < 0 ||
        static_cast<std::size_t>(start) + static_cast<std::size_t>(size) > area->size()) {
        return kOutOfRange;
    }
    std::memcpy(buffer, area->data() + start, static_cast<std::size_t>(size));
    return 0;
}

}  // namespace pelorin::testing
