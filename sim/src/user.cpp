// Message boxes: recorded, and answered with a scripted value. A box owned by
// a window disables that window's top-level window while it is up.
#include "internal.h"
#include "user_internal.h"

#include <functional>
#include <mutex>

namespace {

// Never destroyed, so a late caller during process exit stays safe.
struct UserState {
    std::mutex mutex;
    std::vector<sim::MessageBoxRecord> boxes;
    int answer = IDOK;
    std::function<void(const sim::MessageBoxRecord&)> hook;
};
UserState& State() {
    static UserState* state = new UserState;
    return *state;
}

}  // namespace

SIM_API int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    // An owner that is not a window: no box, and the call fails.
    if (hWnd && !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::function<void(const sim::MessageBoxRecord&)> hook;
    sim::MessageBoxRecord record;
    int answer = IDOK;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        // A NULL caption shows as "Error" on Windows.
        record = {hWnd, lpText ? lpText : "", lpCaption ? lpCaption : "Error", uType};
        State().boxes.push_back(record);
        answer = State().answer;
        hook = State().hook;
    }
    // The box is modal to its owner: the owner takes no input while it is
    // up. Disabling it sends WM_ENABLE, which waits for the owner's thread
    // when that is another thread.
    HWND owner = nullptr;
    if (hWnd) {
        std::lock_guard<std::mutex> lock(sim::detail::user::Ui().mutex);
        owner = sim::detail::user::TopLevelLocked(hWnd);
    }
    const bool reenable = owner && IsWindowEnabled(owner);
    if (reenable) EnableWindow(owner, FALSE);
    // While a modal box is up its message loop runs other code of the
    // process; the hook stands for that.
    if (hook) hook(record);
    if (reenable) EnableWindow(owner, TRUE);
    return answer;
}

namespace sim {

SIM_CONTROL std::vector<MessageBoxRecord> MessageBoxes() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().boxes;
}

SIM_CONTROL void ClearMessageBoxes() {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().boxes.clear();
}

SIM_CONTROL void SetMessageBoxAnswer(int answer) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().answer = answer;
}

SIM_CONTROL void SetMessageBoxHook(std::function<void(const MessageBoxRecord&)> hook) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().hook = std::move(hook);
}

namespace detail {
void ResetUser() {
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        State().boxes.clear();
        State().answer = IDOK;
        State().hook = nullptr;
    }
    user::ResetUi();
}
}  // namespace detail

}  // namespace sim
