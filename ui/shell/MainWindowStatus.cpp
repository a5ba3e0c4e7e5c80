/*
 * Builds the status bar, fills its fields, and handles the window's key presses and filtered
 * events. updateStatus derives the format, duration and free space from the active item and the
 * preferences, then calls updateHoverText for the pointer readout. Changes also arrive as dynamic
 * properties on m_uiState: eventFilter sees each change and sends it to the hint, the hover text
 * or the link opener. The same filter watches the item tabs for middle clicks. Both update methods
 * return early while their fields do not exist yet, so they may be called before buildStatusBar.
 */
#include "ui/shell/MainWindow.h"

#include "core/ChannelLayout.h"
#include "core/TimeFormat.h"
#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/TaskProgressWidget.h"
#include "ui/kit/UiState.h"
#include "ui/shell/CommandStates.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QStorageInfo>
#include <QTabBar>
#include <QTimer>

namespace cv::ui {

namespace {

QLabel *statusField(QWidget *parent, const QString &name, const QString &tip)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setContentsMargins(6, 0, 6, 0);
    label->setToolTip(tip);
    return label;
}

// Bars and beats need a tempo the status bar does not know: it shows decimal time instead.
core::TimeFormat statusTimeFormat(int index)
{
    // An index outside the range, or one at or past barsBeats, falls back to format 0. The cast
    // below therefore gets a value from 0 up to the one just before barsBeats.
    if (index < 0 || index >= int(core::TimeFormat::barsBeats))
        index = 0;
    return core::TimeFormat(index);
}

QString formatFrames(core::Frames frames, int sampleRate, int index)
{
    // The 120 bpm, 4/4 tempo just fills the parameter, since statusTimeFormat has already ruled
    // out bars and beats.
    return core::formatTime(frames, sampleRate, statusTimeFormat(index), core::Tempo{120.0, 4, 4});
}

} // namespace

void MainWindow::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setSizeGripEnabled(false);
    m_statusHint = statusField(bar, QStringLiteral("shell.statusHint"), QString());
    m_hoverField = statusField(bar, QStringLiteral("shell.hover"), tr("Time and frequency under the pointer"));
    m_formatField = statusField(bar, QStringLiteral("shell.format"), tr("Sample rate, channels and bit depth"));
    m_durationField = statusField(bar, QStringLiteral("shell.duration"), tr("Duration"));
    m_freeSpaceField = statusField(bar, QStringLiteral("shell.freeSpace"), tr("Free space on the disk of the temporary folder"));
    m_tasks = new TaskProgressWidget(bar);
    m_tasks->setObjectName(QStringLiteral("shell.tasks"));
    m_updateIndicator = new QPushButton(bar);
    m_updateIndicator->setObjectName(QStringLiteral("updateIndicator"));
    m_updateIndicator->setFlat(true);
    m_updateIndicator->setCursor(Qt::PointingHandCursor);
    m_updateIndicator->hide();

    // The hint takes all spare width through its stretch of 1. The others are permanent widgets,
    // which Qt keeps at the right end and does not cover with temporary messages.
    bar->addWidget(m_statusHint, 1);
    bar->addPermanentWidget(m_hoverField);
    bar->addPermanentWidget(m_formatField);
    bar->addPermanentWidget(m_durationField);
    bar->addPermanentWidget(m_freeSpaceField);
    bar->addPermanentWidget(m_tasks);
    bar->addPermanentWidget(m_updateIndicator);

    m_statusTimer = new QTimer(this);
    // Free space changes without any signal reaching the window, so the fields are also refreshed
    // every 15 seconds.
    m_statusTimer->setInterval(15000);
    connect(m_statusTimer, &QTimer::timeout, this, &MainWindow::updateStatus);
    m_statusTimer->start();
}

void MainWindow::updateStatus()
{
    if (m_closing || !m_formatField)
        return;
    const int index = preferences()->timeFormat();
    const QLocale locale;
    QString format;
    QString duration;
    // The casts yield null when there is no active item or it is of another kind. Both strings
    // then stay empty, and the format and duration fields are hidden further down.
    if (auto *wave = qobject_cast<services::WaveItem *>(m_activeItem.data())) {
        const std::shared_ptr<const model::WaveData> data = wave->document()->data();
        const QString depth = data->floatSamples ? tr("32-bit float") : tr("%1-bit").arg(data->bitDepth);
        // The three values go in through one arg() call, so a percent sign inside one of them is
        // not taken for a placeholder.
        format = QStringLiteral("%1 Hz • %2 • %3")
                     .arg(locale.toString(data->sampleRate), core::layoutName(data->layout), depth);
        duration = formatFrames(data->length(), data->sampleRate, index);
    } else if (auto *session = qobject_cast<services::SessionItem *>(m_activeItem.data())) {
        const std::shared_ptr<const model::SessionData> data = session->session()->data();
        const model::SessionSettings &settings = data->settings;
        format = tr("%1 Hz • %2 • %3-bit mix")
                     .arg(locale.toString(settings.sampleRate), core::layoutName(settings.masterChannels))
                     .arg(settings.bitDepth);
        duration = formatFrames(data->length(), settings.sampleRate, index);
    }
    m_formatField->setText(format);
    m_formatField->setVisible(!format.isEmpty());
    m_durationField->setText(duration);
    m_durationField->setVisible(!duration.isEmpty());

    const QStorageInfo storage(preferences()->effectiveTempFolder());
    if (storage.isValid() && storage.bytesAvailable() >= 0) {
        // The traditional format divides by 1024 but keeps the short unit names: 1610612736 bytes
        // reads as 1.5 GB. The raw count is kept in the "bytes" property, unaffected by rounding
        // and locale.
        m_freeSpaceField->setText(
            tr("%1 free").arg(locale.formattedDataSize(storage.bytesAvailable(), 1, QLocale::DataSizeTraditionalFormat)));
        m_freeSpaceField->setProperty("bytes", qint64(storage.bytesAvailable()));
    } else {
        m_freeSpaceField->clear();
    }
    updateHoverText();
}

