/*
 * Shows the stored preferences on a list of pages and writes the user's changes back. The build
 * methods create the controls of their page and register them in m_controls under their setting
 * key, through which controlValue() reads them back. Once the pages stand, rememberShown() records
 * what the controls show, and apply() later writes the keys whose value differs from that record.
 * Audio settings go through the device service when there is one, and its signals refresh the
 * audio page. The theme is previewed at once through a signal, and reject() sends the one in force
 * again.
 */
#include "ui/dialogs/PreferencesDialog.h"

#include "dsp/ColorMap.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/dialogs/DialogForms.h"
#include "ui/kit/ColorButton.h"
#include "ui/kit/ColorPicker.h"
#include "ui/kit/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace cv::ui {

namespace {

const QString controlPrefix = QStringLiteral("pref.");

// The rates new audio files start with; a rate the New Audio File dialog stored outside them
// shows the first and stays stored until the user picks one.
const QList<int> newFileRates{22050, 32000, 44100, 48000, 88200, 96000, 192000};

// The rates a fixed device rate offers; another stored rate is added to them.
const QList<int> deviceRates{44100, 48000, 88200, 96000, 176400, 192000};

// The ranges the services accept or clamp to, so that every value a control can hold is used
// as it is shown.
constexpr int maxBufferMs = 500;
constexpr int minBufferMs = 1;
// What a line edit needs beside its text: its frame and the margins inside it.
constexpr int lineEditPadding = 16;

QString colorText(const QColor &color)
{
    return color.isValid() ? color.name(QColor::HexRgb) : QString();
}

// Brings a typed folder to the form it is stored in, without outer spaces and with forward
// slashes. The recorded value passes through here too, so added spaces alone do not count as a
// change.
QString folderText(const QString &typed)
{
    return QDir::fromNativeSeparators(typed.trimmed());
}

// Groups the digits by the user's locale, so 48000 reads "48,000 Hz" in US English. A free
// function has no tr() of its own and borrows the dialog's translation context.
QString hzText(int rate)
{
    return PreferencesDialog::tr("%1 Hz").arg(QLocale().toString(rate));
}

} // namespace

// Needs a session, whose preferences are read at once; devices may be null, and the audio page
// then says that the engine is not running. m_themeInForce is initialised from m_prefs, which
// therefore has to be declared before it in the class.
PreferencesDialog::PreferencesDialog(services::Session *session, services::DeviceService *devices, QWidget *parent)
    : QDialog(parent)
    , m_session(session)
    , m_prefs(session->preferences())
    , m_devices(devices)
    , m_themeInForce(m_prefs->theme())
{
    setObjectName(QStringLiteral("preferencesDialog"));
    setWindowTitle(tr("Preferences"));
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout();
    m_pages = new QListWidget(this);
    m_pages->setObjectName(QStringLiteral("preferencesPages"));
    m_pages->setFixedWidth(190);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("preferencesStack"));
    row->addWidget(m_pages, 0);
    row->addWidget(m_stack, 1);
    layout->addLayout(row, 1);

    // addPage() adds to the page list and to the stack in the same step, so row n of the list and
    // index n of the stack are the same page. An id without a branch here gives an empty page.
    for (const auto &[id, title] : pageTable()) {
        QFormLayout *form = addPage(id, title);
        if (id == QLatin1String("general"))
            buildGeneral(form);
        else if (id == QLatin1String("audio"))
            buildAudio(form);
        else if (id == QLatin1String("playback"))
            buildPlayback(form);
        else if (id == QLatin1String("appearance"))
            buildAppearance(form);
        else if (id == QLatin1String("media"))
            buildMedia(form);
        else if (id == QLatin1String("autosave"))
            buildAutosave(form);
        else if (id == QLatin1String("updates"))
            buildUpdates(form);
    }
    connect(m_pages, &QListWidget::currentRowChanged, m_stack, &QStackedWidget::setCurrentIndex);
    m_pages->setCurrentRow(0);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    buttons->setObjectName(QStringLiteral("preferencesButtons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PreferencesDialog::reject);
    // Apply has a role of its own that triggers neither accepted nor rejected, so its click is
    // connected directly; the dialog stays open.
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &PreferencesDialog::apply);
    layout->addWidget(buttons);
    resize(760, 480);
    // Has to come after the pages are built and filled: a control missing from the record would
    // compare as changed and be written on the first apply.
    rememberShown();
}

