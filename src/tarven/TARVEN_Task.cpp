/*
 * Runs a small subset of find inside the process. Parser turns the argument tokens into a Request
 * holding start paths, depth limits, an optional -exec command and an expression tree of Node
 * values. Walker describes each start path and walks its folders depth first, evaluating the tree
 * for each entry and collecting paths. runCommand then handles all collected paths in one go: it
 * removes them itself for a bare rm or rmdir, and otherwise runs the program on them. TARVEN_Task
 * builds the arguments from options and runs them on a detached thread, which publishes the status
 * and matches to a FindRequest.
 */
#include "tarven/TARVEN_Task.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <thread>

#include "platform/Log.h"
#include "platform/Text.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// --- the expression of a find request ---

struct Node {
    // And and Or nodes hold two children and Not holds one; type belongs to Type, pattern and
    // ignoreCase to Name, and reference to NewerBirth. A default Node is True.
    enum class Kind { And, Or, Not, True, Type, Name, NewerBirth, Exec };
    Kind kind = Kind::True;
    std::vector<std::unique_ptr<Node>> children;
    char type = 0;
    std::string pattern;
    bool ignoreCase = false;
    TimePoint reference{};
};

// Depth limits and the command live here rather than in the tree, so they apply wherever they
// appear among the primaries.
struct Request {
    std::vector<std::string> startPaths;
    bool followStart = false;  // -H or -L
    std::unique_ptr<Node> expression;
    std::optional<unsigned> minDepth;
    std::optional<unsigned> maxDepth;
    std::vector<std::string> command;  // -exec CMD ARGS {} +
    bool hasExec = false;
};

class Parser {
public:
    // Keeps references to the tokens and the clock, so both must outlive parse().
    Parser(const std::vector<std::string>& tokens, const Clock& clock) : tokens_(tokens), clock_(clock) {}

