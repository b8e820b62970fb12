#include "app/result_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "app/decimation.h"

#ifdef ODE_HAVE_PLPLOT
#include <plplot/plplot.h>

#include "app/plplot_guard.h"
#include "io/output_file.h"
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

#ifdef ODE_HAVE_PLPLOT

/// Pens of cmap0, set up for a white page.
enum Pen : PLINT { INK = 1, MEASURED = 2, SOLVED = 3, REFINED = 4, OTHER_RUNS = 5, REFINED_POINTS = 6 };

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

/// Points as drawn: a signal of the upper panel (the times and values of
/// its signal_points) or a curve of the lower one (generations and log10 of
/// their least squares).
struct Points {
    std::vector<PLFLT> x, y;
};

// A picture of every sample of a long file would make a file of hundreds of
// megabytes that no viewer opens, and a curve of every generation of a long
// run one of many megabytes that takes seconds to show; the extremes of each
// run of samples keep a signal's shape, the lowest of each run of
// generations every improvement.
constexpr size_t MAX_POINTS = 2000;

Points trace_of(const MeasuredData &data, const std::vector<double> &values, size_t n)
{
    Points trace;
    for (size_t k : signal_points(values, n, MAX_POINTS)) {
        trace.x.push_back(data.t_dane[k]);
        trace.y.push_back(values[k]);
    }
    return trace;
}

Points curve_of(const std::vector<double> &convergence)
{
    Points c;
    log_points(convergence_points(convergence, MAX_POINTS), c.x, c.y);
    return c;
}

/// Everything the picture draws, made before PLplot is called: the drawing
/// then makes and holds nothing with a destructor (see plplot_page).
struct Layout {
    /// The names of the axes of time and of the signal.
    std::string t_label, y_label;
    /// The upper panel: its windows, the measured samples, the solution and
    /// the refined solution (drawn when it has a finite sample; in the legend
    /// whenever there is one, `answered`).
    Range times, values;
    Points samples, solved, refined;
    /// With a refined solution (-p): its equation and least squares above the
    /// upper panel, and the panel of its residuals against time.
    bool answered;
    std::string answer;
    Range residual_values;
    Points residuals;
    /// The lower panel: its windows, the best run's curve and the others'.
    Range generations, decades;
    Points best;
    std::vector<Points> others;
};

/// `text` as PLplot writes it, its escape character doubled; at most `longest`
/// characters of it, the rest cut to "...".
std::string plplot_text(const std::string &text, size_t longest = std::string::npos)
{
    std::string shown;
    for (char c : text.size() > longest ? text.substr(0, longest - 3) + "..." : text)
        shown += c == '#' ? std::string("##") : std::string(1, c);
    return shown;
}

/// The line above the fit that names the refined equation and its least squares.
std::string answer_line(const ShownResult &result)
{
    // Wider than the page would run off it.
    constexpr size_t LONGEST_EQUATION = 100;
    char squares[60];
    std::snprintf(squares, sizeof squares, "   (ctverce %g)", result.refined_least_squares);
    return plplot_text("Zpresnene reseni: " + result.refined_text, LONGEST_EQUATION) + squares;
}

/// The upper panel of `layout`, and with a refined solution the panel of its
/// residuals: the fit of `result` to `data`.
void lay_out_fit(Layout &layout, const MeasuredData &data, const ShownResult &result)
{
    const size_t rows = finite_samples(data, result.y_best);
    const size_t refined_rows = finite_samples(data, result.y_refined);
    layout.t_label = data.t_name.empty() ? "t" : plplot_text(data.t_name);
    layout.y_label = data.y_name.empty() ? "y" : plplot_text(data.y_name);
    layout.times = widened({data.t_dane.front(), data.t_dane.back()}, 0.0);
    layout.values = fit_window(data, result.y_best, rows);
    layout.samples = trace_of(data, data.y_dane, data.y_dane.size());
    layout.solved = trace_of(data, result.y_best, rows);
    layout.refined = trace_of(data, result.y_refined, refined_rows);
    layout.answered = !result.y_refined.empty();
    if (!layout.answered)
        return;
    layout.answer = answer_line(result);
    std::vector<double> residuals(refined_rows);
    for (size_t k = 0; k < refined_rows; k++)
        residuals[k] = data.y_dane[k] - result.y_refined[k];
    layout.residuals = trace_of(data, residuals, refined_rows);
    layout.residual_values = widened(refined_rows > 0 ? range_of(residuals, refined_rows) : Range{0, 0}, 0.05);
}

