/*
 * Holds a colour as hue, saturation, brightness and opacity plus a none flag, and shows it in a
 * square, strips, number fields, a hex field and swatches. Continuous input goes through setHsv(),
 * whole colours through setFromColor(); both open an edit, store, call synchronize() and then emit
 * colorChanged. The edit ends in endEdit(), called on mouse release, when a field finishes or by a
 * timer after key steps. setColor() stores without signals. While the eyedropper samples, the
 * picker holds the mouse and keyboard until stopSampling().
 */
#include "ui/kit/ColorPicker.h"

#include "ui/kit/ScrubValue.h"
#include "ui/kit/Theme.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace cv::ui {

namespace {

// How long after the last key step the edit stays open for another one.
constexpr int finishMs = 450;
constexpr int recentLimit = 12;
constexpr int swatchSize = 16;
constexpr int swatchPitch = 20;

struct Rgb {
    double r, g, b;
};

// Expects a hue of 0 or more and fractions in 0..1. The sector picks which channel is highest and
// which lowest; hue 90 at full saturation and brightness is sector 1 with f = 0.5, giving (0.5, 1,
// 0). The % 6 makes 360 the same as 0.
Rgb hsvToRgb(double hue, double s, double v)
{
    const double h = hue / 60.0;
    const int sector = int(std::floor(h)) % 6;
    const double f = h - std::floor(h);
    const double p = v * (1 - s);
    const double q = v * (1 - s * f);
    const double t = v * (1 - s * (1 - f));
    switch (sector) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
    }
}

struct Hsv {
    double hue = 0;
    // False for greys, which have no hue; takeColor() then leaves the current one alone.
    bool hueDefined = false;
    double saturation = 0;
    double value = 0;
};

// Works from the 8-bit channels. For 31, 184, 166 green is highest and the span is 153, so the hue
// is 60 * (135 / 153 + 2), about 173, and the saturation 153 / 184, about 0.83.
Hsv rgbToHsv(const QColor &color)
{
    const double r = color.red() / 255.0;
    const double g = color.green() / 255.0;
    const double b = color.blue() / 255.0;
    const double high = std::max({r, g, b});
    const double low = std::min({r, g, b});
    const double span = high - low;
    Hsv hsv;
    hsv.value = high;
    hsv.saturation = high > 0 ? span / high : 0.0;
    if (span > 0) {
        hsv.hueDefined = true;
        if (high == r)
            hsv.hue = 60.0 * std::fmod((g - b) / span, 6.0);
        else if (high == g)
            hsv.hue = 60.0 * ((b - r) / span + 2.0);
        else
            hsv.hue = 60.0 * ((r - g) / span + 4.0);
        // Red highest with more blue than green comes out negative: 255, 0, 128 gives about -30,
        // which becomes 330.
        if (hsv.hue < 0)
            hsv.hue += 360.0;
    }
    return hsv;
}

// Rounds to the nearest step, so 0.5 becomes 128; the clamp catches fractions outside 0..1.
int channel(double fraction)
{
    return std::clamp(int(std::floor(fraction * 255.0 + 0.5)), 0, 255);
}

// NaN is handled apart because std::clamp would hand it back unchanged.
double clampUnit(double x)
{
    return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
}

// One list for the process. Callers in this class that hand it out make a copy, so an open picker
// does not change when a colour is added.
QList<QColor> &recentStore()
{
    static QList<QColor> colors;
    return colors;
}

// The marker colours stay those of the dark mode in both modes: they sit on the colours
// being edited, not on the chrome.
QColor markerShadow()
{
    QColor c = Theme::colorFor(Theme::border, false);
    c.setAlpha(210);
    return c;
}

} // namespace

// A surface the user picks from by pressing and dragging, a drag being one edit; framed, in
// the accent colour while it holds the focus.
class ColorPicker::PickArea : public QWidget
{
public:
    explicit PickArea(ColorPicker *picker)
        : QWidget(picker)
        , m_picker(picker)
    {
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // Turns a position into a colour change. A drag can leave the widget, so positions outside
    // have to be clamped by the subclass.
    virtual void pick(const QPointF &position) = 0;

    void paintFrame(QPainter &painter) const
    {
        painter.setPen(Theme::color(hasFocus() ? Theme::accent : Theme::border));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton) {
            QWidget::mousePressEvent(event);
            return;
        }
        // Closes an edit left open by key steps, so the press starts a separate one.
        m_picker->endEdit();
        m_dragging = true;
        pick(event->position());
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_dragging)
            pick(event->position());
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton || !m_dragging)
            return;
        m_dragging = false;
        // Closes the edit that the first effective pick() opened; a press that changed nothing
        // opened none, and then this emits nothing.
        m_picker->endEdit();
    }
    void focusInEvent(QFocusEvent *) override { update(); }
    void focusOutEvent(QFocusEvent *) override { update(); }

    ColorPicker *m_picker;

