#pragma once
// Sets the environment variable that asks for debug traces (ZUNA_TRACE) for a scope, or
// removes it, and puts back what was there before.

#include <cstdlib>
#include <string>

namespace testsupport {

class TraceSwitch {
public:
    explicit TraceSwitch(bool wanted)
    {
        if (const char* value = std::getenv("ZUNA_TRACE")) {
            m_had = true;
            m_value = value;
        }
        if (wanted)
            setenv("ZUNA_TRACE", "1", 1);
        else
            unsetenv("ZUNA_TRACE");
    }
    ~TraceSwitch()
    {
        if (m_had)
            setenv("ZUNA_TRACE", m_value.c_str(), 1);
        else
            unsetenv("ZUNA_TRACE");
    }
    TraceSwitch(const TraceSwitch&) = delete;
    TraceSwitch& operator=(const TraceSwitch&) = delete;

private:
    bool m_had = false;
    std::string m_value;
};

} // namespace testsupport
