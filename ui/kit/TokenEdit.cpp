/*
 * Turns a template such as "a_{date}.png" into one line of text with drawn boxes, and back. A box
 * is a single U+FFFC character whose format carries the key and the display text, so the document
 * itself holds the template. rebuild() goes from text to boxes and readTemplate() from boxes to
 * text; user edits arrive through onContentsChanged(), which may rebuild and then reports a
 * changed template. m_rebuilding silences that slot while the code itself rewrites the document.
 */
#include "ui/kit/TokenEdit.h"

#include "ui/kit/Theme.h"
#include "ui/kit/ThemeNotifier.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextObjectInterface>
#include <QToolButton>
#include <QVBoxLayout>

namespace cv::ui {

namespace {

constexpr QChar objectReplacement(0xFFFC);
constexpr int keyProperty = QTextFormat::UserProperty + 1;
constexpr int displayProperty = QTextFormat::UserProperty + 2;

// The key may hold anything but braces, even nothing: "{}" matches with an empty key, and in
// "{a{b}" only "{b}" matches.
const QRegularExpression &tokenPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\{([^{}]*)\\}"));
    return pattern;
}

bool isToken(const QTextCharFormat &format)
{
    return format.objectType() == TokenEdit::tokenObjectType;
}

} // namespace

// Draws the token boxes of the template field.
class TokenObject : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;

    // The extra 14 pixels leave 7 on each side of the text, which drawObject() centres. Both must
    // use the same font, or the text would not fit its box.
    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &format) override
    {
        const QFontMetricsF metrics(Theme::font());
        return QSizeF(metrics.horizontalAdvance(format.property(displayProperty).toString()) + 14, metrics.height() + 2);
    }

    // The painter belongs to the document's layout, which goes on drawing text with it, so its
    // state is restored at the end.
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &format) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::color(Theme::selection));
        painter->drawRoundedRect(rect.adjusted(1, 0.5, -1, -0.5), 3, 3);
        painter->setFont(Theme::font());
        painter->setPen(Theme::color(Theme::selectionText));
        painter->drawText(rect, Qt::AlignCenter, format.property(displayProperty).toString());
        painter->restore();
    }
};

TokenEdit::TokenEdit(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    layout->addLayout(row);

    m_textEdit = new QTextEdit(this);
    m_textEdit->setAcceptRichText(false);
    m_textEdit->setLineWrapMode(QTextEdit::NoWrap);
    m_textEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textEdit->setTabChangesFocus(true);
    m_textEdit->setFont(Theme::font());
    m_textEdit->document()->setDocumentMargin(3);
    m_textEdit->setFixedHeight(QFontMetrics(Theme::font()).height() + 14);
    m_textEdit->setAccessibleName(tr("File name template"));
    m_textEdit->installEventFilter(this);
    // The layout sizes and draws a box through the handler registered for its object type, so this
    // must be the type that tokenFormat() sets.
    m_textEdit->document()->documentLayout()->registerHandler(tokenObjectType, new TokenObject(this));
    row->addWidget(m_textEdit, 1);

    m_insertButton = new QToolButton(this);
    m_insertButton->setIcon(Theme::icon(QStringLiteral("plus")));
    m_insertButton->setText(tr("Insert"));
    m_insertButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_insertButton->setPopupMode(QToolButton::InstantPopup);
    m_insertButton->setToolTip(tr("Insert a token at the cursor"));
    m_insertMenu = new QMenu(m_insertButton);
    m_insertButton->setMenu(m_insertMenu);
    row->addWidget(m_insertButton);

    m_exampleLabel = new QLabel(this);
    m_exampleLabel->setProperty("dim", true);
    m_exampleLabel->setTextFormat(Qt::PlainText);
    m_exampleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_exampleLabel);

    connect(m_textEdit->document(), &QTextDocument::contentsChanged, this, &TokenEdit::onContentsChanged);
    // Runs on every cursor move, because a cursor beside a box can pick up the box's format.
    connect(m_textEdit, &QTextEdit::cursorPositionChanged, this, &TokenEdit::resetCharFormat);
    // drawObject() asks for the colours at paint time, so a repaint is enough after a switch; the
    // document stays as it is.
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, m_textEdit->viewport(), qOverload<>(&QWidget::update));
    updateExample();
}

