#include "result_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "output_file.h"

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

/// Writes the header and the first `rows` samples; false when the file cannot
/// be created or a write fails, leaving an older file as it was.
bool write_csv(const std::string &name, const MeasuredData &data, const std::vector<double> &y_best, size_t rows)
{
    ReplacedFile file(name);
    FILE *f = file.stream();
    if (f == nullptr)
        return false;
    std::fputs("t,namerene,reseni\n", f);
    // %.17g reads back as the same double, so the file reproduces the score.
    for (size_t k = 0; k < rows; k++)
        std::fprintf(f, "%.17g,%.17g,%.17g\n", data.t_dane[k], data.y_dane[k], y_best[k]);
    return file.commit();
}

/// The -o file: every measured sample with the finite part of the solution.
bool write_table(const std::string &name, const MeasuredData &data, const std::vector<double> &y_best,
                 std::ostream &err)
{
    const size_t rows = finite_samples(data, y_best);
    if (!write_csv(name, data, y_best, rows)) {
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
enum Pen : PLINT { INK = 1, MEASURED = 2, SOLVED = 3 };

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

/// The generations whose best least squares is finite, with log10 of it; a 0
/// is drawn as the smallest positive value of the run (or as 1 when there is none).
void log_points(const std::vector<double> &convergence, std::vector<PLFLT> &generation,
                std::vector<PLFLT> &log_value)
{
    double smallest = std::numeric_limits<double>::infinity();
    for (double v : convergence)
        if (std::isfinite(v) && v > 0)
            smallest = std::min(smallest, v);
    if (std::isinf(smallest))
        smallest = 1;
    for (size_t g = 0; g < convergence.size(); g++) {
        if (!std::isfinite(convergence[g]))
            continue;
        generation.push_back(static_cast<PLFLT>(g));
        log_value.push_back(std::log10(std::max(convergence[g], smallest)));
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

/// One row above the upper panel, under its title, where it hides no sample.
void draw_fit_legend(plstream &pls)
{
    PLINT opt[] = {PL_LEGEND_SYMBOL, PL_LEGEND_LINE};
    const char *text[] = {"namerena data", "nejlepsi reseni"};
    PLINT colour[] = {MEASURED, SOLVED};
    PLINT line_style[] = {1, 1};
    PLFLT line_width[] = {1.5, 1.5};
    PLFLT symbol_scale[] = {1.0, 1.0};
    PLINT symbol_count[] = {3, 0};
    const char *symbol[] = {"#(850)", ""}; // the Hershey glyph of SAMPLE_SYMBOL
    PLFLT width = 0;
    PLFLT height = 0;
    pls.legend(&width, &height, PL_LEGEND_ROW_MAJOR, PL_POSITION_TOP | PL_POSITION_OUTSIDE, 0.0, 0.01, 0.08, 0,
               INK, 1, 1, 2, 2, opt, 1.0, 0.75, 2.0, 0.0, colour, text, nullptr, nullptr, nullptr, nullptr, colour,
               line_style, line_width, colour, symbol_scale, symbol_count, symbol);
}

/// The upper panel: the measured samples as points, the solution as a line.
void draw_fit(plstream &pls, const MeasuredData &data, const std::vector<double> &y_best, size_t rows)
{
    start_panel(pls, 0.58, 0.88, widened({data.t_dane.front(), data.t_dane.back()}, 0.0),
                fit_window(data, y_best, rows), false);
    pls.lab("t", "y", "");
    pls.mtex("t", 4.5, 0.5, 0.5, "Namerena data a nejlepsi reseni");
    draw_fit_legend(pls);
    pls.col0(MEASURED);
    pls.poin(static_cast<PLINT>(data.y_dane.size()), data.t_dane.data(), data.y_dane.data(), SAMPLE_SYMBOL);
    pls.col0(SOLVED);
    pls.width(1.5);
    pls.line(static_cast<PLINT>(rows), data.t_dane.data(), y_best.data());
    pls.width(1.0);
}

/// The lower panel: the best least squares of every generation, on a log axis.
void draw_convergence(plstream &pls, const std::vector<double> &convergence)
{
    std::vector<PLFLT> generation, log_value;
    log_points(convergence, generation, log_value);
    const Range decades = log_value.empty() ? Range{0, 1} : widened(range_of(log_value, log_value.size()), 0.0);
    start_panel(pls, 0.1, 0.42, widened({0.0, static_cast<double>(convergence.size()) - 1}, 0.0),
                {std::floor(decades.lo), std::ceil(decades.hi)}, true);
    pls.lab("generace", "nejmensi ctverce", "Konvergence hledani");
    pls.col0(SOLVED);
    const PLINT n = static_cast<PLINT>(generation.size());
    pls.line(n, generation.data(), log_value.data());
    pls.poin(n, generation.data(), log_value.data(), SAMPLE_SYMBOL);
}

/// Sets up the page and draws both panels.
void draw_page(plstream &pls, const MeasuredData &data, const SearchResult &result)
{
    pls.spage(0, 0, 900, 800, 0, 0);
    pls.scolbg(255, 255, 255);
    pls.scol0(INK, 0, 0, 0);
    pls.scol0(MEASURED, 31, 119, 180);
    pls.scol0(SOLVED, 214, 39, 40);
    pls.init();
    pls.adv(0);
    pls.schr(0, 0.8);
    pls.ssym(0, 0.7);
    draw_fit(pls, data, result.y_best, finite_samples(data, result.y_best));
    draw_convergence(pls, result.convergence);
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
bool draw_svg(FILE *out, const MeasuredData &data, const SearchResult &result)
{
    plsexit(on_plplot_exit);
    plsabort(on_plplot_abort);
    try {
        plstream pls;
        pls.sdev("svg");
        pls.sfile(out);
        draw_page(pls, data, result);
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
bool draw_picture(const std::string &name, const MeasuredData &data, const SearchResult &result)
{
    if (!use_installed_plplot())
        return false;
    ReplacedFile file(name);
    if (file.stream() == nullptr)
        return false;
    // PLplot closes the stream it is given, so it gets one of its own on the file.
    const int fd = ODE_DUP(ODE_FILENO(file.stream()));
    FILE *out = fd < 0 ? nullptr : ODE_FDOPEN(fd, "wb");
    if (out == nullptr) {
        if (fd >= 0)
            ODE_CLOSE(fd);
        return false;
    }
    return draw_svg(out, data, result) && file.commit();
}

#endif

/// The -g file, or the message that this build makes none; false when there is no file.
bool write_picture(const std::string &name, [[maybe_unused]] const MeasuredData &data,
                   [[maybe_unused]] const SearchResult &result, std::ostream &err)
{
#ifdef ODE_HAVE_PLPLOT
    if (draw_picture(name, data, result))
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

bool write_result_files(const RunParams &p, const MeasuredData &data, const SearchResult &result, std::ostream &err)
{
    bool written = true;
    if (!p.csv_file.empty())
        written = write_table(p.csv_file, data, result.y_best, err) && written;
    if (!p.plot_file.empty())
        written = write_picture(p.plot_file, data, result, err) && written;
    return written;
}
