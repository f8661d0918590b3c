// The real consumers of the output flavours, started from Debian's packages on loopback ports
// chosen at run time, each with its files in a temporary directory of its own: Nagios Core and
// Icinga 2 for the plugin flavour, node_exporter's textfile collector for Prometheus text,
// InfluxDB 1.x for the line protocol. A flavour is proven when the program users feed it to reads
// it back.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"
#include "serve_process.hpp"
#include "test_files.hpp"

namespace pelorin::consumers {

using support::TempDir;

// The loopback address every consumer listens on, each on a port the kernel hands out.
constexpr const char* kLoopback = "127.0.0.1";

struct HttpReply {
    int status = 0;
    std::string body;
};

// An HTTP request made by curl. `form` fields are URL-encoded into the body of a POST without
// `body_file`, into the URL otherwise; a POST with `body_file` sends that file's bytes
// unchanged. Throws when curl cannot reach the server.
enum class Method { kGet, kPost };
HttpReply http(Method method, const std::string& url,
               const std::vector<std::pair<std::string, std::string>>& form = {},
               const std::string& body_file = "");

// Nagios Core (nagios4), run in the foreground, with the configuration nagios-config.sh writes:
// checks every second, no notifications, no web interface, no command file, every path in its
// directory.
class NagiosDaemon {
  public:
    struct Service {
        std::string name;
        // The command_line of its command: Nagios expands $...$ macros in it ($$ is a dollar)
        // and runs it through /bin/sh when it holds shell characters.
        std::string command_line;
    };
    // The fields of a service's last check as status.dat holds them.
    struct Check {
        int current_state = -1;  // 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN
        std::string plugin_output;
        std::string long_plugin_output_raw;  // newlines written as \n, backslashes as \\ .
        std::string long_plugin_output;      // the same with those escapes undone
        std::string performance_data;
    };

    // Writes the configuration, has nagios4 check it (throws with its verdict when it finds
    // an error) and starts it.
    explicit NagiosDaemon(const std::vector<Service>& services);
    ~NagiosDaemon();
    NagiosDaemon(const NagiosDaemon&) = delete;
    NagiosDaemon& operator=(const NagiosDaemon&) = delete;

    const std::string& dir() const { return dir_.path(); }
    std::string config_file() const { return dir() + "/nagios.cfg"; }
    // Decides whether a service's check is the one to wait for.
    using Wanted = std::function<bool(const std::string& service, const Check& check)>;
    // Waits until every service has a completed check in status.dat that `wanted` accepts (any,
    // without it); their fields by service name. Throws, with the tail of the Nagios log, when
    // the time runs out or Nagios ends.
    std::map<std::string, Check> wait_for_checks(
        std::chrono::seconds timeout = std::chrono::seconds(60), const Wanted& wanted = nullptr);
    // SIGTERM, on which Nagios shuts down, then its status as waitpid gives it.
    int stop();

  private:
    std::vector<Service> services_;
    TempDir dir_;
    std::unique_ptr<support::Process> process_;
};

// Undoes Nagios's escapes of status.dat: \n a newline, \\ a backslash.
std::string unescape_nagios(const std::string& raw);
// A check plugin of the tests' own in `dir`: a script that prints `output` and exits with
// `exit_code`. Its path.
std::string plugin_script(const TempDir& dir, const std::string& name, const std::string& output,
                          int exit_code);
// Long output as the daemons keep it: the lines joined by LF, and without the blanks and line
// ends a daemon leaves at the end.
std::string joined(const std::vector<std::string>& lines);
std::string trimmed(std::string text);
// The entries of a performance_data field, each as written ('label'=value;warn;crit;min;max),
// split at blanks outside quoted labels.
std::vector<std::string> perfdata_entries(const std::string& performance_data);

// One performance data entry taken apart: the label without its quotes ('' as '), the value and
// its unit of measure. Throws on an entry that is not 'label'=value[unit][;...] or label=...
struct PerfEntry {
    std::string label;
    std::string value;
    std::string unit;
    bool operator==(const PerfEntry& other) const {
        return label == other.label && value == other.value && unit == other.unit;
    }
};
PerfEntry parse_perf_entry(const std::string& entry);
// For test messages: 'label'=valueunit.
void PrintTo(const PerfEntry& entry, std::ostream* os);

// Icinga 2 (the icinga2 daemon, 2.13), run as root in the foreground with its configuration,
// data, state, cache, spool, log and run directories in a directory of its own, never the
// system's. Its REST API listens on loopback, on a port chosen at run time, with a certificate
// of its own and a user of the test's that may only read services. It knows one host, "plc",
// never checked, and checks each service every second, notifying nobody.
class IcingaDaemon {
  public:
    struct Service {
        std::string name;
        // A CheckCommand of the object definitions given to the daemon.
        std::string check_command;
        // Custom variables (vars.NAME), as strings; Icinga resolves $...$ macros in them.
        std::vector<std::pair<std::string, std::string>> vars;
    };
    // A service's last check result as the REST API gives it.
    struct Check {
        int state = -1;  // 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN
        int exit_status = -1;
        // The text of every line without its performance data: Icinga keeps the text before a
        // "|", and the whole of a line without one.
        std::string output;
        // The entries, as Icinga split them off the lines that hold a "|".
        std::vector<std::string> performance_data;
    };

    // Starts it with `objects` (definitions in Icinga's language: the CheckCommands the services
    // name) and the services. Throws, with the end of its log, when it does not come up.
    IcingaDaemon(const std::string& objects, const std::vector<Service>& services);
    ~IcingaDaemon();
    IcingaDaemon(const IcingaDaemon&) = delete;
    IcingaDaemon& operator=(const IcingaDaemon&) = delete;

