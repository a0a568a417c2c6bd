// The upload client against a real HTTP server on loopback: the three sites,
// the answers it classifies, the time-out on an injected clock, refused and
// unanswered connections, and the transport underneath.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "OrvaUrlStuff/OrvaUrlHandler.h"
#include "app/NotificationNames.h"
#include "app/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "support/LoopbackHttpServer.h"
#include "support/Sandbox.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

// Reads a value as text whether it holds raw data or a string; anything else gives an empty
// string.
std::string text(const Value& value) {
    if (const Data* data = value.asData()) return std::string(data->begin(), data->end());
    return value.asString() ? *value.asString() : std::string();
}

// Runs the loop until the condition holds; the transfers themselves are real.
bool pumpLoopUntil(RunLoop& loop, const std::function<bool()>& condition, std::chrono::milliseconds deadline = 10s) {
    // The deadline runs on the steady clock, in real time, independent of any ManualClock the loop
    // may use.
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        // Runs every callback due so far, then checks; the 2 ms sleep gives the real transfers
        // time to progress between checks.
        loop.runPending();
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // The deadline passed without the condition ever holding.
    return false;
}

// Stands in for the object that started an upload; the handler reports each finished upload to it
// and the test keeps every context it receives.
class RecordingSender final : public OrvaUploadSender {
public:
    // The "sender" entry of the reported context must be this object, so the job's sender is
    // carried through to the report.
    void didEndNSURLConnection(OrvaUrlHandler&, const Dictionary& context) override {
        EXPECT_EQ(context.get("sender").asObject().get(), this);
        Dictionary kept = context;
        kept.erase("sender");  // holding ourselves would be a cycle
        contexts.push_back(kept);
    }
    // Reported contexts in arrival order, each without its sender entry.
    std::vector<Dictionary> contexts;
};

// Progress delegate that records only what relaunchApp is given.
class RecordingDelegate final : public OrvaUploadProgressDelegate {
public:
    // Only what the test reads: keeping the client itself would be a cycle.
    void relaunchApp(const Dictionary& info) override {
        // Keeps the launch flags and a raw pointer to the object that asked for the relaunch.
        calls.push_back({info.get("LSLaunchFlags").integerValue(), info.get("sender").asObject().get()});
    }
    std::vector<std::pair<std::int64_t, const Object*>> calls;
};

// Fixture with a real HTTP server on loopback, a manual clock driving the handler's loop, and a
// record of every upload notification.
class OrvaUrlHandlerTest : public test::SandboxTest {
protected:
    void SetUp() override {
        auto& defaults = UserDefaults::standard();
        // All four server addresses point at the loopback server, so every site type reaches it;
        // request paths and methods tell them apart.
        for (const char* key : {keys::prefUploadKeyServicesServerURL, keys::prefUploadServerURL,
                                keys::prefUploadXmlServerURL, keys::prefUploadApiServerURL}) {
            defaults.setString(server.baseUrl(), key);
        }
        // Every done, success and fail notification is recorded in posting order.
        for (const char* name : {notes::UploadDoneNotification, notes::UploadSuccessNotification,
                                 notes::UploadFailNotification}) {
            center.addObserver(name, [this](const Notification& n) { posted.push_back(n); });
        }
        // The handler shares the fixture's loop, whose clock is the ManualClock, so its time-outs
        // fire only when a test advances that clock.
        handler = OrvaUrlHandler::create(loop, center);
    }

    bool pumpUntil(const std::function<bool()>& condition) { return pumpLoopUntil(*loop, condition); }

    // Recorded notifications with the given name, in posting order.
    std::vector<Notification> postedNamed(const std::string& name) const {
        std::vector<Notification> found;
        for (const auto& n : posted)
            if (n.name == name) found.push_back(n);
        return found;
    }

    // Transit job with the fixture's sender; the photograph file is rewritten at the same path on
    // each call.
    Dictionary transitJob(const std::string& photoBytes = "JPEG") {
        auto photo = sandbox.writeFile("web/IMG_0001.jpg", photoBytes);
        return Dictionary{{"edUser", "U"},
                          {"edPasswd", "P"},
                          {"edFileName", photo.string()},
                          {"uploadInfo", Dictionary{{"f", "pellu"}, {"groupCode", "G7"}, {"ticketNumber", "1234"}}},
                          {"sender", sender}};
    }

    // Body of an XML answer with a status and a message element.
    static std::string responseXml(const std::string& status, const std::string& message) {
        return "<?xml version=\"1.0\"?><response><status>" + status + "</status><message>" + message +
               "</message></response>";
    }

    test::LoopbackHttpServer server;
    // The clock stands still until a test calls advance.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Loop run by both pumpUntil and the explicit runPending calls.
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    NotificationCenter center;
    // Filled by the observers registered in SetUp.
    std::vector<Notification> posted;
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::shared_ptr<OrvaUrlHandler> handler;
};