// The ids are matched by the constructor and by showPage(), so a renamed id needs its branch
// renamed too. The titles go through tr() at each call, which picks up the language in use at that
// time.
QList<QPair<QString, QString>> PreferencesDialog::pageTable()
{
    return {{QStringLiteral("general"), tr("General")},
            {QStringLiteral("audio"), tr("Audio Hardware")},
            {QStringLiteral("playback"), tr("Playback and Recording")},
            {QStringLiteral("appearance"), tr("Appearance")},
            {QStringLiteral("media"), tr("Media and Disk Cache")},
            {QStringLiteral("autosave"), tr("Auto Save")},
            {QStringLiteral("updates"), tr("Updates")}};
}

QFormLayout *PreferencesDialog::addPage(const QString &id, const QString &title)
{
    auto *page = new QWidget(m_stack);
    page->setObjectName(QStringLiteral("preferencesPage.") + id);
    auto *form = new QFormLayout(page);
    form->setContentsMargins(16, 8, 8, 8);
    m_stack->addWidget(page);
    auto *entry = new QListWidgetItem(title, m_pages);
    entry->setData(Qt::UserRole, id);
    return form;
}

// Registers a control under its setting key and gives it a row. The key has to be the one apply()
// uses, since changed() and controlValue() find the control by it. The label goes unused for a
// check box, so callers pass an empty one.
void PreferencesDialog::addRow(QFormLayout *form, const QString &label, const QString &key, QWidget *control)
{
    control->setObjectName(controlPrefix + key);
    m_controls.insert(key, control);
    // A check box is its own caption and spans the row: in the field column beside the
    // longest label its caption would widen the dialog past the size it opens at.
    if (qobject_cast<QCheckBox *>(control))
        form->addRow(control);
    else
        form->addRow(label, control);
}

QLabel *PreferencesDialog::makeNoteLabel(const QString &text)
{
    auto *note = new QLabel(text, this);
    note->setWordWrap(true);
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, Theme::color(Theme::textDim));
    note->setPalette(palette);
    return note;
}

void PreferencesDialog::addNote(QFormLayout *form, const QString &text)
{
    form->addRow(makeNoteLabel(text));
}

// Builds a combo box whose entries carry the stored value as data. A stored value outside the list
// follows the unlisted argument: Offered adds it as a last entry, with extraText or the value
// itself as its text; FirstEntry leaves the first entry showing. A stored depth of 20 with the
// text "20-bit" is thus added after "32-bit" and selected.
QComboBox *PreferencesDialog::addChoice(QFormLayout *form, const QString &label, const QString &key,
                                        const QList<QPair<QString, QVariant>> &entries, const QVariant &stored,
                                        const QString &extraText, Unlisted unlisted)
{
    auto *combo = new QComboBox(this);
    for (const auto &[text, data] : entries)
        combo->addItem(text, data);
    if (!selectComboData(combo, stored) && unlisted == Unlisted::Offered) {
        // Shown as it is rather than replaced by the first entry, which OK would then store.
        combo->addItem(extraText.isEmpty() ? stored.toString() : extraText, stored);
        combo->setCurrentIndex(combo->count() - 1);
    }
    addRow(form, label, key, combo);
    return combo;
}

void PreferencesDialog::addColorRow(QFormLayout *form, const QString &label, const QString &key, const QString &stored)
{
    auto *button = new ColorButton(QColor::fromString(stored), this);
    button->setAllowNone(true);
    button->setToolTip(tr("No colour = the theme's colour"));
    addRow(form, label, key, button);
}

