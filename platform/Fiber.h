// Work that waits a long time on the GUI thread (a check of the mailboxes,
// whose sockets block while a server thinks) runs on a stack of its own.
// Where it would hand the window its events, it hands the thread back to
// whoever resumed it (PumpEvents), and is resumed again a moment later from
// the event loop. A window the user opens meanwhile runs its loop on the
// thread's own stack, above nothing of the work: the work goes on beside
// it, and ends whether the window is still open or not.
//
// One thread only: the GUI thread. Nothing here is for other threads.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

class TFiber {
public:
    // 16 MiB of address space, taken by the pages the work really uses.
    static constexpr size_t DefaultStackBytes = size_t(16) << 20;

    explicit TFiber(std::function<void()> Work, size_t StackBytes = DefaultStackBytes);
    // A fiber that did not end when it goes leaves its stack as it stands:
    // whatever lives there is never destroyed. Its owner runs it to its end.
    ~TFiber();
    TFiber(const TFiber &) = delete;
    TFiber &operator=(const TFiber &) = delete;

    // Runs the work until it yields or ends, and hands on what the work
    // threw at its end. Nothing when it has ended already, or when asked
    // from a fiber (the work itself, or another's): fibers do not nest.
    void Resume();
    bool Done() const { return FDone; }

    // The fiber the caller runs on, or none.
    static TFiber *Current();
    // From inside a fiber: back to the Resume that ran it; returns when the
    // fiber is resumed again. Nothing outside a fiber.
    static void Yield();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    bool FStarted = false;
    bool FDone = false;
    std::exception_ptr FFailure;
    friend struct TImpl;
};

// Hands the GUI thread's waiting events to the application: processes them
// (for at most MaxMs milliseconds when MaxMs > 0) outside a fiber, and
// yields to the event loop inside one.
void PumpEvents(int MaxMs = 0);