/// The lower panel of `layout`: the convergence of the best run and of `other_runs`.
void lay_out_convergence(Layout &layout, const std::vector<double> &convergence,
                         const std::vector<std::vector<double>> &other_runs)
{
    for (const std::vector<double> &run : other_runs)
        layout.others.push_back(curve_of(run));
    layout.best = curve_of(convergence);
    std::vector<PLFLT> all_values = layout.best.y;
    size_t generations = convergence.size();
    for (size_t k = 0; k < layout.others.size(); k++) {
        all_values.insert(all_values.end(), layout.others[k].y.begin(), layout.others[k].y.end());
        generations = std::max(generations, other_runs[k].size());
    }
    const Range decades = all_values.empty() ? Range{0, 1} : widened(range_of(all_values, all_values.size()), 0.0);
    layout.generations = widened({0.0, static_cast<double>(generations) - 1}, 0.0);
    layout.decades = {std::floor(decades.lo), std::ceil(decades.hi)};
}

// What follows calls PLplot and holds nothing with a destructor.

/// Draws a box with its axes in the band [bottom, top] of the page over the
/// window x by y; `log_y` labels the y axis in decades of its log10 values.
void start_panel(double bottom, double top, Range x, Range y, bool log_y)
{
    plcol0(INK);
    plvpor(0.12, 0.95, bottom, top);
    plwind(x.lo, x.hi, y.lo, y.hi);
    plbox("bcnst", 0, 0, log_y ? "bcnstlv" : "bcnstv", 0, 0);
}

/// The width of the refined solution's line: wide enough to be seen where
/// it lies on the best solution, which shows through it.
constexpr PLFLT REFINED_WIDTH = 4.0;

/// One row above the upper panel, under its title, where it hides no sample;
/// the refined solution has its entry only when it is drawn.
void draw_fit_legend(bool refined)
{
    PLINT opt[] = {PL_LEGEND_SYMBOL, PL_LEGEND_LINE, PL_LEGEND_LINE};
    const char *text[] = {"namerena data", "nejlepsi reseni", "zpresnene reseni"};
    PLINT colour[] = {MEASURED, SOLVED, REFINED};
    PLINT line_style[] = {1, 1, 1};
    PLFLT line_width[] = {1.5, 1.5, REFINED_WIDTH};
    PLFLT symbol_scale[] = {1.0, 1.0, 1.0};
    PLINT symbol_count[] = {3, 0, 0};
    const char *symbol[] = {"#(850)", "", ""}; // the Hershey glyph of SAMPLE_SYMBOL
    const PLINT entries = refined ? 3 : 2;
    PLFLT width = 0;
    PLFLT height = 0;
    pllegend(&width, &height, PL_LEGEND_ROW_MAJOR, PL_POSITION_TOP | PL_POSITION_OUTSIDE, 0.0, 0.01, 0.08, 0, INK, 1,
             1, entries, entries, opt, 1.0, 0.75, 2.0, 0.0, colour, text, nullptr, nullptr, nullptr, nullptr, colour,
             line_style, line_width, colour, symbol_scale, symbol_count, symbol);
}

void draw_line(const Points &points)
{
    plline(static_cast<PLINT>(points.x.size()), points.x.data(), points.y.data());
}

void draw_points(const Points &points)
{
    plpoin(static_cast<PLINT>(points.x.size()), points.x.data(), points.y.data(), SAMPLE_SYMBOL);
}

/// The band of the page that a panel takes.
struct Band {
    double bottom, top;
};

/// The upper panel in `band`: the measured samples as points at their
/// times, the solution as a line, and the refined solution (when there is
/// one) as a wide translucent line over it, its equation above.
void draw_fit(const Layout &layout, Band band)
{
    start_panel(band.bottom, band.top, layout.times, layout.values, false);
    pllab(layout.t_label.c_str(), layout.y_label.c_str(), "");
    plmtex("t", layout.answered ? 6.5 : 4.5, 0.5, 0.5, "Namerena data a nejlepsi reseni");
    if (layout.answered)
        plmtex("t", 4.5, 0.5, 0.5, layout.answer.c_str());
    draw_fit_legend(layout.answered);
    plcol0(MEASURED);
    draw_points(layout.samples);
    plcol0(SOLVED);
    plwidth(1.5);
    draw_line(layout.solved);
    if (!layout.refined.x.empty()) {
        plcol0(REFINED);
        plwidth(REFINED_WIDTH);
        draw_line(layout.refined);
    }
    plwidth(1.0);
}

