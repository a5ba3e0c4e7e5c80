// The window on the screens users have, maximized as they work in it: every workspace shows
// the controls of its panels whole or scrolls to them, the mixer's faders keep their travel,
// panels shown on the right get a column and tabs titles read from their start, and the floating
// windows open on the window at the size of their content. The tests read the screen's size,
// so each desktop size is a ctest run of its own; the pictures carry the size in their names.
#include "ShellFixture.h"
#include "support/ScreenGrab.h"
#include "support/ui/ColumnsAcross.h"
#include "support/ui/TextRoom.h"

#include "core/EffectCatalog.h"
#include "model/Session.h"
#include "model/SessionData.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/MixerView.h"
#include "ui/multitrack/StripControls.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/SliderRow.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PlotWidget.h"
#include "ui/panels/framework/ProcessFileList.h"
#include "ui/shell/Workspaces.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDockWidget>
#include <QDir>
#include <QDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QStyleOptionHeader>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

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

// A number and the unit after it ("48000 Hz", "-12.0 dB") read as one: a line that ends in
// the number with the unit on the next splits them.
bool splitsNumberFromUnit(const QStringList &lines, QString *where)
{
    static const QRegularExpression endsInNumber(QStringLiteral("[0-9]$"));
    static const QRegularExpression startsWithUnit(QStringLiteral("^(Hz|kHz|dB|dBFS|dBTP|LU|LUFS|ms|s|%|channels?|bit|samples?)\\b"));
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString end = lines.at(i).trimmed();
        const QString next = lines.at(i + 1).trimmed();
        if (endsInNumber.match(end).hasMatch() && startsWithUnit.match(next).hasMatch()) {
            *where = end.section(QLatin1Char(' '), -1) + QStringLiteral(" | ") + next.section(QLatin1Char(' '), 0, 0);
            return true;
        }
    }
    return false;
}

// The room a combo box gives its current text: its edit field as the style lays it out.
int comboTextRoom(const QComboBox *combo)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.currentText = combo->currentText();
    option.currentIcon = combo->itemIcon(combo->currentIndex());
    option.iconSize = combo->iconSize();
    QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    if (!option.currentIcon.isNull())
        field.setLeft(field.left() + option.iconSize.width() + 4);
    return field.width();
}

bool isPlainOneLineLabel(const QLabel *label)
{
    return label && !label->wordWrap() && label->pixmap().isNull() && !label->text().isEmpty()
           && label->textFormat() != Qt::RichText && !Qt::mightBeRichText(label->text())
           && label->metaObject() == &QLabel::staticMetaObject;
}

// Every text under the root, measured by its font against the room its widget gives it:
// a label that elides itself, the label a slider row paints in the column it was given,
// plain labels of any size, the current text of a combo box, the headers of lists and
// tables, the lines of a wrapping label, and the tick labels of plots.
void expectTextsWhole(QWidget *root)
{
    for (ui::ElidedLabel *label : root->findChildren<ui::ElidedLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        if (label->wraps()) {
            QString where;
            EXPECT_FALSE(splitsNumberFromUnit(label->lines(), &where))
                << label->objectName().toStdString() << " breaks \"" << where.toStdString() << "\"";
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->objectName().toStdString() << " has less height than its lines of \""
                << label->text().toStdString() << "\"";
            continue;
        }
        // A path is cut in its middle where the room runs out, by design: no panel holds every
        // folder a path may have. Its file name stays in view, the whole path in its tool tip.
        if (label->elideMode() == Qt::ElideMiddle && label->text().contains(QLatin1Char('/'))) {
            const QString shown = label->lines().value(0);
            EXPECT_TRUE(shown == label->text()
                        || (shown.endsWith(QFileInfo(label->text()).fileName()) && label->toolTip() == label->text()))
                << label->objectName().toStdString() << " shows \"" << shown.toStdString() << "\" of \""
                << label->text().toStdString() << "\"";
            continue;
        }
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
            << label->objectName().toStdString() << " cuts \"" << label->text().toStdString() << "\"";
    }
    for (ui::SliderRow *row : root->findChildren<ui::SliderRow *>()) {
        if (!row->isVisible() || row->labelWidth() <= 0)
            continue;
        EXPECT_LE(row->fontMetrics().horizontalAdvance(row->label()), row->labelWidth())
            << row->objectName().toStdString() << " cuts \"" << row->label().toStdString() << "\"";
    }
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisible() || !isPlainOneLineLabel(label) || label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
            continue;
        QString text = label->text();
        if (label->buddy())
            text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        const int room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
        EXPECT_LE(label->fontMetrics().horizontalAdvance(text), room)
            << describe(label).toStdString() << " is " << label->width() << " wide";
    }
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (!button->isVisible() || button->text().isEmpty())
            continue;
        const QString text = QString(button->text()).remove(QRegularExpression(QStringLiteral("&(?!&)")));
        EXPECT_LE(button->fontMetrics().horizontalAdvance(text), buttonTextRoom(button))
            << describe(button).toStdString() << " is " << button->width() << " wide";
    }
    for (QComboBox *combo : root->findChildren<QComboBox *>()) {
        if (!combo->isVisible() || combo->currentText().isEmpty())
            continue;
        EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->currentText()), comboTextRoom(combo))
            << combo->objectName().toStdString() << " cuts \"" << combo->currentText().toStdString() << "\"";
    }
    for (QHeaderView *header : root->findChildren<QHeaderView *>()) {
        if (!header->isVisible() || header->orientation() != Qt::Horizontal || !header->model())
            continue;
        for (int section = 0; section < header->count(); ++section) {
            const int place = header->sectionViewportPosition(section);
            // A column scrolled out of the list's view is there to scroll to.
            if (header->isSectionHidden(section) || place < 0 || place >= header->viewport()->width())
                continue;
            // The width the style gives a section for its label, with its padding.
            QStyleOptionHeader option;
            option.initFrom(header);
            option.text = header->model()->headerData(section, Qt::Horizontal).toString();
            option.section = section;
            option.fontMetrics = header->fontMetrics();
            const int needed = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
            EXPECT_LE(needed, header->sectionSize(section))
                << header->parentWidget()->objectName().toStdString() << " header cuts \"" << option.text.toStdString() << "\"";
        }
    }
    for (ui::panels::PlotWidget *plot : root->findChildren<ui::panels::PlotWidget *>()) {
        if (!plot->isVisible())
            continue;
        // Where each label's letters stand: its ink from the font, at its place's baseline.
        const QFontMetricsF metrics(plot->font());
        QList<QPair<QString, QRectF>> inks;
        for (const ui::panels::PlotWidget::TickLabel &label : plot->tickLabels())
            inks.append({label.text, metrics.tightBoundingRect(label.text).translated(label.place.left(),
                                                                                        label.place.top() + metrics.ascent())});
        for (qsizetype i = 0; i < inks.size(); ++i) {
            const auto &[text, ink] = inks.at(i);
            // Ink may stand up to a pixel past the advance it is placed by.
            EXPECT_TRUE(QRectF(plot->rect()).adjusted(-1.0, -1.0, 1.0, 1.0).contains(ink))
                << plot->objectName().toStdString() << " cuts \"" << text.toStdString() << "\" at " << ink.x() << ","
                << ink.y() << " " << ink.width() << "x" << ink.height();
            for (qsizetype j = 0; j < i; ++j)
                EXPECT_FALSE(ink.intersects(inks.at(j).second))
                    << plot->objectName().toStdString() << " draws \"" << text.toStdString() << "\" over \""
                    << inks.at(j).first.toStdString() << "\"";
        }
    }
}

// The Files list keeps its name column at least 150 pixels wide: in a column too narrow
// for the columns after it, those scroll, the Duration among them, whole in its column and
// in view once scrolled to.
bool durationReachable(const QTreeWidget *tree)
{
    const QHeaderView *header = tree->header();
    const int end = header->sectionPosition(2) + header->sectionSize(2);
    const int view = tree->viewport()->width();
    return end <= view || (tree->horizontalScrollBar()->isVisible() && end <= view + tree->horizontalScrollBar()->maximum());
}

// A dock tab bar's titles: whole where the bar has room for them all, otherwise cut at their
// ends, each keeping at least its first three letters, which tell the panels apart (cut to two,
// Frequency Analysis and Favorites both read "F..."), and whole in its tool tip. Where even so
// they find no room side by side (six panels in a column of a laptop's screen), the bar scrolls
// and the tab in front stands within it; otherwise none is scrolled out of the bar.
void expectTabTitlesReadable(const QTabBar *bar)
{
    EXPECT_EQ(bar->elideMode(), Qt::ElideRight);
    // Each tab: its title, the style's padding and its close button of 16 pixels.
    const int padding = bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar) + 16;
    int wanted = 0;
    int taken = 0;
    for (int i = 0; i < bar->count(); ++i) {
        wanted += bar->fontMetrics().horizontalAdvance(bar->tabText(i)) + padding;
        taken += bar->tabRect(i).width();
    }
    const bool scrolls = taken > bar->width();
    if (scrolls) {
        EXPECT_TRUE(bar->usesScrollButtons());
        EXPECT_TRUE(bar->rect().contains(bar->tabRect(bar->currentIndex()))) << "the tab in front is scrolled out";
    }
    QSet<QString> kept;
    for (int i = 0; i < bar->count(); ++i) {
        SCOPED_TRACE(bar->tabText(i).toStdString());
        const QString title = QString(bar->tabText(i)).replace(QStringLiteral("&&"), QStringLiteral("&"));
        if (wanted <= bar->width()) {
            EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(title));
        }
        // As drawn: the whole title, or at least its first three letters before the ellipsis.
        const QString text = shownTabText(bar, i);
        EXPECT_TRUE(text == bar->tabText(i) || text.startsWith(bar->tabText(i).left(3))) << text.toStdString();
        kept.insert(text);
        if (!scrolls) {
            EXPECT_TRUE(bar->rect().contains(bar->tabRect(i))) << "scrolled to " << bar->tabRect(i).x();
        }
        EXPECT_EQ(bar->tabToolTip(i), title);
    }
    EXPECT_EQ(kept.size(), bar->count()) << "two tabs read alike";
}

// Real input through the X server, as a hand gives it: the pointer moved, pressed and
// released there (xdotool), the window manager answering as it does a user.
void sendThroughX(const QStringList &args)
{
    int code = -1;
    runTool(QStringLiteral("xdotool"), args, &code);
    EXPECT_EQ(code, 0) << "xdotool " << args.join(QLatin1Char(' ')).toStdString();
}

// Until the program sees the pointer there, as it does under a hand.
void movePointerThroughX(QPoint global)
{
    sendThroughX({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    EXPECT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == global; }, kDesktopTimeoutMs))
        << "the pointer is at " << QCursor::pos().x() << "," << QCursor::pos().y() << ", not " << global.x() << "," << global.y();
}

