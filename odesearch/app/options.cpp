#include "app/options.h"

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/number_arg.h"
#include "core/grammar.h"
#include "fit/simplify.h"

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

/// Stores the number that `read` gets from `text` in `field` when `usable`
/// accepts it; false leaves `field` as it was. The value of an option must be
/// there: an empty one does not convert.
template <typename T, typename Usable>
bool read_into(Reading (*read)(const char *, T &), const char *text, Usable usable, T &field)
{
    T value{};
    if (read(text, value) != Reading::READ || !usable(value))
        return false;
    field = value;
    return true;
}

/// read_into that also sets `given` when the number is stored.
template <typename T, typename Usable>
bool read_given(Reading (*read)(const char *, T &), const char *text, Usable usable, T &field, bool &given)
{
    if (!read_into(read, text, usable, field))
        return false;
    given = true;
    return true;
}

/// Any number the reader gives.
template <typename T>
bool any(T)
{
    return true;
}

/// A count of at least one.
bool positive(int n)
{
    return n >= 1;
}

/// No time at all still scores generation 0, and 0 generations mean never; a negative value is none of these.
template <typename T>
bool not_negative(T value)
{
    return value >= 0;
}

/// Takes the value as the file name it is. Only the last of an option names
/// the file; an earlier one is never touched.
template <std::string RunParams::*Field>
bool take_name(const char *text, RunParams &p)
{
    p.*Field = text;
    return true;
}

/// One option after the nine arguments.
struct Option {
    /// The argument that names it.
    const char *flag;
    /// The state the flag leads to, whose next argument is the value;
    /// PREPINAC for an option without a value, whose reader runs at once on no text.
    TStates state;
    /// Stores the value in the parameters; false when it cannot be used.
    bool (*read)(const char *text, RunParams &p);
    /// Printed when the value cannot be used.
    const char *bad_value;
    /// What an unusable value sets; null leaves the parameter as it was.
    void (*fall_back)(RunParams &p);
};

/// The message of a list of functions that -f cannot use: it names those it knows, and the default.
const std::string kBadFunctions = "Chybne zadane funkce (znam " + unary_list(unary_codes()) + "), pouziji implicitni " +
                                  unary_list(default_unaries());

const Option kOptions[] = {
    {"-l", VYST_S, take_name<&RunParams::log_file>, nullptr, nullptr},
    {"-s", SEMENO,
     [](const char *text, RunParams &p) { return read_given(read_unsigned, text, any<unsigned>, p.seed, p.has_seed); },
     "Chybne zadane semeno generatoru, pouziji systemovy cas", nullptr},
    {"-j", VLAKNA, [](const char *text, RunParams &p) { return read_into(read_int, text, positive, p.threads); },
     "Chybne zadany pocet vlaken, pouziji jedno vlakno na jadro", nullptr},
    {"-o", TABULKA_S, take_name<&RunParams::csv_file>, nullptr, nullptr},
    {"-g", OBRAZEK_S, take_name<&RunParams::plot_file>, nullptr, nullptr},
    {"-r", BEHY_S,
     [](const char *text, RunParams &p) { return read_given(read_int, text, positive, p.runs, p.has_runs); },
     "Chybne zadany pocet behu, pouziji jeden beh", [](RunParams &p) { p.runs = 1; }},
    {"-m", DELKA_S, [](const char *text, RunParams &p) { return read_into(read_int, text, positive, p.max_length); },
     "Chybne zadana maximalni delka stromu, bez omezeni", nullptr},
    {"-e", CIL_S,
     [](const char *text, RunParams &p) { return read_given(read_double, text, any<double>, p.target, p.has_target); },
     "Chybne zadany cil, bez cile", nullptr},
    {"-t", LIMIT_S,
     [](const char *text, RunParams &p) {
         return read_given(read_double, text, not_negative<double>, p.time_limit, p.has_time_limit);
     },
     "Chybne zadany casovy limit, bez limitu", nullptr},
    {"-p", PREPINAC, [](const char *, RunParams &p) { p.refine = true; return true; }, nullptr, nullptr},
    {"-c", ZPRESNENI_S,
     [](const char *text, RunParams &p) { return read_into(read_int, text, positive, p.refinement.every); },
     "Chybne zadany pocet generaci mezi zpresnenim konstant, bez zpresneni",
     [](RunParams &p) { p.refinement.every = 0; }},
    {"-n", RESTART_S,
     [](const char *text, RunParams &p) {
         return read_given(read_int, text, not_negative<int>, p.restart_after, p.has_restart);
     },
     "Chybne zadany pocet generaci bez zlepseni, bez restartu",
     [](RunParams &p) {
         p.restart_after = 0;
         p.has_restart = true;
     }},
    {"-h", PREPINAC, [](const char *, RunParams &p) { p.grow_all = true; return true; }, nullptr, nullptr},
    {"-b", PREPINAC, [](const char *, RunParams &p) { p.subtree_mutation = true; return true; }, nullptr, nullptr},
    {"-a", DOPORUCENE_S,
     [](const char *text, RunParams &p) {
         return read_given(read_double, text, not_negative<double>, p.recommended_seconds, p.has_recommended);
     },
     "Chybne zadana doba vypoctu, bez doporuceneho nastaveni", nullptr},
    {"-x", SLOUPEC_X, [](const char *text, RunParams &p) { p.reading.x_column = text; return true; }, nullptr,
     nullptr},
    {"-y", SLOUPEC_Y, [](const char *text, RunParams &p) { p.reading.y_column = text; return true; }, nullptr,
     nullptr},
    {"-i", PREPINAC, [](const char *, RunParams &p) { p.reading.estimate = true; return true; }, nullptr, nullptr},
    {"-f", FUNKCE_S,
     [](const char *text, RunParams &p) {
         if (!unaries_listed(text, p.functions))
             return false;
         p.has_functions = true;
         return true;
     },
     kBadFunctions.c_str(),
     [](RunParams &p) {
         p.functions = default_unaries();
         p.has_functions = false;
     }},
};

