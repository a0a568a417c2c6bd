// orva-notify: a small command-line peer of the station's distributed
// notifications, for operators, scripts and tests.
//
//   orva-notify post NAME [--object TEXT] [KEY=VALUE ...]   values are strings;
//                                                           KEY:=JSON gives any value
//   orva-notify listen [NAME ...]                           one JSON line per notification
//   orva-notify status [--json]                             the running station's one-line status
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/NotificationNames.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/TerminationSignals.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace orva;

// usage() prints this to stderr after wrong input; -h and --help print it to stdout.
constexpr const char* kUsage =
    "usage: orva-notify post NAME [--object TEXT] [KEY=VALUE ...]\n"
    "         KEY=VALUE puts a string; KEY:=JSON puts any value (number, true/false, array, object)\n"
    "       orva-notify listen [NAME ...]\n"
    "         prints {\"name\":...,\"object\":...,\"userInfo\":{...}} per notification until interrupted;\n"
    "         dates print as ISO 8601 text, data as base64 text\n"
    "       orva-notify status [--json]\n"
    "         asks the running station how it is and prints its one-line status (or all of it as\n"
    "         JSON); exit status 1 when no station answers within 5 seconds\n";

// A station busy starting still answers from its bus thread well within this.
constexpr double kStatusWaitSeconds = 5.0;

// Exit status 2 marks wrong use, which keeps it apart from 1, the status the commands return for a
// missing bus, a failed post or no answer.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Turns parsed JSON into a property-list Value recursively. Null has no counterpart: at the top
// level it gives an empty result, and inside an array or object the element or key is dropped, so
// [1,null,2] becomes a two-element array.
std::optional<Value> valueFromJson(const Json& json) {
    switch (json.type()) {
    case Json::value_t::boolean: return Value(json.get<bool>());
    case Json::value_t::number_integer: return Value(static_cast<long long>(json.get<std::int64_t>()));
    case Json::value_t::number_unsigned: {
        auto number = json.get<std::uint64_t>();
        // A number above INT64_MAX does not fit a signed 64-bit integer, so it becomes a double
        // and may lose its lowest digits; 18446744073709551615 becomes about
        // 1.8446744073709552e19.
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(number));
        return Value(static_cast<long long>(number));
    }
    case Json::value_t::number_float: return Value(json.get<double>());
    case Json::value_t::string: return Value(json.get<std::string>());
    case Json::value_t::array: {
        Array array;
        for (const auto& element : json)
            if (auto value = valueFromJson(element)) array.push_back(*value);
        return Value(std::move(array));
    }
    case Json::value_t::object: {
        Dictionary dictionary;
        for (const auto& [key, element] : json.items())
            if (auto value = valueFromJson(element)) dictionary.set(key, *value);
        return Value(std::move(dictionary));
    }
    default: return std::nullopt;  // null has no property-list form
    }
}

// Standard padded base64: each full three bytes make four characters. One leftover byte makes two
// characters and ==, and two leftover bytes make three characters and =. For the single byte 0x4D,
// n is 0x4D0000, which gives indices 19 and 16, so the result is TQ==.
std::string base64(const Data& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        unsigned n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
    }
    if (std::size_t rest = data.size() - i) {
        unsigned n = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Formats in UTC as year-month-day, T, hours:minutes:seconds and Z; any fraction of a second is
// not printed.
std::string isoDate(const Date& date) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(date.time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Maps each alternative of the Value's storage to JSON. An empty Value gives null, and bool,
// integer, double and string pass through as they are. A Date becomes ISO text, Data becomes
// base64, and arrays and dictionaries are converted recursively. Any other alternative is printed
// through its description(), or as null when it is empty.
Json jsonFromValue(const Value& value) {
    return std::visit(
        [](const auto& item) -> Json {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
            else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                               std::is_same_v<T, double> || std::is_same_v<T, std::string>)
                return item;
            else if constexpr (std::is_same_v<T, Date>) return isoDate(item);
            else if constexpr (std::is_same_v<T, Data>) return base64(item);
            else if constexpr (std::is_same_v<T, Array>) {
                Json array = Json::array();
                for (const auto& element : item) array.push_back(jsonFromValue(element));
                return array;
            } else if constexpr (std::is_same_v<T, Dictionary>) {
                Json object = Json::object();
                for (const auto& [key, element] : item) object[key] = jsonFromValue(element);
                return object;
            } else return item ? Json(item->description()) : Json(nullptr);
        },
        value.storage());
}

// Builds the object and userInfo from the arguments and posts once. A key ending in ':' takes
// JSON, so n:=5 puts the integer 5 while n=5 puts the text 5. The value is split at the first '=',
// so a=b=c gives a the text b=c.
int post(const std::vector<std::string>& args) {
    if (args.empty()) return usage();
    std::string name = args[0];
    Value object;
    Dictionary userInfo;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--object") {
            // --object as the last argument has no text to take, which is a usage error.
            if (++i == args.size()) return usage();
            object = Value(args[i]);
            continue;
        }
        auto equals = arg.find('=');
        // An argument with no '=' or with an empty key, as in =x, is rejected.
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "orva-notify: expected KEY=VALUE or KEY:=JSON, got \"%s\"\n", arg.c_str());
            return usage();
        }
        std::string key = arg.substr(0, equals);
        std::string text = arg.substr(equals + 1);
        // The size check keeps a lone ':' as an ordinary key, so :=x puts the text x under the key
        // ':'.
        if (key.back() == ':' && key.size() > 1) {
            key.pop_back();
            // Parses without exceptions, so a syntax error shows up as a discarded value.
            Json json = Json::parse(text, nullptr, false);
            if (json.is_discarded()) {
                std::fprintf(stderr, "orva-notify: the value of %s is not JSON: %s\n", key.c_str(), text.c_str());
                return 2;
            }
            auto value = valueFromJson(json);
            if (!value) {
                std::fprintf(stderr, "orva-notify: %s: null has no property-list form\n", key.c_str());
                return 2;
            }
            userInfo.set(key, *value);
        } else {
            userInfo.set(key, Value(text));
        }
    }
    DistributedNotificationCenter center(RunLoop::main());
    if (!center.isConnected()) {
        std::fputs("orva-notify: no D-Bus session bus\n", stderr);
        return 1;
    }
    // An empty userInfo is sent as none rather than as an empty dictionary.
    if (!center.postNotificationName(name, object, userInfo.empty() ? std::nullopt : std::optional(userInfo)))
        return 1;
    return 0;  // the centre's destructor flushes the signal out
}

