/*
 * Runs a loopback HTTP server with one accept thread and one thread per connection. The accept
 * loop polls the listening socket and a wake pipe; each connection thread reads one request,
 * records it, waits on released_ while its current reply says neverAnswer, then writes the reply
 * and closes. Replies, recorded requests, open descriptors, the answered count and the shutdown
 * flag are all guarded by mutex_. The destructor shuts down the open sockets, wakes every waiter
 * and the poll, then joins all threads.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace orva::test {

namespace {

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Drops leading spaces and tabs and trailing spaces, tabs and CRs; all-blank text gives an empty
// string.
std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t");
    auto end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

bool sendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL keeps a peer that closed early from raising SIGPIPE in the test process; an
        // error or a zero-byte send ends with false.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Unlisted codes still get a phrase, so the status line always has its three parts.
const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

std::string LoopbackHttpServer::Recorded::header(const std::string& lowerName) const {
    // For a repeated header the multimap returns one of its values; an absent header gives an
    // empty string, which hasHeader tells apart from an empty value.
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

LoopbackHttpServer::LoopbackHttpServer() {
    // The wake pipe lets the destructor interrupt the poll in acceptLoop, which otherwise blocks
    // without a timeout.
    if (::pipe(wakePipe_) != 0) throw std::runtime_error("pipe failed");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
    // back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    // Started last, so acceptLoop only ever sees a socket that is already listening.
    thread_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so acceptLoop adds no connection afterwards; shutting down each open
        // socket makes a blocked recv in serve return, so its thread can finish.
        shuttingDown_ = true;
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Wakes connection threads that hold a request or sit in a trickle pause.
    released_.notify_all();
    char byte = 0;
    (void)!::write(wakePipe_[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
    // Connection threads are joined only after the accept thread, because only that thread appends
    // to connections_.
    for (auto& connection : connections_) connection.join();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

void LoopbackHttpServer::acceptLoop() {
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) continue;
        // The wake pipe is checked first, so shutdown wins even while a connection is pending.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // A connection accepted during shutdown is closed at once, so no thread starts after the
        // destructor has shut the open sockets.
        if (shuttingDown_) {
            ::close(fd);
            return;
        }
        openFds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// One request per connection, then the connection closes.
void LoopbackHttpServer::serve(int fd) {
    std::string input;
    char buffer[65536];
    auto readMore = [&]() {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        input.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    // The descriptor leaves openFds_ under the lock before it is closed, so the destructor never
    // shuts down a descriptor number the system has already reused.
    auto finish = [&] {
        std::lock_guard lock(mutex_);
        std::erase(openFds_, fd);
        ::close(fd);
    };

    std::size_t headerEnd;
    // Reads until the blank line that ends the headers; a connection that closes first is dropped
    // without being recorded.
    while ((headerEnd = input.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore()) return finish();
    }
    Recorded request;
    std::size_t lineEnd = input.find("\r\n");
    std::string requestLine = input.substr(0, lineEnd);
    std::size_t firstSpace = requestLine.find(' ');
    std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    // The method is the text before the first space and the target lies between the first and
    // second spaces.
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    // Walks the header lines between the request line and the blank line; lines without a colon
    // are skipped, names are trimmed and lower-cased, values trimmed.
    for (std::size_t at = lineEnd + 2; at < headerEnd;) {
        std::size_t end = input.find("\r\n", at);
        std::string line = input.substr(at, end - at);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            request.headers.emplace(lowercase(trimmed(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
        }
        at = end + 2;
    }
    // Clients that wait for 100 Continue only send the body after this line arrives.
    if (lowercase(request.header("expect")) == "100-continue") sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    std::size_t contentLength = request.hasHeader("content-length") ? std::stoul(request.header("content-length")) : 0;
    // Without Content-Length the body is empty; the body starts four bytes past headerEnd, so
    // headers ending at offset 100 with length 20 need 124 bytes of input.
    while (input.size() < headerEnd + 4 + contentLength) {
        if (!readMore()) return finish();
    }
    request.body = input.substr(headerEnd + 4, contentLength);
    const std::string path = request.path;
    // Recorded before the reply wait, so waitForRequests and requests() also see held requests.
    record(std::move(request));

    Reply reply;
    {
        std::unique_lock lock(mutex_);
        // Looked up again on every wake, and a path's own reply wins over the general one;
        // answerHeldRequests changes only the general reply, so a path whose own reply holds stays
        // held until shutdown.
        auto current = [&]() -> const Reply& {
            auto found = pathReplies_.find(path);
            return found == pathReplies_.end() ? reply_ : found->second;
        };
        released_.wait(lock, [&] { return shuttingDown_ || !current().neverAnswer; });
        if (shuttingDown_) {
            lock.unlock();
            return finish();
        }
        // Copied under the lock, so a later setReply cannot change a reply that is being written.
        reply = current();
    }
    // Content-Length is declaredLength when given, otherwise the body size; declaring more than
    // the body and then closing gives the client an early close.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                       "\r\nContent-Type: " + reply.contentType +
                       "\r\nContent-Length: " + std::to_string(reply.declaredLength.value_or(reply.body.size())) +
                       "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.extraHeaders) head += name + ": " + value + "\r\n";
    bool sent = sendAll(fd, head + "\r\n");
    if (reply.tricklePause.count() == 0) {
        sent = sent && sendAll(fd, reply.body);
    } else {
        for (std::size_t i = 0; sent && i < reply.body.size(); ++i) {
            std::unique_lock lock(mutex_);
            // The predicate form returns true once shuttingDown_ is set, which stops the trickle
            // at once.
            if (released_.wait_for(lock, reply.tricklePause, [this] { return shuttingDown_; })) break;
            lock.unlock();
            sent = sendAll(fd, reply.body.substr(i, 1));
        }
    }
    // Counted after the close even when sending failed or a trickle was cut short; a held request
    // dropped at shutdown returns earlier and is not counted.
    finish();
    std::lock_guard lock(mutex_);
    ++answered_;
}

void LoopbackHttpServer::setReply(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
}

void LoopbackHttpServer::setReply(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    pathReplies_[path] = std::move(reply);
}

void LoopbackHttpServer::answerHeldRequests(Reply reply) {
    // Cleared before storing, so the woken threads find a reply they can send.
    reply.neverAnswer = false;
    setReply(std::move(reply));
    released_.notify_all();
}

std::size_t LoopbackHttpServer::answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

void LoopbackHttpServer::record(Recorded request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

std::vector<LoopbackHttpServer::Recorded> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Polls every 2 ms and holds the lock only for the size check; requests recorded before the call
// count too.
bool LoopbackHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds deadline) const {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard lock(mutex_);
            if (requests_.size() >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Binds port 0 to get a free loopback port, then closes it without ever listening; -1 when any
// step fails.
int LoopbackHttpServer::closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

// Parts lie between occurrences of CRLF--boundary CRLF, and text after the last delimiter, closing
// marker or not, is the last part: "\r\n--b\r\nA\r\n--b\r\nB" gives "A" and "B". A delimiter with
// nothing after it adds no empty part.
std::vector<std::string> multipartParts(const std::string& body, const std::string& boundary) {
    const std::string delimiter = "\r\n--" + boundary + "\r\n";
    std::vector<std::string> parts;
    std::size_t at = body.find(delimiter);
    while (at != std::string::npos) {
        std::size_t start = at + delimiter.size();
        std::size_t next = body.find(delimiter, start);
        if (next == std::string::npos) {
            if (start < body.size()) parts.push_back(body.substr(start));
            break;
        }
        parts.push_back(body.substr(start, next - start));
        at = next;
    }
    return parts;
}

} // namespace orva::test
