#pragma once
// The processing watcher: owns the hot folder, queues the names of its JPEG files
// and runs processing passes from a timer. Its stages live in one file each
// (intake, pass, eligibility, naming, destinations, primary copy); this header is
// the one place that declares them all.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "pipeline/FileReadiness.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"
#include "watch/FolderWatcherOwner.h"

namespace orva {

class WatchThread;
class TARVEN_overlay1;

class WatcherNSObjectNew final : public FolderWatcherOwner, public std::enable_shared_from_this<WatcherNSObjectNew> {
public:
    // --- creation and watching (WatcherNSObjectNew.cpp) ---
    // initWithParam: a folder parameter dictionary (its values name other preference keys).
    static std::shared_ptr<WatcherNSObjectNew> initWithParam(const Dictionary& param,
                                                             std::shared_ptr<Clock> clock = Clock::shared());
    ~WatcherNSObjectNew() override;

    void setupObservers();
    void setupWatcher() override;
    void unloadWatcher() override;

    void handleWatcherDoStartNotification(const Notification& notification);
    void handleWatcherDoStopNotification(const Notification& notification);
    void handleWatcherStartedNotification(const Notification& notification);
    void handleFoundNewFileNotification(const Notification& notification);
    void handleWatcherDoPollFolderNotification(const Notification& notification);
    void handleDeleteImagesNotification(const Notification& notification);

    // --- intake scan and pass timer (Intake.cpp) ---
    void addNewFilesToNSSetInThread(const Notification& notification);
    void setupTaskTimer();
    // setupTaskTimer on the main loop, once it comes round to it.
    void scheduleTaskTimer();
    void timerFireMethod();
    void doPeriodicTaskInThread();
    // Progress line: "UpdateProgressWindowNotification" with "ibNSTextField1";
    // shown but kept out of the log when `notLogged`.
    void setMesgString(const std::string& text, bool notLogged = false);

    // --- the pass (Pass.cpp) ---
    void processFilesInNSSetInThread();
    // A ready file whose complete primary copy is already there (a pass that
    // stopped between the copy and the move to Done left it behind).
    [[nodiscard]] bool primaryCopyIsInPlace(const std::string& sourcePath);

    // --- the web copy (WebCopy.cpp) ---
    // YES when the web copy is switched off or stands in the web upload folder.
    bool processFileForWeb(const std::string& sourcePath);
    // Job keys: "srcImagePath", "OriginalPath" (when known), "destFolderPath".
    bool doProcessForUploadWithPhoto(const Dictionary& job);
    bool doProcessForUploadWithPhotoKX5(const Dictionary& job);
    bool doProcessForUploadWithPhotoKX5new(const Dictionary& job);
    bool doProcessForUploadWithPhotoZYQ(const Dictionary& job);
    // A ready file whose web copy already stands in today's web upload folder.
    [[nodiscard]] bool webCopyIsInPlace(const std::string& sourcePath);

    // --- the secondary copy (Secondary.cpp) ---
    // YES when the stage is switched off or the copy is in place.
    bool processFileForSecondaryFolder(const std::string& sourcePath);
    // A ready file whose secondary copy is already there (made by an earlier pass).
    [[nodiscard]] bool secondaryCopyIsInPlace(const std::string& sourcePath);

    // --- overlays (Overlay.cpp) ---
    // The composite of the image with the graphics of the type ("forweb",
    // "secondary"), written into the composite folder; nothing without graphics
    // or when compositing fails.
    [[nodiscard]] std::optional<std::string> applyOverlayToSourceItem(const std::string& sourceItem,
                                                                      const std::string& type) const;
    // The landscape-named then the portrait-named graphic of the type, those found.
    [[nodiscard]] std::optional<Array> getPathsToOverlayType(const std::string& type) const;
    [[nodiscard]] std::optional<std::string> findResourceNamed(const std::string& name) const;
    // A compositor holding the type's graphics; nothing (logged) without graphics.
    [[nodiscard]] std::shared_ptr<TARVEN_overlay1> overlayCompositorForType(const std::string& type) const;

    // --- eligibility (Eligibility.cpp) ---
    [[nodiscard]] std::optional<TimePoint> getCreationDate(const std::string& path) const;
    [[nodiscard]] std::optional<TimePoint> getModificationDate(const std::string& path) const;
    [[nodiscard]] std::optional<TimePoint> getCreationDateWithOverride(const std::string& path) const;
    [[nodiscard]] std::optional<TimePoint> getModificationDateWithOverride(const std::string& path) const;
    [[nodiscard]] bool isValidFileToProcess(const std::string& sourcePath);
    [[nodiscard]] bool isValidFileToProcess(const std::string& sourcePath, const std::string& destFolderPathKey);
    // The readiness test both eligibility questions share: a plain file (not a
    // folder, not a link) that has rested the settle delay since its last write
    // and decodes whole.
    [[nodiscard]] bool isReadyToRead(const std::string& sourcePath);