/// The option that `flag` names, or null for an argument that names none.
const Option *option_named(const char *flag)
{
    for (const Option &o : kOptions)
        if (std::strcmp(flag, o.flag) == 0)
            return &o;
    return nullptr;
}

/// The option whose value the scanner in `state` expects.
const Option &option_expecting(TStates state)
{
    for (const Option &o : kOptions)
        if (o.state == state)
            return o;
    // Only a flag of the table leads away from PREPINAC.
    std::abort();
}

/// Stores `text` as the value of `o`, or prints why it cannot be used and falls back.
void take_value(const Option &o, const char *text, RunParams &p)
{
    if (o.read(text, p))
        return;
    std::puts(o.bad_value);
    if (o.fall_back != nullptr)
        o.fall_back(p);
}

void scan_options(int argc, char **argv, RunParams &p)
{
    TStates state = PREPINAC;
    for (int i = 10; i < argc; i++) {
        const char *arg = argv[i];
        if (state != PREPINAC) {
            take_value(option_expecting(state), arg, p);
            state = PREPINAC;
        } else if (const Option *o = option_named(arg)) {
            if (o->state == PREPINAC)
                take_value(*o, nullptr, p);
            else
                state = o->state;
        }
    }
    if (state != PREPINAC)
        std::fputs("Neuplne zadane parametry u prepinacu.\n", stderr);
}

/// What -a and -c bring along: the options the recommended job is made of,
/// and the restart that makes the refinement pay, where not given otherwise.
void apply_implied(RunParams &p)
{
    if (p.has_recommended) {
        if (!p.has_runs)
            p.runs = RECOMMENDED_RUNS;
        if (!p.has_time_limit) {
            p.has_time_limit = true;
            p.time_limit = p.recommended_seconds;
        }
        if (p.refinement.every == 0)
            p.refinement.every = DEFAULT_REFINE_EVERY;
        p.refine = true;
    }
    if (p.refinement.every > 0 && !p.has_restart)
        p.restart_after = DEFAULT_RESTART_AFTER;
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
    apply_implied(p);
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
    if (p.refinement.every > 0)
        std::fprintf(fo, "Zpresneni konstant:         kazdych %d generaci\n", p.refinement.every);
    if (p.restart_after > 0)
        std::fprintf(fo, "Restart populace:           po %d generacich bez zlepseni\n", p.restart_after);
    if (p.grow_all)
        std::fprintf(fo, "Hloubka vsech koeficientu:  %d\n", p.depth);
    if (p.subtree_mutation)
        std::fputs("Mutace podstromu:           ano\n", fo);
    if (!p.reading.x_column.empty())
        std::fprintf(fo, "Sloupec casu:               %s\n", p.reading.x_column.c_str());
    if (!p.reading.y_column.empty())
        std::fprintf(fo, "Sloupec signalu:            %s\n", p.reading.y_column.c_str());
    if (p.has_functions)
        std::fprintf(fo, "Funkce:                     %s\n", unary_list(p.functions).c_str());
}

void print_estimates(FILE *fo, const MeasuredData &data)
{
    if (!data.derivatives_estimated)
        return;
    for (size_t i = 1; i < data.y_poc.size(); i++) {
        char label[100];
        std::snprintf(label, sizeof label, "Odhad %s(%g):", derivative_name(static_cast<int>(i)).c_str(),
                      data.t_dane[0]);
        std::fprintf(fo, "%-28s%.10g\n", label, data.y_poc[i]);
    }
}

} // namespace odesearch
