// Proves that processing allocates nothing and takes no lock on the audio thread. The executable
// interposes the C allocator and the pthread locking calls; only calls made on a thread that has switched
// counting on are counted, so the engine's own background threads may do as they like.

#include "StressScenario.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>

// Wrappers defined here take the place of the C allocator and of the pthread and semaphore calls.
// Each adds to one of two shared counters if the calling thread has its flag set, then forwards
// the call. The tests zero the counters, set the flag around processBlock and expect both counters
// to be zero afterwards. The __libc_ names reach glibc's allocator directly, because looking it up
// with dlsym could itself allocate and come back into the wrapper.
extern "C"
{
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void* __libc_memalign(size_t, size_t);
}

namespace
{
// One flag per thread, so a background thread that allocates or locks during a counted block adds
// nothing.
thread_local bool counting = false;
std::atomic<int> allocations{0};
std::atomic<int> locks{0};

// RTLD_NEXT searches the libraries loaded after this executable and so finds the real function.
// Calling it by its plain name would enter the wrapper again without end.
template <typename Fn> Fn next(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void countLock()
{
    if (counting)
        locks.fetch_add(1);
}

void countAllocation()
{
    if (counting)
        allocations.fetch_add(1);
}

// Counts for as long as the object lives. The destructor clears the flag rather than restoring an
// earlier value, so scopes must not be nested: the inner one would end counting for the outer one
// too.
struct Counting
{
    Counting() { counting = true; }
    ~Counting() { counting = false; }
};
} // namespace

extern "C"
{
    // The memory comes from glibc's own heap, so the library's free, which is not replaced, can
    // release it. Releases are therefore not counted.
    void* malloc(size_t size)
    {
        countAllocation();
        return __libc_malloc(size);
    }

    void* calloc(size_t count, size_t size)
    {
        countAllocation();
        return __libc_calloc(count, size);
    }

    void* realloc(void* p, size_t size)
    {
        countAllocation();
        return __libc_realloc(p, size);
    }

    void* memalign(size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }

    // Failure is reported through the return value, as POSIX requires of this function, so the
    // caller gets 12 and not just a null pointer.
    int posix_memalign(void** out, size_t alignment, size_t size)
    {
        countAllocation();
        *out = __libc_memalign(alignment, size);
        return *out != nullptr ? 0 : 12; // ENOMEM
    }

    int pthread_mutex_lock(pthread_mutex_t* m)
    {
        countLock();
        // Looked up at the first call and kept, so later calls go straight on to the library's
        // function.
        static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
        return real(m);
    }

    // An attempt counts even if it fails, because counting comes before the call and ignores the
    // result.
    int pthread_mutex_trylock(pthread_mutex_t* m)
    {
        countLock();
        static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
        return real(m);
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* l)
    {
        countLock();
        static auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
        return real(l);
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* l)
    {
        countLock();
        static auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
        return real(l);
    }

    // Counted as a lock because it blocks the thread and takes the mutex again before returning.
    int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
    {
        countLock();
        static auto real = next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
        return real(c, m);
    }

    int sem_wait(sem_t* s)
    {
        countLock();
        static auto real = next<int (*)(sem_t*)>("sem_wait");
        return real(s);
    }
}

using namespace kov::selvo;
using namespace kov::selvo::test;

namespace
{
// Processes count blocks of blockSize samples of noise (block holds at least that many), counting only
// inside processBlock; beforeBlock(b) runs before block b, uncounted.
void processCounted(SelvoProcessor& processor, juce::AudioBuffer<float>& block, juce::Random& random,
                    int blockSize, int count, const std::function<void(int)>& beforeBlock = {})
{
    juce::MidiBuffer midi;
    for (int b = 0; b < count; ++b)
    {
        // An empty std::function tests false, so a phase without automation skips the call.
        if (beforeBlock)
            beforeBlock(b);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample(ch, i, random.nextFloat() - 0.5f);
        // The view borrows the block's channel pointers and copies no samples. It gives
        // processBlock exactly blockSize samples even when the block is longer.
        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), 2, blockSize);
        // Declared last, so it is destroyed first: counting stops before the view goes and before
        // the next block's noise is made.
        Counting on;
        processor.processBlock(view, midi);
    }
}
} // namespace

TEST(Realtime, CountersSeeAllocationsAndLocks)
{
    // The interposition itself must work, or the zero counts below prove nothing.
    allocations = 0;
    locks = 0;
    {
        Counting on;
        std::vector<float> v(1000);
        std::mutex m;
        const std::lock_guard<std::mutex> guard(m);
        juce::CriticalSection section;
        const juce::ScopedLock lock(section);
    }
    // Lower bounds, as the library may do more than asked: the vector needs one allocation, and
    // the standard mutex and the JUCE section take one lock each.
    EXPECT_GE(allocations.load(), 1);
    EXPECT_GE(locks.load(), 2);
}

