// The Effects Rack and Essential Basics panels side by side in a real X window on a virtual
// display, on the rack of a session's track: an Essential slider dragged with the mouse, the
// rack panel following, both grabbed from the screen into PNG files in the build folder.

#include "EffectsFixture.h"

#include "model/SessionSelection.h"
#include "support/ScreenGrab.h"
#include "ui/kit/SliderRow.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EffectsRackPanel.h"
#include "ui/panels/effects/EssentialPanel.h"
#include "ui/panels/effects/RackSlotsView.h"
#include "ui/panels/effects/RackTarget.h"

#include <QHBoxLayout>
#include <QTest>

#include <cmath>

using namespace cv;
using namespace cv::ui::panels;
using cv::ui::SliderRow;
namespace Theme = cv::ui::Theme;

namespace {

bool nearInPanels(const QColor &a, const QColor &b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

// The part of the window's picture that `widget` covers, saved under `name`.
QImage savePart(const QImage &window, QWidget *widget, const char *name)
{
    const QString folder = test::screenshotFolder("WL_EFFECTS_SHOTS", QStringLiteral("wavelark-effects-screens"));
    const QImage part = window.copy(QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()));
    EXPECT_TRUE(part.save(QDir(folder).filePath(QString::fromLatin1(name))));
    return part;
}

struct RealWindowPanels : ::testing::Test, test::EffectsFixture {
    std::unique_ptr<EffectsRackPanel> rack;
    std::unique_ptr<EssentialPanel> essential;
    ~RealWindowPanels() override
    {
        rack.reset();
        essential.reset();
    }
};

} // namespace

// Reduce Noise dragged with the mouse from 0 to 3: one undo step named after the control,
// the track's rack holding the noise reduction at 12 dB, and on screen the slider's handle
// where 3 puts it and the rack panel's first slot lit with a powered-on effect.
TEST_F(RealWindowPanels, AnEssentialDragShownInBothPanels)
{
    Multitrack m = multitrack();
    ASSERT_TRUE(m.model()->setTrackName(m.track, QStringLiteral("Voice")));
    m.model()->clearHistory();
    session->setActiveItem(m.item);
    m.item->selection()->setActiveTrack(m.track);
    rack = std::make_unique<EffectsRackPanel>();
    rack->attach(services());
    essential = std::make_unique<EssentialPanel>();
    essential->attach(services());
    ASSERT_TRUE(rack->target() && essential->target());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Effects panels"));
    auto *layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(rack->widget(), 1);
    layout->addWidget(essential->widget(), 1);
    window.resize(760, 720);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(test::waitForWindowManager(&window));

    auto *noise = essential->contentWidget()->findChild<SliderRow *>(QStringLiteral("essentialNoise"));
    ASSERT_TRUE(noise && noise->isVisible());
    const QRect groove = noise->grooveRect();
    const QPoint from = noise->handleCenter().toPoint();
    const QPoint to(groove.left() + int(std::lround(noise->toPosition(3.0) * groove.width())), from.y());
    QTest::mousePress(noise, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 6; ++step)
        QTest::mouseMove(noise, from + (to - from) * step / 6);
    QTest::mouseRelease(noise, Qt::LeftButton, {}, to);

    EXPECT_EQ(noise->value(), 3.0);
    EXPECT_EQ(m.model()->historyIndex(), 1);
    EXPECT_EQ(m.model()->undoText(), QStringLiteral("Essential: Reduce Noise"));
    const model::EffectRack &trackRack = m.model()->data()->track(m.track)->rack;
    ASSERT_EQ(trackRack.effects.size(), 1);
    EXPECT_EQ(trackRack.effects.at(0).effect, QStringLiteral("adaptiveNoiseReduction"));
    EXPECT_EQ(trackRack.effects.at(0).params.numbers.value(QStringLiteral("reduction")), 12.0);
    RackSlotsView *slotView = rack->slotsView();
    ASSERT_EQ(slotView->rack().effects.size(), 1) << "the rack panel follows the track's rack";
    slotView->setCurrentIndex(0);

    QTest::mouseMove(&window, QPoint(2, 2)); // off the handle, so it is drawn unlit
    const QImage shot = test::grabSettled(&window);
    const QImage essentialShot = savePart(shot, essential->widget(), "essential-basics-panel.png");
    const QImage rackShot = savePart(shot, rack->widget(), "effects-rack-panel.png");

    const QPoint handle = noise->mapTo(essential->widget(), noise->handleCenter().toPoint());
    EXPECT_TRUE(nearInPanels(essentialShot.pixelColor(handle), Theme::color(Theme::sliderHandle)))
        << essentialShot.pixelColor(handle).name().toStdString();
    EXPECT_NEAR(double(handle.x()), double(noise->mapTo(essential->widget(), to).x()), 1.5);

    // The current first slot is filled with the selection colour right of its chevron; the
    // empty second slot keeps the field colour there. Its power icon is drawn lit.
    const int right = slotView->width() - 3;
    const QPoint current = slotView->mapTo(rack->widget(), QPoint(right, RackSlotsView::kRowHeight / 2));
    const QPoint empty = slotView->mapTo(rack->widget(), QPoint(right, RackSlotsView::kRowHeight * 3 / 2));
    EXPECT_TRUE(nearInPanels(rackShot.pixelColor(current), Theme::color(Theme::selection)))
        << rackShot.pixelColor(current).name().toStdString();
    EXPECT_TRUE(nearInPanels(rackShot.pixelColor(empty), Theme::color(Theme::input)))
        << rackShot.pixelColor(empty).name().toStdString();
    const QRect power = slotView->powerRect(0).translated(slotView->mapTo(rack->widget(), QPoint(0, 0)));
    bool lit = false;
    for (int y = power.top(); y <= power.bottom() && !lit; ++y)
        for (int x = power.left(); x <= power.right() && !lit; ++x)
            lit = nearInPanels(rackShot.pixelColor(x, y), Theme::color(Theme::success), 60);
    EXPECT_TRUE(lit) << "no lit power icon in the first slot";

    layout->removeWidget(rack->widget());
    layout->removeWidget(essential->widget());
    rack->widget()->setParent(nullptr);
    essential->widget()->setParent(nullptr);
}
