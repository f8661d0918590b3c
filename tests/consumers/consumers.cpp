// The consumers' daemons and what the tests read back from them (processes: tests/support).
#include "consumers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pelorin::consumers {

namespace {

using namespace std::chrono_literals;
using support::Clock;

// How often the waits below look again; what they wait for takes tens of milliseconds or more.
constexpr auto kPollPause = 20ms;

std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

using support::accepts_connections;
using support::has_ended;

// The end of a log for an error message.
std::string tail_of(const std::string& path, std::size_t lines = 30) {
    std::ifstream in(path);
    std::vector<std::string> kept;
    std::string line;
    while (std::getline(in, line)) {
        kept.push_back(line);
        if (kept.size() > lines)
            kept.erase(kept.begin());
    }
    std::string text = "--- " + path + ":\n";
    for (const std::string& l : kept)
        text += l + "\n";
    return text;
}

// A daemon with both outputs appended to `log`: the shell execs it, so the process is the
// daemon itself and its pid the one support::Process signals.
std::unique_ptr<support::Process> start_logged(const std::vector<std::string>& argv,
                                               const std::string& log) {
    support::Command command;
    command.argv = {"/bin/sh", "-c", "log=$1; shift; exec \"$@\" >>\"$log\" 2>&1", "sh", log};
    command.argv.insert(command.argv.end(), argv.begin(), argv.end());
    return std::make_unique<support::Process>(command);
}

// Starts the daemon that `argv_for` describes for `count` fresh ports and waits until it
// accepts connections on the first. A start that ends early (a port taken meanwhile) is
// tried again with other ports. Gives the ports.
std::vector<int> start_listening(
    const std::function<std::vector<std::string>(const std::vector<int>&)>& argv_for,
    std::size_t count, const std::string& log, std::unique_ptr<support::Process>& process) {
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        std::vector<int> ports;
        while (ports.size() < count) {
            const int port = support::free_port();
            if (std::find(ports.begin(), ports.end(), port) == ports.end())
                ports.push_back(port);
        }
        process = start_logged(argv_for(ports), log);
        const auto deadline = Clock::now() + 30s;
        while (!accepts_connections(ports[0])) {
            if (has_ended(process->pid()))
                break;
            if (Clock::now() > deadline) {
                process->stop(0ms);
                throw std::runtime_error("no listener on port " + std::to_string(ports[0]) +
                                         " within 30 s\n" + tail_of(log));
            }
            std::this_thread::sleep_for(kPollPause);
        }
        if (!has_ended(process->pid()))
            return ports;
        const std::string status = support::describe_status(process->wait());
        if (attempt == kAttempts)
            throw std::runtime_error(argv_for(ports)[0] + " " + status + "\n" + tail_of(log));
    }
}

std::string url_of(int port) {
    return std::string("http://") + kLoopback + ":" + std::to_string(port);
}

// A minimal JSON reader for InfluxDB's answers. Numbers keep their text.
struct Json {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    std::string text;  // a string's value, a number's or a literal's text
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json* get(const std::string& key) const {
        for (const auto& [name, value] : members) {
            if (name == key)
                return &value;
        }
        return nullptr;
    }
};