    std::optional<Request> parse(std::string& error) {
        Request request;
        // Several leading options may appear and the last one decides: with "-L -P", links are not
        // followed.
        while (pos_ < tokens_.size() && (tokens_[pos_] == "-H" || tokens_[pos_] == "-L" || tokens_[pos_] == "-P")) {
            request.followStart = tokens_[pos_] != "-P";
            ++pos_;
        }
        while (pos_ < tokens_.size() && !startsExpression(tokens_[pos_])) request.startPaths.push_back(tokens_[pos_++]);
        if (request.startPaths.empty()) request.startPaths.push_back(".");
        // parsePrimary stores depth limits and the -exec command through this pointer, which
        // points at the local request.
        request_ = &request;
        if (pos_ < tokens_.size()) {
            request.expression = parseOr();
            if (!request.expression) {
                error = error_;
                return std::nullopt;
            }
            // Tokens left after a complete expression, such as a surplus ")", are an error.
            if (pos_ < tokens_.size()) {
                error = "unexpected " + tokens_[pos_];
                return std::nullopt;
            }
        } else {
            request.expression = std::make_unique<Node>();
        }
        return request;
    }

private:
    static bool startsExpression(const std::string& token) {
        return (!token.empty() && token[0] == '-' && token.size() > 1) || token == "(" || token == "!";
    }
    bool at(const char* word) const { return pos_ < tokens_.size() && tokens_[pos_] == word; }
    // Keeps only the first message, so an outer failure cannot replace the inner one, and returns
    // null so that every caller stops.
    std::unique_ptr<Node> fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return nullptr;
    }
    static std::unique_ptr<Node> combine(Node::Kind kind, std::unique_ptr<Node> left, std::unique_ptr<Node> right) {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        node->children.push_back(std::move(left));
        node->children.push_back(std::move(right));
        return node;
    }

    // Precedence runs from loose to tight: -or, then -and (explicit, or implied by adjacency),
    // then -not. For example, "-type f -name a -o -name b" parses as Or(And(Type f, Name a), Name
    // b).
    std::unique_ptr<Node> parseOr() {
        auto left = parseAnd();
        while (left && (at("-or") || at("-o"))) {
            ++pos_;
            auto right = parseAnd();
            if (!right) return nullptr;
            left = combine(Node::Kind::Or, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<Node> parseAnd() {
        auto left = parseUnary();
        // Stopping at ")" lets a parenthesised group end back in parseUnary.
        while (left && pos_ < tokens_.size() && !at("-or") && !at("-o") && !at(")")) {
            if (at("-and") || at("-a")) ++pos_;
            auto right = parseUnary();
            if (!right) return nullptr;
            left = combine(Node::Kind::And, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<Node> parseUnary() {
        if (at("-not") || at("!")) {
            ++pos_;
            auto inner = parseUnary();
            if (!inner) return nullptr;
            auto node = std::make_unique<Node>();
            node->kind = Node::Kind::Not;
            node->children.push_back(std::move(inner));
            return node;
        }
        if (at("(")) {
            ++pos_;
            auto inner = parseOr();
            if (!inner) return nullptr;
            if (!at(")")) return fail("missing )");
            ++pos_;
            return inner;
        }
        return parsePrimary();
    }

    std::optional<std::string> operand(const std::string& primary) {
        if (pos_ >= tokens_.size()) {
            fail("missing argument to " + primary);
            return std::nullopt;
        }
        return tokens_[pos_++];
    }

    static std::optional<unsigned> number(const std::string& text) {
        // At most nine digits are allowed, so the largest value, 999,999,999, always fits in
        // unsigned.
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return static_cast<unsigned>(std::stoul(text));
    }

    // "N day ago" / "N days ago": the same wall-clock time N calendar days back.
    std::optional<TimePoint> daysAgo(const std::string& text) const {
        // Never destroyed: a find may still run on its own thread while the process exits.
        static const std::regex& form = *new std::regex(R"(^\s*(\d{1,6})\s+days?\s+ago\s*$)");
        std::smatch match;
        if (!std::regex_match(text, match, form)) return std::nullopt;
        // Example: "3 days ago" at 10:15:30.250 gives 10:15:30.250 local time three calendar days
        // earlier. mktime normalises a tm_mday below 1 across month ends, and tm_isdst = -1
        // applies the target day's daylight rule, so across a switch the gap is not 72 hours. The
        // sub-second part that time_t drops is added back at the end.
        const int days = std::stoi(match[1].str());
        const TimePoint now = clock_.now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        const auto fraction = now - std::chrono::system_clock::from_time_t(seconds);
        std::tm parts{};
        localtime_r(&seconds, &parts);
        parts.tm_mday -= days;
        parts.tm_isdst = -1;
        const std::time_t back = std::mktime(&parts);
        if (back == static_cast<std::time_t>(-1)) return std::nullopt;
        return std::chrono::system_clock::from_time_t(back) + fraction;
    }

    std::unique_ptr<Node> parsePrimary() {
        const std::string primary = tokens_[pos_++];
        auto node = std::make_unique<Node>();
        if (primary == "-type") {
            auto letter = operand(primary);
            if (!letter) return nullptr;
            // The accepted letters are exactly those typeLetter can produce besides '?', so an
            // unknown entry type never matches -type.
            if (letter->size() != 1 || std::string("fdbclps").find((*letter)[0]) == std::string::npos)
                return fail("unknown argument to -type: " + *letter);
            node->kind = Node::Kind::Type;
            node->type = (*letter)[0];
        } else if (primary == "-name" || primary == "-iname") {
            auto pattern = operand(primary);
            if (!pattern) return nullptr;
            node->kind = Node::Kind::Name;
            node->pattern = *pattern;
            node->ignoreCase = primary == "-iname";
        } else if (primary == "-newerBt") {
            auto text = operand(primary);
            if (!text) return nullptr;
            auto reference = daysAgo(*text);
            if (!reference) return fail("cannot read the date " + *text);
            node->kind = Node::Kind::NewerBirth;
            node->reference = *reference;
        } else if (primary == "-mindepth" || primary == "-maxdepth") {
            auto text = operand(primary);
            if (!text) return nullptr;
            auto value = number(*text);
            if (!value) return fail("bad depth " + *text);
            (primary == "-mindepth" ? request_->minDepth : request_->maxDepth) = *value;
        } else if (primary == "-print" || primary == "-true") {
            // always true
        } else if (primary == "-exec") {
            std::vector<std::string> command;
            while (pos_ < tokens_.size() && tokens_[pos_] != "+" && tokens_[pos_] != ";") command.push_back(tokens_[pos_++]);
            if (pos_ >= tokens_.size() || tokens_[pos_] != "+" || command.size() < 2 || command.back() != "{}")
                return fail("only -exec COMMAND ... {} + is supported");
            ++pos_;
            command.pop_back();
            request_->command = std::move(command);
            request_->hasExec = true;
            node->kind = Node::Kind::Exec;
        } else {
            return fail("unsupported primary " + primary);
        }
        return node;
    }

    const std::vector<std::string>& tokens_;
    const Clock& clock_;
    std::size_t pos_ = 0;
    Request* request_ = nullptr;
    std::string error_;
};

struct Entry {
    std::string path;
    std::string name;
    char type = 0;
    TimePoint birth{};
};

char typeLetter(mode_t mode) {
    if (S_ISREG(mode)) return 'f';
    if (S_ISDIR(mode)) return 'd';
    if (S_ISLNK(mode)) return 'l';
    if (S_ISBLK(mode)) return 'b';
    if (S_ISCHR(mode)) return 'c';
    if (S_ISFIFO(mode)) return 'p';
    if (S_ISSOCK(mode)) return 's';
    return '?';
}

TimePoint fromStatx(const statx_timestamp& stamp) {
    return std::chrono::system_clock::from_time_t(stamp.tv_sec) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(stamp.tv_nsec));
}

// The entry's type and birth date (the modification date where none is kept).
std::optional<Entry> describe(const std::string& path, bool follow, int& error) {
    struct statx info {};
    // Without follow, a symbolic link describes itself and is typed 'l'.
    const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, path.c_str(), flags, STATX_TYPE | STATX_BTIME | STATX_MTIME, &info) != 0) {
        error = errno;
        return std::nullopt;
    }
    Entry entry;
    entry.path = path;
    entry.name = fs::path(path).filename().string();
    // The file-name part is empty for "/", so the whole path is used as the name.
    if (entry.name.empty()) entry.name = path;
    entry.type = typeLetter(info.stx_mode);
    // A zero birth time counts as none, so the modification time is used instead.
    const bool hasBirth = (info.stx_mask & STATX_BTIME) && (info.stx_btime.tv_sec != 0 || info.stx_btime.tv_nsec != 0);
    entry.birth = fromStatx(hasBirth ? info.stx_btime : info.stx_mtime);
    return entry;
}

// And and Or short-circuit, so an Exec node adds an entry to the batch only when everything to its
// left in an And chain was true: in "-iname *.tmp -exec rm {} +", only .tmp names are collected.
bool evaluate(const Node& node, const Entry& entry, std::vector<std::string>& batch) {
    switch (node.kind) {
    case Node::Kind::And:
        return evaluate(*node.children[0], entry, batch) && evaluate(*node.children[1], entry, batch);
    case Node::Kind::Or:
        return evaluate(*node.children[0], entry, batch) || evaluate(*node.children[1], entry, batch);
    case Node::Kind::Not:
        return !evaluate(*node.children[0], entry, batch);
    case Node::Kind::True:
        return true;
    case Node::Kind::Type:
        return entry.type == node.type;
    case Node::Kind::Name:
        return ::fnmatch(node.pattern.c_str(), entry.name.c_str(), node.ignoreCase ? FNM_CASEFOLD : 0) == 0;
    case Node::Kind::NewerBirth:
        return entry.birth > node.reference;
    case Node::Kind::Exec:
        batch.push_back(entry.path);
        return true;
    }
    return false;
}

class Walker {
public:
    Walker(const Request& request, std::vector<std::string>& matched) : request_(request), matched_(matched) {}
    int status = 0;

    void start(const std::string& path) {
        int error = 0;
        // A start path follows symbolic links under -H or -L, so a link to a folder is typed 'd'
        // and walked; links found inside are described as links and not entered.
        auto entry = describe(path, request_.followStart, error);
        if (!entry) {
            platformLog("find: '%s': %s", path.c_str(), std::strerror(error));
            status = 1;
            return;
        }
        // The start path is depth 0, so -mindepth 1 excludes it.
        visit(*entry, 0);
        if (entry->type == 'd' && (!request_.maxDepth || *request_.maxDepth > 0)) walk(path, 1);
    }

private:
    void visit(const Entry& entry, unsigned depth) {
        // Entries outside the depth range are not evaluated, so an -exec batch never receives
        // them; recursion is limited separately.
        if (request_.minDepth && depth < *request_.minDepth) return;
        if (request_.maxDepth && depth > *request_.maxDepth) return;
        std::vector<std::string> batch;
        const bool matched = evaluate(*request_.expression, entry, batch);
        // With -exec, whatever the batch collected is kept, whatever the overall result;
        // otherwise, a true result adds the entry's own path.
        if (request_.hasExec) {
            matched_.insert(matched_.end(), batch.begin(), batch.end());
        } else if (matched) {
            matched_.push_back(entry.path);
        }
    }

    void walk(const std::string& folder, unsigned depth) {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) {
            platformLog("find: '%s': %s", folder.c_str(), error.message().c_str());
            status = 1;
            return;
        }
        // All names are read before any recursion, in the order the directory gives; an error
        // partway keeps the names read so far and sets the status.
        std::vector<std::string> names;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            names.push_back(it->path().filename().string());
        }
        if (error) status = 1;
        // The root already ends in a slash, so its children become "/name" rather than "//name".
        const std::string prefix = folder == "/" ? folder : folder + "/";
        for (const auto& name : names) {
            const std::string path = prefix + name;
            int statError = 0;
            auto entry = describe(path, false, statError);
            if (!entry) {
                if (statError != ENOENT) {  // gone meanwhile is not an error worth a status
                    platformLog("find: '%s': %s", path.c_str(), std::strerror(statError));
                    status = 1;
                }
                continue;
            }
            // Each folder is visited before its contents, so matched paths list parents before
            // children; rmdir in runCommand relies on this order.
            visit(*entry, depth);
            if (entry->type == 'd' && (!request_.maxDepth || depth < *request_.maxDepth)) walk(path, depth + 1);
        }
    }

    const Request& request_;
    std::vector<std::string>& matched_;
};

