// The upload client's transport: site choice, sending, time-out, answers and their evaluation.
#include "OrvaUrlStuff/OrvaUrlHandler.h"

#include "OrvaUrlStuff/OrvaNSXmlParser.h"
#include "OrvaUrlStuff/OrvaUrlSupport.h"
#include "app/NotificationNames.h"
#include "platform/Log.h"

namespace orva {

namespace {

// Name used as the class part of every log line in this file.
constexpr const char* kClassName = "OrvaUrlHandler";
// Frames the time-out message in the log so it stands out.
constexpr const char* kSeparator = "*************************************************************";

// Turns any Value into text through describe and lowercases it, so the site-type and status
// comparisons below ignore case: "Upload.KX5" and "upload.kx5" match alike.
std::string lowercaseText(const Value& value) { return urlsupport::lowercase(urlsupport::describe(value)); }

} // namespace

// The center is held by reference and is used again in the destructor, so it must outlive the
// handler.
OrvaUrlHandler::OrvaUrlHandler(std::shared_ptr<RunLoop> mainLoop, NotificationCenter& center)
    : mainLoop_(std::move(mainLoop)), center_(center) {}

// Observers can only be registered once a shared_ptr owns the handler, because registerObservers
// calls weak_from_this and shared_from_this; create does both steps in that order.
std::shared_ptr<OrvaUrlHandler> OrvaUrlHandler::create(std::shared_ptr<RunLoop> mainLoop, NotificationCenter& center) {
    std::shared_ptr<OrvaUrlHandler> handler(new OrvaUrlHandler(std::move(mainLoop), center));
    handler->registerObservers();
    return handler;
}

void OrvaUrlHandler::registerObservers() {
    std::weak_ptr<OrvaUrlHandler> weak = weak_from_this();
    // Wraps a member function in a callback that holds only a weak pointer, so the center never
    // keeps the handler alive and a notification arriving after destruction is dropped.
    auto route = [weak](void (OrvaUrlHandler::*method)(const Notification&)) {
        return [weak, method](const Notification& notification) {
            if (auto self = weak.lock()) ((*self).*method)(notification);
        };
    };
    // The shared pointer serves as the owner tag for every observer; the destructor removes them
    // all by this same address.
    std::shared_ptr<const void> owner = shared_from_this();
    center_.addObserver(owner, notes::UploadStartNotification, route(&OrvaUrlHandler::handleNotification_UploadStart));
    center_.addObserver(owner, notes::UploadDoneNotification, route(&OrvaUrlHandler::handleNotification_UploadDone));
    center_.addObserver(owner, notes::UploadSuccessNotification,
                        route(&OrvaUrlHandler::handleNotification_UploadSuccess));
    center_.addObserver(owner, notes::UploadFailNotification, route(&OrvaUrlHandler::handleNotification_UploadFail));
}

OrvaUrlHandler::~OrvaUrlHandler() {
    // Observers go first, so no notification can reach the handler while the rest of it is torn
    // down.
    center_.removeObserversOwnedBy(this);
    if (uploadTimeOutTimer_) uploadTimeOutTimer_->invalidate();
    // Nobody is left to hear this request.
    if (connection_) connection_->cancel();
}

std::string OrvaUrlHandler::description() const {
    char buffer[64];
    // The handler's address always fits well inside the 64-byte buffer.
    std::snprintf(buffer, sizeof buffer, "<OrvaUrlHandler: %p>", static_cast<const void*>(this));
    return buffer;
}

void OrvaUrlHandler::setFDoVerbose(bool verbose) {
    doVerbose_ = verbose;
    // The same flag switches the debug copies of answers, such as the response.xml written after
    // each send.
    urlsupport::setDebugCopiesEnabled(verbose);
}

// ---- Starting an upload ----------------------------------------------------------------

void OrvaUrlHandler::handleNotification_UploadStart(const Notification& notification) {
    platformLog("Inside %s => %s...", kClassName, __func__);
    // Jobs may be posted on any thread; uploads run on the main loop.
    std::weak_ptr<OrvaUrlHandler> weak = weak_from_this();
    // The notification is captured by value so it outlives the post. If the handler is gone before
    // the loop runs the job, the weak pointer makes the job do nothing.
    mainLoop_->perform([weak, notification] {
        if (auto self = weak.lock()) self->doRunHttpUploaderInThread(notification);
    });
}

void OrvaUrlHandler::doRunHttpUploaderInThread(const Notification& notification) {
    // A notification without userInfo is logged and dropped, and nothing is posted.
    if (!notification.userInfo) {
        platformLog("Passed NO Info to %s => %s...", kClassName, __func__);
        return;
    }
    doRunHttpUploaderInThread(Value(*notification.userInfo));
}

void OrvaUrlHandler::doRunHttpUploaderInThread(const Value& info) {
    if (info.isNull()) {
        platformLog("Passed NO Info to %s => %s...", kClassName, __func__);
        return;
    }
    const Dictionary* job = info.asDictionary();
    if (!job) {
        // The first matching test names the type in the log, e.g. an array logs "NSArray". The job
        // is then dropped without any report.
        const char* type = info.isArray() ? "NSArray" : info.isString() ? "NSString" : info.isNumber() ? "NSNumber"
                         : info.isData() ? "NSData" : info.isDate() ? "NSDate" : "NSObject";
        platformLog("Unknown Class Type Found: [%s] with the info:\n%s", type, urlsupport::maskedDescription(info).c_str());
        return;
    }
    // Copied because doRunHttpUploaderWithInfo takes a non-const reference and may clear it.
    Dictionary copy = *job;
    doRunHttpUploaderWithInfo(copy);
}

// Failures before sending go through the same path as a server answer: UploadDone, then
// uploadFailed sees httpError, then UploadFail. It always returns false, so callers can return its
// result directly.
bool OrvaUrlHandler::reportClientError(const Dictionary& job, const std::string& description) {
    Dictionary result = job;
    result.set("httpError", std::make_shared<UrlError>(kErrorDomain, kErrorCode, description));
    center_.post(notes::UploadDoneNotification, Value(shared_from_this()), result);
    return false;
}

bool OrvaUrlHandler::doRunHttpUploaderWithInfo(Dictionary& job) {
    platformLog("Inside %s => %s...", kClassName, __func__);
    // Work is done on a copy; the caller's job is only written where it is cleared below.
    Dictionary work = job;

    // Defaults are filled into the site dictionary only where they are missing. The dictionary is
    // written back so the request builders see them.
    if (const Dictionary* original = work.get("edQuillonInfo").asDictionary()) {
        Dictionary site = *original;
        if (!site.contains("prefCustomFuseAction")) site.set("prefCustomFuseAction", getZyqFuseAction());
        if (!site.contains("prefCustomerIdKey") && work.contains("edClientName")) {
            site.set("prefCustomerIdKey", work.get("edClientName"));
        }
        work.set("edQuillonInfo", site);
        // Only the fuse action "upload.kx5" (in any case) posts a form with the image. Every other
        // fuse action goes to doRunCustomAppsWithInfo, which sends without the image.
        if (lowercaseText(site.get("prefCustomFuseAction")) == "upload.kx5") {
            auto request = addKeysForKX5Site(work);
            if (!request) return reportClientError(work, "Image Contains edQuillonInfo, addKeysForKX5Site failed...");
            request->set("doNotUploadImage", false);
            request->set("doPostFormMethod", true);
            return doRunCustomAppsWithInfoNew(*request);
        }
        return doRunCustomAppsWithInfo(work);
    }

    if (const Dictionary* uploadInfo = work.get("uploadInfo").asDictionary()) {
        // The "f" key of uploadInfo chooses the site type.
        const Value& siteType = uploadInfo->get("f");
        if (siteType.isNull()) {
            bool result = reportClientError(work, "Image Contains Upload.Transit Info, but NO fuseAction defined...");
            // After the error is reported, the caller's job is emptied.
            job = Dictionary{};
            return result;
        }
        std::string type = lowercaseText(siteType);
        if (type == "pellu") {
            auto request = addKeysForTransitSite(work);
            // A failed build here returns false with no notification posted.
            if (!request) return false;
            request->set("doNotUploadImage", false);
            request->set("doPostFormMethod", true);
            return doRunCustomAppsWithInfoNew(*request);
        }
        // For these two types the result is only whether the builder produced a request.
        if (type == "kx5") return addKeysForNormalKX5Site(work).has_value();
        if (type == "zyq") return addKeysForNormalZYQ4Site(work).has_value();
        // An unknown type is logged and returns false, with nothing posted.
        platformLog("Inside %s => %s...Unknown site type [%s]: nothing is uploaded", kClassName, __func__,
                    urlsupport::describe(siteType).c_str());
        return false;
    }

    (void)addKeysForNormalZYQ4Site(work);
    platformLog("EXITING doNormalZyq4Upload of %s => %s...", kClassName, __func__);
    return false;
}

bool OrvaUrlHandler::doRunCustomAppsWithInfo(const Dictionary& job) {
    platformLog("Inside %s => %s...", kClassName, __func__);
    auto request = addKeysForNoerrEmailUpload(job);
    if (!request) return false;
    // Marks the email-upload request to be sent without the image.
    request->set("doNotUploadImage", true);
    return doRunCustomAppsWithInfoNew(*request);
}

// Returns true after posting a refusal through UploadDone. Because uploadRunning_ is still set,
// handleNotification_UploadDone leaves the running connection in place.
bool OrvaUrlHandler::refuseWhileRunning(const Dictionary& request, const char* operation) {
    if (!uploadRunning_) return false;
    platformLog("Inside %s => %s...an upload is already running: this one is refused", kClassName, operation);
    reportClientError(request, "An upload is already running; this one was refused...");
    return true;
}

bool OrvaUrlHandler::isStale(const UrlConnection* connection) const {
    // The synchronous feed passes no connection; any other must be the running one.
    return connection && connection != connection_.get();
}

bool OrvaUrlHandler::doRunCustomAppsWithInfoNew(const Dictionary& request) {
    platformLog("Inside %s => %s...", kClassName, __func__);
    // One upload at a time: its connection, answer, timer and sender stay its own.
    if (refuseWhileRunning(request, __func__)) return false;
    const std::string* photo = request.get("edFileName").asString();
    // The size check runs only for a form post that includes the image and has a file name string.
    // photographTooLarge's message, when present, becomes the error text.
    if (request.get("doPostFormMethod").boolValue() && !request.get("doNotUploadImage").boolValue() && photo) {
        if (auto tooLarge = photographTooLarge(*photo)) return reportClientError(request, *tooLarge);
    }
    auto urlRequest =
        request.get("doPostFormMethod").boolValue() ? buildURLRequestPostForm(request) : buildURLRequestString(request);
    if (!urlRequest) {
        // Reported, not dropped: the poster must hear that nothing was sent.
        platformLog("Inside %s => %s...UNABLE to create NSURLRequest...", kClassName, __func__);
        const std::string* baseUrl = request.get("baseUrl").asString();
        return reportClientError(request, baseUrl && !baseUrl->empty()
                                              ? "UNABLE to create NSURLRequest for: " + *baseUrl
                                              : std::string("no valid baseUrl for some reason"));
    }
    // setValue takes the value first and the header name second.
    urlRequest->setValue(kUserAgent, "User-Agent");
    // The async path returns once the connection has started; the answer arrives through the
    // connection callbacks.
    if (doAsync_) return sendAndProcessUrlRequestAsync(urlRequest, request);
    // The timer brackets the blocking send. A copy is passed because sendAndProcessUrlRequest
    // empties its argument. The result is true even when sending fails, since the failure is
    // reported through UploadDone.
    Dictionary info = request;
    setupUploadTimeOutTimer(request);
    sendAndProcessUrlRequest(urlRequest, info);
    destroyUploadTimeOutTimer();
    return true;
}

// ---- Sending -------------------------------------------------------------------------

bool OrvaUrlHandler::sendAndProcessUrlRequestAsync(const std::optional<UrlRequest>& request, const Dictionary& info) {
    platformLog("Inside %s => %s...", kClassName, __func__);
    // The refusal check must come before the buffers are reset, or a refused request would wipe
    // the running upload's body and report.
    if (refuseWhileRunning(info, __func__)) return false;
    receivedData_.clear();
    // Seeding the report with the job keeps keys such as sender and baseUrl available to the
    // callbacks and the timer.
    responseDictionary_ = info;
    // A missing request returns false before uploadRunning_ is set, with nothing posted.
    if (!request) return false;
    uploadRunning_ = true;
    connection_ = UrlConnection::create(*request, weak_from_this());
    setupUploadTimeOutTimer(info);
    // Uploads and their callbacks belong to the main loop.
    runLoop_ = mainLoop_;
    connection_->scheduleInRunLoop(runLoop_);
    connection_->start();
    return true;
}

bool OrvaUrlHandler::sendAndProcessUrlRequest(const std::optional<UrlRequest>& request, Dictionary& info) {
    platformLog("Inside %s => %s...", kClassName, __func__);
    // With no request, this returns true and posts nothing.
    if (!request) {
        platformLog("Inside %s => %s...UNABLE to create NSURLRequest...", kClassName, __func__);
        return true;
    }
    auto answer = UrlConnection::sendSynchronousRequest(*request);
    Dictionary result = info;
    if (answer.response) {
        result.set("httpResponse", answer.response);
        result.set("httpStatusCode", answer.response->statusCode());
    }
    if (answer.error) result.set("httpError", answer.error);

    if (answer.error) {
        platformLog("******* customapps: An Error Occurred while trying to send URL request: *****\n [%s]\n",
                    answer.error->localizedDescription().c_str());
    } else {
        urlsupport::writeDebugCopy("response.xml", urlsupport::textView(answer.data));
        OrvaNSXmlParser parser{std::span<const std::uint8_t>(answer.data)};
        if (!parser.parse()) {
            result.set("httpOurCustomStatus", "FAIL");
            result.set("httpOurCustomMessage",
                       parser.parserError() ? parser.parserError()->description : std::string("XML parse error"));
        } else {
            // A "response" wrapper is unwrapped when present, so both the wrapped and the bare
            // form are read. E.g. status "OK" with message "Done" are copied unchanged into
            // httpOurCustomStatus and httpOurCustomMessage.
            Dictionary parsed = parser.mDictionary().value_or(Dictionary{});
            if (const Dictionary* inner = parsed.get("response").asDictionary()) parsed = *inner;
            const Value& status = parsed.get("status");
            const Value& message = parsed.get("message");
            // A successful parse still fails if it yields no dictionary, or if either status or
            // message is missing.
            if (!parser.mDictionary() || status.isNull() || message.isNull()) {
                result.set("httpOurCustomStatus", "FAIL");
                result.set("httpOurCustomMessage", "Not enough data returned for message/status response pair...A");
            } else {
                result.set("httpOurCustomStatus", status);
                result.set("httpOurCustomMessage", message);
            }
        }
    }
    // After the parse, which reads the bytes in place: the answer is held once.
    if (!answer.error || !answer.data.empty()) result.set("httpReturnData", std::move(answer.data));
    center_.post(notes::UploadDoneNotification, Value(shared_from_this()), result);
    // The caller's dictionary is emptied once the report has been posted.
    info = Dictionary{};
    return true;
}

// Replays the blocking answer through the same callbacks as the async connection. Passing nullptr
// means isStale never drops these callbacks, and the body is not cleared after the response.
bool OrvaUrlHandler::sendAndProcessUrlRequestSync(const std::optional<UrlRequest>& request, const Dictionary& info) {
    platformLog("Inside %s => %s...", kClassName, __func__);
    receivedData_.clear();
    responseDictionary_ = info;
    if (!request) {
        platformLog("Inside %s => %s...UNABLE to create NSURLRequest...", kClassName, __func__);
        return true;
    }
    auto answer = UrlConnection::sendSynchronousRequest(*request);
    if (answer.response) connectionDidReceiveResponse(nullptr, answer.response);
    if (!answer.data.empty()) connectionDidReceiveData(nullptr, answer.data);
    if (answer.error) connectionDidFailWithError(nullptr, answer.error);
    else connectionDidFinishLoading(nullptr);
    return true;
}

void OrvaUrlHandler::setupUploadTimeOutTimer(const Dictionary& userInfo) {
    // Replaces any earlier timer. The interval is the sum of the two timeouts, e.g. 60 and 30 give
    // 90.
    destroyUploadTimeOutTimer();
    // This stored job is the fallback report if no response dictionary exists when the timer
    // fires.
    uploadTimeOutTimerInfo_ = userInfo;
    std::weak_ptr<OrvaUrlHandler> weak = weak_from_this();
    uploadTimeOutTimer_ = Timer::create(static_cast<double>(getUploadTimeOut() + getURLRequestTimeout()), false,
                                        [weak](Timer& timer) {
                                            if (auto self = weak.lock()) self->uploadTimerFired(timer);
                                        });
    mainLoop_->addTimer(uploadTimeOutTimer_);
}

void OrvaUrlHandler::destroyUploadTimeOutTimer() {
    // Also safe to call when no timer exists.
    if (uploadTimeOutTimer_) uploadTimeOutTimer_->invalidate();
    uploadTimeOutTimer_.reset();
}

void OrvaUrlHandler::uploadTimerFired(Timer&) {
    platformLog("%s", kSeparator);
    platformLog("Inside %s => %s.....Taking too long to upload - need to relaunch....", kClassName, __func__);
    platformLog("%s", kSeparator);
    // Keeps the handler alive through the posts and sender callbacks, which may drop its last
    // owner.
    auto keepSelf = shared_from_this();
    if (connection_ && uploadRunning_) {
        auto connection = connection_;
        connection->cancel();
        uploadRunning_ = false;
        // The response dictionary is preferred because it already carries any headers and status
        // code received.
        Dictionary result = responseDictionary_.value_or(uploadTimeOutTimerInfo_);
        const std::string* baseUrl = result.get("baseUrl").asString();
        result.set("httpError", std::make_shared<UrlError>(kErrorDomain, kErrorCode,
                                                          baseUrl ? "Connection Timed Out at: " + *baseUrl
                                                                  : std::string("no valid baseUrl for some reason")));
        responseDictionary_ = result;
        center_.post(notes::UploadDoneNotification, Value(keepSelf), result);
        // The sender hears the end of this request too.
        finishNSUrlConnection(connection.get());
    } else if (progressDelegate_) {
        destroyUploadTimeOutTimer();
        // With no running upload, the app is asked to relaunch. The flags depend on whether the
        // app is active, and the call is deferred to the main loop.
        long flags = progressDelegate_->applicationIsActive() ? kLaunchDefaults : kLaunchInBackground;
        Dictionary relaunchInfo{{"LSLaunchFlags", flags}, {"sender", Value(keepSelf)}};
        auto delegate = progressDelegate_;
        mainLoop_->perform([delegate, relaunchInfo] { delegate->relaunchApp(relaunchInfo); });
    }
    // Repeated for the case where neither branch ran.
    destroyUploadTimeOutTimer();
}

void OrvaUrlHandler::finishNSUrlConnection(UrlConnection* connection) {
    platformLog("Inside %s => %s...", kClassName, __func__);
    // The sync feed passes null, and then there is nothing to unschedule.
    if (connection) connection->unscheduleFromRunLoop();
    uploadRunning_ = false;
    runLoop_.reset();
    // A copy, so the sender may start a new upload that overwrites responseDictionary_ while its
    // own context stays intact.
    Dictionary context = responseDictionary_.value_or(Dictionary{});
    const Value& senderValue = context.get("sender");
    // The result reaches the sender only if "sender" holds an OrvaUploadSender; otherwise it is
    // just logged.
    if (auto sender = senderValue.asObjectOf<OrvaUploadSender>()) {
        sender->didEndNSURLConnection(*this, context);
    } else {
        platformLog("%s => %s...UNABLE to find method for %s:%s", kClassName, __func__,
                    senderValue.description().c_str(), "didEndNSURLConnection:context:");
    }
}

// ---- Connection callbacks --------------------------------------------------------------

void OrvaUrlHandler::connectionDidReceiveResponse(UrlConnection* connection, const std::shared_ptr<UrlResponse>& response) {
    if (isStale(connection)) return;
    if (doVerbose_) platformLog("Inside %s => %s...%s", kClassName, __func__, response->description().c_str());
    if (!responseDictionary_) responseDictionary_ = Dictionary{};
    // Records headers and status code in the report that is handed on at the end.
    responseDictionary_->set("httpAllHeaderFields", response->allHeaderFields());
    responseDictionary_->set("httpStatusCode", response->statusCode());
    // A new response (after a redirect) starts the body again.
    if (connection) receivedData_.clear();
}

void OrvaUrlHandler::connectionDidReceiveData(UrlConnection* connection, const Data& data) {
    if (isStale(connection)) return;
    // Chunks are appended in arrival order.
    receivedData_.insert(receivedData_.end(), data.begin(), data.end());
}

void OrvaUrlHandler::connectionDidFinishLoading(UrlConnection* connection) {
    platformLog("Inside %s => %s...", kClassName, __func__);
    if (isStale(connection)) return;
    destroyUploadTimeOutTimer();
    if (!responseDictionary_) responseDictionary_ = Dictionary{};
    Dictionary& result = *responseDictionary_;
    // The answer moves into the report: a large one is held once, not copied.
    result.set("httpReturnData", std::move(receivedData_));
    // Clearing after the move leaves the buffer definitely empty for the next upload.
    receivedData_.clear();
    const Data& body = *result.get("httpReturnData").asData();
    urlsupport::writeDebugCopy("response.xml", urlsupport::textView(body));

    std::optional<std::string> contentType;
    if (const Dictionary* headers = result.get("httpAllHeaderFields").asDictionary()) {
        // Header names are matched without case; if more than one matches, the last one wins.
        for (const auto& [name, value] : *headers) {
            if (urlsupport::equalsIgnoringCase(name, "Content-Type") && value.asString()) contentType = *value.asString();
        }
    }
    // rfind at 0 is a starts-with test. Only a Content-Type not starting with "text/xml" is
    // checked, e.g. "text/html; charset=utf-8" with an HTML page stores the page text as a FAIL
    // message. With no Content-Type header, nothing is checked.
    if (contentType && urlsupport::lowercase(*contentType).rfind("text/xml", 0) != 0) {
        bool utf8 = urlsupport::isValidUtf8(body);
        if (!utf8 || !urlsupport::containsIgnoringCase(body, "<response")) {
            std::string message = utf8 ? std::string(urlsupport::textView(body)) : urlsupport::utf8TextLossy(body);
            result.set("httpOurCustomMessage", std::move(message));
            result.set("httpOurCustomStatus", "FAIL");
        }
    }
    // This path posts no UploadDone: the result reaches only the sender, through
    // finishNSUrlConnection.
    auto keepSelf = shared_from_this();
    finishNSUrlConnection(connection);
}

void OrvaUrlHandler::connectionDidFailWithError(UrlConnection* connection, const std::shared_ptr<UrlError>& error) {
    // Logged before the stale check, so errors from stale connections appear in the log too.
    platformLog("Connection failed! Error - localizedDescription = %s\n NSURLErrorFailingURLStringError = %s",
                error->localizedDescription().c_str(), error->failingURLString().c_str());
    if (isStale(connection)) return;
    destroyUploadTimeOutTimer();
    if (!responseDictionary_) responseDictionary_ = Dictionary{};
    // The body so far is copied into the report, then cleared below.
    responseDictionary_->set("httpReturnData", receivedData_);
    // Keeps the connection object alive until this callback returns, even though connection_ is
    // reset.
    auto keepConnection = connection_;
    connection_.reset();
    uploadRunning_ = false;
    receivedData_.clear();
    responseDictionary_->set("httpError", error);
    // With no HTTP response, the error's own code stands in as the status, so uploadFailed sees a
    // code other than 200.
    if (!responseDictionary_->contains("httpStatusCode")) responseDictionary_->set("httpStatusCode", error->code());
    auto keepSelf = shared_from_this();
    center_.post(notes::UploadDoneNotification, Value(keepSelf), *responseDictionary_);
    finishNSUrlConnection(connection);
}

// Challenges are only logged; nothing is answered here.
void OrvaUrlHandler::connectionDidReceiveAuthenticationChallenge(UrlConnection*, const std::string& challenge) {
    platformLog("Inside %s => %s...challenge = %s", kClassName, __func__, challenge.c_str());
}

void OrvaUrlHandler::connectionDidCancelAuthenticationChallenge(UrlConnection*, const std::string& challenge) {
    platformLog("Inside %s => %s...challenge = %s", kClassName, __func__, challenge.c_str());
}

// ---- The end of a request ---------------------------------------------------------------

bool OrvaUrlHandler::uploadFailed(const Dictionary& result) {
    // Failure is any of these: an httpError or httpOurCustomError key; status "fail" or "error" in
    // any case; "warning" unless the message is exactly "No Email Addresses Sent"; a status code
    // other than 200. E.g. that warning with code 200 succeeds, but with code 302 it fails.
    bool failed = result.contains("httpError") || result.contains("httpOurCustomError");
    const Value& status = result.get("httpOurCustomStatus");
    if (!status.isNull()) {
        std::string text = lowercaseText(status);
        if (text == "fail" || text == "error") failed = true;
        const std::string* message = result.get("httpOurCustomMessage").asString();
        if (text == "warning" && !(message && *message == "No Email Addresses Sent")) failed = true;
    }
    // A missing status code does not count as failure.
    if (const Value* code = result.find("httpStatusCode"); code && code->integerValue() != 200) {
        platformLog("HTTP Status Code is [%li]", static_cast<long>(code->integerValue()));
        failed = true;
    }
    return failed;
}

void OrvaUrlHandler::handleNotification_UploadDone(const Notification& notification) {
    platformLog("Inside %s => %s...", kClassName, __func__);
    // Notifications with no object are accepted; otherwise the object must be this handler.
    if (!notification.object.isNull() && notification.object.asObject().get() != this) {
        platformLog("Inside %s => %s...NOT for US...", kClassName, __func__);
        return;
    }
    // A refused second upload reports here too; the running one keeps its connection.
    if (!uploadRunning_) connection_.reset();
    Dictionary result = notification.userInfo.value_or(Dictionary{});
    bool failed = uploadFailed(result);
    // Reposts the same userInfo as Success or Fail.
    center_.post(failed ? notes::UploadFailNotification : notes::UploadSuccessNotification,
                 Value(shared_from_this()), result);
}

// Only logs; the work is done by other observers.
void OrvaUrlHandler::handleNotification_UploadSuccess(const Notification&) {
    platformLog("Inside %s => %s...", kClassName, __func__);
}

// Only logs; the work is done by other observers.
void OrvaUrlHandler::handleNotification_UploadFail(const Notification&) {
    platformLog("Inside %s => %s...", kClassName, __func__);
}

} // namespace orva
