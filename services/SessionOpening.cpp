// The services Session: opening files and sessions, making new ones, closing them, and
// the opener through which the engine reads a session's media.

#include "services/SessionPrivate.h"

#include "media/AudioReader.h"
#include "media/NativeFile.h"
#include "media/ResamplingSource.h"
#include "model/LoadResult.h"
#include "model/SessionFile.h"
#include "services/ImportedAudio.h"
#include "services/PathKey.h"
#include "services/SalvageJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace cv::services {

namespace {

// Both limits are allowed values themselves; newFile and newSession refuse rates outside them.
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;
constexpr int kMaxNewTracks = 128;

// A reader of a stored block that holds one use of the block for as long as it lives.
class RetainedBlockSource : public core::AudioSource
{
public:
    // Takes over a use of the block that the caller has already retained. Retaining it here as
    // well would leave a use that nobody releases.
    RetainedBlockSource(BlockStoreImpl *store, core::Id block, std::unique_ptr<core::AudioSource> inner)
        : m_store(store), m_block(block), m_inner(std::move(inner))
    {
    }
    ~RetainedBlockSource() override
    {
        // The inner reader goes first, while the block it reads is still held; release() may give
        // up the last use.
        m_inner.reset();
        m_store->release(m_block);
    }
    int sampleRate() const override { return m_inner->sampleRate(); }
    int channelCount() const override { return m_inner->channelCount(); }
    core::Frames frameCount() const override { return m_inner->frameCount(); }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override
    {
        return m_inner->read(start, frames, channels);
    }
    QString errorString() const override { return m_inner->errorString(); }

private:
    // Not owned: the store has to outlive the reader, whose destructor calls it.
    BlockStoreImpl *m_store;
    core::Id m_block;
    std::unique_ptr<core::AudioSource> m_inner;
};

// The token is the block's id as a decimal number: "17" opens block 17, while an empty or other
// text fails without touching the store. On success the returned reader owns the use taken here;
// on failure the use is given back.
std::unique_ptr<core::AudioSource> openBlockMedium(BlockStoreImpl *store, const model::MediaRef &media, int sampleRate,
                                                   QString *error)
{
    bool number = false;
    const core::Id block = media.blockToken.toULongLong(&number);
    // Retained before it is opened, so that the block is held across both calls.
    if (number)
        store->retain(block);
    std::unique_ptr<core::AudioSource> reader = number ? store->open(block) : nullptr;
    if (!reader) {
        if (number)
            store->release(block);
        if (error)
            *error = sessionText("The recorded audio \"%1\" is no longer available.").arg(media.blockToken);
        return nullptr;
    }
    auto retained = std::make_unique<RetainedBlockSource>(store, block, std::move(reader));
    // A rate of 0 or less asks for the block's own rate. For a block of 44100 and a request of
    // 48000 the reader is wrapped, and the wrapper takes ownership of it, so the block's use still
    // ends with the object returned.
    if (sampleRate <= 0 || retained->sampleRate() == sampleRate)
        return retained;
    return std::make_unique<media::ResamplingSource>(std::move(retained), sampleRate, 2);
}

// The opened session's missing media, one wording for each cause: how many are not there,
// then each that is there but is no file (a pipe, a device, a folder, a loop of links).
QString missingMediaNotice(const SessionItem &item)
{
    const std::shared_ptr<const model::SessionData> data = item.session()->data();
    int absent = 0;
    QStringList lines;
    for (const core::Id id : item.missingMedia()) {
        const model::MediaRef *media = data->mediaRef(id);
        if (!media)
            continue;
        const media::FileKind kind = media::fileKind(media->path);
        // A file that came back since the check is still counted as the check found it.
        if (kind == media::FileKind::Missing || kind == media::FileKind::File)
            ++absent;
        else
            lines.append(media::cannotOpenText(media->path, kind));
    }
    // Put in front, so the count comes before the lines for single files. With nothing missing the
    // result is empty, which openSessionFile passes on as no message.
    if (absent > 0)
        lines.prepend(sessionText("%n media file(s) of this session could not be found.", absent));
    return lines.join(QLatin1Char('\n'));
}

// Loads the bytes as they stand and, if that fails with a line reported and salvage is allowed,
// once more after salvageJson. path gives the base folder for the media and the damage mark; the
// session file itself is not read here.
OpResult loadWithMedia(SessionItem *item, const QString &path, const QByteArray &bytes, bool allowSalvage,
                       MediaOnDisk &media)
{
    if (!item)
        return OpResult::failure(sessionText("No session is open."));
    const QString baseFolder = QFileInfo(path).absolutePath();
    model::LoadResult report;
    if (item->session()->load(bytes, &report, baseFolder, media.probe())) {
        // The media warnings are fetched after load(), because the probe collects them while the
        // load runs.
        item->setWarnings(report.warnings + media.warnings());
        if (report.readOnly)
            return OpResult::success(
                sessionText("This session was written by a newer version of Wavelark and is read-only."));
        return OpResult::success();
    }
    if (allowSalvage && report.line > 0) {
        QStringList notes;
        const QByteArray repaired = salvageJson(bytes, &notes);
        // A report of its own, so that the error of the first attempt is still there for the
        // warning below.
        model::LoadResult second;
        if (!repaired.isEmpty() && item->session()->load(repaired, &second, baseFolder, media.probe())) {
            QStringList warnings{sessionText("The file is damaged: %1").arg(report.error)};
            warnings += notes;
            warnings += second.warnings;
            warnings += media.warnings();
            item->setWarnings(warnings);
            // This mark is how openSessionFile tells a recovered session from an intact one.
            item->setDamagedSourcePath(pathKey(path));
            return OpResult::success(sessionText("The session file is damaged. What could be read was recovered as a "
                                                 "new, untitled session: check it and save it under another name."));
        }
        return OpResult::failure(
            sessionText("The session file is damaged (%1) and nothing of it could be read.").arg(report.error));
    }
    if (report.error.isEmpty())
        return OpResult::failure(sessionText("This is not a Wavelark session."));
    return OpResult::failure(report.error);
}

} // namespace

