#include "services/SalvageJson.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>

namespace cv::services {

namespace {

// One pass over the bytes that remembers the last position after which the text read so
// far can be closed into valid JSON.
class JsonSalvager
{
public:
    explicit JsonSalvager(const QByteArray &data) : m_data(data) {}

    // The complete value when one was read; else empty, with lastGood() telling how far
    // the text can be kept.
    QByteArray run();
    qsizetype lastGood() const { return m_lastGood; }
    // The text up to lastGood with its open brackets closed.
    QByteArray closedPrefix() const;

private:
    enum class Mode { Value, ValueOrClose, KeyOrClose, Key, Colon, AfterValue };

    bool step();
    bool stepValue(char c);
    bool stepKey(char c);
    bool stepAfterValue(char c);
    bool readString();
    bool readScalar();
    void push(char bracket);
    void endValue();
    char top() const { return m_stack.isEmpty() ? '\0' : m_stack.back(); }

    const QByteArray &m_data;
    qsizetype m_pos = 0;
    QByteArray m_stack;
    Mode m_mode = Mode::Value;
    qsizetype m_lastGood = -1;
    // From lastGood to wherever the pass stops nothing is pushed or closed (both move
    // lastGood), so the stack of that moment is its first `m_lastGoodDepth` brackets.
    qsizetype m_lastGoodDepth = 0;
    bool m_done = false;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isScalarByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '+' ||
           c == '.';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// JSON's own number form: a number any other parser reads differently (a leading "+" or
// ".", "inf") would make the kept text fail to parse as a whole.
bool isJsonNumber(QByteArrayView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto digits = [&] {
        const qsizetype start = i;
        while (i < n && isDigit(text[i]))
            ++i;
        return i > start;
    };
    if (i < n && text[i] == '-')
        ++i;
    if (i < n && text[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < n && text[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == n;
}

QByteArray JsonSalvager::run()
{
    while (!m_done && step()) {
    }
    return m_done ? m_data.left(m_pos) : QByteArray();
}

bool JsonSalvager::step()
{
    while (m_pos < m_data.size() && isBlank(m_data[m_pos]))
        ++m_pos;
    if (m_pos >= m_data.size())
        return false;
    const char c = m_data[m_pos];
    switch (m_mode) {
    case Mode::Value:
    case Mode::ValueOrClose:
        return stepValue(c);
    case Mode::KeyOrClose:
    case Mode::Key:
        return stepKey(c);
    case Mode::Colon:
        if (c != ':')
            return false;
        ++m_pos;
        m_mode = Mode::Value;
        return true;
    case Mode::AfterValue:
        return stepAfterValue(c);
    }
    return false;
}

bool JsonSalvager::stepValue(char c)
{
    if (c == '{' || c == '[') {
        push(c);
        return true;
    }
    if (c == ']' && m_mode == Mode::ValueOrClose && top() == '[') {
        m_stack.chop(1);
        ++m_pos;
        endValue();
        return true;
    }
    if (c == '"') {
        if (!readString())
            return false;
        endValue();
        return true;
    }
    if (!readScalar())
        return false;
    endValue();
    return true;
}

bool JsonSalvager::stepKey(char c)
{
    if (c == '"') {
        if (!readString())
            return false;
        m_mode = Mode::Colon;
        return true;
    }
    // "}" right after a comma would be a trailing comma, which JSON does not allow.
    if (c == '}' && m_mode == Mode::KeyOrClose && top() == '{') {
        m_stack.chop(1);
        ++m_pos;
        endValue();
        return true;
    }
    return false;
}

bool JsonSalvager::stepAfterValue(char c)
{
    if (c == ',') {
        ++m_pos;
        m_mode = top() == '{' ? Mode::Key : Mode::Value;
        return true;
    }
    if ((c == '}' && top() == '{') || (c == ']' && top() == '[')) {
        m_stack.chop(1);
        ++m_pos;
        endValue();
        return true;
    }
    return false;
}

bool JsonSalvager::readString()
{
    qsizetype pos = m_pos + 1;
    while (pos < m_data.size()) {
        const char b = m_data[pos];
        if (b == '\\') {
            pos += 2;
            continue;
        }
        if (b == '"') {
            m_pos = pos + 1;
            return true;
        }
        if (static_cast<unsigned char>(b) < 0x20)
            return false;
        ++pos;
    }
    return false; // cut inside the string
}

bool JsonSalvager::readScalar()
{
    qsizetype end = m_pos;
    while (end < m_data.size() && isScalarByte(m_data[end]))
        ++end;
    // A scalar that runs to the very end of the data may have been cut short.
    if (end == m_pos || end >= m_data.size())
        return false;
    const QByteArrayView text = QByteArrayView(m_data).sliced(m_pos, end - m_pos);
    if (text != "true" && text != "false" && text != "null" && !isJsonNumber(text))
        return false;
    m_pos = end;
    return true;
}

void JsonSalvager::push(char bracket)
{
    m_stack.append(bracket);
    ++m_pos;
    m_lastGood = m_pos;
    m_lastGoodDepth = m_stack.size();
    m_mode = bracket == '{' ? Mode::KeyOrClose : Mode::ValueOrClose;
}

void JsonSalvager::endValue()
{
    if (m_stack.isEmpty()) {
        m_done = true;
        return;
    }
    m_lastGood = m_pos;
    m_lastGoodDepth = m_stack.size();
    m_mode = Mode::AfterValue;
}

QByteArray JsonSalvager::closedPrefix() const
{
    QByteArray text = m_data.left(m_lastGood);
    for (qsizetype i = m_lastGoodDepth - 1; i >= 0; --i)
        text.append(m_stack[i] == '{' ? '}' : ']');
    return text;
}

} // namespace

QByteArray salvageJson(const QByteArray &data, QStringList *notes)
{
    JsonSalvager salvager(data);
    const QByteArray complete = salvager.run();
    if (!complete.isEmpty())
        return complete;
    if (salvager.lastGood() <= 0)
        return QByteArray();
    const QByteArray text = salvager.closedPrefix();
    QJsonParseError error;
    QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return QByteArray();
    if (notes) {
        notes->append(QCoreApplication::translate("cv::services", "The file is readable up to byte %1 of %2; "
                                                                  "everything after that was lost.")
                          .arg(salvager.lastGood())
                          .arg(data.size()));
    }
    return text;
}

} // namespace cv::services
