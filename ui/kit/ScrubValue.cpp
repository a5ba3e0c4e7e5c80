/*
 * Holds a number that is changed by dragging, stepping or typing, and turns typed arithmetic into
 * values. Typed text goes through commitText() and evaluateExpression() to the recursive descent
 * parser, and its result meets drags and steps in applyValue(), which rounds, keeps the range and
 * signals. Programmatic changes go through normalize() only, so the stored value can be finer than
 * the text shown. A drag keeps its own unrounded accumulator, m_scrubValue, which beginScrub()
 * must set before scrubBy() adds to it.
 */
#include "ui/kit/ScrubValue.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace cv::ui {

namespace {

// Bounds the recursion through signs and parentheses, so that a long run of "(" or "-" is refused
// instead of exhausting the stack.
constexpr int maximumDepth = 32;

// Recursive descent over a typed expression: numbers with "." or "," as the decimal point,
// + - * / and parentheses. No exponents, constants or thousands separators: "1,000" is one.
class ExpressionParser
{
public:
    explicit ExpressionParser(const QString &text)
        : m_text(text)
    {
    }

    std::optional<double> parseAll()
    {
        const std::optional<double> result = expression();
        skipBlanks();
        // Text left over refuses the whole input: in "1,000.5" the number ends at the second
        // point, and ".5" remains. An overflow to infinity is refused too.
        if (!result || m_pos != m_text.size() || !std::isfinite(*result))
            return std::nullopt;
        return result;
    }

private:
    void skipBlanks()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }

    bool take(QChar c)
    {
        skipBlanks();
        if (m_pos < m_text.size() && m_text.at(m_pos) == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // Works from left to right, so "10-4-3" is (10-4)-3 = 3. A failed operand empties left, which
    // ends the loop and passes the failure up.
    std::optional<double> expression()
    {
        std::optional<double> left = term();
        while (left) {
            if (take(QLatin1Char('+'))) {
                const std::optional<double> right = term();
                left = right ? std::optional<double>(*left + *right) : std::nullopt;
            } else if (take(QLatin1Char('-'))) {
                const std::optional<double> right = term();
                left = right ? std::optional<double>(*left - *right) : std::nullopt;
            } else {
                break;
            }
        }
        return left;
    }

    std::optional<double> term()
    {
        std::optional<double> left = factor();
        while (left) {
            if (take(QLatin1Char('*'))) {
                const std::optional<double> right = factor();
                left = right ? std::optional<double>(*left * *right) : std::nullopt;
            } else if (take(QLatin1Char('/'))) {
                const std::optional<double> right = factor();
                // Dividing by zero refuses the text here, before an infinity or NaN can arise.
                left = right && *right != 0.0 ? std::optional<double>(*left / *right) : std::nullopt;
            } else {
                break;
            }
        }
        return left;
    }

    std::optional<double> factor()
    {
        // This return leaves the depth raised, which does no harm because the failure ends the
        // whole parse.
        if (++m_depth > maximumDepth)
            return std::nullopt;
        std::optional<double> result;
        // A sign applies to a factor and may repeat, so "2*-3" gives -6 and "--2" gives 2.
        if (take(QLatin1Char('-'))) {
            result = factor();
            if (result)
                result = -*result;
        } else if (take(QLatin1Char('+'))) {
            result = factor();
        } else if (take(QLatin1Char('('))) {
            result = expression();
            if (result && !take(QLatin1Char(')')))
                result = std::nullopt;
        } else {
            result = number();
        }
        --m_depth;
        return result;
    }

    // Rewrites a comma as a point before converting, so "1,5" is read as 1.5. A second separator
    // ends the number, and a separator without digits is refused.
    std::optional<double> number()
    {
        skipBlanks();
        QString digits;
        bool point = false;
        bool anyDigit = false;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                anyDigit = true;
                digits += c;
            } else if ((c == QLatin1Char('.') || c == QLatin1Char(',')) && !point) {
                point = true;
                digits += QLatin1Char('.');
            } else {
                break;
            }
            ++m_pos;
        }
        if (!anyDigit)
            return std::nullopt;
        bool ok = false;
        const double value = QLocale::c().toDouble(digits, &ok);
        return ok ? std::optional<double>(value) : std::nullopt;
    }