class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    Json document() {
        Json value = read();
        skip_space();
        if (pos_ != text_.size())
            fail("text after the value");
        return value;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(pos_) + " in " + text_);
    }

    void skip_space() {
        while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]) != nullptr)
            ++pos_;
    }

    char next() {
        if (pos_ >= text_.size())
            fail("early end");
        return text_[pos_++];
    }

    void expect(char c) {
        skip_space();
        if (next() != c)
            fail(std::string("no '") + c + "'");
    }

    Json read() {
        skip_space();
        if (pos_ >= text_.size())
            fail("early end");
        Json value;
        const char c = text_[pos_];
        if (c == '{') {
            value.kind = Json::Kind::kObject;
            ++pos_;
            skip_space();
            if (text_[pos_] == '}') {
                ++pos_;
                return value;
            }
            for (;;) {
                skip_space();
                if (next() != '"')
                    fail("no member name");
                std::string name = string_rest();
                expect(':');
                value.members.emplace_back(std::move(name), read());
                skip_space();
                const char after = next();
                if (after == '}')
                    return value;
                if (after != ',')
                    fail("no ',' or '}'");
            }
        }
        if (c == '[') {
            value.kind = Json::Kind::kArray;
            ++pos_;
            skip_space();
            if (text_[pos_] == ']') {
                ++pos_;
                return value;
            }
            for (;;) {
                value.items.push_back(read());
                skip_space();
                const char after = next();
                if (after == ']')
                    return value;
                if (after != ',')
                    fail("no ',' or ']'");
            }
        }
        if (c == '"') {
            ++pos_;
            value.kind = Json::Kind::kString;
            value.text = string_rest();
            return value;
        }
        const std::size_t start = pos_;
        while (pos_ < text_.size() && std::strchr(",]} \t\r\n", text_[pos_]) == nullptr)
            ++pos_;
        value.text = text_.substr(start, pos_ - start);
        if (value.text == "null")
            value.kind = Json::Kind::kNull;
        else if (value.text == "true" || value.text == "false")
            value.kind = Json::Kind::kBool;
        else if (!value.text.empty() && std::strchr("-0123456789", value.text[0]) != nullptr)
            value.kind = Json::Kind::kNumber;
        else
            fail("unknown value");
        return value;
    }

    unsigned hex4() {
        if (pos_ + 4 > text_.size())
            fail("short \\u escape");
        const unsigned code = static_cast<unsigned>(std::stoul(text_.substr(pos_, 4), nullptr, 16));
        pos_ += 4;
        return code;
    }

    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // The rest of a string whose opening quote has been read.
    std::string string_rest() {
        std::string out;
        for (;;) {
            const char c = next();
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = next();
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    unsigned code = hex4();
                    // Go writes characters beyond the BMP as a surrogate pair.
                    if (code >= 0xD800 && code < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
                        pos_ += 2;
                        code = 0x10000 + ((code - 0xD800) << 10) + (hex4() - 0xDC00);
                    }
                    append_utf8(out, code);
                    break;
                }
                default:
                    out += e;
                    break;  // \" \\ \/
            }
        }
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

// A statement's first series of an InfluxDB answer, or null when it has none; throws on an
// error of the answer or of the statement.
const Json* first_series(const Json& answer, std::size_t statement) {
    if (const Json* error = answer.get("error"))
        throw std::runtime_error("InfluxDB: " + error->text);
    const Json* results = answer.get("results");
    if (results == nullptr || results->items.size() <= statement)
        throw std::runtime_error("InfluxDB answer without result " + std::to_string(statement));
    const Json& result = results->items[statement];
    if (const Json* error = result.get("error"))
        throw std::runtime_error("InfluxDB: " + error->text);
    const Json* series = result.get("series");
    return series == nullptr || series->items.empty() ? nullptr : &series->items[0];
}

// The "values" rows of a series.
const std::vector<Json>& rows_of(const Json* series) {
    static const std::vector<Json> none;
    if (series == nullptr)
        return none;
    const Json* values = series->get("values");
    return values == nullptr ? none : values->items;
}

// A double-quoted InfluxQL identifier.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

HttpReply http(Method method, const std::string& url,
               const std::vector<std::pair<std::string, std::string>>& form,
               const std::string& body_file) {
    support::Command command;
    // The status goes on a line of its own after the body, which may lack a line end.
    command.argv = {"curl", "-sS", "--max-time", "30", "-w", "\n%{http_code}"};
    if (method == Method::kGet)
        command.argv.push_back("-G");
    const char* field_option =
        method == Method::kPost && !body_file.empty() ? "--url-query" : "--data-urlencode";
    for (const auto& [name, value] : form) {
        command.argv.push_back(field_option);
        command.argv.push_back(name + "=" + value);
    }
    if (method == Method::kPost && !body_file.empty())
        command.argv.insert(command.argv.end(), {"--data-binary", "@" + body_file});
    else if (method == Method::kPost && form.empty())
        command.argv.insert(command.argv.end(), {"-X", "POST"});
    command.argv.push_back(url);
    const support::RunResult run = support::run(command, 60s);
    const auto newline = run.out.rfind('\n');
    if (run.status != 0 || newline == std::string::npos) {
        throw std::runtime_error("curl " + url + " " + support::describe_status(run.status) + ": " +
                                 run.err);
    }
    HttpReply reply;
    reply.body = run.out.substr(0, newline);
    reply.status = std::stoi(run.out.substr(newline + 1));
    return reply;
}

// ---- Nagios Core