private:
    bool m_dragging = false;
};

// Saturation from left to right, brightness from bottom to top, at the current hue.
class ColorPicker::Square : public PickArea
{
public:
    explicit Square(ColorPicker *picker)
        : PickArea(picker)
    {
        setMinimumSize(200, 120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::CrossCursor);
        setAccessibleName(ColorPicker::tr("Saturation and brightness"));
    }
    QSize sizeHint() const override { return QSize(216, 128); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const qreal ratio = devicePixelRatioF();
        // The image is built in device pixels, 324 by 192 for a 216 by 128 widget at ratio 1.5, so
        // it is not scaled up when drawn.
        const QSize device(std::max(1, int(std::lround(width() * ratio))), std::max(1, int(std::lround(height() * ratio))));
        // Filling the image visits each pixel, so it is redone only for a new size or hue;
        // saturation and brightness merely move the marker.
        if (m_image.size() != device || m_imageHue != m_picker->m_hue)
            rebuild(device);
        painter.drawImage(QRectF(rect()), m_image);
        if (m_picker->m_none) {
            QColor veil = Theme::color(Theme::panel);
            veil.setAlpha(150);
            painter.fillRect(rect(), veil);
        } else {
            // The inverse of pick(): at width 216 a saturation of 0.5 lies at 214 * 0.5 + 1 = 108,
            // and picking 108 gives 0.5 again. The one pixel on each side is the frame.
            const QPointF at((width() - 2) * m_picker->m_saturation + 1, (height() - 2) * (1 - m_picker->m_brightness) + 1);
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipRect(rect());
            painter.setBrush(Qt::NoBrush);
            // A dark ring around a light one keeps the marker visible on both bright and dark
            // colours.
            painter.setPen(QPen(markerShadow(), 1));
            painter.drawEllipse(at, 5.5, 5.5);
            painter.setPen(QPen(Theme::colorFor(Theme::textBright, false), 1.5));
            painter.drawEllipse(at, 4.5, 4.5);
            painter.restore();
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
        paintFrame(painter);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        const double step = event->modifiers() & Qt::ShiftModifier ? 0.1 : 0.01;
        double s = m_picker->m_saturation;
        double v = m_picker->m_brightness;
        switch (event->key()) {
        case Qt::Key_Left: s -= step; break;
        case Qt::Key_Right: s += step; break;
        case Qt::Key_Up: v += step; break;
        case Qt::Key_Down: v -= step; break;
        default: QWidget::keyPressEvent(event); return;
        }
        // Steps past 0 or 1 are left to setHsv(), which clamps them.
        m_picker->setHsv(m_picker->m_hue, s, v, m_picker->m_alpha);
        m_picker->stepFinished();
    }

    void pick(const QPointF &p) override
    {
        // The lower bound of 1 avoids a division by zero in a widget two pixels wide or less.
        const double s = std::clamp((p.x() - 1) / std::max(width() - 2, 1), 0.0, 1.0);
        const double v = std::clamp(1 - (p.y() - 1) / std::max(height() - 2, 1), 0.0, 1.0);
        m_picker->setHsv(m_picker->m_hue, s, v, m_picker->m_alpha);
    }
    void rebuild(const QSize &device)
    {
        m_image = QImage(device, QImage::Format_RGB32);
        m_imageHue = m_picker->m_hue;
        const double hue = std::fmod(m_imageHue, 360.0);
        for (int i = 0; i < device.height(); ++i) {
            auto *line = reinterpret_cast<QRgb *>(m_image.scanLine(i));
            // The top row has brightness 1 and the bottom row 0; the lower bound covers an image
            // of a single row.
            const double v = 1.0 - double(i) / std::max(device.height() - 1, 1);
            for (int j = 0; j < device.width(); ++j) {
                const Rgb c = hsvToRgb(hue, double(j) / std::max(device.width() - 1, 1), v);
                line[j] = qRgb(channel(c.r), channel(c.g), channel(c.b));
            }
        }
    }

    QImage m_image;
    // Lies outside the hue range, so the first paint builds the image.
    double m_imageHue = -1;
};

// A hue (kind 0) or opacity (kind 1) strip.
class ColorPicker::Strip : public PickArea
{
public:
    Strip(ColorPicker *picker, int kind)
        : PickArea(picker)
        , m_kind(kind)
    {
        setFixedHeight(14);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(kind == 0 ? ColorPicker::tr("Hue") : ColorPicker::tr("Opacity"));
    }
    QSize sizeHint() const override { return QSize(216, 14); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect inner = rect().adjusted(1, 1, -1, -1);
        // QRect::right() is the last column inside, so + 1 puts the gradient's end on the true
        // edge.
        QLinearGradient gradient(inner.left(), 0, inner.right() + 1, 0);
        if (m_kind == 0) {
            // Six stops a sixth apart, from red on; the stop at 1.0 repeats red because the hue
            // circle closes there.
            for (int k = 0; k < 6; ++k)
                gradient.setColorAt(k / 6.0, QColor::fromHsvF(k / 6.0, 1, 1));
            gradient.setColorAt(1.0, QColor::fromHsvF(0, 1, 1));
        } else {
            ColorPicker::paintCheckerboard(painter, inner, devicePixelRatioF());
            // Runs from clear to solid in the current colour, over the checkerboard that shows
            // through.
            const Rgb c = hsvToRgb(std::fmod(m_picker->m_hue, 360.0), m_picker->m_saturation, m_picker->m_brightness);
            gradient.setColorAt(0, QColor::fromRgbF(c.r, c.g, c.b, 0));
            gradient.setColorAt(1, QColor::fromRgbF(c.r, c.g, c.b, 1));
        }
        painter.fillRect(inner, gradient);
        paintFrame(painter);
        if (m_picker->m_none)
            return;
        // At the right end the hue is 360 rather than 0, which looks the same but keeps the marker
        // where the user dragged it.
        const double t = m_kind == 0 ? m_picker->m_hue / 360.0 : m_picker->m_alpha;
        const int x = int(std::lround((width() - 2) * t + 1));
        painter.fillRect(QRect(x - 2, 0, 5, height()), markerShadow());
        painter.fillRect(QRect(x - 1, 1, 3, height() - 2), Theme::colorFor(Theme::textBright, false));
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        int direction = 0;
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Down: direction = -1; break;
        case Qt::Key_Right:
        case Qt::Key_Up: direction = 1; break;
        default: QWidget::keyPressEvent(event); return;
        }
        const bool shift = event->modifiers() & Qt::ShiftModifier;
        ColorPicker *p = m_picker;
        // Keys stop at 0 and 360 instead of wrapping, unlike the hue field.
        if (m_kind == 0)
            p->setHsv(std::clamp(p->m_hue + direction * (shift ? 10.0 : 1.0), 0.0, 360.0), p->m_saturation,
                      p->m_brightness, p->m_alpha);
        else
            p->setHsv(p->m_hue, p->m_saturation, p->m_brightness,
                      std::clamp(p->m_alpha + direction * (shift ? 0.1 : 0.01), 0.0, 1.0));
        p->stepFinished();
    }

