/*
 * Runs HTTP and HTTPS transfers with libcurl, each on one thread with a multi handle of its own so
 * that cancel can wake its wait. runTransfer configures the easy handle, drives it until it is
 * done, cancelled, over its size limit or past its time-out, and reports through a TransferSink:
 * PostingSink forwards each event to the connection's run loop for the delegate, CollectingSink
 * fills the SyncResult of sendSynchronousRequest. Redirects are followed only within the original
 * origin. The Transfer state is shared by the connection, its worker thread and the blocks posted
 * to the loop.
 */
#include "platform/UrlConnection.h"

#include "platform/Log.h"
#include "platform/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

namespace orva {

namespace {

// curl_global_init must precede other libcurl use and is not itself thread-safe; call_once runs it
// exactly once, from whichever thread comes first.
void ensureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Text made only of blanks becomes empty: the first erase removes it all, and find_last_not_of on
// empty text answers npos.
std::string trimmed(std::string text) {
    const char* blanks = " \t\r\n";
    text.erase(0, text.find_first_not_of(blanks));
    auto end = text.find_last_not_of(blanks);
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string lowercaseAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// CR and LF in a header value would start a header of the caller's choosing.
std::string withoutLineBreaks(std::string text) {
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

// Fixed English text per code, "unknown error" for any other, with the detail appended in
// parentheses, e.g. "The request timed out. (no data for 30.000000 s)".
std::shared_ptr<UrlError> makeError(long code, const std::string& detail, const std::string& url) {
    std::string text;
    switch (code) {
    case urlerror::kTimedOut: text = "The request timed out."; break;
    case urlerror::kCannotConnectToHost: text = "Could not connect to the server."; break;
    case urlerror::kCannotFindHost: text = "A server with the specified hostname could not be found."; break;
    case urlerror::kNetworkConnectionLost: text = "The network connection was lost."; break;
    case urlerror::kBadURL: text = "bad URL"; break;
    case urlerror::kUnsupportedURL: text = "unsupported URL"; break;
    case urlerror::kHTTPTooManyRedirects: text = "too many HTTP redirects"; break;
    case urlerror::kDataLengthExceedsMaximum: text = "resource exceeds maximum size"; break;
    case urlerror::kSecureConnectionFailed:
        text = "An SSL error has occurred and a secure connection to the server cannot be made.";
        break;
    default: text = "unknown error"; break;
    }
    if (!detail.empty()) text += " (" + detail + ")";
    return std::make_shared<UrlError>(urlerror::kDomain, code, text, url);
}

// Every curl result not listed maps to kUnknown.
long errorCodeFor(CURLcode result) {
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT: return urlerror::kTimedOut;
    case CURLE_COULDNT_CONNECT: return urlerror::kCannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return urlerror::kCannotFindHost;
    case CURLE_URL_MALFORMAT: return urlerror::kBadURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return urlerror::kUnsupportedURL;
    case CURLE_TOO_MANY_REDIRECTS: return urlerror::kHTTPTooManyRedirects;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return urlerror::kNetworkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return urlerror::kSecureConnectionFailed;
    default: return urlerror::kUnknown;
    }
}

// Where the events of one transfer go: posted to a loop, or collected by a waiting caller.
class TransferSink {
public:
    virtual ~TransferSink() = default;
    virtual void response(std::shared_ptr<UrlResponse> response) = 0;
    virtual void data(Data chunk) = 0;
    virtual void finished() = 0;
    virtual void failed(std::shared_ptr<UrlError> error) = 0;
};

// Lives on runTransfer's stack and reaches the curl callbacks as their user pointer; only the
// worker thread touches it, apart from the atomic behind cancelled. received counts body bytes
// over the whole transfer.
struct TransferContext {
    CURL* easy = nullptr;
    std::string originalUrl;
    TransferSink* sink = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    std::size_t maxResponseBytes = 0;
    std::size_t received = 0;
    bool exceeded = false;
    bool responseDelivered = false;
    bool refusedRedirect = false;
    long status = 0;  // of the header block being read
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;

    void deliverResponse() {
        // At most once per transfer: the status comes from the last header block, else from curl's
        // response code, and the URL is the effective one after redirects.
        if (responseDelivered) return;
        responseDelivered = true;
        if (status == 0) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        sink->response(std::make_shared<UrlResponse>(effective ? effective : "", status, headers));
    }
};

// Scheme, host and port of a URL, resolved against `base` when it is relative;
// empty when it cannot be read.
std::string originOf(const std::string& url, const std::string& base = {}) {
    CURLU* handle = curl_url();
    if (!handle) return {};
    std::string origin;
    // A base that cannot be read makes the whole origin empty.
    bool ok = (base.empty() || curl_url_set(handle, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK) &&
              curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (ok && curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        origin = lowercaseAscii(scheme) + "://" + lowercaseAscii(host) + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(handle);
    return origin;
}

// 300 and 304 are not treated as redirects.
bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// At the end of a header block: a redirect is followed only within the
// request's own scheme, host and port, so the fields and the photograph never
// go to another server or over plain HTTP. A refused redirect is the answer.
bool acceptHeaderBlock(TransferContext& context) {
    if (context.status < 200) return true;  // 100 Continue and the like
    std::optional<std::string> location;
    // When several Location headers arrive, the last one counts.
    for (const auto& [name, value] : context.headers)
        if (equalsIgnoringCase(name, "Location")) location = value;
    if (isRedirect(context.status) && location) {
        char* current = nullptr;
        curl_easy_getinfo(context.easy, CURLINFO_EFFECTIVE_URL, &current);
        // Resolved against the URL that sent the redirect, since a relative Location refers to it,
        // falling back to the original URL.
        const std::string target = originOf(*location, current ? current : context.originalUrl);
        // Compared with the original URL, not the current one, so a whole chain must stay at the
        // first origin; an unreadable target is refused.
        if (!target.empty() && target == originOf(context.originalUrl)) return true;
        platformLog("UrlConnection: redirect from [%s] to [%s] refused: it leaves %s", context.originalUrl.c_str(),
                    location->c_str(), originOf(context.originalUrl).c_str());
        context.refusedRedirect = true;
        context.deliverResponse();
        // onHeader then answers 0, which makes curl abort the transfer; runTransfer sees
        // refusedRedirect and reports finished with the redirect response already delivered.
        return false;
    }
    // The answer's status and headers are kept even when its body never comes.
    context.deliverResponse();
    return true;
}

// curl calls this once per header line, line break included; any answer other than length aborts
// the transfer.
std::size_t onHeader(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* context = static_cast<TransferContext*>(user);
    std::size_t length = size * count;
    context->lastActivity = std::chrono::steady_clock::now();
    std::string line(buffer, length);
    // Every status line starts a new header block (redirects, 100 Continue): keep the last.
    if (line.rfind("HTTP/", 0) == 0) {
        context->headers.clear();
        auto space = line.find(' ');
        // "HTTP/1.1 302 Found" gives 302, strtol stopping at the following blank.
        context->status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        return length;
    }
    // A blank line ends the block.
    if (line == "\r\n" || line == "\n") return acceptHeaderBlock(*context) ? length : 0;
    auto colon = line.find(':');
    // Lines without a colon are skipped.
    if (colon != std::string::npos) {
        context->headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return length;
}

std::size_t onBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* context = static_cast<TransferContext*>(user);
    std::size_t length = size * count;
    // Answering 0 makes curl stop with a write error; cancel and the size limit both end the
    // transfer this way.
    if (context->cancelled->load()) return 0;
    context->lastActivity = std::chrono::steady_clock::now();
    // Checked before counting: with a limit of 10, 8 received and a chunk of 4, 12 > 10 marks it
    // exceeded and none of the chunk is delivered.
    if (context->received + length > context->maxResponseBytes) {
        context->exceeded = true;
        return 0;
    }
    context->received += length;
    // Ensures the response precedes the first data even when no header block delivered it.
    context->deliverResponse();
    // The bytes are copied because the buffer belongs to curl.
    if (length) context->sink->data(Data(buffer, buffer + length));
    return length;
}

// Feeds a body that ends in a file: the bytes, the file as it is read, the tail.
struct BodyReader {
    explicit BodyReader(const UrlRequest& body) : request(body) {}

    const UrlRequest& request;
    std::uint64_t position = 0;
    std::ifstream file;
    bool failed = false;

    // position runs over three parts: httpBody up to headEnd, the file up to fileEnd, then the
    // tail. Example: a 10-byte head, 100-byte file and 5-byte tail read with capacity 64 from 0
    // take 10 from the head and 54 from the file, leaving position 64.
    std::size_t read(char* buffer, std::size_t capacity) {
        const std::uint64_t headEnd = request.httpBody.size();
        const std::uint64_t fileEnd = headEnd + (request.httpBodyFile ? request.httpBodyFile->size : 0);
        std::size_t written = 0;
        while (written < capacity && position < request.bodyLength()) {
            std::size_t take;
            if (position < headEnd) {
                take = static_cast<std::size_t>(std::min<std::uint64_t>(capacity - written, headEnd - position));
                std::memcpy(buffer + written, request.httpBody.data() + position, take);
            } else if (position < fileEnd) {
                // Opened at the first read of its part, and again after a rewind has replaced the
                // stream.
                if (!file.is_open()) file.open(request.httpBodyFile->path, std::ios::binary);
                take = static_cast<std::size_t>(std::min<std::uint64_t>(capacity - written, fileEnd - position));
                file.read(buffer + written, static_cast<std::streamsize>(take));
                // A short read means the file is shorter than its recorded size; the abort ends
                // the transfer and runTransfer reports that the file changed.
                if (static_cast<std::size_t>(file.gcount()) != take) {
                    failed = true;
                    return CURL_READFUNC_ABORT;
                }
            } else {
                take = static_cast<std::size_t>(std::min<std::uint64_t>(capacity - written, request.bodyLength() - position));
                std::memcpy(buffer + written, request.httpBodyTail.data() + (position - fileEnd), take);
            }
            written += take;
            position += take;
        }
        // 0 tells curl the body has ended.
        return written;
    }

    // Only a rewind to the start is asked for (a redirect sends the body again).
    bool rewind() {
        position = 0;
        // Replacing the stream closes the file; the next read of its part reopens it from the
        // start.
        file = std::ifstream();
        return true;
    }
};

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    return static_cast<BodyReader*>(user)->read(buffer, size * count);
}

int onSeek(void* user, curl_off_t offset, int origin) {
    // Any other seek is answered as impossible, leaving curl to manage without it.
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    return static_cast<BodyReader*>(user)->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// curl calls this often even when nothing moves; lastActivity changes only when a byte count does,
// so the idle time-out measures real silence. A nonzero answer aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* context = static_cast<TransferContext*>(user);
    if (downloaded != context->lastDown || uploaded != context->lastUp) {
        context->lastDown = downloaded;
        context->lastUp = uploaded;
        context->lastActivity = std::chrono::steady_clock::now();
    }
    return context->cancelled->load() ? 1 : 0;
}

// Runs one transfer on the calling thread. `publishMulti` hands the multi handle
// out (and back as null) so that cancel() can wake the wait at once.
// With `wholeRequestLimit` the request's time-out bounds the whole transfer, not
// only its pauses: a server that trickles cannot hold the caller longer.
void runTransfer(const UrlRequest& request, std::size_t maxResponseBytes, const std::atomic<bool>& cancelled,
                 const std::function<void(CURLM*)>& publishMulti, TransferSink& sink, bool wholeRequestLimit) {
    ensureCurlInitialised();
    if (!UrlRequest::isValidURL(request.url)) {
        // An invalid URL fails before any handle exists.
        sink.failed(makeError(urlerror::kBadURL, "", request.url));
        return;
    }
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        sink.failed(makeError(urlerror::kUnknown, "cannot create a transfer", request.url));
        return;
    }

    TransferContext context;
    context.easy = easy;
    context.originalUrl = request.url;
    context.sink = &sink;
    context.cancelled = &cancelled;
    context.maxResponseBytes = maxResponseBytes;

    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its own time-outs, as a program with several threads
    // requires.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    // Restricted for the first request and for redirects, alongside the origin check in
    // acceptHeaderBlock.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // An eleventh redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS, reported as
    // kHTTPTooManyRedirects.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &context);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &context);
    if (request.timeoutInterval > 0) {
        // Bounds only the connection phase, e.g. 2.5 s becomes 2500 ms; the rest of the time-out
        // is kept by the loop below.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeoutInterval * 1000));
    }

    BodyReader bodyReader(request);
    curl_slist* headerList = nullptr;
    for (const auto& [name, value] : request.allHTTPHeaderFields()) {
        // curl keeps using this list during the transfer; it is freed only after cleanup starts.
        headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
    }
    // Large bodies would otherwise wait for a "100 Continue" that simple servers never send.
    if (!request.valueForHTTPHeaderField("Expect")) headerList = curl_slist_append(headerList, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);

    // GET and HEAD send no body, whatever the request holds.
    if (request.httpMethod == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.httpMethod == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (request.httpMethod == "POST") curl_easy_setopt(easy, CURLOPT_POST, 1L);
        else curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
        // The declared size is the body's total length.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodyLength()));
        // A body with a file is streamed through BodyReader; for methods other than POST, UPLOAD
        // makes curl read it, with CUSTOMREQUEST still naming the method.
        if (request.httpBodyFile) {
            if (request.httpMethod != "POST") curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, onRead);
            curl_easy_setopt(easy, CURLOPT_READDATA, &bodyReader);
            curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, onSeek);
            curl_easy_setopt(easy, CURLOPT_SEEKDATA, &bodyReader);
        } else {
            // curl does not copy these bytes; the request outlives the transfer, so the pointer
            // stays valid.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.httpBody.data());
        }
    }

