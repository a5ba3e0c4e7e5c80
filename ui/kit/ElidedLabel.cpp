#include "ui/kit/ElidedLabel.h"

#include "ui/kit/Theme.h"

#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>

namespace cv::ui {

namespace {

// A number keeps the word after it on its line ("48000 Hz", "1 channel"): a wrap between
// them reads as two facts.
QString keepNumbersWithTheirWords(const QString &text)
{
    static const QRegularExpression numberThenSpace(QStringLiteral("(\\d) "));
    QString kept = text;
    kept.replace(numberThenSpace, QStringLiteral("\\1") + QChar(0x00A0));
    return kept;
}

} // namespace

ElidedLabel::ElidedLabel(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Theme::updateOnChange(this);
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : ElidedLabel(parent)
{
    setText(text);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateToolTip();
    fitHeightToLines();
    updateGeometry();
    update();
}

void ElidedLabel::setDim(bool dim)
{
    m_dim = dim;
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    updateToolTip();
    update();
}

void ElidedLabel::setWrap(bool wrap)
{
    if (wrap == m_wrap)
        return;
    m_wrap = wrap;
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateToolTip();
    fitHeightToLines();
    updateGeometry();
    update();
}

int ElidedLabel::heightForWidth(int width) const
{
    if (!m_wrap)
        return QWidget::heightForWidth(width);
    const QRect lines = fontMetrics().boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20), Qt::TextWordWrap,
                                                   keepNumbersWithTheirWords(m_text));
    return std::max(lines.height() + 2, lineHeight());
}

QString ElidedLabel::elidedText(const QString &text, int width) const
{
    const QFontMetrics metrics = fontMetrics();
    width = std::max(width, 0);
    // A path shortened in its middle keeps its last part whole, the name that says which file
    // it is, with the ellipsis among its folders: cut anywhere in the middle, "/tmp/Wavel…
    // erview.wav" named no file.
    const qsizetype separator = m_elideMode == Qt::ElideMiddle
                                    ? std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')))
                                    : -1;
    if (separator > 0 && metrics.horizontalAdvance(text) > width) {
        const QString name = text.mid(separator);
        const int room = width - metrics.horizontalAdvance(name);
        if (room >= metrics.horizontalAdvance(QChar(0x2026)))
            return metrics.elidedText(text.left(separator), Qt::ElideMiddle, room) + name;
    }
    return metrics.elidedText(text, m_elideMode, width);
}

QStringList ElidedLabel::wrappedLines(int width, bool *shortened) const
{
    const QFontMetrics metrics = fontMetrics();
    const int room = std::max(width, 1);
    QStringList out;
    const QString shown = keepNumbersWithTheirWords(m_text);
    QTextLayout layout(shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        QString text = shown.mid(line.textStart(), line.textLength());
        // A word wider than the label runs past its edge, where it would be cut with nothing
        // to say so: a file name cut there reads as another name.
        if (metrics.horizontalAdvance(text.trimmed()) > room) {
            const QString cut = elidedText(text.trimmed(), room);
            if (shortened && cut != text.trimmed())
                *shortened = true;
            text = cut;
        }
        out.append(text);
    }
    layout.endLayout();
    return out;
}

QStringList ElidedLabel::lines() const
{
    return m_wrap ? wrappedLines(width()) : QStringList{elidedText(m_text, width())};
}

bool ElidedLabel::showsLess() const
{
    bool shortened = false;
    if (m_wrap)
        wrappedLines(width(), &shortened);
    else
        shortened = elidedText(m_text, width()) != m_text;
    return shortened;
}

int ElidedLabel::lineHeight() const
{
    // Even an empty label keeps the height of a line of small controls.
    return std::max(fontMetrics().height() + 2, 16);
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(m_text) + 1, lineHeight());
}

QSize ElidedLabel::minimumSizeHint() const
{
    if (m_wrap) {
        // Narrower than its longest word, a wrapping label would have to cut a word.
        int widest = 0;
        for (const QString &word : keepNumbersWithTheirWords(m_text).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            widest = std::max(widest, fontMetrics().horizontalAdvance(word));
        return QSize(widest + 1, lineHeight());
    }
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("...")) + 4, lineHeight());
}

void ElidedLabel::updateToolTip()
{
    if (toolTip() != m_ownToolTip)
        return; // the user's own
    m_ownToolTip = showsLess() ? m_text : QString();
    setToolTip(m_ownToolTip);
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateToolTip();
    fitHeightToLines();
}

void ElidedLabel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitHeightToLines();
}

void ElidedLabel::fitHeightToLines()
{
    // Layouts that ask a row's height once (a form in a scrolled panel) would keep a text
    // that gained a line in the old height: the lines' height is the least the label takes.
    // Only at a width a layout gave it: the width of a label not yet shown is a placeholder,
    // whose many lines would make the window around it taller for good.
    if (m_wrap && isVisible() && width() > 0) {
        const int lines = heightForWidth(width());
        if (minimumHeight() != lines)
            setMinimumHeight(lines);
    }
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Theme::color(!isEnabled() ? Theme::textDisabled : m_dim ? Theme::textDim : Theme::text));
    if (!m_wrap) {
        painter.drawText(rect(), int(m_alignment) | Qt::TextSingleLine, elidedText(m_text, width()));
        return;
    }
    bool shortened = false;
    const QStringList shown = wrappedLines(width(), &shortened);
    if (!shortened) {
        painter.drawText(rect(), int(m_alignment) | Qt::TextWordWrap, keepNumbersWithTheirWords(m_text));
        return;
    }
    // Qt would draw the long word whole past the edge: each line is drawn as shortened.
    const int spacing = fontMetrics().lineSpacing();
    int top = (height() - spacing * int(shown.size())) / 2;
    const int flags = int(m_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine;
    for (const QString &line : shown) {
        painter.drawText(QRect(0, top, width(), spacing), flags, line);
        top += spacing;
    }
}

} // namespace cv::ui