    void pick(const QPointF &position) override
    {
        // The same mapping as in the square; a quarter of the way along is hue 90 or opacity 0.25.
        const double t = std::clamp((position.x() - 1) / std::max(width() - 2, 1), 0.0, 1.0);
        ColorPicker *p = m_picker;
        if (m_kind == 0)
            p->setHsv(t * 360.0, p->m_saturation, p->m_brightness, p->m_alpha);
        else
            p->setHsv(p->m_hue, p->m_saturation, p->m_brightness, t);
    }

    int m_kind;
};

// The new colour at the left, the colour before at the right; a click on the right half
// goes back to it.
class ColorPicker::Preview : public QWidget
{
public:
    explicit Preview(ColorPicker *picker)
        : QWidget(picker)
        , m_picker(picker)
    {
        setFixedSize(52, 22);
        setToolTip(ColorPicker::tr("New color and the color before. Click the right half to go back to it."));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // While the eyedropper is active, the left half shows the pixel under the pointer, which
        // is not yet the picker's colour.
        const bool showSample = m_picker->m_sampling && m_picker->m_sampled.isValid();
        const QColor now = showSample ? m_picker->m_sampled : m_picker->color();
        ColorPicker::paintSwatch(painter, QRect(0, 0, width() / 2 + 1, height()), now, isEnabled());
        // The two rectangles share one column; since paintSwatch() insets by a pixel, the swatches
        // end up one pixel apart.
        ColorPicker::paintSwatch(painter, QRect(width() / 2, 0, width() - width() / 2, height()), m_picker->m_previous,
                                 isEnabled());
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && event->position().x() >= width() / 2.0)
            m_picker->applyDiscrete(m_picker->m_previous);
    }

private:
    ColorPicker *m_picker;
};

// A row of swatches for m_recent. A click applies a swatch at once; the arrow keys only move the
// selection, and Space applies it.
class ColorPicker::RecentRow : public QWidget
{
public:
    explicit RecentRow(ColorPicker *picker)
        : QWidget(picker)
        , m_picker(picker)
    {
        setFixedHeight(18);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(ColorPicker::tr("Recent colors"));
    }
    // An index into m_recent. It is 0 for an empty list too, so it has to be checked against the
    // size before use.
    int selected = 0;