    curl_multi_add_handle(multi, easy);
    // From here cancel can wake the wait below.
    publishMulti(multi);
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(request.timeoutInterval));
    const auto started = std::chrono::steady_clock::now();
    bool timedOut = false;
    while (true) {
        int running = 0;
        // A failing multi_perform ends the loop with no DONE message, which is reported as
        // "transfer ended without a result" unless an earlier case applies.
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running == 0 || cancelled.load() || context.exceeded) break;
        int waitMs = 1000;
        if (request.timeoutInterval > 0) {
            const auto now = std::chrono::steady_clock::now();
            const auto deadline = wholeRequestLimit ? started + limit
                                                    : context.lastActivity + limit;
            if (now >= deadline) {
                timedOut = true;
                break;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            // Without a time-out the wait is 1000 ms; with one it is clamped to 1..1000 ms, so the
            // loop never sleeps past the deadline or for more than a second.
            waitMs = static_cast<int>(std::clamp<long long>(left, 1, 1000));
        }
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    // Withdrawn before cleanup, under the same mutex cancel holds while it wakes, so cancel never
    // wakes a freed handle.
    publishMulti(nullptr);

    CURLcode result = CURLE_OK;
    bool completed = false;
    int pending = 0;
    // Drains all messages; the DONE one carries the easy handle's result.
    while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
        if (message->msg == CURLMSG_DONE) {
            result = message->data.result;
            completed = true;
        }
    }

