/*
 * Convolves multichannel audio with a long impulse response by cutting the response into stages of
 * growing partition size, each done by overlap-save FFTs. The first stage answers within the call;
 * later ones start far enough into the response that their output is ready before it is due.
 * process splits a call at head partition boundaries, and each chunk feeds the history ring and
 * worker slots, writes the head's output, adds what later stages prepared, then starts the
 * partitions that just completed. Audio-thread stages deliver through the accumulator ring, worker
 * stages through slots whose atomic state passes the buffers between threads. reset and
 * destruction first wait until no queued job refers to the convolver.
 */
#include "processor/PartitionedConvolver.h"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) &&      \
    !defined(__SANITIZE_THREAD__)
// The multiply-adds are most of the work: let the loader pick an AVX2 build of them where the CPU has it.
// (Not under the sanitizers: their instrumented resolvers would run before the runtime is up.)
#define SELVO_MULTIVERSION __attribute__((target_clones("avx2", "default")))
#else
#define SELVO_MULTIVERSION
#endif

namespace selvo
{
namespace
{
constexpr int alignFloats = 16; // 64 bytes: every array starts where FFTW's plans expect it

int roundUp(int value, int multiple)
{
    // Integer division drops the remainder, so adding multiple - 1 first rounds up: 65 bins with a
    // multiple of 16 give 80 / 16 * 16 = 80. Exact multiples stay as they are.
    return (value + multiple - 1) / multiple * multiple;
}

int nextPowerOfTwo(int value)
{
    // Values of 1 or less give 1, an exact power gives itself, and 48 gives 64. The callers depend
    // on the result being a power of two, since they use size - 1 as a bit mask.
    int p = 1;
    while (p < value)
        p <<= 1;
    return p;
}

// y = x * h (complex, split re/im), over n bins.
SELVO_MULTIVERSION void multiplySpectra(float* __restrict yr, float* __restrict yi,
                                        const float* __restrict xr, const float* __restrict xi,
                                        const float* __restrict hr, const float* __restrict hi,
                                        int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        yr[i] = xr[i] * hr[i] - xi[i] * hi[i];
        yi[i] = xr[i] * hi[i] + xi[i] * hr[i];
    }
}

// y += x * h
SELVO_MULTIVERSION void multiplyAddSpectra(float* __restrict yr, float* __restrict yi,
                                           const float* __restrict xr, const float* __restrict xi,
                                           const float* __restrict hr, const float* __restrict hi,
                                           int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        yr[i] += xr[i] * hr[i] - xi[i] * hi[i];
        yi[i] += xr[i] * hi[i] + xi[i] * hr[i];
    }
}

// dst[0..count) = ring[(start + i) & mask]
void copyFromRing(float* dst, const float* ring, int mask, int64_t start, int count) noexcept
{
    // start may be negative, as it is for the first partitions after a reset: with mask 127, -64 &
    // 127 is 64, the same place a lap earlier. This needs a power-of-two ring, and count may not
    // exceed the ring's length.
    const int from = static_cast<int>(start & mask);
    // The part up to the end of the ring comes first, and the second copy takes the rest from
    // index 0. That rest is zero samples long when nothing wraps.
    const int first = std::min(count, mask + 1 - from);
    std::memcpy(dst, ring + from, static_cast<size_t>(first) * sizeof(float));
    std::memcpy(dst + first, ring, static_cast<size_t>(count - first) * sizeof(float));
}

// Adds instead of storing, so that several stages can contribute to the same output samples. dst
// and src must not overlap.
SELVO_MULTIVERSION void addInto(float* __restrict dst, const float* __restrict src, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dst[i] += src[i];
}

// Totals over all convolvers in the process, raised next to each convolver's own counters. They
// only count events and order no other memory, so relaxed access is enough.
std::atomic<int64_t> processLateCount{0};
std::atomic<int64_t> processRescuedCount{0};

// FFTW's planner is not thread-safe: every plan is made under one lock, once per size for the whole
// process, and kept. FFTW_ESTIMATE chooses plans without timing anything, so the arithmetic (and the
// output) does not change from one run to the next.
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

// Real transforms of one size, in FFTW's split (re[], im[]) format.
struct PartitionedConvolver::Transform
{
    // Zero marks a map entry whose plans have not been made yet; get sets it after both plans
    // exist.
    int size = 0;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;

    // Returns the shared plans for one transform length, making them on first use. The reference
    // stays valid when other sizes are added later, because std::map does not move its elements.
    // It takes a lock and may allocate, so the constructor calls it and process does not.
    static const Transform& get(int size)
    {
        // Never destroyed: the plans stay reachable until the process ends (a leak checker sees no lost
        // memory), and a convolver still running during static destruction never meets a freed plan.
        static auto& transforms = *new std::map<int, Transform>();
        const std::lock_guard<std::mutex> lock(plannerLock());
#if SELVO_FFTW_PLANNER_LOCK
        static const bool plannerMadeThreadSafe = []
        {
            fftwf_make_planner_thread_safe();
            return true;
        }();
        (void)plannerMadeThreadSafe;
#endif
        auto& t = transforms[size];
        if (t.size == 0)
        {
            // A real transform of n samples has n / 2 + 1 distinct bins, for example 65 for 128
            // samples.
            const int bins = size / 2 + 1;
            // These buffers exist only for planning. The plans are later run on other arrays,
            // which FFTW allows when those have the same alignment and layout, so the arrays come
            // from FFTW's allocator and are indexed in strides of 16 floats.
            float* time = fftwf_alloc_real(static_cast<size_t>(size));
            float* re = fftwf_alloc_real(static_cast<size_t>(roundUp(bins, alignFloats)));
            float* im = fftwf_alloc_real(static_cast<size_t>(roundUp(bins, alignFloats)));
            fftwf_iodim dim{size, 1, 1};
            t.forward = fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, time, re, im, FFTW_ESTIMATE);
            t.inverse = fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, time,
                                                      FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
            fftwf_free(time);
            fftwf_free(re);
            fftwf_free(im);
            t.size = size;
        }
        return t;
    }

    // Running an existing plan on new arrays is thread-safe in FFTW, so the audio thread and the
    // worker can share one Transform without the planner lock.
    void forwardTransform(float* time, float* re, float* im) const noexcept
    {
        fftwf_execute_split_dft_r2c(forward, time, re, im);
    }

    // Destroys re and im.
    void inverseTransform(float* re, float* im, float* time) const noexcept
    {
        fftwf_execute_split_dft_c2r(inverse, re, im, time);
    }
};

