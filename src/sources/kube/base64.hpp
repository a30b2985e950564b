#pragma once
// Standard base64 (RFC 4648 with padding), as kubeconfig "-data" fields and basic auth use it.
#include <optional>
#include <string>
#include <string_view>

namespace trelvik::kube {

std::string encode_base64(std::string_view bytes);
// Strict decoding that skips line breaks; nothing when the text is not valid base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace trelvik::kube
