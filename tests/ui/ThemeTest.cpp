/*
 * Checks colours, palette, fonts, style sheet and icons in dark and light mode, by exact values
 * and by examining the pixels of rendered images with inkOf. Some calls take the mode as a bool,
 * true for light, while others follow the mode last set with Theme::apply. That mode is shared by
 * the whole process, so the tests that switch it leave it dark at their end. Style sheet images
 * and icons are read back from the program's resources, so the tests also cover what is stored
 * there.
 */
#include "IconPixels.h"

#include "ui/kit/Theme.h"
#include "ui/kit/ThemeNotifier.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace Theme = cv::ui::Theme;

namespace {

// Theme::apply is given a QApplication, but instance() returns the base class; the cast gives null
// if only a QCoreApplication is running.
QApplication *app()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance());
}

// Lives at namespace scope because a Qt message handler is a plain function and cannot carry state
// of its own.
QStringList capturedWarnings;

// While installed it replaces the normal output, so messages of other types are dropped.
void captureWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        capturedWarnings << message;
}

// Counts paint events and draws nothing, which lets a test tell one repaint from several.
class PaintCounter : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

} // namespace

TEST(ThemeTest, RoleAndLabelColoursInBothModes)
{
    struct Case {
        int role;
        const char *name;
        QRgb dark;
        QRgb light;
    };
    // Role numbers are indexes, so inserting a role in the middle shifts those after it and fails
    // here. The values include alpha: toastBackground is 0xF0, not opaque.
    const Case cases[] = {
        {0, "window", 0xFF2B2B2B, 0xFFF0F0F0},
        {5, "text", 0xFFD6D6D6, 0xFF1E1E1E},
        {9, "accent", 0xFF3A8FD6, 0xFF1F74C4},
        {21, "labelRed", 0xFFB53838, 0xFFB53838},
        {47, "toastBackground", 0xF0141414, 0xF0323232},
        {62, "transparencyDark", 0xFF6E6E6E, 0xFFCCCCCC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Theme::roleName(c.role), QString::fromLatin1(c.name));
        EXPECT_EQ(Theme::colorFor(c.role, false).rgba(), c.dark);
        EXPECT_EQ(Theme::colorFor(c.role, true).rgba(), c.light);
    }
    // The nearest numbers outside the valid roles 0 to 62.
    for (int outside : {-1, 63}) {
        SCOPED_TRACE(outside);
        EXPECT_FALSE(Theme::color(outside).isValid());
        EXPECT_FALSE(Theme::colorFor(outside, true).isValid());
    }

    struct Label {
        int label;
        const char *name;
        QRgb rgb;
    };
    const Label labels[] = {{1, "Red", 0xFFB53838}, {7, "Sea Foam", 0xFFB3C7B3}, {16, "Dark Green", 0xFF1E401E}};
    for (const Label &l : labels) {
        SCOPED_TRACE(l.label);
        EXPECT_EQ(Theme::labelColor(l.label).rgba(), l.rgb);
        EXPECT_EQ(Theme::labelColorName(l.label), QString::fromLatin1(l.name));
    }
    // Labels run from 1 to 16. Outside them the colour is invalid, yet the name is still a usable
    // "None".
    for (int outside : {0, 17}) {
        SCOPED_TRACE(outside);
        EXPECT_FALSE(Theme::labelColor(outside).isValid());
        EXPECT_EQ(Theme::labelColorName(outside), QStringLiteral("None"));
    }
}

