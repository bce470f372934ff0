// The exit status of a run, as the host derives it from what the program reported. The program
// itself always ends with 0 and says every failure in its log only, so the host watches the log's
// appends and recognises the program's failure texts by one table of their forms, kept here and
// nowhere else. Each append is one formatted text of the program, so a form is matched against a
// whole append, never against a line pieced together from several.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kalvora::runtime {

enum ExitStatus : int {
    kExitHeld = 0,           // every step held
    kExitStepFailed = 1,     // a step failed: the log shows one of the failure forms
    kExitMisuse = 2,         // an unknown option, a bad value or script line, a menu item not there
    kExitOtherInstance = 3,  // another instance was running and was asked to come forward
};

// One failure text of the program, written as the program's own format: "%x" is lower-case hex
// digits, "%d" a decimal number (a minus sign allowed), "%s" any text within one line.
struct FailureForm {
    const char* format;
    const char* what;  // for docs and tests: what failed
};

// The table of failure forms.
std::span<const FailureForm> FailureForms();

// The form that `append` (one whole log append, UTF-16) is, if any.
std::optional<size_t> MatchFailure(std::u16string_view append);

// Whether `text` is of the format `format` (see FailureForm), as a whole.
bool MatchesFormat(std::u16string_view text, std::string_view format);

// Collects what a run reported.
class Outcome {
public:
    // Every text the program appended to its log, in order.
    void LogAppended(std::u16string_view append);
    bool StepFailed() const { return failures_ > 0; }
    int failures() const { return failures_; }
    // The first failure text, as UTF-8 without its line break; empty when none.
    const std::string& firstFailure() const { return first_; }

private:
    int failures_ = 0;
    std::string first_;
};

}  // namespace kalvora::runtime
