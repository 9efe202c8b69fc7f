// selvo_clap_host: a small CLAP host for the tests and the benchmark. It loads one .clap file through its
// clap_entry, provides the host extensions a DAW does (log, thread-check, params, state, latency, audio
// ports, and on Linux timer-support and posix-fd-support, which it serves from its own poll() loop on the
// main thread), and drives instances of the plug-in:
//
//   --info               the descriptor, the audio ports, the parameters (with their default's text), the
//                        extensions the plug-in offers, and the timers and file descriptors it registered
//   --rate HZ --block N  the sample rate and the largest block (defaults 48000 and 512)
//   --list-presets       the presets the plug-in's preset-discovery factory lists, as a host's preset browser
//                        indexes them: "preset: "NAME" key KEY location KIND[:PATH] for ABI:ID" a line
//   --state-in FILE      restores a saved state (the bytes clap.state wrote) into the first instance
//   --preset NAME        then loads the listed preset of that name through the plug-in's preset-load
//   --load-key KEY       or loads the preset with that load key from the plug-in's own location
//   --set NAME=VALUE     sets a parameter in its own units through params.flush, on the main thread, before
//                        the first instance is activated (repeatable; NAME is the parameter's name in lower
//                        case without spaces or punctuation)
//   --values             then prints each parameter as the host reads it (params.get_value and its text):
//                        "value: NAME VALUE "TEXT"" a line
//   --event NAME=VALUE   sends the parameter a CLAP_EVENT_PARAM_VALUE at the start of the render's first
//                        block, inside process() (repeatable)
//   --state-out FILE     saves the rendering instance's state after its last block
//   --in FILE.wav        the input (silence otherwise); --tail SECONDS is rendered after it (default 1.5)
//   --out FILE.wav       renders offline (clap.render), in a second instance that loaded the first one's
//                        state before activation, as a DAW opening a project does: 100 ms of silence that
//                        is not written, the input, then the tail
//   --paced SECONDS      instead of an offline render, runs the rendering instance in real time for SECONDS
//                        (its audio thread sleeps until each block is due) and prints the process's and each
//                        thread's CPU time and wake-ups over that span
//   --idle SECONDS       after --state-in, runs the main loop for SECONDS before anything else, as a DAW does
//                        while a project sits open, and prints how often the plug-in marked its state dirty
//                        (it does so from its own timers and messages, which only the host's loop runs)
//   --fifo PRIORITY      with --paced on Linux: the audio thread in the real-time class (SCHED_FIFO), as a
//                        DAW's or JACK client's is
//
// Audio runs on a thread of its own while the main thread runs the event loop, as in a DAW. The host is plain
// C++ against the CLAP headers, without JUCE, so the plug-in's own copy of JUCE is the only one in the
// process.

#include <clap/clap.h>

