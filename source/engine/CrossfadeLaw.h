#pragma once

// The gain law of the engine's crossfade from one response to the next.
//
// The two outputs are the same input through two responses. How they add depends on how alike they are:
// an equal-gain fade (old x (1 - t) + new x t) keeps identical signals at their level but dips 3 dB midway
// between uncorrelated ones of equal level; an equal-power fade keeps uncorrelated ones level but bumps
// identical ones by 3 dB. A step of decay within one character gives partly correlated outputs (the same
// early part, a tail that differs), a step of character or a new file nearly uncorrelated ones, and for a
// steady tone the correlation is the cosine of the phase between the two outputs, anything from -1 to 1. No
// fixed law keeps all of them within 1 dB, so the gains follow the measured powers p1 (old), p2 (new) and
// cross term r (the running mean of old x new):
//
//   g_old = c (1 - t), g_new = c t, with c^2 ((1 - t)^2 p1 + t^2 p2 + 2 t (1 - t) r) = (1 - t) p1 + t p2,
//
// so the expected power of the mix moves in a straight line from the old level to the new one. c is 1 for
// identical signals (the equal-gain fade), 1 / sqrt((1 - t)^2 + t^2) for uncorrelated ones of equal level
// (equal power), and more for opposed ones. By Cauchy-Schwarz c is at least 1 for any powers measured with
// the same weights; it is held within [1, maxScale]: 2 (6 dB) keeps the level for correlations down to -0.5
// at equal levels; below that (outputs nearly in opposite phase) the midpoint dips, as every fade of gains
// alone must, rather than amplifying a near-cancellation without bound.

#include <algorithm>
#include <cmath>

namespace kov::selvo
{
constexpr float crossfadeMaxScale = 2.0f;

// t: how far the fade is, 0 (all old) to 1 (all new).
inline float crossfadeScale(float t, float p1, float p2, float r) noexcept
{
    const float u = 1.0f - t;
    const float target = u * p1 + t * p2;
    const float mixed = u * u * p1 + t * t * p2 + 2.0f * t * u * r;
    if (!(target > 1.0e-30f))
        return 1.0f;
    if (!(mixed > target / (crossfadeMaxScale * crossfadeMaxScale)))
        return crossfadeMaxScale;
    return std::clamp(std::sqrt(target / mixed), 1.0f, crossfadeMaxScale);
}
} // namespace kov::selvo