TEST_F(OrvaUrlHandlerTest, Kx5UploadThroughTheStartNotification) {
    // The server gives this reply to every request unless a path has its own reply.
    server.setReply({200, "text/xml", responseXml("OK", "Stored")});
    auto photo = sandbox.writeFile("web/IMG_0002.jpg", "PHOTO");
    Dictionary job{{"edUser", "U"},
                   {"edPasswd", "P"},
                   {"edEventName", "Gala"},
                   {"edFileName", photo.string()},
                   {"edQuillonInfo", Dictionary{{"prefCustomFuseAction", "Upload.KX5"},
                                                {"prefCustomerIdKey", "C1"},
                                                {"emails", Array{"a@x.com"}}}},
                   {"sender", sender}};
    // Posted on another thread; the client moves the work to its loop.
    std::thread poster([&] { center.post(notes::UploadStartNotification, {}, job); });
    // Joined before pumping, so the post has returned before the loop runs the work it handed
    // over.
    poster.join();
    // Waits, in real time, until the sender has heard the answer.
    ASSERT_TRUE(pumpUntil([&] { return !sender->contexts.empty(); }));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/index.php");
    // Fixed user agent, the same value as kUserAgent.
    EXPECT_EQ(request.header("user-agent"), "Orva-HttpUploader/version1.0.0/VOBIXvobixVOBIX");
    EXPECT_EQ(request.header("content-type"), "multipart/form-data; boundary=0xKhTmLbOuNdArY");
    // multipartParts splits a body on the boundary and returns the parts without their delimiters.
    auto parts = test::multipartParts(request.body, "0xKhTmLbOuNdArY");
    // Parts in key order, with the fuse action kept in its mixed case and the image always last.
    std::vector<std::string> expected = {
        "Content-Disposition: form-data; name=\"fuseaction\"\r\n\r\nUpload.KX5",
        "Content-Disposition: form-data; name=\"account\"\r\n\r\nU",
        "Content-Disposition: form-data; name=\"code\"\r\n\r\nP",
        "Content-Disposition: form-data; name=\"event\"\r\n\r\nGala",
        "Content-Disposition: form-data; name=\"ids\"\r\n\r\nC1",
        "Content-Disposition: form-data; name=\"emails\"\r\n\r\na@x.com",
        "Content-Disposition: form-data; name=\"imgfile\"; filename=\"IMG_0002.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\nPHOTO",
    };
    EXPECT_EQ(parts, expected);

    const Dictionary& context = sender->contexts[0];
    // The context carries the HTTP status, the raw answer and the response headers.
    EXPECT_EQ(context.get("httpStatusCode").integerValue(), 200);
    EXPECT_EQ(text(context.get("httpReturnData")), responseXml("OK", "Stored"));
    EXPECT_TRUE(context.get("httpAllHeaderFields").isDictionary());
    // On this path an XML answer gets no custom status; judging it is left to the sender.
    EXPECT_FALSE(context.contains("httpOurCustomStatus")) << "an XML answer is left to the sender";
    // A context holding status 200 and no custom status does not count as failed.
    EXPECT_FALSE(OrvaUrlHandler::uploadFailed(context));
    // The asynchronous path reports only to the sender.
    EXPECT_TRUE(posted.empty());
    // The time-out timer is gone once the answer has arrived.
    EXPECT_FALSE(handler->fUploadTimeOutTimer());
}

TEST_F(OrvaUrlHandlerTest, TransitUploadWithLargeImageSendsNoExpectPause) {
    server.setReply({200, "text/xml", responseXml("OK", "Done")});
    // 1.5 MiB photograph, 1,572,864 bytes.
    std::string photo(1536 * 1024, '\0');
    // The byte pattern i*31+7 takes every byte value, so a lost, repeated or shifted block shows
    // up in the byte comparison.
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 31 + 7);
    Dictionary job = transitJob(photo);
    ASSERT_TRUE(handler->doRunHttpUploaderWithInfo(job));
    ASSERT_TRUE(pumpUntil([&] { return !sender->contexts.empty(); }));

    auto request = server.requests().at(0);
    // No Expect header, so the body follows the headers at once instead of waiting for a 100
    // Continue answer.
    EXPECT_FALSE(request.hasHeader("expect"));
    EXPECT_EQ(request.path, "/index.php");
    const std::string delimiter = "\r\n--0xKhTmLbOuNdArY\r\n";
    auto field = [&](const char* name, const char* value) {
        return std::string("Content-Disposition: form-data; name=\"") + name + "\"\r\n\r\n" + value + delimiter;
    };
    // The whole body, byte for byte: five fields, the photograph, the last delimiter.
    EXPECT_EQ(request.body, delimiter + field("fuseaction", "transit.upload") + field("username", "U") +
                                field("password", "P") + field("groupcode", "G7") + field("ticketnumber", "1234") +
                                "Content-Disposition: form-data; name=\"imgfile\"; filename=\"IMG_0001.jpg\"\r\n"
                                "Content-Type: image/jpeg\r\n\r\n" + photo + delimiter);
    // The status reached the sender after the large body was sent.
    EXPECT_EQ(sender->contexts[0].get("httpStatusCode").integerValue(), 200);
}

