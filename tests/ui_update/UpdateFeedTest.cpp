// The feed's record, the version order, the address policy and the package's file name.
#include "ui/update/UpdateDownloader.h"
#include "ui/update/UpdateFeed.h"

#include <gtest/gtest.h>

namespace cv::update {

namespace {

// Sixty-four hexadecimal digits in lower case. The tests below shorten it to 63 digits and change
// its case, so it needs both the full length and some letters.
const QString digest = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

} // namespace

// Each pair is compared in both orders, so swapping the arguments must flip the sign, and
// isNewerVersion must be true exactly when the first comparison gives 1.
TEST(UpdateVersions, CompareByNumbersThenByPreReleaseRank)
{
    struct Case {
        const char *a;
        const char *b;
        int expected;
    };
    // Parts are compared as numbers: 1.10.0 beats 1.9.9 because 10 > 9, and 1.2 equals 1.2.0
    // because a missing part counts as 0. When the numbers tie, the pre-release decides: none
    // ranks highest, then rc, beta, alpha, and last a word without a known rank such as preview.
    // What follows the rank word is not compared, so beta.2 and beta.1 tie.
    const Case cases[] = {
        {"1.2", "1.2.0", 0},
        {"1.10.0", "1.9.9", 1},
        {"1.2.0", "1.2.0-rc1", 1},
        {"1.2.0-rc1", "1.2.0-beta3", 1},
        {"1.2.0-beta3", "1.2.0-alpha", 1},
        {"1.2.0-preview", "1.2.0-alpha", -1},
        {"1.2.0-RC1", "1.2.0-alpha", -1}, // the rank test is case-sensitive
        {"1.2.0-beta.2", "1.2.0-beta.1", 0},
        {"v2.0.0", "1.0.0", -1},     // "v2" is not a plain integer: 0
        {"1.0.0+build7", "1.0.0", 0}, // neither is "0+build7"
        {"2..1", "2.0.1", 0},         // an empty part counts as 0
        {"99999999999999999999.0", "1.0", -1}, // too large for 64 bits: 0
        {"1.0.1", "1.0", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareVersions(QLatin1String(c.a), QLatin1String(c.b)), c.expected);
        EXPECT_EQ(compareVersions(QLatin1String(c.b), QLatin1String(c.a)), -c.expected);
        EXPECT_EQ(isNewerVersion(QLatin1String(c.a), QLatin1String(c.b)), c.expected > 0);
    }
    // The pre-release starts at the first dash, so the second one stays inside rc-2. The empty
    // part is kept as an empty string here and turns into 0 only when versions are compared.
    const ParsedVersion parsed = parseVersion(QStringLiteral("1..3-rc-2"));
    EXPECT_EQ(parsed.parts, (QStringList{"1", "", "3"}));
    EXPECT_EQ(parsed.preRelease, QStringLiteral("rc-2"));
}

TEST(UpdateAddresses, OnlyHttpsWithAHostPasses)
{
    struct Case {
        const char *url;
        const char *message; // empty: accepted
    };
    const Case cases[] = {
        {"https://updates.example.org/wavelark/stable/latest.json", ""},
        {"HTTPS://updates.example.org/x", ""},
        {"http://updates.example.org/x",
         "Refusing an insecure (http://) update address: http://updates.example.org/x. Updates are only fetched over HTTPS."},
        {"ftp://updates.example.org/x", "Unsupported update address (only https:// is allowed): ftp://updates.example.org/x"},
        {"file:///tmp/package.deb", "The update address is not a valid URL: file:///tmp/package.deb"},
        {"https:///nohost", "The update address is not a valid URL: https:///nohost"},
        {"", "The update address is not a valid URL: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(checkUpdateUrl(QUrl(QLatin1String(c.url), QUrl::TolerantMode)), QLatin1String(c.message));
    }
}

TEST(UpdateAddresses, ChannelsAndTheCustomFeed)
{
    EXPECT_EQ(channelFeed(1).name, QStringLiteral("Beta"));
    EXPECT_TRUE(channelFeedUrl(1).toString().endsWith(QStringLiteral("/wavelark/beta/latest.json")));
    // An index without a channel falls back to channel 0 instead of failing.
    EXPECT_EQ(channelFeed(7).name, QStringLiteral("Stable"));
    EXPECT_EQ(channelFeedUrl(7), channelFeedUrl(0));
    EXPECT_EQ(channelPathName(2), QStringLiteral("dev"));
    EXPECT_TRUE(checkUpdateUrl(channelFeedUrl(0)).isEmpty());
    EXPECT_EQ(defaultFeed().name, QStringLiteral("Stable"));

    // The variable overrides the built-in channels, and the spaces around its value are trimmed.
    // The http address is taken over as it is: defaultFeed does not refuse it, that is left to
    // checkUpdateUrl.
    qputenv("CORVANE_UPDATE_FEED", "  http://feeds.example.org/latest.json  ");
    const UpdateChannel custom = defaultFeed();
    // Unset before the first expectation, so later tests in this process get the built-in feed
    // again.
    qunsetenv("CORVANE_UPDATE_FEED");
    EXPECT_EQ(custom.name, QStringLiteral("Custom"));
    EXPECT_EQ(custom.url, QUrl(QStringLiteral("http://feeds.example.org/latest.json")));
}

TEST(UpdateFeedRecord, ReadsTheKnownKeysAndRefusesWhatIsNoFeed)
{
    bool ok = false;
    // The digest ABC is far too short, yet it is handed on unchanged: the parser copies the field
    // and leaves judging it to others. The unknown key is ignored.
    const UpdateInfo info = parseUpdateFeed(
        R"({"version": "1.2.0", "date": "2025-03-01T10:00:00Z", "url": "https://h/p.deb", "notes": "<b>fixes</b>",
            "size": 1234, "sha256": "ABC", "mandatory": true, "other": 1})",
        &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(info.version, QStringLiteral("1.2.0"));
    EXPECT_EQ(info.date, QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(info.url, QUrl(QStringLiteral("https://h/p.deb")));
    EXPECT_EQ(info.notes, QStringLiteral("<b>fixes</b>"));
    EXPECT_EQ(info.size, 1234);
    EXPECT_EQ(info.sha256, QStringLiteral("ABC"));
    EXPECT_TRUE(info.mandatory);

    // Only the version is required. A value of the wrong JSON type leaves its field at the
    // default, and the record still counts as read.
    const UpdateInfo loose = parseUpdateFeed(R"({"version": "2", "size": "big", "mandatory": "yes", "date": 5})", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(loose.size, 0);
    EXPECT_FALSE(loose.mandatory);
    EXPECT_FALSE(loose.date.isValid());

    const char *invalid[] = {R"({"version": ""})", R"({"url": "https://h/p"})", R"(["1.2.0"])", "not json",
                             R"({"version": 2})", ""};
    for (const char *body : invalid) {
        SCOPED_TRACE(body);
        // Set to true beforehand, so a parser that returns without writing the flag fails the
        // test.
        ok = true;
        parseUpdateFeed(QByteArray(body), &ok);
        EXPECT_FALSE(ok);
    }
}

TEST(UpdateFeedRecord, DigestsAndThePackageNameMadeFromThem)
{
    EXPECT_TRUE(isValidSha256(digest));
    EXPECT_TRUE(isValidSha256(digest.toUpper()));
    EXPECT_FALSE(isValidSha256(digest.left(63)));
    EXPECT_FALSE(isValidSha256(digest.left(63) + QLatin1Char('g')));
    EXPECT_FALSE(isValidSha256(QString()));

    struct Case {
        const char *url;
        const char *sha256;
        const char *name; // empty: no package name
    };
    // The cases keep bare pointers into these two arrays, so both must outlive the table.
    const QByteArray lower = digest.toLatin1();
    const QByteArray upper = digest.toUpper().toLatin1();
    // From the address only a package suffix survives, in lower case, with .tar.gz kept whole;
    // escaped slashes, a line feed or .sh add nothing. A null name marks the cases whose digest is
    // invalid and which get no package name at all.
    const Case cases[] = {
        {"https://h/dl/wavelark_1.2.0_amd64.deb", lower.constData(), ".deb"},
        {"https://h/dl/Wavelark.RPM", upper.constData(), ".rpm"},
        {"https://h/dl/", lower.constData(), ""},
        {"https://h/dl/..%2F..%2F.bashrc", lower.constData(), ""},
        {"https://h/dl/%0Aevil.sh", lower.constData(), ""},
        {"https://h/dl/../../etc/x.tar.gz", lower.constData(), ".tar.gz"},
        {"https://h/dl/p.deb", "", nullptr},
        {"https://h/dl/p.deb", "../../../../tmp/x", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        UpdateInfo info;
        // Path steps in the version must leave no trace in the name, which consists of a fixed
        // prefix, the digest and the suffix.
        info.version = QStringLiteral("../1.2.0/..");
        info.url = QUrl(QLatin1String(c.url));
        info.sha256 = QLatin1String(c.sha256);
        const QString name = UpdateDownloader::packageFileName(info);
        if (!c.name) {
            EXPECT_TRUE(name.isEmpty());
            continue;
        }
        // The expected digest is in lower case even where the case passes capitals, so a package
        // has one name however the feed writes its digest.
        EXPECT_EQ(name, QStringLiteral("wavelark-update-") + digest + QLatin1String(c.name));
    }
}

TEST(UpdateSchedule, RunsOnlyWhenAllowedAndWanted)
{
    struct Case {
        bool allowed;
        bool autoCheck;
        bool enabled;
    };
    // Both flags are needed. An enabled schedule waits 60000 ms, one minute, before the first
    // check and 86400000 ms, 24 hours, between checks; a disabled one has 0 for both.
    const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const Case &c : cases) {
        const AutoCheckSchedule schedule = autoCheckSchedule(c.allowed, c.autoCheck);
        EXPECT_EQ(schedule.enabled, c.enabled);
        EXPECT_EQ(schedule.firstDelayMs, c.enabled ? 60000 : 0);
        EXPECT_EQ(schedule.intervalMs, c.enabled ? 86400000 : 0);
    }
}

} // namespace cv::update