//==============================================================================
PartitionedConvolver::FloatArray::FloatArray(size_t count)
    : data(fftwf_alloc_real(std::max<size_t>(1, count))), size(count)
{
    // FFTW's allocator does not clear memory. Ring buffers and delay lines must start as silence,
    // and the padding bins past the last real one must be zero because the spectrum loops run over
    // them too. At least one float is allocated, even for a count of 0.
    std::memset(data, 0, std::max<size_t>(1, count) * sizeof(float));
}

PartitionedConvolver::FloatArray::~FloatArray()
{
    // A moved-from array holds null and owns nothing.
    if (data != nullptr)
        fftwf_free(data);
}

PartitionedConvolver::FloatArray::FloatArray(FloatArray&& other) noexcept : data(other.data), size(other.size)
{
    // Ownership passes to the new object; without this both destructors would free the same
    // buffer.
    other.data = nullptr;
    other.size = 0;
}

PartitionedConvolver::FloatArray& PartitionedConvolver::FloatArray::operator=(FloatArray&& other) noexcept
{
    // The old buffer goes to other and is freed when other is destroyed, so nothing leaks and
    // assigning an array to itself does no harm.
    std::swap(data, other.data);
    std::swap(size, other.size);
    return *this;
}

//==============================================================================
// A worker stage's job slot: one partition of input on its way in, and that partition's output on its way
// back. The slot's state hands the buffers between the audio thread and whoever runs the job.
struct PartitionedConvolver::Slot
{
    // The normal round is free, filling, posted, running, done and back to free. The audio thread
    // makes the steps up to posted and the last one; whoever holds the stage's busy flag makes the
    // two between. The audio thread may also refill a done slot directly, which happens when its
    // output came too late to be played.
    enum State : int
    {
        free,    // the audio thread may refill it
        filling, // the audio thread writes its input
        posted,  // complete input; the job may start
        running, // a thread is running the job
        done     // output ready
    };

    std::atomic<int> state{free};
    // Number of the input partition the slot holds, or -1 for none. Partition q covers the samples
    // from q x partition up to (q + 1) x partition. Slots are reused in turn, so this number tells
    // whether a slot still belongs to the partition being looked for.
    std::atomic<int64_t> sequence{-1};
    FloatArray input;  // numChannels x partition
    FloatArray output; // numChannels x partition
};

// One partition size with its share of the impulse response. For an audio-thread stage all of it
// belongs to the audio thread. For a worker stage the delay line, previous block and job buffers
// belong to whoever holds busy, and only the slots' atomics are shared freely.
struct PartitionedConvolver::Stage
{
    PartitionStage shape;
    int index = 0;  // in stages
    int bins = 0;   // partition + 1
    int stride = 0; // bins rounded up for alignment
    const Transform* transform = nullptr;

    FloatArray irRe, irIm;   // [irChannel][segment][stride], already scaled by 1 / (2 x partition)
    // One spectrum per segment is enough history: segment s of the response meets the input from s
    // partitions ago, and the oldest entry is overwritten when a new spectrum arrives.
    FloatArray fdlRe, fdlIm; // [channel][segment][stride], a ring of the latest input spectra
    int fdlCurrent = 0;      // ring index of the newest spectrum

    // Audio-thread stages after the head: the older segments' part of the next partition's output, summed
    // a little in every call between two partitions rather than all at once (units of one segment over one
    // block of bins).
    FloatArray tail; // [channel][re | im][stride]
    // Units of the tail already summed for the coming partition. sumTail continues from here, and
    // runAudioStage sets it back to 0.
    int tailUnitsDone = 0;
    // Position at which this stage last completed a partition; progress through the tail is
    // measured from it.
    int64_t lastGrid = 0;
    static constexpr int tailBinBlock = 256;
    int tailUnits() const noexcept
    {
        // Segment 0 is left out because its input is not complete yet. With a partition of 1024
        // the stride is 1040, which makes 5 blocks of 256 bins, so 4 segments give 3 x 5 = 15
        // units.
        return (shape.segments - 1) * ((stride + tailBinBlock - 1) / tailBinBlock);
    }

    // Worker stages only.
    std::vector<std::unique_ptr<Slot>> slots;
    FloatArray previousBlock;      // [channel][partition]: the block before the job's block
    FloatArray jobTime;            // 2 x partition
    FloatArray jobSpectrum;        // re and im
    std::atomic<bool> busy{false}; // held by whoever runs this stage's jobs
    int64_t nextToRun = 0;         // guarded by busy
    int64_t lastExecuted = -1;     // guarded by busy

    // Worker stages, audio thread only.
    bool fillDropped = true;
    // Partition whose output is being played now, or -1 before the first. When windowValid is
    // false the stage adds nothing for the whole window.
    int64_t windowSequence = -1;
    bool windowValid = false;

    // segment is a place in the ring, not an age: the caller first converts "s partitions ago" to
    // fdlCurrent - s, wrapped into the ring.
    float* fdlRePtr(int channel, int segment) noexcept
    {
        return fdlRe.data + (static_cast<size_t>(channel) * static_cast<size_t>(shape.segments) +
                             static_cast<size_t>(segment)) *
                                static_cast<size_t>(stride);
    }
    float* fdlImPtr(int channel, int segment) noexcept
    {
        return fdlIm.data + (static_cast<size_t>(channel) * static_cast<size_t>(shape.segments) +
                             static_cast<size_t>(segment)) *
                                static_cast<size_t>(stride);
    }
    const float* irRePtr(int irChannel, int segment) const noexcept
    {
        return irRe.data + (static_cast<size_t>(irChannel) * static_cast<size_t>(shape.segments) +
                            static_cast<size_t>(segment)) *
                               static_cast<size_t>(stride);
    }
    const float* irImPtr(int irChannel, int segment) const noexcept
    {
        return irIm.data + (static_cast<size_t>(irChannel) * static_cast<size_t>(shape.segments) +
                            static_cast<size_t>(segment)) *
                               static_cast<size_t>(stride);
    }
    Slot& slotFor(int64_t sequence) noexcept
    {
        // Slots are used in turn: with 4 slots, partition 9 lives in slot 1, which partition 5
        // used before. The sequence must not be negative.
        return *slots[static_cast<size_t>(sequence % static_cast<int64_t>(slots.size()))];
    }

