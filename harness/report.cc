// SPDX-License-Identifier: Apache-2.0
// The detailed report (-S) that follows the result line: both sets of
// statistics side by side, a histogram of the kept samples, and with -W the
// warnings that tell a user whether the clock or the module spoiled the number.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace {

constexpr int nbuckets = 32;

// Beyond this (microseconds, about 30 years a call) histogram edges no longer
// fit the 64-bit integers they are made of.
constexpr double histogram_limit = 1e15;

struct bucket {
    double sum;
    int64_t count;
};

// Kept until the process exits; the static pointer keeps it reachable.
bucket *bucket_table;
bucket fallback_table[nbuckets];

bucket *fresh_buckets() {
    if (bucket_table == nullptr)
        bucket_table = static_cast<bucket *>(std::calloc(nbuckets, sizeof(bucket)));
    bucket *table = bucket_table != nullptr ? bucket_table : fallback_table;
    for (int k = 0; k < nbuckets; ++k) table[k] = bucket{0, 0};
    return table;
}

// Lower edge and width of bucket 0, or false when the values cannot be given
// integer edges: then the distribution shows no bucket rows.
bool histogram_edges(double smallest, double p95, int64_t *origin, int64_t *width) {
    if (!std::isfinite(smallest) || std::fabs(smallest) > histogram_limit) return false;
    auto base = static_cast<int64_t>(smallest + 0.000001);
    double w = (p95 - double(base) + 1) / 31;
    // Also false for a p95 that is not finite, which makes w infinite or NaN.
    if (!(std::fabs(w) <= histogram_limit)) return false;
    *width = bucket_width(w);
    *origin = base - base % *width;
    return true;
}

void print_mean(double sum, int64_t count) {
    if (count > 0)
        std::printf("%12.5f\n", sum / double(count));
    else
        std::printf("%12s\n", "-");
}

void print_statistics(const run_barrier *record) {
    const run_stats &r = record->raw;
    const run_stats &t = record->trimmed;
    std::printf("#                    min %12.5f            %12.5f\n", r.min, t.min);
    std::printf("#                    max %12.5f            %12.5f\n", r.max, t.max);
    std::printf("#                   mean %12.5f            %12.5f\n", r.mean, t.mean);
    std::printf("#                 median %12.5f            %12.5f\n", r.median, t.median);
    std::printf("#                 stddev %12.5f            %12.5f\n", r.stddev, t.stddev);
    std::printf("#         standard error %12.5f            %12.5f\n", r.std_error, t.std_error);
    std::printf("#   99%% confidence level %12.5f            %12.5f\n", r.confidence99,
                t.confidence99);
    std::printf("#                   skew %12.5f            %12.5f\n", r.skew, t.skew);
    std::printf("#               kurtosis %12.5f            %12.5f\n", r.kurtosis, t.kurtosis);
    std::printf("#       time correlation %12.5f            %12.5f\n", r.time_correlation,
                t.time_correlation);
    std::printf("#\n");
    std::printf("#%23s %12.5f\n", elapsed_time_label, (record->end_ns - record->start_ns) / 1e9);
    std::printf("#      number of samples %12d\n", record->nsamples);
    std::printf("#     number of outliers %12d\n", record->outliers);
    std::printf("#      getnsecs overhead %12d\n", static_cast<int32_t>(nsecs_overhead));
}

void print_data_dropped(const run_barrier *record, int recorded) {
    int64_t dropped = int64_t(recorded) - record->capacity;
    if (dropped > 0) std::printf("#       %12s %12lld\n", "data dropped", (long long)dropped);
}

}  // namespace

int64_t bucket_width(double w) {
    if (!std::isfinite(w) || w > histogram_limit) return 0;
    // Every w below 1 rounds up to 1; a width of 0 or less would divide by zero.
    if (w < 1) return 1;
    int64_t scale = 1;
    while (w >= 10) {
        w /= 10;
        scale *= 10;
    }
    return static_cast<int64_t>(w + 0.9999999999) * scale;
}

void print_bar(int64_t count, int64_t largest) {
    std::putchar(count != 0 ? '*' : ' ');
    int64_t length;
    if (largest > 0) {
        __int128 scaled = __int128(count) * 32 / largest;
        length = scaled > INT64_MAX ? INT64_MAX : int64_t(scaled);
    } else {
        // No bucket to compare with: the count is its own scale.
        length = count > 0 ? 32 : 0;
    }
    for (int64_t i = 1; i < length; ++i) std::putchar('*');
    if (length <= 31)
        for (int64_t i = length >= 2 ? length : 1; i < 32; ++i) std::putchar(' ');
}

