#include "Fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define TW_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_FIBER_ASAN 1
#endif
#endif

#ifdef TW_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// The C++ runtime keeps the exceptions being handled, and the count of those
// in flight, per thread. Two stacks on one thread each have their own: a
// catch block left open on one while the other runs would otherwise end the
// other's exception.
struct TExceptionState {
    void *Caught = nullptr;
    unsigned int Uncaught = 0;
};

TExceptionState *ThreadExceptionState() {
    return reinterpret_cast<TExceptionState *>(abi::__cxa_get_globals());
}

void SwapExceptionState(TExceptionState &Keep, const TExceptionState &Take) {
    TExceptionState *now = ThreadExceptionState();
    Keep = *now;
    *now = Take;
}

TFiber *GCurrent = nullptr;

}  // namespace

struct TFiber::TImpl {
    ucontext_t Context{};
    ucontext_t Caller{};
    void *Memory = MAP_FAILED;
    size_t MemoryBytes = 0;
    char *StackBottom = nullptr;
    size_t StackBytes = 0;
    std::function<void()> Work;
    TExceptionState CallerExceptions, OwnExceptions;
#ifdef TW_FIBER_ASAN
    void *CallerFakeStack = nullptr;
    void *OwnFakeStack = nullptr;
    const void *CallerBottom = nullptr;
    size_t CallerSize = 0;
#endif

    // The fiber has the thread again (its start, or a return from Yield).
    void Arrived() {
#ifdef TW_FIBER_ASAN
        __sanitizer_finish_switch_fiber(OwnFakeStack, &CallerBottom, &CallerSize);
#endif
    }
    // From the fiber to its caller; Final when the fiber never comes back.
    void Leave(bool Final) {
        SwapExceptionState(OwnExceptions, CallerExceptions);
#ifdef TW_FIBER_ASAN
        __sanitizer_start_switch_fiber(Final ? nullptr : &OwnFakeStack, CallerBottom, CallerSize);
#endif
        (void)Final;
        swapcontext(&Context, &Caller);
    }

    static void Entry();
    static TFiber *Starting;
};

TFiber *TFiber::TImpl::Starting = nullptr;

void TFiber::TImpl::Entry() {
    TFiber *self = Starting;
    Starting = nullptr;
    TImpl &impl = *self->FImpl;
    impl.Arrived();
    try {
        impl.Work();
    } catch (...) {
        self->FFailure = std::current_exception();
    }
    // What the work held goes with it, before the stack is left for good.
    impl.Work = nullptr;
    self->FDone = true;
    impl.Leave(true);
    // Never resumed again: Resume does nothing for a fiber that is done.
    std::abort();
}

TFiber::TFiber(std::function<void()> Work, size_t StackBytes) : FImpl(std::make_unique<TImpl>()) {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    StackBytes = (std::max(StackBytes, size_t(64) << 10) + page - 1) / page * page;
    // The page below the stack admits no access: a stack that overflows
    // faults there instead of writing over whatever lies below.
    FImpl->MemoryBytes = StackBytes + page;
    FImpl->Memory = ::mmap(nullptr, FImpl->MemoryBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (FImpl->Memory == MAP_FAILED) throw std::bad_alloc();
    if (::mprotect(FImpl->Memory, page, PROT_NONE) != 0) {
        ::munmap(FImpl->Memory, FImpl->MemoryBytes);
        throw std::bad_alloc();
    }
    FImpl->StackBottom = static_cast<char *>(FImpl->Memory) + page;
    FImpl->StackBytes = StackBytes;
    FImpl->Work = std::move(Work);
    if (::getcontext(&FImpl->Context) != 0) {
        ::munmap(FImpl->Memory, FImpl->MemoryBytes);
        throw std::bad_alloc();
    }
    FImpl->Context.uc_stack.ss_sp = FImpl->StackBottom;
    FImpl->Context.uc_stack.ss_size = FImpl->StackBytes;
    FImpl->Context.uc_link = nullptr;
    ::makecontext(&FImpl->Context, &TImpl::Entry, 0);
}

TFiber::~TFiber() {
    if (FImpl->Memory != MAP_FAILED) ::munmap(FImpl->Memory, FImpl->MemoryBytes);
}

void TFiber::Resume() {
    if (FDone || GCurrent) return;
    TImpl &impl = *FImpl;
    GCurrent = this;
    if (!FStarted) {
        FStarted = true;
        TImpl::Starting = this;
    }
    SwapExceptionState(impl.CallerExceptions, impl.OwnExceptions);
#ifdef TW_FIBER_ASAN
    __sanitizer_start_switch_fiber(&impl.CallerFakeStack, impl.StackBottom, impl.StackBytes);
#endif
    ::swapcontext(&impl.Caller, &impl.Context);
#ifdef TW_FIBER_ASAN
    __sanitizer_finish_switch_fiber(impl.CallerFakeStack, nullptr, nullptr);
#endif
    GCurrent = nullptr;
    if (FDone && FFailure) std::rethrow_exception(std::exchange(FFailure, nullptr));
}

TFiber *TFiber::Current() { return GCurrent; }

void TFiber::Yield() {
    TFiber *self = GCurrent;
    if (!self) return;
    TImpl &impl = *self->FImpl;
    impl.Leave(false);
    impl.Arrived();
}

void PumpEvents(int MaxMs) {
    if (TFiber::Current()) {
        TFiber::Yield();
        return;
    }
    if (!QCoreApplication::instance()) return;
    if (MaxMs > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, MaxMs);
    else
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}
