// Patterns of cuts through a real socket with the editor shown: the
// plug-in module loaded as the host loads it, its editor in a real window
// on the display, idled as the host's idle timer does; the connection
// switched on with the Connect switch and chosen in the Utilities menu,
// with real pointer and key events, and a change dragged on the Balance
// fader at every cut. The same patterns and checks as headless; the
// connection's giving up shows in the plug-in's trace.
#include "CutPatterns.h"
#include "display_harness.h"

#include "foundation/RM.h"
#include "foundation/ResConverters.h"
#include "foundation/XMLText.h"
#include "hosting/PluginInterface.h"
#include "sim/SimDaemon.h"
#include "ui/GMRenderer.h"
#include "ui/KMWindowManager.h"

#include <dlfcn.h>
#include <sys/socket.h>
#ifdef KV_CUT_SOAK
#include <csignal>
#include <execinfo.h>
#include <pthread.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#endif

#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>
// The generic box needs the toolkit's box declared first.
#include <wx/generic/msgdlgg.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>

// Xlib's macros come after every C++ header that they could break.
#include <X11/Xlib.h>

namespace {

using namespace cuts;

const char* const kNames[] = {
#define KP_ENTRY(name, params) #name,
#include "hosting/PluginEntryPoints.def"
#undef KP_ENTRY
};

constexpr int kBalance = 122;
constexpr int kLink = 123;
constexpr int kConnectivity = 177;

// The middle of a control or tool-bar button of the editor's layout
// ("Rect" is top, left, bottom, right).
struct Spot {
    int x = -1, y = -1;
};

Spot SpotOf(const fs::path& module, const std::string& cls, const std::string& key) {
    Spot spot;
    KTResContainerType* container = nullptr;
    kvXML::CXMLElement* root = nullptr;
    KTResourceType* resource = nullptr;
    if (RMOpenResContainer(kvFM::KCStPath(module.string()), 0, container) != eNoErr)
        return spot;
    auto take = [&](const kvXML::CXMLElement& e) {
        std::string rect;
        int top = 0, left = 0, bottom = 0, right = 0;
        char comma = 0;
        std::istringstream in(e.GetAttrib("Rect", rect) ? rect : "");
        if (in >> top >> comma >> left >> comma >> bottom >> comma >> right)
            spot = {(left + right) / 2, (top + bottom) / 2};
    };
    if (GetXMLResource(container, KCFourCC(KV_FOURCC("XGUI")), 1000, root, resource) == 0 && root)
        for (const kvXML::CXMLElement* e : root->children) {
            std::string c, value;
            if (std::string(e->name.c_str()) == "ToolBar" && cls == "ToolBar") {
                for (const kvXML::CXMLElement* b : e->children)
                    if (b->GetAttrib("Name", value) && value == key)
                        take(*b);
            } else if (e->GetAttrib("Class", c) && c == cls && e->GetAttrib("Params", value) &&
                       value == key) {
                take(*e);
            }
        }
    RMReleaseResource(resource);
    RMCloseResContainer(container);
    return spot;
}

// The title of the top-level window under the pointer, as the display
// stacks them ("" for none, or one without a title).
std::string WindowUnderPointer() {
    ::Display* d = ::XOpenDisplay(nullptr);
    if (!d)
        return "(no display)";
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    std::string title;
    char* name = nullptr;
    if (::XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &x, &y, &mask) &&
        child != 0 && ::XFetchName(d, child, &name) && name) {
        title = name;
        ::XFree(name);
    }
    ::XCloseDisplay(d);
    return title;
}

// What the plug-in's trace says, read as it grows.
class TraceFile {
public:
    explicit TraceFile(fs::path path) : path_(std::move(path)) {}
    // Whether `line` was written since the start.
    bool Saw(const std::string& line) {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(read_));
        std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        read_ += fresh.size();
        // The end of the last read, for a line written across two reads.
        tail_ += fresh;
        if (tail_.find(line) != std::string::npos)
            seen_ = true;
        if (tail_.size() > line.size())
            tail_.erase(0, tail_.size() - line.size());
        return seen_;
    }

private:
    fs::path path_;
    size_t read_ = 0;
    std::string tail_;
    bool seen_ = false;
};

const std::string kGivenUp = "DulmDSP: ReadVersion failed, No valid board has been detected";

// The display server's threads (found as the peer of an X connection of
// our own; none when the server is not ours): the GUI thread waits for it
// at every drawing and event it asks for.
class DisplayServer {
public:
    DisplayServer() {
        ::Display* d = ::XOpenDisplay(nullptr);
        if (!d)
            return;
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(ConnectionNumber(d), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
            peer.pid > 0 && peer.uid == ::getuid())
            pid_ = peer.pid;
        ::XCloseDisplay(d);
    }
    // Its threads' time so far queued for a processor.
    Steady::duration QueuedSoFar() const {
        unsigned long long total = 0;
        if (pid_ <= 0)
            return {};
        std::error_code error;
        const fs::path tasks = "/proc/" + std::to_string(pid_) + "/task";
        for (const fs::directory_entry& task : fs::directory_iterator(tasks, error)) {
            std::ifstream in(task.path() / "schedstat");
            unsigned long long running = 0, queued = 0;
            if (in >> running >> queued)
                total += queued;
        }
        return std::chrono::duration_cast<Steady::duration>(std::chrono::nanoseconds(total));
    }
    bool Found() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

// Where the GUI thread's time went, so far: on a processor, queued for one
// (/proc's schedstat), and the time the threads it waits for (the board's,
// the display server's) were queued for one.
struct SchedMark {
    Steady::time_point at = Steady::now();
    Steady::duration running{}, queued{}, othersQueued{};

    static SchedMark Now(const std::function<Steady::duration()>& othersQueuedSoFar) {
        SchedMark m;
        std::ifstream in("/proc/thread-self/schedstat");
        unsigned long long running = 0, queued = 0;
        in >> running >> queued;
        m.running = std::chrono::duration_cast<Steady::duration>(std::chrono::nanoseconds(running));
        m.queued = std::chrono::duration_cast<Steady::duration>(std::chrono::nanoseconds(queued));
        m.othersQueued = othersQueuedSoFar ? othersQueuedSoFar() : Steady::duration{};
        return m;
    }
};

// The GUI thread's time from `from` to `to` that was the editor's: the
// wall time less the GUI thread's own wait for a processor, and less the
// time the threads it waits for waited for one, as far as the GUI thread
// slept meanwhile (while it ran or was queued, it waited for none of them).
struct SchedSplit {
    Steady::duration wall{}, running{}, queued{}, slept{}, othersQueued{}, held{};

    SchedSplit() = default;
    SchedSplit(const SchedMark& from, const SchedMark& to)
        : wall(to.at - from.at), running(to.running - from.running),
          queued(to.queued - from.queued), othersQueued(to.othersQueued - from.othersQueued) {
        slept = std::max(wall - running - queued, Steady::duration{});
        held = std::max(wall - queued - std::min(othersQueued, slept), Steady::duration{});
    }
    std::string Said() const {
        auto ms = [](Steady::duration d) {
            return std::to_string(std::chrono::duration_cast<milliseconds>(d).count());
        };
        return ms(wall) + " ms in all: the GUI thread ran " + ms(running) + " ms, was queued " +
               ms(queued) + " ms and slept " + ms(slept) +
               " ms, while the board's and the display server's threads were queued " +
               ms(othersQueued) + " ms";
    }
};

// The longest time the GUI thread went without dispatching events: a timer
// of 5 ms on the GUI thread, whose firings are spaced by whatever held the
// thread meanwhile (the plug-in's idle work, its event handlers, the test's
// own steps between two dispatches), less what a busy machine's other work
// made of it (SchedSplit: the board answers late, or the display server
// draws late, because it was not given a processor). A stretch marked as a
// reset is counted apart: the full run's own wait after the chip's reset
// holds the thread by design. Each stretch of note is kept with the number
// of full runs the chip saw start in it (its soft resets).
class HoldMeter {
public:
    struct Hold {
        Steady::duration length{};
        unsigned runs = 0;
        bool inReset = false;
        SchedSplit split;
    };

