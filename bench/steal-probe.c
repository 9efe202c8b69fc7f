/* How steady is this machine for a real-time thread, with no plug-in at all?
 *
 * A SCHED_FIFO thread wakes once per period, as an audio thread does, and runs the same fixed piece of
 * arithmetic every time. The work never changes, so any call that takes much longer than the median was
 * held up by something outside it. For each call the probe records the wall-clock time and the thread's
 * own CPU time. When the kernel preempts the thread, the CPU time stays short and the context-switch counts
 * rise; when the CPU time grows with the wall-clock time and the kernel counts no switch, the thread was
 * stopped where the kernel cannot see it (a hypervisor or a sandbox running something else on the core).
 * It also counts the calls over half the period: run at a block's period with about a call's work, that is how
 * often the machine alone puts a call over half of that block's deadline.
 * With WAKE_EVERY > 0, every WAKE_EVERY-th call also posts a semaphore on which a second thread (SCHED_FIFO
 * 79, as the convolution worker follows the audio thread) sleeps, as a call that hands a partition to the
 * worker does; the probe then times those posts alone as well.
 * Bench only: never run by the tests. Run as root for SCHED_FIFO.
 *
 *   cc -O2 -o steal-probe bench/steal-probe.c -lm -lpthread
 *   steal-probe [SECONDS (60)] [PERIOD_US (1333)] [WORK_ITERATIONS (20000)] [WAKE_EVERY (0)]
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

static double now(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

static int compare(const void* a, const void* b)
{
    const double x = *(const double*) a, y = *(const double*) b;
    return (x > y) - (x < y);
}

static volatile float sink;

static void work(long iterations)
{
    float a = 1.0f, b = 0.999f;
    for (long i = 0; i < iterations; ++i)
        a = a * b + 1e-7f; /* a dependent chain: the same time on every call */
    sink = a;
}

static sem_t wakeSemaphore;
static volatile int quit;

static void* sleeper(void* unused)
{
    (void) unused;
    struct sched_param param = {.sched_priority = 79};
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    for (;;)
    {
        sem_wait(&wakeSemaphore);
        if (quit)
            return NULL;
        work(2000); /* a small job */
    }
}

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 60.0;
    const long periodUs = argc > 2 ? atol(argv[2]) : 1333;
    const long iterations = argc > 3 ? atol(argv[3]) : 20000;
    const long wakeEvery = argc > 4 ? atol(argv[4]) : 0;
    if (seconds <= 0 || periodUs <= 0 || iterations <= 0 || wakeEvery < 0)
    {
        fprintf(stderr, "usage: steal-probe [SECONDS] [PERIOD_US] [WORK_ITERATIONS] [WAKE_EVERY]\n");
        return 2;
    }

    struct sched_param param = {.sched_priority = 80};
    const int realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;

    const long calls = (long) (seconds * 1e6 / (double) periodUs);
    if (calls < 1)
    {
        fprintf(stderr, "steal-probe: SECONDS must span at least one period\n");
        return 2;
    }
    double* wall = malloc(sizeof(double) * (size_t) calls);
    double* cpu = malloc(sizeof(double) * (size_t) calls);
    const long numWakes = wakeEvery > 0 ? (calls + wakeEvery - 1) / wakeEvery : 0;
    double* post = malloc(sizeof(double) * (size_t) (numWakes > 0 ? numWakes : 1));
    if (!wall || !cpu || !post)
        return 1;
    pthread_t sleeperThread;
    if (wakeEvery > 0)
    {
        sem_init(&wakeSemaphore, 0, 0);
        if (pthread_create(&sleeperThread, NULL, sleeper, NULL) != 0)
            return 1;
    }

    work(iterations); /* warm up */
    struct rusage before, after;
    getrusage(RUSAGE_THREAD, &before);

    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    long over500us = 0, over1ms = 0, cpuFollowedWall = 0, overHalfPeriod = 0;
    for (long i = 0; i < calls; ++i)
    {
        next.tv_nsec += periodUs * 1000;
        while (next.tv_nsec >= 1000000000L)
        {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);

        const double w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_THREAD_CPUTIME_ID);
        work(iterations);
        if (wakeEvery > 0 && i % wakeEvery == 0)
        {
            const double p0 = now(CLOCK_MONOTONIC);
            sem_post(&wakeSemaphore);
            post[i / wakeEvery] = now(CLOCK_MONOTONIC) - p0;
        }
        wall[i] = now(CLOCK_MONOTONIC) - w0;
        cpu[i] = now(CLOCK_THREAD_CPUTIME_ID) - c0;
        if (wall[i] > 500e-6)
        {
            ++over500us;
            if (cpu[i] > 0.9 * wall[i])
                ++cpuFollowedWall;
        }
        if (wall[i] > 1e-3)
            ++over1ms;
        if (wall[i] > 0.5e-6 * (double) periodUs)
            ++overHalfPeriod;
    }
    getrusage(RUSAGE_THREAD, &after);

    double worstWall = 0, worstCpu = 0;
    for (long i = 0; i < calls; ++i)
    {
        if (wall[i] > worstWall)
        {
            worstWall = wall[i];
            worstCpu = cpu[i];
        }
    }
    qsort(wall, (size_t) calls, sizeof(double), compare);
    printf("steal-probe: %ld calls of the same work, one every %ld us, %s\n", calls, periodUs,
           realtime ? "SCHED_FIFO 80" : "normal scheduling (not root)");
    printf("| median (us) | p99 (us) | p99.99 (us) | worst (us) (its CPU) | over 0.5 ms | over 1 ms | of those over "
           "0.5 ms, CPU time >= 90 %% of wall | over half the period | involuntary / voluntary switches |\n");
    printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    printf("| %.1f | %.1f | %.1f | %.1f (%.1f) | %ld | %ld | %ld | %ld | %ld / %ld |\n", wall[calls / 2] * 1e6,
           wall[(long) (calls * 0.99)] * 1e6, wall[(long) (calls * 0.9999)] * 1e6, worstWall * 1e6,
           worstCpu * 1e6, over500us, over1ms, cpuFollowedWall, overHalfPeriod, after.ru_nivcsw - before.ru_nivcsw,
           after.ru_nvcsw - before.ru_nvcsw);
    if (wakeEvery > 0)
    {
        quit = 1;
        sem_post(&wakeSemaphore);
        pthread_join(sleeperThread, NULL);
        long postsOverHalf = 0;
        for (long k = 0; k < numWakes; ++k)
            postsOverHalf += post[k] > 0.5e-6 * (double) periodUs;
        qsort(post, (size_t) numWakes, sizeof(double), compare);
        printf("Waking the sleeping thread, every %ld calls (the post alone, inside the calls above):\n", wakeEvery);
        printf("| posts | median (us) | p99 (us) | worst (us) | over half the period |\n");
        printf("|---:|---:|---:|---:|---:|\n");
        printf("| %ld | %.1f | %.1f | %.1f | %ld |\n", numWakes, post[numWakes / 2] * 1e6,
               post[(long) (numWakes * 0.99)] * 1e6, post[numWakes - 1] * 1e6, postsOverHalf);
    }
    free(wall);
    free(cpu);
    free(post);
    return 0;
}