namespace {

using StatusBlock = std::map<std::string, std::string>;

// The servicestatus blocks of a status.dat text.
std::vector<StatusBlock> service_blocks(const std::string& status) {
    std::vector<StatusBlock> blocks;
    std::istringstream in(status);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "servicestatus {") {
            inside = true;
            blocks.emplace_back();
        } else if (inside && line.find_first_not_of(" \t") != std::string::npos &&
                   line[line.find_first_not_of(" \t")] == '}') {
            inside = false;
        } else if (inside) {
            const auto start = line.find_first_not_of(" \t");
            const auto equals = line.find('=');
            if (start != std::string::npos && equals != std::string::npos && equals > start)
                blocks.back()[line.substr(start, equals - start)] = line.substr(equals + 1);
        }
    }
    return blocks;
}

}  // namespace

std::string plugin_script(const TempDir& dir, const std::string& name, const std::string& output,
                          int exit_code) {
    const std::string printed = dir.write(name + ".txt", output);
    return dir.write(name + ".sh",
                     "#!/bin/sh\ncat '" + printed + "'\nexit " + std::to_string(exit_code) + "\n");
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

std::string trimmed(std::string text) {
    const auto end = text.find_last_not_of(" \n");
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

std::string unescape_nagios(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == 'n' || raw[i + 1] == '\\')) {
            out += raw[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += raw[i];
        }
    }
    return out;
}

std::vector<std::string> perfdata_entries(const std::string& performance_data) {
    std::vector<std::string> entries;
    std::string entry;
    bool quoted_label = false;
    for (const char c : performance_data) {
        if (c == '\'')
            quoted_label = !quoted_label;  // '' inside a label toggles twice
        if ((c == ' ' || c == '\t') && !quoted_label) {
            if (!entry.empty())
                entries.push_back(entry);
            entry.clear();
        } else {
            entry += c;
        }
    }
    if (!entry.empty())
        entries.push_back(entry);
    return entries;
}

NagiosDaemon::NagiosDaemon(const std::vector<Service>& services) : services_(services) {
    // The script the README gives for a start by hand writes the configuration.
    support::Command write;
    write.argv = {"/bin/sh", PELORIN_NAGIOS_CONFIG, dir()};
    for (const Service& service : services_) {
        write.argv.push_back(service.name);
        write.argv.push_back(service.command_line);
    }
    const support::RunResult written = support::run(write, 60s);
    if (written.status != 0)
        throw std::runtime_error("nagios-config.sh " + support::describe_status(written.status) +
                                 ": " + written.err);
    support::Command verify;
    verify.argv = {"nagios4", "-v", config_file()};
    const support::RunResult checked = support::run(verify, 60s);
    if (checked.status != 0)
        throw std::runtime_error("nagios4 -v " + config_file() + ":\n" + checked.out);
    // In the foreground (no -d), so the process is the one the test owns and stops.
    process_ = start_logged({"nagios4", config_file()}, dir() + "/nagios.out");
}

NagiosDaemon::~NagiosDaemon() {
    stop();
}

std::map<std::string, NagiosDaemon::Check> NagiosDaemon::wait_for_checks(
    std::chrono::seconds timeout, const Wanted& wanted) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Nagios writes status.dat whole and renames it into place.
        std::ifstream in(dir() + "/status.dat");
        std::stringstream text;
        text << in.rdbuf();
        std::map<std::string, Check> checks;
        for (const StatusBlock& block : service_blocks(text.str())) {
            const auto get = [&](const char* key) {
                const auto found = block.find(key);
                return found == block.end() ? std::string() : found->second;
            };
            if (get("has_been_checked") != "1")
                continue;
            Check check;
            check.current_state = std::stoi(get("current_state"));
            check.plugin_output = get("plugin_output");
            check.long_plugin_output_raw = get("long_plugin_output");
            check.long_plugin_output = unescape_nagios(check.long_plugin_output_raw);
            check.performance_data = get("performance_data");
            const std::string name = get("service_description");
            if (!wanted || wanted(name, check))
                checks[name] = check;
        }
        std::string missing;
        for (const Service& service : services_) {
            if (checks.count(service.name) == 0)
                missing += " " + service.name;
        }
        if (missing.empty())
            return checks;
        if (process_ == nullptr || has_ended(process_->pid()))
            throw std::runtime_error("nagios4 ended before every service was checked\n" +
                                     tail_of(dir() + "/nagios.out") +
                                     tail_of(dir() + "/nagios.log"));
        if (Clock::now() > deadline)
            throw std::runtime_error("no check as wanted within " +
                                     std::to_string(timeout.count()) + " s of:" + missing + "\n" +
                                     tail_of(dir() + "/nagios.log"));
        std::this_thread::sleep_for(kPollPause);
    }
}

