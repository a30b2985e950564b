/*
 * Builds the query of one list page, sending the limit only when positive and joining the escaped
 * continue token with "?" or "&", depending on whether a limit precedes it.
 */
#include "sources/kube/list_pager.hpp"

#include "sources/kube/kube_request.hpp"

namespace trelvik::kube {

std::string page_query(const PageRequest& request) {
    std::string query;
    if (request.limit > 0) query = "?limit=" + std::to_string(request.limit);
    if (!request.continue_token.empty())
        query += (query.empty() ? "?continue=" : "&continue=") +
                 escape_url_part(request.continue_token);
    return query;
}

}  // namespace trelvik::kube
