// The page loop of a list: it follows the server's continue tokens to the end, and fails a list
// whose server hands out a token again (paging it would never end).
#include <gtest/gtest.h>

#include "sources/kube/list_pager.hpp"

namespace trelvik::kube {
namespace {

TEST(ListPager, EndsAtTheLastPageAndFailsOnATokenSentBefore) {
    struct Case {
        const char* name;
        std::vector<std::string> tokens;  // of the pages in turn; "" ends the list
        bool completes;
        size_t pages;  // taken until the pager was done
    };
    const std::vector<Case> cases = {
        {"one page", {""}, true, 1},
        {"three pages", {"a", "b", ""}, true, 3},
        {"the same token again", {"a", "a", "a"}, false, 2},
        {"a token of an earlier page", {"a", "b", "a", ""}, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListPager<std::string> pager;
        size_t taken = 0;
        bool done = false;
        while (!done && taken < c.tokens.size()) {
            ListPage<std::string> page{
                {"item-" + std::to_string(taken)}, c.tokens[taken], "1", 0, {}};
            done = pager.take(std::move(page));
            ++taken;
            if (!done) {
                EXPECT_EQ(pager.request().continue_token, c.tokens[taken - 1]);
            }
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(taken, c.pages);
        auto result = std::move(pager).result();
        ASSERT_EQ(result.has_value(), c.completes);
        if (c.completes) {
            EXPECT_EQ(result->size(), c.pages);
        } else {
            EXPECT_NE(result.error().error.to_string().find("continue token it had sent before"),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace trelvik::kube