// Judges by the name alone: "mix.CVAUDIO" is a session file, while "cvaudio" without a dot and
// "mix.cvaudio.bak" are not.
bool Session::isSessionFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && name.mid(dot + 1).compare(sessionFileSuffix(), Qt::CaseInsensitive) == 0;
}

QString Session::sessionFileSuffix()
{
    return QStringLiteral("cvaudio");
}

// A path that is already open gives its existing item, a session file goes to openSessionFile, and
// other files are imported as audio. item may be null; it is written on success only.
OpResult Session::open(const QString &path, OpenItem **item, bool activate)
{
    const QString file = pathKey(path);
    if (OpenItem *existing = itemForPath(file)) {
        if (activate)
            setActiveItem(existing);
        if (item)
            *item = existing;
        return OpResult::success();
    }
    if (!QFileInfo(file).isFile()) {
        const QString shown = QDir::toNativeSeparators(file.isEmpty() ? path : file);
        const media::FileKind kind = media::fileKind(file);
        if (kind != media::FileKind::Missing)
            return OpResult::failure(media::cannotOpenText(shown, kind));
        return OpResult::failure(sessionText("The file \"%1\" does not exist.").arg(shown));
    }
    if (isSessionFile(file)) {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly))
            return OpResult::failure(input.errorString());
        // Without a read-ahead, the media files are opened during the load, within this call.
        MediaOnDisk media;
        return d->openSessionFile(file, input.readAll(), media, item, activate);
    }

    QString error;
    media::AudioFileInfo info;
    const core::Id block = d->blockStore->importFile(file, &error, &info);
    if (block == 0) {
        if (error.isEmpty())
            error = sessionText("\"%1\" cannot be opened as audio.").arg(QFileInfo(file).fileName());
        return OpResult::failure(error);
    }
    // The block is in the store by now, so a refused rate has to take it out again.
    if (!documentRateFits(d->blockStore->info(block), file, &error)) {
        d->blockStore->remove(block);
        return OpResult::failure(error);
    }
    WaveItem *opened = d->newWaveItem();
    opened->setSourceInfo(info);
    // Saving a video's sound over the video would destroy the picture: it asks for a name.
    if (info.hasVideo)
        opened->setUntitledName(QFileInfo(file).completeBaseName());
    else
        opened->setFilePath(file);
    opened->document()->reset(waveDataFromImport(d->blockStore->info(block), info), sessionText("Open"));
    // Given up after reset(), which needs the block's info to build the document.
    d->blockStore->remove(block);
    d->addItem(opened, activate);
    d->noteRecentFile(file);
    if (item)
        *item = opened;
    return OpResult::success(media::endsEarlyNotice(info));
}