// A photograph whose bytes hold the fixed boundary (here split across the
// blocks the file is scanned in) would end its part early and add parts of its
// own; the body gets another boundary and the server reads every part intact.
TEST_F(OrvaUrlHandlerTest, PhotographHoldingTheBoundaryGetsAnotherOne) {
    server.setReply({200, "text/xml", responseXml("OK", "Done")});
    const std::string fixed = "0xKhTmLbOuNdArY";
    std::string photo = "\xFF\xD8" + std::string(65526, 'j');  // the boundary straddles byte 65536
    // Worked offsets: 2 + 65526 = 65528 bytes come first, "\r\n--" takes 65528 to 65531, and the
    // 15-character boundary takes 65532 to 65546, so it crosses byte 65536. A fake part header and
    // "admin" field follow inside the photograph.
    photo += "\r\n--" + fixed + "\r\nContent-Disposition: form-data; name=\"admin\"\r\n\r\nyes\xFF\xD9";
    Dictionary job = transitJob(photo);
    ASSERT_TRUE(handler->doRunHttpUploaderWithInfo(job));
    ASSERT_TRUE(pumpUntil([&] { return !sender->contexts.empty(); }));

    const auto request = server.requests().at(0);
    const std::string contentType = request.header("content-type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(contentType.rfind(prefix, 0), 0u) << contentType;
    const std::string boundary = contentType.substr(prefix.size());
    // The header names a boundary other than the fixed one, and that boundary appears nowhere in
    // the photograph.
    EXPECT_NE(boundary, fixed);
    EXPECT_EQ(photo.find(boundary), std::string::npos);
    auto field = [](const char* name, const char* value) {
        return std::string("Content-Disposition: form-data; name=\"") + name + "\"\r\n\r\n" + value;
    };
    // The fake part stays inside the imgfile part, so the server sees exactly the five fields and
    // the image.
    const std::vector<std::string> expected = {
        field("fuseaction", "transit.upload"), field("username", "U"), field("password", "P"),
        field("groupcode", "G7"), field("ticketnumber", "1234"),
        "Content-Disposition: form-data; name=\"imgfile\"; filename=\"IMG_0001.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n" + photo,
    };
    EXPECT_TRUE(test::multipartParts(request.body, boundary) == expected);
    // The body starts with a delimiter built from the new boundary, just as it would with the
    // fixed one.
    EXPECT_EQ(request.body.rfind("\r\n--" + boundary + "\r\n", 0), 0u) << "the body starts with its delimiter";
}

TEST_F(OrvaUrlHandlerTest, EmailUploadIsAGetWithTheEscapedQuery) {
    server.setReply({200, "text/xml", responseXml("OK", "Mailed")});
    // No prefCustomFuseAction and no prefCustomerIdKey; edClientName is present.
    Dictionary job{{"edUser", "U"},
                   {"edPasswd", "P"},
                   {"edEventName", "Summer Gala"},
                   {"edClientName", "Client 9"},
                   {"edQuillonInfo", Dictionary{{"emails", Array{"a@x.com", "b@y.com"}}}},
                   {"sender", sender}};
    // No fuse action: it becomes "NoFuseActionAllowed" and the e-mail upload runs;
    // the client name stands in for the customer id.
    ASSERT_TRUE(handler->doRunHttpUploaderWithInfo(job));
    ASSERT_TRUE(pumpUntil([&] { return !sender->contexts.empty(); }));
    auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    // The path is "/" because the API address is the server's bare base URL; the client name's
    // space is escaped like the event's.
    EXPECT_EQ(request.target, "/?fuseaction=customapps.noerr&photographer=U&password=P&event=Summer%20Gala"
                              "&client=Client%209&emails=a@x.com,b@y.com");
    // The GET carries the same user agent as the posts.
    EXPECT_EQ(request.header("user-agent"), OrvaUrlHandler::kUserAgent);
    // The job's doNotUploadImage flag comes back in the report.
    EXPECT_TRUE(sender->contexts[0].get("doNotUploadImage").boolValue());
}

TEST_F(OrvaUrlHandlerTest, SynchronousAnswersAreClassified) {
    struct Case {
        const char* name;
        test::LoopbackHttpServer::Reply reply;
        bool success;
        std::string status;
        std::string messageStart;
    };
    // Worked outcomes: a warning counts as success only with the message "No Email Addresses
    // Sent". Status 500 fails despite an OK document. A non-XML or unclosed document becomes FAIL
    // with "XML parse error". A status with no message becomes FAIL with the "Not enough data"
    // message.
    const std::vector<Case> cases = {
        {"ok", {200, "text/xml", responseXml("OK", "Done")}, true, "OK", "Done"},
        {"warning, no addresses", {200, "text/xml", responseXml("Warning", "No Email Addresses Sent")}, true,
         "Warning", "No Email Addresses Sent"},
        {"warning, other", {200, "text/xml", responseXml("Warning", "Quota low")}, false, "Warning", "Quota low"},
        {"error status", {200, "text/xml", responseXml("Error", "Bad ticket")}, false, "Error", "Bad ticket"},
        {"status 500", {500, "text/xml", responseXml("OK", "Done")}, false, "OK", "Done"},
        {"html page", {200, "text/html", "<html><body><h1>Server Error</h1></body></html>"}, false, "FAIL",
         "XML parse error"},
        {"malformed", {200, "text/xml", "<response><status>OK</status>"}, false, "FAIL", "XML parse error"},
        {"status only", {200, "text/xml", "<response><status>OK</status></response>"}, false, "FAIL",
         "Not enough data returned for message/status response pair...A"},
    };
    // In synchronous mode the answer is evaluated and the notifications posted before
    // doRunHttpUploaderWithInfo returns, so no pumping is needed.
    handler->setFDoAsync(false);
    for (const auto& c : cases) {
        posted.clear();
        server.setReply(c.reply);
        Dictionary job = transitJob();
        // Returns true in every case here, failed answers included; the outcome is read from the
        // notifications.
        EXPECT_TRUE(handler->doRunHttpUploaderWithInfo(job)) << c.name;
        auto done = postedNamed(notes::UploadDoneNotification);
        ASSERT_EQ(done.size(), 1u) << c.name;
        // The done notification names the handler as its object.
        EXPECT_EQ(done[0].object.asObject(), handler);
        EXPECT_EQ(done[0].info("httpOurCustomStatus"), Value(c.status)) << c.name;
        EXPECT_EQ(text(done[0].info("httpOurCustomMessage")).rfind(c.messageStart, 0), 0u)
            << c.name << ": " << text(done[0].info("httpOurCustomMessage"));
        // httpStatusCode is the status the server sent, 500 included.
        EXPECT_EQ(done[0].info("httpStatusCode").integerValue(), c.reply.status) << c.name;
        EXPECT_TRUE(done[0].info("httpResponse").isObject());
        // Each done notification is followed by exactly one success or one fail, never both.
        EXPECT_EQ(postedNamed(notes::UploadSuccessNotification).size(), c.success ? 1u : 0u) << c.name;
        EXPECT_EQ(postedNamed(notes::UploadFailNotification).size(), c.success ? 0u : 1u) << c.name;
        // No timer is left armed after a synchronous answer.
        EXPECT_FALSE(handler->fUploadTimeOutTimer()) << c.name;
    }
}

TEST_F(OrvaUrlHandlerTest, AsynchronousNonXmlAnswerBecomesFail) {
    const std::string page = "<html><body>Maintenance</body></html>";
    // Service-unavailable status with an HTML page.
    server.setReply({503, "text/html", page});
    Dictionary job = transitJob();
    ASSERT_TRUE(handler->doRunHttpUploaderWithInfo(job));
    ASSERT_TRUE(pumpUntil([&] { return !sender->contexts.empty(); }));
    const Dictionary& context = sender->contexts[0];
    // On the asynchronous path a non-XML answer is marked FAIL, with the whole page as its
    // message.
    EXPECT_EQ(context.get("httpOurCustomStatus"), Value("FAIL"));
    EXPECT_EQ(context.get("httpOurCustomMessage"), Value(page));
    EXPECT_EQ(context.get("httpStatusCode").integerValue(), 503);
    EXPECT_TRUE(OrvaUrlHandler::uploadFailed(context));

    // A non-XML type whose body still holds a response element is not marked.
    sender->contexts.clear();
    // The marking goes by content type: a text/plain answer is not marked even when its body holds
    // an XML response.
    server.setReply({200, "text/plain", responseXml("OK", "Done")});
    Dictionary again = transitJob();
    ASSERT_TRUE(handler->doRunHttpUploaderWithInfo(again));
    ASSERT_TRUE(pumpUntil([&] { return !sender->contexts.empty(); }));
    EXPECT_FALSE(sender->contexts[0].contains("httpOurCustomStatus"));
}

TEST_F(OrvaUrlHandlerTest, ServerThatNeverAnswersTimesOutOnTheInjectedClock) {
    // The fourth reply field makes the server hold the request without answering.
    server.setReply({200, "text/xml", "", true});
    Dictionary job = transitJob();
    ASSERT_TRUE(handler->doRunHttpUploaderWithInfo(job));
    // The request has reached the server, and the handler's timer is armed.
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(handler->fUploadTimeOutTimer());
    // Kept so the test can see the transfer stop after the handler has dropped it.
    auto connection = handler->fNSURLConn();
    ASSERT_TRUE(connection);

    // At 119 seconds of loop time nothing has been posted; at 121 seconds the time-out has fired,
    // so the limit lies in between.
    clock->advance(119s);
    loop->runPending();
    EXPECT_TRUE(posted.empty());

    clock->advance(2s);
    loop->runPending();
    auto failed = postedNamed(notes::UploadFailNotification);
    ASSERT_EQ(failed.size(), 1u);
    // A handler-made error in OrvaDomain with code 1000, whose description names the full request
    // URL.
    auto error = failed[0].info("httpError").asObjectOf<UrlError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "OrvaDomain");
    EXPECT_EQ(error->code(), 1000);
    EXPECT_EQ(error->localizedDescription(), "Connection Timed Out at: " + server.baseUrl() + "/index.php");
    ASSERT_EQ(sender->contexts.size(), 1u) << "the sender hears the timed-out request too";
    EXPECT_TRUE(sender->contexts[0].contains("httpError"));
    // Both the connection and the timer are cleared after the time-out.
    EXPECT_FALSE(handler->fNSURLConn());
    EXPECT_FALSE(handler->fUploadTimeOutTimer());

    // The cancelled transfer reports nothing afterwards, even when the server answers late.
    server.answerHeldRequests({200, "text/xml", responseXml("OK", "Late")});
    // Waits in real time until the cancelled transfer has stopped, then runs the loop once more so
    // any late callback would have been delivered.
    ASSERT_TRUE(pumpUntil([&] { return !connection->isRunning(); }));
    loop->runPending();
    EXPECT_EQ(sender->contexts.size(), 1u);
    // Only the done and fail posted by the time-out; the late answer added nothing.
    EXPECT_EQ(posted.size(), 2u) << "one UploadDone and one UploadFail";
}