    const std::string& dir() const { return dir_.path(); }
    std::string url() const;
    // Waits until every service has a check result; its fields by service name. Throws, with
    // the end of the Icinga log, when the time runs out or Icinga ends.
    std::map<std::string, Check> wait_for_checks(
        std::chrono::seconds timeout = std::chrono::seconds(120));
    // SIGTERM, on which Icinga saves its state and ends with its worker; then its status as
    // waitpid gives it.
    int stop();

  private:
    std::vector<Service> services_;
    TempDir dir_;
    int port_ = 0;
    std::string curl_config_;  // the API user's credentials for curl -K
    std::unique_ptr<support::Process> process_;
};

// A text as a double-quoted string of Icinga's configuration language.
std::string icinga_string(const std::string& text);

// prometheus-node-exporter with only the textfile collector, reading a directory of its own.
class NodeExporter {
  public:
    NodeExporter();
    ~NodeExporter();
    NodeExporter(const NodeExporter&) = delete;
    NodeExporter& operator=(const NodeExporter&) = delete;

    const std::string& textfile_dir() const { return textfiles_; }
    // Puts `text` into NAME.prom in the directory through a rename, as a cron job should, so a
    // scrape never sees half a file.
    void put(const std::string& name, const std::string& text) const;
    std::string url() const;
    // The /metrics text; throws unless the answer is 200.
    std::string scrape() const;
    // What node_exporter has logged so far.
    std::string log() const;
    int stop();

  private:
    TempDir dir_;
    std::string textfiles_;
    int port_ = 0;
    std::unique_ptr<support::Process> process_;
};

// One sample line of Prometheus text exposition, label values unescaped.
struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;
    std::string value;  // as written
};
// The samples of an exposition; comment lines are skipped.
std::vector<Sample> parse_samples(const std::string& exposition);
// Those of the family `name` whose labels include every one of `labels`.
std::vector<Sample> find_samples(const std::vector<Sample>& samples, const std::string& name,
                                 const std::map<std::string, std::string>& labels = {});
// What the "# TYPE name ..." line says, or empty.
std::string metric_type(const std::string& exposition, const std::string& name);
// node_textfile_scrape_error's value: 1 when a file could not be read or parsed.
std::optional<double> textfile_scrape_error(const std::string& exposition);

// A field of a point as InfluxDB gives it back: its type from SHOW FIELD KEYS (float, integer,
// boolean, string) and its value as the JSON answer writes it (strings unquoted).
struct InfluxField {
    std::string type;
    std::string value;
    bool operator==(const InfluxField& other) const {
        return type == other.type && value == other.value;
    }
};
struct InfluxPoint {
    std::map<std::string, std::string> tags;
    std::map<std::string, InfluxField> fields;
};

// The built program's scan server, `pelorin --dir DIR --serve 127.0.0.1:PORT` on a port the
// kernel hands out, its standard output and error kept as its log.
class ScanServer {
  public:
    ScanServer(const std::string& program, const std::string& install_dir,
               const std::vector<std::string>& extra_args = {});

    // ADDRESS:PORT as a scrape configuration names it.
    std::string address() const;
    std::string url() const;
    // SIGTERM, then its exit status as waitpid gives it.
    int stop();
    std::string log() const;

  private:
    support::ServeProcess process_;
};

// A Prometheus server (Debian's prometheus) scraping what its configuration names, every second,
// with its data in a directory of its own and its web interface on loopback.
class PrometheusServer {
  public:
    // A series of an instant query: its labels and its value as written.
    struct Series {
        std::map<std::string, std::string> labels;
        std::string value;
    };
    // A scrape target as /api/v1/targets tells it.
    struct Target {
        std::map<std::string, std::string> labels;
        std::string health;  // "up", "down" or "unknown"
        std::string last_error;
    };

    // `scrape_configs`: the YAML of that key's list, as a user writes it under "scrape_configs:".
    explicit PrometheusServer(const std::string& scrape_configs);
    ~PrometheusServer();
    PrometheusServer(const PrometheusServer&) = delete;
    PrometheusServer& operator=(const PrometheusServer&) = delete;

    std::string url() const;
    // Throws unless Prometheus answers the query with success.
    std::vector<Series> query(const std::string& expression) const;
    std::vector<Target> targets() const;
    // Waits up to `timeout` for `done` over the query's result; the last result either way.
    std::vector<Series> wait_for(const std::string& expression,
                                 const std::function<bool(const std::vector<Series>&)>& done,
                                 std::chrono::milliseconds timeout) const;
    std::string log() const;

  private:
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<support::Process> process_;
};

// influxd 1.x with its meta, data and WAL directories in a directory of its own, HTTP and the
// RPC service on loopback, every other listener and the usage report off.
class InfluxDaemon {
  public:
    InfluxDaemon();
    ~InfluxDaemon();
    InfluxDaemon(const InfluxDaemon&) = delete;
    InfluxDaemon& operator=(const InfluxDaemon&) = delete;

    std::string url() const;
    // Throws when InfluxDB answers with an error.
    void create_database(const std::string& name);
    // POSTs the bytes unchanged to /write; the HTTP status (204 when every line was taken) and,
    // in `answer`, the body (InfluxDB's error message otherwise).
    int write(const std::string& database, const std::string& lines, std::string* answer = nullptr);
    // The JSON text of /query; throws unless the answer is 200.
    std::string query(const std::string& database, const std::string& statements);
    // SELECT * FROM the measurement, each row split into tags and typed fields (nulls left out).
    std::vector<InfluxPoint> select_all(const std::string& database,
                                        const std::string& measurement);
    int stop();

  private:
    TempDir dir_;
    int http_port_ = 0;
    int writes_ = 0;
    std::unique_ptr<support::Process> process_;
};

}  // namespace pelorin::consumers
