// The window on the screens users have, maximized as they work in it: every workspace shows
// the controls of its panels whole or scrolls to them, the mixer's faders keep their travel,
// panels shown on the right get a column and tabs their whole titles, and the floating
// windows open on the window at the size of their content. The tests read the screen's size,
// so each desktop size is a ctest run of its own; the pictures carry the size in their names.
#include "ShellFixture.h"
#include "support/ScreenGrab.h"

#include "core/EffectCatalog.h"
#include "services/Session.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/MixerView.h"
#include "ui/multitrack/StripControls.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/SliderRow.h"
#include "ui/kit/Theme.h"
#include "ui/shell/Workspaces.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QPainter>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

namespace cv::test {

namespace {

QString layoutShotsFolder()
{
    return screenshotFolder("WL_SHELL_SHOTS", QStringLiteral("wavelark-shell-screens"));
}

QRect globalRect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QString describe(const QWidget *widget)
{
    QString text = widget->objectName();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        text += QStringLiteral(" \"") + button->text() + QLatin1Char('"');
    else if (const auto *label = qobject_cast<const QLabel *>(widget))
        text += QStringLiteral(" \"") + label->text() + QLatin1Char('"');
    return text + QStringLiteral(" in ") + (widget->parentWidget() ? widget->parentWidget()->objectName() : QString());
}

// A control is whole when it lies inside the viewport of every scroll area around it, and
// inside its dock, or when the area that cuts it shows the bar that scrolls it into view.
void expectReachable(QWidget *control, QDockWidget *dock)
{
    // Nor is it squeezed below the size its text needs, unless its code chose a size for it.
    const auto *label = qobject_cast<const QLabel *>(control);
    const bool sized = control->minimumWidth() > 0 || control->maximumWidth() < QWIDGETSIZE_MAX
                       || control->minimumHeight() > 0 || control->maximumHeight() < QWIDGETSIZE_MAX;
    const bool plainText = label && !label->wordWrap() && label->pixmap().isNull() && !label->text().isEmpty()
                           && control->metaObject() == &QLabel::staticMetaObject;
    if (!sized && (plainText || qobject_cast<const QAbstractButton *>(control))) {
        const QSize least = control->minimumSizeHint();
        EXPECT_TRUE(control->width() >= least.width() && control->height() >= least.height())
            << describe(control).toStdString() << " squeezed to " << control->width() << "x" << control->height()
            << " below " << least.width() << "x" << least.height();
    }
    QList<QWidget *> frames;
    QList<QAbstractScrollArea *> scrolls;
    for (QWidget *up = control->parentWidget(); up && up != dock; up = up->parentWidget())
        if (auto *scroll = qobject_cast<QAbstractScrollArea *>(up)) {
            frames.append(scroll->viewport());
            scrolls.append(scroll);
        }
    frames.append(dock);
    scrolls.append(nullptr);
    for (int i = 0; i < frames.size(); ++i) {
        const QRect place(control->mapTo(frames.at(i), QPoint(0, 0)), control->size());
        const QRect inside = frames.at(i)->rect();
        QAbstractScrollArea *scroll = scrolls.at(i);
        const bool acrossOk = (place.left() >= inside.left() && place.right() <= inside.right())
                              || (scroll && scroll->horizontalScrollBar()->isVisible());
        const bool downOk = (place.top() >= inside.top() && place.bottom() <= inside.bottom())
                            || (scroll && scroll->verticalScrollBar()->isVisible());
        EXPECT_TRUE(acrossOk && downOk) << describe(control).toStdString() << " at " << place.x() << "," << place.y()
                                        << " " << place.width() << "x" << place.height() << " in "
                                        << frames.at(i)->objectName().toStdString() << " " << inside.width() << "x"
                                        << inside.height();
        if (!(acrossOk && downOk))
            return;
        // A control scrolled out of an area needs no check against the areas around it.
        if (!inside.contains(place))
            return;
    }
}

class RealWindowLayout : public ShellTest
{
protected:
    // The window in the program's own theme, as its entry applies it before the window: the
    // panels pick their text colours from that theme, which the plain style would hide.
    void SetUp() override
    {
        ShellTest::SetUp();
        m_palette = QApplication::palette();
        m_styleSheet = qApp->styleSheet();
        m_font = QApplication::font();
        m_style = QApplication::style()->name();
        ui::Theme::apply(qApp, false);
    }

