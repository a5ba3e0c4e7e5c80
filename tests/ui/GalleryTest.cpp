// The kit as a user sees it: every widget and every icon drawn in a real X window on a
// virtual display, in both modes, grabbed from the screen into PNG files and read back by
// their pixels. Nothing here depends on the fonts of the machine.
#include "IconPixels.h"
#include "support/ScreenGrab.h"

#include "ui/kit/AngleDial.h"
#include "ui/kit/ColorButton.h"
#include "ui/kit/ColorPicker.h"
#include "ui/kit/ColorWheelWidget.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/HistogramWidget.h"
#include "ui/kit/ImageView.h"
#include "ui/kit/LabelColorButton.h"
#include "ui/kit/PanelColumn.h"
#include "ui/kit/PointControl.h"
#include "ui/kit/ScrubValue.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/SliderRow.h"
#include "ui/kit/SwitchButton.h"
#include "ui/kit/TagEdit.h"
#include "ui/kit/TaskProgressWidget.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ToastOverlay.h"
#include "ui/kit/TokenEdit.h"
#include "ui/kit/ToneCurveWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QDir>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <utility>

namespace Theme = cv::ui::Theme;

namespace {

constexpr int iconPixels = 40; // strokes 3 pixels wide, so every icon has fully covered pixels
constexpr int cell = 44;
constexpr int columns = 16;

struct StateColumn {
    const char *name;
    QIcon::Mode mode;
    QIcon::State state;
    Theme::Role role;
};

const StateColumn stateColumns[] = {
    {"normal", QIcon::Normal, QIcon::Off, Theme::text},
    {"active", QIcon::Active, QIcon::Off, Theme::textBright},
    {"disabled", QIcon::Disabled, QIcon::Off, Theme::textDisabled},
    {"on", QIcon::Normal, QIcon::On, Theme::accent},
};

// The build folder's gallery when the test entry names it, else a folder of the system's
// temporary files: never the folder the test was started from.
QString galleryDir()
{
    const QByteArray dir = qgetenv("WL_GALLERY_DIR");
    const QString path = dir.isEmpty() ? QDir::temp().filePath(QStringLiteral("wavelark-ui-gallery")) : QString::fromLocal8Bit(dir);
    QDir().mkpath(path);
    return path;
}

// The window as the screen shows it once the window system has drawn it, where the window
// manager placed it.
QImage grabFromScreen(QWidget *window)
{
    window->show();
    window->raise();
    EXPECT_TRUE(cv::test::waitForWindowManager(window)) << cv::test::describeManaged(window).toStdString();
    return cv::test::grabSettled(window);
}

// Runs CHECK in the dark and then in the light mode (the light one only when nothing fatal
// failed in the dark one) and leaves the dark mode applied.
void inEachMode(const std::function<void(bool light)> &check)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    for (bool light : {false, true}) {
        SCOPED_TRACE(light ? "light" : "dark");
        Theme::apply(app, light);
        check(light);
        if (::testing::Test::HasFatalFailure())
            break;
    }
    Theme::apply(app, false);
}

// Every icon of the theme in one state, as toolbar buttons paint them.
class IconSheet : public QWidget
{
public:
    explicit IconSheet(const StateColumn &column)
        : m_column(column)
    {
        const int rows = (int(allIconNames().size()) + columns - 1) / columns;
        setFixedSize(columns * cell, rows * cell);
    }
    static QRect cellRect(int index)
    {
        return QRect((index % columns) * cell, (index / columns) * cell, cell, cell);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::color(Theme::window));
        for (int i = 0; i < allIconNames().size(); ++i) {
            const QRect iconRect = cellRect(i).adjusted(2, 2, -2, -2);
            Theme::icon(allIconNames().at(i)).paint(&painter, iconRect, Qt::AlignCenter, m_column.mode, m_column.state);
        }
    }

private:
    StateColumn m_column;
};

// On screen an icon's edges are blends of the tint over the background: every pixel must lie
// between the two, and some must be the tint itself.
struct CellCheck {
    int inked = 0;
    int fullTint = 0;
    int foreign = 0;
};

