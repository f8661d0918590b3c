// Certificates through the openssl command, hashes through libxcrypt's crypt.
#include "tls_support.h"

#include <crypt.h>

#include <cstdlib>
#include <stdexcept>

namespace pelorin::e2e {

TestCertificates::TestCertificates() {
    make_ca("ca");
    make_ca("other-ca");
    make_signed("server", "ca", "serverAuth");
    make_signed("client", "ca", "clientAuth");
    make_signed("stranger", "other-ca", "clientAuth");
}

void TestCertificates::run(const std::string& command) const {
    const std::string line = "cd '" + dir_.path() + "' && (" + command + ") >openssl.log 2>&1";
    if (std::system(line.c_str()) != 0) {
        throw std::runtime_error(command +
                                 " failed: " + support::read_file(dir_.path() + "/openssl.log"));
    }
}

void TestCertificates::make_ca(const std::string& name) const {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=Pelorin test " +
        name + "' -keyout " + name + ".key -out " + name + ".crt");
}

void TestCertificates::make_signed(const std::string& name, const std::string& ca,
                                   const std::string& usage) const {
    const std::string extensions = name + ".ext";
    dir_.write(extensions, "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=" + usage + "\n");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name +
        "' -keyout " + name + ".key -out " + name + ".csr && openssl x509 -req -in " + name +
        ".csr -CA " + ca + ".crt -CAkey " + ca + ".key -CAcreateserial -days 2 -extfile " +
        extensions + " -out " + name + ".crt");
}

void TestCertificates::make_server(const std::string& name, const std::string& ca) const {
    make_signed(name, ca, "serverAuth");
}

std::string bcrypt_hash(const std::string& password, int cost) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt) ==
            nullptr ||
        crypt_rn(password.c_str(), salt, &data, sizeof data) == nullptr || data.output[0] == '*') {
        throw std::runtime_error("crypt made no bcrypt hash");
    }
    return data.output;
}

}  // namespace pelorin::e2e
