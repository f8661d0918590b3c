// The server's web configuration file and the basic-auth header: whatever a file or a client
// holds is refused or taken, never a crash or a leak. Input: the file's text, also read as an
// Authorization header's value. The files the TLS section may name lie in a folder of the
// fuzzer's own (server.crt, server.key, ca.crt, a folder dir.crt).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "serve/basic_auth.h"
#include "serve/bcrypt.h"
#include "serve/web_config.h"

namespace {

struct Folder {
    Folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pelorin-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
            for (const char* name : {"server.crt", "server.key", "ca.crt"}) {
                std::ofstream(path + "/" + name) << "-----BEGIN CERTIFICATE-----\n";
            }
            std::filesystem::create_directory(path + "/dir.crt");
        }
    }
    ~Folder() {
        std::error_code ignored;
        if (!path.empty()) {
            std::filesystem::remove_all(path, ignored);
        }
    }
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const Folder folder;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    pelorin::WebConfig config;
    std::string err;
    if (pelorin::parse_web_config(input, folder.path, &config, &err)) {
        for (const auto& [user, hash] : config.users) {
            if (!pelorin::is_bcrypt_hash(hash)) {
                __builtin_trap();  // the file was taken with a hash the logins cannot use
            }
        }
    } else if (err.empty()) {
        __builtin_trap();  // refused without a reason
    }

    std::string user, password;
    if (pelorin::parse_basic_authorization(input, &user, &password) &&
        (user.find(':') != std::string::npos || password.find('\0') != std::string::npos)) {
        __builtin_trap();
    }
    return 0;
}