TEST(ThemeTest, ApplySetsStylePaletteAndFontsOfTheMode)
{
    struct Row {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        QRgb dark;
        QRgb light;
    };
    // Disabled text shares its colour with the placeholder text of the same mode, which is why
    // those values repeat.
    const Row rows[] = {
        {QPalette::Active, QPalette::Window, 0xFF2B2B2B, 0xFFF0F0F0},
        {QPalette::Inactive, QPalette::Base, 0xFF1F1F1F, 0xFFFFFFFF},
        {QPalette::Active, QPalette::Button, 0xFF3D3D3D, 0xFFD6D6D6},
        {QPalette::Active, QPalette::Highlight, 0xFF2C68A0, 0xFFA9CFF2},
        {QPalette::Active, QPalette::PlaceholderText, 0xFF6A6A6A, 0xFFA0A0A0},
        {QPalette::Active, QPalette::Midlight, 0xFF484848, 0xFFDADADA},
        {QPalette::Active, QPalette::Shadow, 0xFF1C1C1C, 0xFFB0B0B0},
        {QPalette::Active, QPalette::Text, 0xFFD6D6D6, 0xFF1E1E1E},
        {QPalette::Disabled, QPalette::Text, 0xFF6A6A6A, 0xFFA0A0A0},
        {QPalette::Disabled, QPalette::ButtonText, 0xFF6A6A6A, 0xFFA0A0A0},
    };
    // Dark comes last so that the font checks below and later tests find the application in dark
    // mode.
    for (bool light : {true, false}) {
        SCOPED_TRACE(light ? "light" : "dark");
        Theme::apply(app(), light);
        EXPECT_EQ(Theme::isLight(), light);
        EXPECT_EQ(Theme::mode(), light ? 1 : 0);
        EXPECT_EQ(Theme::color(Theme::window).rgba(), light ? 0xFFF0F0F0 : 0xFF2B2B2B);
        // With a style sheet set the application's style is a wrapper; the style under it shows without.
        const QString sheet = app()->styleSheet();
        // The sheet is taken off only for the look at the style and put back at once, so the
        // application stays as apply left it.
        app()->setStyleSheet(QString());
        EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
        app()->setStyleSheet(sheet);
        const QPalette palette = QApplication::palette();
        for (const Row &row : rows) {
            SCOPED_TRACE(int(row.role));
            EXPECT_EQ(palette.color(row.group, row.role).rgba(), light ? row.light : row.dark);
        }
    }

    // The named face, or the Debian face that stands in for it; never whatever fontconfig guesses.
    const QFontInfo info(Theme::font());
    // QFontInfo reports the font really in use, whereas QFont would only repeat the family that
    // was asked for.
    EXPECT_TRUE(info.family() == QStringLiteral("Segoe UI") || info.family() == QStringLiteral("DejaVu Sans"))
        << info.family().toStdString();
    EXPECT_EQ(Theme::font().pointSize(), 9);
    // In Qt 6 a weight of 600 is DemiBold; Bold would be 700.
    EXPECT_EQ(Theme::boldFont().weight(), 600);
    EXPECT_EQ(Theme::smallFont().pointSize(), 8);
    EXPECT_EQ(QApplication::font().pointSize(), 9);
}