void MainWindow::updateHoverText()
{
    if (!m_hoverField)
        return;
    // The default of -1 stands for "nothing under the pointer"; zero is a valid frame and a valid
    // frequency, so the tests below use >= 0.
    const qint64 frame = bus::hoverFrame.value(m_uiState, -1);
    const double frequency = bus::hoverFrequency.value(m_uiState, -1.0);
    int rate = 0;
    if (auto *wave = qobject_cast<services::WaveItem *>(m_activeItem.data()))
        rate = wave->document()->sampleRate();
    else if (auto *session = qobject_cast<services::SessionItem *>(m_activeItem.data()))
        rate = session->session()->data()->settings.sampleRate;

    QStringList parts;
    const QLocale locale;
    // A frame number becomes a time only with a sample rate, so without an active wave or session
    // the time is left out. The frequency needs no rate and can still appear alone.
    if (frame >= 0 && rate > 0) {
        const int index = bus::timeFormat.value(m_uiState, preferences()->timeFormat());
        parts.append(formatFrames(frame, rate, index));
    }
    if (frequency >= 0) {
        // From 1000 up the value is shown in kHz with two decimals, below that in whole Hz: 1500
        // gives 1.50 kHz, 440 gives 440 Hz.
        if (frequency >= 1000)
            parts.append(tr("%1 kHz").arg(locale.toString(frequency / 1000.0, 'f', 2)));
        else
            parts.append(tr("%1 Hz").arg(locale.toString(frequency, 'f', 0)));
    }
    m_hoverField->setText(parts.join(QStringLiteral("  •  ")));
}

// The keypad modifier is masked out before the lookup, so a digit typed on the number pad matches
// a command bound to the plain digit. Without a recorded reason, or before m_states exists, the
// key goes on to the base class.
void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // The key of a command that is off reaches the window as a plain key no one took. When the
    // command knows why it is off, the user is told, as a refused command tells them.
    const QKeySequence key(QKeyCombination(event->modifiers() & ~Qt::KeypadModifier, Qt::Key(event->key())));
    if (const QString reason = m_states ? m_states->refusalForKey(key) : QString(); !reason.isEmpty()) {
        tellRefusal(reason, this);
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Properties on m_uiState serve as messages between parts of the UI. The event carries just
    // the property name, so each branch reads the current value itself, and the event is then
    // passed on, not consumed.
    if (watched == m_uiState && event->type() == QEvent::DynamicPropertyChange) {
        const QByteArray name = bus::changedName(event);
        if (bus::statusHint.is(name)) {
            if (m_statusHint)
                m_statusHint->setText(bus::statusHint.value(m_uiState, QString()));
        } else if (bus::hoverFrame.is(name) || bus::hoverFrequency.is(name) || bus::timeFormat.is(name)) {
            updateHoverText();
        } else if (bus::openUrl.is(name)) {
            const QString text = bus::openUrl.value(m_uiState, QString()).trimmed();
            if (!text.isEmpty()) {
                // The request is cleared before it is handled. Qt sends no change event when a
                // property is set to an equal value, so without this the same link could not be
                // asked for twice in a row. The change event caused by clearing finds an empty
                // text and stops at the check above.
                bus::openUrl.clear(m_uiState);
                static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto")};
                // fromUserInput also accepts text without a scheme: a bare host name becomes an
                // http URL and passes the list, while an absolute file path becomes a file URL and
                // is turned down. openUrl runs last, after both checks have passed.
                const QUrl url = QUrl::fromUserInput(text);
                // A link the desktop could not open (it has no browser) is no more open than a
                // refused one.
                if (!url.isValid() || !schemes.contains(url.scheme().toLower()) || !openUrl(url))
                    showToast(tr("This link cannot be opened: %1").arg(text));
            }
        }
        return QMainWindow::eventFilter(watched, event);
    }
    if (watched == m_itemTabs && m_itemTabs && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::MiddleButton) {
            const int index = m_itemTabs->tabAt(mouse->position().toPoint());
            // A click beside the tabs gives index -1 and no item, so it falls through to the base
            // class. On a tab the release is consumed, and the closing itself is deferred by
            // closeTabLater.
            if (itemAtTab(index)) {
                closeTabLater(index);
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace cv::ui
