// Key sets per site and the GET / POST requests built from them.
#include <gtest/gtest.h>

#include <filesystem>

#include "OrvaUrlStuff/OrvaUrlHandler.h"
#include "app/SettingsKeys.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "support/LoopbackHttpServer.h"
#include "support/Sandbox.h"

namespace orva {
namespace {

// Copies a request body's bytes into a std::string, unchanged, so the tests can search it with
// find and compare it with expected text.
std::string text(const Data& data) { return std::string(data.begin(), data.end()); }

// Fixture for the request-building tests. Each test gets a sandbox for photograph files and a
// handler whose server addresses are set in SetUp. Requests are only built and inspected here,
// never sent, so no test reaches the network.
class OrvaRequestsTest : public test::SandboxTest {
protected:
    // Sets three server addresses before each test. The key-services address ends with a slash and
    // the upload address does not, yet the tests below expect ".../index.php" for both and
    // ".../upload/" for the XML method.
    void SetUp() override {
        auto& defaults = UserDefaults::standard();
        defaults.setString("http://keys.example.test/", keys::prefUploadKeyServicesServerURL);
        defaults.setString("http://upload.example.test", keys::prefUploadServerURL);
        defaults.setString("http://upload.example.test", keys::prefUploadXmlServerURL);
    }

    // Notification center handed to the handler when it is created; these tests never observe it.
    NotificationCenter center;
    // The handler gets a run loop of its own, which nothing in this file pumps: every method
    // called here builds its result synchronously.
    std::shared_ptr<OrvaUrlHandler> handler = OrvaUrlHandler::create(std::make_shared<RunLoop>(), center);
};

// Passwords never reach a log line or a debugging copy; the copies are kept
// only in verbose mode.
TEST_F(OrvaRequestsTest, SecretsAreMaskedInLogsAndDebugCopies) {
    // The photograph's content is a short marker string, so its presence in a body or a log is
    // easy to search for.
    auto photo = sandbox.writeFile("x/IMG_0001.jpg", "JPEGDATA");
    // The password appears twice, as edPasswd and as the site's "code" inside edQuillonInfo. Both
    // must be masked in logs while still reaching the server.
    Dictionary job{{"edUser", "U"},
                   {"edPasswd", "S3cretPw"},
                   {"edEventName", "Gala"},
                   {"edFileName", photo.string()},
                   {"edQuillonInfo", Dictionary{{"prefCustomerIdKey", "C1"}, {"code", "L0cCode"}, {"email", "a@x.com"}}}};
    // Directory where the handler leaves debugging copies of post bodies and XML documents; it is
    // checked after each pass.
    const auto copies = paths::privateTempDir();
    // Builds the same requests quiet and then verbose: masking must hold in both, and only the
    // number of copies should differ. The quiet pass runs first, so its count of zero cannot be
    // spoiled by copies from the verbose pass, which nothing here removes.
    for (bool verbose : {false, true}) {
        handler->setFDoVerbose(verbose);
        // stderr is captured around the build calls only, so the log checked below is exactly what
        // building the KX5 post, the XML post and the e-mail GET wrote.
        testing::internal::CaptureStderr();
        // KX5 key set from the job; its "code" key takes the site's L0cCode, as the body check
        // below shows.
        auto kx5 = handler->addKeysForKX5Site(job);
        ASSERT_TRUE(kx5);
        auto post = handler->buildURLRequestPostForm(*kx5);
        // translateKeysForXML rewrites its argument in place, so it works on a copy. The KX5
        // request stays the plain form variant, and both variants are built and logged.
        Dictionary xml = *kx5;
        handler->translateKeysForXML(xml);
        auto xmlPost = handler->buildURLRequestPostForm(xml);
        auto email = handler->addKeysForNoerrEmailUpload(job);
        auto get = handler->buildURLRequestString(*email);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(post && xmlPost && get);
        // Masking touches only the log: the body that goes to the server still carries the code.
        EXPECT_NE(text(post->httpBody).find("L0cCode"), std::string::npos) << "the server still gets the code";
        EXPECT_NE(get->url.find("password=S3cretPw"), std::string::npos);
        for (const char* secret : {"S3cretPw", "L0cCode"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        // The masked value keeps its key name and equals sign, so a reader of the log still sees
        // which parameter was sent.
        EXPECT_NE(log.find("password=********"), std::string::npos) << "the URL line keeps its shape";
        // Form variant in the log: the field header stays and only the value after the blank line
        // is replaced.
        EXPECT_NE(log.find("name=\"code\"\r\n\r\n********"), std::string::npos);
        // XML variant in the log: the element tags stay and only their content is replaced.
        EXPECT_NE(log.find("<code>********</code>"), std::string::npos);

        // Counts only files whose names start with postBody, or the file xmlFile.xml, so unrelated
        // files in the temp directory do not change the count.
        std::size_t written = 0;
        if (std::filesystem::exists(copies)) {
            for (const auto& entry : std::filesystem::directory_iterator(copies)) {
                const std::string name = entry.path().filename().string();
                // rfind from position 0 is a starts-with test; any other file is skipped.
                if (name.rfind("postBody", 0) != 0 && name != "xmlFile.xml") continue;
                ++written;
                const std::string bytes = test::readFile(entry.path());
                for (const char* secret : {"S3cretPw", "L0cCode"})
                    EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path() << " holds " << secret;
            }
        }
        // Every copy found in either mode was already checked above for both values.
        if (verbose) EXPECT_GT(written, 0u) << "verbose mode keeps debugging copies";
        else EXPECT_EQ(written, 0u) << "no debugging copies unless verbose";
    }
    // Leaves the handler quiet, since the loop ends on the verbose pass.
    handler->setFDoVerbose(false);
}

// Transit site: the job's uploadInfo supplies the group code and ticket number, which become form
// fields next to the account under a fixed fuseaction.
TEST_F(OrvaRequestsTest, TransitWorkedExample) {
    auto photo = sandbox.writeFile("x/IMG_0001.jpg", "JPEGDATA");
    Dictionary job{{"edUser", "U"},
                   {"edPasswd", "P"},
                   {"edFileName", photo.string()},
                   {"uploadInfo", Dictionary{{"f", "pellu"}, {"groupCode", "G7"}, {"ticketNumber", "1234"}}}};
    // The result is the job itself with "keys" and "baseUrl" added, so later steps can still read
    // the photograph path and the account from it.
    auto request = handler->addKeysForTransitSite(job);
    ASSERT_TRUE(request);
    // Worked result: five keys. The "f" entry of uploadInfo is not copied, groupCode becomes
    // groupcode, ticketNumber becomes ticketnumber, and edUser and edPasswd become username and
    // password.
    EXPECT_EQ(request->get("keys"), Value(Dictionary{{"fuseaction", "transit.upload"},
                                                     {"username", "U"},
                                                     {"password", "P"},
                                                     {"groupcode", "G7"},
                                                     {"ticketnumber", "1234"}}));
    // Upload server address with "/index.php" appended.
    EXPECT_EQ(request->get("baseUrl"), Value("http://upload.example.test/index.php"));
    EXPECT_EQ(request->get("edUser"), Value("U")) << "the request is the job with keys added";

    auto post = handler->buildURLRequestPostForm(*request);
    ASSERT_TRUE(post);
    EXPECT_EQ(post->httpMethod, "POST");
    EXPECT_EQ(post->url, "http://upload.example.test/index.php");
    // The boundary stays fixed as long as no part holds it; BoundaryIsOneThePartsDoNotHold covers
    // the other case.
    EXPECT_EQ(post->valueForHTTPHeaderField("Content-Type"), "multipart/form-data; boundary=0xKhTmLbOuNdArY");
    // The request bypasses the local cache and allows 60 seconds, the same value
    // getURLRequestTimeout returns in a later test.
    EXPECT_EQ(post->cachePolicy, UrlRequest::ReloadIgnoringLocalCacheData);
    EXPECT_DOUBLE_EQ(post->timeoutInterval, 60.0);
    // Each part, the first one included, is preceded by CRLF, two dashes, the boundary and CRLF.
    // The body starts and ends with this delimiter, which the expected text below rebuilds.
    const std::string delimiter = "\r\n--0xKhTmLbOuNdArY\r\n";
    // One text field: its disposition header, a blank line, the value, then the next part's
    // delimiter.
    auto field = [&](const char* name, const char* value) {
        return std::string("Content-Disposition: form-data; name=\"") + name + "\"\r\n\r\n" + value + delimiter;
    };
    // The photograph is read as the request goes out, never held in the request.
    EXPECT_EQ(text(post->httpBody).find("JPEGDATA"), std::string::npos);
    // The photograph is named by path in httpBodyFile instead; bodyBytes assembles the full body
    // only when asked, here for inspection.
    ASSERT_TRUE(post->httpBodyFile);
    EXPECT_EQ(post->httpBodyFile->path, photo.string());
    auto body = post->bodyBytes();
    ASSERT_TRUE(body);
    // Worked body: the leading delimiter, the five fields in key order, then the image part named
    // imgfile carrying the file's base name, the image/jpeg type and the file's bytes, and finally
    // the closing delimiter.
    EXPECT_EQ(text(*body),
              delimiter + field("fuseaction", "transit.upload") + field("username", "U") + field("password", "P") +
                  field("groupcode", "G7") + field("ticketnumber", "1234") +
                  "Content-Disposition: form-data; name=\"imgfile\"; filename=\"IMG_0001.jpg\"\r\n"
                  "Content-Type: image/jpeg\r\n\r\nJPEGDATA" + delimiter);

    // Numbers in the upload info still go out as text.
    Dictionary numeric = job;
    // Same job with the ticket number given as an integer instead of a string.
    numeric.set("uploadInfo", Dictionary{{"f", "pellu"}, {"groupCode", "G7"}, {"ticketNumber", 1234}});
    // The integer 1234 arrives as the string "1234", so the form field is text whichever type the
    // job used.
    EXPECT_EQ(handler->addKeysForTransitSite(numeric)->get("keys").asDictionary()->get("ticketnumber"), Value("1234"));
}

// Each key set returns nothing when a required value is missing, rather than building a partial
// request.
TEST_F(OrvaRequestsTest, KeySetsRefuseIncompleteJobs) {
    // Account present, but no uploadInfo at all.
    Dictionary transit{{"edUser", "U"}, {"edPasswd", "P"}};
    EXPECT_FALSE(handler->addKeysForTransitSite(transit));
    // Group code without a ticket number.
    transit.set("uploadInfo", Dictionary{{"groupCode", "G7"}});
    EXPECT_FALSE(handler->addKeysForTransitSite(transit));
    // Ticket number without a group code; set replaces the earlier uploadInfo whole.
    transit.set("uploadInfo", Dictionary{{"ticketNumber", "1"}});
    EXPECT_FALSE(handler->addKeysForTransitSite(transit));
    // Both upload values present but no user or password: the account is required as well.
    Dictionary noAccount{{"uploadInfo", Dictionary{{"groupCode", "G7"}, {"ticketNumber", "1"}}}};
    EXPECT_FALSE(handler->addKeysForTransitSite(noAccount));

    // KX5 site with e-mails but no prefCustomerIdKey is refused.
    EXPECT_FALSE(handler->addKeysForKX5Site(Dictionary{{"edUser", "U"}, {"edPasswd", "P"},
                                                       {"edQuillonInfo", Dictionary{{"emails", Array{"a@x"}}}}}));
    // E-mail upload with a customer id but neither "emails" nor "email" is refused.
    EXPECT_FALSE(handler->addKeysForNoerrEmailUpload(Dictionary{
        {"edUser", "U"}, {"edPasswd", "P"}, {"edEventName", "E"},
        {"edQuillonInfo", Dictionary{{"prefCustomerIdKey", "C1"}}}}));
    // At this point transit holds the account and only a ticket number; the normal KX5 and ZYQ4
    // key sets refuse it as well.
    EXPECT_FALSE(handler->addKeysForNormalKX5Site(transit));
    EXPECT_FALSE(handler->addKeysForNormalZYQ4Site(transit));
}

TEST_F(OrvaRequestsTest, Kx5KeySet) {
    // The customer id array is passed through as "ids", and the single "email" entry is appended
    // after the "emails" array.
    Dictionary site{{"prefCustomFuseAction", "upload.kx5"},
                    {"prefCustomerIdKey", Array{"C1", "C2"}},
                    {"emails", Array{"a@x", "b@x"}},
                    {"email", "c@x"}};
    Dictionary job{{"edUser", "U"}, {"edPasswd", "P"}, {"edEventName", "Gala"}, {"edQuillonInfo", site}};
    auto request = handler->addKeysForKX5Site(job);
    ASSERT_TRUE(request);
    // Worked result: fuseaction is taken from prefCustomFuseAction, the user becomes account, the
    // password becomes code, the event name becomes event, ids is C1 and C2, and emails is a@x,
    // b@x, then c@x.
    EXPECT_EQ(request->get("keys"), Value(Dictionary{{"fuseaction", "upload.kx5"},
                                                     {"account", "U"},
                                                     {"code", "P"},
                                                     {"event", "Gala"},
                                                     {"ids", Array{"C1", "C2"}},
                                                     {"emails", Array{"a@x", "b@x", "c@x"}}}));
    // The key-services address already ends with a slash, and "index.php" is joined to it without
    // a second slash.
    EXPECT_EQ(request->get("baseUrl"), Value("http://keys.example.test/index.php"));

    // Site "code" and "account" replace the password and the user; no event name, no event field.
    site.set("code", "LOC9");
    site.set("account", "acct");
    // Same site, but the job has no edEventName.
    Dictionary replaced{{"edUser", "U"}, {"edPasswd", "P"}, {"edQuillonInfo", site}};
    auto replacedRequest = handler->addKeysForKX5Site(replaced);
    ASSERT_TRUE(replacedRequest);
    const Dictionary* keys = replacedRequest->get("keys").asDictionary();
    EXPECT_EQ(keys->get("account"), Value("acct"));
    EXPECT_EQ(keys->get("code"), Value("LOC9"));
    // With no event name, the event key is absent rather than empty.
    EXPECT_FALSE(keys->contains("event"));
}

TEST_F(OrvaRequestsTest, EmailUploadIsAGetWithAnEscapedQuery) {
    Dictionary job{{"edUser", "U"},
                   {"edPasswd", "P"},
                   {"edEventName", "Summer Gala"},
                   {"edQuillonInfo", Dictionary{{"prefCustomerIdKey", "C1"}, {"emails", Array{"a@x.com", "b@y.com"}}}}};
    // E-mail upload key set from a job with two addresses and a customer id.
    auto request = handler->addKeysForNoerrEmailUpload(job);
    ASSERT_TRUE(request);
    // The request is marked as carrying no image, so no photograph path is needed.
    EXPECT_TRUE(request->get("doNotUploadImage").boolValue());
    // doPostFormMethod is left out entirely rather than set to false.
    EXPECT_FALSE(request->contains("doPostFormMethod"));
    // No API server configured: the key-services address stands in.
    EXPECT_EQ(request->get("baseUrl"), Value("http://keys.example.test/index.php"));
    // Built as a query string on the base URL, not as a form post.
    auto get = handler->buildURLRequestString(*request);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->httpMethod, "GET");
    // Worked query: fuseaction is customapps.noerr, photographer comes from the user, then
    // password, event with its space escaped as %20, client from the customer id, and the emails
    // joined by a comma with "@" left unescaped.
    EXPECT_EQ(get->url, "http://keys.example.test/index.php?fuseaction=customapps.noerr&photographer=U&password=P"
                        "&event=Summer%20Gala&client=C1&emails=a@x.com,b@y.com");

    // Once an API server is configured, the e-mail upload uses it in place of the key-services
    // address.
    UserDefaults::standard().setString("http://api.example.test", keys::prefUploadApiServerURL);
    Dictionary single = job;
    // A single "email" entry and no "emails" array.
    single.set("edQuillonInfo", Dictionary{{"prefCustomerIdKey", "C1"}, {"email", "c@z.com"}});
    // buildCustomURLString returns the URL as text without building a request.
    auto url = handler->buildCustomURLString(*handler->addKeysForNoerrEmailUpload(single));
    ASSERT_TRUE(url);
    // The API address gets "/" rather than "/index.php" before the query.
    EXPECT_EQ(url->rfind("http://api.example.test/?fuseaction=customapps.noerr&", 0), 0u) << *url;
    // A lone address still goes out under the "emails" key.
    EXPECT_NE(url->find("&emails=c@z.com"), std::string::npos) << *url;
}

// Single-key queries showing how each kind of value is escaped.
TEST_F(OrvaRequestsTest, UrlStringEscaping) {
    struct Case {
        Value value;
        std::string expected;
    };
    // Worked cases. A space becomes %20. The characters & = + / ? pass through unchanged. Leading
    // and trailing whitespace, newline included, is trimmed. UTF-8 is escaped byte by byte. % # "
    // < > are escaped. An array is joined with commas after each element is escaped. A number is
    // dropped along with its key and the "?".
    const std::vector<Case> cases = {
        {"a b", "http://h/p?f=a%20b"},
        {"x&y=z+w/v?u", "http://h/p?f=x&y=z+w/v?u"},
        {"  trimmed\n", "http://h/p?f=trimmed"},
        {"caf\xC3\xA9", "http://h/p?f=caf%C3%A9"},
        {"50% #1 \"q\" <t>", "http://h/p?f=50%25%20%231%20%22q%22%20%3Ct%3E"},
        {Array{"a", "b c"}, "http://h/p?f=a,b%20c"},
        {5, "http://h/p"},
    };
    for (const auto& c : cases) {
        // Each case builds the URL from a base and a single key, "f".
        auto url = handler->buildCustomURLString(Dictionary{{"baseUrl", "http://h/p"}, {"keys", Dictionary{{"f", c.value}}}});
        ASSERT_TRUE(url);
        EXPECT_EQ(*url, c.expected);
    }
    // With no keys the base URL comes back alone, with no question mark.
    EXPECT_EQ(handler->buildCustomURLString(Dictionary{{"baseUrl", "http://h/p"}}), "http://h/p");
    // Without baseUrl there is no URL at all.
    EXPECT_FALSE(handler->buildCustomURLString(Dictionary{{"keys", Dictionary{{"f", "x"}}}}));
    // buildURLRequestString also refuses an empty base URL or one that does not parse.
    EXPECT_FALSE(handler->buildURLRequestString(Dictionary{{"baseUrl", ""}, {"keys", Dictionary{}}}));
    EXPECT_FALSE(handler->buildURLRequestString(Dictionary{{"baseUrl", "not a url"}, {"keys", Dictionary{}}}));
}

TEST_F(OrvaRequestsTest, PostFormRequirements) {
    Dictionary base{{"baseUrl", "http://h/index.php"}, {"keys", Dictionary{{"a", "1"}}}};
    // With neither doNotUploadImage nor edFileName, the post form refuses to build.
    EXPECT_FALSE(handler->buildURLRequestPostForm(base)) << "a photograph is required unless doNotUploadImage";

    Dictionary noImage = base;
    noImage.set("doNotUploadImage", true);
    // With doNotUploadImage set, the keys alone make up the body.
    auto post = handler->buildURLRequestPostForm(noImage);
    ASSERT_TRUE(post);
    // Worked body for one key: the leading delimiter, field "a" with value 1, and the closing
    // delimiter.
    EXPECT_EQ(text(post->httpBody), "\r\n--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1"
                                    "\r\n--0xKhTmLbOuNdArY\r\n");
    // buildURLRequestPostFormNew refuses even when doNotUploadImage is set.
    EXPECT_FALSE(handler->buildURLRequestPostFormNew(noImage)) << "the form method without XML always needs the photo";

    // doNotUploadImage wins over a photograph path.
    Dictionary withPath = noImage;
    withPath.set("edFileName", sandbox.writeFile("p.jpg", "J").string());
    // The body is byte-for-byte the one without a path, so the file is not attached.
    EXPECT_EQ(handler->buildURLRequestPostForm(withPath)->httpBody, post->httpBody);

    Dictionary noKeys{{"baseUrl", "http://h/index.php"}, {"doNotUploadImage", true}};
    // keys is required even when no image is sent.
    EXPECT_FALSE(handler->buildURLRequestPostForm(noKeys));
    Dictionary noBase{{"keys", Dictionary{}}, {"doNotUploadImage", true}};
    // baseUrl is required as well.
    EXPECT_FALSE(handler->buildURLRequestPostForm(noBase));
}

// The fixed boundary is kept unless a field or the XML document holds it; then
// the body gets one that none of its parts holds, named in the header.
TEST_F(OrvaRequestsTest, BoundaryIsOneThePartsDoNotHold) {
    // The boundary the handler uses as long as no part holds it.
    const std::string fixed = "0xKhTmLbOuNdArY";
    struct Case {
        const char* name;
        std::string value;
        bool xml;
        bool keepsFixed;
    };
    // A plain value keeps the fixed boundary. A field, or the XML document, holding the boundary
    // text forces a new one.
    const std::vector<Case> cases = {
        {"plain field", "Ann", false, true},
        {"field holding the boundary", "x--" + fixed + "--y", false, false},
        {"XML document holding the boundary", "x\r\n--" + fixed + "\r\nContent-Disposition: y", true, false},
    };
    for (const auto& c : cases) {
        Dictionary request{{"baseUrl", "http://h/index.php"},
                           {"doNotUploadImage", true},
                           {"keys", Dictionary{{"name", c.value}}}};
        // doXmlMethod sends the keys as a single XML document part instead of one part per field.
        if (c.xml) request.set("doXmlMethod", true);
        auto post = handler->buildURLRequestPostForm(request);
        ASSERT_TRUE(post) << c.name;
        // value_or gives an empty string when the header is missing.
        const std::string contentType = post->valueForHTTPHeaderField("Content-Type").value_or("");
        // Everything after "boundary=", nine characters, is taken as the boundary in use.
        const std::string boundary = contentType.substr(contentType.find("boundary=") + 9);
        EXPECT_EQ(boundary == fixed, c.keepsFixed) << c.name;
        // Split on the boundary actually chosen, the body must give exactly one part, since no
        // image is sent. That part holds the value whole and does not hold the boundary.
        const auto parts = test::multipartParts(text(post->httpBody), boundary);
        ASSERT_EQ(parts.size(), 1u) << c.name;
        EXPECT_NE(parts[0].find(c.value), std::string::npos) << c.name << ": the value arrives whole";
        EXPECT_EQ(parts[0].find(boundary), std::string::npos) << c.name;
    }
}

TEST_F(OrvaRequestsTest, XmlMethod) {
    // Keys in the form that a transit request has before translation, along with the uploadInfo
    // that supplies userdata.
    Dictionary request{{"uploadInfo", Dictionary{{"groupCode", "G7"}, {"ticketNumber", "1234"}}},
                       {"keys", Dictionary{{"fuseaction", "transit.upload"},
                                           {"username", "U"},
                                           {"password", "P"},
                                           {"emails", Array{"a@x"}},
                                           {"client", "C1"},
                                           {"event", "E"}}}};
    // Rewrites the request in place: it sets doXmlMethod, replaces baseUrl with the XML server
    // address plus "/upload/", and rebuilds keys.
    handler->translateKeysForXML(request);
    EXPECT_TRUE(request.get("doXmlMethod").boolValue());
    EXPECT_EQ(request.get("baseUrl"), Value("http://upload.example.test/upload/"));
    // Worked mapping: fuseaction, username, password, client and event are dropped. The password
    // reappears as locationid, and the group code as both groupcode and code. emails is kept and
    // also copied to email. keypw and metadata are fixed values, and userdata/user holds groupcode
    // and ticketnumber from uploadInfo.
    EXPECT_EQ(request.get("keys"),
              Value(Dictionary{{"emails", Array{"a@x"}},
                               {"keypw", "b7d41c3e"},
                               {"metadata", "Orva-HttpUploader xml"},
                               {"groupcode", "G7"},
                               {"code", "G7"},
                               {"ticketnumber", "1234"},
                               {"locationid", "P"},
                               {"email", Array{"a@x"}},
                               {"userdata", Dictionary{{"user", Dictionary{{"groupcode", "G7"}, {"ticketnumber", "1234"}}}}}}));

    // Without a group code the client becomes the code, and there is no userdata.
    Dictionary plain{{"keys", Dictionary{{"client", "C1"}, {"password", "P"}}}};
    // No uploadInfo, so there is no group code.
    handler->translateKeysForXML(plain);
    const Dictionary* keys = plain.get("keys").asDictionary();
    // The client takes the place of the group code as "code", and the client key itself is
    // removed.
    EXPECT_EQ(keys->get("code"), Value("C1"));
    EXPECT_FALSE(keys->contains("userdata"));
    EXPECT_FALSE(keys->contains("client"));

    // The XML request goes out as one "data" part under printstation, photograph or not.
    request.set("doNotUploadImage", true);
    auto post = handler->buildURLRequestPostForm(request);
    ASSERT_TRUE(post);
    // Split on the fixed boundary, since nothing in the document holds it.
    auto parts = test::multipartParts(text(post->httpBody), "0xKhTmLbOuNdArY");
    ASSERT_EQ(parts.size(), 1u);
    // The XML goes out as a file part named "data", with the fixed file name dummyfilename.xml and
    // type text/xml.
    EXPECT_NE(parts[0].find("name=\"data\"; filename=\"dummyfilename.xml\"\r\nContent-Type: text/xml\r\n\r\n"),
              std::string::npos);
    // userdata is written as nested elements, one per line, indented with tabs.
    EXPECT_NE(parts[0].find("\t<userdata>\n\t\t<user>\n\t\t\t<groupcode>G7</groupcode>\n"), std::string::npos);

    // A string "YES" is not the boolean the XML switch needs.
    request.set("doXmlMethod", "YES");
    // With a string value the XML switch stays off, so the first part is the plain "emails" form
    // field.
    EXPECT_EQ(test::multipartParts(text(handler->buildURLRequestPostForm(request)->httpBody), "0xKhTmLbOuNdArY")
                  .front()
                  .rfind("Content-Disposition: form-data; name=\"emails\"", 0),
              0u);
}

TEST_F(OrvaRequestsTest, ClassOperationsAndUnsetAddresses) {
    // Upload and request time-outs are both 60 seconds.
    EXPECT_FLOAT_EQ(OrvaUrlHandler::getUploadTimeOut(), 60.0f);
    EXPECT_FLOAT_EQ(OrvaUrlHandler::getURLRequestTimeout(), 60.0f);
    // Default fuse action when none is configured.
    EXPECT_EQ(OrvaUrlHandler::getZyqFuseAction(), "NoFuseActionAllowed");
    // Empty because no ZYQ address is set in these tests.
    EXPECT_EQ(OrvaUrlHandler::getPrefZyqURL(), "");
    // With the upload server setting removed, the index URL is empty rather than just
    // "/index.php".
    UserDefaults::standard().removeObjectForKey(keys::prefUploadServerURL);
    EXPECT_EQ(OrvaUrlHandler::uploadServerIndexURL(), "");
}

} // namespace
} // namespace orva