// A press there, the pointer carried to `to` in a few steps, and the release.
void dragThroughX(QPoint from, QPoint to)
{
    movePointerThroughX(from);
    sendThroughX({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int step = 1; step <= 6; ++step) {
        QTest::qWait(15);
        movePointerThroughX(from + (to - from) * step / 6);
    }
    sendThroughX({QStringLiteral("mouseup"), QStringLiteral("1")});
}

class RealWindowLayout : public ShellTest
{
protected:
    // The window in the program's own theme, as its entry applies it before the window: the
    // panels pick their text colours from that theme, which the plain style would hide.
    AppThemeGuard theme;

    void showMaximized()
    {
        makeWindow();
        window->showMaximized();
        window->activateWindow();
        ASSERT_TRUE(waitForActive(window.get()));
        area = window->screen()->availableGeometry();
        expectMaximized(true);
        settle();
    }

    // Maximized with the session and the file open: each item.
    void showMaximizedWith(const QString &session, const QString &wave, services::OpenItem *&file, services::OpenItem *&mix)
    {
        ASSERT_NO_FATAL_FAILURE(showMaximized());
        ASSERT_TRUE(window->openFiles({session, wave}));
        settle();
        for (services::OpenItem *open : window->session()->items())
            (qobject_cast<services::WaveItem *>(open) ? file : mix) = open;
        ASSERT_TRUE(file && mix);
    }

    // The window manager's answer to a maximize or restore, its new place among it, taken in
    // by the window: what is read of the docks afterwards is read where the window stands.
    void expectMaximized(bool maximized)
    {
        ASSERT_TRUE(waitForMaximized(window.get(), maximized))
            << (maximized ? "not maximized in " : "still maximized in ") << area.width() << "x" << area.height() << ": "
            << describeManaged(window.get()).toStdString();
    }

    // Qt lays docks out, and the window sizes them, on later turns: the checks wait for
    // them, however long a busy machine takes.
    void settle() { EXPECT_TRUE(waitForLayoutSettled(window.get())) << "the layout kept moving"; }

    // A double click on the title bar, which the window manager answers by maximizing the
    // window or giving it its size before.
    void doubleClickTitleBar()
    {
        const ManagedWindow managed = managedWindow(window->winId());
        movePointerThroughX(QPoint(managed.frame().center().x(), managed.frame().top() + managed.extents.top() / 2));
        sendThroughX({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                      QStringLiteral("80"), QStringLiteral("1")});
    }

    void maximizeByHand()
    {
        if (!managedWindow(window->winId()).maximized())
            doubleClickTitleBar();
        ASSERT_NO_FATAL_FAILURE(expectMaximized(true));
        settle();
    }

    // The window as a user makes it that size: restored from maximized, its title bar dragged
    // to the screen's corner and its frame's lower right corner to the size, as far as the
    // screen has room for it. The size the window has then.
    QSize resizeByHand(QSize size)
    {
        if (managedWindow(window->winId()).maximized()) {
            doubleClickTitleBar();
            expectMaximized(false);
        }
        ManagedWindow managed = managedWindow(window->winId());
        const QPoint grip(managed.frame().center().x(), managed.frame().top() + managed.extents.top() / 2);
        if (managed.frame().topLeft() != area.topLeft()) {
            dragThroughX(grip, grip - (managed.frame().topLeft() - area.topLeft()));
            EXPECT_TRUE(waitForWindowManager(window.get(), [&](const ManagedWindow &now) {
                return now.frame().topLeft() == area.topLeft();
            })) << "the window manager did not move the window to the corner: " << describeManaged(window.get()).toStdString();
            managed = managedWindow(window->winId());
        }
        const QSize wanted = size.boundedTo(area.size() - QSize(managed.extents.left() + managed.extents.right(),
                                                                 managed.extents.top() + managed.extents.bottom()));
        const QPoint corner = managed.frame().bottomRight() - QPoint(2, 2);
        dragThroughX(corner, corner + QPoint(wanted.width() - managed.client.width(), wanted.height() - managed.client.height()));
        EXPECT_TRUE(waitForWindowManager(window.get(), [&](const ManagedWindow &now) {
            return std::abs(now.client.width() - wanted.width()) <= 2 && std::abs(now.client.height() - wanted.height()) <= 2;
        })) << "the window manager did not make the window " << wanted.width() << "x" << wanted.height() << ": "
            << describeManaged(window.get()).toStdString();
        settle();
        return window->size();
    }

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
            expectTextsWhole(dock);
        }
    }

    // The strip of small panels under the view, and the panel above it: each shows its rows
    // whole, with neither scroll bar, the selection's and the view's times whole in their
    // fields and the Transport's state whole in its height. Their widths and heights, and
    // what their contents need, for the log.
    QString expectStripWhole()
    {
        QStringList figures;
        for (const char *id : {"levels", "time", "transport", "zoom", "selectionView"}) {
            SCOPED_TRACE(id);
            QDockWidget *dock = window->dockOf(QLatin1String(id));
            if (QLatin1String(id) == QLatin1String("levels") && !window->isPanelVisible(QLatin1String(id)))
                continue;
            auto *scroll = dock ? qobject_cast<QScrollArea *>(dock->widget()) : nullptr;
            EXPECT_TRUE(scroll && scroll->widget() && dock->isVisible());
            if (!scroll || !scroll->widget() || !dock->isVisible())
                continue;
            const QSize needed = scroll->widget()->minimumSizeHint();
            figures.append(QStringLiteral("%1 %2x%3 for %4x%5")
                               .arg(QLatin1String(id))
                               .arg(scroll->viewport()->width())
                               .arg(scroll->viewport()->height())
                               .arg(needed.width())
                               .arg(needed.height()));
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
                << id << " scrolls sideways: " << scroll->viewport()->width() << " for " << needed.width();
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
                << id << " scrolls down: " << scroll->viewport()->height() << " for " << needed.height();
            EXPECT_GE(scroll->viewport()->height(), needed.height()) << id;
            expectTextsWhole(dock);
        }
        for (const char *name : {"editor.selection.start", "editor.selection.end", "editor.selection.duration",
                                 "editor.view.start", "editor.view.end", "editor.view.duration", "editor.transportState"}) {
            auto *shown = window->findChild<QWidget *>(QLatin1String(name));
            EXPECT_TRUE(shown && shown->isVisible()) << name;
            QAbstractScrollArea *scroll = nullptr;
            for (QWidget *up = shown ? shown->parentWidget() : nullptr; up && !scroll; up = up->parentWidget())
                scroll = qobject_cast<QAbstractScrollArea *>(up);
            if (!scroll || !shown->isVisible())
                continue;
            const QRect place(shown->mapTo(scroll->viewport(), QPoint(0, 0)), shown->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(place))
                << name << " at " << place.x() << "," << place.y() << " " << place.width() << "x" << place.height()
                << " in " << scroll->viewport()->width() << "x" << scroll->viewport()->height();
            if (auto *field = qobject_cast<QLineEdit *>(shown)) {
                EXPECT_LE(field->fontMetrics().horizontalAdvance(field->text()), fieldTextRoom(field))
                    << name << " \"" << field->text().toStdString() << "\" in " << field->width() << " pixels";
            }
        }
        return figures.join(QStringLiteral(", "));
    }

    // The Files list, in front in every workspace: each row's name and duration fit their
    // columns, the name in view and the Duration in view or scrolled to, and the name is
    // drawn, in a colour that stands out from the row behind it.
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
        EXPECT_TRUE(durationReachable(tree)) << "the Duration column ends past the list's edge: " << row->text(2).toStdString() << " cut";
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

    // The mixer's strips whole, from the name down to the output button, the fader with its
    // travel: in view, or where the dock leaves the view above it the larger share and is lower
    // than a strip, within reach of its scroll bar. Racks and sends where the strips have room
    // for them.
    void expectMixerStripsWhole(QDockWidget *mixer)
    {
        auto *scroll = qobject_cast<QScrollArea *>(mixer->widget());
        ASSERT_NE(scroll, nullptr);
        const QList<ui::multitrack::Fader *> faders = mixer->findChildren<ui::multitrack::Fader *>();
        ASSERT_EQ(faders.size(), 3) << "two tracks and the master";
        for (ui::multitrack::Fader *fader : faders)
            EXPECT_GE(fader->travel(), 120);
        const QList<ui::multitrack::ChannelStrip *> strips = mixer->findChildren<ui::multitrack::ChannelStrip *>();
        ASSERT_EQ(strips.size(), 3);
        const QScrollBar *down = scroll->verticalScrollBar();
        const QRect reach(0, -down->value(), scroll->viewport()->width(),
                          scroll->viewport()->height() + (down->isVisible() ? down->maximum() : 0));
        for (ui::multitrack::ChannelStrip *strip : strips) {
            SCOPED_TRACE(strip->objectName().toStdString());
            QWidget *rack = strip->findChild<QWidget *>(QStringLiteral("rack"));
            EXPECT_TRUE(rack && rack->isVisible() != strip->isCompact());
            const QRect place(strip->mapTo(scroll->viewport(), QPoint(0, 0)), strip->size());
            EXPECT_TRUE(reach.contains(place)) << place.y() << ".." << place.bottom() << " in " << reach.y() << ".."
                                               << reach.bottom();
            // Down to the last row: the value, the four buttons, the mode and the output.
            for (const char *name : {"volumeField", "automationMode", "output"}) {
                QWidget *row = strip->findChild<QWidget *>(QLatin1String(name));
                ASSERT_NE(row, nullptr) << name;
                EXPECT_GE(strip->height(), row->geometry().bottom() + 1) << name << " below the strip's end";
            }
            for (const char *letter : {"M", "S", "R", "I"}) {
                bool found = false;
                for (QAbstractButton *button : strip->findChildren<QAbstractButton *>())
                    if (button->text() == QLatin1String(letter)) {
                        found = true;
                        EXPECT_GE(strip->height(), button->geometry().bottom() + 1) << letter;
                    }
                EXPECT_TRUE(found) << letter;
            }
        }
        // The view above keeps the larger share, three fifths of what the two share at least.
        EXPECT_GE(window->centralWidget()->height() * 2, mixer->height() * 3);
    }

    // Window > the entries on the way, each named by its object name or its text (one of
    // those given): Alt+W and a click on each, as a user reaches it.
    void chooseFromWindowMenu(const QList<QStringList> &path)
    {
        sendThroughX({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+w")});
        QMenu *menu = waitForPopupMenu();
        ASSERT_NE(menu, nullptr) << "Alt+W opened no menu";
        for (qsizetype step = 0; step < path.size(); ++step) {
            QAction *entry = nullptr;
            for (QAction *action : menu->actions())
                if (!action->isSeparator() && (path.at(step).contains(action->objectName()) || path.at(step).contains(action->text())))
                    entry = action;
            ASSERT_NE(entry, nullptr) << "no entry " << path.at(step).join(QStringLiteral(" or ")).toStdString();
            movePointerThroughX(menu->mapToGlobal(menu->actionGeometry(entry).center()));
            sendThroughX({QStringLiteral("click"), QStringLiteral("1")});
            if (step + 1 < path.size()) {
                QMenu *submenu = waitForPopupMenu(menu);
                ASSERT_TRUE(submenu && submenu == entry->menu()) << "the entry opened no submenu";
                menu = submenu;
            }
        }
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, kDesktopTimeoutMs))
            << "the menu stayed open";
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
    // The workspace was laid out for the window's first size; maximized, its left column is a
    // fifth of the screen's width, at least 260 pixels, as in every workspace after it.
    const int column = std::max(260, window->width() / 5);
    EXPECT_EQ(window->dockOf(QStringLiteral("files"))->width(), column) << "at the first size";

    for (const QString &name : ui::Workspaces::builtInWorkspaces()) {
        SCOPED_TRACE(name.toStdString());
        window->workspaces()->switchWorkspace(name);
        settle();
        EXPECT_EQ(window->dockOf(QStringLiteral("files"))->width(), column);
        EXPECT_TRUE(area.contains(managedFrame(window.get())));
        expectPanelsWhole();
        const QString file = QStringLiteral("layout-") + name.toLower().replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char('/'));
        expectFileNamesShown(shot(file));

        // Where the workspace has the mixer, brought to the front it shows every strip whole,
        // from its name down to its output button, the fader with its travel, without
        // scrolling: on a laptop's screen too, the view above gives the dock the height.
        QDockWidget *mixer = window->dockOf(QStringLiteral("mixer"));
        if (!mixer || mixer->isHidden())
            continue;
        window->showPanel(QStringLiteral("mixer"));
        settle();
        expectMixerStripsWhole(mixer);
        expectPanelsWhole();
        expectFileNamesShown(shot(file + QStringLiteral("-mixer")));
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

// The mixer brought to the front of the group under the view by a click on its tab, as a user
// does when a session is in front: it takes no more than two fifths of the height it shares
// with the view, so the tracks keep the larger share (on a laptop's screen it took 318 of the
// 781 pixels and left the tracks 138, one track in view); what its strips need beyond that it
// scrolls to. Its tab's close button clicked, the height it took goes back to the view, not to
// the Levels panel left in the group.
TEST_F(RealWindowLayout, TheMixerLeavesTheTracksTheLargerShareAndClosedGivesItsRoomToTheView)
{
    const QString session = makeSession(QStringLiteral("Mix.cvaudio"));
    showMaximized();
    ASSERT_TRUE(window->openFiles({session}));
    settle();
    QDockWidget *levels = window->dockOf(QStringLiteral("levels"));
    QDockWidget *mixer = window->dockOf(QStringLiteral("mixer"));
    auto *clips = window->findChild<QWidget *>(QStringLiteral("multitrack.clipArea"));
    ASSERT_TRUE(levels && mixer && clips);
    ASSERT_TRUE(window->isPanelVisible(QStringLiteral("levels")));
    QWidget *view = window->centralWidget();
    const int viewBefore = view->height();
    const int levelsBefore = levels->height();
    const int tracksBefore = clips->height();
    QTabBar *bar = nullptr;
    int mixerTab = -1;
    for (QTabBar *candidate : window->findChildren<QTabBar *>(Qt::FindDirectChildrenOnly))
        for (int i = 0; candidate->isVisible() && i < candidate->count(); ++i)
            if (candidate->tabText(i) == mixer->windowTitle()) {
                bar = candidate;
                mixerTab = i;
            }
    ASSERT_NE(bar, nullptr) << "no tab of the mixer";
    movePointerThroughX(bar->mapToGlobal(bar->tabRect(mixerTab).center()));
    sendThroughX({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isPanelVisible(QStringLiteral("mixer")); }, kDesktopTimeoutMs));
    settle();
    shot(QStringLiteral("mixer-in-front"));
    const int group = mixer->height() + bar->height();
    std::printf("window %d: view %d -> %d, tracks %d -> %d, mixer %d (group %d)\n", window->height(), viewBefore,
                view->height(), tracksBefore, clips->height(), mixer->height(), group);
    EXPECT_GT(clips->height(), mixer->height()) << "the mixer took the larger share";
    EXPECT_LE(group, (view->height() + group) * 2 / 5 + 1);
    EXPECT_GT(mixer->height(), levelsBefore) << "the mixer did not grow for its strips at all";
    // Two tracks and the master, each 96 pixels high, in view.
    EXPECT_GE(clips->height(), 3 * 96 - 96 / 2) << "fewer than two and a half tracks in view";

    // Its close button, on its tab, clicked through the X server.
    QWidget *close = bar->tabButton(mixerTab, QTabBar::RightSide);
    ASSERT_NE(close, nullptr);
    movePointerThroughX(close->mapToGlobal(close->rect().center()));
    sendThroughX({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return mixer->isHidden(); }, kDesktopTimeoutMs));
    settle();
    shot(QStringLiteral("mixer-closed"));
    std::printf("closed: view %d, tracks %d, levels %d\n", view->height(), clips->height(), levels->height());
    EXPECT_EQ(view->height(), viewBefore) << "the mixer's room went elsewhere than to the view";
    EXPECT_EQ(clips->height(), tracksBefore);
    // Levels alone again shows its title bar where the group showed its tabs.
    EXPECT_EQ(levels->height(), levelsBefore + bar->height());
}

