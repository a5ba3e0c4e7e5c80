/*
 * Decides when a filter text is worth searching for and reports it together with the chosen field.
 * Typing restarts a single-shot timer, while Return, clearing and choosing a field search at once.
 * These routes meet in emitSearch(), which stops the timer and drops a request equal to the last
 * one signalled. The field menu ends in chooseField(), which updates the placeholder before it
 * signals.
 */
#include "ui/kit/SearchField.h"

#include "ui/kit/Theme.h"

#include <QAction>
#include <QActionGroup>
#include <QKeyEvent>
#include <QMenu>

namespace cv::ui {

namespace {
constexpr int debounceMs = 250;
}

SearchField::SearchField(QWidget *parent)
    : QLineEdit(parent)
    , m_placeholder(tr("Search"))
{
    m_searchAction = addAction(Theme::icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    m_searchAction->setToolTip(tr("Search"));
    // Without fields to choose from, the icon searches at once.
    connect(m_searchAction, &QAction::triggered, this, [this] {
        if (m_fields.isEmpty())
            emitSearch();
        else
            showFieldMenu();
    });

    m_clearAction = addAction(Theme::icon(QStringLiteral("close")), QLineEdit::TrailingPosition);
    m_clearAction->setToolTip(tr("Clear the search"));
    m_clearAction->setVisible(false);
    connect(m_clearAction, &QAction::triggered, this, [this] {
        // clear() does not count as typing and starts no timer, so the search has to be requested
        // here.
        clear();
        emitSearch();
        setFocus(Qt::OtherFocusReason);
    });

    m_debounceTimer.setSingleShot(true);
    m_debounceTimer.setInterval(debounceMs);
    connect(&m_debounceTimer, &QTimer::timeout, this, &SearchField::emitSearch);
    // textChanged also follows texts set by the program, so the clear button is right for those
    // too.
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) { m_clearAction->setVisible(!text.isEmpty()); });
    // Only typing waits; a text set by the program is searched when the owner asks.
    connect(this, &QLineEdit::textEdited, this, [this] { m_debounceTimer.start(); });
    connect(this, &QLineEdit::returnPressed, this, &SearchField::emitSearch);

    setAccessibleName(tr("Search"));
    updatePlaceholder();
}

void SearchField::setPlaceholder(const QString &text)
{
    m_placeholder = text;
    updatePlaceholder();
}

void SearchField::setFields(const QStringList &fields)
{
    m_fields = fields;
    // The index is kept while it still fits the new list, even if another name now stands there;
    // otherwise it returns to the first field. No search is signalled.
    if (m_currentField >= m_fields.size())
        m_currentField = 0;
    updatePlaceholder();
}

void SearchField::emitSearch()
{
    // Stopping the timer keeps a Return pressed during the pause from being followed by a second,
    // late request.
    m_debounceTimer.stop();
    // Compared with the last signalled state, not the last keystroke: a letter typed and deleted
    // within the pause causes no search.
    if (text() == m_lastText && m_currentField == m_lastField)
        return;
    // Stored before the signal, so a slot that leads back here is compared with the new state.
    m_lastText = text();
    m_lastField = m_currentField;
    emit searchChanged(m_lastText, m_lastField);
}

void SearchField::updatePlaceholder()
{
    // The owner's placeholder is kept in m_placeholder and returns when the field list becomes
    // empty.
    if (m_fields.isEmpty() || m_currentField < 0 || m_currentField >= m_fields.size())
        setPlaceholderText(m_placeholder);
    else
        setPlaceholderText(tr("Search: %1").arg(m_fields.at(m_currentField)));
}

void SearchField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // An empty field leaves Escape to the dialog around it.
        if (text().isEmpty()) {
            event->ignore();
            return;
        }
        // The first Escape empties the field and is used up here; only the next one reaches the
        // dialog.
        clear();
        emitSearch();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier) && !m_fields.isEmpty()) {
        showFieldMenu();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SearchField::showFieldMenu()
{
    QMenu menu(this);
    auto *group = new QActionGroup(&menu);
    group->setExclusive(true);
    for (int i = 0; i < m_fields.size(); ++i) {
        QAction *action = menu.addAction(m_fields.at(i));
        action->setCheckable(true);
        action->setChecked(i == m_currentField);
        // The index travels with the action, so two fields with the same name stay distinct.
        action->setData(i);
        group->addAction(action);
    }
    // exec() waits for the choice and returns null when the menu is dismissed, which leaves the
    // field as it was.
    if (QAction *chosen = menu.exec(mapToGlobal(QPoint(0, height()))))
        chooseField(chosen->data().toInt());
}

void SearchField::chooseField(int index)
{
    if (index < 0 || index >= m_fields.size() || index == m_currentField)
        return;
    m_currentField = index;
    updatePlaceholder();
    // Listeners hear of the new field before the search that uses it. That search also carries a
    // text still waiting for the timer.
    emit fieldChanged(index);
    emitSearch();
}

} // namespace cv::ui
