/*
 * Holds the rules of the update feed: which address to ask, which addresses and digests are
 * acceptable, how the JSON is read and which of two versions is newer. The functions keep no
 * state. Versions are compared in two stages, first the dotted numbers and then the rank of the
 * pre-release tag. Parsing is lenient and asks only for a version; the address and digest have
 * checks of their own, which the caller applies before it acts on an offer.
 */
#include "ui/update/UpdateFeed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace cv::update {

namespace {

// The maker's update server; each channel has its feed below it.
const QString serverBase = QStringLiteral("https://updates.corvane.com/wavelark");

// A part that is not a run of decimal digits (a leading "v", a "+build" suffix) counts as 0,
// and so does one too large for 64 bits.
qint64 versionPart(const QStringList &parts, qsizetype index)
{
    // Missing parts count as 0, so "1.2" and "1.2.0" compare as equal.
    if (index >= parts.size())
        return 0;
    const QString &part = parts.at(index);
    if (part.isEmpty())
        return 0;
    // toLongLong() alone would also accept a sign, as in "+5".
    for (const QChar c : part)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    bool ok = false;
    const qint64 value = part.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

QString channelPathName(int channel)
{
    switch (channel) {
    case 1:
        return QStringLiteral("beta");
    case 2:
        return QStringLiteral("dev");
    // Any other number falls back to stable, as it does in channelFeed().
    default:
        return QStringLiteral("stable");
    }
}

QUrl channelFeedUrl(int channel)
{
    return QUrl(serverBase + QLatin1Char('/') + channelPathName(channel) + QStringLiteral("/latest.json"));
}

UpdateChannel channelFeed(int channel)
{
    // The order must match the numbers in channelPathName(), or a channel would show one name and
    // fetch another's feed.
    static const char *const names[] = {"Stable", "Beta", "Dev"};
    const int index = channel >= 0 && channel <= 2 ? channel : 0;
    return {QString::fromLatin1(names[index]), channelFeedUrl(index)};
}

UpdateChannel defaultFeed()
{
    // A variable that is unset or holds only spaces leaves the stable feed in place. The custom
    // address is not vetted here; checkUpdateUrl() does that when a check starts.
    const QString custom = qEnvironmentVariable("CORVANE_UPDATE_FEED").trimmed();
    if (!custom.isEmpty())
        return {QStringLiteral("Custom"), QUrl(custom, QUrl::TolerantMode)};
    return channelFeed(0);
}

QString checkUpdateUrl(const QUrl &url)
{
    if (!url.isValid() || url.host(QUrl::FullyDecoded).isEmpty())
        return QStringLiteral("The update address is not a valid URL: %1").arg(url.toString());
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return QString();
    if (scheme == QLatin1String("http"))
        return QStringLiteral("Refusing an insecure (http://) update address: %1. Updates are only fetched over HTTPS.")
            .arg(url.toString());
    return QStringLiteral("Unsupported update address (only https:// is allowed): %1").arg(url.toString());
}

bool isValidSha256(const QString &digest)
{
    // A SHA-256 digest is 32 bytes, so 64 hex digits. This checks the form only, not whether the
    // digest belongs to a file.
    if (digest.size() != 64)
        return false;
    for (const QChar c : digest)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
              || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

// A missing field or one of the wrong type takes its default instead of failing the parse: a size
// written as "1234" in quotes becomes 0, and a mandatory of "true" in quotes becomes false. ok may
// be null.
UpdateInfo parseUpdateFeed(const QByteArray &body, bool *ok)
{
    UpdateInfo info;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        if (ok)
            *ok = false;
        return info;
    }
    const QJsonObject feed = document.object();
    info.version = feed.value(QStringLiteral("version")).toString();
    const QJsonValue date = feed.value(QStringLiteral("date"));
    if (date.isString())
        info.date = QDateTime::fromString(date.toString(), Qt::ISODate);
    info.url = QUrl(feed.value(QStringLiteral("url")).toString(), QUrl::TolerantMode);
    info.notes = feed.value(QStringLiteral("notes")).toString();
    const QJsonValue size = feed.value(QStringLiteral("size"));
    info.size = size.isDouble() ? size.toInteger() : 0;
    info.sha256 = feed.value(QStringLiteral("sha256")).toString();
    info.mandatory = feed.value(QStringLiteral("mandatory")).toBool(false);
    // Only the version is required here, because a feed that offers nothing new needs no address
    // or digest.
    if (ok)
        *ok = !info.version.isEmpty();
    return info;
}

ParsedVersion parseVersion(const QString &text)
{
    ParsedVersion parsed;
    // Split at the first dash: "1.4.0-beta.2" gives the parts 1, 4, 0 and the tag "beta.2".
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    const QString core = dash < 0 ? text : text.left(dash);
    parsed.preRelease = dash < 0 ? QString() : text.mid(dash + 1);
    // Empty parts are kept so that later ones hold their position: "1..3" reads as 1, 0, 3.
    parsed.parts = core.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    return parsed;
}

// Higher is closer to release, and no tag is the release itself. Matching is by prefix and
// case-sensitive, so "beta.1" and "beta.2" share rank 1, while an unknown tag ranks below alpha.
int preReleaseRank(const QString &tag)
{
    if (tag.isEmpty())
        return 3;
    if (tag.startsWith(QLatin1String("rc")))
        return 2;
    if (tag.startsWith(QLatin1String("beta")))
        return 1;
    if (tag.startsWith(QLatin1String("alpha")))
        return 0;
    return -1;
}

// Parts compare as numbers, and the first difference decides: 1.10.0 is above 1.9.3 because 10 >
// 9. The tag counts only when all parts tie: 1.4.0-rc1 is below 1.4.0 because rank 2 is less than
// 3.
int compareVersions(const QString &a, const QString &b)
{
    const ParsedVersion left = parseVersion(a);
    const ParsedVersion right = parseVersion(b);
    const qsizetype count = std::max(left.parts.size(), right.parts.size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 l = versionPart(left.parts, i);
        const qint64 r = versionPart(right.parts, i);
        if (l != r)
            return l < r ? -1 : 1;
    }
    const int l = preReleaseRank(left.preRelease);
    const int r = preReleaseRank(right.preRelease);
    return l == r ? 0 : (l < r ? -1 : 1);
}

bool isNewerVersion(const QString &candidate, const QString &current)
{
    // Strictly greater, so neither an equal nor an older version is offered as an update.
    return compareVersions(candidate, current) > 0;
}

AutoCheckSchedule autoCheckSchedule(bool allowed, bool autoCheck)
{
    // Both conditions must hold. The times are in milliseconds: 60000 is one minute, and 86400000
    // is 24 * 60 * 60 * 1000, one day.
    if (allowed && autoCheck)
        return {true, 60000, 86400000};
    return {};
}

} // namespace cv::update