// Used by open and by the last step of openInBackground: the caller supplies the bytes and a media
// object that may have read ahead. On failure no new item remains and the caller's item pointer is
// not written.
OpResult Session::Private::openSessionFile(const QString &file, const QByteArray &bytes, MediaOnDisk &media,
                                           OpenItem **item, bool activate)
{
    SessionItem *opened = newSessionItem();
    const OpResult loaded = loadWithMedia(opened, file, bytes, true, media);
    if (!loaded.ok) {
        delete opened;
        return loaded;
    }
    const bool salvaged = !opened->damagedSourcePath().isEmpty();
    // A recovered session gets no file path, so that it is not tied to the damaged file. From
    // "mix.cvaudio" it is named "mix (recovered)".
    if (salvaged)
        opened->setUntitledName(sessionText("%1 (recovered)").arg(QFileInfo(file).completeBaseName()));
    else
        opened->setFilePath(file);
    // Must precede missingMediaNotice, which reads the item's list of missing media.
    q->refreshMediaStatus(opened);
    QString message = loaded.message;
    // A message about damage or a read-only session takes precedence over the one about missing
    // media.
    if (message.isEmpty())
        message = missingMediaNotice(*opened);
    addItem(opened, activate);
    if (!salvaged)
        noteRecentFile(file);
    if (item)
        *item = opened;
    return OpResult::success(message);
}

// Returns the id of the opening job, or 0 when none is started: a path that is open already, has
// no session suffix or is not a file is dealt with at once by open(), whose outcome becomes the
// last result.
int Session::openInBackground(const QString &path)
{
    const QString file = pathKey(path);
    if (itemForPath(file) || !isSessionFile(file) || !QFileInfo(file).isFile()) {
        OpenItem *opened = nullptr;
        setLastResult(open(path, &opened));
        return 0;
    }
    auto media = std::make_shared<MediaOnDisk>();
    auto bytes = std::make_shared<QByteArray>();
    // The job reads the session file and its media and touches no item; items are looked up and
    // made in done. media and bytes are shared so that done finds what the job has read.
    auto job = [file, media, bytes](JobContext &context) -> JobResult {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly))
            return JobResult{false, false, input.errorString(), QVariant()};
        *bytes = input.readAll();
        input.close();
        media->readAhead(*bytes, QFileInfo(file).absolutePath(), context);
        return context.cancelled.load() ? JobResult::cancelledResult() : JobResult::success();
    };
    // done is built before startJob has returned the id it needs, so both share this number, which
    // is filled in afterwards.
    auto id = std::make_shared<int>(0);
    auto done = [this, file, media, bytes, id](const JobResult &result) -> OpResult {
        if (!result.ok)
            return result.cancelled ? OpResult() : OpResult::failure(result.message);
        // Opened meanwhile by another way: that item stands, as a second open finds it.
        if (OpenItem *existing = itemForPath(file)) {
            setActiveItem(existing);
            d->openedInBackground.insert(*id, existing);
            return OpResult::success();
        }
        OpenItem *opened = nullptr;
        const OpResult outcome = d->openSessionFile(file, *bytes, *media, &opened, true);
        if (opened)
            d->openedInBackground.insert(*id, opened);
        return outcome;
    };
    *id = startJob(sessionText("Opening \"%1\"").arg(QFileInfo(file).fileName()), std::move(job), std::move(done),
                   JobMode::Detached, nullptr);
    return *id;
}

