/*
 * Checks and converts the JSON arguments of a tool call against the rows of the catalogue, and
 * words the refusals. An ArgReader fetches a key from the argument object, finds its row through
 * ArgRows where bounds or choices matter, and stores the converted value only once that key has
 * passed its tests. The reads end in ok() or fail(), which share m_error: ok() holds only while
 * that text is empty, so one refusal turns the result of later reads false as well. readAsRow
 * sends a key through the same readers with throwaway variables, which lets a call be checked
 * before it runs.
 */
#include "headless/ArgReader.h"

#include "headless/ToolSchema.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace cv::headless {

namespace {

// A number as the schema's refusal shows it: never rounded to look like a bound.
QString numberShown(double number)
{
    return shownValue(QJsonValue(number));
}

// The message names the bounds as the schema's refusal does: both, or the one there is.
QString boundsRule(std::optional<double> minimum, std::optional<double> maximum, double number)
{
    // At least one bound must be present. With neither, the last return would dereference an empty
    // maximum; readBounded calls this only after a bound it holds has been broken.
    if (minimum && maximum)
        return QStringLiteral("must be between %1 and %2 (got %3).")
            .arg(numberShown(*minimum), numberShown(*maximum), numberShown(number));
    if (minimum)
        return QStringLiteral("must be at least %1 (got %2).").arg(numberShown(*minimum), numberShown(number));
    return QStringLiteral("must be at most %1 (got %2).").arg(numberShown(*maximum), numberShown(number));
}

// The words of one JSON type a row declares, and whether a value is of it. A whole number
// is the own reader's to hold to: here "integer" takes any number.
struct DeclaredType {
    const char *name;
    const char *words;
    // A pointer to the QJsonValue test for this type, so that readDeclaredType can try the types
    // in a loop instead of branching on each name.
    bool (QJsonValue::*fits)() const;
};

constexpr DeclaredType kDeclaredTypes[] = {
    {"string", "a string", &QJsonValue::isString},  {"integer", "a whole number", &QJsonValue::isDouble},
    {"number", "a number", &QJsonValue::isDouble},  {"boolean", "true or false", &QJsonValue::isBool},
    {"array", "a list", &QJsonValue::isArray},      {"object", "an object", &QJsonValue::isObject},
};

// "a, b or c".
QString alternatives(const QStringList &words)
{
    // Guards the last() below against an empty list, and gives a single word back without any
    // "or".
    if (words.size() < 2)
        return words.join(QString());
    return words.mid(0, words.size() - 1).join(QLatin1String(", ")) + QLatin1String(" or ") + words.last();
}

} // namespace

QString placedText(const QString &words, const QString &place)
{
    // QString::replace changes the string it is called on, so it works on a copy of the caller's
    // words.
    QString text = words;
    return text.replace(QLatin1String("%1"), place);
}

ArgRows ArgRows::ofTool(const QString &name)
{
    const ToolSpec *tool = findTool(name);
    // An unknown name gives rows without a source. find() then answers null for each key, and the
    // reads that need a row refuse it.
    return tool ? ArgRows(*tool) : ArgRows();
}

ArgRows ArgRows::ofGroup(const QString &name)
{
    const OptionGroup *group = findGroup(name);
    return group ? ArgRows(*group) : ArgRows();
}

const ToolParam *ArgRows::find(const char *key) const
{
    const QString name = QLatin1String(key);
    // A tool takes precedence over a group; the constructors set one of the two pointers at most,
    // and a default object has neither.
    if (m_tool)
        return findParam(*m_tool, name);
    return m_group ? findField(*m_group, name) : nullptr;
}

ArgReader::ArgReader(const QJsonObject &args, const QString &where, ArgRows rows)
    : m_args(&args), m_where(where), m_rows(rows)
{
}

bool ArgReader::fail(const QString &message)
{
    // The first message is kept because a later one may only follow from it. An empty message
    // would record nothing and leave ok() true.
    if (m_error.isEmpty())
        m_error = message;
    return false;
}

bool ArgReader::has(const char *key) const
{
    return m_args->contains(QLatin1String(key));
}

bool ArgReader::fetch(const char *key, QJsonValue *value) const
{
    const auto found = m_args->constFind(QLatin1String(key));
    // Only a missing key counts as absent. A key holding JSON null is fetched, and the type tests
    // of the readers then refuse it.
    if (found == m_args->constEnd())
        return false;
    *value = found.value();
    return true;
}

QString ArgReader::keyMessage(const char *key, const QString &rule) const
{
    // The three texts go in with one arg() call, which substitutes them in a single pass, so a
    // "%1" inside m_where or the rule stays as it is.
    return QStringLiteral("\"%1\" of %2 %3").arg(QLatin1String(key), m_where, rule);
}

bool ArgReader::readBool(const char *key, bool *value)
{
    QJsonValue given;
    // An absent key is no error of its own, yet ok() still returns false if an earlier read
    // failed. The other readers follow this pattern.
    if (!fetch(key, &given))
        return ok();
    if (!given.isBool())
        return fail(keyMessage(key, QStringLiteral("must be true or false.")));
    *value = given.toBool();
    return ok();
}

