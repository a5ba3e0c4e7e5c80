/*
 * Checks the data a drag of library items carries and the width of a library tree's first column.
 * For the drag, a table of items goes through the JSON writer and then through the mime data
 * builder, and both results are compared byte for byte with the same expected text. For the
 * column, a real tree view is shown, given its header setup and then resized, as the fitting
 * reacts to the viewport's size. That part depends on order: header setup first, then the other
 * columns' fixed widths, then the fit.
 */
#include "QtPrinters.h"

#include "ui/panels/framework/ItemDrag.h"
#include "ui/panels/framework/LibraryHeader.h"

#include <QHeaderView>
#include <QMimeData>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <gtest/gtest.h>

#include <memory>

using namespace cv::ui::panels;

// Items without a path appear in the JSON but add no URI, so the rendered medium is missing from
// its row's list. Its id 9007199254740993 is 2^53 + 1, which a double would round to ...992; the
// digits survive only if the number never passes through one.
TEST(ItemDrag, ThePayloadsBytesAndTheUriList)
{
    // Items are filled in as kind, path, token and media id, whereas the JSON has its keys in
    // alphabetical order.
    struct Case {
        const char *name;
        QList<DraggedItem> items;
        const char *json;
        const char *uris; // null: no URL list
    };
    // The URI list as RFC 2483 has it: one URI a line, each ended by CR LF, with the
    // characters a URI may not hold percent-encoded.
    const Case cases[] = {
        {"an unsaved audio file",
         {{QStringLiteral("wave"), QString(), QStringLiteral("3f2a-77"), 0}},
         R"({"items":[{"kind":"wave","mediaId":0,"path":"","token":"3f2a-77"}]})",
         nullptr},
        {"a browsed file and a session",
         {{QStringLiteral("file"), QStringLiteral("/music/Take 1.wav"), QString(), 0},
          {QStringLiteral("session"), QStringLiteral("/music/Mix.cvaudio"), QStringLiteral("9c1"), 0}},
         R"({"items":[{"kind":"file","mediaId":0,"path":"/music/Take 1.wav","token":""},)"
         R"({"kind":"session","mediaId":0,"path":"/music/Mix.cvaudio","token":"9c1"}]})",
         "file:///music/Take%201.wav\r\nfile:///music/Mix.cvaudio\r\n"},
        {"a rendered medium beside a file, ids beyond a double's exact range",
         {{QStringLiteral("media"), QString(), QString(), 9007199254740993ULL},
          {QStringLiteral("media"), QStringLiteral("/music/Über.flac"), QString(), 42}},
         R"({"items":[{"kind":"media","mediaId":9007199254740993,"path":"","token":""},)"
         R"({"kind":"media","mediaId":42,"path":"/music/Über.flac","token":""}]})",
         "file:///music/%C3%9Cber.flac\r\n"},
        // On this platform a backslash is part of a file's name, not a separator: it stays.
        {"a backslash in a name",
         {{QStringLiteral("file"), QStringLiteral("/music/a\\b.wav"), QString(), 0}},
         R"({"items":[{"kind":"file","mediaId":0,"path":"/music/a\\b.wav","token":""}]})",
         "file:///music/a%5Cb.wav\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(itemsToJson(c.items), QByteArray(c.json));
        // The caller owns the returned object, so the test holds it in a unique_ptr.
        const std::unique_ptr<QMimeData> data(makeItemMimeData(c.items));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->data(QStringLiteral("application/x-cvau-items")), QByteArray(c.json));
        // With no path among the items there must be no URL list at all, not an empty one.
        EXPECT_EQ(data->hasUrls(), c.uris != nullptr);
        if (c.uris) {
            EXPECT_EQ(data->data(QStringLiteral("text/uri-list")), QByteArray(c.uris));
            for (const QUrl &url : data->urls())
                EXPECT_TRUE(url.isLocalFile());
        }
    }
    EXPECT_EQ(itemsToJson({}), QByteArray(R"({"items":[]})"));
    // No items still make a valid JSON object, but no mime data: a caller has to check for null
    // before it starts a drag.
    EXPECT_EQ(makeItemMimeData({}), nullptr);
}

TEST(LibraryHeader, TheNameColumnKeepsItsWidthAndTakesTheFreeRoom)
{
    QTreeView view;
    QStandardItemModel model(3, 3);
    view.setModel(&model);
    // Without a frame or scroll bars the viewport is exactly as wide as the view, which the sums
    // below rely on.
    view.setFrameShape(QFrame::NoFrame);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(600, 300);
    // A hidden widget gets its resize events only when it is shown, so the view has to be on
    // screen before the fitter can follow it.
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    setupLibraryHeader(&view, 140);
    QHeaderView *header = view.header();
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::ResizeToContents);
    EXPECT_FALSE(header->sectionsMovable());
    EXPECT_FALSE(header->stretchLastSection());
    // The panels then fix their other columns, here at 150 pixels each.
    for (int section : {1, 2}) {
        // The mode comes first: a section in ResizeToContents mode ignores a size set by code.
        header->setSectionResizeMode(section, QHeaderView::Fixed);
        header->resizeSection(section, 150);
    }
    fitNameColumn(&view);
    // 600 - 150 - 150 leaves 300 for the name.
    EXPECT_EQ(header->sectionSize(0), 300);

    struct Case {
        const char *name;
        int viewWidth;
        int remembered;
        bool hideLast;
        int expected;
    };
    // The name column gets the larger of the free room and the remembered width, and at least 40
    // pixels. In the third row 300 - 150 - 150 leaves 0 and only 10 is remembered, so the floor of
    // 40 applies. With the last column hidden, 600 - 150 gives 450.
    const Case cases[] = {
        {"too narrow", 400, 140, false, 140},    // 400 - 150 - 150 = 100 is less than remembered
        {"room to fill", 700, 140, false, 400},  // 700 - 150 - 150
        {"a tiny remembered width", 300, 10, false, 40},
        {"a hidden column gives its room", 600, 140, true, 450},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The remembered width lives in this property of the view and has to be set before the
        // resize, because the fit that the resize sets off reads it.
        view.setProperty("cvLibraryNameWidth", c.remembered);
        header->setSectionHidden(2, c.hideLast);
        view.resize(c.viewWidth, 300); // the fitter follows the viewport's resize
        QTest::qWait(0);
        if (c.hideLast)
            fitNameColumn(&view); // the panel fits after changing columns
        // Confirms the width the expected value was worked out from, so that a failure below
        // points at the fitting.
        EXPECT_EQ(view.viewport()->width(), c.viewWidth);
        EXPECT_EQ(header->sectionSize(0), c.expected);
    }
}