#include "HostFiles.h"
#include "OfflineRender.h"
#include "OptionValues.h"
#include "ThreadTimes.h"
#include "WavFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace
{
using selvo::hosts::Audio;
using selvo::hosts::writeFloatWav;

// Writes the message to standard error under the program's name and returns 1, so a step that
// fails can end with "return fail(...)". main() also hands it to runHost, which gives option
// errors and run errors one form.
int fail(const std::string& message)
{
    std::cerr << "selvo_clap_host: " << message << std::endl;
    return 1;
}

// Keeps the ASCII letters and digits and lowers them, so "Pre-Delay" and "pre delay" both become
// "predelay". findParameter puts the plug-in's names and the requested ones through it, so both
// sides must keep using the same rule.
std::string simpleName(const std::string& name)
{
    std::string simple;
    // The cast to unsigned char is needed because isalnum and tolower are undefined for negative
    // values, which a plain char can hold for bytes above 127.
    for (const char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            simple += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return simple;
}

//==============================================================================
// The main thread's loop: the plug-in's timers and file descriptors, the callbacks it asked for, and a
// wake-up the audio thread uses when it is done. Everything here runs on the main thread, apart from wake().
class EventLoop
{
public:
    EventLoop()
    {
#ifdef _WIN32
        // An auto-reset event, not signalled at first: the wait that sees it also clears it, so no
        // reset call is needed. A wake() that comes before the wait stays signalled until then.
        wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
#else
        // If no pipe can be made, both ends stay at -1. poll() ignores negative descriptors and
        // the destructor skips them, so the loop then goes on with its timeouts alone, which are
        // at most a second long.
        if (pipe(wakePipe) != 0)
            wakePipe[0] = wakePipe[1] = -1;
#endif
    }

    ~EventLoop()
    {
#ifdef _WIN32
        CloseHandle(wakeEvent);
#else
        for (const int fd : wakePipe)
            if (fd >= 0)
                close(fd);
#endif
    }

    // The owner is kept with each timer so that on_timer reaches the right instance and forget()
    // can find what an instance left behind. The steady clock keeps a change of the system's time
    // from moving the due time.
    struct Timer
    {
        const clap_plugin* plugin = nullptr;
        uint32_t periodMs = 0;
        std::chrono::steady_clock::time_point due;
    };

    bool addTimer(const clap_plugin* plugin, uint32_t periodMs, clap_id* id)
    {
        // A period of 0 is raised to 1 ms. fireDueTimers adds the period until the due time lies
        // ahead of now, and with 0 that loop would never end.
        const auto period = std::max<uint32_t>(periodMs, 1);
        *id = nextTimerId++;
        // The first call comes one full period after registration, not at once. Ids only count up
        // and are not handed out again after a removal, so an id collected as due cannot come to
        // mean a newer timer.
        timers[*id] = {plugin, period, std::chrono::steady_clock::now() + std::chrono::milliseconds(period)};
        ++timersRegistered;
        return true;
    }

    // Returns false for an id that is not registered. A plug-in may call this from inside
    // on_timer, since fireDueTimers walks a list of its own while it makes the calls.
    bool removeTimer(clap_id id)
    {
        return timers.erase(id) > 0;
    }

    // Serves both registering (mustExist false) and modifying (mustExist true). The request is
    // refused when the table disagrees: registering a descriptor twice, or modifying one that is
    // not there, returns false and changes nothing.
    bool setFd(const clap_plugin* plugin, int fd, clap_posix_fd_flags_t flags, bool mustExist)
    {
        if (mustExist != (fds.count(fd) > 0))
            return false;
        fds[fd] = {plugin, flags};
        // Only a new registration counts towards the total; a change of flags does not.
        if (!mustExist)
            ++fdsRegistered;
        return true;
    }

    // Only takes the descriptor out of the table. It is not closed, because the plug-in that
    // opened it still owns it.
    bool removeFd(int fd)
    {
        return fds.erase(fd) > 0;
    }

    // Drops the timers and descriptors an instance still had when it was destroyed. Without this
    // the loop would later call on_timer or on_fd on a plug-in that no longer exists. erase()
    // returns the next element, which keeps the walk valid while entries go.
    void forget(const clap_plugin* plugin)
    {
        for (auto it = timers.begin(); it != timers.end();)
            it = it->second.plugin == plugin ? timers.erase(it) : std::next(it);
        for (auto it = fds.begin(); it != fds.end();)
            it = it->second.plugin == plugin ? fds.erase(it) : std::next(it);
    }

    // Any thread: makes the loop look at its callbacks and stop condition now.
    void wake()
    {
#ifdef _WIN32
        SetEvent(wakeEvent);
#else
        // The byte's value has no meaning. It stays in the pipe until waitForEvents reads it, so a
        // wake-up sent just before poll() starts makes that poll() return at once instead of being
        // lost.
        const char byte = 1;
        [[maybe_unused]] const auto written = write(wakePipe[1], &byte, 1);
#endif
    }

    // Runs until stop() returns true (checked after every wake-up), or once when stop is empty.
    void run(const std::function<bool()>& stop, const std::function<void()>& onWake)
    {
        for (;;)
        {
            // The order matters: callbacks and due timers are served before the stop condition is
            // tested, and the wait comes last. So work that was requested before the loop ends
            // still gets one pass, and an empty stop gives exactly one pass without sleeping.
            onWake();
            fireDueTimers();
            if (!stop || stop())
                return;
            waitForEvents(millisecondsToNextTimer());
        }
    }

    // The lines for single timers and descriptors show what is registered now, while the two
    // totals count registrations over the loop's life. A timer that was added and removed again
    // appears only in the total.
    void printRegistrations(std::ostream& out) const
    {
        for (const auto& [id, timer] : timers)
            out << "timer: " << id << " period " << timer.periodMs << " ms\n";
        for (const auto& [fd, entry] : fds)
            out << "fd: " << fd << " flags " << entry.flags << "\n";
        out << "timers registered: " << timersRegistered << "\n"
            << "fds registered: " << fdsRegistered << "\n";
    }

    // Count the calls that really reached a plug-in. They grow for as long as the loop object
    // lives, so runPaced reads them before and after its run and prints the difference.
    uint64_t timerCalls = 0, fdCalls = 0;
    // These two look up a plug-in's side of the extension for each call. run() sets them before it
    // creates an instance; while one is null, or returns null, a due timer is moved on but no call
    // is made.
    const clap_plugin_timer_support* (*timerExtension)(const clap_plugin*) = nullptr;
    const clap_plugin_posix_fd_support* (*fdExtension)(const clap_plugin*) = nullptr;

private:
    int millisecondsToNextTimer() const
    {
        // Without timers the loop still wakes once a second; a wake-up or a ready descriptor ends
        // the wait sooner.
        if (timers.empty())
            return 1000;
        auto first = timers.begin()->second.due;
        for (const auto& [id, timer] : timers)
            first = std::min(first, timer.due);
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(first - std::chrono::steady_clock::now())
                .count();
        // The cast above drops the fraction, so one millisecond is added to avoid waking just
        // before the timer is due: with 2.7 ms left, wait is 2 and the timeout 3. An overdue timer
        // gives a negative wait, which becomes 0, a look without sleeping.
        return static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000));
    }

    // Works in two passes: first it collects the due timers and sets their next due times, then it
    // makes the calls. on_timer may add or remove timers, which would disturb a walk over the map
    // itself.
    void fireDueTimers()
    {
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::pair<clap_id, const clap_plugin*>> due;
        for (auto& [id, timer] : timers)
            if (timer.due <= now)
            {
                due.emplace_back(id, timer.plugin);
                // Periods that were missed are skipped, not made up for. With a period of 10 ms, a
                // due time of 100 and now at 135, the due time steps through 110, 120 and 130 to
                // 140: one call now, and the next on the original grid.
                while (timer.due <= now)
                    timer.due += std::chrono::milliseconds(timer.periodMs);
            }
        // A timer collected above may have been removed by the on_timer of an earlier one in the
        // same pass, so its id is looked up again before the call.
        for (const auto& [id, plugin] : due)
            if (timers.count(id) > 0 && timerExtension != nullptr)
                if (const auto* extension = timerExtension(plugin))
                {
                    extension->on_timer(plugin, id);
                    ++timerCalls;
                }
    }

    void waitForEvents(int timeoutMs)
    {
#ifdef _WIN32
        // The plug-in's framework runs its messages through windows of this thread.
        MsgWaitForMultipleObjects(1, &wakeEvent, FALSE, static_cast<DWORD>(timeoutMs), QS_ALLINPUT);
        MSG message;
        // The queue is emptied completely. The wait above reports input that is new since the
        // queue was last looked at, so a message left behind here would not end the next wait by
        // itself.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
#else
        // Entry 0 is the wake pipe and has no owner; the entries after it are the plug-ins'
        // descriptors. polled and owners must grow together, since the index of one is used for
        // the other. Both are built anew for each wait because callbacks can change the table.
        std::vector<pollfd> polled{{wakePipe[0], POLLIN, 0}};
        std::vector<const clap_plugin*> owners{nullptr};
        for (const auto& [fd, entry] : fds)
        {
            short events = 0;
            if (entry.flags & CLAP_POSIX_FD_READ)
                events |= POLLIN;
            if (entry.flags & CLAP_POSIX_FD_WRITE)
                events |= POLLOUT;
            polled.push_back({fd, events, 0});
            owners.push_back(entry.plugin);
        }
        // 0 means the timeout ran out, and a negative value an error such as an interrupting
        // signal. Both go back to run(), which looks at timers and the stop condition and then
        // waits again.
        if (poll(polled.data(), polled.size(), timeoutMs) <= 0)
            return;
        if (polled[0].revents & POLLIN)
        {
            // One read takes up to 64 wake-ups together, as one pass of the loop serves them all.
            // Bytes beyond that make the next poll() return at once. The read cannot block, since
            // POLLIN was reported.
            char bytes[64];
            [[maybe_unused]] const auto n = read(wakePipe[0], bytes, sizeof(bytes));
        }
        for (size_t i = 1; i < polled.size(); ++i)
        {
            const auto revents = polled[i].revents;
            // The on_fd of an earlier entry may have removed this descriptor since poll()
            // returned, so the table is asked again before the call.
            if (revents == 0 || fds.count(polled[i].fd) == 0 || fdExtension == nullptr)
                continue;
            clap_posix_fd_flags_t flags = 0;
            if (revents & POLLIN)
                flags |= CLAP_POSIX_FD_READ;
            if (revents & POLLOUT)
                flags |= CLAP_POSIX_FD_WRITE;
            // poll() reports these three conditions even though they were not asked for. They are
            // passed on as an error flag, which lets the plug-in take its dead descriptor out;
            // otherwise each poll() would return immediately.
            if (revents & (POLLERR | POLLHUP | POLLNVAL))
                flags |= CLAP_POSIX_FD_ERROR;
            if (const auto* extension = fdExtension(owners[i]))
            {
                extension->on_fd(owners[i], polled[i].fd, flags);
                ++fdCalls;
            }
        }
#endif
    }

    struct FdEntry
    {
        const clap_plugin* plugin = nullptr;
        clap_posix_fd_flags_t flags = 0;
    };

    std::map<clap_id, Timer> timers;
    std::map<int, FdEntry> fds;
    clap_id nextTimerId = 1;
    uint64_t timersRegistered = 0, fdsRegistered = 0;
#ifdef _WIN32
    HANDLE wakeEvent = nullptr;
#else
    int wakePipe[2] = {-1, -1};
#endif
};

//==============================================================================
// Event lists for process() and params.flush().
struct InputEvents
{
    // list.get hands out pointers into this vector, and adding an event can move its storage. So
    // the events are all added before the list is given to the plug-in.
    std::vector<clap_event_param_value> events;
    clap_input_events list{};

    // The C list finds its events through ctx, which holds this object's own address. A copy's
    // list would still point to the original, so an InputEvents is passed by reference and must
    // outlive the call that uses its list.
    InputEvents()
    {
        list.ctx = this;
        list.size = [](const clap_input_events* l)
        { return static_cast<uint32_t>(static_cast<const InputEvents*>(l->ctx)->events.size()); };
        list.get = [](const clap_input_events* l, uint32_t index) -> const clap_event_header*
        {
            const auto& events = static_cast<const InputEvents*>(l->ctx)->events;
            // An index past the end gives null instead of reading beyond the vector.
            return index < events.size() ? &events[index].header : nullptr;
        };
    }

