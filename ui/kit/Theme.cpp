/*
 * Holds the colours of the dark and light modes and derives from them the application's palette
 * and style sheet and the tints of its icons. apply() stores the mode, dresses the application and
 * then announces the change through ThemeNotifier. Icons are SVG resources whose currentColor is
 * replaced by a colour before rendering; themed icons look up the stored mode whenever they are
 * drawn, so a repaint is enough to follow a switch. SVG data, tinted pixmaps and style sheet
 * images are cached in static tables without locks, so calls belong on the GUI thread.
 */
#include "ui/kit/Theme.h"

#include "ui/kit/MemoryResource.h"
#include "ui/kit/ThemeNotifier.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

// Qt's resource initialiser has to be named from the global namespace.
static void initKitResources()
{
    Q_INIT_RESOURCE(wl_ui_kit_resources);
}

namespace cv::ui::Theme {

namespace {

// The name is what theme.qss writes between two @ signs to ask for the colour. Colours are
// 0xAARRGGBB, so 0xF0141414 is slightly transparent.
struct RoleColors {
    const char *name;
    QRgb dark;
    QRgb light;
};

// Indexed directly by role number, so the rows must follow the order of the Role enum. A surplus
// row does not compile, but a missing one leaves a null name and a transparent colour at the end.
// The sixteen label rows must stay together and in the order of labelNames, because labelColor()
// counts on from labelRed.
constexpr RoleColors roleTable[RoleCount] = {
    {"window", 0xFF2B2B2B, 0xFFF0F0F0},
    {"panel", 0xFF333333, 0xFFE6E6E6},
    {"panelHeader", 0xFF3D3D3D, 0xFFD6D6D6},
    {"canvas", 0xFF5E5E5E, 0xFF9A9A9A},
    {"input", 0xFF1F1F1F, 0xFFFFFFFF},
    {"text", 0xFFD6D6D6, 0xFF1E1E1E},
    {"textDim", 0xFF9C9C9C, 0xFF5C5C5C},
    {"textBright", 0xFFFFFFFF, 0xFF000000},
    {"textDisabled", 0xFF6A6A6A, 0xFFA0A0A0},
    {"accent", 0xFF3A8FD6, 0xFF1F74C4},
    {"accentText", 0xFFFFFFFF, 0xFFFFFFFF},
    {"selection", 0xFF2C68A0, 0xFFA9CFF2},
    {"selectionText", 0xFFFFFFFF, 0xFF000000},
    {"border", 0xFF1C1C1C, 0xFFB0B0B0},
    {"borderLight", 0xFF585858, 0xFFBEBEBE},
    {"hover", 0xFF484848, 0xFFDADADA},
    {"pressed", 0xFF262626, 0xFFC4C4C4},
    {"gridBackground", 0xFF3A3A3A, 0xFFC2C2C2},
    {"gridCell", 0xFF555555, 0xFFCFCFCF},
    {"gridCellSelected", 0xFF7A7A7A, 0xFFE9E9E9},
    {"gridCellActive", 0xFF9C9C9C, 0xFFFFFFFF},
    {"labelRed", 0xFFB53838, 0xFFB53838},
    {"labelYellow", 0xFFE4D84C, 0xFFE4D84C},
    {"labelAqua", 0xFFA9CBC7, 0xFFA9CBC7},
    {"labelPink", 0xFFE5BCC9, 0xFFE5BCC9},
    {"labelLavender", 0xFFA9A9CA, 0xFFA9A9CA},
    {"labelPeach", 0xFFE7C19E, 0xFFE7C19E},
    {"labelSeaFoam", 0xFFB3C7B3, 0xFFB3C7B3},
    {"labelBlue", 0xFF677DE0, 0xFF677DE0},
    {"labelGreen", 0xFF4AA44C, 0xFF4AA44C},
    {"labelPurple", 0xFF8E2C9A, 0xFF8E2C9A},
    {"labelOrange", 0xFFE8920D, 0xFFE8920D},
    {"labelBrown", 0xFF7F452A, 0xFF7F452A},
    {"labelFuchsia", 0xFFF46DD6, 0xFFF46DD6},
    {"labelCyan", 0xFF3DA2A5, 0xFF3DA2A5},
    {"labelSandstone", 0xFFA89677, 0xFFA89677},
    {"labelDarkGreen", 0xFF1E401E, 0xFF1E401E},
    {"histogramBackground", 0xFF1E1E1E, 0xFF2A2A2A},
    {"histogramRed", 0xFFD8463C, 0xFFD8463C},
    {"histogramGreen", 0xFF3DB54C, 0xFF3DB54C},
    {"histogramBlue", 0xFF3F6FE0, 0xFF3F6FE0},
    {"histogramLuma", 0xFFB4B4B4, 0xFFB4B4B4},
    {"sliderGroove", 0xFF1A1A1A, 0xFFB4B4B4},
    {"sliderHandle", 0xFFCFCFCF, 0xFF4A4A4A},
    {"warning", 0xFFE0A030, 0xFFB87400},
    {"error", 0xFFD64545, 0xFFC23030},
    {"success", 0xFF4CAF50, 0xFF2E8B34},
    {"toastBackground", 0xF0141414, 0xF0323232},
    {"toastText", 0xFFF2F2F2, 0xFFF2F2F2},
    {"timelineRow", 0xFF2E2E2E, 0xFFE2E2E2},
    {"timelineRowAlt", 0xFF343434, 0xFFDADADA},
    {"timelineRuler", 0xFF3D3D3D, 0xFFD0D0D0},
    {"layerBar", 0xFF7D8794, 0xFF8C97A6},
    {"workArea", 0xFF8A8A8A, 0xFF7A7A7A},
    {"cachedFrames", 0xFF3FAE4D, 0xFF2F9A3D},
    {"currentTime", 0xFF4AA8FF, 0xFF1668C4},
    {"keyframe", 0xFFB8B8B8, 0xFF5A5A5A},
    {"keyframeSelected", 0xFF4AA8FF, 0xFF1668C4},
    {"graphGrid", 0xFF4A4A4A, 0xFFC4C4C4},
    {"marker", 0xFFE0A030, 0xFFC98A10},
    {"expressionText", 0xFFE8695C, 0xFFC0392B},
    {"transparencyLight", 0xFF8C8C8C, 0xFFFFFFFF},
    {"transparencyDark", 0xFF6E6E6E, 0xFFCCCCCC},
};

// The macro merely marks the texts for extraction; labelColorName() translates them when called,
// so the result follows the translators installed at that time.
constexpr const char *labelNames[16] = {
    QT_TRANSLATE_NOOP("cv::ui::Theme", "Red"),       QT_TRANSLATE_NOOP("cv::ui::Theme", "Yellow"),
    QT_TRANSLATE_NOOP("cv::ui::Theme", "Aqua"),      QT_TRANSLATE_NOOP("cv::ui::Theme", "Pink"),
    QT_TRANSLATE_NOOP("cv::ui::Theme", "Lavender"),  QT_TRANSLATE_NOOP("cv::ui::Theme", "Peach"),
    QT_TRANSLATE_NOOP("cv::ui::Theme", "Sea Foam"),  QT_TRANSLATE_NOOP("cv::ui::Theme", "Blue"),
    QT_TRANSLATE_NOOP("cv::ui::Theme", "Green"),     QT_TRANSLATE_NOOP("cv::ui::Theme", "Purple"),
    QT_TRANSLATE_NOOP("cv::ui::Theme", "Orange"),    QT_TRANSLATE_NOOP("cv::ui::Theme", "Brown"),
    QT_TRANSLATE_NOOP("cv::ui::Theme", "Fuchsia"),   QT_TRANSLATE_NOOP("cv::ui::Theme", "Cyan"),
    QT_TRANSLATE_NOOP("cv::ui::Theme", "Sandstone"), QT_TRANSLATE_NOOP("cv::ui::Theme", "Dark Green"),
};

// Counts cached pixmaps, whatever their size in bytes.
constexpr int pixmapCacheLimit = 2000;
constexpr int appIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};

// Written by apply() alone; until its first call the mode is dark.
bool lightMode = false;

bool validRole(int role)
{
    return role >= 0 && role < RoleCount;
}

QString translate(const char *text)
{
    // The context must equal the one in the QT_TRANSLATE_NOOP marks, or the lookup fails and the
    // source text comes back.
    return QCoreApplication::translate("cv::ui::Theme", text);
}

// The style sheet's images of a colour mode, drawn once per process and registered under
// ":" + root in memory; empty when Qt refused them, and the sheet then goes without images.
QString styleImageRoot(bool light, const std::function<QList<QPair<QString, QPixmap>>()> &draw)
{
    // A refused registration is remembered too, as an empty path, so it is not tried again. draw
    // is called just on the first request for a mode.
    static QHash<bool, QString> roots;
    if (const auto found = roots.constFind(light); found != roots.constEnd())
        return found.value();
    // Each mode has its own root, since both sets stay registered once the user has switched.
    const QString root = light ? QStringLiteral("/wl-style-light") : QStringLiteral("/wl-style-dark");
    QList<QPair<QString, QByteArray>> files;
    for (const auto &[name, pixmap] : draw()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // Unpacked at once and kept in memory: deflating them only cost start-up time.
        pixmap.save(&buffer, "PNG", 100);
        files.append({name, png});
    }
    const QString path = registerMemoryResource(root, files) ? QLatin1Char(':') + root : QString();
    roots.insert(light, path);
    return path;
}

QByteArray templateText()
{
    QFile file(QStringLiteral(":/wl/theme.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void tintDraw(QPainter *painter, const QRectF &rect, const QByteArray &svg, const QColor &color)
{
    if (svg.isEmpty() || !painter)
        return;
    QByteArray tinted = svg;
    // Replaces the text inside the SVG source, so shapes with a fixed colour keep it. The colour
    // goes in as #rrggbb without its alpha, which the painter's opacity below supplies.
    tinted.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(tinted);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Multiplied with the opacity already set, so a caller's fading is kept: a painter at 0.5 and
    // a colour alpha of 51 (0.2) draw at 0.1.
    if (color.alpha() < 255)
        painter->setOpacity(painter->opacity() * color.alphaF());
    renderer.render(painter, rect);
    painter->restore();
}

// The size is in device pixels; ratio does not change what is drawn, just the logical size the
// result reports. An empty size or an unknown icon gives a null pixmap.
QPixmap tintedPixmap(const QString &name, QSize pixels, qreal ratio, const QColor &color)
{
    if (pixels.isEmpty())
        return {};
    const QByteArray svg = iconData(name);
    if (svg.isEmpty())
        return {};
    static QHash<QString, QPixmap> cache;
    // A 20 pixel "check" in 0xFFD6D6D6 has the key "check/20x20/ffd6d6d6". As the colour is part
    // of the key, a theme switch needs no clearing: the new mode's colours simply miss and are
    // drawn.
    const QString key = QStringLiteral("%1/%2x%3/%4")
                            .arg(name)
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(color.rgba(), 8, 16);
    auto found = cache.constFind(key);
    if (found == cache.constEnd()) {
        QPixmap pixmap(pixels);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        tintDraw(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)), svg, color);
        painter.end();
        // Drops everything rather than tracking what was used last. Pixmaps already handed out
        // stay valid, since QPixmap shares its data by reference count.
        if (cache.size() > pixmapCacheLimit)
            cache.clear();
        found = cache.insert(key, pixmap);
    }
    // The ratio is set on a copy because it is not part of the key: one 24 pixel entry serves both
    // 24 logical pixels at 1x and 12 at 2x.
    QPixmap copy = *found;
    copy.setDevicePixelRatio(ratio);
    return copy;
}

int scaledPixels(qreal logical, qreal ratio)
{
    // 13 at 1.5 is 19.5 and becomes 20. The lower bound of 1 keeps tiny sizes from producing an
    // empty pixmap.
    return std::max(1, int(std::lround(logical * ratio)));
}

// Which role tints an icon in a given mode and state: disabled wins, then a selected or
// checked icon takes the accent, a hovered one the bright text.
Role roleForState(QIcon::Mode mode, QIcon::State state)
{
    if (mode == QIcon::Disabled)
        return textDisabled;
    if (mode == QIcon::Selected || state == QIcon::On)
        return accent;
    if (mode == QIcon::Active)
        return textBright;
    return text;
}

// Stores nothing but the icon's name and looks up the colour at each request, so a QIcon created
// before a theme switch shows the new colours when next drawn.
class ThemedIconEngine : public QIconEngine
{
public:
    explicit ThemedIconEngine(const QString &name)
        : m_name(name)
    {
    }
    ~ThemedIconEngine() override = default;

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        tintDraw(painter, rect, iconData(m_name), color(roleForState(mode, state)));
    }

    // Vector art fits any size, so the requested size is accepted as it is.
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return tintedPixmap(m_name, size, 1, color(roleForState(mode, state)));
    }

