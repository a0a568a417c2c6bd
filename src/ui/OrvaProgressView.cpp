/*
 * Creates the progress view through a shared pointer, subscribes it to the progress notification
 * once awakened, and folds each notification's optional text, indicator and image entries into a
 * mutex-guarded state that readers copy out through state(). The destructor removes every observer
 * the view owns, so the centre keeps no callback into a destroyed view.
 */
#include "ui/OrvaProgressView.h"

#include "app/NotificationNames.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace orva {

std::shared_ptr<OrvaProgressView> OrvaProgressView::create() {
    // The constructor is private, so create is the way to get a view, and awakeFromNib's
    // shared_from_this needs the view to be owned by this shared pointer already.
    return std::shared_ptr<OrvaProgressView>(new OrvaProgressView());
}

OrvaProgressView::~OrvaProgressView() { NotificationCenter::defaultCenter().removeObserversOwnedBy(this); }

void OrvaProgressView::awakeFromNib() {
    auto& center = NotificationCenter::defaultCenter();
    // The centre holds the view weakly and keeps it alive while it delivers.
    OrvaProgressView* raw = this;
    center.addObserver(shared_from_this(), notes::UpdateProgressWindowNotification,
                       [raw](const Notification& n) { raw->handleNotification_UpdateProgressWindow(n); });
    center.post(notes::UpdateProgressWindowNotification, Value(),
                Dictionary{{notes::kIbNSTextField1, Value("Just Initialized...")}});
}

void OrvaProgressView::handleNotification_UpdateProgressWindow(const Notification& notification) {
    const auto text = notification.info(notes::kIbNSTextField1).asString();
    const auto indicator = notification.info(notes::kIbNSProgressIndicator).asString();
    const auto image = notification.info(notes::kImagePath).asString();
    {
        std::lock_guard lock(mutex_);
        if (text) state_.text = *text;
        // Any indicator text other than YES, in any letter case, such as "no" or "1", stops the
        // animation.
        if (indicator) state_.animating = equalsIgnoringCase(*indicator, "YES");
        if (image) state_.imagePath = *image;
    }
    // A notification flagged NotLogged still updates the shown text but writes no log line; one
    // without text never logs.
    if (text && !notification.info(notes::kNotLogged).boolValue()) platformLog("Progress: %s", text->c_str());
}

OrvaProgressView::State OrvaProgressView::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

} // namespace orva