    // The checks run in this order, the first match winning: cancel, size, time-out, refused
    // redirect, changed file, no result, success, curl error. A refused redirect counts as
    // finished because the abort it caused is expected.
    if (cancelled.load()) {
        // A cancelled transfer reports nothing.
    } else if (context.exceeded) {
        sink.failed(makeError(urlerror::kDataLengthExceedsMaximum,
                              "more than " + std::to_string(maxResponseBytes) + " bytes", request.url));
    } else if (timedOut) {
        sink.failed(makeError(urlerror::kTimedOut,
                              (wholeRequestLimit ? "not done within " : "no data for ") +
                                  std::to_string(request.timeoutInterval) + " s",
                              request.url));
    } else if (context.refusedRedirect) {
        sink.finished();
    } else if (bodyReader.failed) {
        sink.failed(makeError(urlerror::kUnknown, "the file [" + request.httpBodyFile->path + "] changed while it was sent",
                              request.url));
    } else if (!completed) {
        sink.failed(makeError(urlerror::kUnknown, "transfer ended without a result", request.url));
    } else if (result == CURLE_OK) {
        context.deliverResponse();
        sink.finished();
    } else {
        // curl's error buffer is preferred, being more specific than the generic text for the
        // code.
        std::string detail = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result));
        sink.failed(makeError(errorCodeFor(result), detail, request.url));
    }

    // The easy handle is taken out of the multi handle before either is cleaned up.
    curl_multi_remove_handle(multi, easy);
    curl_slist_free_all(headerList);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
}

} // namespace