int NagiosDaemon::stop() {
    return process_ == nullptr ? 0 : process_->stop(0ms);
}

PerfEntry parse_perf_entry(const std::string& entry) {
    const auto bad = [&entry](const char* what) {
        return std::runtime_error(std::string("performance entry ") + what + ": " + entry);
    };
    PerfEntry parsed;
    std::size_t pos = 0;
    if (!entry.empty() && entry[0] == '\'') {
        for (pos = 1;; ++pos) {
            if (pos >= entry.size())
                throw bad("with an open quote");
            if (entry[pos] != '\'') {
                parsed.label += entry[pos];
            } else if (pos + 1 < entry.size() && entry[pos + 1] == '\'') {
                parsed.label += '\'';
                ++pos;
            } else {
                ++pos;
                break;
            }
        }
        if (pos >= entry.size() || entry[pos] != '=')
            throw bad("without '=' behind its label");
    } else {
        pos = entry.find('=');
        if (pos == std::string::npos)
            throw bad("without '='");
        parsed.label = entry.substr(0, pos);
    }
    const std::string field = entry.substr(pos + 1, entry.find(';', pos + 1) - pos - 1);
    const std::size_t digits =
        field.rfind('U', 0) == 0 ? 1 : field.find_first_not_of("+-0123456789.");
    parsed.value = field.substr(0, digits);
    parsed.unit = digits == std::string::npos ? "" : field.substr(digits);
    if (parsed.value.empty())
        throw bad("without a value");
    return parsed;
}

void PrintTo(const PerfEntry& entry, std::ostream* os) {
    *os << "'" << entry.label << "'=" << entry.value << entry.unit;
}

// ---- Icinga 2

namespace {

// The name of the node, its zone and endpoint, and the CN of its certificate.
constexpr const char* kIcingaNode = "pelorin-test";
constexpr const char* kIcingaUser = "pelorin-test";

std::string random_hex(std::size_t bytes) {
    std::ifstream in("/dev/urandom", std::ios::binary);
    std::string out;
    static const char* const kHex = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto c = static_cast<unsigned char>(in.get());
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    if (!in)
        throw std::runtime_error("cannot read /dev/urandom");
    return out;
}

}  // namespace

std::string icinga_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

IcingaDaemon::IcingaDaemon(const std::string& objects, const std::vector<Service>& services)
    : services_(services) {
    const std::string root = dir();
    for (const char* sub : {"etc", "lib/certs", "log", "cache", "spool", "run"})
        dir_.make_dir(sub);
    // A certificate of its own, which also serves as the CA the API listener wants: a P-256 key
    // takes no time, where Icinga's own pki makes RSA keys of 4,096 bits. Years of validity,
    // so Icinga sees no reason to renew it.
    const std::string certs = root + "/lib/certs/";
    support::Command cert;
    cert.argv = {"openssl",
                 "req",
                 "-x509",
                 "-newkey",
                 "ec",
                 "-pkeyopt",
                 "ec_paramgen_curve:prime256v1",
                 "-nodes",
                 "-days",
                 "3650",
                 "-subj",
                 std::string("/CN=") + kIcingaNode,
                 "-keyout",
                 certs + kIcingaNode + ".key",
                 "-out",
                 certs + kIcingaNode + ".crt"};
    const support::RunResult made = support::run(cert, 60s);
    if (made.status != 0)
        throw std::runtime_error("openssl req " + support::describe_status(made.status) + ": " +
                                 made.err);
    dir_.write("lib/certs/ca.crt", support::read_file(certs + kIcingaNode + ".crt"));
    const std::string password = random_hex(16);
    curl_config_ =
        dir_.write("curl.conf", std::string("user = \"") + kIcingaUser + ":" + password + "\"\n");

    std::ostringstream fixed;
    fixed << "const NodeName = " << icinga_string(kIcingaNode) << "\n"
          << "const ZoneName = NodeName\n"
          << "object Endpoint NodeName {}\n"
          << "object Zone ZoneName { endpoints = [ NodeName ] }\n"
          << "object ApiUser " << icinga_string(kIcingaUser) << " {\n"
          << "  password = " << icinga_string(password) << "\n"
          << "  permissions = [ \"objects/query/Service\" ]\n}\n"
          << "object CheckerComponent \"checker\" {}\n"
          << "object CheckCommand \"pelorin-test-nothing\" { command = [ \"/bin/true\" ] }\n"
          << "object Host \"plc\" {\n  check_command = \"pelorin-test-nothing\"\n"
          << "  enable_active_checks = false\n}\n"
          << objects << "\n";
    for (const Service& service : services_) {
        fixed << "object Service " << icinga_string(service.name) << " {\n"
              << "  host_name = \"plc\"\n"
              << "  check_command = " << icinga_string(service.check_command) << "\n"
              << "  check_interval = 1s\n  retry_interval = 1s\n  max_check_attempts = 1\n"
              << "  enable_notifications = false\n  enable_flapping = false\n";
        for (const auto& [name, value] : service.vars)
            fixed << "  vars[" << icinga_string(name) << "] = " << icinga_string(value) << "\n";
        fixed << "}\n";
    }
    const std::string without_listener = fixed.str();

    port_ = start_listening(
        [&](const std::vector<int>& ports) -> std::vector<std::string> {
            std::ostringstream conf;
            conf << without_listener << "object ApiListener \"api\" {\n"
                 << "  bind_host = " << icinga_string(kLoopback) << "\n"
                 << "  bind_port = " << ports[0] << "\n"
                 << "  accept_config = false\n  accept_commands = false\n}\n";
            const std::string file = dir_.write("etc/icinga2.conf", conf.str());
            // Every path Icinga derives (state, variables, objects, PID file, command pipe)
            // lies below these directories.
            return {"icinga2",
                    "daemon",
                    "-c",
                    file,
                    "-DConfiguration.ConfigDir=" + root + "/etc",
                    "-DConfiguration.DataDir=" + root + "/lib",
                    "-DConfiguration.LogDir=" + root + "/log",
                    "-DConfiguration.CacheDir=" + root + "/cache",
                    "-DConfiguration.SpoolDir=" + root + "/spool",
                    "-DConfiguration.InitRunDir=" + root + "/run",
                    "-DConfiguration.RunAsUser=root",
                    "-DConfiguration.RunAsGroup=root"};
        },
        1, root + "/icinga2.out", process_)[0];
}

