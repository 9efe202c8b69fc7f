// Benchmark builds of the plug-in only (SELVO_EXPORT_BENCH_COUNTERS), in place of PluginEntry.cpp: the entry
// point makes instances that the benchmarks hosting the built library can steer and read through two C
// functions they look up with dlsym, since no plug-in interface carries either. A shipped library exports
// nothing beyond its entry points, and its audio path counts nothing for these.

#include "EngineAccess.h"
#include "plugin/SelvoProcessor.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#define SELVO_BENCH_EXPORT extern "C" __declspec(dllexport)
#else
#define SELVO_BENCH_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace kov::selvo
{
namespace
{
std::atomic<ConvolutionEngine::WorkerSharing> workersOfNewInstances{
    ConvolutionEngine::WorkerSharing::processWide};

// The instances alive, and the late and rescued counts of the engines gone or prepared again since (an
// engine counts from its last preparation).
struct Census
{
    std::mutex lock;
    std::vector<const SelvoProcessor*> live;
    long long late = 0;
    long long rescued = 0;

    void bank(const SelvoProcessor& processor) // lock held
    {
        const auto statistics = EngineAccess::of(processor).getStatistics();
        late += statistics.late;
        rescued += statistics.rescued;
    }
};

Census& census()
{
    static Census instance;
    return instance;
}

class BenchmarkedProcessor final : public SelvoProcessor
{
public:
    BenchmarkedProcessor() : SelvoProcessor(workersOfNewInstances.load())
    {
        const std::lock_guard<std::mutex> guard(census().lock);
        census().live.push_back(this);
    }

    ~BenchmarkedProcessor() override
    {
        auto& c = census();
        const std::lock_guard<std::mutex> guard(c.lock);
        c.bank(*this);
        c.live.erase(std::find(c.live.begin(), c.live.end(), this));
    }

    void prepareToPlay(double sampleRate, int samplesPerBlock) override
    {
        auto& c = census();
        const std::lock_guard<std::mutex> guard(c.lock);
        c.bank(*this);
        SelvoProcessor::prepareToPlay(sampleRate, samplesPerBlock);
    }
};
} // namespace
} // namespace kov::selvo

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kov::selvo::BenchmarkedProcessor();
}

// The late and rescued worker results of every instance in the process since it was loaded. Reads each
// engine's statistics, so call it from the thread that processes the instances (or while none processes).
SELVO_BENCH_EXPORT void kov_selvo_convolver_event_counts(long long* late, long long* rescued)
{
    auto& c = kov::selvo::census();
    const std::lock_guard<std::mutex> guard(c.lock);
    *late = c.late;
    *rescued = c.rescued;
    for (const auto* processor : c.live)
    {
        const auto statistics = kov::selvo::EngineAccess::of(*processor).getStatistics();
        *late += statistics.late;
        *rescued += statistics.rescued;
    }
}

// Whether instances made from now on share one worker thread (1) or each run their own (0).
SELVO_BENCH_EXPORT void kov_selvo_set_worker_sharing(int processWide)
{
    kov::selvo::workersOfNewInstances.store(processWide != 0
                                                ? kov::selvo::ConvolutionEngine::WorkerSharing::processWide
                                                : kov::selvo::ConvolutionEngine::WorkerSharing::ownThread);
}
