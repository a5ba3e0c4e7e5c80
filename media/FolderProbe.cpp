/*
 * Finds the audio files of a folder, probes a list of files on a worker thread, and decodes short
 * excerpts for preview. The worker passes one path after another to probeFile and emits what comes
 * back. The owner's thread and the worker share m_cancel, which the worker reads between files,
 * and the thread is joined before it is replaced or destroyed. readPreviewAudio does its own probe
 * first, then picks one of two decoding routes, and touches none of that shared state.
 */
#include "media/FolderProbe.h"

#include "media/AudioReader.h"
#include "media/FfStreamInfo.h"
#include "media/NativeFile.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace cv::media {

const QStringList &audioExtensions()
{
    static const QStringList extensions = {
        QStringLiteral("wav"),  QStringLiteral("wave"), QStringLiteral("bwf"),  QStringLiteral("rf64"),
        QStringLiteral("w64"),  QStringLiteral("aif"),  QStringLiteral("aiff"), QStringLiteral("aifc"),
        QStringLiteral("flac"), QStringLiteral("mp3"),  QStringLiteral("mp2"),  QStringLiteral("m4a"),
        QStringLiteral("m4b"),  QStringLiteral("aac"),  QStringLiteral("ogg"),  QStringLiteral("oga"),
        QStringLiteral("opus"), QStringLiteral("wma"),  QStringLiteral("ac3"),  QStringLiteral("eac3"),
        QStringLiteral("wv"),   QStringLiteral("ape"),  QStringLiteral("tta"),  QStringLiteral("caf"),
        QStringLiteral("au"),   QStringLiteral("snd"),  QStringLiteral("dts"),  QStringLiteral("mka"),
        QStringLiteral("amr"),  QStringLiteral("mp4"),  QStringLiteral("m4v"),  QStringLiteral("mov"),
        QStringLiteral("mkv"),  QStringLiteral("webm"), QStringLiteral("avi"),  QStringLiteral("wmv"),
        QStringLiteral("asf"),  QStringLiteral("mpg"),  QStringLiteral("mpeg"), QStringLiteral("ts"),
        QStringLiteral("mts"),  QStringLiteral("m2ts"), QStringLiteral("3gp"),  QStringLiteral("flv"),
    };
    return extensions;
}

QStringList listAudioFiles(const QString &folder, bool recursive)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    const QStringList &extensions = audioExtensions();
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.fileName().startsWith(QStringLiteral(".~")) || !listedNameIsExact(it.filePath()))
            continue;
        // suffix() is the part after the last dot, so "Take.1.WAV" is compared as "wav". The list
        // holds lower case, hence the folding.
        if (extensions.contains(info.suffix().toLower()))
            files.append(it.filePath());
    }
    // Names that differ only in case are distinct files here; the case-sensitive tie-break
    // keeps their order the same from one listing to the next.
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        const int folded = QString::compare(a, b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    // unique drops adjacent repeats, so it relies on the sort above, whose tie-break brings
    // identical paths together.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

FolderProbe::FolderProbe(QObject *parent)
    : QObject(parent)
{
    // Registered so that the info can travel by value through a queued connection to a receiver on
    // another thread.
    qRegisterMetaType<cv::media::AudioFileInfo>();
}

FolderProbe::~FolderProbe()
{
    // The worker emits through this object, and destroying a std::thread that is still joinable
    // ends the program, so it must be joined here first.
    stop();
}

void FolderProbe::start(const QStringList &paths)
{
    stop();
    m_thread = std::thread([this, paths] {
        for (const QString &path : paths) {
            if (m_cancel.load())
                break;
            emit fileProbed(probeFile(path));
        }
        emit finished();
    });
}

void FolderProbe::stop()
{
    // The order matters: raise the flag, wait for the worker to leave its loop, then lower it.
    // Lowered before the join, the worker could miss it; left raised, the next start would probe
    // nothing.
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
    m_cancel = false;
}

PreviewAudio readPreviewAudio(const QString &path, double startSeconds, double lengthSeconds)
{
    PreviewAudio result;
    const AudioFileInfo info = probeFile(path);
    if (!info.valid) {
        result.error = info.error;
        return result;
    }
    // At 44100 Hz, 0.5 seconds gives 22050 frames.
    const double wanted = std::round(double(info.sampleRate) * lengthSeconds);
    // Limited in double first: a hostile or NaN length must not become an undefined integer.
    const qint64 n = wanted >= 1.0 ? qint64(std::min(wanted, 9.0e15)) : 1;
    if (!info.directPcm) {
        result.ok = detail::decodeExcerpt(path, startSeconds, n, &result.audio, &result.sampleRate, &result.error);
        return result;
    }
    QString error;
    std::unique_ptr<AudioReader> source = openSource(path, RateRequest{0, 2}, &error);
    if (!source) {
        result.error = error;
        return result;
    }
    const qint64 total = source->frameCount();
    const double startFrame = std::round(double(source->sampleRate()) * startSeconds);
    // A negative or NaN start becomes 0, and one past the end becomes total. With 500000 frames at
    // 48000 Hz, a start of 10 s gives 480000, leaving at most 20000 to read.
    const qint64 s = startFrame > 0.0 ? std::min(total, qint64(std::min(startFrame, 9.0e15))) : 0;
    const qint64 count = std::min(n, total - s);
    result.sampleRate = source->sampleRate();
    result.audio.reset(source->channelCount(), count);
    std::vector<float *> pointers(static_cast<size_t>(source->channelCount()));
    for (int c = 0; c < source->channelCount(); ++c)
        pointers[size_t(c)] = result.audio.channel(c);
    // An excerpt starting at the end has no frames and succeeds without a read.
    result.ok = count <= 0 || source->read(s, count, pointers.data());
    if (!result.ok)
        result.error = source->errorString();
    return result;
}

} // namespace cv::media