void PreferencesDialog::buildGeneral(QFormLayout *form)
{
    // The numbers are what the setting stores, not positions in the list: entries may be reordered
    // or retitled, but a number given another meaning would change what existing settings show.
    addChoice(form, tr("Time display:"), QStringLiteral("time/format"),
              {{tr("Decimal (mm:ss.ddd)"), 0},
               {tr("Samples"), 1},
               {tr("SMPTE 24 fps"), 2},
               {tr("SMPTE 25 fps"), 3},
               {tr("SMPTE 29.97 fps drop"), 4},
               {tr("SMPTE 30 fps"), 5},
               {tr("Bars and beats"), 6}},
              m_prefs->timeFormat());
    auto *recent = new QSpinBox(this);
    recent->setRange(0, 50);
    recent->setValue(m_prefs->recentLimit());
    addRow(form, tr("Recent files to remember:"), QStringLiteral("files/recentLimit"), recent);
    addNote(form, tr("New audio files start with:"));
    QList<QPair<QString, QVariant>> rates;
    for (const int rate : newFileRates)
        rates.append({hzText(rate), rate});
    // With FirstEntry a stored 11025 shows as 22050, and rememberShown() records 22050 as well;
    // apply() then sees no change and the 11025 stays stored.
    addChoice(form, tr("Sample rate:"), QStringLiteral("defaults/sampleRate"), rates, m_prefs->defaultSampleRate(), {},
              Unlisted::FirstEntry);
    addChoice(form, tr("Channels:"), QStringLiteral("defaults/channels"),
              {{tr("Mono"), 1}, {tr("Stereo"), 2}, {tr("5.1"), 6}}, m_prefs->defaultChannels());
    QList<QPair<QString, QVariant>> depths;
    for (const int bits : {8, 16, 24, 32})
        depths.append({tr("%1-bit").arg(bits), bits});
    const int storedDepth = m_prefs->defaultBitDepth();
    addChoice(form, tr("Bit depth:"), QStringLiteral("defaults/bitDepth"), depths, storedDepth,
              tr("%1-bit").arg(storedDepth));
}

// Lays out the audio page, then fills what depends on the devices. The device boxes start empty
// and are filled by refreshDevices(), which also writes to m_problem; the labels therefore have to
// exist before the refresh calls at the end.
void PreferencesDialog::buildAudio(QFormLayout *form)
{
    auto *output = new QComboBox(this);
    addRow(form, tr("Default output:"), QStringLiteral("audio/outputDevice"), output);
    auto *input = new QComboBox(this);
    addRow(form, tr("Default input:"), QStringLiteral("audio/inputDevice"), input);
    // A sound server's device names run long ("... High Definition Audio Controller Digital
    // Stereo (HDMI 3)"): the closed box cuts them rather than widen the dialog past the size
    // it opens at.
    for (QComboBox *devices : {output, input}) {
        devices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        devices->setMinimumContentsLength(24);
    }

    auto *buffer = new QSpinBox(this);
    buffer->setRange(minBufferMs, maxBufferMs);
    buffer->setSuffix(tr(" ms"));
    buffer->setValue(m_prefs->bufferMs());
    addRow(form, tr("Buffer size (latency):"), QStringLiteral("audio/bufferMs"), buffer);

    auto *offset = new QDoubleSpinBox(this);
    offset->setRange(-500.0, 500.0);
    offset->setDecimals(1);
    offset->setSuffix(tr(" ms"));
    offset->setToolTip(tr("Recorded clips are moved earlier by this much."));
    // The range and the decimals are set first because setValue() fits the number to them: a
    // stored 12.34 shows as 12.3, and the stored number stays unless the user edits the box.
    offset->setValue(m_prefs->inputLatencyOffsetMs());
    addRow(form, tr("Input latency offset:"), QStringLiteral("audio/inputLatencyOffsetMs"), offset);

    QComboBox *mode = addChoice(form, tr("Device sample rate:"), QStringLiteral("audio/sampleRateMode"),
                                {{tr("Follow the file or session"), 0}, {tr("Fixed"), 1}},
                                m_prefs->deviceSampleRateMode());
    QList<QPair<QString, QVariant>> rates;
    for (const int rate : deviceRates)
        rates.append({hzText(rate), rate});
    const int storedRate = m_prefs->deviceSampleRate();
    QComboBox *rate = addChoice(form, tr("Fixed rate:"), QStringLiteral("audio/sampleRate"), rates, storedRate,
                                hzText(storedRate));
    // The fixed rate can be edited while the mode is 1, "Fixed". A disabled box still has its
    // value, so applyAudio() can pass mode and rate together in either mode. The direct call
    // covers the opening state, which was set before the connection.
    const auto followMode = [mode, rate] { rate->setEnabled(mode->currentData().toInt() == 1); };
    connect(mode, &QComboBox::currentIndexChanged, this, followMode);
    followMode();

    auto *running = new QLabel(this);
    running->setObjectName(controlPrefix + QStringLiteral("audio/streamRate"));
    // Registered without addRow() because it is a display, not a setting: refreshDeviceInfo()
    // finds it by this key, and controlValue() has no case for a label, so it does not count as
    // changed.
    m_controls.insert(QStringLiteral("audio/streamRate"), running);
    form->addRow(tr("Device is running at:"), running);
    m_latency = new QLabel(this);
    m_latency->setObjectName(controlPrefix + QStringLiteral("audio/latency"));
    form->addRow(tr("Latency:"), m_latency);
    m_problem = makeNoteLabel(QString());
    m_problem->setObjectName(controlPrefix + QStringLiteral("audio/problem"));
    form->addRow(m_problem);
    addNote(form, tr("Audio plays through the system's sound server (PulseAudio), shared with other programs. With a "
                     "fixed rate the device stays at that rate and Wavelark converts; otherwise the stream follows the "
                     "file or session."));

    refreshDevices();
    refreshDeviceInfo();
    // With the dialog as context object the connections end when it is destroyed, while the
    // service may live on. A reported problem stays in the note until refreshDevices() next
    // rewrites it.
    if (m_devices) {
        connect(m_devices, &services::DeviceService::devicesChanged, this, &PreferencesDialog::refreshDevices);
        connect(m_devices, &services::DeviceService::configurationChanged, this, &PreferencesDialog::refreshDeviceInfo);
        connect(m_devices, &services::DeviceService::deviceProblem, this, [this](const QString &message) {
            m_problem->setText(message);
            m_problem->show();
        });
    }
}

