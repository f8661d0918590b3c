// The Authorization header of HTTP basic authentication, as any client may send it.
#include "serve/basic_auth.h"

#include <gtest/gtest.h>

#include <string>

namespace pelorin {
namespace {

struct Header {
    std::string value;
    bool ok;
    std::string user;
    std::string password;
};

TEST(BasicAuth, HeaderValues) {
    const Header headers[] = {
        {"Basic YWxpY2U6c2VjcmV0", true, "alice", "secret"},
        // The scheme in any case, blanks around and after it.
        {"basic YWxpY2U6c2VjcmV0", true, "alice", "secret"},
        {" BASIC \t YWxpY2U6c2VjcmV0 \t", true, "alice", "secret"},
        // The user ends at the first colon; the password may hold more, or be empty.
        {"Basic YWxpY2U6c2U6Y3JldA==", true, "alice", "se:cret"},
        {"Basic YWxpY2U6", true, "alice", ""},
        {"Basic OnB3", true, "", "pw"},
        {"Basic //46/Q==", true, "\xff\xfe", "\xfd"},
        // Not basic authentication.
        {"", false, "", ""},
        {"Basic", false, "", ""},
        {"Basic   ", false, "", ""},
        {"BasicYWxpY2U6c2VjcmV0", false, "", ""},
        {"Bearer YWxpY2U6c2VjcmV0", false, "", ""},
        {"Basi YWxpY2U6c2VjcmV0", false, "", ""},
        // Not base64 with its padding.
        {"Basic YWxpY2U6c2VjcmV", false, "", ""},
        {"Basic YWxpY2U6c2U6Y3JldA", false, "", ""},
        {"Basic YWxpY2U6c2U6Y3JldA=", false, "", ""},
        {"Basic YWxp Y2U6c2VjcmV0", false, "", ""},
        {"Basic YWxp*2U6c2VjcmV0", false, "", ""},
        {"Basic OnB3OnB3====", false, "", ""},
        {"Basic YQ==YWxpY2U6", false, "", ""},
        {"Basic YWxpY2U6c2VjcmV0\r\nX: y", false, "", ""},
        // No colon; a NUL byte, which crypt would take for the password's end.
        {"Basic YWxpY2U=", false, "", ""},
        {"Basic YWwAY2U6cHc=", false, "", ""},
        {"Basic " + std::string(kMaxAuthorization, 'A'), false, "", ""},
    };
    for (const Header& header : headers) {
        std::string user = "before", password = "before";
        EXPECT_EQ(parse_basic_authorization(header.value, &user, &password), header.ok)
            << header.value;
        EXPECT_EQ(user, header.ok ? header.user : "before") << header.value;
        EXPECT_EQ(password, header.ok ? header.password : "before") << header.value;
    }
}

TEST(BasicAuth, Base64) {
    const std::pair<std::string, std::string> decoded[] = {
        {"", ""},        {"Zg==", "f"},        {"Zm8=", "fo"},
        {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& [text, bytes] : decoded) {
        std::string out;
        EXPECT_TRUE(decode_base64(text, &out)) << text;
        EXPECT_EQ(out, bytes) << text;
    }
    for (const char* text :
         {"Z", "Zg=", "Zg=a", "Z===", "====", "Zm9v=", "Zm-v", "Zm_v", "Zg==Zg=="}) {
        std::string out;
        EXPECT_FALSE(decode_base64(text, &out)) << text;
    }
}

}  // namespace
}  // namespace pelorin
