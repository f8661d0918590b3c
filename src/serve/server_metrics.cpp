// The server's metrics: counters kept as scans and requests end, the connections read as asked.
#include "serve/server_metrics.h"

#include <cstdio>

#include "output/metrics.h"
#include "output/version.h"

namespace pelorin {

namespace {

std::string number(double value) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void family(std::string& text, const char* name, const char* type, const char* help) {
    text.append("# HELP pelorin_server_").append(name).append(" ").append(help).append("\n");
    text.append("# TYPE pelorin_server_").append(name).append(" ").append(type).append("\n");
}

std::string label(const char* name, const std::string& value) {
    return std::string(name) + "=\"" + prometheus_label_value(value) + "\"";
}

}  // namespace

void ServerMetrics::scan(const std::string& profile, const std::string& outcome,
                         int64_t duration_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++scans_[{profile, outcome}];
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        if (static_cast<double>(duration_ms) <= kBuckets[i] * 1000) {
            ++buckets_[i];
        }
    }
    ++scan_count_;
    scan_ms_sum_ += duration_ms;
}

void ServerMetrics::http(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++http_[status];
}

void ServerMetrics::shared(const std::string& profile) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++shared_[profile];
}

std::string ServerMetrics::text(const std::vector<KeptConnections::Report>& connections,
                                Compiled compiled) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    family(text, "build_info", "gauge", "The program's version; always 1.");
    text.append("pelorin_server_build_info{")
        .append(label("version", std::string(kProgramVersion)))
        .append("} 1\n");
    family(text, "scans_total", "counter", "Scans answered, by profile and outcome.");
    for (const auto& entry : scans_) {
        text.append("pelorin_server_scans_total{")
            .append(label("profile", entry.first.first))
            .append(",")
            .append(label("outcome", entry.first.second))
            .append("} ")
            .append(std::to_string(entry.second))
            .append("\n");
    }
    family(text, "shared_answers_total", "counter",
           "Scans answered from another request's scan of the same profile and request, by "
           "profile.");
    for (const auto& entry : shared_) {
        text.append("pelorin_server_shared_answers_total{")
            .append(label("profile", entry.first))
            .append("} ")
            .append(std::to_string(entry.second))
            .append("\n");
    }
    family(text, "scan_duration_seconds", "histogram",
           "The time from a scan request's arrival to its answer.");
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        text.append("pelorin_server_scan_duration_seconds_bucket{le=\"")
            .append(number(kBuckets[i]))
            .append("\"} ")
            .append(std::to_string(buckets_[i]))
            .append("\n");
    }
    text.append("pelorin_server_scan_duration_seconds_bucket{le=\"+Inf\"} ")
        .append(std::to_string(scan_count_))
        .append("\npelorin_server_scan_duration_seconds_sum ")
        .append(number(static_cast<double>(scan_ms_sum_) / 1000))
        .append("\npelorin_server_scan_duration_seconds_count ")
        .append(std::to_string(scan_count_))
        .append("\n");
    struct Column {
        const char* name;
        const char* type;
        const char* help;
        uint64_t (*value)(const KeptConnections::Report&);
    };
    const Column columns[] = {
        {"connections_open", "gauge", "Whether the controller's kept connection is open.",
         [](const KeptConnections::Report& r) { return uint64_t{r.open ? 1U : 0U}; }},
        {"connects_total", "counter", "Connections made to the controller.",
         [](const KeptConnections::Report& r) { return r.connects; }},
        {"reconnects_total", "counter", "Connections made to the controller after its first.",
         [](const KeptConnections::Report& r) { return r.reconnects; }},
        {"scans_waiting", "gauge", "Scans waiting for their turn on the controller's connection.",
         [](const KeptConnections::Report& r) { return r.waiting; }},
    };
    for (const Column& column : columns) {
        family(text, column.name, column.type, column.help);
        for (const KeptConnections::Report& report : connections) {
            text.append("pelorin_server_")
                .append(column.name)
                .append("{")
                .append(label("controller", report.controller))
                .append("} ")
                .append(std::to_string(column.value(report)))
                .append("\n");
        }
    }
    family(text, "compiled_profile_hits_total", "counter",
           "Scans that took the profile compiled for an earlier scan, its file unchanged.");
    text.append("pelorin_server_compiled_profile_hits_total ")
        .append(std::to_string(compiled.hits))
        .append("\n");
    family(text, "profile_compiles_total", "counter",
           "Profiles compiled: read, selected and planned for a profile, request and kind.");
    text.append("pelorin_server_profile_compiles_total ")
        .append(std::to_string(compiled.compiles))
        .append("\n");
    family(text, "http_requests_total", "counter", "HTTP requests answered, by status code.");
    for (const auto& entry : http_) {
        text.append("pelorin_server_http_requests_total{")
            .append(label("code", std::to_string(entry.first)))
            .append("} ")
            .append(std::to_string(entry.second))
            .append("\n");
    }
    return text;
}

}  // namespace pelorin
