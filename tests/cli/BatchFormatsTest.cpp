// What batch_process (by the console's batch script and by an agent) and match_loudness
// write when "format" names the output's format: without "bits" or "float" each file gets
// the sample type that format gives that very source in a file named with its suffix, as
// convert writes it; with them, what they ask. Without "format" each file keeps its own
// format and takes the type asked, or fails as convert fails where its format cannot hold
// that type. The files of one run differ, so the choice is made for each file.

#include "CliTestSupport.h"

#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <vector>

// Named, so that its helpers meet no others of the same name in a unity batch.
namespace batch_formats {

using cv::test::ffprobeSampleType;
using cv::test::fileBytes;
using cv::test::ProgramRun;
using cv::test::runProgram;

namespace {

struct Source {
    const char *name;
    QStringList encoding; // sox's options for the file it writes
    const char *held;
};
const Source sources[] = {{"s16.wav", {"-b", "16"}, "pcm_s16le 16"},
                          {"s24.wav", {"-b", "24"}, "pcm_s24le 24"},
                          {"f32.wav", {"-b", "32", "-e", "floating-point"}, "pcm_f32le 32"},
                          {"flac24.flac", {"-b", "24"}, "flac 24"}};

// The sample types a run asks for: the keys of the tools and convert's options alike, and
// what ffprobe reads from a WAV and a FLAC file of that type (none: the source's own, or
// the file is refused).
struct Asked {
    const char *name;
    QJsonObject keys;
    QStringList convertArgs;
    const char *wav;
    const char *flac;
};

// convert's file of one source, or the reason it wrote none.
struct Reference {
    QString path;
    QString refusal;
};

// Each tool call's answer by its place in the calls, read from an MCP client's view of the
// output: the JSON text of the call's result.
QList<QJsonObject> mcpAnswers(const QByteArray &out, qsizetype calls)
{
    QList<QJsonObject> answers(calls);
    for (const QByteArray &line : out.split('\n')) {
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        const qsizetype call = message.value("id").toInt() - 2; // 1 is "initialize"
        if (call < 0 || call >= calls)
            continue;
        const QJsonArray content = message.value("result").toObject().value("content").toArray();
        answers[call] = QJsonDocument::fromJson(content.first().toObject().value("text").toString().toUtf8()).object();
    }
    return answers;
}

class BatchFormats : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString file(const QString &name) const { return m_dir.filePath(name); }

    // convert's file of each source in `format` (empty: the source's own), in `folder`, named
    // as the runs name theirs.
    QList<Reference> convertEach(const QString &folder, const char *format, const Asked &asked)
    {
        QList<Reference> written;
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const Source &source : sources) {
            const QFileInfo info(source.name);
            const QString suffix = *format ? QString::fromLatin1(format) : info.suffix();
            const QString out = QStringLiteral("%1/%2.%3").arg(folder, info.completeBaseName(), suffix);
            const ProgramRun run =
                runProgram(QStringList{"convert", file(source.name), out, "--dither", "none"} + asked.convertArgs);
            // A refusal is convert's whole answer, and leaves nothing behind.
            const bool refused = run.exitCode == 4 && !QFileInfo::exists(out);
            EXPECT_TRUE(run.exitCode == 0 || refused) << run.err.toStdString();
            written.append({out, refused ? QString::fromUtf8(run.err).trimmed() : QString()});
        }
        return written;
    }