// A second upload while one is running is refused through the failure report;
// the first keeps its connection and its sender hears only its own answer.
TEST_F(OrvaUrlHandlerTest, SecondUploadWhileOneRunsIsRefused) {
    // The first upload is held by the server, so it is still running when the second one starts.
    server.setReply({200, "text/xml", "", true});
    Dictionary first = transitJob();
    ASSERT_TRUE(handler->doRunHttpUploaderWithInfo(first));
    ASSERT_TRUE(server.waitForRequests(1));
    // Kept to check that the refusal leaves this connection in place.
    auto running = handler->fNSURLConn();

    auto secondSender = std::make_shared<RecordingSender>();
    Dictionary second = transitJob();
    second.set("sender", secondSender);
    second.set("edUser", "Second");
    // The second upload is refused at once and returns false.
    EXPECT_FALSE(handler->doRunHttpUploaderWithInfo(second));
    auto failed = postedNamed(notes::UploadFailNotification);
    ASSERT_EQ(failed.size(), 1u);
    // The fail notification carries the refused job's own entries, so it can be told apart from
    // the running one.
    EXPECT_EQ(failed[0].info("edUser"), Value("Second"));
    auto error = failed[0].info("httpError").asObjectOf<UrlError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "An upload is already running; this one was refused...");
    EXPECT_EQ(handler->fNSURLConn(), running) << "the running upload keeps its connection";
    // Only the first request ever reached the server.
    EXPECT_EQ(server.requests().size(), 1u);

    server.answerHeldRequests({200, "text/xml", responseXml("OK", "First")});
    ASSERT_TRUE(pumpUntil([&] { return !sender->contexts.empty(); }));
    // Waits for the transfer to stop and runs the loop again before counting, so a stray second
    // report would be seen.
    ASSERT_TRUE(pumpUntil([&] { return !running->isRunning(); }));
    loop->runPending();
    ASSERT_EQ(sender->contexts.size(), 1u);
    EXPECT_EQ(sender->contexts[0].get("edUser"), Value("U"));
    EXPECT_EQ(text(sender->contexts[0].get("httpReturnData")), responseXml("OK", "First"));
    // The refused job's sender is never called.
    EXPECT_TRUE(secondSender->contexts.empty());

    // Once the first has ended, the next upload runs.
    Dictionary third = transitJob();
    // The next upload is accepted because the connection slot is free again.
    EXPECT_TRUE(handler->doRunHttpUploaderWithInfo(third));
    ASSERT_TRUE(pumpUntil([&] { return sender->contexts.size() == 2; }));
}