    // --- naming (Naming.cpp) ---
    [[nodiscard]] std::optional<std::string> getTranslatedFileName(const std::string& sourcePath);
    [[nodiscard]] std::optional<std::string> getTranslatedFileNameSolvik(const std::string& sourcePath);
    [[nodiscard]] std::optional<std::string> getUniqueSolvikNameForItem(const std::string& item,
                                                                        const std::string& destPath);
    [[nodiscard]] std::optional<std::string> formPathToPlistFile() const;
    [[nodiscard]] std::optional<std::string> lookupTranslatedValue(const std::string& fileName);
    // Records the name a file's copy received (numbered naming: the number the
    // primary copy took; a free name when another photo held its own), written
    // through to the table file.
    void recordTranslation(const std::string& fileName, const std::string& translatedName);
    // The name the translation table holds for a file, if any.
    [[nodiscard]] std::optional<std::string> recordedName(const std::string& fileName);

    // --- destination folders (Destinations.cpp) ---
    [[nodiscard]] std::optional<std::string> getDailyFolderName(const std::string& formatKey) const;
    [[nodiscard]] std::optional<std::string> getDailyFolderName() const;
    [[nodiscard]] std::optional<std::string> getDuplicateFolderPath(const std::string& pathKey,
                                                                    const std::string& formatKey);
    [[nodiscard]] std::optional<std::string> getDuplicateFolderPath();
    [[nodiscard]] std::optional<std::string> getWebFolderPath();
    [[nodiscard]] std::optional<std::string> isValidFolderPathKey(const std::string& pathKey) const;

    // --- primary copy and originals (Primary.cpp) ---
    [[nodiscard]] std::optional<std::string> formPathToImageInsideMainImagesFolder(const std::string& sourcePath);
    [[nodiscard]] std::optional<std::string> formPathToImageInsideDuplicateFolder(const std::string& pathKey,
                                                                                  const std::string& sourcePath);
    // `copiedTo` / `movedTo`, when given, receive where the copy or the original went.
    bool processFileForMainImagesFolder(const std::string& sourcePath, std::string* copiedTo = nullptr);
    // Copies a photo into a destination: with re-verification an older copy is
    // replaced in one rename (never deleted first); a file already there under the
    // name counts as the copy.
    bool placeCopy(const std::string& from, const std::string& dest, const char* stage);
    bool doMoveOriginalToDoneFolder(const std::string& sourcePath, std::string* movedTo = nullptr);
    bool doRemoveOriginal(const std::string& sourcePath);
    [[nodiscard]] std::string currentTempDateStamp() const;
    void removeAllOriginals();

    // --- accessors ---
    [[nodiscard]] const Dictionary& _param() const { return param_; }
    void set_param(const Dictionary& param) { param_ = param; }
    [[nodiscard]] std::set<std::string> _unprocessedSet() const;
    void set_unprocessedSet(std::set<std::string> names);
    [[nodiscard]] bool _processingNSSet() const { return processing_.load(); }
    void set_processingNSSet(bool value) { processing_ = value; }
    [[nodiscard]] std::shared_ptr<Timer> _taskTimer() const;
    void set_taskTimer(std::shared_ptr<Timer> timer);
    [[nodiscard]] std::shared_ptr<RunLoop> _CFRunLoopRef() const;
    void set_CFRunLoopRef(std::shared_ptr<RunLoop> loop);
    [[nodiscard]] Dictionary _lookupFilenameList() const;
    void set_lookupFilenameList(Dictionary table);
    [[nodiscard]] const std::shared_ptr<Clock>& clock() const { return clock_; }
    [[nodiscard]] std::string description() const override { return "<WatcherNSObjectNew>"; }

    // The one lock of the watcher: guards the unprocessed set and the translation list.
    std::recursive_mutex& lock() { return mutex_; }

    // The loop that stands for the main thread (additions to the set, the pass
    // timer): the program's main loop unless a test hands in one on a manual clock.
    void setMainRunLoop(std::shared_ptr<RunLoop> loop);
    [[nodiscard]] std::shared_ptr<RunLoop> mainRunLoop() const override;
    // Waits until every intake and pass thread started so far has ended (shutdown, tests).
    void waitForBackgroundThreads();

protected:
    [[nodiscard]] std::weak_ptr<FolderWatcherOwner> weakOwner() override { return weak_from_this(); }

private:
    WatcherNSObjectNew(Dictionary param, std::shared_ptr<Clock> clock);
    // The hot folder's path preference, through the parameter dictionary's folder key.
    [[nodiscard]] std::optional<std::string> hotFolderPath() const;