    QString key() const override { return QStringLiteral("cv-themed"); }
    QIconEngine *clone() const override { return new ThemedIconEngine(m_name); }
    QString iconName() override { return m_name; }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
        // QIcon::pixmap of these versions hands over the size already in device pixels;
        // scaling it again would draw a 1.5x icon at 2.25x and let Qt shrink it back.
        const QSize pixels(std::max(1, size.width()), std::max(1, size.height()));
#else
        // Here the size is still to be scaled: 16 at 1.5 gives 24 device pixels.
        const QSize pixels(scaledPixels(size.width(), scale), scaledPixels(size.height(), scale));
#endif
        return tintedPixmap(m_name, pixels, scale, color(roleForState(mode, state)));
    }

private:
    QString m_name;
};

// The colours of this SVG are left as drawn, so the application icon does not follow the mode. An
// SVG that cannot be loaded leaves the pixmap fully transparent. Callers register the resources
// first.
QPixmap renderAppPixmap(int pixels)
{
    QPixmap pixmap(std::max(1, pixels), std::max(1, pixels));
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/wl/app.svg"));
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(pixmap.rect()));
    }
    return pixmap;
}

void applyToApplication(QApplication *app, bool light)
{
    // Comes before the palette, because a change of style may reset the application's palette.
    // QApplication takes ownership of the style; without Fusion the current style stays.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app->setStyle(fusion);
    app->setFont(font());

    const auto c = [light](Role role) { return colorFor(role, light); };
    QPalette palette;
    const std::pair<QPalette::ColorRole, Role> rows[] = {
        {QPalette::Window, window},          {QPalette::WindowText, text},
        {QPalette::Base, input},             {QPalette::AlternateBase, panel},
        {QPalette::Text, text},              {QPalette::Button, panelHeader},
        {QPalette::ButtonText, text},        {QPalette::BrightText, textBright},
        {QPalette::ToolTipBase, panelHeader}, {QPalette::ToolTipText, text},
        {QPalette::Highlight, selection},    {QPalette::HighlightedText, selectionText},
        {QPalette::Link, accent},            {QPalette::PlaceholderText, textDisabled},
        {QPalette::Light, borderLight},      {QPalette::Midlight, hover},
        {QPalette::Mid, borderLight},        {QPalette::Dark, border},
        {QPalette::Shadow, border},
    };
    for (const auto &[paletteRole, role] : rows)
        palette.setBrush(QPalette::All, paletteRole, QBrush(c(role)));
    // Must follow the loop above, which fills the disabled group with the normal text colours as
    // well.
    for (QPalette::ColorRole paletteRole : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setBrush(QPalette::Disabled, paletteRole, QBrush(c(textDisabled)));
    app->setPalette(palette);
    app->setStyleSheet(styleSheet(light));
}

} // namespace

