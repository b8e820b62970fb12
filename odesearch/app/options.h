// The command line of odesearch and the parameter block.
#ifndef ODESEARCH_OPTIONS_H
#define ODESEARCH_OPTIONS_H

#include <cstdio>
#include <string>

#include "core/exit_codes.h"
#include "core/fitness.h"
#include "io/data_file.h"
#include "search/search.h"


namespace odesearch {

/// States of the scanner of the options after the ninth argument.
enum TStates {
    PREPINAC = 0, ///< expecting an option
    VYST_S = 1,   ///< expecting the log file name after -l
    SEMENO = 2,   ///< expecting the seed after -s
    VLAKNA = 3,   ///< expecting the number of scoring threads after -j
    TABULKA_S = 4,///< expecting the CSV file name after -o
    OBRAZEK_S = 5,///< expecting the picture file name after -g
    BEHY_S = 6,   ///< expecting the number of runs after -r
    DELKA_S = 7,  ///< expecting the longest tree after -m
    CIL_S = 8,    ///< expecting the target least squares after -e
    LIMIT_S = 9,  ///< expecting the time limit after -t
    ZPRESNENI_S = 10, ///< expecting the generations between refinements after -c
    RESTART_S = 11,   ///< expecting the generations without a better best after -n
    DOPORUCENE_S = 12,///< expecting the time of the recommended job after -a
    SLOUPEC_X = 13,///< expecting the column of the time after -x
    SLOUPEC_Y = 14,///< expecting the column of the signal after -y
    FUNKCE_S = 15, ///< expecting the unary functions after -f
    NAVRHY_S = 16, ///< expecting the proposals per generation after -w
    HLUBOKE_S = 17 ///< expecting the percent grown deep after -k
};

/// The run parameters, as the command line sets them: the settings of the
/// searches, and what the program does around them.
struct RunParams : SearchConfig {
    std::string vst_soubor;
    /// The statistics log named by the last -l, or empty.
    std::string log_file;
    /// Whether -s gave the seed; without it `seed` is the clock's.
    bool has_seed = false;
    /// Threads that score a generation; 0 means one per core.
    int threads = 0;
    /// CSV file of the best solution (-o), or empty.
    std::string csv_file;
    /// Picture of the best solution and the convergence (-g), or empty.
    std::string plot_file;
    /// Searches of the job, seeded seed, seed + 1, ... (-r).
    int runs = 1;
    /// Whether -r gave the runs.
    bool has_runs = false;
    /// Whether -n gave restart_after.
    bool has_restart = false;
    /// Whether -a asked for the recommended job of `recommended_seconds` of wall time.
    bool has_recommended = false;
    double recommended_seconds = 0;
    /// Whether the best equation is also shown simplified and with its numbers refined (-p).
    bool refine = false;
    /// Whether the whole job ends after `time_limit` seconds of wall time (-t).
    bool has_time_limit = false;
    double time_limit = 0;
    /// How the data file is read: the columns of a table (-x, -y), the derivatives estimated (-i).
    DataChoices reading;
    /// Whether -f chose the unary functions (`functions`).
    bool has_functions = false;
    /// Whether -w gave the proposals and -k the deep share.
    bool has_proposals = false;
    bool has_deep_share = false;
};

/// The part of `argv0` after its last '/' or '\'.
std::string program_name(const char *argv0);

/// Reads the nine positional arguments and scans the options after them,
/// printing the messages of values that cannot be used, and a warning on
/// standard error for each argument after the nine that is neither an option
/// nor the value of one; no file is touched. -? and --help set nothing here.
/// -a then stands for -r RECOMMENDED_RUNS -t SECONDS -c DEFAULT_REFINE_EVERY
/// -w DEFAULT_PROPOSALS -k DEFAULT_DEEP_SHARE -p, each but -p only where its
/// own option is not given, with the runs alternating g (alternate_g) when
/// they are more than one, and -c brings
/// the restart after DEFAULT_RESTART_AFTER generations unless -n is given.
/// Returns 0 to go on, or EXIT_USAGE / EXIT_BAD_ORDER to end the run.
int parse_command_line(int argc, char **argv, RunParams &p);

/// Whether the command line asks for the help: -? or --help in place of one
/// of the nine positional arguments, or after them where an option may stand
/// (not as the value of the option before it, as in -l --help).
bool help_asked(int argc, char **argv);

/// Prints the usage, as too few arguments print it, then a line for each
/// option after the nine arguments.
void show_help(const char *argv0);

/// Writes the parameter block of the nine arguments to `fo`; `seed`, when not null, adds the seed line.
void print_param(FILE *fo, int rad, int hloubka, bool prava_str, float Pc, float Pm, int N, int I,
                 const unsigned *seed = nullptr);

/// print_param with the values of `p`: the seed line with -s or with more
/// than one run, then a line for each of -m, -e and -t given, then the
/// number of runs when it is more than one, then a line for each of -c, a
/// restart, -h and -b, then a line for each of -x and -y given, then the
/// unary functions when -f chose them, then the g of the odd and the even
/// runs when they alternate it, then a line for each of proposals and a deep
/// share (-w, -k) that is not 0.
void print_param(FILE *fo, const RunParams &p);

/// The lines of the initial derivatives that `data` estimated, if it did.
void print_estimates(FILE *fo, const MeasuredData &data);

} // namespace odesearch

#endif
