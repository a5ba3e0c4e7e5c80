/*
 * Reads and writes the user's settings through one QSettings object, using a table of keys that
 * macros expand into getter and setter pairs. A getter runs a read helper that puts the key's
 * default in place of a missing or unusable value. The matching setter hands that same reading to
 * a store helper, which goes on to store, and so to the signals, only when the new value differs.
 * Recent files and workspaces share the settings object but shape their own data: a path list
 * filtered by path key and existence, and base64 states under hex names. Removals bypass store and
 * emit their signals themselves.
 */
#include "services/Preferences.h"

#include "services/AppFolders.h"
#include "services/PathKey.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace cv::services {

namespace {

const QString kRecentKey = QStringLiteral("files/recent");
const QString kCurrentWorkspaceKey = QStringLiteral("workspace/current");
// Saved layouts live under "workspaces", apart from "workspace/current", so listing the group's
// child keys never picks up the current-name entry as a layout.
const QString kWorkspaceGroup = QStringLiteral("workspaces");

// The chosen folder when it is set and can be made, else the application's default.
QString usableFolder(const QString &chosen, QString (*fallback)())
{
    // This runs on every request, so a folder that can no longer be made gives way to the default
    // at the next call, while the stored choice stays as it is.
    if (!chosen.isEmpty() && makeFolder(chosen) == 0)
        return QDir::cleanPath(chosen);
    return fallback();
}

// A recent-file entry is kept only once (by path key) and only while its file exists.
QStringList existingUniquePaths(const QStringList &paths)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &path : paths) {
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        // The key serves only for comparing; the list keeps the first spelling met and the
        // incoming order.
        const QString key = pathKey(path);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(path);
    }
    return result;
}

} // namespace

QString settingText(const QVariant &value, const QString &fallback)
{
    // canConvert judges the type, not the content, so a stored empty string comes back empty and
    // does not turn into the fallback.
    if (value.canConvert<QString>())
        return value.toString();
    return fallback;
}

