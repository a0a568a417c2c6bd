/*
 * Carries notifications between processes as D-Bus signals on the session bus. Posting writes the
 * name, the object as text and a user-info dictionary of variants. A background thread polls the
 * connection together with an eventfd, collects received signals under busMutex_, and hands each
 * one to the matching observers. An observer runs either at once on that thread or later on the
 * run loop, where it is looked up again by token. If the bus cannot be reached at construction, no
 * thread starts and posting returns false.
 */
#include "platform/DistributedNotificationCenter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <cmath>

#include "platform/Log.h"

namespace orva {

namespace {

// Marks a (sd) struct as a date, so readValue can tell it apart from an ordinary two-member
// struct.
constexpr const char* kDateTag = "NSDate";

// writeVariant and writeValue recurse into each other for nested arrays and dictionaries.
void writeValue(sdbus::Message& message, const Value& value);

// Writes one variant; the caller has checked that the value has a signature.
void writeVariant(sdbus::Message& message, const Value& value, const std::string& signature) {
    message.openVariant(signature);
    writeValue(message, value);
    message.closeVariant();
}

void writeDictionary(sdbus::Message& message, const Dictionary& dictionary) {
    message.openContainer("{sv}");
    for (const auto& [key, value] : dictionary) {
        auto signature = DistributedNotificationCenter::signatureOf(value);
        // Values with no D-Bus signature are left out of the dictionary rather than failing the
        // message.
        if (!signature) continue;
        message.openDictEntry("sv");
        message << key;
        writeVariant(message, value, *signature);
        message.closeDictEntry();
    }
    message.closeContainer();
}

// What is written here must match signatureOf for the same value, because writeVariant opens the
// variant with that signature before calling in.
void writeValue(sdbus::Message& message, const Value& value) {
    std::visit(
        [&](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, bool>) message << item;
            else if constexpr (std::is_same_v<T, std::int64_t>) message << item;
            else if constexpr (std::is_same_v<T, double>) message << item;
            else if constexpr (std::is_same_v<T, std::string>) message << item;
            else if constexpr (std::is_same_v<T, Date>) {
                // A date travels as (kDateTag, seconds since the epoch as a double); 1.5 s after
                // the epoch becomes ("NSDate", 1.5).
                message.openStruct("sd");
                message << kDateTag
                        << std::chrono::duration<double>(item.time.time_since_epoch()).count();
                message.closeStruct();
            } else if constexpr (std::is_same_v<T, Data>) {
                message.openContainer("y");
                for (std::uint8_t byte : item) message << byte;
                message.closeContainer();
            } else if constexpr (std::is_same_v<T, Array>) {
                // Arrays go out as av so that elements of different types can mix; elements
                // without a signature are dropped.
                message.openContainer("v");
                for (const Value& element : item)
                    if (auto signature = DistributedNotificationCenter::signatureOf(element))
                        writeVariant(message, element, *signature);
                message.closeContainer();
            } else if constexpr (std::is_same_v<T, Dictionary>) {
                writeDictionary(message, item);
            }
        },
        value.storage());
}

// Reads the next complete value at the cursor, whatever its type; nothing at the
// end of the enclosing container. Types with no property-list form read as null.
std::optional<Value> readValue(sdbus::Message& message) {
    std::string type;
    std::string contents;
    message.peekType(type, contents);
    // peekType yields an empty or NUL type at the end of the enclosing container, and that ends
    // the callers' read loops.
    if (type.empty() || type[0] == '\0') return std::nullopt;
    switch (type[0]) {
    case 'b': { bool v = false; message >> v; return Value(v); }
    case 'y': { std::uint8_t v = 0; message >> v; return Value(static_cast<int>(v)); }
    case 'n': { std::int16_t v = 0; message >> v; return Value(static_cast<int>(v)); }
    case 'q': { std::uint16_t v = 0; message >> v; return Value(static_cast<int>(v)); }
    case 'i': { std::int32_t v = 0; message >> v; return Value(static_cast<long long>(v)); }
    case 'u': { std::uint32_t v = 0; message >> v; return Value(static_cast<long long>(v)); }
    case 'x': { std::int64_t v = 0; message >> v; return Value(static_cast<long long>(v)); }
    case 't': {
        std::uint64_t v = 0;
        message >> v;
        // A uint64 above INT64_MAX does not fit a signed integer, so it becomes a double, which is
        // inexact beyond 2^53.
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(v));
        return Value(static_cast<long long>(v));
    }
    case 'd': { double v = 0; message >> v; return Value(v); }
    case 's': { std::string v; message >> v; return Value(v); }
    case 'o': { sdbus::ObjectPath v; message >> v; return Value(std::string(v)); }
    case 'g': { sdbus::Signature v; message >> v; return Value(std::string(v)); }
    case 'h': { sdbus::UnixFd v; message >> v; return Value(); }
    case 'v': {
        message.enterVariant(contents);
        auto inner = readValue(message);
        message.exitVariant();
        // An empty variant reads as null rather than ending the enclosing container.
        return inner.value_or(Value());
    }
    case 'a': {
        message.enterContainer(contents);
        Value result;
        if (contents == "y") {
            Data bytes;
            while (auto element = readValue(message)) bytes.push_back(static_cast<std::uint8_t>(element->integerValue()));
            result = Value(std::move(bytes));
        } else if (!contents.empty() && contents[0] == '{') {
            Dictionary dictionary;
            // contents is for example "{sv}"; stripping the braces gives the entry signature "sv"
            // that enterDictEntry needs.
            std::string entry = contents.substr(1, contents.size() - 2);
            while (true) {
                std::string entryType;
                std::string entryContents;
                message.peekType(entryType, entryContents);
                if (entryType.empty() || entryType[0] == '\0') break;
                message.enterDictEntry(entry);
                auto key = readValue(message);
                auto item = readValue(message);
                message.exitDictEntry();
                // Entries with an unreadable key, an unreadable value or a null value are skipped.
                // A key that is not a string is stored under its description text.
                if (!key || !item || item->isNull()) continue;
                auto text = key->stringValue();
                dictionary.set(text ? *text : key->description(), *item);
            }
            result = Value(std::move(dictionary));
        } else {
            Array array;
            // Null elements are dropped, so an array that held a file descriptor comes back one
            // element shorter and later indices shift.
            while (auto element = readValue(message))
                if (!element->isNull()) array.push_back(*element);
            result = Value(std::move(array));
        }
        message.exitContainer();
        return result;
    }
    case 'r':
    case '(': {
        message.enterStruct(contents);
        Array members;
        while (auto member = readValue(message)) members.push_back(*member);
        message.exitStruct();
        // Only exactly two members, a string equal to kDateTag followed by a finite number, turn
        // back into a Date; any other struct reads as an Array of its members.
        if (members.size() == 2 && members[0].asString() && *members[0].asString() == kDateTag &&
            members[1].isNumber()) {
            double seconds = members[1].doubleValue();
            if (std::isfinite(seconds))
                return Value(Date{TimePoint(secondsDuration(seconds))});
        }
        return Value(std::move(members));
    }
    default:
        // Unknown to us: give up on the rest of this container rather than misread it.
        return std::nullopt;
    }
}