    HoldMeter(std::function<unsigned()> runs, std::function<Steady::duration()> othersQueued)
        : runs_(std::move(runs)), othersQueued_(std::move(othersQueued)) {
        last_ = SchedMark::Now(othersQueued_);
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
        timer_.Start(5);
    }
    ~HoldMeter() { timer_.Stop(); }
    // The stretch up to now, so that a hold at the end is counted too.
    void Flush() { Tick(); }
    // The full runs the chip saw start since the restart.
    unsigned RunsSinceRestart() const { return runs_() - runsAtRestart_; }
    void Restart() {
        longest_ = longestInReset_ = Hold{};
        holds_.clear();
        last_ = SchedMark::Now(othersQueued_);
        lastRuns_ = runsAtRestart_ = runs_();
    }
    void SetInReset(bool inReset) {
        Tick();
        inReset_ = inReset;
    }
    long long LongestMs() const { return Ms(longest_.length); }
    long long LongestInResetMs() const { return Ms(longestInReset_.length); }
    // Where the longest hold's time went.
    std::string LongestSaid() const { return longest_.split.Said(); }
    std::string LongestInResetSaid() const { return longestInReset_.split.Said(); }
    const std::vector<Hold>& Holds() const { return holds_; }
    static long long Ms(Steady::duration d) {
        return std::chrono::duration_cast<milliseconds>(d).count();
    }

private:
    void Tick() {
        const SchedMark now = SchedMark::Now(othersQueued_);
        const unsigned runs = runs_();
        const SchedSplit split(last_, now);
        const Hold hold{split.held, runs - lastRuns_, inReset_, split};
        Hold& longest = inReset_ ? longestInReset_ : longest_;
        if (hold.length > longest.length)
            longest = hold;
        if (hold.length > milliseconds(100))
            holds_.push_back(hold);
        last_ = now;
        lastRuns_ = runs;
    }

    std::function<unsigned()> runs_;
    std::function<Steady::duration()> othersQueued_;
    wxTimer timer_;
    SchedMark last_;
    unsigned lastRuns_ = 0, runsAtRestart_ = 0;
    Hold longest_, longestInReset_;
    std::vector<Hold> holds_;
    bool inReset_ = false;
};

// The GUI thread's answer measured from outside: a thread of its own posts
// an event to the GUI thread (one at a time, 10 ms after the last was
// handled) and times how long it waits to be handled. Every wait of note is
// kept with the number of full runs the chip saw start meanwhile (their own
// waits hold the thread by design), and with how much of it the GUI thread
// was running or ready to run (the kernel's count for the thread): the rest
// it slept, waiting for something.
class PingMeter {
public:
    struct Wait {
        Steady::duration length{};
        // The GUI thread's time on a processor or queued for one so far,
        // marked every kBusyEvery from the posting to the answer.
        std::vector<std::pair<Steady::time_point, Steady::duration>> busy;
        // How long the GUI thread slept (neither ran nor was queued to) from
        // `from` (to kBusyEvery) until it answered.
        Steady::duration SleptFrom(Steady::time_point from) const {
            if (busy.empty())
                return {};
            auto mark = std::find_if(busy.begin(), busy.end(),
                                     [&](const auto& m) { return m.first >= from; });
            if (mark == busy.end())
                mark = std::prev(busy.end());
            const auto& last = busy.back();
            return std::max((last.first - mark->first) - (last.second - mark->second),
                            Steady::duration{});
        }
        unsigned runs = 0;
        Steady::time_point posted{};
        // The plug-in's trace written meanwhile (its size when the event
        // was posted and when it was handled).
        uintmax_t traceFrom = 0, traceTo = 0;
        // What the GUI thread was doing while the event waited (the
        // sampler's words, one every kSampleEvery).
        std::vector<std::string> samples;
    };
    // Tells what the GUI thread is doing now.
    using Sampler = std::function<std::string()>;
    static constexpr milliseconds kSampleEvery{400};
    static constexpr milliseconds kBusyEvery{20};

    // Made on the GUI thread.
    explicit PingMeter(std::function<unsigned()> runs, fs::path trace = {}, Sampler sampler = {})
        : runs_(std::move(runs)), trace_(std::move(trace)), sampler_(std::move(sampler)),
          gui_(::gettid()) {
        thread_ = std::thread([this] { Run(); });
    }
    ~PingMeter() { Stop(); }
    void Stop() {
        {
            std::lock_guard guard(shared_->lock);
            shared_->stop = true;
        }
        shared_->cv.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    long long LongestMs() const {
        std::lock_guard guard(shared_->lock);
        return HoldMeter::Ms(longest_);
    }
    std::vector<Wait> Waits() const {
        std::lock_guard guard(shared_->lock);
        return waits_;
    }
    size_t Answered() const {
        std::lock_guard guard(shared_->lock);
        return answered_;
    }

private:
    // What a posted event touches: it may be handled after the meter is gone.
    struct Shared {
        std::mutex lock;
        std::condition_variable cv;
        uint64_t handled = 0;
        bool stop = false;
    };

    void Run() {
        // The full runs and the trace are counted from the answer to the
        // last event on, not from the next one's posting: a run that
        // begins in the pause between the two holds the next one.
        unsigned runsMark = runs_();
        uintmax_t traceMark = TraceSize();
        for (uint64_t ping = 1;; ++ping) {
            const unsigned runsBefore = runsMark;
            const uintmax_t traceBefore = traceMark;
            std::vector<std::pair<Steady::time_point, Steady::duration>> busy;
            busy.emplace_back(Steady::now(), GuiBusy());
            const auto posted = Steady::now();
            wxTheApp->CallAfter([shared = shared_, ping] {
                {
                    std::lock_guard guard(shared->lock);
                    shared->handled = ping;
                }
                shared->cv.notify_all();
            });
            std::unique_lock lock(shared_->lock);
            // (Bounded: a GUI thread that never answers again ends the wait.)
            const auto end = posted + std::chrono::seconds(60);
            auto over = [&] { return shared_->stop || shared_->handled == ping; };
            std::vector<std::string> samples;
            auto nextSample = posted + kSampleEvery;
            while (!over() && Steady::now() < end) {
                if (shared_->cv.wait_until(lock, std::min(Steady::now() + kBusyEvery, end), over))
                    continue;
                lock.unlock();
                busy.emplace_back(Steady::now(), GuiBusy());
                if (sampler_ && samples.size() < 16 && Steady::now() >= nextSample) {
                    samples.push_back(sampler_());
                    nextSample = Steady::now() + kSampleEvery;
                }
                lock.lock();
            }
            if (shared_->handled != ping)
                return; // stopped: a ping left unanswered is not measured
            const Steady::duration length = Steady::now() - posted;
            busy.emplace_back(Steady::now(), GuiBusy());
            ++answered_;
            longest_ = std::max(longest_, length);
            lock.unlock();
            runsMark = runs_();
            traceMark = TraceSize();
            lock.lock();
            if (length > milliseconds(100))
                waits_.push_back({length, std::move(busy), runsMark - runsBefore, posted,
                                  traceBefore, traceMark, std::move(samples)});
            if (shared_->cv.wait_for(lock, milliseconds(10), [&] { return shared_->stop; }))
                return;
        }
    }

    // The GUI thread's time on a processor and queued for one, so far
    // (/proc's schedstat: both in nanoseconds, then the slices).
    Steady::duration GuiBusy() const {
        std::ifstream in("/proc/self/task/" + std::to_string(gui_) + "/schedstat");
        unsigned long long running = 0, queued = 0;
        in >> running >> queued;
        return std::chrono::duration_cast<Steady::duration>(
            std::chrono::nanoseconds(running + queued));
    }

    uintmax_t TraceSize() const {
        std::error_code error;
        const uintmax_t size = trace_.empty() ? 0 : fs::file_size(trace_, error);
        return error ? 0 : size;
    }

    std::function<unsigned()> runs_;
    fs::path trace_;
    Sampler sampler_;
    pid_t gui_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    Steady::duration longest_{};
    std::vector<Wait> waits_;
    size_t answered_ = 0;
    std::thread thread_;
};

// The editor in a frame with a child OpenGL window, as the host's editor
// view shows it; pointer and keys go through the display.
class EditorPlugin final : public Plugin {
public:
    EditorPlugin(SPluginEntryPoints& kp, PluginInstance& instance, const fs::path& module,
                 Board& board, const fs::path& trace)
        : kp_(kp), instance_(instance), module_(module), board_(board), trace_(trace) {
        KURect<short> view;
        kp_.KP_GetViewRect(&instance_, &view);
        view_ = KURect<short>(0, 0, view.bottom, view.right);
        KCWinCreateOpts frame;
        frame.kind = kWinKindPlain;
        frame.flags = 0x105;
        frame.title = "editor";
        frame.bounds = KURect<short>(20, 20, static_cast<short>(20 + view.bottom),
                                     static_cast<short>(20 + view.right));
        EXPECT_EQ(KMCreateWindow(frame, frame_), eNoErr);
        KCWinCreateOpts child;
        child.kind = kWinKindOpenGL;
        child.flags = 0x120;
        child.parent = &frame_;
        child.bounds = view_;
        child.handler = &EditorPlugin::Handler;
        child.userData = this;
        EXPECT_EQ(KMCreateWindow(child, child_), eNoErr);
        instance_.window = &child_;
        kp_.KP_SetWindow(&instance_);
        EXPECT_EQ(GMCreateRC(child_), eNoErr);
        kp_.KP_InitHatch(&instance_, &view_);
        kp_.KP_SetRefresh(&instance_, &view_);
        kp_.KP_ActivateWindow(&instance_);
        KMShowWindow(child_);
        KMShowWindow(frame_);
        display::PumpUntil([&] { return Surface() && Surface()->IsShownOnScreen(); });
        display::Pump(200);
    }
    ~EditorPlugin() override {
        kp_.KP_DeactivateWindow(&instance_);
        GMDisposeRC(child_);
        instance_.window = nullptr;
        kp_.KP_SetWindow(&instance_);
        KMDisposeWindow(child_);
        KMDisposeWindow(frame_);
        display::Pump(20);
    }

