#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace cv::test {

// Sets (or, without a value, unsets) an environment variable for one scope and puts the
// old value back after it.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value) : ScopedEnv(name) { qputenv(name, value); }
    explicit ScopedEnv(const char *name) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace cv::test