std::optional<std::string> findInPath(const std::string& command) {
    // A name containing a slash is used as given; otherwise each PATH folder is tried in order,
    // and the first executable candidate wins.
    if (command.find('/') != std::string::npos) return command;
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        // An empty segment, as in "a::b" or a trailing colon, means the current folder; the loop
        // runs while start <= size, so a trailing colon still yields a segment.
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + command;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

int runCommand(const std::vector<std::string>& command, const std::vector<std::string>& items) {
    // An empty batch runs nothing and succeeds.
    if (items.empty()) return 0;
    const std::string& name = command.front();
    int status = 0;
    // A bare rm is done in-process: lstat refuses folders, but a link to a folder is unlinked as a
    // link. Each failure is logged, and the remaining items are still tried.
    if (name == "rm" && command.size() == 1) {
        std::size_t removed = 0;
        for (const auto& item : items) {
            struct stat info {};
            if (::lstat(item.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                platformLog("rm: cannot remove '%s': Is a directory", item.c_str());
                status = 1;
            } else if (::unlink(item.c_str()) != 0) {
                platformLog("rm: cannot remove '%s': %s", item.c_str(), std::strerror(errno));
                status = 1;
            } else {
                ++removed;
            }
        }
        platformLog("rm: removed %zu of %zu files", removed, items.size());
        return status;
    }
    if (name == "rmdir" && command.size() == 1) {
        // Deepest first, so a folder whose sub-folders were all empty goes too.
        std::size_t removed = 0;
        // Example: matched ["a", "a/b"] removes a/b first and then a; a folder that still holds
        // entries fails and sets the status to 1.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            if (::rmdir(it->c_str()) != 0) {
                platformLog("rmdir: failed to remove '%s': %s", it->c_str(), std::strerror(errno));
                status = 1;
            } else {
                ++removed;
            }
        }
        platformLog("rmdir: removed %zu of %zu folders", removed, items.size());
        return status;
    }
    auto program = findInPath(name);
    if (!program) {
        platformLog("find: '%s': No such file or directory", name.c_str());
        return 1;
    }
    // Every item goes into one invocation, after the command's own arguments; any unsuccessful run
    // becomes status 1.
    std::vector<std::string> arguments(command.begin() + 1, command.end());
    arguments.insert(arguments.end(), items.begin(), items.end());
    TaskOptions options;
    options.standardOutput = TaskOptions::Stream::Inherit;
    options.standardInput = TaskOptions::Stream::Null;
    return Task::run(*program, arguments, options).succeeded() ? 0 : 1;
}

