#pragma once

#include "media/AtomicWrite.h"
#include "media/AudioReader.h"

#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace cv::measure {

// A subcommand gets its arguments after the command name and returns the exit status.
using Command = std::function<int(const QStringList &args)>;

struct Registrar {
    Registrar(const char *name, const char *usage, Command command);
};

// Prints one JSON object on one line of standard output.
void printJson(const QJsonObject &object);
// Prints a message on standard error and returns 1.
int fail(const QString &message);
// Like fail(), with what READER says went wrong, or FALLBACK when it does not say.
int failReading(const core::AudioSource &reader, const QString &fallback);

// Opens an input file; on failure prints why on standard error and returns null.
std::unique_ptr<media::AudioReader> openInput(const QString &path, const media::RateRequest &request = {});

// Writes all of READER to OUT as interleaved float32 little-endian, BLOCK frames at a time.
// READNS, when given, receives the time spent reading (decoding, converting).
bool writeInterleavedFloat(media::AudioReader &reader, media::AtomicWrite &out, qint64 block, QString *error,
                           qint64 *readNs = nullptr);

} // namespace cv::measure

#define WL_MEASURE_COMMAND(ident, name, usage) \
    static int ident(const QStringList &args); \
    static const cv::measure::Registrar ident##Registrar(name, usage, ident); \
    static int ident(const QStringList &args)