    void TearDown() override
    {
        ShellTest::TearDown();
        QApplication::setStyle(m_style);
        QApplication::setFont(m_font);
        QApplication::setPalette(m_palette);
        qApp->setStyleSheet(m_styleSheet);
    }

    void showMaximized()
    {
        makeWindow();
        window->showMaximized();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        area = window->screen()->availableGeometry();
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->frameGeometry().width() >= area.width() - 2; }, 3000))
            << "not maximized: " << window->frameGeometry().width() << " of " << area.width();
        settle();
    }

    // Qt lays docks out, and the window sizes them, on later turns: the checks wait for
    // them, however long a busy machine takes.
    void settle() { EXPECT_TRUE(waitForLayoutSettled(window.get())) << "the layout kept moving"; }

    QString screenTag() const
    {
        const QSize size = window->screen()->size();
        return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    }

    // Meters and plots may move on their own (a live spectrum): one grab, once the layout
    // has come to rest.
    QImage shot(const QString &name)
    {
        settle();
        const QImage image = window->screen()->grabWindow(window->winId()).toImage();
        EXPECT_TRUE(image.save(QDir(layoutShotsFolder()).filePath(name + QLatin1Char('-') + screenTag() + QStringLiteral(".png"))));
        return image;
    }

    QImage screenShot(const QString &name)
    {
        settle();
        const QImage image = window->screen()->grabWindow(0).toImage();
        EXPECT_TRUE(image.save(QDir(layoutShotsFolder()).filePath(name + QLatin1Char('-') + screenTag() + QStringLiteral(".png"))));
        return image;
    }

    // Every dock in view: on the screen, its buttons and labels whole or scrolled to.
    void expectPanelsWhole()
    {
        for (const ui::MainWindow::PanelEntry &entry : window->panels()) {
            QDockWidget *dock = entry.dock;
            // A tab behind another keeps its geometry off the screen; only the front ones count.
            if (!dock || !dock->isVisible() || dock->isFloating() || !window->isPanelVisible(entry.panel->id()))
                continue;
            SCOPED_TRACE(entry.panel->id().toStdString());
            EXPECT_TRUE(area.contains(globalRect(dock))) << "the dock leaves the screen";
            for (QWidget *control : dock->findChildren<QWidget *>()) {
                // A line edit's own clear button is sized by the line edit.
                if (!control->isVisible() || control->window() != window.get()
                    || qobject_cast<QLineEdit *>(control->parentWidget()))
                    continue;
                if (qobject_cast<QAbstractButton *>(control) || qobject_cast<QLabel *>(control))
                    expectReachable(control, dock);
            }
        }
    }

    // The Files list, in front in every workspace: each row's name and duration fit their
    // columns, and the name is drawn, in a colour that stands out from the row behind it.
    void expectFileNamesShown(const QImage &image)
    {
        auto *tree = window->findChild<QTreeWidget *>(QStringLiteral("filesList"));
        ASSERT_TRUE(tree && tree->isVisible());
        ASSERT_GT(tree->topLevelItemCount(), 0);
        QTreeWidgetItem *row = tree->topLevelItem(0);
        const QRect name = tree->visualItemRect(row);
        ASSERT_TRUE(tree->viewport()->rect().contains(name.adjusted(0, 0, -name.width() + 1, 0))) << "the row is out of view";
        const QFontMetrics nameFont(row->font(0));
        const int textLeft = tree->header()->sectionPosition(0) + tree->indentation() + tree->iconSize().width();
        EXPECT_GE(tree->header()->sectionSize(0), textLeft + nameFont.horizontalAdvance(row->text(0)))
            << "the name column cuts " << row->text(0).toStdString();
        EXPECT_GE(tree->header()->sectionSize(2), QFontMetrics(row->font(2)).horizontalAdvance(row->text(2)))
            << "the duration column cuts " << row->text(2).toStdString();
        // Where the name's letters stand: pixels in its colour, which the row's own
        // background beyond the text is not.
        const QColor ink = row->foreground(0).color().isValid() && row->foreground(0).style() != Qt::NoBrush
                               ? row->foreground(0).color()
                               : tree->palette().color(QPalette::Text);
        const QPoint origin = tree->viewport()->mapTo(window.get(), QPoint(0, 0));
        const QColor behind = image.pixelColor(origin + QPoint(tree->header()->sectionSize(0) - 2, name.center().y()));
        const auto distance = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        EXPECT_GT(distance(ink, behind), 120) << "the name's colour " << ink.name().toStdString() << " on "
                                              << behind.name().toStdString();
        int inked = 0;
        for (int x = textLeft; x < textLeft + nameFont.horizontalAdvance(row->text(0)); ++x)
            for (int y = name.top(); y <= name.bottom(); ++y)
                inked += distance(image.pixelColor(origin + QPoint(x, y)), ink) < 60 ? 1 : 0;
        EXPECT_GT(inked, 10) << "no letters of " << row->text(0).toStdString() << " drawn";
    }

    QRect area;

