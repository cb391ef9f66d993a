/*
 * Counts SIGINTs in a lock-free atomic: the first only marks the run interrupted for Interrupted()
 * to report, and a second exits at once with 130.
 */
#include "play/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace play {

namespace {

// Lock-free, so the handler may touch it.
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the SIGINT handler needs a lock-free counter");

void OnInterrupt(int) {
    if (g_interrupts.fetch_add(1) > 0) _exit(130);
}

}  // namespace

void CatchInterrupts() {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return g_interrupts.load() > 0; }

}  // namespace play
