#include "app/result_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/output_file.h"

#ifdef ODE_HAVE_PLPLOT
#include <plplot/plstream.h>
#ifdef _WIN32
#include <io.h>
#define ODE_DUP _dup
#define ODE_CLOSE _close
#define ODE_FDOPEN _fdopen
#define ODE_FILENO _fileno
#else
#include <unistd.h>
#define ODE_DUP dup
#define ODE_CLOSE close
#define ODE_FDOPEN fdopen
#define ODE_FILENO fileno
#endif
#endif

namespace odesearch {

namespace {

/// The message for a file that cannot be written.
void report_unwritable(const std::string &name, std::ostream &err)
{
    err << "Soubor " << name << " nelze zapsat!\n";
}

/// How many leading samples of `y_best` are finite, one per measured sample at most.
size_t finite_samples(const MeasuredData &data, const std::vector<double> &y_best)
{
    const size_t n = std::min(data.y_dane.size(), y_best.size());
    size_t k = 0;
    while (k < n && std::isfinite(y_best[k]))
        k++;
    return k;
}

/// Writes the header and the first `rows` samples, with the refined solution
/// as a fourth column when there is one; false when the file cannot be
/// created or a write fails, leaving an older file as it was.
bool write_csv(const std::string &name, const MeasuredData &data, const ShownResult &result, size_t rows)
{
    ReplacedFile file(name, {stdout, stderr});
    FILE *f = file.stream();
    if (f == nullptr)
        return false;
    const bool refined = !result.y_refined.empty();
    std::fputs(refined ? "t,namerene,reseni,zpresnene\n" : "t,namerene,reseni\n", f);
    // %.17g reads back as the same double, so the file reproduces the score.
    for (size_t k = 0; k < rows; k++) {
        std::fprintf(f, "%.17g,%.17g,%.17g", data.t_dane[k], data.y_dane[k], result.y_best[k]);
        if (refined)
            std::fprintf(f, ",%.17g", k < result.y_refined.size() ? result.y_refined[k] : NAN);
        std::fputc('\n', f);
    }
    return file.commit();
}

/// The -o file: every measured sample with the finite part of the solution.
bool write_table(const std::string &name, const MeasuredData &data, const ShownResult &result, std::ostream &err)
{
    const std::vector<double> &y_best = result.y_best;
    const size_t rows = finite_samples(data, y_best);
    if (!write_csv(name, data, result, rows)) {
        report_unwritable(name, err);
        return false;
    }
    if (rows < data.y_dane.size())
        err << "Reseni nejlepsi rovnice neni konecne od casu " << data.t_dane[rows] << ", soubor " << name
            << " obsahuje jen " << rows << " radku.\n";
    return true;
}

#ifdef ODE_HAVE_PLPLOT

/// Pens of cmap0, set up for a white page.
enum Pen : PLINT { INK = 1, MEASURED = 2, SOLVED = 3, REFINED = 4, OTHER_RUNS = 5 };

/// The glyph of a measured sample (a small filled circle).
constexpr PLINT SAMPLE_SYMBOL = 17;

struct Range {
    double lo;
    double hi;
};

/// The smallest and the largest of the first `n` (> 0) elements of `v`.
Range range_of(const std::vector<double> &v, size_t n)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
    return {*lo, *hi};
}

/// `r` widened by `fraction` of its span on both sides, or by 1 when it is flat.
Range widened(Range r, double fraction)
{
    const double span = r.hi - r.lo;
    if (!(span > 0))
        return {r.lo - 1, r.hi + 1};
    return {r.lo - fraction * span, r.hi + fraction * span};
}

/// The y window of the fit: the measured values and the drawn solution, but
/// at most ten measured spans beyond the measured values, so that a diverging
/// solution runs off the panel instead of flattening the data to a line.
Range fit_window(const MeasuredData &data, const std::vector<double> &y_best, size_t rows)
{
    const Range measured = widened(range_of(data.y_dane, data.y_dane.size()), 0.0);
    Range r = measured;
    if (rows > 0) {
        const Range solved = range_of(y_best, rows);
        const double reach = 10 * (measured.hi - measured.lo);
        r.lo = std::max(std::min(r.lo, solved.lo), measured.lo - reach);
        r.hi = std::min(std::max(r.hi, solved.hi), measured.hi + reach);
    }
    return widened(r, 0.05);
}

/// The points of the convergence curve with log10 of their values; a 0 is
/// drawn as the smallest positive value (or as 1 when there is none).
void log_points(const std::vector<std::pair<size_t, double>> &points, std::vector<PLFLT> &generation,
                std::vector<PLFLT> &log_value)
{
    double smallest = std::numeric_limits<double>::infinity();
    for (const auto &point : points)
        if (point.second > 0)
            smallest = std::min(smallest, point.second);
    if (std::isinf(smallest))
        smallest = 1;
    for (const auto &[g, value] : points) {
        generation.push_back(static_cast<PLFLT>(g));
        log_value.push_back(std::log10(std::max(value, smallest)));
    }
}

/// Draws a box with its axes in the band [bottom, top] of the page over the
/// window x by y; `log_y` labels the y axis in decades of its log10 values.
void start_panel(plstream &pls, double bottom, double top, Range x, Range y, bool log_y)
{
    pls.col0(INK);
    pls.vpor(0.12, 0.95, bottom, top);
    pls.wind(x.lo, x.hi, y.lo, y.hi);
    pls.box("bcnst", 0, 0, log_y ? "bcnstlv" : "bcnstv", 0, 0);
}

/// One row above the upper panel, under its title, where it hides no sample;
/// the refined solution has its entry only when it is drawn.
void draw_fit_legend(plstream &pls, bool refined)
{
    PLINT opt[] = {PL_LEGEND_SYMBOL, PL_LEGEND_LINE, PL_LEGEND_LINE};
    const char *text[] = {"namerena data", "nejlepsi reseni", "zpresnene reseni"};
    PLINT colour[] = {MEASURED, SOLVED, REFINED};
    PLINT line_style[] = {1, 1, 2};
    PLFLT line_width[] = {1.5, 1.5, 1.5};
    PLFLT symbol_scale[] = {1.0, 1.0, 1.0};
    PLINT symbol_count[] = {3, 0, 0};
    const char *symbol[] = {"#(850)", "", ""}; // the Hershey glyph of SAMPLE_SYMBOL
    const PLINT entries = refined ? 3 : 2;
    PLFLT width = 0;
    PLFLT height = 0;
    pls.legend(&width, &height, PL_LEGEND_ROW_MAJOR, PL_POSITION_TOP | PL_POSITION_OUTSIDE, 0.0, 0.01, 0.08, 0,
               INK, 1, 1, entries, entries, opt, 1.0, 0.75, 2.0, 0.0, colour, text, nullptr, nullptr, nullptr,
               nullptr, colour, line_style, line_width, colour, symbol_scale, symbol_count, symbol);
}

/// A signal of the upper panel as drawn: the times and values of its signal_points.
struct Trace {
    std::vector<PLFLT> t, value;
};

Trace trace_of(const MeasuredData &data, const std::vector<double> &values, size_t n)
{
    // A picture of every sample of a long file would make a file of hundreds
    // of megabytes that no viewer opens; the extremes of each run keep its shape.
    constexpr size_t MAX_POINTS = 2000;
    Trace trace;
    for (size_t k : signal_points(values, n, MAX_POINTS)) {
        trace.t.push_back(data.t_dane[k]);
        trace.value.push_back(values[k]);
    }
    return trace;
}

/// The upper panel: the measured samples as points at their times, the
/// solution as a line, and the refined solution (when there is one) as a
/// dashed line over it.
void draw_fit(plstream &pls, const MeasuredData &data, const ShownResult &result)
{
    const std::vector<double> &y_best = result.y_best;
    const size_t rows = finite_samples(data, y_best);
    const size_t refined_rows = finite_samples(data, result.y_refined);
    start_panel(pls, 0.58, 0.88, widened({data.t_dane.front(), data.t_dane.back()}, 0.0),
                fit_window(data, y_best, rows), false);
    pls.lab("t", "y", "");
    pls.mtex("t", 4.5, 0.5, 0.5, "Namerena data a nejlepsi reseni");
    draw_fit_legend(pls, !result.y_refined.empty());
    pls.col0(MEASURED);
    const Trace samples = trace_of(data, data.y_dane, data.y_dane.size());
    pls.poin(static_cast<PLINT>(samples.t.size()), samples.t.data(), samples.value.data(), SAMPLE_SYMBOL);
    pls.col0(SOLVED);
    pls.width(1.5);
    const Trace solved = trace_of(data, y_best, rows);
    pls.line(static_cast<PLINT>(solved.t.size()), solved.t.data(), solved.value.data());
    if (refined_rows > 0) {
        pls.col0(REFINED);
        pls.lsty(2);
        const Trace refined = trace_of(data, result.y_refined, refined_rows);
        pls.line(static_cast<PLINT>(refined.t.size()), refined.t.data(), refined.value.data());
        pls.lsty(1);
    }
    pls.width(1.0);
}

/// A convergence curve as drawn: generations and log10 of their least squares.
struct Curve {
    std::vector<PLFLT> generation, log_value;
};

Curve curve_of(const std::vector<double> &convergence)
{
    // A curve of every generation of a long run would make a file of many
    // megabytes that takes seconds to show; the lowest of each run keeps every
    // improvement.
    constexpr size_t MAX_POINTS = 2000;
    Curve c;
    log_points(convergence_points(convergence, MAX_POINTS), c.generation, c.log_value);
    return c;
}

/// The lower panel: the best least squares of every generation, on a log
/// axis; with many runs those of every other run thin and muted below those
/// of the best run.
void draw_convergence(plstream &pls, const std::vector<double> &convergence,
                      const std::vector<std::vector<double>> &other_runs)
{
    std::vector<Curve> others;
    for (const std::vector<double> &run : other_runs)
        others.push_back(curve_of(run));
    const Curve best = curve_of(convergence);
    std::vector<PLFLT> all_values = best.log_value;
    size_t generations = convergence.size();
    for (size_t k = 0; k < others.size(); k++) {
        all_values.insert(all_values.end(), others[k].log_value.begin(), others[k].log_value.end());
        generations = std::max(generations, other_runs[k].size());
    }
    const Range decades = all_values.empty() ? Range{0, 1} : widened(range_of(all_values, all_values.size()), 0.0);
    start_panel(pls, 0.1, 0.42, widened({0.0, static_cast<double>(generations) - 1}, 0.0),
                {std::floor(decades.lo), std::ceil(decades.hi)}, true);
    pls.lab("generace", "nejmensi ctverce", "Konvergence hledani");
    pls.col0(OTHER_RUNS);
    pls.width(0.5);
    for (const Curve &c : others)
        pls.line(static_cast<PLINT>(c.generation.size()), c.generation.data(), c.log_value.data());
    pls.width(1.0);
    pls.col0(SOLVED);
    const PLINT n = static_cast<PLINT>(best.generation.size());
    pls.line(n, best.generation.data(), best.log_value.data());
    pls.poin(n, best.generation.data(), best.log_value.data(), SAMPLE_SYMBOL);
}

/// Sets up the page and draws both panels.
void draw_page(plstream &pls, const MeasuredData &data, const ShownResult &result,
               const std::vector<std::vector<double>> &other_runs)
{
    pls.spage(0, 0, 900, 800, 0, 0);
    pls.scolbg(255, 255, 255);
    pls.scol0(INK, 0, 0, 0);
    pls.scol0(MEASURED, 31, 119, 180);
    pls.scol0(SOLVED, 214, 39, 40);
    pls.scol0(REFINED, 44, 160, 44);
    pls.scol0(OTHER_RUNS, 190, 190, 190);
    pls.init();
    pls.adv(0);
    pls.schr(0, 0.8);
    pls.ssym(0, 0.7);
    draw_fit(pls, data, result);
    draw_convergence(pls, result.convergence, other_runs);
}

/// What a PLplot error turns into instead of ending the program.
struct PlplotError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// PLplot's handlers of its errors: PLplot would end the program after the
/// first and print a message for the second. Neither returns to PLplot;
/// PLplot leaves its state fit to be ended at every point where it calls them.
extern "C" int on_plplot_exit(const char *message)
{
    throw PlplotError(message);
}

extern "C" void on_plplot_abort(const char *message)
{
    throw PlplotError(message);
}

/// Makes PLplot take its fonts, colour maps and drivers from where it was
/// installed: it would otherwise look in the working folder (and in folders
/// named by the environment) first. False when the installed files are gone,
/// as PLplot would then fall back to the working folder.
bool use_installed_plplot()
{
    std::error_code ec;
    for (const char *needed : {"plxtnd5.fnt", "cmap0_default.pal", "cmap1_default.pal"})
        if (!std::filesystem::is_regular_file(std::filesystem::path(ODE_PLPLOT_DATA_DIR) / needed, ec))
            return false;
#ifdef _WIN32
    return _putenv_s("PLPLOT_LIB", ODE_PLPLOT_DATA_DIR) == 0 && _putenv_s("PLPLOT_DRV_DIR", ODE_PLPLOT_DRV_DIR) == 0;
#else
    return setenv("PLPLOT_LIB", ODE_PLPLOT_DATA_DIR, 1) == 0 && setenv("PLPLOT_DRV_DIR", ODE_PLPLOT_DRV_DIR, 1) == 0;
#endif
}

/// Draws the two panels as SVG into `out`, which PLplot closes when done; false
/// when PLplot failed or a write to `out` did. PLplot is given the stream, never
/// the file's name, which it would read for patterns of its own.
bool draw_svg(FILE *out, const MeasuredData &data, const ShownResult &result,
              const std::vector<std::vector<double>> &other_runs)
{
    plsexit(on_plplot_exit);
    plsabort(on_plplot_abort);
    try {
        plstream pls;
        pls.sdev("svg");
        pls.sfile(out);
        draw_page(pls, data, result, other_runs);
        // The driver has written all of the page by its end and afterwards
        // only closes the file, so every byte of it is checked here.
        pls.eop();
        return std::fflush(out) == 0 && std::ferror(out) == 0;
    } catch (const PlplotError &) {
        return false;
    }
}

/// Draws the picture into the file `name`; false when it cannot be written,
/// leaving an older file as it was.
bool draw_picture(const std::string &name, const MeasuredData &data, const ShownResult &result,
                  const std::vector<std::vector<double>> &other_runs)
{
    if (!use_installed_plplot())
        return false;
    ReplacedFile file(name, {stdout, stderr});
    if (file.stream() == nullptr || std::fflush(file.stream()) != 0)
        return false;
    // PLplot closes the stream it is given, so it gets one of its own on the
    // file, after what the stream (standard output, say) holds before it.
    const int fd = ODE_DUP(ODE_FILENO(file.stream()));
    FILE *out = fd < 0 ? nullptr : ODE_FDOPEN(fd, "wb");
    if (out == nullptr) {
        if (fd >= 0)
            ODE_CLOSE(fd);
        return false;
    }
    return draw_svg(out, data, result, other_runs) && file.commit();
}

#endif

/// The -g file, or the message that this build makes none; false when there is no file.
bool write_picture(const std::string &name, [[maybe_unused]] const MeasuredData &data,
                   [[maybe_unused]] const ShownResult &result,
                   [[maybe_unused]] const std::vector<std::vector<double>> &other_runs, std::ostream &err)
{
#ifdef ODE_HAVE_PLPLOT
    if (draw_picture(name, data, result, other_runs))
        return true;
    report_unwritable(name, err);
#else
    err << "Obrazky nejsou v tomto sestaveni k dispozici, soubor " << name << " nevznikne.\n";
#endif
    return false;
}

} // namespace