    // CLAP expects a list sorted by time, and this appends without sorting, so a caller that
    // passes times must add in ascending order. The callers here leave time at 0, the first frame
    // of the block.
    void add(clap_id id, double value, uint32_t time = 0)
    {
        clap_event_param_value event{};
        event.header.size = sizeof(event);
        event.header.time = time;
        event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        event.header.type = CLAP_EVENT_PARAM_VALUE;
        event.param_id = id;
        // No cookie is supplied, so the plug-in has to find the parameter by its id. The -1 values
        // below are CLAP's wildcards: the value is for the parameter as a whole, not for one note,
        // port, channel or key.
        event.cookie = nullptr;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = value;
        events.push_back(event);
    }
};

struct OutputEvents
{
    uint32_t received = 0;
    clap_output_events list{};

    OutputEvents()
    {
        list.ctx = this;
        // Takes and drops what the plug-in sends. Returning true tells it that the event was
        // accepted; false would mean that the list has no room.
        list.try_push = [](const clap_output_events* l, const clap_event_header*)
        {
            ++static_cast<OutputEvents*>(l->ctx)->received;
            return true;
        };
    }
};

//==============================================================================
// The loaded .clap file and its entry.
class Library
{
public:
    // Returns an empty string on success, or the reason for the failure. Each step needs the one
    // before it, and the members are filled as it goes, so after a failure halfway the destructor
    // can undo just the steps that were done.
    std::string load(const std::string& path)
    {
#ifdef _WIN32
        // LoadLibrary wants backslashes.
        auto windowsPath = path;
        std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
        module = LoadLibraryA(windowsPath.c_str());
        if (module == nullptr)
            return "cannot load '" + path + "' (error " + std::to_string(GetLastError()) + ")";
        entry = reinterpret_cast<const clap_plugin_entry*>(GetProcAddress(module, "clap_entry"));
#else
        // RTLD_NOW resolves the symbols during loading, so one that is missing is reported here
        // instead of ending the process at its first use. RTLD_LOCAL keeps the plug-in's symbols
        // from being used for libraries loaded later.
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            return "cannot load '" + path + "': " + dlerror();
        entry = static_cast<const clap_plugin_entry*>(dlsym(module, "clap_entry"));
#endif
        if (entry == nullptr)
            return "'" + path + "' exports no clap_entry";
        // Checked before init() is called: with an incompatible version the rest of the structure
        // cannot be relied on to have the layout these headers describe.
        if (!clap_version_is_compatible(entry->clap_version))
            return "the entry's CLAP version is not compatible";
        if (!entry->init(path.c_str()))
            return "the entry's init() failed";
        // Set only once init() has succeeded, because deinit() must be paired with a successful
        // init(). The checks after this line can still fail, and the destructor then calls
        // deinit().
        initialised = true;
        factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        if (factory == nullptr)
            return "the entry has no plug-in factory";
        // Every Instance is made from descriptor 0, so a file with several plug-ins is refused
        // rather than having one of them picked silently.
        if (factory->get_plugin_count(factory) != 1)
            return "the factory does not hold exactly one plug-in";
        descriptor = factory->get_plugin_descriptor(factory, 0);
        if (descriptor == nullptr || descriptor->id == nullptr)
            return "the factory's descriptor is missing";
        return {};
    }

    // deinit() comes first because its code lies in the module that is unloaded next. The
    // instances must be gone by then too; run() sees to that by declaring the Library before
    // everything that uses it, so that it is destroyed last.
    ~Library()
    {
        if (initialised)
            entry->deinit();
#ifdef _WIN32
        if (module != nullptr)
            FreeLibrary(module);
#else
        if (module != nullptr)
            dlclose(module);
#endif
    }

    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;
    const clap_plugin_descriptor* descriptor = nullptr;

private:
#ifdef _WIN32
    HMODULE module = nullptr;
#else
    void* module = nullptr;
#endif
    bool initialised = false;
};

//==============================================================================
struct Settings : selvo::hosts::HostSettings
{
    Settings() : HostSettings(1.5) {}

    // An empty string means that the option was not given; run() tests for that.
    std::string clapFile, presetName, presetKey;
    double pacedSeconds = 0.0;
    int fifoPriority = 0;
    // Two routes for parameter values: flushed goes to the first instance through params.flush
    // before it is activated, and events goes to the rendering instance inside its first block.
    std::vector<std::pair<std::string, double>> flushed, events;

    void addOptions(selvo::hosts::OptionTable& options)
    {
        // The options this host shares with others come from the base class; the ones below are
        // its own. The ranges of --paced and --fifo leave out 0, since run() and runPaced read the
        // default 0 as "not given".
        addHostOptions(options, 0.01, 60);
        options.required("--clap", "FILE", clapFile);
        options.text("--preset", presetName);
        options.text("--load-key", presetKey);
        options.number("--paced", 0.1, 3600, pacedSeconds);
        options.number("--fifo", 1, 99, fifoPriority);
        options.assignments("--set", "NAME", flushed);
        options.assignments("--event", "NAME", events);
    }
};

// The parameter as the plug-in describes it, with its simplified name worked out once when the
// instance is created.
struct Parameter
{
    clap_param_info info{};
    std::string simple;
};

