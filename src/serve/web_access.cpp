// Logins and TLS in front of the server's answers.
#include "serve/web_access.h"

#include <openssl/crypto.h>

#include <string_view>
#include <utility>

#include "serve/basic_auth.h"

namespace pelorin {

namespace {

ClientCertCheck client_check_of(ClientAuth auth) {
    switch (auth) {
        case ClientAuth::kRequestClientCert:
            return ClientCertCheck::kRequest;
        case ClientAuth::kRequireAnyClientCert:
            return ClientCertCheck::kRequireAny;
        case ClientAuth::kVerifyClientCertIfGiven:
            return ClientCertCheck::kVerifyIfGiven;
        case ClientAuth::kRequireAndVerifyClientCert:
            return ClientCertCheck::kRequireAndVerify;
        case ClientAuth::kNoClientCert:
            break;
    }
    return ClientCertCheck::kNone;
}

// The protocol version numbers of TLS 1.0 to 1.3.
int version_number(TlsVersion version) {
    switch (version) {
        case TlsVersion::kTls10:
            return 0x0301;
        case TlsVersion::kTls11:
            return 0x0302;
        case TlsVersion::kTls12:
            break;
        case TlsVersion::kTls13:
            return 0x0304;
    }
    return 0x0303;
}

HttpAnswer unauthorized() {
    return {401,
            "text/plain; charset=utf-8",
            "Unauthorized\n",
            {{"WWW-Authenticate", "Basic realm=\"pelorin\""}}};
}

}  // namespace

WebAccess::WebAccess(AuthOptions options) : holder_(std::move(options)) {}

bool WebAccess::context_of(const WebConfig& config, std::shared_ptr<const TlsContext>* made,
                           std::string* why) {
    made->reset();
    if (!config.tls) {
        return true;
    }
    TlsSettings settings;
    settings.cert_file = config.tls->cert_file;
    settings.key_file = config.tls->key_file;
    settings.client_ca_file = config.tls->client_ca_file;
    settings.client_check = client_check_of(config.tls->client_auth);
    settings.min_version = version_number(config.tls->min_version);
    return make_tls_context(settings, made, why);
}

bool WebAccess::start(const std::string& path, std::string* why) {
    std::shared_ptr<const TlsContext> tls;
    const auto accept = [&tls](const WebConfig& config, std::string* err) {
        return context_of(config, &tls, err);
    };
    if (!holder_.reload(path, why, accept)) {
        return false;
    }
    path_ = path;
    uses_tls_ = tls != nullptr;
    const std::lock_guard<std::mutex> lock(mutex_);
    tls_ = std::move(tls);
    return true;
}

void WebAccess::reload() {
    std::shared_ptr<const TlsContext> tls;
    const auto accept = [this, &tls](const WebConfig& config, std::string* err) {
        if (config.tls.has_value() != uses_tls_) {
            *err = uses_tls_ ? "the new file has no tls_server_config; turning TLS off needs a "
                               "restart"
                             : "the new file has tls_server_config; turning TLS on needs a "
                               "restart";
            return false;
        }
        return context_of(config, &tls, err);
    };
    std::string why;
    if (!holder_.reload(path_, &why, accept)) {
        write_error_line(utc_timestamp() +
                         " web configuration not reloaded, the one in force "
                         "stays: " +
                         why);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        tls_ = std::move(tls);
    }
    write_error_line(utc_timestamp() + " web configuration reloaded from " + path_);
}

std::shared_ptr<const TlsContext> WebAccess::tls() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return tls_;
}

std::optional<HttpAnswer> WebAccess::refusal(const HttpRequest& request) const {
    // What a liveness probe asks needs no login, as in the exporters.
    if (request.path == "/-/healthy" || !holder_.auth_required()) {
        return std::nullopt;
    }
    const auto header = request.headers.find("authorization");
    std::string user;
    std::string password;
    if (header == request.headers.end() ||
        !parse_basic_authorization(header->second, &user, &password)) {
        return unauthorized();
    }
    const AuthResult result = holder_.check(user, password);
    OPENSSL_cleanse(password.data(), password.size());
    switch (result) {
        case AuthResult::kGranted:
            return std::nullopt;
        case AuthResult::kBusy:
            return HttpAnswer{503,
                              "text/plain; charset=utf-8",
                              "Too many logins being checked; try again\n",
                              {{"Retry-After", "1"}}};
        case AuthResult::kDenied:
            break;
    }
    return unauthorized();
}

}  // namespace pelorin
