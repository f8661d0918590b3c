// The server's web configuration file: every kind of refusal with the line it names, and what
// an accepted file gives. Hashes are made here at cost 4, so the cases stay fast.
#include "serve/web_config.h"

#include <gtest/gtest.h>

#include <string>

#include "serve/bcrypt.h"
#include "test_files.hpp"

namespace pelorin {
namespace {

const std::string& test_hash() {
    static const std::string hash = [] {
        std::string made, err;
        if (!make_bcrypt_hash("right", kMinBcryptCost, &made, &err)) {
            throw std::runtime_error(err);
        }
        return made;
    }();
    return hash;
}

// The text with "HASH" replaced by a real bcrypt hash.
std::string with_hash(std::string text) {
    for (std::size_t at = text.find("HASH"); at != std::string::npos; at = text.find("HASH")) {
        text.replace(at, 4, test_hash());
    }
    return text;
}

// A folder with the files a TLS section names; their contents are not read.
class WebConfigFiles {
  public:
    WebConfigFiles() {
        dir.write("server.crt", "certificate\n");
        dir.write("server.key", "key\n");
        dir.write("ca.crt", "ca\n");
        dir.make_dir("folder.crt");
    }
    support::TempDir dir;
};

struct Refused {
    const char* name;
    const char* text;  // "HASH" stands for a valid hash
    const char* reason;
};

void PrintTo(const Refused& refused, std::ostream* out) {
    *out << refused.name;
}

class RefusedConfig : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedConfig, NamesTheLineAndWhy) {
    const WebConfigFiles files;
    WebConfig config;
    config.users["kept"] = "unchanged";
    std::string err;
    EXPECT_FALSE(parse_web_config(with_hash(GetParam().text), files.dir.path(), &config, &err));
    EXPECT_NE(err.find(GetParam().reason), std::string::npos) << err;
    // A refusal leaves what the caller had.
    EXPECT_EQ(config.users.size(), 1U);
    EXPECT_FALSE(config.tls);
}

const char* const kTls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";

const Refused kRefused[] = {
    {"NotYaml", "basic_auth_users: [alice\n", "line 2: not valid YAML"},
    {"TabIndent", "basic_auth_users:\n\talice: x\n", "not valid YAML"},
    {"List", "- tls_server_config\n", "line 1: the file must be a mapping"},
    {"PlainText", "hello\n", "the file must be a mapping"},
    {"TwoDocuments", "---\n{}\n---\nbasic_auth_users:\n  eve: HASH\n",
     "line 3: the file holds more than one YAML document"},
    // yaml-cpp 0.7 reads a stray comma as an endless run of empty documents.
    {"StrayComma", ",\n", "the file holds more than one YAML document"},
    {"StrayCommaBeforeUsers", ",\nbasic_auth_users:\n  alice: HASH\n", "line 1: "},
    {"MisspeltUsers", "basic_auth_user:\n  alice: HASH\n",
     "line 1: unknown key \"basic_auth_user\" (did you mean \"basic_auth_users\"?)"},
    {"UnknownTopKey", "# web\nlisten: 0.0.0.0\n", "line 2: unknown key \"listen\"; known: "},
    {"UnsupportedTopKey", "http_server_config:\n  http2: false\n",
     "line 1: \"http_server_config\" is not supported"},
    {"RateLimit", "rate_limit:\n  burst: 2\n", "\"rate_limit\" is not supported"},
    {"NonTextKey", "[a, b]: 1\n", "line 1: a key must be a text"},
    {"TopKeyTwice", "basic_auth_users:\n  alice: HASH\nbasic_auth_users: {}\n",
     "line 3: key \"basic_auth_users\" is given twice"},
    {"UnknownTlsKey",
     "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  clientcafile: "
     "ca.crt\n",
     "line 4: unknown key \"clientcafile\" in tls_server_config"},
    {"UnsupportedTlsKey",
     "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
     "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
     "line 4: \"cipher_suites\" in tls_server_config is not supported"},
    {"InlineCert", "tls_server_config:\n  cert: \"-----BEGIN\"\n  key_file: server.key\n",
     "\"cert\" in tls_server_config is not supported"},
    {"TlsNotMapping", "tls_server_config: yes\n",
     "line 1: \"tls_server_config\" must be a mapping"},
    {"MissingCert", "tls_server_config:\n  cert_file: missing.crt\n  key_file: server.key\n",
     "line 2: \"cert_file\" "},
    {"MissingKey", "tls_server_config:\n  cert_file: server.crt\n  key_file: none.key\n",
     "none.key: No such file or directory"},
    {"CertIsFolder", "tls_server_config:\n  cert_file: folder.crt\n  key_file: server.key\n",
     "folder.crt is not a regular file"},
    {"CertNotText", "tls_server_config:\n  cert_file: [server.crt]\n  key_file: server.key\n",
     "line 2: \"cert_file\" must be a non-empty text"},
    {"EmptyKeyFile", "tls_server_config:\n  cert_file: server.crt\n  key_file: \"\"\n",
     "line 3: \"key_file\" must be a non-empty text"},
    {"CertWithoutKey", "tls_server_config:\n  cert_file: server.crt\n",
     "line 1: \"tls_server_config\" needs both cert_file and key_file"},
    {"SettingsWithoutCert", "tls_server_config:\n  min_version: TLS13\n",
     "needs both cert_file and key_file"},
    {"BadClientAuth",
     "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
     "  client_auth_type: RequireClientCert\n",
     "line 4: \"client_auth_type\" is \"RequireClientCert\", none of NoClientCert, "
     "RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, "
     "RequireAndVerifyClientCert"},
    {"BadMinVersion",
     "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
     "  min_version: TLS1.2\n",
     "line 4: \"min_version\" is \"TLS1.2\", none of TLS10, TLS11, TLS12, TLS13"},
    {"VerifyWithoutCa",
     "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
     "  client_auth_type: RequireAndVerifyClientCert\n",
     "client_auth_type RequireAndVerifyClientCert needs client_ca_file"},
    {"CaWithoutClientAuth",
     "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
     "  client_ca_file: ca.crt\n",
     "client_ca_file is given, but client_auth_type is NoClientCert"},
    {"UsersNotMapping", "basic_auth_users:\n  - alice\n",
     "line 1: \"basic_auth_users\" must be a mapping"},
    {"Md5CryptHash", "basic_auth_users:\n  alice: $1$salt$qJH7.N4xYta3aEG/dfqo/0\n",
     "line 2: the password of user \"alice\" is no bcrypt hash"},
    {"ClearPassword", "basic_auth_users:\n  alice: secret\n",
     "the password of user \"alice\" is no bcrypt hash"},
    {"UnknownBcryptVariant",
     "basic_auth_users:\n  alice: $2x$10$abcdefghijklmnopqrstuuNmzfVO0rVmMjX9vMcwF7CmuXMvKWuRy\n",
     "is no bcrypt hash"},
    {"BcryptCostTooLow",
     "basic_auth_users:\n  alice: $2y$03$abcdefghijklmnopqrstuuNmzfVO0rVmMjX9vMcwF7CmuXMvKWuRy\n",
     "is no bcrypt hash"},
    {"BcryptCostTooHigh",
     "basic_auth_users:\n  alice: $2y$17$abcdefghijklmnopqrstuuNmzfVO0rVmMjX9vMcwF7CmuXMvKWuRy\n",
     "is no bcrypt hash"},
    {"BcryptCut",
     "basic_auth_users:\n  alice: $2y$10$abcdefghijklmnopqrstuuNmzfVO0rVmMjX9vMcwF7CmuXMvKWuR\n",
     "is no bcrypt hash"},
    {"BcryptForeignCharacter",
     "basic_auth_users:\n  alice: $2y$10$abcdefghijklmnopqrstuuNmzfVO0rVmMjX9vMcwF7CmuXMvKWu+y\n",
     "is no bcrypt hash"},
    {"HashNotText", "basic_auth_users:\n  alice: {hash: HASH}\n", "is no bcrypt hash"},
    {"NoHash", "basic_auth_users:\n  alice:\n", "is no bcrypt hash"},
    {"UserTwice", "basic_auth_users:\n  alice: HASH\n  alice: HASH\n",
     "line 3: user \"alice\" is given twice"},
    {"UserWithColon", "basic_auth_users:\n  \"al:ice\": HASH\n", "holds a colon"},
};

INSTANTIATE_TEST_SUITE_P(WebConfig, RefusedConfig, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused>& param) {
                             return std::string(param.param.name);
                         });