    void Idle() override {
        GMBind2RC(child_);
        kp_.KP_DoIdle(&instance_);
        GMSwapBuffers(child_);
        display::Pump(30);
    }
    double Lamp() override { return State(kLink); }
    double Connect() override { return State(kConnectivity); }
    bool GaveUp() override { return trace_.Saw(kGivenUp); }
    void Change(int step) override {
        // (Read from the module once: not at every move, on the GUI thread.)
        if (balance_.x < 0)
            balance_ = SpotOf(module_, "Slider", std::to_string(kBalance));
        const Spot balance = balance_;
        const int dx = (step % 2 ? 1 : -1) * (8 + step % 16);
        MoveTo(balance.x, balance.y);
        sim_.MouseDown();
        Idle();
        MoveTo(balance.x + dx / 2, balance.y);
        MoveTo(balance.x + dx, balance.y);
        sim_.MouseUp();
        Idle();
    }
    void SoftReset() override {
        const unsigned resets = board_.chip->softResets();
        hold.SetInReset(true);
        Menu(1);
        hold.SetInReset(false);
        IdleUntil(
            *this,
            [&] {
                return board_.chip->softResets() > resets && board_.LastRunEnd() > resetAt_ &&
                       Lamp() == 1.0;
            },
            std::chrono::seconds(10));
    }
    bool WriteEeprom() override { return false; }

    // The Utilities menu opened with a click on its tool-bar button and
    // closed again with Escape: the time from the click to the menu on the
    // screen (none when it did not open within 3 s). Idle ticks go on
    // meanwhile, as the host's timer makes them.
    // The time from the click to the menu's opening, less what a busy
    // machine's other work made of it (SchedSplit).
    std::optional<Steady::duration> MenuLatency() {
        std::optional<SchedMark> openedAt;
        auto othersQueued = [this] { return board_.QueuedSoFar() + display_.QueuedSoFar(); };
        auto onOpen = [&](wxMenuEvent& e) {
            if (!openedAt)
                openedAt = SchedMark::Now(othersQueued);
            e.Skip();
        };
        Surface()->Bind(wxEVT_MENU_OPEN, onOpen);
        bool closed = false;
        wxTimer closer;
        closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (openedAt && !closed) {
                closed = true;
                sim_.Char(WXK_ESCAPE);
            }
        });
        closer.Start(50);
        ToFront();
        const Spot at = SpotOf(module_, "ToolBar", "Utilities");
        MoveTo(at.x, at.y);
        const SchedMark clicked = SchedMark::Now(othersQueued);
        sim_.MouseDown();
        Idle();
        sim_.MouseUp();
        for (int waited = 0; waited < 3000 && !openedAt; waited += 30)
            Idle();
        for (int waited = 0; waited < 2000 && openedAt && !closed; waited += 30)
            Idle();
        Idle();
        closer.Stop();
        Surface()->Unbind(wxEVT_MENU_OPEN, onOpen);
        if (!openedAt)
            return std::nullopt;
        return SchedSplit(clicked, *openedAt).held;
    }

    // Connect on with its switch; the idle check finds the board.
    bool SwitchOn() {
        const Spot toggle = SpotOf(module_, "Toggle", std::to_string(kConnectivity));
        for (int tries = 0; tries < 5 && Connect() != 1.0; ++tries)
            Click(toggle);
        return IdleUntil(
            *this, [&] { return Lamp() == 1.0; }, std::chrono::seconds(10));
    }
    // Connect off with its switch: the connection ends.
    bool SwitchOff() {
        const Spot toggle = SpotOf(module_, "Toggle", std::to_string(kConnectivity));
        for (int tries = 0; tries < 5 && Connect() != 0.0; ++tries)
            Click(toggle);
        return Connect() == 0.0;
    }
    // The Connect switch clicked once, whatever it shows: when the button
    // went down.
    Steady::time_point ClickConnect() {
        return Click(SpotOf(module_, "Toggle", std::to_string(kConnectivity)));
    }
    // The Utilities menu's item (1-based, separators not counted) chosen
    // with the keys: when the menu closed (before its command ran; the
    // return when it never did).
    Steady::time_point Menu(int item) {
        int opened = 0;
        std::optional<Steady::time_point> closedAt;
        auto onOpen = [&](wxMenuEvent& e) {
            ++opened;
            e.Skip();
        };
        auto onClose = [&](wxMenuEvent& e) {
            if (opened != 0 && !closedAt)
                closedAt = Steady::now();
            e.Skip();
        };
        Surface()->Bind(wxEVT_MENU_OPEN, onOpen);
        Surface()->Bind(wxEVT_MENU_CLOSE, onClose);
        std::vector<int> keys(static_cast<size_t>(item), WXK_DOWN);
        keys.push_back(WXK_RETURN);
        wxTimer typist;
        typist.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (opened == 0 || keys.empty())
                return;
            sim_.Char(keys.front());
            keys.erase(keys.begin());
        });
        typist.Start(100);
        resetAt_ = Steady::now();
        // A click the menu missed is tried again.
        for (int tries = 0; tries < 3 && opened == 0; ++tries) {
            Click(SpotOf(module_, "ToolBar", "Utilities"));
            for (int waited = 0; waited < 1500 && opened == 0; waited += 30)
                Idle();
        }
        for (int waited = 0; waited < 5000 && !keys.empty(); waited += 30)
            Idle();
        typist.Stop();
        Surface()->Unbind(wxEVT_MENU_OPEN, onOpen);
        Surface()->Unbind(wxEVT_MENU_CLOSE, onClose);
        EXPECT_TRUE(keys.empty()) << "the Utilities menu did not open";
        return closedAt.value_or(Steady::now());
    }

private:
    static bool Handler(void*, KEEventTypes event, KCEventData* data, void* user) {
        auto* self = static_cast<EditorPlugin*>(user);
        switch (event) {
        case eMouseDown:
            self->kp_.KP_DoMouseDown(&self->instance_, data);
            break;
        case eMouseUp:
            self->kp_.KP_DoMouseUp(&self->instance_, data);
            break;
        case eMouseMove:
            self->kp_.KP_DoMouseMove(&self->instance_, data);
            break;
        default:
            break;
        }
        return false;
    }
    wxWindow* Surface() const { return static_cast<wxWindow*>(child_.deviceContext); }
    double State(int param) {
        double v = -1;
        kp_.KP_GetParamState(&instance_, param, &v);
        return v;
    }
    void MoveTo(int x, int y) {
        sim_.MouseMove(display::Screen(child_, x, y));
        Idle();
        Idle();
    }
    // The editor's frame in front. The bus library's logger comes up over
    // it (the test display has no window manager, which would raise the
    // frame a click lands on): a click meant for the editor would reach
    // the logger.
    void ToFront() {
        if (auto* frame = dynamic_cast<wxTopLevelWindow*>(frame_.windowHandle))
            frame->Raise();
    }
    // When the button went down.
    Steady::time_point Click(Spot at) {
        ToFront();
        MoveTo(at.x, at.y);
        const auto pressed = Steady::now();
        sim_.MouseDown();
        Idle();
        Idle();
        sim_.MouseUp();
        Idle();
        Idle();
        return pressed;
    }

    SPluginEntryPoints& kp_;
    PluginInstance& instance_;
    fs::path module_;
    Board& board_;
    TraceFile trace_;
    KURect<short> view_;
    KCWindow frame_;
    KCWindow child_;
    wxUIActionSimulator sim_;
    Steady::time_point resetAt_{};
    Spot balance_;
    DisplayServer display_;

