// The command line of odesearch, the parameter block and the seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/driver.h"
#include "app/options.h"
#include "io/data_file.h"
#include "support.h"

using namespace odesearch;

namespace {

// The heading that the program prints, on its own for a missing argument and at the top of the
// help. The tests compare it byte for byte, including the line feed before "Uziti:". Since
// `program` is the one part that varies, help() can use the length for "odesearch" to find where
// the heading ends.
std::string usage(const std::string &program)
{
    return "\nUziti:\n" + program +
           " vst_soubor rad hloubka prava_str Pc Pm N I metoda [-l log_soubor],\n"
           "kde,\n"
           "vst_soubor ... jmeno vstupniho souboru s daty\n"
           "rad        ... rad diferencialni rovnice\n"
           "hloubka    ... max. hloubka stromu\n"
           "prava_str  ... generovat pravou stranu rovnice ano/ne\n"
           "Pc         ... pravdepodobnost krizeni 0.0 - 1.0\n"
           "Pm         ... pravdepodobnost mutace 0.0 - 1.0\n"
           "N          ... velikost jedne generace\n"
           "I          ... pocet iteraci (generaci)\n"
           "metoda     ... metoda ve fitness funkci [CTVERCE, KORELACE, VAZSOUCET]\n"
           "log_soubor ... jmeno vystupniho souboru pro statistiku\n";
}

/// What `--help` alone prints under the name `program` (the shape of the
/// text is checked in HelpListsEveryOptionOfTheManual).
std::string help(const std::string &program = "odesearch")
{
    // The program runs once per test process, on the first call; later calls reuse the text,
    // because many rows ask for it. It is run under its usual name, whatever `program` is.
    static const std::string text = run_program(ODESEARCH_BIN, {"--help"}).out;
    // Cuts off the heading printed for "odesearch" and puts one for `program` in its place, so the
    // expected help of a renamed program needs no run of its own. If the printed text were shorter
    // than the heading, substr would throw std::out_of_range and the test would fail there.
    return usage(program) + text.substr(usage("odesearch").size());
}

/// The parameter block of the base run below, with the shown values in
/// `shown` (keys rad, depth, prava, Pc, Pm, N, I, seed, max, target, limit, runs, refine, restart,
/// grow and subtree with any value, x, y, functions, g, proposals, deep, y') replaced or added.
std::string block(const std::map<std::string, std::string> &shown = {})
{
    // These defaults mirror the arguments in run_args: order 2, depth 3, "ne", 0.7, 0.3, N = 2, I
    // = 0. The two must change together. Values are kept as printed text, so 0.7 stands here as
    // "0.700", with the three decimals of the block.
    std::map<std::string, std::string> v = {{"rad", "2"},   {"depth", "3"}, {"prava", "ne"}, {"Pc", "0.700"},
                                            {"Pm", "0.300"}, {"N", "2"},     {"I", "0"}};
    // A key that is present is replaced and a new one is added. The new ones also act as switches:
    // below, an optional line appears just when its key is in the map.
    for (const auto &[key, value] : shown)
        v[key] = value;
    // These seven lines are in every block. Each label is padded to 28 characters so that the
    // values line up; a new line has to keep that width, as the texts are compared exactly.
    std::string text = "Parametry algoritmu:\n--------------------\n"
                       "Rad rovnice:                " + v["rad"] + "\n"
                       "Hloubka stromu:             " + v["depth"] + "\n"
                       "Generovat pravou stranu:    " + v["prava"] + "\n"
                       "Pravdepodobnost krizeni:    Pc=" + v["Pc"] + "\n"
                       "Pravdepodobnost mutace:     Pm=" + v["Pm"] + "\n"
                       "Velikost generace:          N=" + v["N"] + " jedincu\n"
                       "Pocet iteraci:              I=" + v["I"] + "\n";
    // From here on the order of the `if` statements is the order of the printed lines, whatever
    // order a row lists its keys in or the command line gives its options in. With -t, -e, -m, -r
    // and -s given in that order, the block still shows seed, longest tree, target, limit and
    // runs.
    if (v.count("seed") != 0)
        text += "Semeno generatoru:          " + v["seed"] + "\n";
    if (v.count("max") != 0)
        text += "Maximalni delka stromu:     " + v["max"] + "\n";
    if (v.count("target") != 0)
        text += "Cil ctverce:                " + v["target"] + "\n";
    if (v.count("limit") != 0)
        text += "Casovy limit:               " + v["limit"] + " s\n";
    if (v.count("runs") != 0)
        text += "Pocet behu:                 " + v["runs"] + "\n";
    if (v.count("refine") != 0)
        text += "Zpresneni konstant:         kazdych " + v["refine"] + " generaci\n";
    if (v.count("restart") != 0)
        text += "Restart populace:           po " + v["restart"] + " generacich bez zlepseni\n";
    // Only the presence of "grow" counts; the number shown is the tree depth. So {"grow", ""} on
    // the base run gives a line ending in 3, and a row that changes "depth" changes both lines.
    if (v.count("grow") != 0)
        text += "Hloubka vsech koeficientu:  " + v["depth"] + "\n";
    // The value of "subtree" is ignored as well, since the line has just one wording.
    if (v.count("subtree") != 0)
        text += "Mutace podstromu:           ano\n";
    if (v.count("x") != 0)
        text += "Sloupec casu:               " + v["x"] + "\n";
    if (v.count("y") != 0)
        text += "Sloupec signalu:            " + v["y"] + "\n";
    if (v.count("functions") != 0)
        text += "Funkce:                     " + v["functions"] + "\n";
    // The suffix " (-a)" is part of the line, so rows give only the words before it, such as "ne v
    // lichych bezich, ano v sudych".
    if (v.count("g") != 0)
        text += "Prava strana:               " + v["g"] + " (-a)\n";
    if (v.count("proposals") != 0)
        text += "Navrhy struktur:            " + v["proposals"] + " na generaci\n";
    if (v.count("deep") != 0)
        text += "Hluboky rust:               " + v["deep"] + " % jedincu\n";
    // The estimate of y'(0) comes last, after the lines that come from options. Rows use it when
    // the derivative is worked out from the samples instead of being read from the first line.
    if (v.count("y'") != 0)
        text += "Odhad y'(0):                " + v["y'"] + "\n";
    return text;
}

/// The block of the recommended job of no time with the seed 5, nothing else given.
std::string recommended_block()
{
    // Shared by the rows for "-a 0" and "-a 0h", which must print the same block. The numbers are
    // written out here and not taken from the program's constants, so a changed recommended value
    // shows up as a failing row.
    return block({{"seed", "5"},
                  {"limit", "0"},
                  {"runs", "1000000"},
                  {"refine", "20"},
                  {"restart", "10"},
                  {"g", "ne v lichych bezich, ano v sudych"},
                  {"proposals", "30"},
                  {"deep", "20"}});
}

/// The data files of the runs, written once.
class DataFiles {
public:
    // Each file is made for one kind of input, and the rows in cli_cases() depend on its exact
    // text: messages quote its lines, line numbers and times. Edit a file together with the rows
    // that name it.
    DataFiles()
    {
        // The other files are a few lines long; this one is odesample's whole output and is the
        // data file of run_args unless a row replaces it.
        write_file(sample(), reference_data());
        // The first line holds time 0 and y(0) but no y'(0). Order 2 needs both initial values, so
        // reading must end with EXIT_BAD_INITIAL.
        write_file(dir_.file("bad_initial.txt"), "0 1\n0.1 0.5\n");
        // The first sample is good and the second has no number for its signal. The error message
        // must quote that line, "0.2 x", which shows that reading got past the good one.
        write_file(dir_.file("bad_sample.txt"), "0 0 1\n0.1 0.5\n0.2 x\n");
        // A complete first line with nothing after it: the initial conditions are read, yet there
        // is no sample with a time above 0, which is an error with its own exit code.
        write_file(dir_.file("no_samples.txt"), "0 0 1\n");
        // The first two samples set a grid of 0.1, so the third is expected at 0.3 but stands at
        // 0.4. The run goes on after the warning, and the expected text names sample 3 and both
        // times.
        write_file(dir_.file("off_grid.txt"), "0 0 1\n0.1 0.1\n0.2 0.2\n0.4 0.3\n");
        // A decimal comma in a file of plain lines is refused, and must not be read as 0 with the
        // rest dropped. In a table such as table.csv below, the same notation is a number.
        write_file(dir_.file("comma.txt"), "0 0 1\n0.1 0,0979\n0.2 0.2\n");
        write_file(dir_.file("escapes.txt"), "0 0 1\n\x1b]0;pwned\x07\x1b[2J\x1b[31mred\n");
        // A byte order mark, semicolons, decimal commas and CR LF line ends in one table. The
        // literal is split after \xBF because a hex escape takes in every hex digit that follows,
        // and the "c" of "cas" is one. The signal rises by 0.2 every 0.1, so the estimate of y'(0)
        // is 2.
        write_file(dir_.file("table.csv"), "\xEF\xBB\xBF" "cas;napeti\r\n0;1\r\n0,1;1,2\r\n0,2;1,4\r\n0,3;1,6\r\n");
        // The samples of table.csv as plain lines without y'(0). With -i the estimate is again
        // (1.2 - 1) / 0.1 = 2; without it the first line is too short for order 2.
        write_file(dir_.file("no_derivative.txt"), "0 1\n0.1 1.2\n0.2 1.4\n0.3 1.6\n");
        write_file(dir_.file("instrument.tsv"), "# logger 7, kanal 2\ncas\tnapeti\n0\t1\n0,1\t\n0,2\t1,4\n0,3\t1,6\n");
        // No line feed occurs at all. A reader that splits at line feeds alone would see one long
        // first line and no samples.
        write_file(dir_.file("cr_only.txt"), "0 0 1\r0.1 0.1\r0.2 0.2\r");
        // On Linux a backslash is an ordinary character in a file name, so this creates one link
        // whose whole name looks like a Windows path. The program must cut its name at the
        // backslash to print "ode.exe" in the usage and the help.
        std::filesystem::create_symlink(ODESEARCH_BIN, renamed_program());
    }
    std::string sample() const { return dir_.file("sample.txt"); }
    std::string file(const std::string &name) const { return dir_.file(name); }
    /// odesearch under a name that holds a Windows path.
    std::string renamed_program() const { return dir_.file("C:\\tools\\ode.exe"); }

private:
    TempDir dir_;
};

// The files are shared by all the rows that name them, so they are handed out as const and nothing
// may write to them. A run that makes files does so in its own folder.
const DataFiles &files()
{
    // A local static is built on the first call, which puts off running odesample and writing the
    // files until a test needs them.
    static const DataFiles instance;
    return instance;
}

/// The nine arguments of a short run on odesample's data (N = 2, I = 0),
/// with the arguments at the 1-based positions of `changed` replaced and
/// `options` after them.
std::vector<std::string> run_args(const std::map<int, std::string> &changed = {},
                                  const std::vector<std::string> &options = {})
{
    std::vector<std::string> args = {files().sample(), "2", "3", "ne", "0.7", "0.3", "2", "0", "CTVERCE"};
    // Positions count as in the usage text, so {7, "x"} replaces args[6], which is N. They have to
    // lie in 1 to 9: the index is not checked.
    for (const auto &[position, value] : changed)
        args[static_cast<size_t>(position - 1)] = value;
    // Options go behind the nine in the order given. Rows about repeated options or a missing last
    // value depend on that order.
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// What a row expects of a file named with -l. Absent is as important as HoldsBlock: it shows that
// a run which ended early, or an earlier -l that was overruled, has created nothing.
enum class Log { Absent, Empty, HoldsBlock };

// Filled by position in cli_cases(). The last two members have defaults, so most rows stop after
// `err`; a row that needs another program must still give `logs`, if only as {}.
struct CliCase {
    std::string name;
    std::vector<std::string> args;
    int exit_code; ///< as main returns it
    /// Standard output; for a run that searches, what comes before the search's line of stars.
    std::string out;
    // The complete expected text of standard error, apart from the one warning that the test
    // removes first. An empty string therefore demands silence.
    std::string err;
    /// Files named with -l, relative to the run's folder, and what they must hold:
    /// HoldsBlock means they start with the parameter block in `out`.
    std::map<std::string, Log> logs = {};
    // Replaced in the rows that start the program through the link with the Windows-like name.
    std::string program = ODESEARCH_BIN;
};

// A bad order is the one message of this group that ends the run; after the others it goes on with
// the value they name. All the kBad texts are expected on standard output, before the block, so
// rows add them in front of block().
const std::string kBadOrder = "Chyba: rad musi byt cele cislo vetsi nez 0\n";
const std::string kBadDepth = "Chyba: hloubka musi byt cele cislo vetsi nez 0, pouziji implicitni 2\n";
// Goes to standard error, unlike the kBad texts. It is expected when the last argument is an
// option that lacks its value; the run then continues as if that option were not there.
const std::string kIncomplete = "Neuplne zadane parametry u prepinacu.\n";
const std::string kBadSeed = "Chybne zadane semeno generatoru, pouziji systemovy cas\n";
const std::string kBadThreads = "Chybne zadany pocet vlaken, pouziji jedno vlakno na jadro\n";
// The fallbacks named in this and the next three messages, N=100, I=100, Pc=0.8 and Pm=0.2, are
// also what an empty argument leaves in place, but then without a message.
const std::string kBadN = "Chybne zadana velikost generace, pouziji implicitni hodnotu N=100\n";
const std::string kBadI = "Chybne zadany pocet iteraci, pouziji implicitni hodnotu I=100\n";
const std::string kBadPc = "Chybne zadana pravdep. krizeni, pouziji implicitni hodnotu Pc=0.8\n";
const std::string kBadPm = "Chybne zadana pravdep. mutace, pouziji implicitni hodnotu Pm=0.2\n";
const std::string kBadRuns = "Chybne zadany pocet behu, pouziji jeden beh\n";
const std::string kBadMax = "Chybne zadana maximalni delka stromu, bez omezeni\n";
const std::string kBadTarget = "Chybne zadany cil, bez cile\n";
const std::string kBadLimit = "Chybne zadany casovy limit, bez limitu\n";
const std::string kBadRefine = "Chybne zadany pocet generaci mezi zpresnenim konstant, bez zpresneni\n";
const std::string kBadRestart = "Chybne zadany pocet generaci bez zlepseni, bez restartu\n";
const std::string kBadRecommended = "Chybne zadana doba vypoctu, bez doporuceneho nastaveni\n";
const std::string kBadProposals = "Chybne zadany pocet navrhu struktur, bez navrhu\n";
const std::string kBadDeep = "Chybne zadany podil hlubokych jedincu, bez hlubokych jedincu\n";
const std::string kBadFunctions = "Chybne zadane funkce (znam sin,cos,exp,log), pouziji implicitni sin,cos\n";
/// The warnings of an argument after the nine that is no option: one that looks like an option, and any other.
std::string unknown(const std::string &arg)
{
    return "Varovani: neznamy prepinac " + arg + ", ignoruji jej\n";
}
// `arg` is the text as it should be shown. An empty argument is printed as two quotation marks, so
// its row passes those two characters and not an empty string.
std::string ignored(const std::string &arg)
{
    return "Varovani: nadbytecny argument " + arg + ", ignoruji jej\n";
}

// Follows the warning about samples off the grid, since such samples need steps of other lengths
// than the grid's.
const std::string kIntegrated = "Reseni rovnic se integruje od casu 0 do casu kazdeho vzorku s krokem nejvyse 0.1\n";

// The table is a function and not a global because its rows call files() and help(), which write
// files and start programs. Built inside the test, that happens only when the test runs.
std::vector<CliCase> cli_cases()
{
    // Values are chosen so that a wrong conversion would show. Cut to 32 bits, 4294967297 becomes
    // 1, a valid order, and 4294967298 becomes 2, the N of the base run; only the message and the
    // fallback tell a range check from a wrap. Options with a value take the next argument
    // whatever it looks like, so in "-s -l a.log" the seed is "-l" and a.log is left over as an
    // extra argument.
    return {
        {"no arguments", {}, EXIT_USAGE, usage("odesearch"), ""},
        {"eight arguments", std::vector<std::string>(8, "1"), EXIT_USAGE, usage("odesearch"), ""},
        {"program name after the last slash or backslash", {}, EXIT_USAGE, usage("ode.exe"), "", {},
         files().renamed_program()},
        // The help, wherever an option or one of the nine may stand; it reads nothing and makes no file.
        {"--help alone", {"--help"}, 0, help(), ""},
        {"-? among too few arguments", {"no/such.txt", "2", "-?"}, 0, help(), ""},
        {"-? in place of one of the nine", run_args({{5, "-?"}}, {"-l", "a.log"}), 0, help(), "",
         {{"a.log", Log::Absent}}},
        {"--help after the nine, with bad values before it", run_args({{2, "0"}}, {"-s", "x", "-q", "--help"}), 0,
         help(), ""},
        {"the help names the program", {"-?"}, 0, help("ode.exe"), "", {}, files().renamed_program()},
        {"--help as the value of -l names the log", run_args({}, {"-l", "--help"}), 0, block(), "",
         {{"--help", Log::HoldsBlock}}},
        {"-h is no help", run_args({}, {"-h"}), 0, block({{"grow", ""}}), ""},

        // The order ends the run before anything else is read or opened.
        {"order 0", run_args({{2, "0"}, {3, "x"}, {5, "x"}}, {"-l", "a.log"}), EXIT_BAD_ORDER, kBadOrder, "",
         {{"a.log", Log::Absent}}},
        {"order -1", run_args({{2, "-1"}}), EXIT_BAD_ORDER, kBadOrder, ""},
        {"order abc", run_args({{2, "abc"}}), EXIT_BAD_ORDER, kBadOrder, ""},
        {"order 1", run_args({{2, "1"}}), 0, block({{"rad", "1"}}), ""},
        {"order 1.5 reads as 1", run_args({{2, "1.5"}}), 0, block({{"rad", "1"}}), ""},
        // Numbers that do not fit their type do not convert, rather than wrap.
        {"order 2^32 + 1", run_args({{2, "4294967297"}}), EXIT_BAD_ORDER, kBadOrder, ""},
        {"order 2^31", run_args({{2, "2147483648"}}), EXIT_BAD_ORDER, kBadOrder, ""},
        {"depth 2^31", run_args({{3, "2147483648"}}), 0, kBadDepth + block({{"depth", "2"}}), ""},
        {"N 2^32 + 2", run_args({{7, "4294967298"}}), 0, kBadN + block({{"N", "100"}}), ""},
        {"N 99999999999", run_args({{7, "99999999999"}}), 0, kBadN + block({{"N", "100"}}), ""},
        {"I -2^31 - 1", run_args({{8, "-2147483649"}}), 0, kBadI + block({{"I", "100"}}), ""},
        {"Pc beyond the largest float", run_args({{5, "1e39"}}), 0, kBadPc + block({{"Pc", "0.800"}}), ""},
        {"Pm infinite or not a number", run_args({{5, "inf"}, {6, "nan"}}), 0,
         kBadPc + kBadPm + block({{"Pc", "0.800"}, {"Pm", "0.200"}}), ""},
        {"a probability too small for a float is 0", run_args({{6, "1e-60"}}), 0, block({{"Pm", "0.000"}}), ""},
        {"leading blanks and a plus", run_args({{2, " +1"}, {7, "\t+6"}}), 0,
         block({{"rad", "1"}, {"N", "6"}}), ""},

        {"depth 0", run_args({{3, "0"}}), 0, kBadDepth + block({{"depth", "2"}}), ""},
        {"depth -3", run_args({{3, "-3"}}), 0, kBadDepth + block({{"depth", "2"}}), ""},
        {"depth x", run_args({{3, "x"}}), 0, kBadDepth + block({{"depth", "2"}}), ""},

        {"right side ano", run_args({{4, "ano"}}), 0, block({{"prava", "ano"}}), ""},
        {"right side ANO", run_args({{4, "ANO"}}), 0, block(), ""},

        {"Pc x", run_args({{5, "x"}}), 0, kBadPc + block({{"Pc", "0.800"}}), ""},
        {"Pc out of range", run_args({{5, "1.5"}, {6, "-0.5"}}), 0, block({{"Pc", "1.500"}, {"Pm", "-0.500"}}),
         ""},
        {"Pc with a decimal comma reads as 0", run_args({{5, "0,8"}}), 0, block({{"Pc", "0.000"}}), ""},
        // To three decimals 0.0025 and 0.0065 round the other way as floats than as doubles.
        {"probabilities are floats", run_args({{5, "0.0025"}, {6, "0.0065"}}), 0,
         block({{"Pc", "0.002"}, {"Pm", "0.007"}}), ""},
        {"Pm x", run_args({{6, "x"}}), 0, kBadPm + block({{"Pm", "0.200"}}), ""},

        {"N x", run_args({{7, "x"}}), 0, kBadN + block({{"N", "100"}}), ""},
        {"N 0", run_args({{7, "0"}}), 0, kBadN + block({{"N", "100"}}), ""},
        {"N -4", run_args({{7, "-4"}}), 0, kBadN + block({{"N", "100"}}), ""},
        {"odd N 7 is raised", run_args({{7, "7"}}), 0, block({{"N", "8"}}), ""},
        {"odd N 1 is raised", run_args({{7, "1"}}), 0, block({{"N", "2"}}), ""},
        {"N 12abc reads as 12", run_args({{7, "12abc"}}), 0, block({{"N", "12"}}), ""},

        {"I x", run_args({{8, "x"}}), 0, kBadI + block({{"I", "100"}}), ""},
        {"I has no lower bound", run_args({{8, "-5"}}), 0, block({{"I", "-5"}}), ""},

        // An empty or blank argument is not a failed conversion: the initial value stays.
        {"empty arguments", run_args({{2, ""}, {3, " "}, {4, ""}, {5, ""}, {6, "\t"}, {9, ""}}), 0,
         block({{"depth", "2"}, {"Pc", "0.800"}, {"Pm", "0.200"}}), ""},
        {"empty N", run_args({{7, ""}}), 0, block({{"N", "100"}}), ""},
        {"empty I", run_args({{8, ""}}), 0, block({{"I", "100"}}), ""},

        {"other arguments are ignored", run_args({}, {"foo", "-L", "b.log", "-q"}), 0, block(),
         ignored("foo") + unknown("-L") + ignored("b.log") + unknown("-q"), {{"b.log", Log::Absent}}},
        {"log", run_args({}, {"-l", "a.log"}), 0, block(), "", {{"a.log", Log::HoldsBlock}}},
        // Every argument after the nine that is neither an option nor a value is named, at once.
        {"a mistyped seed leaves the run unseeded, and says so", run_args({}, {"-S", "7", "--seed", "3"}), 0,
         block(), unknown("-S") + ignored("7") + unknown("--seed") + ignored("3")},
        {"the warnings come before the data file is read", run_args({{1, "no/such.txt"}}, {"-q"}), EXIT_NO_FILE, "",
         unknown("-q") + "Vstupni soubor no/such.txt nelze otevrit!\n"},
        {"an empty argument", run_args({}, {""}), 0, block(), ignored("\"\"")},
        {"a value that looks like an option is a value", run_args({}, {"-e", "-q"}), 0, kBadTarget + block(), ""},
        {"an unknown option, then one without its value", run_args({}, {"-q", "-s"}), 0, block(),
         unknown("-q") + kIncomplete},
        {"only the last -l is opened", run_args({}, {"-l", "a.log", "x", "-l", "b.log"}), 0, block(), ignored("x"),
         {{"a.log", Log::Absent}, {"b.log", Log::HoldsBlock}}},
        {"-l takes -l as a name", run_args({}, {"-l", "-l"}), 0, block(), "", {{"-l", Log::HoldsBlock}}},
        {"trailing -l", run_args({}, {"-l"}), 0, block(), kIncomplete},
        {"trailing -l keeps an earlier log", run_args({}, {"-l", "a.log", "-l"}), 0, block(), kIncomplete,
         {{"a.log", Log::HoldsBlock}}},
        {"unopenable log", run_args({}, {"-l", "no/such.log"}), EXIT_UNWRITTEN, block(),
         "Soubor pro statistiku no/such.log nelze otevrit!\n"},
        {"a failing later -l leaves no log", run_args({}, {"-l", "a.log", "-l", "no/such.log"}), EXIT_UNWRITTEN,
         block(), "Soubor pro statistiku no/such.log nelze otevrit!\n", {{"a.log", Log::Absent}}},
        // The message comes once the data is in, after the data file's warning.
        {"unopenable log after the data file's warning",
         run_args({{1, files().file("off_grid.txt")}}, {"-l", "no/such.log"}), EXIT_UNWRITTEN, block(),
         "Varovani: cas vzorku 3 je 0.4, pri kroku 0.1 ocekavan 0.3\n" + kIntegrated +
             "Soubor pro statistiku no/such.log nelze otevrit!\n"},
        {"no log message when the data file fails", run_args({{1, "no/such.txt"}}, {"-l", "no/such.log"}),
         EXIT_NO_FILE, "", "Vstupni soubor no/such.txt nelze otevrit!\n"},

        {"seed, on console and log", run_args({}, {"-s", "4294967295", "-l", "a.log"}), 0,
         block({{"seed", "4294967295"}}), "", {{"a.log", Log::HoldsBlock}}},
        {"bad seed", run_args({}, {"-s", "abc"}), 0, kBadSeed + block(), ""},
        {"-s takes its argument", run_args({}, {"-s", "-l", "a.log"}), 0, kBadSeed + block(), ignored("a.log"),
         {{"a.log", Log::Absent}}},
        {"a later bad seed keeps the earlier", run_args({}, {"-s", "5", "-s", "abc"}), 0,
         kBadSeed + block({{"seed", "5"}}), ""},
        {"the last good seed counts", run_args({}, {"-s", "abc", "-s", "7", "-s", "9"}), 0,
         kBadSeed + block({{"seed", "9"}}), ""},
        {"a seed that does not fit", run_args({}, {"-s", "4294967296"}), 0, kBadSeed + block(), ""},
        {"a negative seed", run_args({}, {"-s", "-1"}), 0, kBadSeed + block(), ""},
        {"an empty seed", run_args({}, {"-s", ""}), 0, kBadSeed + block(), ""},
        {"a seed with blanks and a plus", run_args({}, {"-s", " +7"}), 0, block({{"seed", "7"}}), ""},
        {"threads that do not fit", run_args({}, {"-j", "4294967297"}), 0, kBadThreads + block(), ""},
        {"empty threads", run_args({}, {"-j", ""}), 0, kBadThreads + block(), ""},
        {"trailing -s", run_args({}, {"-s"}), 0, block(), kIncomplete},
        {"trailing -j", run_args({}, {"-j"}), 0, block(), kIncomplete},
        {"trailing -o", run_args({}, {"-o"}), 0, block(), kIncomplete},
        {"trailing -g", run_args({}, {"-g"}), 0, block(), kIncomplete},
        {"trailing -r", run_args({}, {"-r"}), 0, block(), kIncomplete},
        {"trailing -t", run_args({}, {"-t"}), 0, block(), kIncomplete},
        {"trailing -x", run_args({{1, files().file("table.csv")}}, {"-x"}), 0, block({{"y'", "2"}}), kIncomplete},
        {"trailing -y", run_args({{1, files().file("table.csv")}}, {"-y"}), 0, block({{"y'", "2"}}), kIncomplete},

        // Many runs always show their first seed.
        {"runs, on console and log", run_args({}, {"-r", "3", "-s", "5", "-l", "a.log"}), 0,
         block({{"seed", "5"}, {"runs", "3"}}), "", {{"a.log", Log::HoldsBlock}}},
        {"one run is a single search", run_args({}, {"-r", "1", "-s", "5"}), 0, block({{"seed", "5"}}), ""},
        {"runs 2.5 reads as 2", run_args({}, {"-r", "2.5", "-s", "5"}), 0, block({{"seed", "5"}, {"runs", "2"}}), ""},
        {"runs 0", run_args({}, {"-r", "0"}), 0, kBadRuns + block(), ""},
        {"runs -3", run_args({}, {"-r", "-3"}), 0, kBadRuns + block(), ""},
        {"runs x", run_args({}, {"-r", "x"}), 0, kBadRuns + block(), ""},
        {"empty runs", run_args({}, {"-r", ""}), 0, kBadRuns + block(), ""},
        {"runs that do not fit", run_args({}, {"-r", "99999999999"}), 0, kBadRuns + block(), ""},
        {"a bad -r gives one run", run_args({}, {"-r", "4", "-r", "x"}), 0, kBadRuns + block(), ""},

        {"refinement with its restart", run_args({}, {"-c", "3"}), 0, block({{"refine", "3"}, {"restart", "10"}}),
         ""},
        {"refinement without restart", run_args({}, {"-c", "3", "-n", "0"}), 0, block({{"refine", "3"}}), ""},
        {"restart alone", run_args({}, {"-n", "4"}), 0, block({{"restart", "4"}}), ""},
        {"refinement 0", run_args({}, {"-c", "0"}), 0, kBadRefine + block(), ""},
        {"a bad -c refines nothing", run_args({}, {"-c", "5", "-c", "x"}), 0, kBadRefine + block(), ""},
        {"a bad -n means no restart", run_args({}, {"-c", "5", "-n", "-1"}), 0, kBadRestart + block({{"refine", "5"}}),
         ""},
        {"growth of every tree and subtree mutation", run_args({}, {"-h", "-b"}), 0,
         block({{"grow", ""}, {"subtree", ""}}), ""},
        {"the recommended job", run_args({}, {"-a", "0", "-s", "5"}), 0,
         recommended_block(),
         "Vypocet ukoncen po 0 s.\n"},
        {"the recommended job keeps what is given",
         run_args({}, {"-r", "2", "-c", "4", "-n", "0", "-w", "0", "-k", "5", "-a", "9", "-s", "5"}), 0,
         block({{"seed", "5"},
                {"limit", "9"},
                {"runs", "2"},
                {"refine", "4"},
                {"g", "ne v lichych bezich, ano v sudych"},
                {"deep", "5"}}),
         ""},
        {"the recommended job with g begins with it", run_args({{4, "ano"}}, {"-r", "2", "-a", "9", "-s", "5"}), 0,
         block({{"prava", "ano"},
                {"seed", "5"},
                {"limit", "9"},
                {"runs", "2"},
                {"refine", "20"},
                {"restart", "10"},
                {"g", "ano v lichych bezich, ne v sudych"},
                {"proposals", "30"},
                {"deep", "20"}}),
         ""},
        {"a bad -a", run_args({}, {"-a", "-1"}), 0, kBadRecommended + block(), ""},
        {"trailing -c", run_args({}, {"-c"}), 0, block(), kIncomplete},
        {"trailing -a", run_args({}, {"-a"}), 0, block(), kIncomplete},

        {"proposals and a deep share", run_args({}, {"-w", "12", "-k", "100"}), 0,
         block({{"proposals", "12"}, {"deep", "100"}}), ""},
        {"no proposals, no deep share", run_args({}, {"-w", "0", "-k", "0"}), 0, block(), ""},
        {"proposals -1", run_args({}, {"-w", "-1"}), 0, kBadProposals + block(), ""},
        {"a bad -w means none", run_args({}, {"-w", "5", "-w", "x"}), 0, kBadProposals + block(), ""},
        {"a share above 100", run_args({}, {"-k", "101"}), 0, kBadDeep + block(), ""},
        {"a bad -k means none", run_args({}, {"-k", "30", "-k", ""}), 0, kBadDeep + block(), ""},
        {"a bad -w or -k under -a stays without", run_args({}, {"-w", "x", "-k", "-5", "-a", "0", "-s", "5"}), 0,
         kBadProposals + kBadDeep +
             block({{"seed", "5"},
                    {"limit", "0"},
                    {"runs", "1000000"},
                    {"refine", "20"},
                    {"restart", "10"},
                    {"g", "ne v lichych bezich, ano v sudych"}}),
         "Vypocet ukoncen po 0 s.\n"},
        {"trailing -w", run_args({}, {"-w"}), 0, block(), kIncomplete},
        {"trailing -k", run_args({}, {"-k"}), 0, block(), kIncomplete},

        {"functions", run_args({}, {"-f", "sin,cos,exp"}), 0, block({{"functions", "sin,cos,exp"}}), ""},
        {"functions in the table's order", run_args({}, {"-f", "log,exp,sin,exp"}), 0,
         block({{"functions", "sin,exp,log"}}), ""},
        {"the default functions given", run_args({}, {"-f", "cos,sin"}), 0, block({{"functions", "sin,cos"}}), ""},
        {"a function it does not know", run_args({}, {"-f", "sin,tan"}), 0, kBadFunctions + block(), ""},
        {"no function", run_args({}, {"-f", ""}), 0, kBadFunctions + block(), ""},
        {"an empty name", run_args({}, {"-f", "sin,,cos"}), 0, kBadFunctions + block(), ""},
        {"a bad -f falls back to the default", run_args({}, {"-f", "exp", "-f", "Sin"}), 0, kBadFunctions + block(),
         ""},
        {"the functions after the columns", run_args({{1, files().file("table.csv")}}, {"-f", "log", "-y", "napeti"}),
         0, block({{"y", "napeti"}, {"functions", "log"}, {"y'", "2"}}), ""},
        {"trailing -f", run_args({}, {"-f"}), 0, block(), kIncomplete},

        {"longest tree", run_args({}, {"-m", "20"}), 0, block({{"max", "20"}}), ""},
        {"longest tree 0", run_args({}, {"-m", "0"}), 0, kBadMax + block(), ""},
        {"longest tree x", run_args({}, {"-m", "x"}), 0, kBadMax + block(), ""},
        {"a bad -m keeps the earlier", run_args({}, {"-m", "5", "-m", ""}), 0, kBadMax + block({{"max", "5"}}), ""},
        {"target", run_args({}, {"-e", "0.5"}), 0, block({{"target", "0.5"}}), ""},
        {"target x", run_args({}, {"-e", "x"}), 0, kBadTarget + block(), ""},
        {"target not a number", run_args({}, {"-e", "nan"}), 0, kBadTarget + block(), ""},
        {"target beyond the largest double", run_args({}, {"-e", "1e400"}), 0, kBadTarget + block(), ""},
        {"a bad -e keeps the earlier", run_args({}, {"-e", "1e-3", "-e", "?"}), 0,
         kBadTarget + block({{"target", "0.001"}}), ""},
        {"time limit", run_args({}, {"-t", "30"}), 0, block({{"limit", "30"}}), ""},
        {"time limit 0", run_args({}, {"-t", "0"}), 0, block({{"limit", "0"}}), ""},
        {"negative time limit", run_args({}, {"-t", "-1"}), 0, kBadLimit + block(), ""},
        {"infinite time limit", run_args({}, {"-t", "inf"}), 0, kBadLimit + block(), ""},
        {"empty time limit", run_args({}, {"-t", ""}), 0, kBadLimit + block(), ""},
        // A duration: seconds, or a number with the unit s, m or h; nothing else after the number.
        {"time limit in minutes", run_args({}, {"-t", "2m"}), 0, block({{"limit", "120"}}), ""},
        {"time limit in hours", run_args({}, {"-t", "1.5h"}), 0, block({{"limit", "5400"}}), ""},
        {"time limit in seconds, blanks around the unit", run_args({}, {"-t", " 90 s "}), 0,
         block({{"limit", "90"}}), ""},
        {"half a minute", run_args({}, {"-t", "0.5m"}), 0, block({{"limit", "30"}}), ""},
        {"a unit that is none", run_args({}, {"-t", "5x"}), 0, kBadLimit + block(), ""},
        {"text after the number", run_args({}, {"-t", "2abc"}), 0, kBadLimit + block(), ""},
        {"two units", run_args({}, {"-t", "1ms"}), 0, kBadLimit + block(), ""},
        {"a decimal comma", run_args({}, {"-t", "2,5"}), 0, kBadLimit + block(), ""},
        {"a unit without a number", run_args({}, {"-t", "m"}), 0, kBadLimit + block(), ""},
        {"hours beyond the largest double", run_args({}, {"-t", "1e308h"}), 0, kBadLimit + block(), ""},
        {"the recommended job of a minute", run_args({}, {"-a", "1m", "-r", "1", "-s", "5"}), 0,
         block({{"seed", "5"}, {"limit", "60"}, {"refine", "20"}, {"restart", "10"}, {"proposals", "30"},
                {"deep", "20"}}),
         ""},
        {"the recommended job of no hours", run_args({}, {"-a", "0h", "-s", "5"}), 0,
         recommended_block(),
         "Vypocet ukoncen po 0 s.\n"},
        {"a bad unit of -a", run_args({}, {"-a", "5x"}), 0, kBadRecommended + block(), ""},
        {"the limits in their order", run_args({}, {"-t", "1.5", "-e", "2", "-m", "3", "-r", "2", "-s", "4"}), 0,
         block({{"seed", "4"}, {"max", "3"}, {"target", "2"}, {"limit", "1.5"}, {"runs", "2"}}), ""},

        // The data file; no log is created before it has been read.
        {"missing data file", run_args({{1, "no/such.txt"}}, {"-l", "a.log"}), EXIT_NO_FILE, "",
         "Vstupni soubor no/such.txt nelze otevrit!\n", {{"a.log", Log::Absent}}},
        {"a folder as the data file", run_args({{1, files().file("")}}, {"-l", "a.log"}), EXIT_NO_FILE, "",
         "Vstupni soubor " + files().file("") + " nelze otevrit!\n", {{"a.log", Log::Absent}}},
        {"bad initial line", run_args({{1, files().file("bad_initial.txt")}}), EXIT_BAD_INITIAL, "",
         "Chyba pri cteni pocat. podminek!"},
        {"order 3 on odesample's data", run_args({{2, "3"}}), EXIT_BAD_INITIAL, "",
         "Chyba pri cteni pocat. podminek!"},
        {"bad sample line", run_args({{1, files().file("bad_sample.txt")}}, {"-l", "a.log"}), EXIT_BAD_SAMPLE, "",
         "Chyba pri cteni vstupnich dat!Radek: 0.2 x", {{"a.log", Log::Absent}}},
        {"a value with a decimal comma", run_args({{1, files().file("comma.txt")}}), EXIT_BAD_SAMPLE, "",
         "Chyba pri cteni vstupnich dat!Radek: 0.1 0,0979"},
        {"a line that would steer the terminal", run_args({{1, files().file("escapes.txt")}}), EXIT_BAD_SAMPLE, "",
         "Chyba pri cteni vstupnich dat!Radek: ?]0;pwned??[2J?[31mred"},
#ifdef __linux__
        // Reading this file fails before its end (at an address that is not mapped).
        {"a read that fails", run_args({{1, "/proc/self/mem"}}, {"-l", "a.log"}), EXIT_BAD_SAMPLE, "",
         "Chyba pri cteni souboru /proc/self/mem!\n", {{"a.log", Log::Absent}}},
#endif
        {"no sample", run_args({{1, files().file("no_samples.txt")}}), EXIT_NO_SAMPLES, "",
         "Chyba: vstupni data musi obsahovat alespon jeden vzorek s casem vetsim nez 0!\n"},
        {"samples off the grid are warned about", run_args({{1, files().file("off_grid.txt")}}), 0, block(),
         "Varovani: cas vzorku 3 je 0.4, pri kroku 0.1 ocekavan 0.3\n" + kIntegrated},

        // A table, its columns, and the derivatives nobody measured.
        {"a table estimates y'", run_args({{1, files().file("table.csv")}}, {"-l", "a.log"}), 0,
         block({{"y'", "2"}}), "", {{"a.log", Log::HoldsBlock}}},
        {"columns by name and number", run_args({{1, files().file("table.csv")}}, {"-y", "napeti", "-x", "1"}), 0,
         block({{"x", "1"}, {"y", "napeti"}, {"y'", "2"}}), ""},
        {"a column that is not there", run_args({{1, files().file("table.csv")}}, {"-y", "proud", "-l", "a.log"}),
         EXIT_BAD_SAMPLE, "", "Chyba: sloupec proud v tabulce neni!\n", {{"a.log", Log::Absent}}},
        {"-x on a file of lines", run_args({}, {"-x", "1"}), EXIT_BAD_SAMPLE, "",
         "Chyba: sloupce -x a -y lze zvolit jen v tabulce oddelene strednikem, carkou nebo tabulatorem!\n"},
        {"-i estimates y'", run_args({{1, files().file("no_derivative.txt")}}, {"-i"}), 0, block({{"y'", "2"}}), ""},
        {"-i of order 1 estimates nothing", run_args({{1, files().file("no_derivative.txt")}, {2, "1"}}, {"-i"}), 0,
         block({{"rad", "1"}}), ""},
        {"without -i y' is missing", run_args({{1, files().file("no_derivative.txt")}}), EXIT_BAD_INITIAL, "",
         "Chyba pri cteni pocat. podminek!"},
        {"-i replaces y' of line 1", run_args({}, {"-i"}), 0, block({{"y'", "1.056896582"}}), ""},
        // What instruments write: tabs, comments, a row without its signal, lines ended by CR.
        {"an instrument's table", run_args({{1, files().file("instrument.tsv")}}, {"-y", "napeti"}), 0,
         block({{"y", "napeti"}, {"y'", "2"}}),
         "Varovani: radek 4 tabulky nema cas nebo signal, preskakuji jej\n"
         "Reseni rovnic se integruje od casu 0 do casu kazdeho vzorku s krokem nejvyse 0.1\n"},
        {"lines ended by CR alone", run_args({{1, files().file("cr_only.txt")}}), 0, block(), ""},
    };
}

// Checks one log in the folder of a finished run. `param_block` must be the bare block, without
// messages printed before it, because a log starts with the block itself.
void expect_log(const TempDir &dir, const std::string &name, Log expected, const std::string &param_block)
{
    // Names the log in failure messages, as a row can list more than one.
    SCOPED_TRACE("log " + name);
    const std::string path = dir.file(name);
    const bool exists = std::filesystem::exists(path);
    // The checks do not stop at the first failure, so a missing file is reported through its
    // existence and through its content.
    switch (expected) {
    case Log::Absent:
        EXPECT_FALSE(exists);
        break;
    case Log::Empty:
        EXPECT_TRUE(exists);
        EXPECT_EQ(read_file(path), "");
        break;
    case Log::HoldsBlock:
        EXPECT_TRUE(exists);
        // Only the beginning is compared, since the statistics of the search follow the block in
        // the same file.
        EXPECT_EQ(read_file(path).substr(0, param_block.size()), param_block);
        break;
    }
}

/// The block without the messages printed before it.
std::string block_part(const std::string &out)
{
    // Messages such as kBadSeed come before the block on the console but are not part of the log.
    // Searching for the block's title skips however many there are.
    const size_t start = out.find("Parametry algoritmu:");
    // Text without a block, such as the usage, gives an empty string. Every file starts with that,
    // so a row that expects HoldsBlock must have a block in its `out`.
    return start == std::string::npos ? "" : out.substr(start);
}

} // namespace

// Starts the real program for each row and compares everything a user would see: exit code, both
// output streams and the files left behind. The checks do not stop the loop, so one run of the
// test reports all the failing rows.
TEST(CommandLine, ArgumentsGiveTheirMessagesExitCodesAndLogs)
{
    for (const CliCase &c : cli_cases()) {
        SCOPED_TRACE(c.name);
        // A new folder for each row. Many rows use the same name a.log, and a log left by one row
        // would break the next one that expects none.
        TempDir workdir;
        const ProcessResult r = run_program(c.program, c.args, workdir.path());
        // The row holds the value that main returns; shell_status turns it into the form in which
        // run_program reports it.
        EXPECT_EQ(r.exit_code, shell_status(c.exit_code));
        // What a run that searches prints after the parameter block is the search's.
        const std::string out = r.out.substr(0, r.out.find("************************"));
        // If the output has no line of stars, find gives npos and substr keeps the whole text.
        // Usage, help and runs that fail early are therefore compared in full.
        EXPECT_EQ(out, c.out);
        // The rows do not mention the warning that without_answer_warning takes out, so a row that
        // has other messages lists just those.
        EXPECT_EQ(without_answer_warning(r.err), c.err);
        // The block is taken from the expected output, not the printed one, so console and log are
        // each checked against the same independent text.
        for (const auto &[name, expected] : c.logs)
            expect_log(workdir, name, expected, block_part(c.out));
    }
}

namespace {

/// What a file of the run's folder must hold afterwards.
enum class Kept { Absent, Old, Written };

// One run in which an output may share its file with the data or with another output. `data` takes
// the place of the first argument, and names are relative to the run's folder, as a user would
// type them.
struct SharedCase {
    std::string name;
    /// The data file's name, then the options; the folder holds data.dat (the
    /// reference data), bad.dat (an unreadable initial line), old.txt and
    /// link.dat (a link to data.dat).
    std::string data;
    std::vector<std::string> options;
    int exit_code;
    // Compared exactly. When two outputs are refused, both messages appear, the table's before the
    // picture's.
    std::string err;
    /// Files besides data.dat, which must always keep its content.
    std::map<std::string, Kept> kept = {};
};

// The message repeats the name as typed, so a refused "./sub/../data.dat" is not shown as
// data.dat, although both lead to the same file.
std::string refused(const std::string &name)
{
    return "Soubor " + name + " nelze pouzit pro vystup, je to vstupni soubor nebo jiny vystup!\n";
}

// The rows reach the same file by its name, by a detour through a folder and by a link, so
// comparing names as text would not be enough. A refused output ends in EXIT_UNWRITTEN, yet the
// outputs accepted before it are still written. Files from an earlier run are kept if the data
// file cannot be read.
std::vector<SharedCase> shared_cases()
{
    return {
        {"a log over the data file", "data.dat", {"-l", "data.dat"}, EXIT_UNWRITTEN, refused("data.dat")},
        {"through another path", "data.dat", {"-l", "./sub/../data.dat"}, EXIT_UNWRITTEN,
         refused("./sub/../data.dat")},
        {"through a link", "data.dat", {"-l", "link.dat"}, EXIT_UNWRITTEN, refused("link.dat")},
        {"a table and a picture over the data file", "link.dat", {"-o", "data.dat", "-g", "./data.dat"},
         EXIT_UNWRITTEN, refused("data.dat") + refused("./data.dat")},
        {"an earlier -l over the data file is never opened", "data.dat", {"-l", "data.dat", "-l", "new.txt"}, 0,
         "", {{"new.txt", Kept::Written}}},
        {"a table over the log keeps the log", "data.dat", {"-l", "old.txt", "-o", "old.txt"}, EXIT_UNWRITTEN,
         refused("old.txt"), {{"old.txt", Kept::Written}}},
        {"two outputs to one new file: the first keeps it", "data.dat", {"-o", "new.txt", "-g", "sub/../new.txt"},
         EXIT_UNWRITTEN, refused("sub/../new.txt"), {{"new.txt", Kept::Written}}},
        {"a mistyped data file leaves the old log", "dat.dat", {"-l", "old.txt"}, EXIT_NO_FILE,
         "Vstupni soubor dat.dat nelze otevrit!\n", {{"old.txt", Kept::Old}}},
        {"an unreadable data file leaves the old log", "bad.dat", {"-l", "old.txt", "-o", "new.txt"},
         EXIT_BAD_INITIAL, "Chyba pri cteni pocat. podminek!", {{"old.txt", Kept::Old}, {"new.txt", Kept::Absent}}},
        {"an earlier -l is not emptied", "data.dat", {"-l", "old.txt", "-l", "new.txt"}, 0, "",
         {{"old.txt", Kept::Old}, {"new.txt", Kept::Written}}},
    };
}

} // namespace

// Each row gets the same set of files, and afterwards their content shows which ones the run
// touched. Looking at the messages alone would not prove that a refused file had kept its data.
TEST(CommandLine, OutputsNeverWriteOverTheDataFileOrOneAnother)
{
    for (const SharedCase &c : shared_cases()) {
        SCOPED_TRACE(c.name);
        // Rebuilt for every row, because a run may overwrite old.txt or create new.txt.
        TempDir dir;
        write_file(dir.file("data.dat"), reference_data());
        write_file(dir.file("bad.dat"), "0 1\n0.1 0.5\n");
        // A short, known text: still finding exactly "old\n" after the run proves that the file
        // was neither emptied nor written.
        write_file(dir.file("old.txt"), "old\n");
        // The target is relative, and a link's target is looked up from the folder that holds the
        // link, so it leads to the data.dat next to it.
        std::filesystem::create_symlink("data.dat", dir.file("link.dat"));
        // The folder stays empty but has to exist: the system resolves "sub/.." step by step, and
        // a path through a missing folder would not open at all.
        std::filesystem::create_directory(dir.file("sub"));
        // The data file is named relative to the run's folder, unlike in run_args. The fixed seed
        // makes the search the same on every run, so what it prints cannot change with the clock.
        std::vector<std::string> args = {c.data, "2", "3", "ne", "0.7", "0.3", "2", "0", "CTVERCE", "-s", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());

        const ProcessResult r = run_program(ODESEARCH_BIN, args, dir.path());
        EXPECT_EQ(r.exit_code, shell_status(c.exit_code));
        // Standard error is compared here without taking anything out, so with seed 1 the run may
        // print nothing but the listed messages.
        EXPECT_EQ(r.err, c.err);
        // Checked for every row, including those in which no output is refused.
        EXPECT_EQ(read_file(dir.file("data.dat")), reference_data());
        for (const auto &[name, kept] : c.kept) {
            SCOPED_TRACE(name);
            const std::string content = read_file(dir.file(name));
            switch (kept) {
            case Kept::Absent:
                EXPECT_FALSE(std::filesystem::exists(dir.file(name)));
                break;
            case Kept::Old:
                EXPECT_EQ(content, "old\n");
                break;
            case Kept::Written:
                // Two conditions are needed. A file that was only opened and emptied also differs
                // from "old\n", but it fails the size check; more than 100 bytes means that real
                // output arrived.
                EXPECT_NE(content, "old\n");
                EXPECT_GT(content.size(), 100u);
                break;
            }
        }
    }
}

// Both kinds of slash count on every system and the later one wins: "a/b\\c" and "a\\b/c" both
// give "c". A path that ends in a slash gives an empty name.
TEST(CommandLine, ProgramNameIsTheLastPathComponent)
{
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"odesearch", "odesearch"},
        {"/usr/local/bin/odesearch", "odesearch"},
        {"C:\\bin\\odesearch.exe", "odesearch.exe"},
        {"a/b\\c", "c"},
        {"a\\b/c", "c"},
        {"dir/", ""},
    };
    for (const auto &[argv0, name] : cases) {
        SCOPED_TRACE(argv0);
        EXPECT_EQ(program_name(argv0), name);
    }
}

