/* poller: sleeps 1 ms at a time for SECONDS, as the framework's plug-in message thread on Linux does
 * between looks at its queue when no host run loop drives it. bench/jack-peers.sh runs it beside the
 * backend alone, to show what such a thread costs a real-time audio graph on the machine.
 *
 *   poller SECONDS
 */
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 60.0;
    const struct timespec period = {0, 1000000};
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do
    {
        nanosleep(&period, NULL);
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((double)(now.tv_sec - start.tv_sec) + 1e-9 * (double)(now.tv_nsec - start.tv_nsec) < seconds);
    return 0;
}