public:
    HoldMeter hold{[this] { return board_.chip->softResets(); },
                   [this] { return board_.QueuedSoFar() + display_.QueuedSoFar(); }};
};

// The first message box that comes up over the editor once this is made:
// when it came up, what it said, and whether it went again. Its OK is
// clicked with the pointer: the pointer is moved onto it at one look and
// clicked at the next (again a second later, should a click miss). A timer
// looks every 20 ms: the box runs its own modal loop inside the editor's
// idle work, and timers run there too.
class BoxLookout {
public:
    BoxLookout() {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Look(); });
        timer_.Start(20);
    }
    ~BoxLookout() { timer_.Stop(); }
    std::optional<Steady::time_point> SeenAt() const { return seenAt_; }
    // The box was seen and has gone (its modal loop ended).
    bool Answered() const { return seenAt_ && !box_; }
    const std::string& Text() const { return text_; }

private:
    void Look() {
        if (!seenAt_) {
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* d = dynamic_cast<wxGenericMessageDialog*>(w);
                    d && d->IsModal() && d->IsShownOnScreen())
                    box_ = d;
            if (!box_)
                return;
            seenAt_ = Steady::now();
            text_ = box_->GetMessage().utf8_string();
        }
        wxWindow* ok = box_ ? box_->FindWindow(wxID_OK) : nullptr;
        if (!ok)
            return;
        if (!pointed_) {
            box_->Raise();
            pointer_.MouseMove(
                ok->ClientToScreen(wxPoint(ok->GetSize().x / 2, ok->GetSize().y / 2)));
            pointed_ = true;
        } else if (Steady::now() - clicked_ > std::chrono::seconds(1)) {
            pointer_.MouseClick();
            clicked_ = Steady::now();
            pointed_ = false;
        }
    }
    wxTimer timer_;
    wxUIActionSimulator pointer_;
    wxWeakRef<wxGenericMessageDialog> box_;
    std::optional<Steady::time_point> seenAt_;
    Steady::time_point clicked_{};
    bool pointed_ = false;
    std::string text_;
};