bool parseSettingBool(const QVariant &value, bool fallback)
{
    // Going through text treats a real bool, which converts to "true" or "false", and a string
    // read back from a settings file alike. " TRUE " gives true, while "yes" or "2" gives the
    // fallback.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

QString nameKey(const QString &group, const QString &name)
{
    // QSettings takes a slash as a group separator, so a raw name such as "A/B" would land in a
    // subgroup; as hex it becomes 412f42. "Mix" and "mix" also stay apart (4d6978 and 6d6978) even
    // where the store ignores the case of keys.
    return group + QLatin1Char('/') + QString::fromLatin1(name.toUtf8().toHex());
}

QString workspaceKey(const QString &name)
{
    return nameKey(kWorkspaceGroup, name);
}

Preferences::Preferences(QObject *parent)
    : QObject(parent), m_settings(appSettings())
{
}

// Defined here because the header only forward-declares QSettings, and unique_ptr needs the
// complete type to delete it.
Preferences::~Preferences() = default;

// --- Reading rules ---

int Preferences::readInt(const QString &key, int defaultValue) const
{
    if (!m_settings->contains(key))
        return defaultValue;
    bool ok = false;
    // Text that is not a whole number, such as "12x", clears ok and reads as the default.
    const int value = m_settings->value(key).toInt(&ok);
    return ok ? value : defaultValue;
}

int Preferences::readIntInRange(const QString &key, int defaultValue, int low, int high) const
{
    const int value = readInt(key, defaultValue);
    // Both bounds are inclusive, and a value outside them is replaced, not clamped: a stored
    // scroll mode of 7 with range 0..2 and default 1 reads as 1, not 2.
    return value < low || value > high ? defaultValue : value;
}

double Preferences::readDouble(const QString &key, double defaultValue) const
{
    if (!m_settings->contains(key))
        return defaultValue;
    bool ok = false;
    const double value = m_settings->value(key).toDouble(&ok);
    return ok ? value : defaultValue;
}

bool Preferences::readBool(const QString &key) const
{
    if (!m_settings->contains(key))
        return false;
    return parseSettingBool(m_settings->value(key), false);
}

QString Preferences::readText(const QString &key, const QString &defaultValue) const
{
    if (!m_settings->contains(key))
        return defaultValue;
    return settingText(m_settings->value(key), defaultValue);
}

// --- Setter rule: compare with what the getter reads, store, announce ---

void Preferences::store(const QString &key, const QVariant &value, GroupSignal group)
{
    // The write comes before both signals so that a slot calling the getter already sees the new
    // value. A null group, as setValue passes, leaves only changed(key).
    m_settings->setValue(key, value);
    emit changed(key);
    if (group)
        (this->*group)();
}

void Preferences::storeInt(const QString &key, int current, int value, GroupSignal group)
{
    // The current value comes from the getter, defaults included. With nothing stored,
    // setBufferMs(20) writes and announces nothing because 20 is the default, while
    // setBufferMs(30) does both.
    if (current != value)
        store(key, value, group);
}

void Preferences::storeDouble(const QString &key, double current, double value, GroupSignal group)
{
    // A NaN never equals anything, so it is always written.
    if (std::isnan(current) || std::isnan(value) || current != value)
        store(key, value, group);
}

void Preferences::storeBool(const QString &key, bool current, bool value, GroupSignal group)
{
    // A missing key reads as false, so setting false on it leaves the store untouched.
    if (current != value)
        store(key, value, group);
}

void Preferences::storeText(const QString &key, const QString &current, const QString &value, GroupSignal group)
{
    if (current != value)
        store(key, value, group);
}

// --- Audio hardware ---

#define CV_TEXT_KEY(getter, setter, key, def, group)                                                                   \
    QString Preferences::getter() const { return readText(QStringLiteral(key), def); }                                 \
    void Preferences::setter(const QString &value)                                                                     \
    {                                                                                                                  \
        storeText(QStringLiteral(key), getter(), value, &Preferences::group);                                          \
    }
// The key must be a string literal, since QStringLiteral builds it at compile time.
#define CV_INT_KEY(getter, setter, key, def, group)                                                                    \
    int Preferences::getter() const { return readInt(QStringLiteral(key), def); }                                      \
    void Preferences::setter(int value) { storeInt(QStringLiteral(key), getter(), value, &Preferences::group); }
// The range applies to reading alone. The setter stores and announces an outside value, yet the
// getter goes on returning the default.
#define CV_RANGE_KEY(getter, setter, key, def, low, high, group)                                                       \
    int Preferences::getter() const { return readIntInRange(QStringLiteral(key), def, low, high); }                    \
    void Preferences::setter(int value) { storeInt(QStringLiteral(key), getter(), value, &Preferences::group); }
#define CV_DOUBLE_KEY(getter, setter, key, def, group)                                                                 \
    double Preferences::getter() const { return readDouble(QStringLiteral(key), def); }                                \
    void Preferences::setter(double value) { storeDouble(QStringLiteral(key), getter(), value, &Preferences::group); }
// There is no default argument: a missing or unrecognised value reads as false.
#define CV_BOOL_KEY(getter, setter, key, group)                                                                        \
    bool Preferences::getter() const { return readBool(QStringLiteral(key)); }                                         \
    void Preferences::setter(bool value) { storeBool(QStringLiteral(key), getter(), value, &Preferences::group); }

// Each row gives getter, setter, key, default, bounds where the macro takes them, and group
// signal. Renaming a key cuts users off from the value they stored. Changing a default also
// reaches users who picked the old default by hand, because a setter does not write a value equal
// to what the getter already returns.
CV_TEXT_KEY(outputDevice, setOutputDevice, "audio/outputDevice", QString(), audioHardwareChanged)
CV_TEXT_KEY(outputDeviceName, setOutputDeviceName, "audio/outputDeviceName", QString(), audioHardwareChanged)
CV_TEXT_KEY(inputDevice, setInputDevice, "audio/inputDevice", QString(), audioHardwareChanged)
CV_TEXT_KEY(inputDeviceName, setInputDeviceName, "audio/inputDeviceName", QString(), audioHardwareChanged)
CV_RANGE_KEY(deviceSampleRateMode, setDeviceSampleRateMode, "audio/sampleRateMode", 0, 0, 1, audioHardwareChanged)
CV_INT_KEY(deviceSampleRate, setDeviceSampleRate, "audio/sampleRate", 48000, audioHardwareChanged)
CV_INT_KEY(bufferMs, setBufferMs, "audio/bufferMs", 20, audioHardwareChanged)
CV_DOUBLE_KEY(inputLatencyOffsetMs, setInputLatencyOffsetMs, "audio/inputLatencyOffsetMs", 0.0, audioHardwareChanged)

CV_RANGE_KEY(scrollMode, setScrollMode, "playback/scrollMode", 1, 0, 2, playbackChanged)
CV_BOOL_KEY(returnOnStop, setReturnOnStop, "playback/returnOnStop", playbackChanged)
CV_DOUBLE_KEY(preRoll, setPreRoll, "playback/preRoll", 2.0, playbackChanged)
CV_DOUBLE_KEY(postRoll, setPostRoll, "playback/postRoll", 2.0, playbackChanged)
CV_BOOL_KEY(browserAutoPlay, setBrowserAutoPlay, "playback/browserAutoPlay", playbackChanged)
CV_BOOL_KEY(browserLoop, setBrowserLoop, "playback/browserLoop", playbackChanged)
CV_RANGE_KEY(recordingWaveMode, setRecordingWaveMode, "recording/waveMode", 0, 0, 1, playbackChanged)

CV_TEXT_KEY(theme, setTheme, "appearance/theme", QStringLiteral("dark"), appearanceChanged)
CV_TEXT_KEY(waveformColor, setWaveformColor, "appearance/waveform", QString(), appearanceChanged)
CV_TEXT_KEY(waveformSelectedColor, setWaveformSelectedColor, "appearance/waveformSelected", QString(),
            appearanceChanged)
CV_TEXT_KEY(waveformBackgroundColor, setWaveformBackgroundColor, "appearance/waveformBackground", QString(),
            appearanceChanged)
CV_INT_KEY(spectrogramColorMap, setSpectrogramColorMap, "appearance/spectrogramColorMap", 0, appearanceChanged)
CV_DOUBLE_KEY(spectrogramRangeDb, setSpectrogramRangeDb, "appearance/spectrogramRangeDb", 120.0, appearanceChanged)
CV_RANGE_KEY(timeFormat, setTimeFormat, "time/format", 0, 0, 6, timeDisplayChanged)

CV_TEXT_KEY(cacheFolder, setCacheFolder, "files/cacheFolder", QString(), foldersChanged)
CV_INT_KEY(cacheLimitMb, setCacheLimitMb, "files/cacheLimitMb", 2048, foldersChanged)
CV_TEXT_KEY(tempFolder, setTempFolder, "files/tempFolder", QString(), foldersChanged)
CV_INT_KEY(undoPreserveLimitMb, setUndoPreserveLimitMb, "files/undoPreserveLimitMb", 4096, foldersChanged)
CV_INT_KEY(autosaveMinutes, setAutosaveMinutes, "files/autosaveMinutes", 3, autosaveChanged)
CV_INT_KEY(recentLimit, setRecentLimit, "files/recentLimit", 20, recentFilesChanged)

CV_TEXT_KEY(metronomeSound, setMetronomeSound, "metronome/sound", QStringLiteral("click"), metronomeChanged)
CV_INT_KEY(defaultSampleRate, setDefaultSampleRate, "defaults/sampleRate", 48000, defaultsChanged)
CV_INT_KEY(defaultChannels, setDefaultChannels, "defaults/channels", 2, defaultsChanged)
CV_INT_KEY(defaultBitDepth, setDefaultBitDepth, "defaults/bitDepth", 24, defaultsChanged)
CV_INT_KEY(defaultSessionSampleRate, setDefaultSessionSampleRate, "defaults/sessionSampleRate", 48000,
           defaultsChanged)
CV_INT_KEY(defaultSessionBitDepth, setDefaultSessionBitDepth, "defaults/sessionBitDepth", 32, defaultsChanged)
CV_INT_KEY(defaultSessionTracks, setDefaultSessionTracks, "defaults/sessionTracks", 6, defaultsChanged)
CV_RANGE_KEY(defaultDither, setDefaultDither, "defaults/dither", 1, 0, 2, defaultsChanged)

#undef CV_TEXT_KEY
#undef CV_INT_KEY
#undef CV_RANGE_KEY
#undef CV_DOUBLE_KEY
#undef CV_BOOL_KEY

// The keys without a setter change only through setValue or by editing the store.

bool Preferences::playSpectralSelection() const
{
    return readBool(QStringLiteral("playback/spectralSelection"));
}

double Preferences::metronomeLevelDb() const
{
    return readDouble(QStringLiteral("metronome/levelDb"), -6.0);
}

int Preferences::metronomeCountInBars() const
{
    return readInt(QStringLiteral("metronome/countInBars"), 0);
}

QString Preferences::defaultExportFormat() const
{
    return readText(QStringLiteral("defaults/exportFormat"), QStringLiteral("wav"));
}

// --- Folders ---

QString Preferences::effectiveCacheFolder() const
{
    // The qualified name picks the free function, since plain cacheFolder here means the member
    // getter. Passing its address means the default is worked out only when the choice fails.
    return usableFolder(cacheFolder(), &services::cacheFolder);
}

QString Preferences::effectiveTempFolder() const
{
    return usableFolder(tempFolder(), &services::tempFolder);
}

// --- Recent files ---

QStringList Preferences::storedRecentList() const
{
    return m_settings->value(kRecentKey).toStringList();
}

QStringList Preferences::recentFiles() const
{
    // Filtering happens on the returned copy, so a file that is missing for a while shows again
    // once it is back, unless addRecentFile has rewritten the list in between. The limit is not
    // applied here; a lowered one takes effect at the next add.
    return existingUniquePaths(storedRecentList());
}

void Preferences::addRecentFile(const QString &path)
{
    if (path.isEmpty())
        return;
    // A relative path is resolved against the current directory now, because the stored entry must
    // still mean the same file in a later run.
    const QString entry = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString entryKey = pathKey(entry);
    QStringList list;
    list.append(entry);
    for (const QString &stored : storedRecentList()) {
        // Skipping the stored twin of the new entry moves a reopened file to the front instead of
        // listing it twice. Entries whose files are gone are dropped from the store for good.
        if (pathKey(stored) != entryKey && QFileInfo::exists(stored))
            list.append(stored);
    }
    // A limit of zero or less counts as 1, so the file just added always stays. With a limit of 20
    // and 25 entries, the last 5 are cut.
    const int limit = std::max(1, recentLimit());
    if (list.size() > limit)
        list.resize(limit);
    store(kRecentKey, list, &Preferences::recentFilesChanged);
}

void Preferences::clearRecentFiles()
{
    // The raw list is tested, so entries that recentFiles hides because their files are missing
    // are still cleared.
    if (storedRecentList().isEmpty())
        return;
    m_settings->remove(kRecentKey);
    emit changed(kRecentKey);
    emit recentFilesChanged();
}

// --- Workspaces ---

QString Preferences::currentWorkspace() const
{
    return m_settings->value(kCurrentWorkspaceKey).toString();
}

void Preferences::setCurrentWorkspace(const QString &name)
{
    if (name == currentWorkspace())
        return;
    store(kCurrentWorkspaceKey, name, &Preferences::workspacesChanged);
}

QStringList Preferences::workspaces() const
{
    // childKeys lists the open group only, and without the matching endGroup every later key would
    // get the "workspaces/" prefix.
    m_settings->beginGroup(kWorkspaceGroup);
    const QStringList keys = m_settings->childKeys();
    m_settings->endGroup();
    QStringList names;
    for (const QString &key : keys)
        names.append(QString::fromUtf8(QByteArray::fromHex(key.toLatin1())));
    // Sorting has to follow decoding, as the hex keys would order by byte value and put "Zoo"
    // before "apple".
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return names;
}

QByteArray Preferences::workspaceState(const QString &name) const
{
    const QString key = workspaceKey(name);
    // A missing workspace and one saved with an empty state both return an empty array.
    if (!m_settings->contains(key))
        return QByteArray();
    return QByteArray::fromBase64(m_settings->value(key).toString().toLatin1());
}

void Preferences::setWorkspaceState(const QString &name, const QByteArray &state)
{
    if (name.isEmpty())
        return;
    const QString key = workspaceKey(name);
    // Without the contains test, the first save of an empty state would equal the empty result for
    // a missing workspace and the entry would never be created.
    if (m_settings->contains(key) && workspaceState(name) == state)
        return;
    store(key, QString::fromLatin1(state.toBase64()), &Preferences::workspacesChanged);
}

void Preferences::removeWorkspace(const QString &name)
{
    const QString key = workspaceKey(name);
    if (!m_settings->contains(key))
        return;
    m_settings->remove(key);
    // Both removals precede the signals, so a slot that reads currentWorkspace gets an empty name,
    // not that of a deleted layout.
    if (currentWorkspace() == name)
        m_settings->remove(kCurrentWorkspaceKey);
    emit changed(key);
    emit workspacesChanged();
}

// --- Generic keys ---

QVariant Preferences::value(const QString &key, const QVariant &defaultValue) const
{
    return m_settings->value(key, defaultValue);
}

void Preferences::setValue(const QString &key, const QVariant &value)
{
    // The comparison is with the raw stored value, not with a getter's default, so a missing key
    // is written even when the value equals that default. A typed key set this way does not send
    // its group signal.
    if (m_settings->contains(key) && m_settings->value(key) == value)
        return;
    store(key, value, nullptr);
}

void Preferences::removeValue(const QString &key)
{
    if (!m_settings->contains(key))
        return;
    // After this a typed getter for the key returns its default again.
    m_settings->remove(key);
    emit changed(key);
}

void Preferences::sync()
{
    // QSettings writes back on its own in due course; this forces pending changes out now and
    // takes in those made by other processes.
    m_settings->sync();
}

} // namespace cv::services
