#pragma once
// How a request's TLS settings become options of its libcurl handle: trusted roots, client
// certificate and key from memory, verification switched off on request, and a name to verify
// other than the URL's host. Network thread; used by the HTTP engine only.
#include <curl/curl.h>

#include <string>

#include "base/result.hpp"
#include "net/http_client.hpp"

namespace trelvik::net {

// Hands the certificates and key to the handle and switches verification off when asked.
Status apply_tls(CURL* easy, const TlsSettings& tls);

// Rewrites the URL's host to `server_name` and routes the connection to the real host, so
// that the certificate is checked against (and SNI carries) the configured name. The route is
// appended to `connect_to` and the real host's Host header to `headers`; both stay the
// caller's to free.
Result<std::string> apply_server_name(const std::string& url, const std::string& server_name,
                                      curl_slist*& connect_to, curl_slist*& headers);

}  // namespace trelvik::net