bool ArgReader::readChoice(const char *key, int *index)
{
    const ToolParam *row = m_rows.find(key);
    // The row is looked up before the value, so a key without a row is refused even when the call
    // does not contain it.
    if (!row)
        return fail(QStringLiteral("%1 takes no choice \"%2\".").arg(m_where, QLatin1String(key)));
    QJsonValue given;
    if (!fetch(key, &given))
        return ok();
    const Qt::CaseSensitivity cs = row->exactWords ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (given.isString()) {
        for (int i = 0; i < row->choices.size(); ++i) {
            if (given.toString().compare(row->choices.at(i), cs) == 0) {
                *index = i;
                return ok();
            }
        }
    }
    // Reached by a string that matches no choice and by a value that is not a string. The row's
    // own refusal takes precedence over the generic list.
    if (!row->refusal.isEmpty())
        return fail(placedText(row->refusal, m_where));
    return fail(keyMessage(key, QStringLiteral("must be one of: %1.").arg(joinList(row->choices))));
}

bool ArgReader::readAsRow(const char *key)
{
    const ToolParam *row = m_rows.find(key);
    // Unlike the typed readers, this check passes over a key without a row.
    if (!row || !has(key))
        return ok();
    if (row->reading == ArgReading::Own)
        return ok();
    if (row->reading == ArgReading::Text)
        return readDeclaredType(key, *row);
    if (row->type == QLatin1String("boolean")) {
        bool flag = false;
        return readBool(key, &flag);
    }
    // Tested before the choices below, because an integer row can list choices too, and those are
    // compared as numbers by readInt and not as strings by readChoice.
    if (row->type == QLatin1String("integer")) {
        int number = 0;
        return readInt(key, &number);
    }
    if (row->type == QLatin1String("number")) {
        // A range the row leaves open at one end is closed by the item (a band ends at the
        // file's Nyquist frequency): the handler names the whole of it, for an infinite
        // number too.
        double number = 0.0;
        // True when the row has both bounds or neither, and readNumber can then judge the value in
        // full. With exactly one bound, only the JSON type is checked here.
        if (row->minimum.has_value() == row->maximum.has_value())
            return readNumber(key, &number);
        QJsonValue given;
        if (fetch(key, &given) && !given.isDouble())
            return fail(keyMessage(key, QStringLiteral("must be a number.")));
        return ok();
    }
    if (!row->choices.isEmpty()) {
        int index = 0;
        return readChoice(key, &index);
    }
    QString text;
    return readString(key, &text);
}

bool ArgReader::readDeclaredType(const char *key, const ToolParam &row)
{
    QJsonValue given;
    if (!fetch(key, &given))
        return ok();
    QStringList words;
    // A type such as "array|string" is tried name by name. A number given for it fits neither, so
    // the words collected are "a list" and "a string", and the message reads "must be a list or a
    // string."
    for (const QString &name : row.type.split(QLatin1Char('|'))) {
        for (const DeclaredType &type : kDeclaredTypes) {
            if (name != QLatin1String(type.name))
                continue;
            if ((given.*type.fits)())
                return ok();
            words.append(QLatin1String(type.words));
        }
    }
    // A row that declares no type the table knows is its reader's alone.
    if (words.isEmpty())
        return ok();
    return fail(keyMessage(key, QStringLiteral("must be %1.").arg(alternatives(words))));
}

bool ArgReader::readChoice(const char *key, int *index, const QStringList &choices)
{
    QJsonValue given;
    if (!fetch(key, &given))
        return ok();
    if (given.isString()) {
        const QString text = given.toString();
        for (int i = 0; i < choices.size(); ++i) {
            if (text.compare(choices.at(i), Qt::CaseInsensitive) == 0) {
                *index = i;
                return ok();
            }
        }
    }
    return fail(keyMessage(key, QStringLiteral("must be one of: %1.").arg(joinList(choices))));
}

const ToolParam *ArgReader::rowOf(const char *key)
{
    // Recording the error here lets callers answer a null row with ok(), which is false by then.
    const ToolParam *row = m_rows.find(key);
    if (!row)
        fail(QStringLiteral("%1 takes no number \"%2\".").arg(m_where, QLatin1String(key)));
    return row;
}