private:
    QPalette m_palette;
    QString m_styleSheet;
    QFont m_font;
    QString m_style;
};

} // namespace

TEST_F(RealWindowLayout, EveryWorkspaceShowsItsPanelsControlsWholeAndTheMixerItsFaders)
{
    const QString session = makeSession(QStringLiteral("Mix.cvaudio"));
    showMaximized();
    ASSERT_TRUE(window->openFiles({session}));
    settle();

    for (const QString &name : ui::Workspaces::builtInWorkspaces()) {
        SCOPED_TRACE(name.toStdString());
        window->workspaces()->switchWorkspace(name);
        settle();
        EXPECT_TRUE(area.contains(window->frameGeometry()));
        expectPanelsWhole();
        const QString file = QStringLiteral("layout-") + name.toLower().replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char('/'));
        expectFileNamesShown(shot(file));

        // Where the workspace has the mixer, brought to the front it shows every strip's
        // fader with its travel; from 1000 pixels of screen height up without scrolling, on a
        // lower screen the central view's least height stops the dock and the page scrolls.
        QDockWidget *mixer = window->dockOf(QStringLiteral("mixer"));
        if (!mixer || mixer->isHidden())
            continue;
        window->showPanel(QStringLiteral("mixer"));
        settle();
        auto *scroll = qobject_cast<QScrollArea *>(mixer->widget());
        ASSERT_NE(scroll, nullptr);
        const QList<ui::multitrack::Fader *> faders = mixer->findChildren<ui::multitrack::Fader *>();
        ASSERT_EQ(faders.size(), 3) << "two tracks and the master";
        for (ui::multitrack::Fader *fader : faders) {
            EXPECT_GE(fader->travel(), 120);
            const QRect groove = fader->grooveRect().translated(fader->mapTo(scroll->viewport(), QPoint(0, 0)));
            const bool inView = scroll->viewport()->rect().contains(groove);
            EXPECT_TRUE(inView || (area.height() < 1000 && scroll->verticalScrollBar()->isVisible()))
                << "groove " << groove.y() << ".." << groove.bottom() << " in " << scroll->viewport()->height();
        }
        // From 1000 pixels up every strip stands whole in the view, down to its output
        // button: the dock grew by what its tab bar takes too.
        if (area.height() >= 1000) {
            const QList<ui::multitrack::ChannelStrip *> strips = mixer->findChildren<ui::multitrack::ChannelStrip *>();
            ASSERT_EQ(strips.size(), 3);
            for (ui::multitrack::ChannelStrip *strip : strips) {
                const QRect place(strip->mapTo(scroll->viewport(), QPoint(0, 0)), strip->size());
                EXPECT_TRUE(scroll->viewport()->rect().contains(place))
                    << strip->objectName().toStdString() << " " << place.y() << ".." << place.bottom() << " in "
                    << scroll->viewport()->height();
            }
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        }
        expectPanelsWhole();
        shot(file + QStringLiteral("-mixer"));
    }
}