// Six panels in one column: their tabs keep enough of their titles to be told apart, Frequency
// Analysis and Favorites among them (cut to their first letters, both read "F...").
TEST_F(RealWindowLayout, PanelsShownOnTheRightGetAColumnAndTabsThatCanBeToldApart)
{
    showMaximized();
    // The Default workspace has no right column: these panels make one.
    const QStringList right{"history", "diagnostics", "favorites", "loudness", "batchProcess", "frequencyAnalysis"};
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
        tabs += bar->count();
        expectTabTitlesReadable(bar);
    }
    EXPECT_GE(tabs, 6 + 5) << "the right column's and the Default workspace's left tabs";
}

// A label is as high as its lines at its width, the lines given lie inside it, and it lies
// inside `within` (across it only, where `within` scrolls up and down).
void expectLinesInside(const QWidget *label, const QWidget *within, const QStringList &lines, bool across = false)
{
    const QRect place(label->mapTo(within, QPoint(0, 0)), label->size());
    const QRect room = across ? QRect(0, place.top(), within->width(), place.height()) : within->rect();
    EXPECT_TRUE(room.contains(place)) << describe(label).toStdString() << " at " << place.x() << "," << place.y()
                                                << " " << place.width() << "x" << place.height() << " in "
                                                << within->width() << "x" << within->height();
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << describe(label).toStdString();
    for (const QString &line : lines)
        EXPECT_LE(label->fontMetrics().horizontalAdvance(line.trimmed()), label->width())
            << describe(label).toStdString() << " cuts \"" << line.toStdString() << "\"";
}

// Two texts as a user meets them through the X server's keys and pointer. Batch Process in a
// right column of the maximized window, "{name}_mastered_final" typed as its file names: the
// example shows "Recording_mastered_final.wav" whole, under "Example:" where the row is
// narrow (it drew "Recording.wa" of "Example: Recording.wav" beside its indent, half a "v").
// The About box, its website link clicked on a desktop without a web browser: the box grows
// for the line that says so and every line stays inside it (it kept its height and lost the
// description's last line, "to lose your audio.").
TEST_F(RealWindowLayout, TheNameExampleAndTheAboutBoxAfterARefusedLinkShowEveryLine)
{
    const WithoutAWebBrowser desktop;
    ASSERT_TRUE(desktop.ready());

    showMaximized();
    window->showPanel(QStringLiteral("batchProcess"));
    settle();
    QDockWidget *dock = window->dockOf(QStringLiteral("batchProcess"));
    auto *nameTemplate = window->findChild<QLineEdit *>(QStringLiteral("batchTemplate"));
    auto *example = window->findChild<ui::ElidedLabel *>(QStringLiteral("batchTemplateExample"));
    auto *page = window->findChild<QScrollArea *>(QStringLiteral("batchPageScroll"));
    ASSERT_TRUE(dock && nameTemplate && example && page);
    // Scrolled to, as the user does on a screen too low for the whole page.
    page->ensureWidgetVisible(example);
    page->ensureWidgetVisible(nameTemplate);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nameTemplate->isVisible() && !nameTemplate->visibleRegion().isEmpty(); },
                                kDesktopTimeoutMs));
    movePointerThroughX(nameTemplate->mapToGlobal(nameTemplate->rect().center()));
    sendThroughX({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return nameTemplate->hasFocus(); }, kDesktopTimeoutMs));
    sendThroughX({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    sendThroughX({QStringLiteral("type"), QStringLiteral("{name}_mastered_final")});
    const QString name = QStringLiteral("Recording_mastered_final.wav");
    ASSERT_TRUE(QTest::qWaitFor([&] { return example->text() == QStringLiteral("Example: ") + name; }, kDesktopTimeoutMs))
        << example->text().toStdString();
    settle();
    std::printf("[ sizes    ] the example: %d wide in a column of %d, the name %d\n", example->width(), dock->width(),
                example->fontMetrics().horizontalAdvance(name));
    ASSERT_LE(example->fontMetrics().horizontalAdvance(name), dock->width() - 40) << "the column cannot hold the name";
    const QStringList lines = example->lines();
    expectLinesInside(example, dock, lines, true);
    EXPECT_EQ(lines.join(QLatin1Char(' ')).simplified().toStdString(), "Example: " + name.toStdString());
    shot(QStringLiteral("batch-name-example"));

    window->messageHook = {};
    int shownHeight = 0;
    int grownHeight = 0;
    onDialog = [&](QDialog *dialog) {
        dialog->show();
        EXPECT_TRUE(waitForWindowManager(dialog)) << describeManaged(dialog).toStdString();
        EXPECT_TRUE(waitForLayoutSettled(dialog));
        shownHeight = dialog->height();
        auto *links = dialog->findChild<QLabel *>(QStringLiteral("aboutLinks"));
        auto *refused = dialog->findChild<QLabel *>(QStringLiteral("aboutLinkRefused"));
        if (links && refused) {
            // The website's link is the line's first text.
            const int first = links->fontMetrics().horizontalAdvance(QStringLiteral("corvane"));
            movePointerThroughX(links->mapToGlobal(QPoint(links->contentsRect().left() + first / 2, links->height() / 2)));
            sendThroughX({QStringLiteral("click"), QStringLiteral("1")});
            EXPECT_TRUE(QTest::qWaitFor([&] { return refused->isVisible(); }, kDesktopTimeoutMs)) << "the click said nothing";
            EXPECT_TRUE(waitForLayoutSettled(dialog));
            EXPECT_TRUE(waitForWindowManager(dialog, [dialog](const ManagedWindow &managed) {
                return managed.client.height() == dialog->height();
            })) << describeManaged(dialog).toStdString();
            grownHeight = dialog->height();
            for (QLabel *label : dialog->findChildren<QLabel *>()) {
                const bool oneLine = !label->wordWrap() && !Qt::mightBeRichText(label->text());
                if (label->isVisible())
                    expectLinesInside(label, dialog, oneLine ? QStringList{label->text()} : QStringList{});
            }
            screenShot(QStringLiteral("about-link-refused"));
        }
        dialog->reject();
        return dialog->result();
    };
    window->openDialog(QStringLiteral("about"));
    ASSERT_EQ(dialogs, QStringList{QStringLiteral("aboutDialog")});
    std::printf("[ sizes    ] the About box: %d high, %d with the refused link\n", shownHeight, grownHeight);
    EXPECT_GT(grownHeight, shownHeight);
}

TEST_F(RealWindowLayout, EffectAndStatisticsWindowsOpenOnTheWindowAtTheSizeOfTheirContent)
{
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    showMaximized();
    ASSERT_TRUE(window->openFiles({wave}));
    settle();
    window->editorServices().openDialog(QStringLiteral("effect:parametricEq"));
    window->findAction(QStringLiteral("panels.statistics.show"))->trigger();
    const QRect host = managedFrame(window.get());
    for (const char *name : {"effectDialog.parametricEq", "statisticsWindow"}) {
        SCOPED_TRACE(name);
        QWidget *floating = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String(name) && top->isVisible())
                floating = top;
        ASSERT_NE(floating, nullptr);
        ASSERT_TRUE(waitForWindowManager(floating)) << describeManaged(floating).toStdString();
        floating->raise();
        EXPECT_TRUE(waitForLayoutSettled(floating)) << "the window kept moving";
        const QRect frame = managedFrame(floating);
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
    // A noise print of the file, so that the Noise Reduction window describes one.
    auto *item = qobject_cast<services::WaveItem *>(window->session()->activeItem());
    ASSERT_NE(item, nullptr);
    item->selection()->setRange({0, 24000});
    window->findAction(QStringLiteral("editor.captureNoisePrint"))->trigger();
    waitIdle();
    item->selection()->setRange({0, 0});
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
            // Every page of a panel with pages (Batch Process and Match Loudness).
            for (QTabWidget *pages : entry.dock->findChildren<QTabWidget *>()) {
                for (int page = 1; page < pages->count(); ++page) {
                    SCOPED_TRACE(pages->tabText(page).toStdString());
                    pages->setCurrentIndex(page);
                    settle();
                    expectPanelsWhole();
                    panels.add(id + QLatin1Char('/') + pages->tabText(page), entry.dock->grab().toImage());
                }
                pages->setCurrentIndex(0);
                settle();
            }
            // The Files list shows the whole Duration beside the name, or scrolls to it.
            if (auto *tree = entry.dock->findChild<QTreeWidget *>(QStringLiteral("filesList"))) {
                EXPECT_TRUE(durationReachable(tree)) << "the Duration column runs past the list's edge";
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
        ASSERT_TRUE(waitForWindowManager(floating)) << describeManaged(floating).toStdString();
        EXPECT_TRUE(waitForLayoutSettled(floating)) << "the window kept moving";
        EXPECT_TRUE(area.contains(managedFrame(floating)));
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
        // The file is mono: a window names no channel it does not have.
        static const QRegularExpression otherChannel(QStringLiteral("\\bChannel [2-9]\\b"));
        for (QWidget *control : floating->findChildren<QWidget *>()) {
            if (!control->isVisible())
                continue;
            QString text;
            if (const auto *button = qobject_cast<const QAbstractButton *>(control))
                text = button->text();
            else if (const auto *label = qobject_cast<const QLabel *>(control))
                text = label->text();
            else if (const auto *row = qobject_cast<const ui::SliderRow *>(control))
                text = row->label();
            EXPECT_FALSE(otherChannel.match(text).hasMatch()) << describe(control).toStdString() << " \"" << text.toStdString() << "\"";
        }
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return time->isFloating(); }, kDesktopTimeoutMs));
    ASSERT_TRUE(waitForWindowManager(time)) << describeManaged(time).toStdString();
    doubleClickTitle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !time->isFloating(); }, kDesktopTimeoutMs));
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

