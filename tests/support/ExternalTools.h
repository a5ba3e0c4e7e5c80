#pragma once

// The reference programs (ffmpeg, ffprobe, sox) that tests compare against. The set-up
// installs them, so a test skips only when one is absent; a failing run is a failure.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <map>
#include <string>

namespace cv::test {

inline bool haveTool(const char *name)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

// Runs a tool and returns its standard output (standard error in `err` when given); the
// exit code is -1 when it did not end normally.
inline QByteArray runTool(const QString &program, const QStringList &args, int *exitCode = nullptr,
                          QByteArray *err = nullptr)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (err)
        *err = process.readAllStandardError();
    return process.readAllStandardOutput();
}

// Integrated loudness, loudness range and true peak as `ffmpeg -af ebur128=peak=true`
// reports them; -200 for "-inf".
struct ReferenceLoudness {
    bool ok = false;
    double integratedLufs = 0.0;
    double rangeLu = 0.0;
    double truePeakDb = 0.0;
};

inline ReferenceLoudness ffmpegLoudness(const QString &path)
{
    QByteArray log;
    int exitCode = -1;
    runTool(QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), path,
             QStringLiteral("-af"), QStringLiteral("ebur128=peak=true"), QStringLiteral("-f"), QStringLiteral("null"),
             QStringLiteral("-")},
            &exitCode, &log);
    ReferenceLoudness result;
    const QString text = QString::fromUtf8(log);
    // The summary at the end; the per-frame lines before it have other layouts.
    const qsizetype summary = text.lastIndexOf(QStringLiteral("Summary:"));
    if (exitCode != 0 || summary < 0)
        return result;
    const auto figure = [&](const char *pattern, double *out) {
        const QRegularExpressionMatch match = QRegularExpression(QString::fromLatin1(pattern)).match(text, summary);
        if (match.hasMatch())
            *out = match.captured(1) == QLatin1String("-inf") ? -200.0 : match.captured(1).toDouble();
        return match.hasMatch();
    };
    result.ok = figure("I:\\s+(-?[0-9.]+|-inf) LUFS", &result.integratedLufs)
                && figure("LRA:\\s+(-?[0-9.]+) LU", &result.rangeLu)
                && figure("Peak:\\s+(-?[0-9.]+|-inf) dBFS", &result.truePeakDb);
    return result;
}

// The table `sox FILE -n stats` prints, by row name ("Pk lev dB", "RMS lev dB" ...): the
// overall column then one per channel. Empty when sox failed.
inline std::map<QString, QList<double>> soxStats(const QString &path)
{
    QByteArray log;
    int exitCode = -1;
    runTool(QStringLiteral("sox"), {path, QStringLiteral("-n"), QStringLiteral("stats")}, &exitCode, &log);
    std::map<QString, QList<double>> rows;
    if (exitCode != 0)
        return rows;
    // Row names are words separated by single blanks; the figures follow after two or more.
    const QRegularExpression row(QStringLiteral("^(\\S+(?: \\S+)*)\\s{2,}(.*)$"));
    for (const QString &line : QString::fromUtf8(log).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = row.match(line.trimmed());
        if (!match.hasMatch())
            continue;
        QList<double> figures;
        for (const QString &figure : match.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            bool ok = false;
            const double value = figure.toDouble(&ok);
            figures.append(ok ? value : -200.0);
        }
        rows[match.captured(1)] = figures;
    }
    return rows;
}

// The first audio stream of a file as `ffprobe -show_streams -show_format` reads it
// ("codec_name", "sample_rate", "channels", "bits_per_raw_sample", "duration_ts" ...), with
// the container's "format_name" added; empty when ffprobe failed.
inline QJsonObject ffprobeAudio(const QString &path)
{
    int exitCode = -1;
    const QByteArray out = runTool(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                    QStringLiteral("a:0"), QStringLiteral("-show_streams"),
                                    QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), path},
                                   &exitCode);
    if (exitCode != 0)
        return {};
    const QJsonObject all = QJsonDocument::fromJson(out).object();
    QJsonObject stream = all.value(QStringLiteral("streams")).toArray().first().toObject();
    stream.insert(QStringLiteral("format_name"),
                  all.value(QStringLiteral("format")).toObject().value(QStringLiteral("format_name")));
    return stream;
}

// The codec and the bits per sample of a file's first audio stream, as ffprobe reads them
// ("pcm_s24le 24", "flac 16", "pcm_f32le 32").
inline std::string ffprobeSampleType(const QString &path)
{
    const QJsonObject stream = ffprobeAudio(path);
    const QString raw = stream.value(QStringLiteral("bits_per_raw_sample")).toString();
    const QString bits = raw.isEmpty() ? QString::number(stream.value(QStringLiteral("bits_per_sample")).toInt()) : raw;
    return (stream.value(QStringLiteral("codec_name")).toString() + QLatin1Char(' ') + bits).toStdString();
}

} // namespace cv::test

