/*
 * Finds the first program argument that is not UTF-8 and words the message that refuses it, with
 * the unreadable bytes made visible.
 */
#include "core/ArgumentText.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <cstring>

namespace cv::core {

namespace {

bool isUtf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    return !decoder.hasError() && !decoded.isNull();
}

} // namespace

int firstArgumentNotUtf8(int argc, const char *const *argv)
{
    // The program's own name is skipped, which leaves 0 free to mean that none was found.
    for (int i = 1; i < argc; ++i)
        if (argv[i] && !isUtf8(QByteArrayView(argv[i], qsizetype(std::strlen(argv[i])))))
            return i;
    return 0;
}

QString argumentNotUtf8Text(const char *argument)
{
    // Each character as itself when it is whole UTF-8, each other byte as \xNN.
    QString shown;
    const QByteArrayView bytes(argument, qsizetype(std::strlen(argument)));
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar lead = uchar(bytes[i]);
        // 0 marks a byte that cannot start a character. In the bytes 63 61 66 E9, E9 announces
        // three bytes but is the last, so the text shows caf\xe9.
        const qsizetype length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length > 0 && i + length <= bytes.size() && isUtf8(bytes.sliced(i, length)) && lead >= 0x20 && lead != 0x7f) {
            shown += QString::fromUtf8(bytes.sliced(i, length));
            i += length;
        } else {
            shown += QStringLiteral("\\x%1").arg(uint(lead), 2, 16, QLatin1Char('0'));
            ++i;
        }
    }
    return QCoreApplication::translate("cv::core",
                                       "The argument \"%1\" is not UTF-8 text. File names and texts are read as UTF-8 "
                                       "only: rename the file, or give its name in UTF-8.")
        .arg(shown);
}

} // namespace cv::core