TEST_F(RealWindowLayout, TheBottomGroupGivesBackTheHeightTheMixerTookOnceItNeedsItNoMore)
{
    const QString session = makeSession(QStringLiteral("Mix.cvaudio"));
    showMaximized();
    QDockWidget *levels = window->dockOf(QStringLiteral("levels"));
    QDockWidget *mixer = window->dockOf(QStringLiteral("mixer"));
    ASSERT_TRUE(levels && mixer);
    // Levels and the mixer are tabs of one group: the height of the one in front is its height.
    const auto group = [&] { return window->isPanelVisible(QStringLiteral("mixer")) ? mixer->height() : levels->height(); };
    const auto openSession = [&] {
        ASSERT_TRUE(window->openFiles({session}));
        settle();
    };
    const auto closeSession = [&] {
        ASSERT_TRUE(window->closeAllItems());
        settle();
    };
    const auto showPanel = [&](const char *id) {
        window->showPanel(QLatin1String(id));
        settle();
    };
    const auto switchWorkspace = [&](const char *name) {
        window->workspaces()->switchWorkspace(QLatin1String(name));
        settle();
    };
    // Default as the window restores it when coming back to it (on a low screen Qt restores
    // the bottom docks a few pixels lower than the preset made them).
    switchWorkspace("Edit Audio");
    switchWorkspace("Default");
    ASSERT_TRUE(window->isPanelVisible(QStringLiteral("levels")));
    const int own = group();

    // Behind the Levels tab the strips take no room; in front they take what the view above
    // can give, and behind it again they give it back.
    openSession();
    EXPECT_EQ(group(), own) << "grown for a panel behind another tab";
    showPanel("mixer");
    EXPECT_GT(group(), own);
    showPanel("levels");
    EXPECT_EQ(group(), own) << "kept the room after the mixer went behind Levels";

    // The session closed while the mixer is in front: its strips are gone, and so is the room.
    showPanel("mixer");
    EXPECT_GT(group(), own);
    closeSession();
    EXPECT_EQ(group(), own) << "kept the room after the session closed";
    shot(QStringLiteral("give-back-session-closed"));

    // Left for another workspace while grown: the arrangement kept for Default holds the
    // group's own height, which it shows once the session has closed elsewhere.
    openSession();
    showPanel("mixer");
    EXPECT_GT(group(), own);
    switchWorkspace("Edit Audio");
    closeSession();
    switchWorkspace("Default");
    EXPECT_EQ(group(), own) << "the stored workspace kept the room";

    // A height the user drags the group to is the user's: it stays when the mixer goes
    // behind Levels.
    openSession();
    showPanel("mixer");
    const int grown = group();
    ASSERT_GT(grown, own);
    QPoint separator;
    for (int y = mixer->geometry().top(); y > mixer->geometry().top() - 60 && separator.isNull(); --y) {
        const QPoint at(mixer->geometry().center().x(), y);
        QTest::mouseMove(window->windowHandle(), at);
        QCoreApplication::processEvents();
        if (window->cursor().shape() == Qt::SplitVCursor)
            separator = at;
    }
    ASSERT_FALSE(separator.isNull()) << "no separator above the mixer";
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, separator);
    for (int step = 1; step <= 8; ++step) {
        QTest::qWait(5);
        QTest::mouseMove(window->windowHandle(), separator + QPoint(0, 5 * step));
    }
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, separator + QPoint(0, 40));
    settle();
    const int dragged = group();
    EXPECT_LT(dragged, grown - 20) << "the separator did not move with the mouse";
    showPanel("levels");
    EXPECT_EQ(group(), dragged) << "the user's height was not kept";
}

TEST_F(RealWindowLayout, PanelsShownOnTheRightGetAColumnAndTabsTheirWholeTitles)
{
    showMaximized();
    // The Default workspace has no right column: these panels make one.
    const QStringList right{"history", "diagnostics", "batchProcess", "frequencyAnalysis"};
    for (const QString &id : right) {
        window->showPanel(id);
        settle();
    }
    QDockWidget *frequency = window->dockOf(QStringLiteral("frequencyAnalysis"));
    ASSERT_TRUE(frequency && frequency->isVisible());
    EXPECT_EQ(window->dockWidgetArea(frequency), Qt::RightDockWidgetArea);
    EXPECT_GE(frequency->width(), ui::Workspaces::sideWidth(window->width()) - 8);
    shot(QStringLiteral("right-column-frequency"));
    expectPanelsWhole();
    window->showPanel(QStringLiteral("batchProcess"));
    settle();
    shot(QStringLiteral("right-column-batch"));
    expectPanelsWhole();

    int tabs = 0;
    for (QTabBar *bar : window->findChildren<QTabBar *>(Qt::FindDirectChildrenOnly)) {
        if (!bar->isVisible())
            continue;
        for (int i = 0; i < bar->count(); ++i) {
            ++tabs;
            SCOPED_TRACE(bar->tabText(i).toStdString());
            EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)));
        }
    }
    EXPECT_GE(tabs, 4 + 5) << "the right column's and the Default workspace's left tabs";
}