// Cheap to repeat, so each entry point that reads a resource calls it first; icons and the style
// sheet thus work even before apply().
void registerResources()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    initKitResources();
}

void apply(QApplication *app, bool light)
{
    registerResources();
    // Set before the application is styled and the signal goes out, because repaints and slots of
    // changed() read the mode through color(). Without an application the mode is still stored and
    // announced.
    lightMode = light;
    if (app)
        applyToApplication(app, light);
    emit ThemeNotifier::instance()->changed();
}

bool isLight()
{
    return lightMode;
}

int mode()
{
    return lightMode ? 1 : 0;
}

QString roleName(int role)
{
    return validRole(role) ? QString::fromLatin1(roleTable[role].name) : QString();
}

QColor color(int role)
{
    return colorFor(role, lightMode);
}

QColor colorFor(int role, bool light)
{
    if (!validRole(role))
        return {};
    // fromRgba() keeps the alpha byte, which the QColor constructor taking a QRgb would ignore;
    // the toast background needs it. A role out of range gives an invalid QColor.
    return QColor::fromRgba(light ? roleTable[role].light : roleTable[role].dark);
}

QColor labelColor(int label)
{
    if (label < 1 || label > 16)
        return {};
    // Labels count from 1: label 1 is labelRed itself and label 16 is labelRed + 15, the dark
    // green row. Label 0, like any other number outside the range, has no colour.
    return color(label + labelRed - 1);
}