// One instance of the plug-in and the clap_host it sees.
class Instance
{
public:
    // The host structure must be complete before create_plugin, as the plug-in keeps its address
    // and may call back during creation or init(). Since host_data is this object's address, an
    // Instance must stay where it was built; run() holds one in a unique_ptr and the other as a
    // local.
    Instance(Library& library, EventLoop& loop) : loop(loop)
    {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "selvo_clap_host";
        host.vendor = "Kov Audio";
        host.url = "";
        host.version = "1";
        host.get_extension = [](const clap_host* h, const char* id) { return self(h)->hostExtension(id); };
        host.request_restart = [](const clap_host*) {};
        host.request_process = [](const clap_host*) {};
        // May be called from any thread, so it only sets an atomic flag and wakes the loop. The
        // main thread then calls on_main_thread from serviceCallbacks.
        host.request_callback = [](const clap_host* h)
        {
            self(h)->callbackRequested = true;
            self(h)->loop.wake();
        };
        // The thread that constructs the instance counts as the main thread from here on. It must
        // be set before the plug-in runs, because init() may ask the thread-check extension or
        // register timers.
        mainThread = std::this_thread::get_id();

        plugin = library.factory->create_plugin(library.factory, &host, library.descriptor->id);
        // The pointer is stored before init() runs, so timers and descriptors registered inside
        // init() are entered under the right owner. After a failed init() the plug-in still has to
        // be destroyed; the null pointer then makes valid() false.
        if (plugin == nullptr || !plugin->init(plugin))
        {
            if (plugin != nullptr)
                plugin->destroy(plugin);
            plugin = nullptr;
            return;
        }
        // CLAP allows these queries only once init() has been called. An extension the plug-in
        // lacks stays null: run() insists on params, state and audio ports, while the others are
        // tested where they are used.
        params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
        state = extension<clap_plugin_state>(CLAP_EXT_STATE);
        ports = extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
        render = extension<clap_plugin_render>(CLAP_EXT_RENDER);
        latency = extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
        presetLoad = extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
        // Falls back to the id the extension had while it was a draft, for a plug-in that answers
        // only to that one.
        if (presetLoad == nullptr)
            presetLoad = extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD_COMPAT);
        if (params != nullptr)
            for (uint32_t i = 0; i < params->count(plugin); ++i)
            {
                Parameter p;
                // A parameter whose description cannot be read is left out of the list, so an
                // index into parameters need not equal the plug-in's own index. Values are
                // therefore addressed by info.id.
                if (params->get_info(plugin, i, &p.info))
                {
                    p.simple = simpleName(p.info.name);
                    parameters.push_back(p);
                }
            }
    }

    // CLAP wants an active plug-in deactivated before it is destroyed. The loop forgets it last,
    // so that timers the plug-in did not remove while being destroyed are cleared too.
    ~Instance()
    {
        if (plugin == nullptr)
            return;
        if (active)
            plugin->deactivate(plugin);
        plugin->destroy(plugin);
        loop.forget(plugin);
    }

    bool valid() const { return plugin != nullptr; }

    // Null when the plug-in does not offer the extension. The id and the type are not checked
    // against each other, so the caller must name the structure that belongs to the id.
    template <typename Extension> const Extension* extension(const char* id) const
    {
        return static_cast<const Extension*>(plugin->get_extension(plugin, id));
    }

    // The requested name is simplified as well, so "Pre-Delay" finds "predelay". The first match
    // wins, and null means there is none. The pointer stays good for the life of the instance, as
    // the list is not changed after construction.
    const Parameter* findParameter(const std::string& name) const
    {
        for (const auto& p : parameters)
            if (p.simple == simpleName(name))
                return &p;
        return nullptr;
    }

    std::string valueText(const Parameter& p, double value) const
    {
        // The buffer starts zeroed and its size is passed along, so the text is limited to 255
        // characters and a terminator. params must not be null here.
        char text[256] = {};
        if (!params->value_to_text(plugin, p.info.id, value, text, sizeof(text)))
            return "<no text>";
        return text;
    }

    // The main thread runs the loop until the audio thread has run job between start_processing and
    // stop_processing.
    void runOnAudioThread(const std::function<void()>& job)
    {
        // Atomic because the audio thread sets it while the main thread's loop reads it.
        std::atomic<bool> done{false};
        std::thread audio(
            [&]
            {
                // Set before start_processing and cleared after stop_processing, so the plug-in
                // gets the right answer from thread-check inside those two calls as well.
                audioThread = std::this_thread::get_id();
#ifndef _WIN32
                pthread_setname_np(pthread_self(), "host audio");
#endif
                plugin->start_processing(plugin);
                job();
                plugin->stop_processing(plugin);
                audioThread = std::thread::id();
                // Set before the wake-up: in the other order the loop could wake, still read false
                // and go back to sleep until its next timeout.
                done = true;
                loop.wake();
            });
        // Timers, descriptors and requested callbacks are served for as long as the audio runs, so
        // a job that waits for work on the main thread can finish. The job is captured by
        // reference, which the join below makes valid.
        loop.run([&] { return done.load(); }, [this] { serviceCallbacks(); });
        audio.join();
    }

    void serviceCallbacks()
    {
        // The flag is cleared before the call. A request the plug-in makes during on_main_thread
        // sets it again and is served on the next pass; clearing it afterwards would lose that
        // request.
        if (callbackRequested.exchange(false))
            plugin->on_main_thread(plugin);
    }

    bool activate(double rate, int block)
    {
        // Promises the plug-in blocks of 1 to block frames, so process() must stay within that
        // range. The result is remembered because only an active plug-in may be deactivated.
        active = plugin->activate(plugin, rate, 1, static_cast<uint32_t>(block));
        return active;
    }

    // Does nothing on an inactive instance, and clears the flag so that the destructor does not
    // deactivate a second time.
    void deactivate()
    {
        if (active)
            plugin->deactivate(plugin);
        active = false;
    }

    // Three layers that point to each other: buffer holds the address of the pointers array, and
    // each pointer the start of one channel in storage. Once makePorts has linked them, neither
    // vector may be resized.
    struct PortBuffers
    {
        std::vector<std::vector<float>> storage;
        std::vector<float*> pointers;
        clap_audio_buffer buffer{};
    };

    // The audio buffers of every port in one direction, for blocks of up to block frames.
    std::vector<PortBuffers> makePorts(bool input, int block) const
    {
        std::vector<PortBuffers> result;
        const auto count = ports != nullptr ? ports->count(plugin, input) : 0;
        result.resize(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            clap_audio_port_info info{};
            ports->get(plugin, i, input, &info);
            auto& port = result[i];
            // Each channel starts as block zeros. A stereo port with 512-frame blocks gets two
            // vectors of 512 samples, two pointers and a channel count of 2.
            port.storage.assign(info.channel_count, std::vector<float>(static_cast<size_t>(block)));
            for (auto& channel : port.storage)
                port.pointers.push_back(channel.data());
        }
        // The structures are linked in a pass of their own, when the pointer arrays have reached
        // their final size; a later push_back could move an array and leave data32 pointing to its
        // old place. Returning the result keeps the links, since moving a vector keeps its
        // storage.
        for (auto& port : result)
        {
            port.buffer.data32 = port.pointers.data();
            port.buffer.channel_count = static_cast<uint32_t>(port.pointers.size());
        }
        return result;
    }

    // Runs one block on the audio thread. frames may be less than the block size given to
    // makePorts but not more, as the channels hold no more samples than that.
    clap_process_status process(std::vector<PortBuffers>& in, std::vector<PortBuffers>& out, int frames,
                                const InputEvents& events)
    {
        // The small structures are copied for every call, so fields the plug-in changes in them,
        // such as the constant mask, do not carry over to the next block. The copies point to the
        // same samples, so the sound still arrives in out.
        std::vector<clap_audio_buffer> inBuffers, outBuffers;
        for (auto& port : in)
            inBuffers.push_back(port.buffer);
        for (auto& port : out)
            outBuffers.push_back(port.buffer);
        OutputEvents outEvents;
        clap_process p{};
        p.steady_time = steadyTime;
        p.frames_count = static_cast<uint32_t>(frames);
        // A null transport tells the plug-in that the host runs freely, without tempo or song
        // position.
        p.transport = nullptr;
        p.audio_inputs = inBuffers.data();
        p.audio_outputs = outBuffers.data();
        p.audio_inputs_count = static_cast<uint32_t>(inBuffers.size());
        p.audio_outputs_count = static_cast<uint32_t>(outBuffers.size());
        p.in_events = &events.list;
        p.out_events = &outEvents.list;
        // Moves on by the frames played, so three blocks of 512 start at 0, 512 and 1024. The
        // count belongs to the instance and goes on across separate jobs.
        steadyTime += frames;
        return plugin->process(plugin, &p);
    }

    // The plug-in may write its state in several pieces; each is appended and reported as fully
    // taken. Returns false when the plug-in has no state extension or its save fails, and bytes
    // can then hold a partial state.
    bool saveState(std::vector<uint8_t>& bytes) const
    {
        clap_ostream stream{};
        stream.ctx = &bytes;
        stream.write = [](const clap_ostream* s, const void* data, uint64_t size) -> int64_t
        {
            auto* to = static_cast<std::vector<uint8_t>*>(s->ctx);
            const auto* from = static_cast<const uint8_t*>(data);
            to->insert(to->end(), from, from + size);
            return static_cast<int64_t>(size);
        };
        // Emptied first, since the write callback only appends and a reused vector would otherwise
        // keep an older state in front of the new one.
        bytes.clear();
        return state != nullptr && state->save(plugin, &stream);
    }

    bool loadState(const std::vector<uint8_t>& bytes) const
    {
        struct Reader
        {
            const std::vector<uint8_t>& bytes;
            size_t at = 0;
        } reader{bytes};
        clap_istream stream{};
        stream.ctx = &reader;
        // Short reads, as from a file: the plug-in must keep reading until the stream ends.
        stream.read = [](const clap_istream* s, void* buffer, uint64_t size) -> int64_t
        {
            auto* r = static_cast<Reader*>(s->ctx);
            // Gives at most 1000 bytes a call: a state of 2500 bytes arrives as 1000, 1000 and
            // 500, and then 0, which marks the end of the stream.
            const auto n = std::min<uint64_t>({size, r->bytes.size() - r->at, 1000});
            std::memcpy(buffer, r->bytes.data() + r->at, n);
            r->at += n;
            return static_cast<int64_t>(n);
        };
        return state != nullptr && state->load(plugin, &stream);
    }

    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_audio_ports* ports = nullptr;
    const clap_plugin_render* render = nullptr;
    const clap_plugin_latency* latency = nullptr;
    const clap_plugin_preset_load* presetLoad = nullptr;
    std::vector<Parameter> parameters;
    std::vector<std::string> logged;

