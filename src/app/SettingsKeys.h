#pragma once
// Every preference key of the station. Keys are read at the moment of use, so a
// change takes effect at the next read.
#include <string>

namespace orva::keys {

inline constexpr const char* prefAppAbout = "prefAppAbout";
inline constexpr const char* prefAppAllowedToRun = "prefAppAllowedToRun";
inline constexpr const char* prefAppHide = "prefAppHide";
inline constexpr const char* prefAppQuit = "prefAppQuit";
inline constexpr const char* prefAppVersion = "prefAppVersion";
inline constexpr const char* prefDailyFolderDateFormat = "prefDailyFolderDateFormat";
inline constexpr const char* prefDailyFolderDateFormat2 = "prefDailyFolderDateFormat2";
inline constexpr const char* prefDailyFolderDateFormatExample = "prefDailyFolderDateFormatExample";
inline constexpr const char* prefDailyFolderDateFormatExample2 = "prefDailyFolderDateFormatExample2";
inline constexpr const char* prefDailyScheduledTime2 = "prefDailyScheduledTime2";
inline constexpr const char* prefDateFormatterTag = "prefDateFormatterTag";
inline constexpr const char* prefDateFormatterTag2 = "prefDateFormatterTag2";
inline constexpr const char* prefDaysToSaveLogs = "prefDaysToSaveLogs";
inline constexpr const char* prefDelayAfterStartup = "prefDelayAfterStartup";
inline constexpr const char* prefDelayBeforeReadingFile = "prefDelayBeforeReadingFile";
inline constexpr const char* prefDoForSolvik = "prefDoForSolvik";
inline constexpr const char* prefDoNotPrintString = "prefDoNotPrintString";
inline constexpr const char* prefDoResizePhoto2 = "prefDoResizePhoto2";
inline constexpr const char* prefDoResizePhoto3 = "prefDoResizePhoto3";
inline constexpr const char* prefDoTranslateOriginalName = "prefDoTranslateOriginalName";
inline constexpr const char* prefDoVerifyFileRepeatedly = "prefDoVerifyFileRepeatedly";
inline constexpr const char* prefDuplicateToFolder1Path = "prefDuplicateToFolder1Path";
inline constexpr const char* prefDuplicateToFolder1PathAliasData = "prefDuplicateToFolder1PathAliasData";
inline constexpr const char* prefDuplicateToFolder1PathAliasDataIsValid = "prefDuplicateToFolder1PathAliasDataIsValid";
inline constexpr const char* prefDuplicateToFolder2Path = "prefDuplicateToFolder2Path";
inline constexpr const char* prefDuplicateToFolder2PathAliasData = "prefDuplicateToFolder2PathAliasData";
inline constexpr const char* prefDuplicateToFolder2PathAliasDataIsValid = "prefDuplicateToFolder2PathAliasDataIsValid";
inline constexpr const char* prefEnableDuplicateToFolder1 = "prefEnableDuplicateToFolder1";
inline constexpr const char* prefEnableDuplicateToFolder2 = "prefEnableDuplicateToFolder2";
inline constexpr const char* prefEnableForWebUploadFolder = "prefEnableForWebUploadFolder";
inline constexpr const char* prefEnablePrintToCups = "prefEnablePrintToCups";
inline constexpr const char* prefEnableUserDefinedDateFormatter = "prefEnableUserDefinedDateFormatter";
inline constexpr const char* prefEnableUserDefinedDateFormatter2 = "prefEnableUserDefinedDateFormatter2";
inline constexpr const char* prefForWebUploadFolderPath = "prefForWebUploadFolderPath";
inline constexpr const char* prefForWebUploadFolderPathAliasData = "prefForWebUploadFolderPathAliasData";
inline constexpr const char* prefForWebUploadFolderPathAliasDataIsValid = "prefForWebUploadFolderPathAliasDataIsValid";
inline constexpr const char* prefMoveOriginalToDoneFolder = "prefMoveOriginalToDoneFolder";
inline constexpr const char* prefNextScheduledLaunchctlTime = "prefNextScheduledLaunchctlTime";
inline constexpr const char* prefNextScheduledLaunchctlTimeDisplayString = "prefNextScheduledLaunchctlTimeDisplayString";
inline constexpr const char* prefOverrideNewerSourceFileDate = "prefOverrideNewerSourceFileDate";
inline constexpr const char* prefPathToCupsScriptFile = "prefPathToCupsScriptFile";
// Seconds the print script may run before it and what it started are ended.
inline constexpr const char* prefPrintToCupsTimeLimitSecs = "prefPrintToCupsTimeLimitSecs";
inline constexpr const char* prefRemoveOriginal = "prefRemoveOriginal";
inline constexpr const char* prefRepeatTaskInSecs1 = "prefRepeatTaskInSecs1";
inline constexpr const char* prefResizeMaxPixels2 = "prefResizeMaxPixels2";
inline constexpr const char* prefResizeMaxPixels3 = "prefResizeMaxPixels3";
inline constexpr const char* prefSendNotificationToSlideshowApp = "prefSendNotificationToSlideshowApp";
inline constexpr const char* prefSenderAppInfo = "prefSenderAppInfo";
inline constexpr const char* prefSittingFolderPath = "prefSittingFolderPath";
inline constexpr const char* prefSittingFolderPathAliasData = "prefSittingFolderPathAliasData";
inline constexpr const char* prefSittingFolderPathAliasDataIsValid = "prefSittingFolderPathAliasDataIsValid";
inline constexpr const char* prefSlideshowBaseNames = "prefSlideshowBaseNames";
inline constexpr const char* prefSolvikNumberFormat = "prefSolvikNumberFormat";
inline constexpr const char* prefUploaderSiteTag = "prefUploaderSiteTag";
inline constexpr const char* prefUserDefinedDateFormatter = "prefUserDefinedDateFormatter";
inline constexpr const char* prefUserDefinedDateFormatter2 = "prefUserDefinedDateFormatter2";

// Whether the hot folder is watched: the enable preference of its folder row.
inline constexpr const char* prefEnableSittingFolder = "prefEnableSittingFolder";

// Upload server addresses (scheme, host, optional port), one per endpoint; the
// endpoint's fixed path is appended. Empty until configured: nothing is sent then.
inline constexpr const char* prefUploadKeyServicesServerURL = "prefUploadKeyServicesServerURL";  // + "/index.php"
inline constexpr const char* prefUploadServerURL = "prefUploadServerURL";                        // + "/index.php"
inline constexpr const char* prefUploadXmlServerURL = "prefUploadXmlServerURL";                  // + "/upload/"
inline constexpr const char* prefUploadApiServerURL = "prefUploadApiServerURL";                  // + "/"
// Photographs larger than this many megabytes (10^6 bytes) are not uploaded; 50 when unset.
inline constexpr const char* prefUploadMaxImageMegabytes = "prefUploadMaxImageMegabytes";

// The preference page's server: listen address, port (0: any free one) and the
// access token any address other than loopback requires.
inline constexpr const char* prefPageServerAddress = "prefPageServerAddress";
inline constexpr const char* prefPageServerPort = "prefPageServerPort";
inline constexpr const char* prefPageServerAccessToken = "prefPageServerAccessToken";

// Folders on network file systems are rescanned every prefWatchPollInterval
// seconds; prefWatchByPolling rescans every watched folder that way.
inline constexpr const char* prefWatchPollInterval = "prefWatchPollInterval";
inline constexpr const char* prefWatchByPolling = "prefWatchByPolling";

// Space kept free on every disk the station writes to: the smaller of the two.
inline constexpr const char* prefDiskReserveMegabytes = "prefDiskReserveMegabytes";
inline constexpr const char* prefDiskReservePercent = "prefDiskReservePercent";

// The print queue is asked every prefPrinterCheckInterval seconds while printing
// is on; prefPrintsPerDay counts the prints handed to it, by day (yyyy-MM-dd).
inline constexpr const char* prefPrinterCheckInterval = "prefPrinterCheckInterval";
inline constexpr const char* prefPrintsPerDay = "prefPrintsPerDay";

inline constexpr const char* prefLookupClass1MyKeys = "prefLookupClass1.myKeys";
inline constexpr const char* prefLookupClass1MyValues = "prefLookupClass1.myValues";

// Per-camera keys; camera numbers run 1 to 5.
inline constexpr int kCameraCount = 5;
[[nodiscard]] std::string prefCameraFolderPath(int camera);              // "prefCameraFolder%iPath"
[[nodiscard]] std::string prefCameraFolderPathEnable(int camera);        // "prefCameraFolder%iPathEnable"
[[nodiscard]] std::string prefCameraFolderPathAliasData(int camera);     // "prefCameraFolder%iPathAliasData"
[[nodiscard]] std::string prefCameraFolderPathAliasDataIsValid(int camera);
[[nodiscard]] std::string prefStartingNoCamera(int camera);              // "prefStartingNoCamera%i"

// Entries of a folder parameter dictionary: each names another preference key.
inline constexpr const char* prefFolderNameKey = "prefFolderNameKey";
inline constexpr const char* prefFolderAliasDataKey = "prefFolderAliasDataKey";
inline constexpr const char* prefFolderNameIsValidKey = "prefFolderNameIsValidKey";
inline constexpr const char* prefEnableOptionKey = "prefEnableOptionKey";
inline constexpr const char* prefChangePanelMesgKey = "prefChangePanelMesgKey";
inline constexpr const char* createWatcher = "createWatcher";

} // namespace orva::keys
