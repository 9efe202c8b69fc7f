#pragma once

#include "plugin/SelvoProcessor.h"

#include <functional>

namespace kov::selvo::test
{
// What a stress run did, so a test can tell it really exercised every path.
struct StressCounts
{
    int blocks = 0;
    int nonFiniteBlocks = 0;
    int automationChanges = 0;
    int saves = 0;
    int malformedSaves = 0;
    int restores = 0;
    int programChanges = 0;
    int fileLoads = 0;
    int syntheticReturns = 0;
    int editorsOpened = 0;
};

// Runs a host's worst day for at least `seconds` of wall-clock time (longer, up to a minute, until each of
// the message thread's actions has happened several times). An audio thread processes noise at the
// prepared block size, paced in real time; an automation thread moves every parameter (character and
// decay included, so rebuilds are requested); a host thread saves the state over and over; and the
// calling thread, which must be the message thread, runs the message loop while it switches programs,
// restores saved states, loads impulse-response files, returns to the synthetic response and opens and
// closes the editor. aroundProcess(true) and aroundProcess(false) run on the audio thread immediately
// before and after each processBlock call.
StressCounts runStressScenario(SelvoProcessor& processor, double sampleRate, int blockSize, double seconds,
                               const std::function<void(bool)>& aroundProcess = {});
} // namespace kov::selvo::test