CellCheck checkCell(const QImage &image, const QRect &area, const QColor &background, const QColor &tint)
{
    CellCheck check;
    const int channels[2][3] = {{background.red(), background.green(), background.blue()},
                                {tint.red(), tint.green(), tint.blue()}};
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int p[3] = {c.red(), c.green(), c.blue()};
            if (std::abs(p[0] - channels[0][0]) + std::abs(p[1] - channels[0][1]) + std::abs(p[2] - channels[0][2]) <= 3)
                continue;
            ++check.inked;
            // Coverage from the channel with the widest span, then every channel must agree.
            int widest = 0;
            for (int k = 1; k < 3; ++k)
                if (std::abs(channels[1][k] - channels[0][k]) > std::abs(channels[1][widest] - channels[0][widest]))
                    widest = k;
            const double span = channels[1][widest] - channels[0][widest];
            const double coverage = span == 0 ? 1.0 : (p[widest] - channels[0][widest]) / span;
            bool blend = coverage > -0.05 && coverage < 1.05;
            for (int k = 0; k < 3 && blend; ++k)
                blend = std::abs(channels[0][k] + coverage * (channels[1][k] - channels[0][k]) - p[k]) <= 6;
            if (!blend)
                ++check.foreign;
            else if (coverage > 0.97)
                ++check.fullTint;
        }
    }
    return check;
}

// Whether a pixel is the colour (each channel within the tolerance).
bool isNear(const QColor &c, const QColor &colour, int tolerance = 4)
{
    return std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance
           && std::abs(c.blue() - colour.blue()) <= tolerance;
}

// The pixel at a place worked out from the widgets' geometry, as text for a failure.
std::string colourAt(const QImage &image, const QPoint &at)
{
    return image.pixelColor(at).name().toStdString();
}

#define EXPECT_COLOUR_AT(image, at, colour, tolerance)                                                              \
    EXPECT_TRUE(isNear((image).pixelColor(at), (colour), (tolerance)))                                              \
        << "at " << (at).x() << "," << (at).y() << ": " << colourAt(image, at) << ", expected "                    \
        << QColor(colour).name().toStdString()

// The columns of one row, from `left` to `right`, whose pixel is the colour.
QList<int> columnsWithColour(const QImage &image, int y, int left, int right, const QColor &colour, int tolerance = 4)
{
    QList<int> columns;
    for (int x = left; x <= right; ++x)
        if (isNear(image.pixelColor(x, y), colour, tolerance))
            columns.append(x);
    return columns;
}

// The columns of an area in any of whose rows the colour stands, left to right.
QList<int> columnsWithColour(const QImage &image, const QRect &area, const QColor &colour, int tolerance = 4)
{
    QList<int> columns;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (isNear(image.pixelColor(x, y), colour, tolerance)) {
                columns.append(x);
                break;
            }
    return columns;
}

// What a pixel of a colour with alpha looks like over an opaque one.
QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

struct Gallery {
    QDialog window;
    cv::ui::SegmentedControl *segments = nullptr;
    QCheckBox *check = nullptr;
    cv::ui::SearchField *search = nullptr;
    cv::ui::TaskProgressWidget *tasks = nullptr;
    QWidget *toolRow = nullptr;
    QWidget *blank = nullptr;

    Gallery()
    {
        window.setWindowTitle(QStringLiteral("Kit gallery"));
        auto *layout = new QVBoxLayout(&window);
        segments = new cv::ui::SegmentedControl(&window);
        segments->addSegment(QStringLiteral("Clip"), QStringLiteral("track-audio"));
        segments->addSegment(QStringLiteral("Track"), QStringLiteral("multitrack"));
        segments->addSegment(QString(), QStringLiteral("fx"), QStringLiteral("Effects"));
        layout->addWidget(segments);

        search = new cv::ui::SearchField(&window);
        search->setText(QStringLiteral("hum"));
        layout->addWidget(search);
        auto *label = new cv::ui::ElidedLabel(
            QStringLiteral("/home/user/Recordings/A rather long name for an interview recording.wav"), &window);
        label->setMaximumWidth(220);
        layout->addWidget(label);
        auto *dim = new cv::ui::ElidedLabel(QStringLiteral("dimmed detail"), &window);
        dim->setDim(true);
        layout->addWidget(dim);

        toolRow = new QWidget(&window);
        auto *flow = new cv::ui::FlowLayout(toolRow, 0, 4, 4);
        for (const char *name : {"play", "stop", "record", "loop", "tool-razor", "zoom-in", "undo", "redo"}) {
            auto *button = new QToolButton(toolRow);
            button->setIcon(Theme::icon(QLatin1String(name)));
            button->setIconSize(QSize(20, 20));
            flow->addWidget(button);
        }
        layout->addWidget(toolRow);
        layout->addStretch(1);

        check = new QCheckBox(QStringLiteral("Normalize"), &window);
        check->setChecked(true);
        layout->addWidget(check);
        auto *combo = new QComboBox(&window);
        combo->addItems({QStringLiteral("WAV"), QStringLiteral("FLAC")});
        layout->addWidget(combo);
        auto *spin = new QSpinBox(&window);
        spin->setValue(48);
        layout->addWidget(spin);
        layout->addWidget(new QPushButton(QStringLiteral("Apply"), &window));

        tasks = new cv::ui::TaskProgressWidget(&window);
        tasks->setTask(QStringLiteral("1"), QStringLiteral("Export"));
        tasks->setTask(QStringLiteral("2"), QStringLiteral("Analyse"));
        tasks->setProgress(QStringLiteral("1"), 0.9);
        tasks->setProgress(QStringLiteral("2"), 0.7);
        layout->addWidget(tasks);
        blank = new QWidget(&window);
        blank->setFixedHeight(70);
        layout->addWidget(blank);
        window.resize(420, 520);
        window.move(20, 20);
    }
};

