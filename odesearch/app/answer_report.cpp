#include "app/answer_report.h"

#include <cstdio>

#include "fit/refine.h"
#include "fit/simplify.h"

namespace odesearch {

std::string front_table(const Answer &answer)
{
    std::string table = "\nRovnice behu podle velikosti a shody:\nKody\tCtverce\tBehu\tRovnice\n";
    for (size_t row = 0; row < answer.front.size(); row++) {
        const FrontRow &r = answer.front[row];
        char numbers[100];
        std::snprintf(numbers, sizeof numbers, "%d\t%.6g\t%zu\t", r.size, r.refinement.fitness.hodn_nejmensi_ctverce,
                      r.runs.size());
        table += numbers + r.text + (row == answer.chosen_row ? " (zvolena)" : "") + "\n";
    }
    return table;
}

std::string answer_report(const Equation &simplified, const Answer &answer, bool with_front)
{
    std::string lines = refinement_report(simplified, answer.chosen);
    if (with_front && !answer.front.empty())
        lines += front_table(answer);
    return lines;
}

std::string refined_initial_values(const MeasuredData &data, const Refinement &refined)
{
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