    static QRect swatchRect(int index) { return QRect(index * swatchPitch + 1, 1, swatchSize, swatchSize); }
    void clampSelection() { selected = std::clamp(selected, 0, std::max(int(m_picker->m_recent.size()) - 1, 0)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QList<QColor> &colors = m_picker->m_recent;
        if (colors.isEmpty()) {
            painter.setFont(Theme::smallFont());
            painter.setPen(Theme::color(Theme::textDisabled));
            painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, ColorPicker::tr("Colors you pick appear here"));
            return;
        }
        for (int i = 0; i < colors.size(); ++i)
            ColorPicker::paintSwatch(painter, swatchRect(i), colors.at(i), isEnabled());
        if (hasFocus() && selected >= 0 && selected < colors.size()) {
            painter.setPen(Theme::color(Theme::accent));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(swatchRect(selected).adjusted(-1, -1, 0, 0));
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        for (int i = 0; i < m_picker->m_recent.size(); ++i) {
            // Two extra pixels on each side close the gap of four between swatches: the first
            // answers to columns -1 to 18, the second to 19 to 38.
            if (swatchRect(i).adjusted(-2, -1, 2, 1).contains(event->position().toPoint())) {
                m_picker->chooseRecent(i);
                return;
            }
        }
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        const int count = int(m_picker->m_recent.size());
        switch (event->key()) {
        case Qt::Key_Space:
            if (selected >= 0 && selected < count)
                m_picker->chooseRecent(selected);
            return;
        case Qt::Key_Left:
        case Qt::Key_Right:
            if (count > 0) {
                // Stops at both ends instead of wrapping.
                selected = std::clamp(selected + (event->key() == Qt::Key_Left ? -1 : 1), 0, count - 1);
                update();
            }
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }
    void focusInEvent(QFocusEvent *) override
    {
        clampSelection();
        update();
    }
    void focusOutEvent(QFocusEvent *) override { update(); }

private:
    ColorPicker *m_picker;
};

ColorPicker::ColorPicker(QWidget *parent)
    : QWidget(parent)
    , m_recent(recentStore())
{
    // Each key step restarts the timer, so the edit ends once after the last step of a run.
    m_finishTimer.setSingleShot(true);
    m_finishTimer.setInterval(finishMs);
    connect(&m_finishTimer, &QTimer::timeout, this, &ColorPicker::endEdit);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    m_square = new Square(this);
    m_hueStrip = new Strip(this, 0);
    m_alphaStrip = new Strip(this, 1);
    layout->addWidget(m_square);
    layout->addWidget(m_hueStrip);
    layout->addWidget(m_alphaStrip);

    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    m_preview = new Preview(this);
    row->addWidget(m_preview);
    m_eyedropper = new QToolButton(this);
    m_eyedropper->setIcon(Theme::icon(QStringLiteral("eyedropper")));
    m_eyedropper->setIconSize(QSize(16, 16));
    m_eyedropper->setCheckable(true);
    m_eyedropper->setToolTip(tr("Pick a color from anywhere on the screen (Esc cancels)"));
    m_eyedropper->setAccessibleName(tr("Eyedropper"));
    row->addWidget(m_eyedropper);
    m_noneButton = new QToolButton(this);
    m_noneButton->setText(tr("None"));
    m_noneButton->setToolTip(tr("No color"));
    m_noneButton->hide();
    row->addWidget(m_noneButton);
    row->addStretch(1);
    m_hex = new QLineEdit(this);
    m_hex->setFixedWidth(84);
    // Room for the # and eight digits, the form that includes opacity.
    m_hex->setMaxLength(9);
    m_hex->setAccessibleName(tr("Hex color"));
    m_hex->setToolTip(tr("Hex color, for example #1FB8A6"));
    row->addWidget(m_hex);
    layout->addLayout(row);

    auto *grid = new QWidget(this);
    grid->setProperty("hotTextRow", true);
    buildFields(grid);
    layout->addWidget(grid);
    m_recentRow = new RecentRow(this);
    layout->addWidget(m_recentRow);

    setTabOrder(m_square, m_hueStrip);
    setTabOrder(m_hueStrip, m_alphaStrip);
    // Focus given to the picker as a whole lands on the square, which is also how a popup's
    // setFocus() call reaches it.
    setFocusProxy(m_square);

    // startSampling() and stopSampling() set the button's state themselves, which fires this
    // signal again; comparing with m_sampling ends that loop.
    connect(m_eyedropper, &QToolButton::toggled, this, [this](bool on) {
        if (on && !m_sampling)
            startSampling();
        else if (!on && m_sampling)
            stopSampling();
    });
    connect(m_noneButton, &QToolButton::clicked, this, &ColorPicker::chooseNone);
    connect(m_hex, &QLineEdit::editingFinished, this, &ColorPicker::onHexFinished);
    Theme::updateOnChange(this);

    // Has to come last: it touches the strip, the field and its label, and its synchronize()
    // writes the starting colour into the widgets made above.
    setAlphaEnabled(false);
}

ColorPicker::~ColorPicker()
{
    // Gives back the mouse and keyboard.
    if (m_sampling)
        stopSampling();
}

// Builds the number fields from a table. Each takes two grid columns, label and value, so the four
// in the first row fill columns 0 to 7 and column 8 absorbs the spare width.
void ColorPicker::buildFields(QWidget *grid)
{
    struct FieldSpec {
        Field field;
        const char *label;
        const char *name;
        double maximum;
        const char *suffix;
        int row;
        int column;
    };
    // QT_TR_NOOP only marks the texts for translation; tr() in the loop looks them up.
    static const FieldSpec specs[] = {
        {Red, QT_TR_NOOP("R"), QT_TR_NOOP("Red"), 255, "", 0, 0},
        {Green, QT_TR_NOOP("G"), QT_TR_NOOP("Green"), 255, "", 0, 1},
        {Blue, QT_TR_NOOP("B"), QT_TR_NOOP("Blue"), 255, "", 0, 2},
        {Alpha, QT_TR_NOOP("A"), QT_TR_NOOP("Opacity"), 100, "%", 0, 3},
        {Hue, QT_TR_NOOP("H"), QT_TR_NOOP("Hue"), 360, "\u00B0", 1, 0},
        {Saturation, QT_TR_NOOP("S"), QT_TR_NOOP("Saturation"), 100, "%", 1, 1},
        {Brightness, QT_TR_NOOP("B"), QT_TR_NOOP("Brightness"), 100, "%", 1, 2},
    };
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(4);
    layout->setVerticalSpacing(2);
    layout->setColumnStretch(8, 1);
    for (const FieldSpec &spec : specs) {
        auto *label = new QLabel(tr(spec.label), grid);
        label->setProperty("dim", true);
        auto *field = new ScrubValue(grid);
        field->setAccessibleName(tr(spec.name));
        field->setRange(0, spec.maximum);
        // Only the hue is circular; the other fields stop at their limits.
        field->setWrap(spec.field == Hue);
        field->setDecimals(0);
        field->setSuffix(QString::fromUtf8(spec.suffix));
        field->setMinimumWidth(34);
        layout->addWidget(label, spec.row, 2 * spec.column);
        layout->addWidget(field, spec.row, 2 * spec.column + 1);
        m_fields[spec.field] = field;
        // Kept so that setAlphaEnabled() can hide the label along with its field.
        if (spec.field == Alpha)
            m_alphaLabel = label;
        const Field which = spec.field;
        connect(field, &ScrubValue::valueChanged, this, [this, which](double v) { onFieldChanged(which, v); });
        // A whole scrub or typed entry is one edit: its changes open it, and this closes it.
        connect(field, &HotText::editingFinished, this, &ColorPicker::endEdit);
    }
}

QWidget *ColorPicker::square() const { return m_square; }
QWidget *ColorPicker::hueStrip() const { return m_hueStrip; }
QWidget *ColorPicker::alphaStrip() const { return m_alphaStrip; }
QWidget *ColorPicker::preview() const { return m_preview; }
QWidget *ColorPicker::recentRow() const { return m_recentRow; }

// Invalid stands for none. Opacity is reported as 255 while alpha is off, and a hue of 360 is
// folded to 0.
QColor ColorPicker::color() const
{
    if (m_none)
        return {};
    double hue = std::fmod(m_hue, 360.0);
    if (hue < 0)
        hue += 360.0;
    const Rgb c = hsvToRgb(hue, m_saturation, m_brightness);
    return QColor(channel(c.r), channel(c.g), channel(c.b), m_alphaEnabled ? channel(m_alpha) : 255);
}

// Can be called for each change of a drag; only the first one emits editingStarted.
void ColorPicker::openEdit()
{
    if (m_editing)
        return;
    m_editing = true;
    emit editingStarted();
}

// Does nothing but stop the timer when no edit is open, so callers may use it both before and
// after a change.
void ColorPicker::endEdit()
{
    m_finishTimer.stop();
    if (!m_editing)
        return;
    m_editing = false;
    emit editingFinished();
}

void ColorPicker::stepFinished()
{
    // A step that changed nothing, such as Right at hue 360, opened no edit and starts no timer.
    if (m_editing)
        m_finishTimer.start();
}

void ColorPicker::setHsv(double hue, double saturation, double brightness, double alpha)
{
    // The values are brought into range before they are compared, so pushing further against a
    // limit counts as no change.
    hue = std::isnan(hue) ? 0.0 : std::clamp(hue, 0.0, 360.0);
    saturation = clampUnit(saturation);
    brightness = clampUnit(brightness);
    alpha = m_alphaEnabled ? clampUnit(alpha) : 1.0;
    // With none set, even the same numbers are a change, because they bring the colour back.
    if (!m_none && hue == m_hue && saturation == m_saturation && brightness == m_brightness && alpha == m_alpha)
        return;
    // Comes before the new values are stored, so a slot on editingStarted still reads the old
    // colour.
    openEdit();
    m_none = false;
    m_hue = hue;
    m_saturation = saturation;
    m_brightness = brightness;
    m_alpha = alpha;
    synchronize();
    emit colorChanged(color());
}

// Takes hue, saturation and brightness from a valid colour when it differs from the current
// one; a grey keeps the hue and black keeps the saturation too, so dragging through them
// does not lose the colour the user was on.
bool ColorPicker::takeColor(const QColor &c)
{
    QColor compare = c;
    if (!m_alphaEnabled)
        compare.setAlpha(255);
    // Compared in 8 bits per channel: a colour that looks the same leaves the finer stored hue and
    // saturation alone instead of replacing them with values derived from rounded channels.
    if (!m_none && compare.rgba() == color().rgba())
        return false;
    const Hsv hsv = rgbToHsv(c);
    // At hue 200, taking a mid grey sets the saturation to 0 and leaves the 200; raising the
    // saturation afterwards returns to that hue.
    if (hsv.hueDefined && hsv.saturation > 0)
        m_hue = hsv.hue;
    if (hsv.value > 0)
        m_saturation = hsv.saturation;
    m_brightness = hsv.value;
    m_alpha = m_alphaEnabled ? c.alphaF() : 1.0;
    m_none = false;
    return true;
}

// The counterpart of setColor() for user input: the same storing, but with an edit and a signal.
void ColorPicker::setFromColor(const QColor &c)
{
    if (!c.isValid()) {
        // Asking for none is ignored where it is not allowed or already the case, so no empty edit
        // is reported.
        if (!m_allowNone || m_none)
            return;
        openEdit();
        m_none = true;
        synchronize();
        emit colorChanged(QColor());
        return;
    }
    QColor compare = c;
    if (!m_alphaEnabled)
        compare.setAlpha(255);
    // The test of takeColor() made ahead of it, because openEdit() must not run for an unchanged
    // colour.
    if (!m_none && compare.rgba() == color().rgba())
        return;
    openEdit();
    takeColor(c);
    synchronize();
    emit colorChanged(color());
}

// For the owner of the picker: opens no edit and emits no colorChanged. An invalid colour sets
// none without asking m_allowNone.
void ColorPicker::setColor(const QColor &c)
{
    if (c.isValid())
        takeColor(c);
    else
        m_none = true;
    synchronize();
}

void ColorPicker::setPreviousColor(const QColor &c)
{
    m_previous = c;
    m_preview->update();
}

void ColorPicker::setAlphaEnabled(bool on)
{
    m_alphaEnabled = on;
    // The earlier opacity is not remembered; turning alpha on again starts from fully opaque.
    if (!on)
        m_alpha = 1.0;
    m_alphaStrip->setVisible(on);
    m_fields[Alpha]->setVisible(on);
    m_alphaLabel->setVisible(on);
    synchronize();
}

void ColorPicker::setAllowNone(bool on)
{
    m_allowNone = on;
    m_noneButton->setVisible(on);
    // Hue, saturation and brightness were kept while none was set, so the earlier colour
    // reappears, without a signal.
    if (!on && m_none) {
        m_none = false;
        synchronize();
    }
}

void ColorPicker::setRecentColors(const QList<QColor> &colors)
{
    m_recent = colors.mid(0, recentLimit);
    // A shorter list can leave the selection past its end.
    m_recentRow->clampSelection();
    m_recentRow->update();
}

// Applies a colour as an edit of its own. The first endEdit() closes a pending one, the second
// closes this one, giving started, changed, finished; the same colour again emits none of the
// three.
void ColorPicker::applyDiscrete(const QColor &c)
{
    endEdit();
    setFromColor(c);
    endEdit();
}

void ColorPicker::chooseNone()
{
    endEdit();
    setFromColor(QColor());
    endEdit();
}

void ColorPicker::chooseRecent(int index)
{
    if (index < 0 || index >= m_recent.size())
        return;
    // A mouse click moves the keyboard selection along.
    m_recentRow->selected = index;
    QColor c = m_recent.at(index);
    if (!m_alphaEnabled)
        c.setAlpha(255);
    applyDiscrete(c);
}

// Writes the stored colour into the widgets. m_updating makes onFieldChanged() ignore signals
// raised by these writes, which would otherwise feed rounded numbers back into the colour.
void ColorPicker::synchronize()
{
    m_updating = true;
    const QColor c = color();
    // For none the number fields keep their last values; only the hex field is emptied.
    if (c.isValid()) {
        m_fields[Red]->setValue(c.red());
        m_fields[Green]->setValue(c.green());
        m_fields[Blue]->setValue(c.blue());
        m_fields[Hue]->setValue(std::fmod(m_hue, 360.0));
        m_fields[Saturation]->setValue(m_saturation * 100.0);
        m_fields[Brightness]->setValue(m_brightness * 100.0);
        m_fields[Alpha]->setValue(m_alpha * 100.0);
        QString hex = QStringLiteral("#%1%2%3")
                          .arg(c.red(), 2, 16, QLatin1Char('0'))
                          .arg(c.green(), 2, 16, QLatin1Char('0'))
                          .arg(c.blue(), 2, 16, QLatin1Char('0'));
        // Opacity is appended as a last pair only when it matters: alpha 128 adds 80.
        if (m_alphaEnabled && c.alpha() < 255)
            hex += QStringLiteral("%1").arg(c.alpha(), 2, 16, QLatin1Char('0'));
        m_hex->setText(hex.toUpper());
        m_hex->setPlaceholderText(QString());
    } else {
        m_hex->setText(QString());
        m_hex->setPlaceholderText(tr("None"));
    }
    // Marks the text as not typed by the user, which onHexFinished() checks.
    m_hex->setModified(false);
    m_square->update();
    m_hueStrip->update();
    m_alphaStrip->update();
    m_preview->update();
    m_updating = false;
}

void ColorPicker::onFieldChanged(Field which, double value)
{
    if (m_updating)
        return;
    switch (which) {
    case Hue:
        setHsv(value, m_saturation, m_brightness, m_alpha);
        return;
    case Saturation:
        setHsv(m_hue, value / 100.0, m_brightness, m_alpha);
        return;
    case Brightness:
        setHsv(m_hue, m_saturation, value / 100.0, m_alpha);
        return;
    case Alpha:
        setHsv(m_hue, m_saturation, m_brightness, value / 100.0);
        return;
    case Red:
    case Green:
    case Blue: {
        // Under none there is no colour to change one channel of, so editing starts from black.
        QColor c = m_none ? QColor(Qt::black) : color();
        c.setAlpha(m_alphaEnabled ? channel(m_alpha) : 255);
        const int v = std::clamp(int(std::lround(value)), 0, 255);
        if (which == Red)
            c.setRed(v);
        else if (which == Green)
            c.setGreen(v);
        else
            c.setBlue(v);
        // Not applyDiscrete(), which would split a scrub into one edit per step.
        setFromColor(c);
        return;
    }
    }
}

void ColorPicker::onHexFinished()
{
    if (m_updating)
        return;
    const std::optional<QColor> parsed = parseHex(m_hex->text());
    // The line edit also reports finished when it merely loses focus, so text the user did not
    // type is not applied.
    if (parsed && m_hex->isModified()) {
        QColor c = *parsed;
        QString digits = m_hex->text();
        digits.remove(QLatin1Char('#'));
        digits.remove(QLatin1Char(' '));
        if (!m_alphaEnabled)
            c.setAlpha(255);
        else if (digits.trimmed().size() <= 6)
            c.setAlpha(channel(m_alpha));
        applyDiscrete(c);
    }
    // Also runs when the text could not be read, and then puts the current colour's text back.
    synchronize();
}

// Takes 3, 4, 6 or 8 digits with or without the #, and gives nullopt for the rest, the empty text
// included.
std::optional<QColor> ColorPicker::parseHex(const QString &text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('#')))
        t.remove(0, 1);
    // Checked by hand because toInt() would accept pairs with a sign, such as +F.
    for (const QChar c : t) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                         || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return std::nullopt;
    }
    if (t.size() == 3 || t.size() == 4) {
        QString doubled;
        // In the short form each digit counts twice: 1FA becomes 11FFAA.
        for (const QChar c : t)
            doubled += QString(2, c);
        t = doubled;
    }
    if (t.size() != 6 && t.size() != 8)
        return std::nullopt;
    const auto byte = [&t](int index) { return t.mid(index * 2, 2).toInt(nullptr, 16); };
    // The last pair of eight is the opacity: 1FB8A680 gives 31, 184, 166 and alpha 128.
    return QColor(byte(0), byte(1), byte(2), t.size() == 8 ? byte(3) : 255);
}