// The value widgets: colour picker and button, scrub fields, slider rows, dial and wheel,
// histogram, image view, tone curve, tag and token editors and the small controls.
struct ValueGallery {
    QDialog window;
    cv::ui::ColorPicker *picker = nullptr;
    cv::ui::SliderRow *slider = nullptr;
    cv::ui::ColorWheelWidget *wheel = nullptr;
    cv::ui::HistogramWidget *histogram = nullptr;
    cv::ui::ImageView *view = nullptr;
    cv::ui::ToneCurveWidget *curve = nullptr;
    cv::ui::TokenEdit *tokens = nullptr;
    cv::ui::SwitchButton *toggle = nullptr;
    cv::ui::LabelColorButton *label = nullptr;
    cv::ui::ColorButton *colorButton = nullptr;

    ValueGallery()
    {
        window.setWindowTitle(QStringLiteral("Value widgets"));
        auto *grid = new QGridLayout(&window);
        auto *left = new QVBoxLayout;
        picker = new cv::ui::ColorPicker(&window);
        picker->setAlphaEnabled(true);
        picker->setColor(QColor(0x1F, 0xB8, 0xA6, 0xC0));
        picker->setPreviousColor(QColor(0xE0, 0x60, 0x30));
        left->addWidget(picker);
        auto *fields = new QHBoxLayout;
        auto *gain = new cv::ui::ScrubValue(&window);
        gain->setSuffix(QStringLiteral(" dB"));
        gain->setShowPlus(true);
        gain->setValue(-3.5);
        fields->addWidget(gain);
        auto *dial = new cv::ui::AngleDial(&window);
        dial->setDegrees(400);
        fields->addWidget(dial);
        colorButton = new cv::ui::ColorButton(QColor(0xE0, 0x60, 0x30), &window);
        fields->addWidget(colorButton);
        label = new cv::ui::LabelColorButton(&window);
        label->setLabel(9);
        fields->addWidget(label);
        toggle = new cv::ui::SwitchButton(&window);
        fields->addWidget(toggle);
        fields->addStretch(1);
        left->addLayout(fields);
        slider = new cv::ui::SliderRow(QStringLiteral("Frequency"), &window);
        slider->setRange(20, 20000);
        slider->setLogarithmic(true);
        slider->setDefaultValue(20);
        slider->setSuffix(QStringLiteral(" Hz"));
        slider->setValueWidth(64);
        slider->setValue(1000);
        left->addWidget(slider);
        auto *mix = new cv::ui::SliderRow(QStringLiteral("Balance"), &window);
        mix->setRange(-100, 100);
        mix->setShowPlus(true);
        mix->setValue(-40);
        left->addWidget(mix);
        auto *point = new cv::ui::PointControl(&window);
        point->setPoint(QPointF(0.5, 12.3));
        left->addWidget(point);
        auto *tags = new cv::ui::TagEdit(&window);
        tags->setTags({QStringLiteral("drums"), QStringLiteral("room mic"), QStringLiteral("take 3")});
        left->addWidget(tags);
        tokens = new cv::ui::TokenEdit(&window);
        tokens->setTokens({{QStringLiteral("date"), QStringLiteral("Date"), QStringLiteral("2024-05-01")},
                           {QStringLiteral("name"), QStringLiteral("Name"), QStringLiteral("interview")}});
        tokens->setTemplate(QStringLiteral("{date}_{name}"));
        left->addWidget(tokens);
        left->addStretch(1);
        grid->addLayout(left, 0, 0, 2, 1);

        wheel = new cv::ui::ColorWheelWidget(&window);
        wheel->setTitle(QStringLiteral("Shadows"));
        wheel->setWheel({30, 60, 20});
        wheel->setFixedSize(200, 240);
        grid->addWidget(wheel, 0, 1);
        curve = new cv::ui::ToneCurveWidget(&window);
        curve->setCurve(cv::ui::ToneCurveWidget::Channel::Rgb, {{0, 0.05}, {0.3, 0.2}, {0.7, 0.85}, {1, 1}});
        curve->setCurve(cv::ui::ToneCurveWidget::Channel::Red, {{0, 0}, {0.5, 0.6}, {1, 1}});
        curve->setHistograms({histogramBins(60, 1), histogramBins(120, 1), histogramBins(180, 1), histogramBins(128, 1),
                              histogramBins(255, 0)});
        curve->setShowHistogram(true);
        curve->setFixedWidth(264);
        grid->addWidget(curve, 1, 1);

        auto *right = new QVBoxLayout;
        histogram = new cv::ui::HistogramWidget(&window);
        histogram->setBins({histogramBins(70, 3), histogramBins(130, 3), histogramBins(190, 3),
                            histogramBins(128, 6), histogramBins(0, 0)},
                           1 << 20);
        histogram->setInfoText(QStringLiteral("1920 x 1080"));
        histogram->setReadout(true, 12.5, 40, 87.5);
        histogram->setClipChannels(1, 7);
        histogram->setOverlays(false, true);
        right->addWidget(histogram);
        view = new cv::ui::ImageView(&window);
        view->setFixedSize(280, 200);
        view->setCheckerboard(true);
        view->setImage(testPicture());
        view->setInfoLines({QStringLiteral("320 x 180"), QStringLiteral("Fit")});
        right->addWidget(view);
        auto *column = new cv::ui::PanelColumn(&window);
        auto *section = new QLabel(QStringLiteral("Panel section"));
        section->setMinimumHeight(40);
        column->addSection(section);
        column->setFixedHeight(80);
        right->addWidget(column);
        right->addStretch(1);
        grid->addLayout(right, 0, 2, 2, 1);
        window.move(20, 20);
        window.adjustSize();
    }