// Prints each matching notification until the main run loop stops, which the termination handler
// installed in main does on a signal; the command then returns 0.
int listen(const std::vector<std::string>& names) {
    auto loop = RunLoop::main();
    DistributedNotificationCenter center(loop);
    if (!center.isConnected()) {
        std::fputs("orva-notify: no D-Bus session bus\n", stderr);
        return 1;
    }
    auto print = [](const Notification& notification) {
        Json line = Json::object();
        line["name"] = notification.name;
        line["object"] = jsonFromValue(notification.object);
        // A notification without userInfo prints an empty object, so every line has all three
        // keys.
        line["userInfo"] = notification.userInfo ? jsonFromValue(Value(*notification.userInfo)) : Json::object();
        std::cout << line.dump() << std::endl;  // one flushed line each, for pipes
    };
    // With no names given, one observer is added under the empty name, and the message below
    // reports that as all notifications.
    if (names.empty()) center.addObserver("", print);
    for (const auto& name : names) center.addObserver(name, print);
    std::string what;
    for (const auto& name : names) what += (what.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "Listening for %s\n", names.empty() ? "all notifications" : what.c_str());
    loop->run();
    return 0;
}

// Asks the running station for its status and waits until either the reply or the timeout stops
// the loop.
int status(const std::vector<std::string>& args) {
    const bool asJson = args.size() == 1 && args[0] == "--json";
    if (!args.empty() && !asJson) return usage();
    auto loop = RunLoop::main();
    DistributedNotificationCenter center(loop);
    if (!center.isConnected()) {
        std::fputs("orva-notify: no D-Bus session bus\n", stderr);
        return 1;
    }
    std::optional<Dictionary> answer;
    // The observer is added before the request is posted, so a reply that comes back at once is
    // not missed.
    center.addObserver(notes::OrvaStatus, [&](const Notification& notification) {
        // Only the first reply that carries userInfo is kept; later replies and replies without
        // userInfo are ignored.
        if (answer || !notification.userInfo) return;
        answer = *notification.userInfo;
        loop->stop();
    });
    if (!center.postNotificationName(notes::OrvaStatusRequest)) return 1;
    // After kStatusWaitSeconds the timer stops the loop, and answer stays empty if nothing came.
    loop->addTimer(Timer::create(kStatusWaitSeconds, false, [&](Timer&) { loop->stop(); }));
    loop->run();
    if (!answer) {
        std::fputs("orva-notify: no station answered (is it running on this session bus?)\n", stderr);
        return 1;
    }
    if (asJson) std::cout << jsonFromValue(Value(*answer)).dump() << std::endl;
    else std::cout << answer->get("line").stringValue().value_or("(the station sent no status line)") << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Stopping the main run loop on a termination signal lets listen and status leave run() and
    // return normally.
    orva::installTerminationHandler([](int) { orva::RunLoop::main()->stop(); });
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    std::string command = args.front();
    // The command word is removed, so each handler sees only its own arguments.
    args.erase(args.begin());
    if (command == "post") return post(args);
    if (command == "listen") return listen(args);
    if (command == "status") return status(args);
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return usage();
}