private:
    static Instance* self(const clap_host* h)
    {
        return static_cast<Instance*>(h->host_data);
    }

    // The tables are static and shared by all instances, so their functions keep nothing of their
    // own and reach the right instance through the clap_host they are given. An extension this
    // host does not have gives null.
    const void* hostExtension(const char* id)
    {
        static const clap_host_log log{[](const clap_host* h, clap_log_severity severity, const char* message)
                                       {
                                           std::cerr << "plug-in log (" << severity << "): " << message
                                                     << "\n";
                                           self(h)->logged.emplace_back(message);
                                       }};
        static const clap_host_thread_check threadCheck{
            [](const clap_host* h) { return std::this_thread::get_id() == self(h)->mainThread; },
            [](const clap_host* h) { return std::this_thread::get_id() == self(h)->audioThread.load(); }};
        static const clap_host_params hostParams{[](const clap_host*, clap_param_rescan_flags) {},
                                                 [](const clap_host*, clap_id, clap_param_clear_flags) {},
                                                 [](const clap_host* h)
                                                 {
                                                     // The next block flushes them.
                                                     self(h)->loop.wake();
                                                 }};
        // Only counted, since nothing here saves a project. run() prints the count after an idle
        // period.
        static const clap_host_state hostState{[](const clap_host* h) { ++self(h)->stateMarkedDirty; }};
        static const clap_host_latency hostLatency{[](const clap_host*) {}};
        static const clap_host_audio_ports hostPorts{[](const clap_host*, uint32_t) { return false; },
                                                     [](const clap_host*, uint32_t) {}};
        // The host learns through these two how a preset load ended. The loaded function stores
        // the load key, which loadPreset compares with the one it asked for; a null key is stored
        // as "<null>".
        static const clap_host_preset_load hostPresetLoad{
            [](const clap_host*, uint32_t, const char*, const char* key, int32_t, const char* message)
            {
                std::cerr << "plug-in preset error (" << (key != nullptr ? key : "<null>")
                          << "): " << (message != nullptr ? message : "<null>") << "\n";
            },
            [](const clap_host* h, uint32_t, const char*, const char* key)
            { self(h)->presetsLoaded.emplace_back(key != nullptr ? key : "<null>"); }};
#ifndef _WIN32
        // Each function tests the thread first and touches the loop only if that succeeds, which
        // is why the loop's tables need no lock. On Windows neither of these extensions is
        // offered, and the loop serves the thread's window messages instead.
        static const clap_host_timer_support timers{
            [](const clap_host* h, uint32_t period, clap_id* timerId)
            { return self(h)->onMainThread() && self(h)->loop.addTimer(self(h)->plugin, period, timerId); },
            [](const clap_host* h, clap_id timerId)
            { return self(h)->onMainThread() && self(h)->loop.removeTimer(timerId); }};
        static const clap_host_posix_fd_support fds{
            [](const clap_host* h, int fd, clap_posix_fd_flags_t flags)
            { return self(h)->onMainThread() && self(h)->loop.setFd(self(h)->plugin, fd, flags, false); },
            [](const clap_host* h, int fd, clap_posix_fd_flags_t flags)
            { return self(h)->onMainThread() && self(h)->loop.setFd(self(h)->plugin, fd, flags, true); },
            [](const clap_host* h, int fd) { return self(h)->onMainThread() && self(h)->loop.removeFd(fd); }};
        if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
            return &timers;
        if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)
            return &fds;
#endif
        if (std::strcmp(id, CLAP_EXT_LOG) == 0)
            return &log;
        if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0)
            return &threadCheck;
        if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
            return &hostParams;
        if (std::strcmp(id, CLAP_EXT_STATE) == 0)
            return &hostState;
        if (std::strcmp(id, CLAP_EXT_LATENCY) == 0)
            return &hostLatency;
        if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0)
            return &hostPorts;
        if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0 || std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0)
            return &hostPresetLoad;
        return nullptr;
    }

    // A main-thread call from another thread is the plug-in's fault: it is refused, and said so.
    bool onMainThread()
    {
        if (std::this_thread::get_id() == mainThread)
            return true;
        std::cerr << "selvo_clap_host: a main-thread call from another thread\n";
        // Counted per instance as well as refused. run() adds up the counts of both instances at
        // the end and fails if there were any, even when the sound was fine.
        ++wrongThreadCalls;
        return false;
    }

    // Held by reference, so the loop must outlive the instance: the destructor still calls
    // forget() on it.
    EventLoop& loop;
    clap_host host{};
    std::thread::id mainThread;
    // Atomic because thread-check may be asked from any thread. Between jobs it holds the default
    // id, which equals no running thread's, so the plug-in is then told that it is not on an audio
    // thread.
    std::atomic<std::thread::id> audioThread{};
    std::atomic<bool> callbackRequested{false};
    bool active = false;
    int64_t steadyTime = 0;

public:
    int wrongThreadCalls = 0, stateMarkedDirty = 0;
    std::vector<std::string> presetsLoaded; // the load keys the plug-in said it loaded

    // The main loop alone, for a while: no audio runs.
    void idle(double seconds)
    {
        const auto until =
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
        // A second thread sleeps until the end and wakes the loop. Without it, a loop with no
        // timers could notice the end up to a second late, as that is its longest wait.
        std::thread clock(
            [&]
            {
                std::this_thread::sleep_until(until);
                loop.wake();
            });
        loop.run([&] { return std::chrono::steady_clock::now() >= until; }, [this] { serviceCallbacks(); });
        clock.join();
    }
};

//==============================================================================
// One preset as a preset browser indexes it.
struct Preset
{
    // location is empty for presets that live inside the plug-in itself; locationKind tells the
    // two cases apart.
    std::string name, loadKey, location;
    uint32_t locationKind = 0;
    std::vector<std::string> pluginIds; // "ABI:ID"
};

