#include "io/data_file.h"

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

namespace odesearch {

namespace {

/// Reads the next line without its line ending (LF or CR LF); false at the
/// end of the input. A last line without a line feed counts like any other.
/// A read that fails otherwise throws (the stream's badbit raises the
/// exception that made it fail): std::bad_alloc when memory ran out, else
/// std::ios_base::failure.
bool next_line(std::istream &in, std::string &line)
{
    if (!std::getline(in, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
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

int read_initial(std::istream &in, int rad, MeasuredData &data, std::ostream &err)
{
    std::string radek;
    next_line(in, radek);
    std::istringstream ss(radek);
    ss.imbue(std::locale::classic());
    double cas;
    // The initial line is always taken at time 0; a time that is no number
    // shows at the first value, as nothing is read after a failure.
    const bool time_read = read_number(ss, cas);
    // Grown value by value: an order far above what the line holds must end
    // in the message, not in an allocation of `rad` doubles.
    for (int i = 0; i < rad; i++) {
        double value;
        if (!time_read || !read_number(ss, value)) {
            err << "Chyba pri cteni pocat. podminek!" << std::flush;
            return EXIT_BAD_INITIAL;
        }
        data.y_poc.push_back(value);
    }
    data.t_dane.push_back(0.0);
    data.y_dane.push_back(data.y_poc[0]);
    return 0;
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

int read_samples(std::istream &in, MeasuredData &data, std::ostream &err)
{
    std::string radek;
    std::istringstream ss;
    ss.imbue(std::locale::classic());
    while (next_line(in, radek)) {
        if (radek.empty())
            continue;
        ss.clear();
        ss.str(radek);
        double cas, hodnota;
        if (!read_number(ss, cas) || !read_number(ss, hodnota)) {
            err << "Chyba pri cteni vstupnich dat!" << "Radek: " << shown_line(radek) << std::flush;
            return EXIT_BAD_SAMPLE;
        }
        data.t_dane.push_back(cas);
        data.y_dane.push_back(hodnota);
    }
    return 0;
}

/// The search steps by the first sample time and pairs sample k with step k,
/// so data sampled otherwise would score meaninglessly: say so, once.
void warn_off_grid(const std::vector<double> &t_dane, std::ostream &err)
{
    const double h = t_dane[1];
    for (size_t k = 2; k < t_dane.size(); k++) {
        const double expected = static_cast<double>(k) * h;
        if (std::fabs(t_dane[k] - expected) > h / 100) {
            char message[160];
            std::snprintf(message, sizeof message, "Varovani: cas vzorku %d je %g, pri kroku %g ocekavan %g\n",
                          static_cast<int>(k), t_dane[k], h, expected);
            err << message << std::flush;
            return;
        }
    }
}

} // namespace

int read_data(std::istream &in, const std::string &name, int rad, MeasuredData &data, std::ostream &err)
{
    data = MeasuredData();
    in.exceptions(std::ios::badbit);
    int rc;
    try {
        rc = read_initial(in, rad, data, err);
        if (rc == 0)
            rc = read_samples(in, data, err);
    } catch (const std::ios_base::failure &) {
        // Not the end of the data: what follows could not be read.
        err << "Chyba pri cteni souboru " << name << "!\n" << std::flush;
        rc = EXIT_BAD_SAMPLE;
    }
    if (rc == 0 && (data.t_dane.size() < 2 || !(data.t_dane[1] > 0))) {
        err << "Chyba: vstupni data musi obsahovat alespon jeden vzorek s casem vetsim nez 0!\n" << std::flush;
        rc = EXIT_NO_SAMPLES;
    }
    if (rc != 0) {
        data = MeasuredData();
        return rc;
    }
    warn_off_grid(data.t_dane, err);
    return 0;
}

int load_data(const std::string &name, int rad, MeasuredData &data, std::ostream &err)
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
    return read_data(vstupni, name, rad, data, err);
}

} // namespace odesearch
