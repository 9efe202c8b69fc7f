// selvo-hostbench: the built VST 3 bundle as a DAW runs it, beside zita-convolver on the same responses.
//
//   selvo-hostbench [--bundle PATH] [--seconds N] [--blocks 16,32,...] [--instances 1,8,16,...]
//                   [--search] [--search-seconds N] [--memory N] [--no-rt] [--first-block-on-main-thread]
//                   [--all]
//
// The bundle is loaded once per instance through JUCE's VST 3 hosting (as selvo-render hosts it); each
// instance gets its settings through the component's state (setState), mix 100 % and pre-delay 0, then is
// prepared and run for a second of silence. One audio thread (SCHED_FIFO 80 when allowed) then processes
// every instance in series per block, as a DAW's mixer does, paced in real time, with stereo noise.
//
// Figures:
//   - per block: the wall-clock time of the whole block (all instances), against the block's deadline:
//     p99, worst, blocks over half the deadline and over the deadline;
//   - "slow calls": single processBlock calls whose own CPU time (CLOCK_THREAD_CPUTIME_ID) exceeds
//     max(0.25 ms, 8 x the median call): through VST 3 the engine's late and rescued counts cannot be read,
//     and a background partition computed on the audio thread shows up as such a call;
//   - CPU-s/s per thread class, from /proc/self/task/*/schedstat (time on the CPU in ns) before and after
//     the run: the audio thread's time inside processBlock (CLOCK_THREAD_CPUTIME_ID around each call, so
//     the pacing sleeps do not count), the engine's own threads (named "selvo …"), the framework's
//     plug-in message thread, the framework's timer thread, the host's main thread and anything else;
//   - the resident set (/proc/self/statm) before and after each added instance, measured first, with and
//     without the allocator's free memory (malloc_trim), beside the bytes in live allocations (mallinfo2)
//     and the process's thread count;
//   - --workers: 16 instances with one worker thread each against one worker shared by all, alternated;
//   - zita-convolver (Debian's libzita-convolver-dev) with the same responses, one Convproc per instance,
//     in the same paced loop (it cannot run below 64-sample blocks).
#include "HostBench.h"
#include "BenchCommon.h"
#include "RenderSpread.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace kov::selvo::bench;

namespace
{
struct Options
{
    juce::File bundle;
    double seconds = 30.0;
    double searchSeconds = 15.0;
    std::vector<int> blocks{16, 32, 64, 128, 256, 512, 1024};
    std::vector<int> instances{1, 8, 16};
    int memoryInstances = 16;
    bool search = false;
    bool realtime = true;
};

std::vector<std::unique_ptr<HostedUnit>> loadInstances(const Options& o, int count, int block, bool sameHall)
{
    std::vector<std::unique_ptr<HostedUnit>> hosted;
    for (int i = 0; i < count; ++i)
        hosted.push_back(loadInstance(o.bundle, sameHall ? Setting{} : settingFor(i), block));
    return hosted;
}

RunResult runOurs(const Options& o, int count, int block, double seconds)
{
    auto hosted = loadInstances(o, count, block, count == 1);
    std::vector<Unit*> units;
    for (auto& h : hosted)
        units.push_back(h.get());
    return runPaced(units, block, seconds, o.realtime);
}

RunResult runZita(const Options& o, int count, int block, double seconds)
{
    int policy = SCHED_OTHER;
    if (o.realtime && enterRealtimeClass(audioPriority))
    {
        // Only to learn whether the real-time class is allowed; the main thread goes back at once.
        policy = SCHED_FIFO;
        enterNormalClass();
    }
    std::vector<std::unique_ptr<ZitaUnit>> zita;
    for (int i = 0; i < count; ++i)
        zita.push_back(
            std::make_unique<ZitaUnit>(block, responseFor(count == 1 ? Setting{} : settingFor(i)), policy));
    std::vector<Unit*> units;
    for (auto& z : zita)
        units.push_back(z.get());
    return runPaced(units, block, seconds, o.realtime);
}

bool meetsManyInstanceGoal(const RunResult& r)
{
    return r.p99 <= 0.5 && r.over100 == 0 && r.slowCalls == 0 && r.late <= 0 && r.rescued <= 0;
}

// A table's header row and its alignment row (one cell per column of the header).
void printHeader(const std::string& header)
{
    std::printf("%s\n|", header.c_str());
    for (size_t i = 1; i + 1 < header.size(); ++i)
        if (header[i] == '|')
            std::printf("---:|");
    std::printf("---:|\n");
}

void printLoad()
{
    std::printf("(load average %.2f)\n", loadAverage());
}
} // namespace

