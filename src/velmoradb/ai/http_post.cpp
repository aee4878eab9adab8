// Blocking JSON POST through libcurl, one easy handle per call.
#include "velmoradb/ai/http_post.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace velmora::ai {

namespace {

constexpr long kMaxRedirects = 5;

// libcurl's global set-up is not safe to race with the first handle, so it
// runs once, on the first request.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t appendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Appends one header line; false when libcurl runs out of memory.
bool addHeader(std::unique_ptr<curl_slist, HeaderListDeleter>& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

}  // namespace

std::optional<std::string> postJson(const std::string& url, const std::string& apiKey,
                                    int64_t timeoutMs, const std::string& body) {
  initCurlOnce();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::nullopt;
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  if (!apiKey.empty() && !addHeader(headers, "Authorization: Bearer " + apiKey)) {
    return std::nullopt;
  }
  // "Expect:" with no value stops libcurl from waiting for a 100-continue
  // answer before large bodies, which many endpoints never send.
  if (!addHeader(headers, "Content-Type: application/json") || !addHeader(headers, "Expect:")) {
    return std::nullopt;
  }

  // A request that starts on https may only be redirected to https.
  const char* redirectProtocols = startsWithNoCase(url, "https:") ? "https" : "http,https";
  const long timeout = timeoutMs > 0 ? static_cast<long>(timeoutMs) : 0L;

  std::string reply;
  bool configured =
      curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
      // Keep the POST and its body on 301 and 302 as on 307 and 308; 303 asks
      // for a GET by definition.
      curl_easy_setopt(h, CURLOPT_POSTREDIR,
                       static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302)) == CURLE_OK &&
      // Custom Authorization headers are dropped when a redirect changes host,
      // port or scheme; stated here so no later change loosens it.
      curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      // The engine reads no environment variables, proxies included.
      curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout) == CURLE_OK &&
      // Time-outs without signals, so calls may run on several threads.
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply) == CURLE_OK;
  if (!configured) return std::nullopt;

  if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
  return reply;
}

}  // namespace velmora::ai
