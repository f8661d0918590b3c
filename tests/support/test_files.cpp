// Temporary directories and whole-file helpers for the tests.
#include "test_files.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelorin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path full = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream file(full, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + full.string());
    }
    return full.string();
}

std::string TempDir::make_dir(const std::string& relative) const {
    const std::filesystem::path full = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(full);
    return full.string();
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "(no file " + path + ")";
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

std::string without_batch_lines(const std::string& trace) {
    std::string kept;
    std::size_t begin = 0;
    while (begin < trace.size()) {
        std::size_t end = trace.find('\n', begin);
        end = end == std::string::npos ? trace.size() : end + 1;
        const std::string line = trace.substr(begin, end - begin);
        if (line.find(" Get Batch: ") == std::string::npos) {
            kept += line;
        }
        begin = end;
    }
    return kept;
}

std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

std::string lf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::vector<std::string> at_address(std::vector<std::string> lines, const std::string& address) {
    for (std::string& line : lines) {
        for (auto at = line.find('@'); at != std::string::npos;
             at = line.find('@', at + address.size())) {
            line.replace(at, 1, address);
        }
    }
    return lines;
}

std::string fixture(const std::string& name) {
    const std::string path = std::string(PELORIN_FIXTURE_DIR) + "/" + name;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("no fixture file " + path);
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::vector<std::string> fixture_lines(const std::string& name) {
    std::istringstream text(fixture(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::string example_document(const std::string& kind) {
    // prtg and client print the same XML flavour.
    const bool xml = kind == "prtg" || kind == "client";
    return fixture("documents/" + (xml ? std::string("xml") : kind) + ".txt");
}

}  // namespace support
