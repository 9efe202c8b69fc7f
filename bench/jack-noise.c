/* jack-noise: the feeding client of bench/jack-peers.sh.
 *
 *   jack-noise SECONDS [DEST_LEFT DEST_RIGHT [SOURCE_LEFT SOURCE_RIGHT]]
 *
 * Registers two outputs that play white noise (uniform, -12 dBFS peak) and two inputs that take a
 * plug-in's output, connects them to the given ports, runs for SECONDS and prints "xruns N" (the server's
 * xrun callbacks while it ran). With no ports it runs alone, which measures the backend by itself.
 */

#include <jack/jack.h>

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static jack_port_t* outputs[2];
static jack_port_t* inputs[2];
static volatile int xruns = 0;
static volatile int counting = 0;
static uint32_t seed = 22222u;

static float noise(void)
{
    seed = seed * 1664525u + 1013904223u; /* a linear congruential generator: no lock, no allocation */
    return ((float)(seed >> 8) / 8388608.0f - 1.0f) * 0.25f;
}

static int process(jack_nframes_t frames, void* arg)
{
    (void)arg;
    for (int c = 0; c < 2; ++c)
    {
        float* out = (float*)jack_port_get_buffer(outputs[c], frames);
        for (jack_nframes_t i = 0; i < frames; ++i)
            out[i] = noise();
        (void)jack_port_get_buffer(inputs[c], frames);
    }
    return 0;
}

static int onXrun(void* arg)
{
    (void)arg;
    if (counting)
        ++xruns;
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4 && argc != 6)
    {
        fprintf(stderr, "usage: jack-noise SECONDS [DEST_LEFT DEST_RIGHT [SOURCE_LEFT SOURCE_RIGHT]]\n");
        return 2;
    }
    const double seconds = atof(argv[1]);

    jack_status_t status;
    jack_client_t* client = jack_client_open("jack-noise", JackNoStartServer, &status);
    if (client == NULL)
    {
        fprintf(stderr, "jack-noise: no JACK server (status 0x%x)\n", (unsigned)status);
        return 1;
    }
    const char* names[2] = {"left", "right"};
    for (int c = 0; c < 2; ++c)
    {
        char name[32];
        snprintf(name, sizeof(name), "out_%s", names[c]);
        outputs[c] = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        snprintf(name, sizeof(name), "in_%s", names[c]);
        inputs[c] = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback(client, process, NULL);
    jack_set_xrun_callback(client, onXrun, NULL);
    if (jack_activate(client) != 0)
    {
        fprintf(stderr, "jack-noise: cannot activate\n");
        return 1;
    }

    for (int c = 0; c < 2 && argc >= 4; ++c)
        if (jack_connect(client, jack_port_name(outputs[c]), argv[2 + c]) != 0)
            fprintf(stderr, "jack-noise: cannot connect to %s\n", argv[2 + c]);
    for (int c = 0; c < 2 && argc >= 6; ++c)
        if (jack_connect(client, argv[4 + c], jack_port_name(inputs[c])) != 0)
            fprintf(stderr, "jack-noise: cannot connect from %s\n", argv[4 + c]);

    sleep(1); /* connections settle before counting */
    counting = 1;
    struct timespec wait = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    while (nanosleep(&wait, &wait) != 0)
    {
    }
    counting = 0;
    printf("xruns %d\n", xruns);
    fflush(stdout);
    jack_client_close(client);
    return 0;
}