std::string UrlError::description() const {
    // The failing URL part appears only when a URL is known.
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + description_ + "\"" +
           (failingURLString_.empty() ? "" : " UserInfo={NSErrorFailingURLStringKey=" + failingURLString_ + "}");
}

// Answers nothing for a URL isValidURL rejects.
std::optional<UrlRequest> UrlRequest::requestWithURL(const std::string& url) {
    if (!isValidURL(url)) return std::nullopt;
    UrlRequest request;
    request.url = url;
    return request;
}

bool UrlRequest::isValidURL(const std::string& url) {
    if (url.empty()) return false;
    ensureCurlInitialised();
    CURLU* handle = curl_url();
    if (!handle) return false;
    bool valid = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    if (valid) {
        char* scheme = nullptr;
        char* host = nullptr;
        valid = curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host &&
                (equalsIgnoringCase(scheme, "http") || equalsIgnoringCase(scheme, "https"));
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(handle);
    return valid;
}

// The first case-insensitive match keeps its spelling and gets the new value; otherwise a new pair
// is appended. CR and LF are stripped from the value and from a new name.
void UrlRequest::setValue(const std::string& value, const std::string& headerField) {
    std::string clean = withoutLineBreaks(value);
    for (auto& [name, existing] : headers_) {
        if (equalsIgnoringCase(name, headerField)) {
            existing = clean;
            return;
        }
    }
    headers_.emplace_back(withoutLineBreaks(headerField), clean);
}

// The first match counts.
std::optional<std::string> UrlRequest::valueForHTTPHeaderField(const std::string& headerField) const {
    for (const auto& [name, value] : headers_)
        if (equalsIgnoringCase(name, headerField)) return value;
    return std::nullopt;
}

std::string UrlRequest::description() const {
    return "<UrlRequest " + httpMethod + " " + url + " body " + std::to_string(bodyLength()) + " bytes>";
}

std::uint64_t UrlRequest::bodyLength() const {
    return httpBody.size() + (httpBodyFile ? httpBodyFile->size : 0) + httpBodyTail.size();
}

// The whole body in memory; nothing when the file yields fewer bytes than its recorded size, a
// file that cannot be opened included.
std::optional<Data> UrlRequest::bodyBytes() const {
    Data bytes = httpBody;
    if (httpBodyFile) {
        std::ifstream file(httpBodyFile->path, std::ios::binary);
        const std::size_t start = bytes.size();
        bytes.resize(start + httpBodyFile->size);
        file.read(reinterpret_cast<char*>(bytes.data() + start), static_cast<std::streamsize>(httpBodyFile->size));
        if (static_cast<std::uint64_t>(file.gcount()) != httpBodyFile->size) return std::nullopt;
    }
    bytes.insert(bytes.end(), httpBodyTail.begin(), httpBodyTail.end());
    return bytes;
}

// A name seen again has its value appended after ", ": "Vary: A" and "Vary: B" give "A, B".
Dictionary UrlResponse::allHeaderFields() const {
    Dictionary fields;
    for (const auto& [name, value] : headers_) {
        if (const Value* existing = fields.find(name); existing && existing->asString()) {
            fields.set(name, *existing->asString() + ", " + value);
        } else {
            fields.set(name, value);
        }
    }
    return fields;
}

// Every case-insensitive match is joined with ", ", in order.
std::optional<std::string> UrlResponse::valueForHTTPHeaderField(const std::string& headerField) const {
    std::optional<std::string> found;
    for (const auto& [name, value] : headers_) {
        if (!equalsIgnoringCase(name, headerField)) continue;
        found = found ? *found + ", " + value : value;
    }
    return found;
}

std::string UrlResponse::description() const {
    return "<UrlResponse " + url_ + " status " + std::to_string(statusCode_) + ">";
}

// Shared by the connection, its worker and each posted block, so it can outlive the connection.
struct UrlConnection::Transfer {
    UrlRequest request;
    std::size_t maxResponseBytes = kDefaultMaxResponseBytes;
    // Once set it is never cleared.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> running{false};  // until the worker has posted its last event
    std::mutex mutex;                 // guards multi and loop
    CURLM* multi = nullptr;           // set while the worker waits on it
    std::shared_ptr<RunLoop> loop;    // where callbacks go; null once unscheduled
    std::weak_ptr<UrlConnection> connection;
    std::weak_ptr<UrlConnectionDelegate> delegate;
    // A running connection lives until its last callback, even when its owner lets go.
    std::shared_ptr<UrlConnection> keepAlive;

    // Dropping the last owner runs ~UrlConnection, which calls cancel and then release, which
    // takes this mutex again; destroying it while the lock is held would deadlock.
    void release() {
        std::shared_ptr<UrlConnection> last;
        {
            std::lock_guard lock(mutex);
            last.swap(keepAlive);
        }
        // `last` may be the final owner; it goes after the lock is given back.
    }
};

namespace {

// Posts each event to the connection's loop; delivery checks that the
// connection is still wanted at the moment the loop runs it.
class PostingSink final : public TransferSink {
public:
    explicit PostingSink(std::shared_ptr<UrlConnection::Transfer> transfer) : transfer_(std::move(transfer)) {}

    void response(std::shared_ptr<UrlResponse> response) override {
        post([response](UrlConnection* c, UrlConnectionDelegate& d) { d.connectionDidReceiveResponse(c, response); });
    }
    void data(Data chunk) override {
        auto shared = std::make_shared<Data>(std::move(chunk));
        post([shared](UrlConnection* c, UrlConnectionDelegate& d) { d.connectionDidReceiveData(c, *shared); });
    }
    void finished() override {
        post([](UrlConnection* c, UrlConnectionDelegate& d) { d.connectionDidFinishLoading(c); }, true);
    }
    void failed(std::shared_ptr<UrlError> error) override {
        post([error](UrlConnection* c, UrlConnectionDelegate& d) { d.connectionDidFailWithError(c, error); }, true);
    }

private:
    // The loop is read once under the lock. Unscheduled: the event is dropped, but the last one
    // still releases keepAlive so the connection can go.
    void post(std::function<void(UrlConnection*, UrlConnectionDelegate&)> call, bool last = false) {
        std::shared_ptr<RunLoop> loop;
        {
            std::lock_guard lock(transfer_->mutex);
            loop = transfer_->loop;
        }
        if (!loop) {
            if (last) transfer_->release();
            return;
        }
        // The block holds the Transfer, which lives until it runs; at that moment the event is
        // dropped if cancelled, unscheduled since posting, or if connection or delegate is gone,
        // while the last event releases keepAlive in every case.
        loop->perform([transfer = transfer_, call = std::move(call), last] {
            bool wanted = !transfer->cancelled.load();
            if (wanted) {
                std::lock_guard lock(transfer->mutex);
                wanted = transfer->loop != nullptr;
            }
            auto connection = transfer->connection.lock();
            auto delegate = transfer->delegate.lock();
            if (wanted && connection && delegate) call(connection.get(), *delegate);
            if (last) transfer->release();
        });
    }

    std::shared_ptr<UrlConnection::Transfer> transfer_;
};

// Writes straight into the caller's SyncResult on the calling thread; finished has nothing to add.
class CollectingSink final : public TransferSink {
public:
    explicit CollectingSink(UrlConnection::SyncResult& result) : result_(result) {}
    void response(std::shared_ptr<UrlResponse> response) override { result_.response = std::move(response); }
    void data(Data chunk) override { result_.data.insert(result_.data.end(), chunk.begin(), chunk.end()); }
    void finished() override {}
    void failed(std::shared_ptr<UrlError> error) override { result_.error = std::move(error); }

private:
    UrlConnection::SyncResult& result_;
};

} // namespace

UrlConnection::UrlConnection(UrlRequest request, std::weak_ptr<UrlConnectionDelegate> delegate)
    : request_(std::move(request)), delegate_(std::move(delegate)), transfer_(std::make_shared<Transfer>()) {}

std::shared_ptr<UrlConnection> UrlConnection::create(UrlRequest request, std::weak_ptr<UrlConnectionDelegate> delegate) {
    std::shared_ptr<UrlConnection> connection(new UrlConnection(std::move(request), std::move(delegate)));
    // Weak references, so the Transfer keeps the connection alive only through keepAlive.
    connection->transfer_->connection = connection;
    connection->transfer_->delegate = connection->delegate_;
    return connection;
}

UrlConnection::~UrlConnection() {
    cancel();
    if (worker_.joinable()) {
        // The last reference can be dropped on the worker thread itself (a release in post);
        // joining there would wait on itself, so it is detached.
        if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
        else worker_.join();
    }
}

void UrlConnection::scheduleInRunLoop(std::shared_ptr<RunLoop> loop) {
    std::lock_guard lock(mutex_);
    loop_ = std::move(loop);
    // Before start only loop_ is stored; once started the Transfer's loop is switched too, so
    // later events go to the new loop.
    if (started_) {
        std::lock_guard transferLock(transfer_->mutex);
        transfer_->loop = loop_;
    }
}

void UrlConnection::unscheduleFromRunLoop() {
    {
        std::lock_guard lock(mutex_);
        loop_.reset();
    }
    std::lock_guard transferLock(transfer_->mutex);
    // Events posted afterwards, and those queued but not yet run, are dropped.
    transfer_->loop.reset();
}

void UrlConnection::start() {
    std::lock_guard lock(mutex_);
    // A connection starts at most once, and never after cancel.
    if (started_ || transfer_->cancelled.load()) return;
    started_ = true;
    transfer_->running = true;
    // Request and limit are copied now; later changes do not reach the running transfer.
    transfer_->request = request_;
    transfer_->maxResponseBytes = maxResponseBytes_;
    {
        std::lock_guard transferLock(transfer_->mutex);
        // Without a scheduled loop, events go to the loop of the thread that calls start.
        transfer_->loop = loop_ ? loop_ : RunLoop::current();
        // shared_from_this needs the connection owned by a shared_ptr, which create provides.
        transfer_->keepAlive = shared_from_this();
    }
    // The worker holds only the shared transfer state, never the connection itself.
    worker_ = std::thread([transfer = transfer_] {
        PostingSink sink(transfer);
        runTransfer(
            transfer->request, transfer->maxResponseBytes, transfer->cancelled,
            [transfer](CURLM* multi) {
                std::lock_guard transferLock(transfer->mutex);
                transfer->multi = multi;
            },
            sink, false);
        // A last event posted by the worker may still be waiting on the loop when this turns
        // false.
        transfer->running = false;
    });
}

void UrlConnection::cancel() {
    // Set before the wake-up so the woken loop sees it; also callable before start, which then
    // refuses to run.
    transfer_->cancelled = true;
    {
        std::lock_guard lock(transfer_->mutex);
        if (transfer_->multi) curl_multi_wakeup(transfer_->multi);
    }
    // keepAlive goes at once; events already queued are dropped because they check cancelled.
    transfer_->release();
}

bool UrlConnection::isCancelled() const { return transfer_->cancelled.load(); }

bool UrlConnection::isRunning() const { return transfer_->running.load(); }

std::string UrlConnection::description() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "<UrlConnection %p ", static_cast<const void*>(this));
    return buffer + request_.url + ">";
}

// Runs on the calling thread with no way to cancel, its time-out bounding the whole request; the
// result holds whatever response, data and error the transfer produced.
UrlConnection::SyncResult UrlConnection::sendSynchronousRequest(const UrlRequest& request, std::size_t maxResponseBytes) {
    SyncResult result;
    CollectingSink sink(result);
    std::atomic<bool> never{false};
    runTransfer(request, maxResponseBytes, never, [](CURLM*) {}, sink, true);
    return result;
}

} // namespace orva
