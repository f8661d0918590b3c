// The OpenSSL context of the server's TLS.
#include "serve/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <utility>

namespace pelorin {

namespace {

// OpenSSL's reasons queued on this thread, the last first, then the queue emptied.
std::string openssl_reasons() {
    std::string reasons;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        std::string reason(text);
        if (!reasons.empty()) {
            reason += "; ";
            reason += reasons;
        }
        reasons = std::move(reason);
    }
    return reasons.empty() ? "unknown reason" : reasons;
}

bool fail(const std::string& what, std::string* why) {
    *why = what + ": " + openssl_reasons();
    return false;
}

// An encrypted key would make OpenSSL ask for its passphrase on the terminal: none is given.
int no_passphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) {
    return 0;
}

// Takes any certificate: for the choices that ask for one without checking it.
int take_any(int /*preverify_ok*/, X509_STORE_CTX* /*ctx*/) {
    return 1;
}

}  // namespace

TlsContext::~TlsContext() {
    SSL_CTX_free(native_);
}

bool make_tls_context(const TlsSettings& settings, std::shared_ptr<const TlsContext>* made,
                      std::string* why) {
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        return fail("no TLS context", why);
    }
    // Owned from here, so every return below frees it.
    auto context = std::make_shared<const TlsContext>(ctx);
    SSL_CTX_set_default_passwd_cb(ctx, no_passphrase);
    // Renegotiation would let a client make the server work after the head's deadline began.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_set_min_proto_version(ctx, settings.min_version) != 1) {
        return fail("TLS version " + std::to_string(settings.min_version), why);
    }
    if (SSL_CTX_use_certificate_chain_file(ctx, settings.cert_file.c_str()) != 1) {
        return fail("cert_file " + settings.cert_file, why);
    }
    const bool key_taken =
        SSL_CTX_use_PrivateKey_file(ctx, settings.key_file.c_str(), SSL_FILETYPE_PEM) == 1;
    if (!key_taken && ERR_GET_REASON(ERR_peek_last_error()) != X509_R_KEY_VALUES_MISMATCH) {
        return fail("key_file " + settings.key_file, why);
    }
    if (!key_taken || SSL_CTX_check_private_key(ctx) != 1) {
        return fail(
            "key_file " + settings.key_file + " is not the key of cert_file " + settings.cert_file,
            why);
    }
    if (!settings.client_ca_file.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, settings.client_ca_file.c_str(), nullptr) != 1) {
            return fail("client_ca_file " + settings.client_ca_file, why);
        }
        // The CAs named to the client, so that it picks a certificate they signed.
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.client_ca_file.c_str());
        if (names == nullptr) {
            return fail("client_ca_file " + settings.client_ca_file + " holds no certificate", why);
        }
        SSL_CTX_set_client_CA_list(ctx, names);
    }
    switch (settings.client_check) {
        case ClientCertCheck::kNone:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
            break;
        case ClientCertCheck::kRequest:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, take_any);
            break;
        case ClientCertCheck::kRequireAny:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, take_any);
            break;
        case ClientCertCheck::kVerifyIfGiven:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
            break;
        case ClientCertCheck::kRequireAndVerify:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
            break;
    }
    // Resumed sessions are tied to this server; without it OpenSSL refuses to resume a session
    // whose client certificate was checked.
    static const unsigned char kSessionContext[] = "pelorin";
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    *made = std::move(context);
    return true;
}

}  // namespace pelorin