// Null for an id whose opening failed, was cancelled or is not finished, since done stores an item
// only when it has one.
OpenItem *Session::openedBy(int id) const
{
    return d->openedInBackground.value(id);
}

// For an item the caller already has: it gets neither a name nor a file path here, and is not
// added to the open items.
OpResult Session::loadSessionFile(SessionItem *item, const QString &path, const QByteArray &bytes, bool allowSalvage)
{
    MediaOnDisk media;
    return loadWithMedia(item, path, bytes, allowSalvage, media);
}

// Succeeds when at least one path opened, and joins notices and errors with line breaks. With
// "a.wav" opened without a notice and "b.txt" refused, the result is ok and its message starts
// with "b.txt: ". An empty list gives a failure without a message.
OpResult Session::openFiles(const QStringList &paths, QList<OpenItem *> *opened,
                            const std::function<OpResult(const QString &path, OpenItem **item)> &opener)
{
    bool any = false;
    QStringList lines;
    for (const QString &path : paths) {
        OpenItem *item = nullptr;
        const OpResult result = opener ? opener(path, &item) : open(path, &item);
        if (result.ok) {
            any = true;
            if (opened)
                opened->append(item);
            if (!result.message.isEmpty())
                lines.append(result.message);
        } else {
            lines.append(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), result.message));
        }
    }
    return OpResult{any, lines.join(QLatin1Char('\n'))};
}

OpResult Session::importRawData(const QString &path, const media::RawPcmFormat &format, WaveItem **item)
{
    const QString file = pathKey(path);
    QString error;
    if (!documentRateFits(format.sampleRate, &error))
        return OpResult::failure(error);
    const core::Id block = d->blockStore->importRaw(file, format, &error);
    if (block == 0)
        return OpResult::failure(error);
    WaveItem *opened = d->newWaveItem();
    opened->setUntitledName(QFileInfo(file).completeBaseName());
    opened->setRawSpec(format);
    opened->setImportedRaw(true);
    const bool floatType = media::isFloat(format.sampleType);
    // Brings the document's depth into 8 to 32 bits: whole-number samples with a decoded depth of
    // 4 would get 8, 24 stays 24 and 64 would become 32, while float data gets 32 whatever its
    // width.
    int bits = media::decodedBits(format.sampleType);
    if (bits > 32)
        bits = 32;
    bits = floatType ? 32 : std::max(bits, 8);
    opened->document()->reset(model::waveDataOfBlock(d->blockStore->info(block), bits, floatType),
                              sessionText("Import Raw Data"));
    d->blockStore->remove(block);
    d->addItem(opened);
    if (item)
        *item = opened;
    return OpResult::success();
}

OpResult Session::newFile(const NewFileSettings &settings, OpenItem **item)
{
    if (settings.sampleRate < kMinRate || settings.sampleRate > kMaxRate || settings.channels < 1
        || settings.channels > 8)
        return OpResult::failure(sessionText("That sample rate or channel count is not supported."));
    WaveItem *made = d->newWaveItem();
    // The counter moves only when a name has to be made up; newFileFromFragment counts on with the
    // same one.
    made->setUntitledName(settings.name.isEmpty() ? sessionText("Untitled %1").arg(++d->untitledFiles) : settings.name);
    made->document()->reset(model::WaveData(settings.sampleRate, core::fromChannelCount(settings.channels),
                                            settings.bitDepth, settings.floatSamples),
                            sessionText("New"));
    d->addItem(made);
    if (item)
        *item = made;
    return OpResult::success();
}

