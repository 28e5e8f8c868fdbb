/*
 * Checks the found-files list controller. Ticks made by row land on the item shown in that row of
 * the current search. A pick posts one notification for the ticked items the search leaves
 * visible: a single record, or all of them in list order under "lsFiles". The search and icon
 * helpers are checked on how they match words and extensions.
 */
#include "capture/DropBoxFileBrowserViewController.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

namespace {

// Builds a record in the shape the list takes, a "fileName" plus a "urlStr" made from it, so
// expected notification payloads can be compared whole.
QVariantMap rec(const QString& name)
{
    return {{"fileName", name}, {"urlStr", "http://h.localhost/" + name}};
}

struct Posts {
    QList<fnd::Notification> seen;
    Posts()
    {
        // Listens for both event names; the destructor removes the observer so the lambda, which
        // captures this, is never called after this Posts is gone.
        for (const char* n : {"SINGLE_FILE_EVENT", "GROUP_FILE_EVENT"})
            fnd::NotificationCenter::defaultCenter().addObserver(this, n, [this](const fnd::Notification& x) { seen << x; });
    }
    ~Posts() { fnd::NotificationCenter::defaultCenter().removeObserver(this); }
};

TEST(FoundMediaList, MarksStayWithTheirItemsThroughSearches)
{
    Posts posts;
    auto* list = DropBoxFileBrowserViewController::initWithList(
        {rec("Alpha Song.mp3"), rec("beta.pdf"), rec("gamma song.mp4"), rec("delta.zip")});
    list->view();
    list->tapCheck(1);   // beta
    list->tapCheck(3);   // delta
    // The search ignores case: "ZIP" keeps only delta.zip.
    list->searchBar_textDidChange(nullptr, "ZIP");
    ASSERT_EQ(list->listFilteredFiles().size(), 1);
    list->didSelect();   // beta is hidden by the search: only delta goes
    ASSERT_EQ(posts.seen.size(), 1);
    EXPECT_EQ(posts.seen[0].name, "SINGLE_FILE_EVENT");
    EXPECT_EQ(posts.seen[0].userInfo, rec("delta.zip"));

    // Ticking in a filtered row marks that item, not the one at that row of the whole list.
    list->searchBar_textDidChange(nullptr, "song");
    list->tapCheck(1);   // gamma
    list->searchBar_textDidChange(nullptr, "");
    EXPECT_FALSE(list->isMarked(0));
    EXPECT_TRUE(list->isMarked(1));
    EXPECT_TRUE(list->isMarked(2));
    // delta is still ticked after the earlier pick, so ticks survive a post.
    EXPECT_TRUE(list->isMarked(3));
    list->didSelect();
    ASSERT_EQ(posts.seen.size(), 2);
    EXPECT_EQ(posts.seen[1].name, "GROUP_FILE_EVENT");
    EXPECT_EQ(posts.seen[1].userInfo.value("lsFiles").toList(),
              (QVariantList{rec("beta.pdf"), rec("gamma song.mp4"), rec("delta.zip")}));
    delete list;
}

TEST(FoundMediaList, NothingTickedPostsNothing)
{
    Posts posts;
    auto* list = DropBoxFileBrowserViewController::initWithList({rec("a.mp3")});
    list->didSelect();
    EXPECT_TRUE(posts.seen.isEmpty());
    delete list;
}

TEST(FoundMediaList, SearchWordsAndIcons)
{
    const QVariantList all = {rec("Alpha Song.mp3"), rec("song alpha.mp4"), rec("alpha.pdf")};
    // Words may come in any order and a doubled space adds no empty word: "song  alpha" keeps the
    // two names holding both words and drops alpha.pdf, while an empty search keeps all three.
    EXPECT_EQ(DropBoxFileBrowserViewController::filterByString_withArray("song  alpha", all).size(), 2);
    EXPECT_EQ(DropBoxFileBrowserViewController::filterByString_withArray("", all).size(), 3);
    const std::vector<std::pair<const char*, const char*>> icons = {
        {"A.JPEG", "file-image"}, {"x.mp4", "file-unknown"}, {"x.htm", "file-unknown"}, {"x.html", "file-html"},
        {"x.pptx", "file-ppt"},   {"x.zip", "file-zip"},     {"x.keynote", "file-keynote"}};
    for (const auto& [name, icon] : icons)
        EXPECT_EQ(DropBoxFileBrowserViewController::getLogoFile(name), QString("DropBoxBrowser.bundle/images/") + icon)
            << name;
}

} // namespace
