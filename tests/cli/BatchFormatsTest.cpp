// What batch_process (by the console's batch script and by an agent) and match_loudness
// write when "format" names the output's format: without "bits" or "float" each file gets
// the sample type that format gives that very source in a file named with its suffix, as
// convert writes it; with them, what they ask. The files of one run differ, so the choice
// is made for each file.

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
                          {"f32.wav", {"-b", "32", "-e", "floating-point"}, "pcm_f32le 32"}};

// The sample types a run asks for: the keys of the tools and convert's options alike.
struct Asked {
    const char *name;
    QJsonObject keys;
    QStringList convertArgs;
};

class BatchFormats : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString file(const QString &name) const { return m_dir.filePath(name); }

    // convert's file of each source in `format`, in `folder`, named as the runs name theirs.
    QStringList convertEach(const QString &folder, const char *format, const Asked &asked)
    {
        QStringList written;
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const Source &source : sources) {
            const QString out =
                QStringLiteral("%1/%2.%3").arg(folder, QFileInfo(source.name).completeBaseName(), format);
            const ProgramRun run =
                runProgram(QStringList{"convert", file(source.name), out, "--dither", "none"} + asked.convertArgs);
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
            written.append(out);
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
    const Asked askedTypes[] = {{"no sample type asked", {}, {}}, {"\"bits\": 16", {{"bits", 16}}, {"--bits", "16"}}};

    struct Written {
        std::string what;
        QString output;
        QString reference; // convert's file of the same source
        bool sameContent;  // no gain applied: the bytes are convert's
    };
    std::vector<Written> written;
    QList<QPair<QString, QJsonObject>> agentCalls;
    int run = 0;
    for (const char *format : {"wav", "flac"}) {
        for (const Asked &asked : askedTypes) {
            const QString tag = QStringLiteral("%1-%2").arg(format).arg(++run);
            // convert dithers by the user's default where bits are lost, these tools only when
            // asked: neither does, so equal content gives equal bytes.
            QJsonObject args = asked.keys;
            args.insert("files", files);
            args.insert("format", format);
            args.insert("dither", "none");
            const QStringList references = convertEach(file("convert-" + tag), format, asked);
            const auto expect = [&](const char *how, const QString &folder, bool sameContent) {
                for (qsizetype i = 0; i < references.size(); ++i) {
                    written.push_back({std::string(how) + ", " + format + ", " + asked.name + ", " + sources[i].name,
                                       folder + '/' + QFileInfo(references[i]).fileName(), references[i],
                                       sameContent});
                }
            };

            QJsonObject scripted = args;
            scripted.insert("folder", file("console-" + tag));
            const ProgramRun batch = batchScript("batch-" + tag + ".json", scripted);
            ASSERT_EQ(batch.exitCode, 0) << batch.out.toStdString() << batch.err.toStdString();
            expect("batch script", file("console-" + tag), true);

            QJsonObject batched = args;
            batched.insert("folder", file("agent-" + tag));
            agentCalls.append({"batch_process", batched});
            expect("batch_process", file("agent-" + tag), true);

            QJsonObject matched = args;
            matched.insert("folder", file("matched-" + tag));
            matched.insert("name_template", "{name}");
            agentCalls.append({"match_loudness", matched});
            expect("match_loudness", file("matched-" + tag), false);
        }
    }
    const ProgramRun agent = runProgram({"mcp"}, cv::test::mcpInput(agentCalls));
    ASSERT_EQ(agent.exitCode, 0) << agent.err.toStdString();
    EXPECT_EQ(agent.out.count("\"isError\":true"), 0) << agent.out.toStdString();

    for (const Written &w : written) {
        SCOPED_TRACE(w.what);
        EXPECT_EQ(ffprobeSampleType(w.output), ffprobeSampleType(w.reference));
        if (w.sameContent) {
            const QByteArray bytes = fileBytes(w.output);
            const QByteArray reference = fileBytes(w.reference);
            ASSERT_GT(reference.size(), 1000);
            EXPECT_TRUE(bytes == reference) << bytes.size() << " bytes against " << reference.size();
        }
    }
}

} // namespace batch_formats
