// Parameterized tests' names from their cases' labels: gtest takes letters, digits and '_' only.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace gbtest {

// "alias saved by /EDIT" -> "alias_saved_by_EDIT"
inline std::string testName(std::string_view label) {
    std::string name;
    for (unsigned char c : label) {
        if (std::isalnum(c)) {
            name += char(c);
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

}  // namespace gbtest