void print_distribution(run_barrier *record) {
    std::printf("#\n# DISTRIBUTION\n");
    std::printf("#\t%12s %12s %32s %12s\n", "counts", "usecs/call", "", "means");

    int n = record->nsamples < record->capacity ? record->nsamples : record->capacity;
    if (n < 0) n = 0;
    double *samples = record->samples;
    if (n > 0) std::qsort(samples, size_t(n), sizeof(double), doublecmp);
    int p95 = int(int64_t(n) * 95 / 100);

    int64_t origin = 0, width = 1;
    bool rows = n > 0 && histogram_edges(samples[0], samples[p95], &origin, &width);
    double span = 31 * double(width);

    bucket *buckets = fresh_buckets();
    double total = 0;
    int64_t placed = 0, not_finite = 0;
    for (int i = 0; n >= 2 && i < p95; ++i) {
        double v = samples[i];
        if (!std::isfinite(v)) {
            ++not_finite;
            continue;
        }
        total += v;
        ++placed;
        if (!rows) continue;
        // Compared as a double first: out of range, the conversion to int is undefined.
        double position = (v - double(origin)) * 31 / span;
        int k;
        if (position >= nbuckets) {
            std::printf("panic!\n");
            k = nbuckets - 1;
        } else if (position < 0) {
            k = 0;  // below an origin rounded up past a negative smallest sample
        } else {
            k = int(position);
        }
        buckets[k].sum += v;
        buckets[k].count += 1;
    }

    int64_t largest = 0;
    int last = 0;
    for (int k = 0; k < nbuckets; ++k) {
        if (buckets[k].count > largest) largest = buckets[k].count;
        if (buckets[k].count > 0) last = k;
    }
    for (int k = 0; rows && k <= last; ++k) {
        std::printf("#       %12lld %12.5f |", (long long)buckets[k].count,
                    double(origin) + double(k) * span / 31);
        print_bar(buckets[k].count, largest);
        print_mean(buckets[k].sum, buckets[k].count);
    }
    if (not_finite > 0) {
        std::printf("#       %12lld %12s |", (long long)not_finite, "not finite");
        print_bar(not_finite, largest);
        std::printf("%12s\n", "-");
    }

    double tail_sum = 0;
    for (int i = p95; i < n; ++i) tail_sum += samples[i];
    int64_t tail = n - p95;
    std::printf("#\n");
    std::printf("#       %12lld %12s |", (long long)tail, "> 95%");
    print_bar(tail, largest);
    print_mean(tail_sum, tail);

    std::printf("#\n");
    if (placed > 0)
        std::printf("#       %12s %12.5f\n", "mean of 95%", total / double(placed));
    else
        std::printf("#       %12s %12s\n", "mean of 95%", "-");
    if (n > 0)
        std::printf("#       %12s %12.5f\n", "95th %ile", samples[p95]);
    else
        std::printf("#       %12s %12s\n", "95th %ile", "-");
}

bool quantization_factor(int64_t resolution, int batch, double median, int *factor) {
    double f = std::floor(double(resolution) * 100 / (double(batch) * median * 1000)) + 1;
    // Rejects NaN, infinities (a median of 0) and the nonsense of a negative median.
    if (!(f >= 1 && f <= INT_MAX)) return false;
    *factor = int(f);
    return true;
}

void print_warnings(const run_barrier *record) {
    if (record->quantized == 0 && record->errors_total == 0) return;
    std::printf("#\n# WARNINGS\n");
    if (record->quantized != 0) {
        int factor;
        if (quantization_factor(nsecs_resolution, dv_optB, record->trimmed.median, &factor))
            std::printf(
                "#     Quantization error likely;increase batch size (-B option) %dX to avoid.\n",
                factor);
        else
            std::printf(
                "#     Quantization error likely;increase batch size (-B option) to avoid.\n");
    }
    if (record->errors_total != 0) std::printf("#     Errors occured during benchmark.\n");
}

void print_report(run_barrier *record, int recorded) {
    std::printf("#\n");
    std::printf("# STATISTICS         %12s          %12s\n", "usecs/call (raw)",
                "usecs/call (outliers removed)");
    if (record->count_total == 0) {
        std::printf("zero samples\n");
        return;
    }
    print_statistics(record);
    print_distribution(record);
    print_data_dropped(record, recorded);
    if (dv_optW) print_warnings(record);
}