bool pictures_available()
{
#ifdef ODE_HAVE_PLPLOT
    return true;
#else
    return false;
#endif
}

std::vector<std::pair<size_t, double>> convergence_points(const std::vector<double> &convergence, size_t max_points)
{
    const size_t n = convergence.size();
    const size_t run = std::max<size_t>(1, (n + max_points - 1) / std::max<size_t>(max_points, 1));
    std::vector<std::pair<size_t, double>> points;
    for (size_t start = 0; start < n; start += run) {
        const size_t end = std::min(n, start + run);
        size_t lowest = end;
        for (size_t g = start; g < end; g++)
            if (std::isfinite(convergence[g]) && (lowest == end || convergence[g] < convergence[lowest]))
                lowest = g;
        if (lowest != end)
            points.emplace_back(lowest, convergence[lowest]);
    }
    return points;
}

std::vector<size_t> signal_points(const std::vector<double> &values, size_t n, size_t max_points)
{
    std::vector<size_t> points;
    const size_t runs = std::max<size_t>(1, max_points / 2);
    const size_t run = n <= max_points ? 1 : (n + runs - 1) / runs;
    for (size_t start = 0; start < n; start += run) {
        const size_t end = std::min(n, start + run);
        size_t lowest = start, highest = start;
        for (size_t k = start + 1; k < end; k++) {
            if (values[k] < values[lowest])
                lowest = k;
            if (values[k] > values[highest])
                highest = k;
        }
        points.push_back(std::min(lowest, highest));
        if (lowest != highest)
            points.push_back(std::max(lowest, highest));
    }
    return points;
}

bool write_result_files(const RunParams &p, const MeasuredData &data, const ShownResult &result, std::ostream &err,
                        const std::vector<std::vector<double>> &other_runs)
{
    bool written = true;
    if (!p.csv_file.empty())
        written = write_table(p.csv_file, data, result, err) && written;
    if (!p.plot_file.empty())
        written = write_picture(p.plot_file, data, result, other_runs, err) && written;
    return written;
}

} // namespace odesearch
