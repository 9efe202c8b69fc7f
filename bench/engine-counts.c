/* Preloaded into jalv by bench/jack-peers.sh --logs: once a second, appends "unix-time late rescued" to
 * $SELVO_COUNTS_FILE, read from a plug-in built with -DSELVO_EXPORT_BENCH_COUNTERS=ON through its exported
 * kov_selvo_convolver_event_counts (late: worker results that missed their deadline; rescued: those the
 * audio thread computed itself). -1 -1 while the library is not loaded or exports no counters.
 * Bench only. The counters are read while the audio thread runs: a measurement aid, not a product path. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef void (*CountsFunction)(long long*, long long*);

/* The loaded plug-in library's counter function, or NULL. */
static CountsFunction findCounts(void)
{
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[4096];
    CountsFunction counts = NULL;
    while (maps != NULL && counts == NULL && fgets(line, sizeof line, maps) != NULL)
    {
        char* path = strchr(line, '/');
        if (path == NULL || strstr(path, "KOV SELVO") == NULL || strstr(path, ".so") == NULL)
            continue;
        path[strcspn(path, "\n")] = '\0';
        void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        if (library != NULL)
            counts = (CountsFunction)dlsym(library, "kov_selvo_convolver_event_counts");
    }
    if (maps != NULL)
        fclose(maps);
    return counts;
}

static void* sample(void* file)
{
    CountsFunction counts = NULL;
    for (;;)
    {
        sleep(1);
        if (counts == NULL)
            counts = findCounts();
        long long late = -1, rescued = -1;
        if (counts != NULL)
            counts(&late, &rescued);
        fprintf(file, "%ld %lld %lld\n", (long)time(NULL), late, rescued);
        fflush(file);
    }
    return NULL;
}

__attribute__((constructor)) static void start(void)
{
    const char* name = getenv("SELVO_COUNTS_FILE");
    FILE* file = name != NULL ? fopen(name, "a") : NULL;
    pthread_t thread;
    if (file != NULL && pthread_create(&thread, NULL, sample, file) == 0)
        pthread_detach(thread);
}
