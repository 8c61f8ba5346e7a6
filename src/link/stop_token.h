#pragma once

namespace kt::link
{

// How a front end asks the operation in progress to end.
// Finish: the card loop ends after the poll in progress (the window's Cancel click,
// kt4500ctl's --count, --seconds or its output gone).
// Now (a signal, kt4500ctl's Ctrl-C): from then on the link sends nothing, every wait and
// transaction of the link returns at once as failed and no port opens; a port already open
// is closed as usual by the operation's own end.
class StopToken
{
public:
    void requestFinish() { m_finish = true; }
    void requestNow()
    {
        m_finish = true;
        m_now = true;
    }
    bool finishRequested() const { return m_finish; } // true also after requestNow()
    bool nowRequested() const { return m_now; }
    void reset()
    {
        m_finish = false;
        m_now = false;
    }

private:
    bool m_finish = false;
    bool m_now = false;
};

} // namespace kt::link