OpResult Session::newFileFromFragment(const model::AudioFragment &fragment, const QString &name, OpenItem **item)
{
    if (fragment.channels.isEmpty() || fragment.channels.front().length() < 1)
        return OpResult::failure(sessionText("There is no audio to put into a new file."));
    WaveItem *made = d->newWaveItem();
    made->setUntitledName(name.isEmpty() ? sessionText("Untitled %1").arg(++d->untitledFiles) : name);
    model::WaveData state(fragment.sampleRate, core::fromChannelCount(int(fragment.channels.size())),
                          d->preferences->defaultBitDepth(), false);
    state.lanes = fragment.channels;
    made->document()->reset(state, sessionText("New"));
    d->addItem(made);
    if (item)
        *item = made;
    return OpResult::success();
}

OpResult Session::newSession(const NewSessionSettings &settings, SessionItem **item)
{
    if (settings.sampleRate < kMinRate || settings.sampleRate > kMaxRate)
        return OpResult::failure(sessionText("That sample rate is not supported."));
    model::SessionSettings wanted;
    wanted.name = settings.name;
    wanted.sampleRate = settings.sampleRate;
    wanted.bitDepth = settings.bitDepth;
    wanted.masterChannels = settings.masterLayout;
    // The metronome values reach a session made without a template; one made from a template keeps
    // its own.
    wanted.metronome.sound = d->preferences->metronomeSound();
    wanted.metronome.levelDb = d->preferences->metronomeLevelDb();
    wanted.metronome.countInBars = d->preferences->metronomeCountInBars();

    model::SessionData data;
    if (settings.templateName.isEmpty()) {
        // A track count of -1 becomes 0, and 500 becomes 128.
        data = model::newSessionData(wanted, std::clamp(settings.trackCount, 0, kMaxNewTracks));
    } else {
        const QString file = templateFilePath(settings.templateName);
        QFile input(file);
        model::SessionData read;
        // The checks run from left to right and stop at the first that fails, so the parser is
        // reached only with an open file. A failure returns before an item is made.
        if (file.isEmpty() || !QFileInfo(file).isFile() || !input.open(QIODevice::ReadOnly)
            || !model::sessionFromJson(input.readAll(), &read, nullptr, QString()))
            return OpResult::failure(sessionText("The template \"%1\" could not be read.").arg(settings.templateName));
        data = read;
        // What the caller chose replaces the template's values, and the template's notes do not
        // carry over.
        data.settings.name = wanted.name;
        data.settings.sampleRate = wanted.sampleRate;
        data.settings.bitDepth = wanted.bitDepth;
        data.settings.masterChannels = wanted.masterChannels;
        data.settings.notes.clear();
        for (std::shared_ptr<model::Track> &track : data.tracks) {
            if (track && track->kind == model::TrackKind::Master)
                model::detachTrack(track).channels = wanted.masterChannels;
        }
    }
    SessionItem *made = d->newSessionItem();
    made->setUntitledName(settings.name.isEmpty() ? sessionText("Untitled Session %1").arg(++d->untitledSessions)
                                                  : settings.name);
    made->session()->reset(data, sessionText("New Session"));
    d->addItem(made);
    if (item)
        *item = made;
    return OpResult::success();
}

