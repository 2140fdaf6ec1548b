// The world itself: the clock, the message queue and pump, timers, windows, kernel objects and threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/framework/cwinappex.h"
#include "platform/sim/sim_internal.h"
#include "platform/sim/sim_last_error.h"

#if __has_include("platform/sim/sim_text.h")
#include "platform/sim/sim_text.h"
// Set when the text header is there to include. It decides whether a world gets code page and file
// ports, whether drives can be mapped, whether files left open are reported and whether system
// messages have a text.
#define TOVIK_SIM_HAS_TEXT 1
#endif

namespace sim {

namespace {

// Handle values are unique across the worlds of one process: a window object of the framework that
// outlived its world must never be found again under a handle of the next world.
std::atomic<std::uintptr_t> nextWindowHandle{0x10010};
// Kernel handles, like window handles and thread ids, are counted for the whole process and grow
// by 4. Window and kernel handles have separate counters, so a value is meaningful only together
// with its kind.
std::atomic<std::uint32_t> nextKernelHandle{0x104};
std::atomic<os::DWORD> nextThreadId{1000};

// How long the user-interface thread waits (really) for the simulated threads to settle. Every wait is
// a few microseconds in practice; reaching this means a thread is stuck outside the simulated waits.
constexpr auto kSettleLimit = std::chrono::seconds(20);

// Windows' USER_TIMER_MINIMUM and USER_TIMER_MAXIMUM.
constexpr os::UINT kTimerMinimum = 10;
constexpr os::UINT kTimerMaximum = 0x7FFFFFFF;

constexpr os::DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr os::DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr os::DWORD ERROR_INVALID_INDEX = 1413;
constexpr os::DWORD ERROR_HOTKEY_ALREADY_REGISTERED = 1409;
constexpr os::DWORD ERROR_HOTKEY_NOT_REGISTERED = 1419;
constexpr os::DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr os::DWORD ERROR_NOT_OWNER = 288;

// Windows' default USERPostMessageLimit: the messages one thread's posted queue holds.
constexpr std::size_t kPostedQueueLimit = 10000;
// Failed waits in a row after which a thread counts as spinning.
constexpr int kSpinLimit = 1000;
constexpr int GWL_EXSTYLE = -20;
constexpr os::WPARAM DBT_DEVNODES_CHANGED = 7;

// Set at the start of a thread that CreateThread made. It is null on the user-interface thread and
// on host threads that the world did not start, and the blocking calls choose their way of waiting
// by it.
thread_local SimThread* currentSimThread = nullptr;

// The messages this thread is handling, innermost last (message, wParam): where a handle was opened.
thread_local std::vector<std::pair<os::UINT, os::WPARAM>> handling;

// Keeps one entry in handling for as long as a window procedure runs. The destructor removes it,
// so the stack is right again even when the procedure is left by an exception such as
// SenderBlocked or WorldEnding. Scopes nest, as a handler may send further messages.
class HandlingScope {
public:
    HandlingScope(os::UINT message, os::WPARAM wParam) { handling.emplace_back(message, wParam); }
    ~HandlingScope() { handling.pop_back(); }
    HandlingScope(const HandlingScope&) = delete;
    HandlingScope& operator=(const HandlingScope&) = delete;
};

std::mutex reporterLock;
// The reporter lives inside the function so that it is constructed at first use, whatever the
// order of static initialisation is. Callers hold reporterLock while they use the reference.
FindingReporter& Reporter() {
    static FindingReporter reporter;
    return reporter;
}

void Report(const std::string& finding) {
    // The reporter is copied under the lock and called after it is released. A reporter that calls
    // SetFindingReporter would otherwise block on reporterLock.
    FindingReporter reporter;
    {
        std::lock_guard guard(reporterLock);
        reporter = Reporter();
    }
    if (reporter) {
        reporter(finding);
    } else {
        std::fprintf(stderr, "simulated Windows: %s\n", finding.c_str());
    }
}

const char* KindName(KernelObject::Kind kind) {
    switch (kind) {
    case KernelObject::Kind::Mutex:
        return "mutex";
    case KernelObject::Kind::Semaphore:
        return "semaphore";
    case KernelObject::Kind::Thread:
        return "thread";
    case KernelObject::Kind::Device:
        return "device";
    case KernelObject::Kind::Snapshot:
        return "snapshot";
    case KernelObject::Kind::Gate:
        return "held read";
    case KernelObject::Kind::CriticalSection:
        return "critical section";
    }
    return "object";
}

// Builds the "who opened it" part of a finding, for example: CreateMutexW "name" (t=0 ms,
// user-interface thread). The label is left out when there is none.
std::string Describe(const Origin& origin) {
    std::string text = origin.call;
    if (!origin.label.empty()) {
        text += " " + origin.label;
    }
    return text + " (" + origin.site + ")";
}

// Keys of ExpectOpenAtEnd: the kind of handle and its value.
enum HandleKind : std::uintptr_t { kKernelHandle = 1, kRegistryKey = 2, kMenu = 3 };
// The kind goes into the two low bits and the value above them, so handles of different kinds with
// the same number stay apart: kernel handle 0x104 gives 0x411, and a menu of that value would give
// 0x413.
std::uintptr_t ExpectKey(HandleKind kind, const void* handle) {
    return (reinterpret_cast<std::uintptr_t>(handle) << 2) | kind;
}

} // namespace

SimThread* CurrentSimThread() {
    return currentSimThread;
}

FindingReporter SetFindingReporter(FindingReporter reporter) {
    std::lock_guard guard(reporterLock);
    // The old reporter is returned so that the caller can put it back later. An empty one means
    // that findings go to stderr.
    FindingReporter previous = std::move(Reporter());
    Reporter() = std::move(reporter);
    return previous;
}

// ---------------------------------------------------------------- text helpers

std::u16string Lower(std::u16string text) {
    // Only A to Z change, which makes the result independent of the locale. Window classes and
    // registered messages are stored under this form, so lookups have to pass through it too.
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return text;
}

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
    return Lower(a) == Lower(b);
}

std::u16string NullToEmpty(const char16_t* text) {
    return text == nullptr ? std::u16string() : std::u16string(text);
}

std::string Hex(std::uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

namespace {
std::string Decimal(std::uint64_t value) {
    return std::to_string(value);
}
std::string HandleText(os::HWND hwnd) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(hwnd));
}
} // namespace

// ---------------------------------------------------------------- effects and timeline

std::string Effect::Field(const std::string& name) const {
    for (const auto& [key, value] : fields) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

std::string Effect::ToString() const {
    std::string line = std::to_string(time) + " " + kind;
    for (const auto& [key, value] : fields) {
        line += " " + key + "=" + value;
    }
    // Bytes are written as pairs of lower-case digits without gaps: 0A FF becomes "bytes=0aff".
    // The part is left out when there are none.
    if (!bytes.empty()) {
        static constexpr char kDigits[] = "0123456789abcdef";
        line += " bytes=";
        for (std::uint8_t b : bytes) {
            line += kDigits[b >> 4];
            line += kDigits[b & 15];
        }
    }
    return line;
}

void Timeline::Record(Effect effect) {
    // The timeline has a lock of its own, because effects are recorded both with and without the
    // world's lock held.
    std::lock_guard guard(lock_);
    effects_.push_back(std::move(effect));
}

std::vector<Effect> Timeline::All() const {
    std::lock_guard guard(lock_);
    return effects_;
}

std::vector<Effect> Timeline::OfKind(const std::string& kind) const {
    std::lock_guard guard(lock_);
    std::vector<Effect> result;
    for (const Effect& effect : effects_) {
        if (effect.kind == kind) {
            result.push_back(effect);
        }
    }
    return result;
}

// Lets a reader follow the timeline in steps: the returned size is the first index of the next
// call. visit runs under the lock, so the list cannot change below it, and threads that want to
// record wait until it is done. A first beyond the end visits nothing.
std::size_t Timeline::VisitFrom(std::size_t first, const std::function<void(const Effect&)>& visit) const {
    std::lock_guard guard(lock_);
    for (std::size_t i = first; i < effects_.size(); ++i) {
        visit(effects_[i]);
    }
    return effects_.size();
}

void Timeline::Clear() {
    std::lock_guard guard(lock_);
    effects_.clear();
}

// Cuts the timeline back to its first entries, for example to a size noted earlier. A value at or
// past the end changes nothing.
void Timeline::DropFrom(std::size_t first) {
    std::lock_guard guard(lock_);
    if (first < effects_.size()) {
        effects_.resize(first);
    }
}

// ---------------------------------------------------------------- the world's inside

SimWorld::Impl::Impl() {
    // The thread that constructs the world becomes its user-interface thread. OnUiThread compares
    // against this id, and it decides who moves the clock, so the world has to be run from the
    // same thread.
    uiThread = std::this_thread::get_id();
    uiThreadId = nextThreadId.fetch_add(4);
    threadIds[uiThread] = uiThreadId;
    monitorProcessId = NewProcess(u"TovikMon.exe");

    // The desktop is a window of no program in the table; it is never found by FindWindowW.
    Window desk;
    desk.hwnd = NewWindowHandle();
    desk.className = u"#32769";
    desk.style = 0x96000000u; // WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
    desk.standIn = true;
    desk.handler = [](os::UINT, os::WPARAM, os::LPARAM) -> os::LRESULT { return 0; };
    desktop = desk.hwnd;
    windows[desktop] = desk;
    foreground = desktop;

    // The registry gets two callbacks. The first records without the world's lock; the second
    // takes the lock itself to build the site text, so the registry must not ask for a site while
    // its caller holds the lock.
    registry = MakeRegistry([this](Effect effect) { Record(std::move(effect)); },
                            [this] {
                                std::lock_guard guard(lock);
                                return Site();
                            });
    driver = std::make_unique<DriverModel>(*this);
}

// Ends the simulated threads before the members they use are gone. The flag is set under the lock
// so that a thread about to wait cannot miss it. The waiting threads then wake and throw
// WorldEnding, which CreateThread catches. The joins run without the lock, because a thread needs
// it to mark itself as ended.
SimWorld::Impl::~Impl() {
    {
        std::lock_guard guard(lock);
        ending = true;
    }
    changed.notify_all();
    for (auto& thread : threads) {
        if (thread->thread.joinable()) {
            thread->thread.join();
        }
    }
}

// Stamps the effect with the virtual time and replaces a time it already had. The clock is atomic,
// so this works with the world's lock held or not.
void SimWorld::Impl::Record(Effect effect) {
    effect.time = now.load();
    effects.Record(std::move(effect));
}

Effect SimWorld::Impl::MakeEffect(const std::string& kind) {
    Effect effect;
    effect.kind = kind;
    return effect;
}

bool SimWorld::Impl::OnUiThread() const {
    return std::this_thread::get_id() == uiThread;
}

// Call with the lock held, as threadIds is shared. A thread that the world has not seen is given
// an id on its first call and keeps it. Simulated threads carry their id in their record and do
// not enter threadIds, which KnownThread depends on to forget them once they have ended.
os::DWORD SimWorld::Impl::CurrentThreadIdLocked() {
    if (currentSimThread != nullptr) {
        return currentSimThread->id;
    }
    auto found = threadIds.find(std::this_thread::get_id());
    if (found != threadIds.end()) {
        return found->second;
    }
    const os::DWORD id = nextThreadId.fetch_add(4);
    threadIds[std::this_thread::get_id()] = id;
    return id;
}

// The pointer leads into windows, so it is good only while the lock is held. Code that goes on to
// call a window procedure copies what it needs first, since the procedure may destroy the window.
Window* SimWorld::Impl::FindLive(os::HWND hwnd) {
    auto found = windows.find(hwnd);
    return found == windows.end() ? nullptr : &found->second;
}

os::HWND SimWorld::Impl::NewWindowHandle() {
    return reinterpret_cast<os::HWND>(nextWindowHandle.fetch_add(4));
}

// Call with the lock held. Several handles may share one object: opening a mutex twice gives two
// values and a handleCount of 2. The origin belongs to the handle and not to the object, so a leak
// can be traced to the call that made it.
std::uint32_t SimWorld::Impl::NewHandle(std::shared_ptr<KernelObject> object, std::string call,
                                        std::string label) {
    const std::uint32_t value = nextKernelHandle.fetch_add(4);
    ++object->handleCount;
    handles[value] = std::move(object);
    handleOrigins[value] = Origin{std::move(call), std::move(label), Site()};
    return value;
}

// Describes where the calling thread is now, for example: t=1500 ms, user-interface thread, in
// message 0x113 (wParam 1). Call with the lock held, because the thread's id may have to be looked
// up or created. With nested handlers the innermost message is named.
std::string SimWorld::Impl::Site() {
    std::string site = "t=" + std::to_string(now.load()) + " ms, ";
    if (OnUiThread()) {
        site += "user-interface thread";
    } else {
        site += "thread " + std::to_string(CurrentThreadIdLocked());
    }
    if (!handling.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, ", in message 0x%X (wParam %llu)", handling.back().first,
                      static_cast<unsigned long long>(handling.back().second));
        site += text;
    }
    return site;
}

