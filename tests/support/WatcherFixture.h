#pragma once
// A processing watcher on a manual clock in a sandbox HOME, in a fixed time zone
// and locale, for the tests of its stages.
#include <gtest/gtest.h>

#include <memory>

#include "app/SettingsKeys.h"
#include "pipeline/WatcherNSObjectNew.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "support/Sandbox.h"
#include "support/TimeZone.h"

namespace orva::test {

class WatcherFixture : public SandboxTest {
protected:
    WatcherFixture() {
        watcher = WatcherNSObjectNew::initWithParam(
            Dictionary{{keys::prefFolderNameKey, Value(keys::prefSittingFolderPath)},
                       {keys::prefFolderAliasDataKey, Value(keys::prefSittingFolderPathAliasData)},
                       {keys::prefFolderNameIsValidKey, Value(keys::prefSittingFolderPathAliasDataIsValid)},
                       {keys::prefEnableOptionKey, Value(keys::prefEnableSittingFolder)},
                       {keys::createWatcher, Value(true)}},
            clock);
    }
    static UserDefaults& defaults() { return UserDefaults::standard(); }
    // Sets a folder setting to a folder under HOME (created unless told otherwise).
    std::string setFolder(const char* key, const std::string& relative, bool create = true) {
        const auto path = (sandbox.home() / relative).string();
        if (create) sandbox.makeDir(relative);
        defaults().setString(path, key);
        return path;
    }

    EnvironmentScope zone_{"TZ", "Europe/Berlin"};
    EnvironmentScope locale_{"LC_ALL", "en_US.UTF-8"};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(localTime(2024, 5, 2, 14, 0, 0));
    std::shared_ptr<WatcherNSObjectNew> watcher;
};

} // namespace orva::test