// The module copied into a folder of its own (with the chip's POP file),
// loaded as the host loads it, its instance made up to its editor, against
// the board behind its plug.
class EditorCuts : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        // A folder of its own (short: the sockets' paths are bounded).
        std::string made = (fs::temp_directory_path() / "cuts-editor-XXXXXX").string();
        ASSERT_NE(::mkdtemp(made.data()), nullptr) << std::strerror(errno);
        dir_ = made;
        module_ = dir_ / "module";
        fs::create_directories(module_);
        fs::create_directories(dir_ / "registry");
        for (const auto& entry : fs::directory_iterator(fs::path(DULM_MODULE_PATH).parent_path()))
            fs::copy_file(entry.path(), module_ / entry.path().filename());
        std::ofstream(module_ / "DL6000_5.05.pop", std::ios::binary) << "00 A5 00\r\n";
        std::ofstream(module_ / "Commander.xml") << "<Commander/>\n";
        board_ = std::make_unique<Board>(dir_);
        std::string error;
        ASSERT_TRUE(board_->Start(error)) << error;
        ::setenv("TEROVAN_U2C_SOCKET", board_->plug.Path().c_str(), 1);
        ::setenv("QUORL_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
        ::setenv("QUORL_TRACE", (dir_ / "trace.txt").c_str(), 1);
        RMInit(0);
        handle_ = ::dlopen((module_ / "DulmAudioDSP.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        void** slots = reinterpret_cast<void**>(&kp_);
        for (size_t i = 0; i < kPluginEntryPointCount; ++i)
            ASSERT_NE(slots[i] = ::dlsym(handle_, kNames[i]), nullptr);
        instance_ = std::make_unique<PluginInstance>();
        instance_->module = static_cast<KTNativeContainerType*>(handle_);
        instance_->componentInfo.componentSubType = KCFourCC(KV_FOURCC("PQ5S"));
        ASSERT_EQ(kp_.KP_CreateInstance(instance_.get()), 0);
        ASSERT_EQ(kp_.KP_InitAlgToHardware(instance_.get(), nullptr, 0, 48000), 0);
        ASSERT_EQ(kp_.KP_CreateGUI(instance_.get()), 0);
        ASSERT_EQ(kp_.KP_InitGUI(instance_.get()), 0);
        editor_ = std::make_unique<EditorPlugin>(kp_, *instance_, module_ / "DulmAudioDSP.so",
                                                 *board_, dir_ / "trace.txt");
        ASSERT_TRUE(editor_->SwitchOn()) << "the chip did not come up";
        if (GetParam() == 1) {
            // "Set Connection to Terovan Device (Debug)": the bus library's
            // logger comes up with it.
            // A box (the connection given up) is answered, and said.
            BoxLookout box;
            editor_->Menu(4);
            auto logger = [] {
                for (wxWindow* w : wxTopLevelWindows)
                    if (auto* t = dynamic_cast<wxTopLevelWindow*>(w);
                        t && t->GetTitle().utf8_string().rfind("Terovan DulmLogger", 0) == 0)
                        return true;
                return false;
            };
            ASSERT_TRUE(IdleUntil(
                *editor_, [&] { return logger() && editor_->Lamp() == 1.0; },
                std::chrono::seconds(10)))
                << "the bus library's connection did not come up; a box said: \"" << box.Text()
                << "\"";
        }
    }
    void TearDown() override {
        if (!display::Ready())
            return;
        editor_.reset();
        if (instance_ && instance_->algorithm) {
            EXPECT_EQ(kp_.KP_DeleteInstance(instance_.get()), 0);
        }
        instance_.reset();
        KMDeleteDisposedWindows();
        if (handle_)
            ::dlclose(handle_);
        board_.reset();
        for (const char* name : {"TEROVAN_U2C_SOCKET", "QUORL_REGISTRY_DIR", "QUORL_TRACE"})
            ::unsetenv(name);
        RMDispose();
        fs::remove_all(dir_);
    }

    fs::path dir_, module_;
    std::unique_ptr<Board> board_;
    void* handle_ = nullptr;
    SPluginEntryPoints kp_;
    std::unique_ptr<PluginInstance> instance_;
    std::unique_ptr<EditorPlugin> editor_;
};

std::string ConnectionName(int32_t connection) {
    return connection == 1 ? "the bus library's connection" : "the Terovan connection";
}

// The bound on the editor's answer with the board silent, on this loaded
// test display (the measured figures are printed): an attempt's own waits
// (about a second each against a silent board) never land on the GUI
// thread, and a Connect() waits for an attempt a short while at most.
constexpr long long kMenuBoundMs = 500;
// The full run's wait after the chip's reset: a click that lands right
// after a Soft Reset may wait for it.
constexpr long long kResetWaitMs = 1000;
// What a full run may wait by design: its wait after the chip's reset and
// up to five unanswered pings' pauses of 100 ms.
constexpr long long kFullRunWaitsMs = kResetWaitMs + 500;
// Those six sleeps, each woken up to 50 ms late on a loaded machine.
constexpr long long kLateWakesMs = 6 * 50;
// A run's writes, as slow as a loaded machine paces them at the board
// (80-280 ms seen at a load of 6 a core), but no slower.
constexpr long long kRunWritesCapMs = 500;
// How soon a connection chosen against a frozen board says why: its open
// finds no room for a new stream within the bridge's time-out (a second),
// or (while the board's socket still queues streams) the open's probes
// each wait for that time-out; the detection that gives up follows.
constexpr long long kFrozenBoxBoundMs = 10000;
// The editor's and the logger's windows redrawn whole by the GUI thread
// (software OpenGL under the sanitizers) on a loaded machine.
constexpr long long kRedrawUnderLoadMs = 1500;

// Every pattern in turn on one connection; the longest time from the
// board's return to the chip in step is this connection's figure, and the
// longest time the GUI thread was held meanwhile is measured too.
TEST_P(EditorCuts, TheChipIsBackInStepAfterEveryPattern) {
    const uint64_t seed = Seed("xvfb-run -a ./plugin/plugin_cut_patterns_editor_tests");
    editor_->hold.Restart();
    RunPatterns(*editor_, *board_, Patterns(seed + static_cast<uint64_t>(GetParam()), false),
                ConnectionName(GetParam()) + ", editor shown");
    // A full run after the board's return (the idle check's, a change's, or
    // a Soft Reset's) holds the thread for its own waits and its writes;
    // nothing else waits for the board. A change that comes right after a
    // run the link's loss cut short brings the chip back first: two runs in
    // one hold, each its own. The writes' time is the longest this run of
    // the test gave them (a loaded machine slows the link, not the waits);
    // what is bounded is everything else.
    const long long writesMs =
        std::chrono::duration_cast<milliseconds>(board_->LongestRunWrites()).count();
    const long long perRunMs = kFullRunWaitsMs + kLateWakesMs + std::min(writesMs, kRunWritesCapMs);
    editor_->hold.Flush();
    HoldMeter::Hold worst;
    long long worstOverMs = std::numeric_limits<long long>::min();
    for (const HoldMeter::Hold& h : editor_->hold.Holds()) {
        // A hold the chip saw no run start in keeps one run's waits: a run
        // whose reset the cut lost still waits after it.
        const long long allowedMs = h.runs == 0
                                        ? kFullRunWaitsMs + kMenuBoundMs
                                        : static_cast<long long>(h.runs) * perRunMs + kMenuBoundMs;
        const long long overMs = HoldMeter::Ms(h.length) - allowedMs;
        if (overMs > worstOverMs) {
            worstOverMs = overMs;
            worst = h;
        }
    }
    EXPECT_GT(editor_->hold.RunsSinceRestart(), 0u) << "the patterns brought the chip back never";
    std::printf("[ measure  ] %s: the longest GUI-thread hold in the cut patterns: %lld ms "
                "(in a soft reset, with its 1 s wait after the chip's reset: %lld ms); "
                "a full run's writes took %lld ms at most\n",
                ConnectionName(GetParam()).c_str(), editor_->hold.LongestMs(),
                editor_->hold.LongestInResetMs(), writesMs);
    EXPECT_LT(worstOverMs, 0) << (worst.inReset ? "a Soft Reset" : "something")
                              << " held the GUI thread " << HoldMeter::Ms(worst.length)
                              << " ms with " << worst.runs << " full run(s) in it, each allowed "
                              << perRunMs << " ms (none: " << kFullRunWaitsMs << " ms), and "
                              << kMenuBoundMs << " ms for the rest (" << worst.split.Said() << ")";
}

// A board that takes the connection and never answers: every attempt of
// the connection waits for its answer until the bridge gives up. The
// editor answers all the while: the Utilities menu opens within half a
// second of a click, also right after a Soft Reset asked meanwhile; and the
// chip is brought back once the board answers again.
TEST_P(EditorCuts, TheEditorAnswersWhileTheBoardTakesTheLinkAndNeverAnswers) {
    u2csim::CutProxy& plug = board_->plug;
    editor_->hold.Restart();
    plug.Silence(true);
    plug.Cut();
    plug.Plug();
    editor_->Change(1); // finds the link gone
    EXPECT_TRUE(IdleUntil(
        *editor_, [&] { return editor_->Lamp() == 0.0; }, std::chrono::seconds(3)))
        << "the lamp stayed on";
    const size_t reached = plug.SilentStreams();
    auto expectAnswers = [&](const char* when, long long boundMs = kMenuBoundMs) {
        const std::optional<Steady::duration> latency = editor_->MenuLatency();
        ASSERT_TRUE(latency.has_value()) << "the Utilities menu did not open " << when;
        const long long ms = std::chrono::duration_cast<milliseconds>(*latency).count();
        std::printf("[ measure  ] %s: the menu opened %lld ms after the click %s\n",
                    ConnectionName(GetParam()).c_str(), ms, when);
        EXPECT_LT(ms, boundMs) << "the menu opened late " << when;
    };
    for (int i = 0; i < 3; ++i) {
        expectAnswers("while the board is silent");
        IdleUntil(
            *editor_, [] { return false; }, milliseconds(700));
    }
    EXPECT_GT(plug.SilentStreams(), reached) << "the connection never tried the silent board";
    // A Soft Reset against the silent board, then the menu again at once.
    editor_->hold.SetInReset(true);
    editor_->Menu(1);
    editor_->hold.SetInReset(false);
    // The click may land while the reset's run still waits after the chip's
    // reset.
    expectAnswers("right after a Soft Reset", kResetWaitMs + kMenuBoundMs);
    IdleUntil(
        *editor_, [] { return false; }, milliseconds(1500));
    expectAnswers("after a Soft Reset");
    std::printf("[ measure  ] %s: the longest GUI-thread hold with the board silent: %lld ms, "
                "in the Soft Reset: %lld ms\n",
                ConnectionName(GetParam()).c_str(), editor_->hold.LongestMs(),
                editor_->hold.LongestInResetMs());
    // Against the silent board the reset frame fails at once: no wait after
    // the chip's reset, and nothing else of the run waits for the board.
    EXPECT_LT(editor_->hold.LongestMs(), kMenuBoundMs)
        << "the GUI thread was held: " << editor_->hold.LongestSaid();
    EXPECT_LT(editor_->hold.LongestInResetMs(), kMenuBoundMs)
        << "the reset held the GUI thread: " << editor_->hold.LongestInResetSaid();
    EXPECT_FALSE(editor_->GaveUp()) << "the connection was given up while the board was silent";
    // The board answers again: the chip is brought back.
    plug.Silence(false);
    plug.Cut();
    plug.Plug();
    const auto back = Steady::now();
    EXPECT_TRUE(IdleUntil(
        *editor_, [&] { return editor_->Lamp() == 1.0 && board_->LastRunEnd() > back; },
        std::chrono::seconds(15)))
        << "the chip was not brought back after the board answered again";
}

// One wait of the GUI thread, for the log: when it began (from `start`),
// how long it was, the full runs in it and what they allow, the verdict,
// and what the plug-in traced meanwhile (`trace`: the whole trace), cut to
// its first and last lines when long.
void PrintWait(const PingMeter::Wait& w, Steady::time_point start, long long allowedMs,
               const char* verdict, const std::string& trace) {
    const std::string excerpt =
        w.traceFrom < trace.size() && w.traceTo > w.traceFrom
            ? trace.substr(w.traceFrom, std::min<size_t>(w.traceTo, trace.size()) - w.traceFrom)
            : std::string();
    std::istringstream lineIn(excerpt);
    std::vector<std::string> lines;
    size_t failed = 0;
    for (std::string line; std::getline(lineIn, line);) {
        failed += line.find("Failed") != std::string::npos;
        lines.push_back(line);
    }
    std::printf("[ hold     ] at %.1f s: %lld ms (%lld ms of it asleep), %u full run(s) in it "
                "(allowed %lld ms): %s; %zu trace lines, %zu failed transfers\n",
                std::chrono::duration<double>(w.posted - start).count(), HoldMeter::Ms(w.length),
                HoldMeter::Ms(w.SleptFrom(w.posted)), w.runs, allowedMs, verdict, lines.size(),
                failed);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines.size() > 40 && i == 20)
            std::printf("[ trace    ]   ... %zu lines ...\n", lines.size() - 40);
        if (lines.size() > 40 && i >= 20 && i < lines.size() - 20)
            continue;
        std::printf("[ trace    ]   %s\n", lines[i].c_str());
    }
    for (size_t i = 0; i < w.samples.size(); ++i)
        std::printf("[ stack    ]   at %lld ms: %s\n",
                    static_cast<long long>((i + 1) * PingMeter::kSampleEvery.count()),
                    w.samples[i].c_str());
}

// A board connected and working that falls silent (a hung firmware, a hub
// that keeps the pipe and passes nothing), or answers only every other
// transfer: a transfer the GUI thread makes (the once-a-second alive check,
// a control move) waits for it a short while at most. The editor's answer
// is measured from outside, an event posted from another thread and
// handled, with a control moved every 0.6 s; a full run the chip saw start
// has its own waits (after the chip's reset, between pings). Then the board
// answers again and the chip is brought back.
enum class Fault { silent, everyOther };