TEST_F(RealWindowLayout, EffectAndStatisticsWindowsOpenOnTheWindowAtTheSizeOfTheirContent)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    showMaximized();
    ASSERT_TRUE(window->openFiles({wave}));
    settle();
    window->editorServices().openDialog(QStringLiteral("effect:parametricEq"));
    window->findAction(QStringLiteral("panels.statistics.show"))->trigger();
    const QRect host = window->frameGeometry();
    for (const char *name : {"effectDialog.parametricEq", "statisticsWindow"}) {
        SCOPED_TRACE(name);
        QWidget *floating = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String(name) && top->isVisible())
                floating = top;
        ASSERT_NE(floating, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(floating));
        floating->raise();
        EXPECT_TRUE(waitForLayoutSettled(floating)) << "the window kept moving";
        const QRect frame = floating->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        // Its content whole: no smaller than the layout asks, unless the screen is smaller.
        const QSize hint = floating->sizeHint().boundedTo(area.size() - QSize(32, 64));
        EXPECT_GE(floating->width(), hint.width());
        EXPECT_GE(floating->height(), hint.height());
        // Centred on the window, unless the screen's edge holds it back.
        const QPoint off = frame.center() - host.center();
        EXPECT_TRUE(std::abs(off.x()) <= 24 || frame.left() == area.left() || frame.right() == area.right()) << off.x();
        EXPECT_TRUE(std::abs(off.y()) <= 24 || frame.top() == area.top() || frame.bottom() == area.bottom()) << off.y();
        EXPECT_GT(frame.top(), area.top()) << "over the window's title and menus";
        screenShot(QStringLiteral("floating-") + QLatin1String(name));
        floating->close();
    }
}

namespace {

// Texts the layout test's look at buttons and labels does not reach: a label that elides
// itself, and the label a slider row paints in the column it was given.
void expectTextsWhole(QWidget *root)
{
    for (ui::ElidedLabel *label : root->findChildren<ui::ElidedLabel *>()) {
        if (!label->isVisible() || label->wraps() || label->text().isEmpty())
            continue;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
            << label->objectName().toStdString() << " cuts \"" << label->text().toStdString() << "\"";
    }
    for (ui::SliderRow *row : root->findChildren<ui::SliderRow *>()) {
        if (!row->isVisible() || row->labelWidth() <= 0)
            continue;
        EXPECT_LE(row->fontMetrics().horizontalAdvance(row->label()), row->labelWidth())
            << row->objectName().toStdString() << " cuts \"" << row->label().toStdString() << "\"";
    }
}

// Pictures side by side on sheets of a few rows, so the windows of a whole catalog can be
// looked at on a handful of pages.
class ContactSheet
{
public:
    explicit ContactSheet(QString name) : m_name(std::move(name)) {}
    ~ContactSheet() { flush(); }

    void add(const QString &caption, const QImage &image)
    {
        m_pictures.append({caption, image});
        if (m_pictures.size() == 6)
            flush();
    }

private:
    void flush()
    {
        if (m_pictures.isEmpty())
            return;
        constexpr int columns = 3;
        const int rows = int((m_pictures.size() + columns - 1) / columns);
        int cellWidth = 0;
        int cellHeight = 0;
        for (const auto &[caption, image] : std::as_const(m_pictures)) {
            cellWidth = std::max(cellWidth, image.width());
            cellHeight = std::max(cellHeight, image.height() + 20);
        }
        QImage sheet(columns * (cellWidth + 8), rows * (cellHeight + 8), QImage::Format_RGB32);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        for (int i = 0; i < m_pictures.size(); ++i) {
            const QPoint at((i % columns) * (cellWidth + 8), (i / columns) * (cellHeight + 8));
            painter.setPen(Qt::black);
            painter.drawText(at + QPoint(4, 14), m_pictures.at(i).first);
            painter.drawImage(at + QPoint(0, 20), m_pictures.at(i).second);
        }
        painter.end();
        const QString file = QDir(layoutShotsFolder()).filePath(QStringLiteral("%1-%2.png").arg(m_name).arg(++m_sheets));
        EXPECT_TRUE(sheet.save(file)) << file.toStdString();
        m_pictures.clear();
    }

