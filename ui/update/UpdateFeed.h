#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>

class QByteArray;

namespace cv::update {

// What the update feed offers: one release of the program and its package.
struct UpdateInfo {
    QString version;
    QDateTime date;
    QUrl url;      // the package
    QString notes; // release notes, plain text
    qint64 size = 0;
    QString sha256; // the package's digest, 64 hexadecimal digits
    bool mandatory = false;
};

// A feed to ask: "Stable", "Beta", "Dev", or "Custom" for an address from the environment.
struct UpdateChannel {
    QString name;
    QUrl url;
};

enum class UpdateState : int { Idle = 0, Checking = 1, UpdateAvailable = 2, Failed = 5 };

// When background checks run: the first after firstDelayMs, then every intervalMs.
struct AutoCheckSchedule {
    bool enabled = false;
    int firstDelayMs = 0;
    int intervalMs = 0;
};

// A version split at its first "-": the dot-separated parts before it and the pre-release tag.
struct ParsedVersion {
    QStringList parts;
    QString preRelease;
};

// Channels by index: 0 "stable", 1 "beta", 2 "dev"; any other index is the stable one.
QString channelPathName(int channel);
QUrl channelFeedUrl(int channel);
UpdateChannel channelFeed(int channel);
// CORVANE_UPDATE_FEED (trimmed) as the "Custom" feed when set, else the stable feed.
UpdateChannel defaultFeed();

// Only https:// addresses with a host pass; the result is empty then, else the reason.
QString checkUpdateUrl(const QUrl &url);

// 64 hexadecimal digits, in either case.
bool isValidSha256(const QString &digest);

// Reads a feed document; ok tells whether it is an object with a non-empty "version".
UpdateInfo parseUpdateFeed(const QByteArray &body, bool *ok);

ParsedVersion parseVersion(const QString &text);
// -1, 0 or 1: numeric parts first (a part that is not a plain integer counts as 0), then
// the pre-release rank.
int compareVersions(const QString &a, const QString &b);
bool isNewerVersion(const QString &candidate, const QString &current);
// 3 a release (no tag), 2 "rc...", 1 "beta...", 0 "alpha...", -1 anything else.
int preReleaseRank(const QString &tag);

AutoCheckSchedule autoCheckSchedule(bool allowed, bool autoCheck);

} // namespace cv::update

Q_DECLARE_METATYPE(cv::update::UpdateInfo)
Q_DECLARE_METATYPE(cv::update::UpdateState)