    // A smooth hump of counts around a centre.
    static cv::ui::HistogramWidget::Bins histogramBins(int centre, int spread)
    {
        cv::ui::HistogramWidget::Bins bins{};
        for (int i = 0; i < 256; ++i)
            bins[i] = spread == 0 ? 0 : uint32_t(1000 * std::exp(-std::pow((i - centre) / (12.0 * spread), 2)));
        return bins;
    }

    // Half transparent at the right, so the checkerboard shows through.
    static QImage testPicture()
    {
        QImage image(320, 180, QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, QColor::fromHsv(x * 359 / 320, 200, 230, x < 160 ? 255 : 0));
        return image;
    }
};

} // namespace

TEST(GalleryTest, EveryIconOnScreenInEachStateAndMode)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X display (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    inEachMode([](bool light) {
        const QColor background = Theme::color(Theme::window);
        for (const StateColumn &column : stateColumns) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(light ? "light" : "dark", column.name).toStdString());
            IconSheet sheet(column);
            sheet.move(10, 10);
            const QImage shot = grabFromScreen(&sheet);
            ASSERT_EQ(shot.size(), sheet.size());
            shot.save(QStringLiteral("%1/%2-icons-%3.png").arg(galleryDir(), light ? "light" : "dark", column.name));
            EXPECT_EQ(shot.pixelColor(1, 1).rgb(), background.rgb());
            const QColor tint = Theme::color(column.role);
            for (int i = 0; i < allIconNames().size(); ++i) {
                SCOPED_TRACE(allIconNames().at(i).toStdString());
                const CellCheck check = checkCell(shot, IconSheet::cellRect(i), background, tint);
                EXPECT_GT(check.inked, 60);
                EXPECT_GT(check.fullTint, 8);
                EXPECT_EQ(check.foreign, 0);
            }
        }
    });
}