QList<QColor> ColorPicker::sharedRecentColors()
{
    return recentStore();
}

void ColorPicker::addSharedRecentColor(const QColor &color)
{
    if (!color.isValid())
        return;
    QList<QColor> &colors = recentStore();
    // A colour already listed moves to the front instead of appearing twice. Opacity is part of
    // the comparison, so two strengths of one colour are separate entries.
    colors.removeIf([&color](const QColor &c) { return c.rgba() == color.rgba(); });
    colors.prepend(color);
    while (colors.size() > recentLimit)
        colors.removeLast();
}

void ColorPicker::paintCheckerboard(QPainter &painter, const QRect &rect, qreal devicePixelRatio)
{
    // Cells are a whole number of device pixels, so their edges stay sharp: ratio 1.5 gives 6
    // pixels, which is 4 units again.
    const int cellPixels = std::max(1, int(std::lround(4 * devicePixelRatio)));
    const qreal cell = cellPixels / devicePixelRatio;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Cells at the right and bottom may stick out of the rectangle; the clip cuts them off.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.fillRect(rect, Theme::color(Theme::transparencyLight));
    const QColor dark = Theme::color(Theme::transparencyDark);
    const int columns = int(std::ceil(rect.width() / cell));
    const int rows = int(std::ceil(rect.height() / cell));
    for (int row = 0; row < rows; ++row)
        for (int column = (row % 2 == 0) ? 1 : 0; column < columns; column += 2)
            painter.fillRect(QRectF(rect.left() + column * cell, rect.top() + row * cell, cell, cell), dark);
    painter.restore();
}

