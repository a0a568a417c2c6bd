#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for one test: it records every request
// byte for byte and answers with a configurable reply, or never answers.
// Plain sockets rather than cpp-httplib: httplib sends every multipart/form-data
// body through its own parser and refuses one without the closing "--boundary--",
// which is exactly the shape of the upload bodies under test.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orva::test {

class LoopbackHttpServer {
public:
    struct Recorded {
        std::string method;
        std::string path;
        std::string target;  // path and query as sent
        std::multimap<std::string, std::string> headers;  // names in lower case
        std::string body;
        [[nodiscard]] std::string header(const std::string& lowerName) const;
        [[nodiscard]] bool hasHeader(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
    };
    struct Reply {
        int status = 200;
        std::string contentType = "text/xml";
        std::string body;
        bool neverAnswer = false;  // hold the request until answerHeldRequests() or the server goes away
        std::vector<std::pair<std::string, std::string>> extraHeaders = {};
        // Declares this Content-Length but sends only the body, then closes (an early close).
        std::optional<std::size_t> declaredLength = std::nullopt;
        // Sends the body one byte per pause, like a server that trickles.
        std::chrono::milliseconds tricklePause = std::chrono::milliseconds(0);
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void setReply(Reply reply);
    // The reply for requests to one path; others get the general reply.
    void setReply(const std::string& path, Reply reply);
    // Held requests (and later ones) get this reply now.
    void answerHeldRequests(Reply reply);
    // Replies fully written and their connections closed.
    [[nodiscard]] std::size_t answered() const;
    [[nodiscard]] std::vector<Recorded> requests() const;
    // Polls until n requests arrived or the deadline passed.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

    // A loopback port on which nothing listens.
    [[nodiscard]] static int closedPort();

private:
    void record(Recorded request);
    void acceptLoop();
    void serve(int fd);

    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
    std::vector<std::thread> connections_;
    std::vector<int> openFds_;
    int port_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool shuttingDown_ = false;
    std::size_t answered_ = 0;
    Reply reply_;
    std::map<std::string, Reply> pathReplies_;
    std::vector<Recorded> requests_;
};

// Splits a multipart body on its delimiter into the parts between delimiters.
[[nodiscard]] std::vector<std::string> multipartParts(const std::string& body, const std::string& boundary);

} // namespace orva::test
