/*
 * Keeps a list of keywords and shows each as a removable chip, with a text field after the last
 * one. m_tags is the real list: after a change to it rebuildChips makes the chips anew, so they
 * hold no state that must survive. Typed, pasted and completed text goes through addTags, which
 * drops blanks and duplicates and emits tagsAdded; setTags replaces the list without a signal.
 * Chips report back through a callback that leads to removeTag.
 */
#include "ui/kit/TagEdit.h"

#include "ui/kit/FlowLayout.h"
#include "ui/kit/Theme.h"

#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStringListModel>

#include <algorithm>

namespace cv::ui {

namespace {

// Built on first use and then shared, so the expression is not compiled at each keystroke.
const QRegularExpression &separatorPattern()
{
    static const QRegularExpression pattern(QStringLiteral("[,;\\n]"));
    return pattern;
}

bool containsIgnoringCase(const QStringList &list, const QString &text)
{
    return std::any_of(list.begin(), list.end(),
                       [&text](const QString &s) { return s.compare(text, Qt::CaseInsensitive) == 0; });
}

} // namespace

// One keyword with a close box at its right.
class TagChip : public QWidget
{
public:
    // The chip does not remove itself; it calls removeRequested, which its creator sets and which
    // may be empty.
    TagChip(const QString &text, QWidget *parent)
        : QWidget(parent)
        , m_text(text)
    {
    }
    std::function<void()> removeRequested;

    QSize sizeHint() const override
    {
        // Text counts for at most 180 pixels and is elided beyond that. The other 27 hold the left
        // margin, the gaps and the close box: a text 40 wide gives a chip of 67, whose box starts
        // at 50.
        return QSize(std::min(QFontMetrics(Theme::font()).horizontalAdvance(m_text), 180) + 27, 20);
    }
    QSize minimumSizeHint() const override { return QSize(38, 20); }
    QRect closeBox() const { return QRect(width() - 17, (height() - 14) / 2, 14, 14); }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting any press keeps it from reaching TagEdit, which would move the focus to the
        // text field.
        event->accept();
        // The clickable area is 2 pixels larger on each side than the box that lights up.
        if (event->button() == Qt::LeftButton && closeBox().adjusted(-2, -2, 2, 2).contains(event->position().toPoint())
            && removeRequested)
            removeRequested();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        const bool hovered = closeBox().contains(event->position().toPoint());
        if (hovered != m_closeHovered) {
            m_closeHovered = hovered;
            update();
        }
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
            if (removeRequested)
                removeRequested();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void leaveEvent(QEvent *) override
    {
        m_closeHovered = false;
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::color(hasFocus() ? Theme::accent : Theme::borderLight), 1));
        painter.setBrush(Theme::color(underMouse() ? Theme::hover : Theme::panelHeader));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        painter.setFont(Theme::font());
        painter.setPen(Theme::color(isEnabled() ? Theme::text : Theme::textDisabled));
        const QRect textRect(6, 0, width() - 25, height());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(Theme::font()).elidedText(m_text, Qt::ElideRight, textRect.width()));
        Theme::paintIcon(&painter, QRectF(closeBox().adjusted(2, 2, -2, -2)), QStringLiteral("close"),
                         Theme::color(m_closeHovered ? Theme::textBright : Theme::textDim));
    }

private:
    QString m_text;
    bool m_closeHovered = false;
};

TagEdit::TagEdit(QWidget *parent)
    : QWidget(parent)
{
    m_layout = new FlowLayout(this, 3, 4, 3);
    m_layout->setFillLast(true);
    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setFrame(false);
    m_lineEdit->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0px; }"));
    m_lineEdit->setMinimumWidth(64);
    m_lineEdit->setFixedHeight(20);
    m_lineEdit->installEventFilter(this);
    m_lineEdit->setAccessibleName(tr("Add keyword"));
    m_layout->addWidget(m_lineEdit);
    // Focus given to the whole widget lands in the text field.
    setFocusProxy(m_lineEdit);
    setMouseTracking(true);

    m_completionModel = new QStringListModel(this);
    m_completer = new QCompleter(m_completionModel, this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setFilterMode(Qt::MatchContains);
    m_lineEdit->setCompleter(m_completer);

    // textChanged also fires for text set by code, which is why onTextChanged checks
    // m_updatingText; textEdited fires for the user's edits alone, so suggestions are not asked
    // for when code sets the field.
    connect(m_lineEdit, &QLineEdit::textChanged, this, &TagEdit::onTextChanged);
    connect(m_lineEdit, &QLineEdit::textEdited, this, &TagEdit::updateCompletions);
    connect(m_lineEdit, &QLineEdit::returnPressed, this, &TagEdit::commitText);
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this, &TagEdit::addTags);

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    Theme::updateOnChange(this);
}

QList<QWidget *> TagEdit::chips() const
{
    QList<QWidget *> result;
    for (TagChip *chip : m_chips)
        result << chip;
    return result;
}

// Whitespace is trimmed and collapsed, and the first spelling of a keyword wins: "Rock", " rock "
// and "" leave just "Rock". A separator inside a tag does not split it here, as it does in
// addTags.
void TagEdit::setTags(const QStringList &tags)
{
    m_tags.clear();
    for (const QString &tag : tags) {
        const QString clean = tag.simplified();
        if (!clean.isEmpty() && !containsIgnoringCase(m_tags, clean))
            m_tags << clean;
    }
    rebuildChips();
}

void TagEdit::setSuggestionProvider(std::function<QStringList(const QString &)> provider)
{
    m_suggestionProvider = std::move(provider);
}

// Sets the field without onTextChanged treating the new text as typed keywords.
void TagEdit::setLineText(const QString &text)
{
    m_updatingText = true;
    m_lineEdit->setText(text);
    m_updatingText = false;
}