namespace {

/// argv for `args` after the program name; the strings live as long as the object.
class Argv {
public:
    // Takes the arguments by value and moves them in, so the object owns its strings and a caller
    // may pass a temporary such as run_args().
    explicit Argv(std::vector<std::string> args) : strings_(std::move(args))
    {
        // The program name goes in before any pointer is taken. Inserting moves the strings, and a
        // short string keeps its characters inside the object, so pointers collected earlier would
        // no longer be valid.
        strings_.insert(strings_.begin(), "odesearch");
        for (std::string &s : strings_)
            pointers_.push_back(s.data());
        // As for main, argv[argc] is a null pointer. It is not counted by argc(), which uses the
        // number of strings.
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings_.size()); }
    char **argv() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    // Points into strings_. Do not copy an Argv or change its strings after construction: the
    // copied or old pointers would still lead to the former characters.
    std::vector<char *> pointers_;
};

} // namespace

TEST(CommandLine, MethodWordsAreCaseSensitive)
{
    // Only the exact words select a method. Lower case, an empty argument or one extra letter give
    // CTVERCE, the default.
    const std::vector<std::pair<std::string, TMetoda>> cases = {
        {"CTVERCE", CTVERCE}, {"KORELACE", KORELACE}, {"VAZSOUCET", VAZSOUCET},
        {"korelace", CTVERCE}, {"", CTVERCE},          {"VAZSOUCETX", CTVERCE},
    };
    for (const auto &[word, method] : cases) {
        SCOPED_TRACE(word);
        Argv a(run_args({{9, word}}));
        RunParams p;
        // An unknown word is no error: parsing must still return 0. The assertion stops here
        // otherwise, as the fields would then mean nothing.
        ASSERT_EQ(parse_command_line(a.argc(), a.argv(), p), 0);
        EXPECT_EQ(p.zadana_metoda, method);
    }
}

