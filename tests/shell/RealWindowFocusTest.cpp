// Which window has the keys and which lies on top, as the X server tells it (the root window's
// _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST_STACKING, kept by the window manager) after a user
// opens an effect from the Effects menu by the X server's keys and pointer. Screenshots go to
// the build folder.
#include "ShellFixture.h"
#include "support/ScreenGrab.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

namespace cv::test {

namespace {

QString focusShotsFolder()
{
    return screenshotFolder("WL_SHELL_SHOTS", QStringLiteral("wavelark-shell-screens"));
}

void saveFocusScreen(const QString &name)
{
    saveSettledScreen(QDir(focusShotsFolder()).filePath(name + QStringLiteral(".png")));
}

bool focusXdotool(const QStringList &args)
{
    int code = -1;
    runTool(QStringLiteral("xdotool"), args, &code);
    return code == 0;
}

// The window ids a property of the root window lists, in its order.
QList<qulonglong> focusRootWindowList(const char *property)
{
    const QString text = QString::fromUtf8(runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QLatin1String(property)}));
    QList<qulonglong> ids;
    const QRegularExpression id(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = id.globalMatch(text.section(QLatin1Char('#'), 1)); it.hasNext();)
        ids.append(it.next().captured(0).mid(2).toULongLong(nullptr, 16));
    return ids;
}

qulonglong focusActiveWindow()
{
    const QList<qulonglong> ids = focusRootWindowList("_NET_ACTIVE_WINDOW");
    return ids.isEmpty() ? 0 : ids.first();
}

// The windows as the window manager stacks them, bottom first, as "main < Time < Amplify"
// with the names given; a window it does not list shows as "?".
QString focusStackingText(const QList<QPair<qulonglong, QString>> &named)
{
    QStringList order;
    for (qulonglong id : focusRootWindowList("_NET_CLIENT_LIST_STACKING"))
        for (const auto &[window, name] : named)
            if (window == id)
                order.append(name);
    return order.join(QStringLiteral(" < "));
}

QString focusActiveName(const QList<QPair<qulonglong, QString>> &named)
{
    const qulonglong active = focusActiveWindow();
    for (const auto &[window, name] : named)
        if (window == active)
            return name;
    return QStringLiteral("another window");
}

// A click of the widget's point through the X server, the pointer seen arriving first.
void focusClickThroughX(QWidget *widget, QPoint at)
{
    const QPoint global = widget->mapToGlobal(at);
    focusXdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    (void)QTest::qWaitFor([&] { return QCursor::pos() == global; }, kDesktopTimeoutMs);
    focusXdotool({QStringLiteral("click"), QStringLiteral("1")});
}

QAction *focusEntryOf(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

QWidget *focusShownWindow(const QString &objectName)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == objectName && widget->isVisible())
            return widget;
    return nullptr;
}

class RealWindowFocus : public RealDesktopTest
{
protected:
    void SetUp() override
    {
        RealDesktopTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(haveTool("xprop")) << "xprop is part of the real desktop and is missing";
    }

    void activate(QWidget *widget)
    {
        focusXdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(widget->winId())});
        (void)QTest::qWaitForWindowActive(widget, 3000);
    }

    // Effects > category > entry, as a user reaches it: Alt+T typed to the window, then the
    // category and the entry clicked. The window it opened, once it is shown.
    QWidget *openFromEffectsMenu(const QString &category, const QString &entry, const QString &objectName)
    {
        activate(window.get());
        focusXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+t")});
        QMenu *effects = waitForPopupMenu();
        QAction *submenu = effects ? focusEntryOf(effects, category) : nullptr;
        if (!submenu || !submenu->menu()) {
            ADD_FAILURE() << "no " << category.toStdString() << " in the Effects menu";
            return nullptr;
        }
        focusClickThroughX(effects, effects->actionGeometry(submenu).center());
        QMenu *opened = waitForPopupMenu(effects);
        QAction *effect = opened ? focusEntryOf(opened, entry) : nullptr;
        if (!effect) {
            ADD_FAILURE() << "no " << entry.toStdString() << " under " << category.toStdString();
            return nullptr;
        }
        focusClickThroughX(opened, opened->actionGeometry(effect).center());
        QWidget *shown = nullptr;
        if (!QTest::qWaitFor([&] { return (shown = focusShownWindow(objectName)); }, kDesktopTimeoutMs)
            || !QTest::qWaitForWindowExposed(shown)) {
            ADD_FAILURE() << "no " << objectName.toStdString();
            return nullptr;
        }
        return shown;
    }
};

} // namespace

// An effect chosen from the Effects menu comes up in front of every floating panel with the
// keys, with a panel floating that the user worked in and with none: the window manager names
// it the active window and stacks it on top, and the X server's key focus is in it.
TEST_F(RealWindowFocus, AnEffectOpenedFromTheMenuComesUpOnTopWithTheKeys)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    makeWindow();
    window->resize(1440, 900);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(window->openFiles({wave}));

    struct Case {
        const char *name;
        bool timeFloating;
        const char *entry;
        const char *objectName;
    };
    const Case cases[] = {
        {"Fade Out, no panel floating", false, "Fade Out...", "effectDialog.fadeOut"},
        {"Amplify over the floating Time panel", true, "Amplify...", "effectDialog.amplify"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QPair<qulonglong, QString>> named{{window->winId(), QStringLiteral("main")}};
        QString expected = QStringLiteral("main < effect");
        if (c.timeFloating) {
            window->showPanel(QStringLiteral("time"));
            QDockWidget *time = window->dockOf(QStringLiteral("time"));
            ASSERT_NE(time, nullptr);
            time->setFloating(true);
            time->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(time));
            // The panel where the effect comes up, and used there, as the user left it.
            time->move(window->geometry().center() - QPoint(time->width() / 2, time->height() / 2));
            activate(time);
            named.append({time->winId(), QStringLiteral("Time")});
            expected = QStringLiteral("main < Time < effect");
        }
        QWidget *effect = openFromEffectsMenu(QStringLiteral("Amplitude and Compression"), QLatin1String(c.entry),
                                              QLatin1String(c.objectName));
        ASSERT_NE(effect, nullptr);
        named.append({effect->winId(), QStringLiteral("effect")});
        int alike = 0;
        const bool settled = QTest::qWaitFor([&] {
            QTest::qWait(50);
            const bool holds = focusActiveName(named) == QLatin1String("effect") && focusStackingText(named) == expected;
            alike = holds ? alike + 1 : 0;
            return alike == 3;
        }, kDesktopTimeoutMs);
        EXPECT_TRUE(settled) << "active: " << focusActiveName(named).toStdString()
                             << ", stacking: " << focusStackingText(named).toStdString();
        EXPECT_EQ(QString::fromUtf8(runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")})).trimmed(),
                  QString::number(effect->winId()))
            << "the X server's keys go elsewhere";
        EXPECT_EQ(QApplication::activeWindow(), effect);
        saveFocusScreen(QStringLiteral("focus-%1").arg(QLatin1String(c.objectName)));
        QPointer<QWidget> closing = effect;
        effect->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !closing || !closing->isVisible(); }, kDesktopTimeoutMs));
    }
}

} // namespace cv::test
