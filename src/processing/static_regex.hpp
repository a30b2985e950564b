#pragma once
// Compiles a fixed expression of the program; one that does not compile is a programming
// error, which stops the program.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/regex.hpp"

namespace trelvik::detail {

inline Regex compile_fixed(std::string_view pattern) {
    auto regex = Regex::compile(pattern);
    if (!regex) {
        std::fputs("Invalid regex\n", stderr);
        std::abort();
    }
    return std::move(*regex);
}

}  // namespace trelvik::detail
