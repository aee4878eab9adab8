// The AI clients built from environment variables: off without an address,
// and when set, they post to the loopback server with the model and key.
#include "velmoradb/ai/host_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "loopback_server.h"

namespace velmora::ai {
namespace {

using testing::LoopbackServer;

// Builds clients from a map that stands in for the process environment and checks when they exist
// and what they send. The reader is passed to the two factory functions, and the resulting clients
// are run against a loopback server whose log shows the address, model and key that were used.
EnvironmentReader readerOf(const std::map<std::string, std::string>& vars) {
  // The lambda holds its own copy of the map, so the returned pointers stay valid while that
  // reader lives, even after the caller's map is gone. A missing name gives null, as getenv does.
  return [vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(HostSettingsTest, ClientsAreOffWithoutAnAddress) {
  // No variables, addresses set but empty, and models and keys without an address: an empty
  // address counts as none. The failure text prints the map size, 0, 3 or 4, to tell the cases
  // apart.
  const std::map<std::string, std::string> cases[] = {
      {},
      {{"VELMORA_EMBED_URL", ""}, {"VELMORA_LLM_URL", ""}, {"VELMORA_LLM_CHAT_URL", ""}},
      {{"VELMORA_EMBED_MODEL", "m"}, {"VELMORA_EMBED_KEY", "k"}, {"VELMORA_LLM_MODEL", "m"},
       {"VELMORA_LLM_KEY", "k"}},
  };
  for (const auto& vars : cases) {
    EXPECT_EQ(embeddingClientFromEnvironment(readerOf(vars)), nullptr) << vars.size();
    EXPECT_EQ(llmClientFromEnvironment(readerOf(vars)), nullptr) << vars.size();
  }
  // An empty reader is accepted and counts as an environment with nothing set.
  EXPECT_EQ(embeddingClientFromEnvironment(nullptr), nullptr);
}

TEST(HostSettingsTest, ClientsPostWithTheirModelAndKey) {
  LoopbackServer server;
  server.respond("/embed", {200, R"({"embedding":[0.5,2]})"});
  server.respond("/generate", {200, R"({"response":"SELECT 1"})"});
  server.respond("/chat", {200, R"({"choices":[{"message":{"content":"SELECT 2"}}]})"});
  auto env = readerOf({{"VELMORA_EMBED_URL", server.url("/embed")},
                       {"VELMORA_EMBED_MODEL", "em"},
                       {"VELMORA_EMBED_KEY", "ek"},
                       {"VELMORA_LLM_URL", server.url("/generate")},
                       {"VELMORA_LLM_MODEL", "lm"},
                       {"VELMORA_LLM_KEY", "lk"}});

  EXPECT_EQ(embed(embeddingClientFromEnvironment(env), "hello"), (std::vector<float>{0.5f, 2.0f}));
  EXPECT_EQ(generate(llmClientFromEnvironment(env), "q", ""), "SELECT 1");
  // The log is copied after both calls, so index 0 is the embedding request and index 1 the
  // generation request.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/embed");
  EXPECT_NE(requests[0].body.find("\"model\":\"em\""), std::string::npos) << requests[0].body;
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer ek");
  EXPECT_EQ(requests[1].target, "/generate");
  EXPECT_NE(requests[1].body.find("\"model\":\"lm\""), std::string::npos) << requests[1].body;
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer lk");

  // The chat address, when set, is used instead of the completion address.
  auto chatEnv = readerOf({{"VELMORA_LLM_URL", server.url("/generate")},
                           {"VELMORA_LLM_CHAT_URL", server.url("/chat")}});
  EXPECT_EQ(generate(llmClientFromEnvironment(chatEnv), "q", ""), "SELECT 2");
  EXPECT_EQ(server.requests().back().target, "/chat");
  // chatEnv sets no key, so no header is sent.
  EXPECT_EQ(server.requests().back().header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace velmora::ai
