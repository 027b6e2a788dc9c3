// SPDX-License-Identifier: Apache-2.0
// The dv_ settings: the module's defaults, the values in force, and the
// program's own name and path, with the copy of defaults that precedes parsing.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"

int dv_def1 = 0;
int dv_defB = 0;
int dv_defD = 10;
int dv_defH = 0;
const char *dv_defN = nullptr;
int dv_defP = 1;
int dv_defS = 0;
int dv_defT = 1;
int dv_nsecs_per_op = 5;
int64_t dv_tsdsize = -1;
int dv_ringsize = dv_ring_capacity;
char dv_optstr[dv_textsize];
char dv_usage[dv_textsize];
char dv_header[dv_textsize];

int dv_opt1 = 0;
int dv_optA = 0;
int dv_optB = 0;
int dv_optC = 100;
int dv_optD = 0;
int dv_optE = 0;
int dv_optH = 0;
int dv_optI = 0;
int dv_optL = 0;
int dv_optM = 0;
const char *dv_optN = nullptr;
int dv_optP = 0;
int dv_optS = 0;
int dv_optT = 0;
int dv_optW = 0;

int dv_argc = 0;
char **dv_argv = nullptr;
char dv_procname[dv_textsize];
char *dv_procpath = nullptr;

void apply_defaults() {
    dv_opt1 = dv_def1;
    dv_optB = dv_defB;
    dv_optD = dv_defD;
    dv_optH = dv_defH;
    dv_optN = dv_defN;
    dv_optP = dv_defP;
    dv_optS = dv_defS;
    dv_optT = dv_defT;
}

static std::string cut_at_last_slash(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void set_program_names(const char *argv0) {
    if (argv0 == nullptr) argv0 = "";
    const char *slash = std::strrchr(argv0, '/');
    // A name of 1024 characters or more is cut to fit the text.
    std::snprintf(dv_procname, sizeof dv_procname, "%s", slash ? slash + 1 : argv0);

    std::string path;
    char cwd[dv_textsize];
    if (argv0[0] == '/') {
        path = cut_at_last_slash(argv0);
    } else if (getcwd(cwd, sizeof cwd) != nullptr) {
        path = cut_at_last_slash(std::string(cwd) + "/" + argv0);
    } else {
        // An unreadable (or overlong) working directory leaves argv[0]'s own part.
        path = slash ? cut_at_last_slash(argv0) : std::string(".");
    }
    std::free(dv_procpath);
    dv_procpath = strdup(path.c_str());

    if (dv_optN == nullptr) dv_optN = dv_procname;
}
