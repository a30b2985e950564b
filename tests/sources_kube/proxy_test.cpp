// Which proxy a cluster client uses: the setting, else the kubeconfig, else the environment.
#include <gtest/gtest.h>

#include "net/proxy_choice.hpp"
#include "sources/kube/kube_streams.hpp"

namespace trelvik::kube {
namespace {

const std::string SERVER = "https://api.corp.example:6443";
const std::string KUBECONFIG = "kubeconfig proxy-url";

TEST(ChooseProxyTest, PrefersSettingThenKubeconfigThenEnvironment) {
    const ProxyConfig on{true, "http://setting:3128"};
    const EnvVars env{{"HTTPS_PROXY", "http://env-upper:1"}, {"https_proxy", "http://env-lower:2"}};
    struct Case {
        const char* what;
        std::optional<ProxyConfig> setting;
        std::string kubeconfig;
        EnvVars env;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"setting wins", on, "http://kube:8080", env, "http://setting:3128"},
        {"setting off", ProxyConfig{false, "http://setting:3128"}, "http://kube:8080", env,
         "http://kube:8080"},
        {"setting on but empty", ProxyConfig{true, ""}, "http://kube:8080", env,
         "http://kube:8080"},
        {"no setting", std::nullopt, "http://kube:8080", env, "http://kube:8080"},
        {"environment, upper case first", std::nullopt, "", env, "http://env-upper:1"},
        {"lower-case variable",
         std::nullopt,
         "",
         {{"https_proxy", "http://env-lower:2"}},
         "http://env-lower:2"},
        {"environment value without scheme is http",
         std::nullopt,
         "",
         {{"HTTPS_PROXY", "squid.corp:3128"}},
         "http://squid.corp:3128"},
        {"HTTP_PROXY does not apply to https servers",
         std::nullopt,
         "",
         {{"HTTP_PROXY", "http://plain:1"}},
         ""},
        {"nothing anywhere", std::nullopt, "", {}, ""},
        {"default port 80, credentials kept",
         std::nullopt,
         "http://u:p@kube",
         {},
         "http://u:p@kube:80"},
    };
    for (const auto& c : cases) {
        auto chosen = net::choose_proxy(SERVER, {c.kubeconfig, KUBECONFIG}, c.setting, c.env);
        ASSERT_TRUE(chosen) << c.what << ": " << chosen.error().to_string();
        EXPECT_EQ(*chosen, c.expected) << c.what;
    }
}

TEST(ChooseProxyTest, NoProxyExemptsHostsAsGoDoes) {
    struct Case {
        std::string server;
        std::string no_proxy;
        bool proxied;
    };
    const std::vector<Case> cases = {
        {SERVER, "", true},
        {SERVER, "*", false},
        {SERVER, "corp.example", false},  // a domain covers its subdomains
        {SERVER, ".corp.example", false},
        {SERVER, "*.corp.example", false},
        {SERVER, "other.example, corp.example", false},
        {SERVER, "api.corp.example:6443", false},
        {SERVER, "api.corp.example:443", true},  // another port
        {SERVER, "p.corp.example", true},
        {"https://corp.example", ".corp.example", true},  // leading dot: subdomains only
        {"https://corp.example", "corp.example", false},
        {"https://10.1.2.3:6443", "10.0.0.0/8", false},
        {"https://10.1.2.3:6443", "10.1.2.3", false},
        {"https://10.1.2.3:6443", "192.168.0.0/16", true},
        {"https://[fd00::5]:6443", "fd00::/8", false},
        {"https://localhost:6443", "",
         false},  // loopback never goes through the environment's proxy
        {"https://127.0.0.1:6443", "", false},
        {"https://[::1]:6443", "", false},
    };
    for (const auto& c : cases) {
        const EnvVars env{{"HTTPS_PROXY", "http://proxy:3128"}, {"NO_PROXY", c.no_proxy}};
        auto chosen = net::choose_proxy(c.server, {}, std::nullopt, env);
        ASSERT_TRUE(chosen) << c.server << " / " << c.no_proxy;
        EXPECT_EQ(!chosen->empty(), c.proxied) << c.server << " / " << c.no_proxy;
    }
    // no_proxy is read when NO_PROXY is unset, and never exempts a configured proxy.
    const EnvVars lower{{"HTTPS_PROXY", "http://proxy:3128"}, {"no_proxy", "corp.example"}};
    EXPECT_EQ(net::choose_proxy(SERVER, {}, std::nullopt, lower).value(), "");
    EXPECT_EQ(net::choose_proxy(SERVER, {"http://kube:1", KUBECONFIG}, std::nullopt, lower).value(),
              "http://kube:1");
}

TEST(ChooseProxyTest, RefusesOtherSchemesAndBadAddressesWithoutShowingCredentials) {
    struct Case {
        std::string address;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"socks5://u:s3cret@proxy:1080", "socks5 proxy protocol is not enabled"},
        {"https://u:s3cret@proxy:443", "unsupported proxy scheme \"https\""},
        {"ftp://proxy", "unsupported proxy scheme \"ftp\""},
        {"proxy.corp:3128", "has no scheme"},
        {"http://", "host is missing"},
        {"http://u:s3cret@proxy:99999", "port is out of range"},
        {"http://proxy:", "port is empty"},
        {"http://proxy:12ab", "port is not a number"},
        {"http://pro xy:1", "white space"},
        {"http://proxy:1/some/path", "no path"},
        // A password with a '/' ends the host part of an ordinary URL early.
        {"http://u:s3cret/x@proxy:3128", "\"http://***@proxy:3128\""},
    };
    for (const auto& c : cases) {
        for (const bool from_setting : {true, false}) {
            const auto setting =
                from_setting ? std::optional(ProxyConfig{true, c.address}) : std::nullopt;
            auto chosen =
                net::choose_proxy(SERVER, {from_setting ? "" : c.address, KUBECONFIG}, setting, {});
            ASSERT_FALSE(chosen) << c.address;
            const std::string text = chosen.error().to_string();
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
            EXPECT_NE(text.find(from_setting ? "(proxy setting)" : "(" + KUBECONFIG + ")"),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        }
    }
}

TEST(LogQueryTest, SendsOnlyTheParametersThatAreSet) {
    EXPECT_EQ(log_query({}), "");
    LogParams all;
    all.container = "app &x=1";
    all.follow = true;
    all.previous = true;
    all.since_seconds = 3600;
    all.tail_lines = 50000;
    all.timestamps = true;
    EXPECT_EQ(log_query(all),
              "container=app%20%26x%3D1&follow=true&previous=true&sinceSeconds=3600&"
              "tailLines=50000&timestamps=true");
}

}  // namespace
}  // namespace trelvik::kube
