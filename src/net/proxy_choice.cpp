/*
 * Picks the proxy for a server address and yields an http URL with an explicit port, an empty
 * string for a direct connection, or an error. Explicitly configured addresses come before
 * environment variables, and only the latter are subject to NO_PROXY and the loopback exemption.
 * Whichever source wins, its address passes through the same check and normalisation. One URL
 * parser serves server and proxy addresses alike, so the scheme rules for proxies are applied
 * after parsing. No state is kept between calls; the environment comes in as an argument.
 */
#include "net/proxy_choice.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/text.hpp"

namespace trelvik::net {
namespace {

// ---- URLs ----

struct UrlParts {
    std::string scheme;    // lower case
    std::string userinfo;  // secret when present
    std::string host;      // without IPv6 brackets
    std::string port;      // empty when not given
    std::string rest;      // path, query and fragment
    // Records that brackets were stripped from the host, so that they are put back when a URL is
    // built from the parts.
    bool ipv6 = false;
};

bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

bool valid_reg_name(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
               c == '~' || c == '%';
    });
}

// Splits a URL from the outside in: scheme, then authority up to the first '/', '?' or '#', then
// user info, host and port. The errors describe the fault without quoting the text, since it may
// hold a password; callers add the context.
Result<UrlParts> parse_url(std::string_view text) {
    if (text.find_first_of(" \t\r\n") != std::string_view::npos)
        return make_error("it contains white space");
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        return make_error("it has no scheme (expected http://host:port)");
    UrlParts url;
    url.scheme = to_lower_ascii(text.substr(0, scheme_end));
    if (!valid_scheme(url.scheme)) return make_error("the scheme is not valid");
    std::string_view rest = text.substr(scheme_end + 3);
    // With no path, find_first_of gives npos, and min turns that into the end of the text, so the
    // rest becomes empty.
    const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    url.rest = std::string(rest.substr(authority_end));
    // The last '@' ends the user info, so "a@b@host" gives the user info "a@b" and the host
    // "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        url.userinfo = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    // An IPv6 address contains colons itself, so the port can only be looked for after the closing
    // bracket: "[::1]:8080" gives the host "::1" and the port "8080".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return make_error("an IPv6 address lacks its ']'");
        url.host = std::string(authority.substr(1, close - 1));
        url.ipv6 = true;
        const auto after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return make_error("the host is not valid");
        if (!after.empty()) port = after.substr(1);
        in6_addr address{};
        if (inet_pton(AF_INET6, url.host.c_str(), &address) != 1)
            return make_error("the IPv6 address is not valid");
    } else {
        const auto colon = authority.rfind(':');
        // Without a colon, substr takes npos as its length and the whole authority becomes the
        // host.
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
        if (!valid_reg_name(url.host)) return make_error("the host is missing or not valid");
        if (authority.substr(0, colon).find(':') != std::string_view::npos)
            return make_error("the host is not valid");
    }
    // "host:" leaves the port empty just as "host" does, so the trailing colon has to be caught
    // here to tell the two apart.
    if (authority.ends_with(':')) return make_error("the port is empty");
    if (!port.empty()) {
        // At most five digits reach stoi, so its largest input is 99999 and it cannot throw; the
        // range check then rejects 0 and anything above 65535.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            }))
            return make_error("the port is not a number");
        if (const int number = std::stoi(std::string(port)); number < 1 || number > 65535)
            return make_error("the port is out of range");
        url.port = std::string(port);
    }
    return url;
}

std::string default_port(const std::string& scheme) { return scheme == "https" ? "443" : "80"; }

// ---- NO_PROXY, with the rules of Go's net/http ----

struct IpAddress {
    int family = 0;
    std::array<uint8_t, 16> bytes{};
    size_t size() const { return family == AF_INET ? 4 : 16; }
};

// Tries IPv4 before IPv6 and returns nothing for a host name. An IPv4 address fills the first four
// bytes and leaves the others zero, which lets same_ip compare the whole array.
std::optional<IpAddress> parse_ip(const std::string& text) {
    IpAddress ip;
    if (inet_pton(AF_INET, text.c_str(), ip.bytes.data()) == 1) {
        ip.family = AF_INET;
        return ip;
    }
    if (inet_pton(AF_INET6, text.c_str(), ip.bytes.data()) == 1) {
        ip.family = AF_INET6;
        return ip;
    }
    return std::nullopt;
}