QString labelColorName(int label)
{
    if (label < 1 || label > 16)
        return translate("None");
    // Label 3 reads index 2, "Aqua", in step with the row labelColor() picks.
    return translate(labelNames[label - 1]);
}

QFont font()
{
    QFont font(QStringLiteral("Segoe UI"), -1, -1, false);
    // Where the named face is not installed, a face every Debian desktop ships stands in,
    // so metrics do not depend on which font fontconfig happens to pick.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(9);
    return font;
}

QFont boldFont()
{
    QFont bold = font();
    // On Qt 6's weight scale 600 is demi-bold, one step below Bold at 700.
    bold.setWeight(QFont::Weight(600));
    return bold;
}

QFont smallFont()
{
    QFont small = font();
    small.setPointSize(8);
    return small;
}

// Builds the sheet from the template by text replacement, first the colours and then the image
// paths. It depends on the mode passed in, not on the stored one. If the template cannot be read,
// the result is empty.
QString styleSheet(bool light)
{
    registerResources();
    QString sheet = QString::fromUtf8(templateText());
    for (int role = 0; role < RoleCount; ++role) {
        // The closing @ keeps a name from matching the start of a longer one: "@text@" does not
        // occur in "@textDim@".
        const QString placeholder = QLatin1Char('@') + QLatin1String(roleTable[role].name) + QLatin1Char('@');
        // Opaque colours are written as #rrggbb and others as #aarrggbb, so the dark panel becomes
        // #333333 and the dark toast background #f0141414.
        sheet.replace(placeholder, colorFor(role, light).name(colorFor(role, light).alpha() == 255
                                                                   ? QColor::HexRgb
                                                                   : QColor::HexArgb));
    }
    struct Image {
        const char *placeholder;
        const char *icon;
        Role role;
        int size;
    };
    const Image images[] = {
        {"@img-check@", "check", text, 16},
        {"@img-check-accent@", "check", accentText, 13},
        {"@img-up@", "chevron-up", textDim, 10},
        {"@img-down@", "chevron-down", textDim, 12},
    };
    const auto fileName = [light](const Image &image, const char *scale) {
        return QStringLiteral("%1-%2-%3%4.png")
            .arg(light ? QStringLiteral("l") : QStringLiteral("d"), QLatin1String(image.icon),
                 QLatin1String(roleTable[image.role].name), QLatin1String(scale));
    };
    const QString root = styleImageRoot(light, [&] {
        QList<QPair<QString, QPixmap>> pixmaps;
        for (const Image &image : images) {
            const QColor tint = colorFor(image.role, light);
            pixmaps.append({fileName(image, ""), iconPixmap(QLatin1String(image.icon), image.size, 1, tint)});
            // Qt picks the @2x file by itself on high-density screens, so the sheet names just the
            // plain one. Both must therefore be registered side by side: 10 and 20 pixels for the
            // up arrow.
            pixmaps.append({fileName(image, "@2x"), iconPixmap(QLatin1String(image.icon), image.size, 2, tint)});
        }
        return pixmaps;
    });
    // In dark mode "@img-check@" turns into ":/wl-style-dark/d-check-text.png". With no root the
    // placeholder is removed, so none is left in the sheet.
    for (const Image &image : images)
        sheet.replace(QLatin1String(image.placeholder),
                      root.isEmpty() ? QString() : root + QLatin1Char('/') + fileName(image, ""));
    return sheet;
}

