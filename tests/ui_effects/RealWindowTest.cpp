// Effect windows as a user sees them: shown in real X windows on a virtual display, driven
// with the mouse, grabbed from the screen into PNG files in the build folder and checked at
// the pixels where their controls stand.
#include "EffectsFixture.h"

#include "model/Session.h"
#include "model/WaveDocument.h"
#include "ui/kit/SliderRow.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EffectEditorWindow.h"
#include "ui/panels/effects/GenericEditor.h"
#include "ui/panels/effects/RackTarget.h"

#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <utility>

using namespace cv;
using namespace cv::ui::panels;
using cv::ui::SliderRow;
namespace Theme = cv::ui::Theme;

namespace {

QString shotsFolder()
{
    const QByteArray dir = qgetenv("WL_EFFECTS_SHOTS");
    // Never the folder the test was started from.
    const QString path =
        dir.isEmpty() ? QDir::temp().filePath(QStringLiteral("wavelark-effects-screens")) : QString::fromLocal8Bit(dir);
    QDir().mkpath(path);
    return path;
}

// The window as the screen shows it once drawn: grabbed until three grabs in a row agree.
QImage grabWindow(QWidget *window, const QString &name)
{
    const auto grab = [window] {
        QTest::qWait(30);
        return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    QImage last = grab();
    QImage image;
    int alike = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            image = grab();
            alike = std::exchange(last, image) == image ? alike + 1 : 0;
            return alike == 2;
        },
        3000))
        << "the window kept changing on screen";
    EXPECT_TRUE(image.save(QDir(shotsFolder()).filePath(name + QStringLiteral(".png"))));
    return image;
}

bool nearOnScreen(const QColor &a, const QColor &b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

QPoint windowPoint(QWidget *widget, QPointF at)
{
    return widget->mapTo(widget->window(), at.toPoint());
}

// The first slider row the user sees.
SliderRow *firstShownRow(QWidget *window)
{
    for (SliderRow *row : window->findChildren<SliderRow *>()) {
        if (row->isVisible() && row->objectName().startsWith(QStringLiteral("param.")))
            return row;
    }
    return nullptr;
}

void show(QWidget *window)
{
    window->activateWindow();
    ASSERT_TRUE(test::waitForWindowManager(window));
}

struct RealWindow : ::testing::Test, test::EffectsFixture {
};

} // namespace

// One effect of each of five families. In each picture the first slider's handle stands
// where the value puts it, and the window fits the screen.
TEST_F(RealWindow, EffectWindowsOfFiveFamilies)
{
    services::WaveItem *wave = openTone();
    for (const char *id : {"amplify", "compressor", "parametricEq", "studioReverb", "chorus"}) {
        SCOPED_TRACE(id);
        QWidget *window = openEffectWindow(services(), wave, QString::fromLatin1(id));
        ASSERT_TRUE(window);
        show(window);
        const QImage image = grabWindow(window, QStringLiteral("effect-%1").arg(QString::fromLatin1(id)));
        ASSERT_EQ(image.size(), window->size());
        EXPECT_GE(image.width(), 380);
        EXPECT_LE(image.height(), window->screen()->availableGeometry().height());
        SliderRow *row = firstShownRow(window);
        ASSERT_TRUE(row);
        const QPoint handle = windowPoint(row, row->handleCenter());
        EXPECT_TRUE(nearOnScreen(image.pixelColor(handle), Theme::color(Theme::sliderHandle)))
            << image.pixelColor(handle).name().toStdString();
        // Apply is drawn where its button is: its face is no part of the window's background.
        auto *apply = window->findChild<QPushButton *>(QStringLiteral("effectApply"));
        const QPoint corner = windowPoint(apply, QPointF(apply->width() - 3, apply->height() / 2.0));
        EXPECT_NE(image.pixelColor(corner), image.pixelColor(QPoint(2, 2)));
        window->close();
    }
}