namespace {

/// The parameters that the options after the nine arguments set.
auto option_fields(const RunParams &p)
{
    // One tuple lets a single comparison cover all of these fields, so an option that also changes
    // something it should not is noticed. The field of a new option has to be added here to be
    // watched. What the nine arguments set is left out, because the expected object is not given
    // those values.
    return std::make_tuple(p.log_file, p.has_seed, p.seed, p.threads, p.csv_file, p.plot_file, p.runs,
                           p.max_length, p.has_target, p.target, p.refine, p.has_time_limit, p.time_limit,
                           p.refinement.every, p.restart_after, p.grow_all, p.subtree_mutation, p.functions,
                           p.has_functions, p.alternate_g, p.proposals, p.has_proposals, p.deep_share,
                           p.has_deep_share);
}

// A row says how the parameters differ from those of a run without options. `expect` is a plain
// function pointer, so its lambda cannot capture anything; every value has to be written in its
// body.
struct OptionCase {
    std::string name;
    std::vector<std::string> options;
    /// Turns the parameters of no options into the expected ones.
    void (*expect)(RunParams &p);
};

/// The parameters of the recommended job of `limit` seconds, nothing else given.
void recommended(RunParams &p, double limit)
{
    // With -a alone, the flags has_proposals and has_deep_share stay as they are by default,
    // although the numbers change: they are not among the fields set here, and the comparison
    // covers them.
    p.runs = RECOMMENDED_RUNS;
    p.has_time_limit = true;
    p.time_limit = limit;
    p.refinement.every = DEFAULT_REFINE_EVERY;
    p.restart_after = DEFAULT_RESTART_AFTER;
    p.proposals = DEFAULT_PROPOSALS;
    p.deep_share = DEFAULT_DEEP_SHARE;
    p.refine = true;
    // Makes the runs take turns between searching with and without the right side, beginning with
    // the setting of the fourth argument.
    p.alternate_g = true;
}

// These rows call the parser directly, without starting the program. They can therefore check
// parameters that the block does not show, such as the number of threads and the names of the
// output files.
std::vector<OptionCase> option_cases()
{
    // Three rules return in many rows: the last good value of an option counts, a bad value is
    // replaced by the default or leaves the earlier one, depending on the option, and options
    // given explicitly win over what -a would set, in any order.
    return {
        {"no options", {}, [](RunParams &) {}},
        {"threads", {"-j", "4"}, [](RunParams &p) { p.threads = 4; }},
        {"a bad -j keeps the earlier", {"-j", "3", "-j", "0"}, [](RunParams &p) { p.threads = 3; }},
        {"refined", {"-p"}, [](RunParams &p) { p.refine = true; }},
        {"-p takes no value", {"-p", "-s", "5"}, [](RunParams &p) {
             // If -p took a value, it would swallow "-s", and the seed would stay unset with 5
             // left over. The seed in the expected result rules that out.
             p.refine = true;
             p.has_seed = true;
             p.seed = 5;
         }},
        {"the last -o and -g count", {"-o", "a.csv", "-g", "b.svg", "-o", "c.csv"}, [](RunParams &p) {
             p.csv_file = "c.csv";
             p.plot_file = "b.svg";
         }},
        {"a value that looks like a flag is a value", {"-o", "-p", "-g", "-l"}, [](RunParams &p) {
             // "-p" and "-l" are file names here, so neither refinement nor a log may be switched
             // on.
             p.csv_file = "-p";
             p.plot_file = "-l";
         }},
        {"log", {"-l", "a.log"}, [](RunParams &p) { p.log_file = "a.log"; }},
        {"runs", {"-r", "4"}, [](RunParams &p) { p.runs = 4; }},
        {"a bad -r falls back to one run", {"-r", "4", "-r", "x"}, [](RunParams &) {}},
        {"longest tree", {"-m", "7"}, [](RunParams &p) { p.max_length = 7; }},
        {"functions", {"-f", "exp,cos"}, [](RunParams &p) {
             // Given as "exp,cos" but stored in the order of the program's own table, with COS
             // first.
             p.functions = {COS, EXP};
             p.has_functions = true;
         }},
        {"a bad -f keeps the default", {"-f", "log", "-f", "x"}, [](RunParams &) {}},
        {"target", {"-e", "-0.25"}, [](RunParams &p) {
             // A target may be negative; unlike the time limit, it has no lower bound.
             p.has_target = true;
             p.target = -0.25;
         }},
        {"no time at all", {"-t", "0"}, [](RunParams &p) { p.has_time_limit = true; }},
        {"a bad -t keeps the earlier", {"-t", "2.5", "-t", "-1"}, [](RunParams &p) {
             // The bad "-1" is dropped and the limit of 2.5 s stays. Compare -r, where a bad value
             // goes back to one run.
             p.has_time_limit = true;
             p.time_limit = 2.5;
         }},
        {"a trailing option leaves its value", {"-m", "7", "-m"}, [](RunParams &p) { p.max_length = 7; }},
        {"-c brings the restart, in any order with -n", {"-n", "3", "-c", "5"}, [](RunParams &p) {
             // -n stands before -c and must still win: the default restart that -c brings may only
             // fill in when no -n is given anywhere.
             p.refinement.every = 5;
             p.restart_after = 3;
         }},
        {"-c alone", {"-c", "5"}, [](RunParams &p) {
             p.refinement.every = 5;
             p.restart_after = DEFAULT_RESTART_AFTER;
         }},
        {"-h and -b take no value", {"-h", "-b", "-s", "5"}, [](RunParams &p) {
             p.grow_all = true;
             p.subtree_mutation = true;
             p.has_seed = true;
             p.seed = 5;
         }},
        {"-a before or after, the given options win", {"-a", "30", "-t", "5"}, [](RunParams &p) {
             // The limit of -t replaces the 30 s of -a, and the rest of the recommended settings
             // stay.
             recommended(p, 5);
         }},
        {"-a with a unit", {"-a", "1m"}, [](RunParams &p) {
             recommended(p, 60);
         }},
        {"a single search under -a goes with the g asked for", {"-a", "30", "-r", "1"}, [](RunParams &p) {
             // Written out instead of calling recommended(), because two fields differ: a single
             // run leaves `runs` at its default, and with nothing to take turns with, alternate_g
             // stays off.
             p.has_time_limit = true;
             p.time_limit = 30;
             p.refinement.every = DEFAULT_REFINE_EVERY;
             p.restart_after = DEFAULT_RESTART_AFTER;
             p.proposals = DEFAULT_PROPOSALS;
             p.deep_share = DEFAULT_DEEP_SHARE;
             p.refine = true;
         }},
        {"-? and --help set nothing", {"-?", "--help"}, [](RunParams &) {}},
        {"a bad -r under -a", {"-a", "30", "-r", "0"}, [](RunParams &p) {
             // A bad -r counts as not given here, so the job keeps its recommended number of runs
             // and does not fall to one.
             recommended(p, 30);
         }},
    };
}

} // namespace

