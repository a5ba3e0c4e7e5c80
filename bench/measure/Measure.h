#pragma once

#include <QJsonObject>
#include <QStringList>

#include <functional>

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

} // namespace cv::measure

#define WL_MEASURE_COMMAND(ident, name, usage) \
    static int ident(const QStringList &args); \
    static const cv::measure::Registrar ident##Registrar(name, usage, ident); \
    static int ident(const QStringList &args)