TEST(WebConfig, MessagesShowNoPasswordAndNoRawText) {
    WebConfig config;
    std::string err;
    ASSERT_FALSE(
        parse_web_config("basic_auth_users:\n  alice: hunter2-in-clear\n", "/", &config, &err));
    EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
    // A key's control characters would break the log line; a long one is cut.
    ASSERT_FALSE(parse_web_config("\"ab\\ncd\\e\": 1\n", "/", &config, &err));
    EXPECT_EQ(err.rfind("line 1: unknown key \"ab cd \";", 0), 0U) << err;
    ASSERT_FALSE(parse_web_config(std::string(100, 'k') + ": 1\n", "/", &config, &err));
    EXPECT_EQ(err.rfind("line 1: unknown key \"" + std::string(64, 'k') + "...\";", 0), 0U) << err;
}

TEST(WebConfig, EmptyFilesOpenNothing) {
    for (const char* text :
         {"", "{}\n", "# no settings yet\n", "---\n", "tls_server_config:\nbasic_auth_users:\n",
          "tls_server_config: {}\nbasic_auth_users: {}\n"}) {
        WebConfig config;
        config.users["stale"] = test_hash();
        std::string err;
        EXPECT_TRUE(parse_web_config(text, "/", &config, &err)) << text << ": " << err;
        EXPECT_FALSE(config.tls) << text;
        EXPECT_TRUE(config.users.empty()) << text;
    }
}

