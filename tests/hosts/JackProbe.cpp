// selvo_jack_probe: a JACK client for the tests. It waits for another client's audio ports, connects its
// own outputs to that client's inputs and that client's outputs to its own inputs, plays a click into
// every input at a fixed interval and records what comes back:
//
//   selvo_jack_probe --client NAME --seconds S --out FILE.wav [--interval S] [--timeout S] [--ports IN OUT]
//                    [--settle S]
//   selvo_jack_probe --wait-for-server [--timeout S]   (only waits until the JACK server takes clients)
//
// The other client's ports are NAME:in_1, NAME:in_2, ... and NAME:out_1, NAME:out_2, ... (JUCE's names), or
// NAME:IN1, NAME:IN2, ... and NAME:OUT1, NAME:OUT2, ... with --ports IN OUT (jalv names them after the
// plug-in's port symbols: --ports audio_in_ audio_out_). With --settle the first click comes that many
// seconds after connecting (the other client may still be taking its start-up settings), else at once. Exit
// codes: 0 recorded, 1 usage or file error, 2 no JACK server, 3 the client's ports never appeared.

#include <jack/jack.h>

#include "WavFile.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int numChannels = 2;
constexpr float clickLevel = 0.5f;

struct Probe
{
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> outputs, inputs;

    // Written by the process callback only once running is set; read after done is set.
    std::vector<std::vector<float>> recorded;
    size_t recordedFrames = 0;
    size_t intervalFrames = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
};

// Runs on JACK's real-time thread once a period, so it neither allocates nor locks: it writes into
// vectors main sized before activation. A click goes out and the returning input is stored under
// the same frame index, so a click sent at frame 48000 that comes back at 48512 took 512 frames.
int process(jack_nframes_t frames, void* arg)
{
    auto& probe = *static_cast<Probe*>(arg);
    const bool active = probe.running.load() && !probe.done.load();
    const size_t capacity = probe.recorded[0].size();

    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = static_cast<float*>(jack_port_get_buffer(probe.outputs[static_cast<size_t>(c)], frames));
        const auto* in =
            static_cast<const float*>(jack_port_get_buffer(probe.inputs[static_cast<size_t>(c)], frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            const size_t at = probe.recordedFrames + i;
            // At 48 kHz with 3 seconds and a 1 second interval, clicks fall on frames 0, 48000 and
            // 96000; 144000 is the capacity and gets none.
            const bool click = active && at < capacity && at % probe.intervalFrames == 0;
            // Idle periods write silence too, as JACK does not clear an output buffer for the
            // client.
            out[i] = click ? clickLevel : 0.0f;
            if (active && at < capacity)
                probe.recorded[static_cast<size_t>(c)][at] = in[i];
        }
    }

    if (active)
    {
        probe.recordedFrames += frames;
        if (probe.recordedFrames >= capacity)
            probe.done.store(true);
    }
    return 0;
}

std::string inPrefix = "in_", outPrefix = "out_";

bool connectAll(Probe& probe, const std::string& other)
{
    for (int c = 1; c <= numChannels; ++c)
    {
        const auto theirIn = other + ":" + inPrefix + std::to_string(c);
        const auto theirOut = other + ":" + outPrefix + std::to_string(c);
        if (jack_port_by_name(probe.client, theirIn.c_str()) == nullptr ||
            jack_port_by_name(probe.client, theirOut.c_str()) == nullptr)
            return false;
    }
    for (int c = 1; c <= numChannels; ++c)
    {
        const auto index = static_cast<size_t>(c - 1);
        const auto theirIn = other + ":" + inPrefix + std::to_string(c);
        const auto theirOut = other + ":" + outPrefix + std::to_string(c);
        if (jack_connect(probe.client, jack_port_name(probe.outputs[index]), theirIn.c_str()) != 0 ||
            jack_connect(probe.client, theirOut.c_str(), jack_port_name(probe.inputs[index])) != 0)
            return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    std::string other, output;
    double seconds = 3.0, interval = 1.0, timeout = 30.0, settle = 0.0;
    bool serverOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--wait-for-server")
        {
            serverOnly = true;
            continue;
        }
        if (i + 1 >= argc)
            break;
        const char* value = argv[++i];
        if (arg == "--client")
            other = value;
        else if (arg == "--out")
            output = value;
        else if (arg == "--seconds")
            seconds = std::atof(value);
        else if (arg == "--interval")
            interval = std::atof(value);
        else if (arg == "--timeout")
            timeout = std::atof(value);
        else if (arg == "--settle")
            settle = std::atof(value);
        else if (arg == "--ports" && i + 1 < argc)
        {
            inPrefix = value;
            outPrefix = argv[++i];
        }
    }
    if (!serverOnly && (other.empty() || output.empty() || seconds <= 0.0 || interval <= 0.0))
    {
        std::cerr << "usage: selvo_jack_probe --client NAME --seconds S --out FILE.wav [--interval S] "
                     "[--timeout S] [--ports IN OUT] [--settle S]\n";
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);

    // The server may still be starting.
    Probe probe;
    while ((probe.client = jack_client_open("selvo_probe", JackNoStartServer, nullptr)) == nullptr)
    {
        if (Clock::now() > deadline)
        {
            std::cerr << "selvo_jack_probe: no JACK server\n";
            return 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (serverOnly)
    {
        jack_client_close(probe.client);
        return 0;
    }

    const double rate = jack_get_sample_rate(probe.client);
    probe.recorded.assign(numChannels, std::vector<float>(static_cast<size_t>(seconds * rate)));
    probe.intervalFrames = static_cast<size_t>(interval * rate);
    for (int c = 1; c <= numChannels; ++c)
    {
        probe.outputs.push_back(jack_port_register(probe.client, ("out_" + std::to_string(c)).c_str(),
                                                   JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        probe.inputs.push_back(jack_port_register(probe.client, ("in_" + std::to_string(c)).c_str(),
                                                  JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    }
    jack_set_process_callback(probe.client, process, &probe);
    jack_activate(probe.client);

    int result = 0;
    while (!connectAll(probe, other))
    {
        if (Clock::now() > deadline)
        {
            std::cerr << "selvo_jack_probe: the ports of '" << other << "' did not appear\n";
            result = 3;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    if (result == 0)
    {
        std::this_thread::sleep_for(std::chrono::duration<double>(settle));
        probe.running.store(true);
        while (!probe.done.load() && Clock::now() < deadline + std::chrono::duration<double>(seconds))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    jack_deactivate(probe.client);
    jack_client_close(probe.client);
    if (result != 0)
        return result;

    selvo::hosts::Audio audio;
    audio.sampleRate = rate;
    audio.channels = probe.recorded;
    for (auto& channel : audio.channels)
        channel.resize(std::min(channel.size(), probe.recordedFrames));
    if (!selvo::hosts::writeFloatWav(output, audio))
    {
        std::cerr << "selvo_jack_probe: cannot write '" << output << "'\n";
        return 1;
    }
    std::cout << "recorded " << audio.length() << " frames at " << rate << " Hz\n";
    return 0;
}
