/*
 * Builds the answer's text as strings and prints nothing itself. The report joins the refinement
 * lines, the quality line with the uncertainties and, on request, the front table; the warning and
 * the initial values are separate texts that the caller places. Numbers pass through small fixed
 * buffers, while equation texts are joined as strings. The functions keep no state and only read
 * their arguments, so they may be called in any order.
 */
#include "app/answer_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fit/refine.h"
#include "fit/simplify.h"

namespace odesearch {

namespace {

std::string formatted(const char *format, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

/// The marks of row `row` of `answer`'s front after its text.
std::string marks(const Answer &answer, size_t row)
{
    // `row` must be below the size of the front; both marks can appear on one row.
    const IntegratorCheck &check = answer.front[row].assessment.check;
    std::string text = row == answer.chosen_row ? " (zvolena)" : "";
    if (check.artefact)
        text += " (artefakt RK4, D = " + formatted("%.3g", check.floor) + ")";
    return text;
}

} // namespace

std::string front_table(const Answer &answer)
{
    std::string table = "\nRovnice behu podle velikosti a shody:\nKody\tCtverce\tBIC\tBehu\tRovnice\n";
    for (size_t row = 0; row < answer.front.size(); row++) {
        const FrontRow &r = answer.front[row];
        char numbers[160];
        std::snprintf(numbers, sizeof numbers, "%d\t%.6g\t%.1f\t%zu\t", r.size,
                      r.refinement.fitness.hodn_nejmensi_ctverce, r.assessment.value, r.runs.size());
        // Only the numbers go through the fixed buffer, so a long equation text is not cut.
        table += numbers + r.text + marks(answer, row) + "\n";
    }
    return table;
}

namespace {

/// `value +- u`, the value to the digit of the second significant digit of
/// `u` (two of its own), as a measurement is written: 13.20000 +- 0.00024.
std::string with_uncertainty(double value, double u)
{
    // Written as a negation so that a NaN `u` also lands here; below, the logarithm needs `u`
    // positive and finite.
    if (!(u > 0) || !std::isfinite(u) || !std::isfinite(value))
        return formatted("%.10g", value) + " +- " + formatted("%.2g", u);
    // The power of ten of the second significant digit of `u`: for 0.00024 the logarithm is about
    // -3.6, its floor -4, so `last` is -5 and the value gets five decimals.
    const double last = std::floor(std::log10(u)) - 1;
    // Zero has no logarithm; with `last` in its place one digit remains.
    const double lead = value == 0 ? last : std::floor(std::log10(std::fabs(value)));
    // For 13200 and `u` = 250, lead is 4 and last 1, which gives 4 digits. The lower bound covers
    // a `u` far larger than the value, the upper one the 17 digits that a double needs at most.
    const int digits = static_cast<int>(std::clamp(lead - last + 1, 1.0, 17.0));
    const bool fixed = last < 0 && last > -10 && lead < 15;
    char shown[64];
    if (fixed)
        std::snprintf(shown, sizeof shown, "%.*f", static_cast<int>(-last), value);
    else
        std::snprintf(shown, sizeof shown, "%.*g", digits, value);
    return shown + (" +- " + formatted("%.2g", u));
}

/// The quality line of `answer` and the uncertainty of each of the chosen's free numbers.
std::string quality_lines(const Answer &answer)
{
    const Quality &q = answer.quality;
    std::string lines = "\nKvalita: rezidua RMS " + formatted("%.3g", q.rms) + ", R2 " + formatted("%.6g", q.r2) +
                        ", odhad sumu " + formatted("%.3g", q.noise) + ", parametru " + std::to_string(q.parameters) +
                        ", BIC " + formatted("%.1f", q.criterion) + "\n";
    const std::vector<double> &params = answer.chosen.equation.params;
    const std::vector<int> free = free_parameters(answer.chosen.equation);
    // The uncertainties are indexed by parameter number, like `params`, not by position in `free`;
    // if the sizes differ, the whole block is left out.
    if (!free.empty() && answer.uncertainties.size() == params.size()) {
        lines += "Cisla rovnice a jejich nejistoty:\n";
        for (int j : free)
            lines += with_uncertainty(params[static_cast<size_t>(j)], answer.uncertainties[static_cast<size_t>(j)]) +
                     "\n";
    }
    return lines;
}

} // namespace

std::string answer_report(const Equation &simplified, const Answer &answer, bool with_front)
{
    std::string lines = refinement_lines(simplified, answer.text, answer.chosen.fitness) + quality_lines(answer);
    if (with_front && !answer.front.empty())
        lines += front_table(answer);
    return lines;
}

std::string answer_warning(const Answer &answer)
{
    const Quality &q = answer.quality;
    // The first case that holds returns, so at most one warning is given: an artefact hides large
    // residuals, and these hide noise that grows with the signal.
    if (q.artefact)
        return "Varovani: reseni rovnice je artefakt integratoru RK4 (s polovicnim krokem vychazi jinak); "
               "pomohou data s jemnejsim krokem.\n";
    if (q.far_above_noise)
        return "Varovani: rezidua (RMS " + formatted("%.3g", q.rms) + ") jsou daleko nad sumem dat (" +
               formatted("%.3g", q.noise) +
               "), rovnice data nevysvetluje; pomoci muze prava strana g (ano), vyssi rad nebo delsi vypocet.\n";
    if (q.spread.grows)
        return "Varovani: sum dat roste se signalem (odhad " + formatted("%.3g", q.spread.loud_noise) +
               " u nejvetsich hodnot, " + formatted("%.3g", q.spread.quiet_noise) +
               " u nejmensich); kriterium vazi vsechny vzorky stejne, odpoved muze byt fit sumu nejvetsich hodnot "
               "misto zakona; pomuze vice vzorku nebo data se stejnym sumem vsude.\n";
    return "";
}

std::string refined_initial_values(const MeasuredData &data, const Refinement &refined)
{
    // The choice uses the limits of a default AnswerSettings; each index returned must exist in
    // `refined.y_poc`.
    const std::vector<int> refined_ones = free_initial_values(data, AnswerSettings().limits);
    if (refined_ones.empty())
        return "";
    std::string text = "\nZpresnene pocatecni podminky:\n";
    for (int i : refined_ones) {
        char line[100];
        std::snprintf(line, sizeof line, "%s(%g) = %.10g\n", derivative_name(i).c_str(), data.t_dane[0],
                      refined.y_poc[static_cast<size_t>(i)]);
        text += line;
    }
    return text;
}

} // namespace odesearch