    // Only a reference: the text must outlive the parser.
    const QString &m_text;
    qsizetype m_pos = 0;
    int m_depth = 0;
};

// Shift and Ctrl held together cancel out to the plain step.
double modifierFactor(Qt::KeyboardModifiers modifiers)
{
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    if (shift && !ctrl)
        return 10.0;
    if (ctrl && !shift)
        return 0.1;
    return 1.0;
}

} // namespace

ScrubValue::ScrubValue(QWidget *parent)
    : HotText(parent)
    , m_minimum(-std::numeric_limits<double>::infinity())
    , m_maximum(std::numeric_limits<double>::infinity())
{
    setAccessibleName(tr("Value"));
    refreshText();
}

// Gives the nearest permitted value, or the current one when x is not finite. Wrapping needs two
// finite, different limits; otherwise the value is clamped even with m_wrap on. With 0 to 360, 370
// becomes 10, and -30 leaves a remainder of -30, which plus the span gives 330.
double ScrubValue::normalize(double x) const
{
    if (!std::isfinite(x))
        return m_value;
    if (m_wrap && std::isfinite(m_minimum) && std::isfinite(m_maximum) && m_minimum < m_maximum) {
        const double span = m_maximum - m_minimum;
        double c = std::fmod(x - m_minimum, span);
        if (c < 0)
            c += span;
        return m_minimum + c;
    }
    return std::max(std::min(x, m_maximum), m_minimum);
}

double ScrubValue::roundToDecimals(double x) const
{
    const double scale = std::pow(10.0, m_decimals);
    const double rounded = std::round(x * scale) / scale;
    return rounded == 0.0 ? 0.0 : rounded; // no "-0.0"
}

void ScrubValue::storeValue(double v)
{
    if (v == m_value)
        return;
    // Shifting the accumulator by the same amount keeps the fraction a drag has gathered. With the
    // value at 1.0 and the accumulator at 1.04, setting 3.0 moves the accumulator to 3.04, so the
    // drag goes on from there and does not jump back.
    m_scrubValue += v - m_value;
    m_value = v;
    refreshText();
}

void ScrubValue::setValue(double value)
{
    storeValue(normalize(value));
}

void ScrubValue::setRange(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return;
    // The limits may come in either order, and an infinite one leaves that side open.
    m_minimum = std::min(a, b);
    m_maximum = std::max(a, b);
    const double v = normalize(m_value);
    if (v != m_value) {
        m_value = v;
        refreshText();
    }
}

void ScrubValue::setStep(double step)
{
    if (step > 0 && std::isfinite(step))
        m_step = step;
}

void ScrubValue::setDecimals(int decimals)
{
    // Only the text changes here; the stored value keeps its precision until the user next changes
    // it.
    m_decimals = std::clamp(decimals, 0, 9);
    refreshText();
}

void ScrubValue::setSuffix(const QString &suffix)
{
    m_suffix = suffix;
    refreshText();
}

void ScrubValue::setShowPlus(bool on)
{
    m_showPlus = on;
    refreshText();
}

void ScrubValue::setWrap(bool on)
{
    m_wrap = on;
    // Folds the present value at once: with 0 to 360, a value of 360 becomes 0 when wrapping goes
    // on.
    storeValue(normalize(m_value));
}

