// What the tests of the scan server's web configuration share: certificates made with openssl,
// bcrypt hashes made with libxcrypt, and the file that names them.
#pragma once

#include <string>

#include "test_files.hpp"

namespace pelorin::e2e {

// In a directory of its own: a CA ("ca"), the server's certificate for 127.0.0.1 signed by it
// ("server"), a client's signed by it ("client"), and a client's signed by another CA
// ("stranger", whose CA is "other-ca"). Each NAME has NAME.crt and NAME.key.
class TestCertificates {
  public:
    TestCertificates();

    std::string crt(const std::string& name) const { return dir_.path() + "/" + name + ".crt"; }
    std::string key(const std::string& name) const { return dir_.path() + "/" + name + ".key"; }
    // Another server certificate for 127.0.0.1, signed by "other-ca": a reload's new one.
    void make_server(const std::string& name, const std::string& ca) const;

  private:
    void run(const std::string& command) const;
    void make_ca(const std::string& name) const;
    void make_signed(const std::string& name, const std::string& ca,
                     const std::string& usage) const;

    support::TempDir dir_;
};

// A "$2b$" hash of `password` with a random salt; cost 4 keeps the tests quick.
std::string bcrypt_hash(const std::string& password, int cost = 4);

}  // namespace pelorin::e2e