// For "rock, Rock;; jazz" and an empty list it takes rock and jazz. The comparison covers both the
// existing tags and those taken in this call.
void TagEdit::addTags(const QString &text)
{
    QStringList taken;
    for (const QString &part : text.split(separatorPattern(), Qt::SkipEmptyParts)) {
        const QString clean = part.simplified();
        if (clean.isEmpty() || containsIgnoringCase(m_tags, clean) || containsIgnoringCase(taken, clean))
            continue;
        taken << clean;
    }
    // The field is cleared even when nothing new was found, so a duplicate does not stay behind in
    // it.
    setLineText(QString());
    m_completionModel->setStringList({});
    if (taken.isEmpty())
        return;
    m_tags << taken;
    rebuildChips();
    // Comes last, so a receiver finds the list, the chips and the field already up to date.
    emit tagsAdded(taken);
}

void TagEdit::onTextChanged(const QString &text)
{
    if (m_updatingText)
        return;
    // Text up to the last separator becomes tags and the remainder stays for further typing:
    // "rock, ja" adds rock and leaves "ja".
    const qsizetype last = text.lastIndexOf(separatorPattern());
    if (last < 0)
        return;
    // Taken before addTags, which empties the field.
    const QString rest = text.mid(last + 1).trimmed();
    addTags(text.left(last));
    if (!rest.isEmpty())
        setLineText(rest);
}

void TagEdit::commitText()
{
    const QString text = m_lineEdit->text();
    // Return on blanks alone clears them and adds nothing.
    if (text.trimmed().isEmpty()) {
        if (!text.isEmpty())
            setLineText(QString());
        return;
    }
    addTags(text);
}

void TagEdit::updateCompletions(const QString &text)
{
    if (!m_suggestionProvider)
        return;
    const QString trimmed = text.trimmed();
    // The completer filters the provider's answer again, so a suggestion that does not contain the
    // typed text is not offered. Blank input empties the list without asking the provider.
    m_completionModel->setStringList(trimmed.isEmpty() ? QStringList() : m_suggestionProvider(trimmed));
}

void TagEdit::removeTag(const QString &tag)
{
    // Looks for the exact spelling, unlike the checks made when adding; an unknown tag changes
    // nothing.
    const qsizetype index = m_tags.indexOf(tag);
    if (index < 0)
        return;
    m_tags.removeAt(index);
    rebuildChips();
    m_lineEdit->setFocus(Qt::OtherFocusReason);
    emit tagRemoved(tag);
}

// Discards the chips and creates one for each tag in list order, then puts the field back at the
// end.
void TagEdit::rebuildChips()
{
    for (TagChip *chip : std::as_const(m_chips)) {
        m_layout->removeWidget(chip);
        chip->hide();
        // Deletion is deferred because the request may come from this chip's own mouse or key
        // handler, which still has to return.
        chip->deleteLater();
    }
    m_chips.clear();
    // The field leaves the layout and is added again after the chips, as the layout places widgets
    // in the order they were added.
    m_layout->removeWidget(m_lineEdit);
    for (const QString &tag : std::as_const(m_tags)) {
        auto *chip = new TagChip(tag, this);
        chip->setFocusPolicy(Qt::TabFocus);
        // The chip's background depends on underMouse(), so it must be repainted when the pointer
        // enters or leaves.
        chip->setAttribute(Qt::WA_Hover);
        chip->setAccessibleName(tag);
        chip->setToolTip(tag);
        Theme::updateOnChange(chip);
        chip->setMouseTracking(true);
        chip->removeRequested = [this, tag] { removeTag(tag); };
        m_layout->addWidget(chip);
        // A child created under a visible parent starts out hidden.
        chip->show();
        m_chips << chip;
    }
    m_layout->addWidget(m_lineEdit);
    // The chips are newer than the field and would follow it in the Tab order; this chain puts
    // them before it, from first to last.
    for (int i = 0; i + 1 < m_chips.size(); ++i)
        setTabOrder(m_chips.at(i), m_chips.at(i + 1));
    if (!m_chips.isEmpty())
        setTabOrder(m_chips.last(), m_lineEdit);
    // The number of rows may have changed, so the layout's cached sizes and the parent's idea of
    // this widget's height must both be renewed.
    m_layout->invalidate();
    updateGeometry();
    update();
}

int TagEdit::heightForWidth(int width) const
{
    // Grows with the wrapped rows but stays at least 26, the minimum height, when there are no
    // chips.
    return std::max(m_layout->heightForWidth(width), 26);
}

QSize TagEdit::sizeHint() const
{
    // The height is worked out for the present width, or for 160 if narrower, so the hint follows
    // the wrapping.
    return QSize(160, heightForWidth(std::max(width(), 160)));
}

QSize TagEdit::minimumSizeHint() const
{
    return QSize(96, 26);
}

bool TagEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_lineEdit)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Backspace && m_lineEdit->text().isEmpty() && !m_tags.isEmpty()) {
            removeTag(m_tags.last());
            return true;
        }
    } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        // The border painted here shows the field's focus, and a focus change in the child does
        // not repaint its parent.
        update();
    }
    return false;
}

void TagEdit::mousePressEvent(QMouseEvent *event)
{
    // A click on the free area between and after the chips starts typing.
    m_lineEdit->setFocus(Qt::MouseFocusReason);
    event->accept();
}

// The field has no frame or background of its own, so this box makes it and the chips look like
// one input.
void TagEdit::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::color(m_lineEdit->hasFocus() ? Theme::accent : Theme::borderLight), 1));
    painter.setBrush(Theme::color(Theme::input));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

} // namespace cv::ui