void ColorPicker::paintSwatch(QPainter &painter, const QRect &rect, const QColor &color, bool enabled)
{
    // The outer pixel stays free for the focus frame that ColorButton and the recent row draw
    // around a swatch.
    const QRect inner = rect.adjusted(1, 1, -1, -1);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (color.isValid()) {
        // The squares only show through a translucent colour, so they are skipped for an opaque
        // one.
        if (color.alpha() < 255)
            paintCheckerboard(painter, inner, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
        painter.fillRect(inner, color);
    } else {
        painter.fillRect(inner, Theme::color(Theme::input));
        painter.save();
        painter.setClipRect(inner);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(Theme::color(Theme::error), 1.5));
        // No colour is shown as a diagonal stroke from the lower left to the upper right.
        painter.drawLine(QPointF(inner.left(), inner.bottom() + 1), QPointF(inner.right() + 1, inner.top()));
        painter.restore();
    }
    if (!enabled) {
        QColor veil = Theme::color(Theme::panel);
        veil.setAlpha(150);
        painter.fillRect(inner, veil);
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Theme::color(Theme::borderLight), 1));
    painter.setBrush(Qt::NoBrush);
    // The half pixel puts the line on pixel centres, so antialiasing does not smear it over two.
    painter.drawRect(QRectF(inner).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

void ColorPicker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(Theme::panel));
}

