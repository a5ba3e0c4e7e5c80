#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Records the order in which a widget's signals arrive, as short words, so that a test can
// state a whole gesture at once: {"start", "value", "value", "finish"}.
class SignalLog
{
public:
    template <typename Sender, typename Signal>
    void watch(const Sender *sender, Signal signal, const QString &word)
    {
        QObject::connect(sender, signal, &m_context, [this, word] { m_words << word; });
    }

    QStringList words() const { return m_words; }
    int count(const QString &word) const { return int(m_words.count(word)); }
    void clear() { m_words.clear(); }

private:
    QObject m_context;
    QStringList m_words;
};
