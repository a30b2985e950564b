#pragma once
// Lists read page by page, as kubectl reads them, so that a large cluster never answers with
// one huge body. The page loop is written once here, for callers that fetch each page their
// own way (a coroutine that waits without a thread, or a blocking wait).
//
// Thread rule: a ListPager belongs to the one task that reads its list.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sources/kube/kube_objects.hpp"

namespace trelvik::kube {

// Items per page of a list request (kubectl's default chunk size).
inline constexpr int LIST_PAGE_SIZE = 500;

// Which page of a list to ask for: `limit` items (0: the whole list) from where
// `continue_token` points (empty: the start).
struct PageRequest {
    int limit = LIST_PAGE_SIZE;
    std::string continue_token;
};

// The query of one page ("?limit=500&continue=..."); empty for the whole list.
std::string page_query(const PageRequest& request);

// One list's page loop: fetch `request()`, hand the answer to `take`, and go on while it asks
// for more. A continue token the server no longer honours (410 Gone: its snapshot was
// compacted) restarts the list as a single request, as kubectl does. A token the server sent
// before would page the same pages again without end: the list fails instead.
template <class T>
class ListPager {
public:
    // The page to fetch next.
    const PageRequest& request() const { return request_; }

    // Takes the answer to `request()`: true when the list is complete or has failed (see
    // `result`), false when `request()` is the next page to fetch.
    bool take(KubeResult<ListPage<T>> page) {
        if (!page && page.error().http_status == 410 && !request_.continue_token.empty()) {
            items_.clear();
            request_ = PageRequest{0, {}};
            return false;
        }
        if (!page) {
            failure_ = std::move(page.error());
            return true;
        }
        items_.insert(items_.end(), std::make_move_iterator(page->items.begin()),
                      std::make_move_iterator(page->items.end()));
        if (request_.limit == 0 || page->continue_token.empty()) return true;
        if (!tokens_.insert(page->continue_token).second) {
            failure_ = KubeError{0, {}, Error("the server sent a continue token it had sent "
                                              "before: its list would never end")};
            items_.clear();
            return true;
        }
        request_.continue_token = std::move(page->continue_token);
        return false;
    }

    // Every item of the list, or why it could not be read; once `take` has returned true.
    KubeResult<std::vector<T>> result() && {
        if (failure_) return std::unexpected(std::move(*failure_));
        return std::move(items_);
    }

private:
    PageRequest request_;
    std::vector<T> items_;
    std::optional<KubeError> failure_;
    std::set<std::string> tokens_;  // every continue token the server sent
};

}  // namespace trelvik::kube
