/*
 * Drives one processor from four threads at once and counts what each of them did. Three workers
 * process audio, move parameters and save state, while the calling thread plays host and user and
 * pumps the message loop after each action. The workers report through atomics and stop on a
 * shared flag; the saver passes its newest state to the calling thread through a mutex-guarded
 * block. The processor is prepared before any worker starts, and every worker is joined before the
 * editor closes, resources are released and the totals are copied out.
 */
#include "StressScenario.h"

#include "TestHelpers.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using namespace kov::selvo;

namespace kov::selvo::test
{
namespace
{
using Clock = std::chrono::steady_clock;
} // namespace

StressCounts runStressScenario(SelvoProcessor& processor, double sampleRate, int blockSize, double seconds,
                               const std::function<void(bool)>& aroundProcess)
{
    // Outlives the threads, so both files exist for the whole run. They are deleted on return,
    // which can leave the processor holding the path of a file that is gone.
    TempFolder folder;
    const juce::File files[] = {folder.file("stereo.wav"), folder.file("mono.flac")};
    writeAudioFile(files[0], decayingNoise(2, 12000, 1), 48000.0);
    writeAudioFile(files[1], decayingNoise(1, 20000, 2), 44100.0);

    StressCounts counts;
    std::atomic<bool> stop{false};
    // Workers count in atomics because counts holds plain ints, which only the calling thread may
    // touch while the threads run.
    std::atomic<int> blocks{0}, nonFinite{0}, automation{0}, saves{0}, malformedSaves{0};

    std::mutex savedLock;
    juce::MemoryBlock latestSave;

    processor.prepareToPlay(sampleRate, blockSize);

    std::thread audio(
        [&]
        {
            juce::Random random(11);
            juce::AudioBuffer<float> block(2, blockSize);
            juce::MidiBuffer midi;
            const auto period = std::chrono::duration<double>(blockSize / sampleRate);
            auto due = Clock::now();
            while (!stop.load())
            {
                // The block is processed in place, so it needs fresh noise each time, here within
                // -0.25 to 0.25.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        block.setSample(c, i, 0.5f * (random.nextFloat() - 0.5f));

                if (aroundProcess)
                    aroundProcess(true);
                processor.processBlock(block, midi);
                if (aroundProcess)
                    aroundProcess(false);

                if (!allFinite(block))
                    ++nonFinite;
                ++blocks;

                // The deadline moves by one fixed period (256 samples at 48 kHz is 5.33 ms) rather
                // than from the present time, so a late wake-up shortens the next sleep instead of
                // adding up.
                due += std::chrono::duration_cast<Clock::duration>(period);
                const auto now = Clock::now();
                if (due > now)
                    std::this_thread::sleep_until(due);
                else if (now - due > std::chrono::milliseconds(100))
                    due = now; // fell behind (a slow build): carry on without a burst of catch-up calls
            }
        });

    std::thread automator(
        [&]
        {
            juce::Random random(12);
            const auto& parameters = processor.getParameters();
            while (!stop.load())
            {
                auto* parameter = parameters[random.nextInt(parameters.size())];
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost(random.nextFloat());
                parameter->endChangeGesture();
                ++automation;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

    std::thread saver(
        [&]
        {
            while (!stop.load())
            {
                juce::MemoryBlock state;
                processor.getStateInformation(state);
                const auto tree = juce::ValueTree::readFromData(state.getData(), state.getSize());
                const auto path = tree.getProperty("irFilePath").toString();
                // An empty path is fine, as no file is then in use; a path that is neither empty
                // nor absolute counts as damage.
                if (!tree.isValid() || (path.isNotEmpty() && !juce::File::isAbsolutePath(path)))
                    ++malformedSaves;
                {
                    // Held for the copy alone, so neither saving nor restoring ever runs under
                    // this lock.
                    const std::lock_guard<std::mutex> lock(savedLock);
                    latestSave = state;
                }
                ++saves;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });

    // The message thread: the host's and the editor's side, each action in turn, for at least `seconds` and
    // until every action has happened a few times, but never over four minutes. Under ThreadSanitizer a
    // round of the five actions took 8 to 27 s on the same machine (the whole run 50 to 160 s), so the
    // rounds, not `seconds`, set the length there.
    juce::Random random(13);
    EditorPtr editor;
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto hardEnd = start + std::chrono::minutes(4);
    // Thirty steps give each action six turns. The editor action alternates between opening and
    // closing, so six turns open three editors, just the minimum the stress test asks for.
    constexpr int actions = 5, minimumRounds = 6;
    for (int step = 0; Clock::now() < hardEnd && (Clock::now() < end || step < actions * minimumRounds);
         ++step)
    {
        switch (step % actions)
        {
            case 0:
                processor.setCurrentProgram(random.nextInt(processor.getNumPrograms()));
                ++counts.programChanges;
                break;
            case 1:
            {
                juce::MemoryBlock state;
                {
                    const std::lock_guard<std::mutex> lock(savedLock);
                    state = latestSave;
                }
                // Nothing has been saved yet if the saver has not finished its first pass; the
                // turn then passes without being counted.
                if (state.getSize() > 0)
                {
                    processor.setStateInformation(state.getData(), (int)state.getSize());
                    ++counts.restores;
                }
                break;
            }
            case 2:
                processor.getImpulseResponseSource().loadFile(files[random.nextInt(2)]);
                ++counts.fileLoads;
                break;
            case 3:
                processor.getImpulseResponseSource().useSynthetic();
                ++counts.syntheticReturns;
                break;
            default:
                if (editor == nullptr)
                {
                    editor = openEditor(processor);
                    editor->setSize(720, 470);
                    ++counts.editorsOpened;
                }
                else
                {
                    editor.reset();
                }
                break;
        }
        runMessageLoop(1 + random.nextInt(20));
    }

    stop = true;
    audio.join();
    automator.join();
    saver.join();
    editor.reset();
    // Gives callbacks still queued by the workers or the closed editor a chance to arrive before
    // the resources go.
    runMessageLoop(50);
    processor.releaseResources();

    counts.blocks = blocks.load();
    counts.nonFiniteBlocks = nonFinite.load();
    counts.automationChanges = automation.load();
    counts.saves = saves.load();
    counts.malformedSaves = malformedSaves.load();
    return counts;
}
} // namespace kov::selvo::test