// A file of some seconds and a session open, Window > Workspace > Reset Default with the file
// in front, with the multitrack view and with the mixer: the Files list keeps every row's
// Duration whole in view, the Zoom panel's buttons stand in one row, the Time panel shows its
// time without a scroll bar, docked and floating, and the mixer its strips whole.
TEST_F(RealWindowLayout, AfterResetDefaultTheFilesListAndTheBottomRowKeepTheirTextsWhole)
{
    const QString wave = makeWave(QStringLiteral("Interview.wav"), 14.573);
    const QString session = makeSession(QStringLiteral("Mix.cvaudio"));
    showMaximized();
    ASSERT_TRUE(window->openFiles({wave, session}));
    settle();
    const auto resetDefault = [&] {
        window->findAction(QStringLiteral("app.resetWorkspace"))->trigger();
        settle();
    };
    const auto expectWhole = [&](const QString &name) {
        SCOPED_TRACE(name.toStdString());
        expectPanelsWhole();
        auto *tree = window->findChild<QTreeWidget *>(QStringLiteral("filesList"));
        ASSERT_TRUE(tree && tree->isVisible());
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        const QHeaderView *header = tree->header();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *row = tree->topLevelItem(i);
            const int text = QFontMetrics(row->font(2)).horizontalAdvance(row->text(2));
            EXPECT_GE(header->sectionSize(2), text) << row->text(2).toStdString();
            EXPECT_TRUE(durationReachable(tree)) << "the Duration column ends past the list's edge: " << row->text(2).toStdString() << " cut";
        }
        QWidget *zoom = window->findChild<QWidget *>(QStringLiteral("editor.zoomPanel"));
        ASSERT_NE(zoom, nullptr);
        int top = -1;
        int buttons = 0;
        for (QToolButton *button : zoom->findChildren<QToolButton *>()) {
            if (button->isHidden())
                continue;
            ++buttons;
            if (top < 0)
                top = button->y();
            EXPECT_EQ(button->y(), top) << button->objectName().toStdString() << " wrapped onto another row";
        }
        EXPECT_EQ(buttons, 9);
        QDockWidget *time = window->dockOf(QStringLiteral("time"));
        auto *scroll = time ? qobject_cast<QScrollArea *>(time->widget()) : nullptr;
        ASSERT_TRUE(scroll && time->isVisible());
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
            << "the Time panel is " << scroll->viewport()->width() << " wide, its time needs "
            << scroll->widget()->minimumSizeHint().width();
        shot(name);
    };

    window->showPanel(QStringLiteral("editor"));
    settle();
    resetDefault();
    expectWhole(QStringLiteral("reset-waveform"));
    window->showPanel(QStringLiteral("multitrack"));
    settle();
    expectWhole(QStringLiteral("reset-then-multitrack"));
    resetDefault();
    expectWhole(QStringLiteral("reset-multitrack"));
    QDockWidget *mixer = window->dockOf(QStringLiteral("mixer"));
    ASSERT_NE(mixer, nullptr);
    window->showPanel(QStringLiteral("mixer"));
    settle();
    expectMixerStripsWhole(mixer);
    expectWhole(QStringLiteral("reset-then-mixer"));
    resetDefault();
    window->showPanel(QStringLiteral("mixer"));
    settle();
    expectMixerStripsWhole(mixer);
    expectWhole(QStringLiteral("reset-mixer"));

    // Floated, the Time panel's window is as wide as its time.
    QDockWidget *time = window->dockOf(QStringLiteral("time"));
    time->setFloating(true);
    ASSERT_TRUE(waitForWindowManager(time)) << describeManaged(time).toStdString();
    EXPECT_TRUE(waitForLayoutSettled(time));
    auto *scroll = qobject_cast<QScrollArea *>(time->widget());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
        << "floating " << scroll->viewport()->width() << " wide, its time needs " << scroll->widget()->minimumSizeHint().width();
    screenShot(QStringLiteral("time-floating"));
}

// The window made narrower and then wide again: the left column comes back to its width, with
// the tabs' titles and the Markers list's columns whole, as a workspace laid it out.
TEST_F(RealWindowLayout, TheLeftColumnTakesItsWidthAgainWhenTheWindowWidensAgain)
{
    // A path the Properties panel shows whole in a column of a laptop's screen.
    const QString wave = makeWave(QStringLiteral("Take.wav"), 14.573);
    showMaximized();
    ASSERT_TRUE(window->openFiles({wave}));
    settle();
    QDockWidget *files = window->dockOf(QStringLiteral("files"));
    ASSERT_TRUE(files && files->isVisible());
    const int wide = files->width();

    window->showNormal();
    ASSERT_NO_FATAL_FAILURE(expectMaximized(false));
    // As narrow as the window goes: its docks and views at their least widths.
    const QSize narrow(window->minimumSizeHint().width(), area.height() * 9 / 10);
    window->resize(narrow);
    ASSERT_TRUE(waitForWindowManager(window.get(), [&](const ManagedWindow &managed) {
        return !managed.maximized() && managed.client.width() < area.width() * 3 / 4;
    })) << "the window manager did not narrow the window to " << narrow.width() << ": "
         << describeManaged(window.get()).toStdString();
    settle();
    ASSERT_LT(files->width(), wide) << "the narrower window kept the column's width: nothing to come back to";
    shot(QStringLiteral("left-column-narrow"));

    window->showMaximized();
    ASSERT_NO_FATAL_FAILURE(expectMaximized(true));
    settle();
    EXPECT_GE(files->width(), wide - 2) << "the left column stayed narrow";
    for (const char *id : {"markers", "properties"}) {
        SCOPED_TRACE(id);
        window->showPanel(QLatin1String(id));
        settle();
        expectPanelsWhole();
    }
    for (QTabBar *bar : window->findChildren<QTabBar *>(Qt::FindDirectChildrenOnly)) {
        if (bar->isVisible())
            expectTabTitlesReadable(bar);
    }
    shot(QStringLiteral("left-column-wide-again"));
}

// A Format of two lines in a side column (WAV's long codec name) after a new file's one line:
// the row takes the two lines at once, not only after something else refreshes the panel.
TEST_F(RealWindowLayout, ThePropertiesPanelGivesATwoLineFormatItsTwoLinesAfterSwitchingFiles)
{
    const QString wav = makeWave(QStringLiteral("Long.wav"), 0.5);
    showMaximized();
    ASSERT_TRUE(window->openFiles({wav}));
    services::OpenItem *created = nullptr;
    ASSERT_TRUE(window->session()->newFile(services::NewFileSettings{}, &created).ok);
    window->showPanel(QStringLiteral("properties"));
    settle();
    QDockWidget *properties = window->dockOf(QStringLiteral("properties"));
    ASSERT_TRUE(properties && window->isPanelVisible(QStringLiteral("properties")));
    // The narrowest column a workspace makes, where the codec name takes two lines.
    window->resizeDocks({properties}, {ui::Workspaces::sideWidth(0)}, Qt::Horizontal);
    settle();
    auto *format = properties->findChild<ui::ElidedLabel *>(QStringLiteral("propFormat"));
    auto *rate = properties->findChild<ui::ElidedLabel *>(QStringLiteral("propSampleRate"));
    ASSERT_TRUE(format && rate);
    const QList<services::OpenItem *> items = window->session()->items();
    ASSERT_EQ(items.size(), 2);
    for (int round = 0; round < 2; ++round)
        for (services::OpenItem *item : items) {
            window->session()->setActiveItem(item);
            settle();
            SCOPED_TRACE(format->text().toStdString());
            const int lines = int(format->lines().size());
            ASSERT_EQ(lines, item == created ? 1 : 2) << "the WAV's Format does not take two lines: nothing to check";
            EXPECT_GE(format->height(), format->heightForWidth(format->width())) << "its lines are clipped";
            EXPECT_LE(format->geometry().bottom(), rate->geometry().top()) << "the next row stands over its lines";
            shot(QStringLiteral("properties-format-%1").arg(lines));
        }
}

// The name asked for a new workspace: the window manager shows the dialog's title whole.
TEST_F(RealWindowLayout, TheNewWorkspaceDialogShowsItsWholeTitle)
{
    showMaximized();
    window->textHook = nullptr;
    QRect frame;
    QRect inside;
    QString title;
    // A dialog that is not run through the window's dialog hook waits where no test can
    // answer it: a deadline closes it. The hook's own dialog is the test's to close, however
    // long the window manager takes to frame it.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    onDialog = [&](QDialog *dialog) {
        deadline.stop();
        dialog->show();
        // The frame as the window manager drew it: the program may never hear of it.
        ManagedWindow framed;
        EXPECT_TRUE(waitForWindowManager(dialog, [&framed](const ManagedWindow &managed) {
            framed = managed;
            return managed.extents.top() > 0;
        })) << "the window manager framed no title bar: " << describeManaged(dialog).toStdString();
        EXPECT_TRUE(waitForLayoutSettled(dialog));
        frame = framed.frame();
        inside = framed.client;
        title = dialog->windowTitle();
        screenShot(QStringLiteral("new-workspace"));
        dialog->reject();
        return dialog->result();
    };
    deadline.start(kDesktopTimeoutMs);
    window->findAction(QStringLiteral("app.saveWorkspace"))->trigger();
    deadline.stop();
    ASSERT_EQ(dialogs, QStringList{QStringLiteral("workspaceName")}) << "the dialog went round the dialog hook";
    EXPECT_EQ(title, QStringLiteral("New Workspace"));
    // The title bar holds the title in the window manager's face (openbox: sans, 8 points,
    // bold) and the icon and three buttons, each with the room around it half again the bar's
    // height (where "New W...space" stood in a frame of 200 pixels).
    const int bar = inside.top() - frame.top();
    QFont face(QStringLiteral("Sans"));
    face.setPointSize(8);
    face.setBold(true);
    EXPECT_GE(frame.width(), QFontMetrics(face).horizontalAdvance(title) + 6 * bar)
        << "a title bar of " << frame.width() << " pixels elides \"" << title.toStdString() << "\"";
    EXPECT_TRUE(window->workspaces()->userWorkspaces().isEmpty());
}

