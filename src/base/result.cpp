/*
 * Turns an Error's message chain into one string, empty for an empty chain.
 */
#include "base/result.hpp"

namespace trelvik {

std::string Error::to_string() const {
    std::string out;
    for (const auto& message : chain_) {
        if (!out.empty()) out += ": ";
        out += message;
    }
    return out;
}

}  // namespace trelvik
