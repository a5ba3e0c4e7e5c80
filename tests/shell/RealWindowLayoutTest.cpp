// The window on the screens users have, maximized as they work in it: every workspace shows
// the controls of its panels whole or scrolls to them, the mixer's faders keep their travel,
// panels shown on the right get a column and tabs their whole titles, and the floating
// windows open on the window at the size of their content. The tests read the screen's size,
// so each desktop size is a ctest run of its own; the pictures carry the size in their names.
#include "ShellFixture.h"
#include "support/ScreenGrab.h"

#include "services/Session.h"
#include "ui/multitrack/StripControls.h"
#include "ui/shell/Workspaces.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>

#include <algorithm>

namespace cv::test {

namespace {

QString shotsFolder()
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

    // Qt lays docks out, and the window sizes them, on later turns.
    static void settle() { QTest::qWait(120); }

    QString screenTag() const
    {
        const QSize size = window->screen()->size();
        return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    }

    // Meters and plots may move on their own (a live spectrum): one grab, after the layout.
    QImage shot(const QString &name)
    {
        QTest::qWait(150);
        const QImage image = window->screen()->grabWindow(window->winId()).toImage();
        EXPECT_TRUE(image.save(QDir(shotsFolder()).filePath(name + QLatin1Char('-') + screenTag() + QStringLiteral(".png"))));
        return image;
    }

    QImage screenShot(const QString &name)
    {
        QTest::qWait(150);
        const QImage image = window->screen()->grabWindow(0).toImage();
        EXPECT_TRUE(image.save(QDir(shotsFolder()).filePath(name + QLatin1Char('-') + screenTag() + QStringLiteral(".png"))));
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

    QRect area;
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
        shot(file);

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
        expectPanelsWhole();
        shot(file + QStringLiteral("-mixer"));
    }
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
        settle();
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

} // namespace cv::test
