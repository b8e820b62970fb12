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

/// -? and --help: the programs show the help before they read the command
/// line (help_asked), so here the flag sets nothing.
bool asks_help(const char *, RunParams &)
{
    return true;
}

/// One option after the nine arguments.
struct Option {
    /// The argument that names it.
    const char *flag;
    /// Its value as the help names it, or null for an option without a value.
    const char *value_name;
    /// What it does, as a line of the help says it.
    const char *help;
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

/// The help line of -f: the functions it can choose from, and the default.
const std::string kFunctionsHelp = "unarni funkce stromu oddelene carkou z " + unary_list(unary_codes()) +
                                   " (implicitne " + unary_list(default_unaries()) + ")";

const Option kOptions[] = {
    {"-l", "SOUBOR", "zapsat parametry, tabulku a zpravu take do souboru (plati posledni -l)",
     VYST_S, take_name<&RunParams::log_file>, nullptr, nullptr},
    {"-s", "SEMENO", "semeno generatoru 0 - 4294967295 misto systemoveho casu",
     SEMENO,
     [](const char *text, RunParams &p) { return read_given(read_unsigned, text, any<unsigned>, p.seed, p.has_seed); },
     "Chybne zadane semeno generatoru, pouziji systemovy cas", nullptr},
    {"-j", "N", "pocet vlaken pro hodnoceni (implicitne podle jader)",
     VLAKNA, [](const char *text, RunParams &p) { return read_into(read_int, text, positive, p.threads); },
     "Chybne zadany pocet vlaken, pouziji jedno vlakno na jadro", nullptr},
    {"-o", "SOUBOR", "zapsat nejlepsi reseni do souboru CSV",
     TABULKA_S, take_name<&RunParams::csv_file>, nullptr, nullptr},
    {"-g", "SOUBOR", "nakreslit nejlepsi reseni a konvergenci do obrazku SVG",
     OBRAZEK_S, take_name<&RunParams::plot_file>, nullptr, nullptr},
    {"-r", "BEHY", "pocet nezavislych behu se semeny SEMENO, SEMENO + 1, ...",
     BEHY_S,
     [](const char *text, RunParams &p) { return read_given(read_int, text, positive, p.runs, p.has_runs); },
     "Chybne zadany pocet behu, pouziji jeden beh", [](RunParams &p) { p.runs = 1; }},
    {"-m", "DELKA", "krizeni nevytvori strom delsi nez DELKA kodu",
     DELKA_S, [](const char *text, RunParams &p) { return read_into(read_int, text, positive, p.max_length); },
     "Chybne zadana maximalni delka stromu, bez omezeni", nullptr},
    {"-e", "CIL", "beh konci, kdyz ctverce nejlepsiho reseni klesnou na CIL",
     CIL_S,
     [](const char *text, RunParams &p) { return read_given(read_double, text, any<double>, p.target, p.has_target); },
     "Chybne zadany cil, bez cile", nullptr},
    {"-t", "DOBA", "cely vypocet konci po DOBA (sekundy, nebo s jednotkou: 90s, 2m, 1.5h)",
     LIMIT_S,
     [](const char *text, RunParams &p) {
         return read_given(read_seconds, text, not_negative<double>, p.time_limit, p.has_time_limit);
     },
     "Chybne zadany casovy limit, bez limitu", nullptr},
    {"-p", nullptr, "vypsat take zjednodusenou a zpresnenou rovnici",
     PREPINAC, [](const char *, RunParams &p) { p.refine = true; return true; }, nullptr, nullptr},
    {"-c", "K", "zpresnovat konstanty kazdych K generaci (doporuceno 20)",
     ZPRESNENI_S,
     [](const char *text, RunParams &p) { return read_into(read_int, text, positive, p.refinement.every); },
     "Chybne zadany pocet generaci mezi zpresnenim konstant, bez zpresneni",
     [](RunParams &p) { p.refinement.every = 0; }},
    {"-n", "G", "restart populace po G generacich bez zlepseni (0: bez restartu)",
     RESTART_S,
     [](const char *text, RunParams &p) {
         return read_given(read_int, text, not_negative<int>, p.restart_after, p.has_restart);
     },
     "Chybne zadany pocet generaci bez zlepseni, bez restartu",
     [](RunParams &p) {
         p.restart_after = 0;
         p.has_restart = true;
     }},
    {"-h", nullptr, "rust vsech stromu do hloubky hloubka, ne jen f0",
     PREPINAC, [](const char *, RunParams &p) { p.grow_all = true; return true; }, nullptr, nullptr},
    {"-b", nullptr, "mutace nahrazuje take nahodny podstrom",
     PREPINAC, [](const char *, RunParams &p) { p.subtree_mutation = true; return true; }, nullptr, nullptr},
    {"-a", "DOBA", "doporuceny vypocet na DOBA (-r 1000000 -t DOBA -c 20 -w 30 -k 20 -p)",
     DOPORUCENE_S,
     [](const char *text, RunParams &p) {
         return read_given(read_seconds, text, not_negative<double>, p.recommended_seconds, p.has_recommended);
     },
     "Chybne zadana doba vypoctu, bez doporuceneho nastaveni", nullptr},
    {"-x", "SLOUPEC", "sloupec casu v tabulce: jmeno z hlavicky nebo cislo od 1",
     SLOUPEC_X, [](const char *text, RunParams &p) { p.reading.x_column = text; return true; }, nullptr,
     nullptr},
    {"-y", "SLOUPEC", "sloupec signalu v tabulce: jmeno z hlavicky nebo cislo od 1",
     SLOUPEC_Y, [](const char *text, RunParams &p) { p.reading.y_column = text; return true; }, nullptr,
     nullptr},
    {"-i", nullptr, "odhadnout pocatecni derivace z prvnich vzorku",
     PREPINAC, [](const char *, RunParams &p) { p.reading.estimate = true; return true; }, nullptr, nullptr},
    {"-f", "SEZNAM", kFunctionsHelp.c_str(),
     FUNKCE_S,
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
    {"-w", "K", "do generace 0 a kazdeho restartu K navrhu struktur ze slabe formy rovnice (0: bez navrhu)",
     NAVRHY_S,
     [](const char *text, RunParams &p) {
         return read_given(read_int, text, not_negative<int>, p.proposals, p.has_proposals);
     },
     "Chybne zadany pocet navrhu struktur, bez navrhu",
     [](RunParams &p) {
         p.proposals = 0;
         p.has_proposals = true;
     }},
    {"-k", "P", "P procent novych jedincu ma vsechny stromy do hloubky hloubka (0 - 100)",
     HLUBOKE_S,
     [](const char *text, RunParams &p) {
         return read_given(read_int, text, [](int v) { return v >= 0 && v <= 100; }, p.deep_share,
                           p.has_deep_share);
     },
     "Chybne zadany podil hlubokych jedincu, bez hlubokych jedincu",
     [](RunParams &p) {
         p.deep_share = 0;
         p.has_deep_share = true;
     }},
    {"-?", nullptr, "vypsat tuto napovedu", PREPINAC, asks_help, nullptr, nullptr},
    {"--help", nullptr, "vypsat tuto napovedu", PREPINAC, asks_help, nullptr, nullptr},
};

/// The option that `flag` names, or null for an argument that names none.
const Option *option_named(const char *flag)
{
    for (const Option &o : kOptions)
        if (std::strcmp(flag, o.flag) == 0)
            return &o;
    return nullptr;
}

/// Walks the arguments after the ninth as the scanner reads them: calls
/// `visit(o, value)` for each option `o` of the table, with the argument
/// after it as its value whatever that argument is (null for an option
/// without a value), and `visit(nullptr, arg)` for an argument that is
/// neither an option nor a value. Returns the option that the last argument
/// leaves without its value, or null.
template <typename Visit>
const Option *walk_options(int argc, char **argv, Visit visit)
{
    for (int i = 10; i < argc; i++) {
        const Option *o = option_named(argv[i]);
        if (o == nullptr || o->state == PREPINAC)
            visit(o, o == nullptr ? argv[i] : nullptr);
        else if (i + 1 == argc)
            return o;
        else
            visit(o, argv[++i]);
    }
    return nullptr;
}

/// Whether `o` is -? or --help.
bool is_help(const Option *o)
{
    return o != nullptr && o->read == asks_help;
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

/// Says on standard error that `arg`, after the nine arguments, is ignored:
/// a mistyped option (-S 7 for -s 7) would otherwise leave the run other
/// than its user believes.
void warn_ignored(const char *arg)
{
    if (arg[0] == '-')
        std::fprintf(stderr, "Varovani: neznamy prepinac %s, ignoruji jej\n", arg);
    else
        std::fprintf(stderr, "Varovani: nadbytecny argument %s, ignoruji jej\n", arg[0] != '\0' ? arg : "\"\"");
}

void scan_options(int argc, char **argv, RunParams &p)
{
    const Option *incomplete = walk_options(argc, argv, [&p](const Option *o, const char *text) {
        if (o != nullptr)
            take_value(*o, text, p);
        else
            warn_ignored(text);
    });
    if (incomplete != nullptr)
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
        if (!p.has_proposals)
            p.proposals = DEFAULT_PROPOSALS;
        if (!p.has_deep_share)
            p.deep_share = DEFAULT_DEEP_SHARE;
        p.refine = true;
        // Data of one's own seldom say whether they need g: the runs try both, the answer chooses.
        p.alternate_g = p.runs > 1;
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

bool help_asked(int argc, char **argv)
{
    for (int i = 1; i < argc && i < 10; i++)
        if (is_help(option_named(argv[i])))
            return true;
    bool asked = false;
    walk_options(argc, argv, [&asked](const Option *o, const char *) { asked = asked || is_help(o); });
    return asked;
}

void show_help(const char *argv0)
{
    print_usage(argv0);
    std::puts("\nPrepinace za devatym argumentem:");
    for (const Option &o : kOptions) {
        const std::string named = o.value_name == nullptr ? o.flag : std::string(o.flag) + " " + o.value_name;
        std::printf("%-10s ... %s\n", named.c_str(), o.help);
    }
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
    if (p.alternate_g)
        std::fprintf(fo, "Prava strana:               %s v lichych bezich, %s v sudych (-a)\n",
                     p.prava_strana ? "ano" : "ne", p.prava_strana ? "ne" : "ano");
    if (p.proposals > 0)
        std::fprintf(fo, "Navrhy struktur:            %d na generaci\n", p.proposals);
    if (p.deep_share > 0)
        std::fprintf(fo, "Hluboky rust:               %d %% jedincu\n", p.deep_share);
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