IcingaDaemon::~IcingaDaemon() {
    stop();
}

std::string IcingaDaemon::url() const {
    return std::string("https://") + kLoopback + ":" + std::to_string(port_);
}

std::map<std::string, IcingaDaemon::Check> IcingaDaemon::wait_for_checks(
    std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        support::Command get;
        // -k: the certificate is the daemon's own, made above, on loopback.
        get.argv = {"curl",
                    "-sS",
                    "-k",
                    "--max-time",
                    "30",
                    "-K",
                    curl_config_,
                    "-w",
                    "\n%{http_code}",
                    url() + "/v1/objects/services?attrs=last_check_result"};
        const support::RunResult run = support::run(get, 60s);
        const auto newline = run.out.rfind('\n');
        if (run.status != 0 || newline == std::string::npos || run.out.substr(newline + 1) != "200")
            throw std::runtime_error("Icinga's API: curl " + support::describe_status(run.status) +
                                     ": " + run.err + run.out + "\n" +
                                     tail_of(dir() + "/icinga2.out"));
        const Json answer = JsonReader(run.out.substr(0, newline)).document();
        std::map<std::string, Check> checks;
        if (const Json* results = answer.get("results")) {
            for (const Json& result : results->items) {
                const Json* attrs = result.get("attrs");
                const Json* cr = attrs == nullptr ? nullptr : attrs->get("last_check_result");
                const Json* name = result.get("name");
                if (cr == nullptr || cr->kind != Json::Kind::kObject || name == nullptr)
                    continue;
                Check check;
                const auto number = [cr](const char* key) {
                    const Json* n = cr->get(key);
                    return n == nullptr ? -1 : static_cast<int>(std::stod(n->text));
                };
                check.state = number("state");
                check.exit_status = number("exit_status");
                if (const Json* output = cr->get("output"))
                    check.output = output->text;
                if (const Json* perf = cr->get("performance_data")) {
                    for (const Json& entry : perf->items)
                        check.performance_data.push_back(entry.text);
                }
                const std::string full = name->text;  // HOST!SERVICE
                checks[full.substr(full.find('!') + 1)] = check;
            }
        }
        bool all = true;
        for (const Service& service : services_)
            all = all && checks.count(service.name) == 1;
        if (all)
            return checks;
        if (process_ == nullptr || has_ended(process_->pid()))
            throw std::runtime_error("icinga2 ended before every service was checked\n" +
                                     tail_of(dir() + "/icinga2.out"));
        if (Clock::now() > deadline)
            throw std::runtime_error("not every service was checked within " +
                                     std::to_string(timeout.count()) + " s\n" +
                                     tail_of(dir() + "/icinga2.out"));
        // Each look starts curl; a check takes a second or more anyway.
        std::this_thread::sleep_for(200ms);
    }
}