void SimWorld::Impl::NoteFailedWait(SimThread& thread, os::HANDLE handle) {
    // The first 999 failures pass. The thousandth adds a finding and throws WorldEnding, which
    // unwinds the thread to CreateThread's body and ends it with code 0. A wait on a valid handle
    // sets the count back.
    if (++thread.failedWaitsInRow < kSpinLimit) {
        return;
    }
    findings.push_back(
        "thread " + std::to_string(thread.id) + " (" + Describe(thread.origin) +
        ") spins: " + std::to_string(kSpinLimit) + " waits in a row on handle " +
        Hex(reinterpret_cast<std::uintptr_t>(handle)) +
        " failed at once (WAIT_FAILED) and it waited again; on Windows it would take a core for "
        "good. The world ended it.");
    throw WorldEnding{};
}

// Gathers what is wrong at this moment without changing the world, so it also serves Findings in
// the middle of a run. The findings noted along the way come first, then live threads, open
// handles, menus, registry keys and files.
std::vector<std::string> SimWorld::Impl::EndFindings() {
    std::vector<std::string> result;
    {
        std::lock_guard guard(lock);
        result = findings;
        for (const auto& thread : threads) {
            if (thread->state == SimThread::State::Ended) {
                continue;
            }
            std::string doing = "running";
            if (thread->state == SimThread::State::Waiting) {
                doing = thread->waitingOn == nullptr
                            ? "sleeping"
                            : std::string("waiting on a ") + KindName(thread->waitingOn->kind);
            }
            result.push_back("thread " + std::to_string(thread->id) + " (" + Describe(thread->origin) +
                             ") is still " + doing +
                             " when the world ends: the product's threads must have ended by then");
        }
        // Walks the origins, because they know the call that opened the handle; the object behind
        // it is looked up just to name its kind. Handles announced through ExpectOpenAtEnd are
        // passed over.
        for (const auto& [value, origin] : handleOrigins) {
            if (expectedOpen.count(ExpectKey(
                    kKernelHandle, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value)))) > 0) {
                continue;
            }
            auto object = handles.find(value);
            const char* kind = object == handles.end() ? "handle" : KindName(object->second->kind);
            result.push_back(std::string(kind) + " handle " + Hex(value) +
                             " still open when the world ends: " + Describe(origin));
        }
        for (const auto& [menu, origin] : menuOrigins) {
            if (expectedOpen.count(ExpectKey(kMenu, menu)) > 0) {
                continue;
            }
            result.push_back("menu " + Hex(reinterpret_cast<std::uintptr_t>(menu)) +
                             " not destroyed when the world ends: " + Describe(origin));
        }
    }
    // The expected keys are copied so that the registry is asked with the world's lock released,
    // since its site callback takes that lock.
    std::map<std::uintptr_t, std::string> expected;
    {
        std::lock_guard guard(lock);
        expected = expectedOpen;
    }
    for (const auto& [key, origin] : OpenKeysOf(*registry)) {
        if (expected.count(ExpectKey(kRegistryKey, reinterpret_cast<const void*>(key))) > 0) {
            continue;
        }
        result.push_back("registry key " + Hex(key) + " still open when the world ends: " + Describe(origin));
    }
#ifdef TOVIK_SIM_HAS_TEXT
    // The pair is stored without its type, so the type named in this cast has to be the one that
    // the SimWorld constructor stores. OpenFiles is called outside the lock, because opening a
    // file takes the file lock first and the world's lock second.
    if (textParts != nullptr) {
        auto parts =
            std::static_pointer_cast<std::pair<std::shared_ptr<SimCodePages>, std::shared_ptr<SimFiles>>>(
                textParts);
        for (const std::string& file : parts->second->OpenFiles()) {
            result.push_back("file still open when the world ends: " + file);
        }
    }
#endif
    return result;
}

std::shared_ptr<KernelObject> SimWorld::Impl::Object(os::HANDLE handle, KernelObject::Kind kind) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    // Handles are kept as 32-bit keys. A larger value is refused before the cast, which would cut
    // it down to a number that may belong to another handle.
    if (value > 0xFFFFFFFFu) {
        return nullptr;
    }
    auto found = handles.find(static_cast<std::uint32_t>(value));
    // A handle of the wrong kind is treated like one that does not exist, so callers have a single
    // case to report.
    if (found == handles.end() || found->second->kind != kind) {
        return nullptr;
    }
    return found->second;
}

std::uint32_t SimWorld::Impl::NewProcess(const std::u16string& exeName) {
    // The counter is shared by the worlds of the process and moves in steps of 4. The low bits
    // stay free for the thread ids that AddStandInWindow derives.
    static std::atomic<std::uint32_t> nextProcessId{4000};
    const std::uint32_t id = nextProcessId.fetch_add(4);
    processList.push_back({id, exeName});
    return id;
}

std::u16string SimWorld::Impl::TitleOf(os::HWND hwnd) {
    Window* window = FindLive(hwnd);
    return window == nullptr ? std::u16string() : window->title;
}

// Tells whether a waiting thread could go on now. A deadline of -1 means no time-out. A sleeping
// thread has no object, so only its deadline counts. The answer does not say why the thread may go
// on, so WaitForSingleObject tests the object again to tell a signal from a time-out.
bool SimWorld::Impl::Satisfiable(const SimThread& thread) const {
    if (thread.deadline >= 0 && now.load() >= thread.deadline) {
        return true;
    }
    const KernelObject* object = thread.waitingOn.get();
    if (object == nullptr) {
        return false;
    }
    switch (object->kind) {
    case KernelObject::Kind::Semaphore:
        return object->count > 0;
    case KernelObject::Kind::Thread:
        return object->thread != nullptr && object->thread->state == SimThread::State::Ended;
    case KernelObject::Kind::Gate:
        return object->open;
    case KernelObject::Kind::CriticalSection:
        // A critical section is free when its owner is 0. Several threads may be satisfiable
        // through it at once; the first to get the lock takes it, and the others find their
        // condition false and wait on.
        return object->owner == 0;
    // Kinds that a thread does not block on count as signalled.
    default:
        return true;
    }
}

bool SimWorld::Impl::Quiescent() const {
    for (const auto& thread : threads) {
        if (thread->state == SimThread::State::Running) {
            return false;
        }
        // A thread whose condition has come true but which the host has not yet woken still says
        // Waiting. It is counted as busy; otherwise the user-interface thread would run on in that
        // gap and the order of events would depend on the host's scheduler.
        if (thread->state == SimThread::State::Waiting && Satisfiable(*thread)) {
            return false;
        }
    }
    return true;
}

// Tells whether notifying changed is worth it. Threads outside the simulation keep their condition
// to themselves, so a single one of them is reason enough. Call with the lock held; the
// notification itself may follow after it is released, because the waiters test their conditions
// again.
bool SimWorld::Impl::WaitersToWake() const {
    if (plainWaiters > 0) {
        return true;
    }
    for (const auto& thread : threads) {
        if (thread->state == SimThread::State::Waiting && Satisfiable(*thread)) {
            return true;
        }
    }
    return false;
}

// Holds the user-interface thread until the simulated threads have ended or are blocked, which
// makes one thread run after the other in a fixed order. On other threads it returns at once,
// since a running simulated thread would wait for itself. Call without the lock.
void SimWorld::Impl::WaitQuiescent() {
    if (!OnUiThread()) {
        return;
    }
    std::unique_lock guard(lock);
    if (threads.empty()) {
        return;
    }
    if (!settled.wait_for(guard, kSettleLimit, [this] { return Quiescent(); })) {
        std::fprintf(
            stderr,
            "simulated Windows: a simulated thread neither ended nor blocked in a wait within %lld s "
            "(a lock held across a wake-up, or a busy loop); stopping\n",
            static_cast<long long>(kSettleLimit.count()));
        std::abort();
    }
}

// Gives the earliest moment at which something can happen, or -1 if nothing is due at all. Times
// already past count as now: at 100 ms a timer due at 90 and an action at 150 give 100. Leave
// timers out where no messages are fetched, because a due timer would then stay due.
Millis SimWorld::Impl::NextEventTime(bool includeTimers) {
    Millis next = -1;
    auto consider = [&](Millis t) {
        t = std::max(t, now.load());
        if (next < 0 || t < next) {
            next = t;
        }
    };
    if (!actions.empty()) {
        consider(actions.begin()->first);
    }
    if (includeTimers) {
        for (const auto& [key, timer] : timers) {
            consider(timer.due);
        }
    }
    for (const auto& thread : threads) {
        if (thread->state == SimThread::State::Waiting && thread->deadline >= 0) {
            consider(thread->deadline);
        }
    }
    return next;
}

// Moves the clock to target in stops, so that whatever is due on the way sees its own time. With a
// thread's time-out at 25, an action at 40 and a target of 100 the clock stands at 25, 40 and 100,
// and the threads come to rest before it moves on.
void SimWorld::Impl::AdvanceTo(Millis target) {
    for (;;) {
        WaitQuiescent();
        std::unique_lock guard(lock);
        // The next stop: a scheduled action or a simulated thread's time-out, whichever comes first.
        Millis stop = target;
        bool isAction = false;
        // An action due exactly at the target still runs. One whose time has passed is picked too,
        // but the clock is not set back for it.
        if (!actions.empty() && actions.begin()->first <= stop) {
            stop = actions.begin()->first;
            isAction = true;
        }
        for (const auto& thread : threads) {
            // Deadlines that have passed are left out, because those threads can already go on.
            // When a deadline equals an action's time the action stays the stop; the thread is
            // woken at that time and settles first, and the action runs after it.
            if (thread->state == SimThread::State::Waiting && thread->deadline > now.load() &&
                thread->deadline < stop) {
                stop = thread->deadline;
                isAction = false;
            }
        }
        if (stop > now.load()) {
            now.store(stop);
        }
        // Worked out after the clock has moved and with the lock still held, so time-outs that
        // have just come due are included.
        const bool wake = WaitersToWake();
        if (isAction) {
            // The action is taken out before it runs and runs without the lock, since it may call
            // the world again, schedule more actions or move the clock itself. The loop then
            // starts over and looks at everything afresh.
            auto action = std::move(actions.begin()->second);
            actions.erase(actions.begin());
            guard.unlock();
            if (wake) {
                changed.notify_all();
            }
            WaitQuiescent();
            action();
            continue;
        }
        guard.unlock();
        if (wake) {
            changed.notify_all();
        }
        // If an action has already taken the clock beyond the target, the loop ends here without
        // setting it back.
        if (stop >= target) {
            WaitQuiescent();
            return;
        }
    }
}

// Advancing to the present time moves nothing but runs the actions that are due, including those
// whose time has passed.
void SimWorld::Impl::RunDueActions() {
    AdvanceTo(now.load());
}

