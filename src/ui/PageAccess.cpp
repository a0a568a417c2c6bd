/*
 * Decides whether the preference page may listen on an address and whether one request gets
 * through. Requests are checked in order: token or loopback peer, then a known Host unless the
 * token was presented, then a same-origin check for state-changing methods. The helpers parse
 * addresses with inet_pton, strip ports from authorities and compare tokens in a time that does
 * not depend on where they differ.
 */
#include "ui/PageAccess.h"

#include <arpa/inet.h>

#include "platform/Text.h"

namespace orva {

namespace {

// The host part of a Host header or an origin's authority: "[::1]:8470" -> "::1".
std::string hostPart(std::string authority) {
    // A bracketed IPv6 authority keeps only what lies between the brackets; without a closing
    // bracket the text is returned whole.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        return close == std::string::npos ? authority : authority.substr(1, close - 1);
    }
    // rfind takes the last colon, so "localhost:8470" gives "localhost".
    auto colon = authority.rfind(':');
    return colon == std::string::npos ? authority : authority.substr(0, colon);
}

bool tokensMatch(const std::optional<std::string>& presented, const std::string& token) {
    // An empty configured token never matches, so an unset token cannot be met by an empty header;
    // differing lengths fail at once.
    if (token.empty() || !presented || presented->size() != token.size()) return false;
    unsigned char difference = 0;  // the same time whatever the first wrong byte
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>((*presented)[i] ^ token[i]);
    return difference == 0;
}

bool isState(const std::string& method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

} // namespace

bool isLoopbackAddress(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4 loopback address seen through an IPv6 socket.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::optional<std::string> listenRefusal(const std::string& address, const std::string& token) {
    // The literal name localhost also counts as local, without any name resolution.
    if (isLoopbackAddress(address) || equalsIgnoringCase(address, "localhost")) return std::nullopt;
    if (token.empty())
        return "listening on " + address +
               " would let other machines control the station; set an access token "
               "(prefPageServerAccessToken) first";
    return std::nullopt;
}

PageAccessVerdict checkPageRequest(const PageRequest& request, const std::string& listenAddress,
                                   const std::string& token) {
    const bool hasToken = tokensMatch(request.presentedToken, token);
    // A remote peer without the right token is refused before any header is looked at.
    if (!isLoopbackAddress(request.remoteAddress) && !hasToken) return PageAccessVerdict::TokenRequired;
    if (!hasToken) {
        const std::string host = request.host ? hostPart(*request.host) : "";
        // Without the token the Host must be loopback, localhost or exactly the configured listen
        // address, compared after its port is removed.
        const bool known = isLoopbackAddress(host) || equalsIgnoringCase(host, "localhost") ||
                           (!listenAddress.empty() && host == listenAddress);
        if (!known) return PageAccessVerdict::UnknownHost;
    }
    if (isState(request.method) && request.origin) {
        const std::string expected = "http://" + request.host.value_or("");
        if (!request.host || !equalsIgnoringCase(*request.origin, expected)) return PageAccessVerdict::ForeignOrigin;
    }
    return PageAccessVerdict::Allowed;
}

const char* describeVerdict(PageAccessVerdict verdict) {
    switch (verdict) {
    case PageAccessVerdict::Allowed: return "allowed";
    case PageAccessVerdict::TokenRequired: return "this address needs the station's access token";
    case PageAccessVerdict::UnknownHost: return "the station does not answer under this host name";
    case PageAccessVerdict::ForeignOrigin: return "a change from another site's page is refused";
    }
    return "refused";
}

} // namespace orva