bool is_loopback(const IpAddress& ip) {
    if (ip.family == AF_INET) return ip.bytes[0] == 127;
    static constexpr std::array<uint8_t, 16> ONE{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const bool v4_mapped =
        std::all_of(ip.bytes.begin(), ip.bytes.begin() + 10, [](uint8_t b) { return b == 0; }) &&
        ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
    return ip.bytes == ONE || (v4_mapped && ip.bytes[12] == 127);
}

// Compares byte by byte while prefix bits remain. For a /20, two bytes are compared whole, then
// the third with 4 bits left and the mask 0xf0; the fourth is not looked at. A prefix of 0 matches
// every address of the same family.
bool in_network(const IpAddress& ip, const IpAddress& network, int prefix) {
    if (ip.family != network.family) return false;
    for (size_t i = 0; i < ip.size() && prefix > 0; ++i, prefix -= 8) {
        const uint8_t mask = prefix >= 8 ? 0xff : uint8_t(0xff << (8 - prefix));
        if ((ip.bytes[i] & mask) != (network.bytes[i] & mask)) return false;
    }
    return true;
}

bool same_ip(const IpAddress& a, const IpAddress& b) {
    return a.family == b.family && a.bytes == b.bytes;
}

// Whether a NO_PROXY entry exempts host:port.
bool exempts(std::string entry, const std::string& host, const std::optional<IpAddress>& ip,
             const std::string& port) {
    // The entry arrives trimmed, in lower case and not empty, and the host in lower case too, so
    // the comparisons below are plain ones. The forms are tried in order: "*", a network with a
    // prefix length, an address, and finally a domain name.
    if (entry == "*") return true;
    if (const auto slash = entry.find('/'); slash != std::string::npos) {
        const auto network = parse_ip(entry.substr(0, slash));
        const std::string bits = entry.substr(slash + 1);
        if (!network || bits.empty() || bits.size() > 3 ||
            !std::all_of(bits.begin(), bits.end(), [](char c) { return std::isdigit(c); }))
            return false;
        const int prefix = std::stoi(bits);
        // A network entry applies only to a host given as an address; names are not resolved. The
        // prefix is held to 32 bits for IPv4 and 128 for IPv6.
        return ip && prefix <= int(network->size() * 8) && in_network(*ip, *network, prefix);
    }
    std::string entry_host = entry;
    std::string entry_port;
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string::npos) return false;
        entry_host = entry.substr(1, close - 1);
        if (entry.size() > close + 2 && entry[close + 1] == ':')
            entry_port = entry.substr(close + 2);
    } else if (const auto colon = entry.rfind(':');
               colon != std::string::npos && entry.find(':') == colon) {
        entry_host = entry.substr(0, colon);
        entry_port = entry.substr(colon + 1);
    }
    if (const auto entry_ip = parse_ip(entry_host)) {
        return ip && same_ip(*ip, *entry_ip) && (entry_port.empty() || entry_port == port);
    }
    if (!entry_port.empty() && entry_port != port) return false;
    // "*.example.com" becomes ".example.com", so it covers subdomains only.
    if (entry_host.starts_with("*.")) entry_host.erase(0, 1);
    // "example.com" covers the domain and its subdomains, ".example.com" only subdomains.
    const bool match_domain_itself = !entry_host.starts_with('.');
    // The leading dot keeps the suffix test on a label boundary: "example.com" matches
    // "api.example.com" but not "badexample.com". The bare domain is then compared separately,
    // without the dot.
    if (match_domain_itself) entry_host = "." + entry_host;
    return host.ends_with(entry_host) || (match_domain_itself && host == entry_host.substr(1));
}