std::string objectText(const Value& object) {
    // The object travels as a string: null becomes "", strings go as they are, and anything else
    // goes as its description.
    if (object.isNull()) return "";
    if (auto text = object.asString()) return *text;
    return object.description();
}

} // namespace

// These eight alternatives are the ones writeValue writes; any other gets no signature and is
// skipped by the writers.
std::optional<std::string> DistributedNotificationCenter::signatureOf(const Value& value) {
    return std::visit(
        [](const auto& item) -> std::optional<std::string> {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, bool>) return "b";
            else if constexpr (std::is_same_v<T, std::int64_t>) return "x";
            else if constexpr (std::is_same_v<T, double>) return "d";
            else if constexpr (std::is_same_v<T, std::string>) return "s";
            else if constexpr (std::is_same_v<T, Date>) return "(sd)";
            else if constexpr (std::is_same_v<T, Data>) return "ay";
            else if constexpr (std::is_same_v<T, Array>) return "av";
            else if constexpr (std::is_same_v<T, Dictionary>) return "a{sv}";
            else return std::nullopt;
        },
        value.storage());
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
    // The default center lives as long as the program, on the main run loop and the session bus.
    static DistributedNotificationCenter center(RunLoop::main());
    return center;
}

DistributedNotificationCenter::DistributedNotificationCenter(std::shared_ptr<RunLoop> loop, const std::string& address)
    : loop_(std::move(loop)) {
    try {
        // An empty address means the user's session bus; a given address lets a separate bus be
        // used instead.
        connection_ = address.empty() ? sdbus::createSessionBusConnection()
                                      : sdbus::createSessionBusConnectionWithAddress(address);
        object_ = sdbus::createObject(*connection_, kObjectPath);
        connected_ = true;
    } catch (const std::exception& error) {
        object_.reset();
        connection_.reset();
        logOnce(std::string("Distributed notifications are off: no D-Bus session bus (") + error.what() + ")");
        // On failure no eventfd or thread is created: ensureMatch then does nothing and every post
        // returns false.
        return;
    }
    // The eventfd lets posts, new matches and shutdown interrupt the bus thread's poll.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { loopMain(); });
}