TEST(CommandLine, OptionsSetTheirParameters)
{
    for (const OptionCase &c : option_cases()) {
        SCOPED_TRACE(c.name);
        Argv a(run_args({}, c.options));
        RunParams p;
        // Parsing must succeed for bad values and trailing options too: after the nine arguments
        // nothing is fatal at this stage.
        ASSERT_EQ(parse_command_line(a.argc(), a.argv(), p), 0);
        // Starts from the defaults, and `expect` applies only the row's changes. A changed default
        // is therefore followed by both sides and does not break the rows.
        RunParams expected;
        c.expect(expected);
        EXPECT_EQ(option_fields(p), option_fields(expected));
    }
}

// Help is asked for by "-?" or "--help" in any place where an argument or an option can stand,
// even among too few arguments. As the value of another option, as in "-l --help", it is an
// ordinary value. Other spellings and "-h" do not count.
TEST(CommandLine, HelpIsAskedWhereAnArgumentOrAnOptionStands)
{
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{}, false},
        {{"--help"}, true},
        {{"-?"}, true},
        {{"data.txt", "2", "--help"}, true},
        {run_args({{9, "-?"}}), true},
        {run_args({}, {"--help"}), true},
        {run_args({}, {"-p", "-?"}), true},
        {run_args({}, {"-l", "--help"}), false},
        {run_args({}, {"-s", "-?", "-p"}), false},
        {run_args(), false},
        {{"-help"}, false},
        {{"--HELP"}, false},
        {{"-h"}, false},
    };
    for (const auto &[args, asked] : cases) {
        Argv a(args);
        // A vector cannot be streamed into the trace, so it is turned into text first.
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(help_asked(a.argc(), a.argv()), asked);
    }
}

