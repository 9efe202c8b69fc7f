#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// A message manager for the whole run: asynchronous updates, attachments and the engine's loader rely on it.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
