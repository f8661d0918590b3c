// The server's TLS settings made into an OpenSSL context, once at start and again on a reload.
// Each connection takes the context in force when it arrives, so a reload that swaps it changes
// the certificates for the next connections and leaves those open alone. Linux only, as the
// server.
#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace pelorin {

// Whether clients are asked for a certificate, and whether it must be given and valid; the
// choices of Go's tls.ClientAuthType.
enum class ClientCertCheck {
    kNone,
    kRequest,           // asked for, not checked
    kRequireAny,        // must be given, not checked
    kVerifyIfGiven,     // checked against the CA when given
    kRequireAndVerify,  // must be given and signed by the CA
};

struct TlsSettings {
    std::string cert_file;       // PEM, the server's certificate and its chain
    std::string key_file;        // PEM, its private key, not encrypted
    std::string client_ca_file;  // PEM, the CAs clients' certificates are checked against
    ClientCertCheck client_check = ClientCertCheck::kNone;
    int min_version = 0x0303;  // the TLS protocol version number: 0x0301 TLS 1.0 to 0x0304 TLS 1.3
};

// An OpenSSL SSL_CTX (struct ssl_ctx_st), freed with the last connection that uses it.
class TlsContext {
  public:
    explicit TlsContext(ssl_ctx_st* native) : native_(native) {}
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    ssl_ctx_st* native() const { return native_; }

  private:
    ssl_ctx_st* native_;
};

// Reads the files and makes the context; false with `why` naming the file and OpenSSL's reason
// when a file is no PEM of the right kind or the key is not the certificate's.
bool make_tls_context(const TlsSettings& settings, std::shared_ptr<const TlsContext>* made,
                      std::string* why);

}  // namespace pelorin