int IcingaDaemon::stop() {
    if (process_ == nullptr)
        return 0;
    // The umbrella process passes SIGTERM on to its worker and ends after it; a busy machine
    // may make that take a while, and SIGKILL would leave the worker behind.
    const pid_t pid = process_->pid();
    if (pid > 0 && !has_ended(pid))
        ::kill(pid, SIGTERM);
    return process_->stop(60s);
}

// ---- node_exporter

NodeExporter::NodeExporter() : textfiles_(dir_.make_dir("textfiles")) {
    const std::string textfiles = textfiles_;
    port_ = start_listening(
        [&](const std::vector<int>& ports) -> std::vector<std::string> {
            return {
                "prometheus-node-exporter", "--collector.disable-defaults", "--collector.textfile",
                "--collector.textfile.directory=" + textfiles,
                "--web.listen-address=" + std::string(kLoopback) + ":" + std::to_string(ports[0])};
        },
        1, dir_.path() + "/node_exporter.log", process_)[0];
}

NodeExporter::~NodeExporter() {
    stop();
}

void NodeExporter::put(const std::string& name, const std::string& text) const {
    // The collector reads only *.prom, so the file is invisible until renamed.
    const std::string staged = dir_.write("textfiles/" + name + ".prom.part", text);
    const std::string target = textfiles_ + "/" + name + ".prom";
    if (std::rename(staged.c_str(), target.c_str()) != 0)
        throw system_error("rename to " + target);
}

std::string NodeExporter::url() const {
    return url_of(port_) + "/metrics";
}

std::string NodeExporter::scrape() const {
    const HttpReply reply = http(Method::kGet, url());
    if (reply.status != 200)
        throw std::runtime_error(url() + " answered " + std::to_string(reply.status) + ": " +
                                 reply.body);
    return reply.body;
}

std::string NodeExporter::log() const {
    return support::read_file(dir_.path() + "/node_exporter.log");
}

int NodeExporter::stop() {
    return process_ == nullptr ? 0 : process_->stop(0ms);
}

std::vector<Sample> parse_samples(const std::string& exposition) {
    std::vector<Sample> samples;
    std::istringstream in(exposition);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto bad = [&line](const char* what) {
            return std::runtime_error(std::string("exposition line ") + what + ": " + line);
        };
        Sample sample;
        std::size_t pos = line.find_first_of("{ ");
        if (pos == std::string::npos)
            throw bad("without a value");
        sample.name = line.substr(0, pos);
        if (line[pos] == '{') {
            ++pos;
            while (pos < line.size() && line[pos] != '}') {
                const auto equals = line.find("=\"", pos);
                if (equals == std::string::npos)
                    throw bad("with a broken label");
                const std::string name = line.substr(pos, equals - pos);
                std::string value;
                for (pos = equals + 2; pos < line.size() && line[pos] != '"'; ++pos) {
                    if (line[pos] == '\\' && pos + 1 < line.size()) {
                        ++pos;
                        value += line[pos] == 'n' ? '\n' : line[pos];
                    } else {
                        value += line[pos];
                    }
                }
                if (pos >= line.size())
                    throw bad("with an open label value");
                sample.labels[name] = value;
                ++pos;
                if (pos < line.size() && line[pos] == ',')
                    ++pos;
            }
            if (pos >= line.size())
                throw bad("without '}'");
            ++pos;
        }
        const auto start = line.find_first_not_of(' ', pos);
        if (start == std::string::npos)
            throw bad("without a value");
        sample.value = line.substr(start, line.find(' ', start) - start);
        samples.push_back(std::move(sample));
    }
    return samples;
}

std::vector<Sample> find_samples(const std::vector<Sample>& samples, const std::string& name,
                                 const std::map<std::string, std::string>& labels) {
    std::vector<Sample> found;
    for (const Sample& sample : samples) {
        if (sample.name != name)
            continue;
        bool all = true;
        for (const auto& [label, value] : labels) {
            const auto it = sample.labels.find(label);
            all = all && it != sample.labels.end() && it->second == value;
        }
        if (all)
            found.push_back(sample);
    }
    return found;
}

