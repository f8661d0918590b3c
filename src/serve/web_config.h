// The web configuration of `pelorin --serve`: the exporter-toolkit's YAML file (`--web-config
// FILE`), in the part of it the server honours: TLS with an optional client certificate check,
// and HTTP basic authentication with bcrypt hashes. Anything else in the file, known to the
// toolkit or not, is refused: a security setting left unread would leave the server open in a
// way its owner does not expect. Linux only, as the server.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

// The toolkit's client_auth_type values, named after Go's tls.ClientAuthType.
enum class ClientAuth {
    kNoClientCert,
    kRequestClientCert,
    kRequireAnyClientCert,
    kVerifyClientCertIfGiven,
    kRequireAndVerifyClientCert,
};

enum class TlsVersion { kTls10, kTls11, kTls12, kTls13 };

struct TlsServerConfig {
    // Full paths: a relative one in the file is taken from the file's own folder.
    std::string cert_file;
    std::string key_file;
    std::string client_ca_file;  // empty: none
    ClientAuth client_auth = ClientAuth::kNoClientCert;
    TlsVersion min_version = TlsVersion::kTls12;  // the toolkit's default
};

struct WebConfig {
    std::optional<TlsServerConfig> tls;  // none: plain HTTP
    // User name to bcrypt hash; none: no login asked.
    std::map<std::string, std::string> users;
};

// Reads the file; a relative path in it is taken from the file's folder. The reason for a
// refusal names the file and the line.
bool load_web_config(const std::string& path, WebConfig* config, std::string* err);

// The same from the file's text, with the folder relative paths start from. An empty text
// (or one of comments only, or `{}`) is a configuration without TLS and users.
bool parse_web_config(std::string_view text, const std::string& base_dir, WebConfig* config,
                      std::string* err);

// The file's spelling of the values, for messages.
const char* client_auth_name(ClientAuth auth);
const char* tls_version_name(TlsVersion version);

}  // namespace pelorin