// Atomic because findAtPath may be called from several threads; numbering starts at 1.
std::atomic<int> nextRequestNumber{1};

} // namespace

// A parse error returns 1 without walking. All start paths share one walker, so matches accumulate
// across them, and the command runs once over all of them at the end.
int runFindArguments(const std::vector<std::string>& arguments, const Clock& clock, std::vector<std::string>* matches) {
    std::string error;
    auto request = Parser(arguments, clock).parse(error);
    if (!request) {
        platformLog("find: %s", error.c_str());
        return 1;
    }
    std::vector<std::string> matched;
    Walker walker(*request, matched);
    for (const auto& path : request->startPaths) walker.start(path);
    int status = walker.status;
    if (request->hasExec && runCommand(request->command, matched) != 0) status = 1;
    if (matches) *matches = std::move(matched);
    return status;
}

int FindRequest::waitUntilExit() {
    std::unique_lock lock(mutex_);
    // The predicate covers a request that finished before the call as well as spurious wake-ups.
    doneCondition_.wait(lock, [&] { return done_; });
    return status_;
}

std::vector<std::string> FindRequest::matches() {
    std::lock_guard lock(mutex_);
    // A copy taken under the lock, so it stays empty until the worker has stored its results.
    return matches_;
}

std::string FindRequest::description() const {
    return std::string("<FindRequest ") + TARVEN_Task::kFindPath + " [" + std::to_string(number_) + "]>";
}

