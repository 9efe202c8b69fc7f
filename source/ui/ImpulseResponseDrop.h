#pragma once

// Which files the editor takes when they are dropped on it. The rule: one file at a time. A drag is accepted
// when it carries exactly one path and that path names an existing regular file whose extension is one the
// "LOAD IR…" dialog offers (.wav, .aif, .aiff, .flac, in any case). A folder, any other file, or several
// files at once (even when one of them would do) are refused. A dropped file is loaded only when it also
// decodes as the loader reads it (decodesAsImpulseResponse, the rule the file chooser and a restored state
// follow too); otherwise it is refused and the current impulse response stays.

#include <juce_core/juce_core.h>

namespace kov::ui
{
// The file a drag of these paths offers the editor, or a default (empty) file when the drag is refused.
// Cheap: it looks at the paths and the file system's entries, not at the files' contents.
juce::File impulseResponseFileFromDrag(const juce::StringArray& paths);
} // namespace kov::ui