void ExpectEditorAnswersThrough(EditorPlugin& editor, Board& board, Fault fault,
                                const std::string& connection, const fs::path& trace) {
    u2csim::CutProxy& plug = board.plug;
    const char* name = fault == Fault::silent ? "connected, then silent" : "every other transfer";
    SCOPED_TRACE(name);
    ASSERT_EQ(editor.Lamp(), 1.0);
    const size_t droppedBefore = plug.Dropped();
    PingMeter ping([&] { return board.chip->softResets(); }, trace);
    bool lampWentOff = false;
    if (fault == Fault::silent)
        plug.Silence(true);
    else
        plug.AnswerEveryOther(true);
    const auto start = Steady::now();
    for (int step = 1; Steady::now() - start < std::chrono::seconds(5); ++step) {
        editor.Change(step);
        IdleUntil(
            editor,
            [&] {
                lampWentOff = lampWentOff || editor.Lamp() == 0.0;
                return false;
            },
            milliseconds(600));
    }
    ping.Stop();
    EXPECT_GT(plug.Dropped(), droppedBefore) << "no transfer met the fault";
    EXPECT_TRUE(lampWentOff) << "the link was never found lost";
    EXPECT_GT(ping.Answered(), 20u) << "the GUI thread answered hardly at all";
    const long long writesMs =
        std::chrono::duration_cast<milliseconds>(
            std::min(board.LongestRunWrites(), Steady::duration(milliseconds(kRunWritesCapMs))))
            .count();
    const long long perRunMs = kFullRunWaitsMs + kLateWakesMs + writesMs;
    long long worstOverMs = std::numeric_limits<long long>::min();
    PingMeter::Wait worst;
    std::ifstream in(trace, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const PingMeter::Wait& w : ping.Waits()) {
        const long long allowedMs = static_cast<long long>(w.runs) * perRunMs + kMenuBoundMs;
        const long long overMs = HoldMeter::Ms(w.length) - allowedMs;
        if (overMs > worstOverMs) {
            worstOverMs = overMs;
            worst = w;
        }
        if (overMs >= 0)
            PrintWait(w, start, allowedMs, "over its bound", text);
    }
    long long longestWithoutRunMs = 0;
    for (const PingMeter::Wait& w : ping.Waits())
        if (w.runs == 0)
            longestWithoutRunMs = std::max(longestWithoutRunMs, HoldMeter::Ms(w.length));
    std::printf("[ measure  ] %s, %s: the GUI thread answered a posted event within %lld ms "
                "(%lld ms with no full run in the wait)\n",
                connection.c_str(), name, ping.LongestMs(), longestWithoutRunMs);
    std::fflush(stdout);
    EXPECT_LT(worstOverMs, 0) << "the GUI thread answered after " << HoldMeter::Ms(worst.length)
                              << " ms with " << worst.runs << " full run(s) in the wait, each "
                              << "allowed " << perRunMs << " ms, and " << kMenuBoundMs
                              << " ms for the rest";
    // The board answers again: the chip is brought back.
    if (fault == Fault::silent)
        plug.Silence(false);
    else
        plug.AnswerEveryOther(false);
    plug.Cut();
    plug.Plug();
    const auto back = Steady::now();
    EXPECT_TRUE(IdleUntil(
        editor, [&] { return editor.Lamp() == 1.0 && board.LastRunEnd() > back; },
        std::chrono::seconds(15)))
        << "the chip was not brought back after the board answered again";
}

TEST_P(EditorCuts, TheEditorAnswersWhenAWorkingBoardFallsSilent) {
    ExpectEditorAnswersThrough(*editor_, *board_, Fault::silent, ConnectionName(GetParam()),
                               dir_ / "trace.txt");
}

TEST_P(EditorCuts, TheEditorAnswersWhenTheBoardAnswersEveryOtherTransfer) {
    ExpectEditorAnswersThrough(*editor_, *board_, Fault::everyOther, ConnectionName(GetParam()),
                               dir_ / "trace.txt");
}

#ifdef KV_CUT_SOAK
// The GUI thread's stack, taken by a signal sent to it from another thread:
// what holds it, in its own words.
class GuiStackSampler {
public:
    static constexpr int kSignal = SIGURG;

    GuiStackSampler() : gui_(::pthread_self()) {
        void* warm[4];
        ::backtrace(warm, 4); // loads the unwinder outside the handler
        struct sigaction action {};
        action.sa_handler = &GuiStackSampler::Take;
        action.sa_flags = SA_RESTART;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(kSignal, &action, &before_);
    }
    ~GuiStackSampler() { ::sigaction(kSignal, &before_, nullptr); }
    GuiStackSampler(const GuiStackSampler&) = delete;
    GuiStackSampler& operator=(const GuiStackSampler&) = delete;

    // The GUI thread's frames now, innermost first, as function names with
    // their source lines (the handler's own frames left out).
    std::string Sample() {
        depth_.store(-1);
        if (::pthread_kill(gui_, kSignal) != 0)
            return "(no signal)";
        const auto end = Steady::now() + milliseconds(200);
        while (depth_.load() < 0 && Steady::now() < end)
            std::this_thread::sleep_for(milliseconds(1));
        const int depth = depth_.load();
        if (depth < 0)
            return "(no answer)";
        std::string out, last;
        for (int i = 2; i < depth; ++i) {
            char name[512] = "<null>";
#if defined(__SANITIZE_ADDRESS__)
            __sanitizer_symbolize_pc(frames_[i], "%f %s:%l", name, sizeof name);
#else
            Dl_info info{};
            if (::dladdr(frames_[i], &info) && info.dli_sname)
                std::snprintf(name, sizeof name, "%s", info.dli_sname);
#endif
            std::string frame = name;
            Dl_info module{};
            if (frame.rfind("<null>", 0) == 0 && ::dladdr(frames_[i], &module) && module.dli_fname)
                frame = std::string("[") + fs::path(module.dli_fname).filename().string() + "]";
            // The source file by its name only.
            const size_t space = frame.rfind(' '), slash = frame.rfind('/');
            if (space != std::string::npos && slash != std::string::npos && slash > space)
                frame.erase(space + 1, slash - space);
            if (frame.size() > 160)
                frame = frame.substr(0, 157) + "...";
            // A run of frames in one library without symbols, once.
            if (frame == last)
                continue;
            last = frame;
            out += (out.empty() ? "" : " < ") + frame;
        }
        return out;
    }

private:
    static void Take(int) {
        const int saved = errno;
        depth_.store(::backtrace(frames_, kFrames));
        errno = saved;
    }

    static constexpr int kFrames = 24;
    static inline void* frames_[kFrames];
    static inline std::atomic<int> depth_{-1};
    pthread_t gui_;
    struct sigaction before_ {};
};

#endif