// Panels come and go as users open them: a panel shown on the right and closed again, the
// window made narrow and maximized again, one workspace chosen after another. After each,
// every panel's texts are whole, as after a workspace chosen once, and the left column keeps
// its width (opening a right column had narrowed it from about 315 to 225 pixels for good).
TEST_F(RealWindowLayout, PanelsThatComeAndGoLeaveEveryTextWhole)
{
    const QString wave = makeWave(QStringLiteral("Interview.wav"), 8.5);
    const QString session = makeSession(QStringLiteral("Mix.cvaudio"));
    showMaximized();
    ASSERT_TRUE(window->openFiles({wave, session}));
    settle();
    const auto measure = [&](const QString &name) {
        SCOPED_TRACE(name.toStdString());
        expectPanelsWhole();
        expectFileNamesShown(shot(QStringLiteral("come-and-go-") + name));
        auto *tree = window->findChild<QTreeWidget *>(QStringLiteral("filesList"));
        ASSERT_TRUE(tree);
        EXPECT_GE(tree->header()->sectionSize(0), 150) << "the names cut to a few letters";
        // The row of small panels under the view shows each one's controls across, without
        // scrolling sideways (the Time panel's time was cut under a scroll bar, the Transport's
        // buttons on two rows).
        for (const char *id : {"time", "transport", "zoom", "selectionView"}) {
            QDockWidget *dock = window->dockOf(QLatin1String(id));
            auto *scroll = dock ? qobject_cast<QScrollArea *>(dock->widget()) : nullptr;
            ASSERT_TRUE(scroll && scroll->widget()) << id;
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
                << id << " scrolls sideways: " << scroll->viewport()->width() << " for " << scroll->widget()->minimumSizeHint().width();
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
                << id << " scrolls down: " << scroll->viewport()->height() << " for " << scroll->widget()->minimumSizeHint().height();
        }
    };
    QDockWidget *files = window->dockOf(QStringLiteral("files"));
    ASSERT_TRUE(files && files->isVisible());
    const int wide = files->width();

    for (const char *id : {"batchProcess", "history", "phaseMeter"}) {
        SCOPED_TRACE(id);
        window->showPanel(QLatin1String(id));
        settle();
        ASSERT_TRUE(window->isPanelVisible(QLatin1String(id)));
        measure(QStringLiteral("open-") + QLatin1String(id));
        window->dockOf(QLatin1String(id))->close();
        settle();
        EXPECT_GE(files->width(), wide - 2) << "the left column stayed narrow";
        measure(QStringLiteral("closed-") + QLatin1String(id));
    }

    window->showPanel(QStringLiteral("mixer"));
    settle();
    window->showNormal();
    ASSERT_NO_FATAL_FAILURE(expectMaximized(false));
    window->resize(900, 700);
    ASSERT_TRUE(waitForWindowManager(window.get(), [&](const ManagedWindow &managed) {
        return !managed.maximized() && managed.client.width() < area.width() * 3 / 4;
    })) << "the window manager did not narrow the window to 900: " << describeManaged(window.get()).toStdString();
    settle();
    window->showMaximized();
    ASSERT_NO_FATAL_FAILURE(expectMaximized(true));
    settle();
    measure(QStringLiteral("maximized-again"));
    QDockWidget *mixer = window->dockOf(QStringLiteral("mixer"));
    ASSERT_TRUE(mixer && window->isPanelVisible(QStringLiteral("mixer")));
    expectMixerStripsWhole(mixer);

    const QStringList names = ui::Workspaces::builtInWorkspaces();
    for (const QString &from : names)
        for (const QString &to : names) {
            if (from == to)
                continue;
            window->workspaces()->switchWorkspace(from);
            settle();
            window->workspaces()->switchWorkspace(to);
            settle();
            const auto tag = [](QString name) { return name.toLower().replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char('/')); };
            measure(tag(from) + QStringLiteral("-then-") + tag(to));
        }
}


namespace {

// The room a list's cell gives its text: the style's margin on either side of it.
int cellTextMargin(const QWidget *view)
{
    return 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
}

// A column ends in the list's view, or the list scrolls sideways to it.
bool reachable(const QAbstractItemView *view, const QHeaderView *header, int section)
{
    const QScrollBar *across = view->horizontalScrollBar();
    return header->sectionPosition(section) + header->sectionSize(section) <= view->viewport()->width()
           || (across->isVisible() && across->maximum() > 0);
}

// The list's edge falls between two columns: none that starts in view is cut by it.
void expectEdgeBetweenColumns(const QAbstractItemView *view, const QHeaderView *header)
{
    const int cut = columnCutAtEdge(view, header);
    EXPECT_EQ(cut, -1) << view->objectName().toStdString() << " cuts \""
                       << header->model()->headerData(cut, Qt::Horizontal).toString().toStdString() << "\" at its edge";
}

// Whether the text stands whole in the room: on one line, or wrapped at its spaces into
// lines the room holds, none of them wider than it.
bool textFits(const QFontMetrics &metrics, const QString &text, const QRect &room)
{
    const QRect lines = metrics.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, text);
    return lines.width() <= room.width() && lines.height() <= room.height();
}

} // namespace