TEST(ThemeTest, StyleSheetFillsEveryPlaceholderWithTheModesColours)
{
    const QString light = Theme::styleSheet(true);
    const QString dark = Theme::styleSheet(false);
    EXPECT_TRUE(light.contains(QStringLiteral("QMainWindow, QDialog { background-color: #f0f0f0;")));
    EXPECT_TRUE(dark.contains(QStringLiteral("QMainWindow, QDialog { background-color: #2b2b2b;")));
    // Matches a name between two @ signs. An image name ending in @2x.png does not match, since no
    // second @ follows.
    const QRegularExpression placeholder(QStringLiteral("@[A-Za-z0-9-]+@"));
    EXPECT_FALSE(placeholder.match(light).hasMatch()) << placeholder.match(light).captured().toStdString();
    EXPECT_FALSE(placeholder.match(dark).hasMatch()) << placeholder.match(dark).captured().toStdString();

    // Each image is a pair of PNG files at 1x and 2x, tinted with the role's colour of its mode.
    struct Image {
        QString suffix;
        int size;
        QColor tint;
    };
    // A suffix holds the mode letter, the icon and the colour role: "/d-check-text.png" is the
    // check mark in the dark mode's text colour, D6D6D6. Only the end of the path is compared, so
    // the folder may change.
    const Image images[] = {
        {QStringLiteral("/d-check-text.png"), 16, QColor(0xD6, 0xD6, 0xD6)},
        {QStringLiteral("/l-check-accentText.png"), 13, QColor(0xFF, 0xFF, 0xFF)},
        {QStringLiteral("/l-chevron-up-textDim.png"), 10, QColor(0x5C, 0x5C, 0x5C)},
        {QStringLiteral("/d-chevron-down-textDim.png"), 12, QColor(0x9C, 0x9C, 0x9C)},
    };
    const QRegularExpression urls(QStringLiteral("url\\(([^)]+)\\)"));
    QStringList paths;
    for (const QString &sheet : {light, dark})
        for (auto it = urls.globalMatch(sheet); it.hasNext();)
            paths << it.next().captured(1);
    for (const Image &image : images) {
        SCOPED_TRACE(image.suffix.toStdString());
        const auto found = std::find_if(paths.cbegin(), paths.cend(),
                                        [&](const QString &p) { return p.endsWith(image.suffix); });
        // Must stop the test here, because the iterator is dereferenced next.
        ASSERT_NE(found, paths.cend());
        const QImage one(*found);
        // The sheet names only the 1x file. Qt finds the @2x one beside it by name on dense
        // screens, so a missing one would go unnoticed unless it is loaded here.
        QString twoPath = *found;
        twoPath.replace(QStringLiteral(".png"), QStringLiteral("@2x.png"));
        const QImage two(twoPath);
        EXPECT_EQ(one.size(), QSize(image.size, image.size));
        EXPECT_EQ(two.size(), QSize(image.size * 2, image.size * 2));
        const InkReport ink = inkOf(two, image.tint);
        // Without this an empty image would pass, having no pixel of a wrong colour either.
        EXPECT_GT(ink.inked, 0);
        EXPECT_EQ(ink.offTint, 0) << ink.firstOffTint.name(QColor::HexArgb).toStdString();
    }
}

// A process ended by a signal runs no clean-up: the style sheet's images must not need a
// folder on disk that would then stay behind.
TEST(ThemeTest, StyleSheetImagesLiveInMemoryAndNothingIsWrittenToDisk)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QByteArray savedTemp = qgetenv("TMPDIR");
    // Qt takes its temporary folder from TMPDIR on Unix, so a file written there while the sheets
    // are built would land in this empty folder.
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const QString sheets = Theme::styleSheet(false) + Theme::styleSheet(true);
    qputenv("TMPDIR", savedTemp);
    // Hidden entries are listed too, otherwise a dot file would escape the check.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    const QRegularExpression urls(QStringLiteral("url\\(([^)]+)\\)"));
    int count = 0;
    for (auto it = urls.globalMatch(sheets); it.hasNext(); ++count) {
        const QString path = it.next().captured(1);
        SCOPED_TRACE(path.toStdString());
        // The prefix ":/" marks a path in Qt's resource system.
        EXPECT_TRUE(path.startsWith(QLatin1String(":/"))) << "a file outside the program's resources";
        EXPECT_FALSE(QImage(path).isNull());
        EXPECT_FALSE(QImage(QString(path).replace(QStringLiteral(".png"), QStringLiteral("@2x.png"))).isNull());
    }
    // Also guards the loop: if the pattern matched nothing, no check inside would have run.
    EXPECT_EQ(count, 10); // the five image references of the sheet, in each mode
}

