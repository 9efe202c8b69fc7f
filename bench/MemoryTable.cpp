#include "SelvoBench.h"
#include "dsp/convolution/PartitionedConvolver.h"
#include "dsp/impulse/SyntheticImpulseResponse.h"

#include <cstdio>
#include <string>

namespace kov::selvo::bench
{
// Where one instance's bytes go: the convolver's spectra (the response's and the input's), its other buffers,
// and the engine's copy of the response (kept to rebuild at another sample rate).
void memoryTable()
{
    const auto hall = kov::selvo::synthesiseImpulseResponse(
        kov::selvo::settingsFromRawValues(3.0f, 6.0f, 55.0f, 100.0f), sampleRate);
    std::printf(
        "\n| bytes of one instance, Hall 6 s (%d samples, stereo) (MB) | block | stages (partition x "
        "segments, "
        "w: worker) | response spectra | input spectra | other convolver buffers | engine's copy of the "
        "response | total |\n|---|---:|---|---:|---:|---:|---:|---:|\n",
        hall.getNumSamples());
    for (int block : {64, 256, 1024})
    {
        const auto layout = kov::selvo::choosePartitionLayout(hall.getNumSamples(), block);
        kov::selvo::PartitionedConvolver convolver(hall.getArrayOfReadPointers(), 2, hall.getNumSamples(), 2,
                                                   block, layout, nullptr);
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
        const double total = static_cast<double>(convolver.getMemoryBytes());
        const double copy = static_cast<double>(hall.getNumSamples()) * 2 * sizeof(float);
        std::printf("| | %d | %s | %.1f | %.1f | %.1f | %.1f | %.1f |\n", block, stages.c_str(), spectra / mb,
                    spectra / mb, (total - 2.0 * spectra) / mb, copy / mb, (total + copy) / mb);
    }
    std::fflush(stdout);
}
} // namespace kov::selvo::bench