TEST(GalleryTest, WidgetsOnScreenTakeTheirColoursFromTheMode)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X display (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    inEachMode([](bool light) {
        Gallery gallery;
        gallery.window.show();
        ASSERT_TRUE(cv::test::waitForWindowManager(&gallery.window)) << cv::test::describeManaged(&gallery.window).toStdString();
        auto *toast = cv::ui::ToastOverlay::show(gallery.blank, QStringLiteral("Clipping in 3 places"), 0,
                                                 cv::ui::ToastOverlay::Warning);
        ASSERT_TRUE(QTest::qWaitFor([toast] { return toast->opacity() >= 1.0; }, 3000));
        const QImage shot = grabFromScreen(&gallery.window);
        shot.save(QStringLiteral("%1/%2-widgets.png").arg(galleryDir(), light ? "light" : "dark"));

        const auto inWindow = [&](QWidget *w) { return QRect(w->mapTo(&gallery.window, QPoint(0, 0)), w->size()); };
        // The dialog's own background, at its top-left margin.
        EXPECT_EQ(shot.pixelColor(3, 3).rgb(), Theme::color(Theme::window).rgb());
        // The current segment in the selection colour, left of its icon.
        const QRect current = gallery.segments->segmentRect(0).translated(inWindow(gallery.segments).topLeft());
        EXPECT_COLOUR_AT(shot, QPoint(current.left() + 6, current.center().y()), Theme::color(Theme::selection), 4);
        // The search field on the input colour, right of its text.
        EXPECT_COLOUR_AT(shot, inWindow(gallery.search).center(), Theme::color(Theme::input), 4);
        // The checked box on the accent colour above the mark's low point, with a check mark
        // drawn towards accentText.
        QStyleOptionButton option;
        option.initFrom(gallery.check);
        const QRect indicator = gallery.check->style()
                                    ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, gallery.check)
                                    .translated(inWindow(gallery.check).topLeft());
        EXPECT_COLOUR_AT(shot, QPoint(indicator.center().x(), indicator.top() + 2), Theme::color(Theme::accent), 4);
        const CellCheck mark = checkCell(shot, indicator.adjusted(2, 2, -2, -2), Theme::color(Theme::accent),
                                         Theme::color(Theme::accentText));
        EXPECT_GT(mark.inked, 6);
        EXPECT_EQ(mark.foreign, 0);
        // The tasks' summary bar filled to (0.9 + 0.7) / 2 with the accent colour: its fill
        // runs from the groove's left end to 80 % of the groove, measured on its middle row.
        auto *bar = gallery.tasks->findChild<QProgressBar *>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->value(), 800);
        const QRect barRect = inWindow(bar);
        const QList<int> fill =
            columnsWithColour(shot, barRect.center().y(), barRect.left(), barRect.right(), Theme::color(Theme::accent));
        ASSERT_FALSE(fill.isEmpty()) << "no fill drawn";
        EXPECT_EQ(fill.size(), fill.last() - fill.first() + 1) << "the fill is one run";
        const int inset = fill.first() - barRect.left(); // the groove's frame, the same at both ends
        EXPECT_NEAR(double(fill.size()) / (barRect.width() - 2 * inset), 0.8, 0.02);
        // The stop button's square icon in the text colour at the button's centre.
        const QList<QToolButton *> tools = gallery.toolRow->findChildren<QToolButton *>();
        ASSERT_GE(tools.size(), 2);
        EXPECT_COLOUR_AT(shot, inWindow(tools.at(1)).center(), Theme::color(Theme::text), 4);
        // The toast: its pill over the window right of the text, and the warning icon in the
        // warning colour at the pill's left end only.
        const QRect pill = inWindow(toast);
        EXPECT_COLOUR_AT(shot, QPoint(pill.right() - 8, pill.center().y()),
                         over(Theme::color(Theme::toastBackground), Theme::color(Theme::window)), 4);
        const QList<int> warning = columnsWithColour(shot, pill, Theme::color(Theme::warning));
        ASSERT_FALSE(warning.isEmpty()) << "no warning icon";
        EXPECT_LT(warning.last(), pill.left() + pill.width() / 4);
    });
}