std::string metric_type(const std::string& exposition, const std::string& name) {
    const std::string prefix = "# TYPE " + name + " ";
    std::istringstream in(exposition);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    }
    return "";
}

std::optional<double> textfile_scrape_error(const std::string& exposition) {
    const auto found = find_samples(parse_samples(exposition), "node_textfile_scrape_error");
    if (found.size() != 1)
        return std::nullopt;
    return std::stod(found[0].value);
}

// ---- InfluxDB 1.x

ScanServer::ScanServer(const std::string& program, const std::string& install_dir,
                       const std::vector<std::string>& extra_args)
    : process_(program, install_dir, extra_args) {}

std::string ScanServer::address() const {
    return std::string(kLoopback) + ":" + std::to_string(process_.port());
}

std::string ScanServer::url() const {
    return url_of(process_.port());
}

int ScanServer::stop() {
    return process_.terminate();
}

std::string ScanServer::log() const {
    return process_.log();
}

PrometheusServer::PrometheusServer(const std::string& scrape_configs) {
    const std::string dir = dir_.path();
    const TempDir& files = dir_;
    port_ = start_listening(
        [&](const std::vector<int>& ports) -> std::vector<std::string> {
            const std::string config = files.write("prometheus.yml",
                                                   "global:\n  scrape_interval: 1s\n"
                                                   "  scrape_timeout: 1s\n"
                                                   "  evaluation_interval: 1s\n"
                                                   "scrape_configs:\n" +
                                                       scrape_configs);
            return {
                "prometheus", "--config.file=" + config, "--storage.tsdb.path=" + dir + "/data",
                "--web.listen-address=" + std::string(kLoopback) + ":" + std::to_string(ports[0]),
                "--log.level=warn"};
        },
        1, dir + "/prometheus.log", process_)[0];
    const auto deadline = Clock::now() + 30s;
    while (http(Method::kGet, url() + "/-/ready").status != 200) {
        if (Clock::now() > deadline)
            throw std::runtime_error("Prometheus not ready within 30 s: " + log());
        std::this_thread::sleep_for(100ms);
    }
}

PrometheusServer::~PrometheusServer() {
    if (process_)
        process_->stop(5s);
}

std::string PrometheusServer::url() const {
    return url_of(port_);
}

std::string PrometheusServer::log() const {
    return support::read_file(dir_.path() + "/prometheus.log");
}

std::vector<PrometheusServer::Series> PrometheusServer::query(const std::string& expression) const {
    const HttpReply reply = http(Method::kGet, url() + "/api/v1/query", {{"query", expression}});
    const Json answer = JsonReader(reply.body).document();
    const Json* status = answer.get("status");
    if (reply.status != 200 || status == nullptr || status->text != "success")
        throw std::runtime_error("query " + expression + " answered " +
                                 std::to_string(reply.status) + ": " + reply.body);
    std::vector<Series> found;
    for (const Json& result : answer.get("data")->get("result")->items) {
        Series series;
        for (const auto& [key, value] : result.get("metric")->members)
            series.labels[key] = value.text;
        series.value = result.get("value")->items.at(1).text;
        found.push_back(std::move(series));
    }
    return found;
}

std::vector<PrometheusServer::Target> PrometheusServer::targets() const {
    const HttpReply reply = http(Method::kGet, url() + "/api/v1/targets", {{"state", "active"}});
    if (reply.status != 200)
        throw std::runtime_error("targets answered " + std::to_string(reply.status));
    const Json answer = JsonReader(reply.body).document();
    std::vector<Target> found;
    for (const Json& active : answer.get("data")->get("activeTargets")->items) {
        Target target;
        for (const auto& [key, value] : active.get("labels")->members)
            target.labels[key] = value.text;
        target.health = active.get("health")->text;
        if (const Json* error = active.get("lastError"))
            target.last_error = error->text;
        found.push_back(std::move(target));
    }
    return found;
}

std::vector<PrometheusServer::Series> PrometheusServer::wait_for(
    const std::string& expression, const std::function<bool(const std::vector<Series>&)>& done,
    std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::vector<Series> found = query(expression);
        if (done(found) || Clock::now() > deadline)
            return found;
        std::this_thread::sleep_for(200ms);
    }
}

