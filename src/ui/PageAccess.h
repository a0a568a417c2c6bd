#pragma once
// Who may use the preference page. The page is the station's control panel, so:
// - the station listens on loopback unless an access token is set; any other
//   address without a token is refused before listening;
// - a request from another machine needs the token (header "X-Orva-Token", the
//   "token" query parameter or the cookie the page gets from it);
// - a request must name the station by a host it answers under (a loopback name,
//   the listen address), unless it carries the token: a web site that rebinds its
//   own name to 127.0.0.1 gets nothing;
// - a state-changing request with an Origin must come from the page's own origin.
#include <optional>
#include <string>

namespace orva {

[[nodiscard]] bool isLoopbackAddress(const std::string& address);

// Why the station must not listen on this address with this token, or nothing.
[[nodiscard]] std::optional<std::string> listenRefusal(const std::string& address, const std::string& token);

struct PageRequest {
    std::string method;
    std::string remoteAddress;
    std::optional<std::string> host;            // the Host header
    std::optional<std::string> origin;          // the Origin header
    std::optional<std::string> presentedToken;  // header, query or cookie
};

enum class PageAccessVerdict { Allowed, TokenRequired, UnknownHost, ForeignOrigin };

[[nodiscard]] PageAccessVerdict checkPageRequest(const PageRequest& request, const std::string& listenAddress,
                                                 const std::string& token);
// The answer a refused request gets, for the log and the body.
[[nodiscard]] const char* describeVerdict(PageAccessVerdict verdict);

} // namespace orva