TEST(ThemeTest, EveryNamedIconExistsAndKeepsTheDrawingConventions)
{
    QStringList files = QDir(QStringLiteral(":/wl/icons")).entryList(QDir::Files, QDir::Name);
    QStringList expected;
    for (const QString &name : allIconNames())
        expected << name + QStringLiteral(".svg");
    // Sorting has to follow the adding of ".svg". As "-" sorts before ".", "a-b.svg" comes before
    // "a.svg", although "a" comes before "a-b".
    expected.sort();
    // Fails both for a listed name without a file and for a file that is not in the list.
    EXPECT_EQ(files, expected);

    for (const QString &name : allIconNames()) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(Theme::hasIcon(name));
        const QByteArray svg = Theme::iconData(name);
        QXmlStreamReader xml(svg);
        ASSERT_TRUE(xml.readNextStartElement());
        const QXmlStreamAttributes root = xml.attributes();
        EXPECT_EQ(root.value(QStringLiteral("viewBox")), QStringLiteral("0 0 20 20"));
        EXPECT_EQ(root.value(QStringLiteral("fill")), QStringLiteral("none"));
        EXPECT_EQ(root.value(QStringLiteral("stroke")), QStringLiteral("currentColor"));
        EXPECT_EQ(root.value(QStringLiteral("stroke-width")), QStringLiteral("1.5"));
        EXPECT_EQ(root.value(QStringLiteral("stroke-linecap")), QStringLiteral("round"));
        EXPECT_EQ(root.value(QStringLiteral("stroke-linejoin")), QStringLiteral("round"));
        // A fixed colour would not follow the theme.
        EXPECT_FALSE(svg.contains('#'));
        // The reader finds malformed XML only when it gets there, so the rest is read before
        // asking for errors.
        while (!xml.atEnd())
            xml.readNext();
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    }
}

TEST(ThemeTest, UnknownIconIsNullAndWarnedAboutOnce)
{
    capturedWarnings.clear();
    // Every call that may warn stands between the two installs; the checks wait until the previous
    // handler is back.
    const QtMessageHandler previous = qInstallMessageHandler(captureWarning);
    const bool exists = Theme::hasIcon(QStringLiteral("no-such-icon"));
    const QIcon first = Theme::icon(QStringLiteral("no-such-icon"));
    const QIcon second = Theme::icon(QStringLiteral("no-such-icon"));
    const QPixmap pixmap = Theme::iconPixmap(QStringLiteral("no-such-icon"), 16, 1, Qt::red);
    qInstallMessageHandler(previous);

    EXPECT_FALSE(exists);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
    EXPECT_TRUE(pixmap.isNull());
    // One warning for all four calls together: the first icon request and its repeats share it.
    EXPECT_EQ(capturedWarnings, QStringList{QStringLiteral("Icons: no icon named 'no-such-icon'")});

    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels; without the fill, leftovers could count as ink.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    Theme::paintIcon(&painter, QRectF(0, 0, 20, 20), QStringLiteral("no-such-icon"), Qt::red);
    // Painting must end before the image is read.
    painter.end();
    EXPECT_EQ(inkOf(canvas, Qt::red).inked, 0);
}

TEST(ThemeTest, IconIsTintedByModeAndState)
{
    struct Case {
        QIcon::Mode mode;
        QIcon::State state;
        QRgb dark;
        QRgb light;
    };
    // text, textBright, textDisabled and accent of each mode.
    const Case cases[] = {
        {QIcon::Normal, QIcon::Off, 0xFFD6D6D6, 0xFF1E1E1E},
        {QIcon::Active, QIcon::Off, 0xFFFFFFFF, 0xFF000000},
        {QIcon::Disabled, QIcon::Off, 0xFF6A6A6A, 0xFFA0A0A0},
        {QIcon::Disabled, QIcon::On, 0xFF6A6A6A, 0xFFA0A0A0},
        {QIcon::Normal, QIcon::On, 0xFF3A8FD6, 0xFF1F74C4},
        {QIcon::Selected, QIcon::Off, 0xFF3A8FD6, 0xFF1F74C4},
    };
    for (bool light : {false, true}) {
        Theme::apply(app(), light);
        const QIcon icon = Theme::icon(QStringLiteral("record-armed"));
        ASSERT_FALSE(icon.isNull());
        // Disabled wins over On, so a checked but disabled icon stays grey. On and Selected share
        // the accent colour.
        for (const Case &c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 mode %2 state %3").arg(light).arg(c.mode).arg(c.state).toStdString());
            // The explicit ratio of 1.0 gives 20 by 20 pixels whatever the screen's scaling.
            const QImage image = icon.pixmap(QSize(20, 20), 1.0, c.mode, c.state).toImage();
            EXPECT_EQ(image.size(), QSize(20, 20));
            const InkReport ink = inkOf(image, QColor::fromRgba(light ? c.light : c.dark));
            // More than 40 of the 400 pixels, so a few stray dots are not taken for the icon.
            EXPECT_GT(ink.inked, 40);
            EXPECT_EQ(ink.offTint, 0) << ink.firstOffTint.name(QColor::HexArgb).toStdString();
        }
    }
    Theme::apply(app(), false);
}