    // One queued file through the stages of the pass (Pass.cpp).
    void processOneFile(const std::string& fullPath, const std::string& name);
    // Logs each symbolic link of the hot folder once while it stays there.
    void reportSkippedLinks(const std::string& folder, const std::set<std::string>& links);
    // Takes a name out of the unprocessed set (its file has left the hot folder).
    void forgetQueuedName(const std::string& name);
    void sendSlideshowNotice(const std::string& fullPath);
    // The copy itself (EEXIST when the name is held: the caller judges), and the
    // log of a copy that failed; answers whether the copy is in place.
    std::error_code writeCopy(const std::string& from, const std::string& dest,
                              const std::optional<files::Signature>& expected);
    bool copyWasPlaced(const std::error_code& error, const std::string& from, const std::string& dest,
                       const char* stage);
    // Shows "SERVER PROBLEM?" for a destination without waiting for the answer, once
    // while it is open; closes it when the destination is reachable again.
    void raiseServerProblemAlert(const std::string& destinationKey, const std::string& informativeText);
    void withdrawServerProblemAlert(const std::string& destinationKey);
    void printPrimaryCopy(const std::string& fullPath, const std::string& name);
    // The web copy of the job, with the upload info to embed (WebCopy.cpp).
    bool prepareWebCopy(const Dictionary& job, const char* method, const Value& info);
    // The name the web copy takes: the photo's name in the destinations.
    [[nodiscard]] std::optional<std::string> webCopyFileName(const std::string& sourcePath);

    // The translation table takes in its file the first time it meets that file,
    // and is written only over a file it has read (or one that was not there);
    // both under mutex_.
    void loadTranslationTable(const std::optional<std::string>& file);
    void writeTranslationTable(const std::optional<std::string>& file);

    void captureWatcherHandles(const Notification& notification);
    // Runs the body on a thread of its own, counted for waitForBackgroundThreads.
    void startBackgroundThread(const char* what, std::function<void()> body);

    Dictionary param_;
    std::shared_ptr<Clock> clock_;
    FileReadiness readiness_;
    mutable std::recursive_mutex mutex_;
    std::set<std::string> unprocessedSet_;
    bool hasUnprocessedSet_ = false;
    std::atomic<bool> processing_{false};
    std::mutex openAlertsMutex_;
    std::map<std::string, std::string> openServerAlerts_;  // destination key -> alert text
    mutable std::mutex handlesMutex_;
    std::shared_ptr<Timer> taskTimer_;
    std::shared_ptr<RunLoop> watchRunLoop_;
    std::shared_ptr<Object> streamRef_;
    std::shared_ptr<Timer> flushTimer_;
    Dictionary lookupFilenameList_;
    bool hasLookupFilenameList_ = false;
    std::optional<std::string> tableReadFrom_;

    // Guards the contents of the unprocessed set for single reads and writes; never
    // held while waiting, so the main thread may add names while a scan holds mutex_.
    mutable std::mutex dataMutex_;
    std::set<std::string> reportedLinks_;
    std::shared_ptr<RunLoop> mainLoop_;
    std::shared_ptr<WatchThread> watchThread_;
    std::atomic<bool> observersRegistered_{false};
    std::mutex workersMutex_;
    std::condition_variable workersDone_;
    int workers_ = 0;
};

// Attribute keys of itemIsEarlierThan.
inline constexpr const char* kNSFileCreationDate = "NSFileCreationDate";
inline constexpr const char* kNSFileModificationDate = "NSFileModificationDate";

// 1904-01-01 or 1970-01-01 00:00:00 UTC: what file systems report when no date was recorded.
[[nodiscard]] bool isUnrecordedDate(TimePoint date);
// Where composites are made: "VurAdovid" in the private temporary folder.
[[nodiscard]] std::filesystem::path compositeFolder();
// Whether the whole file decodes as an image (a truncated JPEG does not).
[[nodiscard]] bool IsValidImageObject(const std::optional<std::string>& path);
// Whether the file's date (modification date unless the creation-date key is
// given) is strictly earlier than the reference date; NO when it cannot be read.
[[nodiscard]] bool itemIsEarlierThan(const std::string& path, TimePoint referenceDate,
                                     const std::optional<std::string>& attributeKey = std::nullopt);

// Every daily folder name and day stamp is of the instant this long before now:
// work done before 03:00 still belongs to the previous day.
inline constexpr double kDayOffsetSeconds = 10800.0;
// "yyyy-MM-dd" of now minus the given hours and minutes (Destinations.cpp).
[[nodiscard]] std::string computeCurrentDaysFolderString2(std::int16_t hours, std::int16_t minutes,
                                                          const Clock& clock = *Clock::shared());
// The day stamp of the Done folder and the log files: 3 hours and 0 minutes.
[[nodiscard]] std::string getTodaysDateAsString(const Clock& clock = *Clock::shared());
// YES when the folder setting named by the parameter dictionary is a reachable
// folder, re-found (and re-mounted) through its alias record when need be.
bool validateFolderPrefWithParam(const Dictionary& param);

} // namespace orva