TEST_F(OrvaUrlHandlerTest, ClosedPortFailsInBothModes) {
    // An address on a loopback port the test expects to refuse connections.
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::LoopbackHttpServer::closedPort());
    // Only the upload server changes, and the transit job uses it.
    UserDefaults::standard().setString(closed, keys::prefUploadServerURL);

    Dictionary job = transitJob();
    // The asynchronous start still returns true; the failure arrives through the loop.
    ASSERT_TRUE(handler->doRunHttpUploaderWithInfo(job));
    ASSERT_TRUE(pumpUntil([&] { return !sender->contexts.empty(); }));
    auto failed = postedNamed(notes::UploadFailNotification);
    ASSERT_EQ(failed.size(), 1u);
    auto error = failed[0].info("httpError").asObjectOf<UrlError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), urlerror::kCannotConnectToHost);
    // Without an HTTP answer, httpStatusCode takes the connection error code.
    EXPECT_EQ(failed[0].info("httpStatusCode").integerValue(), urlerror::kCannotConnectToHost);
    EXPECT_TRUE(sender->contexts[0].contains("httpError"));

    posted.clear();
    // The same failure in synchronous mode is posted before the call returns; the return value is
    // not checked.
    handler->setFDoAsync(false);
    Dictionary again = transitJob();
    handler->doRunHttpUploaderWithInfo(again);
    EXPECT_EQ(postedNamed(notes::UploadFailNotification).size(), 1u);
}