namespace {

/// The words of `text` between backticks, each without what follows its first blank.
std::vector<std::string> quoted_flags(const std::string &text)
{
    std::vector<std::string> flags;
    // `open` moves from one opening backtick to the next; the backticks in `text` must come in
    // pairs.
    for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
        const size_t close = text.find('`', open + 1);
        const std::string word = text.substr(open + 1, close - open - 1);
        // For "`-l SOUBOR`" the word is "-l SOUBOR" and the flag "-l". A word without a blank is
        // kept whole, as find then gives npos.
        flags.push_back(word.substr(0, word.find(' ')));
        // Continues from the closing backtick, which would otherwise be taken for the next opening
        // one.
        open = close;
    }
    return flags;
}

/// The flags of the README's table of options, in its order.
std::vector<std::string> manual_flags()
{
    // The manual is found from the folder of the test data, two levels up, so the test follows the
    // source tree and not the folder it is started in.
    std::istringstream readme(read_file(std::string(TEST_DATA_DIR) + "/../../README.md"));
    std::vector<std::string> flags;
    bool in_table = false;
    for (std::string line; std::getline(readme, line);) {
        // The table is recognised by its exact heading line and ends at the first empty line. The
        // line of dashes under the heading is skipped because it does not start with "| `".
        // Rewording the heading leaves the list empty, and the caller's size check fails.
        if (line == "| option | meaning |")
            in_table = true;
        else if (line.empty())
            in_table = false;
        else if (in_table && line.rfind("| `", 0) == 0) {
            // Only the first cell is searched: the search for " |" starts at 2, behind the opening
            // "| ". Flags mentioned in the description are not counted, while a cell that names
            // two flags gives both.
            const std::vector<std::string> row = quoted_flags(line.substr(0, line.find(" |", 2)));
            flags.insert(flags.end(), row.begin(), row.end());
        }
    }
    return flags;
}

} // namespace

