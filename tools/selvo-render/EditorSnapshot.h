#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Screenshots of the plug-in's editor as a host shows it.
struct EditorSnapshotOptions
{
    juce::File output; // the PNG to write

    // Plays a steady tone through the plug-in while the editor is open, so that the meters show a level.
    bool withSignal = false;
    double sampleRate = 48000.0;
    int blockSize = 512;
};

// Opens the hosted plug-in's editor the way a DAW does (the editor the VST 3 view makes, embedded in a
// top-level window of this process), lets it paint, and writes the window's pixels to a PNG. On Linux it
// needs an X display (without one, run under xvfb-run); on Windows it reads the window back through GDI.
// Returns an empty string, or what went wrong.
juce::String writeEditorSnapshot(juce::AudioPluginInstance& plugin, const EditorSnapshotOptions& options);