// The object type both marks the character as a token for isToken() and selects its handler. The
// display text is stored with it, so a later change of a label reaches existing boxes only by a
// rebuild.
QTextCharFormat TokenEdit::tokenFormat(const QString &key, const QString &display)
{
    QTextCharFormat format;
    format.setObjectType(tokenObjectType);
    format.setProperty(keyProperty, key);
    format.setProperty(displayProperty, display);
    format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    return format;
}

void TokenEdit::setTokens(const QList<TokenDefinition> &tokens)
{
    m_tokens = tokens;
    rebuildInsertMenu();
    // Boxes keep the label they were made with, so the field is built again from the same template
    // to show the new ones.
    rebuild(m_templateText);
    updateExample();
}

void TokenEdit::setExampleFormatter(std::function<QString(const QString &)> formatter)
{
    m_exampleFormatter = std::move(formatter);
    updateExample();
}

void TokenEdit::setTemplate(const QString &text)
{
    rebuild(text);
    updateExample();
}

// The first definition with the key wins. A key without a definition, or with an empty label, is
// shown as itself.
QString TokenEdit::displayFor(const QString &key) const
{
    for (const TokenDefinition &token : m_tokens)
        if (token.key == key)
            return token.label.isEmpty() ? key : token.label;
    return key;
}

// Makes a box of every "{key}", known or not: "a_{date}.png" becomes "a_", one box and ".png". The
// text may be m_templateText itself, as from setTokens(), so that member is assigned only after
// the last read of the text.
void TokenEdit::rebuild(const QString &text)
{
    const bool wasRebuilding = m_rebuilding;
    // Set before clear(), since each change below makes the document emit contentsChanged.
    m_rebuilding = true;
    m_textEdit->clear();
    QTextCursor cursor(m_textEdit->document());
    // Given explicitly with each piece of text, which would otherwise take over the format of the
    // box before it.
    const QTextCharFormat plain;
    qsizetype at = 0;
    QRegularExpressionMatchIterator matches = tokenPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        cursor.insertText(text.mid(at, match.capturedStart() - at), plain);
        const QString key = match.captured(1);
        cursor.insertText(QString(objectReplacement), tokenFormat(key, displayFor(key)));
        at = match.capturedEnd();
    }
    cursor.insertText(text.mid(at), plain);
    cursor.movePosition(QTextCursor::End);
    m_textEdit->setTextCursor(cursor);
    m_textEdit->setCurrentCharFormat(plain);
    m_templateText = readTemplate();
    m_rebuilding = wasRebuilding;
}

// Joins the fragments of all blocks. The break between two blocks is in no fragment, so a pasted
// line break disappears here.
QString TokenEdit::readTemplate() const
{
    QString result;
    for (QTextBlock block = m_textEdit->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QString text = fragment.text();
            if (!isToken(fragment.charFormat())) {
                result += text;
                continue;
            }
            const QString token = QLatin1Char('{') + fragment.charFormat().property(keyProperty).toString()
                                  + QLatin1Char('}');
            // Neighbouring boxes with equal formats share one fragment, so each replacement
            // character gives its own token: two "date" boxes read as "{date}{date}".
            for (const QChar c : text)
                result += c == objectReplacement ? token : QString(c);
        }
    }
    return result;
}