// Every preset of every provider of the plug-in's preset-discovery factory, in each location it declares.
std::vector<Preset> discoverPresets(const Library& library)
{
    // Asks for the factory under its current id first and then under the older one. A plug-in with
    // neither simply has no presets to list, which is not an error.
    auto* factory = static_cast<const clap_preset_discovery_factory*>(
        library.entry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
    if (factory == nullptr)
        factory = static_cast<const clap_preset_discovery_factory*>(
            library.entry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT));
    if (factory == nullptr)
        return {};

    // What the C callbacks below share, reached through indexer_data and receiver_data. current is
    // the location being read: begin_preset is not told where a preset lies, so the crawl has to
    // remember it.
    struct Crawl
    {
        std::vector<std::pair<uint32_t, std::string>> locations;
        std::vector<Preset> presets;
        std::pair<uint32_t, std::string> current;
    } crawl;

    clap_preset_discovery_indexer indexer{};
    indexer.clap_version = CLAP_VERSION;
    indexer.name = "selvo_clap_host";
    indexer.indexer_data = &crawl;
    indexer.declare_filetype = [](const clap_preset_discovery_indexer*, const clap_preset_discovery_filetype*)
    { return true; };
    indexer.declare_location =
        [](const clap_preset_discovery_indexer* i, const clap_preset_discovery_location* l)
    {
        // The text is copied into a string, because the plug-in's pointer need not stay valid once
        // this call returns.
        static_cast<Crawl*>(i->indexer_data)
            ->locations.emplace_back(l->kind, l->location != nullptr ? l->location : "");
        return true;
    };
    indexer.declare_soundpack = [](const clap_preset_discovery_indexer*,
                                   const clap_preset_discovery_soundpack*) { return true; };
    indexer.get_extension = [](const clap_preset_discovery_indexer*, const char*) -> const void*
    { return nullptr; };

    clap_preset_discovery_metadata_receiver receiver{};
    receiver.receiver_data = &crawl;
    receiver.on_error = [](const clap_preset_discovery_metadata_receiver*, int32_t, const char* message)
    { std::cerr << "preset discovery error: " << (message != nullptr ? message : "<null>") << "\n"; };
    receiver.begin_preset =
        [](const clap_preset_discovery_metadata_receiver* r, const char* name, const char* key)
    {
        auto* c = static_cast<Crawl*>(r->receiver_data);
        // Starts a new entry under the current location. The details that follow belong to the
        // preset begun last, so add_plugin_id writes to the back of the list.
        c->presets.push_back({name != nullptr ? name : "",
                              key != nullptr ? key : "",
                              c->current.second,
                              c->current.first,
                              {}});
        return true;
    };
    receiver.add_plugin_id =
        [](const clap_preset_discovery_metadata_receiver* r, const clap_universal_plugin_id* id)
    {
        auto& presets = static_cast<Crawl*>(r->receiver_data)->presets;
        // An id that arrives before a preset was begun has nothing to belong to and is dropped.
        if (!presets.empty())
            presets.back().pluginIds.push_back(std::string(id->abi) + ":" + id->id);
    };
    receiver.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
    receiver.set_flags = [](const clap_preset_discovery_metadata_receiver*, uint32_t) {};
    receiver.add_creator = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
    receiver.set_description = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
    receiver.set_timestamps = [](const clap_preset_discovery_metadata_receiver*, clap_timestamp,
                                 clap_timestamp) {};
    receiver.add_feature = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
    receiver.add_extra_info = [](const clap_preset_discovery_metadata_receiver*, const char*, const char*) {};

    for (uint32_t i = 0; i < factory->count(factory); ++i)
    {
        const auto* descriptor = factory->get_descriptor(factory, i);
        const auto* provider =
            descriptor != nullptr ? factory->create(factory, &indexer, descriptor->id) : nullptr;
        if (provider == nullptr)
            continue;
        // Each provider declares its own locations during init(). The list is emptied first, so
        // that a provider is not asked about the locations of the one before it.
        crawl.locations.clear();
        if (provider->init(provider))
            for (const auto& location : crawl.locations)
            {
                crawl.current = location;
                // The plug-in's own location has no path, and CLAP wants null for it rather than
                // an empty string. loadPreset follows the same rule.
                const auto* path = location.first == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN
                                       ? nullptr
                                       : location.second.c_str();
                provider->get_metadata(provider, location.first, path, &receiver);
            }
        // A provider that was created is destroyed even when its init() failed.
        provider->destroy(provider);
    }
    return crawl.presets;
}

void printPresets(const std::vector<Preset>& presets)
{
    for (const auto& p : presets)
    {
        std::cout << "preset: \"" << p.name << "\" key " << p.loadKey << " location "
                  << (p.locationKind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ? "plugin"
                                                                              : "file:" + p.location);
        for (const auto& id : p.pluginIds)
            std::cout << " for " << id;
        std::cout << "\n";
    }
}

// Loads a preset as a host's preset browser does; empty, or why it could not.
std::string loadPreset(Instance& instance, uint32_t kind, const std::string& location, const std::string& key)
{
    if (instance.presetLoad == nullptr)
        return "the plug-in offers no preset-load";
    const auto* path = kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ? nullptr : location.c_str();
    if (!instance.presetLoad->from_location(instance.plugin, kind, path, key.c_str()))
        return "the plug-in refused the preset with the load key '" + key + "'";
    // A result of true is not enough: the plug-in must also have reported the load through the
    // host's preset-load extension, with the same key. The last report is the one compared, so it
    // has to arrive before from_location returns.
    if (instance.presetsLoaded.empty() || instance.presetsLoaded.back() != key)
        return "the plug-in did not tell the host it loaded '" + key + "'";
    return {};
}

void printValues(const Instance& instance)
{
    for (const auto& p : instance.parameters)
    {
        double value = 0.0;
        // A parameter whose value cannot be read gets no line. The value is printed in the
        // parameter's own units, followed by the text the plug-in makes of it.
        if (instance.params->get_value(instance.plugin, p.info.id, &value))
            std::cout << "value: " << p.simple << " " << value << " \"" << instance.valueText(p, value)
                      << "\"\n";
    }
}

//==============================================================================
void printInfo(const Library& library, Instance& instance, EventLoop& loop, const Settings& settings)
{
    const auto* d = library.descriptor;
    auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string("<null>"); };
    std::cout << "clap version: " << library.entry->clap_version.major << "."
              << library.entry->clap_version.minor << "." << library.entry->clap_version.revision << "\n"
              << "id: " << text(d->id) << "\n"
              << "name: " << text(d->name) << "\n"
              << "vendor: " << text(d->vendor) << "\n"
              << "version: " << text(d->version) << "\n";
    // The feature list is an array that ends with a null pointer, and the array itself may be
    // missing.
    for (auto* feature = d->features; feature != nullptr && *feature != nullptr; ++feature)
        std::cout << "feature: " << *feature << "\n";

    for (const char* id : {CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_AUDIO_PORTS, CLAP_EXT_LATENCY,
                           CLAP_EXT_RENDER, CLAP_EXT_TIMER_SUPPORT, CLAP_EXT_POSIX_FD_SUPPORT, CLAP_EXT_GUI,
                           CLAP_EXT_NOTE_PORTS, CLAP_EXT_TAIL})
        if (instance.plugin->get_extension(instance.plugin, id) != nullptr)
            std::cout << "extension: " << id << "\n";

    for (const bool input : {true, false})
    {
        const auto count = instance.ports != nullptr ? instance.ports->count(instance.plugin, input) : 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            clap_audio_port_info info{};
            instance.ports->get(instance.plugin, i, input, &info);
            std::cout << (input ? "input" : "output") << " port: " << info.name << " channels "
                      << info.channel_count << " type " << text(info.port_type)
                      << ((info.flags & CLAP_AUDIO_PORT_IS_MAIN) ? " main" : "") << "\n";
        }
    }

    for (const auto& p : instance.parameters)
    {
        std::cout << "param: " << p.simple << " name \"" << p.info.name << "\" range " << p.info.min_value
                  << " to " << p.info.max_value << " default " << p.info.default_value << " text \""
                  << instance.valueText(p, p.info.default_value) << "\"";
        if (p.info.flags & CLAP_PARAM_IS_AUTOMATABLE)
            std::cout << " automatable";
        if (p.info.flags & CLAP_PARAM_IS_STEPPED)
            std::cout << " stepped";
        if (p.info.flags & CLAP_PARAM_IS_BYPASS)
            std::cout << " bypass";
        std::cout << "\n";
    }

    // The latency is asked for while the plug-in is active, as it can depend on the sample rate.
    // The instance is deactivated again because run() may activate it later, perhaps after loading
    // a state.
    if (instance.latency != nullptr && instance.activate(settings.sampleRate, settings.blockSize))
    {
        std::cout << "latency: " << instance.latency->get(instance.plugin) << "\n";
        instance.deactivate();
    }
    // Printed last, so that timers and descriptors the plug-in registered while it was activated
    // are included.
    loop.printRegistrations(std::cout);
}

