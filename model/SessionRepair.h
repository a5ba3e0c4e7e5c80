#pragma once

#include "core/Types.h"
#include "model/SessionData.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace cv::model {

// Ids above this are renumbered: a session file stores ids as JSON numbers, which
// hold integers exactly only up to 2^53, and the next-id counter must stay above
// every id without wrapping.
constexpr core::Id kMaxSessionId = core::Id(1) << 53;

// The working state of one repair: the data, the next-id counter, the messages and
// the ids already claimed.
class RepairContext
{
    core::Id m_ownCounter = 1; // stands in for a null counter; declared first, as `counter` binds to it

public:
    // A null counter starts at 1; a null message list reports nothing.
    RepairContext(SessionData &data, core::Id *counter, QStringList *messages);

    // The id the entity keeps (its own, when free) or gets (the next free one, with a
    // message naming it by `entity`).
    core::Id claimId(core::Id id, const QString &entity);
    // Claims an id without a message (clip groups).
    void claimSilently(core::Id id) { m_claimed.insert(id); }
    // The next free id, claimed, without a message.
    core::Id freshId();
    void note(const QString &message);

    SessionData &data;
    core::Id &counter;

private:
    core::Id nextFree();

    QStringList *m_messages;
    QSet<core::Id> m_claimed;
};

// Makes any session data valid: unique ids, one master last, routing without loops,
// sends, lanes and clips that point at something, every value in range. One message
// per repair (fixed texts). Never fails; the counter ends above every id.
void repairSession(SessionData &data, core::Id *counter, QStringList *messages);

} // namespace cv::model
