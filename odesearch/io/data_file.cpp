#include "io/data_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ios>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>

#include "core/exit_codes.h"
#include "io/derivatives.h"
#include "io/sample_times.h"

namespace odesearch {

namespace {

/// Line 1 without the byte-order mark that spreadsheets write in front of UTF-8.
std::string without_bom(std::string line)
{
    static const std::string BOM = "\xEF\xBB\xBF";
    if (line.compare(0, BOM.size(), BOM) == 0)
        line.erase(0, BOM.size());
    return line;
}

/// The lines of a data file without their ends, numbered. A line ends with
/// LF or CR LF; in a file that holds no LF at all (as old Macs and some
/// instruments write), with CR alone: such a file was a single line, which
/// no data can be. A last line without its end counts like any other. A
/// read that fails otherwise throws (the stream's badbit raises the
/// exception that made it fail): std::bad_alloc when memory ran out, else
/// std::ios_base::failure.
class LineSource {
public:
    explicit LineSource(std::istream &in) : in_(in) {}

    /// The next line, line 1 without a byte-order mark; false at the end of the input.
    bool next(std::string &line)
    {
        if (!given_back_.empty()) {
            line = std::move(given_back_.back());
            given_back_.pop_back();
        } else if (!read(line)) {
            return false;
        } else if (number_ == 0) {
            line = without_bom(line);
        }
        number_++;
        return true;
    }

    /// Gives back `line`, the last that next() gave, for next() to give again.
    void give_back(std::string line)
    {
        given_back_.push_back(std::move(line));
        number_--;
    }