void TokenEdit::onContentsChanged()
{
    if (m_rebuilding)
        return;
    const QString old = m_templateText;
    QString t = readTemplate();
    bool typed = false;
    // Boxes are single replacement characters in the plain text, so a match here means braces that
    // were typed or pasted as text. Only a known key asks for a rebuild; an unknown one can stay
    // as text while the user types.
    QRegularExpressionMatchIterator matches = tokenPattern().globalMatch(m_textEdit->document()->toPlainText());
    while (matches.hasNext() && !typed) {
        const QString key = matches.next().captured(1);
        typed = std::any_of(m_tokens.begin(), m_tokens.end(), [&key](const TokenDefinition &d) { return d.key == key; });
    }
    if (m_textEdit->document()->blockCount() > 1 || typed) {
        // Keep the cursor at the same distance from the end across the rebuild.
        const int position = m_textEdit->textCursor().position();
        // The count includes the document's closing paragraph separator, hence the "- 1" below.
        const int count = m_textEdit->document()->characterCount();
        rebuild(t);
        t = readTemplate();
        const int newCount = m_textEdit->document()->characterCount();
        QTextCursor cursor = m_textEdit->textCursor();
        // With "a{date}b" just completed, the cursor is at 7 of count 9, so 1 from the end. After
        // the rebuild the count is 4 and the cursor goes to 4 - 1 - 1 = 2, right behind the box.
        cursor.setPosition(std::max(0, newCount - 1 - std::max(0, count - 1 - position)));
        m_textEdit->setTextCursor(cursor);
    }
    m_templateText = t;
    // A change of format alone leaves the text equal and is not announced.
    if (t != old) {
        updateExample();
        emit templateChanged(t);
    }
}

// Without this, text typed behind a box would get the token's format and be taken for part of it.
void TokenEdit::resetCharFormat()
{
    if (isToken(m_textEdit->currentCharFormat()))
        m_textEdit->setCurrentCharFormat(QTextCharFormat());
}

// A formatter gets the whole template and decides alone. Otherwise known tokens give their example
// and unknown ones stay in braces: with "May" as the example of "date", "{date}_{foo}" gives
// "May_{foo}".
QString TokenEdit::exampleText() const
{
    const QString text = readTemplate();
    if (m_exampleFormatter)
        return m_exampleFormatter(text);
    QString result;
    qsizetype at = 0;
    QRegularExpressionMatchIterator matches = tokenPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += text.mid(at, match.capturedStart() - at);
        const QString key = match.captured(1);
        const auto found = std::find_if(m_tokens.begin(), m_tokens.end(),
                                        [&key](const TokenDefinition &d) { return d.key == key; });
        result += found != m_tokens.end() ? found->example : match.captured(0);
        at = match.capturedEnd();
    }
    return result + text.mid(at);
}

void TokenEdit::updateExample()
{
    const QString example = exampleText();
    m_exampleLabel->setText(example.isEmpty() ? tr("Example: (empty)") : tr("Example: %1").arg(example));
}

// Replaces the selection, if there is one. The change goes through onContentsChanged() like
// typing, so the example and templateChanged follow from there.
void TokenEdit::insertToken(const QString &key)
{
    QTextCursor cursor = m_textEdit->textCursor();
    cursor.insertText(QString(objectReplacement), tokenFormat(key, displayFor(key)));
    m_textEdit->setTextCursor(cursor);
    m_textEdit->setCurrentCharFormat(QTextCharFormat());
}

void TokenEdit::rebuildInsertMenu()
{
    m_insertMenu->clear();
    for (const TokenDefinition &token : std::as_const(m_tokens)) {
        // Captured by value, because m_tokens can be replaced while the action exists.
        const QString key = token.key;
        QAction *action = m_insertMenu->addAction(token.label.isEmpty() ? key : token.label);
        connect(action, &QAction::triggered, this, [this, key] {
            insertToken(key);
            // Returns the focus to the field so that typing can continue behind the new box.
            m_textEdit->setFocus(Qt::OtherFocusReason);
        });
    }
}

// Stops Return and Enter before the text field sees them; line breaks that come by pasting are
// removed in onContentsChanged().
bool TokenEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_textEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace cv::ui

#include "TokenEdit.moc"
