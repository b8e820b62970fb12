#include "driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <gsl/gsl_errno.h>

#include "interrupt.h"
#include "output_file.h"
#include "result_files.h"
#include "search.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

/// Drops every output (-l, -o, -g, in this order) that would write over the
/// data file or over the file of an output before it, with a message.
void refuse_shared_outputs(RunParams &p, RunOutputs &outputs)
{
    std::vector<std::string> taken = {p.vst_soubor};
    for (std::string *name : {&p.log_file, &p.csv_file, &p.plot_file}) {
        if (name->empty())
            continue;
        const auto same = [name](const std::string &other) { return same_file(*name, other); };
        if (std::any_of(taken.begin(), taken.end(), same)) {
            std::fprintf(stderr, "Soubor %s nelze pouzit pro vystup, je to vstupni soubor nebo jiny vystup!\n",
                         name->c_str());
            name->clear();
            outputs.lost = true;
        } else {
            taken.push_back(*name);
        }
    }
}

} // namespace

int prepare_run(int argc, char **argv, RunParams &p, MeasuredData &data, RunOutputs &outputs)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    int rc = parse_command_line(argc, argv, p);
    if (rc != 0)
        return rc;
    // Nothing has drawn from rand() yet, so the seed fixes the whole run.
    if (p.has_seed)
        std::srand(p.seed);
    rc = load_data(p.vst_soubor, p.rad, data, std::cerr);
    if (rc != 0)
        return rc;
    // Only now that the data is in may a file be created or emptied.
    refuse_shared_outputs(p, outputs);
    if (!p.log_file.empty()) {
        outputs.log = std::fopen(p.log_file.c_str(), "wt");
        if (outputs.log == nullptr) {
            std::fprintf(stderr, "Soubor pro statistiku %s nelze otevrit!\n", p.log_file.c_str());
            outputs.lost = true;
        }
    }
    print_param(stdout, p);
    if (outputs.log != nullptr)
        print_param(outputs.log, p);
    return 0;
}

namespace {

/// The wait at the end of a complete run. Only a person at a terminal is
/// asked: standard input and output are the terminal and the run is in its
/// foreground (a job in the background would be stopped by reading it); a
/// pipe, a redirected output, a script or CI goes on at once.
void wait_for_key()
{
#ifdef _WIN32
    std::system("PAUSE");
#else
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp())
        return;
    std::fputs("Pokracujte stisknutim klavesy Enter...", stdout);
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
#endif
}

/// The message that memory ran out, and its exit code.
int no_memory()
{
    std::fputs("Nedostatek pameti!\n", stderr);
    return EXIT_NO_MEMORY;
}

/// Closes the log of the run, if one is open, with the message when it could not be written.
void close_log(const std::string &name, RunOutputs &outputs)
{
    if (outputs.log == nullptr)
        return;
    if (!close_checked(outputs.log)) {
        std::fprintf(stderr, "Soubor %s nelze zapsat!\n", name.c_str());
        outputs.lost = true;
    }
    outputs.log = nullptr;
}

/// The run up to the end of the search's outputs; `finished` tells whether
/// the search ran to its end (and so the user is asked to press Enter). When
/// memory ran out during the search, the best found before is reported and
/// written like a result before the message.
int run_odesearch(int argc, char **argv, bool &finished)
{
    RunParams p;
    MeasuredData data;
    RunOutputs outputs;
    const int rc = prepare_run(argc, argv, p, data, outputs);
    if (rc != 0)
        return rc;

    install_interrupt_handlers();
    const SearchResult result = run_search(p, data, stdout, outputs.log);
    // From here on nothing is left that a signal should wait for; the files
    // written hold it back only while a temporary file exists.
    end_at_once_on_interrupt();
    const int sig = stop_flag().load();
    if (sig != 0)
        std::fprintf(stderr, "Vypocet prerusen signalem %d po generaci %d.\n", sig, result.generations);
    print_report(stdout, result);
    if (outputs.log != nullptr)
        print_report(outputs.log, result);
    close_log(p.log_file, outputs);
    if (!write_result_files(p, data, result))
        outputs.lost = true;
    if (result.out_of_memory)
        return no_memory();
    if (sig != 0)
        return 128 + sig;
    finished = true;
    return outputs.lost ? EXIT_UNWRITTEN : EXIT_DONE;
}

/// `rc`, or EXIT_UNWRITTEN in place of EXIT_DONE when standard output could
/// not be written, which is said last of all outputs.
int with_standard_output_checked(int rc)
{
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return rc;
    std::fputs("Standardni vystup nelze zapsat!\n", stderr);
    return rc == EXIT_DONE ? EXIT_UNWRITTEN : rc;
}

} // namespace

int odesearch_main(int argc, char **argv)
{
    // Allocation failures are reported by GSL as null results, not by aborting.
    gsl_set_error_handler_off();
    bool finished = false;
    int rc;
    try {
        rc = run_odesearch(argc, argv, finished);
    } catch (const std::bad_alloc &) {
        rc = no_memory();
    }
    rc = with_standard_output_checked(rc);
    if (finished)
        wait_for_key();
    return rc;
}