std::shared_ptr<Task> TARVEN_Task::launchToolAtPath(const std::string& toolPath,
                                                    const std::vector<std::string>& arguments,
                                                    CompletionHandler handler) {
    platformLog("starting task %s %s", toolPath.c_str(), joinedWithBlanks(arguments).c_str());
    TaskOptions options;
    options.standardOutput = TaskOptions::Stream::Inherit;
    // Standard output is inherited, and the handler goes to Task::launch unchanged.
    auto task = Task::launch(toolPath, arguments, options, std::move(handler));
    platformLog("started task %s [%d]", toolPath.c_str(), static_cast<int>(task->processIdentifier()));
    return task;
}

std::vector<std::string> TARVEN_Task::findArguments(std::string path, const std::optional<std::string>& fileType,
                                                    const std::optional<std::vector<std::string>>& patterns,
                                                    std::optional<unsigned> daysOld, std::optional<unsigned> maxDepth,
                                                    const std::optional<std::string>& command) {
    // An empty path yields no arguments, which findAtPath reports as a failure.
    if (path.empty()) return {};
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // -H follows the start folder when it is a symbolic link; trailing slashes were stripped
    // above, except on "/".
    std::vector<std::string> arguments{"-H", path};
    // A type outside the accepted letters is dropped, so the parse does not fail on it.
    if (fileType && fileType->size() == 1 && std::string("fdbclps").find((*fileType)[0]) != std::string::npos) {
        arguments.insert(arguments.end(), {"-type", *fileType});
    }
    if (daysOld) {
        // Keeps only entries born no later than N days ago; 1 gives "1 day ago" and 7 gives "7
        // days ago".
        arguments.insert(arguments.end(), {"-and", "-not", "-newerBt",
                                           std::to_string(*daysOld) + " day" + (*daysOld == 1 ? "" : "s") + " ago"});
    }
    if (patterns && patterns->size() > 1) {
        // Several patterns are grouped so that -and binds to the whole -or chain: ["*.jpg",
        // "*.png"] gives "-and ( -iname *.jpg -or -iname *.png )". An empty list adds no name
        // test.
        arguments.insert(arguments.end(), {"-and", "("});
        for (std::size_t i = 0; i < patterns->size(); ++i) {
            if (i > 0) arguments.push_back("-or");
            arguments.insert(arguments.end(), {"-iname", (*patterns)[i]});
        }
        arguments.push_back(")");
    } else if (patterns && patterns->size() == 1) {
        arguments.insert(arguments.end(), {"-iname", patterns->front()});
    }
    if (maxDepth) arguments.insert(arguments.end(), {"-maxdepth", std::to_string(*maxDepth)});
    // -mindepth 1 keeps the start folder itself out of the results, so it is never passed to the
    // command.
    arguments.insert(arguments.end(), {"-mindepth", "1"});
    // Placed last, so through the implied -and it collects only entries that passed every earlier
    // test. Example: ("/tmp/x/", "f", {"*.log"}, 7, none, "rm") gives -H /tmp/x -type f -and -not
    // -newerBt "7 days ago" -iname *.log -mindepth 1 -exec rm {} +.
    if (command) arguments.insert(arguments.end(), {"-exec", *command, "{}", "+"});
    return arguments;
}

