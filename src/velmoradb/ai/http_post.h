// One blocking HTTP/1.1 POST of a JSON body to an outside AI endpoint, shared
// by the embedding and text-generation clients. Never raises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::ai {

// Posts body to url with "Content-Type: application/json" and, when apiKey is
// not empty, "Authorization: Bearer <apiKey>"; waits at most timeoutMs
// milliseconds (0 or less: no limit). Returns the whole reply body whatever
// the status code, or nothing when the exchange failed (bad URL, refused
// connection, TLS failure, time-out, broken reply, too many redirects).
//
// The connection is made for this call alone and closed before returning. TLS
// peers are verified; up to 5 redirects are followed, never from https to
// http, and the Authorization header goes only to the configured host. No
// proxy from the environment is used. Nothing is logged, so the key never
// appears anywhere but in the request itself.
std::optional<std::string> postJson(const std::string& url, const std::string& apiKey,
                                    int64_t timeoutMs, const std::string& body);

}  // namespace velmora::ai