    // y = sum over segments from..K-1 of X[newest - s] * H[s], on [channel]; returns false when nothing was
    // summed (from >= K).
    bool multiplyAccumulate(int channel, int irChannel, int from, float* yRe, float* yIm) noexcept
    {
        const int k = shape.segments;
        // yRe and yIm are left untouched here, so a caller that can get false has to clear them
        // itself.
        if (from >= k)
            return false;
        // Bins in blocks, segments inside, so the sum stays in the first-level cache.
        constexpr int binBlock = 512;
        for (int b0 = 0; b0 < stride; b0 += binBlock)
        {
            const int nb = std::min(binBlock, stride - b0);
            for (int s = from; s < k; ++s)
            {
                // Counts back from the newest spectrum and wraps below zero: with 4 segments,
                // fdlCurrent 1 and s 3 the index is -2, which becomes 2.
                int ring = fdlCurrent - s;
                if (ring < 0)
                    ring += k;
                const float* xr = fdlRePtr(channel, ring) + b0;
                const float* xi = fdlImPtr(channel, ring) + b0;
                const float* hr = irRePtr(irChannel, s) + b0;
                const float* hi = irImPtr(irChannel, s) + b0;
                // The first segment stores and the others add, so the output arrays need no
                // clearing beforehand.
                if (s == from)
                    multiplySpectra(yRe + b0, yIm + b0, xr, xi, hr, hi, nb);
                else
                    multiplyAddSpectra(yRe + b0, yIm + b0, xr, xi, hr, hi, nb);
            }
        }
        return true;
    }
};

//==============================================================================
ConvolverEventCounts getProcessConvolverEventCounts() noexcept
{
    // The two totals are read one after the other, so an event between the reads can show up in
    // one and not the other.
    return {processLateCount.load(std::memory_order_relaxed),
            processRescuedCount.load(std::memory_order_relaxed)};
}

int defaultHeadPartition(int maxBlockSize)
{
    // A block of 480 gives 512, while 32 is raised to 64 and 4096 is held at 1024. A head smaller
    // than the block works, because process cuts the call into head-sized chunks.
    return std::clamp(nextPowerOfTwo(std::max(1, maxBlockSize)), 64, 1024);
}

// Walks from the smallest partition size to the largest, giving each stage just enough segments to
// reach the offset where the next size can take over, and stops early when finishing with the
// current size is cheaper. The stages cover the response without gaps or overlaps, and the result
// holds at least the head.
std::vector<PartitionStage> choosePartitionLayout(int irLength, int maxBlockSize,
                                                  const PartitionLayoutOptions& options)
{
    // Even an empty response counts as one sample, so the head gets one segment and the list is
    // not empty.
    irLength = std::max(1, irLength);
    maxBlockSize = std::max(1, maxBlockSize);

    const int head = options.headPartition > 0 ? nextPowerOfTwo(options.headPartition)
                                               : defaultHeadPartition(maxBlockSize);
    const int largest = std::max(head, nextPowerOfTwo(options.largestPartition));

    // Partition sizes: the head, then the largest divided by fours down to just above the head.
    std::vector<int> sizes;
    // A head of 64 and a largest size of 8192 give 8192, 2048, 512 and 128, then the head is added
    // and the order reversed. All are powers of two, so each size is a multiple of the ones before
    // it, and a chunk that stays inside a head partition stays inside the larger ones too.
    for (int p = largest; p > head; p /= 4)
        sizes.push_back(p);
    sizes.push_back(head);
    std::reverse(sizes.begin(), sizes.end());

    // With blocks of 64 and a partition of 512, a worker stage may start at 512 + 512 = 1024 at
    // the earliest: 512 samples to collect the input and 512 for the job. The same stage on the
    // audio thread may start at 512.
    const auto runsOnWorker = [&](int p)
    { return options.useWorker && p >= options.workerMinPartition && p >= 2 * maxBlockSize; };
    // A worker stage's job has max(partition, 2 x block) samples of audio time between its trigger and the
    // moment its output is needed; an audio-thread stage runs at the moment its input is complete.
    const auto minimumOffset = [&](int p) { return runsOnWorker(p) ? p + std::max(p, 2 * maxBlockSize) : p; };
    const auto ceilDiv = [](int a, int b) { return (a + b - 1) / b; };

    std::vector<PartitionStage> stages;
    int offset = 0;
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        PartitionStage stage;
        stage.partition = sizes[i];
        stage.offset = offset;
        // The head stays on the audio thread whatever its size, since its output is needed in the
        // same call as its input.
        stage.onWorker = i > 0 && runsOnWorker(sizes[i]);

        const int remaining = irLength - offset;
        const int segmentsIfLast = ceilDiv(remaining, stage.partition);
        const bool isLargest = i + 1 == sizes.size();

        if (!isLargest)
        {
            const int nextSize = sizes[i + 1];
            // The next stage starts at its minimum offset, on this stage's partition grid.
            int nextOffset = std::max(minimumOffset(nextSize), offset + stage.partition);
            // Rounds up to a whole number of this stage's segments. For a stage of 128 at offset
            // 128, a next stage that needs 1024 leaves 896 samples to cover, which is 7 segments.
            nextOffset = offset + ceilDiv(nextOffset - offset, stage.partition) * stage.partition;
            const int segmentsBeforeNext = (nextOffset - offset) / stage.partition;

            // If this stage reaches the end of the response before the next could begin, no other
            // stage is needed. Otherwise irLength lies beyond nextOffset, so the next stage is
            // sure of at least one segment.
            bool last = segmentsIfLast <= segmentsBeforeNext;
            if (!last)
            {
                // Would covering the rest with this stage cost less than one more stage?
                const float costLast = static_cast<float>(segmentsIfLast);
                // Costs are counted in segment multiplications, with transformCostInSegments
                // standing for the extra transforms of another stage.
                const float costNext = static_cast<float>(segmentsBeforeNext) +
                                       options.transformCostInSegments +
                                       static_cast<float>(ceilDiv(irLength - nextOffset, nextSize));
                // An audio-thread stage may take the rest only within maxAudioSegments, which
                // bounds its work in the call. A worker stage does not have this limit.
                const bool withinSpikeLimit = stage.onWorker || segmentsIfLast <= options.maxAudioSegments;
                last = costLast <= costNext && withinSpikeLimit;
            }
            if (last)
            {
                stage.segments = segmentsIfLast;
                stages.push_back(stage);
                break;
            }
            stage.segments = segmentsBeforeNext;
            stages.push_back(stage);
            offset = nextOffset;
        }
        else
        {
            // No larger size is left, so this stage takes the whole remainder, however many
            // segments that is.
            stage.segments = segmentsIfLast;
            stages.push_back(stage);
        }
    }
    return stages;
}

//==============================================================================
ConvolutionWorker::ConvolutionWorker() : thread([this] { run(); }) {}

ConvolutionWorker::~ConvolutionWorker()
{
    // quit is set before the wake-up so that the thread sees it after waking. run empties the
    // queue before it looks at quit, so jobs already posted are still run, and their convolvers
    // must still exist.
    quit.store(true);
    wake.post();
    thread.join();
}