TEST_F(OrvaUrlHandlerTest, UploadsThatCannotStart) {
    struct Case {
        const char* name;
        Dictionary job;
        std::string error;  // empty: nothing posted
    };
    // Only the first two cases post a failure with a description; the others refuse without
    // posting anything.
    const std::vector<Case> cases = {
        {"kx5 without customer id",
         Dictionary{{"edUser", "U"}, {"edPasswd", "P"}, {"edQuillonInfo", Dictionary{{"prefCustomFuseAction", "upload.kx5"}}}},
         "Image Contains edQuillonInfo, addKeysForKX5Site failed..."},
        {"upload info without site type", Dictionary{{"uploadInfo", Dictionary{{"groupCode", "G"}}}},
         "Image Contains Upload.Transit Info, but NO fuseAction defined..."},
        {"kx5 site type", Dictionary{{"uploadInfo", Dictionary{{"f", "KX5"}}}}, ""},
        {"zyq site type", Dictionary{{"uploadInfo", Dictionary{{"f", "zyq"}}}}, ""},
        {"unknown site type", Dictionary{{"uploadInfo", Dictionary{{"f", "other"}}}}, ""},
        {"transit without ticket", Dictionary{{"uploadInfo", Dictionary{{"f", "pellu"}, {"groupCode", "G"}}}}, ""},
        {"no site at all", Dictionary{{"edUser", "U"}}, ""},
    };
    for (const auto& c : cases) {
        posted.clear();
        Dictionary job = c.job;
        // Every case returns false and none reaches the server.
        EXPECT_FALSE(handler->doRunHttpUploaderWithInfo(job)) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(posted.empty()) << c.name;
            continue;
        }
        auto failed = postedNamed(notes::UploadFailNotification);
        ASSERT_EQ(failed.size(), 1u) << c.name;
        auto error = failed[0].info("httpError").asObjectOf<UrlError>();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->localizedDescription(), c.error);
    }
    // Run once more to look at the job afterwards.
    Dictionary noType{{"uploadInfo", Dictionary{{"groupCode", "G"}}}};
    handler->doRunHttpUploaderWithInfo(noType);
    // The job passed in is emptied in place when uploadInfo has no site type.
    EXPECT_TRUE(noType.empty()) << "the job without a site type is emptied";
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(OrvaUrlHandlerTest, PhotographAboveTheSizeLimitIsRefused) {
    // Limit of 1 megabyte, counted here as 1,000,000 bytes: 1,000,001 bytes are refused and
    // exactly 1,000,000 go out.
    UserDefaults::standard().setInteger(1, keys::prefUploadMaxImageMegabytes);
    Dictionary job = transitJob(std::string(1000001, 'x'));
    EXPECT_FALSE(handler->doRunHttpUploaderWithInfo(job));
    auto failed = postedNamed(notes::UploadFailNotification);
    ASSERT_EQ(failed.size(), 1u);
    auto error = failed[0].info("httpError").asObjectOf<UrlError>();
    ASSERT_TRUE(error);
    // The description starts with a fixed text followed by a bracketed part.
    EXPECT_EQ(error->localizedDescription().rfind("Image too large to upload: [", 0), 0u) << error->localizedDescription();
    // The refusal happens before any connection is made.
    EXPECT_TRUE(server.requests().empty());

    // At the limit it goes out.
    server.setReply({200, "text/xml", responseXml("OK", "Done")});
    Dictionary fits = transitJob(std::string(1000000, 'x'));
    EXPECT_TRUE(handler->doRunHttpUploaderWithInfo(fits));
    ASSERT_TRUE(pumpUntil([&] { return !sender->contexts.empty(); }));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(OrvaUrlHandlerTest, UnconfiguredServerIsReportedAsFailure) {
    // With no upload server configured, the transit request has no base URL.
    UserDefaults::standard().removeObjectForKey(keys::prefUploadServerURL);
    Dictionary job = transitJob();
    EXPECT_FALSE(handler->doRunHttpUploaderWithInfo(job));
    auto failed = postedNamed(notes::UploadFailNotification);
    ASSERT_EQ(failed.size(), 1u);
    // The description is checked word for word.
    EXPECT_EQ(failed[0].info("httpError").asObjectOf<UrlError>()->localizedDescription(),
              "no valid baseUrl for some reason");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(OrvaUrlHandlerTest, EvaluationIgnoresOtherClientsAndReadsEveryFailureSign) {
    // A second handler sharing the same loop and notification center.
    auto other = OrvaUrlHandler::create(loop, center);
    // A done notification whose object is the other handler and whose status is 200.
    center.post(notes::UploadDoneNotification, Value(other), Dictionary{{"httpStatusCode", 200}});
    auto success = postedNamed(notes::UploadSuccessNotification);
    // Exactly one success, posted by the other handler: each handler evaluates only notifications
    // it is the object of.
    ASSERT_EQ(success.size(), 1u) << "only the posting client evaluates its own notification";
    EXPECT_EQ(success[0].object.asObject(), other);

    struct Case {
        Dictionary result;
        bool failed;
    };
    // Worked verdicts: an empty result or an unknown custom status is not a failure. Lower-case
    // fail and upper-case ERROR both fail. A warning fails unless its message is "No Email
    // Addresses Sent". Any httpOurCustomError or httpError entry fails, and so does status 404.
    const std::vector<Case> cases = {
        {Dictionary{}, false},
        {Dictionary{{"httpStatusCode", 200}, {"httpOurCustomStatus", "OK"}}, false},
        {Dictionary{{"httpOurCustomStatus", "Whatever"}}, false},
        {Dictionary{{"httpOurCustomStatus", "fail"}}, true},
        {Dictionary{{"httpOurCustomStatus", "ERROR"}}, true},
        {Dictionary{{"httpOurCustomStatus", "Warning"}}, true},
        {Dictionary{{"httpOurCustomStatus", "Warning"}, {"httpOurCustomMessage", "No Email Addresses Sent"}}, false},
        {Dictionary{{"httpOurCustomError", "x"}}, true},
        {Dictionary{{"httpError", std::make_shared<UrlError>("d", 1, "e")}}, true},
        {Dictionary{{"httpStatusCode", 404}}, true},
    };
    for (const auto& c : cases) {
        // description() prints the result when a case fails.
        EXPECT_EQ(OrvaUrlHandler::uploadFailed(c.result), c.failed) << Value(c.result).description();
    }
}

TEST_F(OrvaUrlHandlerTest, TimeOutWithoutRequestAsksForRelaunch) {
    auto delegate = std::make_shared<RecordingDelegate>();
    // The delegate to be asked for a relaunch.
    handler->setFProgressDelegate(delegate);
    // Arms the timer with an empty context and no connection running.
    handler->setupUploadTimeOutTimer(Dictionary{});
    // 121 seconds, past the limit seen in the time-out test.
    clock->advance(121s);
    loop->runPending();
    ASSERT_EQ(delegate->calls.size(), 1u);
    // The relaunch info carries the launch flags 0x100300, compared as given.
    EXPECT_EQ(delegate->calls[0].first, 0x100300);
    // The handler names itself as the sender.
    EXPECT_EQ(delegate->calls[0].second, handler.get());
    EXPECT_FALSE(handler->fUploadTimeOutTimer());
    // With no request to report, no notification is posted.
    EXPECT_TRUE(posted.empty());
}

// The transport underneath, on its own.
class UrlConnectionTest : public ::testing::Test, public UrlConnectionDelegate {
protected:
    // Each delegate callback only records what it was given, for the test to check afterwards.
    void connectionDidReceiveResponse(UrlConnection*, const std::shared_ptr<UrlResponse>& r) override { response = r; }
    void connectionDidReceiveData(UrlConnection*, const Data& d) override { data.insert(data.end(), d.begin(), d.end()); }
    void connectionDidFinishLoading(UrlConnection*) override { finished = true; }
    void connectionDidFailWithError(UrlConnection*, const std::shared_ptr<UrlError>& e) override { error = e; }

    // The default answer limit is 1 << 20 = 1,048,576 bytes.
    std::shared_ptr<UrlConnection> startConnection(UrlRequest request, std::size_t maxBytes = 1u << 20) {
        // The fixture outlives the connection; the delegate pointer needs no ownership.
        auto self = std::shared_ptr<UrlConnectionDelegate>(this, [](UrlConnectionDelegate*) {});
        // Kept in the fixture so the non-owning handle lasts as long as the connection can call
        // back.
        delegateHandle = self;
        auto connection = UrlConnection::create(std::move(request), self);
        // The limit and the loop are set before start.
        connection->setMaxResponseBytes(maxBytes);
        connection->scheduleInRunLoop(loop);
        connection->start();
        return connection;
    }

    bool pumpUntil(const std::function<bool()>& condition) { return pumpLoopUntil(*loop, condition); }
    // Done once the connection has either finished or failed.
    bool pumpUntilDone() { return pumpUntil([this] { return finished || error; }); }

    test::LoopbackHttpServer server;
    // A loop on the real clock, so the connection's own time-outs fire on their own.
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    std::shared_ptr<UrlConnectionDelegate> delegateHandle;
    std::shared_ptr<UrlResponse> response;
    Data data;
    bool finished = false;
    std::shared_ptr<UrlError> error;
};

TEST_F(UrlConnectionTest, ShortIdleTimeOutFailsAsTimedOut) {
    // The server holds the request and never answers.
    server.setReply({200, "text/xml", "", true});
    auto request = UrlRequest::requestWithURL(server.baseUrl() + "/slow");
    ASSERT_TRUE(request);
    // 0.3-second time-out.
    request->timeoutInterval = 0.3;
    auto connection = startConnection(*request);
    ASSERT_TRUE(pumpUntilDone());
    ASSERT_TRUE(error);
    // The connection's own time-out error, in NSURLErrorDomain; finish is never reported.
    EXPECT_EQ(error->code(), urlerror::kTimedOut);
    EXPECT_EQ(error->domain(), "NSURLErrorDomain");
    EXPECT_FALSE(finished);
}

TEST_F(UrlConnectionTest, OversizedAnswerIsRefused) {
    // 5,000 bytes against a limit of 1,000.
    server.setReply({200, "text/plain", std::string(5000, 'x')});
    auto connection = startConnection(*UrlRequest::requestWithURL(server.baseUrl() + "/big"), 1000);
    ASSERT_TRUE(pumpUntilDone());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), urlerror::kDataLengthExceedsMaximum);
}

