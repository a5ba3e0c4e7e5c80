// A wheel turn over a panel that scrolls: the boxes in it leave their values alone unless the
// user is working in them.
#include "ShellFixture.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "services/Session.h"
#include "services/SessionItem.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

namespace cv::test {

namespace {

void turnWheel(QWidget *widget, int notches)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

QAbstractScrollArea *scrollAreaOf(QWidget *widget)
{
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(parent))
            return area;
    return nullptr;
}

} // namespace

TEST_F(ShellTest, TheWheelOverTheTimeSignatureScrollsThePropertiesPanelUnlessTheBoxHasTheFocus)
{
    const QString mix = makeSession(QStringLiteral("mix.cvaudio"));
    makeWindow();
    window->resize(1200, 420); // the panel taller than its dock: it scrolls
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(window->openFiles({mix}));
    window->showPanel(QStringLiteral("properties"));
    QApplication::processEvents();
    model::Session *model = window->session()->activeSessionItem()->session();
    auto *beats = window->findChild<QSpinBox *>(QStringLiteral("propBeatsPerBar"));
    auto *unit = window->findChild<QComboBox *>(QStringLiteral("propBeatUnit"));
    ASSERT_TRUE(beats && unit);
    ASSERT_TRUE(QTest::qWaitFor([beats] { return beats->isVisible(); }, 2000));
    QAbstractScrollArea *area = scrollAreaOf(beats);
    ASSERT_NE(area, nullptr);
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the panel fits its dock: nothing to scroll";
    window->setFocus();
    ASSERT_FALSE(beats->hasFocus());
    const int steps = model->historyIndex();

    // Turned toward the user over each box: the page moves down, the signature stays 4/4.
    for (QWidget *box : {static_cast<QWidget *>(beats), static_cast<QWidget *>(unit)}) {
        SCOPED_TRACE(box->objectName().toStdString());
        const int scrolled = area->verticalScrollBar()->value();
        turnWheel(box, -1);
        EXPECT_GT(area->verticalScrollBar()->value(), scrolled);
        EXPECT_FALSE(box->hasFocus());
        EXPECT_EQ(box->focusPolicy(), Qt::StrongFocus);
    }
    const model::TempoEvent tempo = model->data()->settings.tempo.first();
    EXPECT_EQ(tempo.beatsPerBar, 4);
    EXPECT_EQ(tempo.beatUnit, 4);
    EXPECT_EQ(beats->value(), 4);
    EXPECT_EQ(model->historyIndex(), steps);

    // Once the user works in the box, the wheel steps it: one notch, one undo step.
    beats->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([beats] { return beats->hasFocus(); }, 2000));
    turnWheel(beats, 1);
    EXPECT_EQ(model->data()->settings.tempo.first().beatsPerBar, 5);
    EXPECT_EQ(model->historyIndex(), steps + 1);
}

} // namespace cv::test