QColor ColorPicker::sampleAt(const QPoint &globalPos) const
{
    // A point between screens belongs to none of them; the primary screen is used then.
    QScreen *screen = QGuiApplication::screenAt(globalPos);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // Window 0 means the whole screen, with positions counted from its own corner: 2000 on a
    // screen that starts at 1920 is 80.
    const QPoint local = globalPos - screen->geometry().topLeft();
    const QPixmap pixel = screen->grabWindow(0, local.x(), local.y(), 1, 1);
    if (pixel.isNull())
        return {};
    const QImage image = pixel.toImage();
    return image.isNull() ? QColor() : image.pixelColor(0, 0);
}

void ColorPicker::startSampling()
{
    if (m_sampling)
        return;
    endEdit();
    // Set before the button is checked, so the toggled handler does not start sampling again.
    m_sampling = true;
    m_sampled = QColor();
    m_eyedropper->setChecked(true);
    // Tracking delivers moves without a pressed button, and the grabs deliver clicks and keys from
    // outside the picker.
    setMouseTracking(true);
    grabMouse(Qt::CrossCursor);
    grabKeyboard();
    emit samplingChanged(true);
}

void ColorPicker::stopSampling()
{
    if (!m_sampling)
        return;
    // Cleared before the button is unchecked, for the same reason as in startSampling().
    m_sampling = false;
    m_sampled = QColor();
    releaseMouse();
    releaseKeyboard();
    setMouseTracking(false);
    m_eyedropper->setChecked(false);
    QWidget *top = window();
    // A popup takes the mouse and keyboard while it is shown, and the sampling took them over;
    // handing them back lets input reach the popup again.
    if (top != this && top->isVisible() && top->windowType() == Qt::Popup) {
        top->grabMouse();
        top->grabKeyboard();
    }
    m_preview->update();
    emit samplingChanged(false);
}

void ColorPicker::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_sampling) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Moving only previews; the colour changes with the click.
    m_sampled = sampleAt(event->globalPosition().toPoint());
    m_preview->update();
}

void ColorPicker::mousePressEvent(QMouseEvent *event)
{
    if (!m_sampling) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        // A button other than the left one cancels and leaves the colour as it was.
        stopSampling();
        return;
    }
    QColor sample = sampleAt(event->globalPosition().toPoint());
    // The grabs are released before the colour is applied, so slots on colorChanged run with
    // sampling over.
    stopSampling();
    if (sample.isValid()) {
        // A screen pixel carries no opacity, so the current one is kept.
        sample.setAlpha(m_alphaEnabled ? channel(m_alpha) : 255);
        applyDiscrete(sample);
    }
}

void ColorPicker::keyPressEvent(QKeyEvent *event)
{
    if (!m_sampling) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Escape)
        stopSampling();
    // Keys are swallowed while sampling. Were Escape passed on to a ColorButton popup, it would
    // close the popup and revert the colour instead of only ending the sampling.
    event->accept();
}

} // namespace cv::ui
