#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>

namespace cv::headless {

// The console program's one editing session: every console command, run-script step and
// MCP tool call is one named tool call with a JSON object of arguments, answered by a
// `Result`. Main thread only; not copyable.
//
// The services session this object will own, its item handles and the tool handlers
// are not here yet. Until they are, every call passes the catalogue check and is then
// answered with "The tool \"%1\" is not implemented.", except "list_open", which answers
// the state of a session in which nothing can be open.
class HeadlessSession {
public:
    // The answer of a tool call: it succeeded exactly when `message` is empty.
    struct Result {
        QJsonObject json;
        QString message;

        static Result success(const QJsonObject &json);
        // An empty text becomes "Failed.", so a failure never carries an empty text.
        static Result failure(const QString &message);
        bool ok() const { return message.isEmpty(); }
    };

    // The answer of a picture tool. A failed one has a null image, no bytes, an empty
    // JSON object and the message.
    struct PictureResult {
        QImage image;
        QByteArray encoded;  // the picture in its file format (PNG)
        QString mimeType;    // "image/png"
        QJsonObject json;    // the picture's description ("path", "size" ...)
        QString message;     // empty on success
    };

    HeadlessSession();
    ~HeadlessSession();
    HeadlessSession(const HeadlessSession &) = delete;
    HeadlessSession &operator=(const HeadlessSession &) = delete;

    // Runs one tool call; every refusal is a failed Result, never an exception.
    Result call(const QString &name, const QJsonObject &arguments);
    // The picture tools ("render_waveform", "render_spectrogram"), with the picture itself.
    PictureResult callPicture(const QString &name, const QJsonObject &arguments);

    // The catalogue check every call passes first; empty when the call may run.
    static QString validateToolCall(const QString &name, const QJsonObject &arguments);

private:
    Result listOpen() const;
};

} // namespace cv::headless