TEST(ThemeTest, PixmapSizesFollowTheDevicePixelRatio)
{
    struct Case {
        int logical;
        qreal ratio;
        int pixels;
    };
    // 10 at 1.25 is 12.5 and becomes 13 pixels. A size of 0 still gives one pixel, not a null
    // pixmap.
    const Case cases[] = {{16, 1.0, 16}, {16, 2.0, 32}, {10, 1.25, 13}, {0, 1.0, 1}};
    for (const Case &c : cases) {
        // Packs both numbers into one: 10 at 1.25 shows as 1005, 16 at 2.0 as 1608.
        SCOPED_TRACE(c.logical * 100 + int(c.ratio * 4));
        const QPixmap pixmap = Theme::iconPixmap(QStringLiteral("check"), c.logical, c.ratio, Qt::red);
        EXPECT_EQ(pixmap.size(), QSize(c.pixels, c.pixels));
        EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), c.ratio);
    }
    const QPixmap scaled = Theme::icon(QStringLiteral("check")).pixmap(QSize(16, 16), 1.5);
    EXPECT_EQ(scaled.size(), QSize(24, 24));
    EXPECT_DOUBLE_EQ(scaled.devicePixelRatio(), 1.5);
}

TEST(ThemeTest, SwitchingTheModeRepaintsRegisteredWidgetsOnceInTheNewColours)
{
    Theme::apply(app(), false);
    PaintCounter widget;
    Theme::updateOnChange(&widget);
    widget.resize(40, 40);
    widget.show();
    // Lets the first paint of the shown widget happen before the counter is reset; otherwise it
    // would be counted as part of the switch.
    QCoreApplication::processEvents();
    const QIcon icon = Theme::icon(QStringLiteral("play"));
    EXPECT_EQ(inkOf(icon.pixmap(16).toImage(), QColor(0xD6, 0xD6, 0xD6)).offTint, 0);

    widget.paints = 0;
    Theme::apply(app(), true);
    // Updates are queued and merged, so the repaint comes only when events run, and exactly once.
    QCoreApplication::processEvents();
    EXPECT_EQ(widget.paints, 1);
    // This is the same QIcon fetched in dark mode. It must pick its colour when rendered, so
    // widgets need not fetch their icons again after a switch.
    const InkReport ink = inkOf(icon.pixmap(16).toImage(), QColor(0x1E, 0x1E, 0x1E));
    EXPECT_GT(ink.inked, 0);
    EXPECT_EQ(ink.offTint, 0);
    Theme::apply(app(), false);
}

TEST(ThemeTest, ApplicationIconHoldsNineSizes)
{
    const QIcon icon = Theme::appIcon();
    const QList<QSize> expected = {{16, 16}, {20, 20}, {24, 24}, {32, 32}, {40, 40},
                                   {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    // The list comparison also fixes the order, smallest first.
    EXPECT_EQ(icon.availableSizes(), expected);
    const QPixmap pixmap = Theme::appPixmap(32, 2.0);
    EXPECT_EQ(pixmap.size(), QSize(64, 64));
    EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), 2.0);
    // The drawing fills the middle of the square.
    EXPECT_EQ(qAlpha(pixmap.toImage().pixel(32, 32)), 255);
}
