#pragma once
// The notification vocabulary: every name and payload key the watchers, the
// pipeline, the delegate, the window and the outside applications share.
namespace orva::notes {

// Watchers: start, stop, scan (local, main thread).
inline constexpr const char* WatcherSetParams = "WatcherSetParams";
inline constexpr const char* WatcherDoPollFolder = "WatcherDoPollFolder";
inline constexpr const char* WatcherDoStart = "WatcherDoStart";
inline constexpr const char* WatcherDoStop = "WatcherDoStop";
inline constexpr const char* WatcherDoStartAll = "WatcherDoStartAll";
inline constexpr const char* WatcherDoStopAll = "WatcherDoStopAll";

// Life of a folder event watcher.
inline constexpr const char* WatcherDidStart = "WatcherDidStart";
inline constexpr const char* WatcherDidStop = "WatcherDidStop";
inline constexpr const char* WatcherDidStopAll = "WatcherDidStopAll";
inline constexpr const char* WatcherItemChanged = "WatcherItemChanged";

// Pipeline and application.
inline constexpr const char* UpdateProgressWindowNotification = "UpdateProgressWindowNotification";
inline constexpr const char* notificationDeleteImages = "notificationDeleteImages";
inline constexpr const char* doSpecialTerminateNotification = "doSpecialTerminateNotification";
inline constexpr const char* EnableView = "EnableView";
// The alert beep, for the preference pages to sound (any thread, no payload).
inline constexpr const char* SystemBeep = "SystemBeep";
// The slideshow notice went out: user info "imagePath" = the copy to show (the
// primary copy, else the hot-folder file), for the page's slideshow view.
inline constexpr const char* SlideshowImage = "SlideshowImage";
// A photo was handed to the print script (no payload), for the page's counts.
inline constexpr const char* PhotoPrinted = "PhotoPrinted";

// Upload client.
inline constexpr const char* UploadStartNotification = "UploadStartNotification";
inline constexpr const char* UploadDoneNotification = "UploadDoneNotification";
inline constexpr const char* UploadSuccessNotification = "UploadSuccessNotification";
inline constexpr const char* UploadFailNotification = "UploadFailNotification";

// Logging.
inline constexpr const char* TARVEN_LogFileDidUpdate = "TARVEN_LogFileDidUpdate";
inline constexpr const char* TARVEN_LogFileAddedString = "TARVEN_LogFileAddedString";

// Between applications (distributed centre).
inline constexpr const char* myNotification = "myNotification";
inline constexpr const char* OrvaSlideShowNotification = "OrvaSlideShowNotification";
// Alerts held by the alert broker, announced and answered over the bus
// (user info of OrvaAlert: alertID, messageText, informativeText, buttons;
// of OrvaAlertAnswer: alertID and button, a title or an index).
inline constexpr const char* OrvaAlert = "OrvaAlert";
inline constexpr const char* OrvaAlertAnswer = "OrvaAlertAnswer";
// An alert has gone (answered, or its condition passed): alertID and the button taken.
inline constexpr const char* OrvaAlertClosed = "OrvaAlertClosed";
// A peer asks how the station is; the station answers with OrvaStatus (userInfo:
// the status fields and "line", the one-line summary).
inline constexpr const char* OrvaStatusRequest = "OrvaStatusRequest";
inline constexpr const char* OrvaStatus = "OrvaStatus";

// Payload keys.
inline constexpr const char* kIndex = "index";
inline constexpr const char* kWatchPath = "watchPath";
inline constexpr const char* kPathToWatch = "pathToWatch";
inline constexpr const char* kDoStartImmediately = "dostartimmediately";
inline constexpr const char* kCFRunLoopRef = "CFRunLoopRef";
inline constexpr const char* kWatcherObj = "watcherObj";
inline constexpr const char* kTimer = "timer";
inline constexpr const char* kIbNSTextField1 = "ibNSTextField1";
inline constexpr const char* kIbNSProgressIndicator = "ibNSProgressIndicator";
inline constexpr const char* kImagePath = "imagePath";
// A progress text that is shown but not logged: the idle round of the pass timer
// would otherwise fill the log with the same few lines every few seconds.
inline constexpr const char* kNotLogged = "notLogged";
inline constexpr const char* kDoEnable = "doEnable";
inline constexpr const char* kSenderApp = "senderApp";
inline constexpr const char* kNotificationMessage = "notificationMessage";
inline constexpr const char* kSenderAppInfo = "senderAppInfo";
inline constexpr const char* kNewItem = "newitem";

// Fixed texts of the command channel and the slideshow notice.
inline constexpr const char* kAcceptedSender = "Orva-X Velmora";
inline constexpr const char* kSlideShowObject = "testdictionary";
inline constexpr const char* kSlideShowSenderApp = "Orva-VurAdovid.app";

} // namespace orva::notes