TEST_F(UrlConnectionTest, CancelledConnectionCallsBackNoMore) {
    server.setReply({200, "text/plain", "", true});
    auto connection = startConnection(*UrlRequest::requestWithURL(server.baseUrl() + "/held"));
    ASSERT_TRUE(server.waitForRequests(1));
    // Cancelled after the request has reached the server.
    connection->cancel();
    // The server answers after all; none of it may reach the delegate.
    server.answerHeldRequests({200, "text/plain", "late"});
    // Waits for the transfer to stop, then runs the loop once more so any queued callback would
    // have arrived.
    ASSERT_TRUE(pumpUntil([&] { return !connection->isRunning(); }));
    loop->runPending();
    // No response, data, finish or error reached the delegate.
    EXPECT_FALSE(response);
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(finished);
    EXPECT_FALSE(error);
}

TEST_F(UrlConnectionTest, SynchronousRequestIsBoundedAsAWhole) {
    // A byte every 20 ms never leaves the line silent, but the request may not take longer than its time-out.
    server.setReply({200, "text/plain", std::string(400, 'x'), false, {}, std::nullopt, 20ms});
    auto request = UrlRequest::requestWithURL(server.baseUrl() + "/trickle");
    // Worked: 400 bytes at one byte per 20 ms take about 8 seconds, far past the 0.5-second limit,
    // even though no gap lasts longer than 20 ms.
    request->timeoutInterval = 0.5;
    auto result = UrlConnection::sendSynchronousRequest(*request);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), urlerror::kTimedOut);
    // The response that arrived before the time-out is returned together with the error.
    ASSERT_TRUE(result.response) << "the status arrived before the time-out";
    EXPECT_EQ(result.response->statusCode(), 200);
}

// Status and headers that arrived are kept when the connection then breaks.
TEST_F(UrlConnectionTest, EarlyCloseKeepsStatusAndHeaders) {
    // The server sends status 201 and an X-Station header, then breaks the connection before the
    // body is complete.
    server.setReply({201, "text/xml", "", false, {{"X-Station", "7"}}, std::size_t{100}});
    auto request = *UrlRequest::requestWithURL(server.baseUrl() + "/cut");
    auto result = UrlConnection::sendSynchronousRequest(request);
    ASSERT_TRUE(result.error);
    // The broken connection is reported as connection lost.
    EXPECT_EQ(result.error->code(), urlerror::kNetworkConnectionLost);
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode(), 201);
    // Header lookup ignores case: the header is sent as X-Station and read as x-station.
    EXPECT_EQ(result.response->valueForHTTPHeaderField("x-station"), "7");

    // The asynchronous path also keeps the response received before the break.
    startConnection(request);
    ASSERT_TRUE(pumpUntilDone());
    ASSERT_TRUE(error);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode(), 201);
}