// Takes the next message in the order of Windows: posted messages first, then the quit flag, and
// timers when nothing else is left. A busy queue can thus hold timers back. Call with the lock
// held. Without a message it returns false and leaves msg empty apart from the time.
bool SimWorld::Impl::TakeReadyMessage(os::MSG* msg) {
    *msg = os::MSG{};
    msg->time = static_cast<os::DWORD>(now.load());
    if (!posted.empty()) {
        *msg = posted.front();
        posted.pop_front();
        return true;
    }
    if (quitPending) {
        // The flag is cleared, so one PostQuitMessage gives one WM_QUIT.
        quitPending = false;
        msg->message = os::WM_QUIT;
        msg->wParam = static_cast<os::WPARAM>(static_cast<std::intptr_t>(quitPendingCode));
        return true;
    }
    // Picks the timer that has been due the longest; among equals the one that was set first. This
    // keeps runs repeatable when several timers fall on the same time.
    auto due = timers.end();
    for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->second.due <= now.load() &&
            (due == timers.end() || it->second.due < due->second.due ||
             (it->second.due == due->second.due && it->second.order < due->second.order))) {
            due = it;
        }
    }
    if (due == timers.end()) {
        return false;
    }
    // The next period counts from now and not from the missed time, so a late timer fires once:
    // set to 100 ms and fetched at 350 it is next due at 450, and the periods in between are lost.
    due->second.due = now.load() + due->second.elapse;
    msg->hwnd = due->first.first;
    msg->message = os::WM_TIMER;
    msg->wParam = due->first.second;
    return true;
}

namespace {
// Keeps the exit code for QuitCode and hands it to the application object if there is one. The
// casts undo those of TakeReadyMessage, so a code of -1 comes back as -1.
void NoteQuit(SimWorld::Impl& world, const os::MSG& msg) {
    world.quitSeen = true;
    world.quitCode = static_cast<int>(static_cast<std::intptr_t>(msg.wParam));
    if (CWinAppEx* app = AfxGetApp()) {
        app->SetQuitCode(world.quitCode);
    }
}
} // namespace

// Plays the message loop for a test up to the time end. On each pass it runs due actions, then
// delivers one window event or one message, and moves the clock only when neither is ready. With
// stopWhenIdle the clock stays where the last event left it; without, it goes on to end.
void SimWorld::Impl::Pump(Millis end, bool stopWhenIdle) {
    for (;;) {
        RunDueActions();
        std::unique_lock guard(lock);
        if (now.load() > end) {
            // A handler's pauses (a macro's Sleep) took the clock past the end: the run is over.
            // Whatever is ready at the end time itself is still dispatched.
            return;
        }
        if (!quitSeen && DeliverWinEvent(guard)) {
            continue;
        }
        os::MSG msg{};
        // The test of quitSeen leaves messages in the queue after WM_QUIT, where NewMessageLoop
        // can make them available again.
        if (!quitSeen && TakeReadyMessage(&msg)) {
            if (msg.message == os::WM_QUIT) {
                // The message loop has ended: nothing more is dispatched, the clock still runs.
                NoteQuit(*this, msg);
                continue;
            }
            // Window procedures call back into the world, so the lock has to be released before
            // the message is dispatched.
            guard.unlock();
            DispatchMessageW(&msg);
            continue;
        }
        // After the loop has quit, timers are left out. Nobody would fetch them any more, so a due
        // timer would give the present time again and again and this loop would not end.
        const Millis next = NextEventTime(!quitSeen);
        guard.unlock();
        // A running timer is always a next event, so a world with one does not count as idle and
        // runs on to the last firing that still fits before end.
        if (next < 0 || next > end) {
            if (!stopWhenIdle) {
                AdvanceTo(end);
            }
            return;
        }
        AdvanceTo(next);
    }
}

// ---------------------------------------------------------------- windows

os::BOOL SimWorld::Impl::RegisterClassW(const char16_t* className, os::WNDPROC wndProc) {
    std::lock_guard guard(lock);
    if (className == nullptr || wndProc == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_PARAMETER;
        return os::FALSE;
    }
    const std::u16string key = Lower(className);
    auto found = classes.find(key);
    // Registering a class again with the same procedure is accepted and changes nothing. Another
    // procedure under that name is refused, with case ignored.
    if (found != classes.end() && found->second != wndProc) {
        ThreadLastError() = ERROR_CLASS_ALREADY_EXISTS;
        return os::FALSE;
    }
    classes[key] = wndProc;
    return os::TRUE;
}

