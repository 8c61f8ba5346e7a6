#pragma once

// The log's sink replaced by a test's own for a while.

#include "log/log.h"

namespace kt::test
{

// Puts sink in the place of the log's sink while this lives, and the one before it back when
// it goes, also when a test ends early.
class ScopedSink
{
public:
    explicit ScopedSink(log::Sink sink)
        : m_previous(log::setSink(sink))
    {
    }
    ~ScopedSink() { log::setSink(m_previous); }
    ScopedSink(const ScopedSink &) = delete;
    ScopedSink &operator=(const ScopedSink &) = delete;

private:
    log::Sink m_previous;
};

} // namespace kt::test