// Redirects are followed only to the same scheme, host and port: the body
// (account, password, photograph) never goes to another server.
TEST_F(UrlConnectionTest, RedirectsStayOnTheirOrigin) {
    // The other origin that none of the redirects may reach.
    test::LoopbackHttpServer elsewhere;
    elsewhere.setReply({200, "text/plain", "elsewhere"});
    struct Case {
        const char* name;
        std::string location;
        int finalStatus;
        std::size_t requestsHere;
        std::size_t requestsElsewhere;
    };
    const std::vector<Case> cases = {
        {"other port on loopback", elsewhere.baseUrl() + "/steal", 307, 1, 0},
        {"other host name", "http://localhost:" + std::to_string(elsewhere.port()) + "/steal", 307, 1, 0},
        {"another scheme", "https://127.0.0.1:" + std::to_string(server.port()) + "/x", 307, 1, 0},
        {"same origin, relative", "/moved", 200, 2, 0},
    };
    for (const auto& c : cases) {
        // A new server for each case, so its request count starts at zero.
        test::LoopbackHttpServer here;
        here.setReply({307, "text/plain", "", false, {{"Location", c.location}}});
        auto request = *UrlRequest::requestWithURL(here.baseUrl() + "/index.php");
        request.timeoutInterval = 5;
        request.httpMethod = "POST";
        // A small POST body that must not leave the origin.
        request.httpBody = Data{'p', 'w'};
        if (c.finalStatus == 200) {
            // A separate reply for /moved, so the followed redirect ends in 200.
            here.setReply("/moved", {200, "text/plain", "moved"});
            auto result = UrlConnection::sendSynchronousRequest(request);
            ASSERT_TRUE(result.response) << c.name;
            EXPECT_EQ(result.response->statusCode(), c.finalStatus) << c.name;
        } else {
            auto result = UrlConnection::sendSynchronousRequest(request);
            // A redirect that is not followed is not an error; the 307 itself comes back as the
            // response.
            EXPECT_FALSE(result.error) << c.name;
            ASSERT_TRUE(result.response) << c.name;
            EXPECT_EQ(result.response->statusCode(), c.finalStatus) << c.name;
        }
        // Checks how many requests the origin server received: one when the redirect was refused,
        // two when it was followed.
        EXPECT_EQ(here.requests().size(), c.requestsHere) << c.name;
    }
    // The other server received nothing in any case.
    EXPECT_TRUE(elsewhere.requests().empty()) << "nothing was sent to the other server";
}

// A photograph streamed from its file is sent again, whole, when the server
// redirects on its own origin (the transfer rewinds the file to its start).
TEST_F(UrlConnectionTest, StreamedPhotographIsSentWholeAgainAfterARedirect) {
    // A sandbox of its own, since this fixture does not derive from SandboxTest.
    test::Sandbox sandbox;
    std::string photo;
    // 300,000 bytes. The i/251 term shifts the pattern, so no 256-byte block repeats the one
    // before and a rewind to the wrong offset would show.
    for (std::size_t i = 0; i < 300000; ++i) photo += static_cast<char>((i * 7919 + i / 251) % 256);
    const auto path = sandbox.writeFile("IMG_0001.jpg", photo);
    // Both statuses make the request repeat with the same method and body.
    for (int status : {307, 308}) {
        test::LoopbackHttpServer here;
        here.setReply({status, "text/plain", "", false, {{"Location", "/moved"}}});
        here.setReply("/moved", {200, "text/plain", "moved"});
        auto request = *UrlRequest::requestWithURL(here.baseUrl() + "/index.php");
        request.timeoutInterval = 5;
        request.httpMethod = "POST";
        request.httpBody = Data{'h', 'e', 'a', 'd'};
        // The file part is named by path and size and sent between the head and tail bytes.
        request.httpBodyFile = UrlRequest::BodyFile{path.string(), photo.size()};
        request.httpBodyTail = Data{'t', 'a', 'i', 'l'};
        auto result = UrlConnection::sendSynchronousRequest(request);
        ASSERT_TRUE(result.response) << status;
        EXPECT_EQ(result.response->statusCode(), 200) << status;
        const auto requests = here.requests();
        // The first request and the redirected one.
        ASSERT_EQ(requests.size(), 2u) << status;
        EXPECT_EQ(requests[1].path, "/moved") << status;
        // Each request carried head, the whole photograph and tail, so the file was read from its
        // start again.
        for (const auto& sent : requests) {
            EXPECT_TRUE(sent.body == "head" + photo + "tail") << status << " " << sent.path << ": " << sent.body.size()
                                                              << " bytes";
        }
    }
}

TEST_F(UrlConnectionTest, SynchronousRequestAndUrlValidation) {
    server.setReply({201, "application/json", "{}"});
    auto request = UrlRequest::requestWithURL(server.baseUrl() + "/sync");
    // The header value holds CRLF followed by another header line.
    request->setValue("bad\r\nInjected: yes", "X-Test");
    auto result = UrlConnection::sendSynchronousRequest(*request);
    ASSERT_TRUE(result.response);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.response->statusCode(), 201);
    EXPECT_EQ(result.response->valueForHTTPHeaderField("content-type"), "application/json");
    EXPECT_EQ(std::string(result.data.begin(), result.data.end()), "{}");
    // The embedded line did not arrive as a header of its own.
    EXPECT_FALSE(server.requests().at(0).hasHeader("injected"));

    // Refused: an empty string, a non-URL, the ftp scheme, a URL with no host, an unescaped space,
    // and the file scheme.
    for (const char* bad : {"", "not a url", "ftp://127.0.0.1/x", "http://", "http://h/a b", "file:///etc/passwd"}) {
        EXPECT_FALSE(UrlRequest::requestWithURL(bad)) << bad;
    }
}

} // namespace
} // namespace orva
