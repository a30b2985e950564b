/*
 * Turns TLS settings into libcurl options and prepares requests whose certificate carries another
 * name than the host they connect to. apply_tls writes straight to the handle and stops at the
 * first blob libcurl refuses, leaving the options set before it in place. apply_server_name
 * touches no handle: it returns a URL and extends two lists, which take effect only once the
 * caller sets them on one.
 */
#include "net/tls_options.hpp"

namespace trelvik::net {
namespace {

Status set_blob(CURL* easy, CURLoption option, const std::string& pem) {
    // CURL_BLOB_COPY makes libcurl keep its own copy, so the PEM text need not outlive this call.
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
    if (curl_easy_setopt(easy, option, &blob) != CURLE_OK)
        return make_error("this libcurl cannot take certificates from memory");
    return {};
}

}  // namespace

Status apply_tls(CURL* easy, const TlsSettings& tls) {
    // An empty text leaves its option untouched, so libcurl's default roots stay in use.
    if (!tls.ca_pem.empty()) {
        if (auto ok = set_blob(easy, CURLOPT_CAINFO_BLOB, tls.ca_pem); !ok) return ok;
    }
    if (!tls.client_cert_pem.empty()) {
        if (auto ok = set_blob(easy, CURLOPT_SSLCERT_BLOB, tls.client_cert_pem); !ok) return ok;
        curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
    }
    if (!tls.client_key_pem.empty()) {
        if (auto ok = set_blob(easy, CURLOPT_SSLKEY_BLOB, tls.client_key_pem); !ok) return ok;
        curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
    }
    if (tls.insecure) {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    return {};
}

Result<std::string> apply_server_name(const std::string& url, const std::string& server_name,
                                      curl_slist*& connect_to, curl_slist*& headers) {
    CURLU* parts = curl_url();
    if (parts == nullptr) return make_error("out of memory");
    struct Cleanup {
        CURLU* parts;
        ~Cleanup() { curl_url_cleanup(parts); }
    } cleanup{parts};
    if (curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return make_error("invalid URL");
    char* host = nullptr;
    char* port = nullptr;
    // The route below needs a port, so CURLU_DEFAULT_PORT supplies the scheme's own when the URL
    // names none, such as 443 for https.
    if (curl_url_get(parts, CURLUPART_HOST, &host, 0) != CURLUE_OK ||
        curl_url_get(parts, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
        curl_free(host);
        return make_error("invalid URL");
    }
    const std::string real_host = host;
    const std::string real_port = port;
    curl_free(host);
    curl_free(port);
    if (curl_url_set(parts, CURLUPART_HOST, server_name.c_str(), 0) != CURLUE_OK)
        return make_error("invalid TLS server name");
    char* rewritten = nullptr;
    if (curl_url_get(parts, CURLUPART_URL, &rewritten, 0) != CURLUE_OK)
        return make_error("invalid TLS server name");
    std::string result = rewritten;
    curl_free(rewritten);

    // libcurl reads this as "for this host and port, connect to that host and port". Host real,
    // port 6443 and server name alias give "alias:6443:real:6443".
    const std::string route = server_name + ":" + real_port + ":" + real_host + ":" + real_port;
    connect_to = curl_slist_append(connect_to, route.c_str());
    // The server sees the host it was configured with, as with a direct connection.
    headers = curl_slist_append(headers, ("Host: " + real_host + ":" + real_port).c_str());
    return result;
}

}  // namespace trelvik::net
