#pragma once
// HTTP requests through libcurl. An asynchronous connection transfers on a
// worker thread of its own and delivers its delegate callbacks on the run loop
// it is scheduled on; a synchronous request blocks its caller. Errors carry the
// URL-loading domain and codes the upload client classifies by.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace orva {

// An error value a payload can carry ("httpError").
class UrlError final : public Object {
public:
    UrlError(std::string domain, long code, std::string localizedDescription, std::string failingURLString = {})
        : domain_(std::move(domain)), code_(code), description_(std::move(localizedDescription)),
          failingURLString_(std::move(failingURLString)) {}

    [[nodiscard]] const std::string& domain() const { return domain_; }
    [[nodiscard]] long code() const { return code_; }
    [[nodiscard]] const std::string& localizedDescription() const { return description_; }
    [[nodiscard]] const std::string& failingURLString() const { return failingURLString_; }
    [[nodiscard]] std::string description() const override;

private:
    std::string domain_;
    long code_;
    std::string description_;
    std::string failingURLString_;
};

// Codes of the URL-loading domain that transfers report.
namespace urlerror {
inline constexpr const char* kDomain = "NSURLErrorDomain";
inline constexpr long kUnknown = -1;
inline constexpr long kCancelled = -999;
inline constexpr long kBadURL = -1000;
inline constexpr long kTimedOut = -1001;
inline constexpr long kUnsupportedURL = -1002;
inline constexpr long kCannotFindHost = -1003;
inline constexpr long kCannotConnectToHost = -1004;
inline constexpr long kNetworkConnectionLost = -1005;
inline constexpr long kHTTPTooManyRedirects = -1007;
inline constexpr long kDataLengthExceedsMaximum = -1103;
inline constexpr long kSecureConnectionFailed = -1200;
} // namespace urlerror

struct UrlRequest {
    enum CachePolicy { UseProtocolCachePolicy = 0, ReloadIgnoringLocalCacheData = 1 };

    std::string url;
    std::string httpMethod = "GET";
    Data httpBody;
    // A file sent after httpBody, read as the transfer goes so that a photograph is
    // never held whole in memory, and the bytes that follow it. The file's size is
    // fixed when the request is built; a file that shrinks meanwhile fails the transfer.
    struct BodyFile {
        std::string path;
        std::uint64_t size = 0;
    };
    std::optional<BodyFile> httpBodyFile;
    Data httpBodyTail;
    CachePolicy cachePolicy = UseProtocolCachePolicy;
    // Longest pause without any traffic before the transfer fails as timed out;
    // for a synchronous request, the longest the whole request may take.
    double timeoutInterval = 60.0;

    // A request for the address, or nothing when it is not a usable http(s) URL.
    [[nodiscard]] static std::optional<UrlRequest> requestWithURL(const std::string& url);
    [[nodiscard]] static bool isValidURL(const std::string& url);

    // Header names compare without regard to case; setting replaces.
    void setValue(const std::string& value, const std::string& headerField);
    [[nodiscard]] std::optional<std::string> valueForHTTPHeaderField(const std::string& headerField) const;
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& allHTTPHeaderFields() const { return headers_; }
    [[nodiscard]] std::string description() const;
    [[nodiscard]] std::uint64_t bodyLength() const;
    // The whole body with the file read in, or nothing when the file cannot be read.
    [[nodiscard]] std::optional<Data> bodyBytes() const;

private:
    std::vector<std::pair<std::string, std::string>> headers_;
};

class UrlResponse final : public Object {
public:
    UrlResponse(std::string url, long statusCode, std::vector<std::pair<std::string, std::string>> headers)
        : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headers)) {}

    [[nodiscard]] const std::string& url() const { return url_; }
    [[nodiscard]] long statusCode() const { return statusCode_; }
    // Header fields as a dictionary; repeated fields are joined with ", ".
    [[nodiscard]] Dictionary allHeaderFields() const;
    [[nodiscard]] std::optional<std::string> valueForHTTPHeaderField(const std::string& headerField) const;
    [[nodiscard]] std::string description() const override;

private:
    std::string url_;
    long statusCode_;
    std::vector<std::pair<std::string, std::string>> headers_;
};

class UrlConnection;

// Callbacks of an asynchronous connection, on the loop it is scheduled on. The
// synchronous feed of the upload client calls them with no connection.
class UrlConnectionDelegate {
public:
    virtual ~UrlConnectionDelegate() = default;
    virtual void connectionDidReceiveResponse(UrlConnection* connection, const std::shared_ptr<UrlResponse>& response) = 0;
    virtual void connectionDidReceiveData(UrlConnection* connection, const Data& data) = 0;
    virtual void connectionDidFinishLoading(UrlConnection* connection) = 0;
    virtual void connectionDidFailWithError(UrlConnection* connection, const std::shared_ptr<UrlError>& error) = 0;
};

class UrlConnection final : public Object, public std::enable_shared_from_this<UrlConnection> {
public:
    // A hostile server must not make us buffer without end.
    static constexpr std::size_t kDefaultMaxResponseBytes = 64u * 1024u * 1024u;

    struct SyncResult {
        std::shared_ptr<UrlResponse> response;  // null when none arrived
        Data data;
        std::shared_ptr<UrlError> error;        // null on success
    };

    // A connection that is not started yet. The delegate is held weakly: a
    // delegate that is gone gets no callbacks.
    static std::shared_ptr<UrlConnection> create(UrlRequest request, std::weak_ptr<UrlConnectionDelegate> delegate);
    ~UrlConnection() override;
    UrlConnection(const UrlConnection&) = delete;
    UrlConnection& operator=(const UrlConnection&) = delete;

    void scheduleInRunLoop(std::shared_ptr<RunLoop> loop);
    // Callbacks not yet delivered are dropped.
    void unscheduleFromRunLoop();
    // Starts the transfer; callbacks go to the scheduled loop, or the caller's own.
    void start();
    // Stops the transfer at once; no callback follows.
    void cancel();

    void setMaxResponseBytes(std::size_t bytes) { maxResponseBytes_ = bytes; }
    [[nodiscard]] const UrlRequest& originalRequest() const { return request_; }
    [[nodiscard]] bool isCancelled() const;
    // Whether the transfer is still under way (its events may not all be posted yet).
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] std::string description() const override;

    // Blocks the calling thread for the whole transfer, at most the request's time-out.
    [[nodiscard]] static SyncResult sendSynchronousRequest(const UrlRequest& request,
                                                           std::size_t maxResponseBytes = kDefaultMaxResponseBytes);

    struct Transfer;  // state shared with the worker thread

private:
    UrlConnection(UrlRequest request, std::weak_ptr<UrlConnectionDelegate> delegate);

    UrlRequest request_;
    std::weak_ptr<UrlConnectionDelegate> delegate_;
    std::size_t maxResponseBytes_ = kDefaultMaxResponseBytes;
    std::shared_ptr<Transfer> transfer_;
    std::thread worker_;
    std::mutex mutex_;
    std::shared_ptr<RunLoop> loop_;
    bool started_ = false;
};

} // namespace orva
