#pragma once

#include <QCoreApplication>

// Where long work lets the window breathe. Everything runs on the one user-interface thread;
// the batch run, the converter's runner, the folder walk and the sample scrambler each take a
// pump and call it at their named points, and nowhere else, so that every place where other
// handlers of the window can run in the middle of them is one call of this. Tests hand in a
// scripted pump that does what a user would do at those points.
class EventPump
{
public:
    virtual ~EventPump() = default;
    // Lets pending window events be handled once.
    virtual void pump() = 0;
};

// The program's own: the window's pending events handled.
class QtEventPump : public EventPump
{
public:
    void pump() override { QCoreApplication::processEvents(); }
};