QString iconPath(const QString &name)
{
    return QStringLiteral(":/wl/icons/%1.svg").arg(name);
}

// Looks for the file without loading it and without the warning iconData() gives for a missing
// name.
bool hasIcon(const QString &name)
{
    registerResources();
    return QFile::exists(iconPath(name));
}

QByteArray iconData(const QString &name)
{
    registerResources();
    static QHash<QString, QByteArray> data;
    auto found = data.constFind(name);
    if (found == data.constEnd()) {
        QByteArray bytes;
        QFile file(iconPath(name));
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        // A failed read is stored as an empty array, so a missing icon costs one file access and
        // not one per paint.
        found = data.insert(name, bytes);
    }
    if (found->isEmpty()) {
        // Painting asks for the data again and again; this set limits the warning to one per name.
        static QSet<QString> warned;
        if (!warned.contains(name)) {
            warned.insert(name);
            qWarning("Icons: no icon named '%s'", name.toLocal8Bit().constData());
        }
    }
    return *found;
}

QIcon icon(const QString &name)
{
    // An unknown name gives a null QIcon, which callers can test for, rather than an engine that
    // draws nothing.
    if (iconData(name).isEmpty())
        return {};
    return QIcon(new ThemedIconEngine(name));
}

// Parses and renders the SVG at every call, sharp at any rectangle; iconPixmap() goes through the
// pixmap cache instead.
void paintIcon(QPainter *painter, const QRectF &rect, const QString &name, const QColor &color)
{
    tintDraw(painter, rect, iconData(name), color);
}