    QString m_name;
    QList<QPair<QString, QImage>> m_pictures;
    int m_sheets = 0;
};

} // namespace

// Every panel brought to the front in turn, and every effect's window opened on a file: their
// buttons, labels, self-eliding labels and slider labels whole. The pictures go on sheets in
// the build folder, one set per screen size.
TEST_F(RealWindowLayout, EveryPanelAndEffectWindowShowsItsTextsWhole)
{
    const QString wave = makeWave(QStringLiteral("Voice.wav"), 1.0, 48000, 1);
    showMaximized();
    ASSERT_TRUE(window->openFiles({wave}));
    settle();
    {
        ContactSheet panels(QStringLiteral("panels-") + screenTag());
        for (const ui::MainWindow::PanelEntry &entry : window->panels()) {
            const QString id = entry.panel->id();
            if (!entry.dock || id == QLatin1String("editor") || id == QLatin1String("multitrack"))
                continue;
            SCOPED_TRACE(id.toStdString());
            window->showPanel(id);
            settle();
            if (!window->isPanelVisible(id))
                continue;
            expectPanelsWhole();
            expectTextsWhole(entry.dock);
            // The Files list shows the whole Duration beside the name.
            if (auto *tree = entry.dock->findChild<QTreeWidget *>(QStringLiteral("filesList"))) {
                const QHeaderView *header = tree->header();
                EXPECT_LE(header->sectionViewportPosition(2) + header->sectionSize(2), tree->viewport()->width())
                    << "the Duration column runs past the list's edge";
            }
            panels.add(id, entry.dock->grab().toImage());
        }
    }
    ContactSheet effects(QStringLiteral("effects-") + screenTag());
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all()) {
        const QString name = QStringLiteral("effectDialog.") + descriptor->id;
        SCOPED_TRACE(name.toStdString());
        window->editorServices().openDialog(QStringLiteral("effect:") + descriptor->id);
        QWidget *floating = nullptr;
        if (!QTest::qWaitFor([&] {
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (top->objectName() == name && top->isVisible())
                        floating = top;
                return floating != nullptr;
            }, 3000))
            continue; // an effect whose command opens no effect window (the generators' own dialogs)
        ASSERT_TRUE(QTest::qWaitForWindowExposed(floating));
        settle();
        EXPECT_TRUE(area.contains(floating->frameGeometry()));
        for (QWidget *control : floating->findChildren<QWidget *>()) {
            if (!control->isVisible() || qobject_cast<QLineEdit *>(control->parentWidget()))
                continue;
            const auto *label = qobject_cast<const QLabel *>(control);
            const bool plainText = label && !label->wordWrap() && label->pixmap().isNull() && !label->text().isEmpty()
                                   && control->metaObject() == &QLabel::staticMetaObject;
            if (!plainText && !qobject_cast<QAbstractButton *>(control))
                continue;
            const QSize least = control->minimumSizeHint();
            EXPECT_TRUE(control->width() >= least.width() && control->height() >= least.height())
                << describe(control).toStdString() << " squeezed to " << control->width() << "x" << control->height();
        }
        expectTextsWhole(floating);
        effects.add(descriptor->id, floating->grab().toImage());
        floating->close();
        QCoreApplication::processEvents();
    }
}