/// The middle panel in `band` (-p): the data less the refined solution, at the samples' times.
void draw_residuals(const Layout &layout, Band band)
{
    start_panel(band.bottom, band.top, layout.times, layout.residual_values, false);
    pllab(layout.t_label.c_str(), "rezidua", "Rezidua zpresneneho reseni (namerena - zpresnena)");
    plcol0(OTHER_RUNS);
    pljoin(layout.times.lo, 0.0, layout.times.hi, 0.0);
    plcol0(REFINED_POINTS);
    draw_points(layout.residuals);
}

/// The lower panel: the best least squares of every generation, on a log
/// axis; with many runs those of every other run thin and muted below those
/// of the best run.
void draw_convergence(const Layout &layout, Band band)
{
    start_panel(band.bottom, band.top, layout.generations, layout.decades, true);
    pllab("generace", "nejmensi ctverce", "Konvergence hledani");
    plcol0(OTHER_RUNS);
    plwidth(0.5);
    for (const Points &c : layout.others)
        draw_line(c);
    plwidth(1.0);
    plcol0(SOLVED);
    draw_line(layout.best);
    draw_points(layout.best);
}

/// Sets up the page, starts PLplot and draws the panels of the Layout
/// `layout`: the fit and the convergence, and with a refined solution its
/// residuals between them, on a taller page.
void draw_page(const void *data)
{
    const Layout &layout = *static_cast<const Layout *>(data);
    plspage(0, 0, 900, layout.answered ? 1100 : 800, 0, 0);
    plscolbg(255, 255, 255);
    plscol0(INK, 0, 0, 0);
    plscol0(MEASURED, 31, 119, 180);
    plscol0(SOLVED, 214, 39, 40);
    plscol0a(REFINED, 44, 160, 44, 0.45);
    plscol0(OTHER_RUNS, 190, 190, 190);
    plscol0(REFINED_POINTS, 44, 160, 44);
    plinit();
    pladv(0);
    plschr(0, 0.8);
    plssym(0, 0.7);
    if (!layout.answered) {
        draw_fit(layout, {0.58, 0.88});
        draw_convergence(layout, {0.1, 0.42});
        return;
    }
    draw_fit(layout, {0.67, 0.88});
    draw_residuals(layout, {0.41, 0.56});
    draw_convergence(layout, {0.07, 0.30});
}

/// Makes PLplot take its fonts, colour maps and drivers from `folders`: it
/// would otherwise look in the working folder (and in folders named by the
/// environment) first. False when the files it needs are not there, as
/// PLplot would then fall back to the working folder.
bool use_plplot_folders(const PlplotFolders &folders)
{
    std::error_code ec;
    for (const char *needed : {"plxtnd5.fnt", "cmap0_default.pal", "cmap1_default.pal"})
        if (!std::filesystem::is_regular_file(std::filesystem::path(folders.data) / needed, ec))
            return false;
#ifdef _WIN32
    return _putenv_s("PLPLOT_LIB", folders.data.c_str()) == 0 &&
           _putenv_s("PLPLOT_DRV_DIR", folders.drivers.c_str()) == 0;
#else
    return setenv("PLPLOT_LIB", folders.data.c_str(), 1) == 0 &&
           setenv("PLPLOT_DRV_DIR", folders.drivers.c_str(), 1) == 0;
#endif
}

/// Draws the picture into the file `name`; false when it cannot be written,
/// leaving an older file as it was. PLplot is given a stream, never the
/// file's name, which it would read for patterns of its own.
bool draw_picture(const std::string &name, const MeasuredData &data, const ShownResult &result,
                  const std::vector<std::vector<double>> &other_runs, const PlplotFolders &folders)
{
    if (!use_plplot_folders(folders))
        return false;
    Layout layout;
    lay_out_fit(layout, data, result);
    lay_out_convergence(layout, result.convergence, other_runs);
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
    return plplot_page(out, "svg", draw_page, &layout) && file.commit();
}

#endif

} // namespace

bool pictures_available()
{
#ifdef ODE_HAVE_PLPLOT
    return true;
#else
    return false;
#endif
}

PlplotFolders installed_plplot()
{
#ifdef ODE_HAVE_PLPLOT
    return {ODE_PLPLOT_DATA_DIR, ODE_PLPLOT_DRV_DIR};
#else
    return {};
#endif
}

bool write_picture([[maybe_unused]] const std::string &name, [[maybe_unused]] const MeasuredData &data,
                   [[maybe_unused]] const ShownResult &result,
                   [[maybe_unused]] const std::vector<std::vector<double>> &other_runs,
                   [[maybe_unused]] const PlplotFolders &folders)
{
#ifdef ODE_HAVE_PLPLOT
    return draw_picture(name, data, result, other_runs, folders);
#else
    return false;
#endif
}

} // namespace odesearch
