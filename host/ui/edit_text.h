// The text of an edit control with a line index, apart from its drawing. Appending at the end
// costs O(appended); finding a line costs O(1), so drawing is O(visible lines) whatever the length.
// A line ends at "\n" ("\r\n" the usual form; the "\r" is not shown).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::ui {

class EditText {
public:
    EditText() : starts_{0} {}

    const std::u16string& text() const { return text_; }
    size_t size() const { return text_.size(); }
    size_t lines() const { return starts_.size(); }

    // Replaces [from, to) by `with`. At the end of the text this is an append in O(with.size()).
    void Replace(size_t from, size_t to, std::u16string_view with);
    void Assign(std::u16string_view text) { Replace(0, text_.size(), text); }

    // Line number holding offset `pos` (the last line for pos == size()).
    size_t LineOf(size_t pos) const;
    size_t LineStart(size_t line) const { return starts_[line]; }
    // The line's visible text, without its "\r\n".
    std::u16string_view Line(size_t line) const;

private:
    std::u16string text_;
    std::vector<size_t> starts_;  // offset of each line's first unit; starts_[0] == 0
};

}  // namespace kalvora::ui