// Eight files with long names: each tab keeps enough of its name to be told apart, its end and
// the modified mark among it, and the bar scrolls past the tabs it has no room for.
TEST_F(RealWindowLayout, ManyOpenFilesKeepTabsThatCanBeRead)
{
    showMaximized();
    QStringList files;
    for (int i = 1; i <= 8; ++i)
        files.append(makeWave(QStringLiteral("Interview with the guest, take %1.wav").arg(i), 0.2));
    ASSERT_TRUE(window->openFiles(files));
    settle();
    auto *tabs = window->findChild<QTabBar *>(QStringLiteral("shell.itemTabs"));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 8);
    const int least = tabs->fontMetrics().averageCharWidth() * 16;
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(i);
        const QRect tab = tabs->tabRect(i);
        const int text = tabs->fontMetrics().horizontalAdvance(tabs->tabText(i));
        // Its icon and at least 16 characters of its text (or the whole of a shorter one).
        EXPECT_GE(tab.width(), tabs->iconSize().width() + std::min(text, least));
    }
    const bool allInView = tabs->tabRect(tabs->count() - 1).right() <= tabs->width();
    EXPECT_TRUE(allInView || tabs->findChildren<QToolButton *>().size() >= 2) << "no way to the tabs out of view";
    shot(QStringLiteral("item-tabs"));
}

// Floated and docked again, the Time panel comes back at the width it showed its time in,
// without a scroll bar under it.
TEST_F(RealWindowLayout, TheTimePanelDocksBackAtItsWidth)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    showMaximized();
    ASSERT_TRUE(window->openFiles({wave}));
    window->showPanel(QStringLiteral("time"));
    settle();
    QDockWidget *time = window->dockOf(QStringLiteral("time"));
    ASSERT_TRUE(time && time->isVisible());
    auto *scroll = qobject_cast<QScrollArea *>(time->widget());
    ASSERT_NE(scroll, nullptr);
    ASSERT_FALSE(scroll->horizontalScrollBar()->isVisible());
    const int width = time->width();
    // A double click on the title bar floats the dock and a second one docks it, as users do.
    const auto doubleClickTitle = [&] {
        QWidget *title = time->titleBarWidget();
        ASSERT_NE(title, nullptr);
        const QPoint at(title->width() / 3, title->height() / 2);
        QTest::mouseDClick(title->windowHandle() ? title->windowHandle() : time->window()->windowHandle(), Qt::LeftButton,
                           {}, title->mapTo(title->window(), at));
        settle();
    };
    doubleClickTitle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return time->isFloating(); }, 3000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(time));
    doubleClickTitle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !time->isFloating(); }, 3000));
    settle();
    EXPECT_GE(time->width(), std::min(width, scroll->widget()->minimumSizeHint().width()));
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
        << "docked back " << time->width() << " wide, its time needs " << scroll->widget()->minimumSizeHint().width();
    shot(QStringLiteral("time-docked-again"));
}

// The session closed while the mixer was in front, and the mixer shown and hidden: the row of
// Time, Transport, Zoom and Selection/View keeps the height its controls need, its View row
// among them.
TEST_F(RealWindowLayout, TheBottomRowKeepsItsControlsWholeAfterTheMixer)
{
    const QString session = makeSession(QStringLiteral("Mix.cvaudio"));
    showMaximized();
    ASSERT_TRUE(window->openFiles({session}));
    settle();
    window->showPanel(QStringLiteral("mixer"));
    settle();
    ASSERT_TRUE(window->closeAllItems());
    settle();
    window->showPanel(QStringLiteral("levels"));
    settle();
    for (const char *id : {"time", "transport", "zoom", "selectionView"}) {
        SCOPED_TRACE(id);
        QDockWidget *dock = window->dockOf(QLatin1String(id));
        ASSERT_TRUE(dock && dock->isVisible());
        auto *scroll = qobject_cast<QScrollArea *>(dock->widget());
        ASSERT_TRUE(scroll && scroll->widget());
        EXPECT_GE(scroll->viewport()->height(), scroll->widget()->minimumSizeHint().height())
            << "the panel shows " << scroll->viewport()->height() << " of the " << scroll->widget()->minimumSizeHint().height()
            << " its controls need";
    }
    // The Zoom panel's buttons stand in one row.
    QWidget *zoom = window->findChild<QWidget *>(QStringLiteral("editor.zoomPanel"));
    ASSERT_NE(zoom, nullptr);
    int top = -1;
    for (QToolButton *button : zoom->findChildren<QToolButton *>()) {
        if (top < 0)
            top = button->y();
        EXPECT_EQ(button->y(), top) << button->objectName().toStdString() << " wrapped onto another row";
    }
    shot(QStringLiteral("bottom-row-after-mixer"));
}

} // namespace cv::test