// Puts a job into a ring with one writer and one reader, without locking. Only one thread may post
// at a time, because writeIndex is read and advanced without a compare-exchange. It returns false
// when the ring is full, and the job is then not queued.
bool ConvolutionWorker::post(PartitionedConvolver* convolver, int stage, int64_t sequence) noexcept
{
    const uint32_t w = writeIndex.load(std::memory_order_relaxed);
    // The indices run on without being masked, and unsigned subtraction gives the right fill level
    // even after they overflow. The mask below needs capacity to be a power of two.
    if (w - readIndex.load(std::memory_order_acquire) >= capacity)
        return false;
    jobs[w & (capacity - 1)] = Job{convolver, stage, sequence};
    // The release store publishes the job written above; the worker reads that entry only after
    // its acquire load sees the new index.
    writeIndex.store(w + 1, std::memory_order_release);
    wake.post();
    return true;
}

// Only leaves a request and wakes the worker, because the worker has to change its own priority.
void ConvolutionWorker::followPriority(ThreadPriority audioThread) noexcept
{
    wantedPolicy.store(audioThread.policy, std::memory_order_relaxed);
    // One step below the audio thread, so that the worker does not hold it up, but not under 1: 80
    // gives 79 and 1 stays 1. Policy 0 is the normal class, where the priority is 0.
    wantedPriority.store(audioThread.policy != 0 ? std::max(1, audioThread.priority - 1) : 0,
                         std::memory_order_relaxed);
    // Raised last with release order, so that a worker that sees the new count also sees the
    // policy and priority stored above.
    priorityRequests.fetch_add(1, std::memory_order_release);
    wake.post();
}

void ConvolutionWorker::run()
{
    // Not the class of whichever thread created it: the normal class until told to follow the audio thread.
    setCurrentThreadPriority({});
    setCurrentThreadName("selvo worker");
    // A decaying tail ends in denormal numbers, which many processors handle far more slowly than
    // normal ones.
    disableDenormalsOnThisThread();
    int prioritySeen = 0;
    for (;;)
    {
        wake.wait();
        // Several requests between two wake-ups collapse into one, and the latest stored values
        // are applied.
        if (const int requests = priorityRequests.load(std::memory_order_acquire); requests != prioritySeen)
        {
            prioritySeen = requests;
            setCurrentThreadPriority({wantedPolicy.load(std::memory_order_relaxed),
                                      wantedPriority.load(std::memory_order_relaxed)});
        }
        // Takes all the jobs there are, not one per wake-up. A later wake-up that finds the queue
        // empty falls straight through, and a request that only changes the priority does the
        // same.
        for (;;)
        {
            const uint32_t r = readIndex.load(std::memory_order_relaxed);
            if (r == writeIndex.load(std::memory_order_acquire))
                break;
            // The job is copied out before readIndex moves on, because from then on the writer may
            // reuse the entry.
            const Job job = jobs[r & (capacity - 1)];
            readIndex.store(r + 1, std::memory_order_release);
            job.convolver->runJobFromWorker(job.stage, job.sequence);
        }
        if (quit.load())
            return;
    }
}

//==============================================================================
PartitionedConvolver::PartitionedConvolver(const float* const* ir, int numIrChannelsIn, int irLengthIn,
                                           int numChannelsIn, int maxBlockSizeIn,
                                           const std::vector<PartitionStage>& layoutIn,
                                           ConvolutionWorker* workerIn)
    : numChannels(std::max(1, numChannelsIn)), numIrChannels(std::max(1, numIrChannelsIn)),
      irLength(std::max(0, irLengthIn)), maxBlockSize(std::max(1, maxBlockSizeIn)), layout(layoutIn),
      worker(workerIn)
{
    // The first stage serves as the head and sets headSize, so the layout needs at least one.
    // headSize has to be a power of two, and the later partitions and offsets have to be multiples
    // of it, as choosePartitionLayout makes them.
    assert(!layout.empty());
    headSize = layout.front().partition;

    int largestAudio = headSize;
    int accumulatorReach = headSize;
    for (const auto& shape : layout)
    {
        auto stage = std::make_unique<Stage>();
        stage->shape = shape;
        stage->index = static_cast<int>(stages.size());
        stage->bins = shape.partition + 1;
        stage->stride = roundUp(stage->bins, alignFloats);
        // Twice the partition, as overlap-save needs: the first half of each result is spoiled by
        // wrap-around and the second half is the valid output.
        stage->transform = &Transform::get(2 * shape.partition);

        const size_t stride = static_cast<size_t>(stage->stride);
        const size_t segments = static_cast<size_t>(shape.segments);
        stage->irRe = FloatArray(static_cast<size_t>(numIrChannels) * segments * stride);
        stage->irIm = FloatArray(static_cast<size_t>(numIrChannels) * segments * stride);
        stage->fdlRe = FloatArray(static_cast<size_t>(numChannels) * segments * stride);
        stage->fdlIm = FloatArray(static_cast<size_t>(numChannels) * segments * stride);
        // Real and imaginary arrays have the same size, hence the factor of 2.
        memoryBytes += 2 * (stage->irRe.size + stage->fdlRe.size) * sizeof(float);

        // The impulse response's spectra, scaled so the inverse transform needs no scaling.
        FloatArray time(static_cast<size_t>(2 * shape.partition));
        // FFTW's inverse is not normalised: a forward and an inverse transform multiply the signal
        // by the transform length. For a partition of 64 the factor is 1 / 128, paid once here
        // instead of in every call.
        const float scale = 1.0f / static_cast<float>(2 * shape.partition);
        for (int c = 0; c < numIrChannels; ++c)
        {
            for (int s = 0; s < shape.segments; ++s)
            {
                // Clears the second half as well. Each segment fills at most the first half, and
                // the zeros after it keep the wrap-around out of the output half.
                std::fill(time.data, time.data + time.size, 0.0f);
                const int start = shape.offset + s * shape.partition;
                // The last segment is usually short: with a response of 1000 samples and a segment
                // starting at 960, 40 samples are copied and the rest stays zero. For a segment
                // past the end the count is 0 and ir is not read.
                const int count = std::clamp(irLength - start, 0, shape.partition);
                if (count > 0)
                    std::memcpy(time.data, ir[c] + start, static_cast<size_t>(count) * sizeof(float));
                float* re =
                    stage->irRe.data + (static_cast<size_t>(c) * segments + static_cast<size_t>(s)) * stride;
                float* im =
                    stage->irIm.data + (static_cast<size_t>(c) * segments + static_cast<size_t>(s)) * stride;
                stage->transform->forwardTransform(time.data, re, im);
                for (int b = 0; b < stage->bins; ++b)
                {
                    re[b] *= scale;
                    im[b] *= scale;
                }
            }
        }

        if (shape.onWorker)
        {
            const int64_t reach = static_cast<int64_t>(shape.offset) + shape.partition;
            // A slot is in use from the first sample of its input to the last sample of its
            // output, which is offset + partition samples. The division rounds up and one slot is
            // added: with offset 1024 and partition 512 that is 3 + 1 = 4 slots.
            const size_t numSlots = static_cast<size_t>((reach + shape.partition - 1) / shape.partition + 1);
            for (size_t i = 0; i < numSlots; ++i)
            {
                auto slot = std::make_unique<Slot>();
                slot->input =
                    FloatArray(static_cast<size_t>(numChannels) * static_cast<size_t>(shape.partition));
                slot->output =
                    FloatArray(static_cast<size_t>(numChannels) * static_cast<size_t>(shape.partition));
                memoryBytes += 2 * slot->input.size * sizeof(float);
                stage->slots.push_back(std::move(slot));
            }
            stage->previousBlock =
                FloatArray(static_cast<size_t>(numChannels) * static_cast<size_t>(shape.partition));
            stage->jobTime = FloatArray(static_cast<size_t>(2 * shape.partition));
            stage->jobSpectrum = FloatArray(2 * stride);
        }
        else
        {
            // The first stage gets none, since the head keeps its sum in headTail and builds it in
            // one go.
            if (!stages.empty())
                stage->tail = FloatArray(static_cast<size_t>(numChannels) * 2 * stride);
            largestAudio = std::max(largestAudio, shape.partition);
            accumulatorReach = std::max(accumulatorReach, shape.offset + headSize);
        }
        stages.push_back(std::move(stage));
    }

    // The largest audio-thread stage reads back two partitions when one completes, so the ring
    // must hold at least that much. Worker stages keep their own previous block and do not count
    // here.
    const int historyLength = nextPowerOfTwo(2 * largestAudio);
    historyMask = historyLength - 1;
    // An audio-thread stage writes up to offset samples ahead of the position. The ring must be
    // longer than that, or new output would land on samples not yet played.
    const int accumulatorLength = nextPowerOfTwo(accumulatorReach + headSize);
    accumulatorMask = accumulatorLength - 1;
    for (int c = 0; c < numChannels; ++c)
    {
        history.emplace_back(static_cast<size_t>(historyLength));
        accumulator.emplace_back(static_cast<size_t>(accumulatorLength));
        headTail.emplace_back(2 * static_cast<size_t>(stages.front()->stride));
    }
    // One pair of scratch buffers serves the head and the other audio-thread stages, because they
    // run one after another on the same thread. Nothing in it may be expected to survive from one
    // stage to the next.
    timeScratch = FloatArray(static_cast<size_t>(2 * largestAudio));
    spectrumScratch = FloatArray(2 * static_cast<size_t>(roundUp(largestAudio + 1, alignFloats)));
    memoryBytes += static_cast<size_t>(numChannels) * static_cast<size_t>(historyLength + accumulatorLength) *
                   sizeof(float);

    clearState();
}

