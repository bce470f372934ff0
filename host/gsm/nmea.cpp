/*
 * Turns the lines a GNSS receiver sends into Readings: each parser checks the shape of its line,
 * cuts it with Split and passes the digits to shared date and time helpers, which answer nullopt
 * for values out of range. ParseSentence handles checksummed sentences and Stream::Line builds on
 * it, remembering the latest fix flag, so a Stream must be fed lines in the order they arrive. The
 * parsers of AT answers strip their prefix with Body and keep no state. Fields are views into the
 * caller's line, but a Reading holds none of them.
 */
#include "host/gsm/nmea.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace kalvora::gsm::nmea {
namespace {

using namespace std::chrono;

// Splits at commas into at most N fields; the count found (more than N: N + 1).
template <size_t N>
size_t Split(std::string_view text, std::array<std::string_view, N>& out) {
    // Empty text gives one empty field and returns 1. With N = 3, "a,b" returns 2, while "a,b,c,d"
    // fills all three and returns 4, the surplus dropped.
    size_t n = 0;
    for (;;) {
        const size_t comma = text.find(',');
        if (n == N) return N + 1;
        out[n++] = text.substr(0, comma);
        if (comma == std::string_view::npos) return n;
        text.remove_prefix(comma + 1);
    }
}

// Exactly `digits` decimal digits from `at`.
std::optional<int> Digits(std::string_view text, size_t at, size_t digits) {
    // Tested before any indexing, so callers may ask for digits past the end of a short field.
    // Callers ask for four digits at most, which cannot overflow the int.
    if (text.size() < at + digits) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "hhmmss" with an optional fraction ".s" to ".sss..." (further digits ignored).
std::optional<milliseconds> TimeOfDay(std::string_view text) {
    auto h = Digits(text, 0, 2), m = Digits(text, 2, 2), s = Digits(text, 4, 2);
    if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;  // 60: a leap second
    int ms = 0;
    if (text.size() > 6) {
        if (text[6] != '.' || text.size() == 7) return std::nullopt;
        // Each digit weighs a tenth of the one before: ".5" gives 500 ms, ".123" gives 123. From
        // the fourth digit on the scale is 0, so it adds nothing but must still be a digit.
        int scale = 100;
        for (size_t i = 7; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            ms += (text[i] - '0') * scale;
            scale /= 10;
        }
    } else if (text.size() != 6) {
        return std::nullopt;
    }
    return hours(*h) + minutes(*m) + seconds(*s) + milliseconds(ms);
}

// The calendar check refuses a day its month does not have, such as 30 February, which would
// otherwise be converted into a day of March.
std::optional<sys_days> Date(int y, int mo, int d) {
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!date.ok()) return std::nullopt;
    return sys_days(date);
}

// "ddmmyy": years 80-99 are 1980-1999 (the GPS epoch), 00-79 2000-2079.
std::optional<sys_days> ShortDate(std::string_view text) {
    // Digits does not look past the digits it was asked for, so the exact length is what refuses
    // trailing text.
    if (text.size() != 6) return std::nullopt;
    auto d = Digits(text, 0, 2), m = Digits(text, 2, 2), y = Digits(text, 4, 2);
    if (!d || !m || !y) return std::nullopt;
    return Date(*y >= 80 ? 1900 + *y : 2000 + *y, *m, *d);
}

std::optional<Reading> DateAndTime(std::string_view date, std::string_view time, std::optional<bool> fix) {
    auto day = ShortDate(date);
    auto tod = TimeOfDay(time);
    if (!day || !tod) return std::nullopt;
    // A leap second runs over into the next day in the date and time: 23:59:60 becomes 00:00:00,
    // while the time of day stays at 86400 s.
    return Reading{Utc(*day) + *tod, *tod, fix};
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The text after "<prefix>" and the blanks after its colon; nullopt when the line is not one.
std::optional<std::string_view> Body(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    return line;
}

}  // namespace

unsigned Checksum(std::string_view sentence) {
    if (!sentence.empty() && sentence.front() == '$') sentence.remove_prefix(1);
    unsigned sum = 0;
    for (char c : sentence) {
        if (c == '*') break;
        // Without the cast, a byte above 127 would be negative where char is signed and would set
        // the high bits of the sum.
        sum ^= static_cast<unsigned char>(c);
    }
    return sum;
}

std::optional<Reading> ParseSentence(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    if (s.size() < 7 || s.front() != '$') return std::nullopt;
    const size_t star = s.rfind('*');
    // The star must stand exactly two characters before the end, which also keeps both hex digit
    // reads inside the text.
    if (star == std::string_view::npos || star + 3 != s.size()) return std::nullopt;
    const int hi = HexDigit(s[star + 1]), lo = HexDigit(s[star + 2]);
    if (hi < 0 || lo < 0 || static_cast<unsigned>(hi * 16 + lo) != Checksum(s)) return std::nullopt;
    const std::string_view body = s.substr(1, star - 1);  // "GPRMC,..."
    // Two characters of talker and three of type must end at this comma, so the type can be cut at
    // a fixed place whatever the talker.
    if (body.size() < 6 || body[5] != ',') return std::nullopt;
    const std::string_view type = body.substr(2, 3);
    std::array<std::string_view, 20> f{};
    const size_t n = Split(body.substr(6), f);
    if (type == "RMC") {
        // time, status, lat, N/S, lon, E/W, speed, course, date, ...
        if (n < 9 || (f[1] != "A" && f[1] != "V")) return std::nullopt;
        const bool fix = f[1] == "A";
        // An RMC lacking its time or date still gives its fix flag, which Stream::Line records.
        // With both present, a malformed one refuses the whole sentence.
        if (f[0].empty() || f[8].empty()) return Reading{std::nullopt, TimeOfDay(f[0]), fix};
        return DateAndTime(f[8], f[0], fix);
    }
    if (type == "ZDA") {
        // time, day, month, year, zone hours, zone minutes
        if (n < 4) return std::nullopt;
        auto tod = TimeOfDay(f[0]);
        if (f[1].size() != 2 || f[2].size() != 2 || f[3].size() != 4) return std::nullopt;
        auto d = Digits(f[1], 0, 2), m = Digits(f[2], 0, 2), y = Digits(f[3], 0, 4);
        if (!tod || !d || !m || !y) return std::nullopt;
        auto day = Date(*y, *m, *d);
        if (!day) return std::nullopt;
        return Reading{Utc(*day) + *tod, *tod, std::nullopt};
    }
    if (type == "GGA") {
        // time, lat, N/S, lon, E/W, quality, ...
        if (n < 6 || f[5].size() != 1) return std::nullopt;
        auto quality = Digits(f[5], 0, 1);
        if (!quality) return std::nullopt;
        // Quality 0 is no fix, 1 to 9 is one. There is no date here, so the reading never
        // completes a time by itself.
        return Reading{std::nullopt, f[0].empty() ? std::nullopt : TimeOfDay(f[0]), *quality >= 1};
    }
    return std::nullopt;
}

std::optional<Reading> ParseQgpsloc(std::string_view line) {
    auto body = Body(line, "+QGPSLOC:");
    if (!body) return std::nullopt;
    std::array<std::string_view, 11> f{};
    if (Split(*body, f) != 11) return std::nullopt;
    // <fix>: 2 (2D) or 3 (3D); there is no answer without one.
    if (f[5] != "2" && f[5] != "3") return std::nullopt;
    return DateAndTime(f[9], f[0], true);
}

std::optional<Reading> ParseCgpsinfo(std::string_view line) {
    auto body = Body(line, "+CGPSINFO:");
    if (!body) return std::nullopt;
    std::array<std::string_view, 9> f{};
    if (Split(*body, f) != 9) return std::nullopt;
    // Before a fix every field is empty: a reading without a fix, and without a time.
    if (f[0].empty() && f[4].empty() && f[5].empty()) return Reading{std::nullopt, std::nullopt, false};
    // Without a latitude or longitude there is no fix, and a date or time that came along is
    // dropped.
    if (f[0].empty() || f[2].empty()) return Reading{std::nullopt, std::nullopt, false};
    return DateAndTime(f[4], f[5], true);
}

std::optional<Reading> ParseCgnsinf(std::string_view line) {
    auto body = Body(line, "+CGNSINF:");
    if (!body) return std::nullopt;
    std::array<std::string_view, 24> f{};
    const size_t n = Split(*body, f);
    // Split returns 25 for a longer line, so this takes 3 to 24 fields; only the first three are
    // read.
    if (n < 3 || n > 24) return std::nullopt;
    if (f[0] != "0" && f[0] != "1") return std::nullopt;
    if (f[1] != "0" && f[1] != "1" && !f[1].empty()) return std::nullopt;
    const bool fix = f[0] == "1" && f[1] == "1";
    // yyyyMMddhhmmss.sss
    const std::string_view t = f[2];
    if (t.empty()) return Reading{std::nullopt, std::nullopt, fix};
    auto y = Digits(t, 0, 4), mo = Digits(t, 4, 2), d = Digits(t, 6, 2);
    // substr throws when it starts past the end, so the start is clamped: "2024" leaves empty
    // text, which TimeOfDay refuses.
    auto tod = TimeOfDay(t.substr(std::min<size_t>(8, t.size())));
    if (!y || !mo || !d || !tod) return std::nullopt;
    auto day = Date(*y, *mo, *d);
    if (!day) return std::nullopt;
    return Reading{Utc(*day) + *tod, *tod, fix};
}

std::optional<Reading> Stream::Line(std::string_view line) {
    auto r = ParseSentence(line);
    if (!r) return std::nullopt;
    // ParseSentence leaves the fix flag unset only for a ZDA, which is how the two cases are told
    // apart.
    if (r->fix) {
        // RMC or GGA: the fix flag of its second.
        fix_ = *r->fix;
        fixSecond_ = r->timeOfDay ? std::optional(floor<seconds>(*r->timeOfDay)) : std::nullopt;
        // A GGA or an undated RMC has done its work by updating the flag and completes no reading.
        return r->utc ? r : std::nullopt;
    }
    // ZDA.
    if (!r->timeOfDay) return std::nullopt;
    // After a GGA of quality 1 at 09:05:07, a ZDA at 09:05:07.250 gets true and one at 09:05:08
    // gets false.
    r->fix = fixSecond_ && *fixSecond_ == floor<seconds>(*r->timeOfDay) && fix_;
    return r;
}

Utc WeekRolloverUndone(Utc reported, sys_days floor) {
    if (reported >= floor) return reported;
    const Utc moved = reported + kRolloverWeeks;
    // With a floor of 2024-01-01, 2004-10-01 moves to 2024-05-17. The day 2023-12-31 would land in
    // 2043, beyond the 512 weeks, and stays as reported.
    return moved >= floor && moved < floor + kRolloverWeeks / 2 ? moved : reported;
}

}  // namespace kalvora::gsm::nmea