TEST(WebConfig, UsersOnly) {
    // The refused hashes above differ from the last three in one thing each.
    WebConfig config;
    std::string err;
    ASSERT_TRUE(parse_web_config(
        with_hash("basic_auth_users:\n  alice: HASH\n  bob: 'HASH'\n"
                  "  carol: $2y$10$abcdefghijklmnopqrstuuNmzfVO0rVmMjX9vMcwF7CmuXMvKWuRy\n"
                  "  dave: $2a$16$abcdefghijklmnopqrstuuNmzfVO0rVmMjX9vMcwF7CmuXMvKWuRy\n"
                  "  \"eve 2\": $2b$04$abcdefghijklmnopqrstuuNmzfVO0rVmMjX9vMcwF7CmuXMvKWuRy\n"),
        "/", &config, &err))
        << err;
    EXPECT_FALSE(config.tls);
    ASSERT_EQ(config.users.size(), 5U);
    EXPECT_EQ(config.users.at("alice"), test_hash());
    EXPECT_EQ(config.users.at("bob"), test_hash());
    EXPECT_EQ(config.users.at("eve 2").substr(0, 7), "$2b$04$");
}

TEST(WebConfig, TlsOnlyTakesPathsFromTheBaseFolder) {
    const WebConfigFiles files;
    const std::string key = files.dir.path() + "/server.key";
    WebConfig config;
    std::string err;
    ASSERT_TRUE(
        parse_web_config("tls_server_config:\n  cert_file: server.crt\n  key_file: " + key + "\n",
                         files.dir.path(), &config, &err))
        << err;
    ASSERT_TRUE(config.tls);
    EXPECT_EQ(config.tls->cert_file, files.dir.path() + "/server.crt");
    EXPECT_EQ(config.tls->key_file, key);
    EXPECT_EQ(config.tls->client_ca_file, "");
    EXPECT_EQ(config.tls->client_auth, ClientAuth::kNoClientCert);
    EXPECT_EQ(config.tls->min_version, TlsVersion::kTls12);
    EXPECT_TRUE(config.users.empty());
}