TEST(GalleryTest, ValueWidgetsOnScreen)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X display (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    inEachMode([](bool light) {
        ValueGallery gallery;
        const QImage shot = grabFromScreen(&gallery.window);
        shot.save(QStringLiteral("%1/%2-value-widgets.png").arg(galleryDir(), light ? "light" : "dark"));
        const auto inWindow = [&](QWidget *w) { return QRect(w->mapTo(&gallery.window, QPoint(0, 0)), w->size()); };

        // The square at the picker's hue: white at its top-left, the pure hue at its top-right.
        const QRect square = inWindow(gallery.picker->square());
        const QColor pure = QColor::fromHsvF(gallery.picker->hue() / 360.0, 1, 1);
        EXPECT_COLOUR_AT(shot, QPoint(square.right() - 2, square.top() + 2), pure, 8);
        EXPECT_COLOUR_AT(shot, QPoint(square.left() + 2, square.top() + 2), QColor(Qt::white), 8);
        // The slider's value fill: one accent run on the groove's row, from its left end.
        const QRect slider = inWindow(gallery.slider);
        const QList<int> valueFill =
            columnsWithColour(shot, slider.center().y(), slider.left(), slider.right(), Theme::color(Theme::accent));
        ASSERT_FALSE(valueFill.isEmpty()) << "no value fill drawn";
        EXPECT_EQ(valueFill.size(), valueFill.last() - valueFill.first() + 1) << "the fill is one run";
        // The switch's track in the accent colour at its left quarter (the knob sits right: on).
        const QRect toggle = inWindow(gallery.toggle);
        EXPECT_COLOUR_AT(shot, QPoint(toggle.left() + toggle.width() / 4, toggle.center().y()),
                         Theme::color(Theme::accent), 4);
        // The label swatch in its label colour, the colour button in its colour, at their centres.
        EXPECT_COLOUR_AT(shot, inWindow(gallery.label).center(), Theme::labelColor(9), 4);
        EXPECT_COLOUR_AT(shot, inWindow(gallery.colorButton).center(), QColor(0xE0, 0x60, 0x30), 4);
        // The histogram's plot background left of its humps, under the clip marker.
        const QRect histogram = inWindow(gallery.histogram);
        EXPECT_COLOUR_AT(shot, QPoint(histogram.left() + 8, histogram.top() + 40),
                         Theme::color(Theme::histogramBackground), 4);
        // The view's canvas below the image, and the checkerboard only in the transparent
        // (right) half of the image, which the view shows centred and fitted.
        const QRect view = inWindow(gallery.view);
        EXPECT_COLOUR_AT(shot, QPoint(view.center().x(), view.bottom() - 4), Theme::color(Theme::canvas), 4);
        const int imageRow = view.center().y();
        const QList<int> checker = columnsWithColour(shot, imageRow, view.left(), view.right(),
                                                     Theme::color(Theme::transparencyDark));
        ASSERT_FALSE(checker.isEmpty()) << "no checkerboard";
        EXPECT_GT(checker.first(), view.center().x()) << "the opaque half shows no checkerboard";
        // Saturated red at the wheel's right rim.
        const QRectF wheel = gallery.wheel->wheelRect().translated(inWindow(gallery.wheel).topLeft());
        const QColor rimRed = QColor::fromHsvF(0, 0.8, 0.82);
        EXPECT_COLOUR_AT(shot, QPoint(int(wheel.right()) - 5, int(wheel.center().y()) - 4), rimRed, 12);
        // The token boxes in the selection colour: they start at the field's left and the
        // two of them end before its middle (the insert button and the example are beside
        // and below them).
        const QRect tokens = inWindow(gallery.tokens);
        const QList<int> boxes = columnsWithColour(shot, tokens, Theme::color(Theme::selection));
        ASSERT_FALSE(boxes.isEmpty()) << "no token boxes";
        EXPECT_LT(boxes.first(), tokens.left() + tokens.width() / 8);
        EXPECT_LT(boxes.last(), tokens.center().x());
        // The tone curve's plot on the input colour, at its left half way down, above the
        // curves (the channel buttons stand over the plot).
        const QRect curve = inWindow(gallery.curve);
        EXPECT_COLOUR_AT(shot, QPoint(curve.left() + 36, curve.center().y()), Theme::color(Theme::input), 4);
    });
}

#undef EXPECT_COLOUR_AT
