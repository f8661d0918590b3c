// The web configuration file through yaml-cpp. Every mapping is walked key by key, so an
// unknown, misspelt or doubled key is seen and refused rather than passed over.
#include "serve/web_config.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "core/text.h"
#include "serve/bcrypt.h"
#include "serve/quoting.h"

namespace pelorin {

namespace {

// Larger than any configuration of users and paths needs.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

const std::array<std::pair<ClientAuth, const char*>, 5> kClientAuths = {{
    {ClientAuth::kNoClientCert, "NoClientCert"},
    {ClientAuth::kRequestClientCert, "RequestClientCert"},
    {ClientAuth::kRequireAnyClientCert, "RequireAnyClientCert"},
    {ClientAuth::kVerifyClientCertIfGiven, "VerifyClientCertIfGiven"},
    {ClientAuth::kRequireAndVerifyClientCert, "RequireAndVerifyClientCert"},
}};

const std::array<std::pair<TlsVersion, const char*>, 4> kTlsVersions = {{
    {TlsVersion::kTls10, "TLS10"},
    {TlsVersion::kTls11, "TLS11"},
    {TlsVersion::kTls12, "TLS12"},
    {TlsVersion::kTls13, "TLS13"},
}};

// The keys of one mapping: those read, and those the toolkit knows that the server does not
// honour.
struct Keys {
    std::vector<std::string_view> read;
    std::vector<std::string_view> unsupported;
};

const Keys kTopKeys = {{"tls_server_config", "basic_auth_users"},
                       {"http_server_config", "rate_limit"}};
const Keys kTlsKeys = {
    {"cert_file", "key_file", "client_ca_file", "client_auth_type", "min_version"},
    {"cert", "key", "client_ca", "client_allowed_sans", "max_version", "cipher_suites",
     "prefer_server_cipher_suites", "curve_preferences"}};

std::string where(const YAML::Mark& mark) {
    return mark.line >= 0 ? "line " + std::to_string(mark.line + 1) + ": " : std::string();
}

// A text of the file in quotes for a message: cut short, and without control characters that
// would break the log line it ends up in.
std::string in_quotes(std::string_view text) {
    return quoted(text, {false, 64});
}

bool fail(const YAML::Node& node, const std::string& message, std::string* err) {
    *err = where(node.Mark()) + message;
    return false;
}

std::string joined(const std::vector<std::string_view>& words) {
    std::string text;
    for (const std::string_view word : words) {
        text += (text.empty() ? "" : ", ") + std::string(word);
    }
    return text;
}

// Levenshtein distance, for the suggestion under a misspelt key.
std::size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool has(const std::vector<std::string_view>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Every key of the mapping a text, given once, and one of those read; `section` names the
// mapping in messages ("" for the top).
bool check_keys(const YAML::Node& map, const std::string& section, const Keys& keys,
                std::string* err) {
    // The first key that is not one read, found before any message is made.
    enum class Problem { kNone, kNotText, kTwice, kUnsupported, kUnknown };
    Problem problem = Problem::kNone;
    YAML::Node key;
    std::set<std::string> seen;
    for (const auto& entry : map) {
        key.reset(entry.first);  // assignment would write into the document
        if (!key.IsScalar()) {
            problem = Problem::kNotText;
        } else if (!seen.insert(key.Scalar()).second) {
            problem = Problem::kTwice;
        } else if (has(keys.unsupported, key.Scalar())) {
            problem = Problem::kUnsupported;
        } else if (!has(keys.read, key.Scalar())) {
            problem = Problem::kUnknown;
        }
        if (problem != Problem::kNone) {
            break;
        }
    }
    const std::string in = section.empty() ? "" : " in " + section;
    const std::string name = in_quotes(problem == Problem::kNotText ? "" : key.Scalar()) + in;
    switch (problem) {
        case Problem::kNone:
            return true;
        case Problem::kNotText:
            return fail(key, "a key" + in + " must be a text", err);
        case Problem::kTwice:
            return fail(key, "key " + name + " is given twice", err);
        case Problem::kUnsupported:
            return fail(key,
                        name + " is not supported by pelorin's server; remove it (supported" + in +
                            ": " + joined(keys.read) + ")",
                        err);
        case Problem::kUnknown:
            break;
    }
    std::string message = "unknown key " + name;
    for (const std::string_view known : keys.read) {
        if (distance(key.Scalar(), known) <= 2) {
            message += " (did you mean \"" + std::string(known) + "\"?)";
            break;
        }
    }
    return fail(key, message + "; known" + in + ": " + joined(keys.read), err);
}

// A key's value that must be a non-empty text.
bool text_value(const YAML::Node& key, const YAML::Node& value, std::string* text,
                std::string* err) {
    if (!value.IsScalar() || value.Scalar().empty()) {
        return fail(key, "\"" + key.Scalar() + "\" must be a non-empty text", err);
    }
    if (value.Scalar().find('\0') != std::string::npos) {
        return fail(key, "\"" + key.Scalar() + "\" holds a NUL character", err);
    }
    *text = value.Scalar();
    return true;
}

// A file named by the configuration, taken from its folder when relative: it must be a
// readable regular file now, so that a mistake shows at start or reload, not at a handshake.
bool readable_file(const YAML::Node& key, const YAML::Node& value, const std::string& base_dir,
                   std::string* path, std::string* err) {
    std::string text;
    if (!text_value(key, value, &text, err)) {
        return false;
    }
    std::filesystem::path full(text);
    if (full.is_relative()) {
        full = std::filesystem::path(base_dir) / full;
    }
    const std::string shown = "\"" + key.Scalar() + "\" " + full.string();
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(full, ec);
    if (ec) {
        return fail(key, shown + ": " + ec.message(), err);
    }
    if (!std::filesystem::is_regular_file(status)) {
        return fail(key, shown + " is not a regular file", err);
    }
    if (!std::ifstream(full, std::ios::binary)) {
        return fail(key, shown + " cannot be read", err);
    }
    *path = full.string();
    return true;
}

template <typename T, std::size_t N>
bool choice_value(const YAML::Node& key, const YAML::Node& value,
                  const std::array<std::pair<T, const char*>, N>& choices, T* chosen,
                  std::string* err) {
    std::string text;
    if (!text_value(key, value, &text, err)) {
        return false;
    }
    std::vector<std::string_view> names;
    for (const auto& [choice, name] : choices) {
        if (text == name) {
            *chosen = choice;
            return true;
        }
        names.emplace_back(name);
    }
    return fail(
        key, "\"" + key.Scalar() + "\" is " + in_quotes(text) + ", none of " + joined(names), err);
}

bool read_tls(const YAML::Node& section, const YAML::Node& map, const std::string& base_dir,
              TlsServerConfig* tls, std::string* err) {
    if (!map.IsMap()) {
        return fail(section, "\"tls_server_config\" must be a mapping", err);
    }
    if (!check_keys(map, "tls_server_config", kTlsKeys, err)) {
        return false;
    }
    for (const auto& entry : map) {
        const YAML::Node& key = entry.first;
        const std::string& name = key.Scalar();
        bool ok = true;
        if (name == "cert_file") {
            ok = readable_file(key, entry.second, base_dir, &tls->cert_file, err);
        } else if (name == "key_file") {
            ok = readable_file(key, entry.second, base_dir, &tls->key_file, err);
        } else if (name == "client_ca_file") {
            ok = readable_file(key, entry.second, base_dir, &tls->client_ca_file, err);
        } else if (name == "client_auth_type") {
            ok = choice_value(key, entry.second, kClientAuths, &tls->client_auth, err);
        } else if (name == "min_version") {
            ok = choice_value(key, entry.second, kTlsVersions, &tls->min_version, err);
        }
        if (!ok) {
            return false;
        }
    }
    // Settings without a certificate would leave the server on plain HTTP.
    if (tls->cert_file.empty() || tls->key_file.empty()) {
        return fail(section, "\"tls_server_config\" needs both cert_file and key_file", err);
    }
    const bool verifies = tls->client_auth == ClientAuth::kVerifyClientCertIfGiven ||
                          tls->client_auth == ClientAuth::kRequireAndVerifyClientCert;
    if (verifies && tls->client_ca_file.empty()) {
        return fail(section,
                    std::string("client_auth_type ") + client_auth_name(tls->client_auth) +
                        " needs client_ca_file, the CA that clients' certificates are checked "
                        "against",
                    err);
    }
    if (!tls->client_ca_file.empty() && tls->client_auth == ClientAuth::kNoClientCert) {
        return fail(section,
                    "client_ca_file is given, but client_auth_type is NoClientCert, so no "
                    "client would be checked; set client_auth_type (RequireAndVerifyClientCert "
                    "checks every client)",
                    err);
    }
    return true;
}

bool read_users(const YAML::Node& section, const YAML::Node& map,
                std::map<std::string, std::string>* users, std::string* err) {
    if (!map.IsMap()) {
        return fail(section,
                    "\"basic_auth_users\" must be a mapping of user names to bcrypt hashes", err);
    }
    for (const auto& entry : map) {
        const YAML::Node& key = entry.first;
        if (!key.IsScalar()) {
            return fail(key, "a user name in basic_auth_users must be a text", err);
        }
        const std::string& user = key.Scalar();
        // HTTP basic authentication ends the user name at the first colon.
        if (user.find(':') != std::string::npos || user.find('\0') != std::string::npos) {
            return fail(key,
                        "user name " + in_quotes(user) +
                            " holds a colon or a NUL, which basic authentication cannot send",
                        err);
        }
        // The value is never shown: it may be a password written in the clear by mistake.
        const YAML::Node& value = entry.second;
        if (!value.IsScalar() || !is_bcrypt_hash(value.Scalar())) {
            return fail(key,
                        "the password of user " + in_quotes(user) +
                            " is no bcrypt hash: $2a$, $2b$ or $2y$, a cost of " +
                            std::to_string(kMinBcryptCost) + " to " +
                            std::to_string(kMaxBcryptCost) +
                            ", 60 characters (htpasswd -nBC 10 \"\" makes one)",
                        err);
        }
        if (!users->emplace(user, value.Scalar()).second) {
            return fail(key, "user " + in_quotes(user) + " is given twice", err);
        }
    }
    return true;
}

bool read_document(const YAML::Node& document, const std::string& base_dir, WebConfig* config,
                   std::string* err) {
    if (document.IsNull()) {
        return true;
    }
    if (!document.IsMap()) {
        return fail(document,
                    "the file must be a mapping with tls_server_config and/or basic_auth_users",
                    err);
    }
    if (!check_keys(document, "", kTopKeys, err)) {
        return false;
    }
    for (const auto& entry : document) {
        const YAML::Node& key = entry.first;
        const YAML::Node& value = entry.second;
        // A section left empty (its entries commented out) is a section not given.
        if (value.IsNull()) {
            continue;
        }
        if (key.Scalar() == "tls_server_config") {
            if (value.IsMap() && value.size() == 0) {
                continue;
            }
            TlsServerConfig tls;
            if (!read_tls(key, value, base_dir, &tls, err)) {
                return false;
            }
            config->tls = tls;
        } else if (!read_users(key, value, &config->users, err)) {
            return false;
        }
    }
    return true;
}

// Sees the documents' starts only.
class DocumentStarts : public YAML::EventHandler {
  public:
    void OnDocumentStart(const YAML::Mark& mark) override { last = mark; }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}

    YAML::Mark last = YAML::Mark::null_mark();
};

// The number of documents, counted no further than two: yaml-cpp 0.7's LoadAll never ends on
// some malformed texts (a stray ","), for which the parser gives one empty document after the
// other. The second one's start through `second`.
int document_count(const std::string& text, YAML::Mark* second) {
    std::istringstream stream(text);
    YAML::Parser parser(stream);
    DocumentStarts starts;
    int count = 0;
    while (count < 2 && parser.HandleNextDocument(starts)) {
        ++count;
    }
    *second = starts.last;
    return count;
}

}  // namespace

bool parse_web_config(std::string_view text, const std::string& base_dir, WebConfig* config,
                      std::string* err) {
    WebConfig parsed;
    try {
        const std::string whole(text);
        // A second document would otherwise be passed over, users and all.
        YAML::Mark second;
        if (document_count(whole, &second) > 1) {
            *err = where(second) +
                   "the file holds more than one YAML document, or text outside its mapping";
            return false;
        }
        if (!read_document(YAML::Load(whole), base_dir, &parsed, err)) {
            return false;
        }
    } catch (const YAML::Exception& e) {
        *err = where(e.mark) + "not valid YAML: " + e.msg;
        return false;
    } catch (const std::bad_alloc&) {
        *err = "not valid YAML: too large";
        return false;
    }
    *config = std::move(parsed);
    return true;
}

bool load_web_config(const std::string& path, WebConfig* config, std::string* err) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        *err = path + ": " + ec.message();
        return false;
    }
    if (size > kMaxFileBytes) {
        *err = path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (!(file && text << file.rdbuf()) && size > 0) {
        *err = path + ": cannot be read";
        return false;
    }
    const std::filesystem::path base =
        std::filesystem::absolute(std::filesystem::path(path), ec).parent_path();
    if (ec) {
        *err = path + ": " + ec.message();
        return false;
    }
    if (!parse_web_config(text.str(), base.string(), config, err)) {
        *err = path + ": " + *err;
        return false;
    }
    return true;
}

const char* client_auth_name(ClientAuth auth) {
    for (const auto& [choice, name] : kClientAuths) {
        if (choice == auth) {
            return name;
        }
    }
    return "";
}

const char* tls_version_name(TlsVersion version) {
    for (const auto& [choice, name] : kTlsVersions) {
        if (choice == version) {
            return name;
        }
    }
    return "";
}

}  // namespace pelorin