TEST(WebConfig, TlsWithClientCertificatesAndUsers) {
    const WebConfigFiles files;
    WebConfig config;
    std::string err;
    ASSERT_TRUE(parse_web_config(
        with_hash(std::string(kTls) + "  client_ca_file: ca.crt\n"
                                      "  client_auth_type: RequireAndVerifyClientCert\n"
                                      "  min_version: TLS13\n"
                                      "basic_auth_users:\n  alice: HASH\n"),
        files.dir.path(), &config, &err))
        << err;
    ASSERT_TRUE(config.tls);
    EXPECT_EQ(config.tls->client_ca_file, files.dir.path() + "/ca.crt");
    EXPECT_EQ(config.tls->client_auth, ClientAuth::kRequireAndVerifyClientCert);
    EXPECT_EQ(config.tls->min_version, TlsVersion::kTls13);
    EXPECT_EQ(config.users.size(), 1U);
}

TEST(WebConfig, EveryClientAuthAndVersionName) {
    const WebConfigFiles files;
    for (const ClientAuth auth :
         {ClientAuth::kNoClientCert, ClientAuth::kRequestClientCert,
          ClientAuth::kRequireAnyClientCert, ClientAuth::kVerifyClientCertIfGiven,
          ClientAuth::kRequireAndVerifyClientCert}) {
        for (const TlsVersion version :
             {TlsVersion::kTls10, TlsVersion::kTls11, TlsVersion::kTls12, TlsVersion::kTls13}) {
            const std::string ca =
                auth == ClientAuth::kNoClientCert ? "" : "  client_ca_file: ca.crt\n";
            const std::string text = std::string(kTls) + ca +
                                     "  client_auth_type: " + client_auth_name(auth) +
                                     "\n  min_version: " + tls_version_name(version) + "\n";
            WebConfig config;
            std::string err;
            ASSERT_TRUE(parse_web_config(text, files.dir.path(), &config, &err)) << text << err;
            EXPECT_EQ(config.tls->client_auth, auth) << text;
            EXPECT_EQ(config.tls->min_version, version) << text;
        }
    }
}

TEST(WebConfig, LoadTakesRelativePathsFromTheFilesFolderAndNamesTheFile) {
    const support::TempDir dir;
    dir.write("site/tls/server.crt", "c");
    dir.write("site/tls/server.key", "k");
    const std::string path =
        dir.write("site/web.yml",
                  "tls_server_config:\n  cert_file: tls/server.crt\n  key_file: tls/server.key\n");
    WebConfig config;
    std::string err;
    ASSERT_TRUE(load_web_config(path, &config, &err)) << err;
    EXPECT_EQ(config.tls->cert_file, dir.path() + "/site/tls/server.crt");

    const std::string bad = dir.write("site/bad.yml", "basic_auth_user: {}\n");
    EXPECT_FALSE(load_web_config(bad, &config, &err));
    EXPECT_EQ(err.rfind(bad + ": line 1: unknown key \"basic_auth_user\"", 0), 0U) << err;

    EXPECT_FALSE(load_web_config(dir.path() + "/none.yml", &config, &err));
    EXPECT_NE(err.find("none.yml: No such file or directory"), std::string::npos) << err;
    EXPECT_FALSE(load_web_config(dir.path() + "/site", &config, &err));
    EXPECT_EQ(err.rfind(dir.path() + "/site: ", 0), 0U) << err;
}

}  // namespace
}  // namespace pelorin