DistributedNotificationCenter::~DistributedNotificationCenter() {
    // The stop flag is set before the wake-up, so the loop sees it once poll returns. The thread
    // is joined before the connection is torn down under busMutex_.
    stopping_ = true;
    wakeLoop();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(busMutex_);
    try {
        object_.reset();
        connection_.reset();  // flushes what is still queued
    } catch (...) {
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void DistributedNotificationCenter::logOnce(const std::string& message) {
    // Only the first problem is logged over the whole life of this center.
    if (!loggedProblem_.exchange(true)) platformLogLine(message);
}

void DistributedNotificationCenter::wakeLoop() {
    if (wakeFd_ < 0) return;
    std::uint64_t one = 1;
    // Writing 1 adds to the eventfd counter and makes it readable, which ends the loop's poll. The
    // result is ignored, since a count already pending keeps the fd readable.
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

DistributedNotificationCenter::Token DistributedNotificationCenter::add(Observer observer) {
    Token token;
    {
        std::lock_guard lock(observers_->mutex);
        // Tokens only increase and are not handed out twice, so a token looked up later on the run
        // loop still names this observer.
        token = observers_->nextToken++;
        observer.token = token;
        observers_->list.push_back(std::move(observer));
    }
    // The bus match is added on the first observer rather than in the constructor.
    ensureMatch();
    return token;
}

DistributedNotificationCenter::Token DistributedNotificationCenter::addObserver(
    const std::shared_ptr<const void>& owner, const std::string& name, Handler handler, Delivery delivery) {
    // An owned observer keeps a weak reference plus the raw address. removeObserversOwnedBy
    // matches on the address, and dispatch drops the observer once the owner is gone.
    return add({0, name, true, owner, owner.get(), delivery, std::make_shared<Handler>(std::move(handler))});
}

DistributedNotificationCenter::Token DistributedNotificationCenter::addObserver(const std::string& name,
                                                                                Handler handler, Delivery delivery) {
    // An empty name observes every notification, because dispatch skips the name test for it.
    return add({0, name, false, {}, nullptr, delivery, std::make_shared<Handler>(std::move(handler))});
}

void DistributedNotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(observers_->mutex);
    std::erase_if(observers_->list, [token](const Observer& o) { return o.token == token; });
}

void DistributedNotificationCenter::removeObserversOwnedBy(const void* owner) {
    std::lock_guard lock(observers_->mutex);
    std::erase_if(observers_->list, [owner](const Observer& o) { return o.owned && o.ownerAddress == owner; });
}

void DistributedNotificationCenter::ensureMatch() {
    if (!connected_) return;
    std::lock_guard lock(busMutex_);
    // matchAdded_ makes the match a one-time step; a failed attempt leaves it false, so the next
    // add tries again.
    if (matchAdded_ || !connection_) return;
    try {
        std::string rule = std::string("type='signal',interface='") + kInterface + "',member='" + kMember + "'";
        connection_->addMatch(
            rule, [this](sdbus::Message& message) { onSignal(message); }, sdbus::floating_slot);
        matchAdded_ = true;
    } catch (const std::exception& error) {
        platformLog("Could not listen for distributed notifications: %s", error.what());
    }
    // Wakes the loop so it polls again with fresh poll data from the connection.
    wakeLoop();
}

void DistributedNotificationCenter::onSignal(sdbus::Message& message) {
    // Runs inside sd-bus on the bus thread: nothing may escape from here.
    try {
        std::string name;
        std::string object;
        message >> name >> object;
        if (!message) return;
        // An empty object string reads back as null, mirroring objectText turning null into "".
        Notification notification{name, object.empty() ? Value() : Value(object), std::nullopt};
        if (auto info = readValue(message); info && info->asDictionary() && !info->asDictionary()->empty())
            notification.userInfo = *info->asDictionary();
        // received_ needs no lock of its own: onSignal runs inside processPendingRequest, which
        // loopMain calls while holding busMutex_.
        received_.push_back(std::move(notification));
    } catch (const std::exception& error) {
        platformLog("Ignoring a malformed distributed notification: %s", error.what());
    } catch (...) {
        platformLogLine("Ignoring a malformed distributed notification");
    }
}

void DistributedNotificationCenter::dispatch(const Notification& notification) {
    struct Target {
        Token token;
        Delivery delivery;
        std::shared_ptr<Handler> handler;
        std::shared_ptr<const void> keepAlive;
    };
    std::vector<Target> targets;
    {
        std::lock_guard lock(observers_->mutex);
        // Observers whose owner has died are pruned on each dispatch.
        std::erase_if(observers_->list, [](const Observer& o) { return o.owned && o.owner.expired(); });
        for (const auto& observer : observers_->list) {
            if (!observer.name.empty() && observer.name != notification.name) continue;
            // Targets are copied out so handlers run without observers_->mutex held and may add or
            // remove observers. owner.lock() keeps an owned observer's owner alive during an
            // immediate call.
            targets.push_back({observer.token, observer.delivery, observer.handler, observer.owner.lock()});
        }
    }
    for (auto& target : targets) {
        if (target.delivery == Delivery::Immediately) {
            // Immediate handlers run on the bus thread; an exception is logged and the remaining
            // observers still run.
            try {
                (*target.handler)(notification);
            } catch (const std::exception& error) {
                platformLog("Observer of %s failed: %s", notification.name.c_str(), error.what());
            } catch (...) {
                platformLog("Observer of %s failed", notification.name.c_str());
            }
            continue;
        }
        // On the loop the observer may have gone meanwhile: look again there.
        std::weak_ptr<Observers> weakObservers = observers_;
        Token token = target.token;
        // The notification is captured by copy, because the batch it came from is gone by the time
        // the loop runs the block.
        loop_->perform([weakObservers, token, notification] {
            auto observers = weakObservers.lock();
            if (!observers) return;
            std::shared_ptr<Handler> handler;
            std::shared_ptr<const void> keepAlive;
            {
                std::lock_guard lock(observers->mutex);
                auto found = std::find_if(observers->list.begin(), observers->list.end(),
                                          [token](const Observer& o) { return o.token == token; });
                if (found == observers->list.end()) return;
                keepAlive = found->owner.lock();
                // An owned observer whose owner died in the meantime is skipped; an unowned one
                // always runs.
                if (found->owned && !keepAlive) return;
                handler = found->handler;
            }
            (*handler)(notification);
        });
    }
}

void DistributedNotificationCenter::loopMain() {
    while (!stopping_) {
        std::vector<Notification> batch;
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
        int timeout = -1;
        {
            std::lock_guard lock(busMutex_);
            try {
                // Drains every message sd-bus has ready, which calls onSignal for each matching
                // signal.
                while (connection_->processPendingRequest()) {
                }
                auto pollData = connection_->getEventLoopPollData();
                fds[1] = {pollData.fd, pollData.events, 0};
                // The timeout from sd-bus covers its own timers, such as method-call time-outs; -1
                // waits until one of the fds is ready.
                timeout = pollData.getPollTimeout();
            } catch (const std::exception& error) {
                // Any bus error ends the thread for good; connected_ set to false makes later
                // posts and matches return at once.
                connected_ = false;
                logOnce(std::string("Lost the D-Bus session bus; distributed notifications are off (") + error.what() +
                        ")");
                return;
            }
            // Swapping under the lock takes the whole batch and leaves received_ empty for the
            // next round.
            batch.swap(received_);
        }
        for (const auto& notification : batch) dispatch(notification);
        if (!batch.empty()) continue;  // handlers may have queued work for the bus
        ::poll(fds, 2, timeout);
        std::uint64_t drained = 0;
        // Reading resets the eventfd counter to zero and so consumes every pending wake-up. When
        // nothing was written, the non-blocking read just fails and the loop goes on.
        [[maybe_unused]] auto got = ::read(wakeFd_, &drained, sizeof drained);
    }
}

bool DistributedNotificationCenter::postNotificationName(const std::string& name, const Value& object,
                                                         const std::optional<Dictionary>& userInfo) {
    if (!connected_) {
        logOnce("Distributed notifications are off: no D-Bus session bus");
        return false;
    }
    {
        std::lock_guard lock(busMutex_);
        if (!object_) return false;
        try {
            auto signal = object_->createSignal(kInterface, kMember);
            // The signal body is (s, s, a{sv}): the name, the object as text, then the user info,
            // which is empty when none is given.
            signal << name << objectText(object);
            writeDictionary(signal, userInfo.value_or(Dictionary{}));
            object_->emitSignal(signal);
        } catch (const std::exception& error) {
            platformLog("Could not post distributed notification %s: %s", name.c_str(), error.what());
            return false;
        }
    }
    // Waking the loop makes it send the queued signal out to the bus promptly.
    wakeLoop();
    return true;
}

} // namespace orva