// Makes a window of the monitor's own process and sends it WM_NCCREATE and WM_CREATE on the
// calling thread. The window is entered in the tables before that, so its procedure can already
// set timers or post messages to it.
os::HWND SimWorld::Impl::CreateWindowExW(os::DWORD exStyle, const char16_t* className,
                                         const char16_t* windowName, os::DWORD style, int x, int y, int width,
                                         int height, os::HWND parent, os::HMENU menu, os::HINSTANCE instance,
                                         void* param) {
    std::unique_lock guard(lock);
    auto found = className == nullptr ? classes.end() : classes.find(Lower(className));
    if (found == classes.end()) {
        ThreadLastError() = ERROR_CANNOT_FIND_WND_CLASS;
        return nullptr;
    }
    Window window;
    window.hwnd = NewWindowHandle();
    window.className = className;
    window.title = NullToEmpty(windowName);
    window.style = style;
    window.exStyle = exStyle;
    window.parent = parent;
    window.proc = found->second;
    window.processId = monitorProcessId;
    window.threadId = CurrentThreadIdLocked();
    const os::HWND hwnd = window.hwnd;
    const os::WNDPROC proc = window.proc;
    windows[hwnd] = std::move(window);
    windowOrder.push_back(hwnd);
    // What the procedure may change has been copied by now. It runs without the lock and may
    // create or destroy windows, this one included.
    guard.unlock();

    os::CREATESTRUCTW create{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<os::LONG>(style),
        windowName, className, exStyle};
    // The structure lives on this stack frame, so a procedure has to copy what it wants to keep
    // after the message.
    const auto createParam = reinterpret_cast<os::LPARAM>(&create);
    HandlingScope scope(os::WM_CREATE, 0);
    // A window that refuses WM_NCCREATE gets WM_NCDESTROY and no WM_DESTROY, because its creation
    // was not complete. One that answers -1 to WM_CREATE goes through the whole of DestroyWindow.
    if (proc(hwnd, os::WM_NCCREATE, 0, createParam) == 0) {
        proc(hwnd, os::WM_NCDESTROY, 0, 0);
        DestroyWindowState(hwnd);
        return nullptr;
    }
    if (proc(hwnd, os::WM_CREATE, 0, createParam) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

// Removes every trace of a window from the tables. It takes the lock itself, so callers must have
// let go of it. Messages still queued for the window are dropped.
void SimWorld::Impl::DestroyWindowState(os::HWND hwnd) {
    std::lock_guard guard(lock);
    for (auto it = timers.begin(); it != timers.end();) {
        it = it->first.first == hwnd ? timers.erase(it) : std::next(it);
    }
    std::erase_if(hotKeys, [&](const HotKey& key) { return key.hwnd == hwnd; });
    sessionWindows.erase(hwnd);
    std::erase_if(posted, [&](const os::MSG& msg) { return msg.hwnd == hwnd; });
    // windows and windowOrder have to lose the handle together: searches and broadcasts walk the
    // order and fetch each window with at, which throws for a missing one.
    windows.erase(hwnd);
    std::erase(windowOrder, hwnd);
    // The front falls to the desktop. The window is already gone from windows, so without
    // foregroundEventsRaised no focus move is reported for it.
    if (foreground == hwnd) {
        ChangeForeground(desktop);
    }
}

// Call with the lock held. It makes no check of whether the change is allowed, which is up to
// SetForegroundWindow, and it only queues events. Bringing the front window to the front again
// raises none.
void SimWorld::Impl::ChangeForeground(os::HWND hwnd) {
    if (foreground == hwnd) {
        return;
    }
    const os::HWND previous = foreground;
    foreground = hwnd;
    if (foregroundEventsRaised) {
        // As on Windows, the foreground event comes first and the focus follows the window.
        RaiseWinEvent(os::EVENT_SYSTEM_FOREGROUND, hwnd);
        RaiseWinEvent(os::EVENT_OBJECT_FOCUS, hwnd);
        return;
    }
    // Wine 8.0 reports a focus move only from one window of a thread to another of the same thread: a
    // thread whose window comes to the front after another thread's had its focus taken away when it
    // lost the front, so there is no move to report.
    const Window* before = FindLive(previous);
    const Window* after = FindLive(hwnd);
    if (before != nullptr && after != nullptr && before->threadId != 0 &&
        before->threadId == after->threadId) {
        RaiseWinEvent(os::EVENT_OBJECT_FOCUS, hwnd);
    }
}

// Queues the event for every hook it matches; DeliverWinEvent calls the hooks later from the
// message loop. A handle that is not a live window counts as process 0, so hooks that ask for one
// process do not see it.
void SimWorld::Impl::RaiseWinEvent(os::DWORD event, os::HWND hwnd) {
    std::uint32_t processId = 0;
    os::DWORD threadId = 0;
    if (Window* window = FindLive(hwnd)) {
        processId = window->processId;
        threadId = window->threadId;
    }
    for (const WinEventHook& hook : winEventHooks) {
        // Both ends of the event range belong to it, and a process id of 0 in the hook stands for
        // all processes. Hooks set from other threads are passed over, because only the
        // user-interface thread has a loop here that delivers events.
        if (event >= hook.eventMin && event <= hook.eventMax &&
            (hook.processId == 0 || hook.processId == processId) && hook.threadId == uiThreadId) {
            winEvents.push_back({hook.handle, hook.proc, event, hwnd, threadId, now.load()});
        }
    }
}

bool SimWorld::Impl::DeliverWinEvent(std::unique_lock<std::mutex>& guard) {
    if (winEvents.empty()) {
        return false;
    }
    // The entry is copied and removed before the lock is released, since the hook may raise events
    // or unhook itself. The guard is the caller's and is locked again on return, but the world may
    // have changed meanwhile, so callers start their pass over.
    const PendingWinEvent pending = winEvents.front();
    winEvents.pop_front();
    guard.unlock();
    // A focus event names the client area (OBJID_CLIENT), every other one the window (OBJID_WINDOW).
    const os::LONG object = pending.event == os::EVENT_OBJECT_FOCUS ? -4 : 0;
    pending.proc(pending.hook, pending.event, pending.hwnd, object, 0, pending.eventThread,
                 static_cast<os::DWORD>(pending.time));
    guard.lock();
    return true;
}

os::BOOL SimWorld::Impl::DestroyWindow(os::HWND hwnd) {
    std::unique_lock guard(lock);
    Window* window = FindLive(hwnd);
    if (window == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_WINDOW_HANDLE;
        return os::FALSE;
    }
    // Windows of other programs cannot be destroyed from here. The flag destroying stops a handler
    // of WM_DESTROY that calls DestroyWindow again, which would otherwise go round in circles.
    if (window->standIn || window->destroying) {
        ThreadLastError() = os::ERROR_ACCESS_DENIED;
        return os::FALSE;
    }
    window->destroying = true;
    const os::WNDPROC proc = window->proc;
    guard.unlock();
    // The window stays in the tables until both messages have been handled, so its procedure can
    // still use the handle.
    HandlingScope scope(os::WM_DESTROY, 0);
    proc(hwnd, os::WM_DESTROY, 0, 0);
    {
        // Timers and hot keys die with the window, before WM_NCDESTROY as on Windows.
        std::lock_guard again(lock);
        for (auto it = timers.begin(); it != timers.end();) {
            it = it->first.first == hwnd ? timers.erase(it) : std::next(it);
        }
        std::erase_if(hotKeys, [&](const HotKey& key) { return key.hwnd == hwnd; });
    }
    proc(hwnd, os::WM_NCDESTROY, 0, 0);
    DestroyWindowState(hwnd);
    return os::TRUE;
}

os::BOOL SimWorld::Impl::IsWindow(os::HWND hwnd) {
    std::lock_guard guard(lock);
    return FindLive(hwnd) != nullptr ? os::TRUE : os::FALSE;
}

os::HWND SimWorld::Impl::FindWindowW(const char16_t* className, const char16_t* windowName) {
    std::lock_guard guard(lock);
    // Top of the Z order first: the window created last.
    for (auto it = windowOrder.rbegin(); it != windowOrder.rend(); ++it) {
        const Window& window = windows.at(*it);
        // Child windows are not searched. A null class or title matches everything, so two null
        // arguments give the newest top-level window.
        if (window.parent != nullptr) {
            continue;
        }
        if (className != nullptr && !EqualsNoCase(window.className, className)) {
            continue;
        }
        if (windowName != nullptr && !EqualsNoCase(window.title, windowName)) {
            continue;
        }
        return window.hwnd;
    }
    // Finding nothing is no failure: a last error of 0 lets the caller tell it from one.
    ThreadLastError() = os::ERROR_SUCCESS;
    return nullptr;
}

// Writes the message to the timeline and nothing more; calling the window's handler is left to the
// caller. The two kinds of effect show whether the sender waited for an answer.
void SimWorld::Impl::PostToStandIn(Window window, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam,
                                   bool sent) {
    Effect effect = MakeEffect(sent ? "send" : "post");
    effect.fields = {{"hwnd", HandleText(window.hwnd)},
                     {"to", Utf16ToUtf8(window.title)},
                     {"msg", Decimal(msg)},
                     {"wparam", Decimal(wParam)},
                     {"lparam", std::to_string(lParam)}};
    Record(std::move(effect));
}

os::BOOL SimWorld::Impl::PostMessageW(os::HWND hwnd, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam) {
    std::unique_lock guard(lock);
    if (hwnd != os::HWND_BROADCAST) {
        // One window of the monitor's own (the reader thread's post of every button event) or a thread
        // message: queued directly, with nothing to collect.
        Window* window = hwnd == nullptr ? nullptr : FindLive(hwnd);
        if (hwnd != nullptr && window == nullptr) {
            ThreadLastError() = os::ERROR_INVALID_WINDOW_HANDLE;
            return os::FALSE;
        }
        if (window == nullptr || !window->standIn) {
            // The limit is there so that a sender which outruns the message loop sees the failure
            // it would see on Windows.
            if (posted.size() >= kPostedQueueLimit) {
                ThreadLastError() = os::ERROR_NOT_ENOUGH_QUOTA;
                return os::FALSE;
            }
            // Programs post WM_NULL to their window after a tray menu, and that post takes the
            // window off the waiting list.
            if (msg == os::WM_NULL) {
                menusAwaitingSwitch.erase(hwnd);
            }
            posted.push_back(os::MSG{hwnd, msg, wParam, lParam, static_cast<os::DWORD>(now.load()), {0, 0}});
            const bool wake = WaitersToWake();
            guard.unlock();
            if (wake) {
                changed.notify_all();
            }
            return os::TRUE;
        }
    }
    std::vector<os::HWND> targets;
    if (hwnd == os::HWND_BROADCAST) {
        for (os::HWND each : windowOrder) {
            if (windows.at(each).parent == nullptr) {
                targets.push_back(each);
            }
        }
    } else if (hwnd != nullptr) {
        if (FindLive(hwnd) == nullptr) {
            ThreadLastError() = os::ERROR_INVALID_WINDOW_HANDLE;
            return os::FALSE;
        }
        targets.push_back(hwnd);
    } else {
        targets.push_back(nullptr); // a thread message for the user-interface thread
    }
    std::vector<Window> standIns;
    for (os::HWND target : targets) {
        Window* window = target == nullptr ? nullptr : FindLive(target);
        if (window != nullptr && window->standIn) {
            // A copy is kept, because a handler may remove windows and a pointer into the table
            // would then be stale.
            standIns.push_back(*window);
            continue;
        }
        // A broadcast passes over a queue that is full.
        if (posted.size() < kPostedQueueLimit) {
            posted.push_back(
                os::MSG{target, msg, wParam, lParam, static_cast<os::DWORD>(now.load()), {0, 0}});
        }
    }
    const bool wake = WaitersToWake();
    guard.unlock();
    if (wake) {
        changed.notify_all();
    }
    for (Window& window : standIns) {
        PostToStandIn(window, msg, wParam, lParam, false);
        if (window.handler) {
            window.handler(msg, wParam, lParam);
        }
    }
    return os::TRUE;
}

os::LRESULT SimWorld::Impl::SendMessageW(os::HWND hwnd, os::UINT msg, os::WPARAM wParam, os::LPARAM lParam) {
    std::unique_lock guard(lock);
    if (hwnd == os::HWND_BROADCAST) {
        std::vector<os::HWND> targets;
        for (os::HWND each : windowOrder) {
            if (windows.at(each).parent == nullptr) {
                targets.push_back(each);
            }
        }
        guard.unlock();
        for (os::HWND target : targets) {
            SendMessageW(target, msg, wParam, lParam);
        }
        return 0;
    }
    Window* found = FindLive(hwnd);
    if (found == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    Window window = *found;
    guard.unlock();
    if (!window.standIn) {
        HandlingScope scope(msg, wParam);
        return window.proc(hwnd, msg, wParam, lParam);
    }
    if (window.hung) {
        Effect effect = MakeEffect("send-hung");
        effect.fields = {{"to", Utf16ToUtf8(window.title)}, {"msg", Decimal(msg)}};
        Record(std::move(effect));
        const std::string text = "simulated Windows: SendMessageW(" + Decimal(msg) +
                                 ") to the hung window \"" + Utf16ToUtf8(window.title) +
                                 "\" never returns; on Windows the sender would wait for good";
        // On the user-interface thread the exception reaches the test that runs the world. In a
        // simulated thread nothing would catch it, as CreateThread's body catches WorldEnding
        // alone, so the process is stopped with the message printed.
        if (!OnUiThread()) {
            std::fprintf(stderr, "%s\n", text.c_str());
            std::abort();
        }
        throw SenderBlocked(text);
    }
    const os::LRESULT reply = DeliverToStandIn(window, msg, wParam, lParam);
    // The handler has already run when the delay starts, so its effects carry the time of sending.
    // On the user-interface thread the delay moves the virtual clock and lets other threads and
    // actions run.
    if (window.replyDelay > 0) {
        // A busy program: the sender waits until it answers.
        Sleep(static_cast<os::DWORD>(window.replyDelay));
    }
    return reply;
}

os::LRESULT SimWorld::Impl::DeliverToStandIn(const Window& window, os::UINT msg, os::WPARAM wParam,
                                             os::LPARAM lParam) {
    if (msg == os::WM_COPYDATA) {
        const auto* data = reinterpret_cast<const os::COPYDATASTRUCT*>(lParam);
        Effect effect = MakeEffect("copydata");
        effect.fields = {{"to", Utf16ToUtf8(window.title)},
                         {"dwData", Decimal(data == nullptr ? 0 : data->dwData)},
                         {"cbData", Decimal(data == nullptr ? 0 : data->cbData)}};
        // The bytes are copied because the sender's buffer is valid only during the call. Without
        // a structure the sizes are recorded as 0.
        if (data != nullptr && data->lpData != nullptr) {
            const auto* bytes = static_cast<const std::uint8_t*>(data->lpData);
            effect.bytes.assign(bytes, bytes + data->cbData);
        }
        Record(std::move(effect));
    } else {
        PostToStandIn(window, msg, wParam, lParam, true);
    }
    return window.handler ? window.handler(msg, wParam, lParam) : 0;
}

// Sorts out in advance the cases that time out, and leaves the rest to SendMessageW. It returns 1
// for an answer and 0 for failure; the answer itself goes to result, which is not touched after a
// time-out.
os::LRESULT SimWorld::Impl::SendMessageTimeoutW(os::HWND hwnd, os::UINT msg, os::WPARAM wParam,
                                                os::LPARAM lParam, os::UINT flags, os::UINT timeout,
                                                os::ULONG_PTR* result) {
    std::unique_lock guard(lock);
    Window* found = hwnd == os::HWND_BROADCAST ? nullptr : FindLive(hwnd);
    if (hwnd != os::HWND_BROADCAST && found == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    const Window window = found != nullptr ? *found : Window{};
    guard.unlock();
    const bool hung = window.standIn && window.hung;
    // Only a delay longer than the time-out is late. With a time-out of 300 ms a delay of 500
    // delivers the message, moves the clock by 300 and fails, while a delay of exactly 300 still
    // brings an answer.
    const bool late = window.standIn && !hung && window.replyDelay > static_cast<Millis>(timeout);
    if (hung || late) {
        if (late) {
            // The message arrives; only the answer comes too late for the sender.
            DeliverToStandIn(window, msg, wParam, lParam);
        }
        // SMTO_ABORTIFHUNG: Windows does not wait at all for a window it already considers hung.
        if (late || (flags & os::SMTO_ABORTIFHUNG) == 0) {
            Sleep(timeout);
        }
        Effect effect = MakeEffect("send-timeout");
        effect.fields = {{"to", Utf16ToUtf8(window.title)},
                         {"msg", Decimal(msg)},
                         {"flags", Decimal(flags)},
                         {"timeout", Decimal(timeout)}};
        Record(std::move(effect));
        ThreadLastError() = os::ERROR_TIMEOUT;
        return 0;
    }
    const os::LRESULT reply = SendMessageW(hwnd, msg, wParam, lParam);
    if (result != nullptr) {
        *result = static_cast<os::ULONG_PTR>(reply);
    }
    return 1;
}

// The answers matter to the callers: without TRUE for WM_NCCREATE a window could not be created,
// and the 0 for WM_CREATE lets its creation go on. WM_CLOSE destroys the window.
os::LRESULT SimWorld::Impl::DefWindowProcW(os::HWND hwnd, os::UINT msg, os::WPARAM, os::LPARAM) {
    switch (msg) {
    case os::WM_NCCREATE:
        return os::TRUE;
    case os::WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case os::WM_DEVICECHANGE:
        return os::TRUE;
    default:
        return 0;
    }
}

// The product's own message loop runs through this, in virtual time. It returns TRUE for a
// message, 0 for WM_QUIT and -1 for failure, so the result has three values. The window and range
// filters are not used.
os::BOOL SimWorld::Impl::GetMessageW(os::MSG* msg, os::HWND, os::UINT, os::UINT) {
    if (!OnUiThread() || msg == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_PARAMETER;
        return -1;
    }
    {
        std::lock_guard guard(lock);
        if (failGetMessage) {
            // A loop that takes -1 for true would call again without end. It may do so 999 times;
            // the next call notes a finding and leaves by an exception. A call that does not fail
            // starts the count again.
            if (++failedGetMessagesInRow >= kSpinLimit) {
                findings.push_back("the message loop called GetMessageW again " + std::to_string(kSpinLimit) +
                                   " times after it failed (-1) (" + Site() +
                                   "); on Windows it would spin for good. The world stopped it.");
                throw WorldEnding{};
            }
            ThreadLastError() = os::ERROR_INVALID_PARAMETER;
            return -1;
        }
        failedGetMessagesInRow = 0;
    }
    for (;;) {
        // Actions run first and without the lock, since they may post the very message that is
        // then taken. Window events come next, ahead of messages, as in Pump.
        RunDueActions();
        std::unique_lock guard(lock);
        if (DeliverWinEvent(guard)) {
            continue;
        }
        if (TakeReadyMessage(msg)) {
            if (msg->message == os::WM_QUIT) {
                NoteQuit(*this, *msg);
                return 0;
            }
            return os::TRUE;
        }
        const Millis next = NextEventTime(true);
        if (next < 0) {
            // Nothing is queued, no timer runs, nothing is scheduled and every simulated thread is
            // blocked for good: on Windows the loop would wait forever. Here it ends as if WM_QUIT(0).
            *msg = os::MSG{};
            // This ending does not pass through NoteQuit, so QuitPosted stays false and a test can
            // tell it from a real quit.
            msg->message = os::WM_QUIT;
            return 0;
        }
        guard.unlock();
        // Nothing is ready, so the clock jumps to the next event and no real time is spent
        // waiting.
        AdvanceTo(next);
    }
}

os::LRESULT SimWorld::Impl::DispatchMessageW(const os::MSG* msg) {
    // Thread messages have no window and are dropped here; a loop that wants them has to look at
    // them before dispatching.
    if (msg == nullptr || msg->hwnd == nullptr) {
        return 0;
    }
    std::unique_lock guard(lock);
    Window* window = FindLive(msg->hwnd);
    // The window may have been destroyed between fetching and dispatching the message, so it is
    // looked up again.
    if (window == nullptr || window->standIn) {
        return 0;
    }
    const os::WNDPROC proc = window->proc;
    guard.unlock();
    HandlingScope scope(msg->message, msg->wParam);
    return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void SimWorld::Impl::PostQuitMessage(int exitCode) {
    std::lock_guard guard(lock);
    // Sets a flag and does not queue a message. TakeReadyMessage turns it into WM_QUIT once the
    // posted queue is empty, so messages posted earlier or later are still handled first. A second
    // call replaces the exit code.
    quitPending = true;
    quitPendingCode = exitCode;
    if (WaitersToWake()) {
        changed.notify_all();
    }
}

os::UINT_PTR SimWorld::Impl::SetTimer(os::HWND hwnd, os::UINT_PTR id, os::UINT elapse, void*) {
    std::lock_guard guard(lock);
    Window* window = FindLive(hwnd);
    if (window == nullptr || window->standIn) {
        ThreadLastError() = os::ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    // A period of 1 ms becomes 10. The callback argument is not used, so a timer shows itself
    // through WM_TIMER alone.
    elapse = std::clamp(elapse, kTimerMinimum, kTimerMaximum);
    // A timer is known by window and id. Setting it again replaces the period, starts it from now
    // and moves it behind the others in the order for equal times.
    timers[{hwnd, id}] = Timer{elapse, now.load() + elapse, ++timerOrder};
    if (recordTimers) {
        Effect effect = MakeEffect("timer");
        effect.fields = {{"op", "set"}, {"id", Decimal(id)}, {"elapse", Decimal(elapse)}};
        Record(std::move(effect));
    }
    // 0 would mean failure, so a timer with the id 0 answers 1. It is still stored, sent and
    // killed under 0.
    return id != 0 ? id : 1;
}

os::BOOL SimWorld::Impl::KillTimer(os::HWND hwnd, os::UINT_PTR id) {
    std::lock_guard guard(lock);
    // Timers become messages only when they are fetched, so no WM_TIMER of this timer can be left
    // over in the queue. The effect is recorded even when there was nothing to kill.
    const bool removed = timers.erase({hwnd, id}) > 0;
    if (recordTimers) {
        Effect effect = MakeEffect("timer");
        effect.fields = {{"op", "kill"}, {"id", Decimal(id)}};
        Record(std::move(effect));
    }
    if (!removed) {
        ThreadLastError() = os::ERROR_INVALID_PARAMETER;
        return os::FALSE;
    }
    return os::TRUE;
}

os::LONG SimWorld::Impl::GetWindowLongW(os::HWND hwnd, int index) {
    std::lock_guard guard(lock);
    Window* window = FindLive(hwnd);
    if (window == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    if (index == os::GWL_STYLE) {
        return static_cast<os::LONG>(window->style);
    }
    if (index == GWL_EXSTYLE) {
        return static_cast<os::LONG>(window->exStyle);
    }
    ThreadLastError() = ERROR_INVALID_INDEX;
    return 0;
}

os::HWND SimWorld::Impl::GetDesktopWindow() {
    return desktop;
}

os::HWND SimWorld::Impl::GetForegroundWindow() {
    std::lock_guard guard(lock);
    return foreground;
}

os::BOOL SimWorld::Impl::SetForegroundWindow(os::HWND hwnd) {
    std::lock_guard guard(lock);
    if (FindLive(hwnd) == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_WINDOW_HANDLE;
        return os::FALSE;
    }
    // Every thread of the world belongs to the monitor's process.
    const Window* front = FindLive(foreground);
    const os::DWORD caller = CurrentThreadIdLocked();
    // The front may be taken if no program holds it, if the monitor's own process does, if the
    // caller's input is attached to the front window's thread, or by a grant from a click on a
    // tray icon. The grant is tested last, because erasing it is the test. The two thread ids are
    // sorted as in AttachThreadInput.
    const bool allowed =
        front == nullptr || foreground == desktop || front->processId == monitorProcessId ||
        attachedInput.count({std::min(caller, front->threadId), std::max(caller, front->threadId)}) > 0 ||
        foregroundGrants.erase(monitorProcessId) > 0;
    if (!allowed) {
        // Windows flashes the window's taskbar button instead.
        Effect effect = MakeEffect("foreground-refused");
        effect.fields = {{"hwnd", HandleText(hwnd)}};
        Record(std::move(effect));
        return os::FALSE;
    }
    // A grant is used up by a change of the foreground even if another rule already allowed it, so
    // it does not serve a later call.
    foregroundGrants.erase(monitorProcessId);
    ChangeForeground(hwnd);
    Effect effect = MakeEffect("foreground");
    effect.fields = {{"hwnd", HandleText(hwnd)}};
    Record(std::move(effect));
    return os::TRUE;
}

os::HWND SimWorld::Impl::GetLastActivePopup(os::HWND hwnd) {
    std::lock_guard guard(lock);
    // Pop-up windows are not tracked, so a live window is its own last active popup.
    return FindLive(hwnd) != nullptr ? hwnd : nullptr;
}

os::DWORD SimWorld::Impl::GetWindowThreadProcessId(os::HWND hwnd, os::DWORD* processId) {
    std::lock_guard guard(lock);
    Window* window = FindLive(hwnd);
    if (window == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_WINDOW_HANDLE;
        if (processId != nullptr) {
            *processId = 0;
        }
        return 0;
    }
    if (processId != nullptr) {
        *processId = window->processId;
    }
    return window->threadId;
}

bool SimWorld::Impl::KnownThread(os::DWORD threadId) const {
    if (threadId == 0) {
        return false;
    }
    for (const auto& [key, id] : threadIds) {
        if (id == threadId) {
            return true;
        }
    }
    for (const auto& thread : threads) {
        if (thread->id == threadId && thread->state != SimThread::State::Ended) {
            return true;
        }
    }
    for (const auto& [hwnd, window] : windows) {
        if (window.threadId == threadId) {
            return true;
        }
    }
    return false;
}

os::BOOL SimWorld::Impl::AttachThreadInput(os::DWORD attachFrom, os::DWORD attachTo, os::BOOL attach) {
    std::lock_guard guard(lock);
    // The smaller id goes first, so the link has no direction: attaching 1004 to 4002 and
    // detaching 4002 from 1004 mean the same entry.
    const std::pair<os::DWORD, os::DWORD> pair{std::min(attachFrom, attachTo),
                                               std::max(attachFrom, attachTo)};
    bool ok = attachFrom != attachTo && KnownThread(attachFrom) && KnownThread(attachTo);
    if (ok && attach) {
        attachedInput.insert(pair);
    } else if (ok) {
        // Detaching threads that are not attached fails.
        ok = attachedInput.erase(pair) > 0;
    }
    // The attempt is recorded with its result whether it worked or not, so a test sees failed ones
    // as well.
    Effect effect = MakeEffect("attach");
    effect.fields = {{"op", attach ? "attach" : "detach"},
                     {"from", Decimal(attachFrom)},
                     {"to", Decimal(attachTo)},
                     {"result", ok ? "1" : "0"}};
    Record(std::move(effect));
    if (!ok) {
        ThreadLastError() = os::ERROR_INVALID_PARAMETER;
        return os::FALSE;
    }
    return os::TRUE;
}

os::UINT SimWorld::Impl::RegisterWindowMessageW(const char16_t* name) {
    std::lock_guard guard(lock);
    if (name == nullptr || *name == 0) {
        ThreadLastError() = os::ERROR_INVALID_PARAMETER;
        return 0;
    }
    // A name seen before, with the case of A to Z ignored, gives its old number. The counter moves
    // only when the entry is new, so programs that register the same name agree on the message.
    auto [entry, added] = registeredMessages.try_emplace(Lower(name), nextRegisteredMessage);
    if (added) {
        ++nextRegisteredMessage;
    }
    return entry->second;
}

os::BOOL SimWorld::Impl::RegisterHotKey(os::HWND hwnd, int id, os::UINT modifiers, os::UINT vk) {
    std::lock_guard guard(lock);
    Effect effect = MakeEffect("hotkey");
    // There are two ways to collide: the same window already uses the id, or the combination of
    // modifiers and key is taken by whatever window. A collision changes nothing in the table.
    const bool taken = std::any_of(hotKeys.begin(), hotKeys.end(), [&](const HotKey& key) {
        return (key.hwnd == hwnd && key.id == id) || (key.modifiers == modifiers && key.vk == vk);
    });
    const bool valid = hwnd == nullptr || FindLive(hwnd) != nullptr;
    const bool ok = valid && !taken;
    effect.fields = {{"op", ok ? "register" : "register-failed"},
                     {"id", std::to_string(id)},
                     {"modifiers", Decimal(modifiers)},
                     {"vk", Decimal(vk)}};
    Record(std::move(effect));
    if (!valid) {
        ThreadLastError() = os::ERROR_INVALID_WINDOW_HANDLE;
        return os::FALSE;
    }
    if (taken) {
        ThreadLastError() = ERROR_HOTKEY_ALREADY_REGISTERED;
        return os::FALSE;
    }
    hotKeys.push_back({hwnd, id, modifiers, vk});
    return os::TRUE;
}

os::BOOL SimWorld::Impl::UnregisterHotKey(os::HWND hwnd, int id) {
    std::lock_guard guard(lock);
    auto found = std::find_if(hotKeys.begin(), hotKeys.end(),
                              [&](const HotKey& key) { return key.hwnd == hwnd && key.id == id; });
    Effect effect = MakeEffect("hotkey");
    effect.fields = {{"op", "unregister"}, {"id", std::to_string(id)}};
    // The key is read from the entry before it is erased below, so the effect can say which
    // combination became free.
    if (found != hotKeys.end()) {
        effect.fields.push_back({"modifiers", Decimal(found->modifiers)});
        effect.fields.push_back({"vk", Decimal(found->vk)});
    }
    Record(std::move(effect));
    if (found == hotKeys.end()) {
        ThreadLastError() = ERROR_HOTKEY_NOT_REGISTERED;
        return os::FALSE;
    }
    hotKeys.erase(found);
    return os::TRUE;
}

os::HWINEVENTHOOK SimWorld::Impl::SetWinEventHook(os::DWORD eventMin, os::DWORD eventMax, os::HINSTANCE,
                                                  os::WINEVENTPROC proc, os::DWORD processId,
                                                  os::DWORD threadId, os::DWORD flags) {
    std::lock_guard guard(lock);
    // Only out-of-context hooks are modelled: an in-context one needs a module to load elsewhere.
    if (!winEventHooksOffered || proc == nullptr || eventMin > eventMax || threadId != 0 ||
        flags != os::WINEVENT_OUTOFCONTEXT) {
        ThreadLastError() = os::ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    lastWinEventHook += 4;
    const auto handle = reinterpret_cast<os::HWINEVENTHOOK>(lastWinEventHook);
    // The thread that sets the hook is remembered, because RaiseWinEvent serves only hooks that
    // belong to the user-interface thread.
    winEventHooks.push_back({handle, eventMin, eventMax, proc, processId, CurrentThreadIdLocked()});
    return handle;
}

os::BOOL SimWorld::Impl::UnhookWinEvent(os::HWINEVENTHOOK hook) {
    std::lock_guard guard(lock);
    const std::size_t removed =
        std::erase_if(winEventHooks, [&](const WinEventHook& entry) { return entry.handle == hook; });
    if (removed == 0) {
        ThreadLastError() = os::ERROR_INVALID_HANDLE;
        return os::FALSE;
    }
    // An event raised before the hook ended is not handed to it any more.
    std::erase_if(winEvents, [&](const PendingWinEvent& pending) { return pending.hook == hook; });
    return os::TRUE;
}

// ---------------------------------------------------------------- kernel objects and threads

// Mutexes and semaphores share one namespace, as on Windows: a name that exists is opened again
// (ERROR_ALREADY_EXISTS) when it is of the same kind and refused otherwise. Called with the lock held.
os::HANDLE SimWorld::Impl::CreateNamedObject(std::shared_ptr<KernelObject> object, const char16_t* name,
                                             const char* call) {
    const std::string label = name == nullptr || *name == 0 ? std::string() : "\"" + Utf16ToUtf8(name) + "\"";
    if (name != nullptr && *name != 0) {
        // Names are compared exactly here, unlike class names. When the object exists the new one
        // is dropped with the counts it was given, and the caller gets a second handle to the old
        // one.
        auto found = namedObjects.find(name);
        if (found != namedObjects.end()) {
            if (found->second->kind != object->kind) {
                ThreadLastError() = os::ERROR_INVALID_HANDLE;
                return nullptr;
            }
            const std::uint32_t value = NewHandle(found->second, call, label);
            ThreadLastError() = os::ERROR_ALREADY_EXISTS;
            return reinterpret_cast<os::HANDLE>(static_cast<std::uintptr_t>(value));
        }
    }
    object->name = NullToEmpty(name);
    if (!object->name.empty()) {
        namedObjects[object->name] = object;
    }
    const std::uint32_t value = NewHandle(object, call, label);
    // Success is written explicitly, because callers read the last error after a successful call
    // to learn whether the object existed before.
    ThreadLastError() = os::ERROR_SUCCESS;
    return reinterpret_cast<os::HANDLE>(static_cast<std::uintptr_t>(value));
}

os::HANDLE SimWorld::Impl::CreateMutexW(const void*, os::BOOL, const char16_t* name) {
    std::lock_guard guard(lock);
    // The wish to own the mutex from the start is not used, as a wait on a mutex succeeds at once
    // in any case.
    auto object = std::make_shared<KernelObject>();
    object->kind = KernelObject::Kind::Mutex;
    return CreateNamedObject(std::move(object), name, "CreateMutexW");
}

os::HANDLE SimWorld::Impl::CreateSemaphoreW(const void*, os::LONG initialCount, os::LONG maximumCount,
                                            const char16_t* name) {
    std::lock_guard guard(lock);
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        ThreadLastError() = os::ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    if (refuseSemaphores) {
        ThreadLastError() = os::ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    auto object = std::make_shared<KernelObject>();
    object->kind = KernelObject::Kind::Semaphore;
    object->count = initialCount;
    object->maximum = maximumCount;
    return CreateNamedObject(std::move(object), name, "CreateSemaphoreW");
}

os::BOOL SimWorld::Impl::ReleaseSemaphore(os::HANDLE semaphore, os::LONG releaseCount,
                                          os::LONG* previousCount) {
    bool wake = false;
    {
        std::lock_guard guard(lock);
        auto object = Object(semaphore, KernelObject::Kind::Semaphore);
        if (object == nullptr) {
            ThreadLastError() = os::ERROR_INVALID_HANDLE;
            return os::FALSE;
        }
        if (releaseCount <= 0) {
            ThreadLastError() = os::ERROR_INVALID_PARAMETER;
            return os::FALSE;
        }
        // Written as a difference so that a large releaseCount cannot overflow the sum. With a
        // count of 1 and a maximum of 1, releasing 1 fails and leaves the count as it was; it is
        // not released in part.
        if (releaseCount > object->maximum - object->count) {
            ThreadLastError() = ERROR_TOO_MANY_POSTS;
            return os::FALSE;
        }
        if (previousCount != nullptr) {
            *previousCount = object->count;
        }
        object->count += releaseCount;
        // The question is answered under the lock, and the notification follows after it, so woken
        // threads do not run into a lock that is still held.
        wake = WaitersToWake();
    }
    if (wake) {
        changed.notify_all();
    }
    // The woken thread runs to its next wait before the user-interface thread goes on.
    WaitQuiescent();
    return os::TRUE;
}

// Waits in one of three ways. The user-interface thread moves the clock until the object is
// signalled; a simulated thread blocks and is woken when the clock or the object allows it; a host
// thread of a test waits in real time. A mutex or device returns at once for all of them.
os::DWORD SimWorld::Impl::WaitForSingleObject(os::HANDLE handle, os::DWORD milliseconds) {
    std::unique_lock guard(lock);
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    auto found = value > 0xFFFFFFFFu ? handles.end() : handles.find(static_cast<std::uint32_t>(value));
    if (found == handles.end() || found->second->kind == KernelObject::Kind::Snapshot) {
        ThreadLastError() = os::ERROR_INVALID_HANDLE;
        // Only simulated threads are counted for spinning, because the world can end those by an
        // exception that their body catches.
        if (currentSimThread != nullptr) {
            NoteFailedWait(*currentSimThread, handle);
        }
        return os::WAIT_FAILED;
    }
    if (currentSimThread != nullptr) {
        currentSimThread->failedWaitsInRow = 0;
    }
    // This copy keeps the object alive if another thread closes the handle during the wait.
    std::shared_ptr<KernelObject> object = found->second;
    // Mutex ownership is not modelled: the one mutex of the system only marks a running instance.
    if (object->kind == KernelObject::Kind::Mutex || object->kind == KernelObject::Kind::Device) {
        return os::WAIT_OBJECT_0;
    }
    auto signalled = [&] {
        if (object->kind == KernelObject::Kind::Semaphore) {
            return object->count > 0;
        }
        return object->thread != nullptr && object->thread->state == SimThread::State::Ended;
    };
    // Taking a semaphore uses up one count, so one release lets one waiter through. A thread that
    // has ended stays signalled for every later wait. The lock must be held from the test to this
    // call.
    auto consume = [&] {
        if (object->kind == KernelObject::Kind::Semaphore) {
            --object->count;
        }
        return os::WAIT_OBJECT_0;
    };

    if (OnUiThread()) {
        // The user-interface thread waits in virtual time: the clock runs on to the object's signal
        // (from a scheduled action or a simulated thread) or to the time-out.
        const Millis deadline = milliseconds == os::INFINITE ? -1 : now.load() + milliseconds;
        for (;;) {
            guard.unlock();
            WaitQuiescent();
            guard.lock();
            // The signal is tested before the deadline, so a wait with a time-out of 0 still takes
            // a count that is available.
            if (signalled()) {
                return consume();
            }
            if (deadline >= 0 && now.load() >= deadline) {
                return os::WAIT_TIMEOUT;
            }
            // Timers are left out: this thread fetches no messages while it waits, so a timer
            // could not lead to a signal.
            Millis next = NextEventTime(false);
            if (next < 0 && deadline < 0) {
                // Nothing can ever signal it: on Windows this thread would hang for good.
                ThreadLastError() = os::ERROR_INVALID_HANDLE;
                return os::WAIT_FAILED;
            }
            // The clock goes to the next event or to the deadline, whichever is nearer. With no
            // event in sight the deadline alone remains.
            if (next < 0 || (deadline >= 0 && next > deadline)) {
                next = deadline;
            }
            guard.unlock();
            AdvanceTo(next);
            guard.lock();
        }
    }

    SimThread* self = currentSimThread;
    if (self == nullptr) {
        // A thread the world did not start (a test's own helper): a plain wait, in real time.
        ++plainWaiters;
        if (milliseconds == os::INFINITE) {
            changed.wait(guard, [&] { return ending || signalled(); });
        } else {
            changed.wait_for(guard, std::chrono::milliseconds(milliseconds),
                             [&] { return ending || signalled(); });
        }
        --plainWaiters;
        // The world's end also leads here, so a helper thread sees a time-out then and no
        // exception.
        if (!signalled()) {
            return os::WAIT_TIMEOUT;
        }
        // Taking the count may leave a simulated thread that was about to wake blocked after all.
        settled.notify_all();
        return consume();
    }
    // State, object and deadline are set together under the lock before settled is notified, as
    // Quiescent reads them to decide that this thread has come to rest.
    self->state = SimThread::State::Waiting;
    self->waitingOn = object;
    self->deadline = milliseconds == os::INFINITE ? -1 : now.load() + milliseconds;
    settled.notify_all();
    changed.wait(guard, [&] { return ending || Satisfiable(*self); });
    self->state = SimThread::State::Running;
    self->waitingOn = nullptr;
    self->deadline = -1;
    // The exception leaves through the product's code and runs its destructors on the way to
    // CreateThread's body.
    if (ending) {
        throw WorldEnding{};
    }
    // The lock has been held since the condition was found true. If the object is signalled the
    // thread takes it, even at the very moment of the deadline; otherwise it was the time that ran
    // out.
    return signalled() ? consume() : os::WAIT_TIMEOUT;
}

// Starts a real host thread and lets it run up to its first wait before the user-interface thread
// goes on. The creation flags are not used, so a thread does not start suspended.
os::HANDLE SimWorld::Impl::CreateThread(const void*, std::size_t, os::THREAD_START_ROUTINE start,
                                        void* parameter, os::DWORD, os::DWORD* threadId) {
    std::uint32_t value = 0;
    {
        std::lock_guard guard(lock);
        auto record = std::make_unique<SimThread>();
        record->id = nextThreadId.fetch_add(4);
        // The record sits behind a unique_ptr, so this address stays good when the list of threads
        // grows. The new thread and the kernel object both keep it.
        SimThread* self = record.get();
        auto object = std::make_shared<KernelObject>();
        object->kind = KernelObject::Kind::Thread;
        object->thread = self;
        self->origin = Origin{"CreateThread", "", Site()};
        value = NewHandle(object, "CreateThread", "(thread " + std::to_string(self->id) + ")");
        if (threadId != nullptr) {
            *threadId = self->id;
        }
        // The thread starts while the lock is held, so its first call that needs the lock waits
        // until its record is in the list.
        self->thread = std::thread([this, self, start, parameter] {
            currentSimThread = self;
            os::DWORD code = 0;
            try {
                code = start(parameter);
            } catch (const WorldEnding&) {
                code = 0;
            }
            // The exit code and the end are set under the lock, and both conditions are notified:
            // changed for those who wait on the thread's handle, settled for the user-interface
            // thread.
            std::lock_guard done(lock);
            self->exitCode = code;
            self->state = SimThread::State::Ended;
            changed.notify_all();
            settled.notify_all();
        });
        threads.push_back(std::move(record));
    }
    // The new thread runs until its first wait before the user-interface thread goes on.
    WaitQuiescent();
    return reinterpret_cast<os::HANDLE>(static_cast<std::uintptr_t>(value));
}

os::BOOL SimWorld::Impl::CloseHandle(os::HANDLE handle) {
    std::unique_lock guard(lock);
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    auto found = value > 0xFFFFFFFFu ? handles.end() : handles.find(static_cast<std::uint32_t>(value));
    if (found == handles.end()) {
        ThreadLastError() = os::ERROR_INVALID_HANDLE;
        return os::FALSE;
    }
    // The object may live on after this: other handles, waiting threads and, through its name, the
    // table hold it too. Closing a thread's handle does not end the thread.
    std::shared_ptr<KernelObject> object = found->second;
    handles.erase(found);
    handleOrigins.erase(static_cast<std::uint32_t>(value));
    if (object->kind == KernelObject::Kind::Device && object->callsInProgress > 0) {
        findings.push_back("CloseHandle of the device (" + Site() +
                           ") while a DeviceIoControl on the same handle has not returned: the call may use "
                           "a closed handle, or one that Windows has given to another object meanwhile");
    }
    // With its last handle the name goes too, so creating an object of that name later makes a new
    // one and does not report ERROR_ALREADY_EXISTS.
    if (--object->handleCount == 0 && !object->name.empty()) {
        namedObjects.erase(object->name);
    }
    if (object->kind == KernelObject::Kind::Device) {
        // The driver is told with the lock held, so it must not take the lock again in this call.
        driver->Closed(*object);
        Effect effect = MakeEffect("device");
        effect.fields = {{"op", "close"}};
        Record(std::move(effect));
    }
    return os::TRUE;
}

os::DWORD SimWorld::Impl::GetLastError() {
    return ThreadLastError();
}

void SimWorld::Impl::SetLastError(os::DWORD error) {
    ThreadLastError() = error;
}

// On the user-interface thread a sleep runs the clock forward: actions and simulated threads go
// on, but no messages are dispatched. A simulated thread blocks until its deadline. A host thread
// that the world did not start returns at once.
void SimWorld::Impl::Sleep(os::DWORD milliseconds) {
    if (OnUiThread()) {
        AdvanceTo(now.load() + static_cast<Millis>(milliseconds));
        return;
    }
    SimThread* self = currentSimThread;
    if (self == nullptr || milliseconds == 0) {
        return;
    }
    std::unique_lock guard(lock);
    self->state = SimThread::State::Waiting;
    self->waitingOn = nullptr;
    // An endless sleep has no deadline, so only the end of the world wakes it, by WorldEnding.
    self->deadline = milliseconds == os::INFINITE ? -1 : now.load() + milliseconds;
    settled.notify_all();
    changed.wait(guard, [&] { return ending || Satisfiable(*self); });
    self->state = SimThread::State::Running;
    self->deadline = -1;
    if (ending) {
        throw WorldEnding{};
    }
}

os::DWORD SimWorld::Impl::GetCurrentThreadId() {
    std::lock_guard guard(lock);
    return CurrentThreadIdLocked();
}

// ---------------------------------------------------------------- critical sections

void SimWorld::Impl::InitializeCriticalSection(os::CRITICAL_SECTION* section) {
    std::lock_guard guard(lock);
    auto object = std::make_shared<KernelObject>();
    object->kind = KernelObject::Kind::CriticalSection;
    // The state is kept under the address of the section and nothing is written into it, so a
    // section must not be moved or copied while in use. Initialising it again replaces the state.
    criticalSections[section] = std::move(object);
}

void SimWorld::Impl::EnterCriticalSection(os::CRITICAL_SECTION* section) {
    std::unique_lock guard(lock);
    std::shared_ptr<KernelObject>& entry = criticalSections[section];
    if (entry == nullptr) {
        findings.push_back("EnterCriticalSection on a critical section that was never initialised (" +
                           Site() + ")");
        entry = std::make_shared<KernelObject>();
        entry->kind = KernelObject::Kind::CriticalSection;
    }
    // Held by value, because the reference into the map would be lost if another thread deleted
    // the section while this one waits.
    const std::shared_ptr<KernelObject> object = entry;
    const os::DWORD self = CurrentThreadIdLocked();
    auto take = [&] {
        object->owner = self;
        ++object->recursion;
    };
    // The owner may enter again and has to leave as often as it entered; recursion counts that.
    if (object->owner == self || object->owner == 0) {
        take();
        return;
    }
    if (OnUiThread()) {
        // The owner runs on while the clock runs to the scheduled actions (a held read let go ...).
        for (;;) {
            guard.unlock();
            WaitQuiescent();
            guard.lock();
            if (object->owner == 0) {
                take();
                return;
            }
            // Time must run on here, since the owner may be sleeping or waiting for an action.
            // Messages are not dispatched meanwhile, so timers are left out of the search for the
            // next event.
            const Millis next = NextEventTime(false);
            if (next < 0) {
                std::fprintf(stderr,
                             "simulated Windows: the user-interface thread waits for a critical section that "
                             "thread %u holds while it waits for something that can never come (%s): a "
                             "deadlock; stopping\n",
                             static_cast<unsigned>(object->owner), Site().c_str());
                std::abort();
            }
            guard.unlock();
            AdvanceTo(next);
            guard.lock();
        }
    }
    SimThread* thread = currentSimThread;
    if (thread == nullptr) {
        ++plainWaiters;
        changed.wait(guard, [&] { return object->owner == 0; });
        --plainWaiters;
        take();
        // Taking the section may leave a simulated thread that was about to get it blocked again,
        // so the test for rest has to be repeated.
        settled.notify_all();
        return;
    }
    thread->state = SimThread::State::Waiting;
    thread->waitingOn = object;
    settled.notify_all();
    changed.wait(guard, [&] { return ending || object->owner == 0; });
    thread->state = SimThread::State::Running;
    thread->waitingOn = nullptr;
    if (ending) {
        throw WorldEnding{};
    }
    // Still under the lock under which the owner was seen to be 0, so no other thread can come in
    // between.
    take();
}

void SimWorld::Impl::LeaveCriticalSection(os::CRITICAL_SECTION* section) {
    bool wake = false;
    {
        std::lock_guard guard(lock);
        auto found = criticalSections.find(section);
        // Leaving a section held by someone else is noted and otherwise ignored, so the real owner
        // keeps it.
        if (found == criticalSections.end() || found->second->owner != CurrentThreadIdLocked()) {
            findings.push_back("LeaveCriticalSection by a thread that does not hold it (" + Site() + ")");
            return;
        }
        KernelObject& object = *found->second;
        // Only the outermost leave frees the section. With two entries the first leave brings the
        // count to 1 and wakes nobody.
        if (--object.recursion == 0) {
            object.owner = 0;
            wake = WaitersToWake();
        }
    }
    if (wake) {
        changed.notify_all();
        // The thread that takes it runs to its next wait before the user-interface thread goes on.
        WaitQuiescent();
    }
}

void SimWorld::Impl::DeleteCriticalSection(os::CRITICAL_SECTION* section) {
    std::lock_guard guard(lock);
    auto found = criticalSections.find(section);
    // The finding does not stop the deletion. Threads that already wait keep the old state through
    // their own copy of the pointer.
    if (found != criticalSections.end() && found->second->owner != 0) {
        findings.push_back("DeleteCriticalSection of a critical section that thread " +
                           std::to_string(found->second->owner) + " holds (" + Site() + ")");
    }
    if (found != criticalSections.end()) {
        criticalSections.erase(found);
    }
}

// ---------------------------------------------------------------- sessions, common controls, GDI+

os::BOOL SimWorld::Impl::WTSRegisterSessionNotification(os::HWND hwnd, os::DWORD) {
    std::lock_guard guard(lock);
    if (FindLive(hwnd) == nullptr) {
        ThreadLastError() = os::ERROR_INVALID_WINDOW_HANDLE;
        return os::FALSE;
    }
    sessionWindows.insert(hwnd);
    Effect effect = MakeEffect("session");
    effect.fields = {{"op", "register"}};
    Record(std::move(effect));
    return os::TRUE;
}

os::BOOL SimWorld::Impl::WTSUnRegisterSessionNotification(os::HWND hwnd) {
    std::lock_guard guard(lock);
    sessionWindows.erase(hwnd);
    Effect effect = MakeEffect("session");
    effect.fields = {{"op", "unregister"}};
    Record(std::move(effect));
    return os::TRUE;
}

os::BOOL SimWorld::Impl::InitCommonControlsEx(const os::INITCOMMONCONTROLSEX* init) {
    // The size field has to match the structure exactly, which is how Windows tells versions of it
    // apart. No controls are set up.
    if (init == nullptr || init->dwSize != sizeof(os::INITCOMMONCONTROLSEX)) {
        return os::FALSE;
    }
    return os::TRUE;
}

int SimWorld::Impl::GdiplusStartup(os::ULONG_PTR* token) {
    if (token == nullptr) {
        return 2; // Gdiplus::InvalidParameter
    }
    *token = 0x6D1;
    return 0; // Gdiplus::Ok
}

void SimWorld::Impl::GdiplusShutdown(os::ULONG_PTR) {}

// ---------------------------------------------------------------- diagnostics

void SimWorld::Impl::OutputDebugStringW(const char16_t* text) {
    // Needs no lock, so it can be called from whatever thread and inside a handler. A null text is
    // recorded as empty.
    Effect effect = MakeEffect("debug");
    effect.fields = {{"text", Utf16ToUtf8(NullToEmpty(text))}};
    Record(std::move(effect));
}

os::DWORD SimWorld::Impl::FormatMessageW(os::DWORD flags, const void*, os::DWORD messageId, os::DWORD,
                                         char16_t* buffer, os::DWORD size, void*) {
#ifdef TOVIK_SIM_HAS_TEXT
    return FormatSystemMessage(flags, messageId, buffer, size);
#else
    (void)flags;
    (void)messageId;
    (void)buffer;
    (void)size;
    ThreadLastError() = 317; // ERROR_MR_MID_NOT_FOUND
    return 0;
#endif
}

// ---------------------------------------------------------------- SimWorld

SimWorld::SimWorld() : impl_(std::make_unique<Impl>()) {
    ThreadLastError() = 0;
    os::Ports ports;
    ports.windows = impl_.get();
    ports.input = impl_.get();
    ports.menus = impl_.get();
    ports.shell = impl_.get();
    ports.sessions = impl_.get();
    ports.kernel = impl_.get();
    ports.devices = impl_.get();
    ports.processes = impl_.get();
    ports.diagnostics = impl_.get();
    ports.registry = &RegistryPortOf(*impl_->registry);
#ifdef TOVIK_SIM_HAS_TEXT
    auto codePages = std::make_shared<SimCodePages>();
    auto files = std::make_shared<SimFiles>();
    // The callback takes the world's lock, which is why a file must not be opened while that lock
    // is held. The plain pointer is good as long as the files object lives inside the Impl.
    files->SetSite([impl = impl_.get()] {
        std::lock_guard guard(impl->lock);
        return impl->Site();
    });
    ports.codePages = codePages.get();
    ports.files = files.get();
    // Keeps both objects alive for as long as the Impl, since the ports hold no ownership.
    impl_->textParts = std::make_shared<std::pair<std::shared_ptr<SimCodePages>, std::shared_ptr<SimFiles>>>(
        codePages, files);
#endif
    os::InstallPorts(ports);
}

SimWorld::~SimWorld() {
    // The findings are gathered before the threads are ended; afterwards every thread would have
    // ended and none could be reported as still running.
    for (const std::string& finding : impl_->EndFindings()) {
        Report(finding);
    }
    // The threads end first (they may still call the ports while unwinding), then the ports go.
    impl_.reset();
    os::InstallPorts(os::Ports{});
}

Millis SimWorld::Now() const {
    return impl_->now.load();
}

// Runs the world for a span and leaves the clock at its end even if nothing happens. It may stand
// later if a handler slept past the end.
void SimWorld::RunFor(Millis ms) {
    impl_->Pump(impl_->now.load() + ms, false);
}

// Stops as soon as nothing more is due within the limit, and then the clock stays at the last
// event. Running timers count as events, so with one of them the run lasts for nearly the whole
// limit.
void SimWorld::RunUntilIdle(Millis limit) {
    impl_->Pump(impl_->now.load() + limit, true);
}

// The time is absolute and not a delay from now. An action for a time already past runs at the
// next advance. It is called without the lock on the user-interface thread and may use the world
// freely.
void SimWorld::At(Millis time, std::function<void()> action) {
    std::lock_guard guard(impl_->lock);
    impl_->actions.emplace(time, std::move(action));
}

bool SimWorld::QuitPosted() const {
    std::lock_guard guard(impl_->lock);
    return impl_->quitSeen;
}

int SimWorld::QuitCode() const {
    std::lock_guard guard(impl_->lock);
    return impl_->quitCode;
}

// Forgets the quit so that the world dispatches again. Posted messages, timers and windows stay as
// they are.
void SimWorld::NewMessageLoop() {
    std::lock_guard guard(impl_->lock);
    impl_->quitSeen = false;
    impl_->quitPending = false;
    impl_->quitCode = 0;
}

Timeline& SimWorld::timeline() {
    return impl_->effects;
}

void SimWorld::RecordTimers(bool on) {
    std::lock_guard guard(impl_->lock);
    impl_->recordTimers = on;
}

void SimWorld::SetVersion(os::DWORD platformId, os::DWORD major, os::DWORD minor) {
    std::lock_guard guard(impl_->lock);
    impl_->versionPlatform = platformId;
    impl_->versionMajor = major;
    impl_->versionMinor = minor;
}

void SimWorld::SetModulePath(const std::u16string& path) {
    std::lock_guard guard(impl_->lock);
    impl_->modulePath = path;
}

void SimWorld::MapDrive(char16_t drive, const std::string& hostFolder) {
#ifdef TOVIK_SIM_HAS_TEXT
    auto parts =
        std::static_pointer_cast<std::pair<std::shared_ptr<SimCodePages>, std::shared_ptr<SimFiles>>>(
            impl_->textParts);
    parts->second->MapDrive(drive, hostFolder);
#else
    (void)drive;
    (void)hostFolder;
#endif
}

void SimWorld::SetMessageExtraInfo(os::LPARAM value) {
    std::lock_guard guard(impl_->lock);
    impl_->messageExtraInfo = value;
}

os::HWND SimWorld::Impl::AddStandInWindow(const StandInWindow& standIn, std::uint32_t processId) {
    Window window;
    window.hwnd = NewWindowHandle();
    window.className = standIn.className;
    window.title = standIn.title;
    window.style = standIn.style;
    window.standIn = true;
    window.handler = standIn.handler;
    window.hung = standIn.hung;
    window.replyDelay = standIn.replyDelay;
    window.processId = processId;
    window.threadId = processId + 2; // the program's main thread; process ids are multiples of 4
    windows[window.hwnd] = window;
    windowOrder.push_back(window.hwnd);
    return window.hwnd;
}

os::HWND SimWorld::AddWindow(const StandInWindow& window) {
    std::lock_guard guard(impl_->lock);
    std::uint32_t processId = window.processId;
    // Without a process id the window gets a program of its own. Windows added with the same id
    // belong to one program and share its thread, which matters for focus events and attached
    // input.
    if (processId == 0) {
        processId = impl_->NewProcess(u"standin.exe");
    }
    return impl_->AddStandInWindow(window, processId);
}

void SimWorld::RemoveWindow(os::HWND hwnd) {
    {
        std::lock_guard guard(impl_->lock);
        Window* window = impl_->FindLive(hwnd);
        // Windows of the monitor and the desktop are left alone. The inner block ends before
        // DestroyWindowState is called, because that takes the lock again. The window's handler is
        // not told.
        if (window == nullptr || !window->standIn || hwnd == impl_->desktop) {
            return;
        }
    }
    impl_->DestroyWindowState(hwnd);
}

std::uint32_t SimWorld::AddProcess(const std::u16string& exeName) {
    std::lock_guard guard(impl_->lock);
    return impl_->NewProcess(exeName);
}

// Changes the front as a user would: the rules of SetForegroundWindow do not apply and no effect
// is recorded.
void SimWorld::SetForeground(os::HWND hwnd) {
    std::lock_guard guard(impl_->lock);
    impl_->ChangeForeground(hwnd);
}

void SimWorld::RaiseForegroundEvents(bool raised) {
    std::lock_guard guard(impl_->lock);
    impl_->foregroundEventsRaised = raised;
}

// Reports a focus move without changing the front window, as when the focus passes between
// controls inside a program.
void SimWorld::MoveFocus(os::HWND hwnd) {
    std::lock_guard guard(impl_->lock);
    impl_->RaiseWinEvent(os::EVENT_OBJECT_FOCUS, hwnd);
}

void SimWorld::OfferWinEventHooks(bool offered) {
    std::lock_guard guard(impl_->lock);
    impl_->winEventHooksOffered = offered;
}

std::size_t SimWorld::WinEventHookCount() const {
    std::lock_guard guard(impl_->lock);
    return impl_->winEventHooks.size();
}

void SimWorld::AddProgram(const StandInProgram& program) {
    std::lock_guard guard(impl_->lock);
    impl_->programs.push_back(program);
}

void SimWorld::PressHotKey(int id) {
    os::HWND target = nullptr;
    os::LPARAM keys = 0;
    {
        std::lock_guard guard(impl_->lock);
        for (const HotKey& key : impl_->hotKeys) {
            if (key.id == id) {
                target = key.hwnd;
                // Packed as WM_HOTKEY has it, with the key in the high word and the modifiers in
                // the low one: Ctrl (2) with F5 (0x74) gives 0x740002.
                keys = static_cast<os::LPARAM>((key.vk << 16) | (key.modifiers & 0xFFFF));
                break;
            }
        }
        // An id that is unknown, or that was registered without a window, posts nothing.
        if (target == nullptr) {
            return;
        }
    }
    impl_->PostMessageW(target, os::WM_HOTKEY, static_cast<os::WPARAM>(id), keys);
}

void SimWorld::SessionChange(os::WPARAM event) {
    std::vector<os::HWND> targets;
    {
        std::lock_guard guard(impl_->lock);
        // The windows are copied so that the lock is free when PostMessageW takes it.
        targets.assign(impl_->sessionWindows.begin(), impl_->sessionWindows.end());
    }
    for (os::HWND hwnd : targets) {
        impl_->PostMessageW(hwnd, os::WM_WTSSESSION_CHANGE, event, 1);
    }
}

void SimWorld::BroadcastDeviceChange() {
    std::vector<os::HWND> targets;
    {
        std::lock_guard guard(impl_->lock);
        for (os::HWND hwnd : impl_->windowOrder) {
            const Window& window = impl_->windows.at(hwnd);
            if (!window.standIn && window.parent == nullptr && window.threadId == impl_->uiThreadId) {
                targets.push_back(hwnd);
            }
        }
    }
    for (os::HWND hwnd : targets) {
        impl_->PostMessageW(hwnd, os::WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    }
}

void SimWorld::ChooseMenuCommand(os::UINT command) {
    std::lock_guard guard(impl_->lock);
    impl_->chosenCommand = command;
}

void SimWorld::ClickTray(os::UINT mouseMessage) {
    std::vector<TrayEntry> icons;
    {
        std::lock_guard guard(impl_->lock);
        icons = impl_->tray;
        // The shell lets the owner of a clicked icon take the foreground (AllowSetForegroundWindow).
        for (const TrayEntry& icon : icons) {
            if (const Window* owner = impl_->FindLive(icon.hwnd)) {
                impl_->foregroundGrants.insert(owner->processId);
            }
        }
    }
    for (const TrayEntry& icon : icons) {
        // Every icon receives the click, as no single one is chosen. An icon without a callback
        // message has not asked for mouse messages and is passed over.
        if (icon.callbackMessage != 0) {
            impl_->PostMessageW(icon.hwnd, icon.callbackMessage, icon.id,
                                static_cast<os::LPARAM>(mouseMessage));
        }
    }
}

std::vector<SimWorld::TrayIcon> SimWorld::TrayIcons() const {
    std::lock_guard guard(impl_->lock);
    std::vector<TrayIcon> icons;
    for (const TrayEntry& entry : impl_->tray) {
        icons.push_back({entry.hwnd, entry.id, entry.tip});
    }
    return icons;
}

void SimWorld::RestartShell() {
    {
        std::lock_guard guard(impl_->lock);
        // A new shell knows no icons, so a program has to add its own again when it receives the
        // message below.
        impl_->tray.clear();
        impl_->Record(impl_->MakeEffect("shell-restart"));
    }
    // Gives the same number that a program got when it registered this name, so it recognises the
    // broadcast. Both calls take the lock themselves and have to stand outside the block.
    const os::UINT taskbarCreated = impl_->RegisterWindowMessageW(u"TaskbarCreated");
    impl_->PostMessageW(os::HWND_BROADCAST, taskbarCreated, 0, 0);
}

SimRegistry& SimWorld::registry() {
    return *impl_->registry;
}

SimDriver& SimWorld::driver() {
    return *impl_->driver;
}

// Finds what the product's own search by title would find: top-level windows, newest first, with
// the case of A to Z ignored.
os::HWND SimWorld::FindWindowByTitle(const std::u16string& title) const {
    return impl_->FindWindowW(nullptr, title.c_str());
}

bool SimWorld::TimerRunning(os::HWND hwnd, os::UINT_PTR id) const {
    std::lock_guard guard(impl_->lock);
    return impl_->timers.count({hwnd, id}) > 0;
}

bool SimWorld::HotKeyRegistered(int id, os::UINT* modifiers, os::UINT* vk) const {
    std::lock_guard guard(impl_->lock);
    for (const HotKey& key : impl_->hotKeys) {
        if (key.id == id) {
            // The outputs are optional, and they are left untouched when the id is not registered.
            if (modifiers != nullptr) {
                *modifiers = key.modifiers;
            }
            if (vk != nullptr) {
                *vk = key.vk;
            }
            return true;
        }
    }
    return false;
}

void SimWorld::ExpectOpenAtEnd(os::HANDLE handle, const std::string& why) {
    std::lock_guard guard(impl_->lock);
    // The kind is part of the key, so announcing a kernel handle does not excuse a menu or
    // registry key of the same value. The three overloads differ in that kind alone.
    impl_->expectedOpen[ExpectKey(kKernelHandle, handle)] = why;
}

void SimWorld::ExpectOpenAtEnd(os::HKEY key, const std::string& why) {
    std::lock_guard guard(impl_->lock);
    impl_->expectedOpen[ExpectKey(kRegistryKey, key)] = why;
}

void SimWorld::ExpectOpenAtEnd(os::HMENU menu, const std::string& why) {
    std::lock_guard guard(impl_->lock);
    impl_->expectedOpen[ExpectKey(kMenu, menu)] = why;
}

std::vector<std::string> SimWorld::Findings() const {
    // A view of the present moment: threads that still run and handles that are still open are
    // listed, even if they would end or be closed later.
    return impl_->EndFindings();
}

std::size_t SimWorld::LiveThreads() const {
    std::lock_guard guard(impl_->lock);
    return static_cast<std::size_t>(
        std::count_if(impl_->threads.begin(), impl_->threads.end(),
                      [](const auto& thread) { return thread->state != SimThread::State::Ended; }));
}

void SimWorld::FailGetMessage(bool fail) {
    std::lock_guard guard(impl_->lock);
    impl_->failGetMessage = fail;
    // The count of failures starts again with either setting, so an earlier series does not
    // shorten the next one.
    impl_->failedGetMessagesInRow = 0;
}

void SimWorld::RefuseSemaphores(bool refuse) {
    std::lock_guard guard(impl_->lock);
    impl_->refuseSemaphores = refuse;
}

bool SimWorld::MutexExists(const std::u16string& name) const {
    std::lock_guard guard(impl_->lock);
    // The name has to match exactly. It is found as long as one handle to the mutex is open, which
    // is how a second instance would see that the first is running.
    auto found = impl_->namedObjects.find(name);
    return found != impl_->namedObjects.end() && found->second->kind == KernelObject::Kind::Mutex;
}

} // namespace sim