// A connection chosen anew while the board holds the link and answers
// nothing: the old connection's monitor thread is held in an attempt (the
// bridge's time-outs, about a second each), and its end does not wait on
// the GUI thread. The editor's answer is measured from outside, an event
// posted from another thread and handled, from the menu's close (the open
// menu runs a loop of its own, which leaves such events for later) until
// the old connection's end is over. Then the board answers again: the chip
// is brought back on the connection chosen.
//
// The bus library's connection opens the library on its monitor thread,
// which holds the library's lock while it probes the silent board (the
// bridge's full time-out) and meanwhile hands the logger's windows to the
// GUI thread to make: their making does not wait for that lock. What the
// GUI thread may sleep through is Connect()'s short wait for the first
// attempt; the rest of a hold is its own work, the redraw of the windows
// the change uncovers (software OpenGL under the sanitizers: a few hundred
// milliseconds, more on a loaded machine), bounded apart.
TEST_P(EditorCuts, ChangingTheConnectionWithTheBoardSilentHoldsNotTheEditor) {
    u2csim::CutProxy& plug = board_->plug;
    ASSERT_EQ(editor_->Lamp(), 1.0);
    plug.Silence(true);
    EXPECT_TRUE(IdleUntil(
        *editor_, [&] { return editor_->Lamp() == 0.0; }, std::chrono::seconds(5)))
        << "the silent board was never found";
    // The link found lost: the old connection's attempt waits for the board.
#ifdef KV_CUT_SOAK
    GuiStackSampler sampler;
    PingMeter ping([&] { return board_->chip->softResets(); }, dir_ / "trace.txt",
                   [&] { return sampler.Sample(); });
#else
    PingMeter ping([&] { return board_->chip->softResets(); }, dir_ / "trace.txt");
#endif
    BoxLookout box;
    const auto start = Steady::now();
    // The other connection: "Set Connection to Terovan Device (Debug)" from
    // the Terovan connection, "Set Connection to Terovan Device" from the
    // bus library's.
    const Steady::time_point closed = editor_->Menu(GetParam() == 2 ? 4 : 2);
    // The old connection's end may wait up to two seconds off the thread.
    IdleUntil(
        *editor_, [] { return false; }, std::chrono::seconds(3));
    ping.Stop();
    long long longestWithoutRunMs = 0, longestAsleepMs = 0;
    std::ifstream in(dir_ / "trace.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const PingMeter::Wait& w : ping.Waits()) {
        const Steady::time_point answered = w.posted + w.length;
        if (w.runs != 0 || answered <= closed)
            continue;
        const Steady::time_point from = std::max(w.posted, closed);
        const long long ms = HoldMeter::Ms(answered - from);
        const long long asleepMs = HoldMeter::Ms(w.SleptFrom(from));
        longestWithoutRunMs = std::max(longestWithoutRunMs, ms);
        longestAsleepMs = std::max(longestAsleepMs, asleepMs);
        if (ms >= kMenuBoundMs)
            PrintWait(w, start, kMenuBoundMs, "over its bound", text);
    }
    std::printf("[ measure  ] %s, changed with the board silent: from the menu's close the "
                "GUI thread answered a posted event within %lld ms, asleep %lld ms of it at "
                "most\n",
                ConnectionName(GetParam()).c_str(), longestWithoutRunMs, longestAsleepMs);
    std::fflush(stdout);
    EXPECT_GT(ping.Answered(), 10u) << "the GUI thread answered hardly at all";
    EXPECT_LT(longestAsleepMs, kMenuBoundMs)
        << "the change of connection held the GUI thread waiting";
    EXPECT_LT(longestWithoutRunMs, kMenuBoundMs + kRedrawUnderLoadMs)
        << "the change of connection held the GUI thread";
    // The board answers again, and Connect is switched on (the link's loss
    // showed it off, and a choice made then installs no connection): the
    // connection chosen reaches the board, which the old one's end has let
    // go, and the chip is brought back.
    plug.Silence(false);
    const auto back = Steady::now();
    EXPECT_TRUE(editor_->SwitchOn() && board_->LastRunEnd() > back)
        << "the chip was not brought back after the board answered again; a box said: \""
        << box.Text() << "\"";
}

// In a running session, no reset asked: the link is cut, a change finds it
// gone, and the board that comes back is one whose chip is held in reset.
// On the Terovan connection the chip is judged within a few seconds and the
// connection given up with its line, nothing more sent; the bus library's
// open resets the chip (its evaluation-board page), which the simulated
// board then releases: the chip is found and brought back.
TEST_P(EditorCuts, AChipHeldInResetFoundAtACut) {
    u2csim::SimDaemon held(U2C_SIM_PATH, {"--held-in-reset"});
    ASSERT_TRUE(held.ready());
    u2csim::CutProxy& plug = board_->plug;
    plug.Cut();
    plug.SetUpstream(held.socketPath());
    editor_->Change(1);
    IdleUntil(
        *editor_, [] { return false; }, milliseconds(300));
    EXPECT_FALSE(editor_->GaveUp()) << "the connection was given up while the board was away";
    plug.Plug();
    const auto back = Steady::now();
    auto since = [&] {
        return static_cast<long long>(
            std::chrono::duration_cast<milliseconds>(Steady::now() - back).count());
    };
    if (GetParam() == 2) {
        EXPECT_TRUE(IdleUntil(
            *editor_, [&] { return editor_->GaveUp(); }, std::chrono::seconds(8)))
            << "the connection was kept for a chip that never answers";
        std::printf("[ measure  ] %s: given up %lld ms after the board's return\n",
                    ConnectionName(GetParam()).c_str(), since());
        EXPECT_EQ(editor_->Lamp(), 0.0);
        auto size = [&] {
            std::error_code error;
            const auto bytes = fs::file_size(held.logPath(), error);
            return error ? 0 : bytes;
        };
        const auto before = size();
        IdleUntil(
            *editor_, [] { return false; }, milliseconds(1000));
        EXPECT_EQ(size(), before) << "the connection went on trying the board";
    } else {
        EXPECT_TRUE(IdleUntil(
            *editor_, [&] { return editor_->Lamp() == 1.0; }, std::chrono::seconds(15)))
            << "the chip the bus library's open released was not found";
        std::printf("[ measure  ] %s: the released chip found %lld ms after the board's return\n",
                    ConnectionName(GetParam()).c_str(), since());
        EXPECT_FALSE(editor_->GaveUp());
    }
}

// After a box said why Connect failed: the switch goes off; then the board
// is back (answering, its link cut and plugged again) and Connect finds the
// chip.
void ExpectOffThenTheBoardBack(EditorPlugin& editor, u2csim::CutProxy& plug) {
    EXPECT_TRUE(IdleUntil(
        editor, [&] { return editor.Connect() == 0.0; }, std::chrono::seconds(5)))
        << "the Connect switch stayed on";
    plug.Silence(false);
    plug.Cut();
    plug.Plug();
    ASSERT_TRUE(editor.SwitchOn()) << "the chip did not come up again";
}

// Connect switched on against a board that is away, and against one that
// takes the open and never answers: either way the switch goes off again
// and a box says why, the same box. The time from the click to the box is
// measured.
TEST_P(EditorCuts, ConnectWithTheBoardAwayOrSilentSaysWhy) {
    u2csim::CutProxy& plug = board_->plug;
    const std::string why = "ReadVersion failed, No valid board has been detected.";
    std::string awayText;
    for (const bool silent : {false, true}) {
        const char* board = silent ? "a silent board" : "a board away";
        SCOPED_TRACE(board);
        ASSERT_TRUE(editor_->SwitchOff()) << "the Connect switch stayed on; under the pointer: \""
                                          << WindowUnderPointer() << "\"";
        plug.Cut();
        if (silent) {
            plug.Silence(true);
            plug.Plug();
        }
        const size_t silentBefore = plug.SilentStreams();
        BoxLookout lookout;
        const auto clicked = editor_->ClickConnect();
        EXPECT_TRUE(IdleUntil(
            *editor_, [&] { return lookout.Answered(); }, std::chrono::seconds(20)))
            << "no box said why Connect went off against " << board;
        if (lookout.SeenAt())
            std::printf("[ measure  ] %s: the box came up %lld ms after the click against %s\n",
                        ConnectionName(GetParam()).c_str(),
                        HoldMeter::Ms(*lookout.SeenAt() - clicked), board);
        EXPECT_EQ(lookout.Text().rfind(why, 0), 0u) << lookout.Text();
        if (silent) {
            EXPECT_EQ(lookout.Text(), awayText) << "not said as for a board away";
            EXPECT_GT(plug.SilentStreams(), silentBefore) << "the silent board was never opened";
        } else {
            awayText = lookout.Text();
        }
        ExpectOffThenTheBoardBack(*editor_, plug);
        if (HasFatalFailure())
            return;
    }
}

// A connected board falls silent: the link is lost and the switch goes off
// with the lamp, the connection kept to bring the chip back at the board's
// return. Connect switched on again while the board is still silent says
// why with the same box as against a board away (it was started afresh, not
// left waiting without a word); once the board answers, Connect brings the
// chip back.
TEST_P(EditorCuts, ConnectSwitchedOnAgainAfterALostLinkSaysWhy) {
    u2csim::CutProxy& plug = board_->plug;
    const std::string why = "ReadVersion failed, No valid board has been detected.";
    ASSERT_EQ(editor_->Lamp(), 1.0);
    plug.Silence(true);
    bool lost = false;
    const auto start = Steady::now();
    for (int step = 1; !lost && Steady::now() - start < std::chrono::seconds(20); ++step) {
        editor_->Change(step);
        lost = IdleUntil(
            *editor_, [&] { return editor_->Connect() == 0.0; }, milliseconds(600));
    }
    ASSERT_TRUE(lost) << "the switch did not go off with the link lost to the silent board";
    BoxLookout lookout;
    editor_->ClickConnect();
    EXPECT_TRUE(IdleUntil(
        *editor_, [&] { return lookout.Answered(); }, std::chrono::seconds(20)))
        << "no box said why Connect went off again against the silent board";
    EXPECT_EQ(lookout.Text().rfind(why, 0), 0u) << lookout.Text();
    ExpectOffThenTheBoardBack(*editor_, plug);
}

