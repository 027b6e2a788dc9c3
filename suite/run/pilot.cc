#include <string>

#include "output_streams.h"
#include "suite_run.h"

namespace dravik {

void suite_run::pilots() {
    round_ = 1;
    for (configuration &c : configs_)
        if (c.missing || c.fixed) c.piloted = true;
    runs_left_ = runs_from(1, 0);
    for (configuration &c : configs_) {
        if (c.piloted) continue;
        std::optional<run_record> last;
        for (;;) {
            c.decision = decide_batch(c.pilot, c.cap);
            if (c.decision.what != batch_decision::kind::pilot_again) break;
            long long batch = c.decision.batch;
            about_to_start("pilot " + c.planned.key);
            run_record r = launch_run(c, batch, true);
            if (r.wall_s) estimate_.pilot_finished(c.planned.key, *r.wall_s);
            pilot_reading reading;
            reading.batch = batch;
            if (r.status == run_status::ok && r.output->stats) {
                reading.raw_mean = r.output->stats->raw.mean;
                reading.trimmed_mean = r.output->stats->trimmed.mean;
            }
            c.pilot.push_back(reading);
            if (r.status != run_status::ok) {
                if (r.message)
                    *r.message = "pilot at -B " + std::to_string(batch) + ": " + *r.message;
                c.pilot_failure = std::move(r);
                break;
            }
            last = std::move(r);
        }
        if (c.pilot_failure) {
            c.decision.what = batch_decision::kind::failed;
        } else if (c.decision.what == batch_decision::kind::failed && last) {
            // The last pilot ran but sizes nothing: it is the record.
            run_record r = std::move(*last);
            r.status = run_status::error;
            r.message = "pilot: " + c.decision.note;
            r.output.reset();
            c.pilot_failure = std::move(r);
        }
        c.piloted = true;
        if (!runnable(c)) runs_left_ = runs_from(1, 0);
        if (plain_) progress_pilot(c);
    }
}

void suite_run::progress_pilot(const configuration &c) const {
    std::string steps;
    for (const pilot_reading &p : c.pilot) {
        steps += ' ';
        steps += std::to_string(p.batch);
    }
    std::string end;
    if (c.decision.what == batch_decision::kind::chosen)
        end = "batch " + std::to_string(c.decision.batch) + (c.decision.capped ? " (capped)" : "");
    else
        end = c.pilot_failure && c.pilot_failure->message ? *c.pilot_failure->message
                                                          : c.decision.note;
    print_to_stderr("pilot    %-28s -B%s -> %s\n", c.planned.key.c_str(), steps.c_str(),
                    end.c_str());
}

}  // namespace dravik