PartitionedConvolver::~PartitionedConvolver()
{
    // Queued jobs hold a plain pointer to this object, so it may not go away before they have
    // finished. The worker must therefore still be running at this point.
    waitForWorkerJobs();
}

void PartitionedConvolver::waitForWorkerJobs() const
{
    // The acquire load pairs with the release at the end of runJobFromWorker, so the jobs' writes
    // are visible once the count is zero. It sleeps while it waits, so it does not belong on the
    // audio thread.
    while (jobsInFlight.load(std::memory_order_acquire) > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void PartitionedConvolver::reset()
{
    // Clearing while a job runs would change its delay line and slot under it. process must not
    // run at the same time either.
    waitForWorkerJobs();
    clearState();
}

void PartitionedConvolver::clearState() noexcept
{
    // Position 0 is the start of a partition for every size, so the first chunk prepares slots
    // afresh and rebuilds headTail, which is why headTail is not cleared here.
    position = 0;
    for (auto& h : history)
        std::fill(h.data, h.data + h.size, 0.0f);
    for (auto& a : accumulator)
        std::fill(a.data, a.data + a.size, 0.0f);
    for (auto& stage : stages)
    {
        std::fill(stage->fdlRe.data, stage->fdlRe.data + stage->fdlRe.size, 0.0f);
        std::fill(stage->fdlIm.data, stage->fdlIm.data + stage->fdlIm.size, 0.0f);
        stage->fdlCurrent = 0;
        std::fill(stage->tail.data, stage->tail.data + stage->tail.size, 0.0f);
        stage->tailUnitsDone = 0;
        stage->lastGrid = 0;
        if (stage->shape.onWorker)
        {
            for (auto& slot : stage->slots)
            {
                slot->state.store(Slot::free);
                // With -1 a slot matches no partition, so nothing from before the reset can be
                // taken for new output.
                slot->sequence.store(-1);
            }
            std::fill(stage->previousBlock.data, stage->previousBlock.data + stage->previousBlock.size, 0.0f);
            stage->nextToRun = 0;
            stage->lastExecuted = -1;
            stage->fillDropped = true;
            stage->windowSequence = -1;
            stage->windowValid = false;
        }
    }
}

//==============================================================================
void PartitionedConvolver::process(const float* const* input, float* const* output, int numSamples,
                                   bool synchronous) noexcept
{
    int done = 0;
    while (done < numSamples)
    {
        // A chunk ends at the latest where a head partition ends. With a head of 64, position 48
        // and 100 samples, the chunks are 16, 64 and 20.
        const int cellPos = static_cast<int>(position & (headSize - 1));
        const int count = std::min(numSamples - done, headSize - cellPos);
        processChunk(input, output, done, count, synchronous);
        done += count;
    }
}

// Handles samples that lie within one head partition, and so within one partition and one output
// window of every other stage. That is why slot copies and window reads below need no wrapping,
// unlike the two rings.
void PartitionedConvolver::processChunk(const float* const* input, float* const* output, int offset,
                                        int count, bool synchronous) noexcept
{
    const int cellPos = static_cast<int>(position & (headSize - 1));

    // Worker stages: finish the window that ends here, start the one that begins, and start filling the
    // next job's input when a partition begins.
    for (auto& stagePtr : stages)
    {
        auto& stage = *stagePtr;
        if (!stage.shape.onWorker)
            continue;
        const int64_t p = stage.shape.partition;
        // Output windows start at offset plus whole partitions, while input partitions start at
        // whole partitions from 0. The offset need not be a multiple of the partition, so the two
        // are tested separately.
        const int64_t rel = position - stage.shape.offset;
        if (rel >= 0 && rel % p == 0)
        {
            // Only a window that was really played is given back. The slot of a late one may still
            // belong to a running job, which will set it to done by itself. This must come before
            // startWindow, which overwrites windowSequence.
            if (stage.windowValid)
                stage.slotFor(stage.windowSequence).state.store(Slot::free, std::memory_order_release);
            startWindow(stage, rel / p, synchronous);
        }
        if (position % p == 0)
        {
            const int64_t sequence = position / p;
            auto& slot = stage.slotFor(sequence);
            const int state = slot.state.load(std::memory_order_acquire);
            // A slot still posted or running cannot be refilled without changing a job's input, so
            // this partition is left out. Its sequence number is not stored then, which is how
            // startWindow later finds out.
            stage.fillDropped = !(state == Slot::free || state == Slot::done);
            if (!stage.fillDropped)
            {
                slot.state.store(Slot::filling, std::memory_order_relaxed);
                slot.sequence.store(sequence, std::memory_order_relaxed);
            }
        }
    }

    // Input into the history ring and into the worker stages' current slots (before any output is written:
    // input and output may share memory).
    for (int c = 0; c < numChannels; ++c)
    {
        const float* in = input[c] + offset;
        float* h = history[static_cast<size_t>(c)].data;
        const int start = static_cast<int>(position & historyMask);
        const int first = std::min(count, historyMask + 1 - start);
        std::memcpy(h + start, in, static_cast<size_t>(first) * sizeof(float));
        std::memcpy(h, in + first, static_cast<size_t>(count - first) * sizeof(float));

        for (auto& stagePtr : stages)
        {
            auto& stage = *stagePtr;
            if (!stage.shape.onWorker || stage.fillDropped)
                continue;
            const int p = stage.shape.partition;
            // The slot chosen at the start of this partition. fillDropped keeps its value until
            // the next partition starts, so a partition is either filled completely or not at all.
            auto& slot = stage.slotFor(position / p);
            std::memcpy(slot.input.data + static_cast<size_t>(c) * static_cast<size_t>(p) +
                            static_cast<size_t>(position % p),
                        in, static_cast<size_t>(count) * sizeof(float));
        }
    }

    // Runs after the history copy, because it reads the new samples from there, and before the
    // additions below, because it overwrites the output.
    runHead(output, offset, cellPos, count);

    for (int c = 0; c < numChannels; ++c)
    {
        float* out = output[c] + offset;
        float* acc = accumulator[static_cast<size_t>(c)].data;
        const int start = static_cast<int>(position & accumulatorMask);
        const int first = std::min(count, accumulatorMask + 1 - start);
        addInto(out, acc + start, first);
        // Cleared once played: runAudioStage only adds, so the place must be zero when the ring
        // comes round to it again.
        std::fill(acc + start, acc + start + first, 0.0f);
        addInto(out + first, acc, count - first);
        std::fill(acc, acc + (count - first), 0.0f);

        for (auto& stagePtr : stages)
        {
            auto& stage = *stagePtr;
            if (!stage.shape.onWorker || !stage.windowValid)
                continue;
            const int p = stage.shape.partition;
            // For offset 1024 and partition 512, position 1600 is 576 samples past the offset and
            // so 64 samples into its window.
            const auto within = static_cast<size_t>((position - stage.shape.offset) % p);
            addInto(out,
                    stage.slotFor(stage.windowSequence).output.data +
                        static_cast<size_t>(c) * static_cast<size_t>(p) + within,
                    count);
        }
    }

    // Moved on before the checks below, which treat position as the end of the input received so
    // far.
    position += count;

    // The head's partition is complete: its spectrum (computed above) stays in the delay line.
    auto& head = *stages.front();
    // Until the partition is full, each call computes the newest spectrum again in the same ring
    // place. Only a full partition moves the index, so the next one takes the place of the oldest.
    if (cellPos + count == headSize && head.shape.segments > 1)
        head.fdlCurrent = head.fdlCurrent + 1 == head.shape.segments ? 0 : head.fdlCurrent + 1;

    // Partitions completed by this chunk; the other audio-thread stages do their share of the older
    // segments' sum, in proportion to the samples gone by since their last partition.
    for (size_t i = 1; i < stages.size(); ++i)
    {
        auto& stage = *stages[i];
        if (position % stage.shape.partition != 0)
        {
            if (!stage.shape.onWorker)
            {
                const int64_t total = stage.tailUnits();
                // Rounded up so the sum does not fall behind: with 15 units, a partition of 1024
                // and 128 samples gone by, the target is 2 units, where 15 / 8 is 1.875.
                sumTail(stage,
                        static_cast<int>((total * (position - stage.lastGrid) + stage.shape.partition - 1) /
                                         stage.shape.partition));
            }
            continue;
        }
        // position is now the end of the completed partition, so its number is one less than the
        // quotient.
        if (stage.shape.onWorker)
            triggerJob(stage, position / stage.shape.partition - 1, synchronous);
        else
            runAudioStage(stage);
    }
}

// Gives output without added delay by transforming a partition that is only partly filled. The
// samples still to come are taken as zero, which cannot affect the output up to now, because an
// output sample depends only on input up to its own time.
void PartitionedConvolver::runHead(float* const* output, int offset, int cellPos, int count) noexcept
{
    auto& head = *stages.front();
    const int p = headSize;
    const int64_t cellStart = position - cellPos;
    float* time = timeScratch.data;
    float* yRe = spectrumScratch.data;
    float* yIm = spectrumScratch.data + head.stride;

    for (int c = 0; c < numChannels; ++c)
    {
        // Channels beyond those of the impulse response use its last channel, so a mono response
        // serves all of them.
        const int irChannel = std::min(c, numIrChannels - 1);
        float* tailRe = headTail[static_cast<size_t>(c)].data;
        float* tailIm = tailRe + head.stride;

        // At the start of a partition, the earlier partitions' part of this partition's output.
        if (cellPos == 0)
        {
            // Segment 0 is left out because its spectrum changes with every call in this
            // partition. The sum over the earlier ones stays the same, so it is made once and kept
            // in headTail.
            if (!head.multiplyAccumulate(c, irChannel, 1, tailRe, tailIm))
            {
                std::fill(tailRe, tailRe + head.stride, 0.0f);
                std::fill(tailIm, tailIm + head.stride, 0.0f);
            }
        }

        // [previous partition, current partition so far, zeros]
        const int filled = p + cellPos + count;
        copyFromRing(time, history[static_cast<size_t>(c)].data, historyMask, cellStart - p, filled);
        std::fill(time + filled, time + 2 * p, 0.0f);

        float* xRe = head.fdlRePtr(c, head.fdlCurrent);
        float* xIm = head.fdlImPtr(c, head.fdlCurrent);
        head.transform->forwardTransform(time, xRe, xIm);
        // Works on a copy, because the inverse transform destroys its input and the tail is needed
        // again for the rest of this partition.
        std::memcpy(yRe, tailRe, static_cast<size_t>(head.stride) * sizeof(float));
        std::memcpy(yIm, tailIm, static_cast<size_t>(head.stride) * sizeof(float));
        multiplyAddSpectra(yRe, yIm, xRe, xIm, head.irRePtr(irChannel, 0), head.irImPtr(irChannel, 0),
                           head.stride);
        head.transform->inverseTransform(yRe, yIm, time);

        std::memcpy(output[c] + offset, time + p + cellPos, static_cast<size_t>(count) * sizeof(float));
    }
}

// Brings the older segments' sum up to the given unit and returns at once if it is already there.
// It can be stopped between any two units, as tailUnitsDone holds the progress for all channels
// together.
void PartitionedConvolver::sumTail(Stage& stage, int untilUnit) noexcept
{
    const int k = stage.shape.segments;
    // With one segment there is nothing older to sum, and the divisions by k - 1 below would
    // divide by zero.
    if (k < 2)
        return;
    untilUnit = std::min(untilUnit, stage.tailUnits());
    const int stride = stage.stride;
    for (; stage.tailUnitsDone < untilUnit; ++stage.tailUnitsDone)
    {
        // Unit u: bin block u / (k - 1), segment 1 + u % (k - 1); a block's first segment overwrites.
        const int u = stage.tailUnitsDone;
        // With 4 segments, unit 7 is bin block 2 and segment 2. Going through the segments of one
        // block before the next keeps the same few bins in the cache.
        const int segment = 1 + u % (k - 1);
        const int b0 = (u / (k - 1)) * Stage::tailBinBlock;
        // The last block can be shorter: a stride of 1040 leaves 16 bins after four blocks of 256.
        const int nb = std::min(Stage::tailBinBlock, stride - b0);
        // Segment s meets the spectrum s partitions before the next one, i.e. s - 1 before the newest.
        int ring = stage.fdlCurrent - (segment - 1);
        if (ring < 0)
            ring += k;
        for (int c = 0; c < numChannels; ++c)
        {
            const int irChannel = std::min(c, numIrChannels - 1);
            float* tRe = stage.tail.data + static_cast<size_t>(c) * 2 * static_cast<size_t>(stride) + b0;
            float* tIm = tRe + stride;
            const float* xr = stage.fdlRePtr(c, ring) + b0;
            const float* xi = stage.fdlImPtr(c, ring) + b0;
            const float* hr = stage.irRePtr(irChannel, segment) + b0;
            const float* hi = stage.irImPtr(irChannel, segment) + b0;
            if (segment == 1)
                multiplySpectra(tRe, tIm, xr, xi, hr, hi, nb);
            else
                multiplyAddSpectra(tRe, tIm, xr, xi, hr, hi, nb);
        }
    }
}

// Called when a partition of this stage is complete. It finishes the tail, adds segment 0 with the
// new spectrum and puts the result in the accumulator for later chunks to play.
void PartitionedConvolver::runAudioStage(Stage& stage) noexcept
{
    const int p = stage.shape.partition;
    const int stride = stage.stride;
    float* time = timeScratch.data;
    float* yRe = spectrumScratch.data;
    float* yIm = spectrumScratch.data + stride;

    // Has to come before fdlCurrent moves, since sumTail finds the spectra relative to the newest
    // one of the previous partition.
    sumTail(stage, stage.tailUnits()); // whatever the calls so far left

    stage.fdlCurrent = stage.fdlCurrent + 1 == stage.shape.segments ? 0 : stage.fdlCurrent + 1;
    const int64_t t = position;
    for (int c = 0; c < numChannels; ++c)
    {
        const int irChannel = std::min(c, numIrChannels - 1);
        // Takes the previous and the just completed partition. For the first partition the start
        // is negative and reads the zeros left by clearState.
        copyFromRing(time, history[static_cast<size_t>(c)].data, historyMask, t - 2 * p, 2 * p);

        float* xRe = stage.fdlRePtr(c, stage.fdlCurrent);
        float* xIm = stage.fdlImPtr(c, stage.fdlCurrent);
        stage.transform->forwardTransform(time, xRe, xIm);
        if (stage.shape.segments > 1)
        {
            const float* tRe = stage.tail.data + static_cast<size_t>(c) * 2 * static_cast<size_t>(stride);
            std::memcpy(yRe, tRe, static_cast<size_t>(stride) * sizeof(float));
            std::memcpy(yIm, tRe + stride, static_cast<size_t>(stride) * sizeof(float));
            multiplyAddSpectra(yRe, yIm, xRe, xIm, stage.irRePtr(irChannel, 0), stage.irImPtr(irChannel, 0),
                               stride);
        }
        else
        {
            multiplySpectra(yRe, yIm, xRe, xIm, stage.irRePtr(irChannel, 0), stage.irImPtr(irChannel, 0),
                            stride);
        }
        stage.transform->inverseTransform(yRe, yIm, time);

        // The last half is this stage's output for [t - p + offset, t + offset).
        float* acc = accumulator[static_cast<size_t>(c)].data;
        // With partition 256, offset 256 and t 512 the output covers samples 512 up to 768, the
        // very next ones to be played. The offset must therefore be at least one partition.
        const int dst = static_cast<int>((t - p + stage.shape.offset) & accumulatorMask);
        const int firstOut = std::min(p, accumulatorMask + 1 - dst);
        addInto(acc + dst, time + p, firstOut);
        addInto(acc, time + p + firstOut, p - firstOut);
    }
    stage.tailUnitsDone = 0;
    stage.lastGrid = t;
}

//==============================================================================
void PartitionedConvolver::triggerJob(Stage& stage, int64_t sequence, bool synchronous) noexcept
{
    // This flag still describes the partition that just ended, because it is set again only when
    // the next chunk starts.
    if (stage.fillDropped)
        return;
    auto& slot = stage.slotFor(sequence);
    // The release order publishes the input samples written with plain copies; the thread that
    // changes posted to running acquires them.
    slot.state.store(Slot::posted, std::memory_order_release);

    if (synchronous || worker == nullptr)
    {
        while (stage.busy.exchange(true, std::memory_order_acquire))
            std::this_thread::yield(); // only while rendering offline: the worker is finishing a job
        // Runs any earlier jobs still waiting as well, so the delay line receives its partitions
        // in order.
        runJobsUpTo(stage, sequence);
        stage.busy.store(false, std::memory_order_release);
        return;
    }

    // Counted before posting, because the worker may finish the job and lower the count before
    // post even returns.
    jobsInFlight.fetch_add(1, std::memory_order_relaxed);
    if (!worker->post(this, stage.index, sequence))
        jobsInFlight.fetch_sub(1, std::memory_order_release); // the deadline check runs it instead
}

// Decides whether partition sequence can be played in the window that starts now. Outside
// synchronous mode it does not wait for another thread: the output is ready, is computed here, or
// is left out of this window.
void PartitionedConvolver::startWindow(Stage& stage, int64_t sequence, bool synchronous) noexcept
{
    stage.windowSequence = sequence;
    stage.windowValid = false;

    auto& slot = stage.slotFor(sequence);
    if (slot.sequence.load(std::memory_order_relaxed) != sequence)
        return; // its input was never taken (dropped while the machine was overloaded)

    for (;;)
    {
        const int state = slot.state.load(std::memory_order_acquire);
        if (state == Slot::done)
        {
            stage.windowValid = true;
            return;
        }
        // Taking busy here fails when the worker is inside this stage. If the worker finished the
        // job between the two checks, runJobsUpTo skips it and the next turn of the loop finds it
        // done.
        if (state == Slot::posted && !stage.busy.exchange(true, std::memory_order_acquire))
        {
            // Nobody has started it: run it here rather than miss it.
            if (!synchronous)
            {
                rescuedCount.fetch_add(1, std::memory_order_relaxed);
                processRescuedCount.fetch_add(1, std::memory_order_relaxed);
            }
            runJobsUpTo(stage, sequence);
            stage.busy.store(false, std::memory_order_release);
            continue;
        }
        if (state != Slot::posted && state != Slot::running)
            return;
        // Another thread has the stage and waiting for it could hold up the audio, so the window
        // plays without this stage. The job still completes and its spectrum still serves later
        // partitions.
        if (!synchronous)
        {
            lateCount.fetch_add(1, std::memory_order_relaxed);
            processLateCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::this_thread::yield(); // offline only
    }
}

void PartitionedConvolver::runJobFromWorker(int stageIndex, int64_t sequence) noexcept
{
    auto& stage = *stages[static_cast<size_t>(stageIndex)];
    // The other holder can be the audio thread running an overdue job, so the worker waits its
    // turn. The job it came for may be done by then, and runJobsUpTo passes over it.
    while (stage.busy.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
    runJobsUpTo(stage, sequence);
    stage.busy.store(false, std::memory_order_release);
    // Must be the last access to this object: once the count is zero, the destructor may go ahead.
    jobsInFlight.fetch_sub(1, std::memory_order_release);
}

// Runs the posted partitions up to sequence in rising order, and the caller must hold busy. An
// outdated queue entry, whose sequence is below nextToRun, finds nothing to do.
void PartitionedConvolver::runJobsUpTo(Stage& stage, int64_t sequence) noexcept
{
    const auto numSlots = static_cast<int64_t>(stage.slots.size());
    // Partitions older than the number of slots have had their slot reused. With nextToRun 3,
    // sequence 10 and 4 slots it starts at 7.
    for (int64_t q = std::max(stage.nextToRun, sequence - numSlots + 1); q <= sequence; ++q)
    {
        auto& slot = stage.slotFor(q);
        // The slot belongs to another partition, as when the input of q was dropped. executeJob
        // makes up for the hole when the next partition runs.
        if (slot.sequence.load(std::memory_order_acquire) != q)
            continue;
        int expected = Slot::posted;
        // Only a posted slot is taken, so a job runs once even if both the queue and the deadline
        // check ask for it.
        if (!slot.state.compare_exchange_strong(expected, Slot::running, std::memory_order_acq_rel))
            continue;
        executeJob(stage, slot, q);
        slot.state.store(Slot::done, std::memory_order_release);
    }
    // Moves past skipped partitions as well, and the maximum keeps an outdated request from moving
    // it back.
    stage.nextToRun = std::max(stage.nextToRun, sequence + 1);
}

// Computes one partition's output from the slot's input and the stage's delay line. It needs
// rising sequence numbers and the busy flag, since the delay line and previous block carry over
// from job to job.
void PartitionedConvolver::executeJob(Stage& stage, Slot& slot, int64_t sequence) noexcept
{
    const int p = stage.shape.partition;
    const int k = stage.shape.segments;
    const auto pz = static_cast<size_t>(p);

    // Partitions that never ran (overload) count as silence.
    const int64_t gap = sequence - stage.lastExecuted - 1;
    if (gap > 0)
    {
        std::fill(stage.previousBlock.data, stage.previousBlock.data + stage.previousBlock.size, 0.0f);
        // Each missed partition moves the ring on by one zero spectrum, so older spectra keep
        // their right distance in time. After k of them the ring is all zero, so a longer gap
        // needs no more.
        for (int64_t g = 0; g < std::min<int64_t>(gap, k); ++g)
        {
            stage.fdlCurrent = stage.fdlCurrent + 1 == k ? 0 : stage.fdlCurrent + 1;
            for (int c = 0; c < numChannels; ++c)
            {
                std::fill(stage.fdlRePtr(c, stage.fdlCurrent),
                          stage.fdlRePtr(c, stage.fdlCurrent) + stage.stride, 0.0f);
                std::fill(stage.fdlImPtr(c, stage.fdlCurrent),
                          stage.fdlImPtr(c, stage.fdlCurrent) + stage.stride, 0.0f);
            }
        }
    }
    stage.lastExecuted = sequence;

    stage.fdlCurrent = stage.fdlCurrent + 1 == k ? 0 : stage.fdlCurrent + 1;
    float* time = stage.jobTime.data;
    float* yRe = stage.jobSpectrum.data;
    float* yIm = stage.jobSpectrum.data + stage.stride;
    for (int c = 0; c < numChannels; ++c)
    {
        const int irChannel = std::min(c, numIrChannels - 1);
        float* previous = stage.previousBlock.data + static_cast<size_t>(c) * pz;
        const float* in = slot.input.data + static_cast<size_t>(c) * pz;
        // The input is transformed as previous block plus current block, and the current one is
        // then kept as the previous block of the next job.
        std::memcpy(time, previous, pz * sizeof(float));
        std::memcpy(time + p, in, pz * sizeof(float));
        std::memcpy(previous, in, pz * sizeof(float));

        stage.transform->forwardTransform(time, stage.fdlRePtr(c, stage.fdlCurrent),
                                          stage.fdlImPtr(c, stage.fdlCurrent));
        // All segments are summed here in one go, unlike in audio-thread stages, because the job
        // has its slack time to do it in.
        stage.multiplyAccumulate(c, irChannel, 0, yRe, yIm);
        stage.transform->inverseTransform(yRe, yIm, time);
        // Only the second half is valid output. The audio thread reads it after it has seen the
        // slot as done.
        std::memcpy(slot.output.data + static_cast<size_t>(c) * pz, time + p, pz * sizeof(float));
    }
}
} // namespace selvo