void PreferencesDialog::buildPlayback(QFormLayout *form)
{
    addChoice(form, tr("Scroll during playback:"), QStringLiteral("playback/scrollMode"),
              {{tr("Off"), 0}, {tr("Page"), 1}, {tr("Centered"), 2}}, m_prefs->scrollMode());
    auto *returnOnStop = new QCheckBox(tr("Return the playhead to the start position on stop"), this);
    returnOnStop->setChecked(m_prefs->returnOnStop());
    addRow(form, QString(), QStringLiteral("playback/returnOnStop"), returnOnStop);
    const auto roll = [this](double seconds) {
        auto *box = new QDoubleSpinBox(this);
        box->setRange(0.0, 30.0);
        box->setDecimals(2);
        box->setSingleStep(1.0);
        box->setSuffix(tr(" s"));
        box->setValue(seconds);
        return box;
    };
    addRow(form, tr("Pre-roll:"), QStringLiteral("playback/preRoll"), roll(m_prefs->preRoll()));
    addRow(form, tr("Post-roll:"), QStringLiteral("playback/postRoll"), roll(m_prefs->postRoll()));
    addChoice(form, tr("Recording into a file:"), QStringLiteral("recording/waveMode"),
              {{tr("Overwrites from the cursor"), 0}, {tr("Is inserted at the cursor"), 1}},
              m_prefs->recordingWaveMode());
    auto *autoPlay = new QCheckBox(tr("Auto-play files selected in the Media Browser"), this);
    autoPlay->setChecked(m_prefs->browserAutoPlay());
    addRow(form, QString(), QStringLiteral("playback/browserAutoPlay"), autoPlay);
    addChoice(form, tr("Metronome sound (new sessions):"), QStringLiteral("metronome/sound"),
              {{tr("Click"), QStringLiteral("click")}, {tr("Beep"), QStringLiteral("beep")},
               {tr("Sticks"), QStringLiteral("sticks")}},
              m_prefs->metronomeSound());
}

void PreferencesDialog::buildAppearance(QFormLayout *form)
{
    // Any theme text other than "light" is shown as "dark", so the box finds its entry and no
    // third one is added. The signal is connected after the box is filled, so that building the
    // page previews nothing.
    QComboBox *theme = addChoice(form, tr("Theme:"), QStringLiteral("appearance/theme"),
                                 {{tr("Dark"), QStringLiteral("dark")}, {tr("Light"), QStringLiteral("light")}},
                                 m_themeInForce == QLatin1String("light") ? QStringLiteral("light")
                                                                          : QStringLiteral("dark"));
    connect(theme, &QComboBox::currentIndexChanged, this,
            [this, theme] { emit themePreview(theme->currentData().toString()); });
    addColorRow(form, tr("Waveform:"), QStringLiteral("appearance/waveform"), m_prefs->waveformColor());
    addColorRow(form, tr("Selected waveform:"), QStringLiteral("appearance/waveformSelected"),
                m_prefs->waveformSelectedColor());
    addColorRow(form, tr("Waveform background:"), QStringLiteral("appearance/waveformBackground"),
                m_prefs->waveformBackgroundColor());
    QList<QPair<QString, QVariant>> maps;
    for (int map = 0; map <= 3; ++map)
        maps.append({dsp::colorMapName(map), map});
    addChoice(form, tr("Spectrogram colours:"), QStringLiteral("appearance/spectrogramColorMap"), maps,
              m_prefs->spectrogramColorMap());
    auto *range = new QDoubleSpinBox(this);
    // The range the spectrogram draws with.
    range->setRange(20.0, 160.0);
    range->setDecimals(0);
    range->setSuffix(tr(" dB"));
    range->setValue(m_prefs->spectrogramRangeDb());
    addRow(form, tr("Spectrogram range:"), QStringLiteral("appearance/spectrogramRangeDb"), range);
}