// Renders offline, with the events in the first block of the silence before the input.
std::optional<Audio> renderOffline(Instance& instance, const Audio& input, const InputEvents& events,
                                   const Settings& settings)
{
    const int block = settings.blockSize;
    auto in = instance.makePorts(true, block);
    auto out = instance.makePorts(false, block);
    // Without an output port there is nothing to record, and out[0] below would not exist.
    if (out.empty())
        return std::nullopt;

    Audio output;
    bool failed = false;
    instance.runOnAudioThread(
        [&]
        {
            const InputEvents none;
            // Points to the events for the first block and to the empty list from then on, so each
            // value is sent once. Both lists outlive the render.
            const auto* pending = &events;
            output = selvo::hosts::renderOffline(
                input, out[0].storage.size(), {settings.sampleRate, block, settings.tailSeconds},
                [&](int frames, const std::vector<const float*>& from, const std::vector<float*>& to)
                {
                    // Each input port's channel c plays the input's channel c (its last, past its count).
                    for (auto& port : in)
                        for (size_t c = 0; c < port.storage.size(); ++c)
                            std::copy_n(from[std::min(c, from.size() - 1)], frames, port.storage[c].begin());
                    // The |= always evaluates the call, so the render goes on after an error and
                    // the failure is reported once at the end. A block that failed is still
                    // copied, but the whole result is then thrown away.
                    failed |= instance.process(in, out, frames, *pending) == CLAP_PROCESS_ERROR;
                    pending = &none;
                    // Only the first output port is recorded. Its channel count was given to the
                    // renderer above, so to has as many channels as out[0].
                    for (size_t c = 0; c < to.size(); ++c)
                        std::copy_n(out[0].storage[c].begin(), frames, to[c]);
                });
        });
    if (failed)
        return std::nullopt;
    return output;
}

// Runs in real time for settings.pacedSeconds on noise and prints what the process and each thread spent.
int runPaced(Instance& instance, EventLoop& loop, const Settings& settings)
{
    const int block = settings.blockSize;
    auto in = instance.makePorts(true, block);
    auto out = instance.makePorts(false, block);
    // A second of noise made beforehand, played in a loop: the host's own work stays out of the figures.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
    // One second plus one block, so that a whole block can be copied from any start within the
    // second. At 48000 Hz and 512 frames the last start is 47999 and the copy ends before sample
    // 48511 of 48512.
    std::vector<float> noiseLoop(static_cast<size_t>(settings.sampleRate) + static_cast<size_t>(block));
    for (auto& sample : noiseLoop)
        sample = noise(random);
    size_t noiseAt = 0;
    const auto blockDuration = std::chrono::duration<double>(block / settings.sampleRate);
    // Rounded up to whole blocks: one second at 48000 Hz in blocks of 512 is 93.75, so 94 blocks
    // are played.
    const auto blocks = static_cast<int64_t>(std::ceil(settings.pacedSeconds * settings.sampleRate / block));
    int64_t late = 0;
    bool realtime = false;

#ifdef __linux__
    // The baseline that is subtracted later, so time spent on loading and on the first instance
    // does not enter the figures.
    const auto threadsBefore = selvo::hosts::threadTimes();
    const double cpuBefore = selvo::hosts::processCpuSeconds();
    std::map<long, selvo::hosts::ThreadTimes> threadsAfter;
    double cpuAfter = 0.0;
#endif
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ended;
    const auto timerCallsBefore = loop.timerCalls, fdCallsBefore = loop.fdCalls;
    instance.runOnAudioThread(
        [&]
        {
            const InputEvents none;
#ifndef _WIN32
            if (settings.fifoPriority > 0)
            {
                // The system may refuse the real-time class when the user lacks the right to it.
                // The run then goes on at normal priority, and the output says "normal" so that
                // the figures are not misread.
                sched_param param{};
                param.sched_priority = settings.fifoPriority;
                realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
            }
#endif
            // Due times are absolute and grow by one block each, 10.67 ms for 512 frames at 48000
            // Hz. A sleep that ends a little late therefore does not push back the blocks after
            // it, and the pace does not drift.
            auto due = std::chrono::steady_clock::now();
            for (int64_t b = 0; b < blocks; ++b)
            {
                for (auto& port : in)
                    for (auto& channel : port.storage)
                    {
                        std::copy_n(noiseLoop.begin() + static_cast<std::ptrdiff_t>(noiseAt), block,
                                    channel.begin());
                        // The start moves by 97 samples for each channel, so neighbouring channels
                        // and blocks get different stretches of noise. The modulus is the one
                        // second without the extra block, which keeps each copy inside the loop.
                        noiseAt = (noiseAt + 97) % (noiseLoop.size() - static_cast<size_t>(block));
                    }
                instance.process(in, out, block, none);
                due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockDuration);
                // A block is late when it is finished only after the next one should have begun.
                // sleep_until then returns at once, so the thread catches up as fast as it can.
                if (std::chrono::steady_clock::now() > due)
                    ++late;
                std::this_thread::sleep_until(due);
            }
            // Read here, while the audio thread still runs, so that it is in the table.
            ended = std::chrono::steady_clock::now();
#ifdef __linux__
            threadsAfter = selvo::hosts::threadTimes();
            cpuAfter = selvo::hosts::processCpuSeconds();
#endif
        });
    const double span = std::chrono::duration<double>(ended - started).count();

    std::cout << "paced: block " << block << " rate " << settings.sampleRate << " span " << span << " s, "
              << late << " of " << blocks << " blocks late\n"
              << "audio thread: "
              << (realtime ? "SCHED_FIFO " + std::to_string(settings.fifoPriority) : "normal") << "\n"
              << "main loop: " << (loop.timerCalls - timerCallsBefore) << " timer calls, "
              << (loop.fdCalls - fdCallsBefore) << " fd calls\n";
#ifdef __linux__
    // CPU time divided by the time that passed: 0.5 s of CPU over a span of 10 s prints 0.05. The
    // figure can exceed 1 when several threads work at once.
    const double cpu = cpuAfter - cpuBefore;
    std::cout << "process cpu: " << cpu / span << " CPU-s/s\n";
    for (const auto& [tid, spent] : selvo::hosts::threadTimesSince(threadsBefore, threadsAfter))
        std::cout << "thread: " << tid << " \"" << spent.name << "\" cpu " << spent.cpuSeconds / span
                  << " CPU-s/s, " << static_cast<double>(spent.voluntarySwitches) / span << " wake-ups/s\n";
#endif
    return 0;
}

// Adds a parameter-value event for each NAME=VALUE setting; returns a name the plug-in has no parameter of.
std::optional<std::string> addParameterEvents(const Instance& instance,
                                              const std::vector<std::pair<std::string, double>>& settings,
                                              InputEvents& to)
{
    for (const auto& [name, value] : settings)
    {
        const auto* p = instance.findParameter(name);
        // Stops at the first unknown name. Events for the names before it are already in the list,
        // so the caller must not use the list when a name comes back.
        if (p == nullptr)
            return name;
        to.add(p->info.id, value);
    }
    return std::nullopt;
}

