// The command line of odesearch and the parameter block.
#ifndef ODESEARCH_OPTIONS_H
#define ODESEARCH_OPTIONS_H

#include <cstdio>
#include <string>

#include "fitness.h"

/// Exit codes of odesearch (the shell sees them modulo 256).
enum ExitCode {
    EXIT_DONE = 0,        ///< a complete run
    EXIT_USAGE = -1,      ///< fewer than nine arguments
    EXIT_BAD_ORDER = -3,  ///< the order is not a positive whole number
    EXIT_NO_FILE = -4,    ///< the data file cannot be opened
    EXIT_BAD_INITIAL = -5,///< the initial conditions cannot be read
    EXIT_BAD_SAMPLE = -6, ///< a sample line cannot be read
    EXIT_NO_SAMPLES = -7, ///< no sample with a time above 0 to take the step from
    EXIT_NO_MEMORY = -8,  ///< memory ran out
    EXIT_UNWRITTEN = -9   ///< an output could not be written (replaces only EXIT_DONE)
};

/// States of the scanner of the options after the ninth argument.
enum TStates {
    PREPINAC = 0, ///< expecting an option
    VYST_S = 1,   ///< expecting the log file name after -l
    SEMENO = 2,   ///< expecting the seed after -s
    VLAKNA = 3,   ///< expecting the number of scoring threads after -j
    TABULKA_S = 4,///< expecting the CSV file name after -o
    OBRAZEK_S = 5 ///< expecting the picture file name after -g
};

/// The run parameters, as the command line sets them.
struct RunParams {
    std::string vst_soubor;
    int rad = 2;
    int depth = 2;
    bool prava_strana = false;
    float Pc = 0.8f;
    float Pm = 0.2f;
    int popul_size = 100;
    int iter_num = 100;
    TMetoda zadana_metoda = CTVERCE;
    /// The statistics log named by the last -l, or empty.
    std::string log_file;
    bool has_seed = false;
    unsigned seed = 0;
    /// Threads that score a generation; 0 means one per core.
    int threads = 0;
    /// CSV file of the best solution (-o), or empty.
    std::string csv_file;
    /// Picture of the best solution and the convergence (-g), or empty.
    std::string plot_file;
};

/// The part of `argv0` after its last '/' or '\'.
std::string program_name(const char *argv0);

/// Reads the nine positional arguments and scans the options after them,
/// printing the messages of values that cannot be used; no file is touched.
/// Returns 0 to go on, or EXIT_USAGE / EXIT_BAD_ORDER to end the run.
int parse_command_line(int argc, char **argv, RunParams &p);

/// Writes the parameter block to `fo`; `seed`, when not null, adds the seed line.
void print_param(FILE *fo, int rad, int hloubka, bool prava_str, float Pc, float Pm, int N, int I,
                 const unsigned *seed = nullptr);

/// print_param with the values of `p`.
void print_param(FILE *fo, const RunParams &p);

/// What a run writes besides standard output, as far as it is open.
struct RunOutputs {
    /// The statistics log, or null.
    FILE *log = nullptr;
    /// An output was refused, could not be opened or could not be written:
    /// a run that ends otherwise well ends with EXIT_UNWRITTEN.
    bool lost = false;
};

/// Everything before the search: seeds rand() with the clock (or the -s
/// seed), reads the command line and the data file, drops the outputs that
/// would overwrite the data file or one another (clearing their names in `p`),
/// opens the log and prints the parameter block on standard output and into
/// the log. Returns 0 to go on, else the exit code; no file is created before
/// the data file has been read, so nothing is open after a failure.
struct MeasuredData;
int prepare_run(int argc, char **argv, RunParams &p, MeasuredData &data, RunOutputs &outputs);

#endif