std::shared_ptr<FindRequest> TARVEN_Task::findAtPath(const std::string& path, const std::optional<std::string>& fileType,
                                                     const std::optional<std::vector<std::string>>& patterns,
                                                     std::optional<unsigned> daysOld, std::optional<unsigned> maxDepth,
                                                     const std::optional<std::string>& command,
                                                     std::shared_ptr<Clock> clock) {
    auto arguments = findArguments(path, fileType, patterns, daysOld, maxDepth, command);
    if (arguments.empty()) {
        platformLog("findAtPath => no path given");
        return nullptr;
    }
    std::shared_ptr<FindRequest> request(new FindRequest(arguments, nextRequestNumber++));
    platformLog("starting task %s %s", kFindPath, joinedWithBlanks(arguments).c_str());
    platformLog("started task %s [%d]", kFindPath, request->requestNumber());
    if (!clock) clock = Clock::shared();
    // The thread holds shared pointers to the request and the clock, so both outlive a caller that
    // drops them. Results are stored under the mutex, and waiters are woken after it is released.
    std::thread([request, clock] {
        std::vector<std::string> matched;
        const int status = runFindArguments(request->arguments(), *clock, &matched);
        platformLog("%s [%d] did complete with exit status %d", kFindPath, request->requestNumber(), status);
        {
            std::lock_guard lock(request->mutex_);
            request->status_ = status;
            request->matches_ = std::move(matched);
            request->done_ = true;
        }
        request->doneCondition_.notify_all();
    }).detach();
    return request;
}

std::shared_ptr<FindRequest> TARVEN_Task::removeFilesInDirectory(const std::string& path,
                                                                 const std::vector<std::string>& extensions,
                                                                 std::optional<unsigned> daysOld,
                                                                 std::optional<unsigned> maxDepth,
                                                                 std::shared_ptr<Clock> clock) {
    std::vector<std::string> patterns;
    // Each extension becomes a case-insensitive "*.ext" pattern, so "jpg" also matches "A.JPG". An
    // empty list means no name test, so every regular file that passes the age and depth tests is
    // removed.
    for (const auto& extension : extensions) patterns.push_back("*." + extension);
    return removeFilesInDirectoryMatchingPatterns(path, patterns, daysOld, maxDepth, std::move(clock));
}

std::shared_ptr<FindRequest> TARVEN_Task::removeFilesInDirectoryMatchingPatterns(
    const std::string& path, const std::vector<std::string>& patterns, std::optional<unsigned> daysOld,
    std::optional<unsigned> maxDepth, std::shared_ptr<Clock> clock) {
    // Regular files only, removed by the in-process rm.
    return findAtPath(path, "f", patterns, daysOld, maxDepth, "rm", std::move(clock));
}

std::shared_ptr<FindRequest> TARVEN_Task::removeSubdirectoriesAtPath(const std::string& path,
                                                                     const std::vector<std::string>& patterns,
                                                                     std::optional<unsigned> daysOld,
                                                                     std::optional<unsigned> maxDepth,
                                                                     std::shared_ptr<Clock> clock) {
    // rmdir removes only empty folders, deepest first; folders that still hold entries are logged
    // and make the status 1.
    return findAtPath(path, "d", patterns, daysOld, maxDepth, "rmdir", std::move(clock));
}

} // namespace orva
