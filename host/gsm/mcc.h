// Mobile country codes (the first three digits of an operator's numeric code, AT+COPS format 2)
// and the countries each names, as ISO 3166 alpha-2 codes. Pure data, no I/O.
#pragma once

#include <string_view>
#include <vector>

namespace kalvora::gsm {

// The countries a mobile country code names, in the list's order; empty for a code that names no
// country (a test network's 001, the international 901) or one not in the list. A code shared by
// several countries (340, 362, 647) names all of them.
std::vector<std::string_view> CountriesOfMcc(int mcc);

// The mobile country code of an operator's numeric code ("26201", "310410"); -1 when
// the text is not five or six digits.
int MccOfOperator(std::string_view numeric);

// The edition of the list the table is written from, for the trace and the manual.
extern const char kMccListEdition[];

}  // namespace kalvora::gsm