void PreferencesDialog::buildMedia(QFormLayout *form)
{
    // The text is the folder the user set and the placeholder the one in effect, so a blank field
    // still shows a path. The placeholder is not read as a value: clearing the field gives an
    // empty setting.
    const auto folder = [this](const QString &stored, const QString &effective) {
        auto *edit = new QLineEdit(QDir::toNativeSeparators(stored), this);
        edit->setPlaceholderText(QDir::toNativeSeparators(effective));
        // A folder cut short names none ("…/Wavelar…"): the field is as wide as the path it
        // shows, which the dialog widens to, while the screen leaves room for the page list
        // and the captions beside it.
        const int path = std::max(edit->fontMetrics().horizontalAdvance(edit->text()),
                                  edit->fontMetrics().horizontalAdvance(edit->placeholderText()));
        const QScreen *screen = QGuiApplication::primaryScreen();
        // Half the screen is the ceiling: on a screen 1920 wide a path of 700 pixels asks for 716,
        // while one of 1200 is held at 960. Without a screen the ceiling is 640.
        const int most = screen ? screen->availableGeometry().width() / 2 : 640;
        edit->setMinimumWidth(std::min(path + lineEditPadding, most));
        return edit;
    };
    const auto megabytes = [this](int low, int value) {
        auto *box = new QSpinBox(this);
        box->setRange(low, 1048576);
        box->setSuffix(tr(" MB"));
        box->setValue(value);
        return box;
    };
    addRow(form, tr("Peak cache folder:"), QStringLiteral("files/cacheFolder"),
           folder(m_prefs->cacheFolder(), m_prefs->effectiveCacheFolder()));
    addRow(form, tr("Peak cache limit:"), QStringLiteral("files/cacheLimitMb"), megabytes(64, m_prefs->cacheLimitMb()));
    addRow(form, tr("Temporary folder:"), QStringLiteral("files/tempFolder"),
           folder(m_prefs->tempFolder(), m_prefs->effectiveTempFolder()));
    addRow(form, tr("Keep undo across saves up to:"), QStringLiteral("files/undoPreserveLimitMb"),
           megabytes(0, m_prefs->undoPreserveLimitMb()));
    addNote(form, tr("Folder changes take effect the next time Wavelark starts. Peak files and temporary audio are "
                     "never stored beside your files."));
}

void PreferencesDialog::buildAutosave(QFormLayout *form)
{
    auto *minutes = new QSpinBox(this);
    minutes->setRange(0, 120);
    minutes->setSuffix(tr(" min"));
    // Shown in place of the number at the range's minimum, so 0 reads "Off" while value() still
    // gives 0. Raising the minimum would move the text to another value.
    minutes->setSpecialValueText(tr("Off"));
    minutes->setValue(m_prefs->autosaveMinutes());
    addRow(form, tr("Save recovery data every:"), QStringLiteral("files/autosaveMinutes"), minutes);
    addNote(form, tr("Recovery data lets Wavelark offer your unsaved work after a crash. It never replaces your files."));
}

void PreferencesDialog::buildUpdates(QFormLayout *form)
{
    // Read from the store the update checks read.
    auto *autoCheck = new QCheckBox(tr("Check for updates automatically"), this);
    // The two update settings go through the generic value() and setValue() under the control's
    // key instead of a named getter and setter; apply() writes them the same way.
    autoCheck->setChecked(services::parseSettingBool(m_prefs->value(QStringLiteral("updates/autoCheck")), true));
    addRow(form, QString(), QStringLiteral("updates/autoCheck"), autoCheck);
    addChoice(form, tr("Channel:"), QStringLiteral("updates/channel"),
              {{tr("Stable"), QStringLiteral("stable")}, {tr("Beta"), QStringLiteral("beta")}},
              services::settingText(m_prefs->value(QStringLiteral("updates/channel")), QStringLiteral("stable")));
}