// Returns a default OpResult when the close is called off or the item is already being closed.
// Without a question function, a modified item is closed without saving.
OpResult Session::close(OpenItem *item, const CloseQuestion &ask)
{
    if (d->closing.contains(item))
        return OpResult();
    if (!d->isOpen(item))
        return OpResult::failure(sessionText("The item is not open."));
    const QPointer<OpenItem> guard(item);
    emit itemClosing(item, bool(ask));
    // Slots of itemClosing can close or delete the item, so its state is checked again before it
    // is used.
    if (!guard || !d->isOpen(item) || d->closing.contains(item))
        return OpResult();
    if (item->isModified() && ask) {
        const auto *session = qobject_cast<SessionItem *>(item);
        // The second argument is false only for a read-only session; for a wave item the cast
        // gives null and the argument is true.
        const CloseAnswer answer = ask(item, !(session && session->isReadOnly()));
        // The question may have turned the event loop, in which the item could have gone.
        if (!guard || !d->isOpen(item) || d->closing.contains(item))
            return OpResult();
        if (answer == CloseAnswer::Cancel)
            return OpResult();
        if (answer == CloseAnswer::Save) {
            const OpResult saved = d->saveAndWait(item);
            if (!saved.ok)
                return OpResult{false, saved.message};
        }
    }
    d->removeItem(item);
    return OpResult::success();
}

// Works in passes: ask about the modified items, save those chosen, then remove. A Cancel
// therefore returns before this method has saved or removed anything. A failed save also stops
// ahead of the first removal, though saves already done stay.
OpResult Session::closeAll(const CloseQuestion &ask)
{
    QList<QPointer<OpenItem>> toSave;
    if (ask) {
        const QList<OpenItem *> open = d->items;
        for (OpenItem *listed : open) {
            const QPointer<OpenItem> item(listed);
            // A question may turn the event loop, in which an item can go.
            if (!item || !d->isOpen(item))
                continue;
            emit itemClosing(item, true);
            if (!item || !d->isOpen(item) || !item->isModified())
                continue;
            const auto *session = qobject_cast<SessionItem *>(item);
            const CloseAnswer answer = ask(item, !(session && session->isReadOnly()));
            if (answer == CloseAnswer::Cancel)
                return OpResult();
            if (answer == CloseAnswer::Save)
                toSave.append(item);
        }
    }
    for (const QPointer<OpenItem> &item : std::as_const(toSave)) {
        if (!item || !d->isOpen(item))
            continue;
        const OpResult saved = d->saveAndWait(item);
        if (!saved.ok)
            return OpResult{false, saved.message};
    }
    // With a question function the signal was sent in the first loop; without one it is sent here.
    if (!ask) {
        const QList<OpenItem *> open = d->items;
        for (OpenItem *item : open) {
            if (d->isOpen(item) && !d->closing.contains(item))
                emit itemClosing(item, false);
        }
    }
    // Searches from the start again after each removal, because the list changes. Items already
    // being closed are left to whoever is closing them, and skipping them lets the loop end.
    for (;;) {
        const auto next = std::find_if(d->items.cbegin(), d->items.cend(),
                                       [this](OpenItem *item) { return !d->closing.contains(item); });
        if (next == d->items.cend())
            break;
        d->removeItem(*next);
    }
    return OpResult::success();
}

OpResult Session::Private::saveAndWait(OpenItem *item)
{
    if (auto *wave = qobject_cast<WaveItem *>(item)) {
        const int id = q->save(wave);
        // An id of 0 means there is no job to wait for and the outcome is in lastResult. Saving a
        // session, below, gives its result directly.
        return id == 0 ? lastResult : q->waitFor(id, -1);
    }
    return q->saveSession(qobject_cast<SessionItem *>(item));
}

// The opener captures a plain pointer to the block store and nothing else of the session, so it
// must not be used once the store is gone.
MediaOpener Session::mediaOpener() const
{
    BlockStoreImpl *store = d->blockStore.get();
    return [store](const model::MediaRef &media, int sampleRate, QString *error) -> std::unique_ptr<core::AudioSource> {
        if (media.kind == model::MediaKind::Block)
            return openBlockMedium(store, media, sampleRate, error);
        return media::openSource(media.path, media::RateRequest{sampleRate, 2}, error);
    };
}

} // namespace cv::services