    /// The number of the last line given, from 1.
    size_t number() const { return number_; }

private:
    bool read(std::string &line)
    {
        if (cr_only_)
            return static_cast<bool>(std::getline(cr_lines_, line, '\r'));
        if (!std::getline(in_, line))
            return false;
        if (number_ == 0 && in_.eof() && line.find('\r') != std::string::npos) {
            cr_only_ = true;
            cr_lines_.str(line);
            return read(line);
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }

    std::istream &in_;
    /// The whole file, when its lines end with CR alone.
    std::istringstream cr_lines_;
    bool cr_only_ = false;
    std::vector<std::string> given_back_;
    size_t number_ = 0;
};

/// A comment: a line whose first character other than blanks and tabs is '#'.
bool is_comment(const std::string &line)
{
    const size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line[first] == '#';
}

bool is_blank(int c)
{
    return c == ' ' || c == '\t';
}

/// Reads the next number of the line in `ss`: blanks and tabs, then a number
/// that ends where its field ends (a blank, a tab or the end of the line), so
/// that "0,5" or "0.98abc" is no number rather than 0 or 0.98.
bool read_number(std::istringstream &ss, double &value)
{
    while (is_blank(ss.peek()))
        ss.get();
    if (!(ss >> std::noskipws >> value))
        return false;
    const int next = ss.peek();
    return next == std::char_traits<char>::eof() || is_blank(next);
}

/// The line as a message shows it: at most its first 80 bytes (then "..."),
/// each control character as '?', so that no line can steer the terminal.
std::string shown_line(const std::string &line)
{
    constexpr size_t SHOWN = 80;
    std::string shown = line.substr(0, SHOWN);
    for (char &c : shown) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t') || b == 0x7f)
            c = '?';
    }
    if (line.size() > SHOWN)
        shown += "...";
    return shown;
}

/// `message` formatted with `args` (a line's worth) onto `err`.
template <typename... Args> void say(std::ostream &err, const char *message, Args... args)
{
    char text[300];
    std::snprintf(text, sizeof text, message, args...);
    err << text << std::flush;
}

/// The lines being read, and what their reading leaves besides the data.
struct Lines {
    explicit Lines(std::istream &in) : source(in) {}
    LineSource source;
    /// The first sample whose time does not lie after the one before it (0:
    /// none), and its line.
    size_t falling = 0;
    size_t falling_line = 0;
};

/// Appends a sample, noting the first from index `first_checked` on whose
/// time does not lie after the time before it.
void add_sample(MeasuredData &data, double t, double y, size_t first_checked, Lines &lines)
{
    const size_t k = data.t_dane.size();
    if (lines.falling == 0 && k >= first_checked && !(t > data.t_dane[k - 1])) {
        lines.falling = k;
        lines.falling_line = lines.source.number();
    }
    data.t_dane.push_back(t);
    data.y_dane.push_back(y);
}

// ---- Lines of numbers: the initial conditions, then "t y" per sample.

/// The time and the first `count` values of the initial line; false when the
/// line does not start with them.
bool initial_numbers(const std::string &line, size_t count, double &time, std::vector<double> &values)
{
    std::istringstream ss(line);
    ss.imbue(std::locale::classic());
    // A time that is no number shows at the first value, as nothing is read
    // after a failure. Grown value by value: an order far above what the line
    // holds must end in the message, not in an allocation of `count` doubles.
    const bool time_read = read_number(ss, time);
    for (size_t i = 0; i < count; i++) {
        double value;
        if (!time_read || !read_number(ss, value))
            return false;
        values.push_back(value);
    }
    return true;
}

int read_samples(MeasuredData &data, Lines &lines, std::ostream &err)
{
    std::string radek;
    std::istringstream ss;
    ss.imbue(std::locale::classic());
    while (lines.source.next(radek)) {
        if (radek.empty() || is_comment(radek))
            continue;
        ss.clear();
        ss.str(radek);
        double cas, hodnota;
        if (!read_number(ss, cas) || !read_number(ss, hodnota)) {
            err << "Chyba pri cteni vstupnich dat!" << "Radek: " << shown_line(radek) << std::flush;
            return EXIT_BAD_SAMPLE;
        }
        // The initial time is settled once every sample is in.
        add_sample(data, cas, hodnota, 2, lines);
    }
    return 0;
}

/// Settles the initial time of a file of lines whose line 1 holds the time
/// `line1_time`: 0 for samples on the grid of the first sample time, as it
/// always was; otherwise the time of line 1 when the samples start after it.
int place_origin(MeasuredData &data, double line1_time, std::ostream &err)
{
    if (data.t_dane.size() >= 2 && !on_step_grid(data.t_dane) && data.t_dane[1] > line1_time)
        data.t_dane[0] = line1_time;
    if (data.t_dane.size() < 2 || !(data.t_dane[1] > data.t_dane[0])) {
        err << "Chyba: vstupni data musi obsahovat alespon jeden vzorek s casem vetsim nez 0!\n" << std::flush;
        return EXIT_NO_SAMPLES;
    }
    return 0;
}

// ---- Tables: columns separated by ';', ',' or tabs.

/// One field of a table's row, without the blanks and the double quotes around it.
struct Field {
    std::string text;
    bool quoted = false;
};

/// The fields of `line` between the separators `sep`; a separator inside
/// double quotes is text, and "" there is one quote.
std::vector<Field> split_fields(const std::string &line, char sep)
{
    std::vector<Field> fields(1);
    bool in_quotes = false;
    for (size_t i = 0; i < line.size(); i++) {
        const char c = line[i];
        Field &f = fields.back();
        if (c == '"') {
            if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
                f.text += '"';
                i++;
            } else {
                in_quotes = !in_quotes;
                f.quoted = true;
            }
        } else if (c == sep && !in_quotes) {
            fields.emplace_back();
        } else {
            f.text += c;
        }
    }
    for (Field &f : fields) {
        const size_t first = f.text.find_first_not_of(" \t");
        f.text = first == std::string::npos ? "" : f.text.substr(first, f.text.find_last_not_of(" \t") + 1 - first);
    }
    return fields;
}

/// The number that the whole field is; a decimal comma stands for the point
/// where the separator is no comma or the field is quoted.
bool field_number(const Field &f, char sep, double &value)
{
    std::string text = f.text;
    if ((sep != ',' || f.quoted) && std::count(text.begin(), text.end(), ',') == 1 &&
        text.find('.') == std::string::npos)
        std::replace(text.begin(), text.end(), ',', '.');
    std::istringstream ss(text);
    ss.imbue(std::locale::classic());
    return !text.empty() && read_number(ss, value) && ss.peek() == std::char_traits<char>::eof();
}

/// A name of a column: no number, and at least one letter (any byte of UTF-8 beyond ASCII counts).
bool is_name(const Field &f, char sep)
{
    double value;
    const auto letter = [](char c) {
        return std::isalpha(static_cast<unsigned char>(c)) != 0 || static_cast<unsigned char>(c) >= 0x80;
    };
    return std::any_of(f.text.begin(), f.text.end(), letter) && !field_number(f, sep, value);
}

/// How a table lies: its separator, whether line 1 names its columns, and the
/// columns of the time and of the signal.
struct Table {
    char sep = ';';
    bool header = false;
    std::vector<Field> first;
    size_t x = 0, y = 1;
};

/// The separator of a table whose line 1 is `line1`: ';', else ',', else a
/// tab; 0 when it holds none of them.
char separator_of(const std::string &line1)
{
    for (char sep : {';', ',', '\t'})
        if (line1.find(sep) != std::string::npos)
            return sep;
    return 0;
}

/// Whether line 1 makes the file a table: it holds a separator and is a row
/// of names (a header) or of numbers, blank fields aside. Numbers between
/// tabs that are not lines of numbers (too few for the order) stay the error
/// they always were unless -x or -y ask for a table (`chosen`).
bool table_start(const std::string &line1, bool chosen, Table &table)
{
    table.sep = separator_of(line1);
    if (table.sep == 0)
        return false;
    table.first = split_fields(line1, table.sep);
    size_t names = 0, numbers = 0, blanks = 0;
    for (const Field &f : table.first) {
        double value;
        if (f.text.empty())
            blanks++;
        else if (field_number(f, table.sep, value))
            numbers++;
        else if (is_name(f, table.sep))
            names++;
    }
    table.header = names > 0 && names + blanks == table.first.size();
    const bool numbers_row = numbers >= 2 && numbers + blanks == table.first.size();
    return table.header || (numbers_row && (table.sep != '\t' || chosen));
}

/// Whether -x or -y names a column.
bool columns_chosen(const DataChoices &choices)
{
    return !choices.x_column.empty() || !choices.y_column.empty();
}

const size_t NO_COLUMN = static_cast<size_t>(-1);

/// The column that `choice` names in `table`: a number from 1, or a name of its header.
size_t column_named(const std::string &choice, const Table &table)
{
    if (!choice.empty() && choice.size() <= 9 &&
        std::all_of(choice.begin(), choice.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const size_t n = std::stoul(choice);
        return n >= 1 && n <= table.first.size() ? n - 1 : NO_COLUMN;
    }
    for (size_t i = 0; table.header && i < table.first.size(); i++)
        if (table.first[i].text == choice)
            return i;
    return NO_COLUMN;
}

/// The first column other than `taken`.
size_t other_than(size_t taken)
{
    return taken == 0 ? 1 : 0;
}

/// Settles the columns of the time and of the signal: those of -x and -y,
/// else the first two (the first other than the one chosen).
int choose_columns(const DataChoices &choices, Table &table, std::ostream &err)
{
    for (const std::string *choice : {&choices.x_column, &choices.y_column})
        if (!choice->empty() && column_named(*choice, table) == NO_COLUMN) {
            say(err, "Chyba: sloupec %s v tabulce neni!\n", shown_line(*choice).c_str());
            return EXIT_BAD_SAMPLE;
        }
    const bool x_given = !choices.x_column.empty(), y_given = !choices.y_column.empty();
    table.x = x_given ? column_named(choices.x_column, table) : 0;
    table.y = y_given ? column_named(choices.y_column, table) : other_than(table.x);
    if (!x_given)
        table.x = other_than(table.y);
    if (table.x == table.y) {
        err << "Chyba: cas a signal nemohou byt v tomtez sloupci!\n" << std::flush;
        return EXIT_BAD_SAMPLE;
    }
    return 0;
}

/// What a row of a table is to its reading.
enum class Row {
    SAMPLE,   ///< the time and the signal are numbers
    NOTHING,  ///< every field is empty: skipped
    COMMENT,  ///< a comment that holds no sample: skipped
    NO_VALUE, ///< the time or the signal is an empty field, the other one empty or a number: skipped with a warning
    BAD       ///< an error
};

/// What `line` is as a row of `table`; for a sample its time `t` and signal `y`.
Row row_kind(const std::string &line, const Table &table, double &t, double &y)
{
    const std::vector<Field> fields = split_fields(line, table.sep);
    const bool has_columns = std::max(table.x, table.y) < fields.size();
    if (has_columns && field_number(fields[table.x], table.sep, t) && field_number(fields[table.y], table.sep, y))
        return Row::SAMPLE;
    if (std::all_of(fields.begin(), fields.end(), [](const Field &f) { return f.text.empty(); }))
        return Row::NOTHING;
    // A row that starts with '#' but holds a sample in its columns was always a sample, and is.
    if (is_comment(line))
        return Row::COMMENT;
    double unused;
    const auto empty_or_number = [&](size_t column) {
        return fields[column].text.empty() || field_number(fields[column], table.sep, unused);
    };
    return has_columns && empty_or_number(table.x) && empty_or_number(table.y) ? Row::NO_VALUE : Row::BAD;
}

/// Takes the time and the signal of a row: the initial sample first, then the samples.
int take_row(const std::string &line, const Table &table, MeasuredData &data, Lines &lines, std::ostream &err)
{
    double t, y;
    switch (row_kind(line, table, t, y)) {
    case Row::SAMPLE:
        if (data.t_dane.empty())
            data.y_poc.push_back(y);
        add_sample(data, t, y, 1, lines);
        return 0;
    case Row::NO_VALUE:
        say(err, "Varovani: radek %zu tabulky nema cas nebo signal, preskakuji jej\n", lines.source.number());
        return 0;
    case Row::BAD:
        say(err, "Chyba pri cteni vstupnich dat na radku %zu: %s\n", lines.source.number(),
            shown_line(line).c_str());
        return EXIT_BAD_SAMPLE;
    case Row::NOTHING:
    case Row::COMMENT:
        break;
    }
    return 0;
}

/// The name of `column` in the header of `table`, without the '#' and the
/// blanks of a header that is a comment; empty where the header has none.
std::string column_name(const Table &table, size_t column)
{
    const std::string &text = column < table.first.size() ? table.first[column].text : "";
    const size_t first = text.find_first_not_of("# \t");
    return first == std::string::npos ? "" : text.substr(first);
}

/// Reads the rows of a table after its line 1.
int read_table(const std::string &line1, Table &table, const DataChoices &choices, MeasuredData &data,
               Lines &lines, std::ostream &err)
{
    int rc = choose_columns(choices, table, err);
    if (rc == 0 && table.header) {
        data.t_name = column_name(table, table.x);
        data.y_name = column_name(table, table.y);
    }
    if (rc == 0 && !table.header)
        rc = take_row(line1, table, data, lines, err);
    std::string line;
    while (rc == 0 && lines.source.next(line))
        rc = take_row(line, table, data, lines, err);
    if (rc == 0 && data.t_dane.size() < 2) {
        err << "Chyba: tabulka musi obsahovat alespon dva radky s daty!\n" << std::flush;
        rc = EXIT_NO_SAMPLES;
    }
    return rc;
}

/// Whether `line`, a comment as line 1 of the file, is the header of a table
/// whose next row that holds anything has a sample in the columns chosen:
/// such a file was read as that table before comments were skipped, and
/// still is. The rows looked at are given back to `source`.
bool comment_names_columns(const std::string &line, const DataChoices &choices, LineSource &source)
{
    Table table;
    std::ostringstream unused;
    if (!table_start(line, columns_chosen(choices), table) || !table.header ||
        choose_columns(choices, table, unused) != 0)
        return false;
    std::vector<std::string> ahead;
    Row kind = Row::NOTHING;
    double t, y;
    for (std::string row; kind == Row::NOTHING && source.next(row); ahead.push_back(row))
        kind = row_kind(row, table, t, y);
    for (auto row = ahead.rbegin(); row != ahead.rend(); ++row)
        source.give_back(std::move(*row));
    return kind == Row::SAMPLE;
}

// ---- Either form.

/// Line 1 of the data: the first line that is no comment, the empty lines
/// after a comment skipped too (an empty line 1 of the file stays one); or
/// line 1 of the file when it is a comment that names the columns of a
/// table (comment_names_columns). Empty at the end of the input.
std::string first_line(Lines &lines, const DataChoices &choices)
{
    std::string line;
    bool after_comment = false;
    while (lines.source.next(line)) {
        if (line.empty() ? !after_comment : !is_comment(line))
            return line;
        if (lines.source.number() == 1 && comment_names_columns(line, choices, lines.source))
            return line;
        after_comment = after_comment || is_comment(line);
    }
    return "";
}

/// Reads the whole file as lines of numbers or as a table; `table` tells which.
int read_lines(int rad, const DataChoices &choices, MeasuredData &data, bool &table, std::ostream &err,
               Lines &lines)
{
    const std::string line1 = first_line(lines, choices);
    const bool chosen = columns_chosen(choices);
    double line1_time;
    const size_t given = choices.estimate ? 1 : static_cast<size_t>(rad);
    if (!chosen && initial_numbers(line1, given, line1_time, data.y_poc)) {
        table = false;
        data.t_dane.push_back(0.0);
        data.y_dane.push_back(data.y_poc[0]);
        const int rc = read_samples(data, lines, err);
        return rc != 0 ? rc : place_origin(data, line1_time, err);
    }
    data.y_poc.clear();
    Table layout;
    table = table_start(line1, chosen, layout);
    if (table)
        return read_table(line1, layout, choices, data, lines, err);
    if (chosen) {
        err << "Chyba: sloupce -x a -y lze zvolit jen v tabulce oddelene strednikem, carkou nebo tabulatorem!\n"
            << std::flush;
        return EXIT_BAD_SAMPLE;
    }
    err << "Chyba pri cteni pocat. podminek!" << std::flush;
    return EXIT_BAD_INITIAL;
}

/// A sample whose time does not lie after the one before it, by its line.
int check_rising(const MeasuredData &data, const Lines &lines, std::ostream &err)
{
    if (lines.falling == 0)
        return 0;
    say(err, "Chyba: cas %g na radku %zu neni vetsi nez cas %g predchoziho vzorku!\n", data.t_dane[lines.falling],
        lines.falling_line, data.t_dane[lines.falling - 1]);
    return EXIT_BAD_SAMPLE;
}

/// y'(t0), y''(t0), ... from the first samples, after y(t0).
int add_estimates(MeasuredData &data, int rad, std::ostream &err)
{
    const std::vector<double> estimates = estimate_derivatives(data.t_dane, data.y_dane, rad - 1);
    if (estimates.empty()) {
        say(err, "Chyba: derivace v case %g nelze z %zu vzorku odhadnout!\n", data.t_dane[0],
            data.t_dane.size() - 1);
        return EXIT_NO_SAMPLES;
    }
    data.y_poc.insert(data.y_poc.end(), estimates.begin(), estimates.end());
    data.derivatives_estimated = true;
    return 0;
}

/// Says that the samples are off the grid of one step, and how they are
/// integrated: a file of lines off the grid of its first sample time as it
/// always did, then the integration; a table only when its steps are uneven.
void warn_off_grid(const MeasuredData &data, bool table, std::ostream &err)
{
    const std::vector<double> &t_dane = data.t_dane;
    if (table) {
        if (first_off_grid(t_dane, t_dane[0]) == t_dane.size())
            return;
    } else {
        const size_t k = first_off_grid(t_dane);
        if (k == t_dane.size())
            return;
        const double h = t_dane[1];
        say(err, "Varovani: cas vzorku %d je %g, pri kroku %g ocekavan %g\n", static_cast<int>(k), t_dane[k], h,
            static_cast<double>(k) * h);
    }
    say(err, "Reseni rovnic se integruje od casu %g do casu kazdeho vzorku s krokem nejvyse %g\n", t_dane[0],
        longest_substep(t_dane));
}

} // namespace

int read_data(std::istream &in, const std::string &name, int rad, MeasuredData &data, std::ostream &err,
              const DataChoices &choices)
{
    data = MeasuredData();
    in.exceptions(std::ios::badbit);
    Lines lines(in);
    bool table = false;
    int rc;
    try {
        rc = read_lines(rad, choices, data, table, err, lines);
    } catch (const std::ios_base::failure &) {
        // Not the end of the data: what follows could not be read.
        err << "Chyba pri cteni souboru " << name << "!\n" << std::flush;
        rc = EXIT_BAD_SAMPLE;
    }
    if (rc == 0)
        rc = check_rising(data, lines, err);
    if (rc == 0 && rad >= 2 && (table || choices.estimate))
        rc = add_estimates(data, rad, err);
    if (rc != 0) {
        data = MeasuredData();
        return rc;
    }
    warn_off_grid(data, table, err);
    return 0;
}

int load_data(const std::string &name, int rad, MeasuredData &data, std::ostream &err, const DataChoices &choices)
{
    // A folder opens as a file on some systems, but it holds no lines.
    std::error_code ec;
    std::ifstream vstupni;
    if (!std::filesystem::is_directory(name, ec))
        vstupni.open(name);
    if (!vstupni.is_open()) {
        err << "Vstupni soubor " << name << " nelze otevrit!\n" << std::flush;
        return EXIT_NO_FILE;
    }
    return read_data(vstupni, name, rad, data, err, choices);
}

} // namespace odesearch