// An unknown id leaves the current page as it is. Setting the row is enough, since the stack
// follows the list by signal.
void PreferencesDialog::showPage(const QString &pageId)
{
    for (int i = 0; i < m_pages->count(); ++i)
        if (m_pages->item(i)->data(Qt::UserRole).toString() == pageId)
            m_pages->setCurrentRow(i);
}

QString PreferencesDialog::currentPage() const
{
    QListWidgetItem *current = m_pages->currentItem();
    return current ? current->data(Qt::UserRole).toString() : QString();
}

// Acts as if the user had picked the theme: a change of the box emits themePreview, and nothing is
// stored until apply(). Texts other than "light" select "dark", the same reading the page uses
// when it is built.
void PreferencesDialog::chooseTheme(const QString &theme)
{
    selectComboData(qobject_cast<QComboBox *>(control(QStringLiteral("appearance/theme"))),
                    theme == QLatin1String("light") ? QStringLiteral("light") : QStringLiteral("dark"));
}

// Reads the control by its class: combo data, number, flag, colour text or cleaned folder. A
// widget of another class, such as the stream rate label, gives an invalid QVariant. Both the
// record and the later comparison go through here, so like is compared with like; a new class of
// control needs a case here or its edits go unnoticed.
QVariant PreferencesDialog::controlValue(const QString &key) const
{
    QWidget *widget = control(key);
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        return combo->currentData();
    if (auto *box = qobject_cast<QSpinBox *>(widget))
        return box->value();
    if (auto *box = qobject_cast<QDoubleSpinBox *>(widget))
        return box->value();
    if (auto *check = qobject_cast<QCheckBox *>(widget))
        return check->isChecked();
    if (auto *color = qobject_cast<ColorButton *>(widget))
        return colorText(color->color());
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return folderText(edit->text());
    return {};
}

// Compares with what was shown, not with what is stored. A stored autosave interval of 200 minutes
// shows as 120, the box's limit; 120 equals the record, so the 200 is left alone, while a typed 60
// is written.
bool PreferencesDialog::changed(const QString &key) const
{
    return controlValue(key) != m_shown.value(key);
}

void PreferencesDialog::rememberShown()
{
    m_shown.clear();
    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it)
        m_shown.insert(it.key(), controlValue(it.key()));
}

