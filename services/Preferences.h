#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSettings;

namespace cv::services {

// The typed front of the user's settings. It owns the program's settings store (from
// appSettings) and caches nothing: every getter reads the store anew, so a value another
// settings object wrote to the same file shows at the next read. Unusable stored values
// read as the key's default; setters store what they are given unchecked.
//
// Main thread only. Signals are emitted synchronously after the value is stored:
// changed(key) first, then the key's group signal.
class Preferences : public QObject
{
    Q_OBJECT
public:
    explicit Preferences(QObject *parent = nullptr);
    ~Preferences() override;

    // Audio hardware.
    QString outputDevice() const;
    void setOutputDevice(const QString &value);
    QString outputDeviceName() const;
    void setOutputDeviceName(const QString &value);
    QString inputDevice() const;
    void setInputDevice(const QString &value);
    QString inputDeviceName() const;
    void setInputDeviceName(const QString &value);
    int deviceSampleRateMode() const;
    void setDeviceSampleRateMode(int value);
    int deviceSampleRate() const;
    void setDeviceSampleRate(int value);
    int bufferMs() const;
    void setBufferMs(int value);
    double inputLatencyOffsetMs() const;
    void setInputLatencyOffsetMs(double value);

    // Playback and recording.
    int scrollMode() const;
    void setScrollMode(int value);
    bool returnOnStop() const;
    void setReturnOnStop(bool value);
    double preRoll() const;
    void setPreRoll(double value);
    double postRoll() const;
    void setPostRoll(double value);
    bool browserAutoPlay() const;
    void setBrowserAutoPlay(bool value);
    bool browserLoop() const;
    void setBrowserLoop(bool value);
    bool playSpectralSelection() const;
    int recordingWaveMode() const;
    void setRecordingWaveMode(int value);

    // Appearance and time display.
    QString theme() const;
    void setTheme(const QString &value);
    QString waveformColor() const;
    void setWaveformColor(const QString &value);
    QString waveformSelectedColor() const;
    void setWaveformSelectedColor(const QString &value);
    QString waveformBackgroundColor() const;
    void setWaveformBackgroundColor(const QString &value);
    int spectrogramColorMap() const;
    void setSpectrogramColorMap(int value);
    double spectrogramRangeDb() const;
    void setSpectrogramRangeDb(double value);
    int timeFormat() const;
    void setTimeFormat(int value);

    // Folders, autosave and recent files.
    QString cacheFolder() const;
    void setCacheFolder(const QString &value);
    int cacheLimitMb() const;
    void setCacheLimitMb(int value);
    QString tempFolder() const;
    void setTempFolder(const QString &value);
    int undoPreserveLimitMb() const;
    void setUndoPreserveLimitMb(int value);
    int autosaveMinutes() const;
    void setAutosaveMinutes(int value);
    int recentLimit() const;
    void setRecentLimit(int value);
    QStringList recentFiles() const;
    void addRecentFile(const QString &path);
    void clearRecentFiles();
    // The chosen folder when set and creatable (cleaned), else the application's default.
    QString effectiveCacheFolder() const;
    QString effectiveTempFolder() const;

    // Metronome and defaults of new items.
    QString metronomeSound() const;
    void setMetronomeSound(const QString &value);
    double metronomeLevelDb() const;
    int metronomeCountInBars() const;
    int defaultSampleRate() const;
    void setDefaultSampleRate(int value);
    int defaultChannels() const;
    void setDefaultChannels(int value);
    int defaultBitDepth() const;
    void setDefaultBitDepth(int value);
    int defaultSessionSampleRate() const;
    void setDefaultSessionSampleRate(int value);
    int defaultSessionBitDepth() const;
    void setDefaultSessionBitDepth(int value);
    int defaultSessionTracks() const;
    void setDefaultSessionTracks(int value);
    QString defaultExportFormat() const;
    int defaultDither() const;
    void setDefaultDither(int value);

    // Named window layouts.
    QString currentWorkspace() const;
    void setCurrentWorkspace(const QString &name);
    QStringList workspaces() const;
    QByteArray workspaceState(const QString &name) const;
    void setWorkspaceState(const QString &name, const QByteArray &state);
    void removeWorkspace(const QString &name);

    // Keys the user interface keeps for itself; these announce changed(key) alone.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    void removeValue(const QString &key);
    void sync();

signals:
    void changed(const QString &key);
    void audioHardwareChanged();
    void playbackChanged();
    void appearanceChanged();
    void timeDisplayChanged();
    void foldersChanged();
    void autosaveChanged();
    void metronomeChanged();
    void defaultsChanged();
    void recentFilesChanged();
    void workspacesChanged();

private:
    using GroupSignal = void (Preferences::*)();

    int readInt(const QString &key, int defaultValue) const;
    int readIntInRange(const QString &key, int defaultValue, int low, int high) const;
    double readDouble(const QString &key, double defaultValue) const;
    bool readBool(const QString &key) const;
    QString readText(const QString &key, const QString &defaultValue) const;
    void store(const QString &key, const QVariant &value, GroupSignal group);
    void storeInt(const QString &key, int current, int value, GroupSignal group);
    void storeDouble(const QString &key, double current, double value, GroupSignal group);
    void storeBool(const QString &key, bool current, bool value, GroupSignal group);
    void storeText(const QString &key, const QString &current, const QString &value, GroupSignal group);
    QStringList storedRecentList() const;

    std::unique_ptr<QSettings> m_settings;
};

// A stored value as text when it converts to text, else the fallback.
QString settingText(const QVariant &value, const QString &fallback);
// "true"/"1" and "false"/"0" (trimmed, any case); any other text gives the fallback.
bool parseSettingBool(const QVariant &value, bool fallback);
// `group` + "/" + the lower-case hex of the name's UTF-8 bytes, so any name makes a valid key.
QString nameKey(const QString &group, const QString &name);
// The key of a saved workspace: nameKey("workspaces", name).
QString workspaceKey(const QString &name);

} // namespace cv::services
