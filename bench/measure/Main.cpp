/*
 * Holds the table of subcommands and starts the one named by the first argument. Registrar objects
 * fill the table during static initialization, before main() runs; main() then registers the
 * effects, looks the name up and returns the command's own exit status. Commands report through
 * printJson() and fail(), which keep results on standard output and messages on standard error.
 */
#include "Measure.h"

#include "dsp/fx/BuiltinEffects.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>
#include <map>
#include <string>

namespace cv::measure {

namespace {

struct Entry {
    std::string usage;
    Command command;
};

std::map<std::string, Entry> &commands()
{
    // Built on first use, because registrars in other source files may run before a global of this
    // file would be constructed.
    static std::map<std::string, Entry> table;
    return table;
}

} // namespace

Registrar::Registrar(const char *name, const char *usage, Command command)
{
    // A second command with the same name replaces the first without a message, so names must be
    // unique.
    commands()[name] = Entry{usage, std::move(command)};
}

void printJson(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, so a program reading through a pipe gets each result as soon as it is
    // printed.
    std::fflush(stdout);
}

int fail(const QString &message)
{
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    return 1;
}

} // namespace cv::measure

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The effect catalog is filled once, before any command reads it.
    cv::dsp::fx::registerBuiltinEffects();
    QStringList args = app.arguments().mid(1);
    auto &table = cv::measure::commands();
    if (args.isEmpty() || table.find(args.first().toStdString()) == table.end()) {
        std::fprintf(stderr, "usage: wl-measure COMMAND [ARGS]\n");
        for (const auto &[name, entry] : table)
            std::fprintf(stderr, "  %s %s\n", name.c_str(), entry.usage.c_str());
        // Status 2 marks an unknown or missing command, apart from the 1 that fail() returns.
        return 2;
    }
    // Takes the name off the list, so the command sees only its own arguments.
    const std::string name = args.takeFirst().toStdString();
    return table.at(name).command(args);
}
