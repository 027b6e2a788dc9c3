// SPDX-License-Identifier: Apache-2.0
// The bins of a run's histogram drawn from its samples, chosen from the
// data: the Freedman-Diaconis width over the samples from the smallest to
// the 99th percentile, and the samples above it as one tail.  The programs'
// buckets are 1 usec wide at the least, a single bar for every figure under
// a microsecond; these follow the samples' own scale.
#ifndef DRAVIK_SUITE_SAMPLE_BINS_H
#define DRAVIK_SUITE_SAMPLE_BINS_H

#include <cstddef>
#include <optional>
#include <vector>

namespace dravik {

inline constexpr size_t fewest_bins = 10;
inline constexpr size_t most_bins = 100;

struct sample_bins {
    double lower = 0;  // the first bin's lower edge, the smallest sample
    double width = 1;  // of every bin
    // The samples at or below p99 per bin, the last bin closed at p99.
    std::vector<long long> counts;
    double p99 = 0;
    long long tail_count = 0;  // the samples above p99
    double tail_mean = 0;      // their mean; 0 without any
    long long samples = 0;     // the finite samples binned, the tail's among them
};

// The bins of samples' finite values (the others are left out); nullopt
// when there is none.  The quantiles are those of the results file
// (linear between the closest ranks), over every finite sample: p99 ends
// the bins, and the width is 2 IQR / cbrt(n), n their number, the bins
// from the smallest sample to p99 rounded up to a whole number of widths
// and then held between fewest_bins and most_bins (an IQR of 0, most of the
// samples alike, gives most_bins).  The width is then that range over the
// number of bins.  When the samples up to p99 are all equal (one sample,
// or all alike) there is one bin, centred on their value, a tenth of it
// wide (1 wide for a value of 0 or too near it to take a tenth of).
std::optional<sample_bins> bins_of(const std::vector<double> &samples);

}  // namespace dravik

#endif
