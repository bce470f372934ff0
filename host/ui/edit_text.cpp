#include "host/ui/edit_text.h"

#include <algorithm>

namespace kalvora::ui {

void EditText::Replace(size_t from, size_t to, std::u16string_view with) {
    from = std::min(from, text_.size());
    to = std::clamp(to, from, text_.size());
    if (from == text_.size()) {
        // Append: only the new text is scanned.
        text_.append(with);
        for (size_t i = from; i < text_.size(); ++i)
            if (text_[i] == u'\n') starts_.push_back(i + 1);
        return;
    }
    text_.replace(from, to - from, with);
    // Lines before the edit keep their starts; the rest are found again.
    const size_t keep = LineOf(from) + 1;
    starts_.resize(keep);
    for (size_t i = starts_.back(); i < text_.size(); ++i)
        if (text_[i] == u'\n') starts_.push_back(i + 1);
}

size_t EditText::LineOf(size_t pos) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
    return static_cast<size_t>(it - starts_.begin()) - 1;
}

std::u16string_view EditText::Line(size_t line) const {
    if (line >= starts_.size()) return {};
    const size_t begin = starts_[line];
    size_t end = line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_.size();
    if (end > begin && text_[end - 1] == u'\r') --end;
    return std::u16string_view(text_).substr(begin, end - begin);
}

}  // namespace kalvora::ui
