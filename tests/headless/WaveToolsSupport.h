#pragma once

// What the tests of the tools on open audio files share: files made by sox, figures of
// files measured by sox, the samples of an open document, and a fingerprint of
// everything a refused call must leave as it was.

#include "HeadlessTestSupport.h"

#include "model/DocumentSource.h"
#include "model/WaveDocument.h"
#include "services/Clipboards.h"
#include "support/ExternalTools.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <vector>

namespace cv::test {

// Level and length figures of an audio file as sox reports them.
struct SoxFigures {
    qint64 frames = -1;
    double peakDb = 0.0; // the "Pk lev dB" of `sox stats`
    double rmsDb = 0.0;  // the "RMS lev dB"
};

class WaveToolsFixture : public HeadlessFixture
{
protected:
    // A file made by `sox -n <format> path synth ...`; the path.
    QString makeSox(const QString &name, const QStringList &format, const QStringList &effects)
    {
        const QString path = filePath(name);
        int code = -1;
        QByteArray err;
        runTool("sox", QStringList{"-n"} + format + QStringList{path} + effects, &code, &err);
        EXPECT_EQ(code, 0) << err.toStdString();
        return path;
    }

    // The whole file, or one channel (1-based) of it, measured by sox.
    static SoxFigures measure(const QString &path, int channel = 0)
    {
        SoxFigures figures;
        int code = -1;
        figures.frames = runTool("sox", {"--i", "-s", path}, &code).trimmed().toLongLong();
        EXPECT_EQ(code, 0);
        QStringList args{path, "-n"};
        if (channel > 0)
            args << "remix" << QString::number(channel);
        QByteArray stats;
        runTool("sox", args << "stats", &code, &stats);
        EXPECT_EQ(code, 0) << stats.toStdString();
        const auto figure = [&stats](const char *label) {
            const QRegularExpression line(QStringLiteral("^%1\\s+(\\S+)").arg(QRegularExpression::escape(label)),
                                          QRegularExpression::MultilineOption);
            const QString text = line.match(QString::fromUtf8(stats)).captured(1);
            return text == QLatin1String("-inf") ? -200.0 : text.toDouble();
        };
        figures.peakDb = figure("Pk lev dB");
        figures.rmsDb = figure("RMS lev dB");
        return figures;
    }

    services::WaveItem *wave(const char *handle)
    {
        QString error;
        services::WaveItem *item = headless::HeadlessSessionTestAccess::resolveFile(
            session(), QJsonObject{{"file", QString::fromLatin1(handle)}}, &error);
        EXPECT_NE(item, nullptr) << error.toStdString();
        return item;
    }

    // Every sample of the document, channel after channel.
    std::vector<float> samples(services::WaveItem *item)
    {
        model::DocumentSource source(item->document()->data(), item->document()->blockStore());
        const int channels = source.channelCount();
        const qint64 frames = source.frameCount();
        std::vector<float> all(size_t(channels) * size_t(frames));
        std::vector<float *> pointers;
        for (int c = 0; c < channels; ++c)
            pointers.push_back(all.data() + size_t(c) * size_t(frames));
        EXPECT_TRUE(source.read(0, frames, pointers.data()));
        return all;
    }

    // The audio, selection, history, markers, tags and rack of a file and the clipboards:
    // what a refused call must leave as it was.
    std::string fingerprint(const char *handle)
    {
        services::WaveItem *item = wave(handle);
        const std::vector<float> audio = samples(item);
        QByteArray hash = QCryptographicHash::hash(
            QByteArray::fromRawData(reinterpret_cast<const char *>(audio.data()), qsizetype(audio.size() * 4)),
            QCryptographicHash::Sha1);
        const QJsonObject info = ok("file_info", QJsonObject{{"file", QString::fromLatin1(handle)}});
        QString text = QString::fromLatin1(hash.toHex()) + QLatin1Char(' ') + QString::fromStdString(compact(info));
        text += QStringLiteral(" history %1 at %2")
                    .arg(item->document()->historyTexts().join('|'))
                    .arg(item->document()->historyIndex());
        services::Clipboards *clipboards = services().clipboards();
        text += QStringLiteral(" clipboard %1:").arg(clipboards->current());
        for (int i = 0; i < services::Clipboards::Count; ++i) {
            const model::AudioFragment fragment = clipboards->fragment(i);
            text += QStringLiteral(" %1").arg(fragment.channels.isEmpty() ? 0 : fragment.channels.front().length());
        }
        return text.toStdString();
    }
};

} // namespace cv::test
