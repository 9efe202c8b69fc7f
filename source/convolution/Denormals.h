#pragma once

namespace kov::selvo
{
// Flush denormals to zero (and treat denormal inputs as zero) on the calling thread. The engine's own
// threads run the same arithmetic as the audio thread, which runs with denormals disabled by the host
// wrapper.
void disableDenormalsOnThisThread() noexcept;
} // namespace kov::selvo