int main(int argc, char** argv)
{
    Options o;
#ifdef SELVO_DEFAULT_BUNDLE
    o.bundle = juce::File(SELVO_DEFAULT_BUNDLE);
#endif
    bool any = false, all = false, doBlocks = false, doInstances = false, doMemory = false, doWorkers = false;
    int spreadRuns = 0;
    juce::String spreadRender;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--bundle" && hasValue)
            o.bundle = juce::File(juce::String(argv[++i]));
        else if (a == "--seconds" && hasValue)
            o.seconds = std::stod(argv[++i]);
        else if (a == "--search-seconds" && hasValue)
            o.searchSeconds = std::stod(argv[++i]);
        else if (a == "--blocks" && hasValue)
            o.blocks = parseList(argv[++i]), doBlocks = any = true;
        else if (a == "--instances" && hasValue)
            o.instances = parseList(argv[++i]), doInstances = any = true;
        else if (a == "--memory" && hasValue)
            o.memoryInstances = std::stoi(argv[++i]), doMemory = any = true;
        else if (a == "--spread" && hasValue)
            spreadRuns = std::stoi(argv[++i]), any = true;
        else if (a == "--spread-render" && hasValue)
            spreadRender = juce::String(argv[++i]);
        else if (a == "--search")
            o.search = any = true;
        else if (a == "--workers")
            doWorkers = any = true;
        else if (a == "--no-rt")
            o.realtime = false;
        else if (a == "--first-block-on-main-thread")
            firstBlockOnMainThread = true;
        else if (a == "--all")
            all = true;
        else
        {
            std::fprintf(
                stderr,
                "usage: selvo-hostbench [--bundle PATH] [--seconds N] [--blocks 16,32,...] "
                "[--instances 1,8,16] [--search] [--search-seconds N] [--memory N] [--workers] [--no-rt] "
                "[--first-block-on-main-thread] [--spread N] [--all]\n");
            return 2;
        }
    }
    if (!any || all)
        doBlocks = doInstances = doMemory = doWorkers = o.search = true;
    if (all && spreadRuns == 0)
        spreadRuns = 5;

    juce::ScopedJuceInitialiser_GUI juceInit;
    if (spreadRender.isNotEmpty())
    {
        const auto error = renderSpreadSession(o.bundle, juce::File(spreadRender));
        if (error.isNotEmpty())
            std::fprintf(stderr, "selvo-hostbench: %s\n", error.toRawUTF8());
        return error.isEmpty() ? 0 : 1;
    }
    std::printf("selvo-hostbench: %s through JUCE's VST 3 hosting, 48 kHz stereo, %.0f s per run, paced in "
                "real time; load average %.2f at start\n",
                o.bundle.getFullPathName().toRawUTF8(), o.seconds, loadAverage());

    const auto classHeader = []
    {
        std::string h;
        for (int c = 0; c < static_cast<int>(ThreadClass::count); ++c)
            h += std::string(" | ") + className(static_cast<ThreadClass>(c));
        return h;
    }();
    const auto classCells = [](const RunResult& r)
    {
        std::string s;
        char cell[32];
        for (double c : r.perClass)
        {
            std::snprintf(cell, sizeof(cell), " | %.4f", c);
            s += cell;
        }
        return s;
    };

    // First, while the process's heap holds nothing freed by earlier runs: memory freed by one run is reused
    // by the next, so a reading taken after the other tables understates what an instance adds.
    if (doMemory)
    {
        std::printf(
            "\nResident set while adding instances (Hall, decay 6 s: 7.8 s stereo each), block 64, measured "
            "before any other table; each instance prepared and run for a second before the reading, then "
            "the "
            "allocator asked to give its free memory back (malloc_trim) and the set read again.\n\n");
        std::printf("| instances | resident (MB) | after malloc_trim (MB) | added by this instance, after "
                    "malloc_trim (MB) | live heap (MB) | added live heap (MB) | threads |\n"
                    "|---:|---:|---:|---:|---:|---:|---:|\n");
        std::vector<std::unique_ptr<HostedUnit>> hosted;
        std::vector<Unit*> units;
        malloc_trim(0);
        double previous = residentMegabytes();
        double previousHeap = heapInUseMegabytes();
        std::printf("| 0 | %.1f | | | %.1f | | %zu |\n", previous, previousHeap,
                    ThreadTimes::sample().threads.size());
        double first = 0.0, addedSum = 0.0, addedMax = 0.0, retainedSum = 0.0, heapAddedSum = 0.0;
        for (int i = 0; i < o.memoryInstances; ++i)
        {
            hosted.push_back(loadInstance(o.bundle, Setting{}, 64));
            units.push_back(hosted.back().get());
            runPaced(units, 64, 0.0, false); // its second of silence, every instance running
            const double rss = residentMegabytes();
            malloc_trim(0);
            const double trimmed = residentMegabytes();
            const double heap = heapInUseMegabytes();
            const double added = trimmed - previous;
            retainedSum += rss - trimmed;
            if (i == 0)
                first = added;
            else
                addedSum += added, addedMax = std::max(addedMax, added), heapAddedSum += heap - previousHeap;
            std::printf("| %d | %.1f | %.1f | %.1f | %.1f | %.1f | %zu |\n", i + 1, rss, trimmed, added, heap,
                        heap - previousHeap, ThreadTimes::sample().threads.size());
            previous = trimmed;
            previousHeap = heap;
        }
        if (o.memoryInstances > 1)
            std::printf(
                "\nAfter malloc_trim: first instance %.1f MB; each added one %.1f MB on average, %.1f MB "
                "at most, of which %.1f MB on average in live allocations (the rest: pages the allocator "
                "keeps around them, and the new threads' stacks). Free memory the allocator held at the "
                "readings: %.1f MB on average.\n",
                first, addedSum / (o.memoryInstances - 1), addedMax, heapAddedSum / (o.memoryInstances - 1),
                retainedSum / o.memoryInstances);
        printLoad();
        hosted.clear();
    }

    if (doBlocks)
    {
        std::printf(
            "\nOne instance (Hall, decay 6 s: 7.8 s stereo), CPU-s/s by thread class; \"engine\" is the "
            "audio thread inside processBlock plus the engine's threads.\n\n");
        printHeader("| block | deadline (ms)" + classHeader +
                    " | engine | zita (all threads) | engine / zita | p99 | worst (its CPU) | blocks over 50 "
                    "% / over "
                    "100 % of | slow calls | late / rescued | load |");
        bool warned = false;
        std::vector<ThreadUse> threadsOfBlock256;
        double secondsOfBlock256 = 0.0;
        for (int block : o.blocks)
        {
            const auto r = runOurs(o, 1, block, o.seconds);
            if (!r.realtime && !warned)
                std::printf(
                    "(note: no real-time scheduling here; the audio thread ran at normal priority)\n"),
                    warned = true;
            const double engine = cpuOf(r, ThreadClass::audio) + cpuOf(r, ThreadClass::engine);
            std::string zitaCells = "— | —";
            if (block >= Convproc::MINPART)
            {
                const auto z = runZita(o, 1, block, o.seconds);
                char cells[64];
                std::snprintf(cells, sizeof(cells), "%.4f | %.2f", z.total, engine / z.total);
                zitaCells = cells;
            }
            if (block == 256)
                threadsOfBlock256 = r.threads,
                secondsOfBlock256 = static_cast<double>(r.blocks) * block / sampleRate;
            std::printf(
                "| %d | %.3f%s | %.4f | %s | %.1f %% | %.0f %% (%.0f %%) | %lld / %lld of %lld | %lld | "
                "%s | %.2f |\n",
                block, 1e3 * block / sampleRate, classCells(r).c_str(), engine, zitaCells.c_str(),
                100.0 * r.p99, 100.0 * r.worst, 100.0 * r.worstCpu, static_cast<long long>(r.over50),
                static_cast<long long>(r.over100), static_cast<long long>(r.blocks),
                static_cast<long long>(r.slowCalls), lateCell(r).c_str(), loadAverage());
            std::fflush(stdout);
        }
        if (!threadsOfBlock256.empty())
        {
            std::printf("\nEvery thread of the process in the block-256 run (the audio thread: all its time, "
                        "input copies "
                        "and pacing included).\n\n| thread | name | class | scheduling | CPU-s/s "
                        "|\n|---:|---|---|---|---:|\n");
            for (const auto& t : threadsOfBlock256)
                std::printf("| %d | %s | %s | %s | %.4f |\n", static_cast<int>(t.tid), t.name.c_str(),
                            className(t.kind), t.scheduling.c_str(), t.seconds / secondsOfBlock256);
        }
    }

    if (doInstances)
    {
        std::printf(
            "\nMany instances at block 64 (the five characters cycled, decays 100/90/80/70 %%), in series "
            "on one audio thread; zita-convolver with the same responses.\n\n");
        printHeader("| instances" + classHeader +
                    " | total | p99 | worst (its CPU) | over 50 % / over 100 % of | slow calls | late / "
                    "rescued | zita "
                    "total | zita p99 | zita worst | zita over 100 % | load |");
        for (int count : o.instances)
        {
            const auto r = runOurs(o, count, 64, o.seconds);
            const auto z = runZita(o, count, 64, o.seconds);
            std::printf(
                "| %d%s | %.4f | %.1f %% | %.0f %% (%.0f %%) | %lld / %lld of %lld | %lld | %s | %.4f | "
                "%.1f %% | %.0f %% | %lld | %.2f |\n",
                count, classCells(r).c_str(), r.total, 100.0 * r.p99, 100.0 * r.worst, 100.0 * r.worstCpu,
                static_cast<long long>(r.over50), static_cast<long long>(r.over100),
                static_cast<long long>(r.blocks), static_cast<long long>(r.slowCalls), lateCell(r).c_str(),
                z.total, 100.0 * z.p99, 100.0 * z.worst, static_cast<long long>(z.over100), loadAverage());
            std::fflush(stdout);
        }
    }

    if (doWorkers)
    {
        std::printf(
            "\nWorker threads: 16 instances at block 64 (as above), with one worker thread each against "
            "one worker shared by every instance, alternated, %.0f s each.\n\n",
            o.seconds);
        printHeader(
            "| workers" + classHeader +
            " | total | p99 | worst (its CPU) | over 50 % / over 100 % of | slow calls | late / rescued | "
            "load |");
        bool switched = true;
        for (const bool shared : {false, true, false, true})
        {
            switched = setWorkerSharing(o.bundle, shared) && switched;
            const auto r = runOurs(o, 16, 64, o.seconds);
            std::printf(
                "| %s%s | %.4f | %.1f %% | %.0f %% (%.0f %%) | %lld / %lld of %lld | %lld | %s | %.2f |\n",
                shared ? "one shared" : "one per instance", classCells(r).c_str(), r.total, 100.0 * r.p99,
                100.0 * r.worst, 100.0 * r.worstCpu, static_cast<long long>(r.over50),
                static_cast<long long>(r.over100), static_cast<long long>(r.blocks),
                static_cast<long long>(r.slowCalls), lateCell(r).c_str(), loadAverage());
            std::fflush(stdout);
        }
        if (!switched)
            std::printf("\n(The bundle has no switch for its workers: every row ran its default.)\n");
        setWorkerSharing(o.bundle, true); // back to the plug-in's default
    }

    if (o.search)
    {
        std::printf(
            "\nThe largest instance count at block 64 with p99 <= 50 %%, no block over the deadline and no "
            "slow call (%.0f s per try; counts in steps of 2 from 16).\n\n",
            o.searchSeconds);
        std::printf(
            "| engine | largest count meeting it | first count failing (p99, worst, over 100 %%, slow "
            "calls) | load |\n|---|---:|---|---:|\n");
        for (const bool zita : {false, true})
        {
            const auto tryCount = [&](int count) {
                return zita ? runZita(o, count, 64, o.searchSeconds) : runOurs(o, count, 64, o.searchSeconds);
            };
            int good = 0, count = 16;
            RunResult failed;
            int failedCount = 0;
            // Down from 16 while failing, then up while passing.
            auto r = tryCount(count);
            if (meetsManyInstanceGoal(r))
            {
                good = count;
                for (count += 2; count <= 64; count += 2)
                {
                    r = tryCount(count);
                    if (!meetsManyInstanceGoal(r))
                        break;
                    good = count;
                }
                failed = r, failedCount = count;
            }
            else
            {
                failed = r, failedCount = count;
                for (count -= 2; count >= 1; count -= 2)
                {
                    r = tryCount(count);
                    if (meetsManyInstanceGoal(r))
                    {
                        good = count;
                        break;
                    }
                    failed = r, failedCount = count;
                }
            }
            std::printf("| %s | %d | %d (%.0f %%, %.0f %%, %lld, %lld) | %.2f |\n",
                        zita ? "zita-convolver" : "ours", good, failedCount, 100.0 * failed.p99,
                        100.0 * failed.worst, static_cast<long long>(failed.over100),
                        static_cast<long long>(failed.slowCalls), loadAverage());
            std::fflush(stdout);
        }
    }

    if (spreadRuns > 0)
        renderSpreadTable(o.bundle, spreadRuns);
    return 0;
}