    // The console's batch command over a script of `args`.
    ProgramRun batchScript(const QString &name, const QJsonObject &args)
    {
        QFile script(file(name));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QJsonDocument(args).toJson());
        script.close();
        return runProgram({"batch", script.fileName()});
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(BatchFormats, EachFileGetsTheSampleTypeItsFormatGivesItsSourceUnlessOneIsAsked)
{
    if (!cv::test::haveTool("sox") || !cv::test::haveTool("ffprobe"))
        GTEST_SKIP() << "sox or ffprobe is not installed";
    QJsonArray files;
    for (const Source &source : sources) {
        const QString path = file(source.name);
        cv::test::runTool("sox", QStringList{"-n", "-r", "44100", "-c", "2"} + source.encoding
                                     + QStringList{path, "synth", "1", "sine", "440", "gain", "-6"});
        ASSERT_EQ(ffprobeSampleType(path), source.held) << source.name;
        files.append(path);
    }
    // 16 bits is the type a format falls back to: one asked must not pass for one left open.
    const Asked open{"no sample type asked", {}, {}, nullptr, nullptr};
    const Asked bits16{"\"bits\": 16", {{"bits", 16}}, {"--bits", "16"}, "pcm_s16le 16", "flac 16"};
    const Asked bits24{"\"bits\": 24", {{"bits", 24}}, {"--bits", "24"}, "pcm_s24le 24", "flac 24"};
    const Asked floats{"\"float\": true", {{"float", true}}, {"--float"}, "pcm_f32le 32", nullptr};
    struct Run {
        const char *format; // empty: no "format", each file keeps its own
        Asked asked;
    };
    const Run runs[] = {{"wav", open}, {"wav", bits16}, {"flac", open}, {"flac", bits16},
                        {"", open},    {"", bits16},    {"", bits24},   {"", floats}};

    struct Written {
        std::string what;
        QString output;
        Reference reference; // convert's file of the same source
        bool sameContent;    // no gain applied: the bytes are convert's
        qsizetype call;      // the agent's call that wrote it, -1 for the console's script
        qsizetype index;     // its place among the files
    };
    std::vector<Written> written;
    std::map<QString, std::string> typesRead;
    const auto typeOf = [&typesRead](const QString &path) {
        const auto known = typesRead.find(path);
        return known != typesRead.end() ? known->second : typesRead[path] = ffprobeSampleType(path);
    };
    QList<QPair<QString, QJsonObject>> agentCalls;
    QByteArray scriptOutput;
    int number = 0;
    for (const Run &run : runs) {
        const Asked &asked = run.asked;
        const std::string format = *run.format ? run.format : "each file's own format";
        const QString tag = QStringLiteral("run-%1").arg(++number);
        // convert dithers by the user's default where bits are lost, these tools only when
        // asked: neither does, so equal content gives equal bytes.
        QJsonObject args = asked.keys;
        args.insert("files", files);
        if (*run.format)
            args.insert("format", run.format);
        args.insert("dither", "none");
        const QList<Reference> references = convertEach(file("convert-" + tag), run.format, asked);
        for (qsizetype i = 0; !*run.format && i < references.size(); ++i) {
            // In its own format a file holds the type asked, or its source's when none is.
            const bool flac = QFileInfo(sources[i].name).suffix() == "flac";
            const char *expected = asked.keys.isEmpty() ? sources[i].held : flac ? asked.flac : asked.wav;
            SCOPED_TRACE(std::string(asked.name) + ", " + sources[i].name);
            EXPECT_EQ(references[i].refusal.isEmpty(), expected != nullptr) << references[i].refusal.toStdString();
            if (expected) {
                EXPECT_EQ(typeOf(references[i].path), expected);
            }
        }
        const auto expect = [&](const char *how, const QString &folder, bool sameContent, qsizetype call) {
            for (qsizetype i = 0; i < references.size(); ++i) {
                written.push_back({std::string(how) + ", " + format + ", " + asked.name + ", " + sources[i].name,
                                   folder + '/' + QFileInfo(references[i].path).fileName(), references[i],
                                   sameContent, call, i});
            }
        };

        QJsonObject scripted = args;
        scripted.insert("folder", file("console-" + tag));
        const ProgramRun batch = batchScript("batch-" + tag + ".json", scripted);
        const bool anyRefused = std::any_of(references.cbegin(), references.cend(),
                                            [](const Reference &r) { return !r.refusal.isEmpty(); });
        // Files that fail fail the command, after it went through them all.
        EXPECT_EQ(batch.exitCode, anyRefused ? 4 : 0) << batch.out.toStdString() << batch.err.toStdString();
        scriptOutput += batch.out;
        expect("batch script", file("console-" + tag), true, -1);

        QJsonObject batched = args;
        batched.insert("folder", file("agent-" + tag));
        expect("batch_process", file("agent-" + tag), true, agentCalls.size());
        agentCalls.append({"batch_process", batched});

        QJsonObject matched = args;
        matched.insert("folder", file("matched-" + tag));
        matched.insert("name_template", "{name}");
        expect("match_loudness", file("matched-" + tag), false, agentCalls.size());
        agentCalls.append({"match_loudness", matched});
    }
    const ProgramRun agent = runProgram({"mcp"}, cv::test::mcpInput(agentCalls));
    ASSERT_EQ(agent.exitCode, 0) << agent.err.toStdString();
    EXPECT_EQ(agent.out.count("\"isError\":true"), 0) << agent.out.toStdString();
    const QList<QJsonObject> answers = mcpAnswers(agent.out, agentCalls.size());

    for (const Written &w : written) {
        SCOPED_TRACE(w.what);
        const QString refusal = w.reference.refusal;
        if (w.call >= 0) {
            const QJsonObject answer = answers.at(w.call).value("files").toArray().at(w.index).toObject();
            const bool batched = agentCalls.at(w.call).first == "batch_process";
            const QJsonValue state = answer.value(batched ? "state" : "ok");
            const QJsonValue written = refusal.isEmpty() ? "done" : "failed";
            EXPECT_EQ(state, batched ? written : QJsonValue(refusal.isEmpty()));
            if (!refusal.isEmpty()) {
                EXPECT_EQ(answer.value("message").toString(), refusal);
            }
        } else if (!refusal.isEmpty()) {
            const QString line = QStringLiteral("failed: %1 (%2)").arg(
                QDir::toNativeSeparators(file(sources[w.index].name)), refusal);
            EXPECT_TRUE(scriptOutput.contains(line.toUtf8())) << scriptOutput.toStdString();
        }
        if (!refusal.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(w.output));
            continue;
        }
        // Equal bytes hold the same type; ffprobe reads the rest, a file's reading once.
        if (w.sameContent) {
            const QByteArray bytes = fileBytes(w.output);
            const QByteArray reference = fileBytes(w.reference.path);
            ASSERT_GT(reference.size(), 1000);
            EXPECT_TRUE(bytes == reference) << bytes.size() << " bytes against " << reference.size();
        } else {
            EXPECT_EQ(ffprobeSampleType(w.output), typeOf(w.reference.path));
        }
    }
}

} // namespace batch_formats
