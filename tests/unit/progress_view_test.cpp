// The progress area follows the progress notification element by element.
#include <gtest/gtest.h>

#include "app/NotificationNames.h"
#include "ui/OrvaProgressView.h"

namespace orva {
namespace {

// Posts a progress notification that carries the given element entries and no object.
void postProgress(Dictionary userInfo) {
    NotificationCenter::defaultCenter().post(notes::UpdateProgressWindowNotification, Value(), std::move(userInfo));
}

// Each message sets only the elements it carries. The indicator value "yes" starts the animation
// and "NO" stops it, while a text-only message leaves the image path and indicator unchanged.
TEST(OrvaProgressViewTest, SetsOnlyTheElementsAMessageCarries) {
    auto view = OrvaProgressView::create();
    view->awakeFromNib();
    EXPECT_EQ(view->state().text, "Just Initialized...");

    postProgress({{notes::kImagePath, "/hot/1.JPG"},
                  {notes::kIbNSTextField1, "Processing Image = 1.JPG"},
                  {notes::kIbNSProgressIndicator, "yes"}});
    EXPECT_EQ(view->state().text, "Processing Image = 1.JPG");
    EXPECT_TRUE(view->state().animating);
    EXPECT_EQ(view->state().imagePath, "/hot/1.JPG");

    postProgress({{notes::kIbNSTextField1, "Waiting to Scan Again at: later"}});
    EXPECT_EQ(view->state().text, "Waiting to Scan Again at: later");
    EXPECT_TRUE(view->state().animating) << "a text-only message leaves the indicator alone";
    EXPECT_EQ(view->state().imagePath, "/hot/1.JPG");

    postProgress({{notes::kIbNSProgressIndicator, "NO"}});
    EXPECT_FALSE(view->state().animating);

    view.reset();
    // Once the view is gone, this post must not reach it.
    postProgress({{notes::kIbNSTextField1, "after the view is gone"}});  // must not reach a dead view
}

} // namespace
} // namespace orva
