#include "app/options.h"

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "app/number_arg.h"

namespace odesearch {

std::string program_name(const char *argv0)
{
    const char *name = argv0;
    for (const char *c = argv0; *c != '\0'; c++)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    return name;
}

namespace {

void print_usage(const char *argv0)
{
    std::printf("\nUziti:\n%s vst_soubor rad hloubka prava_str Pc Pm N I metoda [-l log_soubor],\n",
                program_name(argv0).c_str());
    std::puts("kde,");
    std::puts("vst_soubor ... jmeno vstupniho souboru s daty");
    std::puts("rad        ... rad diferencialni rovnice");
    std::puts("hloubka    ... max. hloubka stromu");
    std::puts("prava_str  ... generovat pravou stranu rovnice ano/ne");
    std::puts("Pc         ... pravdepodobnost krizeni 0.0 - 1.0");
    std::puts("Pm         ... pravdepodobnost mutace 0.0 - 1.0");
    std::puts("N          ... velikost jedne generace");
    std::puts("I          ... pocet iteraci (generaci)");
    std::puts("metoda     ... metoda ve fitness funkci [CTVERCE, KORELACE, VAZSOUCET]");
    std::puts("log_soubor ... jmeno vystupniho souboru pro statistiku");
}

// A positional argument that is empty or white space leaves its value as it
// was without counting as a failure.
bool failed(Reading r)
{
    return r == Reading::FAILED;
}

void read_positional(char **argv, RunParams &p)
{
    if (failed(read_int(argv[3], p.depth)) || p.depth <= 0) {
        p.depth = 2;
        std::printf("Chyba: hloubka musi byt cele cislo vetsi nez 0, pouziji implicitni %d\n", p.depth);
    }
    p.prava_strana = std::strcmp(argv[4], "ano") == 0;
    if (failed(read_float(argv[5], p.Pc)))
        std::printf("Chybne zadana pravdep. krizeni, pouziji implicitni hodnotu Pc=%.1f\n", p.Pc);
    if (failed(read_float(argv[6], p.Pm)))
        std::printf("Chybne zadana pravdep. mutace, pouziji implicitni hodnotu Pm=%.1f\n", p.Pm);
    // A generation needs its two elite slots, and pairs fill the rest.
    if (failed(read_int(argv[7], p.popul_size)) || p.popul_size <= 0) {
        p.popul_size = 100;
        std::printf("Chybne zadana velikost generace, pouziji implicitni hodnotu N=%d\n", p.popul_size);
    } else if (p.popul_size % 2 == 1) {
        p.popul_size = p.popul_size == INT_MAX ? p.popul_size - 1 : p.popul_size + 1;
    }
    if (failed(read_int(argv[8], p.iter_num)))
        std::printf("Chybne zadany pocet iteraci, pouziji implicitni hodnotu I=%d\n", p.iter_num);
    if (std::strcmp(argv[9], "CTVERCE") == 0)
        p.zadana_metoda = CTVERCE;
    else if (std::strcmp(argv[9], "KORELACE") == 0)
        p.zadana_metoda = KORELACE;
    else if (std::strcmp(argv[9], "VAZSOUCET") == 0)
        p.zadana_metoda = VAZSOUCET;
}

// The value of an option must be there: an empty one does not convert.
void read_seed(const char *arg, RunParams &p)
{
    unsigned seed;
    if (read_unsigned(arg, seed) == Reading::READ) {
        p.has_seed = true;
        p.seed = seed;
    } else {
        std::puts("Chybne zadane semeno generatoru, pouziji systemovy cas");
    }
}

void read_threads(const char *arg, RunParams &p)
{
    int threads;
    if (read_int(arg, threads) == Reading::READ && threads >= 1)
        p.threads = threads;
    else
        std::puts("Chybne zadany pocet vlaken, pouziji jedno vlakno na jadro");
}

void read_runs(const char *arg, RunParams &p)
{
    if (read_int(arg, p.runs) != Reading::READ || p.runs < 1) {
        p.runs = 1;
        std::puts("Chybne zadany pocet behu, pouziji jeden beh");
    }
}

void read_max_length(const char *arg, RunParams &p)
{
    int length;
    if (read_int(arg, length) == Reading::READ && length >= 1)
        p.max_length = length;
    else
        std::puts("Chybne zadana maximalni delka stromu, bez omezeni");
}

void read_target(const char *arg, RunParams &p)
{
    double target;
    if (read_double(arg, target) == Reading::READ) {
        p.has_target = true;
        p.target = target;
    } else {
        std::puts("Chybne zadany cil, bez cile");
    }
}

// No time at all still scores generation 0; a negative time is none either.
void read_time_limit(const char *arg, RunParams &p)
{
    double seconds;
    if (read_double(arg, seconds) == Reading::READ && seconds >= 0) {
        p.has_time_limit = true;
        p.time_limit = seconds;
    } else {
        std::puts("Chybne zadany casovy limit, bez limitu");
    }
}

void scan_options(int argc, char **argv, RunParams &p)
{
    TStates state = PREPINAC;
    for (int i = 10; i < argc; i++) {
        const char *arg = argv[i];
        switch (state) {
        case PREPINAC:
            if (std::strcmp(arg, "-l") == 0)
                state = VYST_S;
            else if (std::strcmp(arg, "-s") == 0)
                state = SEMENO;
            else if (std::strcmp(arg, "-j") == 0)
                state = VLAKNA;
            else if (std::strcmp(arg, "-o") == 0)
                state = TABULKA_S;
            else if (std::strcmp(arg, "-g") == 0)
                state = OBRAZEK_S;
            else if (std::strcmp(arg, "-r") == 0)
                state = BEHY_S;
            else if (std::strcmp(arg, "-m") == 0)
                state = DELKA_S;
            else if (std::strcmp(arg, "-e") == 0)
                state = CIL_S;
            else if (std::strcmp(arg, "-t") == 0)
                state = LIMIT_S;
            else if (std::strcmp(arg, "-p") == 0)
                p.refine = true;
            break;
        case VYST_S:
            // Only the last -l names the log; an earlier one is not touched.
            p.log_file = arg;
            state = PREPINAC;
            break;
        case SEMENO:
            read_seed(arg, p);
            state = PREPINAC;
            break;
        case VLAKNA:
            read_threads(arg, p);
            state = PREPINAC;
            break;
        case TABULKA_S:
            p.csv_file = arg;
            state = PREPINAC;
            break;
        case OBRAZEK_S:
            p.plot_file = arg;
            state = PREPINAC;
            break;
        case BEHY_S:
            read_runs(arg, p);
            state = PREPINAC;
            break;
        case DELKA_S:
            read_max_length(arg, p);
            state = PREPINAC;
            break;
        case CIL_S:
            read_target(arg, p);
            state = PREPINAC;
            break;
        case LIMIT_S:
            read_time_limit(arg, p);
            state = PREPINAC;
            break;
        }
    }
    if (state != PREPINAC)
        std::fputs("Neuplne zadane parametry u prepinacu.\n", stderr);
}

} // namespace

int parse_command_line(int argc, char **argv, RunParams &p)
{
    if (argc < 10) {
        print_usage(argc > 0 && argv[0] != nullptr ? argv[0] : "odesearch");
        return EXIT_USAGE;
    }
    p.vst_soubor = argv[1];
    if (failed(read_int(argv[2], p.rad)) || p.rad <= 0) {
        std::puts("Chyba: rad musi byt cele cislo vetsi nez 0");
        return EXIT_BAD_ORDER;
    }
    read_positional(argv, p);
    scan_options(argc, argv, p);
    return 0;
}

void print_param(FILE *fo, int rad, int hloubka, bool prava_str, float Pc, float Pm, int N, int I,
                 const unsigned *seed)
{
    std::fprintf(fo, "Parametry algoritmu:\n--------------------\n");
    std::fprintf(fo, "Rad rovnice:                %d\n", rad);
    std::fprintf(fo, "Hloubka stromu:             %d\n", hloubka);
    std::fprintf(fo, "Generovat pravou stranu:    %s\n", prava_str ? "ano" : "ne");
    std::fprintf(fo, "Pravdepodobnost krizeni:    Pc=%.3f\n", static_cast<double>(Pc));
    std::fprintf(fo, "Pravdepodobnost mutace:     Pm=%.3f\n", static_cast<double>(Pm));
    std::fprintf(fo, "Velikost generace:          N=%d jedincu\n", N);
    std::fprintf(fo, "Pocet iteraci:              I=%d\n", I);
    if (seed != nullptr)
        std::fprintf(fo, "Semeno generatoru:          %u\n", *seed);
}

void print_param(FILE *fo, const RunParams &p)
{
    // Many runs always show their first seed: each run can be repeated alone from it.
    print_param(fo, p.rad, p.depth, p.prava_strana, p.Pc, p.Pm, p.popul_size, p.iter_num,
                p.has_seed || p.runs > 1 ? &p.seed : nullptr);
    if (p.max_length > 0)
        std::fprintf(fo, "Maximalni delka stromu:     %d\n", p.max_length);
    if (p.has_target)
        std::fprintf(fo, "Cil ctverce:                %g\n", p.target);
    if (p.has_time_limit)
        std::fprintf(fo, "Casovy limit:               %g s\n", p.time_limit);
    if (p.runs > 1)
        std::fprintf(fo, "Pocet behu:                 %d\n", p.runs);
}

} // namespace odesearch