void ScrubValue::applyValue(double x)
{
    double a = roundToDecimals(normalize(x));
    // Rounding can step back over a limit, so the range is checked again. With a maximum of 0.25
    // and one decimal, 0.25 rounds to 0.3 and is brought back to 0.25. When wrapping at 360,
    // 359.97 rounds to 360.0 and becomes the minimum.
    if (!m_wrap)
        a = std::max(std::min(a, m_maximum), m_minimum);
    else if (a >= m_maximum)
        a = m_minimum;
    if (a == m_value || !std::isfinite(a))
        return;
    // Comes before the assignment, so whatever it triggers still reads the old value. An unchanged
    // value has returned above and starts no gesture.
    beginGesture();
    // Assigned directly, since storeValue() would also shift the accumulator, which scrubBy() has
    // already moved.
    m_value = a;
    refreshText();
    emit valueChanged(m_value);
}

QString ScrubValue::numberText() const
{
    // Rounded first so that -0.04 at one decimal reads "0.0" and takes the plus sign if that is
    // on. The C locale writes the decimal point as the parser can read it back.
    const double rounded = roundToDecimals(m_value);
    QString text = QLocale::c().toString(rounded, 'f', m_decimals);
    if (m_showPlus && rounded >= 0)
        text.prepend(QLatin1Char('+'));
    return text;
}

QString ScrubValue::displayText() const
{
    return numberText() + m_suffix;
}

QString ScrubValue::editText() const
{
    return numberText();
}

bool ScrubValue::commitText(const QString &text)
{
    QString t = text.trimmed();
    const QString unit = m_suffix.trimmed();
    // The unit may be typed or left out, in upper or lower case: with the suffix " px", both "12
    // PX" and "12" give 12.
    if (!unit.isEmpty() && t.endsWith(unit, Qt::CaseInsensitive))
        t.chop(unit.size());
    const std::optional<double> result = evaluateExpression(t, m_value);
    if (!result)
        return false;
    applyValue(*result);
    return true;
}

void ScrubValue::beginScrub()
{
    m_scrubValue = m_value;
}

void ScrubValue::scrubBy(double pixels, Qt::KeyboardModifiers modifiers)
{
    // Adding up unrounded values lets slow drags count. With step 0.1, Ctrl and one decimal, a
    // pixel is worth 0.01: from 1.0, six single pixels reach 1.06 and show 1.1, while rounding
    // each move would stay at 1.0. Normalizing the sum means that a clamped drag past a limit
    // turns back at once.
    m_scrubValue = normalize(m_scrubValue + pixels * m_step * modifierFactor(modifiers));
    applyValue(m_scrubValue);
}

void ScrubValue::stepBy(int steps, Qt::KeyboardModifiers modifiers)
{
    applyValue(m_value + steps * m_step * modifierFactor(modifiers));
}

std::optional<double> ScrubValue::evaluateExpression(const QString &text, double current)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    const QString operators = QStringLiteral("+-*/");
    QChar op;
    // "+3" and "-5" are absolute numbers, so adding and subtracting need the "=". A leading "*" or
    // "/" cannot start a number and is relative without it. The rest is evaluated before the
    // operator applies: with a current value of 10, "*2+1" gives 10 * 3 = 30.
    if (t.size() >= 2 && t.at(1) == QLatin1Char('=') && operators.contains(t.at(0))) {
        op = t.at(0);
        t = t.mid(2);
    } else if (t.startsWith(QLatin1Char('*')) || t.startsWith(QLatin1Char('/'))) {
        op = t.at(0);
        t = t.mid(1);
    }
    const std::optional<double> r = ExpressionParser(t).parseAll();
    if (!r)
        return std::nullopt;
    double result = *r;
    if (op == QLatin1Char('+'))
        result = current + *r;
    else if (op == QLatin1Char('-'))
        result = current - *r;
    else if (op == QLatin1Char('*'))
        result = current * *r;
    else if (op == QLatin1Char('/')) {
        if (*r == 0.0)
            return std::nullopt;
        result = current / *r;
    }
    if (!std::isfinite(result))
        return std::nullopt;
    return result;
}

} // namespace cv::ui
