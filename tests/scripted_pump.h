#pragma once

#include <functional>

#include "platform/event_pump.h"

// Counts the points where long work lets the window breathe, and does at each what the test
// scripts there, as a user acting at that moment would; then the pending events are handled as
// the program's own pump does, unless realEvents is off.
class ScriptedPump : public EventPump
{
public:
    void pump() override
    {
        ++count;
        if (onPump)
            onPump(count);
        if (realEvents)
            real.pump();
    }

    int count = 0;
    std::function<void(int count)> onPump;
    bool realEvents = true;
    QtEventPump real;
};