// The help is made from the table the parser reads, so it cannot lose an
// option; the manual's table is held to it here.
TEST(CommandLine, HelpListsEveryOptionOfTheManual)
{
    const ProcessResult r = run_program(ODESEARCH_BIN, {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // usage() already ends its last line, so the extra line feed leaves an empty line between the
    // usage and the title of the options.
    const std::string heading = usage("odesearch") + "\nPrepinace za devatym argumentem:\n";
    // Has to stop the test on failure: the next step cuts off heading.size() characters, which
    // only makes sense once they are known to be the heading.
    ASSERT_EQ(r.out.substr(0, heading.size()), heading);
    std::istringstream lines(r.out.substr(heading.size()));
    std::vector<std::string> flags;
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        // "-l SOUBOR  ... what it does": the dots under those of the usage.
        EXPECT_EQ(line.substr(10, 5), " ... ");
        // The flag column takes 10 characters and the dots 5, so a length above 15 means that the
        // option has a description.
        EXPECT_GT(line.size(), 15u);
        flags.push_back(line.substr(0, line.find(' ')));
    }
    const std::vector<std::string> manual = manual_flags();
    // Guards the comparison below: if the manual's table were not found, this tells so directly
    // instead of showing two lists that differ.
    ASSERT_GE(manual.size(), 18u);
    // Compares the order as well as the set, so an option must stand in the same place in the
    // program's table and in the manual.
    EXPECT_EQ(flags, manual);
}

TEST(CommandLine, SeedReplacesTheClockSeed)
{
    const std::vector<std::pair<std::vector<std::string>, unsigned>> cases = {
        {{"-s", "42"}, 42u},
        {{"-s", "5", "-s", "abc"}, 5u},
    };
    for (const auto &[options, seed] : cases) {
        // options[1] is the first seed given, which is enough to tell the two rows apart.
        SCOPED_TRACE(options[1]);
        Argv a(run_args({}, options));
        RunParams p;
        MeasuredData data;
        RunOutputs outputs;
        // Goes through prepare_run, not just the parser, because the clock seed tested below is
        // not set until a run is prepared. This also reads the real data file.
        ASSERT_EQ(prepare_run(a.argc(), a.argv(), p, data, outputs), 0);
        EXPECT_TRUE(p.has_seed);
        EXPECT_EQ(p.seed, seed);
    }

    // Without -s the seed is the clock's, read when the run starts.
    Argv a(run_args());
    RunParams p;
    MeasuredData data;
    RunOutputs outputs;
    // Reading the clock before and after encloses the moment at which the seed is taken. The test
    // passes even if a second ends in between, where a comparison with a single reading would fail
    // now and then.
    const auto before = static_cast<unsigned>(std::time(nullptr));
    ASSERT_EQ(prepare_run(a.argc(), a.argv(), p, data, outputs), 0);
    const auto after = static_cast<unsigned>(std::time(nullptr));
    // The clock's seed must not look like a given one.
    EXPECT_FALSE(p.has_seed);
    EXPECT_TRUE(p.seed >= before && p.seed <= after) << p.seed;
}

TEST(ParameterBlock, PrintsEveryParameter)
{
    // The largest 32-bit unsigned number: printed as a signed one it would come out as -1.
    const unsigned seed = 4294967295u;
    struct Case {
        const char *name;
        // A null pointer means that no seed line is printed; print_param needs no separate flag
        // for it.
        const unsigned *seed;
        std::string text;
    };
    // Written out in full instead of using block(), so the layout that block() assumes is checked
    // against an independent text. I=-1 shows that a negative count is printed as it is.
    const std::string lines = "Parametry algoritmu:\n"
                              "--------------------\n"
                              "Rad rovnice:                3\n"
                              "Hloubka stromu:             5\n"
                              "Generovat pravou stranu:    ano\n"
                              "Pravdepodobnost krizeni:    Pc=0.800\n"
                              "Pravdepodobnost mutace:     Pm=0.002\n"
                              "Velikost generace:          N=12 jedincu\n"
                              "Pocet iteraci:              I=-1\n";
    const std::vector<Case> cases = {
        {"without seed", nullptr, lines},
        {"with seed", &seed, lines + "Semeno generatoru:          4294967295\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // print_param writes to a C stream, so the test gives it a temporary file and reads the
        // text back with drained().
        FILE *fo = std::tmpfile();
        ASSERT_NE(fo, nullptr);
        // 0.0025f lies below 0.0025, so the widened float shows 0.002.
        print_param(fo, 3, 5, true, 0.8f, 0.0025f, 12, -1, c.seed);
        EXPECT_EQ(drained(fo), c.text);
    }
}