bool ArgReader::readInt(const char *key, int *value)
{
    const ToolParam *row = rowOf(key);
    QJsonValue given;
    if (!row || !fetch(key, &given))
        return ok();
    // An infinite number is whole, and out of every bound.
    const double number = given.isDouble() ? given.toDouble() : std::nan("");
    // floor() leaves an infinity unchanged, so it passes this test and is refused by the bounds
    // instead.
    if (std::isnan(number) || number != std::floor(number))
        return fail(keyMessage(key, QStringLiteral("must be a whole number.")));
    // An int holds every whole number the rows state, and the limits of an int where a row
    // states none keep the conversion below defined.
    const double minimum = std::max(row->lowest().value_or(std::numeric_limits<int>::min()),
                                    double(std::numeric_limits<int>::min()));
    const double maximum = std::min(row->highest().value_or(std::numeric_limits<int>::max()),
                                    double(std::numeric_limits<int>::max()));
    const bool inBounds = number >= minimum && number <= maximum;
    // For a row that is not an integer, choices play no part here and the bounds alone decide.
    const bool ofSet = row->type == QLatin1String("integer") && !row->choices.isEmpty();
    // Choices are stored as text, so the number is compared in decimal form: 44100.0 becomes
    // "44100". The bounds come first because they keep the conversion to qint64 within range.
    if (inBounds && (!ofSet || row->choices.contains(QString::number(qint64(number))))) {
        *value = int(number);
        return ok();
    }
    // The row's own words serve a number that is in bounds but not among the choices. A row with
    // refusesEveryValue uses them for numbers out of bounds as well; "%2" is then the number
    // given.
    if (!row->refusal.isEmpty() && (inBounds || row->refusesEveryValue))
        return fail(placedText(row->refusal, m_where).replace(QLatin1String("%2"), numberShown(number)));
    if (!inBounds) {
        return fail(keyMessage(key, QStringLiteral("must be between %1 and %2 (got %3).")
                                        .arg(QString::number(qint64(minimum)), QString::number(qint64(maximum)),
                                             numberShown(number))));
    }
    // Only a number within bounds and outside the row's set gets this far.
    return fail(keyMessage(key, QStringLiteral("must be one of: %1.").arg(joinList(row->choices))));
}

bool ArgReader::readNumber(const char *key, double *value)
{
    return readBounded(key, value, std::nullopt);
}

bool ArgReader::readNumber(const char *key, double *value, double ceiling)
{
    return readBounded(key, value, ceiling);
}

bool ArgReader::readBounded(const char *key, double *value, std::optional<double> ceiling)
{
    const ToolParam *row = rowOf(key);
    QJsonValue given;
    if (!row || !fetch(key, &given))
        return ok();
    const double number = given.isDouble() ? given.toDouble() : std::nan("");
    std::optional<double> maximum = row->maximum;
    // The tighter limit applies: a row maximum of 96000 with a ceiling of 22050 gives 22050, and a
    // row without a maximum takes the ceiling alone.
    if (ceiling)
        maximum = maximum ? std::min(*maximum, *ceiling) : *ceiling;
    // This has to come before the bounds, since comparisons with NaN are false and it would pass
    // them.
    if (std::isnan(number))
        return fail(keyMessage(key, QStringLiteral("must be a number.")));
    // A number too large for a double reads as infinite: beyond a bound it is refused as any
    // other number there is; where no bound stops it, it is still no number to use.
    if ((row->minimum && number < *row->minimum) || (maximum && number > *maximum))
        return fail(keyMessage(key, boundsRule(row->minimum, maximum, number)));
    if (std::isinf(number))
        return fail(keyMessage(key, QStringLiteral("must be a number.")));
    *value = number;
    return ok();
}

bool ArgReader::readString(const char *key, QString *value)
{
    QJsonValue given;
    if (!fetch(key, &given))
        return ok();
    if (!given.isString())
        return fail(keyMessage(key, QStringLiteral("must be a string.")));
    *value = given.toString();
    return ok();
}

bool ArgReader::readColor(const char *key, QString *value)
{
    QJsonValue given;
    if (!fetch(key, &given))
        return ok();
    const QString text = given.toString();
    const auto hexDigit = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    // isString() is needed besides the text test: toString() gives an empty string for a number or
    // null, which would otherwise count as "no colour". The size is tested before at(0), so that
    // access stays in range.
    const bool valid = given.isString()
        && (text.isEmpty()
            || (text.size() == 7 && text.at(0) == u'#' && std::all_of(text.begin() + 1, text.end(), hexDigit)));
    if (!valid)
        return fail(keyMessage(key, QStringLiteral("must be \"#rrggbb\" (six hexadecimal digits), or \"\" for none.")));
    *value = text;
    return ok();
}

bool ArgReader::readTailMode(int *mode)
{
    // The order of this list is the meaning of the stored number, so reordering it would change
    // the mode a caller receives.
    return readChoice("tail", mode, {QStringLiteral("cut"), QStringLiteral("extend"), QStringLiteral("mix")});
}

bool ArgReader::require(const char *key)
{
    const QJsonValue value = m_args->value(QLatin1String(key));
    // value() answers undefined for an absent key, so one test covers a missing key and an
    // explicit null.
    if (value.isNull() || value.isUndefined())
        return fail(QStringLiteral("%1 needs \"%2\".").arg(m_where, QLatin1String(key)));
    return ok();
}

QJsonArray asArray(const QJsonValue &value)
{
    if (value.isArray())
        return value.toArray();
    // Kept apart from the last return, which would otherwise make a list holding one null.
    if (value.isNull() || value.isUndefined())
        return QJsonArray();
    return QJsonArray{value};
}

} // namespace cv::headless
