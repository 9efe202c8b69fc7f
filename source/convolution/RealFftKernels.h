// The loops of RealFft that run once per instruction set. No include guard: RealFft.cpp includes this file
// once in each instruction set's namespace, after defining there
//   V                      the vector type, with + - * (lane by lane)
//   lanes                  its width
//   ld(p), st(p, v)        unaligned load and store
//   splat(x), reversed(v)  a broadcast, and the lanes in reverse order
// and SELVO_FFT_TARGET, the attribute that compiles a function for that instruction set.
//
// Complex values are split: the real parts in one array, the imaginary parts in another.

// One radix-4 decimation-in-time pass over m points, in place. Every group of 4h points holds four
// transforms of length h, in bit-reversed order of their subsequences (0, 2, 1, 3); the pass turns each group
// into one transform of length 4h. tw: w^j, w^2j, w^3j with w = e^(-2 pi i / 4h), real parts then imaginary.
SELVO_FFT_TARGET void stageForward(float* re, float* im, int m, int h, const float* tw) noexcept
{
    const float* w1r = tw;
    const float* w1i = tw + h;
    const float* w2r = tw + 2 * h;
    const float* w2i = tw + 3 * h;
    const float* w3r = tw + 4 * h;
    const float* w3i = tw + 5 * h;
    for (int g = 0; g < m; g += 4 * h)
    {
        float* r0 = re + g;
        float* i0 = im + g;
        float* r1 = r0 + h;
        float* i1 = i0 + h;
        float* r2 = r1 + h;
        float* i2 = i1 + h;
        float* r3 = r2 + h;
        float* i3 = i2 + h;
        for (int j = 0; j < h; j += lanes)
        {
            const V ar = ld(r0 + j), ai = ld(i0 + j);

            V xr = ld(r2 + j), xi = ld(i2 + j), wr = ld(w1r + j), wi = ld(w1i + j);
            const V b1r = xr * wr - xi * wi, b1i = xr * wi + xi * wr;
            xr = ld(r1 + j), xi = ld(i1 + j), wr = ld(w2r + j), wi = ld(w2i + j);
            const V b2r = xr * wr - xi * wi, b2i = xr * wi + xi * wr;
            xr = ld(r3 + j), xi = ld(i3 + j), wr = ld(w3r + j), wi = ld(w3i + j);
            const V b3r = xr * wr - xi * wi, b3i = xr * wi + xi * wr;

            const V s02r = ar + b2r, s02i = ai + b2i, d02r = ar - b2r, d02i = ai - b2i;
            const V s13r = b1r + b3r, s13i = b1i + b3i, d13r = b1r - b3r, d13i = b1i - b3i;

            st(r0 + j, s02r + s13r);
            st(i0 + j, s02i + s13i);
            st(r2 + j, s02r - s13r);
            st(i2 + j, s02i - s13i);
            st(r1 + j, d02r + d13i); // d02 - i d13
            st(i1 + j, d02i - d13r);
            st(r3 + j, d02r - d13i); // d02 + i d13
            st(i3 + j, d02i + d13r);
        }
    }
}

// The adjoint of stageForward: conjugate twiddles, and the inverse pass by pass in reverse order.
SELVO_FFT_TARGET void stageInverse(float* re, float* im, int m, int h, const float* tw) noexcept
{
    const float* w1r = tw;
    const float* w1i = tw + h;
    const float* w2r = tw + 2 * h;
    const float* w2i = tw + 3 * h;
    const float* w3r = tw + 4 * h;
    const float* w3i = tw + 5 * h;
    for (int g = 0; g < m; g += 4 * h)
    {
        float* r0 = re + g;
        float* i0 = im + g;
        float* r1 = r0 + h;
        float* i1 = i0 + h;
        float* r2 = r1 + h;
        float* i2 = i1 + h;
        float* r3 = r2 + h;
        float* i3 = i2 + h;
        for (int j = 0; j < h; j += lanes)
        {
            const V y0r = ld(r0 + j), y0i = ld(i0 + j), y1r = ld(r1 + j), y1i = ld(i1 + j);
            const V y2r = ld(r2 + j), y2i = ld(i2 + j), y3r = ld(r3 + j), y3i = ld(i3 + j);

            const V s02r = y0r + y2r, s02i = y0i + y2i, d02r = y0r - y2r, d02i = y0i - y2i;
            const V s13r = y1r + y3r, s13i = y1i + y3i, d13r = y1r - y3r, d13i = y1i - y3i;

            st(r0 + j, s02r + s13r);
            st(i0 + j, s02i + s13i);

            V cr = d02r - d13i, ci = d02i + d13r; // d02 + i d13
            V wr = ld(w1r + j), wi = ld(w1i + j);
            st(r2 + j, cr * wr + ci * wi);
            st(i2 + j, ci * wr - cr * wi);

            cr = s02r - s13r, ci = s02i - s13i;
            wr = ld(w2r + j), wi = ld(w2i + j);
            st(r1 + j, cr * wr + ci * wi);
            st(i1 + j, ci * wr - cr * wi);

            cr = d02r + d13i, ci = d02i - d13r; // d02 - i d13
            wr = ld(w3r + j), wi = ld(w3i + j);
            st(r3 + j, cr * wr + ci * wi);
            st(i3 + j, ci * wr - cr * wi);
        }
    }
}