// A board whose whole process stops while connected (its firmware, or the
// daemon, frozen): its sockets stay open and nothing on them is served, not
// even a new connection, which waits unaccepted until the listening
// socket's queue is full and then finds no room. "Set Connection to
// Terovan Device (Debug)" chosen against it says why with the same box as
// against a board away, within a bound (also when the switch went off with
// the lamp as the link was lost, the connection kept to bring the chip
// back: Connect is on); the editor answers all the while (an event posted
// from another thread and handled), but for the end of the connection the
// choice replaced; and once the board runs again, Connect brings the chip
// back.
TEST_P(EditorCuts, TheDebugConnectionChosenAgainstAFrozenBoardSaysWhy) {
    u2csim::CutProxy& plug = board_->plug;
    const std::string why = "ReadVersion failed, No valid board has been detected.";
    const fs::path trace = dir_ / "trace.txt";
    std::string frozenText;
    {
        SCOPED_TRACE("a frozen board");
        PingMeter ping([&] { return board_->chip->softResets(); }, trace);
        plug.Freeze(true);
        // Frozen a while first: the editor's checks and the connection's
        // attempts meet it (and fill the socket's queue).
        IdleUntil(
            *editor_, [] { return false; }, std::chrono::seconds(3));
        BoxLookout lookout;
        const auto chosen = Steady::now();
        editor_->Menu(4);

        EXPECT_TRUE(IdleUntil(
            *editor_, [&] { return lookout.Answered(); }, std::chrono::seconds(30)))
            << "no box said why the connection failed against the frozen board";
        ping.Stop();
        if (lookout.SeenAt()) {
            const long long ms = HoldMeter::Ms(*lookout.SeenAt() - chosen);
            std::printf("[ measure  ] %s: the box came up %lld ms after the choice of the bus "
                        "library's connection against a frozen board\n",
                        ConnectionName(GetParam()).c_str(), ms);
            EXPECT_LT(ms, kFrozenBoxBoundMs) << "the box came up late";
        }
        frozenText = lookout.Text();
        EXPECT_EQ(frozenText.rfind(why, 0), 0u) << frozenText;
        EXPECT_TRUE(IdleUntil(
            *editor_, [&] { return editor_->Connect() == 0.0; }, std::chrono::seconds(5)))
            << "the Connect switch stayed on";
        // The editor answered all the while (no full run can start against
        // the frozen board: its reset frame finds no link); the end of the
        // connection the choice replaced is left to another thread.
        long long longestMs = 0, longestAsleepMs = 0;
        for (const PingMeter::Wait& w : ping.Waits()) {
            longestMs = std::max(longestMs, HoldMeter::Ms(w.length));
            longestAsleepMs = std::max(longestAsleepMs, HoldMeter::Ms(w.SleptFrom(w.posted)));
        }
        std::printf("[ measure  ] %s: with the board frozen, the GUI thread answered a posted "
                    "event within %lld ms, asleep %lld ms of it at most (%zu events)\n",
                    ConnectionName(GetParam()).c_str(), longestMs, longestAsleepMs,
                    ping.Answered());
        EXPECT_GT(ping.Answered(), 20u) << "the GUI thread answered hardly at all";
        EXPECT_LT(longestAsleepMs, kMenuBoundMs) << "the GUI thread was held waiting";
        EXPECT_LT(longestMs, kMenuBoundMs + kRedrawUnderLoadMs) << "the GUI thread was held";
        // The board runs again: Connect brings the chip back.
        plug.Freeze(false);
        const auto thawed = Steady::now();
        ASSERT_TRUE(editor_->SwitchOn()) << "the chip did not come up after the board ran again";
        EXPECT_TRUE(IdleUntil(
            *editor_, [&] { return board_->LastRunEnd() > thawed; }, std::chrono::seconds(10)))
            << "no full run brought the chip back";
    }
    // The same choice against a board away says the same.
    SCOPED_TRACE("a board away");
    plug.Cut();
    BoxLookout lookout;
    editor_->Menu(4);
    EXPECT_TRUE(IdleUntil(
        *editor_, [&] { return lookout.Answered(); }, std::chrono::seconds(20)))
        << "no box said why the connection failed against a board away";
    EXPECT_EQ(frozenText, lookout.Text()) << "not said as for a board away";
    plug.Plug();
}

#ifdef KV_CUT_SOAK
// The soak (scripts/soak.sh; not a test of the suite): seeded random cuts
// for KV_SOAK_SECONDS through the editor, a control moved at every cut,
// the GUI thread's answer measured from outside all the while. Every wait
// over half a second is logged with its cause, as the chip, the plug-in's
// trace and the GUI thread itself tell it: the full runs the chip saw start
// in it (their own waits), what the plug-in traced meanwhile, and the GUI
// thread's stack every 0.4 s of the wait. A wait that its full
// runs do not explain fails the soak. At the end the chip must hold what a
// Soft Reset writes.
TEST_P(EditorCuts, Soak) {
    const char* given = std::getenv("KV_SOAK_SECONDS");
    const int seconds = given && *given ? std::atoi(given) : 600;
    // Replayed by the soak script with the same length, seed and connection.
    const uint64_t seed = SeedOfThisRun();
    PrintSeed(seed, "scripts/soak.sh " + std::to_string(seconds) + " " + std::to_string(seed) +
                        " " + (GetParam() == 1 ? "BusLibrary" : "Terovan"));
    // Cuts of 0.05-2 s, each followed by 0.05-2 s of link: about 2 s each.
    const int count = std::max(1, seconds / 2);
    const fs::path trace = dir_ / "trace.txt";
    GuiStackSampler sampler;
    PingMeter ping([&] { return board_->chip->softResets(); }, trace,
                   [&] { return sampler.Sample(); });
    const auto start = Steady::now();
    RunPattern(*editor_, *board_, {"soak", RandomCuts(seed, count)});
    ping.Stop();
    const long long writesMs =
        std::chrono::duration_cast<milliseconds>(
            std::min(board_->LongestRunWrites(), Steady::duration(milliseconds(kRunWritesCapMs))))
            .count();
    const long long perRunMs = kFullRunWaitsMs + kLateWakesMs + writesMs;
    std::ifstream in(trace, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    long long longest = 0, longestUnexplained = 0;
    unsigned logged = 0, unexplained = 0;
    for (const PingMeter::Wait& w : ping.Waits()) {
        const long long ms = HoldMeter::Ms(w.length);
        if (ms <= kMenuBoundMs)
            continue;
        ++logged;
        longest = std::max(longest, ms);
        // A hold is a full run's own waits, or the GUI thread's own work
        // (it slept less than the bound of it: drawing, the sanitizer's
        // allocator), never a wait of its own past the bound.
        const bool byRuns =
            w.runs > 0 && ms < static_cast<long long>(w.runs) * perRunMs + kMenuBoundMs;
        const bool byWork = HoldMeter::Ms(w.SleptFrom(w.posted)) < kMenuBoundMs;
        const bool explained = byRuns || byWork;
        if (!explained) {
            ++unexplained;
            longestUnexplained = std::max(longestUnexplained, ms);
        }
        PrintWait(w, start, static_cast<long long>(w.runs) * perRunMs + kMenuBoundMs,
                  byRuns   ? "a full run's own waits"
                  : byWork ? "the GUI thread's own work"
                           : "NOT EXPLAINED by its full runs",
                  text);
    }
    std::printf("[ measure  ] %s soak, %d s, seed %llu: %zu events answered, %u waits over %lld "
                "ms, the longest %lld ms; %u not explained by full runs (the longest %lld ms)\n",
                ConnectionName(GetParam()).c_str(), seconds, static_cast<unsigned long long>(seed),
                ping.Answered(), logged, kMenuBoundMs, longest, unexplained, longestUnexplained);
    std::fflush(stdout);
    EXPECT_EQ(unexplained, 0u) << "GUI-thread holds that no full run explains";
}
#endif

INSTANTIATE_TEST_SUITE_P(Connections, EditorCuts, ::testing::Values(1, 2), [](const auto& info) {
    return std::string(info.param == 1 ? "BusLibrary" : "Terovan");
});

} // namespace
