#pragma once
// The one line every bench prints for each of its targets, so that scripts/run-benchmarks can gather
// them into one table and fail `make bench` when one is missed:
//   TARGET <name>: ratio <r> target <t> MET|MISSED
// Every target is an upper bound (a "speed at least" target is stated as our time over theirs); a
// limit that is not a ratio names its unit in place of "ratio" (TARGET app_quit: ms 830 target 2000 MET).
// A figure that could not be measured (a failed run, a zero baseline) is MISSED.
#include <cmath>
#include <cstdio>

namespace tbv::bench {

inline bool reportTarget(const char *name, double value, double target, const char *measure = "ratio")
{
    const bool measured = std::isfinite(value) && value >= 0;
    const bool met = measured && value <= target;
    // Below 0.1 four decimals, so that a small ratio against a small target still shows its size.
    if (measured)
        std::printf("TARGET %s: %s %.*f target %g %s\n", name, measure, value < 0.1 ? 4 : 2, value, target,
                    met ? "MET" : "MISSED");
    else
        std::printf("TARGET %s: %s none target %g MISSED\n", name, measure, target);
    std::fflush(stdout);
    return met;
}

// The ratio of a measured figure to its baseline from the same run, against its target.
inline bool reportRatio(const char *name, double measured, double baseline, double target)
{
    return reportTarget(name, baseline > 0 && measured >= 0 ? measured / baseline : NAN, target);
}

} // namespace tbv::bench
