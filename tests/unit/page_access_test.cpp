// Who may use the preference page: loopback without a token, other machines only
// with it, only under the station's own host names, changes only from its own page.
#include <gtest/gtest.h>

#include "ui/PageAccess.h"

namespace orva {
namespace {

TEST(PageAccessTest, LoopbackAddresses) {
    for (const char* address : {"127.0.0.1", "127.4.5.6", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(isLoopbackAddress(address)) << address;
    for (const char* address : {"192.0.2.2", "0.0.0.0", "::", "::ffff:10.0.0.1", "localhost", "", "128.0.0.1"})
        EXPECT_FALSE(isLoopbackAddress(address)) << address;
}

TEST(PageAccessTest, AnyAddressButLoopbackNeedsAToken) {
    EXPECT_FALSE(listenRefusal("127.0.0.1", ""));
    EXPECT_FALSE(listenRefusal("localhost", ""));
    auto refusal = listenRefusal("0.0.0.0", "");
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("prefPageServerAccessToken"), std::string::npos) << *refusal;
    EXPECT_FALSE(listenRefusal("0.0.0.0", "s3cret"));
}

TEST(PageAccessTest, RequestVerdicts) {
    using V = PageAccessVerdict;
    const std::string token = "s3cret";
    struct Case {
        PageRequest request;
        V expected;
    };
    const std::vector<Case> cases = {
        {{"GET", "127.0.0.1", "127.0.0.1:8470", std::nullopt, std::nullopt}, V::Allowed},
        {{"GET", "127.0.0.1", "localhost:8470", std::nullopt, std::nullopt}, V::Allowed},
        {{"PUT", "127.0.0.1", "127.0.0.1:8470", "http://127.0.0.1:8470", std::nullopt}, V::Allowed},
        // No Origin: not a browser page, so no other site's page either.
        {{"PUT", "127.0.0.1", "127.0.0.1:8470", std::nullopt, std::nullopt}, V::Allowed},
        {{"PUT", "127.0.0.1", "127.0.0.1:8470", "http://evil.example", std::nullopt}, V::ForeignOrigin},
        {{"POST", "127.0.0.1", "127.0.0.1:8470", "null", std::nullopt}, V::ForeignOrigin},
        // A foreign Origin on a read is the browser's business (it keeps the answer from that page).
        {{"GET", "127.0.0.1", "127.0.0.1:8470", "http://evil.example", std::nullopt}, V::Allowed},
        // A name rebound to 127.0.0.1 by another site.
        {{"GET", "127.0.0.1", "evil.example:8470", std::nullopt, std::nullopt}, V::UnknownHost},
        {{"PUT", "127.0.0.1", "evil.example:8470", "http://evil.example:8470", std::nullopt}, V::UnknownHost},
        {{"GET", "192.0.2.7", "192.0.2.2:8470", std::nullopt, std::nullopt}, V::TokenRequired},
        {{"GET", "192.0.2.7", "192.0.2.2:8470", std::nullopt, "wrong!"}, V::TokenRequired},
        {{"GET", "192.0.2.7", "192.0.2.2:8470", std::nullopt, "s3cre"}, V::TokenRequired},
        {{"GET", "192.0.2.7", "station.lan:8470", std::nullopt, "s3cret"}, V::Allowed},
        {{"PUT", "192.0.2.7", "station.lan:8470", "http://station.lan:8470", "s3cret"}, V::Allowed},
        {{"PUT", "192.0.2.7", "station.lan:8470", "http://evil.example", "s3cret"}, V::ForeignOrigin},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(checkPageRequest(cases[i].request, "0.0.0.0", token), cases[i].expected) << "case " << i;
    // Without a configured token nobody from outside gets in, whatever they present.
    EXPECT_EQ(checkPageRequest({"GET", "192.0.2.7", "192.0.2.2:8470", std::nullopt, ""}, "127.0.0.1", ""),
              V::TokenRequired);
}

} // namespace
} // namespace orva