// Turns Z, the complex transform of m points z[n] = x[2n] + i x[2n+1], into X, the real transform of the
// 2m points x, in place: bins 0 .. m. wr, wi: e^(-2 pi i k / 2m) for k = 0 .. m / 2.
SELVO_FFT_TARGET void realForward(float* re, float* im, int m, const float* wrs, const float* wis) noexcept
{
    const float z0r = re[0], z0i = im[0];
    re[0] = z0r + z0i;
    im[0] = 0.0f;
    re[m] = z0r - z0i;
    im[m] = 0.0f;

    // Bins k and m - k together: E = (Z[k] + conj Z[m-k]) / 2 and O = (Z[k] - conj Z[m-k]) / 2i are the
    // transforms of the even and odd samples; X[k] = E + w^k O and X[m-k] = conj(E - w^k O).
    const V half = splat(0.5f);
    int k = 1;
    for (; k + lanes <= m / 2; k += lanes)
    {
        float* rb = re + m - k - (lanes - 1);
        float* ib = im + m - k - (lanes - 1);
        const V ar = ld(re + k), ai = ld(im + k), br = reversed(ld(rb)), bi = reversed(ld(ib));
        const V er = half * (ar + br), ei = half * (ai - bi), orr = half * (ai + bi), oi = half * (br - ar);
        const V wr = ld(wrs + k), wi = ld(wis + k);
        const V tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
        st(re + k, er + tr);
        st(im + k, ei + ti);
        st(rb, reversed(er - tr));
        st(ib, reversed(ti - ei));
    }
    for (; k < m / 2; ++k)
    {
        const float ar = re[k], ai = im[k], br = re[m - k], bi = im[m - k];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi), orr = 0.5f * (ai + bi),
                    oi = 0.5f * (br - ar);
        const float wr = wrs[k], wi = wis[k];
        const float tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
        re[k] = er + tr;
        im[k] = ei + ti;
        re[m - k] = er - tr;
        im[m - k] = ti - ei;
    }
    im[m / 2] = -im[m / 2]; // X[m/2] = conj Z[m/2]
}

// The inverse of realForward, times 2: from bins 0 .. m of a real transform, the complex transform of
// z[n] = x[2n] + i x[2n+1], scaled so that an unscaled inverse of it gives 2m x.
SELVO_FFT_TARGET void realInverse(float* re, float* im, int m, const float* wrs, const float* wis) noexcept
{
    const float x0 = re[0], xm = re[m];
    re[0] = x0 + xm;
    im[0] = x0 - xm;

    // 2E = X[k] + conj X[m-k] and 2O = (X[k] - conj X[m-k]) conj(w^k); Z[k] = 2E + i 2O and
    // Z[m-k] = conj(2E) + i conj(2O).
    int k = 1;
    for (; k + lanes <= m / 2; k += lanes)
    {
        float* rb = re + m - k - (lanes - 1);
        float* ib = im + m - k - (lanes - 1);
        const V ar = ld(re + k), ai = ld(im + k), br = reversed(ld(rb)), bi = reversed(ld(ib));
        const V er = ar + br, ei = ai - bi, dr = ar - br, di = ai + bi;
        const V wr = ld(wrs + k), wi = ld(wis + k);
        const V orr = dr * wr + di * wi, oi = di * wr - dr * wi;
        st(re + k, er - oi);
        st(im + k, ei + orr);
        st(rb, reversed(er + oi));
        st(ib, reversed(orr - ei));
    }
    for (; k < m / 2; ++k)
    {
        const float ar = re[k], ai = im[k], br = re[m - k], bi = im[m - k];
        const float er = ar + br, ei = ai - bi, dr = ar - br, di = ai + bi;
        const float wr = wrs[k], wi = wis[k];
        const float orr = dr * wr + di * wi, oi = di * wr - dr * wi;
        re[k] = er - oi;
        im[k] = ei + orr;
        re[m - k] = er + oi;
        im[m - k] = orr - ei;
    }
    re[m / 2] = 2.0f * re[m / 2]; // Z[m/2] = 2 conj X[m/2]
    im[m / 2] = -2.0f * im[m / 2];
}