// A file of four minutes with markers late in it, at the window sizes users give it, from the
// least a small screen's window takes to maximized, each reached from another, in Default and
// Edit Audio, with the mixer in front and behind: the Markers list shows its times whole, or
// scrolls to them (it cut "3:56.…" while Duration and an empty Description kept their room),
// and its names and types whole where it has room for them, the strip under the view its rows
// whole without a scroll bar whatever size came before, the Time panel its time
// whole without a scroll bar ("0:02.0" under one), the Effects Rack its tabs ("Track Effe"),
// the Files list its name with the Duration in view or scrolled to, the Favorites panel what
// it records ("Nothing yet - apply effects or edits to record them." cut at its edge), the
// selection fields their times ("):00.000"), and every panel in view its buttons, labels and
// boxes whole or scrolled to. With the multitrack view in front the side columns keep the
// width the waveform leaves them (its bar in one row took all but 125 pixels of them) and
// have it back once the waveform is in front; in Mastering and Analysis the Frequency
// Analysis panel shows "Scan Selection" and "Clear Holds" whole.
TEST_F(RealWindowLayout, TheTextsOfNarrowPanelsStayWholeAtEveryWindowSize)
{
    const QString session = makeSession(QStringLiteral("Mix.cvaudio"));
    const QString wave = makeWave(QStringLiteral("Interview.wav"), 240.0, 8000, 1);
    showMaximized();
    ASSERT_TRUE(window->openFiles({session, wave}));
    settle();
    auto *item = qobject_cast<services::WaveItem *>(window->session()->activeItem());
    ASSERT_NE(item, nullptr);
    services::SessionItem *mix = nullptr;
    for (services::OpenItem *open : window->session()->items())
        if (auto *found = qobject_cast<services::SessionItem *>(open))
            mix = found;
    ASSERT_NE(mix, nullptr);
    // sox: 240 s at 8000 Hz; a cue near the end, a short range and a long one, in the file's
    // frames and the session's alike.
    const struct {
        double start;
        double length;
        const char *name;
        model::MarkerType type;
    } markers[] = {{236.125, 0.0, "Marker 01", model::MarkerType::Cue},
                   {2.0, 2.5, "Marker 02", model::MarkerType::Subclip},
                   {1.0, 230.0, "Marker 03", model::MarkerType::Cue}};
    for (const auto &[start, length, name, type] : markers) {
        model::Marker marker;
        marker.name = QLatin1String(name);
        marker.type = type;
        marker.start = core::Frames(start * 8000);
        marker.length = core::Frames(length * 8000);
        ASSERT_NE(item->document()->addMarker(marker), 0u);
        const double rate = mix->session()->data()->settings.sampleRate;
        marker.start = core::Frames(start * rate);
        marker.length = core::Frames(length * rate);
        ASSERT_NE(mix->session()->addMarker(marker), 0u);
    }
    settle();

    int markerTextsMeasured = 0; // states whose Markers list had room for every text
    const auto expectMarkerTimesWhole = [&] {
        auto *table = window->findChild<QTableWidget *>(QStringLiteral("markersTable"));
        ASSERT_TRUE(table && table->isVisible());
        ASSERT_EQ(table->rowCount(), 3);
        const QHeaderView *header = table->horizontalHeader();
        expectEdgeBetweenColumns(table, header);
        for (int column = 0; column < table->columnCount(); ++column) {
            const QString title = table->horizontalHeaderItem(column)->text();
            if (title != QLatin1String("Start") && title != QLatin1String("End") && title != QLatin1String("Duration"))
                continue;
            EXPECT_TRUE(reachable(table, header, column)) << title.toStdString() << " ends past the list's edge, with no way to scroll to it";
            for (int row = 0; row < table->rowCount(); ++row) {
                const QString text = table->item(row, column)->text();
                EXPECT_GE(header->sectionSize(column),
                          table->fontMetrics().horizontalAdvance(text) + cellTextMargin(table))
                    << title.toStdString() << " cuts \"" << text.toStdString() << "\"";
            }
        }
        // Where the list holds every column that has text at that text's width, each shows it
        // whole: an empty column gives way first ("Marke…" and "Subc…" stood beside an empty
        // Description of 95 pixels in a column of 384).
        QList<int> needs;
        int whole = 0;
        QString widths;
        for (int column = 0; column < table->columnCount(); ++column) {
            int need = 0;
            for (int row = 0; row < table->rowCount(); ++row)
                need = std::max(need, table->fontMetrics().horizontalAdvance(table->item(row, column)->text()));
            need = need > 0 ? std::max(need + cellTextMargin(table), header->sectionSizeHint(column)) : 0;
            needs.append(need);
            whole += need;
            widths += QStringLiteral(" %1 %2 (needs %3)")
                          .arg(table->horizontalHeaderItem(column)->text())
                          .arg(header->sectionSize(column))
                          .arg(need);
        }
        std::printf("[ sizes    ] markers list %d wide:%s\n", table->viewport()->width(), qPrintable(widths));
        if (whole > table->viewport()->width())
            return;
        ++markerTextsMeasured;
        for (int column = 0; column < table->columnCount(); ++column)
            EXPECT_GE(header->sectionSize(column), needs.at(column))
                << table->horizontalHeaderItem(column)->text().toStdString() << " cut in a list " << table->viewport()->width()
                << " wide, where its columns with text need " << whole;
    };
    const auto expectTimeWhole = [&] {
        QDockWidget *time = window->dockOf(QStringLiteral("time"));
        auto *scroll = time ? qobject_cast<QScrollArea *>(time->widget()) : nullptr;
        ASSERT_TRUE(scroll && time->isVisible());
        auto *display = time->findChild<QLabel *>(QStringLiteral("editor.timeDisplay"));
        ASSERT_TRUE(display && display->isVisible());
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
            << "the Time panel scrolls sideways: " << scroll->viewport()->width() << " for "
            << scroll->widget()->minimumSizeHint().width();
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "the Time panel scrolls down";
        const QRect place(display->mapTo(scroll->viewport(), QPoint(0, 0)), display->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(place)) << "the time stands past the panel's edge";
        EXPECT_LE(display->fontMetrics().horizontalAdvance(display->text()), display->contentsRect().width())
            << "\"" << display->text().toStdString() << "\" in " << display->contentsRect().width() << " pixels";
        EXPECT_LE(display->fontMetrics().height(), display->contentsRect().height());
    };
    const auto expectRackTabsWhole = [&] {
        auto *tabs = window->findChild<ui::SegmentedControl *>(QStringLiteral("rackTabs"));
        // The tabs are a session's: its clips' effects and its tracks'.
        ASSERT_NE(tabs, nullptr);
        ASSERT_EQ(tabs->isVisible(), window->session()->activeItem() == mix);
        if (!tabs->isVisible())
            return;
        for (int i = 0; i < tabs->count(); ++i) {
            const QRect segment = tabs->segmentRect(i);
            const QString text = tabs->segment(i).text;
            EXPECT_LE(tabs->fontMetrics().horizontalAdvance(text), segment.width()) << text.toStdString();
            // Seen on the screen: inside the control, and the control inside what shows it.
            EXPECT_LE(segment.right(), tabs->width() - 1) << text.toStdString() << " runs past the control";
            QRect shown = tabs->rect();
            for (const QWidget *up = tabs->parentWidget(); up; up = up->parentWidget()) {
                shown &= QRect(tabs->mapFrom(up, QPoint(0, 0)), up->size());
                if (up->isWindow())
                    break;
            }
            EXPECT_GE(shown.right(), segment.right()) << text.toStdString() << " cut at " << shown.right();
        }
    };
    const auto expectFavoritesStepsWhole = [&] {
        auto *steps = window->findChild<QListWidget *>(QStringLiteral("favoritesRecordedSteps"));
        ASSERT_TRUE(steps && steps->isVisible());
        ASSERT_GT(steps->count(), 0);
        for (int i = 0; i < steps->count(); ++i) {
            const QListWidgetItem *step = steps->item(i);
            const QRect cell = steps->visualItemRect(step);
            EXPECT_TRUE(textFits(steps->fontMetrics(), step->text(), cell.adjusted(0, 0, -cellTextMargin(steps), 0)))
                << "\"" << step->text().toStdString() << "\" in " << cell.width() << "x" << cell.height();
            EXPECT_LE(cell.right(), steps->viewport()->width() - 1) << "the line runs past the list's edge";
        }
    };

    // The six times under the view, each whole in its field and so shown from its start
    // (a field too narrow for "0:00.000" showed "):00.000", scrolled to its end).
    const auto expectSelectionFieldsWhole = [&] {
        for (const char *name : {"editor.selection.start", "editor.selection.end", "editor.selection.duration",
                                 "editor.view.start", "editor.view.end", "editor.view.duration"}) {
            auto *field = window->findChild<QLineEdit *>(QLatin1String(name));
            ASSERT_TRUE(field && field->isVisible()) << name;
            EXPECT_LE(field->fontMetrics().horizontalAdvance(field->text()), fieldTextRoom(field))
                << name << " \"" << field->text().toStdString() << "\" in " << field->width() << " pixels";
        }
    };
    // The widths of the side columns' docks in front, left then right.
    const auto columnWidths = [&] {
        QList<int> widths;
        for (const Qt::DockWidgetArea side : {Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea})
            for (const ui::MainWindow::PanelEntry &entry : window->panels()) {
                QDockWidget *dock = entry.dock;
                if (dock && !dock->isFloating() && window->isPanelVisible(entry.panel->id())
                    && window->dockWidgetArea(dock) == side) {
                    widths.append(dock->width());
                    break;
                }
            }
        return widths;
    };
    // The side columns as a workspace made them, a fifth of the window and at least 260 pixels,
    // where the view in the middle leaves them the room: narrower only with that view at the
    // least width it asks.
    const auto expectColumnsAtTheirWidth = [&] {
        const QList<int> widths = columnWidths();
        ASSERT_FALSE(widths.isEmpty()) << "no side column";
        const QWidget *middle = window->centralWidget();
        const bool middleAtItsLeast = middle->width() <= middle->minimumSizeHint().width();
        for (const int width : widths)
            EXPECT_TRUE(width == ui::Workspaces::sideWidth(window->width()) || middleAtItsLeast)
                << "a column " << width << " wide beside a view " << middle->width() << " wide that asks "
                << middle->minimumSizeHint().width() << ", in a window " << window->width() << " wide";
    };

    ContactSheet sheet(QStringLiteral("narrow-texts-") + screenTag());
    const auto measure = [&](const QString &state) {
        SCOPED_TRACE(state.toStdString());
        for (const char *id : {"files", "markers", "effectsRack", "favorites", "files"}) {
            SCOPED_TRACE(id);
            window->showPanel(QLatin1String(id));
            settle();
            ASSERT_TRUE(window->isPanelVisible(QLatin1String(id)));
            if (QLatin1String(id) == QLatin1String("favorites")) {
                auto *record = window->findChild<QAbstractButton *>(QStringLiteral("favoritesRecord"));
                ASSERT_NE(record, nullptr);
                if (!record->isChecked())
                    record->click();
                settle();
                expectFavoritesStepsWhole();
            } else if (QLatin1String(id) == QLatin1String("markers")) {
                expectMarkerTimesWhole();
            } else if (QLatin1String(id) == QLatin1String("effectsRack")) {
                expectRackTabsWhole();
            } else {
                auto *files = window->findChild<QTreeWidget *>(QStringLiteral("filesList"));
                ASSERT_TRUE(files && files->isVisible());
                expectTextsWhole(window->dockOf(QStringLiteral("files")));
                EXPECT_TRUE(reachable(files, files->header(), 2)) << "the Duration column runs past the list's edge";
            }
            expectTimeWhole();
            expectSelectionFieldsWhole();
            // Every panel in view: its buttons, labels and boxes whole, or scrolled to.
            expectPanelsWhole();
            sheet.add(state + QLatin1Char(' ') + QLatin1String(id), window->screen()->grabWindow(window->winId()).toImage());
        }
        // The strip under the view, whatever size the window had before.
        std::printf("[ sizes    ] %s: window %dx%d, %s\n", qPrintable(state), window->width(), window->height(),
                    qPrintable(expectStripWhole()));
    };

    struct Size {
        const char *name;
        QSize size; // empty: maximized
    };
    // Each size reached from another: narrower and wider, lower and higher, and maximized.
    for (const Size &size : {Size{"1000x800", QSize(1000, 800)}, Size{"900x700", QSize(900, 700)},
                             Size{"1000x800-after-900x700", QSize(1000, 800)}, Size{"maximized", QSize()},
                             Size{"900x700-after-maximized", QSize(900, 700)}}) {
        if (size.size.isEmpty()) {
            window->showMaximized();
            ASSERT_NO_FATAL_FAILURE(expectMaximized(true));
        } else {
            window->showNormal();
            ASSERT_NO_FATAL_FAILURE(expectMaximized(false));
            window->resize(size.size);
            const QSize wanted = size.size.boundedTo(area.size());
            ASSERT_TRUE(waitForWindowManager(window.get(), [&](const ManagedWindow &managed) {
                return !managed.maximized() && managed.client.width() <= wanted.width()
                       && std::abs(managed.client.width() - wanted.width()) < 40;
            })) << "the window manager did not make the window " << size.name << ": " << describeManaged(window.get()).toStdString();
        }
        settle();
        // Default as the window left it at its size before, then each workspace as it comes.
        window->session()->setActiveItem(item);
        window->workspaces()->switchWorkspace(QStringLiteral("Default"));
        settle();
        measure(QLatin1String(size.name) + QStringLiteral("-default-as-left"));
        for (const char *workspace : {"Default", "Edit Audio"})
            for (const bool mixerInFront : {false, true}) {
                // The mixer shows the session's strips, the other panels the session's. Each state
                // from the workspace as it comes for that view, not as the state before left it.
                window->session()->setActiveItem(mixerInFront ? static_cast<services::OpenItem *>(mix) : item);
                settle();
                window->workspaces()->switchWorkspace(QLatin1String(workspace));
                window->workspaces()->resetWorkspace();
                settle();
                if (mixerInFront)
                    window->showPanel(QStringLiteral("mixer"));
                settle();
                QString state = QStringLiteral("%1-%2%3").arg(QLatin1String(size.name), QLatin1String(workspace),
                                                              mixerInFront ? QStringLiteral("-mixer") : QString());
                measure(state.toLower().replace(QLatin1Char(' '), QLatin1Char('-')));
                if (!mixerInFront)
                    continue;
                // The multitrack view asks more room than the columns beside it leave; once the
                // file's waveform is in front again, the columns have their width back.
                // The multitrack view takes no more of the columns' width than the waveform
                // leaves them, and once the waveform is in front again the columns have their
                // width back.
                SCOPED_TRACE("back to the waveform after " + state.toStdString());
                expectColumnsAtTheirWidth();
                const QList<int> besideTheSession = columnWidths();
                window->session()->setActiveItem(item);
                settle();
                expectColumnsAtTheirWidth();
                EXPECT_EQ(columnWidths(), besideTheSession) << "the multitrack view took width from the side columns";
            }
        // The analysis panels in the right column: the Frequency Analysis panel's buttons and
        // boxes whole in the narrowest column ("Scan Selection" and "Clear Holds" were cut).
        window->session()->setActiveItem(item);
        window->workspaces()->switchWorkspace(QStringLiteral("Mastering and Analysis"));
        window->workspaces()->resetWorkspace();
        settle();
        {
            SCOPED_TRACE(std::string(size.name) + " Mastering and Analysis");
            ASSERT_TRUE(window->isPanelVisible(QStringLiteral("frequencyAnalysis")));
            expectPanelsWhole();
            expectSelectionFieldsWhole();
            sheet.add(QLatin1String(size.name) + QStringLiteral("-mastering"), window->screen()->grabWindow(window->winId()).toImage());
        }
    }
    // A maximized window on a large screen has a column wide enough for the list's texts.
    if (area.width() >= 1600) {
        EXPECT_GT(markerTextsMeasured, 0) << "the Markers list never had room for its texts: their widths went unmeasured";
    }
}