// Loopback hosts go direct before NO_PROXY is even read. The lower-case variable is consulted only
// when the upper-case one gives no value.
bool use_env_proxy(const std::string& host, const std::string& port, const EnvVars& env) {
    const std::string name = to_lower_ascii(host);
    const auto ip = parse_ip(name);
    if (name == "localhost" || (ip && is_loopback(*ip))) return false;
    const std::string list =
        env_value(env, "NO_PROXY").value_or(env_value(env, "no_proxy").value_or(""));
    size_t start = 0;
    // Using <= lets the last entry end at the end of the list, where min replaces npos. Start then
    // moves past the size and the loop ends; an empty list or a trailing comma only yields an
    // empty entry, which is skipped.
    while (start <= list.size()) {
        const auto comma = std::min(list.find(',', start), list.size());
        const std::string entry =
            to_lower_ascii(trim(std::string_view(list).substr(start, comma - start), " \t"));
        if (!entry.empty() && exempts(entry, name, ip, port)) return false;
        start = comma + 1;
    }
    return true;
}

// A proxy address as messages show it, in quotes and with its credentials masked. A proxy
// address has no path, so everything before its last '@' is taken for credentials, also where a
// password holds a '/', '?' or '#' that would end the host part of another URL.
std::string shown_proxy(std::string_view address) {
    std::string shown = "\"";
    const auto at = address.rfind('@');
    if (at == std::string_view::npos) {
        shown += address;
    } else {
        const auto scheme_end = address.find("://");
        if (scheme_end < at && valid_scheme(address.substr(0, scheme_end)))
            shown += address.substr(0, scheme_end + 3);
        shown += "***@";
        shown += address.substr(at + 1);
    }
    shown += '"';
    return shown;
}

// Messages use the masked form and name the source, so the user knows which setting to correct.
// The returned URL keeps the real credentials and must be treated as secret.
Result<std::string> accept_proxy(const std::string& address, const std::string& source) {
    const std::string shown = shown_proxy(address);
    auto url = parse_url(address);
    if (!url)
        return std::unexpected(
            std::move(url.error()).context("invalid proxy address " + shown + " (" + source + ")"));
    if (url->scheme == "socks5" || url->scheme == "socks5h")
        return make_error("invalid proxy address " + shown + " (" + source +
                          "): the socks5 proxy protocol is not enabled; use an http proxy");
    if (url->scheme != "http")
        return make_error("invalid proxy address " + shown + " (" + source +
                          "): unsupported proxy scheme \"" + url->scheme +
                          "\"; only http proxies are supported");
    if (!url->rest.empty() && url->rest != "/")
        return make_error("invalid proxy address " + shown + " (" + source +
                          "): a proxy address has no path, query or fragment");
    const std::string host = url->ipv6 ? "[" + url->host + "]" : url->host;
    return "http://" + (url->userinfo.empty() ? "" : url->userinfo + "@") + host + ":" +
           (url->port.empty() ? default_port(url->scheme) : url->port);
}

}  // namespace

Result<std::string> choose_proxy(const std::string& server, const ConfiguredProxy& configured,
                                 const std::optional<ProxyConfig>& setting, const EnvVars& env) {
    // A setting that is absent, switched off or without a URL falls through to the configured
    // address, and that one, when empty, to the environment. An invalid address is an error and
    // does not fall through to the next source.
    if (setting && setting->use_proxy && !setting->proxy_url.empty())
        return accept_proxy(setting->proxy_url, "proxy setting");
    if (!configured.url.empty()) return accept_proxy(configured.url, configured.origin);

    // The server address matters only from here on: its scheme selects the variable, and its host
    // and port are matched against NO_PROXY.
    auto url = parse_url(server);
    if (!url) return std::unexpected(std::move(url.error()).context("invalid server address"));
    const bool https = url->scheme == "https";
    const auto variable =
        https ? env_value(env, "HTTPS_PROXY").or_else([&] { return env_value(env, "https_proxy"); })
              : env_value(env, "HTTP_PROXY").or_else([&] { return env_value(env, "http_proxy"); });
    if (!variable) return std::string();
    const std::string port = url->port.empty() ? default_port(url->scheme) : url->port;
    if (!use_env_proxy(url->host, port, env)) return std::string();
    // As in Go, an address without a scheme is an http proxy.
    const std::string address =
        variable->find("://") == std::string::npos ? "http://" + *variable : *variable;
    return accept_proxy(address, https ? "HTTPS_PROXY" : "HTTP_PROXY");
}

}  // namespace trelvik::net