QPixmap iconPixmap(const QString &name, int logicalSize, qreal devicePixelRatio, const QColor &color)
{
    const int pixels = scaledPixels(logicalSize, devicePixelRatio);
    return tintedPixmap(name, QSize(pixels, pixels), devicePixelRatio, color);
}

QIcon appIcon()
{
    registerResources();
    QIcon icon;
    // Several sizes are rendered so that Qt can choose a close match instead of scaling one image.
    for (int size : appIconSizes)
        icon.addPixmap(renderAppPixmap(size), QIcon::Normal, QIcon::Off);
    return icon;
}

QPixmap appPixmap(int logicalSize, qreal devicePixelRatio)
{
    registerResources();
    // 32 logical pixels at 1.5 are rendered as 48 device pixels; the ratio set afterwards makes
    // them take up 32 again when drawn.
    QPixmap pixmap = renderAppPixmap(scaledPixels(logicalSize, devicePixelRatio));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

void updateOnChange(QWidget *widget)
{
    if (!widget)
        return;
    // With the widget as receiver, Qt drops the connection when the widget is destroyed. Each call
    // adds another connection, so once per widget is enough. qOverload<>() picks the update()
    // without arguments.
    QObject::connect(ThemeNotifier::instance(), &ThemeNotifier::changed, widget, qOverload<>(&QWidget::update));
}

} // namespace cv::ui::Theme