// The strip of Time, Transport, Zoom and Selection/View under the view, and the Levels panel
// above it, at each window size as a user reaches it from another by hand: the strip's panels
// show their rows whole, with neither scroll bar (the View row had hidden under one, the
// Duration column was cut to "Durat" and the Transport's "Stopped" to its upper half at 900
// by 700 reached from 1000 by 800), and the Levels panel keeps no more height than the
// workspace gives it at that size (after Reset Default on a large window it kept 200 pixels
// in a window of 900, taking them from the waveform), unless the user gave it a height.
TEST_F(RealWindowLayout, TheBottomStripGivesItsPanelsTheirRowsWhateverSizeCameBefore)
{
    const QString wave = makeWave(QStringLiteral("Interview.wav"), 14.573);
    showMaximized();
    ASSERT_TRUE(window->openFiles({wave}));
    settle();
    QDockWidget *levels = window->dockOf(QStringLiteral("levels"));
    ASSERT_TRUE(levels && window->isPanelVisible(QStringLiteral("levels")));

    const auto measure = [&](const QString &state, bool heightsOfTheWorkspace = true) {
        SCOPED_TRACE(state.toStdString());
        const QString figures = QStringLiteral("%1: window %2x%3, view %4 high, Levels %5, ")
                                    .arg(state)
                                    .arg(window->width())
                                    .arg(window->height())
                                    .arg(window->centralWidget()->height())
                                    .arg(levels->height())
                                + expectStripWhole();
        // The workspace's share of the window's height for the Levels panel and its tab bar
        // (a sixth, at least 110 pixels), or what its meters need where that is more.
        auto *levelsScroll = qobject_cast<QScrollArea *>(levels->widget());
        const int share = std::max(110, window->height() / 6);
        const int own = levels->height() - levelsScroll->viewport()->height() + levelsScroll->widget()->minimumSizeHint().height();
        if (heightsOfTheWorkspace) {
            EXPECT_LE(levels->height(), std::max(share, own) + 4)
                << "the Levels panel keeps " << levels->height() << " pixels in a window " << window->height() << " high";
        }
        std::printf("[ sizes    ] %s\n", qPrintable(figures));
        shot(QStringLiteral("strip-") + state);
    };

    struct Step {
        QSize from; // empty: maximized
        QSize to;
        bool resetAtFrom;
        const char *name;
    };
    const Step steps[] = {
        {QSize(1000, 800), QSize(900, 700), false, "1000x800-then-900x700"},
        {QSize(), QSize(900, 700), false, "maximized-then-900x700"},
        {QSize(2000, 1200), QSize(1440, 900), true, "2000x1200-reset-then-1440x900"},
        {QSize(900, 700), QSize(1000, 800), false, "900x700-then-1000x800"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const QSize from = step.from.isEmpty() ? (maximizeByHand(), window->size()) : resizeByHand(step.from);
        if (step.resetAtFrom) {
            window->findAction(QStringLiteral("app.resetWorkspace"))->trigger();
            settle();
        }
        measure(QLatin1String(step.name) + QStringLiteral("-from"));
        // Where the screen holds the larger size only in part, the smaller is as much smaller.
        QSize to = step.to;
        if (to.width() >= from.width() - 100 && step.to.width() < step.from.width())
            to = QSize(from.width() * step.to.width() / step.from.width(), from.height() * step.to.height() / step.from.height());
        resizeByHand(to);
        measure(QLatin1String(step.name));
    }

    // A height the user gives the Levels panel, dragging the separator above it, is kept at
    // the next size, where the workspace's share of the height would size it anew.
    resizeByHand(QSize(1000, 800));
    QPoint separator;
    const QPoint above = levels->mapTo(window.get(), QPoint(levels->width() / 2, 0));
    for (int y = above.y() - 1; y > above.y() - 60 && separator.isNull(); --y) {
        movePointerThroughX(window->mapToGlobal(QPoint(above.x(), y)));
        if (QTest::qWaitFor([&] { return window->cursor().shape() == Qt::SplitVCursor; }, 50))
            separator = window->mapToGlobal(QPoint(above.x(), y));
    }
    ASSERT_FALSE(separator.isNull()) << "no separator above the Levels panel";
    const int before = levels->height();
    dragThroughX(separator, separator - QPoint(0, 60));
    settle();
    const int dragged = levels->height();
    // Qt shares what the docks under the view gain between the Levels panel and the strip.
    ASSERT_GT(dragged, before + 10) << "the separator did not move with the pointer";
    resizeByHand(QSize(900, 700));
    EXPECT_EQ(levels->height(), dragged) << "the user's height was not kept";
    measure(QStringLiteral("dragged-then-900x700"), false);
}

// The side columns of a laptop's screen and of a small window, 260 pixels, and of a large
// screen: every panel that stands in a side column, brought to the front by a click on its tab
// or, where no workspace places it (Batch Process), by Alt+W and a click on its entry, lays its
// rows out for the column in each of its states, each brought about by clicks and keys through
// the X server: each tab and each segment, each entry of a choice that shows other rows (the
// Loudness target's "Custom...", the batch's processing, the Diagnostics effect, the Essential
// audio type), a scan's figures, a favorite's recording and a running operation's bar; with an
// audio file in front, and with a session for the panels that show a session otherwise. None
// scrolls sideways and every text stands whole ("Re" of Reset, "WAV, 16-bit, source samp...",
// "Use li..." and "Auto-Match" as "Au" were cut at the column's edge). The width each state
// needs is printed with the column's.
TEST_F(RealWindowLayout, ThePanelsOfTheSideColumnsLayTheirRowsOutForItsWidthInEachState)
{
    const QString wave = makeWave(QStringLiteral("Interview.wav"), 4.0);
    const QString session = makeSession(QStringLiteral("Mix.cvaudio"));
    services::OpenItem *file = nullptr;
    services::OpenItem *mix = nullptr;
    ASSERT_NO_FATAL_FAILURE(showMaximizedWith(session, wave, file, mix));

    // A control scrolled out of its panel's view is scrolled to first, as a user scrolls to it.
    const auto clickThroughX = [&](QWidget *widget, QPoint at) {
        for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(up); area && area->widget() && area->widget()->isAncestorOf(widget))
                area->ensureWidgetVisible(widget);
        ASSERT_TRUE(waitForLayoutSettled(window.get()));
        movePointerThroughX(widget->mapToGlobal(at));
        sendThroughX({QStringLiteral("click"), QStringLiteral("1")});
    };
    const auto click = [&](QWidget *widget) { clickThroughX(widget, widget->rect().center()); };
    const auto typeThroughX = [&](const QString &keys) {
        sendThroughX({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
    };
    // The list opened by a click, the entry reached by the keyboard and taken by Return.
    const auto choose = [&](QComboBox *combo, int index) {
        ASSERT_NO_FATAL_FAILURE(click(combo));
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, kDesktopTimeoutMs))
            << "no list opened on " << combo->objectName().toStdString();
        typeThroughX(QStringLiteral("Home"));
        for (int i = 0; i < index; ++i)
            typeThroughX(QStringLiteral("Down"));
        typeThroughX(QStringLiteral("Return"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo->currentIndex() == index && !QApplication::activePopupWidget(); },
                                    kDesktopTimeoutMs))
            << combo->objectName().toStdString() << " shows entry " << combo->currentIndex() << ", not " << index;
    };
    const auto bringToFront = [&](const QString &id) {
        QDockWidget *dock = window->dockOf(id);
        for (QTabBar *bar : window->findChildren<QTabBar *>(Qt::FindDirectChildrenOnly))
            for (int i = 0; bar->isVisible() && i < bar->count(); ++i)
                if (bar->tabToolTip(i) == dock->windowTitle() && bar->currentIndex() != i) {
                    ASSERT_NO_FATAL_FAILURE(clickThroughX(bar, bar->tabRect(i).center()));
                    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->currentIndex() == i; }, kDesktopTimeoutMs))
                        << "the click did not bring " << id.toStdString() << " to the front";
                }
        settle();
        ASSERT_TRUE(window->isPanelVisible(id));
    };
    // Window > the panel.
    const auto openFromWindowMenu = [&](const QString &id) {
        ASSERT_NO_FATAL_FAILURE(chooseFromWindowMenu({{QStringLiteral("app.panel.") + id, QStringLiteral("panels.show.") + id}}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isPanelVisible(id); }, kDesktopTimeoutMs));
        settle();
    };

    const auto measure = [&](const QString &state, const QString &id) {
        SCOPED_TRACE((state + QLatin1Char(' ') + id).toStdString());
        settle();
        QDockWidget *dock = window->dockOf(id);
        const Qt::DockWidgetArea side = window->dockWidgetArea(dock);
        EXPECT_TRUE(side == Qt::LeftDockWidgetArea || side == Qt::RightDockWidgetArea) << "not in a side column";
        EXPECT_EQ(dock->width(), ui::Workspaces::sideWidth(window->width()));
        auto *outer = qobject_cast<QScrollArea *>(dock->widget());
        if (!outer)
            outer = dock->findChild<QScrollArea *>();
        ASSERT_NE(outer, nullptr);
        // What the panel's rows need of the column's inside: its content's minimum, or an area's
        // inside it (a tab's page) with what stands around that area, the wider.
        int needed = 0;
        for (QScrollArea *area : dock->findChildren<QScrollArea *>()) {
            if (!area->isVisible() || !area->widget())
                continue;
            needed = std::max(needed, area->widget()->minimumSizeHint().width() + outer->viewport()->width()
                                          - area->viewport()->width());
            EXPECT_FALSE(area->horizontalScrollBar()->isVisible())
                << area->objectName().toStdString() << " scrolls sideways: " << area->viewport()->width() << " for "
                << area->widget()->minimumSizeHint().width();
        }
        EXPECT_LE(needed, outer->viewport()->width());
        std::printf("[ sizes    ] %s %s: column %d, inside %d, needs %d\n", qPrintable(state), qPrintable(id), dock->width(),
                    outer->viewport()->width(), needed);
        expectPanelsWhole();
        shot(QStringLiteral("side-column-") + state + QLatin1Char('-') + id);
        // The panel's rows whole, as far down as they reach, to look at beside the screen.
        int part = 0;
        for (QScrollArea *area : dock->findChildren<QScrollArea *>()) {
            if (area->isVisible() && area->widget()) {
                EXPECT_TRUE(area->widget()->grab().save(QDir(layoutShotsFolder()).filePath(
                    QStringLiteral("side-column-%1-%2-rows%3-%4.png").arg(state, id).arg(part++).arg(screenTag()))));
            }
        }
    };

    // Each state of a panel in front, one after another as a user brings them about.
    const auto measureStates = [&](const QString &size, const QString &id) {
        ASSERT_NO_FATAL_FAILURE(bringToFront(id));
        QDockWidget *dock = window->dockOf(id);
        const auto named = [&](const char *name) { return dock->findChild<QWidget *>(QLatin1String(name)); };
        const auto state = [&](const QString &name) {
            ASSERT_NO_FATAL_FAILURE(measure(size + QLatin1Char('-') + name, id));
        };
        ASSERT_NO_FATAL_FAILURE(state(QStringLiteral("as-shown")));
        // A file in each of the batch's lists, as its Add Files buttons' choices put it there.
        for (ui::panels::ProcessFileList *list : dock->findChildren<ui::panels::ProcessFileList *>())
            list->addFiles({wave});
        // The entries of a choice that shows other rows, each in turn.
        static const QHash<QString, const char *> choices{{QStringLiteral("loudness"), "loudnessTarget"},
                                                          {QStringLiteral("batchProcess"), "batchProcessing"},
                                                          {QStringLiteral("diagnostics"), "diagnosticsEffect"},
                                                          {QStringLiteral("essentialBasics"), "essentialType"}};
        auto *choice = qobject_cast<QComboBox *>(choices.contains(id) ? named(choices.value(id)) : nullptr);
        for (int index = 1; choice && index < choice->count(); ++index) {
            ASSERT_NO_FATAL_FAILURE(choose(choice, index));
            const QString entry = choice->itemText(index).toLower().replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")),
                                                                            QStringLiteral("-"));
            ASSERT_NO_FATAL_FAILURE(state(QStringLiteral("entry-%1-%2").arg(index).arg(entry)));
        }
        // The Loudness panel's scan, its figures under the custom target.
        if (auto *scan = qobject_cast<QPushButton *>(named("loudnessScan")); scan && id == QLatin1String("loudness")) {
            ASSERT_NO_FATAL_FAILURE(click(scan));
            auto *span = qobject_cast<QLabel *>(named("loudnessScanSpan"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return span->text() != QLatin1String("Not scanned"); }, 4 * kDesktopTimeoutMs));
            ASSERT_NO_FATAL_FAILURE(state(QStringLiteral("scanned")));
        }
        // A favorite's recording, with its steps so far, then discarded.
        if (QWidget *record = named("favoritesRecord")) {
            ASSERT_NO_FATAL_FAILURE(click(record));
            ASSERT_TRUE(QTest::qWaitFor([&] { return named("favoritesRecording")->isVisible(); }, kDesktopTimeoutMs));
            ASSERT_NO_FATAL_FAILURE(state(QStringLiteral("recording")));
            ASSERT_NO_FATAL_FAILURE(click(named("favoritesCancelRecording")));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !named("favoritesRecording")->isVisible(); }, kDesktopTimeoutMs));
        }
        if (choice) {
            ASSERT_NO_FATAL_FAILURE(choose(choice, 0));
        }
        // Each tab and each segment, and back to the first.
        for (QTabWidget *tabs : dock->findChildren<QTabWidget *>()) {
            for (int index = 1; tabs->isVisible() && index < tabs->count(); ++index) {
                ASSERT_NO_FATAL_FAILURE(clickThroughX(tabs->tabBar(), tabs->tabBar()->tabRect(index).center()));
                ASSERT_TRUE(QTest::qWaitFor([&] { return tabs->currentIndex() == index; }, kDesktopTimeoutMs));
                ASSERT_NO_FATAL_FAILURE(state(QStringLiteral("tab-%1").arg(index)));
            }
            if (tabs->isVisible() && tabs->currentIndex() != 0) {
                ASSERT_NO_FATAL_FAILURE(clickThroughX(tabs->tabBar(), tabs->tabBar()->tabRect(0).center()));
            }
        }
        for (ui::SegmentedControl *segments : dock->findChildren<ui::SegmentedControl *>()) {
            const int first = segments->currentIndex();
            for (int index = 0; segments->isVisible() && index < segments->count(); ++index) {
                if (index == first)
                    continue;
                ASSERT_NO_FATAL_FAILURE(clickThroughX(segments, segments->segmentRect(index).center()));
                ASSERT_TRUE(QTest::qWaitFor([&] { return segments->currentIndex() == index; }, kDesktopTimeoutMs));
                ASSERT_NO_FATAL_FAILURE(state(QStringLiteral("segment-%1").arg(index)));
            }
            if (segments->isVisible() && segments->currentIndex() != first) {
                ASSERT_NO_FATAL_FAILURE(clickThroughX(segments, segments->segmentRect(first).center()));
            }
        }
        // A running operation's bar, with a text of its own, held in view while it is measured.
        for (ui::panels::OperationBar *bar : dock->findChildren<ui::panels::OperationBar *>()) {
            if (!bar->parentWidget()->isVisible())
                continue;
            bar->start(-1000000, QStringLiteral("Applying Parametric Equalizer"));
            ASSERT_NO_FATAL_FAILURE(state(QStringLiteral("operation")));
            bar->start(0, QString());
        }
    };

    // Each workspace's side panels, each once at a size: with the session in front, the panels
    // that show a session otherwise; with the file in front, all; last, the side panels no
    // workspace places, from the Window menu, which puts them beside the analysis panels of
    // the right column.
    const QStringList showTheSession{QStringLiteral("effectsRack"), QStringLiteral("markers"), QStringLiteral("properties"),
                                     QStringLiteral("essentialBasics")};
    const auto panelsOf = [](const QString &workspace) {
        const ui::WorkspacePreset preset = ui::Workspaces::workspacePreset(workspace);
        QStringList ids;
        for (const QList<QStringList> &column : {preset.left, preset.right})
            for (const QStringList &group : column)
                ids += group;
        return ids;
    };
    const auto switchTo = [&](const QString &workspace) {
        window->workspaces()->switchWorkspace(workspace);
        window->workspaces()->resetWorkspace();
        settle();
    };
    const auto sweep = [&](const QString &size) {
        QStringList placed;
        for (services::OpenItem *front : {mix, file}) {
            const bool sessionInFront = front == mix;
            window->session()->setActiveItem(front);
            QStringList measured;
            for (const QString &workspace : ui::Workspaces::builtInWorkspaces()) {
                switchTo(workspace);
                for (const QString &id : panelsOf(workspace)) {
                    placed.append(id);
                    if (measured.contains(id) || (sessionInFront && !showTheSession.contains(id)))
                        continue;
                    measured.append(id);
                    ASSERT_NO_FATAL_FAILURE(measureStates(size + (sessionInFront ? QStringLiteral("-session") : QString()), id));
                }
            }
        }
        switchTo(QStringLiteral("Mastering and Analysis"));
        for (const ui::panels::PanelRegistration &panel : ui::panels::panelRegistrations()) {
            const QString id = QLatin1String(panel.id);
            if (placed.contains(id) || (panel.dockArea != Qt::LeftDockWidgetArea && panel.dockArea != Qt::RightDockWidgetArea))
                continue;
            SCOPED_TRACE(id.toStdString());
            ASSERT_NO_FATAL_FAILURE(openFromWindowMenu(id));
            ASSERT_NO_FATAL_FAILURE(measureStates(size, id));
        }
    };
    // The right column as each workspace has it, in a window of 900 by 700 as well.
    const auto measureRightColumns = [&](const QString &size) {
        for (const QString &workspace : {QStringLiteral("Radio / Podcast"), QStringLiteral("Mastering and Analysis")}) {
            window->workspaces()->switchWorkspace(workspace);
            window->workspaces()->resetWorkspace();
            settle();
            QString name = size + QLatin1Char('-') + workspace.toLower();
            name.remove(QLatin1Char('/')).replace(QLatin1Char(' '), QLatin1Char('-'));
            for (const QStringList &group : ui::Workspaces::workspacePreset(workspace).right)
                for (const QString &id : group) {
                    ASSERT_NO_FATAL_FAILURE(bringToFront(id));
                    ASSERT_NO_FATAL_FAILURE(measure(name, id));
                }
        }
    };
    // Maximized, and where that gives a wider column, in a window of 1000 by 800, whose
    // column is the narrowest.
    ASSERT_NO_FATAL_FAILURE(maximizeByHand());
    ASSERT_NO_FATAL_FAILURE(sweep(QStringLiteral("maximized")));
    if (ui::Workspaces::sideWidth(window->width()) > ui::Workspaces::sideWidth(1000)) {
        resizeByHand(QSize(1000, 800));
        ASSERT_NO_FATAL_FAILURE(sweep(QStringLiteral("1000x800")));
    }
    resizeByHand(QSize(900, 700));
    ASSERT_NO_FATAL_FAILURE(measureRightColumns(QStringLiteral("900x700")));
}

