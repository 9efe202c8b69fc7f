#include "EngineAccess.h"
#include "SelvoBench.h"
#include "engine/ConvolutionEngine.h"
#include "impulse/SyntheticImpulseResponse.h"

#include <cstdio>
#include <string>

namespace kov::selvo::bench
{
// Where one instance's bytes go, read from a prepared processor's engine: the convolver's spectra (the
// response's and the input's), its other buffers, any copy of the response the engine keeps (the plug-in's
// keeps none: it queues the response again whenever it is prepared), and the kept input that primes the
// next response's convolver.
void memoryTable()
{
    const auto hall = kov::selvo::synthesiseImpulseResponse(
        kov::selvo::settingsFromRawValues(3.0f, 6.0f, 55.0f, 100.0f), sampleRate);
    std::printf(
        "\n| bytes of one instance, Hall 6 s (%d samples, stereo) (MB) | block | stages (partition x "
        "segments, "
        "w: worker) | response spectra | input spectra | other convolver buffers | engine's copy of the "
        "response | kept input | total |\n|---|---:|---|---:|---:|---:|---:|---:|---:|\n",
        hall.getNumSamples());
    for (int block : {64, 256, 1024})
    {
        const auto layout = kov::selvo::choosePartitionLayout(hall.getNumSamples(), block);
        SelvoProcessor processor;
        useBenchmarkResponse(processor);
        processor.setPlayConfigDetails(2, 2, sampleRate, block);
        processor.prepareToPlay(sampleRate, block);
        const auto statistics = kov::selvo::EngineAccess::of(processor).getStatistics();
        if (processor.getImpulseResponseLength() != hall.getNumSamples())
            std::fprintf(stderr, "warning: response is %d samples, expected %d\n",
                         processor.getImpulseResponseLength(), hall.getNumSamples());
        double spectra = 0.0;
        std::string stages;
        for (const auto& stage : layout)
        {
            const int stride = (stage.partition + 1 + 15) / 16 * 16;
            spectra += 2.0 * 2.0 * stage.segments * stride * sizeof(float); // re and im, two channels
            stages += (stages.empty() ? "" : ", ") + std::to_string(stage.partition) + "x" +
                      std::to_string(stage.segments) + (stage.onWorker ? "w" : "");
        }
        const double mb = 1024.0 * 1024.0;
        const double total = static_cast<double>(statistics.convolverBytes);
        const double copy = static_cast<double>(statistics.keptResponseBytes);
        const double input = static_cast<double>(statistics.inputHistoryBytes);
        std::printf("| | %d | %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", block, stages.c_str(),
                    spectra / mb, spectra / mb, (total - 2.0 * spectra) / mb, copy / mb, input / mb,
                    (total + copy + input) / mb);
    }
    std::fflush(stdout);
}
} // namespace kov::selvo::bench