int run(const Settings& settings)
{
    // The order of declaration is the order of safety at the end: locals are destroyed in reverse,
    // so instances go first, then the loop they unregister from, and the library whose code they
    // run goes last.
    Library library;
    if (const auto error = library.load(settings.clapFile); !error.empty())
        return fail(error);
    EventLoop loop;
    // Set before an instance exists, because a plug-in can register timers as early as its init().
    loop.timerExtension = [](const clap_plugin* p)
    { return static_cast<const clap_plugin_timer_support*>(p->get_extension(p, CLAP_EXT_TIMER_SUPPORT)); };
    loop.fdExtension = [](const clap_plugin* p) {
        return static_cast<const clap_plugin_posix_fd_support*>(
            p->get_extension(p, CLAP_EXT_POSIX_FD_SUPPORT));
    };

    auto firstInstance = std::make_unique<Instance>(library, loop);
    auto& first = *firstInstance;
    if (!first.valid())
        return fail("the plug-in could not be created and initialised");
    if (first.params == nullptr || first.state == nullptr || first.ports == nullptr)
        return fail("the plug-in lacks params, state or audio ports");
    if (settings.info)
        printInfo(library, first, loop, settings);
    // Collected even when no list was asked for, since --preset looks its name up here.
    const auto presets = discoverPresets(library);
    if (settings.listPresets)
        printPresets(presets);
    std::cout << std::flush;

    // With only --info or --list-presets the work is done. Options such as --state-in or --set do
    // not keep the run going by themselves: they need a result to show up in, which is a render, a
    // paced run, an idle period, saved state or printed values.
    if (settings.stateOut.empty() && settings.output.empty() && settings.pacedSeconds == 0.0 &&
        settings.idleSeconds == 0.0 && !settings.printValues)
        return 0;

    std::string inputError;
    // Read before the plug-in is touched, so an input file that cannot be used ends the run early.
    const auto input = selvo::hosts::readInput(settings.input, settings.sampleRate, inputError);
    if (!input)
        return fail(inputError);

    // The first instance: a saved state, then values through params.flush, then one block so the plug-in
    // has settled them, then its state.
    if (!settings.stateIn.empty())
    {
        const auto bytes = selvo::hosts::readFileBytes(settings.stateIn);
        if (!bytes)
            return fail("cannot read the state '" + settings.stateIn + "'");
        if (!first.loadState(*bytes))
            return fail("the plug-in refused the state '" + settings.stateIn + "'");
    }
    if (settings.idleSeconds > 0.0)
    {
        first.idle(settings.idleSeconds);
        // The count runs from the creation of the instance, so marks made during init() or by
        // loading the state are in it as well.
        std::cout << "state marked dirty: " << first.stateMarkedDirty << "\n" << std::flush;
    }
    if (!settings.presetName.empty())
    {
        const auto found = std::find_if(presets.begin(), presets.end(),
                                        [&](const Preset& p) { return p.name == settings.presetName; });
        // The name must match exactly, and when several presets share it the first one listed is
        // taken.
        if (found == presets.end())
            return fail("no preset '" + settings.presetName + "' is listed");
        if (const auto error = loadPreset(first, found->locationKind, found->location, found->loadKey);
            !error.empty())
            return fail(error);
    }
    if (!settings.presetKey.empty())
        if (const auto error =
                loadPreset(first, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, {}, settings.presetKey);
            !error.empty())
            return fail(error);
    InputEvents flushed;
    if (const auto unknown = addParameterEvents(first, settings.flushed, flushed))
        return fail("the plug-in has no parameter '" + *unknown + "'");
    OutputEvents flushOut;
    // The instance is not active yet, so CLAP has flush called on the main thread. It is called
    // even when the list is empty.
    first.params->flush(first.plugin, &flushed.list, &flushOut.list);
    // Reads each value back to prove that the flush took effect. The tolerance absorbs the
    // rounding of a plug-in that stores floats; a value it clamps, such as 150 reading back as
    // 100, is a failure. p cannot be null, since unknown names already ended the run above.
    for (const auto& [name, value] : settings.flushed)
    {
        double now = 0.0;
        const auto* p = first.findParameter(name);
        if (!first.params->get_value(first.plugin, p->info.id, &now) || std::abs(now - value) > 1e-4)
            return fail("after params.flush '" + name + "' reads " + std::to_string(now));
    }
    if (settings.printValues)
        printValues(first);
    std::cout << std::flush;
    if (!first.activate(settings.sampleRate, settings.blockSize))
        return fail("the plug-in could not be activated");
    {
        auto in = first.makePorts(true, settings.blockSize);
        auto out = first.makePorts(false, settings.blockSize);
        // The temporary empty event list lives until process() returns, which is as long as the
        // plug-in may use it.
        first.runOnAudioThread([&] { first.process(in, out, settings.blockSize, InputEvents{}); });
    }
    first.deactivate();
    std::vector<uint8_t> saved;
    if (!first.saveState(saved))
        return fail("the plug-in's state could not be saved");
    // Copied out before the instance goes: after the reset below, first refers to an object that
    // no longer exists.
    const auto firstWrongThreadCalls = first.wrongThreadCalls;
    // Gone before the second one plays, as a DAW's instance is when the project is reopened.
    firstInstance.reset();

    // The rendering instance gets the state before its activation.
    Instance renderer(library, loop);
    if (!renderer.valid())
        return fail("the plug-in could not be created and initialised");
    if (!renderer.loadState(saved))
        return fail("the second instance refused the first one's state");
    // The mode is set while the plug-in is still inactive, so it can take it into account when it
    // is activated. A plug-in without the render extension is run just the same.
    if (renderer.render != nullptr)
        renderer.render->set(renderer.plugin,
                             settings.pacedSeconds > 0.0 ? CLAP_RENDER_REALTIME : CLAP_RENDER_OFFLINE);
    if (!renderer.activate(settings.sampleRate, settings.blockSize))
        return fail("the plug-in could not be activated");

    InputEvents events;
    if (const auto unknown = addParameterEvents(renderer, settings.events, events))
        return fail("the plug-in has no parameter '" + *unknown + "'");

    int result = 0;
    if (settings.pacedSeconds > 0.0)
        result = runPaced(renderer, loop, settings);
    else
    {
        // The render also runs when no output file was named, because --state-out wants the state
        // as it is after the last block.
        const auto output = renderOffline(renderer, *input, events, settings);
        if (!output)
            return fail("the render failed");
        if (!settings.output.empty() && !writeFloatWav(settings.output, *output))
            return fail("cannot write '" + settings.output + "'");
    }
    // Processing has ended and the plug-in is inactive when its state is saved, so the saved bytes
    // include what the events changed during the render.
    renderer.deactivate();

    if (!settings.stateOut.empty())
    {
        std::vector<uint8_t> bytes;
        if (!renderer.saveState(bytes) || !selvo::hosts::writeFileBytes(settings.stateOut, bytes))
            return fail("cannot save the state in '" + settings.stateOut + "'");
    }
    // Tested last, so the files are already written when the run fails for this reason. The first
    // instance's count was kept from before it was destroyed.
    if (firstWrongThreadCalls + renderer.wrongThreadCalls > 0)
        return fail("the plug-in called main-thread functions from another thread");
    return result;
}
} // namespace

// Hands run and fail to the frame the test hosts share, with Settings as the options to fill; what
// it returns is the program's exit status.
int main(int argc, char** argv)
{
    return selvo::hosts::runHost<Settings>(argc, argv, run, fail);
}