// Writes the changed settings, then takes the new state as the record. applyAudio() works with
// changed() as well, so it too has to run before rememberShown(). The lambdas passed to write run
// at once or not at all, which is why they can capture by reference.
void PreferencesDialog::apply()
{
    const auto number = [this](const QString &key) { return controlValue(key).toInt(); };
    const auto real = [this](const QString &key) { return controlValue(key).toDouble(); };
    const auto text = [this](const QString &key) { return controlValue(key).toString(); };
    const auto flag = [this](const QString &key) { return controlValue(key).toBool(); };
    services::Preferences *p = m_prefs;
    // Only what the user changed is written: a control showing a stored value it cannot
    // hold (out of its range, rounded to its decimals) leaves that value alone.
    const auto write = [this](const QString &key, auto store) {
        if (changed(key))
            store();
    };
    write(QStringLiteral("time/format"), [&] { p->setTimeFormat(number(QStringLiteral("time/format"))); });
    write(QStringLiteral("files/recentLimit"), [&] { p->setRecentLimit(number(QStringLiteral("files/recentLimit"))); });
    write(QStringLiteral("defaults/sampleRate"),
          [&] { p->setDefaultSampleRate(number(QStringLiteral("defaults/sampleRate"))); });
    write(QStringLiteral("defaults/channels"), [&] { p->setDefaultChannels(number(QStringLiteral("defaults/channels"))); });
    write(QStringLiteral("defaults/bitDepth"), [&] { p->setDefaultBitDepth(number(QStringLiteral("defaults/bitDepth"))); });
    applyAudio();
    write(QStringLiteral("audio/inputLatencyOffsetMs"),
          [&] { p->setInputLatencyOffsetMs(real(QStringLiteral("audio/inputLatencyOffsetMs"))); });
    write(QStringLiteral("playback/scrollMode"), [&] { p->setScrollMode(number(QStringLiteral("playback/scrollMode"))); });
    write(QStringLiteral("playback/returnOnStop"),
          [&] { p->setReturnOnStop(flag(QStringLiteral("playback/returnOnStop"))); });
    write(QStringLiteral("playback/preRoll"), [&] { p->setPreRoll(real(QStringLiteral("playback/preRoll"))); });
    write(QStringLiteral("playback/postRoll"), [&] { p->setPostRoll(real(QStringLiteral("playback/postRoll"))); });
    write(QStringLiteral("recording/waveMode"),
          [&] { p->setRecordingWaveMode(number(QStringLiteral("recording/waveMode"))); });
    write(QStringLiteral("playback/browserAutoPlay"),
          [&] { p->setBrowserAutoPlay(flag(QStringLiteral("playback/browserAutoPlay"))); });
    write(QStringLiteral("metronome/sound"), [&] { p->setMetronomeSound(text(QStringLiteral("metronome/sound"))); });
    write(QStringLiteral("appearance/waveform"), [&] { p->setWaveformColor(text(QStringLiteral("appearance/waveform"))); });
    write(QStringLiteral("appearance/waveformSelected"),
          [&] { p->setWaveformSelectedColor(text(QStringLiteral("appearance/waveformSelected"))); });
    write(QStringLiteral("appearance/waveformBackground"),
          [&] { p->setWaveformBackgroundColor(text(QStringLiteral("appearance/waveformBackground"))); });
    write(QStringLiteral("appearance/spectrogramColorMap"),
          [&] { p->setSpectrogramColorMap(number(QStringLiteral("appearance/spectrogramColorMap"))); });
    write(QStringLiteral("appearance/spectrogramRangeDb"),
          [&] { p->setSpectrogramRangeDb(real(QStringLiteral("appearance/spectrogramRangeDb"))); });
    write(QStringLiteral("appearance/theme"), [&] { p->setTheme(text(QStringLiteral("appearance/theme"))); });
    // Read back from the preferences rather than the box, so that a later Cancel previews the
    // theme now stored, not the one from before Apply.
    m_themeInForce = p->theme();
    write(QStringLiteral("files/cacheFolder"), [&] { p->setCacheFolder(text(QStringLiteral("files/cacheFolder"))); });
    write(QStringLiteral("files/cacheLimitMb"), [&] { p->setCacheLimitMb(number(QStringLiteral("files/cacheLimitMb"))); });
    write(QStringLiteral("files/tempFolder"), [&] { p->setTempFolder(text(QStringLiteral("files/tempFolder"))); });
    write(QStringLiteral("files/undoPreserveLimitMb"),
          [&] { p->setUndoPreserveLimitMb(number(QStringLiteral("files/undoPreserveLimitMb"))); });
    write(QStringLiteral("files/autosaveMinutes"),
          [&] { p->setAutosaveMinutes(number(QStringLiteral("files/autosaveMinutes"))); });
    write(QStringLiteral("updates/autoCheck"),
          [&] { p->setValue(QStringLiteral("updates/autoCheck"), flag(QStringLiteral("updates/autoCheck"))); });
    write(QStringLiteral("updates/channel"),
          [&] { p->setValue(QStringLiteral("updates/channel"), text(QStringLiteral("updates/channel"))); });
    p->sync();
    // Without a new record, setting a value from 5 to 10, applying, and going back to 5 would look
    // unchanged and leave 10 stored.
    rememberShown();
    emit applied();
}

// With a device service the changes go to it and the preferences are not touched here. Without
// one, rate mode, rate and buffer go straight to the preferences; the device choices are left out,
// as refreshDevices() has disabled their boxes.
void PreferencesDialog::applyAudio()
{
    const QString outputKey = QStringLiteral("audio/outputDevice");
    const QString inputKey = QStringLiteral("audio/inputDevice");
    const QString bufferKey = QStringLiteral("audio/bufferMs");
    const QString modeKey = QStringLiteral("audio/sampleRateMode");
    const QString rateKey = QStringLiteral("audio/sampleRate");
    const int buffer = controlValue(bufferKey).toInt();
    const int mode = controlValue(modeKey).toInt();
    const int rate = controlValue(rateKey).toInt();
    const bool rateChanged = changed(modeKey) || changed(rateKey);
    if (m_devices) {
        if (changed(outputKey))
            m_devices->setOutputDevice(controlValue(outputKey).toString());
        if (changed(inputKey))
            m_devices->setInputDevice(controlValue(inputKey).toString());
        if (changed(bufferKey))
            m_devices->setBufferMs(buffer);
        if (rateChanged)
            m_devices->setSampleRateMode(mode, rate);
        return;
    }
    if (rateChanged) {
        m_prefs->setDeviceSampleRateMode(mode);
        m_prefs->setDeviceSampleRate(rate);
    }
    if (changed(bufferKey))
        m_prefs->setBufferMs(buffer);
}