// Amplify's gain dragged with the mouse to about -12 dB: the accent span runs on screen from
// the default (0 dB) to the handle; Apply clicked with the mouse writes that gain into the
// file as one step.
TEST_F(RealWindow, ADraggedGainIsShownAndApplied)
{
    services::WaveItem *wave = openTone();
    QPointer<QWidget> window = openEffectWindow(services(), wave, QStringLiteral("amplify"));
    show(window);
    auto *gain = window->findChild<SliderRow *>(QStringLiteral("param.gain"));
    ASSERT_TRUE(gain);
    const QRect groove = gain->grooveRect();
    const QPoint from = gain->handleCenter().toPoint();
    const QPoint to(groove.left() + int(std::lround(gain->toPosition(-12.0) * groove.width())), from.y());
    QTest::mousePress(gain, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 6; ++step)
        QTest::mouseMove(gain, from + (to - from) * step / 6);
    QTest::mouseRelease(gain, Qt::LeftButton, {}, to);
    auto *binding = static_cast<EffectEditorWindow *>(window.data())->binding();
    const double dB = binding->value(QStringLiteral("gain"));
    EXPECT_NEAR(dB, -12.0, 1.0);
    EXPECT_EQ(gain->value(), dB);

    QTest::mouseMove(window, QPoint(2, 2)); // off the handle, so it is drawn unlit
    const QImage image = grabWindow(window, QStringLiteral("amplify-dragged"));
    const double zero = groove.left() + gain->toPosition(0.0) * groove.width();
    const double handle = gain->handleCenter().x();
    const QPoint span = windowPoint(gain, QPointF((zero + handle) / 2.0, gain->height() / 2.0));
    const QPoint beyond = windowPoint(gain, QPointF(zero + 12.0, gain->height() / 2.0));
    EXPECT_TRUE(nearOnScreen(image.pixelColor(span), Theme::color(Theme::accent))) << image.pixelColor(span).name().toStdString();
    EXPECT_TRUE(nearOnScreen(image.pixelColor(beyond), Theme::color(Theme::sliderGroove)))
        << image.pixelColor(beyond).name().toStdString();
    EXPECT_TRUE(nearOnScreen(image.pixelColor(windowPoint(gain, gain->handleCenter())), Theme::color(Theme::sliderHandle)));

    const int steps = wave->document()->historyIndex();
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("effectApply")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 30000));
    EXPECT_EQ(wave->document()->historyIndex(), steps + 1);
    const core::AudioBuffer audio = samples(wave);
    float peak = 0.0f;
    for (core::Frames i = 0; i < audio.frames; ++i)
        peak = std::max(peak, std::fabs(audio.channel(1)[i]));
    EXPECT_NEAR(peak, 0.25 * std::pow(10.0, dB / 20.0), 0.001);
}

// A track's slot: the mix dragged with the mouse to about half is one undo step, and the
// window is drawn with the mix row in place of preview and Apply.
TEST_F(RealWindow, ARackSlotWindowWithItsMix)
{
    Multitrack m = multitrack();
    ASSERT_TRUE(m.model()->setTrackName(m.track, QStringLiteral("Drums")));
    RackTarget *target = makeSessionRackTarget(m.item, {m.track, 0}, nullptr);
    const quint64 key = target->addEffect(QStringLiteral("compressor"), {}, -1, {});
    QWidget *window = openRackSlotEditor(services(), target, key);
    ASSERT_TRUE(window);
    show(window);
    auto *mix = window->findChild<SliderRow *>(QStringLiteral("effectMix"));
    const QRect groove = mix->grooveRect();
    const QPoint from = mix->handleCenter().toPoint();
    const QPoint to(groove.left() + groove.width() / 2, from.y());
    const int steps = m.model()->historyIndex();
    QTest::mousePress(mix, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 5; ++step)
        QTest::mouseMove(mix, from + (to - from) * step / 5);
    QTest::mouseRelease(mix, Qt::LeftButton, {}, to);
    EXPECT_EQ(m.model()->historyIndex(), steps + 1);
    EXPECT_EQ(m.model()->undoText(), QStringLiteral("Effect Mix"));
    const double wetDry = m.model()->data()->track(m.track)->rack.effect(key)->wetDry;
    EXPECT_NEAR(wetDry, 0.5, 0.02);

    QTest::mouseMove(window, QPoint(2, 2));
    const QImage image = grabWindow(window, QStringLiteral("rack-compressor"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Compressor - Drums"));
    const QPoint handle = windowPoint(mix, mix->handleCenter());
    EXPECT_TRUE(nearOnScreen(image.pixelColor(handle), Theme::color(Theme::sliderHandle)));
    EXPECT_NEAR(double(handle.x()), double(windowPoint(mix, QPointF(groove.left() + groove.width() * wetDry, 0)).x()), 1.5);
}
