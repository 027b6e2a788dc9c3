// SPDX-License-Identifier: Apache-2.0
// Statistics of a set of samples, the removal of outliers beyond three
// standard deviations, and the post-run reduction of the sample ring.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "internal.h"

int doublecmp(const void *a, const void *b) {
    double x = *static_cast<const double *>(a);
    double y = *static_cast<const double *>(b);
    if (x > y) return 1;
    if (x < y) return -1;
    return 0;
}

// Least squares of y = a + b x over the points that point(i, &x, &y) yields.
template <typename Point>
static int fit_points(int count, Point point, double *a, double *b) {
    double sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (int i = 0; i < count; ++i) {
        double x, y;
        point(i, &x, &y);
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
    }
    double n = count;
    double d = n * sxx - sx * sx;
    if (d == 0) return -1;
    *a = (sxx * sy - sx * sxy) / d;
    *b = (n * sxy - sx * sy) / d;
    return 0;
}

int fit_line(const double *x, const double *y, int count, double *a, double *b) {
    return fit_points(
        count,
        [x, y](int i, double *px, double *py) {
            *px = x[i];
            *py = y[i];
        },
        a, b);
}

void crunch_stats(const double *data, int count, run_stats *stats) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (count <= 0) {
        // No values: every statistic is undefined, and no fit is made.
        double kept = stats->time_correlation;
        *stats = run_stats{nan, nan, nan, nan, nan, nan, nan, nan, nan, kept};
        return;
    }
    double n = count;
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += data[i];
    stats->mean = sum / n;

    // qsort, not std::sort: doublecmp's NaN rule is no strict weak ordering.
    auto *sorted = static_cast<double *>(std::malloc(sizeof(double) * size_t(count)));
    if (sorted != nullptr) {
        std::memcpy(sorted, data, sizeof(double) * size_t(count));
        std::qsort(sorted, size_t(count), sizeof(double), doublecmp);
        stats->median = sorted[count / 2];
        std::free(sorted);
    } else {
        stats->median = nan;
    }

    double intercept, slope;
    auto by_position = [data](int i, double *x, double *y) {
        *x = i;
        *y = data[i];
    };
    if (fit_points(count, by_position, &intercept, &slope) == 0) stats->time_correlation = slope;

    stats->min = 1e99;
    stats->max = -1;
    double s2 = 0, s3 = 0, s4 = 0;
    for (int i = 0; i < count; ++i) {
        double v = data[i];
        if (v > stats->max) stats->max = v;
        if (v < stats->min) stats->min = v;
        double d = v - stats->mean;
        s2 += d * d;
        s3 += d * d * d;
        s4 += d * d * d * d;
    }
    stats->stddev = std::sqrt(s2 / (n - 1));
    stats->std_error = stats->stddev / std::sqrt(n);
    stats->confidence99 = stats->std_error * 2.326;
    double sd = stats->stddev;
    stats->skew = s3 / (sd * sd * sd) / n;
    stats->kurtosis = s4 / (sd * sd * sd * sd) / n - 3;
}

int trim_pass(double *values, int n, const run_stats *bounds) {
    double hi = bounds->mean + 3 * bounds->stddev;
    double lo = bounds->mean - 3 * bounds->stddev;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        double v = values[i];
        // Bounds that are not numbers compare false and keep everything.
        if (v > hi || v < lo) continue;
        values[kept++] = v;
    }
    return n - kept;
}

int trim_samples(run_barrier *record) {
    int recorded = record->nsamples;
    // A ring that has wrapped holds its oldest sample where the next would
    // go: turn it into time order, or the time correlation reads the newest
    // samples first.
    if (record->capacity > 0 && record->cycles > uint64_t(record->capacity)) {
        uint64_t capacity = uint64_t(record->capacity);
        std::rotate(record->samples, record->samples + record->cycles % capacity,
                    record->samples + capacity);
    }
    if (record->nsamples > record->capacity) record->nsamples = record->capacity;
    if (record->nsamples < 0) record->nsamples = 0;
    for (int i = 0; i < record->nsamples; ++i) record->samples[i] /= 1000;
    crunch_stats(record->samples, record->nsamples, &record->raw);
    record->trimmed = record->raw;
    record->outliers = 0;
    while (record->nsamples > 40) {
        int dropped = trim_pass(record->samples, record->nsamples, &record->trimmed);
        record->outliers += dropped;
        record->nsamples -= dropped;
        crunch_stats(record->samples, record->nsamples, &record->trimmed);
        if (dropped == 0) break;
    }
    return recorded;
}
