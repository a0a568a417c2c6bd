#pragma once
// The upload client. It hears "UploadStartNotification", picks the site and its
// key set from the upload job, builds a GET or a multipart POST, sends it on the
// main run loop guarded by a time-out timer, gathers the answer into a response
// dictionary and reports the end through "UploadDoneNotification", which it
// classifies itself into "UploadSuccessNotification" or "UploadFailNotification".
// The job's "sender" hears the end of every asynchronous request.
#include <memory>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UrlConnection.h"
#include "OrvaUrlStuff/MultipartBoundary.h"
#include "platform/Value.h"

namespace orva {

class OrvaUrlHandler;

// What a job's "sender" implements to hear the end of an asynchronous request.
class OrvaUploadSender : public Object {
public:
    virtual void didEndNSURLConnection(OrvaUrlHandler& client, const Dictionary& context) = 0;
};

// Asked to relaunch the program when the time-out fires with no request running.
class OrvaUploadProgressDelegate {
public:
    virtual ~OrvaUploadProgressDelegate() = default;
    virtual void relaunchApp(const Dictionary& info) = 0;
    [[nodiscard]] virtual bool applicationIsActive() const { return false; }
};

class OrvaUrlHandler final : public Object,
                             public UrlConnectionDelegate,
                             public std::enable_shared_from_this<OrvaUrlHandler> {
public:
    static constexpr const char* kUserAgent = "Orva-HttpUploader/version1.0.0/VOBIXvobixVOBIX";
    static constexpr const char* kErrorDomain = "OrvaDomain";
    static constexpr long kErrorCode = 1000;
    static constexpr const char* kImageFieldName = "imgfile";
    static constexpr const char* kXmlRootName = "printstation";
    static constexpr long kLaunchDefaults = 1;           // the program is in front
    static constexpr long kLaunchInBackground = 0x100300; // not in recents, no switch, hidden

    // A client registered for the four upload notifications. Requests, callbacks
    // and the time-out timer run on `mainLoop`.
    static std::shared_ptr<OrvaUrlHandler> create(std::shared_ptr<RunLoop> mainLoop = RunLoop::main(),
                                                  NotificationCenter& center = NotificationCenter::defaultCenter());
    ~OrvaUrlHandler() override;
    OrvaUrlHandler(const OrvaUrlHandler&) = delete;
    OrvaUrlHandler& operator=(const OrvaUrlHandler&) = delete;

    // Class operations.
    [[nodiscard]] static float getUploadTimeOut() { return 60.0f; }
    [[nodiscard]] static float getURLRequestTimeout() { return 60.0f; }
    [[nodiscard]] static std::string getZyqFuseAction() { return "NoFuseActionAllowed"; }
    // The API server address, empty when none is configured.
    [[nodiscard]] static std::string getPrefZyqURL();
    // Endpoint addresses, built from the server-address preferences; empty when unset.
    [[nodiscard]] static std::string keyServicesIndexURL();
    [[nodiscard]] static std::string uploadServerIndexURL();
    [[nodiscard]] static std::string uploadServerXmlURL();
    // Why the photograph at the path may not be uploaded (above the size preference), or nothing.
    [[nodiscard]] static std::optional<std::string> photographTooLarge(const std::string& path);

    // Properties.
    [[nodiscard]] const std::shared_ptr<OrvaUploadProgressDelegate>& fProgressDelegate() const { return progressDelegate_; }
    void setFProgressDelegate(std::shared_ptr<OrvaUploadProgressDelegate> delegate) { progressDelegate_ = std::move(delegate); }
    [[nodiscard]] const std::shared_ptr<Timer>& fUploadTimeOutTimer() const { return uploadTimeOutTimer_; }
    [[nodiscard]] bool fStarted() const { return false; }
    [[nodiscard]] const std::optional<Dictionary>& fResponseDictionary() const { return responseDictionary_; }
    [[nodiscard]] const Data& fReceivedData() const { return receivedData_; }
    [[nodiscard]] const std::shared_ptr<UrlConnection>& fNSURLConn() const { return connection_; }
    [[nodiscard]] bool fDoAsync() const { return doAsync_; }
    void setFDoAsync(bool async) { doAsync_ = async; }
    [[nodiscard]] const std::shared_ptr<RunLoop>& fRunLoop() const { return runLoop_; }
    [[nodiscard]] bool fDoVerbose() const { return doVerbose_; }
    // Verbose mode also keeps debugging copies of bodies and answers.
    void setFDoVerbose(bool verbose);

    // Starting an upload.
    void handleNotification_UploadStart(const Notification& notification);
    void doRunHttpUploaderInThread(const Notification& notification);
    void doRunHttpUploaderInThread(const Value& info);
    // Chooses the site; a job without a site type ("f") is emptied after its error is reported.
    bool doRunHttpUploaderWithInfo(Dictionary& job);
    bool doRunCustomAppsWithInfo(const Dictionary& job);
    bool doRunCustomAppsWithInfoNew(const Dictionary& request);

    // Sending.
    bool sendAndProcessUrlRequestAsync(const std::optional<UrlRequest>& request, const Dictionary& info);
    // Synchronous send, parse and report; empties `info` afterwards.
    bool sendAndProcessUrlRequest(const std::optional<UrlRequest>& request, Dictionary& info);
    // Synchronous send fed through the asynchronous callbacks.
    bool sendAndProcessUrlRequestSync(const std::optional<UrlRequest>& request, const Dictionary& info);
    void setupUploadTimeOutTimer(const Dictionary& userInfo);
    void destroyUploadTimeOutTimer();
    void uploadTimerFired(Timer& timer);
    void finishNSUrlConnection(UrlConnection* connection);

    // The end of a request.
    void handleNotification_UploadDone(const Notification& notification);
    void handleNotification_UploadSuccess(const Notification& notification);
    void handleNotification_UploadFail(const Notification& notification);
    // Whether a response dictionary reports a failed upload.
    [[nodiscard]] static bool uploadFailed(const Dictionary& result);

    // Connection callbacks (a null connection: the synchronous feed).
    void connectionDidReceiveResponse(UrlConnection* connection, const std::shared_ptr<UrlResponse>& response) override;
    void connectionDidReceiveData(UrlConnection* connection, const Data& data) override;
    void connectionDidFinishLoading(UrlConnection* connection) override;
    void connectionDidFailWithError(UrlConnection* connection, const std::shared_ptr<UrlError>& error) override;
    void connectionDidReceiveAuthenticationChallenge(UrlConnection* connection, const std::string& challenge);
    void connectionDidCancelAuthenticationChallenge(UrlConnection* connection, const std::string& challenge);

    // Key sets: the upload job in, a request dictionary (job + "keys" + "baseUrl") out.
    [[nodiscard]] std::optional<Dictionary> addKeysForKX5Site(const Dictionary& job) const;
    [[nodiscard]] std::optional<Dictionary> addKeysForNoerrEmailUpload(const Dictionary& job) const;
    [[nodiscard]] std::optional<Dictionary> addKeysForTransitSite(const Dictionary& job) const;
    [[nodiscard]] std::optional<Dictionary> addKeysForNormalKX5Site(const Dictionary& job) const;
    [[nodiscard]] std::optional<Dictionary> addKeysForNormalZYQ4Site(const Dictionary& job) const;
    [[nodiscard]] std::optional<Dictionary> addKeysForZyq4SiteTest(const Dictionary& job) const;
    [[nodiscard]] std::optional<Dictionary> addKeysForTransitUploadTest(const Dictionary& job) const;
    // Turns a request into the XML method; changes and answers it.
    Dictionary& translateKeysForXML(Dictionary& request) const;

    // Requests.
    [[nodiscard]] std::optional<std::string> buildCustomURLString(const Dictionary& request) const;
    [[nodiscard]] std::optional<UrlRequest> buildURLRequestString(const Dictionary& request) const;
    [[nodiscard]] std::optional<UrlRequest> buildURLRequestPostForm(const Dictionary& request) const;
    [[nodiscard]] std::optional<UrlRequest> buildURLRequestPostFormNew(const Dictionary& request) const;

    // Multipart bodies.
    [[nodiscard]] Data buildCustomPostBodyData(const Dictionary& fields) const;
    [[nodiscard]] Data buildCustomPostBodyDataAsXMLData(const Dictionary& fields) const;
    [[nodiscard]] Data buildCustomPostBodyDataAsXMLData3(const Dictionary& xmlRequest) const;
    [[nodiscard]] Data buildCustomPostBodyData(const Dictionary& fields, const std::optional<std::string>& imagePath,
                                               const std::optional<std::string>& key) const;
    [[nodiscard]] Data buildCustomPostBodyDataAsXMLData(const Dictionary& fields,
                                                        const std::optional<std::string>& imagePath,
                                                        const std::optional<std::string>& key) const;

    [[nodiscard]] std::string description() const override;

private:
    OrvaUrlHandler(std::shared_ptr<RunLoop> mainLoop, NotificationCenter& center);
    void registerObservers();
    bool reportClientError(const Dictionary& job, const std::string& description);
    // Reports and answers YES when an asynchronous upload is still running.
    bool refuseWhileRunning(const Dictionary& request, const char* operation);
    [[nodiscard]] bool isStale(const UrlConnection* connection) const;
    // A body and the boundary it is delimited with (see MultipartBoundary.h).
    struct MultipartBody {
        Data bytes;
        std::string boundary;
    };
    // The field parts, delimited by a boundary that neither they nor `alsoHolds` (the photograph that follows) hold.
    [[nodiscard]] MultipartBody fieldsBody(const Dictionary& fields, const MultipartBoundary::ContentHolds& alsoHolds) const;
    [[nodiscard]] MultipartBody xmlBody(const std::string& xml, const char* operation,
                                        const MultipartBoundary::ContentHolds& alsoHolds) const;
    [[nodiscard]] std::string fieldsXml(const Dictionary& fields) const;
    [[nodiscard]] std::string requestXml(const Dictionary& xmlRequest) const;
    [[nodiscard]] std::optional<UrlRequest> makeRequest(const std::string& url) const;

    std::shared_ptr<RunLoop> mainLoop_;
    NotificationCenter& center_;
    std::shared_ptr<OrvaUploadProgressDelegate> progressDelegate_;
    std::shared_ptr<Timer> uploadTimeOutTimer_;
    Dictionary uploadTimeOutTimerInfo_;
    std::optional<Dictionary> responseDictionary_;
    Data receivedData_;
    std::shared_ptr<UrlConnection> connection_;
    bool uploadRunning_ = false;  // from the start of an asynchronous request to its end
    bool doAsync_ = true;
    std::shared_ptr<RunLoop> runLoop_;
    bool doVerbose_ = false;
};

} // namespace orva
