// The headless session: item handles, and finding the item a call works on.

#include "headless/HeadlessSession.h"

#include "headless/SessionLookup.h"
#include "headless/WaveTarget.h"
#include "model/Session.h"
#include "model/WaveDocument.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"

#include <QDir>
#include <QFileInfo>

namespace cv::headless {

namespace {

// An item of any kind other than Session counts as a file here, so it gets a "w" handle and is
// counted among the files.
bool isSession(const services::OpenItem *item)
{
    return item->kind() == services::OpenItem::Kind::Session;
}

// A display name, that name without its last extension, or the item's file given by path.
bool namesItem(const services::OpenItem *item, const QString &text, const QString &candidatePath)
{
    const QString name = item->displayName();
    // completeBaseName drops only the last extension: "take.1.wav" is found as "take.1", but not
    // as "take".
    if (name == text || QFileInfo(name).completeBaseName() == text)
        return true;
    // The caller passes candidatePath already absolute and cleaned. Cleaning the item's path too
    // lets "/a/b/../c.wav" match "/a/c.wav"; symbolic links are not resolved.
    return !item->filePath().isEmpty() && QDir::cleanPath(item->filePath()) == candidatePath;
}

} // namespace

// Answers an empty string for an item without a handle. It neither creates nor prunes entries, so
// const methods such as itemJson can use it.
QString HeadlessSession::handleOf(services::OpenItem *item) const
{
    for (const ItemHandle &entry : m_handles) {
        if (entry.item == item)
            return entry.handle;
    }
    return QString();
}

// Gives an item the same handle for as long as it stays open. Closed items are pruned before the
// lookup, and the counters only go up here, so a number given out is not given again to a later
// item.
QString HeadlessSession::ensureHandle(services::OpenItem *item)
{
    pruneHandles();
    if (const QString known = handleOf(item); !known.isEmpty())
        return known;
    // Files and sessions are numbered apart, so the letter is needed to tell a "w" and an "s"
    // handle with the same number from each other.
    const QString handle = isSession(item) ? QStringLiteral("s%1").arg(m_nextSession++)
                                           : QStringLiteral("w%1").arg(m_nextFile++);
    m_handles.append(ItemHandle{handle, item});
    return handle;
}

void HeadlessSession::pruneHandles()
{
    // No item was ever opened before the services session exists.
    if (!m_session.built())
        return;
    const QList<services::OpenItem *> open = m_session->items();
    // Walking backwards keeps the indexes still to be visited valid when removeAt moves the later
    // entries down.
    for (qsizetype i = m_handles.size() - 1; i >= 0; --i) {
        // A guarded pointer: an item deleted after it closed never lends its handle to a
        // new item at the same address.
        services::OpenItem *item = m_handles.at(i).item.data();
        if (!item || !open.contains(item))
            m_handles.removeAt(i);
    }
}

// Searches the handle entries, not the session's own list, so an open item without a handle is not
// found. Answers null when nothing matches. When several names match, the last one is returned
// with ambiguous set, so callers must test ambiguous before they use the result.
services::OpenItem *HeadlessSession::findItem(const QString &text, bool *ambiguous, NameMatches *matches) const
{
    *ambiguous = false;
    NameMatches counted;
    const QList<services::OpenItem *> open = m_session->items();
    // A relative text is resolved against the process's current directory before it is compared
    // with the items' paths.
    const QString candidatePath = QDir::cleanPath(QFileInfo(text).absoluteFilePath());
    services::OpenItem *found = nullptr;
    for (const ItemHandle &entry : m_handles) {
        services::OpenItem *item = entry.item.data();
        // This method is const and cannot prune, so it steps over entries whose item is deleted or
        // closed.
        if (!item || !open.contains(item))
            continue;
        if (entry.handle.compare(text, Qt::CaseInsensitive) == 0)
            return item;
        if (!namesItem(item, text, candidatePath))
            continue;
        // The conditional yields the counter itself, not a copy, so the increment raises just one
        // of the two. An item matching by both name and path still counts once.
        ++(isSession(item) ? counted.sessions : counted.files);
        if (found)
            *ambiguous = true;
        found = item;
    }
    if (matches)
        *matches = counted;
    return found;
}

// With two files and one session of the same name, a call looking for a file gets the "several
// files" text, while one looking for a session gets the mixed text, since only one session
// matches.
QString HeadlessSession::ambiguousNameText(const QString &text, const NameMatches &matches, bool lookingForSession)
{
    // Several of the kind asked for, or one of each kind: the words say which it is.
    if ((lookingForSession ? matches.sessions : matches.files) < 2 && matches.files > 0 && matches.sessions > 0)
        return QStringLiteral("An open audio file and an open session are both named \"%1\": use the handle (list_open).")
            .arg(text);
    return lookingForSession
        ? QStringLiteral("Several open sessions are named \"%1\": use the handle (list_open).").arg(text)
        : QStringLiteral("Several open files are named \"%1\": use the handle (list_open).").arg(text);
}

// Tries the "file" argument, then the active file, then the only open one. The error is written
// only when null is returned.
services::WaveItem *HeadlessSession::resolveFile(const QJsonObject &args, QString *error)
{
    if (args.contains(QLatin1String("file"))) {
        const QString text = args.value(QLatin1String("file")).toString();
        bool ambiguous = false;
        NameMatches matches;
        services::OpenItem *item = findItem(text, &ambiguous, &matches);
        if (ambiguous) {
            *error = ambiguousNameText(text, matches, false);
            return nullptr;
        }
        // The cast gives null for no match and for a session alike, so a session's handle passed
        // as "file" ends in the same error.
        if (auto *wave = qobject_cast<services::WaveItem *>(item)) {
            // Naming a file also makes it the active item, which calls without "file" ask for
            // first.
            m_session->setActiveItem(wave);
            return wave;
        }
        *error = QStringLiteral("There is no open audio file \"%1\" (list_open shows what is open).").arg(text);
        return nullptr;
    }
    if (services::WaveItem *active = m_session->activeWaveItem())
        return active;
    // A sole open file is used without being made active.
    const QList<services::WaveItem *> open = m_session->waveItems();
    if (open.size() == 1)
        return open.front();
    *error = open.isEmpty() ? QStringLiteral("No audio file is open: use open_file or new_file first.")
                            : QStringLiteral("Several audio files are open: say which with \"file\" (list_open).");
    return nullptr;
}

// Follows the same steps as resolveFile for sessions, including making a named session the active
// item.
services::SessionItem *HeadlessSession::resolveSession(const QJsonObject &args, QString *error)
{
    if (args.contains(QLatin1String("session"))) {
        const QString text = args.value(QLatin1String("session")).toString();
        bool ambiguous = false;
        NameMatches matches;
        services::OpenItem *item = findItem(text, &ambiguous, &matches);
        if (ambiguous) {
            *error = ambiguousNameText(text, matches, true);
            return nullptr;
        }
        if (auto *session = qobject_cast<services::SessionItem *>(item)) {
            m_session->setActiveItem(session);
            return session;
        }
        *error = QStringLiteral("There is no open session \"%1\" (list_open shows what is open).").arg(text);
        return nullptr;
    }
    if (services::SessionItem *active = m_session->activeSessionItem())
        return active;
    const QList<services::SessionItem *> open = m_session->sessionItems();
    if (open.size() == 1)
        return open.front();
    *error = open.isEmpty() ? QStringLiteral("No multitrack session is open: use new_session or open_session first.")
                            : QStringLiteral("Several sessions are open: say which with \"session\" (list_open).");
    return nullptr;
}

// "session" is tested first, so "file" is ignored when both are given. With neither, only the
// active item will do: unlike the two methods above, there is no falling back to a sole open item.
services::OpenItem *HeadlessSession::resolveTarget(const QJsonObject &args, QString *error)
{
    if (args.contains(QLatin1String("session")))
        return resolveSession(args, error);
    if (args.contains(QLatin1String("file")))
        return resolveFile(args, error);
    if (services::OpenItem *active = m_session->activeItem())
        return active;
    *error = QStringLiteral("Nothing is open.");
    return nullptr;
}

// Id 0 stands for no print, and an id already noted is not added again, so listOpen shows each
// print at most once, in the order first noted.
void HeadlessSession::noteNoisePrint(core::Id printId)
{
    if (printId != 0 && !m_noisePrints.contains(printId))
        m_noisePrints.append(printId);
}

TimeContext HeadlessSession::timeContextOf(services::WaveItem *item)
{
    return waveTimeContext(item);
}

TimeContext HeadlessSession::timeContextOf(services::SessionItem *item)
{
    return sessionTimeContext(*item->session()->data());
}

} // namespace cv::headless