void PreferencesDialog::accept()
{
    apply();
    QDialog::accept();
}

// Sends the theme in force again, undoing any preview since the dialog opened or Apply last ran;
// it is sent even if the theme was not touched. Other settings need no undoing, as they are not
// written before apply().
void PreferencesDialog::reject()
{
    emit themePreview(m_themeInForce);
    QDialog::reject();
}

// Rebuilds one device list: the system default first, then the present devices, then the stored
// device if it is absent. The box's current choice is kept across the rebuild while its device can
// still be found, so a pick not yet applied is not lost when other devices come and go. Notes are
// appended, since output and input share one list.
void PreferencesDialog::fillDeviceCombo(QComboBox *combo, const QList<engine::DeviceInfo> &devices,
                                        const services::DeviceChoice &stored, const QString &kind, QStringList *notes)
{
    // Has to be read before the box is cleared. An empty box means the first fill, which starts
    // from the stored id; later fills start from what the box shows.
    const QString wanted = combo->count() > 0 ? combo->currentData().toString() : stored.id;
    // Clearing and refilling would otherwise emit index changes for states that last no longer
    // than this function.
    const QSignalBlocker quiet(combo);
    combo->clear();
    combo->addItem(tr("System default"), QString());
    bool listed = stored.id.isEmpty();
    for (const engine::DeviceInfo &device : devices) {
        combo->addItem(device.isDefault ? tr("%1 (default)").arg(device.name) : device.name, device.id);
        listed = listed || device.id == stored.id;
    }
    if (!listed) {
        const QString shown = stored.name.isEmpty() ? stored.id : stored.name;
        // Its data is the stored id, so the box still matches the record and apply() does not
        // replace the choice while the device is away.
        combo->addItem(tr("%1 (not connected)").arg(shown), stored.id);
        notes->append(tr("The chosen %1 \"%2\" is not connected; the system default is used until it returns.")
                          .arg(kind, shown));
    }
    if (!selectComboData(combo, wanted))
        combo->setCurrentIndex(0);
}

// Runs at construction and again whenever the service reports changed devices. It rewrites the
// note as a whole, so a message from deviceProblem gives way to the current findings.
void PreferencesDialog::refreshDevices()
{
    auto *output = qobject_cast<QComboBox *>(control(QStringLiteral("audio/outputDevice")));
    auto *input = qobject_cast<QComboBox *>(control(QStringLiteral("audio/inputDevice")));
    if (!output || !input)
        return;
    QStringList notes;
    if (m_devices) {
        const QList<engine::DeviceInfo> outputs = m_devices->outputDevices();
        fillDeviceCombo(output, outputs, m_devices->chosenOutput(), tr("output"), &notes);
        fillDeviceCombo(input, m_devices->inputDevices(), m_devices->chosenInput(), tr("input"), &notes);
        if (outputs.isEmpty())
            notes.append(tr("No audio output device was found."));
    } else {
        // Without a service each box holds just the default entry with empty data and cannot be
        // changed, so the device keys stay equal to their record.
        for (QComboBox *combo : {output, input}) {
            combo->clear();
            combo->addItem(tr("System default"), QString());
            combo->setEnabled(false);
        }
        notes.append(tr("The audio engine is not running."));
    }
    m_problem->setText(notes.join(QLatin1Char('\n')));
    m_problem->setVisible(!notes.isEmpty());
}

void PreferencesDialog::refreshDeviceInfo()
{
    // buildAudio() registers the rate label before it creates m_latency, so once m_latency is set
    // the lookup below finds the label and it can be used without a test.
    if (!m_latency)
        return;
    auto *running = qobject_cast<QLabel *>(control(QStringLiteral("audio/streamRate")));
    const int rate = m_devices ? m_devices->outputSampleRate() : 0;
    running->setText(rate >= 1 ? hzText(rate) : tr("Shown while audio is playing"));
    if (m_devices && m_devices->isOutputOpen()) {
        const QLocale locale;
        m_latency->setText(tr("%1 ms buffer, %2 ms output, %3 ms round trip")
                               .arg(locale.toString(m_devices->bufferLengthMs(), 'f', 1),
                                    locale.toString(m_devices->outputLatencyMs(), 'f', 1),
                                    locale.toString(m_devices->totalLatencyMs(), 'f', 1)));
    } else {
        m_latency->setText(tr("Shown while audio is playing"));
    }
}

} // namespace cv::ui