InfluxDaemon::InfluxDaemon() {
    const std::string dir = dir_.path();
    const TempDir& files = dir_;
    http_port_ = start_listening(
        [&](const std::vector<int>& ports) -> std::vector<std::string> {
            std::ostringstream cfg;
            // Upstream's switch and Debian's renamed one; each ignores the other's key.
            cfg << "reporting-disabled = true\n"
                << "reporting-enabled = false\n"
                << "bind-address = \"" << kLoopback << ":" << ports[1] << "\"\n"
                << "[meta]\n  dir = \"" << dir << "/meta\"\n"
                << "[data]\n  dir = \"" << dir << "/data\"\n  wal-dir = \"" << dir
                << "/wal\"\n  query-log-enabled = false\n"
                << "[retention]\n  enabled = false\n"
                << "[shard-precreation]\n  enabled = false\n"
                << "[monitor]\n  store-enabled = false\n"
                << "[http]\n  enabled = true\n  bind-address = \"" << kLoopback << ":" << ports[0]
                << "\"\n  log-enabled = false\n"
                << "[ifql]\n  enabled = false\n"
                << "[logging]\n  level = \"warn\"\n"
                << "[subscriber]\n  enabled = false\n"
                << "[[graphite]]\n  enabled = false\n"
                << "[[collectd]]\n  enabled = false\n"
                << "[[opentsdb]]\n  enabled = false\n"
                << "[[udp]]\n  enabled = false\n"
                << "[continuous_queries]\n  enabled = false\n";
            return {"influxd", "-config", files.write("influxdb.conf", cfg.str())};
        },
        2, dir + "/influxd.log", process_)[0];
}

InfluxDaemon::~InfluxDaemon() {
    stop();
}

std::string InfluxDaemon::url() const {
    return url_of(http_port_);
}

void InfluxDaemon::create_database(const std::string& name) {
    const HttpReply reply =
        http(Method::kPost, url() + "/query", {{"q", "CREATE DATABASE " + quoted(name)}});
    if (reply.status != 200)
        throw std::runtime_error("CREATE DATABASE answered " + std::to_string(reply.status) + ": " +
                                 reply.body);
    first_series(JsonReader(reply.body).document(), 0);
}

int InfluxDaemon::write(const std::string& database, const std::string& lines,
                        std::string* answer) {
    const std::string body = dir_.write("write-" + std::to_string(++writes_) + ".txt", lines);
    const HttpReply reply = http(Method::kPost, url() + "/write", {{"db", database}}, body);
    if (answer != nullptr)
        *answer = reply.body;
    return reply.status;
}

std::string InfluxDaemon::query(const std::string& database, const std::string& statements) {
    const HttpReply reply =
        http(Method::kGet, url() + "/query", {{"db", database}, {"q", statements}});
    if (reply.status != 200)
        throw std::runtime_error("query answered " + std::to_string(reply.status) + ": " +
                                 reply.body);
    return reply.body;
}

std::vector<InfluxPoint> InfluxDaemon::select_all(const std::string& database,
                                                  const std::string& measurement) {
    const std::string m = quoted(measurement);
    const std::string text = query(database, "SELECT * FROM " + m + "; SHOW TAG KEYS FROM " + m +
                                                 "; SHOW FIELD KEYS FROM " + m);
    const Json answer = JsonReader(text).document();
    const Json* selected = first_series(answer, 0);
    std::map<std::string, std::string> kinds;  // column name: "tag" or the field's type
    for (const Json& row : rows_of(first_series(answer, 1)))
        kinds[row.items.at(0).text] = "tag";
    for (const Json& row : rows_of(first_series(answer, 2)))
        kinds[row.items.at(0).text] = row.items.at(1).text;

    std::vector<InfluxPoint> points;
    if (selected == nullptr)
        return points;
    const std::vector<Json>& columns = selected->get("columns")->items;
    for (const Json& row : rows_of(selected)) {
        InfluxPoint point;
        for (std::size_t i = 0; i < columns.size() && i < row.items.size(); ++i) {
            const std::string& column = columns[i].text;
            if (column == "time" || row.items[i].kind == Json::Kind::kNull)
                continue;
            const std::string kind = kinds.count(column) ? kinds[column] : "";
            if (kind == "tag")
                point.tags[column] = row.items[i].text;
            else
                point.fields[column] = InfluxField{kind, row.items[i].text};
        }
        points.push_back(std::move(point));
    }
    return points;
}

int InfluxDaemon::stop() {
    return process_ == nullptr ? 0 : process_->stop(0ms);
}

}  // namespace pelorin::consumers