TEST(Realtime, ProcessingAllocatesNothingAndTakesNoLock)
{
    const int prepared = 512;
    SelvoProcessor processor;
    processor.prepareToPlay(48000.0, prepared);
    ASSERT_TRUE(waitForImpulseResponse(processor, prepared));
    runMessageLoop(50);

    juce::AudioBuffer<float> block(2, prepared);
    juce::Random random(3);

    struct Phase
    {
        const char* what;
        std::function<void(int)> beforeBlock;
    };
    const Phase phases[] = {
        {"steady", {}},
        {"mix, pre-delay and bypass automation",
         [&](int b)
         {
             setParameter(processor, "mix", (float)(b % 100));
             setParameter(processor, "predelay", (float)(b % 150));
             setParameter(processor, "bypass", (b / 10) % 2 == 0 ? 0.0f : 1.0f);
         }},
        {"decay automation (rebuild requests)",
         [&](int b)
         {
             setParameter(processor, "decay", 1.0f + 0.01f * (float)(b % 50));
             if (b % 7 == 0)
                 waitForPendingBuilds(processor);
         }},
        // The value moves behind the parameter listener's back, so that the audio thread's own check is
        // the one that sees it and asks the loader (counted, inside processBlock).
        {"shaping changes the audio thread sees first",
         [&](int b)
         {
             processor.getParameterTree().getRawParameterValue("decay")->store(1.0f +
                                                                               0.01f * (float)(b % 50));
             processor.getParameterTree().getRawParameterValue("tone")->store((float)(b % 100));
             if (b % 7 == 0)
                 waitForPendingBuilds(processor);
         }},
    };

    for (const auto& phase : phases)
        for (const int blockSize : {1, 32, 64, 100, 256, 333, 512})
        {
            allocations = 0;
            locks = 0;
            processCounted(processor, block, random, blockSize, 200, phase.beforeBlock);
            EXPECT_EQ(allocations.load(), 0) << phase.what << ", block " << blockSize;
            EXPECT_EQ(locks.load(), 0) << phase.what << ", block " << blockSize;
        }
}

TEST(Realtime, ImpulseResponseSwapAllocatesNothingOnTheAudioThread)
{
    const int prepared = 256;
    SelvoProcessor processor;
    processor.prepareToPlay(44100.0, prepared);
    ASSERT_TRUE(waitForImpulseResponse(processor, prepared));

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block(2, prepared);

    // A new impulse response is built on the loader and handed over while audio runs.
    for (int round = 0; round < 3; ++round)
    {
        setParameter(processor, "decay", 0.5f + 0.3f * (float)round);
        processor.getImpulseResponseSource().buildSynthetic();

        allocations = 0;
        locks = 0;
        for (int b = 0; b < 400; ++b)
        {
            block.clear();
            block.setSample(0, 0, 1.0f);
            Counting on;
            processor.processBlock(block, midi);
        }
        EXPECT_EQ(allocations.load(), 0) << "round " << round;
        EXPECT_EQ(locks.load(), 0) << "round " << round;
    }
}

// The audio thread while everything else happens at once: automation of every parameter, programs, state
// saves and restores, file loads, returns to synthetic, the editor opening and closing.
TEST(Realtime, AudioThreadNeverWaitsWhileTheHostAndTheUserDoEverythingAtOnce)
{
    allocations = 0;
    locks = 0;
    SelvoProcessor processor;
    // The flag is thread-local, so the callback switches counting for whichever thread calls it.
    // It must be called on the thread that processes the audio.
    const auto counts = runStressScenario(processor, 48000.0, 256, 3.0, [](bool on) { counting = on; });

    // Minimum activity, without which the zero counts could come from a run where hardly anything
    // happened.
    EXPECT_GT(counts.blocks, 100);
    EXPECT_GT(counts.fileLoads + counts.restores + counts.programChanges, 10);
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
}

TEST(Realtime, BlocksLongerThanPreparedAllocateNothing)
{
    // Some hosts call with more samples than they prepared for.
    const int prepared = 256;
    SelvoProcessor processor;
    processor.prepareToPlay(48000.0, prepared);
    ASSERT_TRUE(waitForImpulseResponse(processor, prepared));

    juce::AudioBuffer<float> block(2, 8 * prepared);
    juce::Random random(4);
    // Sizes 257, 512, 1000 and 2048 against 256 prepared: from one sample too many to eight times
    // the length, which is what the block above has room for.
    for (const int blockSize : {prepared + 1, 2 * prepared, 1000, 8 * prepared})
    {
        allocations = 0;
        locks = 0;
        processCounted(processor, block, random, blockSize, 20);
        EXPECT_EQ(allocations.load(), 0) << "block " << blockSize;
        EXPECT_EQ(locks.load(), 0) << "block " << blockSize;
    }
}