// The window maximized on the screen stays on it, its frame within the screen's free area,
// whatever the workspaces do: each built-in one reset with a file in front, Batch Process
// opened from the Window menu, a session put in front and the user switching back to Default
// and Edit Audio, all through the menus and the tabs as a user does; and so does a window of
// 900 by 700 switched on. Restoring a workspace made the window as high as the panels of every
// workspace stacked one under another for a moment: maximized on a screen of 1280 by 800, it
// grew from 781 pixels to 791 and stayed there, its status bar and the strip under the view
// under the screen's bottom edge.
TEST_F(RealWindowLayout, TheWindowStaysOnTheScreenWhateverTheWorkspacesDo)
{
    const QString session = makeSession(QStringLiteral("Mix.cvaudio"));
    const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0);
    services::OpenItem *file = nullptr;
    services::OpenItem *mix = nullptr;
    ASSERT_NO_FATAL_FAILURE(showMaximizedWith(session, wave, file, mix));
    QSize given = window->size();

    const auto measure = [&](const QString &step, bool maximized) {
        SCOPED_TRACE(step.toStdString());
        settle();
        const ManagedWindow managed = managedWindow(window->winId());
        const QRect frame = managed.frame();
        std::printf("[ sizes    ] %s: frame %d,%d %dx%d, window %dx%d, least %dx%d, free area %dx%d\n", qPrintable(step),
                    frame.x(), frame.y(), frame.width(), frame.height(), window->width(), window->height(),
                    window->minimumWidth(), window->minimumHeight(), area.width(), area.height());
        EXPECT_TRUE(area.contains(frame)) << "the frame at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height() << " leaves the screen's " << area.width() << "x" << area.height();
        EXPECT_EQ(managed.maximized(), maximized);
        EXPECT_TRUE(window->size() == given) << "the window is " << window->width() << "x" << window->height() << ", not "
                                             << given.width() << "x" << given.height();
        EXPECT_LE(window->minimumHeight(), window->height());
        screenShot(QStringLiteral("on-screen-") + step);
    };
    // A click on the item's tab above the view.
    const auto bringItemToFront = [&](services::OpenItem *item) {
        auto *tabs = window->findChild<QTabBar *>(QStringLiteral("shell.itemTabs"));
        ASSERT_NE(tabs, nullptr);
        int index = -1;
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabData(i).value<services::OpenItem *>() == item)
                index = i;
        ASSERT_GE(index, 0);
        movePointerThroughX(tabs->mapToGlobal(tabs->tabRect(index).center()));
        sendThroughX({QStringLiteral("click"), QStringLiteral("1")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->session()->activeItem() == item; }, kDesktopTimeoutMs))
            << "the click did not bring the item to the front";
    };
    // Window > Workspace > the workspace; the menu switches on the next turn.
    const auto switchTo = [&](const QString &workspace) {
        ASSERT_NO_FATAL_FAILURE(chooseFromWindowMenu({{QStringLiteral("Work&space")}, {QStringLiteral("app.workspace.") + workspace}}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->workspaces()->current() == workspace; }, kDesktopTimeoutMs));
    };
    const auto tag = [](const QString &workspace) {
        return workspace.toLower().remove(QLatin1Char('/')).simplified().replace(QLatin1Char(' '), QLatin1Char('-'));
    };

    ASSERT_NO_FATAL_FAILURE(bringItemToFront(file));
    for (const QString &workspace : ui::Workspaces::builtInWorkspaces()) {
        ASSERT_NO_FATAL_FAILURE(switchTo(workspace));
        ASSERT_NO_FATAL_FAILURE(chooseFromWindowMenu({{QStringLiteral("Work&space")}, {QStringLiteral("app.resetWorkspace")}}));
        ASSERT_NO_FATAL_FAILURE(measure(QStringLiteral("reset-") + tag(workspace), true));
    }
    ASSERT_NO_FATAL_FAILURE(chooseFromWindowMenu({{QStringLiteral("app.panel.batchProcess"), QStringLiteral("panels.show.batchProcess")}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isPanelVisible(QStringLiteral("batchProcess")); }, kDesktopTimeoutMs));
    ASSERT_NO_FATAL_FAILURE(measure(QStringLiteral("batch-process"), true));
    ASSERT_NO_FATAL_FAILURE(bringItemToFront(mix));
    ASSERT_NO_FATAL_FAILURE(measure(QStringLiteral("session-in-front"), true));
    for (const QString &workspace : {QStringLiteral("Default"), QStringLiteral("Edit Audio")}) {
        ASSERT_NO_FATAL_FAILURE(switchTo(workspace));
        ASSERT_NO_FATAL_FAILURE(measure(QStringLiteral("back-to-") + tag(workspace), true));
    }

    // A window the user made 900 by 700, switched between the workspaces as they were left.
    resizeByHand(QSize(900, 700));
    given = window->size();
    for (const QString &workspace : {QStringLiteral("Radio / Podcast"), QStringLiteral("Default"), QStringLiteral("Edit Audio")}) {
        ASSERT_NO_FATAL_FAILURE(switchTo(workspace));
        ASSERT_NO_FATAL_FAILURE(measure(QStringLiteral("900x700-") + tag(workspace), false));
    }
}

} // namespace cv::test

